// Fixtures of the volume file tests: hand-made NIfTI headers, nibabel's answers, and the check
// that an image lands on the same patient points as a file's own affine.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>

class vtkImageData;

namespace volumetest {

// One hand-made NIfTI file. Voxel values are fixtureValue(i, j, k) as int16 in file order.
struct NiftiFixture
{
    const char* name;
    int version = 1; // 1 or 2
    bool bigEndian = false;
    bool gzip = false;
    int dims[3] = {5, 4, 3};
    float qfac = 1.0f;
    float pixdim[3] = {1, 1, 1};
    int qformCode = 0;
    double quatern[3] = {0, 0, 0};
    double qoffset[3] = {0, 0, 0};
    int sformCode = 0;
    double srow[12] = {};
};

inline std::int16_t fixtureValue(int i, int j, int k)
{
    return static_cast<std::int16_t>(i + 10 * j + 100 * k);
}

// Writes the fixture to `path` (with ".gz" content when fixture.gzip).
bool writeNiftiFixture(const QString& path, const NiftiFixture& fixture);

// gzip-compresses bytes (gzip wrapper) or zlib-compresses them.
QByteArray gzipBytes(const QByteArray& data);
QByteArray zlibBytes(const QByteArray& data);

// Runs tests/data/VolumeNibabel.py with the arguments; its standard output (empty on failure).
QByteArray runNibabel(const QStringList& args);

// nibabel's answers for several files at once, keyed by path.
QJsonObject nibabelAffines(const QStringList& paths);

using Matrix4 = std::array<std::array<double, 4>, 4>;
Matrix4 matrixFromJson(const QJsonObject& entry, const char* key);

// Every voxel (I, J, K) of `image` sits, in LPS, on the RAS point of file voxel (i, j, k) under
// `rasAffine` (x and y negated), for integer (i, j, k) inside the file, and holds
// fixtureValue(i, j, k) there.
::testing::AssertionResult landsOnFileVoxels(vtkImageData* image, const Matrix4& rasAffine,
                                             const int fileDims[3]);

// Two images cover the same patient points voxel for voxel with equal values (any voxel order).
::testing::AssertionResult samePatientPoints(vtkImageData* a, vtkImageData* b, double tolerance = 1e-4);

// A volume of the given type filled with fixtureValue (cast to the type) and geometry.
vtkSmartPointer<vtkImageData> newVolume(int vtkType, const int dims[3], const double spacing[3],
                                        const double origin[3], const double direction[9],
                                        int components = 1);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace volumetest
