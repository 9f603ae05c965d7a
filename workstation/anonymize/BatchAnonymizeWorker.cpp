#include "BatchAnonymizeWorker.h"

#include "DcmAnonymizer.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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

QStringList BatchAnonymizeWorker::listFiles(const QString& root, bool recursive, bool dicomOnly)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::NoSymLinks,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!dicomOnly || DcmAnonymizer::isDicomFile(path))
            files << path;
    }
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
    const QStringList files = listFiles(inputDir, recursive, true);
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
    const QStringList files = listFiles(inputDir, recursive, false);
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
            if (QFile::copy(files[i], destination))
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
        if (QFile::rename(copy.staged, copy.destination))
            ++successes;
        else
            ++copyFailures;
    }
    if (successes > 0 && !cancelRequested.load())
        anonymizer.generateReport(outputDir, kReportLabel);
    emit batchAnonymizeFinished(successes, copyFailures + failures, cancelRequested.load());
}
