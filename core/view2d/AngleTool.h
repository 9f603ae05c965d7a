// AngleTool: two arms meeting at a vertex over a slice view (three image points: first arm's
// end, vertex, second arm's end), labelled with the angle between them in degrees and marked
// with an arc at the vertex. The pixel spacing of the view's current image is applied to both
// arms, so the angle is the one in the patient plane.
//
// Placing: three left clicks, or a drag for the first arm (released 2 image pixels or more from
// the first point) and a click for the second. annotationStarted() goes out with the first
// point, annotationPicked() with the last. A complete angle is moved by dragging a point or an
// arm; Escape empties it; the right-click menu's "删除" empties it and emits
// annotationDelete().
//
// Ownership and coordinates as for LineDistanceTool.
#pragma once

#include "ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <optional>

class QAction;
class QMenu;

class ZEROVACORE_EXPORT AngleTool : public ImageDrawObj
{
    Q_OBJECT
public:
    AngleTool();
    ~AngleTool() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Angle in degrees (0 .. 180); 0 without three points, a view or a current image, and when
    // an arm has no length.
    double GetAngle() const;
    // The label, e.g. "90.0°".
    QString GetLabelText() const;

    const QList<QPointF>& GetPoints() const { return m_points; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }

protected:
    double CalculateAngle() const;

private:
    SlicerView* view() const { return m_view.data(); }
    // Index of the point hit, -1 for an arm, nothing for a miss.
    std::optional<int> hitTest(const QPointF& window) const;
    void drawArc(QPainter& painter, const QPointF& vertex, const QPointF& first, const QPointF& second) const;

    QList<QPointF> m_points;
    QPointF m_previewPoint;
    bool m_drawing = false;
    bool m_complete = false;
    bool m_moving = false;
    int m_grabbedPoint = -1;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QList<QPointF> m_pointsAtPress;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    QPointer<SlicerView> m_view;
};
