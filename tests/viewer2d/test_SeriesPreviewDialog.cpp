// The series preview dialog over a real series of the study database with a damaged file: keys,
// buttons, slider, wheel and drags on the image and on the margins, texts that describe the
// image shown, the switch button, and the 2D page switching to the previewed series.
// Screenshot: "series_preview.png".
#include "DatabaseFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "staging/SeriesPreviewDialog.h"
#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"
#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace zerova::test;

namespace {

class SeriesPreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        PageSeriesSpec spec;
        spec.name = QStringLiteral("preview");
        spec.count = 12;
        spec.description = "Preview CT";
        s = makePageSeries(spec);
        ASSERT_EQ(s.files.size(), 12);
        // File 5 (index 4) is no DICOM any more.
        QFile damaged(s.files.at(4));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(QByteArray(300, 'x'));
    }

    std::unique_ptr<SeriesPreviewDialog> shown(const QString& current = QString())
    {
        auto dialog = std::make_unique<SeriesPreviewDialog>(s.seriesId, current);
        dialog->show();
        pumpFor(30);
        return dialog;
    }

    // The file of the image the view shows.
    static QString shownFile(SeriesPreviewDialog* d)
    {
        const DBDataset* image = d->slicerView()->GetCurrentDataset();
        return image ? image->filePath : QString();
    }

    // Loaded images are the files less the damaged one.
    QString loadedFile(int index) const
    {
        QStringList files = s.files;
        files.removeAt(4);
        return files.at(index);
    }

    PageSeries s;
};

} // namespace

TEST_F(SeriesPreview, KeysButtonsSliderAndWheelFollowTheImagesRead)
{
    auto d = shown();
    ASSERT_EQ(d->imageCount(), 11);
    EXPECT_EQ(d->imageSlider()->maximum(), 10);
    EXPECT_EQ(d->positionLabel()->text(), QStringLiteral("1 / 11"));
    EXPECT_EQ(d->titleLabel()->text(), QStringLiteral("Preview CT - CT"));

    const struct
    {
        int key;
        int from;
        int to;
    } keys[] = {{Qt::Key_Left, 0, 0},      {Qt::Key_Down, 0, 1},      {Qt::Key_Up, 1, 0},
                {Qt::Key_End, 0, 10},      {Qt::Key_Right, 10, 10},   {Qt::Key_PageUp, 10, 0},
                {Qt::Key_PageDown, 0, 10}, {Qt::Key_Home, 10, 0},     {Qt::Key_PageDown, 4, 10},
                {Qt::Key_PageUp, 4, 0},    {Qt::Key_PageDown, 0, 10}};
    for (const auto& k : keys) {
        QMetaObject::invokeMethod(d.get(), "onSliderChanged", Q_ARG(int, k.from));
        QTest::keyClick(d.get(), Qt::Key(k.key));
        // Left and Right are also the paging buttons' shortcuts, which click a moment later.
        pumpUntil([&] { return d->currentIndex() == k.to; }, 400);
        EXPECT_EQ(d->currentIndex(), k.to) << "key " << k.key << " from " << k.from;
        EXPECT_EQ(d->imageSlider()->value(), k.to);
    }
    // Past the damaged file the texts and the view agree.
    d->imageSlider()->setValue(4);
    EXPECT_EQ(shownFile(d.get()), loadedFile(4));
    EXPECT_EQ(d->positionLabel()->text(), QStringLiteral("5 / 11"));
    d->prevButton()->click();
    EXPECT_EQ(shownFile(d.get()), loadedFile(3));
    d->nextButton()->click();
    d->nextButton()->click();
    EXPECT_EQ(d->currentIndex(), 5);
    EXPECT_EQ(shownFile(d.get()), loadedFile(5));

    // The wheel: up is back, down is forward; over the view too.
    QWheelEvent up(QPointF(5, 5), d->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(d.get(), &up);
    EXPECT_EQ(d->currentIndex(), 4);
    EXPECT_TRUE(up.isAccepted());
    QWheelEvent down(QPointF(50, 50), d->slicerView()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120),
                     Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(d->slicerView(), &down);
    EXPECT_EQ(d->currentIndex(), 5);
    EXPECT_EQ(shownFile(d.get()), loadedFile(5));
    saveShot(d.get(), QStringLiteral("series_preview.png"));
}

// 29 pixels change nothing, 30 pixels one image; on the view downward is forward, on the
// dialog's margin upward is forward.
TEST_F(SeriesPreview, DragsPageByThirtyPixels)
{
    auto d = shown();
    d->imageSlider()->setValue(5);
    const struct
    {
        bool onView;
        int dy;
        int expected;
    } drags[] = {{true, 29, 5}, {true, 30, 6}, {true, -30, 4}, {true, 95, 8},
                 {false, 29, 5}, {false, 30, 4}, {false, -30, 6}, {false, -400, 10}};
    for (const auto& drag : drags) {
        d->imageSlider()->setValue(5);
        QWidget* target = drag.onView ? static_cast<QWidget*>(d->slicerView()) : d.get();
        // The margin above the header is the dialog itself.
        const QPoint start = drag.onView ? QPoint(300, 200) : QPoint(d->width() / 2, 4);
        ASSERT_EQ(target->childAt(start) == nullptr || drag.onView, true);
        QTest::mousePress(target, Qt::LeftButton, {}, start);
        QTest::mouseMove(target, start + QPoint(0, drag.dy / 2));
        QTest::mouseMove(target, start + QPoint(0, drag.dy));
        QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(0, drag.dy));
        EXPECT_EQ(d->currentIndex(), drag.expected) << (drag.onView ? "view " : "dialog ") << drag.dy;
        EXPECT_EQ(shownFile(d.get()), loadedFile(drag.expected));
    }
}

TEST_F(SeriesPreview, SwitchButtonAndThePageSwitching)
{
    {
        auto same = shown(s.seriesId);
        EXPECT_FALSE(same->switchButton()->isEnabled());
        EXPECT_EQ(same->switchButton()->toolTip(), QStringLiteral("当前已显示此序列"));
        EXPECT_TRUE(same->switchButton()->styleSheet().contains(QStringLiteral("#4A4A4A")));
        auto none = shown(QString());
        EXPECT_TRUE(none->switchButton()->isEnabled());
        EXPECT_EQ(none->switchButton()->toolTip(), QStringLiteral("将此序列加载到主窗口"));
    }

    // On the 2D page: preview the other series of the study, then switch to it.
    PageSeriesSpec first;
    first.name = QStringLiteral("shownfirst");
    first.count = 5;
    first.studyUid = s.studyId.toLatin1();
    const PageSeries shownSeries = makePageSeries(first);
    Viewer2DPage page;
    page.resize(1600, 900);
    page.show();
    page.loadSeries(shownSeries.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page.isLoading(); }));
    bool browsed = false;
    ModalAnswers answers({[&browsed](QWidget* w) {
        auto* dialog = qobject_cast<SeriesPreviewDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog, Qt::Key_End);
        browsed = dialog->currentIndex() == dialog->imageCount() - 1;
        dialog->switchButton()->click();
    }});
    page.onSeriesPreviewRequested(s.seriesId);
    EXPECT_TRUE(browsed);
    ASSERT_TRUE(pumpUntil([&] {
        SeriesViewContainer* c = page.main2DView()->getActiveContainer();
        return c && c->getSeriesId() == s.seriesId && !page.isLoading() && !page.isSlotLoading(0);
    }));
}

TEST_F(SeriesPreview, ASeriesWithoutImagesOpensEmpty)
{
    ModalAnswers answers({ModalAnswers::press(QMessageBox::Ok)});
    SeriesPreviewDialog dialog(QStringLiteral("1.2.3.no.such.series"), QString());
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("序列无图像数据")});
    EXPECT_EQ(dialog.imageCount(), 0);
    QTest::keyClick(&dialog, Qt::Key_Down);
    EXPECT_EQ(dialog.currentIndex(), 0);
}
