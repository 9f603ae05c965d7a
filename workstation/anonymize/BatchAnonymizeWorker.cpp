#include "BatchAnonymizeWorker.h"

#include "DcmAnonymizer.h"

#include "database/DicomFileProbe.h"
#include "foundation/LogManager.h"
#include "foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

namespace {

const QString kReportLabel = QStringLiteral("batch_anonymize");

// The absolute path with links resolved; for a path that does not exist yet, its nearest
// existing parent is resolved and the rest appended.
QString resolvedPath(const QString& path)
{
    QString rest;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        const QFileInfo info(current);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        const QString parent = info.absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    QString base = QFileInfo(current).canonicalFilePath();
    if (base.isEmpty())
        base = current;
    return QDir::cleanPath(rest.isEmpty() ? base : base + QLatin1Char('/') + rest);
}

bool isInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

} // namespace

BatchAnonymizeWorker::BatchAnonymizeWorker(QObject* parent) : QObject(parent) {}

void BatchAnonymizeWorker::cancel()
{
    cancelRequested.exchange(true);
}

QStringList BatchAnonymizeWorker::listFiles(const QString& root, bool recursive, bool dicomOnly,
                                           const std::function<bool()>& stop)
{
    QStringList files;
    if (root.isEmpty() || DicomFileProbe::onPseudoFileSystem(root))
        return files;
    // Depth first, each folder's entries in listing order and a sub-folder entered where it is
    // met (the order the folder anonymisation always had). Every entry's type comes from
    // lstat(): links are never followed, and only regular files are reported (nor opened).
    struct Level {
        DIR* dir;
        QByteArray path;
    };
    std::vector<Level> levels;
    std::set<std::pair<dev_t, ino_t>> entered;
    const auto enter = [&](const QByteArray& path) {
        struct stat info;
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !entered.insert({info.st_dev, info.st_ino}).second)
            return;
        // Kernel pseudo file systems (proc, sysfs, ...) hold no data; their reads may never end.
        if (DicomFileProbe::onPseudoFileSystem(QFile::decodeName(path)))
            return;
        if (DIR* dir = ::opendir(path.constData()))
            levels.push_back({dir, path});
    };
    QByteArray start = QFile::encodeName(QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
    // The root itself may be given through a link; below it nothing is followed.
    struct stat rootInfo;
    if (::stat(start.constData(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode))
        return files;
    if (DIR* dir = ::opendir(start.constData())) {
        entered.insert({rootInfo.st_dev, rootInfo.st_ino});
        levels.push_back({dir, start});
    }
    bool stopped = false;
    while (!levels.empty()) {
        if (stop && stop()) {
            stopped = true;
            break;
        }
        Level& level = levels.back();
        const dirent* entry = ::readdir(level.dir);
        if (!entry) {
            ::closedir(level.dir);
            levels.pop_back();
            continue;
        }
        // Hidden entries (and "." and "..") are left out, as they always were.
        if (entry->d_name[0] == '.')
            continue;
        QByteArray path = level.path;
        if (!path.endsWith('/'))
            path += '/';
        path += entry->d_name;
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (recursive)
                enter(path);
        } else if (S_ISREG(info.st_mode)) {
            const QString file = QFile::decodeName(path);
            if (!dicomOnly || DcmAnonymizer::isDicomFile(file))
                files << file;
        }
    }
    for (Level& level : levels)
        ::closedir(level.dir);
    if (stopped)
        files.clear();
    return files;
}

bool BatchAnonymizeWorker::foldersOverlap(const QString& a, const QString& b)
{
    const QString first = resolvedPath(a);
    const QString second = resolvedPath(b);
    return isInside(first, second) || isInside(second, first);
}

bool BatchAnonymizeWorker::pathInside(const QString& path, const QString& root)
{
    return isInside(resolvedPath(path), resolvedPath(root));
}

void BatchAnonymizeWorker::doBatchAnonymize()
{
    if (outputDir.isEmpty())
        runInPlace();
    else
        runWithCopy();
}

void BatchAnonymizeWorker::runInPlace()
{
    // A cancel during a long walk ends the run before any file.
    const QStringList files = listFiles(inputDir, recursive, true, [this] { return cancelRequested.load(); });
    const int total = int(files.size());
    DcmAnonymizer anonymizer(anonLevel);
    QString rulesError;
    if (!anonymizer.applyStoredCustomRules(&rulesError)) {
        emit runRefused(rulesError);
        emit batchAnonymizeFinished(0, total, false);
        return;
    }
    int successes = 0;
    int failures = 0;
    for (int i = 0; i < total && !cancelRequested.load(); ++i) {
        emit progressUpdated(i + 1, total, files[i]);
        if (anonymizer.anonymizeFile(files[i]))
            ++successes;
        else
            ++failures;
    }
    if (successes > 0 && !cancelRequested.load())
        anonymizer.generateReport(inputDir, kReportLabel);
    emit batchAnonymizeFinished(successes, failures, cancelRequested.load());
}

void BatchAnonymizeWorker::runWithCopy()
{
    if (foldersOverlap(inputDir, outputDir)) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("[DcmAnonymizer] Output folder %1 overlaps input folder %2, nothing done")
                                        .arg(outputDir, inputDir),
                                    true);
        emit runRefused(QStringLiteral("输出目录不能与输入目录相同，也不能位于输入目录之内或包含输入目录。"));
        emit batchAnonymizeFinished(0, 0, false);
        return;
    }
    DcmAnonymizer anonymizer(anonLevel);
    QString rulesError;
    if (!anonymizer.applyStoredCustomRules(&rulesError)) {
        emit runRefused(rulesError);
        emit batchAnonymizeFinished(0, 0, false);
        return;
    }

    const QDir input(inputDir);
    const QStringList files = listFiles(inputDir, recursive, false, [this] { return cancelRequested.load(); });
    const int n = int(files.size());
    QDir().mkpath(outputDir);
    const QString outputRoot = resolvedPath(outputDir);
    // DICOM files (judged by content) are copied into a hidden staging folder beside the output
    // folder and reach the output only once anonymised: the output never holds an identifiable
    // copy, also not while the run is going or after a cancel.
    const QFileInfo outputInfo(outputRoot);
    QTemporaryDir staging(outputInfo.absolutePath() + QStringLiteral("/.") + outputInfo.fileName() +
                          QStringLiteral(".staging-XXXXXX"));
    struct Staged {
        QString staged;
        QString destination;
    };
    QList<Staged> pending;
    QStringList plainCopies;
    int copyFailures = 0;
    for (int i = 0; i < n && !cancelRequested.load(); ++i) {
        const QString relative = input.relativeFilePath(files[i]);
        const QString destination = outputDir + QLatin1Char('/') + relative;
        const QString folder = QFileInfo(destination).absolutePath();
        emit progressUpdated(i + 1, 2 * n, files[i]);
        // A linked folder inside the output tree must not carry the copy elsewhere.
        if (!staging.isValid() || !QDir().mkpath(folder) || !isInside(resolvedPath(folder), outputRoot)) {
            ++copyFailures;
            continue;
        }
        if (DcmAnonymizer::isDicomFile(files[i])) {
            const QString staged = staging.filePath(QString::number(i));
            if (QFile::copy(files[i], staged))
                pending.append({staged, destination});
            else
                ++copyFailures;
        } else {
            QFile::remove(destination);
            // A copy takes its source's modes: it gets those of a file the user makes.
            if (QFile::copy(files[i], destination) && PrivateFiles::followUserMask(destination))
                plainCopies << destination;
            else
                ++copyFailures;
        }
    }
    if (cancelRequested.load()) {
        // Nothing of a cancelled run has been anonymised: the staged copies go with the folder,
        // and no other copy of the run stays behind.
        for (const QString& copy : std::as_const(plainCopies))
            QFile::remove(copy);
        emit batchAnonymizeFinished(0, copyFailures, true);
        return;
    }

    int successes = 0;
    int failures = 0;
    for (int i = 0; i < pending.size() && !cancelRequested.load(); ++i) {
        const Staged& copy = pending[i];
        emit progressUpdated(n + i + 1, 2 * n, copy.destination);
        if (!anonymizer.anonymizeFile(copy.staged)) {
            // An output folder holds anonymised data only: a copy that failed never gets there.
            ++failures;
            QFile::remove(copy.staged);
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[DcmAnonymizer] Copy could not be anonymized, left out of the output: %1").arg(copy.destination),
                true);
            continue;
        }
        QFile::remove(copy.destination);
        if (QFile::rename(copy.staged, copy.destination) && PrivateFiles::followUserMask(copy.destination))
            ++successes;
        else
            ++copyFailures;
    }
    if (successes > 0 && !cancelRequested.load())
        anonymizer.generateReport(outputDir, kReportLabel);
    emit batchAnonymizeFinished(successes, copyFailures + failures, cancelRequested.load());
}
