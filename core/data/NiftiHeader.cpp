/*
 * Turns the first bytes of a NIfTI file into header fields, and works out from them where the
 * voxels lie and how large a volume is. zlib fills a fixed buffer, which the parser checks for
 * size, byte order and magic before it takes the fields. The version is set only once those checks
 * have passed, so a version of 0 marks a header whose geometry must not be used. The only shared
 * state is an atomic count of reads.
 */
#include "NiftiHeader.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

constexpr std::size_t kNifti1HeaderSize = 348;
constexpr std::size_t kNifti2HeaderSize = 540;

std::atomic<std::uint64_t> headerReads{0};

// Reads fixed-offset fields of a header buffer in the file's byte order.
class FieldReader
{
public:
    // Keeps a bare pointer and checks no bounds: the buffer must outlive the reader, and parse()
    // must have tested the size first. The furthest fields read end at byte 328 of 348 and at byte
    // 496 of 540.
    FieldReader(const unsigned char* data, bool swapped) : m_data(data), m_swapped(swapped) {}

    template <typename T> T get(std::size_t offset) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof(T)];
        // Copied rather than cast, because a field may not be aligned for its type. Swapping the
        // bytes before they become a T lets floats and integers share one path.
        std::memcpy(bytes, m_data + offset, sizeof(T));
        if (m_swapped) {
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

private:
    const unsigned char* m_data;
    bool m_swapped;
};

std::int32_t swapped32(std::int32_t v)
{
    // Unsigned, so that the right shift brings in zeros and not the sign bit. 348 is 0x0000015C;
    // read in the other byte order it appears as 0x5C010000, which this turns back into 348.
    auto u = static_cast<std::uint32_t>(v);
    u = (u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24);
    return static_cast<std::int32_t>(u);
}

bool allFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

double det3(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

} // namespace

NiftiHeader NiftiHeader::parse(const unsigned char* data, std::size_t size)
{
    NiftiHeader h;
    if (!data || size < kNifti1HeaderSize)
        return h;

    std::int32_t sizeofHdr;
    std::memcpy(&sizeofHdr, data, 4);
    int version = 0;
    bool swapped = false;
    // The header size doubles as the test of byte order: it must be 348 or 540 in one of the two
    // orders, and a match found only after swapping means the later fields need swapping too.
    if (sizeofHdr == 348 || swapped32(sizeofHdr) == 348) {
        version = 1;
        swapped = sizeofHdr != 348;
    } else if (sizeofHdr == 540 || swapped32(sizeofHdr) == 540) {
        version = 2;
        swapped = sizeofHdr != 540;
        if (size < kNifti2HeaderSize)
            return h;
    } else {
        return h;
    }

    // Without the NIfTI magic the header is an Analyze 7.5 header, which carries no orientation
    // (and VTK's reader does not orient it either).
    if (version == 1) {
        const char* magic = reinterpret_cast<const char*>(data + 344);
        if (!((magic[0] == 'n' && (magic[1] == '+' || magic[1] == 'i') && magic[2] == '1' && magic[3] == 0)))
            return h;
    } else {
        const char* magic = reinterpret_cast<const char*>(data + 4);
        if (!((magic[0] == 'n' && (magic[1] == '+' || magic[1] == 'i') && magic[2] == '2' && magic[3] == 0)))
            return h;
    }

    const FieldReader f(data, swapped);
    h.version = version;
    h.byteSwapped = swapped;
    if (version == 1) {
        for (int i = 0; i < 8; ++i) {
            h.dim[i] = f.get<std::int16_t>(40 + 2 * i);
            h.pixdim[i] = f.get<float>(76 + 4 * i);
        }
        h.datatype = f.get<std::int16_t>(70);
        h.bitpix = f.get<std::int16_t>(72);
        h.voxOffset = f.get<float>(108);
        h.qformCode = f.get<std::int16_t>(252);
        h.sformCode = f.get<std::int16_t>(254);
        for (int i = 0; i < 3; ++i) {
            h.quatern[i] = f.get<float>(256 + 4 * i);
            h.qoffset[i] = f.get<float>(268 + 4 * i);
        }
        for (int i = 0; i < 12; ++i)
            h.srow[i] = f.get<float>(280 + 4 * i);
    } else {
        h.datatype = f.get<std::int16_t>(12);
        h.bitpix = f.get<std::int16_t>(14);
        for (int i = 0; i < 8; ++i) {
            h.dim[i] = f.get<std::int64_t>(16 + 8 * i);
            h.pixdim[i] = f.get<double>(104 + 8 * i);
        }
        h.voxOffset = static_cast<double>(f.get<std::int64_t>(168));
        h.qformCode = f.get<std::int32_t>(344);
        h.sformCode = f.get<std::int32_t>(348);
        for (int i = 0; i < 3; ++i) {
            h.quatern[i] = f.get<double>(352 + 8 * i);
            h.qoffset[i] = f.get<double>(376 + 8 * i);
        }
        for (int i = 0; i < 12; ++i)
            h.srow[i] = f.get<double>(400 + 8 * i);
    }
    return h;
}

NiftiHeader NiftiHeader::read(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Counted before the open, so a path that cannot be opened counts as well, while an empty one
    // does not.
    headerReads.fetch_add(1, std::memory_order_relaxed);
    const QByteArray name = QFile::encodeName(path);
    gzFile file = gzopen(name.constData(), "rb");
    if (!file)
        return {};
    // Zero-filled and large enough for either header. gzread passes uncompressed files through
    // unchanged and may return less than asked, hence the loop; end of file and an error both end
    // it, and parse() judges what arrived by `total`.
    unsigned char buffer[kNifti2HeaderSize + 4] = {};
    std::size_t total = 0;
    while (total < sizeof(buffer)) {
        const int got = gzread(file, buffer + total, static_cast<unsigned>(sizeof(buffer) - total));
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    gzclose(file);
    return parse(buffer, total);
}

std::uint64_t NiftiHeader::readCount()
{
    return headerReads.load(std::memory_order_relaxed);
}

bool NiftiHeader::readerReversesSlices() const
{
    if (version <= 0)
        return false;
    // A positive q-form code settles the matter by the sign of pixdim[0], even beside an s-form;
    // the determinant is consulted only when the q-form code is exactly 0.
    if (qformCode > 0)
        return pixdim[0] < 0.0;
    if (qformCode != 0 || sformCode <= 0)
        return false;
    // The reader factors pixdim (0 taken as 1) out of the s-form's columns before it tests the
    // determinant.
    double m[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double p = pixdim[c + 1] == 0.0 ? 1.0 : pixdim[c + 1];
            m[r][c] = srow[4 * r + c] / p;
        }
    }
    return det3(m) < 0.0;
}

bool NiftiHeader::qformToRas(double matrix[3][4]) const
{
    if (!allFinite(quatern, 3) || !allFinite(qoffset, 3) || !allFinite(pixdim, 4))
        return false;
    // Only b, c and d are stored; a follows from the quaternion having unit length. For (0, 0, 1)
    // a is 0 and the rotation is diag(-1, -1, 1), a half turn about z.
    double b = quatern[0], c = quatern[1], d = quatern[2];
    double a = 1.0 - (b * b + c * c + d * d);
    if (a < 1e-7) {
        // A 180-degree rotation: the standard normalises (b, c, d) and takes a = 0.
        const double n = std::sqrt(b * b + c * c + d * d);
        if (n <= 0.0)
            return false;
        b /= n;
        c /= n;
        d /= n;
        a = 0.0;
    } else {
        a = std::sqrt(a);
    }
    const double r[3][3] = {
        {a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
        {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
        {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b},
    };
    double spacing[3];
    for (int j = 0; j < 3; ++j)
        spacing[j] = pixdim[j + 1] == 0.0 ? 1.0 : std::fabs(pixdim[j + 1]);
    // The sign goes into the slice column alone, so a negative qfac mirrors the matrix, which a
    // quaternion cannot express by itself.
    spacing[2] *= qfac();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            matrix[i][j] = r[i][j] * spacing[j];
        matrix[i][3] = qoffset[i];
    }
    return true;
}

bool NiftiHeader::usableAffine(const double matrix[3][4])
{
    double columns[3][3];
    for (int j = 0; j < 3; ++j) {
        double length = 0.0;
        for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(matrix[i][j]) || !std::isfinite(matrix[i][3]) ||
                std::fabs(matrix[i][3]) > kMaxOffsetMm)
                return false;
            length += matrix[i][j] * matrix[i][j];
        }
        length = std::sqrt(length);
        if (length < kMinVoxelMm || length > kMaxVoxelMm)
            return false;
        // Dividing by the length takes the voxel size out of the final test: a cube of 0.01 mm has
        // a raw determinant of 1e-6, but one of 1 with unit columns.
        for (int i = 0; i < 3; ++i)
            columns[i][j] = matrix[i][j] / length;
    }
    // Unit columns that span no volume (two of them parallel) place nothing.
    return std::fabs(det3(columns)) > 1e-3;
}

bool NiftiHeader::sformUsable() const
{
    if (version <= 0 || sformCode <= 0)
        return false;
    double matrix[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j)
            matrix[i][j] = srow[4 * i + j];
    }
    return usableAffine(matrix);
}

NiftiHeader::Form NiftiHeader::voxelToRas(double matrix[3][4]) const
{
    if (version <= 0)
        return Form::None;
    if (sformUsable()) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 4; ++j)
                matrix[i][j] = srow[4 * i + j];
        }
        return Form::SForm;
    }
    // Worked out in a local matrix, because usableAffine may still refuse what qformToRas has
    // written, and the caller's matrix must then stay untouched.
    double q[3][4];
    if (qformCode > 0 && qformToRas(q) && usableAffine(q)) {
        std::copy(&q[0][0], &q[0][0] + 12, &matrix[0][0]);
        return Form::QForm;
    }
    return Form::None;
}

bool NiftiHeader::volumeBytes(std::uint64_t* bytes) const
{
    if (version <= 0 || dim[0] < 1 || dim[0] > 7 || bitpix <= 0 || bitpix % 8 != 0)
        return false;
    std::uint64_t total = static_cast<std::uint64_t>(bitpix / 8);
    // Dimension 4, time, is left out because one volume is wanted; 5 holds the vector components.
    // For dim {5, 64, 64, 30, 10, 3} and bitpix 32 the result is 4 × 64 × 64 × 30 × 3 = 1474560
    // bytes. Dimensions beyond dim[0] are skipped whatever they hold.
    const int counted[] = {1, 2, 3, 5};
    for (int i : counted) {
        if (i > dim[0])
            continue;
        if (dim[i] < 1)
            return false;
        if (__builtin_mul_overflow(total, static_cast<std::uint64_t>(dim[i]), &total))
            return false;
    }
    *bytes = total;
    return true;
}
