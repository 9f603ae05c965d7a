/*
 * Produces volume data with predictable voxel values and checks images against it.
 * writeNiftiFixture lays out a NIfTI header through HeaderBuilder, appends int16 voxels and may
 * gzip the result, while newVolume fills a vtkImageData from the same value formula. runNibabel
 * gets a Python helper's answers about files, which nibabelAffines and matrixFromJson turn into a
 * Matrix4. landsOnFileVoxels and samePatientPoints compare by physical position rather than by
 * index, so a flipped or reordered image passes as long as its geometry follows.
 */
#include "VolumeTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace volumetest {

namespace {

// A header of fixed size that starts as zeros, so fields nobody writes read as 0. Offsets are not
// checked: offset plus field width must stay within the size.
class HeaderBuilder
{
public:
    HeaderBuilder(std::size_t size, bool bigEndian) : m_bytes(size, 0), m_big(bigEndian) {}

    // T sets how many bytes are written, so callers name it. The reversal gives big-endian output
    // on a little-endian host: int32 348 is 5C 01 00 00 in memory and is stored as 00 00 01 5C.
    template <typename T> void put(std::size_t offset, T value)
    {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        if (m_big)
            std::reverse(raw, raw + sizeof(T));
        std::memcpy(m_bytes.data() + offset, raw, sizeof(T));
    }
    // Not swapped, because text has no byte order. The length is passed since the magic strings
    // contain NUL bytes, where strlen would stop.
    void putBytes(std::size_t offset, const char* text, std::size_t n)
    {
        std::memcpy(m_bytes.data() + offset, text, n);
    }
    QByteArray bytes() const
    {
        return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
    }

private:
    std::vector<unsigned char> m_bytes;
    bool m_big;
};

// Compresses in a single call. windowBits picks the wrapper as well as the window: 15 gives a zlib
// stream, and adding 16 gives a gzip one.
QByteArray compress(const QByteArray& data, int windowBits)
{
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the settings made by deflateInit2, so it comes after it. Its
    // worst-case size lets one deflate with Z_FINISH complete; the buffer is then cut to
    // total_out.
    QByteArray out(static_cast<int>(deflateBound(&s, data.size()) + 64), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(static_cast<int>(s.total_out));
    deflateEnd(&s);
    return out;
}

} // namespace

QByteArray gzipBytes(const QByteArray& data)
{
    return compress(data, 15 + 16);
}

QByteArray zlibBytes(const QByteArray& data)
{
    return compress(data, 15);
}

// An empty result means either an empty file or one that could not be opened.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeNiftiFixture(const QString& path, const NiftiFixture& f)
{
    const bool v2 = f.version == 2;
    const std::size_t headerSize = v2 ? 540 : 348;
    // Four zero bytes follow the header, the NIfTI flag for "no extensions", so voxels start at
    // 352 (348 + 4) or 544 (540 + 4).
    const std::size_t voxOffset = headerSize + 4;
    HeaderBuilder h(voxOffset, f.bigEndian);
    if (!v2) {
        h.put<std::int32_t>(0, 348);
        const std::int16_t dim[8] = {
            3, std::int16_t(f.dims[0]), std::int16_t(f.dims[1]), std::int16_t(f.dims[2]), 1, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
            h.put<std::int16_t>(40 + 2 * i, dim[i]);
        h.put<std::int16_t>(70, 4); // int16
        h.put<std::int16_t>(72, 16);
        // pixdim[0] is not a spacing: it carries qfac, the sign applied to the third axis of the
        // quaternion form.
        const float pixdim[8] = {f.qfac, f.pixdim[0], f.pixdim[1], f.pixdim[2], 1, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
            h.put<float>(76 + 4 * i, pixdim[i]);
        h.put<float>(108, float(voxOffset));
        // Slope 1, with the intercept left at zero, makes readers return the stored values.
        h.put<float>(112, 1.0f);
        h.put<std::int16_t>(252, std::int16_t(f.qformCode));
        h.put<std::int16_t>(254, std::int16_t(f.sformCode));
        for (int i = 0; i < 3; ++i) {
            h.put<float>(256 + 4 * i, float(f.quatern[i]));
            h.put<float>(268 + 4 * i, float(f.qoffset[i]));
        }
        for (int i = 0; i < 12; ++i)
            h.put<float>(280 + 4 * i, float(f.srow[i]));
        h.putBytes(344, "n+1\0", 4);
    } else {
        h.put<std::int32_t>(0, 540);
        h.putBytes(4, "n+2\0\r\n\032\n", 8);
        // NIfTI-2 moves and widens fields: the type code sits ahead of the dimensions, which
        // become int64, and floats become doubles. Offsets of the other branch cannot be reused
        // here.
        h.put<std::int16_t>(12, 4);
        h.put<std::int16_t>(14, 16);
        const std::int64_t dim[8] = {3, f.dims[0], f.dims[1], f.dims[2], 1, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
            h.put<std::int64_t>(16 + 8 * i, dim[i]);
        const double pixdim[8] = {f.qfac, f.pixdim[0], f.pixdim[1], f.pixdim[2], 1, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
            h.put<double>(104 + 8 * i, pixdim[i]);
        h.put<std::int64_t>(168, std::int64_t(voxOffset));
        h.put<double>(176, 1.0);
        h.put<std::int32_t>(344, f.qformCode);
        h.put<std::int32_t>(348, f.sformCode);
        for (int i = 0; i < 3; ++i) {
            h.put<double>(352 + 8 * i, f.quatern[i]);
            h.put<double>(376 + 8 * i, f.qoffset[i]);
        }
        for (int i = 0; i < 12; ++i)
            h.put<double>(400 + 8 * i, f.srow[i]);
    }
    QByteArray bytes = h.bytes();
    for (int k = 0; k < f.dims[2]; ++k) {
        for (int j = 0; j < f.dims[1]; ++j) {
            for (int i = 0; i < f.dims[0]; ++i) {
                std::int16_t v = fixtureValue(i, j, k);
                unsigned char raw[2];
                std::memcpy(raw, &v, 2);
                if (f.bigEndian)
                    std::swap(raw[0], raw[1]);
                bytes.append(reinterpret_cast<const char*>(raw), 2);
            }
        }
    }
    // Header and voxels are compressed together, so voxOffset counts uncompressed bytes.
    return writeFile(path, f.gzip ? gzipBytes(bytes) : bytes);
}

QByteArray runNibabel(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(ZEROVA_SOURCE_DIR "/tests/data/VolumeNibabel.py")} + args);
    // A helper that does not start, runs past 120 seconds or exits non-zero is reported with
    // ADD_FAILURE, which fails the test but lets it continue, so callers must cope with empty
    // output.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "nibabel helper failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QJsonObject nibabelAffines(const QStringList& paths)
{
    return QJsonDocument::fromJson(runNibabel(QStringList{QStringLiteral("affine")} + paths)).object();
}

// Starts from zeros and copies at most 4 × 4 numbers, so a missing key gives an all-zero matrix.
Matrix4 matrixFromJson(const QJsonObject& entry, const char* key)
{
    Matrix4 m{};
    const QJsonArray rows = entry.value(QLatin1String(key)).toArray();
    for (int r = 0; r < 4 && r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        for (int c = 0; c < 4 && c < row.size(); ++c)
            m[r][c] = row[c].toDouble();
    }
    return m;
}

namespace {

// Inverts the affine as inverse(R) and -inverse(R) × t, taking the last row of a as 0 0 0 1. With
// scale 2 and offset 10 on x the row holds 0.5 and -5, so 14 maps to 7 - 5 = 2.
bool invert3x4(const Matrix4& a, double inv[3][4])
{
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = a[r][c];
    double out[3][3];
    vtkMatrix3x3::Invert(&m[0][0], &out[0][0]);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            inv[r][c] = out[r][c];
        inv[r][3] = -(out[r][0] * a[0][3] + out[r][1] * a[1][3] + out[r][2] * a[2][3]);
    }
    return true;
}

} // namespace

::testing::AssertionResult landsOnFileVoxels(vtkImageData* image, const Matrix4& ras, const int fileDims[3])
{
    if (!image)
        return ::testing::AssertionFailure() << "no image";
    int dims[3];
    image->GetDimensions(dims);
    // Only the product is compared, since the image may hold the axes in another order: 5 × 4 × 3
    // against 3 × 5 × 4 passes here.
    if (dims[0] * dims[1] * dims[2] != fileDims[0] * fileDims[1] * fileDims[2])
        return ::testing::AssertionFailure() << "voxel count differs";
    double inv[3][4];
    invert3x4(ras, inv);
    for (int k = 0; k < dims[2]; ++k) {
        for (int j = 0; j < dims[1]; ++j) {
            for (int i = 0; i < dims[0]; ++i) {
                double p[3];
                image->TransformIndexToPhysicalPoint(i, j, k, p);
                // The image point is LPS and the affine is RAS, hence x and y change sign before
                // the inverse is applied.
                const double q[3] = {-p[0], -p[1], p[2]};
                int idx[3];
                for (int r = 0; r < 3; ++r) {
                    const double x = inv[r][0] * q[0] + inv[r][1] * q[1] + inv[r][2] * q[2] + inv[r][3];
                    idx[r] = static_cast<int>(std::lround(x));
                    // Allows a thousandth of a voxel for rounding; otherwise the position must be
                    // a whole index inside the file.
                    if (std::fabs(x - idx[r]) > 1e-3 || idx[r] < 0 || idx[r] >= fileDims[r])
                        return ::testing::AssertionFailure()
                               << "voxel (" << i << "," << j << "," << k << ") at LPS (" << p[0] << ","
                               << p[1] << "," << p[2] << ") maps to file index component " << r << " = " << x;
                }
                const double value = image->GetScalarComponentAsDouble(i, j, k, 0);
                // While i and j stay below 10 each voxel has its own value, such as 2 + 30 + 100 =
                // 132 for (2,3,1), so a swapped axis shows up here.
                const double expected = fixtureValue(idx[0], idx[1], idx[2]);
                if (value != expected)
                    return ::testing::AssertionFailure()
                           << "voxel (" << i << "," << j << "," << k << ") holds " << value
                           << ", file voxel (" << idx[0] << "," << idx[1] << "," << idx[2] << ") holds "
                           << expected;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult samePatientPoints(vtkImageData* a, vtkImageData* b, double tolerance)
{
    if (!a || !b)
        return ::testing::AssertionFailure() << "missing image";
    if (a->GetNumberOfPoints() != b->GetNumberOfPoints())
        return ::testing::AssertionFailure() << "voxel counts differ";
    const int comps = a->GetNumberOfScalarComponents();
    if (comps != b->GetNumberOfScalarComponents())
        return ::testing::AssertionFailure() << "component counts differ";
    int dims[3];
    b->GetDimensions(dims);
    for (vtkIdType id = 0; id < a->GetNumberOfPoints(); ++id) {
        int ijk[3];
        const int* da = a->GetDimensions();
        // Splits the point id into indices with x fastest. In a 5 × 4 × 3 image id 37 gives 37 % 5
        // = 2, (37 / 5) % 4 = 3 and 37 / 20 = 1.
        ijk[0] = static_cast<int>(id % da[0]);
        ijk[1] = static_cast<int>((id / da[0]) % da[1]);
        ijk[2] = static_cast<int>(id / (static_cast<vtkIdType>(da[0]) * da[1]));
        double p[3];
        a->TransformIndexToPhysicalPoint(ijk, p);
        double c[3];
        b->TransformPhysicalPointToContinuousIndex(p, c);
        int m[3];
        for (int r = 0; r < 3; ++r) {
            m[r] = static_cast<int>(std::lround(c[r]));
            // The tolerance is in voxels of b, not millimetres, as c is a continuous index.
            if (std::fabs(c[r] - m[r]) > tolerance || m[r] < 0 || m[r] >= dims[r])
                return ::testing::AssertionFailure()
                       << "voxel " << id << " of the first image is off the second's grid (" << c[0] << ","
                       << c[1] << "," << c[2] << ")";
        }
        for (int comp = 0; comp < comps; ++comp) {
            const double va = a->GetScalarComponentAsDouble(ijk[0], ijk[1], ijk[2], comp);
            const double vb = b->GetScalarComponentAsDouble(m[0], m[1], m[2], comp);
            if (va != vb)
                return ::testing::AssertionFailure() << "value " << va << " != " << vb << " at voxel " << id;
        }
    }
    return ::testing::AssertionSuccess();
}

vtkSmartPointer<vtkImageData> newVolume(int vtkType, const int dims[3], const double spacing[3],
                                        const double origin[3], const double direction[9], int components)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(dims[0], dims[1], dims[2]);
    image->SetSpacing(spacing[0], spacing[1], spacing[2]);
    image->SetOrigin(origin[0], origin[1], origin[2]);
    image->SetDirectionMatrix(direction);
    // Allocation takes its size from the dimensions, so it must follow SetDimensions and precede
    // the fill.
    image->AllocateScalars(vtkType, components);
    // Components differ by 1000, so voxel (2,3,1) holds 132, 1132, 2132. Values should fit
    // vtkType: one component of a 5 × 4 × 3 volume peaks at 4 + 30 + 200 = 234, within unsigned 8
    // bits.
    for (int k = 0; k < dims[2]; ++k)
        for (int j = 0; j < dims[1]; ++j)
            for (int i = 0; i < dims[0]; ++i)
                for (int c = 0; c < components; ++c)
                    image->SetScalarComponentFromDouble(i, j, k, c, fixtureValue(i, j, k) + 1000 * c);
    return image;
}

} // namespace volumetest
