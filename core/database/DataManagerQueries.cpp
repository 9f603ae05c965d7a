// DataManager: listing, paging, search and file paths.
#include "DataManager.h"

#include "StudyTableRows.h"
#include "ThumbnailManager.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// Page arithmetic in 64 bits: page × size of two large ints must not wrap to a negative start.
QList<Study> page(const QList<Study>& list, int pageIndex, int pageSize)
{
    // A negative index or a size of zero or less gives an empty page.
    if (pageIndex < 0 || pageSize <= 0)
        return {};
    const qint64 start = qint64(pageIndex) * qint64(pageSize);
    const qint64 count = list.size();
    // With 45 studies and a size of 20, page 2 starts at 40 and is cut at 45, giving 5 studies;
    // page 3 would start at 60 and comes back empty.
    if (start >= count)
        return {};
    const qint64 end = std::min(count, start + qint64(pageSize));
    return list.mid(qsizetype(start), qsizetype(end - start));
}

// Expects the search text already in lower case, since only the fields are lowered here. An empty
// text is found at position 0 of any field, so it matches every study.
bool matches(const Study& study, const QString& lowered)
{
    // Pointers spare ten string copies per study; they stay valid because the study outlives the
    // loop.
    const QString* fields[] = {&study.patientId,      &study.patientName, &study.patientSex,
                               &study.patientAge,     &study.studyId,     &study.studyDescription,
                               &study.studyDate,      &study.modality,    &study.referringPhysicianName,
                               &study.institutionName};
    for (const QString* field : fields) {
        if (field->toLower().indexOf(lowered) != -1)
            return true;
    }
    return false;
}

// Keeps the order of the source list. Takes no lock, so callers hand in their own copy.
QList<Images> ofSeries(const QList<Images>& list, const QString& seriesId)
{
    QList<Images> result;
    // Only a starting capacity, not a limit: 500 images reserve room for 50, and the list grows if
    // the series holds more.
    result.reserve(list.size() / 10);
    for (const Images& image : list) {
        if (image.seriesId == seriesId)
            result.append(image);
    }
    return result;
}

} // namespace

QList<Study> DataManager::getStudyList() const
{
    QMutexLocker lock(&listMutex);
    return studyList;
}

// Only the studies of the requested page are copied under the lock, with no scan of the list.
QList<Study> DataManager::getStudyList(int pageIndex, int pageSize) const
{
    QMutexLocker lock(&listMutex);
    return page(studyList, pageIndex, pageSize);
}

int DataManager::getStudyCount() const
{
    QMutexLocker lock(&listMutex);
    return int(studyList.size());
}

QList<Series> DataManager::getSeriesList() const
{
    QMutexLocker lock(&listMutex);
    return seriesList;
}

QList<Images> DataManager::getImagesList() const
{
    QMutexLocker lock(&listMutex);
    return imagesList;
}

// The lists are implicitly shared: a whole list is copied under the lock for the price of a
// reference count, and anything that scans it does so on that copy, after the lock is gone. A
// thread that scans a large store's list under the lock, and loses its core meanwhile on a busy
// machine, would otherwise hold up the GUI thread's next look at the lists.
QList<Images> DataManager::getImagesList(const QString& seriesId) const
{
    return ofSeries(getImagesList(), seriesId);
}

// Counts on a shared copy, without building the filtered list that getImagesList(seriesId) would
// return.
int DataManager::getImageCount(const QString& seriesId, bool inTempData) const
{
    const QList<Images> list = inTempData ? getTempImagesList() : getImagesList();
    return int(std::count_if(list.cbegin(), list.cend(), [&](const Images& i) { return i.seriesId == seriesId; }));
}

// Returns the studies in the order set by StudyTableRows::studyNewerFirst, unlike getStudyList,
// which keeps the stored order.
QList<Study> DataManager::getTempStudyList() const
{
    QList<Study> studies;
    {
        QMutexLocker lock(&listMutex);
        studies = tempStudyList;
    }
    // Sorting detaches this copy, so tempStudyList keeps its own order and the work is done
    // outside the lock. Being stable, it leaves studies that compare equal in the order they were
    // added.
    std::stable_sort(studies.begin(), studies.end(), StudyTableRows::studyNewerFirst);
    return studies;
}

QList<Series> DataManager::getTempSeriesList() const
{
    QMutexLocker lock(&listMutex);
    return tempSeriesList;
}

QList<Images> DataManager::getTempImagesList() const
{
    QMutexLocker lock(&listMutex);
    return tempImagesList;
}

QList<Images> DataManager::getTempImagesList(const QString& seriesId) const
{
    return ofSeries(getTempImagesList(), seriesId);
}

// Searches the stored list in memory, not the database or the temporary data. The keyword is
// lowered once here, as matches() requires, and hits keep the list's order.
QList<Study> DataManager::searchStudies(const QString& keyword) const
{
    const QString lowered = keyword.toLower();
    const QList<Study> studies = getStudyList();
    QList<Study> result;
    for (const Study& study : studies) {
        if (matches(study, lowered))
            result.append(study);
    }
    return result;
}

// Each page repeats the full search before cutting, so a list changed between two calls can shift
// entries from one page to another.
QList<Study> DataManager::searchStudies(const QString& keyword, int pageIndex, int pageSize) const
{
    return page(searchStudies(keyword), pageIndex, pageSize);
}

// Counts hits over all pages, with the same matching as the paged search, so it can serve to work
// out the number of pages.
int DataManager::getSearchStudyCount(const QString& keyword) const
{
    return int(searchStudies(keyword).size());
}

QStringList DataManager::getStudyDicomFiles(const QString& studyId) const
{
    return getStudyImagePaths(studyId, 0);
}

// Reads the stored list in memory and returns each path as it is, empty ones included; the
// overload with a source skips those.
QStringList DataManager::getStudyImagePaths(const QString& studyId) const
{
    const QList<Images> images = getImagesList();
    QStringList paths;
    for (const Images& image : images) {
        if (image.studyId == studyId)
            paths.append(image.filePath);
    }
    return paths;
}

// Source 0 reads the Images table; any other value reads the temporary list. An empty result can
// mean no images or, for the table, a failed query, which is logged.
QStringList DataManager::getStudyImagePaths(const QString& studyId, int source) const
{
    QStringList paths;
    if (source != 0) {
        const QList<Images> images = getTempImagesList();
        for (const Images& image : images) {
            if (image.studyId == studyId && !image.filePath.isEmpty())
                paths.append(image.filePath);
        }
        return paths;
    }
    QSqlQuery query(database);
    // No ORDER BY is given, so callers can't rely on the order of the paths.
    query.prepare(QStringLiteral("SELECT filePath FROM Images WHERE studyId = ?"));
    query.addBindValue(studyId);
    if (!query.exec()) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("查询检查图像路径失败: %1").arg(query.lastError().text()));
        return paths;
    }
    while (query.next()) {
        const QString path = query.value(0).toString();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

// Returns a null string both when no row has this path and when the query fails. If several rows
// share the path, the first one returned decides.
QString DataManager::getNonDicomSeriesId(const QString& filePath) const
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT seriesId FROM Images WHERE filePath = ?"));
    query.addBindValue(filePath);
    if (query.exec() && query.next())
        return query.value(0).toString();
    return QString();
}

QString DataManager::getThumbnailRootPath() const
{
    if (thumbnailManager)
        return thumbnailManager->getCacheDirectory();
    // Without a thumbnail manager the folder depends on the process's working directory, so the
    // result changes if that does.
    return QDir::currentPath() + QStringLiteral("/thumbnails");
}

// The temporary data is checked first, and the stored list is copied and scanned only if that
// finds nothing. Both ids must match in the same record.
bool DataManager::imageExists(const QString& seriesId, const QString& sopInstanceUid) const
{
    if (imageExistsInTemp(seriesId, sopInstanceUid))
        return true;
    const QList<Images> images = getImagesList();
    return std::any_of(images.cbegin(), images.cend(), [&](const Images& image) {
        return image.seriesId == seriesId && image.sopInstanceUid == sopInstanceUid;
    });
}

bool DataManager::imageExistsInTemp(const QString& seriesId, const QString& sopInstanceUid) const
{
    const QList<Images> images = getTempImagesList();
    return std::any_of(images.cbegin(), images.cend(), [&](const Images& image) {
        return image.seriesId == seriesId && image.sopInstanceUid == sopInstanceUid;
    });
}
