// LineDistanceTool: a straight segment between two image points over a slice view, labelled
// with its length in millimetres (the view's current image gives the pixel spacing).
//
// Placing: a left press places the start; the end follows the mouse and is placed by the next
// left press, or by the release of a drag of 2 image pixels or more. annotationStarted() goes
// out with the start, annotationPicked() with the end. A complete segment is moved by dragging
// one of its points or the segment itself (10 widget pixels around them); Escape empties it;
// the right-click menu's "删除" empties it and emits annotationDelete().
//
// Points are kept in the image pixel coordinates of the bound view's current image; without a
// bound view widget coordinates are used. Handlers return false when they consume the event.
//
// Ownership: created and deleted by the 2D page. The context menu lives on the view widget; the
// tool may be deleted (or the view destroyed) while that menu runs.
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

class ZEROVACORE_EXPORT LineDistanceTool : public ImageDrawObj
{
    Q_OBJECT
public:
    LineDistanceTool();
    ~LineDistanceTool() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Length in millimetres; 0 without two points, a view or a current image.
    double GetDistance() const;
    // The label, e.g. "12.35 mm".
    QString GetLabelText() const;

    const QList<QPointF>& GetPoints() const { return m_points; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }

protected:
    double CalculateDistance() const;

private:
    SlicerView* view() const { return m_view.data(); }
    // Index of the point hit, -1 for the segment, nothing for a miss.
    std::optional<int> hitTest(const QPointF& window) const;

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
    // The bound view, forgotten when it is destroyed.
    QPointer<SlicerView> m_view;
};
