// The export workers run headless on generated series: plain and anonymised copies, cancels,
// unreadable files, hostile destinations, batch folders and the volume conversion.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "data/VolumeFileReader.h"
#include "data/VolumeFileWriter.h"
#include "export/BatchExportWorker.h"
#include "export/ExportWorker.h"
#include "export/VolumeExportWorker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkMatrix3x3.h>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// An unopenable file gives the text "<missing>" instead of an empty array, so a source compared
// with a copy that was never written differs from it even when the source is empty. A check that
// some text is absent also passes on this marker, so such a check needs a path already known to
// exist.
QByteArray bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The entries of a folder (hidden ones too), sorted case-sensitively.
QStringList entriesOf(const QString& folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // entryList sorts without regard to case by default, so the list is sorted again by character
    // code. Expected lists must follow that order: "P_S_2_anon" comes before "P_S_anon" ('2'
    // before 'a'), and both come before "anonymization_report.txt" (upper case before lower case).
    entries.sort();
    return entries;
}

// Paths come back relative to the root and sorted, because the iterator promises no order. Folders
// are not listed, so a root that is missing and one that holds only empty folders both give an
// empty list.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A stored series: `count` DICOM files of an identifiable patient and a mask folder.
struct StoredSeries {
    QString folder;
    // The folder is read when this is called, so a file a test adds to the series must be on disk
    // before the call. Images come first and masks after them, each by name; four images and the
    // two mask files give six pairs. Nothing is created at the target.
    ExportFilePairs pairsInto(const QString& target) const
    {
        ExportFilePairs pairs;
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
            pairs.append({folder + QLatin1Char('/') + name, target + QLatin1Char('/') + name});
        for (const QString& name : QDir(folder + QStringLiteral("/masks")).entryList(QDir::Files, QDir::Name))
            pairs.append({folder + QStringLiteral("/masks/") + name, target + QStringLiteral("/masks/") + name});
        return pairs;
    }
};

// EXPECT is used here rather than ASSERT because a fatal assertion can only return from a function
// without a result. The patient's name, ID and birth date are the values expectNothingIdentifiable
// searches for, so a change to them has to be made in both places.
StoredSeries storedSeries(const QString& name, int count)
{
    StoredSeries series{sourceFolder(name)};
    for (int i = 0; i < count; ++i) {
        DicomFileSpec spec;
        spec.patientName = "Doe^John";
        spec.patientId = "PID-001";
        spec.seriesUid = uniqueUid();
        spec.sopUid = uniqueUid();
        spec.with(DCM_PatientBirthDate, "19600102");
        // The index is padded to four digits, IM0000.dcm for 0, so sorting by name keeps the order
        // in which the files were made.
        EXPECT_TRUE(writeDicomFile(series.folder + QStringLiteral("/IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')), spec));
    }
    QDir().mkpath(series.folder + QStringLiteral("/masks"));
    QFile mask(series.folder + QStringLiteral("/masks/mask_0.mha"));
    EXPECT_TRUE(mask.open(QIODevice::WriteOnly));
    // 4096 equal bytes rather than a real volume: the tests that use it only copy, list or search
    // the file and never read it as an image.
    mask.write(QByteArray(4096, '\x5a'));
    mask.close();
    QFile meta(series.folder + QStringLiteral("/masks/mask_meta.json"));
    EXPECT_TRUE(meta.open(QIODevice::WriteOnly));
    // The QFile destructor flushes and closes this file at the return, before a caller can list or
    // copy it.
    meta.write("{\"masks\":[{\"name\":\"Doe liver\"}]}");
    return series;
}

// True when no DICOM file below `root` still names the patient (judged with dcmdump).
void expectNothingIdentifiable(const QString& root)
{
    for (const QString& relative : filesBelow(root)) {
        const QString path = root + QLatin1Char('/') + relative;
        // Masks and reports are skipped by their suffix, since dcmdump can only read DICOM. A test
        // that cares about those files searches their bytes itself.
        if (!relative.endsWith(QLatin1String(".dcm")))
            continue;
        QByteArray dump;
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(runProgram(QStringLiteral("dcmdump"), {path}, &dump)) << relative.toStdString();
        EXPECT_FALSE(dump.contains("Doe^John")) << relative.toStdString();
        EXPECT_FALSE(dump.contains("PID-001")) << relative.toStdString();
        EXPECT_FALSE(dump.contains("19600102")) << relative.toStdString();
    }
}

} // namespace

TEST(ExportWorker, PlainCopyIsByteEqualWithProgressPerFile)
{
    const StoredSeries series = storedSeries(QStringLiteral("plain"), 4);
    const QString target = sourceFolder(QStringLiteral("plain_out")) + QStringLiteral("/P_S");
    ExportWorker worker;
    worker.files = series.pairsInto(target);
    worker.targetDir = target;
    QList<int> steps;
    // Starts at -1 so that a signal that never came can be told from a run that exported 0 files.
    int finished = -1;
    // Connected without a receiver object, the lambda runs directly in the thread that emits. The
    // worker runs in the test's own thread, so no event loop is needed and the captured locals are
    // final when doExport returns.
    QObject::connect(&worker, &ExportWorker::progressUpdated, [&](int processed, int total) {
        steps << processed;
        EXPECT_EQ(total, 6);
    });
    QObject::connect(&worker, &ExportWorker::exportFinished, [&](int count, bool cancelled) {
        finished = count;
        EXPECT_FALSE(cancelled);
    });
    worker.doExport();
    // The whole sequence is compared: one step for each of the 4 images and 2 mask files, with no
    // leading 0, no repeat and no gap.
    EXPECT_EQ(steps, QList<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(finished, 6);
    // The pairs are read back from the worker, so this check relies on the run leaving its list as
    // it was filled.
    for (const auto& [source, destination] : worker.files)
        EXPECT_EQ(bytes(source), bytes(destination)) << destination.toStdString();
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/anonymization_report.txt")));
}

// A file that looks like DICOM but cannot be anonymised stops its series: nothing of the series
// is published, no report, no staging folder, and the run is not complete.
TEST(ExportWorker, AnonymisedCopyPublishesNothingOfASeriesWithAFileThatCannotBeAnonymised)
{
    for (int level : {1, 2}) {
        // The level is part of both folder names, so the second round neither reads nor lists
        // files of the first.
        const StoredSeries series = storedSeries(QStringLiteral("anon%1").arg(level), 5);
        // A stored file that became unreadable: a DICOM name, no DICOM content.
        QFile broken(series.folder + QStringLiteral("/IM9999.dcm"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a dicom file, but it names Doe^John");
        broken.close();
        const QString base = sourceFolder(QStringLiteral("anon%1_out").arg(level));
        const QString target = base + QStringLiteral("/P_S_anon");
        ExportWorker worker;
        // Taken after the broken file was written and closed, so the list holds 5 good images, the
        // broken one and 2 mask files. IM9999.dcm sorts behind IM0004.dcm, which puts the good
        // images ahead of it: an exporter that published each file as it went would leave them in
        // the target.
        worker.files = series.pairsInto(target);
        worker.targetDir = target;
        worker.seriesId = QStringLiteral("1.2.3");
        worker.anonymize = true;
        worker.anonLevel = level;
        int exported = -1;
        int anonymizeFailed = -1;
        // Starts as true, the opposite of what is expected, so the check below passes only if the
        // summary signal arrived and said false.
        bool complete = true;
        QObject::connect(&worker, &ExportWorker::exportSummary, [&](int, int failed, bool done) {
            anonymizeFailed = failed;
            complete = done;
        });
        QObject::connect(&worker, &ExportWorker::exportFinished, [&](int count, bool) { exported = count; });
        worker.doExport();
        // The failure count is the number of files that could not be anonymised, 1, and not the 8
        // files held back because of it.
        EXPECT_EQ(anonymizeFailed, 1);
        EXPECT_FALSE(complete);
        EXPECT_EQ(exported, 0);
        EXPECT_EQ(filesBelow(target), QStringList());
        // No staging folder stays beside the export.
        EXPECT_TRUE(entriesOf(base).isEmpty() || entriesOf(base) == QStringList({"P_S_anon"})) << entriesOf(base).join(' ').toStdString();
    }
}

// "DICOM or not" is decided by the content: a file without preamble and without a DICOM name is
// anonymised like the others. Anonymised DICOM files are named by position, never by the source
// file's name; masks keep theirs.
TEST(ExportWorker, AnonymisedCopyJudgesDicomByContentAndNamesFilesNeutrally)
{
    StoredSeries series = storedSeries(QStringLiteral("bare"), 3);
    const QString named = series.folder + QStringLiteral("/Doe_John_scan");
    // dcmconv -F writes the bare data set, without preamble and meta header. With no .dcm suffix
    // either, only the content can tell the worker that this file is DICOM, and its name holds the
    // patient's name, which must not reach the target.
    ASSERT_TRUE(runProgram(QStringLiteral("dcmconv"), {QStringLiteral("-F"), series.folder + QStringLiteral("/IM0000.dcm"), named}));
    // In a file with a preamble the letters DICM stand at bytes 128 to 131. This line and the next
    // check the test's own input: the marker must be missing, and the name must be there as plain
    // text, or the searches further down would prove nothing.
    ASSERT_NE(bytes(named).mid(128, 4), QByteArray("DICM"));
    ASSERT_TRUE(bytes(named).contains("Doe^John"));
    const QString target = sourceFolder(QStringLiteral("bare_out")) + QStringLiteral("/S_anon");
    ExportWorker worker;
    worker.files = series.pairsInto(target);
    worker.targetDir = target;
    worker.anonymize = true;
    worker.anonLevel = 2;
    worker.seriesId = QStringLiteral("1.2.840.99.77");
    bool complete = false;
    QObject::connect(&worker, &ExportWorker::exportSummary, [&](int, int, bool done) { complete = done; });
    worker.doExport();
    EXPECT_TRUE(complete);
    // The 3 stored images and the bare one become IMG00001 to IMG00004, counted from 1. The
    // comparison is exact, so it also shows that no file kept a source name such as Doe_John_scan.
    EXPECT_EQ(filesBelow(target), QStringList({"IMG00001.dcm", "IMG00002.dcm", "IMG00003.dcm", "IMG00004.dcm",
                                               "anonymization_report.txt", "masks/mask_0.mha", "masks/mask_meta.json"}));
    expectNothingIdentifiable(target);
    // Searches the raw bytes of every exported file, which takes in the report and the mask files
    // that expectNothingIdentifiable passes over.
    for (const QString& file : filesBelow(target))
        EXPECT_FALSE(bytes(target + QLatin1Char('/') + file).contains("Doe^John")) << file.toStdString();
    // The report names the folder, not the series' original UID.
    EXPECT_FALSE(bytes(target + QStringLiteral("/anonymization_report.txt")).contains("1.2.840.99.77"));
}

TEST(ExportWorker, CancelledAnonymisedCopyLeavesNothingIdentifiable)
{
    const StoredSeries series = storedSeries(QStringLiteral("cancel"), 6);
    const QString base = sourceFolder(QStringLiteral("cancel_out"));
    // The series has 6 images and 2 mask files, so steps 1 to 8 belong to the copies and step 9 is
    // the first of the anonymisation. If storedSeries wrote another number of files, 9 would have
    // to change with it.
    for (int cancelAt : {3, 9}) { // during the copies, during the anonymisation
        const QString target = base + QStringLiteral("/P_S_anon_%1").arg(cancelAt);
        ExportWorker worker;
        worker.files = series.pairsInto(target);
        worker.targetDir = target;
        worker.anonymize = true;
        worker.anonLevel = 0;
        bool cancelled = false;
        QObject::connect(&worker, &ExportWorker::progressUpdated, [&](int processed, int) {
            // The flag is set from inside the progress signal, which runs in the worker's own
            // call, so the cancel falls on an exact step and does not depend on timing.
            if (processed == cancelAt)
                worker.cancelRequested.store(true);
        });
        int exported = -1;
        QObject::connect(&worker, &ExportWorker::exportFinished, [&](int count, bool wasCancelled) {
            exported = count;
            cancelled = wasCancelled;
        });
        worker.doExport();
        EXPECT_TRUE(cancelled);
        expectNothingIdentifiable(target);
        // Zero files on disk is also a valid outcome, as long as the signal reported zero; the
        // test fixes the agreement and not the number.
        EXPECT_EQ(int(filesBelow(target).size()), exported) << "the count is what lies on disk";
        EXPECT_FALSE(QFile::exists(target + QStringLiteral("/anonymization_report.txt")));
    }
    // Looked for once both rounds are over. QDir leaves out names that start with a dot unless
    // Hidden is given, even when the pattern itself starts with one.
    EXPECT_EQ(QDir(base).entryList({QStringLiteral(".*staging*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST(ExportWorker, DestinationsOutsideTheExportFolderAreRefused)
{
    const StoredSeries series = storedSeries(QStringLiteral("hostile"), 1);
    const QString base = sourceFolder(QStringLiteral("hostile_out"));
    const QString target = base + QStringLiteral("/inner/P_S");
    const QString source = series.folder + QStringLiteral("/IM0000.dcm");
    ExportWorker worker;
    worker.targetDir = target;
    // Resolved, the first destination is x.dcm directly in base, the second is the folder inner
    // itself and the third is an absolute path elsewhere. All four pairs share one readable
    // source, so only the destination can be the reason for a refusal. The good pair stands last
    // to show that a refusal does not end the run.
    worker.files = {{source, target + QStringLiteral("/../../x.dcm")},
                    {source, target + QStringLiteral("/..")},
                    {source, QStringLiteral("/etc/x.dcm")},
                    {source, target + QStringLiteral("/ok.dcm")}};
    QStringList failed;
    QObject::connect(&worker, &ExportWorker::fileCopyFailed, [&](const QString&, const QString& dest) { failed << dest; });
    int exported = -1;
    QObject::connect(&worker, &ExportWorker::exportFinished, [&](int count, bool) { exported = count; });
    worker.doExport();
    EXPECT_EQ(exported, 1);
    EXPECT_EQ(failed.size(), 3);
    // Listed from base, two levels above the target, because that is where the first destination
    // would have landed.
    EXPECT_EQ(filesBelow(base), QStringList({"inner/P_S/ok.dcm"}));
}

TEST(BatchExportWorker, OneFolderPerSeriesAndOneReport)
{
    const StoredSeries first = storedSeries(QStringLiteral("batch_a"), 2);
    const StoredSeries second = storedSeries(QStringLiteral("batch_b"), 3);
    const QString base = sourceFolder(QStringLiteral("batch_out"));
    BatchExportWorker worker;
    worker.baseDir = base;
    worker.anonymize = true;
    worker.anonLevel = 1;
    // Each task's folder name is repeated in the destinations of its pairs, and the two must
    // agree.
    worker.tasks = {{QStringLiteral("1.1"), QStringLiteral("P_S_anon"), first.pairsInto(base + QStringLiteral("/P_S_anon"))},
                    {QStringLiteral("1.2"), QStringLiteral("P_S_2_anon"), second.pairsInto(base + QStringLiteral("/P_S_2_anon"))}};
    QStringList complete;
    QObject::connect(&worker, &BatchExportWorker::seriesExported, [&](const QString& id) { complete << id; });
    int last = 0;
    QObject::connect(&worker, &BatchExportWorker::fileProgress, [&](int processed, int total) {
        // 2 images and 3 images, each with 2 mask files, make 4 + 5 = 9 files. Each file counts
        // once for the copy and once for the anonymisation, which gives 18; the exported count
        // further down stays at 9.
        EXPECT_EQ(total, 18);
        last = processed;
    });
    int exported = -1;
    int failed = -1;
    QObject::connect(&worker, &BatchExportWorker::batchExportFinished, [&](int count, int failures, bool cancelled) {
        exported = count;
        failed = failures;
        EXPECT_FALSE(cancelled);
    });
    worker.doBatchExport();
    EXPECT_EQ(last, 18);
    EXPECT_EQ(exported, 9);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(complete, QStringList({"1.1", "1.2"}));
    // The one report lies in base beside the two series folders. The next check completes this: 3
    // images and 2 mask files make 5, which leaves no room for a report inside the series folder.
    EXPECT_EQ(entriesOf(base), QStringList({"P_S_2_anon", "P_S_anon", "anonymization_report.txt"}));
    EXPECT_EQ(filesBelow(base + QStringLiteral("/P_S_2_anon")).size(), 5);
    expectNothingIdentifiable(base);
}

namespace {

// The three dimensions differ and so do the spacings, so axes swapped by a writer or reader show
// up in the comparison.
vtkSmartPointer<vtkImageData> obliqueImage(int scalarType, int seed)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(5, 4, 3);
    image->SetSpacing(0.7, 0.8, 2.5);
    image->SetOrigin(-10.0, 20.0, 5.5);
    const double c = 0.8, s = 0.6; // a rotation about z
    // The rows are (0.8, -0.6, 0), (0.6, 0.8, 0) and (0, 0, 1). Since 0.64 + 0.36 = 1 this is a
    // true rotation, and a file that dropped or transposed it would not match.
    image->SetDirectionMatrix(c, -s, 0, s, c, 0, 0, 0, 1);
    // The scalars are sized from the dimensions, so those must be set first: 5 * 4 * 3 = 60
    // voxels, the count both loops over the voxels use.
    image->AllocateScalars(scalarType, 1);
    for (vtkIdType i = 0; i < 60; ++i)
        image->GetPointData()->GetScalars()->SetTuple1(i, double((i * 7 + seed) % 11));
    return image;
}

void expectSameImage(vtkImageData* read, vtkImageData* written)
{
    ASSERT_NE(read, nullptr);
    int a[3], b[3];
    read->GetDimensions(a);
    written->GetDimensions(b);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a[k], b[k]);
        // Geometry is compared with a tolerance because NIfTI headers keep it as 32-bit floats;
        // the voxel values below must be equal.
        EXPECT_NEAR(read->GetSpacing()[k], written->GetSpacing()[k], 1e-4);
        EXPECT_NEAR(read->GetOrigin()[k], written->GetOrigin()[k], 1e-3);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(read->GetDirectionMatrix()->GetElement(r, c), written->GetDirectionMatrix()->GetElement(r, c), 1e-4);
    for (vtkIdType i = 0; i < 60; ++i)
        EXPECT_EQ(read->GetPointData()->GetScalars()->GetTuple1(i), written->GetPointData()->GetScalars()->GetTuple1(i));
}

} // namespace

TEST(VolumeExportWorker, WritesVolumeAndMasksReadBackEqual)
{
    const auto volume = obliqueImage(VTK_SHORT, 0);
    // The slash and the colon of the first name must become underscores, as a slash would
    // otherwise start a subfolder. The third name is outside ASCII and has to survive unchanged.
    // The seeds 1 to 3 give each mask other voxels.
    const QList<QPair<QString, vtkSmartPointer<vtkImageData>>> masks = {{QStringLiteral("a/b:c"), obliqueImage(VTK_UNSIGNED_CHAR, 1)},
                                                                        {QStringLiteral("liver"), obliqueImage(VTK_UNSIGNED_CHAR, 2)},
                                                                        {QStringLiteral("肝脏"), obliqueImage(VTK_UNSIGNED_CHAR, 3)}};
    for (const QString format : {QStringLiteral("nifti"), QStringLiteral("mha")}) {
        const QString out = sourceFolder(QStringLiteral("volume_") + format);
        VolumeExportWorker worker;
        worker.volumeData = volume;
        worker.maskList = masks;
        worker.outputDir = out;
        worker.format = format;
        QList<int> steps;
        QObject::connect(&worker, &VolumeExportWorker::progressUpdated, [&](int processed, int total) {
            EXPECT_EQ(total, 4);
            steps << processed;
        });
        int exported = -1;
        QObject::connect(&worker, &VolumeExportWorker::exportFinished, [&](int count, bool) { exported = count; });
        worker.doExport();
        EXPECT_EQ(steps, QList<int>({1, 2, 3, 4}));
        EXPECT_EQ(exported, 4);
        const QString ext = format == QLatin1String("nifti") ? QStringLiteral("nii.gz") : QStringLiteral("mha");
        EXPECT_EQ(filesBelow(out), QStringList({QStringLiteral("masks/mask_0_a_b_c.") + ext, QStringLiteral("masks/mask_1_liver.") + ext,
                                                QStringLiteral("masks/mask_2_肝脏.") + ext, QStringLiteral("volume.") + ext}));
        // The smart pointer returned by the reader lives until the end of this statement, so the
        // raw pointer the helper receives stays valid throughout.
        expectSameImage(readVolumeFile(out + QStringLiteral("/volume.") + ext), volume);
        expectSameImage(readVolumeFile(out + QStringLiteral("/masks/mask_0_a_b_c.") + ext), masks[0].second);
    }
    // An independent reader agrees on the voxels and the world position of a voxel.
    QByteArray output;
    // Leads through a neighbouring folder to the NIfTI file the loop wrote, so it needs
    // sourceFolder to put both folders under one parent.
    const QString file = QDir(sourceFolder(QStringLiteral("volume_check"))).filePath(QStringLiteral("../volume_nifti/volume.nii.gz"));
    // Needs python3 with nibabel and numpy on the machine. The script prints three dimensions, the
    // voxel at index (1, 2, 1) and its three world coordinates, hence the 7 parts expected below.
    ASSERT_TRUE(runProgram(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral("-c"),
                            QStringLiteral("import nibabel,numpy;i=nibabel.load('%1');d=numpy.asarray(i.dataobj);"
                                           "print(*d.shape, int(d[1,2,1]), *i.affine.dot([1,2,1,1])[:3])")
                                .arg(file)},
                           &output));
    const QStringList parts = QString::fromUtf8(output).simplified().split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 7) << output.constData();
    EXPECT_EQ(parts.mid(0, 4), QStringList({"5", "4", "3", "8"})); // ((1 + 2*5 + 1*20) * 7) % 11
    // World = origin + D (spacing * index), stored as RAS: x and y change sign.
    const double x = -10.0 + 0.8 * 0.7 - 0.6 * 1.6, y = 20.0 + 0.6 * 0.7 + 0.8 * 1.6, z = 5.5 + 2.5;
    // By hand, x = -10 + 0.56 - 0.96 = -10.4, y = 20 + 0.42 + 1.28 = 21.7 and z = 8, so the script
    // should print 10.4, -21.7 and 8.
    EXPECT_NEAR(parts[4].toDouble(), -x, 1e-3);
    EXPECT_NEAR(parts[5].toDouble(), -y, 1e-3);
    EXPECT_NEAR(parts[6].toDouble(), z, 1e-3);
}

TEST(VolumeExportWorker, MasksOnlyProgressAndCancelAfterFirstMask)
{
    QList<QPair<QString, vtkSmartPointer<vtkImageData>>> masks;
    for (int i = 0; i < 3; ++i)
        masks.append({QStringLiteral("m%1").arg(i), obliqueImage(VTK_UNSIGNED_CHAR, i)});
    const QString out = sourceFolder(QStringLiteral("volume_cancel"));
    VolumeExportWorker worker;
    worker.maskList = masks;
    worker.outputDir = out;
    worker.format = QStringLiteral("nifti");
    QStringList steps;
    QObject::connect(&worker, &VolumeExportWorker::progressUpdated, [&](int processed, int total) {
        steps << QStringLiteral("%1/%2").arg(processed).arg(total);
        // Set at the first step, while two masks are still to come. The mask already written
        // counts as exported and stays on disk.
        worker.cancelled.store(true);
    });
    int exported = -1;
    bool cancelled = false;
    QObject::connect(&worker, &VolumeExportWorker::exportFinished, [&](int count, bool wasCancelled) {
        exported = count;
        cancelled = wasCancelled;
    });
    worker.doExport();
    EXPECT_EQ(steps, QStringList({"1/3"}));
    EXPECT_EQ(exported, 1);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(filesBelow(out), QStringList({"masks/mask_0_m0.nii.gz"}));

    worker.cancelled.store(false);
    steps.clear();
    // Without this the first lambda would cancel the second run after its first mask as well. The
    // connection to exportFinished is kept.
    QObject::disconnect(&worker, &VolumeExportWorker::progressUpdated, nullptr, nullptr);
    QObject::connect(&worker, &VolumeExportWorker::progressUpdated,
                     [&](int processed, int total) { steps << QStringLiteral("%1/%2").arg(processed).arg(total); });
    worker.doExport();
    EXPECT_EQ(steps, QStringList({"1/3", "2/3", "3/3"}));
    // No volumeData was set, so the masks alone make up the total of 3 and no volume file appears.
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/volume.nii.gz")));
}
