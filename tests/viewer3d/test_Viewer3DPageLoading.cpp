// The 3D page loading DICOM series written here into a temporary study database: hand-over and
// notifications, window, refused and failing switches, cancelling and destruction mid-load.
#include "DatabaseFixtures.h"
#include "Viewer3DTestSupport.h"

#include "data/DBVolume.h"
#include "database/DataManager.h"
#include "plugin/Function3DPluginBase.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/Viewer3DPage.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QWidget>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <memory>

using namespace zerova::test;

namespace {

struct SeriesFiles
{
    QByteArray studyUid;
    QByteArray seriesUid;
    QStringList files;
};

// `slices` images of 16 x 16, 1 mm apart along z, imported into the study database.
// With `gapAfter` >= 0 the slices after that one lie 20 mm further on (no even stack).
SeriesFiles writeSeries(const QByteArray& studyUid, const QString& folderName, int slices, bool geometry,
                        bool pixels, int gapAfter = -1)
{
    SeriesFiles series;
    series.studyUid = studyUid;
    series.seriesUid = uniqueUid();
    const QString folder = sourceFolder(folderName);
    for (int i = 0; i < slices; ++i) {
        DicomFileSpec spec;
        spec.studyUid = studyUid;
        spec.seriesUid = series.seriesUid;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i + 1);
        spec.rows = 16;
        spec.columns = 16;
        spec.withPixelData = pixels;
        spec.with(DCM_PixelSpacing, "1\\1").with(DCM_SliceThickness, "1");
        spec.with(DCM_WindowWidth, "399.6").with(DCM_WindowCenter, "40.4");
        spec.with(DCM_SeriesDescription, folderName.toUtf8());
        if (geometry) {
            const int z = gapAfter >= 0 && i > gapAfter ? i + 20 : i;
            spec.with(DCM_ImagePositionPatient, "0\\0\\" + QByteArray::number(z));
            spec.with(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        }
        const QString path = folder + QStringLiteral("/%1.dcm").arg(i);
        if (!writeDicomFile(path, spec) || !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(series.seriesUid)))
        series.files.append(image.filePath);
    return series;
}

class PageLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        const QByteArray study = uniqueUid();
        good = writeSeries(study, "good", 12, true, true);
        flat = writeSeries(study, "flat", 12, false, true);
        broken = writeSeries(study, "broken", 12, true, false);
        ASSERT_EQ(good.files.size(), 12);
        ASSERT_EQ(flat.files.size(), 12);
        ASSERT_EQ(broken.files.size(), 12);
        writeModuleFile("[Settings]\nMode=standalone\nStandaloneModule=v3dPlain.dll\n"
                        "BottomToolsPlugin=v3dBottom.dll\nRightPanelPlugin=v3dPanel.dll\n");
        takeCalls();
        page = std::make_unique<Viewer3DPage>();
        page->resize(1400, 900);
        page->show();
    }

    void TearDown() override { page.reset(); }

    bool loadAndWait(const QStringList& files)
    {
        page->loadVolumeData(files);
        return waitUntil([&] { return !page->isLoading(); });
    }

    SeriesFiles good, flat, broken;
    std::unique_ptr<Viewer3DPage> page;
};

TEST_F(PageLoading, HandsOverTheVolumeAndNotifiesInOrder)
{
    takeCalls();
    ASSERT_TRUE(loadAndWait(good.files));
    ASSERT_NE(page->volume(), nullptr);
    vtkImageData* image = page->volume()->GetVolumeData();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDimensions()[2], 12);
    vtkImageData* mask = page->volume()->GetMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->GetNumberOfPoints(), image->GetNumberOfPoints());
    EXPECT_EQ(mask->GetScalarComponentAsDouble(3, 4, 5, 0), 1.0);
    EXPECT_EQ(page->currentSeriesId(), QString::fromLatin1(good.seriesUid));
    EXPECT_EQ(page->studyId(), QString::fromLatin1(good.studyUid));
    for (int i = 0; i < 3; ++i) {
        MPRView* view = page->mainView()->GetMPRView(i);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetWindowWidth(), 399.0) << i;
        EXPECT_EQ(view->GetWindowCenter(), 40.0) << i;
    }
    const QString series = QString::fromLatin1(good.seriesUid);
    const QStringList expected = {"plain:OnNewDataLoaded",   "bottom:OnNewDataLoaded",
                                  "plain:OnNewDataLoaded",   "plain:SetDBVolume(null)",
                                  "bottom:SetDBVolume(null)", "plain:SetDBVolume(null)",
                                  "plain:SetDBVolume",       "bottom:SetDBVolume",
                                  "panel:SetDBVolume",       "plain:SetDBVolume",
                                  "panel:SetStudyId " + QString::fromLatin1(good.studyUid),
                                  "panel:SetCurrentSeriesId " + series,
                                  "panel:RefreshSeries",     "plain:setSeriesSelectorLoading 0"};
    EXPECT_EQ(takeCalls(), expected);
}

TEST_F(PageLoading, SplitSeriesIsToldToTheUser)
{
    const SeriesFiles split = writeSeries(good.studyUid, "split", 12, true, true, 5);
    ASSERT_EQ(split.files.size(), 12);
    ASSERT_TRUE(loadAndWait(split.files));
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("loadWarningBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->text().isEmpty());
    EXPECT_FALSE(box->isModal()); // the views stay usable
    box->close();
}

TEST_F(PageLoading, RefusedDropKeepsTheShownVolume)
{
    ASSERT_TRUE(loadAndWait(good.files));
    DBVolume* shown = page->volume();
    QString seen;
    clickModalButton("OK", &seen);
    page->onSeriesDropped(QString::fromLatin1(flat.seriesUid));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("无法切换序列|该序列不支持3D重建|原因："))) << seen.toStdString();
    EXPECT_EQ(page->volume(), shown);
    EXPECT_FALSE(page->isLoading());
}

TEST_F(PageLoading, FailedSwitchKeepsTheShownVolume)
{
    ASSERT_TRUE(loadAndWait(good.files));
    DBVolume* shown = page->volume();
    vtkImageData* image = shown->GetVolumeData();
    QString seen;
    clickModalButton("OK", &seen);
    page->onSeriesSwitchRequested(QString::fromLatin1(broken.seriesUid), false);
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty() && !page->isLoading(); }));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("加载失败|新序列加载失败|原因："))) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith(QStringLiteral("已恢复到之前的数据。")));
    // Still the same, still valid: the views go on drawing it.
    EXPECT_EQ(page->volume(), shown);
    EXPECT_EQ(page->mainView()->GetDBVolume(), shown);
    EXPECT_EQ(shown->GetVolumeData(), image);
    EXPECT_EQ(image->GetDimensions()[2], 12);
    EXPECT_EQ(page->currentSeriesId(), QString::fromLatin1(good.seriesUid));
    page->mainView()->GetMPRView(0)->repaint();
}

TEST_F(PageLoading, FailedFirstLoadOffersTheOtherBuildableSeries)
{
    QSignalSpy returned(page.get(), &Viewer3DPage::requestReturn);
    QString seen;
    clickModalButton(QStringLiteral("返回"), &seen);
    page->loadVolumeData(broken.files);
    ASSERT_TRUE(waitUntil([&] { return returned.count() == 1; }));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("3D重建失败|无法加载当前序列进行3D重建|原因：")));
    // "good" is offered; "flat" cannot be built and "broken" just failed.
    EXPECT_TRUE(seen.contains(QStringLiteral("当前检查还有 1 个可重建序列"))) << seen.toStdString();
    EXPECT_TRUE(page->failedSeriesIds().contains(QString::fromLatin1(broken.seriesUid)));
    EXPECT_EQ(page->volume(), nullptr);
}

TEST_F(PageLoading, CancelReturnsWithoutABox)
{
    QSignalSpy returned(page.get(), &Viewer3DPage::requestReturn);
    bool boxShown = false;
    answerNextModal([&](QWidget* modal) {
        boxShown = qobject_cast<QMessageBox*>(modal) != nullptr;
        modal->close();
    });
    page->loadVolumeData(good.files);
    ASSERT_NE(page->progressDialog(), nullptr);
    Q_EMIT page->progressDialog()->canceled();
    ASSERT_TRUE(waitUntil([&] { return returned.count() == 1; }));
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(page->progressDialog(), nullptr);
}

TEST_F(PageLoading, DestroyedMidLoad)
{
    page->loadVolumeData(good.files);
    page.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(callsOf("plain:SetDBVolume").isEmpty());
    EXPECT_TRUE(calls().contains("plain:destroyed"));
}

} // namespace
