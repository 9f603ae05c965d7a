// The mask table beside a real view container under Xvfb, on the plug-in's own view model:
// a colour chosen in the dialog and a click on the eye show on the MPR overlay at once; and a
// screenshot of the table with four masks (hidden, being edited, unsaved, saved), saved as
// build/test-screenshots/mask_list*.png to be looked at.
#include "MaskForge.h"

#include "EyeButton.h"
#include "MaskListWidget.h"
#include "MaskManager.h"
#include "ModalScript.h"
#include "PluginHost.h"
#include "SegMaskDrawObj.h"
#include "SegmentationViewModel.h"

#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vtkImageData.h>

#include <memory>

using namespace plugintest;
using masklisttest::ModalScript;

namespace {

struct OverlayInk
{
    int lit = 0;
    int ofColour = 0; // lit pixels showing exactly the colour (±1 per channel)
};

OverlayInk inkOf(SegMaskDrawObj* overlay, const QColor& colour)
{
    OverlayInk ink;
    const QImage& image = overlay->overlayImage();
    for (int j = 0; j < image.height(); ++j)
        for (int i = 0; i < image.width(); ++i) {
            const uchar* p = image.constScanLine(j) + 4 * i;
            if (p[3] == 0)
                continue;
            ++ink.lit;
            ink.ofColour += std::abs(p[0] - colour.red()) <= 1 && std::abs(p[1] - colour.green()) <= 1 &&
                            std::abs(p[2] - colour.blue()) <= 1;
        }
    return ink;
}

QString screenshotFolder()
{
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return folder;
}

// The plug-in on a view container, and its view model.
struct PluginOnViews
{
    PluginOnViews() { host.attach(plugin.get()); }
    PluginHost host;
    std::unique_ptr<MaskForge> plugin = std::make_unique<MaskForge>();
    SegmentationViewModel* model() const { return plugin->getViewModel(); }
    MaskManager* masks() const { return model()->maskManager(); }
};

} // namespace

TEST(MaskListOnTheViews, ColourAndVisibilityChangesShowOnTheOverlayAtOnce)
{
    PluginOnViews views;
    PluginHost& host = views.host;
    MaskManager* masks = views.masks();
    MaskListWidget list(views.model());
    list.resize(420, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QColor red(255, 0, 0), green(10, 200, 30);
    masks->addMaskFromImage(QStringLiteral("block"), makeMask(host.volumeImage, 0, kNx - 1, 0, kNy - 1, 0, kNz - 1), red);
    QTest::qWait(150);
    auto* overlay = qobject_cast<SegMaskDrawObj*>(
        host.mpr(0)->GetDrawObjManager()->FindDrawObject(QStringLiteral("SegMaskDrawObj_0")));
    ASSERT_TRUE(overlay);
    OverlayInk ink = inkOf(overlay, red);
    ASSERT_GT(ink.lit, 50);
    EXPECT_EQ(ink.ofColour, ink.lit);

    ModalScript script;
    script.chooseColor(green);
    qobject_cast<QPushButton*>(list.table()->cellWidget(0, 1))->click();
    ASSERT_TRUE(script.finished());
    ink = inkOf(overlay, green); // no wait: the change shows at once
    EXPECT_GT(ink.lit, 50);
    EXPECT_EQ(ink.ofColour, ink.lit);
    const QImage shot = host.mpr(0)->grab().toImage();
    EXPECT_TRUE(shot.save(screenshotFolder() + QStringLiteral("/mask_list_overlay.png")));

    qobject_cast<EyeButton*>(list.table()->cellWidget(0, 3))->click();
    EXPECT_EQ(inkOf(overlay, green).lit, 0);
    qobject_cast<EyeButton*>(list.table()->cellWidget(0, 3))->click();
    EXPECT_GT(inkOf(overlay, green).lit, 50);
}

TEST(MaskListOnTheViews, ScreenshotOfFourMasks)
{
    PluginOnViews views;
    PluginHost& host = views.host;
    SegmentationViewModel* model = views.model();
    MaskManager* masks = views.masks();
    // On the side panel's dark background, as the plug-in shows it.
    QWidget panel;
    panel.setStyleSheet(QStringLiteral("background: #252839;"));
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new MaskListWidget(model, &panel);
    layout->addWidget(list);
    panel.resize(360, 240);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    masks->addMaskFromImage(QStringLiteral("liver"), makeMask(host.volumeImage, 2, 12, 2, 10, 1, 8), QColor(230, 80, 60));
    masks->addMaskFromImage(QStringLiteral("spleen"), makeMask(host.volumeImage, 13, 18, 3, 9, 2, 6), QColor(80, 160, 230));
    masks->addMaskFromImage(QStringLiteral("kidney_L"), makeMask(host.volumeImage, 4, 6, 11, 14, 3, 5), QColor(240, 200, 60));
    masks->addMaskFromImage(QStringLiteral("vessel"), makeMask(host.volumeImage, 9, 9, 0, 15, 0, 11), QColor(180, 90, 200));
    masks->markAllMasksSaved();
    masks->setMaskVisible(3, false);       // hidden (and so unsaved)
    model->setEditMask(1);                 // being edited
    masks->setMaskColor(2, QColor(250, 190, 40)); // unsaved
    masks->markMaskSaved(1);
    masks->markMaskSaved(0);
    QTest::qWait(100);

    QTableWidget* table = list->table();
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("liver"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("spleen [编辑中]"));
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("* kidney_L"));
    EXPECT_EQ(table->item(3, 0)->text(), QStringLiteral("* vessel"));
    EXPECT_FALSE(qobject_cast<EyeButton*>(table->cellWidget(3, 3))->isMaskVisible());
    const QImage shot = panel.grab().toImage();
    EXPECT_TRUE(shot.save(screenshotFolder() + QStringLiteral("/mask_list.png")));
}
