// DataManager: loading folder trees into the temporary data.
//
// The tree is walked first; then the files' headers are read on every core while the calling
// thread merges the records in walk order (so the first file of a study still provides its
// values) through hash sets of the keys the temporary lists hold, counts and reports progress,
// and looks at the stop request before every file.
#include "DataManager.h"

#include "DicomRecordParser.h"
#include "DirectoryWalker.h"

#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// Reads the headers of `files` on a pool of threads, handing them out in order.
class ParallelHeaderReader
{
public:
    explicit ParallelHeaderReader(const QStringList& files)
        : files(files), results(size_t(files.size())), ready(std::make_unique<std::atomic<bool>[]>(size_t(files.size())))
    {
        for (qsizetype i = 0; i < files.size(); ++i)
            ready[i].store(false);
        const int threads = std::max(1, std::min<int>(QThread::idealThreadCount(), int(files.size())));
        pool.setMaxThreadCount(threads);
        for (int t = 0; t < threads; ++t)
            pool.start([this] { work(); });
    }
    ~ParallelHeaderReader()
    {
        cancelled.store(true);
        pool.waitForDone();
    }

    // The records of file `i`, once read (waits for them); handed over to the caller.
    std::unique_ptr<ParsedFile> take(qsizetype i)
    {
        if (!ready[i].load()) {
            std::unique_lock<std::mutex> lock(mutex);
            awaited = i;
            done.wait(lock, [&] { return ready[i].load(); });
            awaited = -1;
        }
        return std::move(results[size_t(i)]);
    }

private:
    void work()
    {
        for (;;) {
            const qsizetype i = next.fetch_add(1);
            if (i >= files.size() || cancelled.load())
                return;
            // Made here, on the reading thread, so the memory work is spread over the threads.
            auto result = std::make_unique<ParsedFile>();
            DcmFileFormat file;
            if (file.loadFile(QFile::encodeName(files[i]).constData(), EXS_Unknown, EGL_noChange, 4096,
                              ERM_autoDetect)
                    .good()) {
                DicomRecordParser::parse(file.getDataset(), result->study, result->series, result->image, files[i]);
                result->loaded = true;
            }
            results[size_t(i)] = std::move(result);
            // Only the file the caller waits for wakes it (waking it for every file costs the
            // readers more than the reading).
            bool wake;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ready[i].store(true);
                wake = awaited == i;
            }
            if (wake)
                done.notify_one();
        }
    }

    const QStringList files;
    std::vector<std::unique_ptr<ParsedFile>> results;
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::atomic<qsizetype> next{0};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable done;
    qsizetype awaited = -1; // the file take() waits for (guarded by mutex)
    QThreadPool pool;
};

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
    ParallelHeaderReader reader(files);
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (stop && stop())
            return false;
        const std::unique_ptr<ParsedFile> taken = reader.take(i);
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
    }
    return true;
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
