#include "ZipDicomImporter.h"

#include "ExportFileNames.h"
#include "ZipArchiveReader.h"
#include "ZipDecryption.h"
#include "ZipEntryName.h"
#include "ZipEntryWriter.h"
#include "ZipImportTexts.h"
#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>

#include <limits>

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

} // namespace

bool ZipDicomImporter::isZipFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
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
    QFile archive(zipPath); // direct reads of encrypted entries, opened on the first one
    const QByteArray passwordBytes = password.toUtf8();

    QList<QString> extracted;
    QSet<QString> taken;
    int processed = 0;
    int unnamed = 0;
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        ZipEntryRecord record;
        if (!reader.entryRecord(i, &record)) {
            setError(error, ZipImportTexts::recordUnreadable());
            failed = true;
            break;
        }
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
            setError(error, ZipImportTexts::illegalPath());
            log(LogManager::Error, QStringLiteral("zip-slip拦截: %1").arg(name), true);
            failed = true;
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

        if (record.isEncrypted) {
            if (!archive.isOpen() && !archive.open(QIODevice::ReadOnly)) {
                setError(error, ZipImportTexts::readFailed());
                failed = true;
                break;
            }
            const bool ok =
                record.method == kMethodAes
                    ? ZipDecryption::extractAesEntry(archive, record, passwordBytes, target, error)
                    : ZipDecryption::extractZipCryptoEntry(archive, record, passwordBytes, target, error);
            if (!ok) {
                log(LogManager::Error, QStringLiteral("加密条目解密失败: %1").arg(name), true);
                failed = true;
                break;
            }
        } else if (!record.isSupported) {
            // Shown to the user as well: a skipped file is data that does not arrive.
            log(LogManager::Warning, QStringLiteral("跳过不支持的压缩方式条目: %1").arg(name), true);
            ++processed;
            continue;
        } else {
            ZipEntryWriter writer(record.method, record.uncompressedSize, record.crc32, target);
            // A stop request is honoured inside a long entry too, not only between entries.
            bool stopped = false;
            const bool ok = writer.open() &&
                            reader.readRawEntry(record,
                                                [&](const unsigned char* data, std::size_t length) {
                                                    if (stopRequested && stopRequested()) {
                                                        stopped = true;
                                                        return false;
                                                    }
                                                    return writer.write(data, length);
                                                }) &&
                            writer.finish();
            if (stopped) { // the unfinished writer leaves no file
                setError(error, ABORT_MESSAGE);
                if (cancelled)
                    *cancelled = true;
                log(LogManager::Info, QStringLiteral("用户中止解压"));
                reader.close();
                return extracted;
            }
            if (!ok) {
                setError(error, writer.status() == ZipEntryWriter::Status::WriteFailed
                                    ? ZipImportTexts::writeFailed().arg(target)
                                    : ZipImportTexts::extractFailed());
                log(LogManager::Error, QStringLiteral("解压条目失败: %1").arg(name), true);
                failed = true;
                break;
            }
        }

        extracted.append(target);
        ++processed;
        if (progress && (processed % 10 == 0 || processed == n)) {
            if (!progress(processed, n)) {
                setError(error, ABORT_MESSAGE);
                if (cancelled)
                    *cancelled = true;
                log(LogManager::Info, QStringLiteral("用户中止解压"));
                reader.close();
                return extracted;
            }
        }
    }
    reader.close();
    if (failed)
        return {};
    log(LogManager::Info,
        QStringLiteral("解压完成: 共解压 %1 个文件到 %2").arg(QString::number(extracted.size()), root));
    return extracted;
}
