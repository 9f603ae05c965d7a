// Exporting a study: folder names made safe from patient data, the store's study/series layout
// kept, files of the same name kept apart, and copy failures reported.
#include "DatabaseFixtures.h"

#include "database/DataManager.h"
#include "database/ExportFileNames.h"
#include "foundation/GlobalConfig.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// A file that cannot be opened reads as empty, so a missing copy shows up as a content mismatch in
// the comparing test.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Paths are relative to `folder` and sorted, because QDirIterator promises no order. Hidden files
// are included so that unexpected leftovers show up as well.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

class Export : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
    }
    void TearDown() override { DataManager::instance()->clearTempData(); }
};

} // namespace

TEST(ExportFileNames, FolderNamesStayOneFolderDeep)
{
    // Separators and reserved characters become "_", and so do leading dots, while later dots
    // stay. In "../../x_2" the first two dots and both slashes are replaced, giving "___.._x_2".
    // An empty name becomes "_", so there is always a folder to create.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {{"P1_20240102", "P1_20240102"},
                 {"a/b_1", "a_b_1"},
                 {"../../x_2", "___.._x_2"},
                 {"..", "__"},
                 {".", "_"},
                 {"", "_"},
                 {"_", "_"},
                 {".._", "___"},
                 {".x.", "_x."},
                 {"c:\\d*?\"<>|", "c__d______"},
                 {"张三_20240102", "张三_20240102"},
                 {QStringLiteral("a\nb"), "a_b"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExportFileNames::folderName(c.in), c.out) << qPrintable(c.in);
    // The limit counts UTF-8 bytes, not characters. This character takes three bytes, so 300 of
    // them make 900 and at most 66 can remain.
    EXPECT_LE(ExportFileNames::folderName(QString(300, QChar(0x5F20))).toUtf8().size(), 200);
}

TEST(ExportFileNames, RepeatedNamesGetNumbers)
{
    QSet<QString> taken;
    const QString names[] = {"img.dcm", "img.dcm", "img.dcm", "brain.nii.gz", "brain.nii.gz", "IM0001", "IM0001"};
    QStringList got;
    for (const QString& name : names) {
        // mid(3) cuts off the leading "/t/", leaving the bare file name to compare.
        got << ExportFileNames::uniquePath("/t", name, taken).mid(3);
        // `taken` holds full paths. Each result is added before the next call, so the third
        // "img.dcm" finds both earlier names in use and becomes "img_2.dcm".
        taken.insert("/t/" + got.last());
    }
    // The number goes before the whole ".nii.gz", which keeps the double suffix intact, and at the
    // end of a name without a suffix.
    EXPECT_EQ(got, QStringList({"img.dcm", "img_1.dcm", "img_2.dcm", "brain.nii.gz", "brain_1.nii.gz", "IM0001",
                                "IM0001_1"}));
}

TEST_F(Export, ADatabaseStudyWithAClimbingPatientIdStaysInsideTheTarget)
{
    DataManager* manager = DataManager::instance();
    const QString sources = sourceFolder(QStringLiteral("export_store"));
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    QStringList sops;
    for (int i = 0; i < 2; ++i) {
        DicomFileSpec spec;
        // Together with the study date this gives "../../evil/x_20240102", which has to come out
        // as the single folder "___.._evil_x_20240102".
        spec.patientId = "../../evil/x";
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        spec.with(DCM_StudyDate, "20240102");
        sops << QString::fromLatin1(spec.sopUid);
        const QString path = QStringLiteral("%1/%2.dcm").arg(sources).arg(i);
        ASSERT_TRUE(writeDicomFile(path, spec));
        ASSERT_TRUE(manager->importDicomFileToDatabase(path));
    }
    // The last two levels do not exist yet, so the export has to create them. They also give a
    // climbing id two levels to escape into, which the checks on "evil" below look at.
    const QString target = sourceFolder(QStringLiteral("export_target")) + QStringLiteral("/new/deeper");
    // Runs the overload without a third argument and then the one given 0. Both must produce the
    // same tree.
    for (int overload = 0; overload < 2; ++overload) {
        SCOPED_TRACE(overload);
        // Clears the first pass's output, so the second pass cannot succeed on files that are
        // already there.
        QDir(target).removeRecursively();
        EXPECT_TRUE(overload == 0 ? manager->exportStudyToFolder(QString::fromLatin1(study), target)
                                  : manager->exportStudyToFolder(QString::fromLatin1(study), target, 0));
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"___.._evil_x_20240102"}));
        const QString prefix = QStringLiteral("___.._evil_x_20240102/%1/%2/").arg(study, series);
        // Files in the store are named by their SOP UID. The expected list is sorted because the
        // order of two generated UIDs is not known and filesBelow() sorts as well.
        QStringList expected{prefix + sops[0] + ".dcm", prefix + sops[1] + ".dcm"};
        expected.sort();
        EXPECT_EQ(filesBelow(target), expected);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/../../evil")));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/../evil")));
    }
    // A study in no list is named by its id; one without files is not exported.
    EXPECT_FALSE(manager->exportStudyToFolder(QStringLiteral("1.2.3.4.404"), target, 0));
}

TEST_F(Export, LoadedFilesOfTheSameNameAreKeptApartAndFailuresAreReported)
{
    DataManager* manager = DataManager::instance();
    const QString sources = sourceFolder(QStringLiteral("export_flat"));
    const QByteArray study = uniqueUid();
    QStringList files;
    for (int i = 0; i < 2; ++i) {
        DicomFileSpec spec;
        // No study date is set, so the folder name starts out as ".._" and becomes "___", as in
        // the name table above.
        spec.patientId = "..";
        spec.studyUid = study;
        spec.seriesUid = uniqueUid();
        spec.sopUid = uniqueUid();
        // Both sources are called img.dcm and differ only in their folder, so a flat export has to
        // rename one of them.
        files << QStringLiteral("%1/dir%2/img.dcm").arg(sources).arg(i);
        ASSERT_TRUE(writeDicomFile(files.last(), spec));
        ASSERT_TRUE(manager->parseDicomFile(files.last()));
    }
    const QString target = sourceFolder(QStringLiteral("export_flat_target"));
    const QString studyFolder = target + QStringLiteral("/___");
    EXPECT_TRUE(manager->exportStudyToFolder(QString::fromLatin1(study), target, 1));
    EXPECT_EQ(filesBelow(target), QStringList({"___/img.dcm", "___/img_1.dcm"}));
    // Compared as sets, since either source may receive either name. Had one source been copied
    // twice, the set would hold one element instead of two.
    QSet<QByteArray> copied{contentOf(studyFolder + "/img.dcm"), contentOf(studyFolder + "/img_1.dcm")};
    EXPECT_EQ(copied, QSet<QByteArray>({contentOf(files[0]), contentOf(files[1])})) << "both files, once each";

    // A folder where a file must go: that file fails, the other is still copied, the export is false.
    QDir(target).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(studyFolder + QStringLiteral("/img_1.dcm")));
    EXPECT_FALSE(manager->exportStudyToFolder(QString::fromLatin1(study), target, 1));
    EXPECT_TRUE(QFileInfo(studyFolder + QStringLiteral("/img.dcm")).isFile());

    // A source file that has gone.
    QDir(target).removeRecursively();
    QFile::remove(files[1]);
    EXPECT_FALSE(manager->exportStudyToFolder(QString::fromLatin1(study), target, 1));
    EXPECT_TRUE(QFileInfo(studyFolder + QStringLiteral("/img.dcm")).isFile());

    // A target below a regular file cannot be made.
    QFile blocker(target + QStringLiteral("/blocker"));
    // Opening works because the export just before recreated `target` when it copied img.dcm.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(manager->exportStudyToFolder(QString::fromLatin1(study), blocker.fileName() + "/out", 1));
}

// Puts a regular file where the export needs the study's sub-folder. Both overloads must return
// false and leave that file in place.
TEST_F(Export, AFileWhereAStoreSubFolderMustGoIsReported)
{
    DataManager* manager = DataManager::instance();
    DicomFileSpec spec;
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    spec.sopUid = uniqueUid();
    spec.with(DCM_StudyDate, "20240305");
    const QString path = sourceFolder(QStringLiteral("export_blocked")) + QStringLiteral("/a.dcm");
    ASSERT_TRUE(writeDicomFile(path, spec));
    ASSERT_TRUE(manager->importDicomFileToDatabase(path));
    const QString target = sourceFolder(QStringLiteral("export_blocked_target"));
    // Constructing the QFile does not touch the disk, so its parent folder can still be made on
    // the next line, before open().
    QFile blocker(target + QStringLiteral("/P1_20240305/") + QString::fromLatin1(spec.studyUid));
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/P1_20240305")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(manager->exportStudyToFolder(QString::fromLatin1(spec.studyUid), target, 0));
    EXPECT_FALSE(manager->exportStudyToFolder(QString::fromLatin1(spec.studyUid), target));
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}
