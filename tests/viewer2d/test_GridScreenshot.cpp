// Four slots on a real display: an axial series with a measured distance, a sagittal and a
// coronal series and a second axial series in a colour table. The picture is saved for a look;
// the test checks what it claims against the phantom: the edge labels against each series'
// orientation, the measured length against the bar's 40 pixels of 0.5 mm.
#include "Viewer2DFixtures.h"

#include "ToolTestSupport.h"

#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"

#include "view2d/Draw2DTextObj.h"
#include "view2d/LineDistanceTool.h"
#include "view2d/SlicerView.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

SeriesSpec phantom(const QByteArray& orientation, const QByteArray& modality, const QByteArray& description)
{
    SeriesSpec spec;
    spec.count = 12;
    spec.orientation = orientation;
    spec.modality = modality;
    spec.description = description;
    return spec;
}

QString labelsOf(SlicerView* view)
{
    OverlayText::EdgeLabels labels;
    if (!view->GetTextObj() || !view->GetTextObj()->GetOrientationLabels(labels))
        return QStringLiteral("none");
    return QStringList({labels.left, labels.right, labels.top, labels.bottom}).join(QLatin1Char(' '));
}

bool hasColour(const QImage& picture, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40)
                return true;
        }
    return false;
}

} // namespace

TEST(GridScreenshot, FourSlotsShowTheirSeriesLabelsAndMeasurements)
{
    const LoadedSeries axial = writeAndLoadSeries(phantom("1\\0\\0\\0\\1\\0", "CT", "Axial"));
    const LoadedSeries sagittal = writeAndLoadSeries(phantom("0\\1\\0\\0\\0\\-1", "CT", "Sagittal"));
    const LoadedSeries coronal = writeAndLoadSeries(phantom("1\\0\\0\\0\\0\\-1", "CT", "Coronal"));
    const LoadedSeries second = writeAndLoadSeries(phantom("1\\0\\0\\0\\1\\0", "MR", "Axial MR"));

    Main2DView grid;
    grid.resize(1280, 800);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.setLayoutWithAutoAdjust(MultiLayout_Quad);
    const LoadedSeries* shown[] = {&axial, &sagittal, &coronal, &second};
    const int layouts[] = {2, 1, 3, 1};
    for (int slot = 0; slot < 4; ++slot) {
        SeriesViewContainer* c = grid.getContainer(slot);
        c->setViewLayout(layouts[slot], layouts[slot]);
        ASSERT_TRUE(c->initSlicer(shown[slot]->slicer.get(), 0));
    }
    grid.getContainer(3)->setColorLUT(ColorLUT::Jet, false);

    // A distance along the bar of the third image of the axial series.
    SeriesViewContainer* first = grid.getContainer(0);
    first->setShowSlicerNum(1);
    SlicerView* view = first->getSubViews().at(1);
    first->activateTool(QStringLiteral("LineDistanceTool"));
    auto at = [view](double x, double y) {
        view->ImageToWindow(x, y);
        return QPointF(x, y).toPoint();
    };
    QTest::mouseClick(view, Qt::LeftButton, {}, at(10, 20.5));
    QTest::mouseClick(view, Qt::LeftButton, {}, at(50, 20.5));
    ASSERT_EQ(first->getAnnotations().size(), 1);
    auto* distance = qobject_cast<LineDistanceTool*>(first->getAnnotations().first());
    ASSERT_NE(distance, nullptr);
    // Clicks land on whole widget pixels: a few hundredths of a millimetre either way.
    EXPECT_NEAR(distance->GetDistance(), 20.0, 0.1) << distance->GetLabelText().toStdString();
    grid.setActiveSlot(0);

    // Edge labels, left, right, top, bottom: patient right on the left of an axial image, the
    // head at the top of sagittal and coronal ones; mirroring swaps left and right.
    const struct
    {
        SlicerView* view;
        const char* labels;
    } edges[] = {
        {first->getSubViews().at(0), "右 左 前 后"},
        {grid.getContainer(1)->getSubViews().at(0), "前 后 头侧 足侧"},
        {grid.getContainer(2)->getSubViews().at(4), "右 左 头侧 足侧"},
    };
    for (const auto& e : edges)
        EXPECT_EQ(labelsOf(e.view), QString::fromUtf8(e.labels)) << labelsOf(e.view).toStdString();
    first->flipLR();
    EXPECT_EQ(labelsOf(first->getSubViews().at(2)), QStringLiteral("左 右 前 后"));
    first->flipLR();

    QTest::qWait(50);
    const QImage picture = grid.grab().toImage();
    QDir().mkpath(QStringLiteral(ZEROVA_SCREENSHOT_DIR));
    EXPECT_TRUE(picture.save(QStringLiteral(ZEROVA_SCREENSHOT_DIR "/grid_four_slots.png")));

    // The colour table shows in slot 3 only (looked at in the middle, away from the texts).
    auto middleOf = [&](int slot) {
        const QRect r = grid.getContainer(slot)->geometry();
        return QRect(r.center() - QPoint(40, 40), QSize(80, 80));
    };
    EXPECT_TRUE(hasColour(picture, middleOf(3)));
    EXPECT_FALSE(hasColour(picture, middleOf(1)));
    // The bar of the phantom where the image says it is: bright at its middle on the sub-view
    // beside the measured one (there the distance's pen and label cover it).
    SlicerView* beside = first->getSubViews().at(0);
    double bx = 30, by = 20.5;
    beside->ImageToWindow(bx, by);
    const QPoint middle = beside->mapTo(&grid, QPointF(bx, by).toPoint());
    int brightest = 0;
    for (int dy = -4; dy <= 4; ++dy)
        brightest = std::max(brightest, qGray(picture.pixel(middle.x(), middle.y() + dy)));
    EXPECT_GT(brightest, 200) << "no bright bar under the distance";
    grid.clearDataReferences();
}
