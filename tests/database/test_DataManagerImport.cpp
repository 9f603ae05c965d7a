// Import into the study database and the image store: a generated tree imported twice, copy
// and row failures that must roll back, received files, and identifiers that must not steer
// writes out of the store.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "database/DicomRecordParser.h"
#include "database/ImageStorePath.h"
#include "database/ThumbnailManager.h"
#include "foundation/GlobalConfig.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace zerova::test;

namespace {

// Filled by position in the tests, so field order matters: {study, series, "P1", 3, 4} means three
// images with instance numbers 4 to 6, at the default 8 x 8 size.
struct SeriesLayout
{
    QByteArray studyUid;
    QByteArray seriesUid;
    QByteArray patientId;
    int images = 1;
    // The lowest instance number of the series; the highest is firstInstance + images - 1.
    int firstInstance = 1;
    int rows = 8; // rows and columns of the series' images
};

// Writes the series below `folder` (one sub-folder per series, instance numbers in reverse
// file order) and returns the files.
QStringList writeSeries(const QString& folder, const QList<SeriesLayout>& layout)
{
    QStringList files;
    int folderIndex = 0;
    for (const SeriesLayout& series : layout) {
        // Folders are numbered from 1 and not named after the UID, so two layout entries with the
        // same series UID still get separate folders.
        ++folderIndex;
        for (int i = 0; i < series.images; ++i) {
            DicomFileSpec spec;
            spec.patientId = series.patientId;
            spec.studyUid = series.studyUid;
            spec.seriesUid = series.seriesUid;
            spec.sopUid = uniqueUid();
            // Counts down while i counts up: with firstInstance 1 and images 5, img0.dcm gets
            // number 5 and img4.dcm number 1. An import that just kept the file order would
            // therefore store the images in the wrong order.
            spec.instanceNumber = QByteArray::number(series.firstInstance + series.images - 1 - i);
            spec.rows = spec.columns = series.rows;
            const QString path = QStringLiteral("%1/s%2/img%3.dcm").arg(folder).arg(folderIndex).arg(i);
            // One failed write gives an empty list, so the caller's check of the list size or of
            // the parsed count fails. Files written before it stay on the disk.
            if (!writeDicomFile(path, spec))
                return {};
            files << path;
        }
    }
    return files;
}

// Gives the number of files accepted and goes on after a refused one, so a failing check shows how
// many were taken. The parsed records collect in the manager's temporary lists until an import
// uses them.
int parseAll(const QStringList& files)
{
    int parsed = 0;
    for (const QString& file : files)
        parsed += DataManager::instance()->parseDicomFile(file) ? 1 : 0;
    return parsed;
}

bool hasColumn(const QString& table, const QString& column)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('%1') WHERE name = ?").arg(table),
                  {column})
               .toInt() > 0;
}

// The columns the annotation workstation keeps in the Series table.
void addWorkstationColumns()
{
    // SQLite reports an error when a column is added a second time, so the check lets several
    // tests call this on the same database. ADD COLUMN with a DEFAULT also gives the value to rows
    // that already exist, which is why an untouched series later reads 'pending'. A failing ASSERT
    // leaves this helper, not the test that called it.
    if (!hasColumn("Series", "segStatus"))
        ASSERT_TRUE(execSql("ALTER TABLE Series ADD COLUMN segStatus TEXT DEFAULT 'pending'"));
    if (!hasColumn("Series", "segData"))
        ASSERT_TRUE(execSql("ALTER TABLE Series ADD COLUMN segData TEXT DEFAULT '{}'"));
}

// Works out the expected place from the record's own identifiers, so that it can be compared with
// the filePath the import recorded.
QString storePathOf(const Images& image)
{
    return ImageStorePath::dicomFilePath(DataManager::getDatabaseRootPath(), image.studyId, image.seriesId,
                                         image.sopInstanceUid);
}

// The DataManager is one instance shared by the whole process, so its tables, temporary lists and
// settings would carry over from test to test. SetUp and TearDown bring them back to a known
// state.
class Import : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        // Off unless a test needs pictures; those tests switch it on themselves, and the next
        // SetUp switches it off again.
        GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
    }
    void TearDown() override
    {
        // Thumbnail work for received files has to end with the test that started it, or it could
        // still be running while the next test resets the store.
        DataManager::instance()->waitForReceivedThumbnails(true);
        DataManager::instance()->clearTempData();
        // Dropped here and not in the test that creates it, because a failed ASSERT leaves that
        // test early and the trigger would then refuse rows in later tests. IF EXISTS makes this a
        // no-op for the others.
        execSql("DROP TRIGGER IF EXISTS refuse_image");
    }
};

// The first pass checks rows, copies, thumbnails and progress. Then values that no DICOM file
// carries are put into the Series rows, and a second pass over the same files must leave both the
// counts and those values alone. An import that deleted and re-inserted a series row would lose
// them.
TEST_F(Import, ATreeImportedTwiceKeepsOneRowPerRecordAndOtherComponentsColumns)
{
    DataManager* manager = DataManager::instance();
    const QString folder = sourceFolder(QStringLiteral("tree"));
    const QByteArray studyA = uniqueUid();
    const QByteArray seriesA1 = uniqueUid();
    const QByteArray seriesA2 = uniqueUid();
    // Two studies, three series and 5 + 3 + 2 = 10 images, which makes the 15 progress steps
    // expected below.
    const QList<SeriesLayout> layout = {
        {studyA, seriesA1, "P1", 5}, {studyA, seriesA2, "P1", 3}, {uniqueUid(), uniqueUid(), "P2", 2}};
    const QStringList files = writeSeries(folder, layout);
    ASSERT_EQ(files.size(), 10);
    // A file that is not DICOM must be refused by the parser and must leave no record behind, or
    // the totals of 10 images and 15 steps would be off.
    QFile notes(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not an image");
    notes.close();
    EXPECT_FALSE(manager->parseDicomFile(notes.fileName()));
    ASSERT_EQ(parseAll(files), 10);
    // Switched on after parsing, so the thumbnails looked for below have to come from the import
    // step.
    GlobalConfig::instance()->setThumbnailGenerationEnabled(true);

    QSignalSpy progress(manager, &DataManager::progressUpdated);
    QSignalSpy updated(manager, &DataManager::dataUpdated);
    ASSERT_TRUE(manager->importDicomFilesToDatabase());

    ASSERT_EQ(progress.count(), 15) << "2 studies + 3 series + 10 images";
    // The two arguments are the records processed and the total. The first must go from 1 to 15
    // without a gap or repeat, and the second must be 15 from the first signal on.
    for (int i = 0; i < progress.count(); ++i) {
        EXPECT_EQ(progress[i][0].toInt(), i + 1);
        EXPECT_EQ(progress[i][1].toInt(), 15);
    }
    EXPECT_EQ(updated.count(), 1);
    // A successful import empties the temporary lists, so the files have to be parsed again before
    // the second pass.
    EXPECT_TRUE(manager->getTempStudyList().isEmpty());
    EXPECT_TRUE(manager->getTempSeriesList().isEmpty());
    EXPECT_TRUE(manager->getTempImagesList().isEmpty());
    EXPECT_EQ(rowCount("Study"), 2);
    EXPECT_EQ(rowCount("Series"), 3);
    EXPECT_EQ(rowCount("Images"), 10);

    const QList<Images> stored = manager->getImagesList();
    ASSERT_EQ(stored.size(), 10);
    // The path is checked three ways: against the expected store path, against the disk and
    // against the table row. A path changed in the manager's list but not in the database would
    // show up here.
    for (const Images& image : stored) {
        EXPECT_EQ(image.filePath, storePathOf(image));
        EXPECT_TRUE(QFileInfo::exists(image.filePath)) << qPrintable(image.filePath);
        EXPECT_TRUE(
            QFileInfo::exists(manager->getThumbnailManager()->getThumbnailFilePathFast(image.filePath)))
            << "a thumbnail per imported file";
        EXPECT_EQ(scalar("SELECT filePath FROM Images WHERE sopInstanceUid = ?", {image.sopInstanceUid}),
                  image.filePath);
    }
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << "sources are copied, not moved";
    // The files were written with numbers 5 down to 1, so this ascending order can't come from the
    // order of the files.
    QStringList order;
    for (const Images& image : manager->getImagesList(QString::fromLatin1(seriesA1)))
        order << image.instanceNumber;
    EXPECT_EQ(order, QStringList({"1", "2", "3", "4", "5"})) << "images are written in instance order";

    // State that other components keep in the Series table.
    addWorkstationColumns();
    // Both values differ from the column defaults, so a row created anew, with 'pending' and '{}',
    // can be told from a row that was kept.
    ASSERT_TRUE(
        execSql("UPDATE Series SET segStatus = 'in_progress', segData = '{\"masks\":2}' WHERE seriesId = ?",
                {QString::fromLatin1(seriesA1)}));
    ASSERT_TRUE(manager->setSeriesDerived(QString::fromLatin1(seriesA2), true, false));

    ASSERT_EQ(parseAll(files), 10);
    progress.clear();
    ASSERT_TRUE(manager->importDicomFilesToDatabase());
    EXPECT_EQ(progress.count(), 15);
    EXPECT_EQ(rowCount("Study"), 2);
    EXPECT_EQ(rowCount("Series"), 3);
    EXPECT_EQ(rowCount("Images"), 10);
    EXPECT_EQ(scalar("SELECT segStatus FROM Series WHERE seriesId = ?", {QString::fromLatin1(seriesA1)}),
              QStringLiteral("in_progress"));
    EXPECT_EQ(scalar("SELECT segData FROM Series WHERE seriesId = ?", {QString::fromLatin1(seriesA1)}),
              QStringLiteral("{\"masks\":2}"));
    // This series was left out of the UPDATE, so it still shows the default that ADD COLUMN gave
    // it.
    EXPECT_EQ(scalar("SELECT segStatus FROM Series WHERE seriesId = ?", {QString::fromLatin1(seriesA2)}),
              QStringLiteral("pending"));
    EXPECT_EQ(scalar("SELECT isDerived FROM Series WHERE seriesId = ?", {QString::fromLatin1(seriesA2)}),
              QStringLiteral("1"));
    EXPECT_EQ(manager->getStudyList().size(), 2);
    EXPECT_EQ(manager->getSeriesList().size(), 3);
    EXPECT_EQ(manager->getImagesList().size(), 10);
    // Reading the lists again from the database must give the same counts; a difference would mean
    // that the lists kept up during the import had drifted from the tables.
    manager->loadDatabase();
    EXPECT_EQ(manager->getSeriesList().size(), 3);
    EXPECT_EQ(manager->getImagesList().size(), 10);
    // The second pass must not leave further copies beside the first ones, so the three series
    // folders together still hold 5 + 3 + 2 files.
    int storedFiles = 0;
    for (const SeriesLayout& series : layout)
        storedFiles += int(dicomFilesBelow(DataManager::getDatabaseRootPath() + QLatin1Char('/') +
                                           QString::fromLatin1(series.studyUid) + QLatin1Char('/') +
                                           QString::fromLatin1(series.seriesUid))
                               .size());
    EXPECT_EQ(storedFiles, 10);
}

// The import must get past one whole series before it fails, so that there are rows and copied
// files to undo. The test then checks three things apart: the tables are empty, the copies are
// gone and the temporary lists are intact.
TEST_F(Import, ACopyFailureMidwayRollsBackAndKeepsTheLoadedData)
{
    DataManager* manager = DataManager::instance();
    const QString folder = sourceFolder(QStringLiteral("midway"));
    const QByteArray study = uniqueUid();
    const QByteArray first = uniqueUid();
    const QByteArray second = uniqueUid();
    // Numbers 1 to 3 go to the first series and 4 to 6 to the second, so an import in instance
    // order copies the whole first series before it meets the blocked folder.
    const QStringList files = writeSeries(folder, {{study, first, "P1", 3, 1}, {study, second, "P1", 3, 4}});
    ASSERT_EQ(parseAll(files), 6);

    // A regular file where the second series' folder belongs stops even root.
    const QString root = DataManager::getDatabaseRootPath();
    const QString studyFolder = root + QLatin1Char('/') + QString::fromLatin1(study);
    // Opening a file for writing does not create its parent folders, so the study folder has to
    // exist before the blocker can be put into it.
    ASSERT_TRUE(QDir().mkpath(studyFolder));
    QFile blocker(studyFolder + QLatin1Char('/') + QString::fromLatin1(second));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QSignalSpy progress(manager, &DataManager::progressUpdated);
    QSignalSpy updated(manager, &DataManager::dataUpdated);
    EXPECT_FALSE(manager->importDicomFilesToDatabase());

    // The total is 1 + 2 + 6 = 9. The fourth image fails before it is counted, so the last signal
    // says 6 of 9.
    ASSERT_EQ(progress.count(), 6) << "1 study, 2 series and the 3 images of the first series";
    EXPECT_EQ(progress.last()[0].toInt(), 6);
    EXPECT_EQ(progress.last()[1].toInt(), 9);
    // A rolled-back import has nothing new to show, so listeners must not be told to refresh.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(rowCount("Study"), 0);
    EXPECT_EQ(rowCount("Series"), 0);
    EXPECT_EQ(rowCount("Images"), 0);
    EXPECT_TRUE(manager->getStudyList().isEmpty());
    EXPECT_TRUE(manager->getImagesList().isEmpty());
    EXPECT_EQ(manager->getTempStudyList().size(), 1) << "nothing loaded is dropped";
    EXPECT_EQ(manager->getTempSeriesList().size(), 2);
    EXPECT_EQ(manager->getTempImagesList().size(), 6);
    EXPECT_TRUE(dicomFilesBelow(studyFolder).isEmpty()) << "copies no row points at are removed";

    // Once the obstacle is gone the same temporary data import completely.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    // Nothing is parsed again before this call; it works because the failed import kept its
    // temporary records and their source paths.
    ASSERT_TRUE(manager->importDicomFilesToDatabase());
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(rowCount("Series"), 2);
    EXPECT_EQ(rowCount("Images"), 6);
    EXPECT_EQ(dicomFilesBelow(studyFolder).size(), 6);
}

// A child with its own store: files are parsed, then a file size limit (which binds root too)
// makes the copy of the one large image fail in the middle of the import.
ZEROVA_TEST_CHILD(import_under_file_size_limit)
{
    // The arguments are the source folder, the working folder and the limit in bytes. The current
    // folder is changed before the first DataManager::instance() in this function, so that what
    // the manager resolves against it lands in the child's own folder.
    QDir().mkpath(args.value(1));
    QDir::setCurrent(args.value(1));
    DataManager* manager = DataManager::instance();
    QStringList files;
    QDirIterator it(args.value(0), {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Parsing comes before the limit is set. Its results are not checked here; a file that failed
    // to parse would show in the temp counts printed at the end.
    for (const QString& file : files)
        manager->parseDicomFile(file);
    int progress = 0;
    // Connected without a receiver object, so the lambda runs directly in the emitting call and
    // keeps the last processed count, which tells how far the import came.
    QObject::connect(manager, &DataManager::progressUpdated,
                     [&](int processed, int) { progress = processed; });

    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error instead, and the import gets the chance to roll back.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // Just the soft limit is lowered. The hard limit stays as it was, so the former value can be
    // put back without special rights.
    rlimit limited = previous;
    limited.rlim_cur = rlim_t(args.value(2).toLongLong());
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool result = manager->importDicomFilesToDatabase();
    // Put back before the counting and printing below, so that the limit applies to the import
    // alone.
    setrlimit(RLIMIT_FSIZE, &previous);

    // Collects what is neither a database nor a finished image, such as a half-written copy under
    // a temporary name. Files ending in .dcm are counted apart as "stored".
    QStringList partial;
    QDirIterator all(DataManager::getDatabaseRootPath(), QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString file = all.next();
        if (!file.endsWith(QStringLiteral(".sqlite")) && !file.endsWith(QStringLiteral(".dcm")))
            partial << file;
    }
    // The parent test compares this line as a whole, so a change to its fields or their order has
    // to be made there too.
    std::printf("result=%d study=%d series=%d images=%d temp=%d/%d/%d stored=%d progress=%d leftovers=%d\n",
                int(result), rowCount("Study"), rowCount("Series"), rowCount("Images"),
                int(manager->getTempStudyList().size()), int(manager->getTempSeriesList().size()),
                int(manager->getTempImagesList().size()),
                int(dicomFilesBelow(DataManager::getDatabaseRootPath()).size()), progress,
                int(partial.size()));
    return 0;
}

TEST(ImportLimits, AFileSizeLimitMidwayRollsBackTheImport)
{
    // The import runs in a child process because the file size limit and the ignored signal apply
    // to a whole process and would otherwise reach the other tests.
    const QString folder = sourceFolder(QStringLiteral("fsize"));
    const QByteArray study = uniqueUid();
    // Instance 2 is 512 × 512 × 2 bytes, over the limit; 1 and 3 are small.
    ASSERT_EQ(writeSeries(folder + QStringLiteral("/small"), {{study, "1.2.3.1", "P1", 1, 1}}).size(), 1);
    // One image with instance number 2 and 512 rows and columns. The three writeSeries calls share
    // the study and series UIDs, so the three folders make up a single series.
    ASSERT_EQ(writeSeries(folder + QStringLiteral("/large"), {{study, "1.2.3.1", "P1", 1, 2, 512}}).size(),
              1);
    ASSERT_EQ(writeSeries(folder + QStringLiteral("/small2"), {{study, "1.2.3.1", "P1", 1, 3}}).size(), 1);

    // The limit of 262144 bytes is half of the large image's 512 × 512 × 2 = 524288 bytes of
    // pixels, while an 8 x 8 image stays far below it.
    const ChildResult child =
        runChild(QStringLiteral("import_under_file_size_limit"),
                 {folder, testRoot() + QStringLiteral("/fsize-work"), QStringLiteral("262144")});
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.constData();
    // Progress 3 stands for the study, the series and image 1; image 2 fails and image 3 is not
    // reached. The records stay loaded as 1 study, 1 series and 3 images, while the tables and the
    // store end up empty.
    EXPECT_EQ(child.stdOut.trimmed(),
              QByteArray("result=0 study=0 series=0 images=0 temp=1/1/3 stored=0 progress=3 leftovers=0"))
        << child.stdErr.constData();
}

// Makes the database and not the disk refuse one image, and tries it on three entry points: the
// import with copies, the import of rows alone and the import of a single file.
TEST_F(Import, AFailingRowWriteRollsBackTheWholeImport)
{
    DataManager* manager = DataManager::instance();
    const QString folder = sourceFolder(QStringLiteral("rowfail"));
    const QStringList files = writeSeries(folder, {{uniqueUid(), uniqueUid(), "P1", 4}});
    ASSERT_EQ(parseAll(files), 4);
    // The third of four loaded images, so the refusal does not hit the first in the list. value()
    // gives an empty record instead of failing if the list is shorter than expected.
    const QString refused = manager->getTempImagesList().value(2).sopInstanceUid;
    // In SQLite, RAISE(ABORT) undoes the refused statement but leaves the transaction and its
    // earlier rows in place. The tables can therefore only end up empty if the import itself rolls
    // back.
    ASSERT_TRUE(execSql(
        QStringLiteral("CREATE TRIGGER refuse_image BEFORE INSERT ON Images WHEN NEW.sopInstanceUid = "
                       "'%1' BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(refused)));

    EXPECT_FALSE(manager->importDicomFilesToDatabase());
    EXPECT_EQ(rowCount("Study"), 0);
    EXPECT_EQ(rowCount("Series"), 0);
    EXPECT_EQ(rowCount("Images"), 0);
    EXPECT_EQ(manager->getTempImagesList().size(), 4);

    // The failed import left the temporary data in place, so the rows-only import meets the same
    // refused image without parsing again, and must keep that data as well.
    EXPECT_FALSE(manager->importTempDataToDatabase());
    EXPECT_EQ(rowCount("Images"), 0);
    EXPECT_EQ(manager->getTempStudyList().size(), 1);
    EXPECT_EQ(manager->getTempImagesList().size(), 4);

    // The single-file import takes a path, so the source file of the refused image is looked up by
    // its UID; the position in the list need not match the order of the files.
    QString refusedFile;
    for (const Images& image : manager->getTempImagesList()) {
        if (image.sopInstanceUid == refused)
            refusedFile = image.filePath;
    }
    EXPECT_FALSE(manager->importDicomFileToDatabase(refusedFile));
    EXPECT_EQ(rowCount("Study"), 0) << "the single-file import rolls back its study row too";
}

// This import writes the rows without copying, so the recorded paths are the source files and no
// study folder appears in the store. As with the copying import, success empties the temporary
// list.
TEST_F(Import, RowsOnlyImportPointsAtTheLoadedFiles)
{
    DataManager* manager = DataManager::instance();
    const QString folder = sourceFolder(QStringLiteral("rowsonly"));
    const QByteArray study = uniqueUid();
    const QStringList files = writeSeries(folder, {{study, uniqueUid(), "P1", 3}});
    ASSERT_EQ(parseAll(files), 3);
    ASSERT_TRUE(manager->importTempDataToDatabase());
    EXPECT_EQ(rowCount("Images"), 3);
    for (const Images& image : manager->getImagesList())
        EXPECT_TRUE(files.contains(image.filePath));
    EXPECT_FALSE(QFileInfo::exists(DataManager::getDatabaseRootPath() + QLatin1Char('/') +
                                   QString::fromLatin1(study)));
    EXPECT_TRUE(manager->getTempImagesList().isEmpty());
}

// Goes through the single-file import three times: a new file, the same source again, and the
// stored copy itself. Each time there must be one row per record, and the workstation's value in
// the series row must survive.
TEST_F(Import, OneFileImportedTwiceGivesOneRowOfEachAndKeepsTheSeriesRow)
{
    DataManager* manager = DataManager::instance();
    const QString folder = sourceFolder(QStringLiteral("single"));
    const QByteArray series = uniqueUid();
    const QStringList files = writeSeries(folder, {{uniqueUid(), series, "P1", 1}});
    QSignalSpy updated(manager, &DataManager::dataUpdated);
    ASSERT_TRUE(manager->importDicomFileToDatabase(files.first()));
    EXPECT_EQ(updated.count(), 1) << "emitted at once";
    addWorkstationColumns();
    // A value other than the default 'pending', so a replaced series row would be noticed.
    ASSERT_TRUE(execSql("UPDATE Series SET segStatus = 'completed' WHERE seriesId = ?",
                        {QString::fromLatin1(series)}));
    ASSERT_TRUE(manager->importDicomFileToDatabase(files.first()));
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(rowCount("Series"), 1);
    EXPECT_EQ(rowCount("Images"), 1);
    EXPECT_EQ(scalar("SELECT segStatus FROM Series WHERE seriesId = ?", {QString::fromLatin1(series)}),
              QStringLiteral("completed"));

    // A file already at its store path is registered, not copied onto itself or deleted.
    const QString stored = manager->getImagesList().value(0).filePath;
    ASSERT_TRUE(QFileInfo::exists(stored));
    // Copying a file onto itself can cut it to nothing when the target is opened for writing
    // first. The size is noted beforehand so that such a loss shows even if the file still exists.
    const qint64 size = QFileInfo(stored).size();
    ASSERT_TRUE(manager->importDicomFileToDatabase(stored));
    EXPECT_EQ(QFileInfo(stored).size(), size);
    EXPECT_EQ(rowCount("Images"), 1);
    EXPECT_EQ(manager->getImagesList().size(), 1);
    EXPECT_EQ(manager->getSeriesList().size(), 1);
    EXPECT_TRUE(manager->getTempImagesList().isEmpty());
}

// `count` files of one series as the storage server stores them (at their store paths), images
// of `side` x `side`; empty when one cannot be written.
QStringList writeReceivedSeries(const QByteArray& study, const QByteArray& series, int count, int side = 8)
{
    // The list is in the order of writing and the instance numbers rise with it from 1, so arrival
    // order and instance order agree for tests that compare the two.
    QStringList received;
    for (int i = 0; i < count; ++i) {
        DicomFileSpec spec;
        spec.rows = spec.columns = side;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i + 1);
        const QString path = QStringLiteral("%1/%2/%3/%4.dcm")
                                 .arg(DataManager::getDatabaseRootPath(), QString::fromLatin1(study),
                                      QString::fromLatin1(series), QString::fromLatin1(spec.sopUid));
        if (!writeDicomFile(path, spec))
            return {};
        received << path;
    }
    return received;
}

// Five files are announced eleven times, ten times as moved and once as fetched, and must still
// give five rows, five files and one signal.
TEST_F(Import, ReceivedFilesAreRecordedInPlaceOnceAndAnnouncedOncePerBurst)
{
    DataManager* manager = DataManager::instance();
    const QString root = DataManager::getDatabaseRootPath();
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    const QStringList received = writeReceivedSeries(study, series, 5);
    ASSERT_EQ(received.size(), 5);
    QSignalSpy updated(manager, &DataManager::dataUpdated);
    // Each file arrives twice: through the service manager's signal and by the queued call by name.
    for (const QString& path : received) {
        manager->onMoveDicomFileReceived(path);
        // A queued call runs only when the event loop does, here during the wait below. The
        // repeats are therefore handled after the whole first round of direct calls.
        ASSERT_TRUE(QMetaObject::invokeMethod(manager, "onMoveDicomFileReceived", Qt::QueuedConnection,
                                              Q_ARG(QString, path)));
    }
    manager->onGetDicomFileReceived(received.first());
    EXPECT_EQ(updated.count(), 0) << "received files are announced through the timer";
    ASSERT_TRUE(updated.wait(3000));
    // The wait above ends at the first signal; the extra half second gives a wrong second one time
    // to arrive.
    QTest::qWait(500);
    EXPECT_EQ(updated.count(), 1) << "one announcement per burst";
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(rowCount("Series"), 1);
    EXPECT_EQ(rowCount("Images"), 5);
    for (const Images& image : manager->getImagesList())
        EXPECT_TRUE(received.contains(image.filePath));
    EXPECT_EQ(manager->getImagesList().size(), 5);
    // The files already lie at their store paths, so recording them must not add another copy.
    EXPECT_EQ(dicomFilesBelow(root + QLatin1Char('/') + QString::fromLatin1(study)).size(), 5);
}

// Records the receiving thread parsed and handed over are what the direct import writes: the
// file is not read again (a changed patient name in the records shows which source was used),
// the latest records of a path count, a file gone since is not listed, and a file without
// records is read as before.
struct HandedRecordsCase
{
    const char* name;
    QList<QByteArray> notedNames; // records noted for the file, in order, with these names
    bool removeFile;
    // The expected result of the direct import; when it is false, the Images table must stay empty
    // and listedName is not looked at.
    bool imported;
    QByteArray listedName; // the patient name of the study row
};

// Adds the case parameter to the Import fixture, so each case starts from a reset database.
class HandedRecords : public Import, public ::testing::WithParamInterface<HandedRecordsCase>
{
};

TEST_P(HandedRecords, AreWrittenWithoutReadingTheFileAgain)
{
    const HandedRecordsCase& c = GetParam();
    DataManager* manager = DataManager::instance();
    const QByteArray study = uniqueUid();
    const QStringList received = writeReceivedSeries(study, uniqueUid(), 1);
    ASSERT_EQ(received.size(), 1);
    const QString path = received.first();
    // The records are parsed from the real file and just the patient name is changed. The name in
    // the Study row then tells the source: a noted name means the handed records, Test^Patient
    // means the file.
    for (const QByteArray& name : c.notedNames) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
        Study studyRecord;
        Series seriesRecord;
        Images imageRecord;
        DicomRecordParser::parse(file.getDataset(), studyRecord, seriesRecord, imageRecord, path);
        studyRecord.patientName = QString::fromLatin1(name);
        DataManager::noteReceivedRecords(studyRecord, seriesRecord, imageRecord);
    }
    // Removed after the records were noted, so the manager holds records for a path where nothing
    // lies any more.
    if (c.removeFile)
        ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(manager->importDicomFileToDatabaseDirectly(path), c.imported);
    EXPECT_EQ(rowCount("Images"), c.imported ? 1 : 0);
    if (c.imported) {
        EXPECT_EQ(scalar(QStringLiteral("SELECT patientName FROM Study WHERE studyId = ?"), {QString::fromLatin1(study)}),
                  QString::fromLatin1(c.listedName));
        EXPECT_EQ(scalar(QStringLiteral("SELECT filePath FROM Images")), path);
    }
    // The records were used up: the same file imported again is read from the disk.
    if (c.imported && !c.notedNames.isEmpty()) {
        EXPECT_TRUE(manager->importDicomFileToDatabaseDirectly(path));
        EXPECT_EQ(scalar(QStringLiteral("SELECT patientName FROM Study WHERE studyId = ?"), {QString::fromLatin1(study)}),
                  QStringLiteral("Test^Patient"));
    }
}

// With two notes for one path the later name must win. The case whose file is gone shows that
// handed records alone are not enough for a row.
INSTANTIATE_TEST_SUITE_P(
    Import, HandedRecords,
    ::testing::Values(HandedRecordsCase{"noted", {"Noted^Once"}, false, true, "Noted^Once"},
                      HandedRecordsCase{"notedTwice", {"Noted^First", "Noted^Second"}, false, true, "Noted^Second"},
                      HandedRecordsCase{"fileGone", {"Noted^Gone"}, true, false, ""},
                      HandedRecordsCase{"notNoted", {}, false, true, "Test^Patient"}),
    [](const ::testing::TestParamInfo<HandedRecordsCase>& info) { return std::string(info.param.name); });

// What is stored is never re-pointed: an image whose SOP Instance UID is stored under another
// series, and a study UID arriving with a second patient, are refused (and stay in the temporary
// data, where the user sees them), while the good files of the same import arrive.
TEST_F(Import, ANewcomerNeverRePointsWhatIsStored)
{
    // Four files are loaded: one with a stored SOP UID under a new series, two of a stored study
    // under another patient, and one good image. Three are refused, which leaves 1 + 1 = 2 image
    // rows and 3 temporary images.
    DataManager* manager = DataManager::instance();
    const QString folder = sourceFolder(QStringLiteral("newcomers"));
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    const QStringList stored = writeSeries(folder + QStringLiteral("/stored"), {{study, series, "P1", 1}});
    ASSERT_TRUE(manager->importDicomFileToDatabase(stored.first()));
    const QString sop = manager->getImagesList().value(0).sopInstanceUid;
    const QString storedPath = manager->getImagesList().value(0).filePath;

    DicomFileSpec moved;
    moved.patientId = "P1";
    moved.studyUid = study;
    moved.seriesUid = uniqueUid();
    // Reuses the stored image's SOP UID under a new series UID; taking it in would move the
    // existing row to another series and file.
    moved.sopUid = sop.toLatin1();
    const QString movedPath = folder + QStringLiteral("/moved/m.dcm");
    ASSERT_TRUE(writeDicomFile(movedPath, moved));
    const QStringList otherPatient =
        writeSeries(folder + QStringLiteral("/other"), {{study, uniqueUid(), "P2", 2}});
    const QStringList good = writeSeries(folder + QStringLiteral("/good"), {{study, series, "P1", 1, 2}});
    ASSERT_EQ(parseAll(QStringList{movedPath} + otherPatient + good), 4);

    // Refused newcomers do not count as a failure: the call still succeeds and the good file is
    // kept, unlike a copy or row error, which undoes everything.
    ASSERT_TRUE(manager->importDicomFilesToDatabase());
    EXPECT_EQ(scalar("SELECT seriesId FROM Images WHERE sopInstanceUid = ?", {sop}), QString::fromLatin1(series));
    EXPECT_EQ(scalar("SELECT filePath FROM Images WHERE sopInstanceUid = ?", {sop}), storedPath);
    EXPECT_TRUE(QFileInfo::exists(storedPath));
    EXPECT_EQ(scalar("SELECT patientId FROM Study WHERE studyId = ?", {QString::fromLatin1(study)}),
              QStringLiteral("P1"));
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(rowCount("Series"), 1) << "no empty series is left by a refused image";
    EXPECT_EQ(rowCount("Images"), 2) << "the stored image and the good one";
    EXPECT_EQ(manager->getTempImagesList().size(), 3) << "the refused newcomers stay visible";
    EXPECT_EQ(manager->getTempStudyList().size(), 1);
    EXPECT_EQ(manager->getTempStudyList().value(0).patientId, QStringLiteral("P2"));

    // The single-file import refuses them as well, and leaves no copy behind.
    EXPECT_FALSE(manager->importDicomFileToDatabase(movedPath));
    EXPECT_FALSE(manager->importDicomFileToDatabase(otherPatient.first()));
    EXPECT_EQ(rowCount("Images"), 2);
    EXPECT_EQ(scalar("SELECT seriesId FROM Images WHERE sopInstanceUid = ?", {sop}), QString::fromLatin1(series));
    // Two files for two rows: neither the batch nor the two refused single imports left a copy in
    // the study folder.
    EXPECT_EQ(dicomFilesBelow(DataManager::getDatabaseRootPath() + QLatin1Char('/') + QString::fromLatin1(study))
                  .size(),
              2);
}

// A received file of a study and series of its own, written into the store's "received" folder
// under `name` (empty when it could not be written); its SOP instance UID goes to `sop`.
QString writeReceivedFile(const QString& name, QByteArray& sop)
{
    DicomFileSpec spec;
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    // Set before the write, so the caller's sop changes even when an empty path is returned. The
    // UIDs are new for each call, so files from separate calls do not share a study or series.
    spec.sopUid = sop = uniqueUid();
    const QString path = DataManager::getDatabaseRootPath() + QStringLiteral("/received/") + name;
    return writeDicomFile(path, spec) ? path : QString();
}

// A file received while another component keeps a transaction open (a batch import handling
// events inside it) waits for it and then keeps its rows.
TEST_F(Import, AReceivedFileWaitsForAnOpenTransaction)
{
    DataManager* manager = DataManager::instance();
    QByteArray sop;
    const QString path = writeReceivedFile(QStringLiteral("w.dcm"), sop);
    ASSERT_FALSE(path.isEmpty());
    // Opened on the manager's own connection, where SQLite allows no second BEGIN. Rows written
    // inside this transaction would also vanish if its owner rolled back, so the file has to wait
    // for the end.
    QSqlQuery transaction(manager->getDatabase());
    ASSERT_TRUE(transaction.exec(QStringLiteral("BEGIN")));
    manager->onMoveDicomFileReceived(path);
    EXPECT_EQ(rowCount("Images"), 0);
    // Lets the event loop run for a while with the transaction still open, so that a timer that
    // ignored it would be caught writing.
    QTest::qWait(120);
    EXPECT_EQ(rowCount("Images"), 0) << "still waiting";
    ASSERT_TRUE(transaction.exec(QStringLiteral("COMMIT")));
    // The file is not announced again; the waiting import has to notice the end of the transaction
    // by itself.
    EXPECT_TRUE(QTest::qWaitFor([] { return rowCount("Images") == 1; }, 3000));
    EXPECT_EQ(scalar("SELECT filePath FROM Images WHERE sopInstanceUid = ?", {QString::fromLatin1(sop)}),
              path);
}

// A received file away from its place for a moment (a failed import in another process takes
// the store's files aside before it looks at them, and puts back those not its own) keeps its
// row: it is imported once it is back.
TEST_F(Import, AReceivedFileAwayForAMomentIsImportedOnceItIsBack)
{
    DataManager* manager = DataManager::instance();
    QByteArray sop;
    const QString path = writeReceivedFile(QStringLiteral("away.dcm"), sop);
    ASSERT_FALSE(path.isEmpty());
    const QString aside = path + QStringLiteral(".away");
    // Moved away before the announcement, so the manager is told of a path where no file lies yet.
    ASSERT_TRUE(QFile::rename(path, aside));
    manager->onMoveDicomFileReceived(path);
    QTest::qWait(300); // the first attempt met no file
    EXPECT_EQ(rowCount("Images"), 0);
    ASSERT_TRUE(QFile::rename(aside, path));
    // The file is back but no new announcement follows, so the row can only come from a later
    // attempt at the path first announced.
    EXPECT_TRUE(QTest::qWaitFor([] { return rowCount("Images") == 1; }, 5000));
    EXPECT_EQ(scalar("SELECT filePath FROM Images WHERE sopInstanceUid = ?", {QString::fromLatin1(sop)}),
              path);
}

// Received files reach the database in batches: the first after a quiet spell at once, the rest
// of a burst with its batch, which the end of the transfer closes at once (also when it comes
// while another component's transaction is open: the files then wait for its end).
TEST_F(Import, ReceivedBurstsAreImportedInBatchesThatTheTransferEndCloses)
{
    DataManager* manager = DataManager::instance();
    const QByteArray series = uniqueUid();
    const QStringList received = writeReceivedSeries(uniqueUid(), series, 6);
    ASSERT_EQ(received.size(), 6);
    const auto images = [&] { return manager->getImageCount(QString::fromLatin1(series), false); };
    manager->onMoveDicomFileReceived(received[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return images() == 1; }, 3000));

    manager->onMoveDicomFileReceived(received[1]);
    manager->onMoveDicomFileReceived(received[2]);
    // The event loop does not run between this call and the check, so both waiting files must be
    // imported inside the call: 1 + 2 = 3.
    manager->importReceivedFilesNow();
    EXPECT_EQ(images(), 3) << "the transfer's end imports the waiting files at once";
    EXPECT_EQ(rowCount("Images"), 3);

    manager->onMoveDicomFileReceived(received[3]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return images() == 4; }, 3000)) << "a batch is imported without the end too";

    QSqlQuery transaction(manager->getDatabase());
    ASSERT_TRUE(transaction.exec(QStringLiteral("BEGIN")));
    manager->onMoveDicomFileReceived(received[4]);
    manager->onMoveDicomFileReceived(received[5]);
    // With the transaction open the call must return without importing, so the count stays at 4.
    // After the COMMIT the two files follow without another call, giving 6.
    manager->importReceivedFilesNow();
    EXPECT_EQ(images(), 4);
    ASSERT_TRUE(transaction.exec(QStringLiteral("COMMIT")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return images() == 6; }, 3000));
    EXPECT_EQ(rowCount("Images"), 6);
}

// Files that pile up while the window is busy (a large transfer) are imported in slices with the
// window's events handled between them: every file arrives, in the order received, and the
// received files' thumbnails are made beside it.
TEST_F(Import, APileOfReceivedFilesIsImportedInSlicesBetweenEvents)
{
    DataManager* manager = DataManager::instance();
    GlobalConfig::instance()->setThumbnailGenerationEnabled(true);
    const QByteArray series = uniqueUid();
    // The pile has to be larger than what one slice takes in, or the checks for a partial import
    // below can't hold. Keep this in mind when changing the slice size.
    const QStringList received = writeReceivedSeries(uniqueUid(), series, 300);
    ASSERT_EQ(received.size(), 300);
    const auto images = [&] { return manager->getImageCount(QString::fromLatin1(series), false); };
    for (const QString& path : received)
        manager->onMoveDicomFileReceived(path);
    EXPECT_EQ(images(), 0) << "received files wait for their batch";

    // Ticks of the window's event loop while part of the pile is in and part still waits.
    int ticksMidway = 0;
    QTimer tick;
    // An interval of 0 fires on each pass of the event loop. Ticks are counted only while the
    // number of images lies strictly between 0 and 300, so a count above zero proves that events
    // were handled between two slices.
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (images() > 0 && images() < 300)
            ++ticksMidway;
    });
    tick.start();
    QSignalSpy updated(manager, &DataManager::dataUpdated);
    manager->importReceivedFilesNow();
    // Read before the event loop runs again, so this is what the call itself imported.
    const int firstSlice = images();
    EXPECT_GT(firstSlice, 0) << "the transfer's end starts the import at once";
    EXPECT_LT(firstSlice, 300) << "a pile-up is not imported in one go";
    ASSERT_TRUE(QTest::qWaitFor([&] { return images() == 300; }, 30000));
    EXPECT_GT(ticksMidway, 0) << "the event loop ran between the slices";
    // wait() looks for a signal emitted from now on. The announcement is therefore expected after
    // the last image has been seen in the database, not between slices.
    EXPECT_TRUE(updated.wait(3000));
    QTest::qWait(300);
    EXPECT_EQ(updated.count(), 1) << "one announcement for the pile";
    EXPECT_EQ(rowCount("Images"), 300);
    // Sorting the instance numbers as text would give 1, 10, 100 and so on and fail here; the list
    // must follow the arrival order through all 300 files.
    QStringList order;
    for (const Images& image : manager->getImagesList(QString::fromLatin1(series)))
        order << image.filePath;
    EXPECT_EQ(order, received) << "rows in the order the files arrived";

    // The rows can be in before the pictures are, so the thumbnail work has to finish before the
    // files are counted.
    manager->waitForReceivedThumbnails();
    int thumbnails = 0;
    for (const QString& path : received)
        thumbnails += QFileInfo::exists(manager->getThumbnailManager()->getThumbnailFilePathFast(path)) ? 1 : 0;
    EXPECT_EQ(thumbnails, 300) << "a thumbnail per received file";
}

// A received series deleted while its thumbnails are still being made keeps none of them.
TEST_F(Import, AReceivedSeriesDeletedAtOnceLeavesNoThumbnailBehind)
{
    DataManager* manager = DataManager::instance();
    GlobalConfig::instance()->setThumbnailGenerationEnabled(true);
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    // Pictures large enough that their thumbnails are still being made when the rows are in.
    const QStringList received = writeReceivedSeries(study, series, 40, 512);
    ASSERT_EQ(received.size(), 40);
    for (const QString& path : received)
        manager->onMoveDicomFileReceived(path);
    manager->importReceivedFilesNow();
    // Waits for the rows alone and not for the thumbnails, so that the deletion can fall into the
    // time when pictures are still being made.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return manager->getImageCount(QString::fromLatin1(series), false) == 40; }, 30000));
    ASSERT_TRUE(manager->deleteSeriesFromDatabase(QString::fromLatin1(series)));
    // Looks after the work has ended, because a picture finished later than the deletion would
    // otherwise appear unnoticed after the check.
    manager->waitForReceivedThumbnails();
    QTest::qWait(100);
    for (const QString& path : received)
        EXPECT_FALSE(QFileInfo::exists(manager->getThumbnailManager()->getThumbnailFilePathFast(path))) << qPrintable(path);
    // A second search goes by the series UID anywhere in a picture's path, so it also finds a
    // thumbnail kept somewhere other than the computed place.
    QStringList pictures;
    QDirIterator it(manager->getThumbnailRootPath(), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        pictures << it.next();
    EXPECT_TRUE(pictures.filter(QString::fromLatin1(series)).isEmpty()) << qPrintable(pictures.join(QLatin1Char('\n')));
}

struct HostileCase
{
    const char* name;
    QByteArray studyUid;
    QByteArray seriesUid;
    QByteArray sopUid;
    // Whether the file is taken in at all. An accepted identifier may still be mapped to another
    // folder name in the store.
    bool accepted;
};

class HostileIdentifiers : public Import, public ::testing::WithParamInterface<HostileCase>
{
protected:
    // Everything below the test root except the sources and the store itself.
    static QStringList entriesOutsideTheStore()
    {
        // Taken before and after the imports, the two lists must be equal, so a file added or
        // removed outside the store shows as a difference. Hidden and special entries are listed
        // too. The home, tmp and "-work" folders are left out as well.
        QStringList entries;
        const QString root = DataManager::getDatabaseRootPath();
        QDirIterator it(testRoot(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            // The slash after the root keeps a neighbouring folder whose name merely begins like
            // the store's from being taken for the store.
            if (!entry.startsWith(root + QLatin1Char('/')) &&
                !entry.startsWith(testRoot() + QStringLiteral("/sources")) &&
                !entry.startsWith(testRoot() + QStringLiteral("/home")) &&
                !entry.startsWith(testRoot() + QStringLiteral("/tmp")) &&
                !entry.contains(QStringLiteral("-work")))
                entries << entry;
        }
        // The directory iterator promises no order, so the lists are sorted to make them
        // comparable.
        entries.sort();
        return entries;
    }
};

TEST_P(HostileIdentifiers, AreRefusedOrMappedAndNothingIsWrittenOutsideTheStore)
{
    const HostileCase& c = GetParam();
    DataManager* manager = DataManager::instance();
    const QString root = DataManager::getDatabaseRootPath();
    DicomFileSpec spec;
    spec.studyUid = c.studyUid;
    spec.seriesUid = c.seriesUid;
    spec.sopUid = c.sopUid;
    const QString folder = sourceFolder(QStringLiteral("hostile_") + QString::fromLatin1(c.name));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/h.dcm"), spec));
    const QStringList before = entriesOutsideTheStore();

    // The single-file import and the parser have to agree on what is acceptable. For a refused
    // file nothing is loaded, and the batch import after it must succeed with no work to do. For
    // an accepted file the batch import meets a stored image and must keep it at one row.
    EXPECT_EQ(manager->importDicomFileToDatabase(folder + QStringLiteral("/h.dcm")), c.accepted);
    EXPECT_EQ(manager->parseDicomFile(folder + QStringLiteral("/h.dcm")), c.accepted);
    EXPECT_TRUE(manager->importDicomFilesToDatabase());

    EXPECT_EQ(rowCount("Images"), c.accepted ? 1 : 0);
    EXPECT_EQ(entriesOutsideTheStore(), before);
    for (const Images& image : manager->getImagesList()) {
        EXPECT_TRUE(ImageStorePath::isInside(root, image.filePath)) << qPrintable(image.filePath);
        EXPECT_TRUE(QFileInfo::exists(image.filePath));
        EXPECT_EQ(image.sopInstanceUid, QString::fromLatin1(c.sopUid)) << "the record keeps the real UID";
        // Cuts off the root and its slash and checks each folder between the store and the file.
        // For "climbing_study" the series folder may stay 1.2.3, while the study folder has to be
        // a mapped name that starts with "uid_".
        for (const QString& part :
             QFileInfo(image.filePath).absolutePath().mid(root.size() + 1).split(QLatin1Char('/')))
            EXPECT_TRUE(ImageStorePath::isValidUid(part) || part.startsWith(QStringLiteral("uid_")))
                << qPrintable(part);
    }
}

// DICOM allows at most 64 characters in a UID, so 65 digits is the shortest length that is too
// long. Unusual identifiers are mapped and accepted, while an empty one is refused. The names may
// hold only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, HostileIdentifiers,
    ::testing::Values(HostileCase{"climbing_study", "../../../escaped", "1.2.3", "1.2.3.4", true},
                      HostileCase{"climbing_sop", "1.2.40", "1.2.41", "../../../../escaped", true},
                      HostileCase{"dots_series", "1.2.50", "..", "1.2.52", true},
                      HostileCase{"absolute_series", "1.2.60", "/tmp/escaped", "1.2.62", true},
                      HostileCase{"sixty_five_digits", QByteArray(65, '7'), "1.2.71", "1.2.72", true},
                      HostileCase{"empty_sop", "1.2.80", "1.2.81", "", false},
                      HostileCase{"empty_series", "1.2.90", "", "1.2.92", false},
                      HostileCase{"empty_study", "", "1.2.101", "1.2.102", false}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The study UID is well formed and the target path reads as if it lay inside the store; only
// following the link shows that it leads elsewhere. Both the single-file and the batch import must
// refuse to write through it.
TEST_F(Import, ALinkPlantedInTheStoreDoesNotLeadWritesOut)
{
    DataManager* manager = DataManager::instance();
    const QString outside = sourceFolder(QStringLiteral("outside"));
    const QByteArray study = uniqueUid();
    ASSERT_TRUE(QFile::link(outside, DataManager::getDatabaseRootPath() + QLatin1Char('/') +
                                         QString::fromLatin1(study)));
    const QString folder = sourceFolder(QStringLiteral("planted"));
    const QStringList files = writeSeries(folder, {{study, uniqueUid(), "P1", 2}});

    EXPECT_FALSE(manager->importDicomFileToDatabase(files.first()));
    ASSERT_EQ(parseAll(files), 2);
    EXPECT_FALSE(manager->importDicomFilesToDatabase());
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(rowCount("Images"), 0);
    // Removes the link itself and not the folder it points to, so that no link is left in the
    // store after the test.
    QFile::remove(DataManager::getDatabaseRootPath() + QLatin1Char('/') + QString::fromLatin1(study));
}

} // namespace
