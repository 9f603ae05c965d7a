// The database files as the manager finds them at start: fresh, written by older layouts,
// extended by other components, or unusable. Each case runs a child process with a working
// folder of its own, since the manager and its database root exist once per process; the
// databases are prepared and inspected with the sqlite3 command-line tool.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "foundation/LogManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cstdio>

using namespace zerova::test;

namespace {

// Starts the manager in the folder args[0] and prints what it loaded.
ZEROVA_TEST_CHILD(open_study_database)
{
    // Must come before the first call of instance(), because the database root is fixed from then
    // on and a later change of folder has no effect on it.
    QDir::setCurrent(args.value(0));
    // Puts the log under the same folder, where the parent process looks for the migration and
    // error lines.
    LogManager::instance()->initialize(args.value(0) + QStringLiteral("/logs"));
    // No load is requested here, so the lists printed below are what creating the manager has
    // already read.
    DataManager* manager = DataManager::instance();
    std::printf("result: studies=%d\n", manager->getStudyCount());
    for (const Series& series : manager->getSeriesList())
        std::printf("result: series %s derived=%d format=%s description=%s\n", qPrintable(series.seriesId),
                    int(series.isDerived), qPrintable(series.volumeFormat),
                    qPrintable(series.seriesDescription));
    for (const Study& study : manager->getStudyList())
        std::printf("result: study %s created=%s\n", qPrintable(study.studyId),
                    study.createTime.isValid() ? "valid" : "null");
    // Drops the table through the manager's own connection after a good start, so the reload meets
    // a table it cannot read while the list in memory is still filled.
    if (args.value(1) == QLatin1String("drop_study_then_reload")) {
        QSqlQuery(manager->getDatabase()).exec(QStringLiteral("DROP TABLE Study"));
        manager->loadDatabase();
        std::printf("result: after reload studies=%d series=%d\n", manager->getStudyCount(),
                    int(manager->getSeriesList().size()));
    }
    std::fflush(stdout);
    return 0;
}

// The lines the child printed as results (the logger writes to the console as well).
QString results(const QByteArray& output)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        // The marker is 8 characters long with its blank, so "result: studies=0" becomes
        // "studies=0"; lines without it are skipped.
        if (line.startsWith(QStringLiteral("result: ")))
            lines << line.mid(8);
    }
    return lines.join(QLatin1Char('\n'));
}

// Returns the names joined in table order, so a comparison also notices a column in a different
// place.
QString seriesColumns(const QString& database)
{
    return sqlite(database,
                  QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('Series')"));
}

// The two migration columns stand last because SQLite adds new columns at the end. That lets one
// string describe a fresh table and a migrated old one.
const QString kCurrentSeriesColumns = QStringLiteral(
    "id,studyId,studyDescription,studyDate,studyTime,modality,bodyPart,institutionName,"
    "performingPhysicianName,"
    "manufacturer,manufacturerModelName,stationName,seriesDescription,seriesNumber,seriesDate,seriesTime,"
    "protocolName,patientPosition,numberOfSeriesRelatedInstances,createTime,patientId,seriesId,isDerived,"
    "volumeFormat");

// The Series table of layouts that had neither migration column.
const QString kOldSeriesTable = QStringLiteral(
    "CREATE TABLE Series (id INTEGER PRIMARY KEY AUTOINCREMENT, studyId TEXT, studyDescription TEXT, "
    "studyDate TEXT, "
    "studyTime TEXT, modality TEXT, bodyPart TEXT, institutionName TEXT, performingPhysicianName TEXT, "
    "manufacturer TEXT, manufacturerModelName TEXT, stationName TEXT, seriesDescription TEXT, seriesNumber "
    "TEXT, "
    "seriesDate TEXT, seriesTime TEXT, protocolName TEXT, patientPosition TEXT, "
    "numberOfSeriesRelatedInstances "
    "INTEGER, createTime TEXT, patientId TEXT, seriesId TEXT UNIQUE");

// One starting layout with what must hold after the manager has opened it. The two flags are
// compared with the log in both directions, so an unexpected migration fails as well as a missing
// one.
struct SchemaCase
{
    const char* name;
    QString setup;          // sqlite3 script run on database.sqlite before the start; none when empty
    QString expectedOutput; // lines the child prints, in order
    QString expectedColumns;
    bool addsVolumeFormat; // the migration's info line is logged
    bool addsIsDerived;
};

class Schema : public ::testing::TestWithParam<SchemaCase>
{
protected:
    QString prepare(const SchemaCase& c)
    {
        const QString folder = testRoot() + QStringLiteral("/schema-work/") + QString::fromLatin1(c.name);
        // Clears what an earlier run left behind; an already migrated database would hide the
        // migration under test.
        QDir(folder).removeRecursively();
        // EXPECT is used here because ASSERT macros need a void function, and this one returns the
        // folder.
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/database")));
        // With an empty script the tool is not run, so no database file exists and the manager has
        // to create it.
        if (!c.setup.isEmpty())
            EXPECT_EQ(sqlite(folder + QStringLiteral("/database/database.sqlite"), c.setup), QString());
        return folder;
    }
};

TEST_P(Schema, StartBringsTheLayoutUpToDateAndKeepsItsData)
{
    const SchemaCase& c = GetParam();
    const QString folder = prepare(c);
    const QString database = folder + QStringLiteral("/database/database.sqlite");

    // The child opens the database and ends before the tool inspects the file, so the checks see
    // what was really stored on disk.
    ChildResult first = runChild(QStringLiteral("open_study_database"), {folder});
    ASSERT_EQ(first.exitCode, 0) << first.stdErr.constData();
    EXPECT_EQ(results(first.stdOut), c.expectedOutput);
    EXPECT_EQ(seriesColumns(database), c.expectedColumns);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/database/temp_database.sqlite")));
    // The prepared layouts hold at most one of these tables, so the start must create the others
    // beside it.
    EXPECT_EQ(
        sqlite(database, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                        "('Study', 'Series', 'Images')")),
        QStringLiteral("3"));
    EXPECT_EQ(
        sqlite(database, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                                        "'Images_sopInstanceUid'")),
        QStringLiteral("1"));
    const QString log = logText(folder);
    EXPECT_EQ(log.contains(QStringLiteral("已添加volumeFormat列，老数据默认为dicom")), c.addsVolumeFormat);
    EXPECT_EQ(log.contains(QStringLiteral("已添加isDerived列，老数据默认为原始序列")), c.addsIsDerived);

    // A second start finds everything in place and migrates nothing.
    QDir(folder + QStringLiteral("/logs")).removeRecursively();
    ChildResult second = runChild(QStringLiteral("open_study_database"), {folder});
    ASSERT_EQ(second.exitCode, 0) << second.stdErr.constData();
    EXPECT_EQ(results(second.stdOut), results(first.stdOut));
    EXPECT_EQ(seriesColumns(database), c.expectedColumns);
    // Both migration messages begin with this text, so one check rules out either of them.
    EXPECT_FALSE(logText(folder).contains(QStringLiteral("已添加")));
}

// The old table text has no closing bracket, so each case can add columns before ending the
// statement. A fresh start logs volumeFormat but not isDerived, so the new table is created with
// just the second. In the last case 7.3 at 12:00 comes before 7.1 at 10:00, while 'yesterday'
// cannot be read as a time and puts 7.2 last with a null one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Schema,
    ::testing::Values(
        SchemaCase{"fresh", QString(), QStringLiteral("studies=0"), kCurrentSeriesColumns, true, false},
        SchemaCase{"without_both_columns",
                   kOldSeriesTable + QStringLiteral(");INSERT INTO Series (seriesId, seriesDescription) "
                                                    "VALUES ('1.2.3', 'old');"),
                   QStringLiteral("studies=0\nseries 1.2.3 derived=0 format=dicom description=old"),
                   kCurrentSeriesColumns, true, true},
        SchemaCase{"without_volume_format",
                   kOldSeriesTable +
                       QStringLiteral(", isDerived INTEGER DEFAULT 0);INSERT INTO Series (seriesId, "
                                      "isDerived, seriesDescription) VALUES ('1.2.4', 1, 'made');"),
                   QStringLiteral("studies=0\nseries 1.2.4 derived=1 format=dicom description=made"),
                   kCurrentSeriesColumns, true, false},
        SchemaCase{"workstation_columns",
                   kOldSeriesTable +
                       QStringLiteral(", isDerived INTEGER DEFAULT 0, volumeFormat TEXT DEFAULT "
                                      "'dicom', segStatus TEXT DEFAULT 'pending', segData TEXT DEFAULT "
                                      "'{}');INSERT INTO Series (seriesId, volumeFormat, segStatus, "
                                      "segData, seriesDescription) VALUES ('1.2.5', 'nifti', "
                                      "'completed', '{\"n\":1}', 'seg');"),
                   QStringLiteral("studies=0\nseries 1.2.5 derived=0 format=nifti description=seg"),
                   kCurrentSeriesColumns + QStringLiteral(",segStatus,segData"), false, false},
        SchemaCase{
            "study_rows_and_times",
            QStringLiteral("CREATE TABLE Study (id INTEGER PRIMARY KEY AUTOINCREMENT, patientId TEXT, "
                           "studyId TEXT UNIQUE, createTime TEXT);INSERT INTO Study (studyId, createTime) "
                           "VALUES ('7.1', '2024-01-01T10:00:00'), ('7.2', 'yesterday'), "
                           "('7.3', '2024-01-01T12:00:00');"),
            QStringLiteral(
                "studies=3\nstudy 7.3 created=valid\nstudy 7.1 created=valid\nstudy 7.2 created=null"),
            kCurrentSeriesColumns, true, false}),
    [](const ::testing::TestParamInfo<SchemaCase>& info) { return std::string(info.param.name); });

TEST(SchemaFailures, ExtraColumnsSurviveAndTheirRowsStayUntouchedByStart)
{
    const QString folder = testRoot() + QStringLiteral("/schema-work/extra");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/database")));
    const QString database = folder + QStringLiteral("/database/database.sqlite");
    // The table has two foreign columns but neither migration column, so both must be added behind
    // segData. The row is written before the start, with values that differ from the defaults.
    ASSERT_EQ(
        sqlite(database, kOldSeriesTable + QStringLiteral(", segStatus TEXT DEFAULT 'pending', segData TEXT);"
                                                          "INSERT INTO Series (seriesId, segStatus, segData) "
                                                          "VALUES ('3.3', 'in_progress', '{\"a\":[1,2]}');")),
        QString());
    ASSERT_EQ(runChild(QStringLiteral("open_study_database"), {folder}).exitCode, 0);
    // In SQLite joining anything with NULL gives NULL, so this one string also proves that the old
    // row received 0 and dicom in the new columns.
    EXPECT_EQ(
        sqlite(database, QStringLiteral("SELECT segStatus || '|' || segData || '|' || isDerived || '|' || "
                                        "volumeFormat FROM Series")),
        QStringLiteral("in_progress|{\"a\":[1,2]}|0|dicom"));
}

TEST(SchemaFailures, AStudyTableThatCannotBeReadKeepsThePreviousList)
{
    const QString folder = testRoot() + QStringLiteral("/schema-work/dropped");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/database")));
    // Two studies without times, enough to tell a kept list of 2 from a cleared one of 0.
    ASSERT_EQ(sqlite(folder + QStringLiteral("/database/database.sqlite"),
                     QStringLiteral(
                         "CREATE TABLE Study (id INTEGER PRIMARY KEY AUTOINCREMENT, studyId TEXT UNIQUE, "
                         "createTime TEXT);INSERT INTO Study (studyId) VALUES ('5.1'), ('5.2');")),
              QString());
    const ChildResult child =
        runChild(QStringLiteral("open_study_database"), {folder, "drop_study_then_reload"});
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.constData();
    // Searched for within the output, because the child prints the state after the start first.
    // The 2 comes from the list read before the table was dropped; the database has no such rows
    // any more.
    EXPECT_TRUE(results(child.stdOut).contains(QStringLiteral("after reload studies=2 series=0")))
        << child.stdOut.constData();
    EXPECT_TRUE(logText(folder).contains(QStringLiteral("加载Study数据失败")));
}

TEST(SchemaFailures, AnUnopenableMainDatabaseLeavesEmptyListsAndNoCrash)
{
    const QString folder = testRoot() + QStringLiteral("/schema-work/unopenable");
    QDir(folder).removeRecursively();
    // A folder where the database file belongs.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/database/database.sqlite")));
    // The child still has to end with exit code 0: a main database that fails to open is logged,
    // and the lists stay empty.
    const ChildResult child = runChild(QStringLiteral("open_study_database"), {folder});
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.constData();
    // Compared in full, so any series or study line printed without a database would fail the
    // test.
    EXPECT_EQ(results(child.stdOut), QStringLiteral("studies=0"));
    const QString log = logText(folder);
    EXPECT_TRUE(log.contains(QStringLiteral("无法打开数据库"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("数据库未打开")));
}

TEST(SchemaFailures, AnUnopenableTemporaryDatabaseDoesNotStopTheMainSchema)
{
    const QString folder = testRoot() + QStringLiteral("/schema-work/no-temp");
    QDir(folder).removeRecursively();
    // A folder takes the place of the temporary database file, while the path of the main one
    // stays free to be created.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/database/temp_database.sqlite")));
    const ChildResult child = runChild(QStringLiteral("open_study_database"), {folder});
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.constData();
    // The complete column list shows that the main table was created and migrated to the end
    // although the other database failed.
    EXPECT_EQ(seriesColumns(folder + QStringLiteral("/database/database.sqlite")), kCurrentSeriesColumns);
    EXPECT_TRUE(logText(folder).contains(QStringLiteral("无法打开临时数据库")));
}

} // namespace
