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

#include "PointMeasureTool.h"

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class ZEROVACORE_EXPORT LineDistanceTool : public PointMeasureTool
{
    Q_OBJECT
public:
    LineDistanceTool();
    ~LineDistanceTool() override;

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Length in millimetres; 0 without two points, a view or a current image.
    double GetDistance() const;
    // The label, e.g. "12.35 mm".
    QString GetLabelText() const;

protected:
    double CalculateDistance() const;

    int requiredPoints() const override { return 2; }
};
