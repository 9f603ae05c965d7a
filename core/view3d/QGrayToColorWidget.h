// QGrayToColorWidget: the colour ramp editor of the volume-rendering settings.
//
// The ramp is a horizontal gradient through colour stops (PointTFColor) at normalised
// positions of the widget's width, 0 at the left edge and 1 at the right edge, kept sorted by
// position. The owner maps positions onto the volume's scalar range and writes that range into
// minGray and maxGray for the axis labels.
//
// Mouse (only the horizontal distance to a stop counts): a left press within hitTolerance
// pixels of a stop selects the nearest one (the lower index on equal distances); elsewhere it
// inserts a stop coloured like the ramp at that place (the end stops' colours outside them,
// opaque red in an empty editor; none once the editor holds kMaxTransferPoints, and nothing is
// selected then). A right press removes the first stop within reach, never the
// last one. Dragging moves a stop along x like the opacity editor's points and keeps its
// colour. A double click opens a colour dialog for the selected stop. Every change made with
// the mouse emits TFColorChanged, except the very first stop put into an empty editor.
//
// Filling from code (Init, addPoint, removePoint) emits nothing and does not repaint.
#pragma once

#include "PointTFColor.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QWidget>

class QMouseEvent;
class QPaintEvent;

class ZEROVACORE_EXPORT QGrayToColorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QGrayToColorWidget(QWidget* parent = nullptr);

    // Empties the ramp and resets selection, drag state, grey range (−1024 … 1024), marker
    // radius and pick distance.
    void Init();
    // Inserts before the first stop with a strictly greater x (after stops of equal x).
    void addPoint(const PointTFColor& point);
    // Removes the stop at `index`; false, changing nothing, for an index out of range.
    bool removePoint(int index);

    QList<PointTFColor> points; // sorted by x
    int pointRadius = 3;        // half the width of a stop marker in pixels
    int hitTolerance = 8;       // pick distance in pixels (horizontal, strictly less)
    bool dragging = false;      // from a left press until the next release or right press
    int selectedIndex = -1;     // −1: none
    int minGray = -1024;        // grey value written under the left edge
    int maxGray = 1024;         // grey value written under the right edge

signals:
    void TFColorChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int columnOf(int index) const;
    QRgb colorForNewStop(float x) const;
    bool hasValidSelection() const { return selectedIndex >= 0 && selectedIndex < points.size(); }
};
