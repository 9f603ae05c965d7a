// Lifetimes around the modal menus and dialogs of the tools and of the image menu: a tool
// deleted by its owner from its own menu or dialog, and the view destroyed while a tool's menu,
// a tool's dialog or the image menu is open. Also run under valgrind's memory checker.
#include "ToolTestSupport.h"

#include "view2d/AngleTool.h"
#include "view2d/ArrowAnnotation.h"
#include "view2d/EllipseROITool.h"
#include "view2d/ImageMenuManager.h"
#include "view2d/LineDistanceTool.h"
#include "view2d/PolygonROITool.h"
#include "view2d/RectROITool.h"
#include "view2d/SlicerView.h"
#include "view2d/TextAnnotation.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>

using namespace zerova::test;

namespace {

// One row of the tool table: `make` returns a tool not yet bound to a view, `place` feeds mouse
// events until the figure is finished, and `onFigure` gives the point where the tests press to hit
// it.
struct ToolCase
{
    const char* name;
    std::function<ImageDrawObj*()> make;
    // Places a complete figure on the view.
    std::function<void(ToolView&)> place;
    // A widget point on the figure.
    std::function<QPointF(ToolView&, ImageDrawObj*)> onFigure;
};

// The move reports the left button as held and ends where the release happens, so `to` becomes the
// figure's second corner or end point.
void drag(ToolView& v, QPointF from, QPointF to)
{
    press(v.view(), v.win(from));
    moveTo(v.view(), v.win(to), Qt::LeftButton);
    release(v.view(), v.win(to));
}

// Row order matters: tests below take the line with first(), the arrow with at(5) and the text
// with last(), and some cast the tool to that class. Reorder or append rows only together with
// those tests. The list is static, so references to its rows stay valid for the whole run.
const QList<ToolCase>& toolCases()
{
    static const QList<ToolCase> cases = {
        {"LineDistanceTool", [] { return new LineDistanceTool; },
         [](ToolView& v) {
             click(v.view(), v.win(20, 20));
             click(v.view(), v.win(60, 20));
         },
         [](ToolView& v, ImageDrawObj*) { return v.win(40, 20); }},
        {"AngleTool", [] { return new AngleTool; },
         [](ToolView& v) {
             click(v.view(), v.win(20, 50));
             click(v.view(), v.win(50, 50));
             click(v.view(), v.win(50, 20));
         },
         [](ToolView& v, ImageDrawObj*) { return v.win(35, 50); }},
        {"RectROITool", [] { return new RectROITool; },
         [](ToolView& v) {
             drag(v, {20, 20}, {60, 50});
         },
         [](ToolView& v, ImageDrawObj*) { return v.win(40, 20); }},
        {"EllipseROITool", [] { return new EllipseROITool; },
         [](ToolView& v) {
             // The box from (20,20) to (60,50) has its centre at (40,35), so (60,35) is the
             // rightmost point of the outline. A corner of the box would lie off the ellipse.
             drag(v, {20, 20}, {60, 50});
         },
         [](ToolView& v, ImageDrawObj*) { return v.win(60, 35); }},
        {"PolygonROITool", [] { return new PolygonROITool; },
         [](ToolView& v) {
             click(v.view(), v.win(20, 20));
             click(v.view(), v.win(60, 20));
             click(v.view(), v.win(60, 60));
             // The double click on the vertex just clicked ends the placement. The press point
             // (40,20) is the middle of the first edge.
             doubleClick(v.view(), v.win(60, 60));
         },
         [](ToolView& v, ImageDrawObj*) { return v.win(40, 20); }},
        {"ArrowAnnotation", [] { return new ArrowAnnotation; },
         [](ToolView& v) {
             drag(v, {20, 20}, {60, 20});
         },
         [](ToolView& v, ImageDrawObj*) { return v.win(40, 20); }},
        {"TextAnnotation", [] { return new TextAnnotation; },
         [](ToolView& v) {
             // The responder has to exist before the press: the press opens a modal dialog and
             // does not return until that dialog has been answered.
             ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "Text", true); });
             press(v.view(), v.win(30, 40));
         },
         [](ToolView&, ImageDrawObj* tool) {
             // The extent of a text depends on its font, so the point is asked from the tool
             // itself and not written as a constant.
             return QRectF(static_cast<TextAnnotation*>(tool)->GetHitRect()).center();
         }},
    };
    return cases;
}

// Binds a new tool to the view as its top annotation, as the 2D page does.
QPointer<ImageDrawObj> install(const ToolCase& c, ToolView& v)
{
    ImageDrawObj* tool = c.make();
    tool->SetSlicerView(v.view());
    v.view()->GetAnnObjManager()->PushDrawObject(tool, QString::fromLatin1(c.name));
    v.view()->GetAnnObjManager()->SetTopDrawObject(tool);
    return tool;
}

int countPixels(const QImage& image, const std::function<bool(QColor)>& match)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixelColor(x, y)))
                ++count;
    return count;
}

// Counts solid figure pixels: (0,0,255) matches, while half-transparent blue over black, about
// (0,0,128), fails the limit of 200 and is left to isBluish.
bool isFigureBlue(QColor c)
{
    return c.blue() > 200 && c.red() < 80 && c.green() < 80;
}

// The green band separates orange from red and yellow: (255,128,0) matches, (255,0,0) and
// (255,255,0) do not.
bool isLabelOrange(QColor c)
{
    return c.red() > 200 && c.green() > 90 && c.green() < 170 && c.blue() < 60;
}

// Any blue of the figures, also the half-transparent dashes of a figure being placed.
bool isBluish(QColor c)
{
    return c.blue() > c.red() + 60 && c.blue() > c.green() + 60;
}

void flushDeferredDeletes()
{
    // Objects passed to deleteLater normally go when control returns to an event loop, and a test
    // body runs in none, so the deferred deletes are sent explicitly before the ordinary events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace

TEST(ToolLifetime, AToolDeletedFromItsOwnMenuInsideTheHandlerLeavesTheViewWorking)
{
    for (const ToolCase& c : toolCases()) {
        ToolView v(squareImage());
        const QColor imageMiddle = v.view()->grab().toImage().pixelColor(200, 200);
        QPointer<ImageDrawObj> tool = install(c, v);
        c.place(v);
        // The page's reaction to the deletion request: the object goes at once.
        QObject::connect(tool.data(), &ImageDrawObj::annotationDelete, [&tool] { delete tool.data(); });
        // Created after place(), because placing the text runs a responder of its own. The tool is
        // deleted while its menu call is still on the stack, so code that runs after the menu
        // returns must not use the tool's members.
        ModalResponder responder(true,
                                 [](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("删除")); });
        press(v.view(), c.onFigure(v, tool), Qt::RightButton);
        EXPECT_TRUE(responder.answered()) << c.name;
        EXPECT_TRUE(tool.isNull()) << c.name;
        EXPECT_EQ(v.view()->GetAnnObjManager()->GetDrawObjectCount(), 0) << c.name;
        // Flushed before more events are sent, so that anything queued for deletion is gone when
        // the view handles them.
        flushDeferredDeletes();
        // The view goes on: events and painting with the annotation set emptied.
        release(v.view(), v.win(50, 50), Qt::RightButton);
        click(v.view(), v.win(50, 50));
        const QImage after = v.view()->grab().toImage();
        EXPECT_EQ(after.pixelColor(200, 200), imageMiddle) << c.name; // the image is still painted
        EXPECT_EQ(countPixels(after, isBluish), 0) << c.name;         // and the figure is gone
        EXPECT_EQ(countPixels(after, isLabelOrange), 0) << c.name;
    }
}

TEST(ToolLifetime, DestroyingTheViewWhileAToolMenuIsOpenIsSafe)
{
    for (const ToolCase& c : toolCases()) {
        ToolView v(squareImage());
        QPointer<ImageDrawObj> tool = install(c, v);
        c.place(v);
        // The view dies while its press is still being handled, so the code that resumes after the
        // menu must not touch the view. No annotationDelete handler is connected here, and the
        // test keeps the tool to delete it by hand.
        ModalResponder responder(true, [&v](QWidget*) { v.destroyView(); });
        press(v.view(), c.onFigure(v, tool), Qt::RightButton);
        EXPECT_TRUE(responder.answered()) << c.name;
        EXPECT_EQ(v.view(), nullptr) << c.name;
        ASSERT_FALSE(tool.isNull()) << c.name;
        // The tool outlives its view and its menu, and goes later without touching either.
        tool->Reset();
        delete tool.data();
        flushDeferredDeletes();
    }
}

TEST(ToolLifetime, ATextAnnotationDeletedAfterItsDialogWasCancelled)
{
    ToolView v(squareImage());
    QPointer<ImageDrawObj> tool = install(toolCases().last(), v);
    QObject::connect(tool.data(), &ImageDrawObj::annotationDelete, [&tool] { delete tool.data(); });
    ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, QString(), false); });
    // Nothing was placed beforehand: this press opens the dialog for a new annotation, the cancel
    // makes it ask for deletion, and the connected handler deletes it before press() returns.
    press(v.view(), v.win(30, 40));
    EXPECT_TRUE(responder.answered());
    EXPECT_TRUE(tool.isNull());
    release(v.view(), v.win(30, 40));
}

TEST(ToolLifetime, ATextAnnotationDeletedWhenItsEditIsEmptied)
{
    ToolView v(squareImage());
    const ToolCase& text = toolCases().last();
    QPointer<ImageDrawObj> tool = install(text, v);
    text.place(v);
    // Makes sure that the double click below edits an existing text and does not place a new one.
    ASSERT_TRUE(static_cast<TextAnnotation*>(tool.data())->IsPlaced());
    QObject::connect(tool.data(), &ImageDrawObj::annotationDelete, [&tool] { delete tool.data(); });
    // Two spaces in an accepted dialog: blank text counts as empty and leads to deletion, as
    // cancelling a new text does.
    ModalResponder responder(false, [](QWidget* dialog) { answerTextDialog(dialog, "  ", true); });
    doubleClick(v.view(), text.onFigure(v, tool));
    EXPECT_TRUE(responder.answered());
    EXPECT_TRUE(tool.isNull());
}

TEST(ToolLifetime, DestroyingTheViewWhileATextDialogIsOpenIsSafe)
{
    {
        ToolView v(squareImage());
        QPointer<ImageDrawObj> tool = install(toolCases().last(), v);
        QObject::connect(tool.data(), &ImageDrawObj::annotationDelete, [&tool] { delete tool.data(); });
        ModalResponder responder(false, [&v](QWidget*) { v.destroyView(); });
        press(v.view(), v.win(30, 40));
        EXPECT_TRUE(responder.answered());
        EXPECT_TRUE(tool.isNull()); // no text came back: the new annotation asks to be deleted
    }
    {
        // The arrow's label dialog.
        ToolView v(squareImage());
        QPointer<ImageDrawObj> arrow = install(toolCases().at(5), v);
        // Sets the first end of the arrow. The press below sets the second and opens the label
        // dialog, so the responder is created between the two.
        click(v.view(), v.win(20, 20));
        ModalResponder responder(false, [&v](QWidget*) { v.destroyView(); });
        press(v.view(), v.win(60, 60));
        EXPECT_TRUE(responder.answered());
        ASSERT_FALSE(arrow.isNull());
        // Losing the dialog costs just the label: both ends are set, so the arrow is complete with
        // an empty text, and the test deletes it as its owner.
        EXPECT_TRUE(static_cast<ArrowAnnotation*>(arrow.data())->IsComplete());
        EXPECT_TRUE(static_cast<ArrowAnnotation*>(arrow.data())->GetText().isEmpty());
        delete arrow.data();
    }
}

TEST(ToolLifetime, DestroyingTheViewWhileTheImageMenuIsOpenIsSafe)
{
    ToolView v(squareImage(), /*quietMenu=*/false);
    ASSERT_NE(v.view()->GetMenuManager(), nullptr);
    QPointer<ImageMenuManager> menu = v.view()->GetMenuManager();
    ModalResponder responder(true, [&v](QWidget*) { v.destroyView(); });
    const QPointF at = v.win(50, 50);
    QWidget* widget = v.view();
    press(widget, at, Qt::RightButton);
    release(widget, at, Qt::RightButton);
    EXPECT_TRUE(responder.answered());
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(v.view(), nullptr);
}

TEST(ToolLifetime, ADeletedToolLeavesNoMenuBehind)
{
    ToolView v(squareImage());
    const ToolCase& line = toolCases().first();
    QPointer<ImageDrawObj> tool = install(line, v);
    line.place(v);
    // Open and close the menu once so that it exists.
    ModalResponder responder(true, [](QWidget* popup) { static_cast<QMenu*>(popup)->close(); });
    press(v.view(), line.onFigure(v, tool), Qt::RightButton);
    ASSERT_TRUE(responder.answered());
    // The tool's menu is a direct child of the view, so deleting the tool must lower this count by
    // exactly one while the view lives on.
    const int menusBefore = int(v.view()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size());
    delete tool.data();
    flushDeferredDeletes();
    EXPECT_EQ(int(v.view()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size()), menusBefore - 1);
}

// ---------------------------------------------------------------------------------------------

TEST(ToolPainting, EachToolDrawsItsFigureWhilePlacedAndWhenComplete)
{
    for (const ToolCase& c : toolCases()) {
        ToolView v(squareImage());
        // Blue already present in the bare view is counted first, so the thresholds below measure
        // what the tool adds.
        const QImage empty = v.view()->grab().toImage();
        const int blueBefore = countPixels(empty, isFigureBlue);
        const int bluishBefore = countPixels(empty, isBluish);
        QPointer<ImageDrawObj> tool = install(c, v);
        // Half placed (where the tool has such a state): the first point and the mouse elsewhere.
        if (QString::fromLatin1(c.name) != "TextAnnotation") {
            // The text is left out because its press opens a modal dialog, which leaves no
            // half-placed figure to paint.
            press(v.view(), v.win(20, 20));
            moveTo(v.view(), v.win(45, 35), Qt::LeftButton);
            EXPECT_GT(countPixels(v.view()->grab().toImage(), isBluish), bluishBefore + 10) << c.name;
            // Drops the half-placed figure so that place() starts again from its first point.
            tool->Reset();
        }
        c.place(v);
        const QImage complete = v.view()->grab().toImage();
        if (QString::fromLatin1(c.name) == "TextAnnotation")
            EXPECT_GT(countPixels(complete, isLabelOrange), 10) << c.name;
        else
            EXPECT_GT(countPixels(complete, isFigureBlue), blueBefore + 20) << c.name;
        // Moving: the figure is drawn where it is dragged (a text turns blue while it moves).
        const QPointF grabbed = c.onFigure(v, tool);
        press(v.view(), grabbed);
        // The button stays down while the view is grabbed, so the picture shows the drag state and
        // not the finished move.
        moveTo(v.view(), grabbed + QPointF(6, 4), Qt::LeftButton);
        const QImage moving = v.view()->grab().toImage();
        EXPECT_GT(countPixels(moving, isFigureBlue), blueBefore + 10) << c.name;
        if (QString::fromLatin1(c.name) == "TextAnnotation")
            EXPECT_EQ(countPixels(moving, isLabelOrange), 0);
        release(v.view(), grabbed + QPointF(6, 4));
        delete tool.data();
    }
}
