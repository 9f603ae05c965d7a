// ComponentHighlightDrawObj: flashes, for 400 ms, the outline of the region a component pick
// erased (red) or kept (green) on one MPR view, then takes itself out of the view's draw-object
// manager and is deleted from the event loop.
//
// A 2D highlight is one slice image (width x height, row by row; on an axial view its rows are
// drawn in reverse order) of slice sliceIndex along volume axis sliceAxis: it is outlined only
// while the view shows that slice of that axis (paging away hides it, paging back shows it again
// within the flash; a plane that is no voxel slice shows it while it passes through the slice). A 3D highlight is the whole difference volume (x fastest); each view
// outlines the slice of it that it currently shows.
// The outline is drawn by marching squares over the view's image rectangle.
#pragma once

#include "MprToolDrawObj.h"

#include <QLineF>
#include <QList>
#include <QTimer>

#include <vector>

class ComponentHighlightDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    static constexpr int kDurationMs = 400;

    explicit ComponentHighlightDrawObj(QObject* plugin);
    ~ComponentHighlightDrawObj() override;

    // The changed voxels of the whole volume (dims: nx, ny, nz; shared, not copied: the three
    // views' highlights hold the one list); erase: the region was erased (drawn red) or kept
    // (drawn green). Nothing for a list of another size. Starts the flash and repaints the view.
    void setHighlight3D(const QList<uchar>& diffMask, const int* dims, bool erase);
    // The changed pixels of slice sliceIndex along volume axis sliceAxis (width x height, copied).
    void setHighlight2D(const uchar* sliceData, int width, int height, int sliceIndex, int sliceAxis, bool erase);

    bool isShown() const { return shown; }
    bool isErase() const { return erase; }
    bool isThreeDimensional() const { return threeDimensional; }
    // The outline as the view would draw it now, in slice pixel coordinates (x along the
    // columns, y along the rows of the outlined slice), and that slice's size.
    std::vector<QLineF> currentOutline(int* sliceWidth = nullptr, int* sliceHeight = nullptr) const;

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

public slots:
    void onTimeout();

private:
    void start();
    // The volume axis the view's plane counts its slices along, and the slice it shows there
    // (the nearest to the plane's centre; it may lie off the volume).
    int viewAxis() const;
    int viewSliceIndex() const;
    // Whether the view shows voxels of slice `index` along the 2D highlight's axis.
    bool viewCrossesSlice(int index) const;
    // The slice of the 3D highlight the view shows (empty when off the volume), and its size.
    std::vector<uchar> viewSlice(int& width, int& height) const;

    std::vector<uchar> sliceData;
    int sliceWidth = 0, sliceHeight = 0;
    int highlightSlice = -1, highlightAxis = -1; // where the 2D highlight lies
    QList<uchar> diffMask;
    int size[3] = {0, 0, 0};
    bool erase = false;
    bool shown = false;
    bool threeDimensional = false;
    QTimer flashTimer;
    int duration = kDurationMs;
};
