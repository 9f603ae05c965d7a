// Who may read what the programs write, with the session's file-creation mask 022: every export
// route puts files (0644) and folders (0755) into the folder the user chose as the user's other
// programs would, also when its sources are owner-only store files, while the program's own
// store, database, settings and logs stay owner-only (0700 folders, 0600 files).
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "anonymize/BatchAnonymizeWorker.h"
#include "database/DataManager.h"
#include "export/BatchExportWorker.h"
#include "export/ExportWorker.h"
#include "export/VolumeExportWorker.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "foundation/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>

using namespace zerova::test;

namespace {

// The permission bits of a path (not followed when a link), -1 when there is nothing.
int modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Keeps the set-user, set-group and sticky bits along with the nine permission bits, so a
    // folder with set-group shows as 02755 and does not pass for 0755.
    return int(info.st_mode & 07777);
}

// Modes are compared as text so that a failure prints them in octal: 0644 reads "0644", and a path
// that does not exist reads "missing" instead of a number.
QString octal(int mode)
{
    return mode < 0 ? QStringLiteral("missing") : QStringLiteral("0%1").arg(mode, 3, 8, QLatin1Char('0'));
}

// Every file and folder below `root`, and `root` itself.
QStringList everythingBelow(const QString& root)
{
    // The root is put in by hand because the iterator yields only what lies below it. Hidden
    // entries are included, so a leftover staging folder would have its mode checked too.
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    return paths;
}

vtkSmartPointer<vtkImageData> smallImage(int scalarType)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(6, 5, 4);
    image->SetSpacing(0.7, 0.7, 2.0);
    image->AllocateScalars(scalarType, 1);
    // Fills the freshly allocated voxels, whose content is undefined until then. For VTK_SHORT
    // that is 120 voxels of 2 bytes, and setting every byte to 1 makes each voxel 257; for
    // unsigned char each is 1.
    std::memset(image->GetScalarPointer(), 1, size_t(6 * 5 * 4) * size_t(image->GetScalarSize()));
    return image;
}

} // namespace

TEST(FileModes, ExportsFollowTheUserMaskWhileTheProgramsOwnFilesStayOwnerOnly)
{
    const mode_t previous = ::umask(022);
    // The mask belongs to the whole process, so it is put back on every way out, also when an
    // ASSERT returns early; otherwise later tests would run with 022.
    const auto restoreMask = qScopeGuard([previous] { ::umask(previous); });
    // With 022 a file asked for as 0666 is created as 0644 and a folder asked for as 0777 as 0755,
    // the two modes the export loop expects.
    EXPECT_EQ(PrivateFiles::userMask(), mode_t(022));

    // A study of an identifiable patient, imported into the store (owner-only copies); its
    // source files are owner-only too, as files of the store an earlier version wrote are.
    DataManager* manager = DataManager::instance();
    const QString sources = sourceFolder(QStringLiteral("modes_sources"));
    // One study and one series UID for all three files, with a new SOP UID for each, so the lookup
    // by series finds all three.
    const QByteArray study = uniqueUid(), series = uniqueUid();
    for (int i = 0; i < 3; ++i) {
        DicomFileSpec spec;
        spec.patientName = "Doe^John";
        spec.patientId = "PID-7";
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        spec.with(DCM_PatientBirthDate, "19600102");
        const QString path = QStringLiteral("%1/IM%2.dcm").arg(sources).arg(i);
        ASSERT_TRUE(writeDicomFile(path, spec));
        // Narrowed to 0600 before the import, so a route that carried a source's permissions over
        // to its copy would fail the 0644 check.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_TRUE(manager->importDicomFileToDatabase(path));
    }
    const QList<Images> stored = manager->getImagesList(QString::fromLatin1(series));
    ASSERT_EQ(stored.size(), 3);
    const auto pairsInto = [&](const QString& target) {
        ExportFilePairs out;
        // The sources are the store's own copies and not the files written above; only the file
        // name is carried into the target.
        for (const Images& image : stored)
            out.append({image.filePath, target + QStringLiteral("/") + QFileInfo(image.filePath).fileName()});
        return out;
    };
    const QString chosen = sourceFolder(QStringLiteral("modes_chosen"));

    // Each run returns true only when its export reached the expected result, so the modes of a
    // half-finished export are never judged.
    struct Route { const char* name; std::function<bool(const QString& root)> run; };
    const Route exports[] = {
        {"plain export", [&](const QString& root) {
             ExportWorker worker;
             worker.files = pairsInto(root + QStringLiteral("/series"));
             worker.targetDir = root + QStringLiteral("/series");
             int exported = 0;
             QObject::connect(&worker, &ExportWorker::exportFinished, [&](int count, bool) { exported = count; });
             worker.doExport();
             return exported == 3;
         }},
        {"anonymised export", [&](const QString& root) {
             ExportWorker worker;
             worker.files = pairsInto(root + QStringLiteral("/series_anon"));
             worker.targetDir = root + QStringLiteral("/series_anon");
             worker.anonymize = true;
             worker.anonLevel = 2;
             bool complete = false;
             QObject::connect(&worker, &ExportWorker::exportSummary, [&](int, int, bool done) { complete = done; });
             worker.doExport();
             return complete;
         }},
        {"batch anonymised export", [&](const QString& root) {
             BatchExportWorker worker;
             worker.baseDir = root;
             worker.tasks.append({QString::fromLatin1(series), QStringLiteral("P_S_anon"),
                                  pairsInto(root + QStringLiteral("/P_S_anon"))});
             worker.anonymize = true;
             worker.anonLevel = 1;
             int exported = 0;
             QObject::connect(&worker, &BatchExportWorker::batchExportFinished,
                              [&](int count, int, bool) { exported = count; });
             worker.doBatchExport();
             return exported == 3;
         }},
        {"batch anonymisation into a folder", [&](const QString& root) {
             // A file that is no image joins the input, owner-only like the rest. It does not
             // count as a success, so 3 is still expected, and whatever the worker writes for it
             // gets its mode checked by the loop.
             QFile note(sources + QStringLiteral("/notes.txt"));
             if (!note.open(QIODevice::WriteOnly) || note.write("not an image") < 0)
                 return false;
             note.close();
             QFile::setPermissions(note.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
             BatchAnonymizeWorker worker;
             worker.setInputDir(sources);
             // The output lies under the chosen folder and apart from the input, so the recursive
             // search does not come across its own results.
             worker.setOutputDir(root + QStringLiteral("/anonymised"));
             worker.setRecursive(true);
             worker.setAnonLevel(2);
             int done = 0;
             QObject::connect(&worker, &BatchAnonymizeWorker::batchAnonymizeFinished,
                              [&](int successes, int, bool) { done = successes; });
             worker.doBatchAnonymize();
             return done == 3;
         }},
        {"volume and mask export", [&](const QString& root) {
             VolumeExportWorker worker;
             worker.volumeData = smallImage(VTK_SHORT);
             worker.maskList = {{QStringLiteral("liver"), smallImage(VTK_UNSIGNED_CHAR)}};
             worker.outputDir = root + QStringLiteral("/volume");
             worker.format = QStringLiteral("nifti");
             int exported = 0;
             QObject::connect(&worker, &VolumeExportWorker::exportFinished, [&](int count, bool) { exported = count; });
             worker.doExport();
             return exported == 2;
         }},
        {"data page export", [&](const QString& root) {
             return manager->exportStudyToFolder(QString::fromLatin1(study), root + QStringLiteral("/study"), 0);
         }},
    };
    for (const Route& route : exports) {
        SCOPED_TRACE(route.name);
        // Each route gets a folder of its own, "plain export" becoming plain_export, so no route's
        // files are counted or checked for another.
        const QString root = chosen + QLatin1Char('/') + QString::fromLatin1(route.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(route.run(root));
        int files = 0;
        for (const QString& path : everythingBelow(root)) {
            // isDir follows links while modeOf does not, so a link put in place of a file would
            // show the link's own mode and fail.
            const bool folder = QFileInfo(path).isDir();
            files += !folder;
            EXPECT_EQ(octal(modeOf(path)), octal(folder ? 0755 : 0644)) << path.toStdString();
        }
        // Guards against a route that reports success but leaves nothing to check. The smallest
        // export here writes two files, the volume and one mask.
        EXPECT_GE(files, 2);
    }

    // The program's own places.
    const QString databaseRoot = DataManager::getDatabaseRootPath();
    // Settings are stored and a line is logged before the table is checked, because a file that is
    // not there would read as "missing" and fail.
    ASSERT_TRUE(GlobalConfig::instance()->setLastExportPath(chosen));
    LogManager* logs = LogManager::instance();
    // The log manager is shared by the whole process, so it is started only when it has no folder
    // yet.
    if (logs->logDirectory().isEmpty())
        logs->initialize();
    logs->log(LogManager::Info, QStringLiteral("a line naming Doe^John"));
    const QString logFolder = logs->logDirectory();
    const QStringList logFiles = QDir(logFolder).entryList({QStringLiteral("*.log")}, QDir::Files);
    // The table below takes the first log file, which an empty list does not have.
    ASSERT_FALSE(logFiles.isEmpty());
    struct Place { const char* name; QString path; int mode; };
    const Place places[] = {
        {"store and database folder", databaseRoot, 0700},
        {"database", databaseRoot + QStringLiteral("/database.sqlite"), 0600},
        {"temporary database", databaseRoot + QStringLiteral("/temp_database.sqlite"), 0600},
        {"stored image", stored.first().filePath, 0600},
        {"settings folder", QFileInfo(GlobalConfig::instance()->configFilePath()).absolutePath(), 0700},
        {"settings", GlobalConfig::instance()->configFilePath(), 0600},
        {"log folder", logFolder, 0700},
        {"log file", logFolder + QLatin1Char('/') + logFiles.first(), 0600},
    };
    // The mask is still 022 here, and plain creation would give 0644 and 0755. The narrower modes
    // therefore have to come from the program itself. EXPECT lets every place be reported in one
    // run.
    for (const Place& place : places)
        EXPECT_EQ(octal(modeOf(place.path)), octal(place.mode)) << place.name << ": " << place.path.toStdString();
}
