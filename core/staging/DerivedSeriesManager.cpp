/*
 * Turns captures and folders of DICOM files into series records, and renames, lists and deletes
 * such records through DataManager. Creation writes to the temporary data only; lookups by id then
 * decide where a rename or a deletion goes. Deletion is the one path that changes the disk: it
 * gathers the file paths from the image records, removes the records, and only then the files
 * lying in a folder of the system's own. No state is kept between calls, so the lists are read
 * afresh.
 */
#include "DerivedSeriesManager.h"

#include "database/DataManager.h"
#include "database/Images.h"
#include "foundation/LogManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

bool inTempData(const QString& seriesId)
{
    // Held in a named local so that both iterators below belong to the same list.
    const QList<Series> temp = DataManager::instance()->getTempSeriesList();
    return std::any_of(temp.cbegin(), temp.cend(), [&](const Series& s) { return s.seriesId == seriesId; });
}

QString placeName(bool temp)
{
    return temp ? QStringLiteral("临时数据") : QStringLiteral("数据库");
}

bool inDatabase(const QString& seriesId)
{
    // Looks at series records only; image records left under the id do not count.
    const QList<Series> list = DataManager::instance()->getSeriesList();
    return std::any_of(list.cbegin(), list.cend(), [&](const Series& s) { return s.seriesId == seriesId; });
}

// The "Screenshot_<...>" folder directly under the series folder root that holds `file` as a
// regular file of its own, or empty: only such files were written by the system for a series.
QString madeSeriesFolderOf(const QString& file)
{
    // isFile() follows links, so a link has to be ruled out separately, or a file elsewhere could
    // pass as one of ours.
    const QFileInfo info(file);
    if (file.isEmpty() || info.isSymLink() || !info.isFile())
        return {};
    // The folder must sit directly under the root: root/Screenshot_17/a.dcm passes, while
    // root/Screenshot_17/sub/a.dcm fails because its own folder is named "sub".
    const QFileInfo folder(info.absolutePath());
    if (folder.isSymLink() || !folder.fileName().startsWith(QLatin1String("Screenshot_")))
        return {};
    // Both sides are made absolute and cleaned before the comparison, since it is a plain text
    // match that "." or ".." segments would defeat.
    const QString root = QDir::cleanPath(QFileInfo(DerivedSeriesManager::seriesFolderRoot()).absoluteFilePath());
    if (QDir::cleanPath(folder.absolutePath()) != root)
        return {};
    return QDir::cleanPath(folder.absoluteFilePath());
}

} // namespace

DerivedSeriesManager::DerivedSeriesManager(QObject* parent) : QObject(parent) {}

Series DerivedSeriesManager::findSeries(const QString& seriesId, bool* found)
{
    DataManager* data = DataManager::instance();
    // The database list comes first, so a series recorded in both places is answered with its
    // database record.
    for (const QList<Series>& list : {data->getSeriesList(), data->getTempSeriesList()})
        for (const Series& series : list)
            if (series.seriesId == seriesId) {
                if (found)
                    *found = true;
                return series;
            }
    if (found)
        *found = false;
    return {};
}

QString DerivedSeriesManager::generateDerivedSeriesId(const QString& parentSeriesId, const QString& type) const
{
    // The time has a resolution of one second; the eight random hex digits keep apart two series
    // made from one parent within the same second.
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    return QStringLiteral("%1_%2_%3_%4")
        .arg(parentSeriesId, type, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")), random);
}

QString DerivedSeriesManager::addDerivedSeries(const QString& parentSeriesId, const QString& type,
                                               const QPixmap& capture)
{
    Q_UNUSED(capture);
    bool found = false;
    // Working on a copy of the parent carries over its study id and the other fields not
    // overwritten below.
    Series series = findSeries(parentSeriesId, &found);
    if (!found) {
        log(LogManager::Error, QStringLiteral("[DerivedSeriesManager] 父序列未找到: %1").arg(parentSeriesId));
        return {};
    }
    // The general label stays for a type not listed here.
    QString text = QStringLiteral("派生");
    if (type == QLatin1String("screenshot"))
        text = QStringLiteral("截图");
    else if (type == QLatin1String("mpr"))
        text = QStringLiteral("MPR重建");
    else if (type == QLatin1String("vr"))
        text = QStringLiteral("VR重建");
    series.seriesId = generateDerivedSeriesId(parentSeriesId, type);
    // For example, a parent "Chest" with type "mpr" at 14:05:09 becomes "Chest_MPR重建_140509".
    series.seriesDescription = QStringLiteral("%1_%2_%3").arg(
        series.seriesDescription, text, QDateTime::currentDateTime().toString(QStringLiteral("HHmmss")));
    // Replaces the count copied from the parent; no image record is added for the new series here.
    series.numberOfSeriesRelatedInstances = 1;
    series.isDerived = true;
    DataManager::instance()->addTempSeries(series);
    log(LogManager::Info, QStringLiteral("[DerivedSeriesManager] 创建分析结果: %1 (类型: %2)").arg(series.seriesId, type));
    return series.seriesId;
}

bool DerivedSeriesManager::addDerivedSeriesFromDicom(const QString& studyId, const QString& seriesId,
                                                     const QString& description, const QString& folderPath,
                                                     const QString& type)
{
    // The id is the caller's and is used as given. A missing folder or one without matching files
    // returns false before anything is registered.
    const QDir folder(folderPath);
    if (!folder.exists()) {
        log(LogManager::Warning, QStringLiteral("[DerivedSeriesManager] DICOM目录不存在: %1").arg(folderPath));
        return false;
    }
    // The name filter ignores case, so "A.DCM" is taken too. The listing is unsorted, and the
    // instance numbers given below follow its order.
    const QStringList files = folder.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Unsorted);
    if (files.isEmpty()) {
        log(LogManager::Warning, QStringLiteral("[DerivedSeriesManager] 目录中无DICOM文件: %1").arg(folderPath));
        return false;
    }
    // The record is built from the arguments and the clock; the files themselves are not opened.
    Series series;
    series.studyId = studyId;
    series.seriesId = seriesId;
    series.seriesDescription = description;
    series.numberOfSeriesRelatedInstances = int(files.size());
    series.modality = QStringLiteral("SC");
    series.seriesDate = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    series.seriesTime = QTime::currentTime().toString(QStringLiteral("hhmmss"));
    series.isDerived = true;
    QString prefix = QStringLiteral("[派生]");
    if (type == QLatin1String("screenshot"))
        prefix = QStringLiteral("[截图]");
    else if (type == QLatin1String("mpr"))
        prefix = QStringLiteral("[MPR]");
    else if (type == QLatin1String("vr"))
        prefix = QStringLiteral("[VR]");
    else if (type == QLatin1String("cpr"))
        prefix = QStringLiteral("[CPR]");
    // A description that already holds the prefix is not given a second one: with type "vr",
    // "Heart" becomes "[VR] Heart" and "[VR] Heart" stays as it is.
    if (!series.seriesDescription.contains(prefix))
        series.seriesDescription = prefix + QLatin1Char(' ') + series.seriesDescription;
    DataManager* data = DataManager::instance();
    data->addTempSeries(series);
    int number = 1;
    for (const QString& name : files) {
        Images image;
        image.seriesId = seriesId;
        image.studyId = studyId;
        image.filePath = folder.filePath(name);
        image.instanceNumber = QString::number(number++);
        image.modality = QStringLiteral("SC");
        data->addTempImages(image);
    }
    log(LogManager::Info, QStringLiteral("[DerivedSeriesManager] 添加DICOM派生序列: %1, 文件数: %2, 路径: %3")
                              .arg(description)
                              .arg(files.size())
                              .arg(folderPath));
    return true;
}

bool DerivedSeriesManager::deleteDerivedSeries(const QString& seriesId)
{
    bool found = false;
    const Series series = findSeries(seriesId, &found);
    if (!found || !isDerivedSeries(series)) {
        // Only series made inside the viewer go this way; an acquired series keeps its rows
        // and files.
        log(LogManager::Warning, QStringLiteral("[DerivedSeriesManager] 删除序列失败: %1 (不是分析结果)").arg(seriesId));
        return false;
    }
    // The paths are read before any deletion, because the image records are the only source for
    // them. A path recorded in both places is kept once.
    DataManager* data = DataManager::instance();
    // A series filed from staged images is recorded in both places, with files the system wrote.
    QStringList files;
    for (const QList<Images>& images : {data->getImagesList(seriesId), data->getTempImagesList(seriesId)})
        for (const Images& image : images)
            if (!files.contains(image.filePath))
                files << image.filePath;
    const bool temp = inTempData(seriesId);
    const bool recorded = inDatabase(seriesId);
    // Filing moves the series record into the database but leaves its image records in the
    // temporary data, where they would still answer for it.
    const bool tempRecords = temp || !data->getTempImagesList(seriesId).isEmpty();
    // The database first: when its deletion fails nothing at all is gone.
    bool deleted = true;
    // A series in the temporary data only skips this step, one in both places goes through both
    // deletions, and one in the database without temporary records goes through this one alone.
    if (recorded || !temp)
        deleted = data->deleteSeriesFromDatabase(seriesId);
    // Runs only after the database step has succeeded or was not needed.
    if (deleted && tempRecords)
        deleted = data->deleteSeriesFromTempData(seriesId);
    // Leaving here keeps all files, so no file is removed while a deletion of its records has
    // failed.
    if (!deleted) {
        log(LogManager::Warning, QStringLiteral("[DerivedSeriesManager] 删除序列失败: %1").arg(seriesId));
        return false;
    }
    // A set, because the files of one series usually share a folder that needs only one check.
    QSet<QString> folders;
    for (const QString& file : std::as_const(files)) {
        const QString folder = madeSeriesFolderOf(file);
        if (folder.isEmpty())
            continue; // not written by the system for a series: the user's file stays
        // A file that cannot be removed is logged and does not change the result; it also keeps
        // its folder from being empty, so the folder stays.
        if (!QFile::remove(file))
            log(LogManager::Warning, QStringLiteral("[DerivedSeriesManager] 无法删除文件: %1").arg(file));
        folders.insert(folder);
    }
    for (const QString& folder : std::as_const(folders)) {
        QDir dir(folder);
        // Hidden and system entries count as content, so a folder holding anything else is kept.
        if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            dir.rmdir(folder);
    }
    log(LogManager::Info, QStringLiteral("[DerivedSeriesManager] 删除序列成功: %1 (%2)").arg(seriesId, placeName(temp)));
    // Sent last, when records and files have both been dealt with, so that listeners do not reload
    // a half-deleted series.
    Q_EMIT data->dataUpdated();
    return true;
}

QString DerivedSeriesManager::seriesFolderRoot()
{
    // Only builds the path and does not create the folder. Deletion recognises the system's files
    // by this same root, so code that writes series folders must use it too.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("Screenshots"));
}

bool DerivedSeriesManager::editSeriesDescription(const QString& seriesId, const QString& newDescription)
{
    // The place is settled before the update, which has to be told which of the two stores to
    // change; the log text uses the same answer.
    const bool temp = inTempData(seriesId);
    const bool changed = DataManager::instance()->updateSeriesDescription(seriesId, newDescription, temp);
    if (changed)
        log(LogManager::Info, QStringLiteral("[DerivedSeriesManager] 修改序列描述成功: %1 -> %2 (%3)")
                                  .arg(seriesId, newDescription, placeName(temp)));
    else
        log(LogManager::Warning, QStringLiteral("[DerivedSeriesManager] 修改序列描述失败: %1").arg(seriesId));
    return changed;
}

QList<Series> DerivedSeriesManager::getDerivedSeriesList(const QString& studyId) const
{
    QList<Series> result;
    // Reads the temporary list only, so a derived series that has been moved to the database is
    // not returned.
    for (const Series& series : DataManager::instance()->getTempSeriesList())
        if (series.studyId == studyId && series.isDerived)
            result.append(series);
    return result;
}
