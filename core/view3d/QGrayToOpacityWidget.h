// QGrayToOpacityWidget: the opacity curve editor of the volume-rendering settings.
//
// The curve is a polyline of points in normalised coordinates of the widget: x runs from 0 at
// the left edge to 1 at the right edge along the grey axis (the owner maps it onto the volume's
// scalar range, which it also writes into minGray and maxGray for the axis labels); y is
// measured from the top, y = 1 − opacity. The points are kept sorted by x.
//
// Mouse: a left press on a point (Manhattan distance up to hitTolerance pixels, first match in
// list order) selects it for dragging; elsewhere it inserts a new point (none once the editor
// holds kMaxTransferPoints, and nothing is selected then). A right press on a
// point removes it, but never the last one. Dragging keeps a point one pixel inside its
// neighbours' columns and inside the widget. Every change made with the mouse emits
// TFFunctionsChanged, except the very first point put into an empty editor: the owner takes
// over all points with the next change.
//
// Filling from code (Init, addPoint, removePoint) emits nothing and does not repaint; callers
// call update() themselves.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>
#include <QWidget>

class QMouseEvent;
class QPaintEvent;

class ZEROVACORE_EXPORT QGrayToOpacityWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QGrayToOpacityWidget(QWidget* parent = nullptr);

    // Empties the curve and resets selection, grey range (−1024 … 1024), point radius and pick
    // distance. The drag state is left as it is.
    void Init();
    // Inserts before the first point with a strictly greater x (after points of equal x).
    void addPoint(const QPointF& point);
    // Removes the point at `index`; false, changing nothing, for an index out of range.
    bool removePoint(int index);

    QList<QPointF> points;  // sorted by x; y = 1 − opacity
    int pointRadius = 3;    // drawn radius in pixels
    int hitTolerance = 6;   // pick distance in pixels (Manhattan)
    bool dragging = false;  // from a left press until the next release or right press
    int selectedIndex = -1; // −1: none
    int minGray = -1024;    // grey value written under the left edge
    int maxGray = 1024;     // grey value written under the right edge

signals:
    void TFFunctionsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int hitPoint(int px, int py) const;
    bool hasValidSelection() const { return selectedIndex >= 0 && selectedIndex < points.size(); }
};
