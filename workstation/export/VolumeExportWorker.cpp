/*
 * Runs one export in a single pass of doExport, which takes its input from the public fields, so
 * these must be set first. The static helpers build each path, and the same format string goes on
 * to the writer. A failed write is logged and the run continues; only the exported count shows it.
 */
#include "VolumeExportWorker.h"

#include "data/VolumeFileWriter.h"
#include "foundation/LogManager.h"

#include <QDir>

QString VolumeExportWorker::extensionForFormat(const QString& format)
{
    if (format == QLatin1String("nifti") || format == QLatin1String("nii"))
        return QStringLiteral("nii.gz");
    if (format == QLatin1String("nrrd"))
        return QStringLiteral("nrrd");
    return QStringLiteral("mha");
}

QString VolumeExportWorker::volumePath(const QString& outputDir, const QString& format)
{
    return outputDir + QStringLiteral("/volume.") + extensionForFormat(format);
}

QString VolumeExportWorker::maskPath(const QString& outputDir, int index, const QString& name, const QString& format)
{
    QString safe = name;
    // A separator left in the name would turn it into a path: "a/b" at index 2 ends as mask_2_a_b.
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
    return outputDir + QStringLiteral("/masks/mask_%1_%2.%3").arg(index).arg(safe, extensionForFormat(format));
}

void VolumeExportWorker::doExport()
{
    const int total = int(maskList.size()) + (volumeData ? 1 : 0);
    int exported = 0;
    QDir().mkpath(outputDir);
    const auto write = [&](vtkImageData* image, const QString& path) {
        if (writeVolumeToFormat(image, path, format))
            return true;
        LogManager::instance()->log(LogManager::Warning, QStringLiteral("[Export] 写入失败: %1").arg(path), true);
        return false;
    };
    int start = 0;
    if (!cancelled.load() && volumeData) {
        if (write(volumeData, volumePath(outputDir, format)))
            exported = 1;
        // Moves mask progress past the volume, written or not: with two masks the steps are 1, 2,
        // 3 of 3.
        start = 1;
        emit progressUpdated(1, total);
    }
    if (!maskList.isEmpty()) {
        QDir().mkpath(outputDir + QStringLiteral("/masks"));
        for (int i = 0; i < maskList.size(); ++i) {
            if (cancelled.load())
                break;
            const auto& [name, image] = maskList[i];
            if (image && write(image, maskPath(outputDir, i, name, format)))
                ++exported;
            // Null and failed masks count as processed too, so an uncancelled run reaches total.
            emit progressUpdated(start + i + 1, total);
        }
    }
    // The flag is read afresh, so a stop during the last write still reports cancelled.
    emit exportFinished(exported, cancelled.load());
}
