// The plane model of the MPR view: conversions between device, index, MPR image and window
// space, the slice rule and the moves of the plane along its normal.
#include "MPRView.h"

#include "MprGeometry.h"

#include "data/VolumeGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows in the order of the plane matrix, so initialMatrix copies them straight in and
// IsStandardPlane compares against them element by element.
struct PlaneAxes
{
    double u[3];
    double v[3];
    double n[3];
};

// Initial orientation of each plane mode in device space.
constexpr PlaneAxes kInitialAxes[3] = {
    {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
};

// Guards the indexing of kInitialAxes and the default axis table, which have three entries.
bool knownMode(int mode)
{
    return mode >= 0 && mode <= 2;
}

double dot3(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

void MPRView::initialAxes(int mode, const MprVolumeFrame* frame, int axes[3])
{
    // Defaults without a volume: the plane mode's axes of a volume in patient orientation.
    static constexpr int kDefault[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
    const int known = knownMode(mode) ? mode : 0;
    for (int i = 0; i < 3; ++i)
        axes[i] = kDefault[known][i];
    if (!frame || !knownMode(mode))
        return;
    // The index axes nearest U, V and N in patient space: the permutation with the largest sum of
    // |cosines|. A sagittal acquisition thus slices its axial plane along its rows.
    const PlaneAxes& initial = kInitialAxes[mode];
    static constexpr int kPermutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    double best = -1.0;
    // Example for an unrotated volume in sagittal mode: permutation (1, 2, 0) matches U, V and N
    // exactly and scores 3, while the other five reach at most 1.
    for (const auto& p : kPermutations) {
        double du[3], dv[3], dn[3];
        frame->AxisDirection(p[0], du);
        frame->AxisDirection(p[1], dv);
        frame->AxisDirection(p[2], dn);
        // Dividing by the vector's length turns each product into a cosine, whatever length
        // AxisDirection returns. The absolute value lets an axis that runs against the plane
        // direction match as well as one that runs along it.
        const double score = std::fabs(dot3(du, initial.u)) / std::sqrt(dot3(du, du)) +
                             std::fabs(dot3(dv, initial.v)) / std::sqrt(dot3(dv, dv)) +
                             std::fabs(dot3(dn, initial.n)) / std::sqrt(dot3(dn, dn));
        // The small margin keeps the earlier permutation on a tie, so rounding noise in an
        // acquisition tilted by 45 degrees does not decide the axes.
        if (score > best + 1e-12) {
            best = score;
            for (int i = 0; i < 3; ++i)
                axes[i] = p[i];
        }
    }
}

// Elements 3, 7, 11 and 15 are not written, and an unknown mode leaves the rotation rows as the
// caller had them.
void MPRView::initialMatrix(int mode, const MprVolumeFrame& frame, int axisN, double mv[16])
{
    if (knownMode(mode)) {
        const PlaneAxes& axes = kInitialAxes[mode];
        for (int i = 0; i < 3; ++i) {
            mv[i] = axes.u[i];
            mv[4 + i] = axes.v[i];
            mv[8 + i] = axes.n[i];
        }
    }
    // In-plane axes centred so that the pixels fall on voxel centres; the slice on the middle
    // voxel plane (not half the dimension, which lies between two planes).
    for (int i = 0; i < 3; ++i)
        mv[12 + i] = (frame.dims[i] - 1) * 0.5;
    // Integer division gives a whole index: 4 slices start on slice 2, where the in-plane formula
    // would give 1.5, and 5 slices start on slice 2 either way.
    mv[12 + axisN] = frame.dims[axisN] / 2;
}

void MPRView::chooseAxes()
{
    int axes[3];
    initialAxes(m_planeMode, hasVolume() ? &m_frame : nullptr, axes);
    m_axisU = axes[0];
    m_axisV = axes[1];
    m_axisN = axes[2];
}

// Uses m_axisN to place the starting slice, so chooseAxes must have run for the current frame
// first.
void MPRView::InitializeMVMatrix()
{
    if (!hasVolume())
        return;
    initialMatrix(m_planeMode, m_frame, m_axisN, m_mv);
    inverseMatrix(m_invmv, m_mv);
}

// This is a count, not the highest index: valid slices run from 0 to the count minus 1.
int MPRView::calculateMaxSliceNum() const
{
    if (!hasVolume() || !knownMode(m_planeMode))
        return 0;
    return m_frame.dims[m_axisN];
}

int MPRView::GetSliceWidth() const
{
    return hasVolume() ? m_frame.dims[m_axisU] : 0;
}

int MPRView::GetSliceHeight() const
{
    return hasVolume() ? m_frame.dims[m_axisV] : 0;
}

// Compares the rotation rows and ignores the centre, so paging keeps a plane standard. A turn of
// 0.01 degrees already changes an element by about 1.7e-4 and makes the plane oblique.
bool MPRView::IsStandardPlane() const
{
    if (!knownMode(m_planeMode))
        return false;
    const PlaneAxes& axes = kInitialAxes[m_planeMode];
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(m_mv[i] - axes.u[i]) >= 1e-4 || std::fabs(m_mv[4 + i] - axes.v[i]) >= 1e-4 ||
            std::fabs(m_mv[8 + i] - axes.n[i]) >= 1e-4)
            return false;
    }
    return true;
}

void MPRView::planeCentreDevice(double out[3]) const
{
    m_frame.IndexToDevice(m_mv + 12, out);
}

void MPRView::DeviceToIndex(const double in[3], double out[3]) const
{
    if (hasVolume())
        m_frame.DeviceToIndex(in, out);
}

void MPRView::IndexToDevice(const double in[3], double out[3]) const
{
    if (hasVolume())
        m_frame.IndexToDevice(in, out);
}

void MPRView::DeviceVectorToIndexVector(const double in[3], double out[3]) const
{
    if (hasVolume()) {
        m_frame.DeviceVectorToIndexVector(in, out);
        return;
    }
    // Without a volume the axes are taken as unrotated, so the conversion is a plain division by
    // the spacing.
    for (int i = 0; i < 3; ++i)
        out[i] = in[i] / m_frame.spacing[i];
}

bool MPRView::DeviceToMprImage(const double point[3], double& x, double& y) const
{
    if (!m_image || !hasVolume())
        return false;
    double p[3];
    planeCentreDevice(p);
    const double d[3] = {point[0] - p[0], point[1] - p[1], point[2] - p[2]};
    // The plane centre lands on the middle of the image. A point 10 mm along U at 0.5 mm spacing
    // in a 512 pixel wide image gives 10 / 0.5 + 256 = 276. Any distance from the plane drops out
    // of the dot products with U and V.
    x = dot3(d, m_mv) / m_pixelSpacingX + m_width * 0.5;
    y = dot3(d, m_mv + 4) / m_pixelSpacingY + m_height * 0.5;
    return true;
}

bool MPRView::MprImageToDevice(double x, double y, double out[3]) const
{
    if (!m_image || !hasVolume())
        return false;
    double p[3];
    planeCentreDevice(p);
    // Undoes the scaling and centring of DeviceToMprImage. The result lies in the plane, so a
    // round trip returns the original point only if that point was in the plane.
    const double a = m_pixelSpacingX * (x - m_width * 0.5);
    const double b = m_pixelSpacingY * (y - m_height * 0.5);
    for (int i = 0; i < 3; ++i)
        out[i] = p[i] + a * m_mv[i] + b * m_mv[4 + i];
    return true;
}

bool MPRView::MprImageToWindow(double& x, double& y) const
{
    x = m_pixelSpacingX * x * m_zoom + m_offset.x();
    // The y axis flips here: with height 100, spacing 1, zoom 2 and no offset, y = 100 becomes
    // window row 0 and y = 0 becomes 200.
    y = (m_height - y) * m_pixelSpacingY * m_zoom + m_offset.y();
    return true;
}

bool MPRView::MprWindowToImage(double& x, double& y) const
{
    // Exact inverse of MprImageToWindow; the zoom and both spacings must be non-zero.
    x = (x - m_offset.x()) / (m_pixelSpacingX * m_zoom);
    y = m_height - (y - m_offset.y()) / (m_pixelSpacingY * m_zoom);
    return true;
}

double MPRView::DevicePosToMprDis(const double point[3]) const
{
    if (!hasVolume())
        return 0.0;
    double p[3];
    planeCentreDevice(p);
    const double d[3] = {point[0] - p[0], point[1] - p[1], point[2] - p[2]};
    return dot3(d, m_mv + 8);
}

void MPRView::GetActualNormalDevice(double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_mv[8 + i];
}

void MPRView::GetStandardNormalDevice(double out[3]) const
{
    const double* n = kInitialAxes[knownMode(m_planeMode) ? m_planeMode : 2].n;
    for (int i = 0; i < 3; ++i)
        out[i] = n[i];
}

void MPRView::GetCorner(double out[4][3]) const
{
    static constexpr double kCorner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < 4; ++c) {
        // Half a pixel inward from the edge is the pixel centre: a 512 pixel wide image gives x =
        // 0.5 and 511.5.
        const double x = 0.5 + kCorner[c][0] * (m_width - 1);
        const double y = 0.5 + kCorner[c][1] * (m_height - 1);
        if (!MprImageToDevice(x, y, out[c]))
            out[c][0] = out[c][1] = out[c][2] = 0.0;
    }
}

void MPRView::Getmv(double out[16]) const
{
    std::copy(m_mv, m_mv + 16, out);
}

void MPRView::Getinvmv(double out[16]) const
{
    std::copy(m_invmv, m_invmv + 16, out);
}

void MPRView::Setinvmv(const double values[16])
{
    std::copy(values, values + 16, m_invmv);
}

void MPRView::Setmv(const double values[16])
{
    if (!values)
        return;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(values[i]))
            return;
    // A singular rotation has no inverse and no plane: refuse it like a matrix holding NaN.
    if (!(std::fabs(mprRotationDeterminant(values)) > 1e-6))
        return;
    // The order matters: the inverse and the slice numbers follow from the new matrix, the
    // extraction uses them, and listeners of the signal must find all of it up to date.
    std::copy(values, values + 16, m_mv);
    inverseMatrix(m_invmv, m_mv);
    ComputeMaxSlice();
    RefreshCurrentSlice(true);
    Q_EMIT EmitSliceChanged(m_curSlice);
}

void MPRView::ComputeMaxSlice()
{
    if (!hasVolume())
        return;
    if (IsStandardPlane()) {
        m_maxSlice = calculateMaxSliceNum();
        // The tolerance absorbs rounding from earlier moves: a centre at 41.9999999 counts as
        // slice 42, while 41.5 counts as 41.
        m_curSlice = int(std::floor(m_mv[12 + m_axisN] + 1e-6));
    } else {
        double n[3] = {m_mv[8], m_mv[9], m_mv[10]};
        normalizeV3(n);
        const double middle[3] = {(m_frame.dims[0] - 1) * 0.5, (m_frame.dims[1] - 1) * 0.5,
                                  (m_frame.dims[2] - 1) * 0.5};
        double c[3];
        m_frame.IndexToDevice(middle, c);
        double dmin = 0.0, dmax = 0.0;
        // The bits of `corner` pick the low or high end of each axis. Distance along the normal is
        // linear in the index, so its extremes over the volume lie at these eight corner voxel
        // centres.
        for (int corner = 0; corner < 8; ++corner) {
            const double index[3] = {(corner & 1) ? m_frame.dims[0] - 1.0 : 0.0,
                                     (corner & 2) ? m_frame.dims[1] - 1.0 : 0.0,
                                     (corner & 4) ? m_frame.dims[2] - 1.0 : 0.0};
            double p[3];
            m_frame.IndexToDevice(index, p);
            const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
            const double distance = dot3(d, n);
            dmin = corner == 0 ? distance : std::min(dmin, distance);
            dmax = corner == 0 ? distance : std::max(dmax, distance);
        }
        // Distances from −50 to 50 mm with a 2.5 mm step give 40 intervals and so 41 slices; a
        // plane through the middle gets floor(20 + 0.5) = 20. The 0.001 keeps a whole number of
        // intervals from being rounded down.
        m_maxSlice = std::max(1, int(std::floor((dmax - dmin) / m_sliceStep + 0.001)) + 1);
        double p[3];
        planeCentreDevice(p);
        const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        m_curSlice = int(std::floor((dot3(d, n) - dmin) / m_sliceStep + 0.5));
    }
    // The clamp changes the reported number alone; the plane's centre stays where it is.
    if (m_curSlice < 0)
        m_curSlice = 0;
    if (m_curSlice >= m_maxSlice)
        m_curSlice = m_maxSlice - 1;
}

// Leaves m_curSlice unchanged, so callers run ComputeMaxSlice afterwards to bring the number in
// line with the new centre.
void MPRView::moveToSlice(int target)
{
    double n[3] = {m_mv[8], m_mv[9], m_mv[10]};
    double distance = (target - m_curSlice) * m_sliceStep;
    if (IsStandardPlane()) {
        // Exact index steps along the mode's axis, whichever way that axis runs in patient space.
        double indexNormal[3];
        DeviceVectorToIndexVector(n, indexNormal);
        // Index steps along the mode's axis per unit of travel along the normal. With 2 mm spacing
        // and an axis running against the normal the rate is −0.5, so going from index 10 to 12
        // takes −4 mm.
        const double rate = indexNormal[m_axisN];
        if (std::fabs(rate) > 1e-9)
            distance = (target - m_mv[12 + m_axisN]) / rate;
    }
    const double move[3] = {n[0] * distance, n[1] * distance, n[2] * distance};
    double indexMove[3];
    DeviceVectorToIndexVector(move, indexMove);
    for (int i = 0; i < 3; ++i)
        m_mv[12 + i] += indexMove[i];
    // Removes the rounding left by the two conversions, so repeated paging cannot drift off the
    // voxel centres.
    if (IsStandardPlane() && std::fabs(m_mv[12 + m_axisN] - target) < 1e-6)
        m_mv[12 + m_axisN] = target;
    inverseMatrix(m_invmv, m_mv);
}

void MPRView::TranslationToNearestMprDevice(const double* point, bool notify)
{
    if (!point || !hasVolume())
        return;
    double p[3];
    planeCentreDevice(p);
    double n[3] = {m_mv[8], m_mv[9], m_mv[10]};
    normalizeV3(n);
    const double diff[3] = {point[0] - p[0], point[1] - p[1], point[2] - p[2]};
    // The part of the offset along the normal is all that is used, so the plane passes through the
    // point while its centre keeps its in-plane position.
    const double d = dot3(diff, n);
    const double move[3] = {n[0] * d, n[1] * d, n[2] * d};
    double indexMove[3];
    DeviceVectorToIndexVector(move, indexMove);
    for (int i = 0; i < 3; ++i)
        m_mv[12 + i] += indexMove[i];
    inverseMatrix(m_invmv, m_mv);
    ComputeMaxSlice();
    if (IsStandardPlane()) {
        // Standard planes stay on voxel centres: snap to the nearest slice.
        const int nearest = int(std::lround(m_mv[12 + m_axisN]));
        // A centre at 41.6 has just been numbered 41 by the floor in ComputeMaxSlice; rounding
        // moves it to 42, and the second ComputeMaxSlice updates the number.
        moveToSlice(nearest);
        ComputeMaxSlice();
    }
    // Keep the plane off the volume's first and last slice.
    int target = m_curSlice;
    if (m_maxSlice > 2)
        target = std::clamp(m_curSlice, 1, m_maxSlice - 2);
    else if (m_maxSlice > 0)
        target = std::clamp(m_curSlice, 0, m_maxSlice - 1);
    if (target != m_curSlice) {
        moveToSlice(target);
        ComputeMaxSlice();
    }
    // `notify` doubles as the repaint flag: without it the slice is extracted, but the caller has
    // to see to the repaint and to telling others.
    RefreshCurrentSlice(notify);
    if (notify)
        Q_EMIT EmitSliceChanged(m_curSlice);
}
