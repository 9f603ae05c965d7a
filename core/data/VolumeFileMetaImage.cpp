/*
 * Converts between vtkImageData and the MetaImage text-header format. Reading collects the header
 * lines into a table with lower-cased keys, checks the fields it uses before voxel memory is
 * allocated, then loads the voxel block into the image's scalars, brings it to the host's byte
 * order and sets the geometry last. Writing goes the other way: describeForWriting supplies the
 * scalars and the type name, the header is built as text, and the voxels go out uncompressed in
 * host byte order. Both directions treat the matrix as one column per voxel axis, so a written
 * volume reads back with the same orientation.
 */
#include "VolumeFileMetaImage.h"

#include "VolumeFileCommon.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkType.h>

#include <cmath>
#include <optional>

namespace {

// Bounds both a single header line and the position at which another line may start: 65536 bytes.
// A binary file without an ElementDataFile line is thus given up after a limited read instead of
// being scanned to its end.
constexpr qint64 kMaxHeaderBytes = 1 << 16;

// One row of the lookup from an element name to the VTK type that holds it in memory. Two names
// may share a VTK type, as MET_INT and MET_LONG do, so the table cannot simply be run backwards;
// metaTypeName covers writing.
struct MetaType
{
    const char* name;
    int vtkType;
};

// Element types in the order they are looked up; MET_LONG is 32 bits in the format.
constexpr MetaType kReadTypes[] = {
    {"MET_CHAR", VTK_SIGNED_CHAR},
    {"MET_UCHAR", VTK_UNSIGNED_CHAR},
    {"MET_SHORT", VTK_SHORT},
    {"MET_USHORT", VTK_UNSIGNED_SHORT},
    {"MET_INT", VTK_INT},
    {"MET_UINT", VTK_UNSIGNED_INT},
    {"MET_LONG", VTK_INT},
    {"MET_ULONG", VTK_UNSIGNED_INT},
    {"MET_LONG_LONG", VTK_LONG_LONG},
    {"MET_ULONG_LONG", VTK_UNSIGNED_LONG_LONG},
    {"MET_FLOAT", VTK_FLOAT},
    {"MET_DOUBLE", VTK_DOUBLE},
};

// Handed to describeForWriting as the naming callback, where null means that the type cannot be
// written. The width of long depends on the platform, so its name follows sizeof(long): 8 bytes
// give MET_LONG_LONG, otherwise MET_INT.
const char* metaTypeName(int vtkType)
{
    switch (vtkType) {
    case VTK_CHAR:
    case VTK_SIGNED_CHAR: return "MET_CHAR";
    case VTK_UNSIGNED_CHAR: return "MET_UCHAR";
    case VTK_SHORT: return "MET_SHORT";
    case VTK_UNSIGNED_SHORT: return "MET_USHORT";
    case VTK_INT: return "MET_INT";
    case VTK_UNSIGNED_INT: return "MET_UINT";
    case VTK_LONG: return sizeof(long) == 8 ? "MET_LONG_LONG" : "MET_INT";
    case VTK_UNSIGNED_LONG: return sizeof(long) == 8 ? "MET_ULONG_LONG" : "MET_UINT";
    case VTK_LONG_LONG:
    case VTK_ID_TYPE: return "MET_LONG_LONG";
    case VTK_UNSIGNED_LONG_LONG: return "MET_ULONG_LONG";
    case VTK_FLOAT: return "MET_FLOAT";
    case VTK_DOUBLE: return "MET_DOUBLE";
    default: return nullptr;
    }
}

// Succeeds only for exactly `expected` finite numbers, whatever whitespace separates them. Empty
// text splits into one empty part and fails, which is how a missing DimSize is refused. After a
// failure `out` may be partly overwritten.
bool parseNumbers(const QByteArray& text, int expected, double* out)
{
    const QList<QByteArray> parts = text.simplified().split(' ');
    if (parts.size() != expected)
        return false;
    for (int i = 0; i < expected; ++i) {
        bool ok = false;
        out[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(out[i]))
            return false;
    }
    return true;
}

// Accepts "true" in any case and "1"; other text, such as "yes", counts as false.
bool isTrue(const QByteArray& value)
{
    const QByteArray v = value.trimmed().toLower();
    return v == "true" || v == "1";
}

// 17 significant digits let a double survive the trip through text unchanged, so geometry does not
// drift when a volume is saved and reloaded.
QString formatNumber(double value)
{
    return QString::number(value, 'g', 17);
}

} // namespace

vtkSmartPointer<vtkImageData> readMetaImageVolume(const QString& path)
{
    auto fail = [&path](const QString& why) {
        VolumeFile::logError(QStringLiteral("cannot read MetaImage %1: %2").arg(path, why));
        return vtkSmartPointer<vtkImageData>();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());

    // "Key = Value" lines; ElementDataFile is the last one, and for LOCAL the voxels follow it.
    QHash<QByteArray, QByteArray> fields;
    QByteArray dataFile;
    qint64 dataStart = -1;
    // A line without a key before '=' is passed over. When a key is repeated, the later line
    // replaces the earlier one.
    while (!file.atEnd() && file.pos() < kMaxHeaderBytes) {
        const QByteArray line = file.readLine(kMaxHeaderBytes);
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed().toLower();
        const QByteArray value = line.mid(eq + 1).trimmed();
        // The position just after this line is where LOCAL voxels begin, so the loop must stop
        // here; reading on would treat voxel bytes as header text.
        if (key == "elementdatafile") {
            dataFile = value;
            dataStart = file.pos();
            break;
        }
        fields.insert(key, value);
    }
    if (dataStart < 0)
        return fail(QStringLiteral("no ElementDataFile line"));
    // Tries the synonyms in the order given, not in the order of the file: with both Offset and
    // Position present, Offset wins.
    auto field = [&fields](std::initializer_list<const char*> names) -> std::optional<QByteArray> {
        for (const char* name : names) {
            const auto it = fields.constFind(QByteArray(name).toLower());
            if (it != fields.constEnd())
                return it.value();
        }
        return std::nullopt;
    };

    if (const auto type = field({"ObjectType"}); type && type->trimmed().toLower() != "image")
        return fail(QStringLiteral("ObjectType %1 is not an image").arg(QString::fromLatin1(*type)));
    bool ok = false;
    const int nDims = field({"NDims"}).value_or("0").trimmed().toInt(&ok);
    if (!ok || nDims < 2 || nDims > 3)
        return fail(QStringLiteral("NDims must be 2 or 3"));

    // Scratch space for parseNumbers, sized for its largest use, the nine entries of a 3D
    // TransformMatrix.
    double values[9];
    std::int64_t dims[3] = {1, 1, 1};
    if (!parseNumbers(field({"DimSize"}).value_or(QByteArray()), nDims, values))
        return fail(QStringLiteral("invalid DimSize"));
    // The sizes pass through double, which holds whole numbers of this range exactly. "1e2" is
    // accepted as 100, while 12.5 and 0 are refused. A 2D image keeps 1 as its third dimension.
    for (int i = 0; i < nDims; ++i) {
        if (values[i] < 1 || values[i] > 0x7fffffff || values[i] != std::floor(values[i]))
            return fail(QStringLiteral("invalid DimSize"));
        dims[i] = static_cast<std::int64_t>(values[i]);
    }

    double spacing[3] = {1, 1, 1};
    if (const auto text = field({"ElementSpacing", "ElementSize"})) {
        if (!parseNumbers(*text, nDims, values))
            return fail(QStringLiteral("invalid ElementSpacing"));
        for (int i = 0; i < nDims; ++i) {
            if (values[i] == 0.0)
                return fail(QStringLiteral("zero ElementSpacing"));
            spacing[i] = values[i];
        }
    }
    double origin[3] = {0, 0, 0};
    if (const auto text = field({"Offset", "Position", "Origin"})) {
        if (!parseNumbers(*text, nDims, values))
            return fail(QStringLiteral("invalid Offset"));
        for (int i = 0; i < nDims; ++i)
            origin[i] = values[i];
    }
    double direction[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (const auto text = field({"TransformMatrix", "Rotation", "Orientation"})) {
        if (!parseNumbers(*text, nDims * nDims, values))
            return fail(QStringLiteral("invalid TransformMatrix"));
        // Consecutive groups are the directions of voxel axes 0, 1 (and 2): columns of the matrix.
        for (int axis = 0; axis < nDims; ++axis) {
            // For the 3D text "0 1 0 1 0 0 0 0 1" the first group (0,1,0) becomes column 0, so
            // direction[1][0] is 1. A 2D file has four numbers and fills only the upper left 2×2
            // part.
            for (int r = 0; r < nDims; ++r)
                direction[r][axis] = values[axis * nDims + r];
        }
    }

    int components = 1;
    if (const auto text = field({"ElementNumberOfChannels"})) {
        components = text->trimmed().toInt(&ok);
        if (!ok || components < 1 || components > 1024)
            return fail(QStringLiteral("invalid ElementNumberOfChannels"));
    }
    QByteArray typeName = field({"ElementType"}).value_or(QByteArray()).trimmed().toUpper();
    // MET_SHORT_ARRAY is looked up as MET_SHORT; the number of channels comes from its own field.
    if (typeName.endsWith("_ARRAY"))
        typeName.chop(6);
    int vtkType = -1;
    for (const MetaType& t : kReadTypes) {
        if (typeName == t.name)
            vtkType = t.vtkType;
    }
    if (vtkType < 0)
        return fail(QStringLiteral("unsupported ElementType %1").arg(QString::fromLatin1(typeName)));
    // A header without BinaryData is taken as binary.
    if (const auto binary = field({"BinaryData"}); binary && !isTrue(*binary))
        return fail(QStringLiteral("ASCII voxel data are not supported"));
    const bool bigEndian = isTrue(field({"BinaryDataByteOrderMSB", "ElementByteOrderMSB"}).value_or("False"));
    const bool compressed = isTrue(field({"CompressedData"}).value_or("False"));

    QString dataPath = path;
    std::int64_t offset = dataStart;
    if (dataFile.toUpper() != "LOCAL") {
        if (dataFile.isEmpty() || dataFile.toUpper() == "LIST" || dataFile.contains('%'))
            return fail(QStringLiteral("data file lists and patterns are not supported"));
        const QString name = QFile::decodeName(dataFile);
        // A relative name is resolved against the header's folder, not the working directory of
        // the process.
        dataPath = QFileInfo(name).isAbsolute() ? name : QFileInfo(path).dir().filePath(name);
        offset = field({"HeaderSize"}).value_or("0").trimmed().toLongLong(&ok);
        // With -1 the start is counted back from the end of the file, which needs the stored size
        // to be known. That holds for raw voxels but not for a compressed stream.
        if (!ok || offset < -1 || (offset == -1 && compressed))
            return fail(QStringLiteral("invalid HeaderSize"));
    }

    vtkSmartPointer<vtkImageData> image = VolumeFile::allocateImage(dims, vtkType, components, path);
    // allocateImage has already logged the reason, so going through fail would add a second line
    // for the same error.
    if (!image)
        return nullptr;
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    const std::uint64_t bytes = VolumeFile::imageVoxelBytes(image);
    QString why;
    const auto encoding = compressed ? VolumeFile::Encoding::Compressed : VolumeFile::Encoding::Raw;
    if (!VolumeFile::readVoxelBlock(dataPath, offset, encoding, 0, scalars->GetVoidPointer(0), bytes, &why))
        return fail(why);
    // The count is in scalar values, channels included: 600 bytes of 16-bit data are 300 values of
    // 2 bytes.
    if (bigEndian != VolumeFile::hostIsBigEndian())
        VolumeFile::swapByteOrder(scalars->GetVoidPointer(0), bytes / scalars->GetDataTypeSize(),
                                  scalars->GetDataTypeSize());

    if (nDims == 2) {
        // The third axis of a 2D image is the normal of its plane.
        const double u[3] = {direction[0][0], direction[1][0], direction[2][0]};
        const double v[3] = {direction[0][1], direction[1][1], direction[2][1]};
        // The cross product u × v keeps the axes right-handed: u = (0,1,0) and v = (1,0,0) give
        // (0,0,-1). Parallel axes have no normal, and (0,0,1) is then used instead of dividing by
        // a length near zero.
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int r = 0; r < 3; ++r)
            direction[r][2] = length > 1e-12 ? n[r] / length : (r == 2 ? 1.0 : 0.0);
    }
    VolumeFile::setImageGeometry(image, spacing, origin, direction);
    return image;
}

bool writeMetaImageVolume(vtkImageData* image, const QString& path)
{
    auto fail = [&path](const QString& why) {
        VolumeFile::logError(QStringLiteral("cannot write MetaImage %1: %2").arg(path, why));
        return false;
    };
    if (!image || path.isEmpty())
        return false;
    VolumeFile::WriteSource source;
    QString why;
    if (!VolumeFile::describeForWriting(image, metaTypeName, &source, &why))
        return fail(why);
    const double* d = source.direction;

    QString transform;
    QString orientation;
    for (int axis = 0; axis < 3; ++axis) {
        // Walks down one column of the row-major matrix, the order in which the reader fills
        // direction[r][axis].
        for (int r = 0; r < 3; ++r)
            transform +=
                (transform.isEmpty() ? QString() : QStringLiteral(" ")) + formatNumber(d[3 * r + axis]);
        // The patient side each axis starts from (identity: "RAI").
        int major = 0;
        // The component of largest magnitude picks the letter pair, and on a tie the lower row
        // stays. Column (0,-1,0) has major 1 and a negative sign, which gives "P". The reader
        // above takes its orientation from the matrix, not from these letters.
        for (int r = 1; r < 3; ++r) {
            if (std::fabs(d[3 * r + axis]) > std::fabs(d[3 * major + axis]))
                major = r;
        }
        const bool positive = d[3 * major + axis] >= 0.0;
        const char* letters[3][2] = {{"L", "R"}, {"P", "A"}, {"S", "I"}};
        orientation += QLatin1String(letters[major][positive ? 1 : 0]);
    }

    const bool detached = path.endsWith(QLatin1String(".mhd"), Qt::CaseInsensitive);
    const QFileInfo info(path);
    // Only the last suffix is dropped: "scan.v2.mhd" gives "scan.v2.raw". The header stores this
    // bare name, so both files can be moved together.
    const QString rawName = info.completeBaseName() + QStringLiteral(".raw");

    QString header;
    header += QStringLiteral("ObjectType = Image\nNDims = 3\nBinaryData = True\n");
    // The voxels are written as they lie in memory, so the header has to state the host's order.
    header += QStringLiteral("BinaryDataByteOrderMSB = %1\n")
                  .arg(VolumeFile::hostIsBigEndian() ? QStringLiteral("True") : QStringLiteral("False"));
    header += QStringLiteral("CompressedData = False\n");
    header += QStringLiteral("TransformMatrix = %1\n").arg(transform);
    header +=
        QStringLiteral("Offset = %1 %2 %3\n")
            .arg(formatNumber(source.first[0]), formatNumber(source.first[1]), formatNumber(source.first[2]));
    header += QStringLiteral("CenterOfRotation = 0 0 0\n");
    header += QStringLiteral("AnatomicalOrientation = %1\n").arg(orientation);
    header += QStringLiteral("ElementSpacing = %1 %2 %3\n")
                  .arg(formatNumber(source.spacing[0]), formatNumber(source.spacing[1]),
                       formatNumber(source.spacing[2]));
    header +=
        QStringLiteral("DimSize = %1 %2 %3\n").arg(source.dims[0]).arg(source.dims[1]).arg(source.dims[2]);
    if (source.scalars->GetNumberOfComponents() > 1)
        header +=
            QStringLiteral("ElementNumberOfChannels = %1\n").arg(source.scalars->GetNumberOfComponents());
    header += QStringLiteral("ElementType = %1\n").arg(QLatin1String(source.typeName));
    // Must remain the last header line, newline included, because the reader takes the next byte
    // as the first LOCAL voxel byte.
    header += QStringLiteral("ElementDataFile = %1\n").arg(detached ? rawName : QStringLiteral("LOCAL"));
    const QByteArray headerBytes = header.toUtf8();

    const QString rawPath = detached ? info.dir().filePath(rawName) : QString();
    if (!VolumeFile::writeHeaderAndVoxels(path, headerBytes, rawPath, source.scalars->GetVoidPointer(0),
                                          source.bytes, &why))
        return fail(why);
    return true;
}
