// BrushDrawObj: the brush on one MPR view; paints into (mode 0) or erases from (mode 1) the
// editable mask with a round brush `brushSize` millimetres across, on the slice the view shows.
// Each stroke (left press, moves, release) is one undo step; during the stroke the view's mask
// overlay is patched dab by dab. The voxel work is in BrushDab (no widget needed).
#pragma once

#include "BrushDab.h"
#include "MprToolDrawObj.h"

#include <cstdint>
#include <vector>

class SegMaskDrawObj;
class vtkImageData;

class BrushDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit BrushDrawObj(QObject* plugin);
    ~BrushDrawObj() override;

    // Set by the plug-in object.
    bool enabled = false;
    int mode = 0; // 0 add, 1 subtract
    int brushSize = 3;
    SegMaskDrawObj* maskOverlay = nullptr; // the view's overlay (not owned)
    void setMaskOverlay(SegMaskDrawObj* overlay) { maskOverlay = overlay; }

    bool isStroking() const { return stroking; }
    // A stroke driven without mouse events (tests, scripted edits): image positions in MPR image
    // pixels. beginStroke is false (nothing starts) without a view, manager or editable mask.
    bool beginStroke(double u, double v);
    void continueStroke(double u, double v);
    void endStroke();

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool enterEvent(QWidget* widget, QEvent* event) override;
    bool leaveEvent(QWidget* widget, QEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

signals:
    void brushStrokeFinished();
    void noEditableMaskWarning();

private:
    // Paints the dabs from the last position to (u, v) (a single dab when `first`).
    void paintTo(double u, double v, bool first);

    bool stroking = false;
    double lastU = 0.0, lastV = 0.0;
    double cursorU = 0.0, cursorV = 0.0;
    bool hovering = false;
    bool cursorKnown = false;
    // What the stroke overwrote (the undo step is made of it at the release); reused.
    OverwrittenVoxels overwritten;
    vtkImageData* strokeImage = nullptr; // the editable mask the stroke paints into
    int strokeMaskIndex = -1;
    MprVoxelMap strokeMap;
    VoxelList changed;
};
