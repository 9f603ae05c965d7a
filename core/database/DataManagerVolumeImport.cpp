// DataManager: recording NIfTI, MetaImage and NRRD files as series of the study database.
#include "DataManager.h"

#include "ImageStorePath.h"
#include "ImageStoreWriter.h"
#include "VolumeFileKind.h"

#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

// Copies one file into the import's folder; false when it fails. `created` collects the files
// that did not exist before, so that a failed import can take them back.
bool copyInto(const QString& source, const QString& target, QStringList* created)
{
    bool isNew = false;
    const ImageStoreWriter::Result result = ImageStoreWriter::copy(source, target, true, &isNew);
    if (result != ImageStoreWriter::Result::Copied && result != ImageStoreWriter::Result::SameFile)
        return false;
    if (isNew)
        created->append(target);
    return true;
}

} // namespace

bool DataManager::importNonDicomFileToDatabase(const QString& filePath)
{
    const VolumeFileKind kind = VolumeFileKind::fromPath(filePath);
    if (!kind.isValid()) {
        log(LogManager::Error, QStringLiteral("Unsupported non-DICOM format: %1").arg(filePath), true);
        return false;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const QString timeStamp = now.toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString id = VolumeFileKind::generatedId(filePath, timeStamp);
    const QString imageUid = VolumeFileKind::generatedImageUid(filePath, timeStamp);

    const QString root = getDatabaseRootPath();
    const QString studyFolder = root + QLatin1Char('/') + id;
    const QString seriesFolder = studyFolder + QLatin1Char('/') + id;
    const QFileInfo source(filePath);
    const QString target = seriesFolder + QLatin1Char('/') + source.fileName();
    // The generated names hold no separator, but a link planted in the store could still lead out.
    if (!ImageStorePath::isInside(root, target) || !QDir().mkpath(seriesFolder) ||
        !ImageStorePath::isInside(root, target)) {
        log(LogManager::Error, QStringLiteral("Failed to create directory: %1").arg(seriesFolder), true);
        return false;
    }

    QStringList created;
    const auto fail = [&] {
        // Nothing names these copies; an import of the same path in the same second that was
        // committed earlier keeps the files it had (they were replaced, not created).
        for (const QString& file : std::as_const(created))
            QFile::remove(file);
        QDir().rmdir(seriesFolder);
        QDir().rmdir(studyFolder);
        return false;
    };

    // A volume's files run to hundreds of megabytes, each flushed to the disk: copied on the
    // background pool while this thread handles its events. No transaction is open meanwhile.
    QString copyFailure; // logged on this thread
    BackgroundPool::runServingEvents([&] {
        if (!copyInto(filePath, target, &created)) {
            copyFailure = QStringLiteral("Failed to copy file from %1 to %2").arg(filePath, target);
            return;
        }
        for (const QString& suffix : kind.dataSuffixes) {
            const QString data = source.absolutePath() + QLatin1Char('/') + kind.baseName + suffix;
            if (!QFileInfo(data).isFile())
                continue;
            const QString dataTarget = seriesFolder + QLatin1Char('/') + kind.baseName + suffix;
            if (!copyInto(data, dataTarget, &created)) {
                copyFailure =
                    QStringLiteral("Failed to copy companion data file from %1 to %2").arg(data, dataTarget);
                return;
            }
        }
    });
    if (!copyFailure.isEmpty()) {
        log(LogManager::Error, copyFailure, true);
        return fail();
    }

    Study study;
    study.patientId = QStringLiteral("NONDICOM");
    study.patientName = kind.baseName;
    study.studyId = id;
    study.studyDescription = kind.baseName;
    study.studyDate = now.toString(QStringLiteral("yyyyMMdd"));
    study.studyTime = now.toString(QStringLiteral("HHmmss"));
    study.modality = kind.upperFormat;
    study.createTime = now;

    Series series;
    series.studyId = id;
    series.studyDescription = kind.baseName;
    series.studyDate = study.studyDate;
    series.studyTime = study.studyTime;
    series.modality = kind.upperFormat;
    series.seriesDescription = kind.baseName;
    series.seriesNumber = QStringLiteral("1");
    series.protocolName = kind.upperFormat;
    series.numberOfSeriesRelatedInstances = 1;
    series.patientId = QStringLiteral("NONDICOM");
    series.seriesId = id;
    series.isDerived = false;
    series.volumeFormat = kind.format;
    series.createTime = now;

    Images image;
    image.seriesId = id;
    image.seriesDescription = kind.baseName;
    image.seriesNumber = QStringLiteral("1");
    image.modality = kind.upperFormat;
    image.imageCount = 1;
    image.rows = QStringLiteral("0");
    image.columns = QStringLiteral("0");
    image.studyId = id;
    image.patientId = QStringLiteral("NONDICOM");
    image.filePath = target;
    image.sopInstanceUid = imageUid;
    image.createTime = now;

    if (!execStatement(QStringLiteral("BEGIN IMMEDIATE"))) {
        log(LogManager::Error, QStringLiteral("Failed to begin database transaction"));
        return fail();
    }
    // A row that cannot be written fails the whole import: a series without its image row would
    // show up empty.
    if (!writeStudyRow(study) || !writeSeriesRow(series) || !writeImagesRow(image)) {
        execStatement(QStringLiteral("ROLLBACK"));
        log(LogManager::Error, QStringLiteral("Failed to write the rows of non-DICOM file: %1").arg(filePath),
            true);
        return fail();
    }
    if (!execStatement(QStringLiteral("COMMIT"))) {
        log(LogManager::Error, QStringLiteral("Failed to commit database transaction"));
        execStatement(QStringLiteral("ROLLBACK"));
        return fail();
    }
    rememberStudy(study);
    rememberSeries(series);
    rememberImage(image);
    log(LogManager::Info,
        QStringLiteral("[DataManager] Imported non-DICOM file: %1 (format=%2, seriesId=%3)")
            .arg(filePath, kind.format, id),
        true);
    return true;
}
