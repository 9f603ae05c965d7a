/*
 * Converts between vtkImageData and NRRD files, with the voxels attached or in a separate data
 * file. Reading gathers the header into a key table, decides which axes are spatial and whether
 * the first one holds components, and turns space directions into spacing and unit columns in LPS
 * coordinates. Only then is the start of the voxels worked out, the image allocated, the block
 * read and put into host byte order, and the geometry set. The writer emits raw data in host order
 * and lists components, when there are several, as the first axis, which is where the reader looks
 * for them.
 */
#include "VolumeFileNrrd.h"

#include "VolumeFileCommon.h"
#include "foundation/SafeFile.h"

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
#include <vector>

namespace {

// Limits the length of one line and the position at which a further header line may start, so a
// file without a blank line is not read to its end as text.
constexpr qint64 kMaxHeaderBytes = 1 << 16;

// Case and repeated spaces do not matter: "Unsigned  Short" finds "unsigned short". An unknown or
// empty name gives -1, which the reader refuses. The table is built once, on the first call.
int vtkTypeForNrrd(const QByteArray& name)
{
    static const QHash<QByteArray, int> types = {
        {"signed char", VTK_SIGNED_CHAR},
        {"int8", VTK_SIGNED_CHAR},
        {"int8_t", VTK_SIGNED_CHAR},
        {"uchar", VTK_UNSIGNED_CHAR},
        {"unsigned char", VTK_UNSIGNED_CHAR},
        {"uint8", VTK_UNSIGNED_CHAR},
        {"uint8_t", VTK_UNSIGNED_CHAR},
        {"short", VTK_SHORT},
        {"short int", VTK_SHORT},
        {"signed short", VTK_SHORT},
        {"signed short int", VTK_SHORT},
        {"int16", VTK_SHORT},
        {"int16_t", VTK_SHORT},
        {"ushort", VTK_UNSIGNED_SHORT},
        {"unsigned short", VTK_UNSIGNED_SHORT},
        {"unsigned short int", VTK_UNSIGNED_SHORT},
        {"uint16", VTK_UNSIGNED_SHORT},
        {"uint16_t", VTK_UNSIGNED_SHORT},
        {"int", VTK_INT},
        {"signed int", VTK_INT},
        {"int32", VTK_INT},
        {"int32_t", VTK_INT},
        {"uint", VTK_UNSIGNED_INT},
        {"unsigned int", VTK_UNSIGNED_INT},
        {"uint32", VTK_UNSIGNED_INT},
        {"uint32_t", VTK_UNSIGNED_INT},
        {"longlong", VTK_LONG_LONG},
        {"long long", VTK_LONG_LONG},
        {"long long int", VTK_LONG_LONG},
        {"signed long long", VTK_LONG_LONG},
        {"signed long long int", VTK_LONG_LONG},
        {"int64", VTK_LONG_LONG},
        {"int64_t", VTK_LONG_LONG},
        {"ulonglong", VTK_UNSIGNED_LONG_LONG},
        {"unsigned long long", VTK_UNSIGNED_LONG_LONG},
        {"unsigned long long int", VTK_UNSIGNED_LONG_LONG},
        {"uint64", VTK_UNSIGNED_LONG_LONG},
        {"uint64_t", VTK_UNSIGNED_LONG_LONG},
        {"float", VTK_FLOAT},
        {"double", VTK_DOUBLE},
    };
    return types.value(name.simplified().toLower(), -1);
}

// Naming callback for describeForWriting; null marks a type that cannot be written. The names
// state their width, so long becomes int64 or int32 by its size on this platform. Each name
// returned here is also a key in vtkTypeForNrrd, so written files can be read back.
const char* nrrdTypeName(int vtkType)
{
    switch (vtkType) {
    case VTK_CHAR:
    case VTK_SIGNED_CHAR: return "int8";
    case VTK_UNSIGNED_CHAR: return "uint8";
    case VTK_SHORT: return "int16";
    case VTK_UNSIGNED_SHORT: return "uint16";
    case VTK_INT: return "int32";
    case VTK_UNSIGNED_INT: return "uint32";
    case VTK_LONG: return sizeof(long) == 8 ? "int64" : "int32";
    case VTK_UNSIGNED_LONG: return sizeof(long) == 8 ? "uint64" : "uint32";
    case VTK_LONG_LONG:
    case VTK_ID_TYPE: return "int64";
    case VTK_UNSIGNED_LONG_LONG: return "uint64";
    case VTK_FLOAT: return "float";
    case VTK_DOUBLE: return "double";
    default: return nullptr;
    }
}

// One entry of "space directions": a vector "(a,b,c)" or "none" (an empty vector).
bool parseVectors(const QByteArray& text, std::vector<std::vector<double>>* out)
{
    // The text "none (1,0,0) (0,1,0) (0,0,1)" gives four entries, the first one empty. On false
    // `out` may hold the entries parsed so far, so the callers drop it.
    out->clear();
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        if (text[i] == '(') {
            // Searching for the closing parenthesis, rather than for the next space, lets a vector
            // contain spaces, as in "(1, 0, 0)".
            const int close = text.indexOf(')', i);
            if (close < 0)
                return false;
            std::vector<double> vector;
            for (const QByteArray& part : text.mid(i + 1, close - i - 1).split(',')) {
                bool ok = false;
                const double value = part.trimmed().toDouble(&ok);
                // "()" is refused here, because splitting nothing still yields one empty part that
                // is no number. An empty entry in `out` therefore stands for "none" alone.
                if (!ok || !std::isfinite(value))
                    return false;
                vector.push_back(value);
            }
            out->push_back(std::move(vector));
            i = close + 1;
        } else {
            int end = i;
            while (end < n && text[end] != ' ' && text[end] != '\t')
                ++end;
            if (text.mid(i, end - i).toLower() != "none")
                return false;
            out->push_back({});
            i = end;
        }
    }
    return true;
}

// 17 significant digits bring a double back unchanged when the text is parsed again.
QString formatNumber(double value)
{
    return QString::number(value, 'g', 17);
}

QString formatVector(const double v[3])
{
    return QStringLiteral("(%1,%2,%3)").arg(formatNumber(v[0]), formatNumber(v[1]), formatNumber(v[2]));
}

} // namespace

vtkSmartPointer<vtkImageData> readNrrdVolume(const QString& path)
{
    auto fail = [&path](const QString& why) {
        VolumeFile::logError(QStringLiteral("cannot read NRRD %1: %2").arg(path, why));
        return vtkSmartPointer<vtkImageData>();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray magic = file.readLine(64).trimmed();
    // The magic is exactly eight characters, "NRRD0001" to "NRRD0005"; trimming has removed the
    // line end, be it LF or CRLF.
    if (magic.size() != 8 || !magic.startsWith("NRRD000") || magic[7] < '1' || magic[7] > '5')
        return fail(QStringLiteral("not a NRRD file"));

    QHash<QByteArray, QByteArray> fields;
    qint64 dataStart = -1;
    while (!file.atEnd() && file.pos() < kMaxHeaderBytes) {
        QByteArray line = file.readLine(kMaxHeaderBytes);
        // Removes line ends only, so that a CRLF file's blank line also becomes empty and ends the
        // header.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // The first blank line ends the header, and attached voxels start at the byte after it. If
        // none is found, dataStart stays -1, which is accepted later only when the header names a
        // data file.
        if (line.isEmpty()) {
            dataStart = file.pos();
            break;
        }
        // Comments and "key:=value" pairs must be skipped before the search for ": ", since a line
        // without that separator fails the whole read.
        if (line.startsWith('#') || line.contains(":="))
            continue;
        const int colon = line.indexOf(": ");
        if (colon <= 0)
            return fail(QStringLiteral("malformed header line"));
        fields.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 2).trimmed());
    }
    // The first name present in the table wins. Unlike the stored keys, the names are not
    // lower-cased here, so callers must pass them in lower case.
    auto field = [&fields](std::initializer_list<const char*> names) -> std::optional<QByteArray> {
        for (const char* name : names) {
            const auto it = fields.constFind(QByteArray(name));
            if (it != fields.constEnd())
                return it.value();
        }
        return std::nullopt;
    };

    bool ok = false;
    // A missing field becomes 0 and is refused by the range check. Four axes are possible only as
    // components plus three spatial axes, which the checks further down enforce.
    const int dimension = field({"dimension"}).value_or("0").toInt(&ok);
    if (!ok || dimension < 2 || dimension > 4)
        return fail(QStringLiteral("dimension must be 2, 3 or 4"));
    const int vtkType = vtkTypeForNrrd(field({"type"}).value_or(QByteArray()));
    if (vtkType < 0)
        return fail(QStringLiteral("unsupported type"));
    const QList<QByteArray> sizeTexts = field({"sizes"}).value_or(QByteArray()).simplified().split(' ');
    if (sizeTexts.size() != dimension)
        return fail(QStringLiteral("sizes do not match the dimension"));
    std::vector<std::int64_t> sizes;
    for (const QByteArray& text : sizeTexts) {
        // Each size must fit a positive 32-bit int. Their product can still be far too large;
        // allocateImage refuses that.
        const qlonglong value = text.toLongLong(&ok);
        if (!ok || value < 1 || value > 0x7fffffff)
            return fail(QStringLiteral("invalid sizes"));
        sizes.push_back(value);
    }

    const QByteArray encodingName = field({"encoding"}).value_or(QByteArray()).toLower();
    VolumeFile::Encoding encoding;
    if (encodingName == "raw")
        encoding = VolumeFile::Encoding::Raw;
    else if (encodingName == "gzip" || encodingName == "gz")
        encoding = VolumeFile::Encoding::Compressed;
    else
        return fail(QStringLiteral("encoding \"%1\" is not supported (raw and gzip are)")
                        .arg(QString::fromLatin1(encodingName)));
    const QByteArray endian = field({"endian"}).value_or("little").toLower();
    if (endian != "little" && endian != "big")
        return fail(QStringLiteral("invalid endian"));

    // Which axes are spatial: those with a space direction, else those of a spatial kind.
    std::vector<std::vector<double>> directions;
    // One entry per axis is required, "none" included, because the entries are matched to `sizes`
    // by index.
    const auto directionsText = field({"space directions"});
    if (directionsText &&
        (!parseVectors(*directionsText, &directions) || int(directions.size()) != dimension))
        return fail(QStringLiteral("invalid space directions"));
    std::vector<bool> spatial(dimension, true);
    if (directionsText) {
        for (int i = 0; i < dimension; ++i)
            spatial[i] = !directions[i].empty();
    } else if (const auto kinds = field({"kinds"})) {
        const QList<QByteArray> names = kinds->simplified().split(' ');
        if (names.size() != dimension)
            return fail(QStringLiteral("kinds do not match the dimension"));
        for (int i = 0; i < dimension; ++i) {
            const QByteArray kind = names[i].toLower();
            spatial[i] = kind == "domain" || kind == "space" || kind == "???" || kind == "none";
        }
    } else if (dimension == 4) {
        // With neither field to go by, the first of four axes is taken as components. Two or three
        // axes all stay spatial.
        spatial[0] = false;
    }
    int components = 1;
    int firstSpatial = 0;
    // The first axis varies fastest in the file, so its values lie side by side for each voxel,
    // just as VTK stores the components of a tuple. That is why the block can be read without
    // rearranging, and why a non-spatial axis elsewhere is refused.
    if (!spatial[0]) {
        if (sizes[0] > 1024)
            return fail(QStringLiteral("%1 components per voxel are too many").arg(sizes[0]));
        components = static_cast<int>(sizes[0]);
        firstSpatial = 1;
    }
    const int spatialCount = dimension - firstSpatial;
    for (int i = firstSpatial; i < dimension; ++i) {
        if (!spatial[i])
            return fail(QStringLiteral("only the first axis may be non-spatial"));
    }
    if (spatialCount < 2 || spatialCount > 3)
        return fail(QStringLiteral("2 or 3 spatial axes are needed"));

    // Patient space to LPS.
    double sign[3] = {1, 1, 1};
    // Stays 0 while the header names no space; directions are then refused, as the length of their
    // vectors could not be checked.
    int spaceDimension = 0;
    if (const auto space = field({"space"})) {
        const QByteArray name = space->toLower();
        // LPS and RAS point opposite ways on the first two axes: a RAS position (10,20,30) becomes
        // (-10,-20,30). LAS differs from LPS in the second axis alone.
        if (name == "right-anterior-superior" || name == "ras") {
            sign[0] = sign[1] = -1;
        } else if (name == "left-anterior-superior" || name == "las") {
            sign[1] = -1;
        } else if (name != "left-posterior-superior" && name != "lps" && name != "scanner-xyz" &&
                   name != "3d-right-handed" && name != "3d-left-handed") {
            return fail(QStringLiteral("space \"%1\" is not supported").arg(QString::fromLatin1(name)));
        }
        spaceDimension = 3;
    } else if (const auto text = field({"space dimension"})) {
        spaceDimension = text->toInt(&ok);
        if (!ok || spaceDimension < 2 || spaceDimension > 3)
            return fail(QStringLiteral("space dimension must be 2 or 3"));
    }

    std::int64_t dims[3] = {1, 1, 1};
    double spacing[3] = {1, 1, 1};
    double origin[3] = {0, 0, 0};
    double direction[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // For two spatial axes the third dimension keeps its 1, giving a single slice.
    for (int a = 0; a < spatialCount; ++a)
        dims[a] = sizes[firstSpatial + a];
    if (directionsText) {
        if (spaceDimension == 0)
            return fail(QStringLiteral("space directions without a space"));
        for (int a = 0; a < spatialCount; ++a) {
            const std::vector<double>& v = directions[firstSpatial + a];
            if (int(v.size()) != spaceDimension)
                return fail(QStringLiteral("space directions do not match the space dimension"));
            // With a two-dimensional space the third component stays 0, so the length and the
            // normal below work on full 3D vectors.
            double w[3] = {0, 0, 0};
            for (int r = 0; r < spaceDimension; ++r)
                w[r] = sign[r] * v[r];
            // Each vector is the step from one voxel to the next along its axis. In RAS,
            // (-0.5,0,0) turns into (0.5,0,0) and is split into spacing 0.5 and column (1,0,0). A
            // zero vector has no direction and would divide by zero.
            const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            if (!(length > 1e-12))
                return fail(QStringLiteral("zero space direction"));
            for (int r = 0; r < 3; ++r)
                direction[r][a] = w[r] / length;
            spacing[a] = length;
        }
        if (spatialCount == 2) {
            // A slice with axes (0,1,0) and (0,0,1) gets the normal (1,0,0) as its third column.
            // When the two axes are parallel the cross product vanishes, and (0,0,1) is used.
            const double n[3] = {direction[1][0] * direction[2][1] - direction[2][0] * direction[1][1],
                                 direction[2][0] * direction[0][1] - direction[0][0] * direction[2][1],
                                 direction[0][0] * direction[1][1] - direction[1][0] * direction[0][1]};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int r = 0; r < 3; ++r)
                direction[r][2] = length > 1e-12 ? n[r] / length : (r == 2 ? 1.0 : 0.0);
        }
        if (const auto text = field({"space origin"})) {
            std::vector<std::vector<double>> vectors;
            if (!parseVectors(*text, &vectors) || vectors.size() != 1 ||
                int(vectors[0].size()) != spaceDimension)
                return fail(QStringLiteral("invalid space origin"));
            // The origin needs the same sign flips as the directions, or the volume would be
            // turned but not moved with them.
            for (int r = 0; r < spaceDimension; ++r)
                origin[r] = sign[r] * vectors[0][r];
        }
    } else {
        // Without directions: axis-aligned, with "spacings" and "axis mins" where given.
        const auto readPerAxis = [&](const char* name, double* out, bool positive) {
            const auto text = field({name});
            if (!text)
                return;
            // The list has one entry per file axis, components included, hence the shift by
            // firstSpatial: for "NaN 0.5 0.5 2" with components first, the NaN is passed over. A
            // list of the wrong length leaves the defaults in place instead of failing the read.
            const QList<QByteArray> parts = text->simplified().split(' ');
            if (parts.size() != dimension)
                return;
            for (int a = 0; a < spatialCount; ++a) {
                bool valid = false;
                const double value = parts[firstSpatial + a].toDouble(&valid);
                // Entries are judged one by one, so an unusable number keeps only its own default.
                // With `positive`, zero is rejected and the sign is dropped: -2 becomes a spacing
                // of 2.
                if (valid && std::isfinite(value) && (!positive || value != 0.0))
                    out[a] = positive ? std::fabs(value) : value;
            }
        };
        readPerAxis("spacings", spacing, true);
        readPerAxis("axis mins", origin, false);
    }

    // Where the voxels start.
    QString dataPath = path;
    std::int64_t offset = dataStart;
    if (const auto dataFile = field({"data file", "datafile"})) {
        if (dataFile->isEmpty() || dataFile->startsWith("LIST") || dataFile->contains('%') ||
            dataFile->trimmed().contains(' '))
            return fail(QStringLiteral("data file lists and patterns are not supported"));
        const QString name = QFile::decodeName(*dataFile);
        dataPath = QFileInfo(name).isAbsolute() ? name : QFileInfo(path).dir().filePath(name);
        // Header bytes belong to the other file, so the count starts again from the beginning of
        // the data file.
        offset = 0;
    } else if (dataStart < 0) {
        return fail(QStringLiteral("no data after the header"));
    }
    const qlonglong lineSkip = field({"line skip", "lineskip"}).value_or("0").toLongLong(&ok);
    if (!ok || lineSkip < 0)
        return fail(QStringLiteral("invalid line skip"));
    const qlonglong byteSkip = field({"byte skip", "byteskip"}).value_or("0").toLongLong(&ok);
    // -1 means that the voxels are the last bytes of the file, which can be located for raw data
    // only.
    if (!ok || byteSkip < -1 || (byteSkip == -1 && encoding != VolumeFile::Encoding::Raw))
        return fail(QStringLiteral("invalid byte skip"));
    // Lines are skipped first, in the file as stored, even when it is compressed. The position
    // reached becomes the base to which a raw byte skip is added.
    if (lineSkip > 0) {
        QFile data;
        if (!SafeFile::openRegularFile(data, dataPath, -1) || !data.seek(offset))
            return fail(QStringLiteral("cannot open the data file %1").arg(dataPath));
        for (qlonglong i = 0; i < lineSkip; ++i) {
            // Checked before each line, so that a file with fewer lines than announced is an error
            // and not an empty skip.
            if (data.atEnd())
                return fail(QStringLiteral("the data file ends within the skipped lines"));
            data.readLine(kMaxHeaderBytes);
        }
        offset = data.pos();
    }
    // For raw data the byte skip moves the file offset: voxels after a 200-byte header with a skip
    // of 16 start at 216. For gzip it counts decoded bytes, so it is passed on separately; the
    // check above has ruled out -1, and the cast cannot wrap.
    std::uint64_t skipDecoded = 0;
    if (encoding == VolumeFile::Encoding::Raw)
        offset = byteSkip == -1 ? -1 : offset + byteSkip;
    else
        skipDecoded = static_cast<std::uint64_t>(byteSkip);

    vtkSmartPointer<vtkImageData> image = VolumeFile::allocateImage(dims, vtkType, components, path);
    // No call to fail here, since allocateImage writes its own log line.
    if (!image)
        return nullptr;
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    const std::uint64_t bytes = VolumeFile::imageVoxelBytes(image);
    QString why;
    if (!VolumeFile::readVoxelBlock(dataPath, offset, encoding, skipDecoded, scalars->GetVoidPointer(0),
                                    bytes, &why))
        return fail(why);
    // For one-byte types both orders are the same, so the default of "little" for a missing endian
    // field does no harm to them.
    if ((endian == "big") != VolumeFile::hostIsBigEndian())
        VolumeFile::swapByteOrder(scalars->GetVoidPointer(0), bytes / scalars->GetDataTypeSize(),
                                  scalars->GetDataTypeSize());

    VolumeFile::setImageGeometry(image, spacing, origin, direction);
    return image;
}

bool writeNrrdVolume(vtkImageData* image, const QString& path)
{
    auto fail = [&path](const QString& why) {
        VolumeFile::logError(QStringLiteral("cannot write NRRD %1: %2").arg(path, why));
        return false;
    };
    if (!image || path.isEmpty())
        return false;
    VolumeFile::WriteSource source;
    QString why;
    if (!VolumeFile::describeForWriting(image, nrrdTypeName, &source, &why))
        return fail(why);
    const double* d = source.direction;
    const int components = source.scalars->GetNumberOfComponents();

    // The suffix alone decides the layout: ".nhdr" in any case puts the voxels into a sibling
    // file, and other names get them after the header.
    const bool detached = path.endsWith(QLatin1String(".nhdr"), Qt::CaseInsensitive);
    const QFileInfo info(path);
    const QString rawName = info.completeBaseName() + QStringLiteral(".raw");

    QString sizes = QStringLiteral("%1 %2 %3").arg(source.dims[0]).arg(source.dims[1]).arg(source.dims[2]);
    QString directions;
    QString kinds = QStringLiteral("domain domain domain");
    for (int axis = 0; axis < 3; ++axis) {
        // Takes column `axis` of the row-major matrix and scales it by the spacing, undoing the
        // split made on reading: column (0,0,1) with spacing 2.5 is written as (0,0,2.5).
        const double v[3] = {d[axis] * source.spacing[axis], d[3 + axis] * source.spacing[axis],
                             d[6 + axis] * source.spacing[axis]};
        directions += (axis ? QStringLiteral(" ") : QString()) + formatVector(v);
    }
    // The three lists and the dimension must grow together, as the reader refuses a header whose
    // counts differ. Three components on 256×256×40 voxels give sizes "3 256 256 40", dimension 4
    // and a leading "none" and "vector".
    if (components > 1) {
        sizes = QString::number(components) + QLatin1Char(' ') + sizes;
        directions = QStringLiteral("none ") + directions;
        kinds = QStringLiteral("vector ") + kinds;
    }
    QString header = QStringLiteral("NRRD0004\n");
    header += QStringLiteral("type: %1\n").arg(QLatin1String(source.typeName));
    header += QStringLiteral("dimension: %1\n").arg(components > 1 ? 4 : 3);
    // The image's geometry is already in LPS, so directions and origin are written without sign
    // changes.
    header += QStringLiteral("space: left-posterior-superior\n");
    header += QStringLiteral("sizes: %1\n").arg(sizes);
    header += QStringLiteral("space directions: %1\n").arg(directions);
    header += QStringLiteral("kinds: %1\n").arg(kinds);
    header += QStringLiteral("endian: %1\n").arg(VolumeFile::hostIsBigEndian() ? "big" : "little");
    header += QStringLiteral("encoding: raw\n");
    header += QStringLiteral("space origin: %1\n").arg(formatVector(source.first));
    if (detached)
        header += QStringLiteral("data file: %1\n").arg(rawName);
    // This blank line ends the header and must come after the last field; in an attached file the
    // voxels follow it directly.
    header += QLatin1Char('\n');
    const QByteArray headerBytes = header.toUtf8();

    // The header names the data file without a folder, while writing needs the full path beside
    // the header.
    const QString rawPath = detached ? info.dir().filePath(rawName) : QString();
    if (!VolumeFile::writeHeaderAndVoxels(path, headerBytes, rawPath, source.scalars->GetVoidPointer(0),
                                          source.bytes, &why))
        return fail(why);
    return true;
}
