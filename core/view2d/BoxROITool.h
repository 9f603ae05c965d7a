// BoxROITool: what the rectangular and elliptic regions of interest share: a region given by
// an axis-aligned box in image pixels, drawn by dragging from one corner to the opposite one,
// changed by dragging a corner of the box and moved by dragging the outline, emptied by Escape
// or the right-click menu's "删除" (both emit annotationDelete()), and labelled with its area
// and, for grey images, the mean and standard deviation of the pixels inside.
//
// A region class supplies its area, its statistics, how a press hits its outline and how its
// figure is drawn. The members are those of every box region, in their documented order; the
// region classes add none.
#pragma once

#include "ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class QAction;
class QMenu;
class QPainter;

class ZEROVACORE_EXPORT BoxROITool : public ImageDrawObj
{
    Q_OBJECT
public:
    BoxROITool();
    ~BoxROITool() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // The label text; empty while no label is drawn (not complete, no view or no image).
    QString GetLabelText() const;

    QRectF GetRegion() const { return m_region; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }

protected:
    SlicerView* view() const { return m_view.data(); }
    // False for a region of no width or no height.
    bool hasArea() const { return !(m_region.width() <= 0.0 || m_region.height() <= 0.0); }
    // The blue corner dots of `shape` (widget coordinates), the grabbed one larger.
    void drawCornerDots(QPainter& painter, const QRectF& shape, double radius, double grabbedRadius) const;

    // Area in mm² of the region (the region class's GetArea()).
    virtual double regionArea() const = 0;
    // Statistics of the pixels inside (the region class's CalculateStatistics()).
    virtual void regionStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const = 0;
    // Whether a press at `window` hits the outline; `corners` are the box's corners 0..3 in
    // widget coordinates.
    virtual bool hitsOutline(const QPointF& window, const QPointF (&corners)[4]) const = 0;
    // Draws the figure in `shape` (widget coordinates) with the painter's pen, and its handles.
    virtual void drawFigure(QPainter& painter, const QRectF& shape) const = 0;

    QPointF m_startPoint;
    QPointF m_endPoint;
    // The normalised box in image coordinates.
    QRectF m_region;
    bool m_drawing = false;
    bool m_complete = false;
    bool m_moving = false;
    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; -1 for the whole region.
    int m_grabbedCorner = -1;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QRectF m_regionAtPress;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    QPointer<SlicerView> m_view;

private:
    // Corner 0..3 hit, -1 for the outline, nothing for a miss.
    std::optional<int> hitTest(const QPointF& window) const;
};
