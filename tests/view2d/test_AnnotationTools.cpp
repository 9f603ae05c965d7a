// Arrow and text annotations: placing, the text dialog answered while it runs, label sizes and
// positions, dragging, editing and deleting.
#include "ToolTestSupport.h"

#include "view2d/ArrowAnnotation.h"
#include "view2d/SlicerView.h"
#include "view2d/TextAnnotation.h"
#include "view2d/TextInputDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

template <typename T> using Bench = ToolBench<T>;

// Places an arrow from `tail` to `head` by two clicks, answering the label dialog.
void placeArrow(Bench<ArrowAnnotation>& b, QPointF tail, QPointF head, const QString& text,
                bool accept = true)
{
    // The first click sets the tail and the move carries the head along. The responder must exist
    // before the second click, because that click opens the modal dialog and returns only once it
    // has been answered.
    click(b.widget(), b.view.win(tail));
    moveTo(b.widget(), b.view.win(head));
    ModalResponder responder(false, [&](QWidget* dialog) { answerTextDialog(dialog, text, accept); });
    click(b.widget(), b.view.win(head));
    EXPECT_TRUE(responder.answered());
}

// A band rather than one exact colour, so slightly blended glyph pixels still count. (255, 128, 0)
// passes, while pure red fails on green being too low and yellow on green being too high.
bool isLabelOrange(QColor c)
{
    return c.red() > 200 && c.green() > 90 && c.green() < 170 && c.blue() < 60;
}

// The label pixel drawn highest (or lowest) on the view right of `fromX`; (-1, -1) when none.
QPoint extremeLabelPixel(QWidget* view, int fromX, bool highest)
{
    // Positions in the grabbed image are used as widget positions by the callers, which holds at a
    // device pixel ratio of 1.
    const QImage shot = view->grab().toImage();
    for (int i = 0; i < shot.height(); ++i) {
        // Rows are scanned from the top, or from the bottom when the lowest pixel is wanted: with
        // a height of 400, i = 0 reads row 399. Within a row the leftmost match is returned.
        const int y = highest ? i : shot.height() - 1 - i;
        for (int x = fromX; x < shot.width(); ++x)
            if (isLabelOrange(shot.pixelColor(x, y)))
                return QPoint(x, y);
    }
    return QPoint(-1, -1);
}

} // namespace

TEST(TextInputDialogTest, TheFormHoldsItsTitleLabelFieldAndButtons)
{
    TextInputDialog dialog;
    EXPECT_EQ(dialog.objectName(), "TextInputDialog");
    EXPECT_EQ(dialog.windowTitle(), "输入标注文本");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "请输入标注内容:");
    EXPECT_GE(dialog.findChild<QTextEdit*>("textEdit")->minimumHeight(), 120);
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>("buttonBox")->standardButtons(),
              QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The dialog hands the text back with its blanks and line break intact; trimming shows up only
    // in the annotations, as the tests below check.
    dialog.setText("  two\nlines ");
    EXPECT_EQ(dialog.getText(), "  two\nlines ");
    // The preset text is selected, so typing replaces it.
    EXPECT_TRUE(dialog.findChild<QTextEdit*>("textEdit")->textCursor().hasSelection());
}

TEST(ArrowAnnotationTest, AClickPlacesTheTailAndTheNextClickTheHeadAndAsksForALabel)
{
    Bench<ArrowAnnotation> b;
    // One click only starts the arrow; the tool stays in drawing mode with no button held.
    click(b.widget(), b.view.win(20, 30));
    EXPECT_TRUE(b.tool.IsDrawing());
    EXPECT_EQ(b.started.count(), 1);
    moveTo(b.widget(), b.view.win(50, 60));
    // The head follows the pointer before the second click. The view's win() maps annotation
    // coordinates to widget positions, hence 50 comes back as 50.
    EXPECT_NEAR(b.tool.GetEndPoint().x(), 50, 1e-9);
    ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "  肝囊肿 \n", true); });
    click(b.widget(), b.view.win(50, 60));
    EXPECT_TRUE(responder.answered());
    EXPECT_TRUE(b.tool.IsComplete());
    // The blanks and the newline around the typed label are trimmed.
    EXPECT_EQ(b.tool.GetText(), "肝囊肿");
    EXPECT_EQ(b.picked.count(), 1);

    // Cancelled: complete without a label, still picked.
    Bench<ArrowAnnotation> c;
    placeArrow(c, {20, 30}, {50, 60}, "ignored", false);
    EXPECT_TRUE(c.tool.IsComplete());
    EXPECT_TRUE(c.tool.GetText().isEmpty());
    EXPECT_EQ(c.picked.count(), 1);
}

TEST(ArrowAnnotationTest, ADragPlacesTheHeadWithoutAskingForALabel)
{
    Bench<ArrowAnnotation> b;
    // Armed only to notice a dialog that should not appear; if one did, it would be cancelled
    // instead of blocking the test.
    ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "x", false); });
    press(b.widget(), b.view.win(20, 20));
    moveTo(b.widget(), b.view.win(40, 40), Qt::LeftButton);
    release(b.widget(), b.view.win(40, 40));
    // Gives a dialog opened through the event loop the chance to show up before its absence is
    // checked.
    QApplication::processEvents();
    EXPECT_FALSE(responder.answered());
    EXPECT_TRUE(b.tool.IsComplete());
    EXPECT_TRUE(b.tool.GetText().isEmpty());
    EXPECT_EQ(b.picked.count(), 1);
}

TEST(ArrowAnnotationTest, TheLabelSizeCountsIdeographsTwice)
{
    // An ideograph counts as two units and a Latin letter as one, so "中文AB" is 2 + 2 + 1 + 1 = 6
    // units, the same as "abcdef", and both are 43 wide. The widest line sets the width. Each line
    // adds 12 to the height, the empty one included: "abc\n\nabcdef" gives 3 × 12 = 36.
    const struct
    {
        const char* text;
        int width;
        int height;
    } cases[] = {{"中文AB", 43, 12}, {"中文AB\n中文AB", 43, 24}, {"abc\n\nabcdef", 43, 36}, {"x", 7, 12}};
    for (const auto& c : cases) {
        Bench<ArrowAnnotation> b;
        placeArrow(b, {20, 20}, {40, 40}, QString::fromUtf8(c.text));
        int width = 0, height = 0;
        b.tool.ComTextSize(width, height);
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(height, c.height) << c.text;
    }
}

TEST(ArrowAnnotationTest, TheLabelBoxStaysInsideTheWidget)
{
    Bench<ArrowAnnotation> b;
    placeArrow(b, {98, 98}, {60, 60}, "label");
    // The label position is a fraction of the widget size. A tail at 98, 98 would put the label
    // close to the edge, so placing stops it at 0.9 on both axes.
    EXPECT_DOUBLE_EQ(b.tool.GetTextBoxPosition().x(), 0.9);
    EXPECT_DOUBLE_EQ(b.tool.GetTextBoxPosition().y(), 0.9);

    // Dragging the label: its box centre is at (x0 + w/2, y0 - h/2).
    int w = 0, h = 0;
    b.tool.ComTextSize(w, h);
    // The position marks the box's left and bottom edges: in a 400-pixel widget 0.9 is 360, and a
    // one-line box 12 high has its centre at y = 360 - 6 = 354.
    const QPointF centre(int(400 * 0.9) + w / 2, int(400 * 0.9) - h / 2);
    press(b.widget(), centre);
    EXPECT_TRUE(b.tool.IsTextDragging());
    // Far outside on both axes. Dragging has wider limits than placing: -300 is held at 0.05 and
    // 900, which would be 2.25, at 0.95.
    moveTo(b.widget(), QPointF(-300, 900), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(b.tool.GetTextBoxPosition().x(), 0.05);
    EXPECT_DOUBLE_EQ(b.tool.GetTextBoxPosition().y(), 0.95);
    release(b.widget(), QPointF(-300, 900));
    EXPECT_FALSE(b.tool.IsTextDragging());
}

TEST(ArrowAnnotationTest, EveryLineOfAMultiLineLabelIsHit)
{
    Bench<ArrowAnnotation> b;
    placeArrow(b, {20, 20}, {40, 40}, "Highest line\nsecond\nlast line");
    const int x0 = int(400 * b.tool.GetTextBoxPosition().x());
    // The topmost pixel drawn of the first line, clear of the leader line that ends at x0.
    const QPoint top = extremeLabelPixel(b.widget(), x0 + 6, true);
    // Stops here when no label pixel was found, since (-1, -1) would make the press below
    // meaningless.
    ASSERT_GE(top.y(), 0);
    // The box grows upwards from its position, so the first of three lines lies farthest from it
    // and is the one a box of one line's height would miss.
    press(b.widget(), top);
    EXPECT_TRUE(b.tool.IsTextDragging());
    release(b.widget(), top);
}

TEST(ArrowAnnotationTest, ARightClickElevenPixelsFromTheArrowIsNotConsumed)
{
    Bench<ArrowAnnotation> b;
    // Cancelling leaves the arrow without a label, so only the distance to the line decides the
    // hits below.
    placeArrow(b, {20, 50}, {60, 50}, "", false);
    const QPointF middle = b.view.win(40, 50);
    // The hit limit is bracketed from both sides: 11 pixels below the line misses and 9 pixels
    // hits. The handler is called directly because its return value is what counts, true meaning
    // the event is passed on.
    auto far = mouseEvent(b.widget(), QEvent::MouseButtonPress, middle + QPointF(0, 11), Qt::RightButton);
    EXPECT_TRUE(b.tool.mousePressEvent(b.widget(), far.get()));
    // True is passed when a popup menu is to be answered and false for a dialog. It must be armed
    // before the press, which opens the menu.
    ModalResponder responder(true, [](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("删除")); });
    press(b.widget(), middle + QPointF(0, 9), Qt::RightButton);
    EXPECT_TRUE(responder.answered());
    EXPECT_EQ(b.deleted.count(), 1);
    EXPECT_FALSE(b.tool.IsComplete());

    // Without a view the menu is never offered.
    ArrowAnnotation loose;
    QWidget plain;
    // A press and a release 30 pixels apart place an arrow even without a view; the right press
    // then falls exactly on its start, so a miss cannot be the reason it is passed on.
    auto first = mouseEvent(&plain, QEvent::MouseButtonPress, {10, 10});
    loose.mousePressEvent(&plain, first.get());
    auto drag = mouseEvent(&plain, QEvent::MouseButtonRelease, {40, 10});
    EXPECT_FALSE(loose.mouseReleaseEvent(&plain, drag.get()));
    ASSERT_TRUE(loose.IsComplete());
    auto right = mouseEvent(&plain, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    EXPECT_TRUE(loose.mousePressEvent(&plain, right.get()));
}

TEST(ArrowAnnotationTest, DraggingAPointMovesOnlyThatPointAndEscapeDeletes)
{
    Bench<ArrowAnnotation> b;
    placeArrow(b, {20, 50}, {60, 50}, "", false);
    // Grabs the arrow at its head. The tail must still be at x = 20 afterwards, which would fail
    // if the whole arrow moved.
    press(b.widget(), b.view.win(60, 50));
    moveTo(b.widget(), b.view.win(70, 80), Qt::LeftButton);
    release(b.widget(), b.view.win(70, 80));
    EXPECT_NEAR(b.tool.GetEndPoint().x(), 70, 1e-9);
    EXPECT_NEAR(b.tool.GetEndPoint().y(), 80, 1e-9);
    EXPECT_NEAR(b.tool.GetStartPoint().x(), 20, 1e-9);
    keyPress(b.widget(), Qt::Key_Escape);
    EXPECT_FALSE(b.tool.IsComplete());
    EXPECT_EQ(b.deleted.count(), 1);
}

// ---------------------------------------------------------------------------------------------

TEST(TextAnnotationTest, AnAnswerPlacesTheTextAndBlanksOrCancelDeleteIt)
{
    // The typed text is trimmed before it is judged: " 注释 " is placed as "注释", while three blanks
    // count as nothing typed and lead to deletion, just as cancelling does.
    const struct
    {
        const char* typed;
        bool accept;
        bool placed;
    } cases[] = {{" 注释 ", true, true}, {"   ", true, false}, {"text", false, false}};
    for (const auto& c : cases) {
        Bench<TextAnnotation> b;
        ModalResponder responder(false,
                                 [&](QWidget* dialog) { answerTextDialog(dialog, c.typed, c.accept); });
        // A press alone opens the dialog here, whereas an arrow needs its second click.
        press(b.widget(), b.view.win(30, 40));
        EXPECT_TRUE(responder.answered());
        EXPECT_EQ(b.tool.IsPlaced(), c.placed) << c.typed;
        // Each outcome emits exactly one of the two signals.
        EXPECT_EQ(b.picked.count(), c.placed ? 1 : 0);
        EXPECT_EQ(b.deleted.count(), c.placed ? 0 : 1);
        if (c.placed) {
            EXPECT_EQ(b.tool.GetText(), "注释");
            EXPECT_NEAR(b.tool.GetAnchor().x(), 30, 1e-9);
        }
    }
}

TEST(TextAnnotationTest, ADoubleClickEditsCancelKeepsAndBlanksDelete)
{
    Bench<TextAnnotation> b;
    {
        ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "first", true); });
        press(b.widget(), b.view.win(30, 40));
    }
    // Taken once and used for all three double clicks, so it must still lie on the text after it
    // has changed to "second".
    const QPointF onText = QRectF(b.tool.GetHitRect()).center();
    QString preset;
    {
        // The preset is read before the dialog is answered, because the answer also supplies text.
        // Cancelling must then keep "first" even though the answer is empty.
        ModalResponder responder(false, [&](QWidget* dialog) {
            preset = qobject_cast<TextInputDialog*>(dialog)->getText();
            answerTextDialog(dialog, "", false);
        });
        doubleClick(b.widget(), onText);
    }
    EXPECT_EQ(preset, "first");
    EXPECT_EQ(b.tool.GetText(), "first");
    {
        ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "second", true); });
        doubleClick(b.widget(), onText);
    }
    EXPECT_EQ(b.tool.GetText(), "second");
    {
        // Accepting blanks deletes the text, unlike the cancelled empty answer above.
        ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, " \n ", true); });
        doubleClick(b.widget(), onText);
    }
    EXPECT_FALSE(b.tool.IsPlaced());
    EXPECT_EQ(b.deleted.count(), 1);
}

TEST(TextAnnotationTest, ThePlacedTextIsDraggedByItsOwnRectangle)
{
    Bench<TextAnnotation> b;
    {
        ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "Text", true); });
        press(b.widget(), b.view.win(30, 40));
    }
    const QRect hit = b.tool.GetHitRect();
    ASSERT_FALSE(hit.isEmpty());
    // right() is the last column inside the rectangle, so 5 more is clearly outside and the press
    // must be passed on.
    auto outside =
        mouseEvent(b.widget(), QEvent::MouseButtonPress, QPointF(hit.right() + 5, hit.center().y()));
    EXPECT_TRUE(b.tool.mousePressEvent(b.widget(), outside.get()));
    const QPointF from = QRectF(hit).center();
    press(b.widget(), from);
    EXPECT_TRUE(b.tool.IsMoving());
    // Subtracting two mapped points cancels the view's offset and leaves the pixel length of a 10
    // by 5 step, so the anchor goes from (30, 40) to (40, 45) wherever the text was grabbed.
    moveTo(b.widget(), from + (b.view.win(10, 5) - b.view.win(0, 0)), Qt::LeftButton);
    release(b.widget(), from + (b.view.win(10, 5) - b.view.win(0, 0)));
    EXPECT_NEAR(b.tool.GetAnchor().x(), 40, 1e-9);
    EXPECT_NEAR(b.tool.GetAnchor().y(), 45, 1e-9);
    EXPECT_FALSE(b.tool.IsMoving());
}

TEST(TextAnnotationTest, EveryLineOfAMultiLineTextIsHit)
{
    Bench<TextAnnotation> b;
    {
        ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "Top\nmiddle\ngappy", true); });
        press(b.widget(), b.view.win(30, 40));
    }
    ASSERT_TRUE(b.tool.IsPlaced());
    // The lowest pixel drawn: a descender of the last line.
    const QPoint low = extremeLabelPixel(b.widget(), 0, false);
    ASSERT_GE(low.y(), 0);
    EXPECT_TRUE(b.tool.GetHitRect().contains(low));
    press(b.widget(), low);
    EXPECT_TRUE(b.tool.IsMoving());
    // Released where it was pressed, so the text has not moved and the same point can be
    // right-clicked next.
    release(b.widget(), low);
    // Right-clicked there, the text offers its menu.
    ModalResponder responder(true, [](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("删除")); });
    press(b.widget(), low, Qt::RightButton);
    EXPECT_TRUE(responder.answered());
    EXPECT_EQ(b.deleted.count(), 1);
}

TEST(TextAnnotationTest, EscapeOnANeverPlacedTextStillAsksForItsDeletion)
{
    TextAnnotation text;
    QSignalSpy deleted(&text, &ImageDrawObj::annotationDelete);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is consumed and asks for deletion even with no text, no view and a null widget.
    EXPECT_FALSE(text.keyPressEvent(nullptr, &escape));
    EXPECT_EQ(deleted.count(), 1);
    // Without a view the text cannot be hit: a right press is passed on.
    auto right = mouseEvent(nullptr, QEvent::MouseButtonPress, {0, 0}, Qt::RightButton);
    EXPECT_TRUE(text.mousePressEvent(nullptr, right.get()));
}
