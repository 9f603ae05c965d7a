/*
 * Builds DICOM datasets from an image specification, saves them uncompressed, and derives
 * compressed, re-fragmented, cut or byte-patched copies. A typical path takes samples from ramp or
 * smooth into the specification, through writeDicom to compressedCopy, and on to the functions
 * that alter encapsulated pixel data. writeDicom and makeDataset share fill, so both give the same
 * elements apart from the generated UIDs. Functions that return a path report failure as an empty
 * string, which callers test before passing it on. Files go to one shared folder, except that
 * compressedCopy writes beside its source, so a repeated name replaces the earlier file.
 */
#include "DicomFixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>

namespace zerova::test {

namespace {

QString uniqueUid()
{
    // A DICOM UID has at most 64 characters, so the buffer also has room for the terminating zero.
    char buffer[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT));
}

void putString(DcmDataset& ds, const DcmTagKey& key, const QByteArray& value)
{
    // An element already present under this key is replaced, which lets a later call override an
    // earlier one.
    ds.putAndInsertString(key, value.constData());
}

// Writes the fixed image elements first, then the specification's own tags, then the pixel data.
// The order matters: a tag listed in the specification overrides the value derived here, for
// instance to make a header that contradicts its pixels.
void fill(DcmDataset& ds, const DicomImageSpec& spec)
{
    putString(ds, DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    putString(ds, DCM_SOPInstanceUID, uniqueUid().toLatin1());
    putString(ds, DCM_StudyInstanceUID, uniqueUid().toLatin1());
    putString(ds, DCM_SeriesInstanceUID, uniqueUid().toLatin1());
    ds.putAndInsertUint16(DCM_SamplesPerPixel, Uint16(spec.samplesPerPixel));
    putString(ds, DCM_PhotometricInterpretation, spec.photometric);
    if (spec.samplesPerPixel > 1)
        ds.putAndInsertUint16(DCM_PlanarConfiguration, Uint16(spec.planarConfiguration));
    if (spec.frames > 1)
        putString(ds, DCM_NumberOfFrames, QByteArray::number(spec.frames));
    ds.putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
    ds.putAndInsertUint16(DCM_BitsAllocated, Uint16(spec.bitsAllocated));
    ds.putAndInsertUint16(DCM_BitsStored, Uint16(spec.bitsStored));
    // The high bit counts from zero, so 12 stored bits give 11.
    ds.putAndInsertUint16(DCM_HighBit, Uint16(spec.bitsStored - 1));
    ds.putAndInsertUint16(DCM_PixelRepresentation, spec.isSigned ? 1 : 0);

    bool hasModality = false;
    for (const auto& [key, value] : spec.tags) {
        // The key packs group and element into one number: 0x00280010 splits into group 0x0028 and
        // element 0x0010.
        const DcmTagKey tag(Uint16(key >> 16), Uint16(key & 0xFFFF));
        hasModality = hasModality || tag == DCM_Modality;
        putString(ds, tag, value);
    }
    // The default is added only after the loop has seen no Modality tag, so it cannot overwrite
    // one from the specification.
    if (!hasModality)
        putString(ds, DCM_Modality, "OT");

    // The header still describes rows, columns and bit depth, so this yields an image dataset that
    // lacks only its pixels.
    if (!spec.withPixelData)
        return;
    const std::size_t count = std::size_t(spec.frames) * spec.rows * spec.columns * spec.samplesPerPixel;
    std::vector<std::int64_t> values = spec.samples;
    // Too few samples are filled up with zeros and surplus ones dropped, so the pixel data matches
    // the stated dimensions and an empty list gives a black or constant image.
    values.resize(count, 0);
    // Masking keeps the two's complement pattern of negative samples within the allocated width:
    // with 16 bits, -1 becomes 0xFFFF. The width is the allocated one, so bits above the stored
    // ones keep the sign extension.
    const std::int64_t mask =
        spec.bitsAllocated >= 32 ? 0xFFFFFFFFLL : ((std::int64_t(1) << spec.bitsAllocated) - 1);
    if (spec.bitsAllocated == 8) {
        // DICOM values have an even length, so an odd sample count gets one zero byte: 3 samples
        // take 4 bytes.
        std::vector<Uint8> bytes(count + (count & 1), 0);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = Uint8(values[i] & mask);
        ds.putAndInsertUint8Array(DCM_PixelData, bytes.data(), bytes.size());
    } else {
        // 16 and 32 bits: little-endian words.
        const std::size_t wordsPerSample = spec.bitsAllocated / 16;
        std::vector<Uint16> words(count * wordsPerSample);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t v = std::uint64_t(values[i] & mask);
            // The low word comes first: the 32-bit sample 0x12345678 becomes the words 0x5678 and
            // 0x1234.
            for (std::size_t w = 0; w < wordsPerSample; ++w)
                words[i * wordsPerSample + w] = Uint16((v >> (16 * w)) & 0xFFFF);
        }
        ds.putAndInsertUint16Array(DCM_PixelData, words.data(), words.size());
    }
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure too, so a partly written file is not reported as a usable
    // path.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

QString fixtureDir()
{
    // The folder lies under the working directory of the process and is created on demand, so no
    // setup call is needed first.
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("dicom-fixtures"));
    QDir().mkpath(dir);
    return dir;
}

// The caller owns the returned dataset and has to delete it.
DcmDataset* makeDataset(const DicomImageSpec& spec)
{
    auto* ds = new DcmDataset;
    fill(*ds, spec);
    return ds;
}

QString writeDicom(const QString& name, const DicomImageSpec& spec)
{
    DcmFileFormat file;
    fill(*file.getDataset(), spec);
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    const OFCondition status = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return status.good() ? path : QString();
}

// Gives evenly spaced samples: count 4, first 10 and step 5 yield 10, 15, 20, 25. A negative count
// gives an empty list.
std::vector<std::int64_t> ramp(int count, std::int64_t first, std::int64_t step)
{
    std::vector<std::int64_t> values(std::size_t(std::max(count, 0)));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = first + std::int64_t(i) * step;
    return values;
}

// The samples run by frame, row, column and then channel, so colour values are interleaved pixel
// by pixel, the layout that planar configuration 0 describes. The gentle waves suit lossy codecs,
// which reproduce slow changes better than sharp edges.
std::vector<std::int64_t> smooth(const DicomImageSpec& spec, std::int64_t low, std::int64_t high)
{
    std::vector<std::int64_t> values;
    const int spp = spec.samplesPerPixel;
    values.reserve(std::size_t(spec.frames) * spec.rows * spec.columns * spp);
    for (int f = 0; f < spec.frames; ++f)
        for (int y = 0; y < spec.rows; ++y)
            for (int x = 0; x < spec.columns; ++x)
                for (int s = 0; s < spp; ++s) {
                    // The divisor is kept at 1 or more, so a single column or row gives position 0
                    // instead of a division by zero.
                    const double u = double(x) / std::max(1, spec.columns - 1);
                    const double v = double(y) / std::max(1, spec.rows - 1);
                    // Both waves have amplitude 0.25 around 0.5, so t stays within 0 to 1 and the
                    // result between low and high. At the first pixel of frame 0, channel 0, t is
                    // 0.5 + 0 + 0.25 = 0.75, which for 0 to 1000 gives 750. Channel and frame
                    // shift the phase, so mixed-up channels or frames show as different values.
                    const double t = 0.5 + 0.25 * std::sin(3.0 * u + s) + 0.25 * std::cos(2.0 * v + f);
                    values.push_back(low + std::int64_t(std::llround(t * double(high - low))));
                }
    return values;
}

QString codecName(Codec codec)
{
    switch (codec) {
    case Codec::JpegBaseline: return QStringLiteral("JpegBaseline");
    case Codec::JpegExtended: return QStringLiteral("JpegExtended");
    case Codec::JpegLossless: return QStringLiteral("JpegLossless");
    case Codec::JpegLosslessSV1: return QStringLiteral("JpegLosslessSV1");
    case Codec::JpegLs: return QStringLiteral("JpegLs");
    case Codec::Rle: return QStringLiteral("Rle");
    case Codec::Jpeg2000Lossless: return QStringLiteral("Jpeg2000Lossless");
    case Codec::Jpeg2000: return QStringLiteral("Jpeg2000");
    }
    return QString();
}

// Tells whether decoded samples may differ from the source, so that a comparison needs a
// tolerance. JPEG-LS counts as lossless because compressedCopy requires its lossless transfer
// syntax.
bool isLossy(Codec codec)
{
    return codec == Codec::JpegBaseline || codec == Codec::JpegExtended || codec == Codec::Jpeg2000;
}

// compressedCopy compares this with what the tool wrote, so each entry has to agree with the
// options chosen there for the same codec.
QString transferSyntaxUid(Codec codec)
{
    switch (codec) {
    case Codec::JpegBaseline: return QStringLiteral("1.2.840.10008.1.2.4.50");
    case Codec::JpegExtended: return QStringLiteral("1.2.840.10008.1.2.4.51");
    case Codec::JpegLossless: return QStringLiteral("1.2.840.10008.1.2.4.57");
    case Codec::JpegLosslessSV1: return QStringLiteral("1.2.840.10008.1.2.4.70");
    case Codec::JpegLs: return QStringLiteral("1.2.840.10008.1.2.4.80");
    case Codec::Rle: return QStringLiteral("1.2.840.10008.1.2.5");
    case Codec::Jpeg2000Lossless: return QStringLiteral("1.2.840.10008.1.2.4.90");
    case Codec::Jpeg2000: return QStringLiteral("1.2.840.10008.1.2.4.91");
    }
    return QString();
}

// Succeeds only if the program started, ended by itself within two minutes and returned 0. The
// message is written on failure alone and may be null; error output is merged into it, so the
// tool's own explanation is included.
bool runTool(const QString& program, const QStringList& arguments, QString* message)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && message)
        *message = QStringLiteral("%1 %2 failed (exit %3): %4")
                       .arg(program, arguments.join(QLatin1Char(' ')))
                       .arg(process.exitCode())
                       .arg(output);
    return ok;
}

QString compressedCopy(const QString& source, Codec codec, QString* message)
{
    const QFileInfo info(source);
    // Only the last suffix is replaced: "ct.dcm" with Rle becomes "ct.Rle.dcm", so copies for
    // different codecs can lie side by side.
    const QString target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                           QLatin1Char('.') + codecName(codec) + QStringLiteral(".dcm");
    QString program;
    QStringList arguments;
    switch (codec) {
    // Lossy JPEG keeps the stored value range (+sr) and records any rescale (+rm).
    case Codec::JpegBaseline:
        program = QStringLiteral("dcmcjpeg");
        arguments << QStringLiteral("+eb") << QStringLiteral("+sr") << QStringLiteral("+rm");
        break;
    case Codec::JpegExtended:
        program = QStringLiteral("dcmcjpeg");
        arguments << QStringLiteral("+ee") << QStringLiteral("+sr") << QStringLiteral("+rm");
        break;
    case Codec::JpegLossless:
        program = QStringLiteral("dcmcjpeg");
        arguments << QStringLiteral("+el");
        break;
    case Codec::JpegLosslessSV1:
        program = QStringLiteral("dcmcjpeg");
        arguments << QStringLiteral("+e1");
        break;
    case Codec::JpegLs: program = QStringLiteral("dcmcjpls"); break;
    case Codec::Rle: program = QStringLiteral("dcmcrle"); break;
    case Codec::Jpeg2000Lossless:
        program = QStringLiteral("gdcmconv");
        arguments << QStringLiteral("--j2k");
        break;
    case Codec::Jpeg2000:
        program = QStringLiteral("gdcmconv");
        arguments << QStringLiteral("--j2k") << QStringLiteral("--lossy") << QStringLiteral("-q")
                  << QStringLiteral("90");
        break;
    }
    arguments << source << target;
    if (!runTool(program, arguments, message))
        return QString();
    // An exit code of 0 does not prove that the wanted codec was used, so the syntax is read back
    // from the file itself.
    const QString stored = storedTransferSyntax(target);
    if (stored != transferSyntaxUid(codec)) {
        if (message)
            *message = QStringLiteral("%1 wrote transfer syntax %2").arg(program, stored);
        return QString();
    }
    return target;
}

// Reads the UID from the file's meta header. An unreadable file and a missing UID both give an
// empty string, which matches no codec.
QString storedTransferSyntax(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return QString();
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// Rewrites encapsulated pixel data so that each fragment becomes two, with the compressed bytes
// unchanged. Each source fragment is taken as one whole frame, so the source needs one fragment
// per frame for the offsets to be right. Uncompressed sources have no encapsulated representation
// and give an empty string.
QString withSplitFragments(const QString& source, const QString& name, bool withOffsetTable)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(source).constData()).bad())
        return QString();
    DcmDataset* ds = file.getDataset();
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    DcmElement* element = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return QString();
    auto* pixelData = static_cast<DcmPixelData*>(element);
    DcmPixelSequence* sequence = nullptr;
    if (pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence)
        return QString();

    std::vector<QByteArray> halves;
    std::vector<Uint32> frameOffsets;
    Uint32 position = 0;
    // Item 0 is the offset table, so the fragments start at 1.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* data = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(data).bad() || !data)
            return QString();
        // This copies the bytes, which must outlive the old sequence, since that is replaced
        // further down.
        const QByteArray frame(reinterpret_cast<const char*>(data), item->getLength());
        // Rounding down to an even number keeps the first part valid as a DICOM item: 10 bytes
        // split into 4 and 6.
        const qsizetype middle = (frame.size() / 2) & ~qsizetype(1);
        frameOffsets.push_back(position);
        for (const QByteArray& part : {frame.left(middle), frame.mid(middle)}) {
            halves.push_back(part);
            // Offsets count from the first item after the table and include each item's 8-byte
            // header. A 10-byte frame split into 4 and 6 takes 12 + 14 = 26 bytes, so the next
            // frame starts at 26.
            position += Uint32(8 + part.size());
        }
    }

    auto* split = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto* table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    // The table item is inserted in either case, because the sequence must begin with one; left
    // empty, it makes the reader find the frame limits by itself.
    if (withOffsetTable) {
        QByteArray bytes;
        for (Uint32 offset : frameOffsets)
            for (int b = 0; b < 4; ++b)
                bytes.append(char((offset >> (8 * b)) & 0xFF));
        table->putUint8Array(reinterpret_cast<const Uint8*>(bytes.constData()), Uint32(bytes.size()));
    }
    split->insert(table);
    for (const QByteArray& half : halves) {
        auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        item->putUint8Array(reinterpret_cast<const Uint8*>(half.constData()), Uint32(half.size()));
        split->insert(item);
    }
    // The pixel data takes ownership of the new sequence, as the sequence did of its items, so
    // nothing is deleted here.
    pixelData->putOriginalRepresentation(xfer, nullptr, split);
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    if (file.saveFile(QFile::encodeName(path).constData(), xfer).bad())
        return QString();
    return path;
}

QString truncatedCopy(const QString& source, const QString& name, qint64 keepBytes)
{
    return writeAll(fixtureDir() + QLatin1Char('/') + name, readAll(source).left(keepBytes));
}

// Patches the two VR letters of an element in place and leaves its length and value bytes as they
// were. The file must use explicit VR in little-endian order, where the letters directly follow
// the tag.
QString withVr(const QString& source, const QString& name, quint16 group, quint16 element,
               const QByteArray& vr)
{
    QByteArray bytes = readAll(source);
    const char tag[4] = {char(group & 0xFF), char(group >> 8), char(element & 0xFF), char(element >> 8)};
    // The search starts after the 128-byte preamble and the 4-byte DICM mark, and takes the first
    // match. Tag (0028,0010) is sought as the bytes 28 00 10 00.
    const qsizetype at = bytes.indexOf(QByteArray(tag, 4), 132);
    if (at < 0 || vr.size() != 2)
        return QString();
    bytes[at + 4] = vr[0];
    bytes[at + 5] = vr[1];
    return writeAll(fixtureDir() + QLatin1Char('/') + name, bytes);
}

// Overwrites count bytes inside the first fragment, starting at offset within its value. Lengths
// and file size stay the same, so the container still parses and the damage reaches only the
// compressed stream.
QString withDamagedFragment(const QString& source, const QString& name, int offset, int count)
{
    QByteArray bytes = readAll(source);
    // Encapsulated pixel data: (7FE0,0010) OB 0000 FFFFFFFF, then items (FFFE,E000) length.
    const QByteArray header("\xE0\x7F\x10\x00OB\x00\x00\xFF\xFF\xFF\xFF", 12);
    qsizetype at = bytes.indexOf(header);
    if (at < 0)
        return QString();
    at += header.size();
    // An item is a 4-byte tag, a 4-byte little-endian length and then the value, hence the 4 here
    // and the 8 below.
    auto itemLength = [&bytes](qsizetype pos) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + pos + 4);
        return qsizetype(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24));
    };
    at += 8 + itemLength(at); // skip the offset table
    const qsizetype length = itemLength(at);
    const qsizetype value = at + 8;
    // A range beyond the fragment or the file is refused, so the following item header cannot be
    // overwritten.
    if (offset + count > length || value + offset + count > bytes.size())
        return QString();
    for (int i = 0; i < count; ++i)
        bytes[value + offset + i] = char(0x5A + i);
    return writeAll(fixtureDir() + QLatin1Char('/') + name, bytes);
}

} // namespace zerova::test
