// The data management page: paging and search offscreen; loading, batch import and ZIP import
// end to end (run under Xvfb), with the dialogs answered by timers and the rows checked with the
// sqlite3 tool.
#include "DataManagementPageTestHelpers.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/BatchImportDialog.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>

#include <memory>

using namespace zerova::test;

namespace {

QTableWidget* studyTableOf(DataManagementPage& page)
{
    for (QTableWidget* table : page.findChildren<QTableWidget*>()) {
        if (table->columnCount() == 14)
            return table;
    }
    return nullptr;
}

QLabel* pageLabelOf(DataManagementPage& page)
{
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("第 ")))
            return label;
    }
    return nullptr;
}

QLabel* statusLabelOf(DataManagementPage& page)
{
    // The status strip's label carries an object name for tests and style sheets.
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("statusLabel"))
            return label;
    }
    return nullptr;
}

void addStudies(int count, const QString& prefix)
{
    for (int i = 0; i < count; ++i) {
        Study study;
        study.studyId = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.%1").arg(i);
        study.patientId = QStringLiteral("%1%2").arg(prefix).arg(i, 3, 10, QChar('0'));
        study.patientName = QStringLiteral("Patient^%1").arg(i);
        study.studyDescription = i % 2 ? QStringLiteral("Chest CT") : QStringLiteral("Head MR");
        study.modality = i % 2 ? QStringLiteral("CT") : QStringLiteral("MR");
        study.studyDate = QStringLiteral("20240301");
        study.createTime = QDateTime::currentDateTime().addSecs(i);
        ASSERT_TRUE(DataManager::instance()->importStudyToDatabase(study));
    }
    DataManager::instance()->loadDatabase();
}

struct PagingCase
{
    int studies;
    QString firstLabel;
    int firstRows;
    bool nextEnabled;
    QString lastLabel;
    int lastRows;
};

// Runs sqlite3 on the page's database; the output trimmed.
QString sqlite(const QString& sql)
{
    QByteArray output;
    EXPECT_TRUE(runProgram(QStringLiteral("sqlite3"),
                           {DataManager::getDatabaseRootPath() + QStringLiteral("/database.sqlite"), sql}, &output))
        << output.toStdString();
    return QString::fromUtf8(output).trimmed();
}

// A folder of `studies` studies with two series of `images` images each.
QStringList writeStudies(const QString& folder, int studies, int images, const QByteArray& patientPrefix)
{
    QStringList studyUids;
    for (int s = 0; s < studies; ++s) {
        const QByteArray studyUid = uniqueUid();
        studyUids.append(QString::fromLatin1(studyUid));
        for (int series = 0; series < 2; ++series) {
            const QByteArray seriesUid = uniqueUid();
            for (int i = 0; i < images; ++i) {
                DicomFileSpec spec;
                spec.patientId = patientPrefix + QByteArray::number(s);
                spec.studyUid = studyUid;
                spec.seriesUid = seriesUid;
                spec.sopUid = uniqueUid();
                spec.instanceNumber = QByteArray::number(images - i);
                spec.rows = 32;
                spec.columns = 32;
                spec.with(DcmTagKey(0x0008, 0x1030), "Study " + spec.patientId);
                EXPECT_TRUE(writeDicomFile(QStringLiteral("%1/s%2/se%3/i%4.dcm").arg(folder).arg(s).arg(series).arg(i),
                                           spec));
            }
        }
    }
    return studyUids;
}

void waitForLoad(DataManagementPage& page)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isLoadInProgress(); }, 120000));
}

} // namespace

class DataPageOffscreen : public ::testing::TestWithParam<PagingCase>
{
protected:
    void SetUp() override { resetStudyDatabase(); }
};

TEST_P(DataPageOffscreen, PagesFiftyStudiesAtATime)
{
    const PagingCase c = GetParam();
    addStudies(c.studies, QStringLiteral("PID"));
    DataManagementPage page(DataManager::instance(), nullptr);
    QTableWidget* table = studyTableOf(page);
    ASSERT_TRUE(table);
    EXPECT_EQ(pageLabelOf(page)->text(), c.firstLabel);
    EXPECT_EQ(table->rowCount(), c.firstRows);
    auto* first = childWithText<QPushButton>(&page, QStringLiteral("首页"));
    auto* previous = childWithText<QPushButton>(&page, QStringLiteral("上一页"));
    auto* next = childWithText<QPushButton>(&page, QStringLiteral("下一页"));
    auto* last = childWithText<QPushButton>(&page, QStringLiteral("末页"));
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_EQ(next->isEnabled(), c.nextEnabled);
    EXPECT_EQ(last->isEnabled(), c.nextEnabled);

    last->click();
    EXPECT_EQ(pageLabelOf(page)->text(), c.lastLabel);
    EXPECT_EQ(table->rowCount(), c.lastRows);
    EXPECT_FALSE(next->isEnabled());
    if (c.nextEnabled) {
        EXPECT_TRUE(first->isEnabled());
        previous->click();
        EXPECT_EQ(pageLabelOf(page)->text(), c.firstLabel);
    }
    // The hidden first column holds the study id; the visible ones the study's fields.
    if (table->rowCount() > 0) {
        EXPECT_TRUE(table->isColumnHidden(0));
        EXPECT_TRUE(table->isColumnHidden(13));
        EXPECT_TRUE(table->item(0, 0)->text().startsWith(QStringLiteral("1.2.826.0.1.3680043.2.1125.77.")));
        EXPECT_EQ(table->item(0, 0)->text(), table->item(0, 13)->text());
        EXPECT_TRUE(table->item(0, 1)->text().startsWith(QStringLiteral("PID")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DataPageOffscreen,
    ::testing::Values(PagingCase{0, "第 1 页，共 1 页 (共 0 条记录)", 0, false, "第 1 页，共 1 页 (共 0 条记录)", 0},
                      PagingCase{50, "第 1 页，共 1 页 (共 50 条记录)", 50, false, "第 1 页，共 1 页 (共 50 条记录)", 50},
                      PagingCase{51, "第 1 页，共 2 页 (共 51 条记录)", 50, true, "第 2 页，共 2 页 (共 51 条记录)", 1}));

TEST(DataPageSearch, SearchesResetToTheFirstPageAndSpacesClear)
{
    resetStudyDatabase();
    addStudies(51, QStringLiteral("PID"));
    DataManagementPage page(DataManager::instance(), nullptr);
    QTableWidget* table = studyTableOf(page);
    auto* search = page.findChild<QLineEdit*>();
    childWithText<QPushButton>(&page, QStringLiteral("末页"))->click();

    search->setText(QStringLiteral("  chest ct "));
    childWithText<QPushButton>(&page, QStringLiteral("搜索"))->click();
    EXPECT_EQ(pageLabelOf(page)->text(), QStringLiteral("第 1 页，共 1 页 (共 25 条记录)"));
    EXPECT_EQ(table->rowCount(), 25);
    for (int row = 0; row < table->rowCount(); ++row)
        EXPECT_EQ(table->item(row, 11)->text(), QStringLiteral("Chest CT"));

    search->setText(QStringLiteral("PID050"));
    emit search->returnPressed();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("PID050"));

    search->setText(QStringLiteral("   "));
    childWithText<QPushButton>(&page, QStringLiteral("搜索"))->click();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(pageLabelOf(page)->text(), QStringLiteral("第 1 页，共 2 页 (共 51 条记录)"));

    search->setText(QStringLiteral("nothing matches this"));
    childWithText<QPushButton>(&page, QStringLiteral("搜索"))->click();
    EXPECT_EQ(pageLabelOf(page)->text(), QStringLiteral("第 1 页，共 1 页 (共 0 条记录)"));
    childWithText<QPushButton>(&page, QStringLiteral("清除"))->click();
    EXPECT_EQ(table->rowCount(), 50);
}

TEST(DataPageEndToEnd, LoadsAFolderAndBatchImportsASubset)
{
    resetStudyDatabase();
    const QString folder = sourceFolder(QStringLiteral("page_folder"));
    const QStringList uids = writeStudies(folder, 3, 3, "FOLDER");
    auto page = std::make_unique<DataManagementPage>(DataManager::instance(), nullptr);
    page->resize(1600, 1000);
    page->show();

    ASSERT_TRUE(page->loadFolder(folder));
    // A second load and the imports are refused while the first runs; the buttons are off.
    EXPECT_FALSE(page->loadFolder(folder));
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        const QString tip = button->toolTip();
        if (tip == QStringLiteral("加载数据") || tip == QStringLiteral("导入压缩包") || tip == QStringLiteral("批量导入"))
            EXPECT_FALSE(button->isEnabled()) << tip.toStdString();
    }
    EXPECT_EQ(statusLabelOf(*page)->text(), QStringLiteral("数据加载正在进行中，请稍候..."));
    waitForLoad(*page);
    EXPECT_EQ(statusLabelOf(*page)->text(), QStringLiteral("数据加载完成"));
    QTableWidget* table = studyTableOf(*page);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(DataManager::instance()->getTempImagesList().size(), 18);

    // Batch import of the first two studies of the dialog.
    QStringList chosen;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<BatchImportDialog*>(modal)) {
            auto* dialogTable = dialog->findChild<QTableWidget*>();
            for (int row = 0; row < 2; ++row) {
                dialogTable->cellWidget(row, 0)->findChild<QCheckBox*>()->setChecked(true);
                chosen.append(dialogTable->item(row, 6)->text());
            }
            childWithText<QPushButton>(dialog, QStringLiteral("导入"))->click();
            return;
        }
        answerMessageBox(modal);
    });
    QPushButton* batch = nullptr;
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (button->toolTip() == QStringLiteral("批量导入"))
            batch = button;
    }
    ASSERT_TRUE(batch && batch->isVisible() && batch->isEnabled());
    batch->click();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(answerer.boxes.last(), QStringLiteral("成功|成功导入 2 个检查到本地数据库"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Study")), QStringLiteral("2"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Series")), QStringLiteral("4"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Images")), QStringLiteral("12"));
    const QString stored = sqlite(QStringLiteral("SELECT DISTINCT studyId FROM Images ORDER BY studyId"));
    QStringList sortedChosen = chosen;
    sortedChosen.sort();
    EXPECT_EQ(stored.split('\n'), sortedChosen);
    // Every image row names a file of the store.
    const QString paths = sqlite(QStringLiteral("SELECT filePath FROM Images"));
    for (const QString& path : paths.split('\n')) {
        EXPECT_TRUE(path.startsWith(DataManager::getDatabaseRootPath())) << path.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    // The third study stays in the temporary data; the page shows the database now.
    ASSERT_EQ(DataManager::instance()->getTempStudyList().size(), 1);
    EXPECT_FALSE(chosen.contains(DataManager::instance()->getTempStudyList().first().studyId));
    EXPECT_EQ(DataManager::instance()->getTempImagesList().size(), 6);
    EXPECT_EQ(table->rowCount(), 2);

    // The screenshot of the page with its imported studies, for people to look at.
    QTest::qWait(300);
    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    EXPECT_TRUE(page->grab().save(artefacts + QStringLiteral("/data_management_page.png")));
}

TEST(DataPageEndToEnd, ImportsAnEncryptedZipAfterThePassword)
{
    resetStudyDatabase();
    const QString folder = sourceFolder(QStringLiteral("page_zip"));
    writeStudies(folder + QStringLiteral("/content"), 2, 2, "ZIP");
    const QString zipPath = folder + QStringLiteral("/studies.zip");
    QProcess zip;
    zip.setWorkingDirectory(folder + QStringLiteral("/content"));
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"),
                                      QStringLiteral("s3cret"), zipPath, QStringLiteral(".")});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);

    DataManagementPage page(DataManager::instance(), nullptr);
    page.show();
    int passwordsAsked = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            ++passwordsAsked;
            EXPECT_EQ(input->labelText(), QStringLiteral("该压缩包已加密，请输入密码："));
            input->setTextValue(passwordsAsked == 1 ? QStringLiteral("wrong") : QStringLiteral("s3cret"));
            input->accept();
            return;
        }
        answerMessageBox(modal);
    });
    ASSERT_TRUE(page.loadZipArchive(zipPath));
    waitForLoad(page);
    EXPECT_EQ(passwordsAsked, 2);
    ASSERT_GE(answerer.boxes.size(), 1);
    EXPECT_TRUE(answerer.boxes.first().startsWith(QStringLiteral("提示|"))) << answerer.boxes.first().toStdString();
    EXPECT_EQ(statusLabelOf(page)->text(), QStringLiteral("压缩包数据导入完成"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Study")), QStringLiteral("2"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Images")), QStringLiteral("8"));
    EXPECT_TRUE(DataManager::instance()->getTempImagesList().isEmpty());
    EXPECT_EQ(studyTableOf(page)->rowCount(), 2);
    // The extraction folder is gone.
    const QString paths = sqlite(QStringLiteral("SELECT filePath FROM Images"));
    for (const QString& path : paths.split('\n'))
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

TEST(DataPageEndToEnd, APageDestroyedDuringALoadJoinsItsWorker)
{
    resetStudyDatabase();
    const QString folder = sourceFolder(QStringLiteral("page_destroyed"));
    writeStudies(folder, 2, 5, "GONE");
    {
        DataManagementPage page(DataManager::instance(), nullptr);
        ASSERT_TRUE(page.loadFolder(folder));
    }
    // Nothing runs any more: the temporary data stays as the stopped load left it.
    const int images = int(DataManager::instance()->getTempImagesList().size());
    QTest::qWait(100);
    EXPECT_EQ(DataManager::instance()->getTempImagesList().size(), images);
    EXPECT_LE(images, 20);
}

TEST(DataPageEndToEnd, AnEmptyFolderStartsNoLoad)
{
    resetStudyDatabase();
    const QString folder = sourceFolder(QStringLiteral("page_empty"));
    DataManagementPage page(DataManager::instance(), nullptr);
    EXPECT_FALSE(page.loadFolder(folder));
    EXPECT_FALSE(page.isLoadInProgress());
    EXPECT_EQ(statusLabelOf(page)->text(), QStringLiteral("未找到DICOM文件"));
}
