// The view container's annotation tools: arming on every view (the CPR view only for text and
// arrow kinds), picking, cancelling, deleting, clearing, the names of placed annotations, and
// deleting an annotation from its own context menu.
#include "AnnotationTestSupport.h"

#include "cpr/CPRView.h"
#include "view2d/CVisualObject.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/View3DAnnAngle.h"
#include "viewer3d/View3DAnnMeasuringlength.h"
#include "viewer3d/View3DAnnotationFactory.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace anntest;

namespace {

// Null for a widget that is not a CVisualObject. The tests use the result unchecked, so they pass
// only views of the container.
DrawObjManager* annotations(QWidget* view)
{
    auto* visual = qobject_cast<CVisualObject*>(view);
    return visual ? visual->GetAnnObjManager() : nullptr;
}

// Places a length on the axial view from image x0 to x1 on row 20.5.
View3DAnnotationBase* placeLength(Container& c, double x0, double x1)
{
    MPRView* axial = c.mpr(0);
    c->AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    click(axial, windowOfImage(axial, x0, 20.5));
    click(axial, windowOfImage(axial, x1, 20.5));
    // The last entry is the new length only if the clicks placed one; otherwise it is an older
    // annotation. Callers that place several therefore also check that the pointers differ.
    return c->GetCompletedAnns().isEmpty() ? nullptr : c->GetCompletedAnns().last();
}

} // namespace

// Runs each kind in a fresh container and checks every view for the tool it should or should not
// hold, then arms an unknown kind to see the tools cleared.
TEST(AnnotationContainer, ArmsOneToolPerViewAndTheCprViewOnlyForTextAndArrows)
{
    // `tools` is the expected number of armed tools: 4 for the standard views, 5 when the CPR view
    // takes one too, 0 for a kind that cannot be created.
    const struct {
        const char* kind;
        bool withCpr;
        int tools;
    } cases[] = {
        {"View3DAnnAngle", false, 4},         {"View3DAnnAngle", true, 4},
        {"View3DAnnCircle", true, 4},         {"View3DAnnText", false, 4},
        {"View3DAnnText", true, 5},           {"View3DAnnFreeHand", true, 4},
        {"View3DAnnUnknown", true, 0},
    };
    for (const auto& k : cases) {
        Container c(makeVolume({40, 30, 20}, {1.0, 1.0, 1.0}));
        if (k.withCpr)
            c->CreateCPRView();
        const QString kind = QString::fromLatin1(k.kind);
        const QString name = QStringLiteral("ActivedAnnTool_") + kind;
        c->AddActivedAnnTools(kind);
        EXPECT_EQ(c->GetPendingAnnTools().size(), k.tools) << k.kind << " cpr " << k.withCpr;
        for (int i = 0; i < c->GetViewNum(); ++i) {
            QWidget* view = c->GetViewWidget(i);
            // value() gives null for a view without an entry, so an unarmed view can be checked in
            // the same way as an armed one.
            View3DAnnotationBase* tool = c->GetPendingAnnTools().value(view);
            const bool cpr = qobject_cast<CPRView*>(view) != nullptr;
            // Only a count of 5 means that the CPR view is armed. For an angle with a CPR view the
            // count stays 4, and the CPR view must have no tool.
            const bool expected = k.tools > 0 && (!cpr || k.tools == 5);
            EXPECT_EQ(tool != nullptr, expected) << k.kind << " view " << i;
            if (!tool)
                continue;
            // An armed tool is registered with its view's manager under a name made from its kind,
            // and it is also the top object there.
            EXPECT_EQ(annotations(view)->FindDrawObject(name), tool) << k.kind << " view " << i;
            EXPECT_EQ(annotations(view)->GetTopDrawObject(), tool) << k.kind << " view " << i;
            EXPECT_EQ(tool->GetVisualObject(), qobject_cast<CVisualObject*>(view));
        }
        // Arming again replaces the tools (the cleared ones announced once).
        QSignalSpy cleared(c.view.get(), &MainView::annotationToolsCleared);
        c->AddActivedAnnTools(QStringLiteral("View3DAnnUnknown"));
        // One signal stands for the whole set, whether 4 or 5 tools go. After the unknown kind
        // nothing was armed, so clearing announces nothing.
        EXPECT_EQ(cleared.count(), k.tools > 0 ? 1 : 0) << k.kind;
        EXPECT_TRUE(c->GetPendingAnnTools().isEmpty());
    }
}

// Arms an angle on four views and clicks once on the coronal one. The tool clicked moves from the
// pending tools to the completed list, and the other three must disappear from their managers and
// from memory.
TEST(AnnotationContainer, APickOnOneViewDiscardsTheToolsOfTheOthers)
{
    Container c(makeVolume({40, 30, 20}, {1.0, 1.0, 1.0}));
    c->AddActivedAnnTools(QStringLiteral("View3DAnnAngle"));
    // QPointers turn null when their object is destroyed, so the survivors can be counted later
    // without touching freed memory.
    QList<QPointer<View3DAnnotationBase>> armed;
    for (View3DAnnotationBase* tool : c->GetPendingAnnTools())
        armed << tool;
    QSignalSpy cleared(c.view.get(), &MainView::annotationToolsCleared);
    MPRView* coronal = c.mpr(1);
    // An angle takes three points, yet its first one already moves it to the completed list and
    // ends the arming on all views.
    click(coronal, windowOfImage(coronal, 10.5, 8.5));
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(c->GetPendingAnnTools().isEmpty());
    ASSERT_EQ(c->GetCompletedAnns().size(), 1);
    View3DAnnotationBase* placed = c->GetCompletedAnns().first();
    EXPECT_EQ(annotations(coronal)->FindDrawObject(QStringLiteral("CompletedAnn_1")), placed);
    EXPECT_EQ(annotations(coronal)->GetDrawObjectCount(), 1);
    // The placed angle stays in the manager under its new name but is no longer the top object, a
    // place held only while it was armed.
    EXPECT_EQ(annotations(coronal)->GetTopDrawObject(), nullptr);
    for (int i = 0; i < c->GetViewNum(); ++i)
        if (c->GetViewWidget(i) != coronal)
            EXPECT_EQ(annotations(c->GetViewWidget(i))->GetDrawObjectCount(), 0) << i;
    // Discarded tools may still be waiting for a deferred deletion, so the count is taken only
    // after a flush. Of the four tools armed, just the one clicked remains.
    flushDeletions();
    int alive = 0;
    for (const auto& tool : armed)
        alive += tool ? 1 : 0;
    EXPECT_EQ(alive, 1);
    // Later points of the same angle change nothing in the container.
    click(coronal, windowOfImage(coronal, 20.5, 8.5));
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(c->GetCompletedAnns().size(), 1);
}

// The press lands on the sagittal view only, but the tools of all views must go. A length placed
// earlier checks that cancelling touches neither the completed list nor the names in the manager.
TEST(AnnotationContainer, ARightPressBeforeTheFirstPointCancelsEveryArmedTool)
{
    Container c(makeVolume({60, 30, 20}, {1.0, 1.0, 1.0}));
    View3DAnnotationBase* kept = placeLength(c, 10.5, 30.5);
    ASSERT_NE(kept, nullptr);
    c->AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    QList<QPointer<View3DAnnotationBase>> armed;
    for (View3DAnnotationBase* tool : c->GetPendingAnnTools())
        armed << tool;
    QSignalSpy cleared(c.view.get(), &MainView::annotationToolsCleared);
    MPRView* sagittal = c.mpr(2);
    press(sagittal, QPointF(40, 40), Qt::RightButton);
    release(sagittal, QPointF(40, 40), Qt::RightButton);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(c->GetPendingAnnTools().isEmpty());
    flushDeletions();
    for (const auto& tool : armed)
        EXPECT_TRUE(tool.isNull());
    EXPECT_EQ(c->GetCompletedAnns(), QList<View3DAnnotationBase*>{kept});
    EXPECT_EQ(annotations(c.mpr(0))->FindDrawObject(QStringLiteral("CompletedAnn_1")), kept);
}

// Names come from a running number, not from the length of the list. With one of two annotations
// deleted, a name built from the list size would be CompletedAnn_2 again, which the second still
// holds.
TEST(AnnotationContainer, DeletingTheFirstOfTwoKeepsTheSecondAndNamesNeverRepeat)
{
    // The volume is 220 voxels wide so that three lengths fit side by side on one row, the last
    // ending at x = 200.5, without a click landing on an earlier one.
    Container c(makeVolume({220, 40, 20}, {0.5, 0.5, 0.5}));
    QPointer<View3DAnnotationBase> first = placeLength(c, 10.5, 60.5);
    View3DAnnotationBase* second = placeLength(c, 80.5, 120.5);
    ASSERT_TRUE(first && second && first != second);
    DrawObjManager* axial = annotations(c.mpr(0));
    EXPECT_EQ(axial->FindDrawObject(QStringLiteral("CompletedAnn_2")), second);

    // A delete request of a tool that is only armed changes nothing.
    c->AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    // The signal is emitted directly, as if the armed tool had asked for its own deletion; all
    // four tools must stay armed.
    Q_EMIT c->GetPendingAnnTools().first()->OneAnnotationDelete();
    EXPECT_EQ(c->GetPendingAnnTools().size(), 4);
    c->ClearActivedAnnTools();

    // The annotation has to leave the list and the manager at once, while its destruction is
    // required only after the flush.
    first->DeleteAnnObj();
    EXPECT_EQ(c->GetCompletedAnns(), QList<View3DAnnotationBase*>{second});
    EXPECT_FALSE(axial->FindDrawObject(first.data()));
    flushDeletions();
    EXPECT_TRUE(first.isNull());

    // The next one is shown under a name no other annotation holds.
    View3DAnnotationBase* third = placeLength(c, 130.5, 200.5);
    ASSERT_NE(third, nullptr);
    // Number 3 also shows that the tools armed and cleared in between used up no number; only
    // placed annotations count.
    EXPECT_EQ(axial->FindDrawObject(QStringLiteral("CompletedAnn_3")), third);
    EXPECT_EQ(axial->FindDrawObject(QStringLiteral("CompletedAnn_2")), second);
    EXPECT_EQ(axial->GetDrawObjectCount(), 2);
}

// With nothing placed, clearing drops the armed tools and still emits its signal, but an object
// that someone else put into the manager stays. Once an annotation has been placed, the same call
// empties the manager.
TEST(AnnotationContainer, ClearingAllLeavesTheManagersAloneWithoutPlacedAnnotations)
{
    Container c(makeVolume({60, 30, 20}, {1.0, 1.0, 1.0}));
    // Lives on the stack, so the manager may only forget it, never delete it. Declared after the
    // container, it is destroyed first; the second clearing has taken it out of the manager by
    // then.
    View3DAnnMeasuringlength foreign;
    DrawObjManager* axial = annotations(c.mpr(0));
    ASSERT_TRUE(axial->PushDrawObject(&foreign, QStringLiteral("Foreign")));
    QSignalSpy deletedAll(c.view.get(), &MainViewBase::DeleteAllAnnObj);
    c->AddActivedAnnTools(QStringLiteral("View3DAnnRectangle"));
    c->ClearAllAnnTools();
    EXPECT_EQ(deletedAll.count(), 1);
    EXPECT_TRUE(c->GetPendingAnnTools().isEmpty());
    EXPECT_EQ(axial->FindDrawObject(QStringLiteral("Foreign")), &foreign);

    QPointer<View3DAnnotationBase> placed = placeLength(c, 10.5, 30.5);
    ASSERT_TRUE(placed);
    c->ClearAllAnnTools();
    EXPECT_EQ(deletedAll.count(), 2);
    EXPECT_TRUE(c->GetCompletedAnns().isEmpty());
    EXPECT_EQ(axial->GetDrawObjectCount(), 0);
    flushDeletions();
    EXPECT_TRUE(placed.isNull());
}

// The menu runs inside the annotation's own press handler; the container answers the delete
// request while that handler is still on the stack (checked under valgrind as well).
TEST(AnnotationContainerMenu, DeleteFromTheAnnotationsOwnMenu)
{
    // The length is hit at its middle, the rectangle at the middle of its lower edge (x = 40.5
    // between 20.5 and 60.5), the angle at its second point and the circle at its first. Image y
    // counts from the bottom but window y from the top, so an offset of +10 moves below the
    // figure.
    const struct {
        const char* kind;
        QList<QPointF> points; // image positions placed by clicks
        QPointF menuAt;        // image position of a right click on the figure
        QPointF beside;        // window offset from there that misses the figure
    } cases[] = {
        {"View3DAnnMeasuringlength", {{20.5, 20.5}, {60.5, 20.5}}, {40.5, 20.5}, {0, 10}},
        {"View3DAnnAngle", {{20.5, 20.5}, {60.5, 20.5}, {20.5, 35.5}}, {60.5, 20.5}, {0, 10}},
        {"View3DAnnRectangle", {{20.5, 10.5}, {60.5, 30.5}}, {40.5, 10.5}, {0, 10}},
        {"View3DAnnCircle", {{20.5, 20.5}, {60.5, 20.5}}, {20.5, 20.5}, {-10, 0}},
    };
    for (const auto& k : cases) {
        Container c(makeVolume({100, 40, 20}, {1.0, 1.0, 1.0}));
        MPRView* axial = c.mpr(0);
        // Lies to the right of the figures, whose points end at x = 60.5, so the right clicks miss
        // it. It must outlive each deletion.
        View3DAnnotationBase* other = placeLength(c, 70.5, 90.5);
        c->AddActivedAnnTools(QString::fromLatin1(k.kind));
        for (const QPointF& p : k.points)
            click(axial, windowOfImage(axial, p.x(), p.y()));
        ASSERT_EQ(c->GetCompletedAnns().size(), 2) << k.kind;
        QPointer<View3DAnnotationBase> target = c->GetCompletedAnns().last();
        // Beside the figure the view's own menu opens (closed here without a choice).
        const QPointF at = windowOfImage(axial, k.menuAt.x(), k.menuAt.y());
        // An empty text makes the poller close the menu without a choice. The poller is deleted
        // afterwards in case it never answered, since it would otherwise close the next menu; the
        // QPointer is null if it has already gone.
        const QPointer<QTimer> viewMenu = answerNextMenu(QString());
        press(axial, at + k.beside, Qt::RightButton);
        release(axial, at + k.beside, Qt::RightButton);
        delete viewMenu.data();
        ASSERT_EQ(c->GetCompletedAnns().size(), 2) << k.kind << ": nothing deleted beside the figure";
        // Filled in by the poller while the press is still running, so it can be read as soon as
        // the press returns.
        SeenMenu seen;
        answerNextMenu(QStringLiteral("删除"), &seen);
        press(axial, at, Qt::RightButton);
        release(axial, at, Qt::RightButton);
        EXPECT_EQ(seen.entries, QStringList{QStringLiteral("删除")}) << k.kind;
        EXPECT_EQ(seen.styleSheet, View3DAnnotationBase::MenuStyleSheet()) << k.kind;
        EXPECT_TRUE(seen.styleSheet.contains(QStringLiteral("background-color: #3D4159;"))) << k.kind;
        EXPECT_EQ(c->GetCompletedAnns(), QList<View3DAnnotationBase*>{other}) << k.kind;
        EXPECT_FALSE(annotations(axial)->FindDrawObject(target.data())) << k.kind;
        flushDeletions();
        EXPECT_TRUE(target.isNull()) << k.kind;
        (void)axial->grab(); // painting goes on with what is left
    }
}

// A figure enters the completed list with its first point, so arming another tool has to look
// there too and remove the one that is still being placed, while finished ones stay.
TEST(AnnotationContainer, ArmingAnotherToolDropsAFigureStillBeingPlaced)
{
    Container c(makeVolume({100, 40, 20}, {1.0, 1.0, 1.0}));
    MPRView* axial = c.mpr(0);
    View3DAnnotationBase* finished = placeLength(c, 10.5, 30.5);
    ASSERT_NE(finished, nullptr);
    EXPECT_FALSE(finished->IsPlacing());
    c->AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    click(axial, windowOfImage(axial, 50.5, 20.5));
    QPointer<View3DAnnotationBase> half = c->GetCompletedAnns().last();
    // Only IsPlacing tells this length, with one point set, from the finished one in the same
    // list.
    ASSERT_TRUE(half && half->IsPlacing());
    c->AddActivedAnnTools(QStringLiteral("View3DAnnAngle"));
    EXPECT_EQ(c->GetCompletedAnns(), QList<View3DAnnotationBase*>{finished});
    EXPECT_FALSE(annotations(axial)->FindDrawObject(half.data()));
    flushDeletions();
    EXPECT_TRUE(half.isNull());
    // The next clicks place the angle, not the end of the dropped length.
    for (const QPointF& p : {QPointF(60.5, 20.5), QPointF(80.5, 20.5), QPointF(60.5, 35.5)})
        click(axial, windowOfImage(axial, p.x(), p.y()));
    ASSERT_EQ(c->GetCompletedAnns().size(), 2);
    auto* angle = dynamic_cast<View3DAnnAngle*>(c->GetCompletedAnns().last());
    ASSERT_NE(angle, nullptr);
    // The first point is the vertex: its arms run (20, 0) and (0, 15), which is 90°. Measured at
    // the second point it would be about 36.9°, so the text also proves the order of the clicks.
    EXPECT_EQ(angle->MeasureText(), QStringLiteral("90.0 °"));
    EXPECT_FALSE(angle->IsPlacing());
}
