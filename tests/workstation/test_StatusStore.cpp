// The segmentation status store: the migration of the Series table (each case a child process
// with a database made by sqlite3), status texts, the JSON document, counts, and the series files
// an export lists.
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "WorkstationTestSupport.h"

#include "database/DataManager.h"
#include "foundation/LogManager.h"
#include "storage/QuorvelDataManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace zerova::test;

namespace {

// Runs the schema check in the folder args[0], logging into args[0]/logs.
ZEROVA_TEST_CHILD(ensure_seg_schema)
{
    // The child is given nothing but the folder, so the working directory has to change before
    // ensureSchema() runs: the parent puts the database at database/database.sqlite beneath it and
    // reads the same file afterwards.
    QDir::setCurrent(args.value(0));
    LogManager::instance()->initialize(args.value(0) + QStringLiteral("/logs"));
    const bool first = QuorvelDataManager::instance()->ensureSchema();
    // The second call finds the layout the first one left. It has to succeed too and migrate
    // nothing again, which the parent sees from each log line being there once and not twice.
    const bool second = QuorvelDataManager::instance()->ensureSchema();
    // The exit code is 0 whatever the schema check says, so its two answers travel as text; the
    // parent looks for "result: 1 1".
    std::printf("result: %d %d\n", int(first), int(second));
    std::fflush(stdout);
    return 0;
}

// %1 stands straight after the last column, so extra columns must bring their own leading comma,
// and an empty string gives a table with neither status nor data column. The INSERT statements
// name their columns, since the list differs from case to case.
const QString kSeriesTable = QStringLiteral(
    "CREATE TABLE Series (id INTEGER PRIMARY KEY AUTOINCREMENT, studyId TEXT, seriesDescription TEXT, "
    "modality TEXT, numberOfSeriesRelatedInstances INTEGER, createTime TEXT, patientId TEXT, seriesId TEXT UNIQUE%1);");

// One table as a start may find it, and what has to be left of it after the schema check.
struct MigrationCase
{
    const char* name;
    // Begins with a comma when not empty, as it is pasted behind the last column of kSeriesTable.
    QString extraColumns; // columns of the table the start finds
    QString rows;         // INSERT statements
    // Rows are parted by a newline with none at the end. A NULL shows as nothing after the last
    // bar, so "1.3|reviewed|" is a row whose data is NULL, not '{}'.
    QString expected;     // "seriesId|segStatus|segData" rows, ordered by seriesId
    // The test looks for four known lines; those missing from this list must be missing from the
    // log as well.
    QStringList logged;   // column lines in the log
};

} // namespace

// Holds no state: each case works in a folder of its own, named after the case, and the store runs
// in a child process, so the database of this process plays no part.
class Migration : public ::testing::TestWithParam<MigrationCase>
{
};

// Builds the old table with sqlite, lets a child run the schema check on it, then reads rows,
// column names and log from outside. The file is thus judged as it lies on disk, not as the store
// reports it.
TEST_P(Migration, ColumnsAndOldStatusTextsEndInTheCurrentLayout)
{
    const MigrationCase& c = GetParam();
    const QString folder = testRoot() + QStringLiteral("/migration/") + QLatin1String(c.name);
    // A database left by an earlier run would make CREATE TABLE fail, so the folder starts from
    // nothing.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/database")));
    const QString database = folder + QStringLiteral("/database/database.sqlite");
    // The statements print nothing when they work, so any output here counts as a failure.
    ASSERT_EQ(sqlite(database, kSeriesTable.arg(c.extraColumns) + c.rows), QString());

    const ChildResult result = runChild(QStringLiteral("ensure_seg_schema"), {folder});
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
    EXPECT_TRUE(result.stdOut.contains("result: 1 1")) << result.stdOut.constData();
    EXPECT_EQ(sqlite(database, QStringLiteral("SELECT seriesId, segStatus, segData FROM Series ORDER BY seriesId")),
              c.expected);
    // An old column must be gone and not merely copied: a table with both annotationStatus and
    // segStatus would pass the row check above but fail here.
    const QString columns = sqlite(database, QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('Series')"));
    EXPECT_FALSE(columns.contains(QLatin1String("annotation"))) << columns.toStdString();
    const QString log = logText(folder);
    for (const char* line : {"Migrated column: annotationStatus -> segStatus", "Migrated column: annotationData -> segData",
                             "Added segStatus column to Series table", "Added segData column to Series table"}) {
        // Exactly one or none. As the child checks the schema twice, a migration that ran again
        // would count 2.
        EXPECT_EQ(log.count(QLatin1String(line)), c.logged.contains(QLatin1String(line)) ? 1 : 0) << line;
    }
}

// Old texts map none to pending, partial to in_progress and approved to reviewed, while completed
// stays. In old_columns the data column is renamed, so the NULL of 1.3 stays NULL; in
// only_old_status it is added, so the row gets '{}'. In both_new_columns nothing is logged, yet
// approved still becomes reviewed: the texts are converted whether or not a column had to be
// renamed.
INSTANTIATE_TEST_SUITE_P(
    StatusStore, Migration,
    ::testing::Values(
        MigrationCase{"old_columns", QStringLiteral(", annotationStatus TEXT, annotationData TEXT"),
                      QStringLiteral("INSERT INTO Series (seriesId, annotationStatus, annotationData) VALUES "
                                     "('1.1', 'none', '{\"masks\":[]}'), ('1.2', 'partial', '{\"x\":1}'), "
                                     "('1.3', 'approved', NULL), ('1.4', 'completed', '{}');"),
                      QStringLiteral("1.1|pending|{\"masks\":[]}\n1.2|in_progress|{\"x\":1}\n1.3|reviewed|\n1.4|completed|{}"),
                      {"Migrated column: annotationStatus -> segStatus", "Migrated column: annotationData -> segData"}},
        MigrationCase{"only_old_status", QStringLiteral(", annotationStatus TEXT"),
                      QStringLiteral("INSERT INTO Series (seriesId, annotationStatus) VALUES ('2.1', 'partial');"),
                      QStringLiteral("2.1|in_progress|{}"),
                      {"Migrated column: annotationStatus -> segStatus", "Added segData column to Series table"}},
        MigrationCase{"both_new_columns", QStringLiteral(", segStatus TEXT DEFAULT 'pending', segData TEXT DEFAULT '{}'"),
                      QStringLiteral("INSERT INTO Series (seriesId, segStatus, segData) VALUES ('3.1', 'approved', "
                                     "'{\"keep\":true}'), ('3.2', 'completed', '{}');"),
                      QStringLiteral("3.1|reviewed|{\"keep\":true}\n3.2|completed|{}"), {}},
        MigrationCase{"neither", QString(),
                      QStringLiteral("INSERT INTO Series (seriesId) VALUES ('4.1');"), QStringLiteral("4.1|pending|{}"),
                      {"Added segStatus column to Series table", "Added segData column to Series table"}}),
    [](const ::testing::TestParamInfo<MigrationCase>& info) { return std::string(info.param.name); });

// ---- the store on this process's database ----

class StatusStore : public ::testing::Test
{
protected:
    // The schema has to be in place before the tables are emptied and filled, as the tests write
    // segStatus and segData directly. Each test then starts without series, which the exact totals
    // below rely on.
    void SetUp() override
    {
        manager = QuorvelDataManager::instance();
        ASSERT_TRUE(manager->ensureSchema());
        resetStudyDatabase();
    }

    // A series ready for import; the tests change just the fields they look at. The instance count
    // of 3 is a fixed number to be read back and has nothing to do with how many files addSeries()
    // gets.
    static Series series(const QString& id, const QString& patient = QStringLiteral("P1"),
                         const QString& description = QStringLiteral("CT"), const QString& format = QString())
    {
        Series s;
        s.studyId = QStringLiteral("9.9");
        s.seriesId = id;
        s.patientId = patient;
        s.seriesDescription = description;
        s.modality = QStringLiteral("CT");
        s.numberOfSeriesRelatedInstances = 3;
        s.volumeFormat = format;
        return s;
    }

    // Imports the series first and then one image row for each path. The paths are merely
    // recorded, so a file need not exist. It returns void because ASSERT_TRUE needs that; a
    // failure leaves this helper but not the test that called it.
    void addSeries(const Series& s, const QStringList& files = {})
    {
        ASSERT_TRUE(DataManager::instance()->importSeriesToDatabase(s));
        int n = 0;
        for (const QString& file : files) {
            Images image;
            image.seriesId = s.seriesId;
            image.studyId = s.studyId;
            image.patientId = s.patientId;
            image.filePath = file;
            // Numbers from 1, so the first two images of series 10.1 are 10.1.1 and 10.1.2. Files
            // with the same name in different folders therefore still have different UIDs.
            image.sopInstanceUid = s.seriesId + QStringLiteral(".%1").arg(++n);
            ASSERT_TRUE(DataManager::instance()->importImagesToDatabase(image));
        }
    }

    // The shared instance, not owned by the fixture. It outlives each test, so writes still
    // waiting in it have to be finished before a test reads or changes the row by SQL.
    QuorvelDataManager* manager = nullptr;
};

TEST_F(StatusStore, StoredTextsReadAsTheirStatusAndEverythingElseAsPending)
{
    addSeries(series(QStringLiteral("5.1")));
    // The match is exact: "completed" is a status, "Completed" is not and reads as pending. The
    // stored value is a QVariant so that the last case can bind a real NULL, which is not the same
    // as the empty text before it.
    const struct
    {
        QVariant stored;
        QuorvelDataManager::SegStatus expected;
    } cases[] = {{QStringLiteral("completed"), QuorvelDataManager::Completed},
                 {QStringLiteral("Completed"), QuorvelDataManager::Pending},
                 {QStringLiteral("reviewed"), QuorvelDataManager::Reviewed},
                 {QStringLiteral("in_progress"), QuorvelDataManager::InProgress},
                 {QStringLiteral(""), QuorvelDataManager::Pending},
                 {QVariant(QMetaType::fromType<QString>()), QuorvelDataManager::Pending}};
    for (const auto& c : cases) {
        // Written past the manager, as its own setter could not store a text that is no status.
        ASSERT_TRUE(execSql(QStringLiteral("UPDATE Series SET segStatus = ? WHERE seriesId = '5.1'"), {c.stored}));
        EXPECT_EQ(manager->getSegStatus(QStringLiteral("5.1")), c.expected) << c.stored.toString().toStdString();
    }
    EXPECT_EQ(manager->getSegStatus(QStringLiteral("no.such")), QuorvelDataManager::Pending);

    for (auto status : {QuorvelDataManager::Pending, QuorvelDataManager::InProgress, QuorvelDataManager::Completed,
                        QuorvelDataManager::Reviewed}) {
        // A new spy for each status, so that the count of 1 below belongs to this one request.
        QSignalSpy spy(manager, &QuorvelDataManager::segStatusChanged);
        ASSERT_TRUE(manager->setSegStatus(QStringLiteral("5.1"), status));
        // Asked before the wait on purpose: the new status has to be readable at once, whether or
        // not its row has been written.
        EXPECT_EQ(manager->getSegStatus(QStringLiteral("5.1")), status);
        manager->waitForStatusWrites(); // the row is written on the status thread
        EXPECT_EQ(scalar(QStringLiteral("SELECT segStatus FROM Series WHERE seriesId = '5.1'")),
                  QuorvelDataManager::segStatusToString(status));
        ASSERT_EQ(spy.size(), 1);
        // Argument 1 of the signal carries the status, so a listener needs no read of its own.
        EXPECT_EQ(spy.at(0).at(1).value<QuorvelDataManager::SegStatus>(), status);
    }
    // A value without a text of its own is given the text pending, so such a number never reaches
    // the table as something unreadable.
    EXPECT_EQ(QuorvelDataManager::segStatusToString(QuorvelDataManager::SegStatus(7)), QStringLiteral("pending"));
    // An unknown series: the update succeeds on no row and is announced all the same.
    QSignalSpy spy(manager, &QuorvelDataManager::segStatusChanged);
    EXPECT_TRUE(manager->setSegStatus(QStringLiteral("no.such"), QuorvelDataManager::Completed));
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(StatusStore, StatusWritesWaitForTheDatabaseOffTheCallersThreadAndLandInTheOrderAsked)
{
    addSeries(series(QStringLiteral("5.2")));
    addSeries(series(QStringLiteral("5.3")));
    // Another connection holds the database's write lock, as a commit that waits for the disk
    // does: asking for a status neither waits for it nor fails, and reads answer the status
    // asked for while the row is still the old one.
    const QString name = QStringLiteral("status_store_lock");
    {
        // A connection of its own name is needed, since the lock must be held by someone other
        // than the store. The block around it makes sure that the connection and its query are
        // gone before the name is removed.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(DataManager::instance()->getDatabase().databaseName());
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        // IMMEDIATE takes the write lock right here; a plain BEGIN would take it only with the
        // first write. Readers are still let in, which the SELECTs below depend on.
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Sets the value the row already has, so the transaction holds a real write but leaves the
        // series as it was.
        ASSERT_TRUE(lock.exec(QStringLiteral("UPDATE Series SET modality = 'CT' WHERE seriesId = '5.2'")));
        // The last one differs from the stored pending, and a pending stands in the middle, so a
        // write that was lost, or landed out of order, shows in the final row.
        const QuorvelDataManager::SegStatus asked[] = {QuorvelDataManager::InProgress, QuorvelDataManager::Completed,
                                                       QuorvelDataManager::Pending, QuorvelDataManager::Reviewed};
        for (const QuorvelDataManager::SegStatus status : asked) {
            ASSERT_TRUE(manager->setSegStatus(QStringLiteral("5.2"), status));
            EXPECT_EQ(manager->getSegStatus(QStringLiteral("5.2")), status);
        }
        // The data likewise, in the same order as the statuses: a save's record of its masks
        // asks for its row after every save.
        const QString dataBefore =
            scalar(QStringLiteral("SELECT segData FROM Series WHERE seriesId = '5.2'"));
        // Each round asks for one mask more, so the three objects differ and the read after each
        // shows that the newest is answered. In the end the row must hold 3 masks, not 1 or 2.
        for (int masks = 1; masks <= 3; ++masks) {
            QJsonArray list;
            for (int i = 0; i < masks; ++i)
                list.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("liver")}});
            const QJsonObject data{{QStringLiteral("masks"), list}};
            QSignalSpy changed(manager, &QuorvelDataManager::segDataChanged);
            ASSERT_TRUE(manager->setSegData(QStringLiteral("5.2"), data));
            // The signal comes with the request: at this point the lock is still held and the row
            // cannot have been written.
            EXPECT_EQ(changed.size(), 1);
            EXPECT_EQ(manager->getSegData(QStringLiteral("5.2")), data);
        }
        EXPECT_EQ(scalar(QStringLiteral("SELECT segData FROM Series WHERE seriesId = '5.2'")),
                  dataBefore); // not written yet
        ASSERT_TRUE(manager->setSegStatus(QStringLiteral("5.3"), QuorvelDataManager::InProgress));
        EXPECT_EQ(manager->getSegStatus(QStringLiteral("5.3")), QuorvelDataManager::InProgress);
        // This test has added no series 5.1, so the answer is the fallback for an unknown series.
        // It also shows that requests for 5.2 and 5.3 do not spill over to another id.
        EXPECT_EQ(manager->getSegStatus(QStringLiteral("5.1")), QuorvelDataManager::Pending); // never asked
        EXPECT_EQ(scalar(QStringLiteral("SELECT segStatus FROM Series WHERE seriesId = '5.2'")),
                  QStringLiteral("pending")); // not written yet
        // Counts and lists by status take the statuses asked for.
        EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::Reviewed), 1);
        // Both rows still say pending in the table. Counting the table alone would give 0
        // reviewed, 0 in progress and 2 pending instead of 1, 1 and 0.
        EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::InProgress), 1);
        EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::Pending), 0);
        const QList<Series> reviewed = manager->getSeriesBySegStatus(QuorvelDataManager::Reviewed);
        ASSERT_EQ(reviewed.size(), 1);
        EXPECT_EQ(reviewed.at(0).seriesId, QStringLiteral("5.2"));
        // Gives the write lock back, so that the status thread can get on with the waiting rows.
        ASSERT_TRUE(lock.exec(QStringLiteral("COMMIT")));
        other.close();
    }
    // Must stay outside the block: Qt wants no QSqlDatabase or QSqlQuery of a connection alive
    // when it is removed.
    QSqlDatabase::removeDatabase(name);
    // Every row ends with the last status asked for it.
    manager->waitForStatusWrites();
    // The same count as before the writes: a request that has become a row must not be counted
    // twice.
    EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::Reviewed), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT segStatus FROM Series WHERE seriesId = '5.2'")), QStringLiteral("reviewed"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT segStatus FROM Series WHERE seriesId = '5.3'")), QStringLiteral("in_progress"));
    EXPECT_EQ(QJsonDocument::fromJson(
                  scalar(QStringLiteral("SELECT segData FROM Series WHERE seriesId = '5.2'")).toUtf8())
                  .object()
                  .value(QStringLiteral("masks"))
                  .toArray()
                  .size(),
              3);
    // Once written, a read is the row's again.
    ASSERT_TRUE(execSql(QStringLiteral("UPDATE Series SET segStatus = 'completed' WHERE seriesId = '5.3'")));
    // The status last asked for was in_progress. Were it kept after its write, it would hide the
    // completed that has just been set by SQL.
    EXPECT_EQ(manager->getSegStatus(QStringLiteral("5.3")), QuorvelDataManager::Completed);
    ASSERT_TRUE(
        execSql(QStringLiteral("UPDATE Series SET segData = '{\"masks\":[]}' WHERE seriesId = '5.2'")));
    // The same for the data: the three masks asked for earlier must no longer cover the row's
    // empty list.
    EXPECT_TRUE(
        manager->getSegData(QStringLiteral("5.2")).value(QStringLiteral("masks")).toArray().isEmpty());
}

TEST_F(StatusStore, SegDataKeepsKeysUnknownToItsWritersAndReadsDamageAsEmpty)
{
    addSeries(series(QStringLiteral("6.1")));
    // Neither key is one that setAnonymizedExported() deals with, and one holds a nested object,
    // so the test shows whether the setter changes the stored document or replaces it.
    ASSERT_TRUE(execSql(QStringLiteral("UPDATE Series SET segData = ? WHERE seriesId = '6.1'"),
                        {QStringLiteral("{\"maskCount\":2,\"future\":{\"a\":[1,2]}}")}));
    QSignalSpy spy(manager, &QuorvelDataManager::segDataChanged);
    manager->setAnonymizedExported(QStringLiteral("6.1"), true);
    EXPECT_EQ(spy.size(), 1);
    EXPECT_TRUE(manager->isAnonymizedExported(QStringLiteral("6.1")));
    manager->waitForStatusWrites(); // the row is written on the status thread
    // QJsonObject keeps its keys sorted, so the new key comes first and maskCount moves behind
    // future. Comparing the text is therefore stable, and it also pins the compact form without
    // spaces.
    EXPECT_EQ(scalar(QStringLiteral("SELECT segData FROM Series WHERE seriesId = '6.1'")),
              QStringLiteral("{\"anonymizedExported\":true,\"future\":{\"a\":[1,2]},\"maskCount\":2}"));

    // Three ways for a row to hold no object: text that does not parse, valid JSON whose top level
    // is an array, and NULL. Each reads as an empty object, and the export flag as false.
    for (const QVariant& damaged : {QVariant(QStringLiteral("{not json")), QVariant(QStringLiteral("[1,2]")),
                                    QVariant(QMetaType::fromType<QString>())}) {
        ASSERT_TRUE(execSql(QStringLiteral("UPDATE Series SET segData = ? WHERE seriesId = '6.1'"), {damaged}));
        EXPECT_TRUE(manager->getSegData(QStringLiteral("6.1")).isEmpty());
        EXPECT_FALSE(manager->isAnonymizedExported(QStringLiteral("6.1")));
    }
    const QJsonObject masks{{"masks", QJsonArray{QJsonObject{{"status", "completed"}}, QJsonObject{{"status", "active"}}}}};
    // One of the two masks is completed, so 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(QuorvelDataManager::maskCompletionRatio(masks), 0.5f);
    // Without a mask list the ratio is 0, not the result of a division by zero.
    EXPECT_FLOAT_EQ(QuorvelDataManager::maskCompletionRatio(QJsonObject()), 0.0f);
}

TEST_F(StatusStore, CountsAndListsFollowTheStoredStatus)
{
    addSeries(series(QStringLiteral("7.1")));
    addSeries(series(QStringLiteral("7.2")));
    addSeries(series(QStringLiteral("7.3"), QStringLiteral("P3"), QStringLiteral("头部")));
    // No wait follows: the counts and lists below must be right whether these two writes have
    // reached the table yet or not.
    ASSERT_TRUE(manager->setSegStatus(QStringLiteral("7.2"), QuorvelDataManager::Completed));
    ASSERT_TRUE(manager->setSegStatus(QStringLiteral("7.3"), QuorvelDataManager::Completed));
    EXPECT_EQ(manager->getTotalSeriesCount(), 3);
    EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::Pending), 1);
    // 7.2 and 7.3 were set, while 7.1 was left alone and counts as pending: 1 + 2 gives the total
    // of 3.
    EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::Completed), 2);
    EXPECT_EQ(manager->getSegStatusCount(QuorvelDataManager::Reviewed), 0);
    const QList<Series> completed = manager->getSeriesBySegStatus(QuorvelDataManager::Completed);
    ASSERT_EQ(completed.size(), 2);
    // The list keeps 7.2 before 7.3. The second entry is the one looked at because its patient and
    // description differ from the defaults of series().
    EXPECT_EQ(completed.at(1).seriesId, QStringLiteral("7.3"));
    EXPECT_EQ(completed.at(1).patientId, QStringLiteral("P3"));
    // Chinese text must come back unchanged from the database.
    EXPECT_EQ(completed.at(1).seriesDescription, QStringLiteral("头部"));
    EXPECT_EQ(completed.at(1).numberOfSeriesRelatedInstances, 3);
    // The stored format stays empty in the list; the fallback to dicom belongs to
    // getVolumeFormat().
    EXPECT_TRUE(completed.at(1).volumeFormat.isEmpty());
}

TEST_F(StatusStore, GhostInProgressSeriesWithoutMasksGoBackToPending)
{
    addSeries(series(QStringLiteral("8.1"))); // nothing at all: repaired
    addSeries(series(QStringLiteral("8.2"))); // descriptions without files: kept
    addSeries(series(QStringLiteral("8.3"))); // mask files: kept
    for (const char* id : {"8.1", "8.2", "8.3"})
        ASSERT_TRUE(manager->setSegStatus(QLatin1String(id), QuorvelDataManager::InProgress));
    // Only a description is stored here, with no mask file, so the list in segData alone must be
    // enough to keep the status.
    ASSERT_TRUE(manager->setSegData(QStringLiteral("8.2"), QJsonObject{{"masks", QJsonArray{QJsonObject{{"name", "a"}}}}}));
    auto mask = makeMask(4, 4, 2, [](int, int, int) { return 1; });
    // The reverse of 8.2: a mask file is saved with an empty list of descriptions, so it is the
    // file that keeps the series in progress.
    ASSERT_FALSE(manager->saveMasksAtomic(QStringLiteral("8.3"), {{QStringLiteral("a"), mask.Get()}}, {}).isEmpty());

    // Returns how many series were put back. Of the three in progress only 8.1 has neither
    // descriptions nor files, hence 1.
    EXPECT_EQ(manager->fixGhostInProgress(), 1);
    EXPECT_EQ(manager->getSegStatus(QStringLiteral("8.1")), QuorvelDataManager::Pending);
    EXPECT_EQ(manager->getSegStatus(QStringLiteral("8.2")), QuorvelDataManager::InProgress);
    EXPECT_EQ(manager->getSegStatus(QStringLiteral("8.3")), QuorvelDataManager::InProgress);
    EXPECT_TRUE(manager->deleteMaskFiles(QStringLiteral("8.3")));
    EXPECT_FALSE(QFileInfo::exists(manager->getMaskFolderPath(QStringLiteral("8.3"))));
    // Deleting again finds no folder and still succeeds, so callers need not check first. An empty
    // series id, in contrast, is refused.
    EXPECT_TRUE(manager->deleteMaskFiles(QStringLiteral("8.3")));
    EXPECT_FALSE(manager->deleteMaskFiles(QString()));
}

TEST_F(StatusStore, ExportFolderNamesKeepSafeCharactersAndAFileSystemLength)
{
    // The slash in the patient id and the space in the description each become an underscore,
    // while the hyphen and the Chinese characters stay.
    addSeries(series(QStringLiteral("9.1"), QStringLiteral("P-01/A"), QStringLiteral("胸部 CT")));
    // With neither patient nor description there is nothing to build a name from, so the fixed
    // name is used, the same as for a series that does not exist.
    addSeries(series(QStringLiteral("9.2"), QString(), QString()));
    // U+80BA takes 3 bytes in UTF-8, so this description alone has 1200 bytes, far beyond what a
    // file name may have.
    addSeries(series(QStringLiteral("9.3"), QStringLiteral("P"), QString(400, QChar(0x80BA))));
    addSeries(series(QStringLiteral("9.4"), QString(), QStringLiteral("x")), {testRoot() + QStringLiteral("/nofile")});
    // The series row keeps its empty patient id while its image row gets one, so the expected
    // IMG-P_x can come from nowhere but the image.
    ASSERT_TRUE(execSql(QStringLiteral("UPDATE Images SET patientId = 'IMG-P' WHERE seriesId = '9.4'")));
    // Comes after the direct change of the Images table and before the first name is asked for, so
    // that what is loaded includes IMG-P.
    DataManager::instance()->loadDatabase();
    // Characters that go leave one underscore, so words and numbers stay apart.
    EXPECT_EQ(manager->getExportDirName(QStringLiteral("9.1")), QStringLiteral("P-01_A_胸部_CT"));
    EXPECT_EQ(manager->getExportDirName(QStringLiteral("9.2")), QStringLiteral("unknown_series"));
    EXPECT_EQ(manager->getExportDirName(QStringLiteral("no.such")), QStringLiteral("unknown_series"));
    EXPECT_EQ(manager->getExportDirName(QStringLiteral("9.4")), QStringLiteral("IMG-P_x"));
    const QString longName = manager->getExportDirName(QStringLiteral("9.3"));
    EXPECT_TRUE(longName.startsWith(QStringLiteral("P_")));
    // The limit is in bytes, not characters. "P_" takes 2 of the 200, which leaves room for at
    // most 66 characters of 3 bytes.
    EXPECT_LE(longName.toUtf8().size(), 200);
}

TEST_F(StatusStore, ExportListsImagesCompanionsAndMasksWithoutOverwritingSameNamedFiles)
{
    const QString source = testRoot() + QStringLiteral("/export-source");
    QDir(source).removeRecursively();
    // Creates a file, with its folders, under the source folder and returns the full path, so a
    // call can stand directly in the file list of addSeries(). EXPECT is used because ASSERT
    // cannot return from a function that has a result.
    const auto touch = [&](const QString& relative) {
        const QString path = source + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(relative.toUtf8());
        return path;
    };
    // Not created here: collectExportFiles() lists pairs of paths and copies nothing.
    const QString target = testRoot() + QStringLiteral("/export-target");

    // Two folders of a folder import, each with an IM0001, and a file that is already where the
    // export would put it.
    addSeries(series(QStringLiteral("10.1")), {touch("a/IM0001"), touch("b/IM0001"), touch("a/IM0002"),
                                                 source + QStringLiteral("/gone")});
    // Only the header becomes an image row. vol.raw is known from its place beside the header on
    // disk, so it has to exist before the files are collected.
    addSeries(series(QStringLiteral("10.2"), QStringLiteral("P"), QStringLiteral("vol"), QStringLiteral("mhd")),
              {touch("vol/vol.mhd")});
    touch("vol/vol.raw");
    // The format says nrrd, but the file is a detached header whose data lies in head.raw.gz next
    // to it.
    addSeries(series(QStringLiteral("10.3"), QStringLiteral("P"), QStringLiteral("n"), QStringLiteral("nrrd")),
              {touch("nr/head.nhdr")});
    touch("nr/head.raw.gz");
    addSeries(series(QStringLiteral("10.4")));
    // Exported to its own folder further down, where source and target would be the same file.
    addSeries(series(QStringLiteral("10.5")), {touch("self/IM9")});

    auto mask = makeMask(4, 4, 2, [](int, int, int) { return 1; });
    // One mask with one description gives one saved file. The export then has to list two: the
    // mask and the mask_meta.json beside it.
    ASSERT_EQ(manager->saveMasksAtomic(QStringLiteral("10.1"), {{QStringLiteral("liver"), mask.Get()}},
                                       QJsonArray{QJsonObject{{"name", "liver"}}})
                  .size(),
              1);
    const QString maskFolder = manager->getMaskFolderPath(QStringLiteral("10.1"));

    using Pairs = QList<QPair<QString, QString>>;
    // Expected pairs are source and target, in the order of the image rows. In 10.1 the first
    // IM0001 keeps its name and the second becomes IM0001_1, as both would land on one path; the
    // missing file "gone" gives no pair. Masks follow the images in a masks subfolder. For 10.2
    // masks are asked for but none were saved, so just the volume files are listed.
    const struct
    {
        const char* name;
        QString series;
        QString target;
        bool masks;
        Pairs expected;
    } cases[] = {
        {"dicom, two IM0001", "10.1", target, false,
         Pairs{{source + "/a/IM0001", target + "/IM0001"}, {source + "/b/IM0001", target + "/IM0001_1"},
               {source + "/a/IM0002", target + "/IM0002"}}},
        {"dicom with masks", "10.1", target, true,
         Pairs{{source + "/a/IM0001", target + "/IM0001"}, {source + "/b/IM0001", target + "/IM0001_1"},
               {source + "/a/IM0002", target + "/IM0002"},
               {maskFolder + "/mask_0_liver.nii.gz", target + "/masks/mask_0_liver.nii.gz"},
               {maskFolder + "/mask_meta.json", target + "/masks/mask_meta.json"}}},
        {"mhd and raw", "10.2", target, true,
         Pairs{{source + "/vol/vol.mhd", target + "/vol.mhd"}, {source + "/vol/vol.raw", target + "/vol.raw"}}},
        {"nhdr and raw.gz", "10.3", target, false,
         Pairs{{source + "/nr/head.nhdr", target + "/head.nhdr"}, {source + "/nr/head.raw.gz", target + "/head.raw.gz"}}},
        {"no image files, masks asked", "10.4", target, true, Pairs{}},
        {"no target", "10.1", QString(), false, Pairs{}},
        {"source already in place", "10.5", source + "/self", false, Pairs{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager->collectExportFiles(c.series, c.target, c.masks), c.expected);
    }
    EXPECT_EQ(manager->getVolumeFormat(QStringLiteral("10.2")), QStringLiteral("mhd"));
    // The series was stored with an empty format, which reads as dicom, and so does an unknown
    // series.
    EXPECT_EQ(manager->getVolumeFormat(QStringLiteral("10.1")), QStringLiteral("dicom"));
    EXPECT_EQ(manager->getVolumeFormat(QStringLiteral("no.such")), QStringLiteral("dicom"));
    // The image rows as recorded, including the missing file: 4 here against 3 in the export, so
    // it is collectExportFiles() that leaves out what is not on disk.
    EXPECT_EQ(manager->getImageFiles(QStringLiteral("10.1")).size(), 4);
}
