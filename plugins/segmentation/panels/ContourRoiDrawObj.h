// ContourRoiDrawObj: a closed freehand contour on one MPR view whose inside is added to (mode 0)
// or removed from (mode 1) the editable mask on the shown slice, as one undo step. The fill
// itself is in ContourFill (no widget needed).
#pragma once

#include "MprToolDrawObj.h"

#include <QPoint>

#include <vector>

class ContourRoiDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit ContourRoiDrawObj(QObject* plugin);
    ~ContourRoiDrawObj() override;

    // Set by the plug-in object.
    bool enabled = false;
    int mode = 0; // 0 add, 1 subtract

    bool isDrawing() const { return drawing; }
    const std::vector<QPoint>& points() const { return contourPoints; }
    // Writes the inside of `points` (widget pixels of the view) into the editable mask with
    // `value`, as one undo step; nothing without three points, an editable mask or a slice.
    void fillContour(const std::vector<QPoint>& points, int value);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

signals:
    void contourFinished(int sliceNum);
    void noEditableMaskWarning();

private:
    bool drawing = false;
    bool skipNextPress = false;
    std::vector<QPoint> contourPoints;
};
