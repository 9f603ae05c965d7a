#include "BatchAnonymizeWorker.h"

#include "DcmAnonymizer.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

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
    QStringList copies;
    int copyFailures = 0;
    for (int i = 0; i < n && !cancelRequested.load(); ++i) {
        const QString destination = outputDir + QLatin1Char('/') + input.relativeFilePath(files[i]);
        const QString folder = QFileInfo(destination).absolutePath();
        emit progressUpdated(i + 1, 2 * n, files[i]);
        // A linked folder inside the output tree must not carry the copy elsewhere.
        if (!QDir().mkpath(folder) || !isInside(resolvedPath(folder), outputRoot)) {
            ++copyFailures;
            continue;
        }
        QFile::remove(destination);
        if (QFile::copy(files[i], destination))
            copies << destination;
        else
            ++copyFailures;
    }
    if (cancelRequested.load()) {
        // Nothing of a cancelled copy has been anonymised: no copy stays behind.
        for (const QString& copy : copies)
            QFile::remove(copy);
        emit batchAnonymizeFinished(0, copyFailures, true);
        return;
    }

    int successes = 0;
    int failures = 0;
    for (int i = 0; i < copies.size(); ++i) {
        const QString& copy = copies[i];
        if (!DcmAnonymizer::isDicomFile(copy))
            continue;
        if (cancelRequested.load()) {
            QFile::remove(copy);
            continue;
        }
        emit progressUpdated(n + i + 1, 2 * n, copy);
        if (anonymizer.anonymizeFile(copy)) {
            ++successes;
        } else {
            // An output folder holds anonymised data only: a copy that failed is taken out again.
            ++failures;
            QFile::remove(copy);
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[DcmAnonymizer] Removed copy that could not be anonymized: %1").arg(copy), true);
        }
    }
    if (successes > 0 && !cancelRequested.load())
        anonymizer.generateReport(outputDir, kReportLabel);
    emit batchAnonymizeFinished(successes, copyFailures + failures, cancelRequested.load());
}
