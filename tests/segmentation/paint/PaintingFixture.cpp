/*
 * Produces the volume and the matching mask that the painting tests compare, both from the one
 * rule inL(). The first request to loadLSeries() for an orientation writes, loads and checks the
 * series; later ones get the stored entry. Errors are kept as text in that entry instead of being
 * asserted here, so a caller must test the image before using it.
 */
#include "PaintingFixture.h"

#include "SeriesFixtures.h"

#include "data/VolumeLoadWorker.h"

#include <vtkMatrix3x3.h>

#include <map>

namespace paintingtest {

namespace {

// Sets the image only after every check has passed; each earlier return leaves it null.
void loadInto(LoadedSeries& loaded, const Grid& g, const char* name)
{
    // Columns of the direction Rz * Rx: the row direction, the column direction, the stack normal.
    const double cz = std::cos(g.rotZ), sz = std::sin(g.rotZ), cx = std::cos(g.rotX), sx = std::sin(g.rotX);
    const double direction[3][3] = {{cz, sz, 0.0}, {-sz * cx, cz * cx, sx}, {sz * sx, -cz * sx, cx}};
    seriestest::SeriesSpec spec;
    spec.columns = g.dims[0];
    spec.rows = g.dims[1];
    spec.slices = g.dims[2];
    spec.columnSpacing = g.spacing[0];
    spec.rowSpacing = g.spacing[1];
    spec.sliceSpacing = spec.sliceThickness = g.spacing[2];
    for (int a = 0; a < 3; ++a) {
        spec.rowDirection[a] = direction[0][a];
        spec.columnDirection[a] = direction[1][a];
    }
    spec.origin[0] = -10.0;
    spec.origin[1] = 20.0;
    spec.origin[2] = 5.0;
    // 1000 inside the L and -1000 to -960 outside, so the sign alone tells them apart. The
    // background changes with every step along an axis, so a shift by one voxel shows.
    spec.value = [g](int x, int y, int k, int) { return inL(g, x, y, k) ? 1000 : -1000 + 10 * ((x + y + k) % 5); };
    const seriestest::Series series = seriestest::writeSeries(QString::fromLatin1(name), spec, &loaded.failure);
    if (series.files.isEmpty())
        return;
    seriestest::LoadOutcome outcome = seriestest::runWorker(new VolumeLoadWorker(series.files), false, 30000);
    vtkImageData* image = outcome.datasetVolume ? outcome.datasetVolume.Get() : outcome.volume.Get();
    if (!outcome.failures.isEmpty() || !image) {
        loaded.failure = QStringLiteral("load failed: ") + outcome.failures.join(QLatin1Char(';'));
        return;
    }
    // The loader's volume must be the grid the checks assume, voxel for voxel.
    int dims[3];
    double spacing[3];
    image->GetDimensions(dims);
    image->GetSpacing(spacing);
    const double* matrix = image->GetDirectionMatrix()->GetData(); // row-major
    for (int a = 0; a < 3; ++a) {
        if (dims[a] != g.dims[a] || std::fabs(spacing[a] - g.spacing[a]) > 1e-4) {
            loaded.failure = QStringLiteral("loaded grid differs on axis %1").arg(a);
            return;
        }
        // direction[c] is column c of the matrix, hence the swapped indices.
        for (int c = 0; c < 3; ++c)
            if (std::fabs(matrix[3 * a + c] - direction[c][a]) > 1e-4) {
                loaded.failure = QStringLiteral("loaded direction differs at %1, %2").arg(a).arg(c);
                return;
            }
    }
    if (image->GetScalarType() != VTK_SHORT) {
        loaded.failure = QStringLiteral("loaded voxels are not 16-bit signed");
        return;
    }
    const auto* v = static_cast<const short*>(image->GetScalarPointer());
    for (int z = 0; z < g.dims[2]; ++z)
        for (int y = 0; y < g.dims[1]; ++y)
            for (int x = 0; x < g.dims[0]; ++x)
                if (*v++ != spec.value(x, y, z, 0)) {
                    loaded.failure = QStringLiteral("voxel %1 %2 %3 differs").arg(x).arg(y).arg(z);
                    return;
                }
    // This reference keeps the volume alive once outcome is gone.
    loaded.image = image;
    loaded.dataset = std::move(outcome.dataset);
}

} // namespace

const LoadedSeries& loadLSeries(bool oblique)
{
    // References into a std::map stay valid as it grows, so callers may hold both entries. A
    // failed load is stored too and not tried again.
    static std::map<bool, LoadedSeries> loaded;
    auto found = loaded.find(oblique);
    if (found != loaded.end())
        return found->second;
    LoadedSeries& series = loaded[oblique];
    loadInto(series, oblique ? kOblique : kIdentity, oblique ? "oblique" : "identity");
    return series;
}

// Writes every voxel as 0 or 1, so like must have g's dimensions. On kIdentity the L spans x 10 to
// 30, y 8 to 24, z 3 to 9, less the corner x > 20, y > 16: 7 * (21 * 17 - 10 * 8) = 1939 voxels.
vtkSmartPointer<vtkImageData> maskOfL(vtkImageData* like, const Grid& g)
{
    auto mask = makeMask(like, 0, -1, 0, -1, 0, -1);
    auto* p = maskforge::maskVoxels(mask);
    for (int z = 0; z < g.dims[2]; ++z)
        for (int y = 0; y < g.dims[1]; ++y)
            for (int x = 0; x < g.dims[0]; ++x)
                p[x + g.dims[0] * (y + g.dims[1] * z)] = inL(g, x, y, z);
    return mask;
}

} // namespace paintingtest
