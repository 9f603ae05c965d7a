// The data management page: paging and search offscreen; loading, batch import and ZIP import
// end to end (run under Xvfb), with the dialogs answered by timers and the rows checked with the
// sqlite3 tool.
#include "DataManagementPageTestHelpers.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/BatchImportDialog.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "database/ZipDicomImporter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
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

// Packs everything in `content` into the ZIP file `zipPath` (with `password` when one is given)
// with the zip tool.
void zipFolder(const QString& content, const QString& zipPath, const QString& password = QString())
{
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-r")};
    if (!password.isEmpty())
        arguments << QStringLiteral("-P") << password;
    arguments << zipPath << QStringLiteral(".");
    QProcess zip;
    zip.setWorkingDirectory(content);
    zip.start(QStringLiteral("zip"), arguments);
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);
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

QTableWidget* tableWithColumns(DataManagementPage& page, int columns)
{
    for (QTableWidget* table : page.findChildren<QTableWidget*>()) {
        if (table->columnCount() == columns && table->isVisibleTo(&page))
            return table;
    }
    return nullptr;
}

// Every header of the three tables against what its column shows for one imported image.
TEST(DataPageTables, EveryHeaderNamesWhatItsColumnShows)
{
    resetStudyDatabase();
    DicomFileSpec spec;
    spec.patientId = "HDR001";
    spec.patientName = "Header^Test";
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    spec.sopUid = uniqueUid();
    spec.instanceNumber = "7";
    spec.modality = "MR";
    spec.with(DcmTagKey(0x0010, 0x0040), "F")
        .with(DcmTagKey(0x0010, 0x0030), "19800115")
        .with(DcmTagKey(0x0008, 0x0020), "20240301")
        .with(DcmTagKey(0x0008, 0x0030), "134501.25")
        .with(DcmTagKey(0x0008, 0x0050), "ACC42")
        .with(DcmTagKey(0x0008, 0x0090), "Referrer^Rita")
        .with(DcmTagKey(0x0008, 0x1030), "Brain study")
        .with(DcmTagKey(0x0008, 0x0080), "General Hospital")
        .with(DcmTagKey(0x0008, 0x1050), "Performer^Paul")
        .with(DcmTagKey(0x0008, 0x0070), "Maker")
        .with(DcmTagKey(0x0008, 0x1090), "Scanner 3T")
        .with(DcmTagKey(0x0008, 0x103E), "T1 axial")
        .with(DcmTagKey(0x0008, 0x0022), "20240302")
        .with(DcmTagKey(0x0008, 0x0032), "0815")
        .with(DcmTagKey(0x0028, 0x1050), "40")
        .with(DcmTagKey(0x0028, 0x1051), "400");
    const QString file = sourceFolder(QStringLiteral("headers")) + QStringLiteral("/h.dcm");
    ASSERT_TRUE(writeDicomFile(file, spec));
    ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabase(file));

    DataManagementPage page(DataManager::instance(), nullptr);
    QTableWidget* studies = tableWithColumns(page, 14);
    QTableWidget* series = tableWithColumns(page, 6);
    QTableWidget* images = tableWithColumns(page, 8);
    ASSERT_TRUE(studies && series && images);
    ASSERT_EQ(studies->rowCount(), 1);
    ASSERT_EQ(series->rowCount(), 1);
    ASSERT_EQ(images->rowCount(), 1);

    const struct
    {
        QTableWidget* table;
        int column;
        const char* header;
        QString content;
    } cases[] = {
        {studies, 0, "检查ID", QString::fromLatin1(spec.studyUid)},
        {studies, 1, "患者ID", "HDR001"},
        {studies, 2, "患者姓名", "Header^Test"},
        {studies, 3, "患者性别", "女"},   // the code as the network page shows it
        {studies, 4, "患者年龄", "44岁"},
        {studies, 5, "检查日期", "2024-03-01"},
        {studies, 6, "检查时间", "13:45:01"},
        {studies, 7, "设备类型", "MR"},
        {studies, 8, "出生日期", "1980-01-15"},
        {studies, 9, "检查号", "ACC42"},
        {studies, 10, "转诊医师", "Referrer^Rita"},
        {studies, 11, "检查描述", "Brain study"},
        {studies, 12, "检查类型", "MR"},
        {studies, 13, "检查ID(重复)", QString::fromLatin1(spec.studyUid)},
        {series, 0, "序列UID", QString::fromLatin1(spec.seriesUid)},
        {series, 1, "设备", "Scanner 3T"},
        {series, 2, "序列说明", "T1 axial"},
        {series, 3, "医生", "Performer^Paul"},
        {series, 4, "医院", "General Hospital"},
        {series, 5, "厂商", "Maker"},
        {images, 1, "序列UID", QString::fromLatin1(spec.seriesUid)},
        {images, 2, "图像码", "7"},
        {images, 3, "拍摄日期", "2024-03-02"},
        {images, 4, "拍摄时间", "08:15"},
        {images, 5, "窗宽", "400"},
        {images, 6, "窗位", "40"},
        {images, 7, "图像UID", QString::fromLatin1(spec.sopUid)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_TRUE(c.table->horizontalHeaderItem(c.column));
        EXPECT_EQ(c.table->horizontalHeaderItem(c.column)->text(), QString::fromUtf8(c.header));
        ASSERT_TRUE(c.table->item(0, c.column));
        EXPECT_EQ(c.table->item(0, c.column)->text(), c.content);
    }
    EXPECT_EQ(images->horizontalHeaderItem(0)->text(), QStringLiteral("图片"));
    const QString stored = DataManager::instance()->getImagesList().value(0).filePath;
    EXPECT_EQ(images->item(0, 0)->data(Qt::UserRole).toString(), stored);
    EXPECT_EQ(images->item(0, 7)->toolTip(), stored) << "the file's path stays at hand";
}

// A series too large to be listed at once (over a thousand images) is listed on a worker and
// filled in between events: every image gets its row in instance order (the files were written
// in the reverse order), with its texts, the thumbnail row height and icon size; a reload of the
// store rewrites every row the same way.
TEST(DataPageTables, ALargeSeriesIsListedInInstanceOrderAndAgainOnAReload)
{
    constexpr int kImages = 1200;
    resetStudyDatabase();
    const QString folder = sourceFolder(QStringLiteral("large_series"));
    DicomFileSpec spec;
    spec.patientId = "LARGE01";
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    spec.rows = spec.columns = 4;
    QList<QByteArray> sopByInstance(kImages + 1);
    for (int i = 0; i < kImages; ++i) {
        const int instance = kImages - i;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(instance);
        sopByInstance[instance] = spec.sopUid;
        ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/f%1.dcm").arg(i, 4, 10, QLatin1Char('0')), spec));
    }
    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->loadDicomDirectory(folder));
    ASSERT_TRUE(manager->importTempDataToDatabase());
    ASSERT_EQ(manager->getImagesList().size(), kImages);

    DataManagementPage page(manager, nullptr);
    QTableWidget* images = tableWithColumns(page, 8);
    ASSERT_TRUE(images);
    const QString stale = QStringLiteral("stale");
    const auto filled = [&] {
        return images->rowCount() == kImages && images->item(0, 7) && images->item(kImages - 1, 7) &&
               images->item(0, 7)->text() != stale && images->item(kImages - 1, 7)->text() != stale;
    };
    const auto expectRows = [&] {
        ASSERT_EQ(images->rowCount(), kImages);
        EXPECT_EQ(images->iconSize(), QSize(100, 100));
        for (int row = 0; row < kImages; ++row) {
            SCOPED_TRACE(row);
            ASSERT_TRUE(images->item(row, 0) && images->item(row, 1) && images->item(row, 2) && images->item(row, 7));
            EXPECT_EQ(images->item(row, 1)->text(), QString::fromLatin1(spec.seriesUid));
            EXPECT_EQ(images->item(row, 2)->text(), QString::number(row + 1));
            EXPECT_EQ(images->item(row, 7)->text(), QString::fromLatin1(sopByInstance[row + 1]));
            EXPECT_FALSE(images->item(row, 0)->data(Qt::UserRole).toString().isEmpty());
            if (row % 100 == 0)
                EXPECT_EQ(images->rowHeight(row), 104) << "a thumbnail's row height";
        }
    };
    ASSERT_TRUE(QTest::qWaitFor(filled, 60000)) << images->rowCount();
    expectRows();

    // The rows shown now are marked, so that only rows written anew pass.
    images->item(0, 7)->setText(stale);
    images->item(kImages - 1, 7)->setText(stale);
    Q_EMIT manager->dataUpdated();
    ASSERT_TRUE(QTest::qWaitFor(filled, 60000));
    expectRows();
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
        if (tip == QStringLiteral("加载数据") || tip == QStringLiteral("导入压缩包") || tip == QStringLiteral("批量导入") ||
            tip == QStringLiteral("导出数据"))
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
    // A file the storage server received meanwhile: its queued import runs while the batch import
    // keeps the window alive, and both imports keep their rows.
    const QString received = DataManager::getDatabaseRootPath() + QStringLiteral("/received/r.dcm");
    DicomFileSpec receivedSpec;
    receivedSpec.patientId = "RECEIVED";
    receivedSpec.studyUid = uniqueUid();
    receivedSpec.seriesUid = uniqueUid();
    receivedSpec.sopUid = uniqueUid();
    ASSERT_TRUE(writeDicomFile(received, receivedSpec));
    QMetaObject::invokeMethod(DataManager::instance(), "onMoveDicomFileReceived", Qt::QueuedConnection,
                              Q_ARG(QString, received));
    batch->click();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(answerer.boxes.last(), QStringLiteral("成功|成功导入 2 个检查到本地数据库"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sqlite(QStringLiteral("SELECT COUNT(*) FROM Images WHERE patientId = 'RECEIVED'")) == "1"; },
        5000))
        << "the received file's rows";
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Study WHERE patientId != 'RECEIVED'")), QStringLiteral("2"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Series WHERE patientId != 'RECEIVED'")), QStringLiteral("4"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Images WHERE patientId != 'RECEIVED'")), QStringLiteral("12"));
    const QString stored = sqlite(
        QStringLiteral("SELECT DISTINCT studyId FROM Images WHERE patientId != 'RECEIVED' ORDER BY studyId"));
    QStringList sortedChosen = chosen;
    sortedChosen.sort();
    EXPECT_EQ(stored.split('\n'), sortedChosen);
    // Every image row names a file of the store.
    const QString paths = sqlite(QStringLiteral("SELECT filePath FROM Images WHERE patientId != 'RECEIVED'"));
    for (const QString& path : paths.split('\n')) {
        EXPECT_TRUE(path.startsWith(DataManager::getDatabaseRootPath())) << path.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    // The third study stays in the temporary data; the page shows the database now.
    ASSERT_EQ(DataManager::instance()->getTempStudyList().size(), 1);
    EXPECT_FALSE(chosen.contains(DataManager::instance()->getTempStudyList().first().studyId));
    EXPECT_EQ(DataManager::instance()->getTempImagesList().size(), 6);
    // The two imported studies and the received one (announced later, read in the background).
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 3; }, 5000)) << table->rowCount();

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
    ASSERT_NO_FATAL_FAILURE(zipFolder(folder + QStringLiteral("/content"), zipPath, QStringLiteral("s3cret")));

    // A wrong password that the quick check refuses, so that the page asks again.
    const QString wrong = passwordTheQuickCheckRefuses(zipPath);
    ASSERT_FALSE(wrong.isEmpty());

    DataManagementPage page(DataManager::instance(), nullptr);
    page.show();
    int passwordsAsked = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            ++passwordsAsked;
            EXPECT_EQ(input->labelText(), QStringLiteral("该压缩包已加密，请输入密码："));
            input->setTextValue(passwordsAsked == 1 ? wrong : QStringLiteral("s3cret"));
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
    writeStudies(folder, 2, 100, "GONE");
    // Enough files that the load is still at work when the page goes.
    constexpr int kWritten = 2 * 2 * 100;
    {
        DataManagementPage page(DataManager::instance(), nullptr);
        ASSERT_TRUE(page.loadFolder(folder));
    }
    // The load was stopped part-way and nothing runs any more: the temporary data stays as the
    // stopped load left it.
    const int images = int(DataManager::instance()->getTempImagesList().size());
    QTest::qWait(100);
    EXPECT_EQ(DataManager::instance()->getTempImagesList().size(), images);
    EXPECT_LT(images, kWritten) << "the destroyed page stopped its load before the end";
}

// The same for a ZIP load: the page's end stops the extraction or the load after it, and the
// extraction folder goes once nothing uses it any more (never while its worker writes into it).
TEST(DataPageEndToEnd, APageDestroyedDuringAZipLoadLeavesNoExtractionFolder)
{
    resetStudyDatabase();
    const QString folder = sourceFolder(QStringLiteral("page_zip_destroyed"));
    writeStudies(folder + QStringLiteral("/content"), 2, 100, "ZIPGONE");
    const QString zipPath = folder + QStringLiteral("/studies.zip");
    ASSERT_NO_FATAL_FAILURE(zipFolder(folder + QStringLiteral("/content"), zipPath));

    const QDir extractRoot(ZipDicomImporter::defaultExtractRoot());
    const QStringList pattern{QStringLiteral("Zerova_ZipImport_*")};
    const QStringList before = extractRoot.entryList(pattern, QDir::Dirs);
    {
        DataManagementPage page(DataManager::instance(), nullptr);
        ASSERT_TRUE(page.loadZipArchive(zipPath));
        ASSERT_GT(extractRoot.entryList(pattern, QDir::Dirs).size(), before.size());
    }
    for (int i = 0; i < 100 && extractRoot.entryList(pattern, QDir::Dirs) != before; ++i)
        QTest::qWait(50);
    EXPECT_EQ(extractRoot.entryList(pattern, QDir::Dirs), before);
    // Nothing runs any more: the temporary data stays as the stopped load left it.
    const qsizetype images = DataManager::instance()->getTempImagesList().size();
    QTest::qWait(100);
    EXPECT_EQ(DataManager::instance()->getTempImagesList().size(), images);
}

// A page whose study database cannot be made (a file stands where its folder belongs): prints
// the manager's failure text and what the status label shows.
ZEROVA_TEST_CHILD(page_with_unusable_database)
{
    QDir().mkpath(args.value(0));
    QDir::setCurrent(args.value(0));
    QFile blocker(QStringLiteral("database"));
    if (!blocker.open(QIODevice::WriteOnly))
        return 2;
    blocker.close();
    DataManagementPage page(DataManager::instance(), nullptr);
    std::printf("%s\n%s\n", qPrintable(DataManager::instance()->databaseFailure()),
                qPrintable(statusLabelOf(page)->text()));
    return 0;
}

// The width the cells of `column` ask for.
int contentsWidth(QTableWidget* table, int column)
{
    return static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column);
}

// Patients of one archive whose names differ only at their end, with long descriptions: at
// 1920 x 1080 and at 1280 x 800 every column shows its whole contents, the study and series
// descriptions take the width left over (not the study type or the maker), and the patient table
// shows all three patients. The sex codes read as the network page shows them.
TEST(DataPageTables, NamesAndDescriptionsFitAndTakeTheSpareWidth)
{
    resetStudyDatabase();
    const QByteArray sexes[] = {"M", "F", "O"};
    for (int patient = 1; patient <= 3; ++patient) {
        const QByteArray study = uniqueUid();
        for (int part = 0; part < 2; ++part) {
            DicomFileSpec spec;
            spec.patientId = "P00" + QByteArray::number(patient);
            spec.patientName = "BENCH^CT^P00" + QByteArray::number(patient);
            spec.studyUid = study;
            spec.seriesUid = uniqueUid();
            spec.sopUid = uniqueUid();
            spec.with(DcmTagKey(0x0010, 0x0040), sexes[patient - 1])
                .with(DcmTagKey(0x0008, 0x0020), "20240301")
                .with(DcmTagKey(0x0008, 0x1030), "Phantom 512x512 abdomen with contrast, venous phase, patient " +
                                                     QByteArray::number(patient))
                .with(DcmTagKey(0x0008, 0x0070), "Maker")
                .with(DcmTagKey(0x0008, 0x103E), part ? "Phantom 512x512 soft tissue kernel 1.0 mm"
                                                      : "Phantom 512x512 bone kernel 0.625 mm");
            const QString file = sourceFolder(QStringLiteral("fit")) +
                                 QStringLiteral("/p%1_%2.dcm").arg(patient).arg(part);
            ASSERT_TRUE(writeDicomFile(file, spec));
            ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabase(file));
        }
    }
    DataManager::instance()->loadDatabase();

    DataManagementPage page(DataManager::instance(), nullptr);
    QTableWidget* studies = tableWithColumns(page, 14);
    QTableWidget* series = tableWithColumns(page, 6);
    ASSERT_TRUE(studies && series);
    ASSERT_EQ(studies->rowCount(), 3);
    QStringList sexTexts;
    for (int row = 0; row < 3; ++row)
        sexTexts << studies->item(row, 3)->text();
    sexTexts.sort();
    EXPECT_EQ(sexTexts, (QStringList{QStringLiteral("其他"), QStringLiteral("女"), QStringLiteral("男")}));

    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        page.resize(size);
        page.show();
        QTest::qWait(200);
        studies->selectRow(0);
        QTest::qWait(100);
        ASSERT_EQ(series->rowCount(), 2);
        // Whole contents: no visible column narrower than what it holds (at 1280 the study
        // description, which takes what is left, may be narrower and wraps).
        for (QTableWidget* table : {studies, series}) {
            for (int column = 0; column < table->columnCount(); ++column) {
                if (table->isColumnHidden(column) || (table == studies && column == 11 && size.width() < 1920))
                    continue;
                SCOPED_TRACE(table->horizontalHeaderItem(column)->text().toStdString());
                EXPECT_GE(table->columnWidth(column), contentsWidth(table, column));
            }
        }
        // The spare width: the descriptions take it; study type and maker keep their own width.
        const struct
        {
            QTableWidget* table;
            int column;
            bool spare;
        } widths[] = {{studies, 12, false}, {series, 2, true}, {series, 5, false}};
        for (const auto& w : widths) {
            SCOPED_TRACE(w.table->horizontalHeaderItem(w.column)->text().toStdString());
            const int needed = std::max(contentsWidth(w.table, w.column),
                                        w.table->horizontalHeader()->sectionSizeHint(w.column));
            if (w.spare)
                EXPECT_GT(w.table->columnWidth(w.column), needed);
            else
                EXPECT_LE(w.table->columnWidth(w.column), needed + 2);
        }
        // The first visible column starts at the left edge (no blank strip of a hidden column)
        // and the study description takes all the rest of the width, at least a few words.
        EXPECT_EQ(studies->columnViewportPosition(1), 0);
        int others = 0;
        for (int column = 0; column < studies->columnCount(); ++column)
            others += studies->isColumnHidden(column) || column == 11 ? 0 : studies->columnWidth(column);
        EXPECT_EQ(studies->columnWidth(11), std::max(studies->viewport()->width() - others, 240));
        if (size.width() >= 1920)
            EXPECT_GT(studies->columnWidth(11), contentsWidth(studies, 11));
        // All three patients in sight.
        const int lastBottom = studies->visualRect(studies->model()->index(2, 1)).bottom();
        EXPECT_GT(lastBottom, 0);
        EXPECT_LE(lastBottom, studies->viewport()->height());
        EXPECT_TRUE(page.grab().save(artefacts + QStringLiteral("/data_page_%1x%2.png").arg(size.width()).arg(size.height())));
    }
}

TEST(DataPageTables, AnUnusableDatabaseIsShownWithItsPath)
{
    const QString work = testRoot() + QStringLiteral("/unusable-work");
    const ChildResult child = runChild(QStringLiteral("page_with_unusable_database"), {work});
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.constData();
    const QStringList lines = QString::fromUtf8(child.stdOut).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << child.stdOut.constData();
    EXPECT_TRUE(lines[0].contains(work + QStringLiteral("/database"))) << qPrintable(lines[0]);
    EXPECT_EQ(lines[1], lines[0]) << "the status label names the failure and its path";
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
