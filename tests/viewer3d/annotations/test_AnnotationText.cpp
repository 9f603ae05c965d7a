// The text label: its width units and text area, placing it through the text dialog on an MPR
// view (trimmed, cancelled, emptied by editing, dragged) and on a CPR view, where it shows only
// with the rotation and sampling angle it was placed with; and the 8-bit text the labels paint.
#include "AnnotationTestSupport.h"

#include "cpr/CPRView.h"
#include "view2d/TextInputDialog.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/LocalText.h"
#include "viewer3d/View3DAnnText.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace anntest;

namespace {

View3DAnnText* lastText(const Container& c)
{
    return c->GetCompletedAnns().isEmpty() ? nullptr : dynamic_cast<View3DAnnText*>(c->GetCompletedAnns().last());
}

bool send(View3DAnnText& tool, QWidget* view, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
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

} // namespace

TEST(AnnotationText, WidthUnitsAndTextArea)
{
    const struct {
        const char* text;
        int units;
        int width, height; // of the text area in pixels
    } cases[] = {
        {"ab\n中文", 4, 42, 30},
        {"中文\nabc", 4, 42, 30},
        {"abc", 3, 31, 15},
        {"a\n\nb", 1, 10, 45}, // empty lines count as lines
    };
    for (const auto& c : cases) {
        View3DAnnText label;
        label.Init(nullptr, QString::fromUtf8(c.text));
        EXPECT_EQ(View3DAnnText::CalculateTextLength(label.GetText().split(QLatin1Char('\n'))), c.units) << c.text;
        const double w = c.units * 15 * 0.7;
        EXPECT_TRUE(label.IsMouseInTextArea(100 + w - 0.5, 200 + c.height - 0.5, 100, 200)) << c.text;
        EXPECT_FALSE(label.IsMouseInTextArea(100 + w, 210, 100, 200)) << c.text;
        EXPECT_FALSE(label.IsMouseInTextArea(101, 200 + c.height, 100, 200)) << c.text;
        EXPECT_FALSE(label.IsMouseInTextArea(100, 210, 100, 200)) << c.text; // strict on the left edge
        EXPECT_EQ(int(w), c.width) << c.text;
    }
}

TEST(AnnotationTextOnMpr, PlacedTrimmedDraggedAndDeletedWhenEmptied)
{
    Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);

    // Cancelling the first dialog cancels the tool: nothing is placed, nothing stays armed.
    c->AddActivedAnnTools(QStringLiteral("View3DAnnText"));
    answerNextTextDialog(QString(), false);
    click(axial, windowOfImage(axial, 20.5, 20.5));
    flushDeletions();
    EXPECT_TRUE(c->GetCompletedAnns().isEmpty());

    c->AddActivedAnnTools(QStringLiteral("View3DAnnText"));
    const QPointF at = windowOfImage(axial, 20.5, 20.5);
    answerNextTextDialog(QStringLiteral("  病灶 A \n"));
    click(axial, at);
    View3DAnnText* label = lastText(c);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->IsPlaced());
    EXPECT_EQ(label->GetText(), QStringLiteral("病灶 A"));
    EXPECT_DOUBLE_EQ(label->GetPlaneTolerance(), 0.5 * axial->GetSlabThickness());
    QPointF anchor;
    ASSERT_TRUE(label->LabelAnchor(anchor));
    EXPECT_NEAR(anchor.x(), at.x(), 1.0);
    EXPECT_NEAR(anchor.y(), at.y(), 1.0);

    // A drag from inside the text area moves the label by the same amount.
    const QPointF grab = anchor + QPointF(5, 5);
    press(axial, grab);
    EXPECT_TRUE(label->IsDragging());
    moveTo(axial, grab + QPointF(40, 25), Qt::LeftButton);
    release(axial, grab + QPointF(40, 25));
    EXPECT_FALSE(label->IsDragging());
    QPointF moved;
    ASSERT_TRUE(label->LabelAnchor(moved));
    EXPECT_NEAR(moved.x() - anchor.x(), 40, 1.0);
    EXPECT_NEAR(moved.y() - anchor.y(), 25, 1.0);

    // Editing by a double click; emptying the text deletes the label.
    const QPointer<View3DAnnText> watch(label);
    answerNextTextDialog(QStringLiteral("  "));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, moved + QPointF(5, 5), axial->mapToGlobal(moved + QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(axial, &dbl);
    flushDeletions();
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(c->GetCompletedAnns().isEmpty());
}

TEST(AnnotationTextOnCpr, ShownOnlyWithTheRotationAndSamplingAngleItWasPlacedWith)
{
    CPRView view;
    view.resize(400, 300);
    view.SetShowImageScale(2.0);
    view.SetShowImageOffset(QPointF(10, 20));
    view.SetRotate(0.5);
    view.SetSamplingAngleIndex(3);
    View3DAnnText label;
    label.SetVisualObject(&view);
    EXPECT_DOUBLE_EQ(label.GetPlaneTolerance(), 999999.0);
    answerNextTextDialog(QStringLiteral("stenosis"));
    EXPECT_FALSE(send(label, &view, QEvent::MouseButtonPress, QPoint(111, 61)));
    ASSERT_TRUE(label.IsPlaced());
    // Window (111, 61) is image pixel (50, 20), whose window position is (110, 60).
    EXPECT_DOUBLE_EQ(label.GetPosition()[0], 50.0);
    EXPECT_DOUBLE_EQ(label.GetPosition()[1], 20.0);
    QPointF anchor;
    ASSERT_TRUE(label.LabelAnchor(anchor));
    EXPECT_EQ(anchor, QPointF(110, 60));

    const struct {
        double rotation;
        int sampling;
        bool shown;
    } cases[] = {{0.52, 3, false}, {0.48, 3, false}, {0.509, 3, true}, {0.5, 4, false}, {0.5, 3, true}};
    for (const auto& k : cases) {
        view.SetRotate(k.rotation);
        view.SetSamplingAngleIndex(k.sampling);
        EXPECT_EQ(label.LabelAnchor(anchor), k.shown) << k.rotation << " " << k.sampling;
        // A press in the text area grabs the label only where it is shown.
        EXPECT_EQ(send(label, &view, QEvent::MouseButtonPress, QPoint(115, 65)), !k.shown) << k.rotation;
        send(label, &view, QEvent::MouseButtonRelease, QPoint(115, 65));
    }
    // Dragging on the CPR view moves the image pixel: 20 window pixels are 10 image pixels.
    send(label, &view, QEvent::MouseButtonPress, QPoint(115, 65));
    send(label, &view, QEvent::MouseMove, QPoint(135, 65));
    send(label, &view, QEvent::MouseButtonRelease, QPoint(135, 65));
    EXPECT_DOUBLE_EQ(label.GetPosition()[0], 60.0);
    EXPECT_DOUBLE_EQ(label.GetPosition()[1], 20.0);
    // The volume-rendering view and no view pass everything on.
    View3DAnnText unbound;
    EXPECT_TRUE(send(unbound, &view, QEvent::MouseButtonPress, QPoint(10, 10)));
}

TEST(AnnotationText, ToMultiByteKeepsItsCharactersValid)
{
    const char* first = nullptr;
    {
        const QString label = QStringLiteral("狭窄 70%");
        first = toMultiByte(label);
    } // the source text is gone
    const char* second = toMultiByte(QStringLiteral("another label"));
    const char* again = toMultiByte(QStringLiteral("狭窄 70%"));
    EXPECT_EQ(QString::fromLocal8Bit(first), QStringLiteral("狭窄 70%"));
    EXPECT_STREQ(second, "another label");
    EXPECT_EQ(first, again); // one stored copy per distinct text
    EXPECT_STREQ(toMultiByte(QString()), "");
}
