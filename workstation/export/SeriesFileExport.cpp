#include "SeriesFileExport.h"

#include "anonymize/BatchAnonymizeWorker.h"
#include "anonymize/DcmAnonymizer.h"

#include "foundation/LogManager.h"
#include "foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

// Copies the bytes of `source` into `destination` under a temporary name renamed when complete
// (a full disk leaves no part of a file under its final name, and the part is removed); the kernel copies the bytes
// where it can, else 1 MiB blocks go through user space.
bool copyContents(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo target(destination);
    QTemporaryFile out(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part-XXXXXX"));
    if (!out.open())
        return false;
    qint64 remaining = in.size();
    bool kernel = true;
    while (remaining > 0 && kernel) {
        const ssize_t done = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, size_t(qMin<qint64>(remaining, 1 << 30)), 0);
        if (done <= 0)
            kernel = false;
        else
            remaining -= done;
    }
    if (remaining > 0) {
        // Whatever the kernel copied is skipped in the source as it was written to the target.
        if (!in.seek(in.size() - remaining) || !out.seek(in.size() - remaining))
            return false;
        QByteArray block(1 << 20, Qt::Uninitialized);
        while (remaining > 0) {
            const qint64 read = in.read(block.data(), qMin<qint64>(block.size(), remaining));
            if (read <= 0 || out.write(block.constData(), read) != read)
                return false;
            remaining -= read;
        }
    }
    // Like a plain copy, not forced to the disk: an export is a copy the user can repeat.
    if (!out.flush() || !out.rename(destination))
        return false;
    out.setAutoRemove(false);
    // The temporary file was made owner-only: the copy gets the modes of a file the user makes.
    return PrivateFiles::followUserMask(destination);
}

void logWarning(const QString& text)
{
    LogManager::instance()->log(LogManager::Warning, text, true);
}

} // namespace

SeriesFileExport::SeriesFileExport(const ExportFilePairs& files, const QString& root, bool anonymize)
    : files(files), root(QDir::cleanPath(root)), anonymize(anonymize)
{
}

SeriesFileExport::~SeriesFileExport()
{
    discardStaging();
}

bool SeriesFileExport::complete() const
{
    return copyFailedCount == 0 && anonymizeFailedCount == 0 && exportedCount == files.size();
}

bool SeriesFileExport::isInside(const QString& path, const QString& root)
{
    return BatchAnonymizeWorker::pathInside(path, root);
}

std::unique_ptr<DcmAnonymizer> SeriesFileExport::makeAnonymizer(int level, QString* error)
{
    auto anonymizer = std::make_unique<DcmAnonymizer>(level);
    if (!anonymizer->applyStoredCustomRules(error))
        return nullptr;
    return anonymizer;
}

ExportFilePairs SeriesFileExport::masksOnly(const ExportFilePairs& files, const QString& root)
{
    const QString masks = QDir::cleanPath(root + QStringLiteral("/masks")) + QLatin1Char('/');
    ExportFilePairs kept;
    for (const auto& pair : files) {
        if (QDir::cleanPath(pair.second).startsWith(masks))
            kept.append(pair);
    }
    return kept;
}

bool SeriesFileExport::checkDestination(const QString& destination) const
{
    const QString clean = QDir::cleanPath(destination);
    return !root.isEmpty() && clean != root && clean.startsWith(root + QLatin1Char('/')) && isInside(clean, root);
}

void SeriesFileExport::fail(const Hooks& hooks, const QString& source, const QString& destination, const QString& why)
{
    ++copyFailedCount;
    logWarning(QStringLiteral("[Export] 文件复制失败 (%1): %2 -> %3").arg(why, source, destination));
    if (hooks.copyFailed)
        hooks.copyFailed(source, destination);
}

bool SeriesFileExport::copyOne(const QString& source, const QString& destination)
{
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    // A copy never overwrites: an older file of the same name goes first.
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        return false;
    return copyContents(source, destination);
}

void SeriesFileExport::copyPhase(const Hooks& hooks)
{
    const auto cancelled = [&] { return hooks.cancel && hooks.cancel->load(); };
    if (anonymize) {
        const QFileInfo info(root);
        QDir().mkpath(info.absolutePath());
        staging = std::make_unique<QTemporaryDir>(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                                  QStringLiteral(".staging-XXXXXX"));
    }
    for (const auto& [source, destination] : files) {
        if (cancelled())
            break;
        if (!checkDestination(destination)) {
            fail(hooks, source, destination, QStringLiteral("目标不在导出目录内"));
        } else if (!anonymize) {
            if (copyOne(source, destination))
                ++exportedCount;
            else
                fail(hooks, source, destination, QStringLiteral("复制失败"));
        } else {
            const QString relative = QDir(root).relativeFilePath(QDir::cleanPath(destination));
            const QString stagedPath = staging->isValid() ? staging->path() + QLatin1Char('/') + relative : QString();
            if (!stagedPath.isEmpty() && copyOne(source, stagedPath))
                stagedFiles.append({stagedPath, destination});
            else
                fail(hooks, source, destination, QStringLiteral("暂存复制失败"));
        }
        if (hooks.step)
            hooks.step();
    }
}

void SeriesFileExport::publishPhase(DcmAnonymizer& anonymizer, const Hooks& hooks)
{
    const auto cancelled = [&] { return hooks.cancel && hooks.cancel->load(); };
    // First every staged copy is anonymised where it lies. One DICOM file that cannot be
    // anonymised stops the series: nothing of it is published, so an "_anon" folder never holds
    // a series of which part kept its patient data.
    QList<bool> isDicom;
    isDicom.reserve(stagedFiles.size());
    bool failed = false;
    for (const auto& [stagedPath, destination] : std::as_const(stagedFiles)) {
        if (cancelled() || failed)
            break;
        const bool dicom = DcmAnonymizer::isDicomFile(stagedPath);
        isDicom.append(dicom);
        if (dicom && !anonymizer.anonymizeFile(stagedPath)) {
            failed = true;
            ++anonymizeFailedCount;
            failedSource = destination;
            LogManager::instance()->log(LogManager::Error,
                                        QStringLiteral("[Export] 文件无法脱敏，本序列未导出任何文件: %1").arg(destination),
                                        true);
        }
        if (hooks.step)
            hooks.step();
    }
    if (cancelled() || failed) {
        publishDone = true;
        discardStaging();
        return;
    }
    // Then the copies go into place. Anonymised DICOM files are named by their position in the
    // series, never by the source file's name (names often carry the patient's name).
    QSet<QString> folders;
    int counter = 0;
    for (int i = 0; i < stagedFiles.size(); ++i) {
        const auto& [stagedPath, given] = stagedFiles[i];
        QString destination = given;
        if (isDicom[i])
            destination = QFileInfo(given).absolutePath() + QStringLiteral("/IMG%1.dcm").arg(++counter, 5, 10, QLatin1Char('0'));
        const QString folder = QFileInfo(destination).absolutePath();
        const bool placed = QDir().mkpath(folder) && (!QFileInfo::exists(destination) || QFile::remove(destination)) &&
                            QFile::rename(stagedPath, destination) && PrivateFiles::followUserMask(destination);
        if (placed) {
            ++exportedCount;
            published.insert(QDir::cleanPath(destination));
            folders.insert(QDir::cleanPath(folder));
        } else {
            fail(hooks, stagedPath, destination, QStringLiteral("移入导出目录失败"));
        }
    }
    // Files that never reached the staging folder still take their step, so the bar ends full.
    for (int i = int(stagedFiles.size()); i < files.size(); ++i) {
        if (hooks.step)
            hooks.step();
    }
    anonymizeLeftovers(anonymizer, folders, hooks);
    publishDone = true;
    discardStaging();
}

void SeriesFileExport::anonymizeLeftovers(DcmAnonymizer& anonymizer, const QSet<QString>& folders, const Hooks& hooks)
{
    for (const QString& folder : folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
        for (const QFileInfo& entry : entries) {
            if (hooks.cancel && hooks.cancel->load())
                return;
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            if (published.contains(path) || !DcmAnonymizer::isDicomFile(path))
                continue;
            if (!anonymizer.anonymizeFile(path)) {
                // An anonymised export folder holds no identifiable file.
                QFile::remove(path);
                logWarning(QStringLiteral("[Export] 导出目录中已有文件无法脱敏，已移除: %1").arg(path));
            }
        }
    }
}

void SeriesFileExport::discardStaging()
{
    if (staging) {
        staging->remove();
        staging.reset();
    }
    if (!publishDone)
        stagedFiles.clear();
}
