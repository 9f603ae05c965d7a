// The measurement and annotation tools of a slot, driven by mouse events on a shown container:
// a finished annotation stays with the image it was drawn on, whatever the slot pages to or
// however the stack is re-ordered, and tools and annotations are released safely.
#include "Viewer2DFixtures.h"

#include "ToolTestSupport.h"

#include "viewer2d/SeriesViewContainer.h"

#include "view2d/AnnotationToolFactory.h"
#include "view2d/DrawObjManager.h"
#include "view2d/LineDistanceTool.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// The bar of the phantom: 40 pixels of 0.5 mm from column 10 of row 20, i.e. 20 mm.
constexpr double kBarLengthMm = 20.0;

class ContainerTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        series = writeAndLoadSeries(SeriesSpec{});
        container = std::make_unique<SeriesViewContainer>();
        container->resize(816, 600);
        container->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
        ASSERT_TRUE(container->initSlicer(series.slicer.get(), 0));
    }
    void TearDown() override
    {
        container.reset();
        flushDeferredDeletes();
    }

    SlicerView* subView(int i) const { return container->getSubViews().at(i); }

    // The sub-view that shows the image, or null.
    SlicerView* viewShowing(const DBDataset* image) const
    {
        for (int i = 0; i < container->getPageSize(); ++i)
            if (subView(i)->GetCurrentDataset() == image)
                return subView(i);
        return nullptr;
    }

    // The sub-views whose annotation set holds the object.
    QList<int> holders(ImageDrawObj* object) const
    {
        QList<int> found;
        for (int i = 0; i < container->getSubViews().size(); ++i)
            if (subView(i)->GetAnnObjManager()->FindDrawObject(object))
                found.append(i);
        return found;
    }

    QPoint at(SlicerView* view, double x, double y) const
    {
        view->ImageToWindow(x, y);
        return QPointF(x, y).toPoint();
    }

    // Arms the distance tool and measures along image row `row` of the sub-view, from column
    // 10 to 50; returns the finished annotation.
    ImageDrawObj* measure(SlicerView* view, double row)
    {
        container->activateTool(QStringLiteral("LineDistanceTool"));
        QTest::mouseClick(view, Qt::LeftButton, {}, at(view, 10, row));
        QTest::mouseClick(view, Qt::LeftButton, {}, at(view, 50, row));
        return container->getAnnotations().isEmpty() ? nullptr : container->getAnnotations().constLast();
    }

    static double lengthOf(ImageDrawObj* annotation)
    {
        auto* line = qobject_cast<LineDistanceTool*>(annotation);
        return line ? line->GetDistance() : -1.0;
    }

    LoadedSeries series;
    std::unique_ptr<SeriesViewContainer> container;
};

} // namespace

TEST(AnnotationToolFactory, MakesTheSevenToolsByTheirExactClassNames)
{
    const QStringList names = AnnotationToolFactory::toolClassNames();
    EXPECT_EQ(names.size(), 7);
    for (const QString& name : names) {
        std::unique_ptr<ImageDrawObj> tool(AnnotationToolFactory::create(name));
        ASSERT_NE(tool, nullptr) << name.toStdString();
        EXPECT_EQ(QString::fromLatin1(tool->metaObject()->className()), name);
    }
    for (const char* other : {"linedistancetool", "LineDistanceTool ", "", "BoxROITool", "Draw2DTextObj"})
        EXPECT_EQ(AnnotationToolFactory::create(QString::fromLatin1(other)), nullptr) << other;
}

TEST_F(ContainerTools, ToolsAreArmedOnEverySubViewByClassNameOnly)
{
    container->activateTool(QStringLiteral("AngleTool"));
    ASSERT_EQ(container->getActiveTools().size(), 4);
    for (SlicerView* view : container->getSubViews()) {
        ImageDrawObj* tool = container->getActiveTools().value(view);
        ASSERT_NE(tool, nullptr);
        EXPECT_STREQ(tool->metaObject()->className(), "AngleTool");
        EXPECT_EQ(view->GetAnnObjManager()->GetTopDrawObject(), tool);
    }
    const QList<QPointer<ImageDrawObj>> armed = [&] {
        QList<QPointer<ImageDrawObj>> list;
        for (ImageDrawObj* tool : container->getActiveTools())
            list.append(tool);
        return list;
    }();
    container->activateTool(QStringLiteral("NoSuchTool"));
    EXPECT_TRUE(container->getActiveTools().isEmpty());
    flushDeferredDeletes();
    for (const QPointer<ImageDrawObj>& tool : armed)
        EXPECT_TRUE(tool.isNull()) << "replaced tools are released";
}

// A distance measured on image 5 is shown and hit-tested only where image 5 is shown, keeps
// its value, and follows its image when the stack is re-ordered.
TEST_F(ContainerTools, ADistanceStaysOnTheImageItWasMeasuredOn)
{
    container->setShowSlicerNum(4);
    DBDataset* image5 = series.image(5);
    ASSERT_EQ(subView(1)->GetCurrentDataset(), image5);
    ImageDrawObj* distance = measure(subView(1), 20);
    ASSERT_NE(distance, nullptr);
    EXPECT_EQ(container->getAnnotationImage(distance), image5);
    EXPECT_NEAR(lengthOf(distance), kBarLengthMm, 0.1);
    EXPECT_TRUE(container->getActiveTools().isEmpty());

    const struct
    {
        int page;
        QList<int> holders;
    } pages[] = {{5, {0}}, {6, {}}, {2, {3}}, {0, {}}, {4, {1}}};
    for (const auto& p : pages) {
        sendWheel(subView(0), (container->getCurrentSlicerNum() - p.page) * 120);
        ASSERT_EQ(container->getCurrentSlicerNum(), p.page);
        EXPECT_EQ(holders(distance), p.holders) << "page " << p.page;
        if (!p.holders.isEmpty()) {
            EXPECT_EQ(distance->GetSlicerView(), subView(p.holders.first()));
            EXPECT_NEAR(lengthOf(distance), kBarLengthMm, 0.1) << "page " << p.page;
        }
    }

    // The stack reversed, as an image order does it: the images move, the distance with them.
    auto reversed = std::make_unique<DBSlicer>();
    for (int i = series.slicer->GetSlicerNum() - 1; i >= 0; --i) {
        DBDataset* image = series.image(i);
        series.slicer->RemoveSlicer(i);
        reversed->AddSlicer(image);
    }
    container->clearDataReferences();
    series.slicer = std::move(reversed);
    ASSERT_TRUE(container->initSlicer(series.slicer.get(), 2));
    ASSERT_EQ(container->getAnnotations().size(), 1) << "its image is still in the stack";
    SlicerView* now = viewShowing(image5);
    ASSERT_NE(now, nullptr) << "image 5 is at position 4 now, on the third sub-view";
    EXPECT_EQ(holders(distance), QList<int>({int(container->getSubViews().indexOf(now))}));
    EXPECT_EQ(distance->GetSlicerNum(), 4);
    EXPECT_NEAR(lengthOf(distance), kBarLengthMm, 0.1);

    // Another series in the slot: the distance has nothing left to stand on.
    const QPointer<ImageDrawObj> watch(distance);
    const LoadedSeries other = writeAndLoadSeries(SeriesSpec{});
    container->clearDataReferences();
    container->initSlicer(other.slicer.get(), 0);
    EXPECT_TRUE(container->getAnnotations().isEmpty());
    flushDeferredDeletes();
    EXPECT_TRUE(watch.isNull());
    container->clearDataReferences();
}

// After one of two annotations is deleted from its menu, the next one finished on the same
// image still gets a key of its own: all remaining ones are drawn.
TEST_F(ContainerTools, AnAnnotationFinishedAfterADeletionIsKeptBesideTheOthers)
{
    SlicerView* view = subView(0);
    ImageDrawObj* first = measure(view, 20);
    ImageDrawObj* second = measure(view, 40);
    ASSERT_TRUE(first && second);
    const QPointer<ImageDrawObj> deleted(first);
    QSignalSpy deletions(container.get(), &SeriesViewContainer::annotationDeleted);
    {
        ModalResponder responder(true, [](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("删除")); });
        QTest::mousePress(view, Qt::RightButton, {}, at(view, 30, 20));
        QTest::mouseRelease(view, Qt::RightButton, {}, at(view, 30, 20));
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_EQ(deletions.count(), 1);
    EXPECT_EQ(container->getAnnotations(), QList<ImageDrawObj*>({second}));
    flushDeferredDeletes();
    EXPECT_TRUE(deleted.isNull()) << "the deleted annotation is released";

    ImageDrawObj* third = measure(view, 50);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(container->getAnnotations(), QList<ImageDrawObj*>({second, third}));
    EXPECT_EQ(holders(second), QList<int>({0}));
    EXPECT_EQ(holders(third), QList<int>({0}));
    EXPECT_EQ(view->GetAnnObjManager()->GetDrawObjectCount(), 2);
}

// A tool armed before paging still draws afterwards, on the image its sub-view shows then;
// the first point on one sub-view disarms the others.
TEST_F(ContainerTools, AnArmedToolDrawsAfterPaging)
{
    container->activateTool(QStringLiteral("LineDistanceTool"));
    QList<QPointer<ImageDrawObj>> others;
    for (int i = 1; i < 4; ++i)
        others.append(container->getActiveTools().value(subView(i)));
    sendWheel(subView(0), -3 * 120);
    ASSERT_EQ(container->getCurrentSlicerNum(), 3);
    EXPECT_EQ(subView(0)->GetAnnObjManager()->GetTopDrawObject(), container->getActiveTools().value(subView(0)));

    SlicerView* view = subView(0);
    QSignalSpy started(container.get(), &SeriesViewContainer::annotationStarted);
    QTest::mouseClick(view, Qt::LeftButton, {}, at(view, 10, 20));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(container->getActiveTools().size(), 1);
    flushDeferredDeletes();
    for (const QPointer<ImageDrawObj>& tool : others)
        EXPECT_TRUE(tool.isNull());
    QTest::mouseClick(view, Qt::LeftButton, {}, at(view, 50, 20));
    ASSERT_EQ(container->getAnnotations().size(), 1);
    EXPECT_EQ(container->getAnnotationImage(container->getAnnotations().first()), series.image(3));
    EXPECT_NEAR(lengthOf(container->getAnnotations().first()), kBarLengthMm, 0.1);
}

// A text tool whose own dialog is cancelled asks to be deleted from inside its own handler;
// it goes once control is back in the event loop, and nothing touches it afterwards.
TEST_F(ContainerTools, AToolThatAsksForItsOwnRemovalIsReleasedLater)
{
    container->activateTool(QStringLiteral("TextAnnotation"));
    const QPointer<ImageDrawObj> tool(container->getActiveTools().value(subView(2)));
    {
        ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, QString(), false); });
        QTest::mouseClick(subView(2), Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_TRUE(container->getActiveTools().isEmpty());
    EXPECT_TRUE(container->getAnnotations().isEmpty());
    flushDeferredDeletes();
    EXPECT_TRUE(tool.isNull());

    ImageDrawObj* distance = measure(subView(2), 20);
    ASSERT_NE(distance, nullptr);
    container->clearAnnotations();
    flushDeferredDeletes();
    for (SlicerView* view : container->getSubViews()) {
        EXPECT_EQ(view->GetAnnObjManager()->GetDrawObjectCount(), 0);
        EXPECT_NE(view->GetDrawObjManager()->FindDrawObject(QStringLiteral("DcmTextObj")), nullptr);
    }
}
