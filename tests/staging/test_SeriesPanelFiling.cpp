// Staged images filed as derived series of the panel's study and exported as PNG files: the
// files keep the patient and study of the study's own images with a new series UID and the
// staged plane (read back with dcmdump and dciodvfy), the rows are read with sqlite3, a failed
// image or row loses no staged image, and no series folder or PNG file overwrites another.
#include "SeriesPanelFixtures.h"
#include "StagingTestSupport.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "staging/DerivedSeriesManager.h"
#include "staging/ImageStorageWidget.h"
#include "staging/SeriesBrowserWidget.h"
#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace zerova::test;
using StoredImage = ImageStorageWidget::StoredImage;

namespace {

QString databaseFile()
{
    return DataManager::getDatabaseRootPath() + QStringLiteral("/database.sqlite");
}

QList<Series> derivedSeries(const QString& studyId)
{
    QList<Series> result;
    DataManager* data = DataManager::instance();
    for (const Series& series : data->getSeriesList() + data->getTempSeriesList())
        if (series.studyId == studyId && series.isDerived)
            result << series;
    return result;
}

QStringList filesOf(const QString& seriesId)
{
    QStringList files;
    for (const Images& image : DataManager::instance()->getImagesList(seriesId))
        files << image.filePath;
    return files;
}

// A raw 16 x 8 slice (value 40 + column) staged with a plane of its own.
void stageRaw(Sidelist2D& panel, const QString& source, const QString& position, const QString& orientation,
              double windowWidth = 400, double windowCenter = 40)
{
    QList<short> pixels;
    for (int i = 0; i < 16 * 8; ++i)
        pixels << short(40 + i % 16);
    panel.addStoredRawImage(pixels, 16, 8, windowWidth, windowCenter, position, orientation,
                            QStringLiteral("0.7\\0.6"), 2.0, QStringLiteral("MR"), QString(), source,
                            QStringLiteral("raw"));
}

void convertAll(Sidelist2D& panel, const Answers& answers, QStringList* boxes = nullptr)
{
    auto answerer = answerWith(answers);
    panel.storageWidget()->onConvertToSeriesClicked();
    if (boxes)
        *boxes = answerer->boxes;
}

class SeriesFiling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        study = makePanelStudy();
        panel = makePanel(study.studyId);
    }
    PanelStudy study;
    std::unique_ptr<Sidelist2D> panel;
};

} // namespace

TEST_F(SeriesFiling, ThreeCapturesBecomeOneSeriesOfTheSamePatientAndStudy)
{
    for (QRgb colour : {0xff0000u, 0x00ff00u, 0x0000ffu})
        panel->addStoredImage(capture(40, 30, colour), study.ct.seriesId, QStringLiteral("cap"));
    convertAll(*panel, Answers());

    const QList<Series> created = derivedSeries(study.studyId);
    ASSERT_EQ(created.size(), 1);
    const QString uid = created.first().seriesId;
    EXPECT_NE(uid, study.ct.seriesId);
    EXPECT_EQ(created.first().seriesDescription, QStringLiteral("[截图] Test"));
    EXPECT_EQ(panel->storageWidget()->imageCount(), 0);
    EXPECT_EQ(panel->seriesBrowser()->getSelectedSeriesIds(), QStringList{uid});

    const QString db = databaseFile();
    EXPECT_EQ(sqlite(db, QStringLiteral("SELECT modality, seriesDescription, isDerived, numberOfSeriesRelatedInstances"
                                        " FROM Series WHERE seriesId = '%1'")
                             .arg(uid)),
              QStringLiteral("SC|[截图] Test|1|3"));
    EXPECT_EQ(sqlite(db, QStringLiteral("SELECT group_concat(instanceNumber) FROM (SELECT instanceNumber FROM Images"
                                        " WHERE seriesId = '%1' ORDER BY filePath)")
                             .arg(uid)),
              QStringLiteral("1,2,3"));

    QStringList files = filesOf(uid);
    files.sort();
    ASSERT_EQ(files.size(), 3);
    const QFileInfo folder(QFileInfo(files.first()).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Screenshot_\\d{13}$")).match(folder.fileName()).hasMatch());
    EXPECT_EQ(folder.dir().dirName(), QStringLiteral("Screenshots"));
    for (int i = 0; i < 3; ++i) {
        const QString& file = files.at(i);
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("IMG_0000%1.dcm").arg(i + 1));
        EXPECT_EQ(dumpValue(file, QStringLiteral("0010,0010")), QStringLiteral("Test^Patient"));
        EXPECT_EQ(dumpValue(file, QStringLiteral("0010,0020")), QStringLiteral("P1"));
        EXPECT_EQ(dumpValue(file, QStringLiteral("0020,000d")), study.studyId);
        EXPECT_EQ(dumpValue(file, QStringLiteral("0020,000e")), uid);
        EXPECT_EQ(dumpValue(file, QStringLiteral("0008,0018")),
                  sqlite(db, QStringLiteral("SELECT sopInstanceUid FROM Images WHERE filePath = '%1'").arg(file)));
        EXPECT_EQ(stagingtest::dciodvfyErrors(file), QStringList());
    }
}

TEST_F(SeriesFiling, ARawSliceKeepsItsPlaneAndTheFailedCaptureStaysStaged)
{
    stageRaw(*panel, study.mr.seriesId, QStringLiteral("10\\-20\\30"), QStringLiteral("0\\1\\0\\0\\0\\-1"));
    panel->addStoredImage(QImage(), study.ct.seriesId, QStringLiteral("null"));
    panel->addStoredImage(capture(20, 20, 0xffffffu), study.ct.seriesId, QStringLiteral("cap"));
    ASSERT_EQ(panel->storageWidget()->imageCount(), 3);
    Answers answers;
    answers.name = QStringLiteral("Plane [MPR]");
    convertAll(*panel, answers);

    const QList<Series> created = derivedSeries(study.studyId);
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first().seriesDescription, QStringLiteral("Plane [MPR]"));
    QStringList files = filesOf(created.first().seriesId);
    files.sort();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files.at(0).endsWith(QStringLiteral("IMG_00001.dcm")));
    EXPECT_TRUE(files.at(1).endsWith(QStringLiteral("IMG_00003.dcm")));
    EXPECT_TRUE(stagingtest::logText().contains(QStringLiteral("图像: 2/3")));

    const QString raw = files.at(0);
    EXPECT_EQ(dumpValue(raw, QStringLiteral("0020,0037")), QStringLiteral("0\\1\\0\\0\\0\\-1"));
    EXPECT_EQ(dumpValue(raw, QStringLiteral("0020,0032")), QStringLiteral("10\\-20\\30"));
    EXPECT_EQ(dumpValue(raw, QStringLiteral("0028,0010")), QStringLiteral("8"));
    EXPECT_EQ(dumpValue(raw, QStringLiteral("0010,0010")), QStringLiteral("Test^Patient"));
    EXPECT_EQ(dumpValue(raw, QStringLiteral("0020,000d")), study.studyId);
    EXPECT_EQ(stagingtest::dciodvfyErrors(raw), QStringList());

    // Only the written images left the staging area.
    const QList<StoredImage> left = panel->storageWidget()->getAllImages();
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().image.isNull());
    EXPECT_EQ(left.first().description, QStringLiteral("null"));
}

TEST_F(SeriesFiling, ARefusedRowCancelOrEmptyNameKeepEveryImageStaged)
{
    panel->addStoredImage(capture(20, 20, 0xff00ffu), study.ct.seriesId, QStringLiteral("a"));
    stageRaw(*panel, study.ct.seriesId, QStringLiteral("0\\0\\4"), QStringLiteral("1\\0\\0\\0\\1\\0"));
    const QString root =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Screenshots");
    const QStringList filesBefore = dicomFilesBelow(root);

    Answers cancelled;
    cancelled.createAccepted = false;
    convertAll(*panel, cancelled);
    Answers unnamed;
    unnamed.name.clear();
    QStringList boxes;
    convertAll(*panel, unnamed, &boxes);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("错误|序列名称不能为空")});

    ASSERT_TRUE(execSql(QStringLiteral("CREATE TRIGGER refuse_images BEFORE INSERT ON Images "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    convertAll(*panel, Answers(), &boxes);
    ASSERT_TRUE(execSql(QStringLiteral("DROP TRIGGER refuse_images")));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("错误|创建序列失败")});

    EXPECT_EQ(panel->storageWidget()->imageCount(), 2);
    EXPECT_TRUE(derivedSeries(study.studyId).isEmpty());
    EXPECT_EQ(sqlite(databaseFile(), QStringLiteral("SELECT count(*) FROM Series WHERE isDerived = 1")),
              QStringLiteral("0"));
    EXPECT_EQ(dicomFilesBelow(root), filesBefore);

    // Once the database takes rows again, the same images are filed.
    convertAll(*panel, Answers());
    EXPECT_EQ(derivedSeries(study.studyId).size(), 1);
    EXPECT_EQ(panel->storageWidget()->imageCount(), 0);
}

// One series per image under a frozen clock: every series gets a folder of its own.
ZEROVA_TEST_CHILD(frozenClockSeries)
{
    const PanelStudy study = makePanelStudy();
    auto panel = makePanel(study.studyId);
    const QString orientations[] = {"1\\0\\0\\0\\1\\0", "0\\1\\0\\0\\0\\-1", "1\\0\\0\\0\\0\\-1"};
    for (const QString& orientation : orientations)
        stageRaw(*panel, study.ct.seriesId, QStringLiteral("1\\2\\3"), orientation);
    Answers answers;
    answers.merge = false;
    convertAll(*panel, answers);
    QSet<QString> folders;
    int failures = 0;
    const QList<Series> created = derivedSeries(study.studyId);
    for (int i = 0; i < created.size(); ++i) {
        const QStringList files = filesOf(created.at(i).seriesId);
        if (files.size() != 1 || !files.first().endsWith(QStringLiteral("IMG_00001.dcm")))
            ++failures;
        else
            folders.insert(QFileInfo(files.first()).absolutePath());
        const QString expected = QStringLiteral("[截图] Test_%1").arg(i + 1);
        if (created.at(i).seriesDescription != expected
            || dumpValue(files.value(0), QStringLiteral("0020,0037")) != orientations[i])
            ++failures;
    }
    std::printf("series=%d folders=%d failures=%d now=%s\n", int(created.size()), int(folders.size()), failures,
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)));
    return created.size() == 3 && folders.size() == 3 && failures == 0 ? 0 : 1;
}

TEST(SeriesFilingClock, OneSeriesPerImageGetsAFolderEachUnderAFrozenClock)
{
    const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
    if (!QFileInfo::exists(library))
        GTEST_SKIP() << "libfaketime is not installed";
    const ChildResult child =
        runChild(QStringLiteral("frozenClockSeries"), {},
                 {QStringLiteral("LD_PRELOAD=") + library, QStringLiteral("FAKETIME=2026-03-01 14:25:30"),
                  QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1"), QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    EXPECT_EQ(child.exitCode, 0) << child.stdOut.toStdString() << child.stdErr.right(2000).toStdString();
    EXPECT_TRUE(child.stdOut.contains("now=2026-03-01T14:25:30.000")) << child.stdOut.toStdString();
}

TEST_F(SeriesFiling, TwelvePngFilesBesideExistingOnesAndTheClosePrompt)
{
    for (int i = 0; i < 12; ++i)
        stageRaw(*panel, study.ct.seriesId, QString(), QString(), 0, 0);
    const QString folder = testRoot() + QStringLiteral("/png-export");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // Files of the names the export may pick in the next seconds are there already.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList existing;
    for (int s = 0; s < 4; ++s) {
        const QString path = folder + QStringLiteral("/Export_%1_001.png")
                                          .arg(now.addSecs(s).toString(QStringLiteral("yyyyMMdd_hhmmss")));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
        existing << path;
    }
    {
        Answers answers;
        answers.chosenPath = folder;
        auto answerer = answerWith(answers);
        Q_EMIT panel->storageWidget()->exportRequested(panel->storageWidget()->getAllImages());
        ASSERT_EQ(answerer->boxes.size(), 1);
        EXPECT_TRUE(answerer->boxes.first().startsWith(QStringLiteral("导出成功|导出完成！\n\n成功: 12 张\n失败: 0 张")));
    }
    const QStringList pngs = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
    EXPECT_EQ(pngs.size(), 12 + 4);
    for (const QString& path : existing) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("keep"));
    }
    // Window 0 / 0 renders with 400 / 40: sample 40 is mid grey.
    const QString written = QDir(folder).filePath(pngs.filter(QRegularExpression(QStringLiteral("_012\\.png$"))).value(0));
    EXPECT_EQ(qGray(QImage(written).pixel(0, 0)), 127);
    EXPECT_EQ(panel->storageWidget()->imageCount(), 12); // an export keeps the staging area

    // The close prompt: a cancelled folder dialog keeps the images and the page; an export
    // that wrote every image lets the page close; cancelling keeps everything.
    const auto prompt = [&](const QString& button, const QString& path, QStringList* boxes = nullptr) {
        Answers answers;
        answers.boxButton = button;
        answers.chosenPath = path;
        auto answerer = answerWith(answers);
        const bool result = panel->promptHandleStorageOnClose();
        if (boxes)
            *boxes = answerer->boxes;
        return result;
    };
    QStringList boxes;
    EXPECT_FALSE(prompt(QStringLiteral("取消关闭"), QString(), &boxes));
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.first().startsWith(QStringLiteral("暂存区有未处理数据|暂存区有 12 张未处理图像 (占用 ")));
    EXPECT_FALSE(prompt(QStringLiteral("导出到文件夹"), QString()));
    EXPECT_EQ(panel->storageWidget()->imageCount(), 12);
    EXPECT_FALSE(prompt(QStringLiteral("转为序列"), QString(), &boxes));
    EXPECT_TRUE(boxes.contains(QStringLiteral("提示|转为序列功能开发中...")));
    EXPECT_TRUE(prompt(QStringLiteral("导出到文件夹"), folder));
    EXPECT_EQ(panel->storageWidget()->imageCount(), 0);
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size(), 12 + 4 + 12);
    EXPECT_TRUE(prompt(QString(), QString()));
}

// A coronal reformat as the MPR view stages it (top row first, position at the top-left pixel,
// rows along +x, columns down along -z) with an asymmetric pair of markers: the filed file puts
// the markers where its own geometry says (read back with pydicom), and a slice view of the file
// shows them where the staged slice had them.
TEST_F(SeriesFiling, ACoronalSliceIsFiledAsShownWithItsPlane)
{
    const int width = 40;
    const int height = 30;
    QList<short> pixels(width * height, short(0));
    pixels[6 * width + 25] = 2000; // bright marker: row 6, column 25
    pixels[20 * width + 3] = 1000; // dim marker: row 20, column 3
    panel->addStoredRawImage(pixels, width, height, 2000, 1000, QStringLiteral("-10\\5\\20"),
                             QStringLiteral("1\\0\\0\\0\\0\\-1"), QStringLiteral("0.5\\0.7"), 1.0,
                             QStringLiteral("CT"), study.studyId, study.ct.seriesId,
                             QStringLiteral("MPR 冠状位 原始数据 切片 3/30"));
    convertAll(*panel, Answers());
    const QList<Series> created = derivedSeries(study.studyId);
    ASSERT_EQ(created.size(), 1);
    const QString file = filesOf(created.first().seriesId).value(0);
    ASSERT_FALSE(file.isEmpty());

    // The patient coordinates of the brightest and of the dim marker, by the file's geometry.
    const QString script = QStringLiteral(
        "import sys, numpy, pydicom\n"
        "ds = pydicom.dcmread(sys.argv[1]); a = ds.pixel_array\n"
        "ipp = numpy.array([float(v) for v in ds.ImagePositionPatient])\n"
        "iop = [float(v) for v in ds.ImageOrientationPatient]; rs, cs = (float(v) for v in ds.PixelSpacing)\n"
        "def at(level):\n"
        "    r, c = numpy.argwhere(a == level)[0]\n"
        "    p = ipp + c * cs * numpy.array(iop[:3]) + r * rs * numpy.array(iop[3:])\n"
        "    return '%d,%d:%.2f,%.2f,%.2f' % (r, c, p[0], p[1], p[2])\n"
        "print(at(a.max()), at(1000))\n");
    const stagingtest::ToolResult read =
        stagingtest::runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    ASSERT_EQ(read.exitCode, 0) << read.output.toStdString();
    // Bright: x = -10 + 25 x 0.7, z = 20 - 6 x 0.5; dim: x = -10 + 3 x 0.7, z = 20 - 20 x 0.5.
    EXPECT_EQ(read.output.trimmed(), QByteArray("6,25:7.50,5.00,17.00 20,3:-7.90,5.00,10.00"));

    // Shown by a slice view: the bright marker in the upper right, the dim one lower left.
    DBSlicer slicer;
    slicer.AddSlicer(DBDataset::LoadFromFile(file));
    SlicerView view;
    view.resize(width * 8, height * 8);
    ASSERT_TRUE(view.InitSlicer(&slicer, 0));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grab().toImage();
    saveShot(&view, QStringLiteral("series_panel_coronal_file.png"));
    view.ClearDataReferences();
    // 28 x 15 mm fitted to 320 pixels wide: 80/7 pixels a millimetre, the image 171 pixels high
    // from y = 34. The bright marker's centre, and where a mirrored or upside-down file would
    // put it.
    const double scale = 320.0 / 28.0;
    const int x = int(25.5 * 0.7 * scale);
    const int y = int((240 - 15 * scale) / 2 + 6.5 * 0.5 * scale);
    EXPECT_GT(qGray(shot.pixel(x, y)), 150) << x << "," << y;
    EXPECT_LT(qGray(shot.pixel(shot.width() - 1 - x, y)), 40);
    EXPECT_LT(qGray(shot.pixel(x, shot.height() - 1 - y)), 40);
}

// Deleting a filed derived series removes what the system made for it: its rows, its temporary
// records, its DICOM files (which carry the patient's name and id) and its "Screenshot_<ms>"
// folder; another filed series of the study keeps its files and folder, and a file the user put
// into the deleted series' folder stays with that folder.
TEST_F(SeriesFiling, DeletingAFiledSeriesRemovesItsFilesFolderAndRecordsOnly)
{
    for (QRgb colour : {0xff0000u, 0x00ff00u, 0x0000ffu, 0xffffffu})
        panel->addStoredImage(capture(24, 16, colour), study.ct.seriesId, QStringLiteral("cap"));
    convertAll(*panel, Answers());
    QTest::qWait(5); // the next folder gets another millisecond in its name
    panel->addStoredImage(capture(24, 16, 0x808080u), study.ct.seriesId, QStringLiteral("kept"));
    convertAll(*panel, Answers());
    const QList<Series> created = derivedSeries(study.studyId);
    ASSERT_EQ(created.size(), 2);
    const bool firstIsFour = filesOf(created.at(0).seriesId).size() == 4;
    const QString gone = created.at(firstIsFour ? 0 : 1).seriesId;
    const QString kept = created.at(firstIsFour ? 1 : 0).seriesId;
    const QStringList goneFiles = filesOf(gone);
    const QStringList keptFiles = filesOf(kept);
    ASSERT_EQ(goneFiles.size(), 4);
    ASSERT_EQ(keptFiles.size(), 1);
    ASSERT_EQ(DataManager::instance()->getTempImagesList(gone).size(), 4);
    const QString goneFolder = QFileInfo(goneFiles.first()).absolutePath();
    const QString keptFolder = QFileInfo(keptFiles.first()).absolutePath();
    ASSERT_NE(goneFolder, keptFolder);

    ASSERT_TRUE(panel->deleteDerivedSeries(gone));
    DataManager* data = DataManager::instance();
    for (const QString& file : goneFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(goneFolder));
    EXPECT_TRUE(data->getImagesList(gone).isEmpty());
    EXPECT_TRUE(data->getTempImagesList(gone).isEmpty());
    bool found = true;
    DerivedSeriesManager::findSeries(gone, &found);
    EXPECT_FALSE(found);
    const QString db = databaseFile();
    EXPECT_EQ(sqlite(db, QStringLiteral("SELECT count(*) FROM Series WHERE seriesId = '%1'").arg(gone)), QStringLiteral("0"));
    EXPECT_EQ(sqlite(db, QStringLiteral("SELECT count(*) FROM Images WHERE seriesId = '%1'").arg(gone)), QStringLiteral("0"));

    EXPECT_TRUE(QFileInfo::exists(keptFiles.first()));
    EXPECT_EQ(filesOf(kept), keptFiles);
    EXPECT_EQ(data->getTempImagesList(kept).size(), 1);

    // A file the user left in a series' folder is not the system's: it and the folder stay.
    panel->addStoredImage(capture(24, 16, 0x404040u), study.ct.seriesId, QStringLiteral("third"));
    QTest::qWait(5);
    convertAll(*panel, Answers());
    const QList<Series> now = derivedSeries(study.studyId);
    ASSERT_EQ(now.size(), 2);
    const QString third = now.at(0).seriesId == kept ? now.at(1).seriesId : now.at(0).seriesId;
    const QString thirdFolder = QFileInfo(filesOf(third).value(0)).absolutePath();
    const QString userFile = QDir(thirdFolder).filePath(QStringLiteral("notes.txt"));
    {
        QFile file(userFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    ASSERT_TRUE(panel->deleteDerivedSeries(third));
    EXPECT_TRUE(QFileInfo::exists(userFile));
    EXPECT_EQ(QDir(thirdFolder).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
}
