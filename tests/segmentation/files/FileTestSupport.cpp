/*
 * Builds small VTK images on a chosen grid and exchanges NIfTI files with nibabel, so that tests
 * can compare their own reading and writing with an independent implementation. A Grid carries the
 * geometry through the helpers: it shapes the image, gives the voxel index and yields the RAS
 * matrix handed to nibabel. Writing and reading both go through one Python process runner, which
 * records a test failure when the script does not succeed. Folders come from a helper that empties
 * them first.
 */
#include "FileTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <cmath>

namespace filetest {

Grid obliqueGrid()
{
    Grid grid;
    const double c = std::cos(M_PI / 6.0), s = std::sin(M_PI / 6.0);
    // Permutation P (columns: image axes): x -> -y, y -> -z, z -> x; then Rz(30).
    const double p[9] = {0, 0, 1, -1, 0, 0, 0, -1, 0};
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Matrix product R * P, whose columns are the image axes in patient space. The first
            // column of P is (0, -1, 0), which the rotation turns into (0.5, -0.866, 0).
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += r[row * 3 + k] * p[k * 3 + col];
            grid.direction[row * 3 + col] = sum;
        }
    return grid;
}

vtkSmartPointer<vtkImageData> makeImage(const Grid& grid, int scalarType, const std::vector<double>& values)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(grid.dims[0], grid.dims[1], grid.dims[2]);
    image->SetSpacing(grid.spacing[0], grid.spacing[1], grid.spacing[2]);
    image->SetOrigin(grid.origin[0], grid.origin[1], grid.origin[2]);
    image->SetDirectionMatrix(grid.direction);
    // Allocation takes its size from the dimensions set above, so it must follow them. The memory
    // is not cleared, which is why the loop writes each voxel, using 0 past the end of values.
    image->AllocateScalars(scalarType, 1);
    const vtkIdType n = image->GetNumberOfPoints();
    for (vtkIdType i = 0; i < n; ++i)
        image->GetPointData()->GetScalars()->SetComponent(i, 0, i < vtkIdType(values.size()) ? values[i] : 0.0);
    return image;
}

// Copies one byte per voxel, so the image must have one 8-bit component. A wider type would yield
// only part of its data.
std::vector<unsigned char> bytesOf(vtkImageData* image)
{
    const auto* p = static_cast<const unsigned char*>(image->GetScalarPointer());
    return std::vector<unsigned char>(p, p + image->GetNumberOfPoints());
}

int voxelIndex(const Grid& grid, int x, int y, int z)
{
    // On the default 12 x 10 x 8 grid, voxel (1, 2, 3) is 1 + 12 * (2 + 10 * 3) = 385.
    return x + grid.dims[0] * (y + grid.dims[1] * z);
}

std::array<double, 16> rasAffine(const Grid& grid)
{
    std::array<double, 16> a{};
    for (int row = 0; row < 3; ++row) {
        // LPS and RAS differ in the sign of the first two patient axes, so rows 0 and 1 are
        // negated, origin included. The default grid gives -0.8 and -10 in row 0, and 1.5 and 30
        // in row 2.
        const double sign = row < 2 ? -1.0 : 1.0;
        for (int col = 0; col < 3; ++col)
            a[row * 4 + col] = sign * grid.direction[row * 3 + col] * grid.spacing[col];
        a[row * 4 + 3] = sign * grid.origin[row];
    }
    a[15] = 1.0;
    return a;
}

namespace {

QByteArray runFixture(const QStringList& args, bool* ok)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(ZEROVA_NIFTI_FIXTURE)} + args);
    // A start failure, a run over 60 seconds, a crash and a nonzero exit code all count as
    // failure.
    const bool finished = process.waitForFinished(60000);
    *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok)
        ADD_FAILURE() << "nibabel helper failed: " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

} // namespace

bool writeNiftiWithNibabel(const QString& path, const Grid& grid, const std::array<double, 16>& affine,
                           const char* dtype, const std::vector<double>& values)
{
    QJsonArray rows;
    for (int r = 0; r < 4; ++r)
        rows.append(QJsonArray{affine[r * 4], affine[r * 4 + 1], affine[r * 4 + 2], affine[r * 4 + 3]});
    QJsonArray flat;
    for (const double v : values)
        flat.append(v);
    QJsonObject spec{{QStringLiteral("dims"), QJsonArray{grid.dims[0], grid.dims[1], grid.dims[2]}},
                     {QStringLiteral("affine"), rows},
                     {QStringLiteral("dtype"), QString::fromLatin1(dtype)},
                     {QStringLiteral("values"), flat}};
    // The voxel list can be long, so it travels in a JSON file beside the target, which is removed
    // whether or not the script succeeded.
    const QString specPath = path + QStringLiteral(".spec.json");
    QFile file(specPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(spec).toJson());
    file.close();
    bool ok = false;
    runFixture({QStringLiteral("write"), path, specPath}, &ok);
    QFile::remove(specPath);
    return ok;
}

QJsonObject readWithNibabel(const QString& path)
{
    bool ok = false;
    const QByteArray out = runFixture({QStringLiteral("read"), path}, &ok);
    // A failed run gives an empty object, so looked-up keys come back undefined.
    return ok ? QJsonDocument::fromJson(out).object() : QJsonObject();
}

QString freshFolder(const QString& name)
{
    const QString path = zerova::test::testRoot() + QStringLiteral("/files/") + name;
    // Files left by an earlier run would otherwise be picked up by tests that look at a whole
    // folder.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QByteArray fileStart(const QString& path, int bytes)
{
    QFile file(path);
    // Returns fewer bytes when the file is shorter, and none when it cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

} // namespace filetest
