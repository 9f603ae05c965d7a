// DataManager: copying a study's files into a folder of the user's choice.
#include "DataManager.h"

#include "ExportFileNames.h"
#include "ImageStoreWriter.h"

#include "foundation/LogManager.h"
#include "foundation/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

namespace {

// Copies the files of one study into a subfolder of a target folder. The public entry points
// gather the image paths and a folder name, and one shared loop does the copying. The folder name
// comes from the in-memory study lists, read under their mutex, which is released before any file
// is touched. Missing folders or an empty file list end the export at once, while a problem with a
// single file is logged and counted and the loop goes on.
void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, false);
}

// Creates the folder with its missing parents. An existing folder also counts as success, so
// repeated exports can share one.
bool makeFolder(const QString& folder)
{
    return QDir(folder).mkpath(QStringLiteral(".")) && QFileInfo(folder).isDir();
}

} // namespace

bool DataManager::exportStudyToFolder(const QString& studyId, const QString& targetFolder)
{
    return exportFiles(getStudyImagePaths(studyId), targetFolder, exportFolderName(studyId, true, true), true);
}

// A source of 0 looks for the folder name in the database list only, any other value in the
// temporary list only.
bool DataManager::exportStudyToFolder(const QString& studyId, const QString& targetFolder, int source)
{
    return exportFiles(getStudyImagePaths(studyId, source), targetFolder,
                       exportFolderName(studyId, source == 0, source != 0), false);
}

QString DataManager::exportFolderName(const QString& studyId, bool searchDatabase, bool searchTemp) const
{
    // The study ID stays as the name when no searched list holds the study.
    QString name = studyId;
    const auto search = [&](const QList<Study>& list) {
        for (const Study& study : list) {
            if (study.studyId == studyId) {
                name = study.patientId + QLatin1Char('_') + study.studyDate;
                return;
            }
        }
    };
    // Held across both searches, since the lambda reads the lists without locking.
    QMutexLocker lock(&listMutex);
    if (searchDatabase)
        search(studyList);
    // A name still equal to the ID means the database list gave none, so a database entry takes
    // precedence over a temporary one.
    if (searchTemp && name == studyId)
        search(tempStudyList);
    return ExportFileNames::folderName(name);
}

// Returns true only when no file failed. Files copied before or after a failure stay in the
// target.
bool DataManager::exportFiles(const QStringList& files, const QString& targetFolder, const QString& folderName,
                              bool twoArgumentTexts)
{
    if (files.isEmpty()) {
        logError(QStringLiteral("[DataManager] 没有可导出的文件: %1").arg(folderName));
        return false;
    }
    if (!makeFolder(targetFolder)) {
        logError(QStringLiteral("无法创建目标目录: %1").arg(targetFolder));
        return false;
    }
    const QString studyFolder = QFileInfo(targetFolder).absoluteFilePath() + QLatin1Char('/') + folderName;
    if (!makeFolder(studyFolder)) {
        logError(QStringLiteral("无法创建检查目录: %1").arg(studyFolder));
        return false;
    }

    // Destinations already assigned in this run, recorded before the copy, so a failed copy keeps
    // its name taken.
    QSet<QString> written;
    int failures = 0;
    for (const QString& file : files) {
        const QFileInfo source(file);
        if (file.isEmpty() || !source.isFile()) {
            logError(QStringLiteral("源文件不存在: %1").arg(file));
            ++failures;
            continue;
        }
        // Files of the image store keep their <study>/<series> folders below the study folder.
        const QStringList parts = source.absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // For /data/database/1.2/3.4/a.dcm the parts are data, database, 1.2, 3.4: store is 1, and
        // the file goes to 1.2/3.4 below the study folder.
        const qsizetype store = parts.indexOf(QStringLiteral("database"));
        QString folder = studyFolder;
        // False without a "database" folder (-1) or when the file lies directly in it; such files
        // go straight into the study folder.
        const bool inSubFolder = store >= 0 && store < parts.size() - 1;
        if (inSubFolder) {
            folder = studyFolder + QLatin1Char('/') + parts.mid(store + 1).join(QLatin1Char('/'));
            if (!makeFolder(folder)) {
                logError(QStringLiteral("无法创建目标子目录: %1").arg(folder));
                ++failures;
                continue;
            }
        }
        const QString destination = ExportFileNames::uniquePath(folder, source.fileName(), written);
        written.insert(destination);
        if (QFileInfo(destination).absoluteFilePath() == source.absoluteFilePath())
            continue; // already where it would go
        switch (ImageStoreWriter::copy(source.absoluteFilePath(), destination, false)) {
        case ImageStoreWriter::Result::Copied:
            // Made owner-only like a file of the store: the export gets the modes of a file the
            // user makes.
            if (!PrivateFiles::followUserMask(destination)) {
                logError(QStringLiteral("无法复制文件从: %1 到 %2").arg(file, destination));
                ++failures;
            }
            break;
        case ImageStoreWriter::Result::SameFile: break;
        case ImageStoreWriter::Result::TargetNotReplaceable:
            logError(QStringLiteral("无法删除已存在的目标文件: %1").arg(destination));
            ++failures;
            break;
        case ImageStoreWriter::Result::CopyFailed:
            // The flag changes only the wording of this message, and only for files in a
            // subfolder.
            logError((twoArgumentTexts && inSubFolder ? QStringLiteral("无法复制文件: %1 -> %2")
                                                      : QStringLiteral("无法复制文件从: %1 到 %2"))
                         .arg(file, destination));
            ++failures;
            break;
        }
    }
    if (failures > 0) {
        logError(QStringLiteral("[DataManager] 导出未完成: %1 个文件失败，共 %2 个").arg(failures).arg(files.size()));
        return false;
    }
    return true;
}
