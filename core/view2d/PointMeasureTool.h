// PointMeasureTool: what the distance and angle tools share: a measurement given by a fixed
// number of image points placed one after the other (by left presses, or by the release of a
// drag of 2 image pixels or more from the previous point), moved by dragging a point or a
// segment between consecutive points, emptied by Escape (no signal) or by the right-click
// menu's "删除" (annotationDelete()). annotationStarted() goes out with the first point,
// annotationPicked() with the last.
//
// A measurement class supplies its number of points, its value and its painting. The members
// are those of every point measurement, in their documented order; the measurement classes add
// none.
#pragma once

#include "ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>
#include <QPointer>

#include <optional>

class QAction;
class QMenu;
class QPainter;

class ZEROVACORE_EXPORT PointMeasureTool : public ImageDrawObj
{
    Q_OBJECT
public:
    PointMeasureTool();
    ~PointMeasureTool() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;

    const QList<QPointF>& GetPoints() const { return m_points; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }

protected:
    SlicerView* view() const { return m_view.data(); }
    // While only the first point is placed: a dot there and, while placing, the 1-pixel line to
    // the preview point with a dot at its end (without a view only once the mouse has moved).
    void drawFirstPoint(QPainter& painter, const QPointF& first) const;
    // Whether the preview point is drawn: with a view, or once it is not (0, 0).
    bool hasPreview() const { return view() || m_previewPoint != QPointF(0, 0); }

    // The number of points of a complete measurement.
    virtual int requiredPoints() const = 0;

    QList<QPointF> m_points;
    QPointF m_previewPoint;
    bool m_drawing = false;
    bool m_complete = false;
    bool m_moving = false;
    // Index of the dragged point; -1 for the whole figure.
    int m_grabbedPoint = -1;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QList<QPointF> m_pointsAtPress;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    // The bound view, forgotten when it is destroyed.
    QPointer<SlicerView> m_view;

private:
    // Index of the point hit, -1 for a segment, nothing for a miss.
    std::optional<int> hitTest(const QPointF& window) const;
};
