/*
 * Turns the changed voxels of a component pick into a short-lived outline over a slice view.
 * Either setter stores its kind of mask, drops the other kind and calls start(), which arms the
 * timer. Until it fires, a repaint asks currentOutline() for the slice that matches the view's
 * present plane and position, so paging needs no extra signal here. The timeout detaches the
 * object, frees the masks and schedules deletion, so an instance must not be used after its flash.
 */
#include "ComponentHighlightDrawObj.h"

#include "MarchingSquares.h"

#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

ComponentHighlightDrawObj::ComponentHighlightDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
    // Starting a running timer restarts it, so a second highlight set during the flash gets the
    // full duration again.
    flashTimer.setSingleShot(true);
    connect(&flashTimer, &QTimer::timeout, this, &ComponentHighlightDrawObj::onTimeout);
}

ComponentHighlightDrawObj::~ComponentHighlightDrawObj() = default;

void ComponentHighlightDrawObj::setHighlight3D(const QList<uchar>& data, const int* dims, bool eraseRegion)
{
    if (!dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return;
    // Widened before multiplying: 2048 x 2048 x 1024 voxels is 2^32, too large for an int. The
    // exact match matters because viewSlice computes indices into the list from these dimensions.
    const qint64 n = qint64(dims[0]) * dims[1] * dims[2];
    if (qint64(data.size()) != n)
        return;
    diffMask = data;
    sliceData.clear();
    for (int a = 0; a < 3; ++a)
        size[a] = dims[a];
    erase = eraseRegion;
    threeDimensional = true;
    start();
}

void ComponentHighlightDrawObj::setHighlight2D(const uchar* data, int width, int height, int sliceIndex,
                                               int sliceAxis, bool eraseRegion)
{
    if (!data || width < 1 || height < 1)
        return;
    highlightSlice = sliceIndex;
    highlightAxis = sliceAxis;
    // No length comes with the pointer, so the caller must provide width x height readable bytes.
    sliceData.assign(data, data + std::size_t(width) * std::size_t(height));
    diffMask.clear();
    sliceWidth = width;
    sliceHeight = height;
    erase = eraseRegion;
    threeDimensional = false;
    start();
}

void ComponentHighlightDrawObj::start()
{
    shown = true;
    flashTimer.start(duration);
    updateView();
}

void ComponentHighlightDrawObj::onTimeout()
{
    // Cleared first, so that a paint arriving before the deferred deletion draws nothing.
    shown = false;
    if (view)
        view->GetDrawObjManager()->RemoveDrawObject(this);
    updateView();
    // Swapping with an empty vector releases the memory, which clear() would keep as capacity.
    std::vector<uchar>().swap(sliceData);
    diffMask = QList<uchar>();
    // Deferred, because this slot runs from a signal of flashTimer, a member that a direct delete
    // would destroy during its own emission.
    deleteLater();
}

int ComponentHighlightDrawObj::viewAxis() const
{
    const int plane = view ? view->GetPlaneMode() : 0;
    // Plane 1 counts slices along y (axis 1), plane 2 along x (axis 0), and other values along z
    // (axis 2), which is also the answer without a view.
    return plane == 1 ? 1 : plane == 2 ? 0 : 2;
}

int ComponentHighlightDrawObj::viewSliceIndex() const
{
    if (!view)
        return -1;
    double mv[16];
    view->Getmv(mv);
    // Adding 0.5 and truncating picks the nearest slice: 7.4 gives 7 and 7.5 gives 8. The sign is
    // tested before the cast because int() truncates towards zero: a position of -0.7 becomes -0.2
    // and would otherwise count as slice 0.
    const double position = mv[12 + viewAxis()] + 0.5;
    return position < 0.0 ? -1 : int(position);
}

bool ComponentHighlightDrawObj::viewCrossesSlice(int index) const
{
    const MprVoxelMap map = mprVoxelMapOf(view);
    if (!map.isValid() || map.axisAligned)
        return viewSliceIndex() == index;
    // A plane that is no voxel slice (an oblique volume, a turned view) shows the voxels of
    // several slices along the axis: those its corners reach.
    const int a = highlightAxis;
    double low = 0.0, high = 0.0;
    // The coordinate is linear across the plane, so its extremes lie at the corners; bit 0 of the
    // counter selects the u end and bit 1 the v end. Corners at 3.2, 5.1, 6.4 and 8.3 accept
    // slices 3 to 8.
    for (int corner = 0; corner < 4; ++corner) {
        const double u = (corner & 1) ? map.width : 0.0, v = (corner & 2) ? map.height : 0.0;
        const double at = map.origin[a] + u * map.du[a] + v * map.dv[a];
        low = corner == 0 ? at : std::min(low, at);
        high = corner == 0 ? at : std::max(high, at);
    }
    return index >= roundHalfAway(low) && index <= roundHalfAway(high);
}

std::vector<uchar> ComponentHighlightDrawObj::viewSlice(int& width, int& height) const
{
    std::vector<uchar> slice;
    width = height = 0;
    if (!view || diffMask.empty())
        return slice;
    const int plane = view->GetPlaneMode();
    const int axis = viewAxis();
    const int index = viewSliceIndex();
    if (index < 0 || index >= size[axis])
        return slice;
    const int nx = size[0], ny = size[1], nz = size[2];
    // x runs fastest, then y, then z: with nx = 4 and ny = 3, voxel (1, 2, 1) is at (1 * 3 + 2) *
    // 4 + 1 = 21.
    const auto at = [&](int x, int y, int z) { return diffMask[(std::size_t(z) * ny + y) * nx + x]; };
    if (plane == 1) {
        width = nx;
        height = nz;
        slice.resize(std::size_t(width) * height);
        for (int i = 0; i < nz; ++i)
            for (int x = 0; x < nx; ++x)
                slice[std::size_t(i) * width + x] = at(x, index, i);
    } else if (plane == 2) {
        width = ny;
        height = nz;
        slice.resize(std::size_t(width) * height);
        for (int i = 0; i < nz; ++i)
            for (int y = 0; y < ny; ++y)
                slice[std::size_t(i) * width + y] = at(index, y, i);
    } else {
        width = nx;
        height = ny;
        slice.resize(std::size_t(width) * height);
        // Rows are taken from the last y to the first. paintEvent places row 0 lowest, so this
        // puts y = 0 at the top, while the other two planes keep z = 0 at the bottom.
        for (int i = 0; i < ny; ++i)
            for (int x = 0; x < nx; ++x)
                slice[std::size_t(i) * width + x] = at(x, ny - 1 - i, index);
    }
    return slice;
}

std::vector<QLineF> ComponentHighlightDrawObj::currentOutline(int* widthOut, int* heightOut) const
{
    int width = 0, height = 0;
    std::vector<uchar> reversed;
    const uchar* data = nullptr;
    std::vector<uchar> slice;
    if (threeDimensional) {
        slice = viewSlice(width, height);
        data = slice.empty() ? nullptr : slice.data();
    } else if (!sliceData.empty() && view && viewAxis() == highlightAxis && viewCrossesSlice(highlightSlice)) {
        // Only on the slice it was made on: another slice of the view shows other voxels.
        width = sliceWidth;
        height = sliceHeight;
        data = sliceData.data();
        if (view && view->GetPlaneMode() == 0) {
            // The same row reversal as in viewSlice: with height 3, row 0 is copied from row 2.
            // The buffer is declared outside this branch because data points into it until the
            // outline is computed.
            reversed.resize(sliceData.size());
            for (int i = 0; i < height; ++i)
                std::copy_n(sliceData.data() + std::size_t(height - 1 - i) * width, width,
                            reversed.data() + std::size_t(i) * width);
            data = reversed.data();
        }
    }
    if (widthOut)
        *widthOut = width;
    if (heightOut)
        *heightOut = height;
    return data ? marchingSquaresOutline(data, width, height) : std::vector<QLineF>();
}

bool ComponentHighlightDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!shown || !view || !widget)
        return true;
    int width = 0, height = 0;
    const std::vector<QLineF> segments = currentOutline(&width, &height);
    if (segments.empty())
        return true;
    // A 3D highlight is scaled by the view's own slice size, a 2D one by its stored size.
    const int sw = threeDimensional ? view->GetSliceWidth() : width;
    const int sh = threeDimensional ? view->GetSliceHeight() : height;
    if (sw < 1 || sh < 1)
        return true;
    const QRectF target = view->GetImageTarget();
    const double cellWidth = target.width() / sw, cellHeight = target.height() / sh;
    // Flips y, since slice row 0 belongs at the bottom: with 100 rows in a target 400 high a cell
    // is 4, so row 0 lands 396 below the top edge and row 99 at 0.
    const auto place = [&](const QPointF& p) {
        return QPointF(target.x() + p.x() * cellWidth, target.y() + (sh - 1 - p.y()) * cellHeight);
    };
    QPainterPath path;
    // Each segment starts its own subpath, so the segments may come in any order.
    for (const QLineF& segment : segments) {
        path.moveTo(place(segment.p1()));
        path.lineTo(place(segment.p2()));
    }
    QPainter painter(widget);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(erase ? QColor(255, 80, 80, 200) : QColor(80, 255, 120, 200), 2);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    return true;
}
