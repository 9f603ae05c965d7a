// DICOM fixtures for the image tests: small images written through DCMTK's dcmdata API, and
// compressed twins made with DCMTK's and GDCM's command-line tools.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class DcmDataset;

namespace zerova::test {

struct DicomImageSpec
{
    int rows = 8;
    int columns = 10;
    int bitsAllocated = 16;
    int bitsStored = 16; // HighBit = bitsStored - 1
    bool isSigned = false;
    int samplesPerPixel = 1;
    QByteArray photometric = "MONOCHROME2";
    int planarConfiguration = 0; // colour images only
    int frames = 1;              // NumberOfFrames written when > 1
    // Stored values, frame by frame, row by row, samples interleaved (or by plane when
    // planarConfiguration is 1): frames × rows × columns × samplesPerPixel values.
    std::vector<std::int64_t> samples;
    bool withPixelData = true;
    // Further elements: (group << 16 | element, value bytes as stored, backslashes included).
    QList<QPair<quint32, QByteArray>> tags;

    DicomImageSpec& tag(quint32 key, const QByteArray& value)
    {
        tags.append({key, value});
        return *this;
    }
};

// A folder for this test's files (under the test process's working folder).
QString fixtureDir();

// The data set of `spec` (caller owns it).
DcmDataset* makeDataset(const DicomImageSpec& spec);
// Writes `spec` as a DICOM file (with meta header) in Explicit VR Little Endian; empty path on
// failure.
QString writeDicom(const QString& name, const DicomImageSpec& spec);

// Value patterns.
std::vector<std::int64_t> ramp(int count, std::int64_t first, std::int64_t step);
// A smooth pattern between `low` and `high` (lossy codecs keep it closely).
std::vector<std::int64_t> smooth(const DicomImageSpec& spec, std::int64_t low, std::int64_t high);

enum class Codec {
    JpegBaseline,     // dcmcjpeg +eb    1.2.840.10008.1.2.4.50 (lossy, 8 bits)
    JpegExtended,     // dcmcjpeg +ee    1.2.840.10008.1.2.4.51 (lossy, 8 or 12 bits)
    JpegLossless,     // dcmcjpeg +el    1.2.840.10008.1.2.4.57
    JpegLosslessSV1,  // dcmcjpeg +e1    1.2.840.10008.1.2.4.70
    JpegLs,           // dcmcjpls        1.2.840.10008.1.2.4.80
    Rle,              // dcmcrle         1.2.840.10008.1.2.5
    Jpeg2000Lossless, // gdcmconv --j2k  1.2.840.10008.1.2.4.90
    Jpeg2000,         // gdcmconv --j2k --lossy  1.2.840.10008.1.2.4.91
};
QString codecName(Codec codec);
bool isLossy(Codec codec);
QString transferSyntaxUid(Codec codec);

// A compressed copy of `source` beside it; empty path (and a message) on failure.
QString compressedCopy(const QString& source, Codec codec, QString* message = nullptr);

// Runs a program; false with its output in `message` when it fails or does not finish.
bool runTool(const QString& program, const QStringList& arguments, QString* message = nullptr);

// The transfer syntax UID a file is stored in (empty when unreadable).
QString storedTransferSyntax(const QString& path);

// Rewrites an encapsulated file (one fragment per frame) with every frame split into two
// fragments, with or without a basic offset table.
QString withSplitFragments(const QString& source, const QString& name, bool withOffsetTable);

// Byte-level damage to a valid file.
QString truncatedCopy(const QString& source, const QString& name, qint64 keepBytes);
// Replaces the two VR bytes of the first explicit-VR element with this tag.
QString withVr(const QString& source, const QString& name, quint16 group, quint16 element,
               const QByteArray& vr);
// Overwrites `count` bytes starting `offset` bytes into the value of the first pixel fragment.
QString withDamagedFragment(const QString& source, const QString& name, int offset, int count);

} // namespace zerova::test
