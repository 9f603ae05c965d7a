// The data page's export runs end to end (dialogs answered from a timer): one series from its
// card and a batch, both anonymised, judged on disk with dcmdump; and the anonymised routes over
// DICOM files of every kind the import accepts.
#include "DataManagementPageTestHelpers.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "anonymize/BatchAnonymizeWorker.h"
#include "anonymize/DcmAnonymizer.h"
#include "database/DataManager.h"
#include "datapage/QuorvelDataPage.h"
#include "export/BatchExportDialog.h"
#include "export/BatchExportWorker.h"
#include "export/ExportDataDialog.h"
#include "export/ExportWorker.h"
#include "storage/QuorvelDataManager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QMap>
#include <QProgressDialog>
#include <QSettings>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrlo.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zerova::test;

// Exports small imported DICOM series and judges the result by the folders and bytes left on disk.
// Page tests start a run through the static functions of this class; while modal dialogs are open,
// a ModalAnswerer hands them to answerAnonymised, and the test follows the status label until the
// run reports its end. The last test goes round the dialogs and calls the three workers directly
// on the test's own thread. The ExportRuns fixture supplies two series of one patient, the stored
// export folder and one saved mask.
class QuorvelDataPageTest
{
public:
    static void exportSeries(QuorvelDataPage& page, const QString& id) { page.onExportOriginalRequested(id); }
    static void exportBatch(QuorvelDataPage& page) { page.onBatchExportRequested(); }
    static QString status(QuorvelDataPage& page) { return page.statusLabel->text(); }
};

namespace {

// Anonymisation on, export, preview confirmed, every message box answered Yes / OK.
void answerAnonymised(QWidget* modal)
{
    // Message boxes are dealt with by the helper, and a progress dialog is left alone because it
    // belongs to the run in progress.
    if (answerMessageBox(modal) || qobject_cast<QProgressDialog*>(modal))
        return;
    if (qobject_cast<ExportDataDialog*>(modal) || qobject_cast<BatchExportDialog*>(modal)) {
        childWithText<QCheckBox>(modal, QStringLiteral("DICOM脱敏"))->setChecked(true);
        for (QPushButton* button : modal->findChildren<QPushButton*>()) {
            // Matched by prefix, because the batch dialog's button carries the number of series in
            // its text, as in 导出(2).
            if (button->text().startsWith(QStringLiteral("导出")) && button->isEnabled()) {
                // Clicked from the event loop: the preview it opens must be answered by the
                // same polling timer, which does not fire again inside its own call.
                QTimer::singleShot(0, button, &QPushButton::click);
                return;
            }
        }
        ADD_FAILURE() << "export button not enabled";
        // Closing the dialog lets the page's call return, so the test fails with the message above
        // instead of waiting on an open modal.
        static_cast<QDialog*>(modal)->reject();
        return;
    }
    // A modal that is none of the above is taken for the preview if it has this button, and
    // otherwise left untouched.
    if (QPushButton* confirm = childWithText<QPushButton>(modal, QStringLiteral("确认脱敏")))
        confirm->click();
}

QStringList dicomBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Looks for the patient name and id that SetUp wrote, in the dcmdump text of the files. An empty
// list would pass without checking anything, so callers compare the number of files first.
void expectAnonymised(const QStringList& files)
{
    for (const QString& file : files) {
        QByteArray dump;
        ASSERT_TRUE(runProgram(QStringLiteral("dcmdump"), {file}, &dump));
        EXPECT_FALSE(dump.contains("Doe^John")) << file.toStdString();
        EXPECT_FALSE(dump.contains("PID-7")) << file.toStdString();
    }
}

class ExportRuns : public ::testing::Test
{
protected:
    // Prepares what the page tests share. The first series, ids[0], has a mask and the second has
    // none; the tests rely on that order.
    void SetUp() override
    {
        store = QuorvelDataManager::instance();
        ASSERT_TRUE(store->ensureSchema());
        resetStudyDatabase();
        base = sourceFolder(QStringLiteral("runs_out"));
        // Both dialogs read this remembered folder when they open, which enables their export
        // button without a folder being picked.
        QSettings(QStringLiteral("Quorvel"), QStringLiteral("Export")).setValue(QStringLiteral("lastExportDir"), base);
        // Two series with one patient id and one description, three images each; the first has a mask.
        const QString folder = sourceFolder(QStringLiteral("runs_in"));
        // One study, patient and description for both series, so a folder name built from those
        // alone would be the same twice.
        const QByteArray study = uniqueUid();
        for (int s = 0; s < 2; ++s) {
            const QByteArray series = uniqueUid();
            for (int i = 0; i < 3; ++i) {
                DicomFileSpec spec;
                spec.patientName = "Doe^John";
                spec.patientId = "PID-7";
                spec.studyUid = study;
                spec.seriesUid = series;
                spec.sopUid = uniqueUid();
                // Instance numbers start at 1, while the file names count from 0.
                spec.instanceNumber = QByteArray::number(i + 1);
                spec.with(DCM_SeriesDescription, "Axial");
                const QString path = folder + QStringLiteral("/s%1/IM%2.dcm").arg(s).arg(i);
                ASSERT_TRUE(writeDicomFile(path, spec));
                ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabase(path));
            }
            ids << QString::fromLatin1(series);
        }
        DataManager::instance()->loadDatabase();
        auto mask = vtkSmartPointer<vtkImageData>::New();
        // Three slices, matching the three images of the series.
        mask->SetDimensions(8, 8, 3);
        mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        // AllocateScalars leaves the memory unset. One unsigned char per voxel makes 8 * 8 * 3 =
        // 192 bytes, all set to label 1.
        std::fill_n(static_cast<unsigned char*>(mask->GetScalarPointer()), 8 * 8 * 3, 1);
        const QJsonArray descriptions{QJsonObject{{QStringLiteral("name"), QStringLiteral("liver")}}};
        const QStringList files = store->saveMasksAtomic(ids[0], {{QStringLiteral("liver"), mask.Get()}}, descriptions);
        ASSERT_EQ(files.size(), 1);
        // Saving the mask files and recording them are separate steps; this entry ties the
        // returned file names to the series.
        store->setSegData(ids[0], QJsonObject{{QStringLiteral("masks"), descriptions},
                                              {QStringLiteral("maskFiles"), QJsonArray::fromStringList(files)}});
    }

    QuorvelDataManager* store = nullptr;
    QString base;
    QStringList ids;
};

} // namespace

// Takes the whole path a user would: card, dialog, preview, run and closing message, then checks
// the folder and the stored export flag.
TEST_F(ExportRuns, OneSeriesAnonymisedFromItsCard)
{
    QuorvelDataPage page;
    // An anonymised folder is named by a pseudonym, never by the patient ID.
    const QString name = QuorvelDataManager::getAnonymousExportDirName(ids[0]) + QStringLiteral("_anon");
    EXPECT_FALSE(name.contains(QLatin1String("PID-7")));
    {
        // Has to exist before the export starts, because the dialogs open inside that call and
        // nobody else would answer them. The block ends its work before the files are examined.
        ModalAnswerer answerer(answerAnonymised);
        QuorvelDataPageTest::exportSeries(page, ids[0]);
        // The run may go on after exportSeries has returned, so its end is taken from the status
        // text, with events handled meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QuorvelDataPageTest::status(page).startsWith(QStringLiteral("导出并脱敏完成")); }, 30000)) << QuorvelDataPageTest::status(page).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.size() == 1; }, 10000));
        // The status shows the end, never a progress step handled late.
        EXPECT_TRUE(QuorvelDataPageTest::status(page).startsWith(QStringLiteral("导出并脱敏完成")))
            << QuorvelDataPageTest::status(page).toStdString();
        // A recorded box is its title and text joined by a bar; the path in it uses native
        // separators.
        EXPECT_EQ(answerer.boxes.first(),
                  QStringLiteral("导出并脱敏成功|已导出并脱敏 5 个文件到:\n%1").arg(QDir::toNativeSeparators(base + QLatin1Char('/') + name)));
    }
    const QString target = base + QLatin1Char('/') + name;
    // The count comes before the content check, which would accept an empty list.
    EXPECT_EQ(dicomBelow(target).size(), 3);
    expectAnonymised(dicomBelow(target));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/masks/mask_meta.json")));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/anonymization_report.txt")));
    EXPECT_TRUE(store->isAnonymizedExported(ids[0]));
    // The flag is kept per series: the sibling in the same study must stay unmarked.
    EXPECT_FALSE(store->isAnonymizedExported(ids[1]));
}

// The two series agree in patient and description, so this shows that neither run folder
// overwrites the other.
TEST_F(ExportRuns, BatchGivesSeriesOfOneNameFoldersOfTheirOwnAndOneReport)
{
    QuorvelDataPage page;
    {
        ModalAnswerer answerer(answerAnonymised);
        QuorvelDataPageTest::exportBatch(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QuorvelDataPageTest::status(page).startsWith(QStringLiteral("批量导出并脱敏完成")); }, 30000)) << QuorvelDataPageTest::status(page).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.size() == 1; }, 10000));
        EXPECT_TRUE(QuorvelDataPageTest::status(page).startsWith(QStringLiteral("批量导出并脱敏完成")))
            << QuorvelDataPageTest::status(page).toStdString();
    }
    // Anonymised folders are named by pseudonyms of their series, never by the patient ID.
    QStringList expected = {QuorvelDataManager::getAnonymousExportDirName(ids[0]) + QStringLiteral("_anon"),
                            QuorvelDataManager::getAnonymousExportDirName(ids[1]) + QStringLiteral("_anon"),
                            QStringLiteral("anonymization_report.txt")};
    // Both lists are sorted the same way, since the order of the pseudonyms is not known
    // beforehand.
    expected.sort();
    // Hidden entries are listed too, so a leftover temporary file or folder in the base would
    // break the exact comparison.
    QStringList entries = QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    EXPECT_EQ(entries, expected);
    // Two series of three images each; fewer would mean that files of one had replaced files of
    // the other.
    EXPECT_EQ(dicomBelow(base).size(), 6);
    expectAnonymised(dicomBelow(base));
    EXPECT_TRUE(store->isAnonymizedExported(ids[0]));
    EXPECT_TRUE(store->isAnonymizedExported(ids[1]));
}

namespace {

// The order matters: plantedDicom takes name, patient ID, institution and accession number by
// index.
const QByteArray kPlantedIdentity[] = {"Leak^Planted", "LEAK-ID-42", "Leak Hospital", "ACC-LEAK-9"};

// Bytes of a DICOM image of the planted patient. `group` is the group of the element the data
// set begins with; with `preamble` the file has preamble, "DICM" and meta header, without it the
// file starts with that element (group 0002: the meta header without preamble).
QByteArray plantedDicom(quint16 group, bool preamble, const QByteArray& study, const QByteArray& series)
{
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    data->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, uniqueUid().constData());
    data->putAndInsertString(DCM_StudyInstanceUID, study.constData());
    data->putAndInsertString(DCM_SeriesInstanceUID, series.constData());
    data->putAndInsertString(DCM_PatientName, kPlantedIdentity[0].constData());
    data->putAndInsertString(DCM_PatientID, kPlantedIdentity[1].constData());
    data->putAndInsertString(DCM_InstitutionName, kPlantedIdentity[2].constData());
    data->putAndInsertString(DCM_AccessionNumber, kPlantedIdentity[3].constData());
    data->putAndInsertString(DCM_Modality, "OT");
    // DCMTK keeps a data set sorted by tag, so one element of a lower group is enough to make the
    // file begin with it. Group 0008 needs no branch, as the SOP class UID already comes first.
    if (group == 0x0004) {
        data->putAndInsertString(DCM_FileSetID, "PLANTED");
    } else if (group == 0x0006) {
        auto* element = new DcmLongString(DcmTag(0x0006, 0x0010, EVR_LO));
        element->putString("GROUP SIX");
        // The data set takes ownership of the inserted element, so it is not deleted here.
        data->insert(element);
    } else if (group == 0x0007) {
        // An odd group is private. Element 0010 names the creator and reserves block 10, to which
        // element 1001 below then belongs.
        auto* creator = new DcmLongString(DcmTag(0x0007, 0x0010, EVR_LO));
        creator->putString("PLANTED CREATOR");
        data->insert(creator);
        auto* value = new DcmLongString(DcmTag(0x0007, 0x1001, EVR_LO));
        value->putString("PRIVATE");
        data->insert(value);
    }
    data->putAndInsertUint16(DCM_Rows, 4);
    data->putAndInsertUint16(DCM_Columns, 4);
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertUint16(DCM_BitsAllocated, 8);
    data->putAndInsertUint16(DCM_BitsStored, 8);
    data->putAndInsertUint16(DCM_HighBit, 7);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // 4 x 4 pixels with one 8-bit sample each make exactly 16 bytes, in agreement with the rows,
    // columns and bits set above.
    const Uint8 pixels[16] = {};
    data->putAndInsertUint8Array(DCM_PixelData, pixels, 16);

    // A scratch file, since the bytes are wanted in memory: it is written, read back and rewritten
    // by the next call.
    const QString temp = sourceFolder(QStringLiteral("planted_tmp")) + QStringLiteral("/f");
    const QByteArray local = QFile::encodeName(temp);
    // Saving the DcmFileFormat writes preamble and meta header, while saving the data set alone
    // writes neither. Group 0002 without preamble needs the meta header, so it is written whole
    // and shortened afterwards.
    const bool whole = preamble || group == 0x0002;
    const OFCondition written = whole ? file.saveFile(local.constData(), EXS_LittleEndianExplicit)
                                      : data->saveFile(local.constData(), EXS_LittleEndianExplicit);
    EXPECT_TRUE(written.good()) << written.text();
    QFile in(temp);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // Drops the 128-byte preamble and the four letters DICM, so the file starts directly with the
    // meta header.
    if (!preamble && group == 0x0002)
        bytes = bytes.mid(132);
    return bytes;
}

// Every file below `root` (hidden ones too) with its bytes.
QMap<QString, QByteArray> contentsBelow(const QString& root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Keyed by the path relative to the root, which the caller joins to the root again. A file
        // that cannot be opened stays in the map with empty bytes and so still counts as present.
        contents.insert(QDir(root).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return contents;
}

} // namespace

// DICOM files the import accepted, whatever group their data set begins with (0002 meta header,
// 0004, 0006, private 0007, 0008), with and without preamble and with and without a DICOM name,
// leave every anonymised route anonymised: the single-series export, the batch export and the
// folder anonymisation into an output folder. No byte of the planted identity reaches any output.
TEST_F(ExportRuns, EveryImportedDicomFileIsAnonymisedOnEveryRoute)
{
    const QString folder = sourceFolder(QStringLiteral("planted_in"));
    const QByteArray study = uniqueUid();
    // The planted files share one series UID, so a single id gathers them all for the export
    // routes.
    const QByteArray series = uniqueUid();
    int planted = 0;
    // Five groups, two preamble choices and two name choices give 20 files. The casts give the
    // list a single element type.
    for (const quint16 group : {quint16(0x0002), quint16(0x0004), quint16(0x0006), quint16(0x0007), quint16(0x0008)}) {
        for (const bool preamble : {true, false}) {
            for (const bool dcmName : {true, false}) {
                // The group is padded to four hexadecimal digits, giving names such as
                // g0002_pre.dcm or g0007_bare, which differ for every combination.
                const QString name = QStringLiteral("g%1_%2%3")
                                         .arg(group, 4, 16, QLatin1Char('0'))
                                         .arg(preamble ? QStringLiteral("pre") : QStringLiteral("bare"))
                                         .arg(dcmName ? QStringLiteral(".dcm") : QString());
                const QString path = folder + QLatin1Char('/') + name;
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(plantedDicom(group, preamble, study, series));
                // Closing flushes the buffered bytes; the import opens the file by its path and
                // could otherwise find it incomplete.
                out.close();
                // The ground truth: the study import keeps the file (referenced where it lies,
                // under its own name, as received and directly imported files are).
                ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabaseDirectly(path)) << name.toStdString();
                ++planted;
            }
        }
    }
    DataManager::instance()->loadDatabase();
    const QString id = QString::fromLatin1(series);

    // Checks one output folder in two ways: no planted string in the raw bytes of a file, reports
    // included, and a replaced patient name in the images.
    const auto expectClean = [&](const QString& root, const char* route) {
        const QMap<QString, QByteArray> contents = contentsBelow(root);
        int images = 0;
        for (auto it = contents.constBegin(); it != contents.constEnd(); ++it) {
            for (const QByteArray& identity : kPlantedIdentity)
                EXPECT_FALSE(it.value().contains(identity)) << route << ": " << it.key().toStdString() << " holds " << identity.constData();
            // Text files are the reports, so whatever else lies there counts as an image. Going by
            // .dcm instead would miss outputs that kept a name without extension.
            if (!it.key().endsWith(QLatin1String(".txt"))) {
                ++images;
                // The tag is group 0010, element 0010, the patient name, packed into one number.
                EXPECT_EQ(DcmAnonymizer::readText(root + QLatin1Char('/') + it.key(), 0x00100010), QStringLiteral("ANONYMOUS")) << route << ": " << it.key().toStdString();
            }
        }
        // A file that was dropped or skipped leaves no identity behind either, so the number of
        // images has to match as well.
        EXPECT_EQ(images, planted) << route;
    };

    {
        const QString target = sourceFolder(QStringLiteral("planted_single")) + QStringLiteral("/S_anon");
        ExportWorker worker;
        // The file pairs already hold full destination paths, so they must be collected with the
        // same target that is given to the worker below.
        worker.files = store->collectExportFiles(id, target, false);
        ASSERT_EQ(worker.files.size(), planted);
        worker.targetDir = target;
        worker.seriesId = id;
        worker.anonymize = true;
        // The three routes run at levels 0, 1 and 2, so the identity has to disappear at each of
        // them.
        worker.anonLevel = 0;
        worker.doExport();
        expectClean(target, "single-series export");
    }
    {
        const QString base = sourceFolder(QStringLiteral("planted_batch"));
        BatchExportWorker worker;
        // The folder name in the task is relative to baseDir, whereas the file pairs carry the
        // full path; both must name the same folder.
        worker.tasks = {{id, QStringLiteral("B_anon"), store->collectExportFiles(id, base + QStringLiteral("/B_anon"), false)}};
        worker.baseDir = base;
        worker.anonymize = true;
        worker.anonLevel = 1;
        worker.doBatchExport();
        expectClean(base + QStringLiteral("/B_anon"), "batch export");
    }
    {
        const QString output = sourceFolder(QStringLiteral("planted_folder"));
        BatchAnonymizeWorker worker;
        // This route reads the source folder itself and takes nothing from the study database, so
        // it meets the files under their own names.
        worker.setInputDir(folder);
        worker.setOutputDir(output);
        worker.setRecursive(true);
        worker.setAnonLevel(2);
        // Starts at -1, so the check for zero failures also fails if the finished signal never
        // arrives.
        int failed = -1;
        // Connected without a receiver object, the lambda runs directly in the thread that emits,
        // so a signal sent during doBatchAnonymize has set the value before that call returns.
        QObject::connect(&worker, &BatchAnonymizeWorker::batchAnonymizeFinished, [&](int, int failures, bool) { failed = failures; });
        worker.doBatchAnonymize();
        EXPECT_EQ(failed, 0);
        expectClean(output, "folder anonymisation");
    }
}
