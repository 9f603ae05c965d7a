// DataManager: bulk imports of record sets. The records are screened (nothing stored is
// re-pointed), the files are copied into the image store and given thumbnails on worker
// threads while the manager's thread keeps handling events, and then every row is written in
// one transaction without handling events, so no other import can meet that transaction open.
#include "DataManager.h"

#include "ImageStorePath.h"
#include "ImageStoreWriter.h"
#include "ImportScreen.h"
#include "StudyRowWriter.h"
#include "ThumbnailManager.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QSize>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

// Tasks on a pool of their own while this thread handles events: started at once, waited for
// in stages. A task calls wake() when it ends a stage, so the waiting thread looks at once.
class WorkerRun
{
public:
    // Starts `task` on `threads` threads; it is handed this run (to wake the waiting thread).
    WorkerRun(int threads, const std::function<void(WorkerRun&)>& task) : remaining(threads)
    {
        pool.setMaxThreadCount(threads);
        for (int t = 0; t < threads; ++t) {
            pool.start([this, task] {
                task(*this);
                remaining.fetch_sub(1);
                wake();
            });
        }
    }
    ~WorkerRun() { pool.waitForDone(); }
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // Thread-safe: the waiting thread checks its condition now.
    void wake()
    {
        QMetaObject::invokeMethod(&loop, [this] { check(); }, Qt::QueuedConnection);
    }
    bool finished() const { return remaining.load() == 0; }

    // Handles this thread's events until `done` answers true: asked at every wake() and every
    // 15 ms, each time after `poll` (which shows progress).
    template <typename Done, typename Poll> void waitFor(Done done, Poll poll)
    {
        current = [done, poll] {
            poll();
            return done();
        };
        if (!current()) {
            QTimer timer;
            timer.setInterval(15);
            QObject::connect(&timer, &QTimer::timeout, &loop, [this] { check(); });
            timer.start();
            loop.exec();
        }
        current = nullptr;
    }
    template <typename Poll> void finish(Poll poll)
    {
        waitFor([this] { return finished(); }, poll);
        pool.waitForDone();
    }

private:
    void check()
    {
        if (current && current())
            loop.quit();
    }

    QEventLoop loop;
    std::function<bool()> current; // used on the waiting thread only
    std::atomic<int> remaining;
    QThreadPool pool;
};

enum class CopyFailure : int { None = 0, Folder, TargetNotReplaceable, Copy };

// The copies and thumbnails of one import, shared by its worker threads. Each thread copies
// images, claimed in list order, until none is left; after a failure no image behind it is
// started, so every image before the first failure is copied. Then the threads make the
// thumbnails of the copies, claimed in the same order, while the rows are written (none after a
// failed copy: that import stores nothing).
struct StoreCopyJob
{
    QList<Images> images; // the incoming records, only read here (the threads share the list)
    QList<bool> skip;     // refused by the screen: neither copied nor written
    QString root;
    ThumbnailManager* thumbnails = nullptr; // null: no thumbnails
    std::unique_ptr<std::atomic<int>[]> state;  // 0 pending, 1 done (copy and thumbnail), 2 failed
    std::unique_ptr<std::atomic<int>[]> copied; // 0 pending, 1 copied or skipped, 2 failed
    std::unique_ptr<char[]> created;
    std::unique_ptr<quint64[]> inodes; // of the files this import created
    std::unique_ptr<CopyFailure[]> failure;
    std::unique_ptr<QString[]> targets; // the store path of each image copied
    std::unique_ptr<QString[]> folders;
    std::atomic<int> nextCopy{0};
    std::atomic<int> nextThumbnail{0};
    std::atomic<int> firstFailure{INT_MAX};
    // Series folders made and checked by this import: the images after the first of a folder
    // need neither again.
    QMutex folderMutex;
    QSet<QString> readyFolders;
    std::atomic<int> copyingThreads{0};

    void prepare()
    {
        const qsizetype n = images.size();
        state = std::make_unique<std::atomic<int>[]>(size_t(n));
        copied = std::make_unique<std::atomic<int>[]>(size_t(n));
        created = std::make_unique<char[]>(size_t(n));
        inodes = std::make_unique<quint64[]>(size_t(n));
        failure = std::make_unique<CopyFailure[]>(size_t(n));
        targets = std::make_unique<QString[]>(size_t(n));
        folders = std::make_unique<QString[]>(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            state[i].store(0);
            copied[i].store(0);
            created[i] = 0;
            failure[i] = CopyFailure::None;
        }
    }

    void fail(int index, CopyFailure why)
    {
        failure[index] = why;
        int seen = firstFailure.load();
        while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
        }
        copied[index].store(2);
        state[index].store(2);
    }

    void copyOne(int i)
    {
        const Images& image = images.at(i);
        if (skip.at(i)) {
            copied[i].store(1);
            state[i].store(1);
            return;
        }
        const QString target =
            ImageStorePath::dicomFilePath(root, image.studyId, image.seriesId, image.sopInstanceUid);
        folders[i] = QFileInfo(target).absolutePath();
        if (target.isEmpty() || !prepareFolder(folders[i], target)) {
            fail(i, CopyFailure::Folder);
            return;
        }
        bool wasCreated = false;
        quint64 inode = 0;
        switch (ImageStoreWriter::copy(image.filePath, target, false, &wasCreated, &inode)) {
        case ImageStoreWriter::Result::Copied:
        case ImageStoreWriter::Result::SameFile: break;
        case ImageStoreWriter::Result::TargetNotReplaceable: fail(i, CopyFailure::TargetNotReplaceable); return;
        case ImageStoreWriter::Result::CopyFailed: fail(i, CopyFailure::Copy); return;
        }
        created[i] = wasCreated ? 1 : 0;
        inodes[i] = wasCreated ? inode : 0; // not the target's now: another writer may have replaced it
        targets[i] = target;
        copied[i].store(1);
        if (!thumbnails)
            state[i].store(1);
    }

    void thumbnailOne(int i)
    {
        if (skip.at(i))
            return;
        // Another thread may still be copying it.
        int copy;
        while ((copy = copied[i].load()) == 0)
            QThread::yieldCurrentThread();
        if (copy != 1)
            return;
        const Images& image = images.at(i);
        // A thumbnail that cannot be made is reported; the import goes on.
        if (thumbnails->generateThumbnail(targets[i], QSize(100, 100), image.studyId, image.seriesId,
                                          image.sopInstanceUid)
                .isEmpty())
            log(LogManager::Error, QStringLiteral("Failed to generate thumbnail for%1").arg(targets[i]), true);
        state[i].store(1);
    }

    // Makes the series folder of `target`, once per import.
    bool prepareFolder(const QString& folder, const QString& target)
    {
        {
            QMutexLocker lock(&folderMutex);
            if (readyFolders.contains(folder))
                return true;
        }
        // Checked before anything is created (a planted link would lead mkpath out) and again after.
        if (!ImageStorePath::isInside(root, target) || !QDir().mkpath(folder) || !QFileInfo(folder).isDir() ||
            !ImageStorePath::isInside(root, target))
            return false;
        QMutexLocker lock(&folderMutex);
        readyFolders.insert(folder);
        return true;
    }

    // One thread's part: copies, then (after `copiesDone`) thumbnails.
    void work(const std::function<void()>& copiesDone)
    {
        const int n = int(images.size());
        for (int i = nextCopy.fetch_add(1); i < n && i <= firstFailure.load(); i = nextCopy.fetch_add(1))
            copyOne(i);
        copyingThreads.fetch_sub(1);
        copiesDone();
        if (!thumbnails)
            return;
        for (int i = nextThumbnail.fetch_add(1); i < n && firstFailure.load() == INT_MAX;
             i = nextThumbnail.fetch_add(1))
            thumbnailOne(i);
    }
    bool copiesFinished() const { return copyingThreads.load() == 0; }

    // Only files this import created and nobody claimed since (`remove` checks).
    void removeCreated(const std::function<void(const QString&, quint64)>& remove)
    {
        for (qsizetype i = 0; i < images.size(); ++i) {
            if (created[i])
                remove(targets[i], inodes[i]);
        }
    }
};

} // namespace

bool DataManager::isImportRunning() const
{
    return bulkImportRunning;
}

bool DataManager::importRecordsToDatabase(const ImportRecords& records, bool copyIntoStore, bool thumbnails,
                                          const std::function<void(int, int)>& progress, ImportRecords* refused)
{
    if (refused)
        *refused = ImportRecords();
    if (bulkImportRunning) {
        log(LogManager::Error, QStringLiteral("[DataManager] 另一个导入正在进行，请稍后再试"), true);
        return false;
    }
    if (!database.isOpen()) {
        log(LogManager::Error, QStringLiteral("数据库未打开"));
        return false;
    }
    bulkImportRunning = true;
    struct Running
    {
        bool& flag;
        ~Running() { flag = false; }
    } running{bulkImportRunning};

    const QString root = getDatabaseRootPath();
    if (copyIntoStore && !QDir().mkpath(root))
        return false;

    ImportRecords dropped;
    ImportRecords accepted;
    QList<bool> imageAccepted;
    {
        QList<Study> storedStudies;
        QList<Series> storedSeries;
        QList<Images> storedImages;
        {
            QMutexLocker lock(&listMutex);
            storedStudies = studyList;
            storedSeries = seriesList;
            storedImages = imagesList;
        }
        const auto screenRecords = [&] {
            ImportScreen screen(storedStudies, storedSeries, storedImages);
            accepted = screen.screen(records, &dropped, &imageAccepted);
        };
        if (copyIntoStore) {
            // Indexing a large store's keys takes a while: off this thread, which handles events
            // meanwhile as it does during the copies (what is stored meanwhile is caught by the
            // row writer as a conflict).
            WorkerRun screening(1, [&screenRecords](WorkerRun&) { screenRecords(); });
            screening.finish([] {});
        } else {
            screenRecords();
        }
    }

    const int total = int(records.studies.size() + records.series.size() + records.images.size());
    int done = 0;
    const auto step = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ++done;
            if (progress)
                progress(done, total);
        }
    };
    step(int(records.studies.size() + records.series.size()));

    // ---- copies and thumbnails, off this thread ----
    // Images keep their incoming order (the caller's instance order); refused ones are skipped.
    StoreCopyJob job;
    job.images = records.images;
    job.skip.reserve(imageAccepted.size());
    for (const bool acceptedImage : std::as_const(imageAccepted))
        job.skip.append(!acceptedImage);
    job.root = root;
    job.thumbnails = thumbnails ? thumbnailManager : nullptr;
    job.prepare();
    const int n = int(job.images.size());

    // Progress follows the images done in order; the waits keep the window alive meanwhile.
    int prefix = 0;
    const auto advance = [&] {
        while (prefix < n && job.state[prefix].load() == 1) {
            ++prefix;
            step(1);
        }
    };
    std::unique_ptr<WorkerRun> workers;
    // Waits for the thumbnails still being made (before copies are removed, and before the import
    // reports its end, when the pictures are expected to be there).
    const auto finishWorkers = [&] {
        if (workers)
            workers->finish(advance);
        workers.reset();
        advance();
    };
    const auto removeCopies = [&] {
        finishWorkers();
        job.removeCreated([this](const QString& path, quint64 inode) { removeUnclaimedCopy(path, inode); });
    };

    if (copyIntoStore && n > 0) {
        const int threads = std::max(1, std::min(QThread::idealThreadCount(), n));
        job.copyingThreads.store(threads);
        workers = std::make_unique<WorkerRun>(threads, [&job](WorkerRun& run) { job.work([&run] { run.wake(); }); });
        workers->waitFor([&job] { return job.copiesFinished(); }, advance);

        const int failedAt = job.firstFailure.load();
        if (failedAt < n) {
            const Images& failed = job.images.at(failedAt);
            const QString source = failed.filePath;
            const QString target =
                ImageStorePath::dicomFilePath(root, failed.studyId, failed.seriesId, failed.sopInstanceUid);
            QString reason;
            switch (job.failure[failedAt]) {
            case CopyFailure::Folder:
                log(LogManager::Error, QStringLiteral("无法创建序列目录:%1").arg(job.folders[failedAt]), true);
                reason = QStringLiteral("无法创建序列目录");
                break;
            case CopyFailure::TargetNotReplaceable:
                log(LogManager::Error, QStringLiteral("无法删除已存在的目标文件:%1").arg(target), true);
                reason = QStringLiteral("无法删除已存在的目标文件");
                break;
            default:
                log(LogManager::Error, QStringLiteral("无法复制文件介%1到%2").arg(source, target), true);
                reason = QStringLiteral("无法复制DICOM文件");
                break;
            }
            log(LogManager::Error, QStringLiteral("导入数据时发生错误:%1").arg(reason));
            removeCopies();
            return false;
        }
        // The copies reach the disk together, before the rows that name them (flushed off this
        // thread too: it takes as long as the disk needs).
        std::atomic<bool> synced{false};
        WorkerRun flush(1, [&synced, &root](WorkerRun&) { synced.store(ImageStoreWriter::syncStore(root)); });
        flush.finish(advance);
        if (!synced.load()) {
            log(LogManager::Error, QStringLiteral("无法将导入的文件写入磁盘:%1").arg(root), true);
            log(LogManager::Error, QStringLiteral("导入数据时发生错误:%1").arg(QStringLiteral("无法将导入的文件写入磁盘")));
            removeCopies();
            return false;
        }
    } else {
        step(n);
    }

    // ---- rows, in one transaction, without handling events ----
    // Inside a transaction a caller opened the rows join it (a savepoint undoes ours alone).
    const bool joined = transactionOpen();
    const QString begin = joined ? QStringLiteral("SAVEPOINT zerova_import") : QStringLiteral("BEGIN IMMEDIATE");
    const QString commit = joined ? QStringLiteral("RELEASE zerova_import") : QStringLiteral("COMMIT");
    const auto rollback = [&] {
        if (joined) {
            execStatement(QStringLiteral("ROLLBACK TO zerova_import"));
            execStatement(QStringLiteral("RELEASE zerova_import"));
        } else {
            execStatement(QStringLiteral("ROLLBACK"));
        }
    };
    if (!execStatement(begin)) {
        log(LogManager::Error, QStringLiteral("无法开始数据库事务"));
        if (copyIntoStore)
            removeCopies();
        return false;
    }
    QList<QString> refusedCopies; // copies of refused images, removed once no thread reads them
    const auto removeRefusedCopies = [&] {
        for (const QString& path : std::as_const(refusedCopies))
            removeUnclaimedCopy(path, 0);
    };
    const auto fail = [&](const QString& reason) {
        rollback();
        log(LogManager::Error, QStringLiteral("导入数据时发生错误:%1").arg(reason));
        // Copies no committed row points at; files that replaced an earlier copy of the same
        // instance stay, since the earlier row still names them.
        if (copyIntoStore) {
            removeCopies();
            removeRefusedCopies();
        }
        return false;
    };

    StudyRowWriter writer(database);
    QString error;
    QList<Study> writtenStudies;
    QList<Series> writtenSeries;
    QList<qsizetype> writtenImages; // indices into the rows remembered below
    QList<Images> storedCopies;     // with copies: the records with their store paths, in order
    storedCopies.reserve(copyIntoStore ? n : 0);
    // Writes each record; a conflict refuses it (for the user to see), a failure ends the import.
    const auto writeAll = [&](const auto& records, auto write, auto& written, auto& refusedRecords,
                              const QString& table, auto key) {
        for (const auto& record : records) {
            switch (write(record)) {
            case StudyRowWriter::Outcome::Written: written.append(record); break;
            case StudyRowWriter::Outcome::Conflict:
                log(LogManager::Warning, QStringLiteral("[DataManager] %1，未导入").arg(error), true);
                refusedRecords.append(record);
                break;
            case StudyRowWriter::Outcome::Failed:
                log(LogManager::Error, QStringLiteral("插入%1数据失败:%2").arg(table, error));
                return fail(QStringLiteral("写入%1数据失败: %2").arg(table, key(record)));
            }
        }
        return true;
    };
    if (!writeAll(
            accepted.studies, [&](const Study& r) { return writer.writeStudy(r, &error); }, writtenStudies,
            dropped.studies, QStringLiteral("Study"), [](const Study& r) { return r.studyId; }) ||
        !writeAll(
            accepted.series, [&](const Series& r) { return writer.writeSeries(r, &error); }, writtenSeries,
            dropped.series, QStringLiteral("Series"), [](const Series& r) { return r.seriesId; }))
        return false;
    for (int i = 0; i < n; ++i) {
        if (job.skip.at(i))
            continue;
        // The record as stored: for a copy, its store path.
        Images copied;
        if (copyIntoStore) {
            copied = job.images.at(i);
            copied.filePath = job.targets[i];
            storedCopies.append(copied);
        }
        const Images& stored = copyIntoStore ? copied : job.images.at(i);
        switch (writer.writeImage(stored, &error)) {
        case StudyRowWriter::Outcome::Written: writtenImages.append(copyIntoStore ? storedCopies.size() - 1 : i); break;
        case StudyRowWriter::Outcome::Conflict:
            // Stored meanwhile under another owner: the newcomer's copy goes again.
            log(LogManager::Warning, QStringLiteral("[DataManager] %1，未导入").arg(error), true);
            dropped.images.append(records.images.at(i));
            if (copyIntoStore && job.created[i]) {
                refusedCopies.append(stored.filePath);
                job.created[i] = 0;
            }
            break;
        case StudyRowWriter::Outcome::Failed:
            log(LogManager::Error, QStringLiteral("插入Images数据失败:%1").arg(error));
            return fail(QStringLiteral("写入Images数据失败: %1").arg(stored.sopInstanceUid));
        }
    }
    if (!execStatement(commit)) {
        log(LogManager::Error, QStringLiteral("无法提交数据库事务"));
        return fail(QStringLiteral("无法提交数据库事务"));
    }
    finishWorkers();
    removeRefusedCopies();

    // Memory follows only what was committed.
    for (const Study& study : writtenStudies)
        rememberStudy(study);
    for (const Series& s : writtenSeries)
        rememberSeries(s);
    const QList<Images>& rows = copyIntoStore ? storedCopies : job.images;
    if (writtenImages.size() == rows.size()) {
        rememberImages(rows); // every one of them: the list itself, not a copy
    } else {
        QList<Images> written;
        written.reserve(writtenImages.size());
        for (const qsizetype i : std::as_const(writtenImages))
            written.append(rows.at(i));
        rememberImages(written);
    }
    if (refused)
        *refused = dropped;
    return true;
}
