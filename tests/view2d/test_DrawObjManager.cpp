// The draw-object framework: the named set, the forwarding rule, and a walk that survives
// handlers changing the set under it.
#include "View2DFixtures.h"

#include "view2d/CVisualObject.h"
#include "view2d/DrawObjManager.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using zerova::test::RecordingDrawObj;

namespace {

// The same point serves as local and global position, so a test can press without any widget on
// screen. The event comes back by value, and a test may send its one copy through several
// dispatches.
QMouseEvent pressAt(QPointF p = QPointF(5, 5))
{
    return QMouseEvent(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
}

// A minimal concrete view.
class PlainView : public CVisualObject
{
public:
    using CVisualObject::CVisualObject;
    void SetShowTitle(bool show) override { title = show; }
    bool IsShowTitle() override { return title; }
    bool title = true;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The set

TEST(DrawObjManagerSet, PushingATakenNameChangesNothingAndEmitsNothing)
{
    DrawObjManager m;
    // The objects are declared after the manager, so they are destroyed before it. Here a is still
    // held under "x" at that moment, so the test also leans on the manager forgetting objects that
    // die.
    RecordingDrawObj a("a", nullptr), b("b", nullptr);
    QSignalSpy added(&m, &DrawObjManager::EmitVRAnnotationAdd);
    EXPECT_TRUE(m.PushDrawObject(&a, "x"));
    EXPECT_FALSE(m.PushDrawObject(&b, "x"));
    // Null is refused even though the name "y" is free, so three pushes leave one entry and one
    // announcement.
    EXPECT_FALSE(m.PushDrawObject(nullptr, "y"));
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(m.FindDrawObject(QStringLiteral("x")), &a);
    EXPECT_EQ(m.GetDrawObjectCount(), 1);
}

// Pushing "b" before "a" sets name order against push order. A stack would also give a first, but
// a queue would not; the second pop and the signal's argument tie the result to the entry taken
// out, and popping the empty set gives null.
TEST(DrawObjManagerSet, PopTakesTheSmallestNameNotTheLastPushed)
{
    DrawObjManager m;
    RecordingDrawObj a("a", nullptr), b("b", nullptr);
    m.PushDrawObject(&b, "b");
    m.PushDrawObject(&a, "a");
    QSignalSpy deleted(&m, &DrawObjManager::EmitVRAnnotationDelete);
    EXPECT_EQ(m.PopDrawObject(), &a);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).value<ImageDrawObj*>(), &a);
    EXPECT_EQ(m.PopDrawObject(), &b);
    EXPECT_EQ(m.PopDrawObject(), nullptr);
}

// The top object can leave in two ways, by pointer and by pop, and both must reset the top. The
// pop returns a because "1" is the smallest name, not because a is on top.
TEST(DrawObjManagerSet, TakingOutTheTopObjectClearsIt)
{
    QStringList log;
    DrawObjManager m;
    RecordingDrawObj a("a", &log), b("b", &log), c("c", &log);
    m.PushDrawObject(&a, "1");
    m.PushDrawObject(&b, "2");
    m.PushDrawObject(&c, "3");
    ASSERT_TRUE(m.SetTopDrawObject(&b));
    EXPECT_TRUE(m.RemoveDrawObject(&b));
    EXPECT_EQ(m.GetTopDrawObject(), nullptr);
    ASSERT_TRUE(m.SetTopDrawObject(&a));
    EXPECT_EQ(m.PopDrawObject(), &a);
    EXPECT_EQ(m.GetTopDrawObject(), nullptr);
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    // With a and b gone, c alone logs the press, which shows that no former top object is still
    // being called.
    EXPECT_EQ(log, QStringList({"c:press"}));
}

// A refused candidate must leave the current top in place, so a failed call is not the same as
// clearing. Null is the accepted way to clear and returns true.
TEST(DrawObjManagerSet, TopObjectMustBeHeldAndNullClearsIt)
{
    DrawObjManager m;
    RecordingDrawObj a("a", nullptr), stranger("s", nullptr);
    m.PushDrawObject(&a, "a");
    ASSERT_TRUE(m.SetTopDrawObject(&a));
    EXPECT_FALSE(m.SetTopDrawObject(&stranger));
    EXPECT_EQ(m.GetTopDrawObject(), &a);
    EXPECT_TRUE(m.SetTopDrawObject(nullptr));
    EXPECT_EQ(m.GetTopDrawObject(), nullptr);
}

TEST(DrawObjManagerSet, ClearAnnouncesEveryEntryInNameOrderOnlyWhenThereAreSome)
{
    DrawObjManager m;
    QSignalSpy deleted(&m, &DrawObjManager::EmitVRAnnotationDelete);
    // The return value tells whether there was anything to clear, so an empty set gives false and
    // no signal.
    EXPECT_FALSE(m.ClearDrawObject());
    EXPECT_EQ(deleted.count(), 0);
    RecordingDrawObj a("a", nullptr), b("b", nullptr), c("c", nullptr);
    m.PushDrawObject(&c, "c");
    m.PushDrawObject(&a, "a");
    m.PushDrawObject(&b, "b");
    // The top is the middle entry on purpose: being on top gives b no priority here, and the
    // announcements still run a, b, c.
    m.SetTopDrawObject(&b);
    EXPECT_TRUE(m.ClearDrawObject());
    ASSERT_EQ(deleted.count(), 3);
    EXPECT_EQ(deleted.at(0).at(0).value<ImageDrawObj*>(), &a);
    EXPECT_EQ(deleted.at(1).at(0).value<ImageDrawObj*>(), &b);
    EXPECT_EQ(deleted.at(2).at(0).value<ImageDrawObj*>(), &c);
    EXPECT_EQ(m.GetDrawObjectCount(), 0);
    EXPECT_EQ(m.GetTopDrawObject(), nullptr);
}

TEST(DrawObjManagerSet, IndexedAccessIsInNameOrderAndBounded)
{
    DrawObjManager m;
    RecordingDrawObj a("a", nullptr), b("b", nullptr);
    // The names sort against the push order, so index 0 must be "alpha", the object pushed last.
    // With two entries the valid indexes are 0 and 1, and the calls with -1 and 2 probe one step
    // outside each end.
    m.PushDrawObject(&b, "zeta");
    m.PushDrawObject(&a, "alpha");
    EXPECT_EQ(m.GetDrawObject(0), &a);
    EXPECT_EQ(m.GetDrawObject(1), &b);
    EXPECT_EQ(m.GetDrawObject(-1), nullptr);
    EXPECT_EQ(m.GetDrawObject(2), nullptr);
}

// One object may sit under several names. Removal by pointer goes through the names in order, so
// it takes "1", although "2" was pushed first, and leaves the other entry findable by name and by
// pointer.
TEST(DrawObjManagerSet, RemoveTakesOnlyTheFirstEntryOfAnObjectHeldTwice)
{
    DrawObjManager m;
    RecordingDrawObj a("a", nullptr);
    m.PushDrawObject(&a, "2");
    m.PushDrawObject(&a, "1");
    EXPECT_TRUE(m.RemoveDrawObject(&a));
    EXPECT_EQ(m.FindDrawObject(QStringLiteral("1")), nullptr);
    EXPECT_EQ(m.FindDrawObject(QStringLiteral("2")), &a);
    EXPECT_TRUE(m.FindDrawObject(&a));
    EXPECT_FALSE(m.RemoveDrawObject(nullptr));
}

TEST(DrawObjManagerSet, DestroyedManagerAnnouncesWhatItStillHeldAndDeletesNothing)
{
    // Both objects live outside the inner scope, so they outlast the manager and can be read after
    // it has gone.
    RecordingDrawObj a("a", nullptr), b("b", nullptr);
    QList<ImageDrawObj*> announced;
    {
        DrawObjManager m;
        // The signals come from the manager's destructor. A spy declared after m in this scope
        // would be destroyed before m and miss them, while this connection lasts as long as m and
        // writes to a list outside.
        QObject::connect(&m, &DrawObjManager::EmitVRAnnotationDelete,
                         [&](ImageDrawObj* obj) { announced.append(obj); });
        m.PushDrawObject(&b, "b");
        m.PushDrawObject(&a, "a");
    }
    EXPECT_EQ(announced, (QList<ImageDrawObj*>{&a, &b}));
    EXPECT_EQ(a.name, "a"); // still alive
}

// The dying object is held under two names and is also the top, so its deletion has to clean up
// three places. Of three entries, one is left, and the next press must not touch the freed object.
TEST(DrawObjManagerSet, AnObjectDeletedWhileHeldIsForgotten)
{
    QStringList log;
    DrawObjManager m;
    auto* gone = new RecordingDrawObj("gone", &log);
    RecordingDrawObj stays("stays", &log);
    m.PushDrawObject(gone, "a");
    m.PushDrawObject(gone, "b");
    m.PushDrawObject(&stays, "c");
    m.SetTopDrawObject(gone);
    delete gone;
    EXPECT_EQ(m.GetDrawObjectCount(), 1);
    EXPECT_EQ(m.GetTopDrawObject(), nullptr);
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"stays:press"}));
}

// ---------------------------------------------------------------------------------------------
// Forwarding

TEST(DrawObjDispatch, TopObjectFirstThenNameOrderEachEntryOnce)
{
    QStringList log;
    DrawObjManager m;
    RecordingDrawObj a("a", &log), b("b", &log), top("top", &log);
    m.PushDrawObject(&b, "2");
    m.PushDrawObject(&a, "1");
    m.PushDrawObject(&top, "0");
    m.PushDrawObject(&top, "9");
    m.PushDrawObject(&a, "3"); // a second entry of the same object
    m.SetTopDrawObject(&top);
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    // In name order the entries are 0 top, 1 a, 2 b, 3 a, 9 top. The top object is called first
    // and both its entries are then passed over, so it logs once. The object a is not on top, so
    // its two entries give two calls.
    EXPECT_EQ(log, QStringList({"top:press", "a:press", "b:press", "a:press"}));
}

TEST(DrawObjDispatch, FirstConsumerStopsTheWalk)
{
    QStringList log;
    DrawObjManager m;
    // The last argument is what the handler returns. False means the event is consumed: the walk
    // ends there, c is not called, and the manager returns false as well.
    RecordingDrawObj a("a", &log), eater("b", &log, false), c("c", &log);
    m.PushDrawObject(&a, "a");
    m.PushDrawObject(&eater, "b");
    m.PushDrawObject(&c, "c");
    QMouseEvent e = pressAt();
    EXPECT_FALSE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"a:press", "b:press"}));

    log.clear();
    // With eater now letting events pass, c is the one object that consumes. As the top it is
    // asked first, so neither a nor eater logs a press.
    eater.result = true;
    c.result = false;
    m.SetTopDrawObject(&c);
    EXPECT_FALSE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"c:press"}));
}

// True means that nobody consumed the event, so an empty set must answer true for mouse, paint and
// GL calls alike.
TEST(DrawObjDispatch, EmptyManagerPassesTheEvent)
{
    DrawObjManager m;
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    QPaintEvent paint(QRect(0, 0, 1, 1));
    EXPECT_TRUE(m.paintEvent(&paint));
    EXPECT_TRUE(m.paintGL());
}

TEST(DrawObjDispatch, PaintWithoutAWidgetUsesTheOwnerWidget)
{
    QStringList log;
    QWidget owner, other;
    DrawObjManager m;
    m.SetOwnerWidget(&owner);
    RecordingDrawObj a("a", &log);
    m.PushDrawObject(&a, "a");
    QPaintEvent paint(QRect(0, 0, 1, 1));
    // A null widget stands for the owner, while a given widget replaces it for that call alone.
    // The alternating calls would expose a manager that kept the last widget it was given.
    m.paintEvent(nullptr, &paint);
    EXPECT_EQ(a.lastWidget, &owner);
    m.paintEvent(&other, &paint);
    EXPECT_EQ(a.lastWidget, &other);
    m.paintGL(nullptr);
    EXPECT_EQ(a.lastWidget, &owner);
    m.paintGL(&other);
    EXPECT_EQ(a.lastWidget, &other);
    QMouseEvent e = pressAt();
    // This overload takes no widget, so the owner is passed on, although the paint just before
    // went to the other one.
    m.mousePressEvent(&e);
    EXPECT_EQ(a.lastWidget, &owner);
}

namespace {

// Handlers that change the set while it is being walked.
class RemovesItself : public RecordingDrawObj
{
public:
    RemovesItself(DrawObjManager* m, QStringList* log)
        : RecordingDrawObj("self", log)
        , manager(m)
    {
    }
    bool mousePressEvent(QWidget* w, QMouseEvent* e) override
    {
        // The entry is removed while the walk stands on it. The object itself stays alive, so
        // going on to the base handler afterwards is fine.
        manager->RemoveDrawObject(this);
        return RecordingDrawObj::mousePressEvent(w, e);
    }
    DrawObjManager* manager;
};

// Deletes its target from inside a handler, so the target must be on the heap. The QPointer turns
// null once the target dies, and a second press would then delete null, which does nothing.
class DeletesAnother : public RecordingDrawObj
{
public:
    DeletesAnother(QStringList* log, ImageDrawObj* victim)
        : RecordingDrawObj("killer", log)
        , target(victim)
    {
    }
    bool mousePressEvent(QWidget* w, QMouseEvent* e) override
    {
        delete target.data();
        return RecordingDrawObj::mousePressEvent(w, e);
    }
    QPointer<ImageDrawObj> target;
};

// Logs first, because the base handler needs a living object, and after the delete returns a
// constant without touching any member. Instances must be created with new.
class DeletesItself : public RecordingDrawObj
{
public:
    using RecordingDrawObj::RecordingDrawObj;
    bool mousePressEvent(QWidget* w, QMouseEvent* e) override
    {
        RecordingDrawObj::mousePressEvent(w, e);
        delete this;
        return true;
    }
};

class PushesAnother : public RecordingDrawObj
{
public:
    PushesAnother(DrawObjManager* m, QStringList* log, ImageDrawObj* newcomer)
        : RecordingDrawObj("pusher", log)
        , manager(m)
        , extra(newcomer)
    {
    }
    bool mousePressEvent(QWidget* w, QMouseEvent* e) override
    {
        // "b-new" sorts between "a" and "c", ahead of the walk's position, so a walk over the live
        // set would run into it. On later presses the name is taken and the push changes nothing.
        manager->PushDrawObject(extra, "b-new");
        return RecordingDrawObj::mousePressEvent(w, e);
    }
    DrawObjManager* manager;
    ImageDrawObj* extra;
};

} // namespace

// The handler takes its own entry out, yet the entry behind it must still be called. The second
// press shows that the removal lasted.
TEST(DrawObjDispatch, AnObjectRemovingItselfLetsTheWalkGoOn)
{
    QStringList log;
    DrawObjManager m;
    RemovesItself self(&m, &log);
    RecordingDrawObj after("after", &log);
    m.PushDrawObject(&self, "a");
    m.PushDrawObject(&after, "b");
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"self:press", "after:press"}));
    log.clear();
    EXPECT_TRUE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"after:press"}));
}

TEST(DrawObjDispatch, AnObjectDeletedByAnEarlierHandlerIsSkipped)
{
    QStringList log;
    DrawObjManager m;
    auto* victim = new RecordingDrawObj("victim", &log);
    DeletesAnother killer(&log, victim);
    RecordingDrawObj last("last", &log);
    m.PushDrawObject(&killer, "a");
    m.PushDrawObject(victim, "b");
    // The second name puts the victim into the walk twice. Both entries lie behind the killer and
    // must be skipped, which leaves 2 of the 4 entries.
    m.PushDrawObject(victim, "b2");
    m.PushDrawObject(&last, "c");
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"killer:press", "last:press"}));
    EXPECT_EQ(m.GetDrawObjectCount(), 2);
}

// The top is called ahead of the name-ordered entries, so its deletion comes before that part
// begins. Its own entry "a" must then be skipped without reading the freed object.
TEST(DrawObjDispatch, TheTopObjectMayDeleteItselfAndTheOthersStillSeeTheEvent)
{
    QStringList log;
    DrawObjManager m;
    auto* top = new DeletesItself("top", &log);
    RecordingDrawObj other("other", &log);
    m.PushDrawObject(top, "a");
    m.PushDrawObject(&other, "b");
    m.SetTopDrawObject(top);
    QMouseEvent e = pressAt();
    EXPECT_TRUE(m.mousePressEvent(&e));
    EXPECT_EQ(log, QStringList({"top:press", "other:press"}));
    EXPECT_EQ(m.GetTopDrawObject(), nullptr);
    EXPECT_EQ(m.GetDrawObjectCount(), 1);
}

// On the first press the walk covers just the entries present at its start, a and c. On the
// second, the newcomer takes its place by name between them.
TEST(DrawObjDispatch, AnObjectAddedDuringTheWalkWaitsForTheNextEvent)
{
    QStringList log;
    DrawObjManager m;
    RecordingDrawObj newcomer("new", &log);
    PushesAnother pusher(&m, &log, &newcomer);
    RecordingDrawObj c("c", &log);
    m.PushDrawObject(&pusher, "a");
    m.PushDrawObject(&c, "c");
    QMouseEvent e = pressAt();
    m.mousePressEvent(&e);
    EXPECT_EQ(log, QStringList({"pusher:press", "c:press"}));
    log.clear();
    m.mousePressEvent(&e);
    EXPECT_EQ(log, QStringList({"pusher:press", "new:press", "c:press"}));
}

// ---------------------------------------------------------------------------------------------
// Routing in the view

TEST(VisualObjectRouting, AnnotationsBeforeDrawObjectsAndAConsumerStopsBoth)
{
    QStringList log;
    PlainView view;
    view.resize(50, 50);
    RecordingDrawObj annotation("ann", &log), drawn("obj", &log);
    // Both objects use the name "a" without a clash, since annotations and draw objects are kept
    // in two separate managers.
    view.GetAnnObjManager()->PushDrawObject(&annotation, "a");
    view.GetDrawObjManager()->PushDrawObject(&drawn, "a");
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(log, QStringList({"ann:press", "obj:press", "ann:release", "obj:release"}));
    EXPECT_EQ(annotation.lastWidget, &view);

    log.clear();
    // The consumed press must stop in the annotation manager and never reach the draw-object
    // manager.
    annotation.result = false;
    view.GetAnnObjManager()->SetTopDrawObject(&annotation);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(log, QStringList({"ann:press"}));
}

TEST(VisualObjectRouting, PaintReachesObjectsWithTheViewAsWidget)
{
    QStringList log;
    PlainView view;
    view.resize(40, 30);
    RecordingDrawObj annotation("ann", &log), drawn("obj", &log);
    view.GetAnnObjManager()->PushDrawObject(&annotation, "a");
    view.GetDrawObjManager()->PushDrawObject(&drawn, "a");
    // Grabbing renders the view into a pixmap, which runs its paint handling without showing a
    // window. The filter below keeps the paint entries, so other events delivered on the way do
    // not matter.
    view.grab();
    EXPECT_EQ(log.filter(":paint"), QStringList({"ann:paint", "obj:paint"}));
    EXPECT_EQ(drawn.lastWidget, &view);
}

// Every focus event reaches the draw object, but the activation signal follows the change from
// inactive to active. The second focus event and SetActived(true) on an active view therefore add
// nothing, while switching off and on again brings the count to 2.
TEST(VisualObjectRouting, FocusActivatesTheViewOnce)
{
    QStringList log;
    PlainView view;
    RecordingDrawObj drawn("obj", &log);
    view.GetDrawObjManager()->PushDrawObject(&drawn, "a");
    QSignalSpy activated(&view, &CVisualObject::EmitWindowActived);
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&view, &in);
    QApplication::sendEvent(&view, &in);
    EXPECT_TRUE(view.IsActived());
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(log, QStringList({"obj:focus", "obj:focus"}));
    view.SetActived(true);
    EXPECT_EQ(activated.count(), 1);
    view.SetActived(false);
    view.SetActived(true);
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(view.focusPolicy(), Qt::ClickFocus);
}

TEST(VisualObjectRouting, EnterEventArrivesAsPlainEvent)
{
    QStringList log;
    PlainView view;
    RecordingDrawObj drawn("obj", &log);
    view.GetDrawObjManager()->PushDrawObject(&drawn, "a");
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(log, QStringList({"obj:enter"}));
}

// The counter and the object sit outside the view's scope, so they can still be used when the view
// takes its manager down. One held entry gives one announcement.
TEST(VisualObjectRouting, ViewDestructionAnnouncesHeldObjects)
{
    RecordingDrawObj drawn("obj", nullptr);
    int announced = 0;
    {
        PlainView view;
        QObject::connect(view.GetDrawObjManager(), &DrawObjManager::EmitVRAnnotationDelete,
                         [&](ImageDrawObj*) { ++announced; });
        view.GetDrawObjManager()->PushDrawObject(&drawn, "a");
    }
    EXPECT_EQ(announced, 1);
}
