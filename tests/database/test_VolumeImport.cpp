// Volume files recorded as series: classified by name, copied with their detached data files
// into root/<id>/<id>/, described by three rows in one transaction; deleting the series removes
// its folder again.
#include "DatabaseFixtures.h"

#include "database/DataManager.h"
#include "database/VolumeFileKind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Checks that importing a volume file leaves matching state in the database and in the store
// folder, and that a refused or failed import leaves nothing in either. Small fake files are
// written with writeBytes, imported through DataManager, then verified with SQL queries and by
// reading the copies with contentOf. The fixture resets the study database before each test, so
// row counts start from zero. The last test needs neither database nor files, because it checks
// generated ids as plain strings.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file gives an empty array, just like an empty file. The comparisons below still
// mean something because the sources they read have content.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VolumeImport : public ::testing::Test
{
protected:
    void SetUp() override { resetStudyDatabase(); }
    // Runs even when a fatal assertion ends the test body early, so the trigger cannot block
    // inserts into Images in later tests.
    void TearDown() override { execSql("DROP TRIGGER IF EXISTS refuse_volume_image"); }
};

} // namespace

TEST_F(VolumeImport, FilesAreStoredWithTheirDataFilesAndDescribedByThreeRows)
{
    DataManager* manager = DataManager::instance();
    const QString root = DataManager::getDatabaseRootPath();
    // A fixed prefix, 16 lowercase hex digits and 14 decimal digits. The anchors leave no room for
    // path separators, which matters as the id names two nested folders.
    const QRegularExpression idForm(QStringLiteral("^NONDICOM_[0-9a-f]{16}_[0-9]{14}$"));
    // Not all neighbours are taken along: CT.img stays behind while CT.raw and CT.zraw are copied,
    // and single.mha leaves single.raw where it is. CT.MHD also shows that an upper-case suffix is
    // recognised.
    const struct
    {
        const char* file;
        QStringList beside; // written next to it
        const char* format;
        // The file name without its last suffix, so brain.nii.gz gives brain.nii. Expected both as
        // series description and as patient name.
        const char* base;
        QStringList stored; // file names in the series folder
    } cases[] = {
        {"brain.nii.gz", {}, "nifti", "brain.nii", {"brain.nii.gz"}},
        {"CT.MHD", {"CT.raw", "CT.zraw", "CT.img"}, "mhd", "CT", {"CT.MHD", "CT.raw", "CT.zraw"}},
        {"b.mhd", {}, "mhd", "b", {"b.mhd"}},
        {"a.nhdr", {"a.raw.gz"}, "nrrd", "a", {"a.nhdr", "a.raw.gz"}},
        {"c.nrrd", {}, "nrrd", "c", {"c.nrrd"}},
        {"single.mha", {"single.raw"}, "mha", "single", {"single.mha"}},
    };
    int studies = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString folder = sourceFolder(QStringLiteral("volume_") + QString::fromLatin1(c.file));
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(c.file);
        // The content includes the file's name, so a copy stored under the wrong name fails the
        // comparison below.
        ASSERT_TRUE(writeBytes(path, QByteArray("header of ") + c.file));
        for (const QString& name : c.beside)
            ASSERT_TRUE(writeBytes(folder + QLatin1Char('/') + name, "data of " + name.toUtf8()));

        ASSERT_TRUE(manager->importNonDicomFileToDatabase(path));
        ++studies;
        // The id is looked up by file name, which occurs once among the cases.
        const QString stored =
            scalar("SELECT seriesId FROM Images WHERE filePath LIKE ?", {"%/" + QString::fromLatin1(c.file)});
        // One arg() call fills both places of %1, so the path is root/id/id/file and has to lead
        // back to the id.
        EXPECT_EQ(manager->getNonDicomSeriesId(root + QStringLiteral("/%1/%1/").arg(stored) + QString::fromLatin1(c.file)),
                  stored);
        ASSERT_TRUE(idForm.match(stored).hasMatch()) << qPrintable(stored);
        const QString seriesFolder = root + QLatin1Char('/') + stored + QLatin1Char('/') + stored;
        QStringList names = QDir(seriesFolder).entryList(QDir::Files);
        // Both lists are sorted, so directory order does not matter. Comparing whole lists also
        // catches surplus files, which a check for each expected name would miss.
        names.sort();
        QStringList expected = c.stored;
        expected.sort();
        EXPECT_EQ(names, expected);
        for (const QString& name : c.stored)
            EXPECT_EQ(contentOf(seriesFolder + QLatin1Char('/') + name), contentOf(folder + QLatin1Char('/') + name));

        EXPECT_EQ(scalar("SELECT studyId FROM Series WHERE seriesId = ?", {stored}), stored);
        EXPECT_EQ(scalar("SELECT volumeFormat FROM Series WHERE seriesId = ?", {stored}), c.format);
        EXPECT_EQ(scalar("SELECT modality FROM Series WHERE seriesId = ?", {stored}),
                  QString::fromLatin1(c.format).toUpper());
        EXPECT_EQ(scalar("SELECT seriesDescription FROM Series WHERE seriesId = ?", {stored}), c.base);
        EXPECT_EQ(scalar("SELECT patientId FROM Study WHERE studyId = ?", {stored}), "NONDICOM");
        EXPECT_EQ(scalar("SELECT patientName FROM Study WHERE studyId = ?", {stored}), c.base);
        EXPECT_TRUE(scalar("SELECT sopInstanceUid FROM Images WHERE seriesId = ?", {stored})
                        .startsWith(QStringLiteral("NONDICOM_IMG_")));
        EXPECT_EQ(scalar("SELECT rows FROM Images WHERE seriesId = ?", {stored}), "0");
        // Earlier imports stay in place, so the count rises by one with each case.
        EXPECT_EQ(rowCount("Study"), studies);
        EXPECT_EQ(manager->getImagesList(stored).size(), 1) << "the lists follow";
        for (const QString& name : c.beside)
            EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << "sources are copied, not moved";
    }

    // Deleting a volume series takes its files and both generated folders.
    const QString id = manager->getSeriesList().first().seriesId;
    // Without this check, the folder's absence after the deletion would prove nothing. Looking at
    // root/id covers the inner folder too.
    ASSERT_TRUE(QFileInfo::exists(root + QLatin1Char('/') + id));
    EXPECT_TRUE(manager->deleteSeriesFromDatabase(id));
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + id));
    EXPECT_EQ(rowCount("Study"), studies - 1);
}

TEST_F(VolumeImport, UnsupportedNamesAndFailingRowsLeaveNothingBehind)
{
    DataManager* manager = DataManager::instance();
    const QString root = DataManager::getDatabaseRootPath();
    const QString folder = sourceFolder(QStringLiteral("volume_refused"));
    // The root may already hold entries, so the test compares with this listing instead of
    // expecting an empty folder.
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // These files exist and can be read, so the refusal has to come from the name. "nii" has the
    // right letters but no dot.
    for (const char* name : {"scan.gz", "scan.dcm", "noext", "nii"}) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
        ASSERT_TRUE(writeBytes(path, "x"));
        EXPECT_FALSE(manager->importNonDicomFileToDatabase(path)) << name;
    }
    EXPECT_FALSE(manager->importNonDicomFileToDatabase(folder + QStringLiteral("/missing.nii")));

    ASSERT_TRUE(writeBytes(folder + QStringLiteral("/v.mhd"), "header"));
    ASSERT_TRUE(writeBytes(folder + QStringLiteral("/v.raw"), "data"));
    // The trigger aborts the insert into Images. Empty Study and Series tables afterwards show
    // that no row of a half-recorded volume survives, and the unchanged root listing shows the
    // same for copied files.
    ASSERT_TRUE(execSql("CREATE TRIGGER refuse_volume_image BEFORE INSERT ON Images "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(manager->importNonDicomFileToDatabase(folder + QStringLiteral("/v.mhd")));
    EXPECT_EQ(rowCount("Study"), 0) << "rolled back";
    EXPECT_EQ(rowCount("Series"), 0);
    EXPECT_TRUE(manager->getStudyList().isEmpty());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

TEST(VolumeFileKind, GeneratedIdsHaveTheirForm)
{
    const QString id = VolumeFileKind::generatedId("/x/brain.nii.gz", "20240102030405");
    EXPECT_TRUE(VolumeFileKind::isGeneratedId(id));
    EXPECT_TRUE(id.endsWith("_20240102030405"));
    // Times one second apart give different ids for the same path, so one file can be imported
    // again.
    EXPECT_NE(id, VolumeFileKind::generatedId("/x/brain.nii.gz", "20240102030406"));
    // The prefix alone does not qualify: used as a folder name, this text would lead out of its
    // parent.
    EXPECT_FALSE(VolumeFileKind::isGeneratedId("NONDICOM_../x"));
    EXPECT_FALSE(VolumeFileKind::isGeneratedId("1.2.3"));
}
