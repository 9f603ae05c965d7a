// Deleting studies and series: rows go in one transaction, then files, thumbnails and folders;
// files outside the image store (rows recorded where the files were loaded) survive, and no id
// (empty, "..", "../") reaches the store root.
#include "DatabaseFixtures.h"

#include "database/DataManager.h"
#include "database/ImageStorePath.h"
#include "database/ThumbnailManager.h"
#include "foundation/GlobalConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Filled by addSeries. A failed step there returns an empty value, so callers test `files` for
// emptiness before relying on the ids.
struct StoredSeries
{
    QString studyId;
    QString seriesId;
    QStringList files; // where the rows point
};

// Writes `images` files of one series below `folder`; imports them into the store when
// `intoStore`, else records them where they lie.
StoredSeries addSeries(const QString& folder, const QByteArray& study, const QByteArray& series, int images,
                       bool intoStore)
{
    DataManager* manager = DataManager::instance();
    StoredSeries stored{QString::fromLatin1(study), QString::fromLatin1(series), {}};
    for (int i = 0; i < images; ++i) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        // The UID is new for each file, so the images of one series stay separate instances and
        // `images` files give that many rows.
        spec.sopUid = uniqueUid();
        const QString path = QStringLiteral("%1/%2.dcm").arg(folder).arg(i);
        if (!writeDicomFile(path, spec))
            return {};
        if (intoStore) {
            if (!manager->importDicomFileToDatabase(path))
                return {};
        } else if (!manager->parseDicomFile(path)) {
            // Parsing only gathers temporary data. The rows are written once, after the loop, by
            // importTempDataToDatabase().
            return {};
        }
    }
    if (!intoStore && !manager->importTempDataToDatabase())
        return {};
    // The paths are read back from the manager, not taken from the loop, because an import into
    // the store leaves the rows pointing at the store's files and not at the sources written
    // above.
    for (const Images& image : manager->getImagesList(stored.seriesId))
        stored.files << image.filePath;
    return stored;
}

// Each id passes through ImageStorePath::component(), so an id such as ".." cannot make this
// helper point at a parent folder. Without a series id the result is the study's folder.
QString storeFolder(const QString& studyId, const QString& seriesId = QString())
{
    QString folder = DataManager::getDatabaseRootPath() + QLatin1Char('/') + ImageStorePath::component(studyId);
    if (!seriesId.isEmpty())
        folder += QLatin1Char('/') + ImageStorePath::component(seriesId);
    return folder;
}

// Thumbnails are looked up per study, so this folder has to outlive the deletion of one series
// while the study still has another.
QString thumbnailFolder(const QString& studyId)
{
    return DataManager::instance()->getThumbnailRootPath() + QLatin1Char('/') + ImageStorePath::component(studyId);
}

// Asks the manager's study list instead of the Study table, which lets a test check that both
// agree after a deletion.
bool studyListed(const QString& studyId)
{
    for (const Study& study : DataManager::instance()->getStudyList()) {
        if (study.studyId == studyId)
            return true;
    }
    return false;
}

class Delete : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests expect absolute row counts, so each one has to begin with empty tables.
        resetStudyDatabase();
        // Must be on before any import, otherwise no thumbnail folder would exist whose removal
        // could be checked.
        GlobalConfig::instance()->setThumbnailGenerationEnabled(true);
    }
    void TearDown() override
    {
        // A fatal assertion can leave the failing-statement test before it drops its trigger,
        // which would then go on refusing Series deletions. IF EXISTS lets the other tests pass
        // through here too.
        execSql("DROP TRIGGER IF EXISTS refuse_series_delete");
        GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
        DataManager::instance()->clearTempData();
    }
};

} // namespace

// Deletes four of five series one after another and compares rows, lists, files and folders after
// each. The cases share one database, so every deletion also has to leave the remaining series
// intact.
TEST_F(Delete, SeriesDeletionTable)
{
    DataManager* manager = DataManager::instance();
    const QString root = DataManager::getDatabaseRootPath();
    const QString sources = sourceFolder(QStringLiteral("delete_table"));

    // A study of one series, a study of two, a series recorded where it was loaded, and a series
    // whose hostile id the store maps to a safe folder name.
    const QByteArray lone = uniqueUid();
    const StoredSeries only = addSeries(sources + "/only", lone, uniqueUid(), 2, true);
    const QByteArray pair = uniqueUid();
    const StoredSeries first = addSeries(sources + "/first", pair, uniqueUid(), 2, true);
    const StoredSeries second = addSeries(sources + "/second", pair, uniqueUid(), 1, true);
    const StoredSeries outside = addSeries(sources + "/outside", uniqueUid(), uniqueUid(), 2, false);
    // The hostile id is the series UID inside the file. Used raw, root/study/.. would be the store
    // root itself, so deleting this series must not follow it.
    const StoredSeries dots = addSeries(sources + "/dots", uniqueUid(), "..", 1, true);
    for (const StoredSeries* s : {&only, &first, &second, &outside, &dots})
        ASSERT_FALSE(s->files.isEmpty());
    // `first` and `second` share a study UID, so five series make four studies.
    ASSERT_EQ(rowCount("Study"), 4);
    ASSERT_EQ(rowCount("Series"), 5);
    ASSERT_TRUE(QFileInfo::exists(thumbnailFolder(only.studyId))) << "thumbnails were made on import";
    for (const QString& file : outside.files)
        ASSERT_FALSE(ImageStorePath::isInside(root, file)) << "recorded in place";

    // `studyGoes` is true when the series is the last one of its study, in which case the study
    // row, its list entry and its thumbnails must go as well.
    struct Case
    {
        const char* name;
        const StoredSeries* series;
        bool studyGoes;
    };
    const Case cases[] = {{"last series of a study", &only, true},
                          {"one of two series", &first, false},
                          {"files outside the store", &outside, true},
                          {"hostile series id \"..\"", &dots, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredSeries& s = *c.series;
        // Created anew in each pass, so the count covers this deletion alone: one signal, even
        // when the study goes too.
        QSignalSpy updated(manager, &DataManager::dataUpdated);
        ASSERT_TRUE(manager->deleteSeriesFromDatabase(s.seriesId));
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Images WHERE seriesId = ?", {s.seriesId}), "0");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Series WHERE seriesId = ?", {s.seriesId}), "0");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Study WHERE studyId = ?", {s.studyId}), c.studyGoes ? "0" : "1");
        EXPECT_EQ(studyListed(s.studyId), !c.studyGoes);
        EXPECT_TRUE(manager->getImagesList(s.seriesId).isEmpty());
        // `s` refers to the very object the table points at, so comparing addresses identifies the
        // one series recorded in place. Its files must survive, and those of the other three must
        // be gone.
        const bool inStore = &s != &outside;
        for (const QString& file : s.files)
            EXPECT_EQ(QFileInfo::exists(file), !inStore) << qPrintable(file);
        EXPECT_FALSE(QFileInfo::exists(storeFolder(s.studyId, s.seriesId)));
        // The study folder stays only for `first`, where true && !false is true. For `only` and
        // `dots` the study goes, and `outside` has no folder in the store.
        EXPECT_EQ(QFileInfo::exists(storeFolder(s.studyId)), inStore && !c.studyGoes);
        EXPECT_EQ(QFileInfo::exists(thumbnailFolder(s.studyId)), !c.studyGoes);
        // The database lies directly in the store root, so its presence shows that the root was
        // not removed along with a series.
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/database.sqlite")));
    }
    // What was not deleted is whole.
    for (const QString& file : second.files)
        EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(manager->getImagesList(second.seriesId).size(), 1);
    // Three of the four studies and four of the five series were deleted, which leaves `second`
    // and its study.
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(rowCount("Series"), 1);
}

// Separates two kinds of id: blank ones are refused with false, while unknown ones return true
// because there is nothing to delete. Neither may change the disk or the tables.
TEST_F(Delete, EmptyAndClimbingIdsNeverReachTheStoreRoot)
{
    DataManager* manager = DataManager::instance();
    const QString root = DataManager::getDatabaseRootPath();
    const StoredSeries kept =
        addSeries(sourceFolder(QStringLiteral("delete_ids")), uniqueUid(), uniqueUid(), 2, true);
    ASSERT_FALSE(kept.files.isEmpty());
    // Records only the names directly below the root. Deeper losses are caught by checking the
    // files of `kept` one by one.
    const QStringList rootEntries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString thumbnailRoot = manager->getThumbnailRootPath();

    // Covers a null string, an empty one and one of blanks only. Joined to the root, an empty id
    // would name the root itself.
    for (const QString& id : {QString(), QStringLiteral(""), QStringLiteral("  ")}) {
        EXPECT_FALSE(manager->deleteSeriesFromDatabase(id));
        EXPECT_FALSE(manager->deleteStudyFromDatabase(id));
        EXPECT_FALSE(manager->deleteSeriesFromTempData(id));
        EXPECT_FALSE(manager->deleteStudyFromTempData(id));
    }
    for (const QString& id : {QStringLiteral("../"), QStringLiteral(".."), QStringLiteral("."),
                              QStringLiteral("../../"), QStringLiteral("/")}) {
        SCOPED_TRACE(qPrintable(id));
        // Unknown ids: nothing to delete, and their folder names are never the raw id.
        EXPECT_TRUE(manager->deleteSeriesFromDatabase(id));
        EXPECT_TRUE(manager->deleteStudyFromDatabase(id));
        EXPECT_TRUE(manager->deleteSeriesFromTempData(id));
        EXPECT_TRUE(manager->deleteStudyFromTempData(id));
    }
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), rootEntries);
    // Thumbnails have a root of their own, which a raw "." or "/" would also name, so it is
    // checked apart from the store root.
    EXPECT_TRUE(QFileInfo(thumbnailRoot).isDir());
    for (const QString& file : kept.files)
        EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(rowCount("Images"), 2);
    EXPECT_EQ(rowCount("Study"), 1);
}

TEST_F(Delete, AStudyWithThreeSeriesGoesInOneStepAndKeepsForeignFilesInItsFolder)
{
    DataManager* manager = DataManager::instance();
    const QString sources = sourceFolder(QStringLiteral("delete_study"));
    const QByteArray study = uniqueUid();
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << addSeries(QStringLiteral("%1/s%2").arg(sources).arg(i), study, uniqueUid(), 2, true).files;
    // Three series of two files each give six paths. A failed addSeries adds none, so this also
    // catches a broken setup.
    ASSERT_EQ(files.size(), 6);
    const QString studyId = QString::fromLatin1(study);

    QSignalSpy updated(manager, &DataManager::dataUpdated);
    EXPECT_TRUE(manager->deleteStudyFromDatabase(studyId));
    // Only a lower bound: unlike the series deletions above, the number of signals for a whole
    // study is not pinned down.
    EXPECT_GE(updated.count(), 1);
    EXPECT_EQ(rowCount("Study"), 0);
    EXPECT_EQ(rowCount("Series"), 0);
    EXPECT_EQ(rowCount("Images"), 0);
    EXPECT_TRUE(manager->getSeriesList().isEmpty());
    EXPECT_FALSE(studyListed(studyId));
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(storeFolder(studyId)));

    // A study folder that holds something the database does not know stays.
    const StoredSeries again = addSeries(sources + "/again", study, uniqueUid(), 1, true);
    // Placed beside the series folder. Deleting the study's only series would otherwise leave its
    // folder empty and due for removal.
    ASSERT_TRUE(QDir().mkpath(storeFolder(studyId) + QStringLiteral("/unknown")));
    EXPECT_TRUE(manager->deleteSeriesFromDatabase(again.seriesId));
    EXPECT_TRUE(QFileInfo::exists(storeFolder(studyId) + QStringLiteral("/unknown")));
    EXPECT_FALSE(QFileInfo::exists(storeFolder(studyId, again.seriesId)));
}

TEST_F(Delete, AFailingStatementChangesNothing)
{
    DataManager* manager = DataManager::instance();
    const StoredSeries s = addSeries(sourceFolder(QStringLiteral("delete_fail")), uniqueUid(), uniqueUid(), 2, true);
    ASSERT_EQ(s.files.size(), 2);
    // Refuses the Series deletion after the image rows are gone. In SQLite, ABORT undoes only the
    // failing statement and keeps the transaction open, so the image rows return only if the
    // manager rolls back.
    ASSERT_TRUE(execSql("CREATE TRIGGER refuse_series_delete BEFORE DELETE ON Series "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QSignalSpy updated(manager, &DataManager::dataUpdated);

    EXPECT_FALSE(manager->deleteSeriesFromDatabase(s.seriesId));
    EXPECT_FALSE(manager->deleteStudyFromDatabase(s.studyId));
    // Nothing changed, so listeners must not be told to refresh.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(rowCount("Images"), 2) << "the image rows deleted first were rolled back";
    EXPECT_EQ(rowCount("Series"), 1);
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(manager->getImagesList(s.seriesId).size(), 2);
    // Files cannot be rolled back, so they may be removed only once the rows are gone for good.
    for (const QString& file : s.files)
        EXPECT_TRUE(QFileInfo::exists(file));

    // The same call now succeeds, which shows that the two refused attempts left no state behind
    // that blocks a retry.
    execSql("DROP TRIGGER refuse_series_delete");
    EXPECT_TRUE(manager->deleteSeriesFromDatabase(s.seriesId));
    EXPECT_EQ(rowCount("Images"), 0);
}

TEST_F(Delete, TemporaryDataLeavesTheLoadedFilesAlone)
{
    DataManager* manager = DataManager::instance();
    const QString sources = sourceFolder(QStringLiteral("delete_temp"));
    const QByteArray study = uniqueUid();
    const QByteArray seriesA = uniqueUid();
    const QByteArray seriesB = uniqueUid();
    QStringList files;
    int n = 0;
    // Two files go to series A and one to series B, so deleting A leaves one image, one series and
    // the study. Deleting the study then clears the rest.
    for (const QByteArray& series : {seriesA, seriesA, seriesB}) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        files << QStringLiteral("%1/t%2.dcm").arg(sources).arg(n++);
        ASSERT_TRUE(writeDicomFile(files.last(), spec));
        ASSERT_TRUE(manager->parseDicomFile(files.last()));
    }
    QSignalSpy updated(manager, &DataManager::dataUpdated);
    EXPECT_TRUE(manager->deleteSeriesFromTempData(QString::fromLatin1(seriesA)));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(manager->getTempImagesList().size(), 1);
    EXPECT_EQ(manager->getTempSeriesList().size(), 1);
    EXPECT_EQ(manager->getTempStudyList().size(), 1) << "the study still has a series";
    EXPECT_TRUE(manager->deleteStudyFromTempData(QString::fromLatin1(study)));
    EXPECT_TRUE(manager->getTempImagesList().isEmpty());
    EXPECT_TRUE(manager->getTempSeriesList().isEmpty());
    EXPECT_TRUE(manager->getTempStudyList().isEmpty());
    // An unknown id counts as success here too, even with the temporary lists already empty.
    EXPECT_TRUE(manager->deleteSeriesFromTempData(QStringLiteral("1.2.3.4.5.unknown")));
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo::exists(file));
}
