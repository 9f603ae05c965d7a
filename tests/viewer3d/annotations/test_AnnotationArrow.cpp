// The arrow with a text label: its label box and head, placing it by two clicks or one drag on
// an MPR view, its visibility within half the slab, dragging its parts, editing and deleting
// one arrow among several, and the CPR view where it shows only with the rotation and sampling
// angle it was placed with.
#include "AnnotationTestSupport.h"

#include "cpr/CPRView.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/View3DAnnArrowWithText.h"

#include <QApplication>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <cmath>

using namespace anntest;

namespace {

View3DAnnArrowWithText* lastArrow(const Container& c)
{
    return c->GetCompletedAnns().isEmpty() ? nullptr
                                           : dynamic_cast<View3DAnnArrowWithText*>(c->GetCompletedAnns().last());
}

bool send(View3DAnnArrowWithText& tool, QWidget* view, QEvent::Type type, QPoint pos,
          Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, QPointF(pos), view->mapToGlobal(QPointF(pos)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    switch (type) {
    case QEvent::MouseButtonPress: return tool.mousePressEvent(view, &event);
    case QEvent::MouseMove: return tool.mouseMoveEvent(view, &event);
    case QEvent::MouseButtonRelease: return tool.mouseReleaseEvent(view, &event);
    default: return tool.mouseDoubleClickEvent(view, &event);
    }
}

void doubleClickAt(QWidget* view, QPointF pos)
{
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, view->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(view, &dbl);
}

QPointF tailOf(const View3DAnnArrowWithText* arrow)
{
    QPointF window;
    EXPECT_TRUE(arrow->TailWindow(window));
    return window;
}

QPointF tipOf(const View3DAnnArrowWithText* arrow)
{
    QPointF window;
    EXPECT_TRUE(arrow->TipWindow(window));
    return window;
}

} // namespace

TEST(AnnotationArrow, LabelBoxAndHead)
{
    const struct {
        const char* text;
        int width, height;
    } cases[] = {
        {"中文\nabc", 36, 30}, // (int)(4 × 15 × 0.6)
        {"ab\n中文", 36, 30},
        {"abc", 27, 15},
        {"a\n\nb", 9, 45}, // empty lines count
        {"", 0, 15},
    };
    for (const auto& c : cases) {
        View3DAnnArrowWithText arrow;
        arrow.Init(nullptr, nullptr, nullptr, QString::fromUtf8(c.text));
        EXPECT_EQ(arrow.GetState(), 0) << c.text; // no points: not complete
        int w = -1, h = -1;
        arrow.ComTextSize(w, h);
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(h, c.height) << c.text;
        EXPECT_EQ(arrow.GetLabelWidth(), c.width) << c.text;
    }
    // The head of a segment pointing right: both ends 10 px back, 0.5 rad either side.
    double ax, ay, bx, by;
    View3DAnnArrowWithText::calcVertexes(0, 0, 100, 0, ax, ay, bx, by);
    EXPECT_NEAR(ax, 100 - 10 * std::cos(0.5), 1e-9);
    EXPECT_NEAR(ay, 10 * std::sin(0.5), 1e-9);
    EXPECT_NEAR(bx, ax, 1e-9);
    EXPECT_NEAR(by, -ay, 1e-9);
    // Pointing down: the ends lie above the tip.
    View3DAnnArrowWithText::calcVertexes(5, 0, 5, 50, ax, ay, bx, by);
    EXPECT_LT(ay, 50);
    EXPECT_LT(by, 50);
    EXPECT_NEAR(ax + bx, 10, 1e-9);

    const QStringList signatures = [] {
        QStringList names;
        const QMetaObject& meta = View3DAnnArrowWithText::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            names << QString::fromLatin1(meta.method(i).methodSignature());
        return names;
    }();
    EXPECT_EQ(signatures, (QStringList{"DeleteAnnObj()", "paintEvent(QWidget*,QPaintEvent*)", "paintGL(QWidget*)",
                                  "mousePressEvent(QWidget*,QMouseEvent*)", "mouseReleaseEvent(QWidget*,QMouseEvent*)",
                                  "mouseMoveEvent(QWidget*,QMouseEvent*)", "mouseDoubleClickEvent(QWidget*,QMouseEvent*)",
                                  "ShowTextDialog()", "ComTextSize(int&,int&)", "GetStartPoint()", "GetEndPoint()",
                                  "GetTextPointWindow()", "GetDrawText()", "Init(double*,double*,double*,QString)"}));
}

TEST(AnnotationArrowOnMpr, PlacedByTwoClicksOrOneDrag)
{
    Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    const QPointF a = windowOfImage(axial, 20.5, 20.5);
    const QPointF b = windowOfImage(axial, 40.5, 10.5);

    // A click places only the tail; the next click places the tip and asks for the text.
    c->AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
    click(axial, a);
    View3DAnnArrowWithText* arrow = lastArrow(c);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->GetState(), 1);
    EXPECT_TRUE(arrow->IsPlacing());
    answerNextTextDialog(QStringLiteral("  狭窄\n70% "));
    click(axial, b);
    EXPECT_EQ(arrow->GetState(), 2);
    EXPECT_FALSE(arrow->IsPlacing());
    EXPECT_EQ(arrow->GetDrawText(), QStringLiteral("狭窄\n70%"));
    EXPECT_NEAR(tailOf(arrow).x(), a.x(), 1.0);
    EXPECT_NEAR(tailOf(arrow).y(), a.y(), 1.0);
    EXPECT_NEAR(tipOf(arrow).x(), b.x(), 1.0);
    EXPECT_NEAR(tipOf(arrow).y(), b.y(), 1.0);
    // The label starts a tenth of the view right of and below the tail.
    EXPECT_NEAR(arrow->GetTextPointWindow()[0], a.x() / axial->width() + 0.1, 0.01);
    EXPECT_NEAR(arrow->GetTextPointWindow()[1], a.y() / axial->height() + 0.1, 0.01);
    EXPECT_TRUE(arrow->IsShown());

    // A 1-pixel wobble is a click; a drag of 2 pixels or more places the whole arrow.
    c->AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
    press(axial, a);
    release(axial, a + QPointF(1, 0));
    View3DAnnArrowWithText* wobble = lastArrow(c);
    ASSERT_NE(wobble, arrow);
    EXPECT_EQ(wobble->GetState(), 1);

    c->AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText")); // drops the unfinished one
    flushDeletions();
    answerNextTextDialog(QString(), false); // no text: drawn without a label
    press(axial, a);
    moveTo(axial, a + QPointF(1, 1), Qt::LeftButton);
    release(axial, a + QPointF(1, 1));
    View3DAnnArrowWithText* dragged = lastArrow(c);
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->GetState(), 2);
    EXPECT_TRUE(dragged->GetDrawText().isEmpty());
    EXPECT_NEAR(tipOf(dragged).x(), a.x() + 1, 1.0);
    EXPECT_EQ(c->GetCompletedAnns().size(), 2);

    // A press outside the slice places nothing.
    c->AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
    click(axial, windowOfImage(axial, -30, -30));
    EXPECT_EQ(c->GetCompletedAnns().size(), 2);
    // While disabled the tool passes every event on.
    View3DAnnArrowWithText off;
    off.SetVisualObject(axial);
    off.SetEnabled(false);
    EXPECT_TRUE(send(off, axial, QEvent::MouseButtonPress, a.toPoint()));
    EXPECT_EQ(off.GetState(), 0);
}

TEST(AnnotationArrowOnMpr, ShownOnlyWithinHalfTheSlabOfItsTip)
{
    // 0.3 mm between axial slices; a 1 mm slab shows the arrow within 0.5 mm of its tip.
    Container c(makeVolume({40, 40, 30}, {0.5, 0.5, 0.3}));
    MPRView* axial = c.mpr(0);
    axial->SetSlabThickness(1.0);
    const int slice = axial->GetCurSliceNum();
    c->AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
    answerNextTextDialog(QStringLiteral("x"));
    click(axial, windowOfImage(axial, 10.5, 10.5));
    click(axial, windowOfImage(axial, 30.5, 30.5));
    View3DAnnArrowWithText* arrow = lastArrow(c);
    ASSERT_NE(arrow, nullptr);
    EXPECT_DOUBLE_EQ(arrow->GetPlaneTolerance(), 0.5);
    const QPointF tip = tipOf(arrow);
    const struct {
        int offset;
        bool shown;
    } cases[] = {{0, true}, {1, true}, {-1, true}, {2, false}, {-2, false}};
    for (const auto& k : cases) {
        axial->SetCurSliceNum(slice + k.offset);
        EXPECT_EQ(arrow->IsShown(), k.shown) << k.offset;
        // A press on the tip grabs it only where the arrow is shown.
        View3DAnnArrowWithText& a = *arrow;
        EXPECT_EQ(send(a, axial, QEvent::MouseButtonPress, tip.toPoint()), !k.shown) << k.offset;
        send(a, axial, QEvent::MouseButtonRelease, tip.toPoint());
    }
}

TEST(AnnotationArrowOnMpr, PartsDragAndOnlyTheArrowHitIsEditedOrDeleted)
{
    Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    auto place = [&](QPointF tail, QPointF tip, const QString& text) {
        c->AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
        answerNextTextDialog(text);
        click(axial, tail);
        click(axial, tip);
        return lastArrow(c);
    };
    View3DAnnArrowWithText* first = place(windowOfImage(axial, 10.5, 30.5), windowOfImage(axial, 20.5, 20.5),
                                          QStringLiteral("first"));
    View3DAnnArrowWithText* second = place(windowOfImage(axial, 40.5, 30.5), windowOfImage(axial, 50.5, 20.5),
                                           QStringLiteral("second"));
    ASSERT_TRUE(first && second && first != second);
    c->ClearActivedAnnTools();
    axial->grab(); // paints: the label boxes get their sizes

    // Dragging the tip of the first moves only that point.
    const QPointF tail0 = tailOf(first), tip0 = tipOf(first);
    press(axial, tip0 + QPointF(3, 3));
    EXPECT_TRUE(first->IsDragging());
    moveTo(axial, tip0 + QPointF(20, 10), Qt::LeftButton);
    release(axial, tip0 + QPointF(20, 10));
    EXPECT_FALSE(first->IsDragging());
    EXPECT_NEAR(tipOf(first).x(), tip0.x() + 20, 1.0);
    EXPECT_NEAR(tipOf(first).y(), tip0.y() + 10, 1.0);
    EXPECT_NEAR(tailOf(first).x(), tail0.x(), 1e-6);

    // The label box of the second (45 × 15 → "second": 54 × 15) lies right of and above its anchor.
    axial->grab();
    EXPECT_EQ(second->GetLabelWidth(), 54);
    const QPoint label = second->LabelWindow();
    const QPointF inLabel(label.x() + 10, label.y() - 5);
    press(axial, inLabel);
    moveTo(axial, inLabel + QPointF(30, 40), Qt::LeftButton);
    release(axial, inLabel + QPointF(30, 40));
    const QPoint moved = second->LabelWindow();
    // anchor = (mouse x − w/2, mouse y + h/2) in fractions of the view.
    EXPECT_NEAR(moved.x(), inLabel.x() + 30 - 27, 1.0);
    EXPECT_NEAR(moved.y(), inLabel.y() + 40 + 7, 1.0);

    // A double click on the second's label edits the second; one elsewhere edits nothing.
    answerNextTextDialog(QStringLiteral("edited"));
    doubleClickAt(axial, QPointF(moved.x() + 10, moved.y() - 5));
    EXPECT_EQ(second->GetDrawText(), QStringLiteral("edited"));
    EXPECT_EQ(first->GetDrawText(), QStringLiteral("first"));
    View3DAnnArrowWithText& s = *second;
    EXPECT_TRUE(send(s, axial, QEvent::MouseButtonDblClick, QPoint(5, 5)));

    // "删除" from the first's menu at its tail deletes the first only.
    const QPointer<View3DAnnArrowWithText> watchFirst(first), watchSecond(second);
    answerNextMenu(QStringLiteral("删除"));
    press(axial, tailOf(first), Qt::RightButton);
    flushDeletions();
    EXPECT_TRUE(watchFirst.isNull());
    ASSERT_FALSE(watchSecond.isNull());
    EXPECT_EQ(c->GetCompletedAnns().size(), 1);
}

TEST(AnnotationArrowOnCpr, ShownOnlyWithTheRotationAndSamplingAngleItWasPlacedWith)
{
    CPRView view;
    view.resize(400, 300);
    view.SetShowImageScale(2.0);
    view.SetShowImageOffset(QPointF(10, 20));
    view.SetRotate(0.5);
    view.SetSamplingAngleIndex(3);
    View3DAnnArrowWithText arrow;
    arrow.SetVisualObject(&view);
    EXPECT_DOUBLE_EQ(arrow.GetPlaneTolerance(), 999999.0);
    // Window (111, 61) is CPR pixel (50, 20); (171, 101) is (80, 40).
    EXPECT_FALSE(send(arrow, &view, QEvent::MouseButtonPress, QPoint(111, 61)));
    send(arrow, &view, QEvent::MouseButtonRelease, QPoint(111, 61));
    EXPECT_EQ(arrow.GetState(), 1);
    answerNextTextDialog(QStringLiteral("stent"));
    EXPECT_FALSE(send(arrow, &view, QEvent::MouseButtonPress, QPoint(171, 101)));
    send(arrow, &view, QEvent::MouseButtonRelease, QPoint(171, 101));
    ASSERT_EQ(arrow.GetState(), 2);
    EXPECT_DOUBLE_EQ(arrow.GetStartPoint()[0], 50.0);
    EXPECT_DOUBLE_EQ(arrow.GetStartPoint()[1], 20.0);
    EXPECT_DOUBLE_EQ(arrow.GetEndPoint()[0], 80.0);
    EXPECT_DOUBLE_EQ(arrow.GetEndPoint()[1], 40.0);
    EXPECT_EQ(tipOf(&arrow), QPointF(170, 100));

    const struct {
        double rotation;
        int sampling;
        bool shown;
    } cases[] = {{0.52, 3, false}, {0.48, 3, false}, {0.509, 3, true}, {0.5, 4, false}, {0.5, 3, true}};
    for (const auto& k : cases) {
        view.SetRotate(k.rotation);
        view.SetSamplingAngleIndex(k.sampling);
        EXPECT_EQ(arrow.IsShown(), k.shown) << k.rotation << " " << k.sampling;
        EXPECT_EQ(send(arrow, &view, QEvent::MouseButtonPress, QPoint(172, 102)), !k.shown) << k.rotation;
        send(arrow, &view, QEvent::MouseButtonRelease, QPoint(172, 102));
    }
    // Dragging the tip moves the CPR pixel: 20 window pixels are 10 image pixels.
    send(arrow, &view, QEvent::MouseButtonPress, QPoint(171, 101));
    send(arrow, &view, QEvent::MouseMove, QPoint(191, 101));
    send(arrow, &view, QEvent::MouseButtonRelease, QPoint(191, 101));
    EXPECT_DOUBLE_EQ(arrow.GetEndPoint()[0], 90.0);

    // One drag places a whole arrow; its label follows the release.
    View3DAnnArrowWithText dragged;
    dragged.SetVisualObject(&view);
    answerNextTextDialog(QStringLiteral("d"));
    send(dragged, &view, QEvent::MouseButtonPress, QPoint(111, 61));
    send(dragged, &view, QEvent::MouseMove, QPoint(151, 81));
    send(dragged, &view, QEvent::MouseButtonRelease, QPoint(151, 81));
    EXPECT_EQ(dragged.GetState(), 2);
    EXPECT_DOUBLE_EQ(dragged.GetEndPoint()[0], 70.0);
    EXPECT_NEAR(dragged.GetTextPointWindow()[0], 151.0 / 400 + 0.1, 1e-9);
    EXPECT_NEAR(dragged.GetTextPointWindow()[1], 81.0 / 300 + 0.1, 1e-9);
}
