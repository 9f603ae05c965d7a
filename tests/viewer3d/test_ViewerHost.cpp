// The viewer's host window: opening a series in 3D from the data page shows a 3D page with the
// series in its MPR and 3D views; leaving it returns to the data page. With
// ZEROVA_SCREENSHOT_DIR set, the window is saved as "viewer_host_3d.png".
#include "DatabaseFixtures.h"
#include "Viewer3DTestSupport.h"

#include "../../viewer/ViewerHostWindow.h"

#include "data/DBVolume.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/Viewer3DPage.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QScreen>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// A 64 x 64 x 40 series of the fixture's two-halves pattern, 4 mm voxels.
QStringList writeCt()
{
    const QByteArray study = uniqueUid(), series = uniqueUid();
    const QString folder = sourceFolder("hostct");
    for (int k = 0; k < 40; ++k) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(k + 1);
        spec.rows = 64;
        spec.columns = 64;
        spec.with(DCM_PixelSpacing, "4\\4").with(DCM_SliceThickness, "4");
        spec.with(DCM_ImagePositionPatient, "-128\\-128\\" + QByteArray::number(k * 4));
        spec.with(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        spec.with(DCM_SeriesDescription, "Host CT");
        const QString path = folder + QStringLiteral("/%1.dcm").arg(k);
        if (!writeDicomFile(path, spec) || !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    QStringList files;
    for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(series)))
        files << image.filePath;
    return files;
}

TEST(ViewerHost, OpensASeriesIn3DAndReturns)
{
    resetStudyDatabase();
    writeModuleFile("[Settings]\nRightPanelPlugin=\n");
    const QStringList files = writeCt();
    ASSERT_EQ(files.size(), 40);

    ViewerHostWindow window;
    window.resize(1600, 900);
    window.show();
    EXPECT_EQ(window.currentPage(), window.dataPage());
    Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
    Viewer3DPage* page = window.viewerPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window.currentPage(), page);
    ASSERT_TRUE(waitUntil([&] { return page->volume() != nullptr && !page->isLoading(); }));
    waitUntil([] { return false; }, 500);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(page->mainView()->GetMPRView(i)->isVisible()) << i;

    const QImage shot = window.grab().toImage();
    const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/viewer_host_3d.png"));
        // What the display shows, as the window was last composed (the grab above paints anew).
        if (QScreen* screen = window.screen())
            screen->grabWindow(window.winId()).save(QString::fromLocal8Bit(dir) + QStringLiteral("/viewer_host_3d_screen.png"));
    }

    Q_EMIT page->requestReturn();
    ASSERT_TRUE(waitUntil([&] { return window.viewerPage() == nullptr; }));
    EXPECT_EQ(window.currentPage(), window.dataPage());
    EXPECT_FALSE(window.dataPageAction()->isEnabled());

    // Without hosted modules the 3D page has no exit of its own: the window's bar leads back.
    Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
    ASSERT_NE(window.viewerPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !window.viewerPage()->isLoading(); }));
    ASSERT_TRUE(window.dataPageAction()->isEnabled());
    window.dataPageAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return window.viewerPage() == nullptr; }));
    EXPECT_EQ(window.currentPage(), window.dataPage());
}

} // namespace
