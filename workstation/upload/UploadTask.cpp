/*
 * Derives a contribution's file count and byte total from its lists on each call; nothing is
 * cached.
 */
#include "UploadTask.h"

#include <QFileInfo>

int UploadTask::totalFileCount() const
{
    // Two volumes, one mask and some metadata give 4.
    return int(dicomFiles.size() + volumeFiles.size() + maskFiles.size() + companionFiles.size())
           + (metaData.isEmpty() ? 0 : 1);
}

qint64 UploadTask::totalSize() const
{
    qint64 total = 0;
    for (const QStringList* list : {&dicomFiles, &volumeFiles, &maskFiles, &companionFiles}) {
        for (const QString& path : *list) {
            const QFileInfo info(path);
            if (info.exists())
                total += info.size();
        }
    }
    return total;
}
