// Listing, paging, search and ordering over the database lists and the temporary data.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/DataManager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <climits>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Drives the one DataManager instance through its reading side and compares what it returns with
// lists worked out by hand. The small builders make studies with known ids and creation times, the
// fixture resets the database before each test, and most tests then write, call loadDatabase and
// read back. Order matters throughout: a written study is appended in memory, and newest-first
// order comes with the next load. Paging and search run as parameter tables over that fixture. The
// later tests cover background reloads, temporary data, image lookup by SOP instance UID, folders
// and changes to series.
QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute));
}

// Without a creation time the study carries an invalid QDateTime, which is how the ordering test
// makes an undated study. The patient id contains the study id, so a search for "1.2" can match
// "PID-1.2" as well.
Study study(const QString& id, const QDateTime& created = QDateTime())
{
    Study s;
    s.studyId = id;
    s.patientId = QStringLiteral("PID-") + id;
    s.createTime = created;
    return s;
}

// Keeps the order of the list and any duplicates, so a comparison of the result checks order and
// content at once.
QStringList ids(const QList<Study>& studies)
{
    QStringList result;
    for (const Study& s : studies)
        result << s.studyId;
    return result;
}

class Queries : public ::testing::Test
{
protected:
    // Runs before every test because all of them share the one manager instance of the process.
    void SetUp() override { resetStudyDatabase(); }

    // 25 studies s00..s24 made one minute apart: after loadDatabase s24 comes first.
    static void storeTwentyFive()
    {
        // The id is padded to two digits, so i = 5 gives "s05" at 08:05 and the order by name
        // agrees with the order by time. ASSERT_TRUE leaves just this helper when it fails, and it
        // needs a void function to do so.
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(DataManager::instance()->importStudyToDatabase(
                study(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), at(8, i))));
        // The imports leave s00 first; the load brings the newest-first order that the page cases
        // count from.
        DataManager::instance()->loadDatabase();
    }
};

// One row of the paging table; the name becomes the suffix of the generated test name.
struct PageCase
{
    const char* name;
    int page;
    int pageSize;
    QStringList expected; // first and last id of the page, or empty
    // Stored apart from the ids because those give just the two ends: the second page lists s14
    // and s05 but holds 10 studies.
    int count;
};

// Adds the parameter interface alone, since Queries already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class Paging : public Queries, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(Paging, CutsTheNewestFirstListWithoutWrapping)
{
    storeTwentyFive();
    const PageCase& c = GetParam();
    // Pages count from 0: page 1 of size 10 passes over s24 to s15 and returns s14 to s05.
    const QList<Study> studies = DataManager::instance()->getStudyList(c.page, c.pageSize);
    // Stops the test on a wrong size, so first() and last() below are not called on a list that is
    // unexpectedly empty.
    ASSERT_EQ(studies.size(), c.count);
    if (c.count > 0) {
        EXPECT_EQ(studies.first().studyId, c.expected.first());
        EXPECT_EQ(studies.last().studyId, c.expected.last());
    }
    // The search pages cut the same way.
    EXPECT_EQ(DataManager::instance()->searchStudies(QString(), c.page, c.pageSize).size(), c.count);
}

// Page 2 of size 10 starts at 20 and finds 5 of the 25 studies. Zero and negative arguments give
// an empty page. In the largest case the exact product is 2^62 - 2^32 + 1, which fits 64 bits but
// would wrap to 1 in 32 bits, an offset inside the list.
INSTANTIATE_TEST_SUITE_P(
    Pages, Paging,
    ::testing::Values(PageCase{"first", 0, 10, {"s24", "s15"}, 10},
                      PageCase{"second", 1, 10, {"s14", "s05"}, 10},
                      PageCase{"short_last", 2, 10, {"s04", "s00"}, 5},
                      PageCase{"past_the_end", 3, 10, {}, 0}, PageCase{"size_zero", 0, 0, {}, 0},
                      PageCase{"all_in_one", 0, 1000, {"s24", "s00"}, 25},
                      PageCase{"negative_page", -1, 10, {}, 0}, PageCase{"negative_size", 0, -5, {}, 0},
                      // 2^30 × 8 wraps to 0 in 32 bits and would return the first page.
                      PageCase{"product_wraps_in_32_bits", 1 << 30, 8, {}, 0},
                      PageCase{"largest", INT_MAX, INT_MAX, {}, 0}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST_F(Queries, StudiesLoadNewestFirstWithUndatedOnesLast)
{
    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->importStudyToDatabase(study("ten", at(10))));
    // Written between dated studies, so its last place after the load comes from the sorting and
    // not from the order of writing.
    ASSERT_TRUE(manager->importStudyToDatabase(study("undated")));
    ASSERT_TRUE(manager->importStudyToDatabase(study("twelve", at(12))));
    ASSERT_TRUE(manager->importStudyToDatabase(study("eleven", at(11))));
    EXPECT_EQ(ids(manager->getStudyList()), QStringList({"ten", "undated", "twelve", "eleven"}))
        << "written studies stand at the end until the next load";
    // The second load must replace what the first one read; if it appended, the count below would
    // be 8.
    manager->loadDatabase();
    manager->loadDatabase();
    EXPECT_EQ(ids(manager->getStudyList()), QStringList({"twelve", "eleven", "ten", "undated"}));
    EXPECT_EQ(manager->getStudyCount(), 4) << "two loads in a row do not duplicate";
}

TEST_F(Queries, RemovingFromMemoryLastsUntilTheNextLoad)
{
    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->importStudyToDatabase(study("a", at(9))));
    ASSERT_TRUE(manager->importStudyToDatabase(study("b", at(10))));
    manager->loadDatabase();
    // The argument is a position in the list, not an id. With two studies the valid positions are
    // 0 and 1, so -1 and 2 fall just outside either end and change nothing.
    manager->removeStudyFromDatabase(-1);
    manager->removeStudyFromDatabase(2);
    EXPECT_EQ(manager->getStudyCount(), 2);
    // Position 0 is "b", the newer study after the load. Both rows stay in the table, which is why
    // the next load brings it back.
    manager->removeStudyFromDatabase(0);
    EXPECT_EQ(ids(manager->getStudyList()), QStringList({"a"}));
    EXPECT_EQ(rowCount("Study"), 2);
    manager->loadDatabase();
    EXPECT_EQ(ids(manager->getStudyList()), QStringList({"b", "a"}));
}

// A reading off the GUI thread tells every caller once the lists are at least as fresh as it
// asked: one superseded by a newer reading is told with that one, one overtaken by a write is read
// again (the write is kept), and a caller that is gone is not called.
TEST_F(Queries, BackgroundReloadsTellEveryCallerOnceTheListsAreFresh)
{
    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->importStudyToDatabase(study("a", at(9))));
    // The objects passed with the callbacks stand for the callers; they outlive the waits below,
    // unlike the one deleted on purpose.
    QObject first;
    QObject second;
    int firstCalls = 0;
    int secondCalls = 0;
    int goneCalls = 0;
    QStringList seenByFirst;
    manager->loadDatabaseInBackground(&first, [&] {
        ++firstCalls;
        seenByFirst = ids(manager->getStudyList());
    });
    // This write follows the first request, so a reading that began before it may lack "b". The
    // first caller must still see both studies.
    ASSERT_TRUE(manager->importStudyToDatabase(study("b", at(10))));
    // Deleted right after its request and before the test waits, so its callback must not run even
    // though its reading was asked for.
    auto* gone = new QObject;
    manager->loadDatabaseInBackground(gone, [&] { ++goneCalls; });
    delete gone;
    manager->loadDatabaseInBackground(&second, [&] { ++secondCalls; });
    // qWaitFor processes events while it waits, so work posted to this thread can run; a plain
    // sleep would hold it back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstCalls == 1 && secondCalls == 1; }, 5000));
    // The order proves that a reading was applied: the writes alone would have left "a" before
    // "b".
    EXPECT_EQ(seenByFirst, QStringList({"b", "a"}));

    // Overtaken by a write and nothing read after it: read again, and the write stays.
    int thirdCalls = 0;
    QStringList seenByThird;
    manager->loadDatabaseInBackground(&first, [&] {
        ++thirdCalls;
        seenByThird = ids(manager->getStudyList());
    });
    // No further request follows this write, so no newer reading can answer the third caller; the
    // overtaken one has to be repeated.
    ASSERT_TRUE(manager->importStudyToDatabase(study("c", at(11))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return thirdCalls == 1; }, 5000));
    EXPECT_EQ(seenByThird, QStringList({"c", "b", "a"}));
    // Keeps events running a little longer, so a second call to a caller already told, or a late
    // call for the deleted object, would show in the counters.
    QTest::qWait(200);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(thirdCalls, 1);
    EXPECT_EQ(goneCalls, 0);
    EXPECT_EQ(ids(manager->getStudyList()), QStringList({"c", "b", "a"}));
}

// The reading runs while every thread of Qt's global pool is busy: the GUI thread's paints wait
// for that pool's threads (Qt splits large fills across them), so the reading must not hold
// them, nor wait for them.
TEST_F(Queries, ABackgroundReloadRunsWhileQtsGlobalPoolIsBusy)
{
    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->importStudyToDatabase(study("a", at(9))));
    // Taken before the request, so the pool is already busy when the reading starts. The limit of
    // 20000 is above the 10000 milliseconds allowed to the reading, so a reading that needs this
    // pool fails the wait first.
    zerova::test::PoolHold qtPool(QThreadPool::globalInstance(), 20000);
    QObject caller;
    QStringList seen;
    manager->loadDatabaseInBackground(&caller, [&] { seen = ids(manager->getStudyList()); });
    // A non-empty list doubles as the sign that the callback ran, which works because one study is
    // stored.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 10000));
    EXPECT_EQ(seen, QStringList({"a"}));
    EXPECT_FALSE(qtPool.letGoByWatchdog()) << "the reading waited for Qt's global pool";
}

// Expected ids stand in list order, newest first, because the result is compared as a list and not
// as a set.
struct SearchCase
{
    const char* name;
    QString keyword;
    QStringList expected;
};

class Search : public Queries, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(Search, MatchesTenFieldsIgnoringCase)
{
    DataManager* manager = DataManager::instance();
    // The three studies are dated 12, 11 and 10 o'clock, so results come in the order 1.1, 1.2,
    // 1.3.
    Study ct = study("1.1", at(12));
    ct.modality = QStringLiteral("CT");
    ct.patientName = QStringLiteral("wang^fang");
    ct.accessionNumber = QStringLiteral("ACC777");
    Study mr = study("1.2", at(11));
    mr.modality = QStringLiteral("MR");
    // Here "Ct" stands in the description while the modality is MR, so finding this study by "ct"
    // proves that the description is searched and that case is ignored.
    mr.studyDescription = QStringLiteral("Head Ct angiography");
    mr.bodyPart = QStringLiteral("PELVIS");
    mr.institutionName = QStringLiteral("North Hospital");
    Study us = study("1.3", at(10));
    us.modality = QStringLiteral("US");
    us.patientName = QStringLiteral("Li Lei");
    us.referringPhysicianName = QStringLiteral("Dr^Zhao");
    for (const Study& s : {ct, mr, us})
        ASSERT_TRUE(manager->importStudyToDatabase(s));
    manager->loadDatabase();

    const SearchCase& c = GetParam();
    EXPECT_EQ(ids(manager->searchStudies(c.keyword)), c.expected);
    // The count comes from a method of its own and has to agree with the list, or a pager built on
    // it would show wrong page numbers.
    EXPECT_EQ(manager->getSearchStudyCount(c.keyword), c.expected.size());
}

// The accession and body part cases use values that are stored but must not be found. Of the two
// blank cases " wang" is the telling one: trimmed, it would find "wang^fang", whereas " lei"
// occurs in "Li Lei" with or without its blank.
INSTANTIATE_TEST_SUITE_P(
    Keywords, Search,
    ::testing::Values(SearchCase{"modality_or_description", QStringLiteral("ct"), {"1.1", "1.2"}},
                      SearchCase{"capitals_find_lower_case", QStringLiteral("WANG"), {"1.1"}},
                      SearchCase{"empty_matches_all", QString(), {"1.1", "1.2", "1.3"}},
                      SearchCase{"accession_not_searched", QStringLiteral("ACC777"), {}},
                      SearchCase{"body_part_not_searched", QStringLiteral("pelvis"), {}},
                      SearchCase{"institution", QStringLiteral("north"), {"1.2"}},
                      SearchCase{"referring_physician", QStringLiteral("zhao"), {"1.3"}},
                      SearchCase{"leading_blank_is_kept", QStringLiteral(" lei"), {"1.3"}},
                      SearchCase{"leading_blank_finds_nothing_else", QStringLiteral(" wang"), {}},
                      SearchCase{"study_id", QStringLiteral("1.2"), {"1.2"}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(Queries, TemporaryImagesSortByNumericInstanceNumbersFirst)
{
    DataManager* manager = DataManager::instance();
    // Text order would put "10" before "2"; the numeric order is 1, 2, 10. Values that are not
    // numbers follow in text order, which puts the empty one before "a".
    for (const char* number : {"10", "2", "b", "a", "1", ""}) {
        Images image;
        image.seriesId = QStringLiteral("S");
        image.instanceNumber = QString::fromLatin1(number);
        manager->addTempImages(image);
    }
    // Sorts the stored list itself, and the series query below returns its entries in that order.
    manager->sortTempImagesByInstanceNumber();
    QStringList order;
    for (const Images& image : manager->getTempImagesList(QStringLiteral("S")))
        order << image.instanceNumber;
    EXPECT_EQ(order, QStringList({"1", "2", "10", "", "a", "b"}));
}

TEST_F(Queries, TemporaryStudiesComeNewestFirstWhileTheListKeepsItsOrder)
{
    DataManager* manager = DataManager::instance();
    manager->addTempStudy(study("old", at(8)));
    manager->addTempStudy(study("new", at(9)));
    manager->addTempStudy(study("old", at(8))); // no duplicate check
    // Unlike the written studies, the temporary ones come back newest first without any load.
    EXPECT_EQ(ids(manager->getTempStudyList()), QStringList({"new", "old", "old"}));
    EXPECT_EQ(manager->getStudyImagePaths(QStringLiteral("old"), 1), QStringList());
}

TEST_F(Queries, ImageListsMatchIdsExactly)
{
    DataManager* manager = DataManager::instance();
    QList<Images> images;
    // "1.2.3" is a prefix of "1.2.34", so a match by prefix would return three images instead of
    // two.
    for (const char* series : {"1.2.3", "1.2.34", "1.2.3"}) {
        Images image;
        image.seriesId = QString::fromLatin1(series);
        image.studyId = QStringLiteral("st");
        // The list size is read before the append, which numbers the paths /f0, /f1 and /f2.
        image.filePath = QStringLiteral("/f%1").arg(images.size());
        images << image;
    }
    // Leaves the third image in the study without a path, to show how the path queries treat it.
    images[2].filePath.clear();
    manager->setImagesList(images);
    manager->addTempImages(images);
    EXPECT_EQ(manager->getImagesList(QStringLiteral("1.2.3")).size(), 2);
    EXPECT_EQ(manager->getTempImagesList(QStringLiteral("1.2.3")).size(), 2);
    EXPECT_EQ(manager->getImagesList(QStringLiteral("1.2")).size(), 0);
    // Without the second argument the result has an entry for each image, the empty path included.
    EXPECT_EQ(manager->getStudyImagePaths(QStringLiteral("st")), QStringList({"/f0", "/f1", ""}));
    // With 1 the result has two paths, not one: /f0 is the first of series 1.2.3 and /f1 the first
    // of 1.2.34.
    EXPECT_EQ(manager->getStudyImagePaths(QStringLiteral("st"), 1), QStringList({"/f0", "/f1"}));
    EXPECT_TRUE(manager->getNonDicomSeriesId(QStringLiteral("/no/such/file.nii")).isEmpty());
    // The list set above was never written to the table, so a load puts the stored rows back in
    // its place.
    manager->loadDatabase();
}

// An image written one at a time replaces the entry of its SOP instance UID in memory (the first
// one when the list holds it twice) or is appended, whatever changed the list in between:
// replaced, appended to, an entry removed, reloaded. Each step is checked against the whole
// list as a scan of it would leave it.
TEST_F(Queries, WrittenImagesFindTheirEntryAfterEveryChangeOfTheList)
{
    DataManager* manager = DataManager::instance();
    // Series and study are the same for all these images, so entries differ just in UID and path.
    const auto image = [](const char* uid, const char* path) {
        Images i;
        i.sopInstanceUid = QString::fromLatin1(uid);
        i.seriesId = QStringLiteral("5.5");
        i.studyId = QStringLiteral("5");
        i.filePath = QString::fromLatin1(path);
        return i;
    };
    QList<Images> model;
    // The reference behaviour as a plain scan: the first entry with the same UID is overwritten,
    // and an unknown UID goes to the end.
    const auto remember = [&model](const Images& written) {
        for (Images& entry : model) {
            if (entry.sopInstanceUid == written.sopInstanceUid) {
                entry = written;
                return;
            }
        }
        model.append(written);
    };
    // Turns entries into rows such as "1=/a2", so a failed comparison shows both UID and path.
    const auto listed = [](const QList<Images>& list) {
        QStringList rows;
        for (const Images& i : list)
            rows << i.sopInstanceUid + QLatin1Char('=') + i.filePath;
        return rows;
    };
    // Applies one write to the manager and to the model. They must change together, or the later
    // comparisons lose their meaning.
    const auto write = [&](const Images& written) {
        ASSERT_TRUE(manager->importImagesToDatabase(written));
        remember(written);
    };

    // UID 1 is there twice on purpose. After the two writes the list is 1=/a2, 2=/b, 1=/c, 9=/n:
    // the second entry of UID 1 stays as it was.
    model = {image("1", "/a"), image("2", "/b"), image("1", "/c")};
    manager->setImagesList(model);
    write(image("1", "/a2")); // the first of the two entries
    write(image("9", "/n"));
    EXPECT_EQ(listed(manager->getImagesList()), listed(model)) << "after a replaced list";

    // Every entry moves up one place, so a position remembered from before would now hit the wrong
    // image. The writes must give 2=/b2, 1=/c2, 9=/n.
    manager->removeImagesFromDatabase(0);
    model.removeAt(0);
    write(image("2", "/b2")); // now the first entry
    write(image("1", "/c2")); // the one left
    EXPECT_EQ(listed(manager->getImagesList()), listed(model)) << "after a removal";

    // The entry for UID 7 arrives without a single-image write, yet the next write must find it
    // and not append a second one.
    manager->addImages({image("7", "/s")});
    model.append(image("7", "/s"));
    write(image("7", "/s2"));
    write(image("9", "/n2"));
    EXPECT_EQ(listed(manager->getImagesList()), listed(model)) << "after an append";

    Images updated = image("9", "/n3");
    ASSERT_TRUE(manager->updateImageInDatabase(updated));
    remember(updated);
    EXPECT_EQ(listed(manager->getImagesList()), listed(model)) << "after an update";

    // From the table: the rows written above, once each.
    manager->loadDatabase();
    QStringList stored = listed(manager->getImagesList());
    // Sorted by text because this check is about which rows exist; the order in which the load
    // returns them is left open.
    stored.sort();
    EXPECT_EQ(stored, QStringList({"1=/c2", "2=/b2", "7=/s2", "9=/n3"}));
    // The model takes over the reloaded order, since positions may differ from those before the
    // load.
    model = manager->getImagesList();
    write(image("2", "/b3"));
    write(image("3", "/t"));
    EXPECT_EQ(listed(manager->getImagesList()), listed(model)) << "after a reload";
}

TEST_F(Queries, FoldersAreFixedForTheProcess)
{
    DataManager* manager = DataManager::instance();
    const QString root = manager->getDatabaseRootPath();
    EXPECT_TRUE(root.endsWith(QStringLiteral("/database")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/database.sqlite")));
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back below before other tests
    // run.
    ASSERT_TRUE(QDir::setCurrent(testRoot()));
    EXPECT_EQ(manager->getDatabaseRootPath(), root) << "a later change of the working folder moves nothing";
    QDir::setCurrent(before);
    EXPECT_TRUE(manager->getThumbnailRootPath().endsWith(QStringLiteral("/thumbnails")));
    EXPECT_FALSE(manager->getThumbnailRootPath().startsWith(QDir::currentPath()));
}

TEST_F(Queries, RenamesAndDerivedFlagsReachTableAndMemory)
{
    DataManager* manager = DataManager::instance();
    Series series;
    series.seriesId = QStringLiteral("9.9");
    series.studyId = QStringLiteral("9");
    ASSERT_TRUE(manager->importSeriesToDatabase(series));
    // Created after the import, so signals from that write are not counted.
    QSignalSpy updated(manager, &DataManager::dataUpdated);

    // An unknown series id makes both setters return false, and neither emits a signal.
    EXPECT_FALSE(manager->updateSeriesDescription(QStringLiteral("no.such"), QStringLiteral("x"), false));
    EXPECT_FALSE(manager->setSeriesDerived(QStringLiteral("no.such"), true, true));
    EXPECT_EQ(updated.count(), 0);

    // The last argument chooses the target: false changes the stored series in table and memory,
    // true the temporary one.
    EXPECT_TRUE(manager->updateSeriesDescription(QStringLiteral("9.9"), QStringLiteral("肺窗"), false));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(scalar("SELECT seriesDescription FROM Series WHERE seriesId = ?", {"9.9"}),
              QStringLiteral("肺窗"));
    EXPECT_EQ(manager->getSeriesList().value(0).seriesDescription, QStringLiteral("肺窗"));

    EXPECT_TRUE(manager->setSeriesDerived(QStringLiteral("9.9"), true, false));
    EXPECT_EQ(scalar("SELECT isDerived FROM Series WHERE seriesId = ?", {"9.9"}), QStringLiteral("1"));
    EXPECT_TRUE(manager->getSeriesList().value(0).isDerived);
    EXPECT_EQ(updated.count(), 1) << "the derived flag emits nothing";

    // The temporary series has the same id as the stored one, so the next rename could hit either.
    // The checks show that it reaches the temporary entry and leaves the table row alone.
    manager->addTempSeries(series);
    EXPECT_TRUE(manager->updateSeriesDescription(QStringLiteral("9.9"), QStringLiteral("temp"), true));
    EXPECT_EQ(manager->getTempSeriesList().value(0).seriesDescription, QStringLiteral("temp"));
    EXPECT_EQ(scalar("SELECT seriesDescription FROM Series WHERE seriesId = ?", {"9.9"}),
              QStringLiteral("肺窗"));
}

} // namespace
