/*
 * Turns a series id or a list of paths into a verdict by loading DICOM headers with DCMTK. An id
 * is first resolved to paths by the installed lookup, the one piece of state kept between calls;
 * then both routes meet in checkByFilePaths. That function runs the rules in turn: a rule returns
 * true to let the next one run, or writes the reason and returns false to end the check. Rules
 * share no loaded headers, so a passing series has its first file loaded by four of them.
 */
#include "ReconstructabilityChecker.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <memory>
#include <utility>

namespace {

const QString kNoFiles = QStringLiteral("无图像文件");

// The file's data set, read with the toolkit's default settings (values longer than 4096
// bytes stay in the file); null when it does not load.
std::unique_ptr<DcmFileFormat> loadHeader(const QString& path)
{
    // The data set belongs to the DcmFileFormat, so the whole object is returned: pointers from
    // getDataset() are valid only while the caller holds it.
    auto file = std::make_unique<DcmFileFormat>();
    if (file->loadFile(QFile::encodeName(path).constData()).bad() || !file->getDataset())
        return nullptr;
    return file;
}

// Rows, Columns and SamplesPerPixel are unsigned 16-bit (US); a file that writes them with
// another integer VR is read as a signed integer instead.
bool readCount(DcmDataset* dataset, const DcmTagKey& tag, int& value)
{
    Uint16 unsignedValue = 0;
    if (dataset->findAndGetUint16(tag, unsignedValue).good()) {
        value = unsignedValue;
        return true;
    }
    // When this read fails too, `value` keeps what the caller put there.
    Sint32 signedValue = 0;
    if (dataset->findAndGetSint32(tag, signedValue).good()) {
        value = signedValue;
        return true;
    }
    return false;
}

// Zero stands for a missing or unreadable count. checkResolutionConsistency takes it as "size
// unknown" in the first file but as a mismatch in a later one.
int countOrZero(DcmDataset* dataset, const DcmTagKey& tag)
{
    int value = 0;
    return readCount(dataset, tag, value) ? value : 0;
}

// The whole ImageOrientationPatient value as text (all six values with their backslashes).
bool orientationText(DcmDataset* dataset, QString& text)
{
    OFString value;
    if (dataset->findAndGetOFStringArray(DCM_ImageOrientationPatient, value).bad())
        return false;
    text = QString::fromLatin1(value.c_str());
    return true;
}

QString insufficient(qsizetype count)
{
    // Each arg() fills the lowest-numbered marker left, so the required 2 goes to %1 and the
    // actual count to %2.
    return QStringLiteral("序列图像不足(需要≥%1个，当前%2个)").arg(2).arg(count);
}

} // namespace

namespace {

ReconstructabilityChecker::SeriesFileLookup& lookupSlot()
{
    // Built on the first call, so a lookup can be installed during static initialisation, whatever
    // the order of the source files.
    static ReconstructabilityChecker::SeriesFileLookup lookup;
    return lookup;
}

} // namespace

void ReconstructabilityChecker::setSeriesFileLookup(SeriesFileLookup lookup)
{
    lookupSlot() = std::move(lookup);
}

ReconstructabilityChecker::SeriesFileLookup ReconstructabilityChecker::seriesFileLookup()
{
    return lookupSlot();
}

ReconstructabilityChecker::Result ReconstructabilityChecker::checkBySeriesId(const QString& seriesId)
{
    const SeriesFileLookup& lookup = lookupSlot();
    // Calling an empty std::function throws, hence the test before the call.
    const QList<QString> paths = lookup ? lookup(seriesId) : QList<QString>();
    if (paths.isEmpty()) {
        Result result;
        result.reason = QStringLiteral("序列无图像数据");
        return result;
    }
    return checkByFilePaths(paths);
}

ReconstructabilityChecker::Result ReconstructabilityChecker::checkByFilePaths(const QList<QString>& filePaths)
{
    Result result;
    if (filePaths.isEmpty()) {
        result.reason = kNoFiles;
        return result;
    }
    if (filePaths.size() < 2) {
        result.reason = insufficient(filePaths.size());
        return result;
    }
    // From here on `reason` is written only by the rule that fails, and the flags not yet reached
    // stay false.
    if (!checkImageFormat(filePaths, result.reason))
        return result;
    if (!checkResolutionConsistency(filePaths, result.reason))
        return result;
    if (!checkOrientation(filePaths, result.reason))
        return result;
    // Set before the position rule runs, so a series that fails only there still reports a
    // consistent orientation.
    result.orientationConsistent = true;
    if (!checkPosition(filePaths, result.reason))
        return result;
    result.positionValid = true;
    result.reconstructable = true;
    result.reason = QStringLiteral("支持3D重建");
    return result;
}

bool ReconstructabilityChecker::isReconstructable(const QString& seriesId, QString& reason)
{
    const Result result = checkBySeriesId(seriesId);
    // Overwritten on success as well, with the text saying that reconstruction is supported.
    reason = result.reason;
    return result.reconstructable;
}

bool ReconstructabilityChecker::isReconstructable(const QList<QString>& filePaths, QString& reason)
{
    const Result result = checkByFilePaths(filePaths);
    reason = result.reason;
    return result.reconstructable;
}

bool ReconstructabilityChecker::checkInstanceCount(const QList<QString>& filePaths, QString& reason)
{
    if (filePaths.size() > 1)
        return true;
    reason = insufficient(filePaths.size());
    return false;
}

// Judges by the first file alone and refuses exactly 3 samples per pixel. An unreadable first file
// passes here and is refused later by checkOrientation.
bool ReconstructabilityChecker::checkImageFormat(const QList<QString>& filePaths, QString& reason)
{
    if (filePaths.isEmpty())
        return true;
    const auto file = loadHeader(filePaths.first());
    int samplesPerPixel = 0;
    if (file && readCount(file->getDataset(), DCM_SamplesPerPixel, samplesPerPixel) && samplesPerPixel == 3) {
        reason = QStringLiteral("RGB图像不支持3D重建");
        return false;
    }
    return true;
}

bool ReconstructabilityChecker::checkResolutionConsistency(const QList<QString>& filePaths, QString& reason)
{
    if (filePaths.isEmpty())
        return true;
    const auto first = loadHeader(filePaths.first());
    if (!first)
        return true;
    const int columns = countOrZero(first->getDataset(), DCM_Columns);
    const int rows = countOrZero(first->getDataset(), DCM_Rows);
    // Without a usable reference size there is nothing to compare with, so the rule passes.
    if (columns < 1 || rows < 1)
        return true;
    for (qsizetype i = 1; i < filePaths.size(); ++i) {
        const auto file = loadHeader(filePaths[i]);
        if (!file)
            continue;
        const int otherColumns = countOrZero(file->getDataset(), DCM_Columns);
        const int otherRows = countOrZero(file->getDataset(), DCM_Rows);
        if (otherColumns != columns || otherRows != rows) {
            // The index is reported counting from 1: a mismatch at i = 1 is named as image 2, with
            // columns before rows.
            reason = QStringLiteral("图像分辨率不一致: 第%1个图像是(%2x%3)")
                         .arg(i + 1)
                         .arg(otherColumns)
                         .arg(otherRows);
            return false;
        }
    }
    return true;
}

bool ReconstructabilityChecker::checkOrientation(const QList<QString>& filePaths, QString& reason)
{
    if (filePaths.isEmpty()) {
        reason = kNoFiles;
        return false;
    }
    const auto first = loadHeader(filePaths.first());
    if (!first) {
        reason = QStringLiteral("无法读取首张DICOM文件");
        return false;
    }
    QString reference;
    if (!orientationText(first->getDataset(), reference) || reference.isEmpty()) {
        reason = QStringLiteral("缺少ImageOrientationPatient");
        return false;
    }

    const qsizetype count = filePaths.size();
    QList<QString> samples{filePaths.first()};
    if (count > 1)
        samples.append(filePaths[count / 2]);
    // With two files count / 2 is 1, already the last one, so the last is added only from three
    // up. Five files give indexes 0, 2 and 4.
    if (count > 2)
        samples.append(filePaths.last());
    for (const QString& path : samples) {
        if (path == filePaths.first())
            continue;
        const auto file = loadHeader(path);
        QString text;
        // A sample that can't be read or has no orientation is skipped; only a value that is
        // present and different refuses the series.
        if (!file || !orientationText(file->getDataset(), text))
            continue;
        // Compared as written: equal values written differently count as different.
        if (text != reference) {
            reason = QStringLiteral("ImageOrientationPatient不一致");
            return false;
        }
    }
    return true;
}

bool ReconstructabilityChecker::checkPosition(const QList<QString>& filePaths, QString& reason)
{
    if (filePaths.isEmpty()) {
        reason = kNoFiles;
        return false;
    }
    // Stops at the first file with a non-empty position, so every file is loaded only when none
    // before the last has one.
    for (const QString& path : filePaths) {
        const auto file = loadHeader(path);
        OFString value;
        if (file && file->getDataset()->findAndGetOFStringArray(DCM_ImagePositionPatient, value).good() &&
            !value.empty())
            return true;
    }
    reason = QStringLiteral("缺少有效的ImagePositionPatient");
    return false;
}
