// The data page's export runs end to end (dialogs answered from a timer): one series from its
// card and a batch, both anonymised, judged on disk with dcmdump.
#include "DataManagementPageTestHelpers.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "datapage/QuorvelDataPage.h"
#include "export/BatchExportDialog.h"
#include "export/ExportDataDialog.h"
#include "storage/QuorvelDataManager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zerova::test;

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
    if (answerMessageBox(modal) || qobject_cast<QProgressDialog*>(modal))
        return;
    if (qobject_cast<ExportDataDialog*>(modal) || qobject_cast<BatchExportDialog*>(modal)) {
        childWithText<QCheckBox>(modal, QStringLiteral("DICOM脱敏"))->setChecked(true);
        for (QPushButton* button : modal->findChildren<QPushButton*>()) {
            if (button->text().startsWith(QStringLiteral("导出")) && button->isEnabled()) {
                // Clicked from the event loop: the preview it opens must be answered by the
                // same polling timer, which does not fire again inside its own call.
                QTimer::singleShot(0, button, &QPushButton::click);
                return;
            }
        }
        ADD_FAILURE() << "export button not enabled";
        static_cast<QDialog*>(modal)->reject();
        return;
    }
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
    void SetUp() override
    {
        store = QuorvelDataManager::instance();
        ASSERT_TRUE(store->ensureSchema());
        resetStudyDatabase();
        base = sourceFolder(QStringLiteral("runs_out"));
        QSettings(QStringLiteral("Quorvel"), QStringLiteral("Export")).setValue(QStringLiteral("lastExportDir"), base);
        // Two series with one patient id and one description, three images each; the first has a mask.
        const QString folder = sourceFolder(QStringLiteral("runs_in"));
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
        mask->SetDimensions(8, 8, 3);
        mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::fill_n(static_cast<unsigned char*>(mask->GetScalarPointer()), 8 * 8 * 3, 1);
        const QJsonArray descriptions{QJsonObject{{QStringLiteral("name"), QStringLiteral("liver")}}};
        const QStringList files = store->saveMasksAtomic(ids[0], {{QStringLiteral("liver"), mask.Get()}}, descriptions);
        ASSERT_EQ(files.size(), 1);
        store->setSegData(ids[0], QJsonObject{{QStringLiteral("masks"), descriptions},
                                              {QStringLiteral("maskFiles"), QJsonArray::fromStringList(files)}});
    }

    QuorvelDataManager* store = nullptr;
    QString base;
    QStringList ids;
};

} // namespace

TEST_F(ExportRuns, OneSeriesAnonymisedFromItsCard)
{
    QuorvelDataPage page;
    // An anonymised folder is named by a pseudonym, never by the patient ID.
    const QString name = QuorvelDataManager::getAnonymousExportDirName(ids[0]) + QStringLiteral("_anon");
    EXPECT_FALSE(name.contains(QLatin1String("PID-7")));
    {
        ModalAnswerer answerer(answerAnonymised);
        QuorvelDataPageTest::exportSeries(page, ids[0]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QuorvelDataPageTest::status(page).startsWith(QStringLiteral("导出并脱敏完成")); }, 30000)) << QuorvelDataPageTest::status(page).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.size() == 1; }, 10000));
        // The status shows the end, never a progress step handled late.
        EXPECT_TRUE(QuorvelDataPageTest::status(page).startsWith(QStringLiteral("导出并脱敏完成")))
            << QuorvelDataPageTest::status(page).toStdString();
        EXPECT_EQ(answerer.boxes.first(),
                  QStringLiteral("导出并脱敏成功|已导出并脱敏 5 个文件到:\n%1").arg(QDir::toNativeSeparators(base + QLatin1Char('/') + name)));
    }
    const QString target = base + QLatin1Char('/') + name;
    EXPECT_EQ(dicomBelow(target).size(), 3);
    expectAnonymised(dicomBelow(target));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/masks/mask_meta.json")));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/anonymization_report.txt")));
    EXPECT_TRUE(store->isAnonymizedExported(ids[0]));
    EXPECT_FALSE(store->isAnonymizedExported(ids[1]));
}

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
    expected.sort();
    QStringList entries = QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(dicomBelow(base).size(), 6);
    expectAnonymised(dicomBelow(base));
    EXPECT_TRUE(store->isAnonymizedExported(ids[0]));
    EXPECT_TRUE(store->isAnonymizedExported(ids[1]));
}
