#include "ZipDicomImporter.h"

#include "ExportFileNames.h"
#include "ImageStoreWriter.h"
#include "ZipArchiveReader.h"
#include "ZipDecryption.h"
#include "ZipEntryName.h"
#include "ZipEntryWriter.h"
#include "ZipImportTexts.h"
#include "foundation/LogManager.h"
#include "foundation/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

const QString ZipDicomImporter::ABORT_MESSAGE = QStringLiteral("已取消");

namespace {

constexpr std::uint64_t kMaxTotalSize = std::uint64_t(1) << 35; // 32 GiB
constexpr double kMaxRatio = 50.0;
constexpr double kSpaceFactor = 1.1;
constexpr int kMethodAes = 99;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

void log(LogManager::LogLevel level, const QString& text, bool ui = false)
{
    LogManager::instance()->log(level, QStringLiteral("[ZipDicomImporter] ") + text, ui);
}

// The storage holding `path`, asked through the nearest folder that exists already.
QStorageInfo storageOf(const QString& path)
{
    QString probe = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            break;
        probe = parent;
    }
    return QStorageInfo(probe);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}


enum class EntryKind { Plain, Encrypted, Unsupported };

// One entry to extract: its record, its decoded name (for log lines) and its target path.
struct PlannedEntry
{
    ZipEntryRecord record;
    QString name;
    QString target;
    EntryKind kind = EntryKind::Plain;
};

// A failure that ended planning: it fails the extraction after the planned entries.
struct PlanStop
{
    bool failed = false;
    QString error;
    QString logText; // logged at level error with UI when not empty
};

enum class EntryState : int { Pending, Done, Failed, Abandoned, Stopped };

struct EntryOutcome
{
    std::atomic<EntryState> state{EntryState::Pending};
    std::atomic<int> checkpoints{0}; // chunks of a plain entry reached, for stop requests
    QString error;                   // written by the worker before the state leaves Pending
    bool logFailure = true;
};

// Extracts planned entries on all cores while the calling thread takes their outcomes in entry
// order (await), so the progress callback, stop requests and failures act exactly as in an
// extraction entry by entry. Each worker reads the archive through its own file handle. A stop
// request is asked only on the calling thread: once for every chunk of a plain entry, at the
// time the entry comes up in order, so the asks and the entry they stop are those of an
// extraction entry by entry. Entries past the first encrypted one wait until it has settled.
// Entries from abandonFrom() on are not started or are broken off;
// finish() waits for the workers and removes the files of entries past that point.
class ParallelExtraction
{
public:
    ParallelExtraction(const QString& zipPath, std::uint64_t archiveSize, const std::vector<PlannedEntry>& entries,
                       const QByteArray& password, bool countCheckpoints)
        : m_zipPath(zipPath), m_archiveSize(archiveSize), m_entries(entries), m_password(password),
          m_countCheckpoints(countCheckpoints), m_outcomes(new EntryOutcome[entries.size()]),
          m_abandonFrom(int(entries.size()))
    {
        for (std::size_t i = 0; i < entries.size() && m_passwordProbe < 0; ++i)
            if (entries[i].kind == EntryKind::Encrypted)
                m_passwordProbe = int(i);
        const int threads = std::min(int(entries.size()), std::max(1, QThread::idealThreadCount()));
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this] { work(); });
    }
    ~ParallelExtraction() { finish(); }
    ParallelExtraction(const ParallelExtraction&) = delete;
    ParallelExtraction& operator=(const ParallelExtraction&) = delete;

    const EntryOutcome& outcome(int index) const { return m_outcomes[std::size_t(index)]; }

    // Waits for entry `index`, asking `stopRequested` (when given) once per chunk it reached.
    // Stopped when a stop was asked for: the entry is then abandoned with all after it.
    EntryState await(int index, const std::function<bool()>& stopRequested)
    {
        EntryOutcome& entry = m_outcomes[std::size_t(index)];
        m_current = index;
        int asked = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::milliseconds(50), [&] {
                    return entry.state != EntryState::Pending || entry.checkpoints > asked;
                });
            }
            const EntryState state = entry.state;
            const int reached = entry.checkpoints;
            for (; stopRequested && asked < reached; ) {
                ++asked;
                if (stopRequested()) {
                    abandonFrom(index);
                    return EntryState::Stopped;
                }
            }
            if (state != EntryState::Pending)
                return state;
        }
    }

    void abandonFrom(int index)
    {
        int current = m_abandonFrom;
        while (index < current && !m_abandonFrom.compare_exchange_weak(current, index)) {
        }
    }

    void finish()
    {
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        for (std::size_t i = std::size_t(std::max(0, m_abandonFrom.load())); i < m_entries.size(); ++i)
            if (m_outcomes[i].state == EntryState::Done && m_entries[i].kind != EntryKind::Unsupported)
                QFile::remove(m_entries[i].target);
    }

private:
    void notify()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    void settle(int index, EntryState state)
    {
        if (state == EntryState::Failed)
            abandonFrom(index + 1);
        m_outcomes[std::size_t(index)].state = state;
        notify();
    }

    void work()
    {
        QFile archive;
        for (;;) {
            const int index = m_next++;
            if (index >= int(m_entries.size()))
                return;
            if (m_passwordProbe >= 0 && index > m_passwordProbe) {
                // The first encrypted entry settles first: a wrong password then fails it alone,
                // instead of every worker's entry at once (each with its own log line).
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] {
                    return m_outcomes[std::size_t(m_passwordProbe)].state != EntryState::Pending;
                });
            }
            if (index >= m_abandonFrom) {
                settle(index, EntryState::Abandoned);
                continue;
            }
            settle(index, extract(index, archive));
        }
    }

    EntryState extract(int index, QFile& archive)
    {
        const PlannedEntry& entry = m_entries[std::size_t(index)];
        EntryOutcome& outcome = m_outcomes[std::size_t(index)];
        if (entry.kind == EntryKind::Unsupported)
            return EntryState::Done;
        // Each worker opens the archive for itself: a plain file only, as the plan's reader did.
        if (!archive.isOpen() && !SafeFile::openRegularFile(archive, m_zipPath, -1)) {
            outcome.error = entry.kind == EntryKind::Encrypted ? ZipImportTexts::readFailed()
                                                                : ZipImportTexts::extractFailed();
            outcome.logFailure = entry.kind != EntryKind::Encrypted;
            return EntryState::Failed;
        }
        const ZipEntryRecord& record = entry.record;
        if (entry.kind == EntryKind::Encrypted) {
            const bool ok =
                record.method == kMethodAes
                    ? ZipDecryption::extractAesEntry(archive, record, m_password, entry.target, &outcome.error)
                    : ZipDecryption::extractZipCryptoEntry(archive, record, m_password, entry.target,
                                                           &outcome.error);
            return ok ? EntryState::Done : EntryState::Failed;
        }
        ZipEntryWriter writer(record.method, record.uncompressedSize, record.crc32, entry.target);
        bool abandoned = false;
        const bool ok = writer.open() &&
                        ZipArchiveReader::readRawEntry(archive, m_archiveSize, record,
                                                       [&](const unsigned char* data, std::size_t length) {
                                                           if (index >= m_abandonFrom) {
                                                               abandoned = true;
                                                               return false;
                                                           }
                                                           if (m_countCheckpoints) {
                                                               ++outcome.checkpoints;
                                                               if (m_current == index)
                                                                   notify();
                                                           }
                                                           return writer.write(data, length);
                                                       }) &&
                        writer.finish();
        if (abandoned) // the unfinished writer leaves no file
            return EntryState::Abandoned;
        if (!ok)
            outcome.error = writer.status() == ZipEntryWriter::Status::WriteFailed
                                ? ZipImportTexts::writeFailed().arg(entry.target)
                                : ZipImportTexts::extractFailed();
        return ok ? EntryState::Done : EntryState::Failed;
    }

    const QString m_zipPath;
    const std::uint64_t m_archiveSize;
    const std::vector<PlannedEntry>& m_entries;
    const QByteArray m_password;
    const bool m_countCheckpoints;
    std::unique_ptr<EntryOutcome[]> m_outcomes;
    std::atomic<int> m_next{0};
    std::atomic<int> m_abandonFrom;
    std::atomic<int> m_current{0};
    int m_passwordProbe = -1; // index of the first encrypted entry
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
};

// Flushes the extracted files to the disk, on all cores, then the folders that hold them (up
// to `root`). False with the first path that could not be flushed.
bool syncToDisk(const QList<QString>& files, const QString& root, QString* failedPath)
{
    std::atomic<int> failedAt{-1};
    const auto count = qint64(files.size());
#pragma omp parallel for schedule(dynamic, 4)
    for (qint64 i = 0; i < count; ++i) {
        const int fd = ::open(QFile::encodeName(files[i]).constData(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        int none = -1;
        if (!ok)
            failedAt.compare_exchange_strong(none, int(i));
    }
    if (failedAt >= 0) {
        *failedPath = files[failedAt];
        return false;
    }
    QSet<QString> folders;
    for (const QString& file : files) {
        QString folder = QFileInfo(file).path();
        while (folder.size() >= root.size() && !folders.contains(folder)) {
            folders.insert(folder);
            if (folder == root)
                break;
            folder = QFileInfo(folder).path();
        }
    }
    for (const QString& folder : std::as_const(folders)) {
        if (!ImageStoreWriter::syncFolder(QFile::encodeName(folder))) {
            *failedPath = folder;
            return false;
        }
    }
    return true;
}

} // namespace

bool ZipDicomImporter::isZipFile(const QString& path)
{
    // A FIFO or a device chosen as the archive is never opened (the open of a FIFO blocks).
    QFile file;
    if (!SafeFile::openRegularFile(file, path, -1))
        return false;
    return file.read(4) == QByteArrayLiteral("PK\x03\x04");
}

int ZipDicomImporter::countEntries(const QString& zipPath, QString* error)
{
    ZipArchiveReader reader;
    if (!reader.open(zipPath)) {
        setError(error, ZipImportTexts::archiveUnreadable());
        log(LogManager::Error, QStringLiteral("无法打开压缩包: %1").arg(zipPath), true);
        return -1;
    }
    return reader.entryCount();
}

bool ZipDicomImporter::containsEncrypted(const QString& zipPath, QString* error)
{
    ZipArchiveReader reader;
    if (!reader.open(zipPath)) {
        setError(error, ZipImportTexts::archiveUnreadable());
        return false;
    }
    for (int i = 0; i < reader.entryCount(); ++i) {
        ZipEntryRecord record;
        if (reader.entryRecord(i, &record) && record.isEncrypted && !record.isDirectory) {
            log(LogManager::Info, QStringLiteral("containsEncrypted: %1 含加密条目 (method=%2)")
                                      .arg(zipPath, QString::number(record.method)));
            return true;
        }
    }
    return false;
}

bool ZipDicomImporter::verifyPassword(const QString& zipPath, const QString& password, QString* error)
{
    ZipEntryRecord first;
    {
        ZipArchiveReader reader;
        if (!reader.open(zipPath)) {
            setError(error, ZipImportTexts::archiveUnreadable());
            return false;
        }
        bool found = false;
        for (int i = 0; i < reader.entryCount() && !found; ++i) {
            ZipEntryRecord record;
            if (reader.entryRecord(i, &record) && record.isEncrypted && !record.isDirectory) {
                first = record;
                found = true;
            }
        }
        if (!found)
            return true;
    }
    const QByteArray bytes = password.toUtf8();
    if (first.method == kMethodAes)
        return ZipDecryption::aesPasswordCheck(zipPath, first, bytes, error);
    if (first.crc32 == 0) {
        log(LogManager::Info, QStringLiteral("verifyPassword: 数据描述符条目，跳过预校验: %1").arg(zipPath));
        return true;
    }
    return ZipDecryption::zipCryptoHeaderCheck(zipPath, first, bytes, error);
}

QString ZipDicomImporter::defaultExtractRoot()
{
    // The program folder is an installation folder here: extraction goes to the user's own
    // cache folder (owner-only), and to the system temporary folder only when that fails.
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        application = QStringLiteral("Zerova");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        const QString candidate = cache + QLatin1Char('/') + application + QStringLiteral("/zip_import_tmp");
        if (QDir().mkpath(candidate)
            && QFile::setPermissions(candidate, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner)
            && QFileInfo(candidate).isWritable())
            return candidate;
    }
    log(LogManager::Info, QStringLiteral("缓存目录不可写，解压目录降级为系统临时目录"));
    return QDir::tempPath();
}

QList<QString> ZipDicomImporter::extractAll(const QString& zipPath, const QString& destDir,
                                            const std::function<bool(int, int)>& progress, QString* error,
                                            bool* cancelled, const QString& password,
                                            const std::function<bool()>& stopRequested)
{
    if (cancelled)
        *cancelled = false;
    if (QDir::cleanPath(destDir).isEmpty()) {
        // An empty destination would put every entry below the file system's root.
        setError(error, ZipImportTexts::writeFailed().arg(destDir));
        return {};
    }
    ZipArchiveReader reader;
    if (!reader.open(zipPath)) {
        setError(error, ZipImportTexts::archiveUnreadable());
        log(LogManager::Error, QStringLiteral("无法打开压缩包: %1").arg(zipPath), true);
        return {};
    }

    // Limits from the central directory, before anything is written.
    const int n = reader.entryCount();
    const std::uint64_t archiveSize = reader.archiveSize();
    std::uint64_t total = 0;
    int encrypted = 0;
    for (int i = 0; i < n; ++i) {
        ZipEntryRecord record;
        if (!reader.entryRecord(i, &record) || record.isDirectory)
            continue;
        if (record.isEncrypted)
            ++encrypted;
        total = saturatingAdd(total, record.uncompressedSize);
    }
    if (n > 0 && encrypted > 0 && password.isEmpty()) {
        setError(error, ZipImportTexts::passwordRequired());
        log(LogManager::Info, QStringLiteral("加密压缩包未提供口令: %1").arg(zipPath));
        return {};
    }
    if (total > kMaxTotalSize) {
        setError(error, ZipImportTexts::totalTooLarge());
        log(LogManager::Error, QStringLiteral("解压总量超限: %1 bytes").arg(total), true);
        return {};
    }
    if (archiveSize != 0 && static_cast<double>(total) / static_cast<double>(archiveSize) > kMaxRatio) {
        setError(error, ZipImportTexts::ratioTooHigh());
        log(LogManager::Error, QStringLiteral("压缩比超限: %1").arg(zipPath), true);
        return {};
    }
    const QStorageInfo storage = storageOf(destDir);
    if (storage.isValid() && storage.bytesAvailable() >= 0) {
        const auto need = static_cast<qint64>(static_cast<double>(total) * kSpaceFactor);
        if (storage.bytesAvailable() < need) {
            setError(error, ZipImportTexts::diskFull().arg(total >> 20));
            log(LogManager::Error,
                QStringLiteral("磁盘空间不足: 需要 %1 bytes, 可用 %2 bytes")
                    .arg(total)
                    .arg(storage.bytesAvailable()),
                true);
            return {};
        }
    }

    const QString root = QDir::cleanPath(destDir);
    QDir().mkpath(root);
    const QString rootPrefix = root + QLatin1Char('/');
    log(LogManager::Info, QStringLiteral("开始解压: %1 (共 %2 个条目, 解压后约 %3 MB)")
                              .arg(zipPath, QString::number(n), QString::number(total >> 20)));

    // Names, targets and folders are settled in entry order first; a record that cannot be read
    // or a path that leaves the folder ends the plan there and fails the extraction once the
    // entries before it are out, as it would entry by entry.
    std::vector<PlannedEntry> planned;
    PlanStop planStop;
    QSet<QString> taken;
    int unnamed = 0;
    for (int i = 0; i < n; ++i) {
        PlannedEntry entry;
        if (!reader.entryRecord(i, &entry.record)) {
            planStop = {true, ZipImportTexts::recordUnreadable(), QString()};
            break;
        }
        const ZipEntryRecord& record = entry.record;
        QString name = ZipEntryName::decode(record.rawName);
        if (name.isEmpty())
            name = ZipEntryName::unnamed(++unnamed, record.rawName);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));

        // ".." components are skipped with the hidden ones; a leading "/" only roots the name
        // in the extraction folder. What still leaves it after cleaning refuses the archive.
        if (ZipEntryName::isSkipped(name, record.isDirectory))
            continue;
        QString target = QDir::cleanPath(rootPrefix + name);
        if (!target.startsWith(rootPrefix)) {
            planStop = {true, ZipImportTexts::illegalPath(), QStringLiteral("zip-slip拦截: %1").arg(name)};
            break;
        }
        // A second entry of the same name keeps the first file: it gets a numbered name.
        if (taken.contains(target)) {
            const QFileInfo info(target);
            target = ExportFileNames::uniquePath(info.path(), info.fileName(), taken);
            log(LogManager::Warning, QStringLiteral("条目重名，另存为: %1 -> %2").arg(name, target), true);
        }
        taken.insert(target);
        QDir().mkpath(QFileInfo(target).path());
        entry.name = name;
        entry.target = target;
        entry.kind = record.isEncrypted ? EntryKind::Encrypted
                                        : (record.isSupported ? EntryKind::Plain : EntryKind::Unsupported);
        planned.push_back(std::move(entry));
    }

    ParallelExtraction extraction(zipPath, archiveSize, planned, password.toUtf8(), bool(stopRequested));
    QList<QString> extracted;
    int processed = 0;
    bool failed = false;
    bool stopped = false;
    for (int i = 0; i < int(planned.size()); ++i) {
        const PlannedEntry& entry = planned[std::size_t(i)];
        const EntryState state = extraction.await(i, stopRequested);
        if (state == EntryState::Stopped) { // a stop asked for while the entry streamed out
            stopped = true;
            break;
        }
        if (state != EntryState::Done) {
            const EntryOutcome& outcome = extraction.outcome(i);
            setError(error, outcome.error);
            if (outcome.logFailure)
                log(LogManager::Error,
                    (entry.kind == EntryKind::Encrypted ? QStringLiteral("加密条目解密失败: %1")
                                                        : QStringLiteral("解压条目失败: %1"))
                        .arg(entry.name),
                    true);
            extraction.abandonFrom(i + 1);
            failed = true;
            break;
        }
        if (entry.kind == EntryKind::Unsupported) {
            // Shown to the user as well: a skipped file is data that does not arrive.
            log(LogManager::Warning, QStringLiteral("跳过不支持的压缩方式条目: %1").arg(entry.name), true);
            ++processed;
            continue;
        }
        extracted.append(entry.target);
        ++processed;
        if (progress && (processed % 10 == 0 || processed == n)) {
            if (!progress(processed, n)) {
                extraction.abandonFrom(i + 1);
                stopped = true;
                break;
            }
        }
    }
    if (!failed && !stopped && planStop.failed) {
        setError(error, planStop.error);
        if (!planStop.logText.isEmpty())
            log(LogManager::Error, planStop.logText, true);
        failed = true;
    }
    // Entries that were written past the point where the extraction ended go again, so the
    // folder holds what an entry-by-entry extraction would have left.
    extraction.finish();
    reader.close();
    if (stopped) {
        setError(error, ABORT_MESSAGE);
        if (cancelled)
            *cancelled = true;
        log(LogManager::Info, QStringLiteral("用户中止解压"));
        return extracted;
    }
    if (failed)
        return {};
    // The files are flushed to the disk once for the archive, before the import reads them.
    QString unsynced;
    if (!syncToDisk(extracted, root, &unsynced)) {
        setError(error, ZipImportTexts::writeFailed().arg(unsynced));
        log(LogManager::Error, QStringLiteral("解压文件写入磁盘失败: %1").arg(unsynced), true);
        return {};
    }
    log(LogManager::Info,
        QStringLiteral("解压完成: 共解压 %1 个文件到 %2").arg(QString::number(extracted.size()), root));
    return extracted;
}
