#include "ComponentHighlightDrawObj.h"

#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"

ComponentHighlightDrawObj::ComponentHighlightDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
    timer.setInterval(kPhaseMs);
    connect(&timer, &QTimer::timeout, this, &ComponentHighlightDrawObj::step);
}

ComponentHighlightDrawObj::~ComponentHighlightDrawObj() = default;

void ComponentHighlightDrawObj::setHighlight3D(const uchar* diffMask, const int* dims, bool keepVoxels)
{
    if (!diffMask || !dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return;
    const std::size_t n = std::size_t(dims[0]) * std::size_t(dims[1]) * std::size_t(dims[2]);
    data.assign(diffMask, diffMask + n);
    size[0] = dims[0];
    size[1] = dims[1];
    size[2] = dims[2];
    sliceIndex = -1;
    sliceAxis = -1;
    keep = keepVoxels;
    start();
}

void ComponentHighlightDrawObj::setHighlight2D(const uchar* sliceData, int width, int height, int slice, int axis,
                                               bool keepPixels)
{
    if (!sliceData || width < 1 || height < 1)
        return;
    data.assign(sliceData, sliceData + std::size_t(width) * std::size_t(height));
    size[0] = width;
    size[1] = height;
    size[2] = 1;
    sliceIndex = slice;
    sliceAxis = axis;
    keep = keepPixels;
    start();
}

void ComponentHighlightDrawObj::start()
{
    phase = 0;
    shown = true;
    timer.start();
    updateView();
}

void ComponentHighlightDrawObj::step()
{
    if (++phase < kPhases) {
        shown = !shown;
        updateView();
        return;
    }
    timer.stop();
    shown = false;
    if (view)
        view->GetDrawObjManager()->RemoveDrawObject(this);
    updateView();
    deleteLater();
}
