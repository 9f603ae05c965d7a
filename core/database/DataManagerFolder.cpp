// DataManager: loading folder trees into the temporary data.
//
// The tree is walked first; then the files' headers are read on every core while the calling
// thread merges the records in walk order (so the first file of a study still provides its
// values) through hash sets of the keys the temporary lists hold, counts and reports progress,
// and looks at the stop request before every file.
#include "DataManager.h"

#include "DicomRecordParser.h"
#include "DirectoryWalker.h"

#include "data/OrderedParallel.h"
#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const char kInterruptionProperty[] = "interruptionRequested";

// One file's records; `loaded` false when the file is not DICOM or lacks an identifier.
struct ParsedFile
{
    bool loaded = false;
    Study study;
    Series series;
    Images image;
};

// Reads the header of one file into its records.
std::unique_ptr<ParsedFile> readHeader(const QString& path)
{
    auto result = std::make_unique<ParsedFile>();
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good()) {
        DicomRecordParser::parse(file.getDataset(), result->study, result->series, result->image, path);
        result->loaded = true;
    }
    return result;
}

QString pairKey(const QString& a, const QString& b)
{
    return a + QChar(0) + b;
}

} // namespace

int DataManager::countDicomFiles(const QString& folderPath) const
{
    int count = 0;
    DirectoryWalker::walk(folderPath, [&count](const QString&) { ++count; });
    return count;
}

bool DataManager::loadFilesIntoTempData(const QStringList& files, int* processedCount, int totalCount,
                                        const std::function<bool()>& stop)
{
    // The keys the temporary lists hold, once per load: nothing else changes the lists meanwhile.
    QSet<QString> studies;
    QSet<QString> series;
    QSet<QString> images;
    {
        QMutexLocker lock(&listMutex);
        for (const Study& s : std::as_const(tempStudyList))
            studies.insert(pairKey(s.patientId, s.studyId));
        for (const Series& s : std::as_const(tempSeriesList))
            series.insert(pairKey(s.studyId, s.seriesId));
        for (const Images& i : std::as_const(tempImagesList))
            images.insert(pairKey(i.seriesId, i.sopInstanceUid));
        tempImagesList.reserve(tempImagesList.size() + files.size());
    }
    studies.reserve(studies.size() + 64);
    images.reserve(images.size() + files.size());
    // The headers are read on every core (made on the reading threads, so the memory work is
    // spread over them) and merged here in walk order.
    std::vector<std::unique_ptr<ParsedFile>> parsedFiles(size_t(files.size()));
    const int n = int(files.size());
    const int merged = OrderedParallel::runInOrder(
        n, [&](int i, int) { parsedFiles[size_t(i)] = readHeader(files[i]); },
        [&](int i) {
            const std::unique_ptr<ParsedFile> taken = std::move(parsedFiles[size_t(i)]);
            ParsedFile& parsed = *taken;
            // Files that are not DICOM, or lack a UID, are counted and skipped.
            if (parsed.loaded && !DicomRecordParser::hasIdentifiers(parsed.image)) {
                LogManager::instance()->log(
                    LogManager::Warning,
                    QStringLiteral("[DataManager] 文件缺少检查、序列或图像UID，已跳过: %1").arg(files[i]));
            } else if (parsed.loaded) {
                QMutexLocker lock(&listMutex);
                if (!studies.contains(pairKey(parsed.study.patientId, parsed.study.studyId))) {
                    studies.insert(pairKey(parsed.study.patientId, parsed.study.studyId));
                    tempStudyList.append(std::move(parsed.study));
                }
                if (!series.contains(pairKey(parsed.series.studyId, parsed.series.seriesId))) {
                    series.insert(pairKey(parsed.series.studyId, parsed.series.seriesId));
                    tempSeriesList.append(std::move(parsed.series));
                }
                if (!images.contains(pairKey(parsed.image.seriesId, parsed.image.sopInstanceUid))) {
                    images.insert(pairKey(parsed.image.seriesId, parsed.image.sopInstanceUid));
                    tempImagesList.append(std::move(parsed.image));
                }
            }
            if (processedCount) {
                ++*processedCount;
                if (totalCount > 0)
                    Q_EMIT progressUpdated(*processedCount, totalCount);
            }
            return true;
        },
        [&] { return stop && stop(); });
    return merged == n;
}

bool DataManager::loadDicomDirectoryThreadSafe(const QString& folderPath, int& processedCount, int totalCount,
                                               QObject* controller)
{
    const auto stop = [controller] {
        return controller && controller->property(kInterruptionProperty).toBool();
    };
    QStringList files;
    const DirectoryWalker::Outcome walked =
        DirectoryWalker::walk(folderPath, [&files](const QString& file) { files << file; }, stop);
    if (walked != DirectoryWalker::Outcome::Finished)
        return false;
    return loadFilesIntoTempData(files, &processedCount, totalCount, stop);
}

bool DataManager::loadDicomDirectory(const QString& folderPath)
{
    QStringList files;
    if (DirectoryWalker::walk(folderPath, [&files](const QString& file) { files << file; }) !=
        DirectoryWalker::Outcome::Finished)
        return false;
    return loadFilesIntoTempData(files, nullptr, 0, {});
}
