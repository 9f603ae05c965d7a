// The data page on a study database built through the core's import of DCMTK-written files:
// filters with their counts, search, live status updates, the card grid's reflow, the series
// cards per status, deletion with its question, and the imports of a folder, ZIP archives
// (ZipCrypto and AES, wrong then right password) and volume files with their thumbnails.
#include "DataManagementPageTestHelpers.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "data/VolumeFileWriter.h"
#include "database/DataManager.h"
#include "database/ZipDicomImporter.h"
#include "foundation/BackgroundPool.h"
#include "datapage/QuorvelDataPage.h"
#include "datapage/SeriesCardWidget.h"
#include "storage/MaskFolderStore.h"
#include "storage/QuorvelDataManager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zerova::test;

// Reaches the page's widgets for the checks.
class QuorvelDataPageTest
{
public:
    explicit QuorvelDataPageTest(QuorvelDataPage& page) : page(page) {}
    QTableWidget* table() const { return page.studyTable; }
    QLineEdit* search() const { return page.searchEdit; }
    QLabel* status() const { return page.statusLabel; }
    QLabel* hint() const { return page.cardHintLabel; }
    QScrollArea* scroll() const { return page.cardScrollArea; }
    QGridLayout* grid() const { return page.cardGrid; }
    QString current() const { return page.currentStudyId; }
    bool loadThreadRunning() const { return page.loadRun.thread() != nullptr; }
    void filter(int index) { page.filterButtons[index + 1]->click(); }
    void searchFor(const QString& text)
    {
        page.searchEdit->setText(text);
        page.searchButton->click();
    }
    QString counts() const
    {
        QStringList texts;
        for (QPushButton* button : page.filterButtons)
            texts << button->text();
        return texts.join(QLatin1Char(' '));
    }
    // "name:count" of every row, sorted.
    QString rows() const
    {
        QStringList rows;
        for (int row = 0; row < page.studyTable->rowCount(); ++row)
            rows << page.studyTable->item(row, 2)->text() + QLatin1Char(':') + page.studyTable->item(row, 9)->text();
        rows.sort();
        return rows.join(QLatin1Char(' '));
    }
    QString selectedName() const
    {
        const auto selected = page.studyTable->selectedItems();
        return selected.isEmpty() ? QString() : page.studyTable->item(selected.first()->row(), 2)->text();
    }

private:
    QuorvelDataPage& page;
};

namespace {

struct StudySpec
{
    const char* patient;
    const char* patientId;
    const char* description;
    const char* modality;
    QList<QuorvelDataManager::SegStatus> statuses; // one series each
};

class DataPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seg = QuorvelDataManager::instance();
        ASSERT_TRUE(seg->ensureSchema());
        resetStudyDatabase();
    }

    // Writes one file per series of each study and imports them through the core; returns the
    // series UIDs per study in order.
    QList<QStringList> build(const QList<StudySpec>& studies)
    {
        QList<QStringList> ids;
        const QString folder = sourceFolder(QStringLiteral("page_%1").arg(++built));
        for (const StudySpec& study : studies) {
            const QByteArray studyUid = uniqueUid();
            QStringList seriesIds;
            for (int s = 0; s < study.statuses.size(); ++s) {
                DicomFileSpec spec;
                spec.patientName = study.patient;
                spec.patientId = study.patientId;
                spec.modality = study.modality;
                spec.studyUid = studyUid;
                spec.seriesUid = uniqueUid();
                spec.sopUid = uniqueUid();
                spec.with(DCM_StudyDescription, study.description)
                    .with(DCM_SeriesDescription, QByteArray("Series ") + QByteArray::number(s));
                const QString path = folder + QStringLiteral("/%1.dcm").arg(QString::fromLatin1(spec.sopUid));
                EXPECT_TRUE(writeDicomFile(path, spec));
                EXPECT_TRUE(DataManager::instance()->importDicomFileToDatabase(path));
                seriesIds << QString::fromLatin1(spec.seriesUid);
            }
            ids << seriesIds;
        }
        DataManager::instance()->loadDatabase();
        for (int i = 0; i < studies.size(); ++i) {
            for (int s = 0; s < studies[i].statuses.size(); ++s) {
                const auto status = studies[i].statuses[s];
                if (status == QuorvelDataManager::InProgress) {
                    // A series in progress has masks, else the page's repair puts it back.
                    seg->setSegData(ids[i][s], QJsonObject{{QStringLiteral("masks"),
                                                            QJsonArray{QJsonObject{{QStringLiteral("status"), QStringLiteral("active")}}}}});
                }
                seg->setSegStatus(ids[i][s], status);
            }
        }
        seg->waitForStatusWrites(); // in the rows before a test writes the table itself
        return ids;
    }

    QuorvelDataManager* seg = nullptr;
    int built = 0;
};

using S = QuorvelDataManager::SegStatus;
const QList<StudySpec> kStudies = {
    {"Alice", "P1", "Chest CT", "CT", {S::Completed, S::Completed, S::InProgress, S::Pending, S::Pending}},
    {"Bob", "P2", "Head MR", "MR", {S::Pending, S::Pending}},
    {"Carol", "P3", "Abdomen", "CT", {S::Reviewed}},
};

struct FilterCase
{
    int filter;
    const char* search;
    const char* rows;
    const char* searchField; // the field's text afterwards
};

} // namespace

TEST_F(DataPage, FiltersAndSearchListStudiesWhileCountsCoverTheWholeDatabase)
{
    const QList<QStringList> ids = build(kStudies);
    // A text that is no status reads as pending (not counted as "pending" text).
    ASSERT_TRUE(execSql(QStringLiteral("UPDATE Series SET segStatus = 'junk' WHERE seriesId = ?"), {ids[1][0]}));
    QuorvelDataPage page;
    page.resize(1200, 800);
    page.refreshData();
    QuorvelDataPageTest view(page);
    const QString allCounts = QStringLiteral("全部(8) 未开始(3) 标注中(1) 已完成(2) 已审核(1)");
    EXPECT_EQ(view.counts(), allCounts);

    const FilterCase cases[] = {
        {-1, "", "Alice:5 Bob:2 Carol:1", ""},
        {2, "", "Alice:2/5", ""},
        {0, "", "Alice:2/5 Bob:2", ""},
        {3, "", "Carol:1", ""},
        {1, "", "Alice:1/5", ""},
        {-1, "   ", "Alice:5 Bob:2 Carol:1", ""},
        {-1, "chEST", "Alice:5", "chEST"},
        {-1, "mr", "Bob:2", "mr"},
        {-1, "p3", "Carol:1", "p3"},
        {-1, "series", "", "series"}, // series fields are not searched
        {0, "carol", "", "carol"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(std::string("filter ") + std::to_string(c.filter) + " search '" + c.search + "'");
        view.filter(c.filter);
        view.searchFor(QString::fromUtf8(c.search));
        EXPECT_EQ(view.rows(), QString::fromUtf8(c.rows));
        EXPECT_EQ(view.search()->text(), QString::fromUtf8(c.searchField));
        EXPECT_EQ(view.counts(), allCounts);
        if (view.table()->rowCount() == 0) {
            EXPECT_TRUE(view.current().isEmpty());
            EXPECT_EQ(page.cards().size(), 0);
        } else {
            // The first listed study is shown, under the filter.
            EXPECT_EQ(view.selectedName(), view.table()->item(0, 2)->text());
            for (SeriesCardWidget* card : page.cards()) {
                if (c.filter >= 0)
                    EXPECT_EQ(card->getStatus(), c.filter);
            }
        }
    }
    view.filter(2);
    view.searchFor(QStringLiteral("Alice"));
    EXPECT_EQ(page.cards().size(), 2);
    EXPECT_TRUE(page.findChild<QPushButton*>() != nullptr);
}

// The counters are right from the first paint, before any refresh; and coming back from the work
// page after 完成标注 under the 标注中 filter shows the study just finished, not an empty list.
TEST_F(DataPage, CountersAtStartAndTheStudyJustFinishedStaysInView)
{
    const QList<QStringList> ids = build(kStudies);
    QuorvelDataPage page;
    page.resize(1200, 800);
    QuorvelDataPageTest view(page);
    EXPECT_EQ(view.counts(), QStringLiteral("全部(8) 未开始(4) 标注中(1) 已完成(2) 已审核(1)"));

    view.filter(1); // 标注中: Alice's third series
    ASSERT_EQ(view.selectedName(), QStringLiteral("Alice"));
    // 完成标注 on the work page, then the main window brings the data page back.
    ASSERT_TRUE(seg->setSegStatus(ids[0][2], QuorvelDataManager::Completed));
    page.refreshData();
    EXPECT_EQ(view.selectedName(), QStringLiteral("Alice"));
    EXPECT_EQ(page.cards().size(), 5);
    EXPECT_TRUE(view.hint()->isHidden()) << view.hint()->text().toStdString();
    EXPECT_EQ(view.counts(), QStringLiteral("全部(8) 未开始(4) 标注中(0) 已完成(3) 已审核(1)"));
}

TEST_F(DataPage, LiveStatusChangesTouchOnlyTheShownStudyAndCardsReflowWithoutBeingRecreated)
{
    const QList<QStringList> ids = build(kStudies);
    // A child page: its width is not held at the top bar's minimum as a window's would be.
    QWidget host;
    host.resize(1400, 800);
    auto* pagePointer = new QuorvelDataPage(&host);
    QuorvelDataPage& page = *pagePointer;
    host.show();
    QuorvelDataPageTest view(page);
    view.searchFor(QStringLiteral("Alice"));
    ASSERT_EQ(page.cards().size(), 5);
    const QString before = view.counts();

    // Another study's series: nothing visible changes, not even the counts.
    ASSERT_TRUE(seg->setSegStatus(ids[1][0], S::Completed));
    EXPECT_EQ(view.counts(), before);
    // The shown study's series: its card and the counts follow.
    SeriesCardWidget* card = page.findCard(ids[0][3]);
    ASSERT_TRUE(card);
    ASSERT_TRUE(seg->setSegStatus(ids[0][3], S::Reviewed));
    EXPECT_EQ(card->statusLabel->text(), QStringLiteral("已审核"));
    EXPECT_EQ(view.counts(), QStringLiteral("全部(8) 未开始(2) 标注中(1) 已完成(3) 已审核(2)"));
    // The exported badge follows the series' data.
    QJsonObject data = seg->getSegData(ids[0][3]);
    data.insert(QStringLiteral("anonymizedExported"), true);
    ASSERT_TRUE(seg->setSegData(ids[0][3], data));
    EXPECT_FALSE(card->exportedBadge->isHidden());

    // 431 -> 432 pixels of viewport: one column, then two; the same card objects.
    const QList<SeriesCardWidget*> cards = page.cards();
    int width = 800;
    for (int attempt = 0; attempt < 5; ++attempt) {
        page.resize(width, 700);
        QApplication::processEvents();
        width += 431 - view.scroll()->viewport()->width();
    }
    ASSERT_EQ(view.scroll()->viewport()->width(), 431);
    const auto columnsUsed = [&] {
        int columns = 0;
        for (SeriesCardWidget* c : page.cards()) {
            int row, column, rs, cs;
            view.grid()->getItemPosition(view.grid()->indexOf(c), &row, &column, &rs, &cs);
            columns = std::max(columns, column + 1);
        }
        return columns;
    };
    EXPECT_EQ(columnsUsed(), 1);
    page.resize(page.width() + 1, 700);
    QApplication::processEvents();
    ASSERT_EQ(view.scroll()->viewport()->width(), 432);
    EXPECT_EQ(columnsUsed(), 2);
    EXPECT_EQ(page.cards(), cards);
}

vtkSmartPointer<vtkImageData> gradeVolume();

struct CardCase
{
    int status;
    const char* statusText;
    const char* colour;
    const char* primary;
    const char* secondary; // empty: hidden
    bool barShown;
    int bar;
    const char* maskLine;
};

TEST_F(DataPage, CardsShowEachStatusWithItsTextsColoursButtonsAndMaskShare)
{
    const QList<QStringList> ids = build({{"Dora", "P4", "Neck", "CT", {S::Pending}}});
    const QString id = ids[0][0];
    // Three masks of which two are completed: 66 (truncated), "2/3 Mask完成" while the work goes
    // on; a finished series (completed, reviewed) has all its masks done.
    QJsonArray masks;
    for (const char* status : {"completed", "active", "completed"})
        masks.append(QJsonObject{{QStringLiteral("status"), QString::fromLatin1(status)}});
    ASSERT_TRUE(seg->setSegData(id, QJsonObject{{QStringLiteral("masks"), masks}}));
    Series record = DataManager::instance()->getSeriesList().first();
    record.seriesDescription.clear();

    const CardCase cases[] = {
        {0, "未开始", "#888888", "开始标注", "", false, 0, ""},
        {1, "标注中", "#F39C12", "继续标注", "", true, 66, "2/3 Mask完成"},
        {2, "已完成", "#2ECC71", "查看结果", "审核通过", true, 100, "3/3 Mask完成"},
        {3, "已审核", "#3498DB", "查看结果", "重新标注", true, 100, "3/3 Mask完成"},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.statusText);
        SeriesCardWidget card;
        card.setSeriesInfo(record);
        card.setStatus(c.status);
        card.updateMaskProgress();
        EXPECT_EQ(card.titleLabel->text(), QStringLiteral("未知序列"));
        EXPECT_EQ(card.statusLabel->text(), QString::fromUtf8(c.statusText));
        EXPECT_TRUE(card.statusLabel->styleSheet().contains(QLatin1String(c.colour)));
        EXPECT_EQ(card.primaryButton->text(), QString::fromUtf8(c.primary));
        EXPECT_EQ(card.secondaryButton->isHidden(), QByteArray(c.secondary).isEmpty());
        if (!card.secondaryButton->isHidden())
            EXPECT_EQ(card.secondaryButton->text(), QString::fromUtf8(c.secondary));
        EXPECT_EQ(!card.progressBar->isHidden(), c.barShown);
        EXPECT_EQ(card.progressBar->value(), c.bar);
        EXPECT_EQ(card.maskProgressLabel->text(), QString::fromUtf8(c.maskLine));
        EXPECT_EQ(card.thumbnailLabel->text(), QStringLiteral("无预览"));
    }
    // Pending -> Completed while shown keeps the bar hidden; an unknown status changes nothing.
    SeriesCardWidget card;
    card.setSeriesInfo(record);
    card.setStatus(0);
    card.setStatus(2);
    EXPECT_TRUE(card.progressBar->isHidden());
    card.setStatus(7);
    EXPECT_EQ(card.statusLabel->text(), QStringLiteral("已完成"));
    EXPECT_EQ(card.getStatus(), 7);
    // The thumbnail of the DICOM image replaces "无预览"; a double click only emits.
    card.resize(220, 310);
    card.loadThumbnail();
    EXPECT_TRUE(card.hasThumbnail());
    QSignalSpy doubleClicks(&card, &SeriesCardWidget::doubleClicked);
    QSignalSpy starts(&card, &SeriesCardWidget::startSegRequested);
    QTest::mouseDClick(&card, Qt::LeftButton);
    EXPECT_EQ(doubleClicks.size(), 1);
    EXPECT_EQ(starts.size(), 0);

    // A volume series without its PNG falls back to the file, which is no DICOM: "无预览" stays.
    const QString volumeFolder = sourceFolder(QStringLiteral("card_volume"));
    ASSERT_TRUE(writeVolumeToFormat(gradeVolume(), volumeFolder + QStringLiteral("/plain.nii.gz"), QStringLiteral("nifti")));
    ASSERT_TRUE(DataManager::instance()->importNonDicomFileToDatabase(volumeFolder + QStringLiteral("/plain.nii.gz")));
    DataManager::instance()->loadDatabase();
    Series volume;
    for (const Series& s : DataManager::instance()->getSeriesList()) {
        if (s.volumeFormat == QLatin1String("nifti"))
            volume = s;
    }
    ASSERT_FALSE(volume.seriesId.isEmpty());
    SeriesCardWidget volumeCard;
    volumeCard.resize(220, 310);
    volumeCard.setSeriesInfo(volume);
    volumeCard.loadThumbnail();
    EXPECT_FALSE(volumeCard.hasThumbnail());
    EXPECT_EQ(volumeCard.thumbnailLabel->text(), QStringLiteral("无预览"));
}

TEST_F(DataPage, DeletionAsksFirstKeepsOriginalsOfAFolderImportAndSelectsTheNextStudy)
{
    // A folder import keeps its files where they are; deleting the series must leave them.
    const QString folder = sourceFolder(QStringLiteral("delete_originals"));
    DicomFileSpec spec;
    spec.patientName = "Zed";
    spec.patientId = "P9";
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    QStringList originals;
    for (int i = 1; i <= 3; ++i) {
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i);
        originals << folder + QStringLiteral("/IM%1").arg(i);
        ASSERT_TRUE(writeDicomFile(originals.last(), spec));
    }
    const QList<QStringList> ids = build({{"Amy", "P8", "Knee", "MR", {S::Pending}}});
    // Imported a day earlier, so the folder's study is the newest.
    ASSERT_TRUE(execSql(QStringLiteral("UPDATE Study SET createTime = '2020-01-01T10:00:00'")));
    DataManager::instance()->loadDatabase();
    QuorvelDataPage page;
    page.show();
    QuorvelDataPageTest view(page);
    page.importDirectory(folder);
    for (int i = 0; i < 500 && page.isImporting(); ++i)
        QTest::qWait(20);
    ASSERT_FALSE(page.isImporting());
    ASSERT_EQ(view.selectedName(), QStringLiteral("Zed")); // the newest study
    ASSERT_EQ(page.cards().size(), 1);
    const QString zedSeries = QString::fromLatin1(spec.seriesUid);

    // No: nothing happens.
    {
        ModalAnswerer answerer([](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::No)->click();
        });
        page.cards().first()->moreMenu->actions().at(1)->trigger();
        ASSERT_EQ(answerer.boxes, QStringList{QStringLiteral("删除序列|确定要删除该序列及其所有数据吗？此操作不可恢复。")});
    }
    EXPECT_EQ(rowCount(QStringLiteral("Series")), 2);
    // Yes, from the card's own menu: the card outlives its handler, the study goes, the next is
    // selected, the originals stay.
    {
        ModalAnswerer answerer(answerMessageBox);
        QPointer<SeriesCardWidget> card = page.cards().first();
        card->moreMenu->actions().at(1)->trigger();
        EXPECT_TRUE(card); // deleted later
        EXPECT_EQ(answerer.boxes.size(), 1);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Series WHERE seriesId = ?"), {zedSeries}), QStringLiteral("0"));
    EXPECT_EQ(view.rows(), QStringLiteral("Amy:1"));
    EXPECT_EQ(view.selectedName(), QStringLiteral("Amy"));
    for (const QString& original : originals)
        EXPECT_TRUE(QFile::exists(original)) << original.toStdString();
    // Deleting the last series of the last study leaves the hint.
    {
        ModalAnswerer answerer(answerMessageBox);
        page.cards().first()->moreMenu->actions().at(1)->trigger();
    }
    EXPECT_EQ(view.table()->rowCount(), 0);
    EXPECT_FALSE(view.hint()->isHidden());
    EXPECT_EQ(view.hint()->text(), QStringLiteral("请选择左侧患者查看序列"));
    QApplication::processEvents();
    Q_UNUSED(ids);
}

// A 5 x 3 x 5 volume, voxel = 10 z + x % 2: its middle slice (z 2) maps to the greys
// trunc(20 * 255 / 41) = 124 and trunc(21 * 255 / 41) = 130 by column parity (kept by flips).
vtkSmartPointer<vtkImageData> gradeVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(5, 3, 5);
    image->AllocateScalars(VTK_SHORT, 1);
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                *static_cast<short*>(image->GetScalarPointer(x, y, z)) = short(10 * z + x % 2);
    return image;
}

namespace {

QString seriesOfFile(const QString& fileName)
{
    for (const Images& image : DataManager::instance()->getImagesList()) {
        if (QFileInfo(image.filePath).fileName() == fileName)
            return image.seriesId;
    }
    return {};
}

} // namespace

TEST_F(DataPage, ImportsFoldersArchivesAndVolumesWithThumbnailsInTheirOwnSeriesFolders)
{
    QuorvelDataPage page;
    page.show();
    QuorvelDataPageTest view(page);

    // A folder of DCMTK-written files plus a text file.
    const QString folder = sourceFolder(QStringLiteral("import_folder"));
    DicomFileSpec spec;
    spec.patientName = "Folder^Patient";
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    for (int i = 1; i <= 3; ++i) {
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i);
        ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/sub/IM%1").arg(i), spec));
    }
    QFile text(folder + QStringLiteral("/readme.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    page.importDirectory(folder);
    EXPECT_TRUE(page.isImporting());
    for (int i = 0; i < 500 && page.isImporting(); ++i)
        QTest::qWait(20);
    ASSERT_FALSE(page.isImporting());
    EXPECT_EQ(view.status()->text(), QStringLiteral("数据加载完成"));
    EXPECT_EQ(sqlite(DataManager::getDatabaseRootPath() + QStringLiteral("/database.sqlite"),
                     QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId = '%1'").arg(QString::fromLatin1(spec.seriesUid))),
              QStringLiteral("3"));
    EXPECT_EQ(view.selectedName(), QStringLiteral("Folder Patient")); // shown as people write it

    // Two encrypted archives (ZipCrypto, AES-256), each opened at the second attempt.
    const QString zipFolder = sourceFolder(QStringLiteral("import_zip"));
    QStringList archives;
    QStringList zipSeries;
    for (const char* kind : {"zipcrypto", "aes"}) {
        DicomFileSpec zipped;
        zipped.patientName = QByteArray("Zip^") + kind;
        zipped.studyUid = uniqueUid();
        zipped.seriesUid = uniqueUid();
        zipped.sopUid = uniqueUid();
        const QString staging = zipFolder + QStringLiteral("/") + QLatin1String(kind);
        ASSERT_TRUE(writeDicomFile(staging + QStringLiteral("/slice.dcm"), zipped));
        const QString archive = zipFolder + QStringLiteral("/%1.ZIP").arg(QLatin1String(kind));
        const bool made = QByteArray(kind) == "aes"
                              ? runProgram(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"),
                                                                  QStringLiteral("-mem=AES256"), QStringLiteral("-psecret"),
                                                                  archive, staging + QStringLiteral("/slice.dcm")})
                              : runProgram(QStringLiteral("zip"), {QStringLiteral("-j"), QStringLiteral("-P"),
                                                                   QStringLiteral("secret"), archive,
                                                                   staging + QStringLiteral("/slice.dcm")});
        ASSERT_TRUE(made) << kind;
        archives << archive;
        zipSeries << QString::fromLatin1(zipped.seriesUid);
    }
    // A broken "DICOM" file counts as failed.
    QFile broken(zipFolder + QStringLiteral("/broken.dcm"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("DICM? no");
    broken.close();

    // Wrong passwords that the quick check refuses, so that each archive is asked for again.
    const QStringList wrongPasswords = {passwordTheQuickCheckRefuses(archives[0]),
                                        passwordTheQuickCheckRefuses(archives[1])};
    ASSERT_FALSE(wrongPasswords.contains(QString()));

    QStringList prompts;
    QString refusal;
    bool threadDuringPrompt = true;
    int answered = 0;
    {
        ModalAnswerer answerer([&](QWidget* modal) {
            if (auto* input = qobject_cast<QInputDialog*>(modal)) {
                prompts << input->labelText();
                if (answered == 0) {
                    // A second import asked for while the password dialog is open is refused.
                    page.importDirectory(folder);
                    refusal = view.status()->text();
                    threadDuringPrompt = view.loadThreadRunning();
                }
                input->setTextValue(answered % 2 == 0 ? wrongPasswords.value(answered / 2) : QStringLiteral("secret"));
                ++answered;
                input->accept();
            } else {
                answerMessageBox(modal);
            }
        });
        page.importFiles({archives[0], archives[1], broken.fileName()});
        EXPECT_EQ(answerer.boxes.size(), 2); // one wrong password each
    }
    EXPECT_EQ(prompts, (QStringList{QStringLiteral("压缩包 zipcrypto.ZIP 已加密，请输入密码："),
                                    QStringLiteral("压缩包 zipcrypto.ZIP 已加密，请输入密码："),
                                    QStringLiteral("压缩包 aes.ZIP 已加密，请输入密码："),
                                    QStringLiteral("压缩包 aes.ZIP 已加密，请输入密码：")}));
    EXPECT_EQ(refusal, QStringLiteral("数据加载正在进行中，请稍候..."));
    EXPECT_FALSE(threadDuringPrompt);
    EXPECT_EQ(view.status()->text(), QStringLiteral("数据导入完成（1个文件导入失败）"));
    for (const QString& id : zipSeries)
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId = ?"), {id}), QStringLiteral("1"));
    EXPECT_TRUE(QDir(ZipDicomImporter::defaultExtractRoot()).entryList({QStringLiteral("Zerova_ZipImport_*")}, QDir::Dirs).isEmpty());

    // Volumes "a.nii.gz" and "data.nii.gz": each thumbnail in its own series' folder.
    const QString volumeFolder = sourceFolder(QStringLiteral("import_volumes"));
    const auto volume = gradeVolume();
    ASSERT_TRUE(writeVolumeToFormat(volume, volumeFolder + QStringLiteral("/data.nii.gz"), QStringLiteral("nifti")));
    ASSERT_TRUE(writeVolumeToFormat(volume, volumeFolder + QStringLiteral("/a.nii.gz"), QStringLiteral("nifti")));
    page.importFiles({volumeFolder + QStringLiteral("/data.nii.gz"), volumeFolder + QStringLiteral("/a.nii.gz")});
    EXPECT_EQ(view.status()->text(), QStringLiteral("数据导入完成"));
    const QString thumbRoot = DataManager::instance()->getThumbnailRootPath();
    for (const char* name : {"a.nii.gz", "data.nii.gz"}) {
        SCOPED_TRACE(name);
        const QString series = seriesOfFile(QLatin1String(name));
        ASSERT_FALSE(series.isEmpty());
        const QDir dir(thumbRoot + QLatin1Char('/') + MaskFolderStore::folderName(series));
        EXPECT_EQ(dir.entryList({QStringLiteral("*.png")}, QDir::Files),
                  QStringList{QFileInfo(QLatin1String(name)).completeBaseName() + QStringLiteral(".png")});
        const QImage png(dir.filePath(QFileInfo(QLatin1String(name)).completeBaseName() + QStringLiteral(".png")));
        ASSERT_EQ(png.size(), QSize(5, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(qGray(png.pixel(x, y)), x % 2 ? 130 : 124) << x << "," << y;
    }
    // The volume's card shows its picture.
    view.searchFor(QStringLiteral("NONDICOM"));
    view.searchFor(QString());
    for (int row = 0; row < view.table()->rowCount(); ++row) {
        view.table()->selectRow(row);
        for (SeriesCardWidget* card : page.cards()) {
            if (card->getSeriesId() == seriesOfFile(QStringLiteral("a.nii.gz"))) {
                card->loadThumbnail();
                EXPECT_TRUE(card->hasThumbnail());
            }
        }
    }
}

TEST_F(DataPage, VolumeThumbnailsUseTheMiddleSliceAndRefuseUnknownFiles)
{
    const QString folder = sourceFolder(QStringLiteral("thumbs"));
    auto flat = vtkSmartPointer<vtkImageData>::New();
    flat->SetDimensions(4, 2, 1);
    flat->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::fill_n(static_cast<unsigned char*>(flat->GetScalarPointer()), 8, 7);
    ASSERT_TRUE(writeVolumeToFormat(flat, folder + QStringLiteral("/FLAT.NII.GZ"), QStringLiteral("nifti")));
    ASSERT_TRUE(writeVolumeToFormat(gradeVolume(), folder + QStringLiteral("/grade.mha"), QStringLiteral("mha")));

    // One slice, all one value: all black; upper-case endings are recognised.
    const QString flatPng = seg->generateNonDicomThumbnail(folder + QStringLiteral("/FLAT.NII.GZ"), QStringLiteral("1.2.3"));
    ASSERT_FALSE(flatPng.isEmpty());
    EXPECT_TRUE(flatPng.endsWith(QStringLiteral("/1.2.3/FLAT.NII.png")));
    const QImage black(flatPng);
    EXPECT_EQ(qGray(black.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(black.pixel(3, 1)), 0);
    const QImage grade(seg->generateNonDicomThumbnail(folder + QStringLiteral("/grade.mha"), QStringLiteral("1.2.4")));
    EXPECT_EQ(qGray(grade.pixel(1, 0)), 130);
    // A hostile UID stays inside the thumbnail root; unknown endings fail.
    const QString hostile = seg->generateNonDicomThumbnail(folder + QStringLiteral("/grade.mha"), QStringLiteral("../../x"));
    ASSERT_FALSE(hostile.isEmpty());
    EXPECT_TRUE(QFileInfo(hostile).absoluteFilePath().startsWith(
        QFileInfo(DataManager::instance()->getThumbnailRootPath()).absoluteFilePath() + QLatin1Char('/')));
    EXPECT_FALSE(hostile.contains(QStringLiteral("..")));
    EXPECT_TRUE(seg->generateNonDicomThumbnail(folder + QStringLiteral("/grade.txt"), QStringLiteral("1.2.5")).isEmpty());
    EXPECT_TRUE(seg->generateNonDicomThumbnail(folder + QStringLiteral("/missing.nii"), QStringLiteral("1.2.5")).isEmpty());
}

// The volume file's copy and thumbnail and an archive's extraction run on the background pool
// while the window handles its events: with every thread of the pool held, the window goes on
// serving a timer, whose 50th turn lets the pool go; the import then ends with its rows and
// picture. Done on the GUI thread, each would have held the window for its whole length (a
// volume is hundreds of megabytes) and the timer would not have come to its 50th turn.
TEST_F(DataPage, VolumeFilesAndArchivesAreCopiedReadAndExtractedWhileTheWindowAnswers)
{
    QuorvelDataPage page;
    page.show();
    QuorvelDataPageTest view(page);
    const QString folder = sourceFolder(QStringLiteral("served"));
    ASSERT_TRUE(
        writeVolumeToFormat(gradeVolume(), folder + QStringLiteral("/ct.nii.gz"), QStringLiteral("nifti")));
    ASSERT_TRUE(
        writeVolumeToFormat(gradeVolume(), folder + QStringLiteral("/thumb.mha"), QStringLiteral("mha")));
    DicomFileSpec zipped;
    zipped.studyUid = uniqueUid();
    zipped.seriesUid = uniqueUid();
    zipped.sopUid = uniqueUid();
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/zip/slice.dcm"), zipped));
    ASSERT_TRUE(
        runProgram(QStringLiteral("zip"), {QStringLiteral("-jq"), folder + QStringLiteral("/study.zip"),
                                           folder + QStringLiteral("/zip/slice.dcm")}));

    struct Row
    {
        const char* what;
        std::function<void()> call;
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"导入文件: a volume file", [&] { page.importFiles({folder + QStringLiteral("/ct.nii.gz")}); },
         [&] {
             EXPECT_EQ(view.status()->text(), QStringLiteral("数据导入完成"));
             const QString series = seriesOfFile(QStringLiteral("ct.nii.gz"));
             ASSERT_FALSE(series.isEmpty());
             EXPECT_TRUE(QFileInfo::exists(DataManager::instance()->getThumbnailRootPath() +
                                           QLatin1Char('/') + MaskFolderStore::folderName(series) +
                                           QStringLiteral("/ct.nii.png")));
         }},
        {"导入文件: a ZIP archive", [&] { page.importFiles({folder + QStringLiteral("/study.zip")}); },
         [&] {
             EXPECT_EQ(view.status()->text(), QStringLiteral("数据导入完成"));
             EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId = ?"),
                              {QString::fromLatin1(zipped.seriesUid)}),
                       QStringLiteral("1"));
         }},
        {"a volume's thumbnail alone",
         [&] {
             EXPECT_FALSE(seg->generateNonDicomThumbnail(folder + QStringLiteral("/thumb.mha"),
                                                         QStringLiteral("1.2.9"))
                              .isEmpty());
         },
         [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool watchdog = false;
        EXPECT_GE(turnsWhilePoolHeld(BackgroundPool::instance(), row.call, 50, &watchdog), 50)
            << "the window was held";
        EXPECT_FALSE(watchdog);
        row.check();
    }
}

TEST_F(DataPage, PageDestroyedDuringAFolderImportStopsItsReaderAndImportsNothing)
{
    const QString folder = sourceFolder(QStringLiteral("interrupted"));
    DicomFileSpec spec;
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    for (int i = 1; i <= 200; ++i) {
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i);
        ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/IM%1").arg(i), spec));
    }
    {
        QuorvelDataPage page;
        page.importDirectory(folder);
        ASSERT_TRUE(page.isImporting());
    } // the destructor stops the reader and waits for its thread
    QApplication::processEvents();
    EXPECT_EQ(rowCount(QStringLiteral("Series")), 0);
    EXPECT_TRUE(DataManager::instance()->getTempSeriesList().isEmpty());
    // A new page imports the same folder completely.
    QuorvelDataPage page;
    page.importDirectory(folder);
    for (int i = 0; i < 1000 && page.isImporting(); ++i)
        QTest::qWait(20);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId = ?"), {QString::fromLatin1(spec.seriesUid)}),
              QStringLiteral("200"));
}

TEST_F(DataPage, ScreenshotOfStudiesWithStatusesAndThumbnails)
{
    build(kStudies);
    ASSERT_TRUE(execSql(QStringLiteral("UPDATE Study SET createTime = '2020-01-01T10:00:00'")));
    DataManager::instance()->loadDatabase();
    // Larger pictures for the DICOM thumbnails of the first study.
    const QString volumeFolder = sourceFolder(QStringLiteral("shot_volume"));
    auto ball = vtkSmartPointer<vtkImageData>::New();
    ball->SetDimensions(64, 64, 9);
    ball->AllocateScalars(VTK_SHORT, 1);
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                *static_cast<short*>(ball->GetScalarPointer(x, y, z)) =
                    short((x - 32) * (x - 32) + (y - 20) * (y - 20) < 300 ? 1000 : x * 4);
    ASSERT_TRUE(writeVolumeToFormat(ball, volumeFolder + QStringLiteral("/ball.nii.gz"), QStringLiteral("nifti")));

    QuorvelDataPage page;
    page.resize(1400, 900);
    page.show();
    page.importFiles({volumeFolder + QStringLiteral("/ball.nii.gz")});
    QuorvelDataPageTest view(page);
    ASSERT_EQ(page.cards().size(), 1); // the newest study: the volume
    QTest::qWait(200);
    EXPECT_TRUE(page.cards().first()->hasThumbnail());
    const QImage volumeShot = page.grab().toImage();

    view.searchFor(QStringLiteral("Alice"));
    view.searchFor(QString()); // all studies listed, Alice's selected again below
    for (int row = 0; row < view.table()->rowCount(); ++row) {
        if (view.table()->item(row, 2)->text() == QLatin1String("Alice"))
            view.table()->selectRow(row);
    }
    ASSERT_EQ(page.cards().size(), 5);
    QTest::qWait(400); // thumbnails arrive 50 ms apart
    for (SeriesCardWidget* card : page.cards())
        EXPECT_TRUE(card->hasThumbnail()) << card->getSeriesId().toStdString();
    const QString folder = qEnvironmentVariable("ZEROVA_SCREENSHOT_DIR", testRoot());
    EXPECT_TRUE(page.grab().save(folder + QStringLiteral("/data_page.png")));
    EXPECT_TRUE(volumeShot.save(folder + QStringLiteral("/data_page_volume.png")));
}
