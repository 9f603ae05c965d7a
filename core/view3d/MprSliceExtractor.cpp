#include "MprSliceExtractor.h"

#include "data/OrderedParallel.h"

#include <QThread>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstring>


namespace {

constexpr int kMaxEdge = 32768;
constexpr double kGridTolerance = 1e-6;

bool nearInteger(double x, long long& out)
{
    const double r = std::round(x);
    if (!(std::fabs(x - r) <= kGridTolerance))
        return false;
    out = static_cast<long long>(r);
    return true;
}

// The index axis a vector runs along as ±1 index unit; -1 when it does not.
int unitAxis(const double d[3], int& sign)
{
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(std::fabs(d[a]) - 1.0) > kGridTolerance)
            continue;
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        if (std::fabs(d[b]) > kGridTolerance || std::fabs(d[c]) > kGridTolerance)
            return -1;
        sign = d[a] > 0.0 ? 1 : -1;
        return a;
    }
    return -1;
}

bool slabActive(const MprPlaneSampling& plane)
{
    return plane.slabMode >= 1 && plane.slabMode <= 3 && plane.slabSlices > 1;
}

bool validExtent(vtkImageData* volume)
{
    const int* e = volume->GetExtent();
    return e[0] == 0 && e[2] == 0 && e[4] == 0;
}

} // namespace

MprSliceExtractor::MprSliceExtractor() = default;
MprSliceExtractor::~MprSliceExtractor() = default;

void MprSliceExtractor::PixelGrid(const MprVolumeFrame& frame, const MprPlaneSampling& plane, double c0[3],
                                  double du[3], double dv[3])
{
    const double su[3] = {plane.u[0] * plane.spacingX, plane.u[1] * plane.spacingX, plane.u[2] * plane.spacingX};
    const double sv[3] = {plane.v[0] * plane.spacingY, plane.v[1] * plane.spacingY, plane.v[2] * plane.spacingY};
    frame.DeviceVectorToIndexVector(su, du);
    frame.DeviceVectorToIndexVector(sv, dv);
    const double hw = (plane.width - 1) * 0.5, hh = (plane.height - 1) * 0.5;
    for (int i = 0; i < 3; ++i)
        c0[i] = plane.centreIndex[i] - hw * du[i] - hh * dv[i];
}

bool MprSliceExtractor::copyRows(vtkImageData* volume, const MprVolumeFrame& frame, const MprPlaneSampling& plane,
                                 short* out)
{
    vtkDataArray* scalars = volume->GetPointData()->GetScalars();
    if (scalars->GetDataType() != VTK_SHORT || scalars->GetNumberOfComponents() != 1 || slabActive(plane))
        return false;
    double c0[3], du[3], dv[3];
    PixelGrid(frame, plane, c0, du, dv);
    int signU = 0, signV = 0;
    const int au = unitAxis(du, signU);
    const int av = unitAxis(dv, signV);
    if (au < 0 || av < 0 || au == av)
        return false;
    long long first[3], last[3];
    for (int i = 0; i < 3; ++i)
        if (!nearInteger(c0[i], first[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        last[i] = first[i];
    last[au] += static_cast<long long>(signU) * (plane.width - 1);
    last[av] += static_cast<long long>(signV) * (plane.height - 1);
    for (int i = 0; i < 3; ++i)
        if (first[i] < 0 || last[i] < 0 || first[i] >= frame.dims[i] || last[i] >= frame.dims[i])
            return false;
    if (scalars->GetNumberOfTuples() <
        static_cast<vtkIdType>(frame.dims[0]) * frame.dims[1] * frame.dims[2])
        return false;

    const long long stride[3] = {1, frame.dims[0], static_cast<long long>(frame.dims[0]) * frame.dims[1]};
    const short* src = static_cast<const short*>(scalars->GetVoidPointer(0));
    const long long base = first[0] * stride[0] + first[1] * stride[1] + first[2] * stride[2];
    const long long stepU = signU * stride[au];
    const long long stepV = signV * stride[av];
    const int width = plane.width;
    const int height = plane.height;
    if (stepU != 1 && stepU != -1) {
        // Rows across the first index axis gather one value per cache line (a sagittal plane of
        // a 512 x 512 x 300 volume reads 150 000 cache lines spread over the whole volume), which
        // several cores do faster than one. The rows are taken in bands by this thread and by
        // helpers as they come: on a busy machine, where a woken helper waits milliseconds for a
        // core, this thread gathers them all without waiting for one.
        constexpr int kBandRows = 16;
        const int bands = (height + kBandRows - 1) / kBandRows;
        OrderedParallel::runShared(bands, [&](int band) {
            const int end = std::min(height, (band + 1) * kBandRows);
            for (int j = band * kBandRows; j < end; ++j) {
                const short* row = src + base + j * stepV;
                short* dst = out + static_cast<long long>(j) * width;
                for (int i = 0; i < width; ++i)
                    dst[i] = row[i * stepU];
            }
        });
        return true;
    }
    // Rows along the first index axis are contiguous in the volume (one block copy each, or a
    // reversed run). Source rows are visited in memory order (the picture may run the other
    // way), so the reads stream; single-threaded, since a copy this size is over before threads
    // would wake.
    const bool upward = stepV > 0;
    for (int n = 0; n < height; ++n) {
        const int j = upward ? n : height - 1 - n;
        const short* row = src + base + j * stepV;
        short* dst = out + static_cast<long long>(j) * width;
        // Rows of different slices lie on different pages: touch a few rows ahead so that their
        // address translation overlaps this row's copy.
        const int ahead = upward ? n + 8 : height - 9 - n;
        if (ahead >= 0 && ahead < height)
            __builtin_prefetch(src + base + ahead * stepV);
        if (stepU == 1) {
            std::memcpy(dst, row, sizeof(short) * width);
        } else {
            for (int i = 0; i < width; ++i)
                dst[i] = row[-i];
        }
    }
    return true;
}

double MprSliceExtractor::BackgroundLevel(vtkImageData* volume)
{
    // What was not scanned reads as the lowest value the series holds: its air, or the padding
    // of the pixels outside the reconstructed field. The range is cached by the array.
    vtkDataArray* scalars = volume && volume->GetPointData() ? volume->GetPointData()->GetScalars() : nullptr;
    if (!scalars || scalars->GetNumberOfTuples() < 1)
        return -1024.0;
    double range[2];
    scalars->GetRange(range, 0);
    if (!std::isfinite(range[0]))
        return -1024.0;
    return std::clamp(std::round(range[0]), -32768.0, 32767.0);
}

bool MprSliceExtractor::ConfigureReslice(vtkImageReslice* reslice, vtkImageData* volume,
                                         const MprPlaneSampling& plane, vtkMatrix4x4* axes)
{
    MprVolumeFrame frame;
    if (!reslice || !axes || !frame.Set(volume) || !validExtent(volume))
        return false;
    // VTK 9.1 resamples in origin + spacing ∘ index and ignores the direction matrix: the axes
    // are given in that frame.
    double fx[3], fy[3], fz[3];
    frame.DeviceVectorToFrameVector(plane.u, fx);
    frame.DeviceVectorToFrameVector(plane.v, fy);
    frame.DeviceVectorToFrameVector(plane.n, fz);
    axes->Identity();
    for (int r = 0; r < 3; ++r) {
        axes->SetElement(r, 0, fx[r]);
        axes->SetElement(r, 1, fy[r]);
        axes->SetElement(r, 2, fz[r]);
        axes->SetElement(r, 3, frame.origin[r] + frame.spacing[r] * plane.centreIndex[r]);
    }

    const bool slab = slabActive(plane);
    const double slabSpacing = plane.slabSpacing > 0.0 && std::isfinite(plane.slabSpacing) ? plane.slabSpacing : 1.0;
    double zOrigin = 0.0;
    if (slab && plane.slabSlices % 2 == 0) {
        // An even number of samples centred on a plane through voxel centres would fall between
        // the voxels and blend them: move the slab half a sample along the normal.
        const double step[3] = {plane.n[0] * slabSpacing, plane.n[1] * slabSpacing, plane.n[2] * slabSpacing};
        double indexStep[3];
        frame.DeviceVectorToIndexVector(step, indexStep);
        int sign = 0;
        long long ignored = 0;
        const int axis = unitAxis(indexStep, sign);
        if (axis >= 0 && nearInteger(plane.centreIndex[axis], ignored))
            zOrigin = 0.5 * slabSpacing;
    }

    reslice->SetInputData(volume);
    reslice->SetResliceAxes(axes);
    reslice->SetOutputDimensionality(2);
    reslice->SetInterpolationModeToLinear();
    reslice->SetNumberOfThreads(
        std::max(1, QThread::idealThreadCount())); // the processors the process may use
    reslice->SetOutputExtent(0, plane.width - 1, 0, plane.height - 1, 0, 0);
    reslice->SetOutputSpacing(plane.spacingX, plane.spacingY, slabSpacing);
    // The default origin centres the output on the volume's bounds, not on the plane centre.
    reslice->SetOutputOrigin(-(plane.width - 1) * 0.5 * plane.spacingX, -(plane.height - 1) * 0.5 * plane.spacingY,
                             zOrigin);
    reslice->SetOutputScalarType(VTK_SHORT);
    reslice->SetBackgroundLevel(BackgroundLevel(volume));
    reslice->SetSlabSliceSpacingFraction(1.0);
    if (slab) {
        switch (plane.slabMode) {
        case 1: reslice->SetSlabModeToMax(); break;
        case 2: reslice->SetSlabModeToMin(); break;
        default: reslice->SetSlabModeToMean(); break;
        }
        reslice->SetSlabNumberOfSlices(plane.slabSlices);
    } else {
        reslice->SetSlabModeToMean();
        reslice->SetSlabNumberOfSlices(1);
    }
    return true;
}

bool MprSliceExtractor::Extract(vtkImageData* volume, const MprPlaneSampling& plane, short* out)
{
    m_lastCopied = false;
    if (!volume || !out || plane.width < 1 || plane.height < 1 || plane.width > kMaxEdge || plane.height > kMaxEdge)
        return false;
    MprVolumeFrame frame;
    if (!frame.Set(volume) || !validExtent(volume))
        return false;
    if (m_directCopy && copyRows(volume, frame, plane, out)) {
        m_lastCopied = true;
        return true;
    }
    if (!m_reslice)
        m_reslice = vtkSmartPointer<vtkImageReslice>::New();
    if (!m_axes)
        m_axes = vtkSmartPointer<vtkMatrix4x4>::New();
    if (!ConfigureReslice(m_reslice, volume, plane, m_axes))
        return false;
    m_reslice->Update();
    vtkImageData* output = m_reslice->GetOutput();
    if (!output || !output->GetPointData() || !output->GetPointData()->GetScalars())
        return false;
    vtkDataArray* scalars = output->GetPointData()->GetScalars();
    int dims[3];
    output->GetDimensions(dims);
    const int components = scalars->GetNumberOfComponents();
    const vtkIdType count = static_cast<vtkIdType>(plane.width) * plane.height;
    if (scalars->GetDataType() != VTK_SHORT || components < 1 || dims[0] != plane.width ||
        dims[1] != plane.height || dims[2] != 1 || scalars->GetNumberOfTuples() < count)
        return false;
    const short* src = static_cast<const short*>(scalars->GetVoidPointer(0));
    if (components == 1) {
        std::memcpy(out, src, sizeof(short) * static_cast<size_t>(count));
    } else {
        for (vtkIdType i = 0; i < count; ++i)
            out[i] = src[i * components];
    }
    return true;
}
