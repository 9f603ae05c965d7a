// ComponentHighlightDrawObj: a short blinking display, on one MPR view, of the voxels a
// component pick removed or kept. When the display ends the object takes itself out of its
// view's draw-object manager and is deleted from the event loop.
#pragma once

#include "MprToolDrawObj.h"

#include <QTimer>

#include <vector>

class ComponentHighlightDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    // Blink phases (visible, hidden, ...) and their length.
    static constexpr int kPhases = 6;
    static constexpr int kPhaseMs = 150;

    explicit ComponentHighlightDrawObj(QObject* plugin);
    ~ComponentHighlightDrawObj() override;

    // The changed voxels of the whole volume (dims: nx, ny, nz; copied); keep: the voxels were
    // kept (true) or removed (false).
    void setHighlight3D(const uchar* diffMask, const int* dims, bool keep);
    // The changed pixels of one slice along sliceAxis (copied).
    void setHighlight2D(const uchar* sliceData, int width, int height, int sliceIndex, int sliceAxis, bool keep);

    bool isShown() const { return shown; }
    bool isKeep() const { return keep; }
    bool isRunning() const { return timer.isActive(); }

private:
    void start();
    void step();

    std::vector<uchar> data;
    int size[3] = {0, 0, 0}; // 3D: nx, ny, nz; 2D: width, height, 1
    int sliceIndex = -1;     // -1 for a 3D highlight
    int sliceAxis = -1;
    bool keep = false;
    bool shown = false;
    int phase = 0;
    QTimer timer;
};
