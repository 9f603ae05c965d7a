// EllipseROITool: an elliptic region of interest over a slice view: the ellipse inscribed in
// an axis-aligned rectangle drawn by dragging from one corner to the opposite one, labelled
// with its area in mm² and, for grey images, the mean and standard deviation of the pixels
// whose centres lie inside it.
//
// Placing: a left press places the first corner (annotationStarted()); the release of a drag of
// 2 image pixels or more completes the region (annotationPicked()); a click leaves the far
// corner following the mouse until the next press starts anew. A complete region is changed by
// dragging a corner of its bounding box and moved by dragging its outline. Escape or the right-click menu's
// "删除" empties it and emits annotationDelete().
//
// Coordinates are image pixels of the view's current image; the statistics read that image's
// samples by their decoded layout (see RoiStatistics). Ownership as for the other tools: the
// context menu lives on the view widget; the tool may go while it runs.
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

class ZEROVACORE_EXPORT EllipseROITool : public ImageDrawObj
{
    Q_OBJECT
public:
    EllipseROITool();
    ~EllipseROITool() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Area in mm²; 0 for an empty region or without a view or image.
    double GetArea() const;
    // The label text; empty while no label is drawn (not complete, no view or no image).
    QString GetLabelText() const;

    QRectF GetRegion() const { return m_region; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }

protected:
    void CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const;
    void GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const;

private:
    SlicerView* view() const { return m_view.data(); }
    // Bounding-box corner 0..3 hit, -1 for the outline, nothing for a miss.
    std::optional<int> hitTest(const QPointF& window) const;

    QPointF m_startPoint;
    QPointF m_endPoint;
    // The ellipse's bounding box.
    QRectF m_region;
    bool m_drawing = false;
    bool m_complete = false;
    bool m_moving = false;
    int m_grabbedCorner = -1;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QRectF m_regionAtPress;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    QPointer<SlicerView> m_view;
};
