// DataManager: loading folder trees into the temporary data.
#include "DataManager.h"

#include "DirectoryWalker.h"

#include <QVariant>

namespace {

const char kInterruptionProperty[] = "interruptionRequested";

} // namespace

int DataManager::countDicomFiles(const QString& folderPath) const
{
    int count = 0;
    DirectoryWalker::walk(folderPath, [&count](const QString&) { ++count; });
    return count;
}

bool DataManager::loadDicomDirectoryThreadSafe(const QString& folderPath, int& processedCount, int totalCount,
                                               QObject* controller)
{
    const auto stop = [controller] {
        return controller && controller->property(kInterruptionProperty).toBool();
    };
    const auto visit = [&](const QString& file) {
        parseDicomFile(file); // files that are not DICOM are counted and skipped
        ++processedCount;
        if (totalCount > 0)
            Q_EMIT progressUpdated(processedCount, totalCount);
    };
    return DirectoryWalker::walk(folderPath, visit, stop) == DirectoryWalker::Outcome::Finished;
}

bool DataManager::loadDicomDirectory(const QString& folderPath)
{
    return DirectoryWalker::walk(folderPath, [this](const QString& file) { parseDicomFile(file); }) ==
           DirectoryWalker::Outcome::Finished;
}
