// The film page's panels without the study database: the print toolbar (getters, silent setters,
// the signals and their order, the responsive view buttons), the page navigator (one thumbnail
// per page, insertion positions, page drags, the delete menu, collapse), the thumbnail strip
// (column-major cells, reserve then fill, list operations that keep cells, drags, scrolling) and
// the drag preview window with its drop-target frame and page hint (under Xvfb), with pictures.
#include "FilmPanelFixtures.h"

#include "film/FilmDragPreviewWindow.h"
#include "film/FilmPageNavigator.h"
#include "film/FilmPageThumbnail.h"
#include "film/FilmPrintToolbar.h"
#include "film/FilmThumbnailItem.h"
#include "film/FilmThumbnailStrip.h"
#include "foundation/GlobalStyles.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using filmpaneltest::screenshotPath;

namespace {

// The text is converted to UTF-8 and put in quotes, so an empty string or a trailing space stays
// visible in printed output.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Sends one mouse event to `w` at a point in its own coordinates; ignored events travel on to
// the parents as the toolkit would deliver them.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The global position is worked out from the local one, so both name the same screen point.
    // Points outside the widget are allowed, and the drag tests depend on it: the source widget is
    // sent the positions of its neighbours, expressed in its own coordinates.
    QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, modifiers);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and signals emitted directly by the handlers are already recorded when this returns.
    QApplication::sendEvent(w, &event);
}

// For a press the left button is both the cause of the event and part of the held buttons.
void press(QWidget* w, QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, modifiers);
}
void moveHeld(QWidget* w, QPoint local)
{
    // A move has no causing button. The drag is recognised by the held left button in the other
    // argument, as in real move events.
    sendMouse(w, QEvent::MouseMove, local, Qt::NoButton, Qt::LeftButton);
}
void release(QWidget* w, QPoint local)
{
    // On release the button is the cause but is no longer among the held ones, so the two
    // arguments swap their roles compared with a move.
    sendMouse(w, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
}

QPixmap solid(int w, int h, QColor colour)
{
    // A new pixmap has undefined contents until it is filled.
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

// ---- toolbar ---------------------------------------------------------------------------------

struct ToolbarFixture : ::testing::Test {
    // Every signal under test is written as text into one shared log. Separate spies would give
    // counts per signal, while the single log also fixes the order between different signals.
    void SetUp() override
    {
        toolbar = std::make_unique<FilmPrintToolbar>();
        toolbar->resize(300, 1000);
        // The lambdas below copy this recorder, and through it the fixture pointer. The toolbar is
        // their context object, so the connections end with it.
        auto record = [this](const QString& text) { signalLog.append(text); };
        auto* t = toolbar.get();
        QObject::connect(t, &FilmPrintToolbar::layoutChanged, t,
                         [=](int r, int c) { record(QStringLiteral("layoutChanged(%1,%2)").arg(r).arg(c)); });
        QObject::connect(t, &FilmPrintToolbar::layoutFormatChanged, t,
                         [=](const QString& f) { record(QStringLiteral("layoutFormatChanged(%1)").arg(f)); });
        QObject::connect(t, &FilmPrintToolbar::applyToAllRequested, t,
                         [=](const QString& f) { record(QStringLiteral("applyToAllRequested(%1)").arg(f)); });
        // The size and the orientation are logged as numbers: the 8x10 size in portrait reads
        // filmSizeChanged(0,0), in landscape filmSizeChanged(0,1).
        QObject::connect(t, &FilmPrintToolbar::filmSizeChanged, t, [=](FilmSize s, bool h) {
            record(QStringLiteral("filmSizeChanged(%1,%2)").arg(int(s)).arg(h));
        });
        QObject::connect(t, &FilmPrintToolbar::localPrintRequested, t, [=] { record(QStringLiteral("localPrint")); });
        QObject::connect(t, &FilmPrintToolbar::remotePrintRequested, t,
                         [=](const QString& n) { record(QStringLiteral("remotePrint(%1)").arg(n)); });
        QObject::connect(t, &FilmPrintToolbar::showTitleChanged, t,
                         [=](bool b) { record(QStringLiteral("showTitleChanged(%1)").arg(b)); });
        QObject::connect(t, &FilmPrintToolbar::inversionChanged, t,
                         [=](bool b) { record(QStringLiteral("inversionChanged(%1)").arg(b)); });
        QObject::connect(t, &FilmPrintToolbar::pageChanged, t,
                         [=](int p) { record(QStringLiteral("pageChanged(%1)").arg(p)); });
        QObject::connect(t, &FilmPrintToolbar::adjustOrderModeChanged, t,
                         [=](bool b) { record(QStringLiteral("adjustOrderModeChanged(%1)").arg(b)); });
        // Whole doubles are printed without a decimal part, so a window of 1500.0 and -600.0 is
        // logged as windowChanged(1500,-600).
        QObject::connect(t, &FilmPrintToolbar::windowChanged, t, [=](double w, double c) {
            record(QStringLiteral("windowChanged(%1,%2)").arg(w).arg(c));
        });
        // These signals take no arguments and so share one member pointer type. std::pair deduces
        // the names as plain character pointers whatever their length, which lets the entries form
        // one initializer list.
        for (auto [signal, name] : {std::pair{&FilmPrintToolbar::configPrinterRequested, "configPrinter"},
                                    std::pair{&FilmPrintToolbar::resetRequested, "reset"},
                                    std::pair{&FilmPrintToolbar::exitRequested, "exit"},
                                    std::pair{&FilmPrintToolbar::applyWindowToAllRequested, "applyWindowToAll"},
                                    std::pair{&FilmPrintToolbar::previewRequested, "preview"},
                                    std::pair{&FilmPrintToolbar::clearAllRequested, "clearAll"}}) {
            // The name is copied into an ordinary variable because a structured binding cannot be
            // captured by a lambda before C++20.
            const QString text = QString::fromLatin1(name);
            QObject::connect(t, signal, t, [=] { record(text); });
        }
    }
    // Finds a child by type and object name, so renaming a widget in the toolbar breaks the tests
    // that ask for it. EXPECT is used because the ASSERT macros return without a value and cannot
    // stand in a function that returns a pointer.
    template <typename T>
    T* child(const char* name) const
    {
        T* found = toolbar->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The view buttons are told apart by their tooltip, which makes the exact tooltip text part of
    // what these tests rely on.
    QPushButton* viewButton(const QString& tip) const
    {
        for (QPushButton* b : toolbar->findChildren<QPushButton*>())
            if (b->toolTip() == tip)
                return b;
        ADD_FAILURE() << tip.toStdString();
        return nullptr;
    }
    // Empties the log while returning it, so each check sees just the signals since the previous
    // call. An empty result proves that the steps in between were silent.
    QStringList take()
    {
        QStringList out = signalLog;
        signalLog.clear();
        return out;
    }

    std::unique_ptr<FilmPrintToolbar> toolbar;
    QStringList signalLog;
};

// Pins the state a page can count on before it calls a setter. The navigation buttons follow from
// it: on page 1 of 1 there is neither a previous nor a next page.
TEST_F(ToolbarFixture, StartsWithTheDocumentedDefaultsAndBuildingEmitsNothing)
{
    EXPECT_TRUE(signalLog.isEmpty());
    // The source text has an escaped backslash, so the format itself holds one. The numbers after
    // it are columns, then rows.
    EXPECT_EQ(toolbar->getLayoutFormat(), QStringLiteral("STANDARD\\2,2"));
    EXPECT_EQ(toolbar->getRows(), 2);
    EXPECT_EQ(toolbar->getCols(), 2);
    EXPECT_EQ(toolbar->getFilmSize(), FilmSize::Size14x17In);
    EXPECT_FALSE(toolbar->isHorizontal());
    EXPECT_EQ(toolbar->getCopies(), 1);
    EXPECT_EQ(toolbar->getCurrentPage(), 1);
    EXPECT_EQ(toolbar->getTotalPages(), 1);
    EXPECT_EQ(toolbar->getWindowWidth(), 400.0);
    EXPECT_EQ(toolbar->getWindowCenter(), 40.0);
    EXPECT_FALSE(toolbar->isInversion());
    EXPECT_TRUE(toolbar->isShowTitle());
    EXPECT_TRUE(toolbar->isLocalPrint());
    EXPECT_TRUE(toolbar->getSelectedPrinter().isEmpty());
    EXPECT_EQ(child<QLabel>("pageLabel")->text(), QStringLiteral("1/1"));
    EXPECT_FALSE(child<QPushButton>("prevPageButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("nextPageButton")->isEnabled());
    auto* presets = child<QComboBox>("windowPresetCombo");
    ASSERT_EQ(presets->count(), 8);
    // The default preset is the selected one, and its 400/40 window matches the two getters
    // checked above.
    EXPECT_EQ(presets->currentText(), QStringLiteral("默认"));
    auto* layouts = child<QComboBox>("layoutCombo");
    EXPECT_EQ(layouts->currentIndex(), 3);
    EXPECT_EQ(layouts->currentText(), QStringLiteral("2×2"));
    // Grids first, then a separator and the row layouts, a separator and the column layouts.
    int separators = 0;
    // A separator is recognised by having no format stored as item data. Counting them and then
    // looking at the last entry shows that the column layouts form the final group.
    for (int i = 0; i < layouts->count(); ++i)
        if (layouts->itemData(i).toString().isEmpty())
            ++separators;
    EXPECT_EQ(separators, 2);
    EXPECT_TRUE(layouts->itemData(layouts->count() - 1).toString().startsWith(QStringLiteral("COL\\")));
}

// Walks through a grid, a row layout, a column layout and a separator by changing the combo index,
// then checks the setters, which change the same state without a signal.
TEST_F(ToolbarFixture, LayoutEntriesEmitByKindAndRowOrColumnLayoutsGiveNoGrid)
{
    auto* layouts = child<QComboBox>("layoutCombo");
    // findData gives -1 for a missing entry, and selecting -1 would clear the combo. The ASSERT
    // lines below stop the test before that can blur the result.
    const int grid23 = layouts->findData(QStringLiteral("STANDARD\\2,3"));
    const int row12 = layouts->findData(QStringLiteral("ROW\\1,2"));
    const int col21 = layouts->findData(QStringLiteral("COL\\2,1"));
    ASSERT_GE(grid23, 0);
    ASSERT_GE(row12, 0);
    ASSERT_GE(col21, 0);

    // A grid emits two signals, the grid first. The format holds columns then rows, while
    // layoutChanged carries rows then columns, so STANDARD\2,3 arrives as layoutChanged(3,2).
    layouts->setCurrentIndex(grid23);
    EXPECT_EQ(take(), (QStringList{QStringLiteral("layoutChanged(3,2)"),
                                   QStringLiteral("layoutFormatChanged(STANDARD\\2,3)")}));
    // A row layout emits just the format signal, since there is no row and column pair to report.
    layouts->setCurrentIndex(row12);
    EXPECT_EQ(take(), QStringList{QStringLiteral("layoutFormatChanged(ROW\\1,2)")});
    EXPECT_EQ(toolbar->getLayoutFormat(), QStringLiteral("ROW\\1,2"));
    // Row and column layouts have no grid: the page takes its cells per page from the layout.
    EXPECT_EQ(toolbar->getRows(), 0);
    EXPECT_EQ(toolbar->getCols(), 0);
    layouts->setCurrentIndex(col21);
    EXPECT_EQ(take(), QStringList{QStringLiteral("layoutFormatChanged(COL\\2,1)")});
    EXPECT_EQ(toolbar->getCols(), 0);
    // A separator carries no format and changes nothing.
    for (int i = 0; i < layouts->count(); ++i)
        if (layouts->itemData(i).toString().isEmpty()) {
            // Code can select a separator by index although a user cannot pick it with the mouse.
            // The stored format must survive that, so it is still the column layout chosen before.
            layouts->setCurrentIndex(i);
            break;
        }
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(toolbar->getLayoutFormat(), QStringLiteral("COL\\2,1"));

    // Setters are silent; setLayout takes rows then columns and stores columns first.
    toolbar->setLayout(3, 4);
    // Three rows and four columns become STANDARD\4,3. A swap of the two numbers would show here,
    // which a square grid could not reveal.
    EXPECT_EQ(toolbar->getLayoutFormat(), QStringLiteral("STANDARD\\4,3"));
    EXPECT_EQ(layouts->currentData().toString(), QStringLiteral("STANDARD\\4,3"));
    // The combo has no 5 by 5 entry. The format is stored all the same, while the combo stays on
    // the last listed layout.
    toolbar->setLayout(5, 5);
    EXPECT_EQ(toolbar->getLayoutFormat(), QStringLiteral("STANDARD\\5,5"));
    EXPECT_EQ(layouts->currentData().toString(), QStringLiteral("STANDARD\\4,3"));
    // The grid getters still give 3 rows and 4 columns although the format now reads 5,5. After a
    // layout that the combo does not list, the format and the grid can differ.
    EXPECT_EQ(toolbar->getRows(), 3);
    EXPECT_EQ(toolbar->getCols(), 4);
    toolbar->setLayoutFormat(QStringLiteral("ROW\\2,1"));
    EXPECT_EQ(layouts->currentData().toString(), QStringLiteral("ROW\\2,1"));
    EXPECT_TRUE(take().isEmpty());
    // "应用到全部" sends the combo's entry, not the stored format.
    toolbar->setLayout(5, 5);
    // The combo still shows ROW\2,1 from the setter above while the stored format is 5,5 again, so
    // the signal text tells which of the two is sent.
    child<QPushButton>("applyLayoutToAllButton")->click();
    EXPECT_EQ(take(), QStringList{QStringLiteral("applyToAllRequested(ROW\\2,1)")});
}

// The window lives in three places: the stored doubles, the integer sliders with their labels, and
// the preset combo. The test checks which of them follow a preset, a slider move and a setter.
TEST_F(ToolbarFixture, WindowPresetsSlidersAndSilentWindowSetters)
{
    auto* presets = child<QComboBox>("windowPresetCombo");
    auto* width = child<QSlider>("windowWidthSlider");
    auto* center = child<QSlider>("windowCenterSlider");
    auto* widthLabel = child<QLabel>("windowWidthLabel");

    // Neither of these two entries sets a window: no signal is emitted and the width keeps its
    // starting 400.
    presets->setCurrentIndex(7); // 全范围
    presets->setCurrentIndex(0); // 手动调整
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(width->value(), 400);

    // A preset moves both sliders but must emit one signal with both new values. Reacting to each
    // slider by itself would add a signal with one new and one old value.
    presets->setCurrentIndex(2); // 肺窗
    EXPECT_EQ(take(), QStringList{QStringLiteral("windowChanged(1500,-600)")});
    EXPECT_EQ(width->value(), 1500);
    EXPECT_EQ(center->value(), -600);

    // Moving one slider sends the new width with the unchanged centre of -600, and the combo
    // switches to its manual entry because the window no longer matches the preset.
    width->setValue(500); // as a user's slider move
    EXPECT_EQ(take(), QStringList{QStringLiteral("windowChanged(500,-600)")});
    EXPECT_EQ(presets->currentText(), QStringLiteral("手动调整"));
    EXPECT_EQ(widthLabel->text(), QStringLiteral("500"));
    // Going back to a preset overwrites the manual width, again with a single signal.
    presets->setCurrentIndex(1); // 默认
    EXPECT_EQ(take(), QStringList{QStringLiteral("windowChanged(400,40)")});
    EXPECT_EQ(width->value(), 400);
    EXPECT_EQ(center->value(), 40);

    // The setter keeps the exact double, while the slider and its label show whole numbers cut off
    // rather than rounded: 99.5 is shown as 99.
    toolbar->setWindowWidth(99.5);
    EXPECT_EQ(toolbar->getWindowWidth(), 99.5);
    EXPECT_EQ(width->value(), 99);
    EXPECT_EQ(widthLabel->text(), QStringLiteral("99"));
    // A value past the slider's range is kept and shown in the label. Just the slider handle
    // stops, here at its maximum of 4000.
    toolbar->setWindowWidth(5000);
    EXPECT_EQ(widthLabel->text(), QStringLiteral("5000"));
    EXPECT_EQ(width->value(), 4000);
    // The same at the lower end: the getter gives back -3000 while the slider rests at -2000.
    toolbar->setWindowCenter(-3000);
    EXPECT_EQ(center->value(), -2000);
    EXPECT_EQ(toolbar->getWindowCenter(), -3000.0);
    // The setters leave the preset combo alone, so it still names the default entry although the
    // window is now 5000/-3000.
    EXPECT_EQ(presets->currentText(), QStringLiteral("默认"));
    EXPECT_TRUE(take().isEmpty());
}

// Covers two kinds of bad input: page totals below one and page numbers outside 1 to the total.
// Both are ignored, but lowering the total below the current page pulls the current page along.
TEST_F(ToolbarFixture, PagesGuardsAndButtons)
{
    auto* label = child<QLabel>("pageLabel");
    auto* prev = child<QPushButton>("prevPageButton");
    auto* next = child<QPushButton>("nextPageButton");
    // Zero and negative totals are dropped, so there is at least one page.
    toolbar->setTotalPages(0);
    toolbar->setTotalPages(-1);
    EXPECT_EQ(toolbar->getTotalPages(), 1);
    toolbar->setTotalPages(5);
    toolbar->setCurrentPage(5);
    // The current page is 5 when the total falls to 3, so it becomes 3. That is the last page,
    // which is why just the previous button stays enabled.
    toolbar->setTotalPages(3);
    EXPECT_EQ(label->text(), QStringLiteral("3/3"));
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    // Out-of-range pages are ignored and not clamped: setCurrentPage(0) leaves page 3 instead of
    // going to page 1.
    toolbar->setCurrentPage(0);
    toolbar->setCurrentPage(4);
    EXPECT_EQ(toolbar->getCurrentPage(), 3);
    next->click(); // disabled: nothing
    // A disabled button swallows click(), so the slot is called directly to show that it also
    // stops at the last page by itself. The call goes by name and depends on the slot keeping it.
    QMetaObject::invokeMethod(toolbar.get(), "onNextPageClicked");
    EXPECT_TRUE(take().isEmpty());
    // From page 3 the step back emits the new page number, 2, and makes a next page available
    // again.
    prev->click();
    EXPECT_EQ(take(), QStringList{QStringLiteral("pageChanged(2)")});
    EXPECT_EQ(label->text(), QStringLiteral("2/3"));
    EXPECT_TRUE(next->isEnabled());
}

// Separates the silent setters from the ones that emit. setFilmSize reports a real change, while
// the orientation, inversion, title and order setters do not.
TEST_F(ToolbarFixture, FilmSizeOrientationChecksAndActionButtons)
{
    // The size is already 14x17, so setting it again emits nothing.
    toolbar->setFilmSize(FilmSize::Size14x17In);
    EXPECT_TRUE(take().isEmpty());
    toolbar->setFilmSize(FilmSize::Size8x10In);
    EXPECT_EQ(take(), QStringList{QStringLiteral("filmSizeChanged(0,0)")});
    toolbar->setHorizontal(true);
    EXPECT_TRUE(toolbar->isHorizontal());
    EXPECT_TRUE(take().isEmpty());
    // The orientation buttons emit on a click even when nothing changes, so the landscape click is
    // reported although setHorizontal(true) came just before.
    child<QPushButton>("landscapeButton")->click(); // already checked: emits again
    child<QPushButton>("portraitButton")->click();
    EXPECT_EQ(take(), (QStringList{QStringLiteral("filmSizeChanged(0,1)"), QStringLiteral("filmSizeChanged(0,0)")}));

    toolbar->setInversion(true);
    toolbar->setShowTitle(false);
    toolbar->setAdjustOrderMode(true);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(toolbar->isInversion());
    // The clicks toggle from the state the silent setters left: inversion goes from on to off, the
    // title from off to on, the order mode from on to off. The logged values therefore also prove
    // that the setters updated the buttons.
    viewButton(QStringLiteral("负片"))->click();
    viewButton(QStringLiteral("显示标题"))->click();
    viewButton(QStringLiteral("调整顺序"))->click();
    viewButton(QStringLiteral("复位"))->click();
    EXPECT_EQ(take(), (QStringList{QStringLiteral("inversionChanged(0)"), QStringLiteral("showTitleChanged(1)"),
                                   QStringLiteral("adjustOrderModeChanged(0)"), QStringLiteral("reset")}));
    EXPECT_FALSE(toolbar->isInversion());
    EXPECT_TRUE(toolbar->isShowTitle());

    // The log is compared as one list, so every button must emit its own signal once and in the
    // order of the clicks.
    child<QPushButton>("applyWindowToAllButton")->click();
    child<QPushButton>("previewButton")->click();
    child<QPushButton>("clearAllButton")->click();
    child<QPushButton>("configPrinterButton")->click();
    child<QPushButton>("exitButton")->click();
    EXPECT_EQ(take(), (QStringList{QStringLiteral("applyWindowToAll"), QStringLiteral("preview"),
                                   QStringLiteral("clearAll"), QStringLiteral("configPrinter"), QStringLiteral("exit")}));
}

// The target combo holds the local printer first and the remote ones after it. The selection
// decides which print signal is sent and whether the configuration button is usable.
TEST_F(ToolbarFixture, PrinterListTargetsAndPrintSignals)
{
    auto* targets = child<QComboBox>("printTargetCombo");
    auto* config = child<QPushButton>("configPrinterButton");
    auto* print = child<QPushButton>("printButton");
    toolbar->setPrinterList({QStringLiteral("RADPRINT"), QStringLiteral("WARD")});
    // Two remote names plus the fixed local entry make three. Filling the list leaves the local
    // printer selected.
    EXPECT_EQ(targets->count(), 3);
    EXPECT_TRUE(toolbar->isLocalPrint());
    toolbar->setSelectedPrinter(QStringLiteral("WARD"));
    EXPECT_FALSE(toolbar->isLocalPrint());
    EXPECT_EQ(toolbar->getSelectedPrinter(), QStringLiteral("WARD"));
    EXPECT_TRUE(config->isEnabled());
    // An unknown name is ignored and the earlier choice stays, so the print click below still goes
    // to WARD.
    toolbar->setSelectedPrinter(QStringLiteral("NOPE"));
    EXPECT_EQ(toolbar->getSelectedPrinter(), QStringLiteral("WARD"));
    print->click();
    // A null name selects the local printer again, which has nothing to configure here, so the
    // button is disabled.
    toolbar->setSelectedPrinter(QString());
    EXPECT_FALSE(config->isEnabled());
    print->click();
    EXPECT_EQ(take(), (QStringList{QStringLiteral("remotePrint(WARD)"), QStringLiteral("localPrint")}));
    // An empty list removes the remote names but keeps the local entry, so there is still a valid
    // target.
    toolbar->setPrinterList({});
    EXPECT_EQ(targets->count(), 1);
    EXPECT_EQ(targets->itemText(0), QStringLiteral("本地打印机"));
    EXPECT_TRUE(toolbar->isLocalPrint());
    toolbar->setPrintEnabled(false);
    EXPECT_FALSE(print->isEnabled());
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(ToolbarFixture, ViewButtonsFollowTheToolbarWidth)
{
    // Inside a page (not as a window of its own) the toolbar can be narrower than its contents.
    QWidget page;
    page.resize(400, 1000);
    toolbar->setParent(&page);
    // The page lives on the stack and would delete the toolbar as its child, after which the
    // fixture's unique_ptr would delete it a second time. The guard is declared after the page, so
    // it runs first and takes the toolbar back, also on an early return.
    const auto giveBack = qScopeGuard([this] { toolbar->setParent(nullptr); });
    page.show();
    const int largest = GlobalStyles::getScaledSize(52, 42);
    const int smallest = GlobalStyles::getScaledSize(28, 24);
    struct Case {
        int width;
        int expected;
    };
    // At width 300 the space for the buttons is 234, which gives 58 each by whole division, then
    // limited to the scaled largest and smallest size. At width 100 the division gives 8, so the
    // smallest size applies.
    for (const Case& c : {Case{300, std::max(std::min((300 - 66) / 4, largest), smallest)}, Case{100, smallest}}) {
        toolbar->resize(c.width, 1000);
        // The layout reacts to the new size through events, so they must run before the button
        // sizes are read.
        QApplication::processEvents();
        for (const QString& tip : {QStringLiteral("显示标题"), QStringLiteral("负片"), QStringLiteral("复位"),
                                   QStringLiteral("调整顺序")}) {
            QPushButton* b = viewButton(tip);
            EXPECT_EQ(b->size(), QSize(c.expected, c.expected)) << c.width;
            // The icon takes 65 percent of the button, rounded to the nearest pixel: a 52 px
            // button gets 33.8, so 34.
            const int icon = int(std::lround(c.expected * 0.65));
            EXPECT_EQ(b->iconSize(), QSize(icon, icon));
            EXPECT_FALSE(b->icon().isNull());
        }
        EXPECT_EQ(child<QPushButton>("landscapeButton")->size(), QSize(c.expected, c.expected));
    }
    toolbar->resize(300, 1000);
    toolbar->setTotalPages(4);
    toolbar->setCurrentPage(2);
    QApplication::processEvents();
    EXPECT_TRUE(toolbar->grab().save(screenshotPath(QStringLiteral("film_print_toolbar.png"))));
}

// ---- page navigator --------------------------------------------------------------------------

struct NavigatorFixture : ::testing::Test {
    // The navigator must be exposed and laid out before a test runs, because the drags map points
    // between thumbnails and need their real positions. A failed ASSERT in SetUp keeps the test
    // body from running.
    void SetUp() override
    {
        navigator = std::make_unique<FilmPageNavigator>();
        navigator->resize(115, 800);
        navigator->setPageCount(5);
        for (int i = 0; i < 5; ++i)
            navigator->updatePageThumbnail(i, page(i));
        navigator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
        QApplication::processEvents();
    }
    // Draws a page with its own colour and number, so that pages can be told apart in the
    // screenshot. The red part is 40 times the index and stays within range for the five pages
    // used.
    static QPixmap page(int i)
    {
        QPixmap p(210, 297);
        p.fill(Qt::white);
        QPainter painter(&p);
        painter.fillRect(20, 20, 170, 200, QColor(40 * i, 80, 160));
        painter.setPen(Qt::black);
        QFont f = painter.font();
        f.setPixelSize(40);
        painter.setFont(f);
        painter.drawText(QRect(0, 220, 210, 70), Qt::AlignCenter, QString::number(i + 1));
        return p;
    }
    FilmPageThumbnail* thumb(int i) const { return navigator->getThumbnail(i); }
    // A point of thumbnail i's upper or lower half, in thumbnail `from`'s coordinates.
    QPoint over(int i, bool lower, int from) const
    {
        // x 42 is the middle of an 84 px thumbnail, and the heights 20 and 60 lie on either side
        // of its middle line. The point is mapped into the source thumbnail because that widget
        // gets all events of a drag.
        const QPoint global = thumb(i)->mapToGlobal(QPoint(42, lower ? 60 : 20));
        return thumb(from)->mapFromGlobal(global);
    }
    // Plays one complete drag and returns the (source page, insertion position) pairs it asked
    // for. The spy is local, so earlier drags do not count, and an empty list means that no move
    // was requested.
    QList<QPair<int, int>> dragPage(int source, QPoint dropLocal)
    {
        QSignalSpy moves(navigator.get(), &FilmPageNavigator::movePageRequested);
        press(thumb(source), QPoint(42, 42));
        // The first move covers 18 pixels, past the threshold of ten, so the drag has begun before
        // the pointer jumps to the drop point. Without it a drop close to the press point would be
        // no drag at all.
        moveHeld(thumb(source), QPoint(42, 60));
        moveHeld(thumb(source), dropLocal);
        release(thumb(source), dropLocal);
        QList<QPair<int, int>> out;
        for (const QList<QVariant>& args : moves)
            out.append({args.at(0).toInt(), args.at(1).toInt()});
        return out;
    }
    std::unique_ptr<FilmPageNavigator> navigator;
};

TEST_F(NavigatorFixture, KeepsOneThumbnailPerPageAndIgnoresBadIndices)
{
    // A negative count is treated as zero and removes the five thumbnails from SetUp.
    navigator->setPageCount(-3);
    EXPECT_EQ(navigator->getPageCount(), 0);
    EXPECT_EQ(navigator->getThumbnail(0), nullptr);
    navigator->setPageCount(3);
    navigator->setPageCount(3);
    ASSERT_EQ(navigator->getPageCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(thumb(i)->getPageIndex(), i);
    // With three pages, index 7 names no thumbnail. The call must neither fail nor create one.
    navigator->updatePageThumbnail(7, page(0));
    navigator->setCurrentPage(2);
    EXPECT_TRUE(thumb(2)->isSelected());
    EXPECT_FALSE(thumb(0)->isSelected());
    // Page 5 does not exist, so the selection stays on page 2.
    navigator->setCurrentPage(5);
    EXPECT_EQ(navigator->getCurrentPage(), 2);
    navigator->clearPages();
    EXPECT_EQ(navigator->getPageCount(), 0);
    EXPECT_EQ(navigator->getThumbnail(0), nullptr);
}

// A position p means "before page p": the upper half of thumbnail i gives i, the lower half gives
// i + 1. Positions equal to the source page or one more would leave the page where it is, so they
// ask for nothing.
TEST_F(NavigatorFixture, PageDragsAskForMovesAtInsertionPositions)
{
    QSignalSpy selected(navigator.get(), &FilmPageNavigator::pageSelected);
    // Onto itself (upper half of 2 = position 2) or just after itself (position 3): no move.
    EXPECT_TRUE(dragPage(2, over(2, false, 2)).isEmpty());
    // The lower half of page 2 gives position 3, and so does the upper half of page 3 below.
    EXPECT_TRUE(dragPage(2, over(2, true, 2)).isEmpty());
    EXPECT_TRUE(dragPage(2, over(3, false, 2)).isEmpty());
    // Each of the three drags also selected the page it started on, even though none of them led
    // to a move.
    EXPECT_EQ(selected.count(), 3);
    EXPECT_EQ(selected.last().at(0).toInt(), 2);
    EXPECT_EQ(navigator->getCurrentPage(), 2);
    EXPECT_EQ(dragPage(2, over(0, false, 2)), (QList<QPair<int, int>>{{2, 0}}));
    // The lower half of page 0 means the place between pages 0 and 1, so the position is 1.
    EXPECT_EQ(dragPage(2, over(0, true, 2)), (QList<QPair<int, int>>{{2, 1}}));
    // Below the last thumbnail: after the last page.
    const QPoint belowLast = thumb(2)->mapFromGlobal(thumb(4)->mapToGlobal(QPoint(42, 84 + 20)));
    // Position 5 equals the page count. The point lies 20 px under the last thumbnail, and still
    // counts as "after the end".
    EXPECT_EQ(dragPage(2, belowLast), (QList<QPair<int, int>>{{2, 5}}));
    // The 8 px gap between thumbnails and the side margin give no position.
    const QPoint gap = thumb(2)->mapFromGlobal(thumb(0)->mapToGlobal(QPoint(42, 84 + 4)));
    EXPECT_TRUE(dragPage(2, gap).isEmpty());
    const QPoint margin = thumb(2)->mapFromGlobal(thumb(0)->mapToGlobal(QPoint(-5, 40)));
    EXPECT_TRUE(dragPage(2, margin).isEmpty());
    // Drops without a position must end the drag too, or the source would stay marked.
    EXPECT_FALSE(thumb(2)->isDragSource());
}

TEST_F(NavigatorFixture, DragStartsAfterMoreThanTenPixelsAndMarksTheInsertionLine)
{
    QSignalSpy started(thumb(1), &FilmPageThumbnail::dragStarted);
    press(thumb(1), QPoint(40, 40));
    // The distance is the sum of both axes: 5 + 5 = 10 does not start a drag yet, 6 + 5 = 11 does.
    moveHeld(thumb(1), QPoint(45, 45)); // exactly 10 (Manhattan)
    EXPECT_EQ(started.count(), 0);
    moveHeld(thumb(1), QPoint(46, 45)); // 11
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(thumb(1)->isDragSource());
    // One insertion line lies between two thumbnails, so both neighbours are marked: page 3 at its
    // top edge and page 2 at its bottom edge.
    moveHeld(thumb(1), over(3, false, 1)); // position 3: top of 3, bottom of 2
    EXPECT_TRUE(thumb(3)->isDropTarget());
    EXPECT_FALSE(thumb(3)->isDropBelow());
    EXPECT_TRUE(thumb(2)->isDropTarget());
    EXPECT_TRUE(thumb(2)->isDropBelow());
    EXPECT_FALSE(thumb(0)->isDropTarget());
    release(thumb(1), over(3, false, 1));
    // The release must clear the marks on both neighbours as well as on the source.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(thumb(i)->isDropTarget()) << i;
        EXPECT_FALSE(thumb(i)->isDragSource()) << i;
    }
}

TEST_F(NavigatorFixture, DeleteMenuAndCollapse)
{
    QSignalSpy deletes(navigator.get(), &FilmPageNavigator::deletePageRequested);
    // The context menu blocks the sendEvent call below in an event loop of its own. The timer
    // therefore has to be armed beforehand; it fires inside that loop and works the menu from
    // there.
    QTimer::singleShot(150, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            EXPECT_EQ(menu->actions().value(0)->text(), QStringLiteral("删除页面"));
            // Down highlights the first entry and Return triggers it, which also closes the menu
            // and lets the blocked call return.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    // The event is sent to the thumbnail of page 3, whose index must come back in the delete
    // signal.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(40, 40), thumb(3)->mapToGlobal(QPoint(40, 40)));
    QApplication::sendEvent(thumb(3), &menuEvent);
    ASSERT_EQ(deletes.count(), 1);
    EXPECT_EQ(deletes.at(0).at(0).toInt(), 3);

    QSignalSpy collapsed(navigator.get(), &FilmPageNavigator::collapsedChanged);
    QWidget* strip = navigator->findChild<QWidget*>(QStringLiteral("toggleStrip"));
    ASSERT_NE(strip, nullptr);
    // The strip at the edge also reacts to the right button. The signal and the collapsed state
    // change at once, while the width follows with the animation.
    sendMouse(strip, QEvent::MouseButtonPress, QPoint(7, 100), Qt::RightButton, Qt::RightButton);
    ASSERT_EQ(collapsed.count(), 1);
    EXPECT_TRUE(collapsed.at(0).at(0).toBool());
    EXPECT_TRUE(navigator->isCollapsed());
    // The animation drives the minimum width; the page's layout then gives the column its width.
    QTRY_COMPARE(navigator->minimumWidth(), navigator->getCollapsedWidth());
    // Collapsed, the navigator starts no drags.
    QSignalSpy moves(navigator.get(), &FilmPageNavigator::movePageRequested);
    // The slots are called by name because the point is their own check of the collapsed state.
    // Expanded, the drop on the upper half of page 4 would be position 4 and a real move for page
    // 1.
    QMetaObject::invokeMethod(navigator.get(), "onThumbnailDragStarted", Q_ARG(int, 1));
    QMetaObject::invokeMethod(navigator.get(), "onThumbnailDragDropped", Q_ARG(int, 1),
                              Q_ARG(QPoint, thumb(4)->mapToGlobal(QPoint(42, 20))));
    EXPECT_EQ(moves.count(), 0);
    // Setting the state it already has emits no signal.
    navigator->setCollapsed(true, false);
    EXPECT_EQ(collapsed.count(), 1);
    // Without animation the expanded width must be in place as soon as the call returns.
    navigator->setCollapsed(false, false);
    EXPECT_EQ(navigator->width(), navigator->getExpandedWidth());
}

TEST_F(NavigatorFixture, Screenshot)
{
    navigator->setCurrentPage(1);
    sendMouse(thumb(3), QEvent::Enter, QPoint(), Qt::NoButton, Qt::NoButton);
    // The hover look depends on enter events, which are sent by hand here so that the picture does
    // not depend on where the real pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(thumb(3)->mapToGlobal(QPoint(10, 10))));
    QApplication::sendEvent(thumb(3), &enter);
    QApplication::processEvents();
    EXPECT_TRUE(thumb(3)->isHovered());
    EXPECT_TRUE(navigator->grab().save(screenshotPath(QStringLiteral("film_page_navigator.png"))));
}

// ---- thumbnail strip -------------------------------------------------------------------------

struct StripFixture : ::testing::Test {
    void SetUp() override
    {
        strip = std::make_unique<FilmThumbnailStrip>();
        strip->resize(700, 222);
        strip->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(strip.get()));
        // The strip starts collapsed. It is opened without animation so that the cells have their
        // final geometry before a test maps points onto them.
        strip->setCollapsed(false, false);
        QApplication::processEvents();
    }
    // The same letter gives the same pixels each time, so a test can identify a cell's picture by
    // drawing the letter again and comparing images. The red part cycles through five values: A is
    // 65, 65 % 5 is 0, so it starts at 20.
    static QPixmap letter(QChar c)
    {
        QPixmap p(80, 80);
        p.fill(QColor(20 + c.unicode() % 5 * 40, 90, 140));
        QPainter painter(&p);
        painter.setPen(Qt::white);
        QFont f = painter.font();
        f.setPixelSize(48);
        painter.setFont(f);
        painter.drawText(p.rect(), Qt::AlignCenter, QString(c));
        return p;
    }
    // getThumbnailRect gives screen coordinates, while the mouse events are sent in the strip's
    // own coordinates, hence the mapping.
    QPoint cellCentre(int i) const
    {
        return strip->mapFromGlobal(strip->getThumbnailRect(i).center());
    }
    QScrollBar* bar() const { return strip->findChild<QScrollArea*>()->horizontalScrollBar(); }
    std::unique_ptr<FilmThumbnailStrip> strip;
};

TEST(FilmThumbnailStripStart, StartsCollapsedAndTheFirstToggleAnimatesOpen)
{
    FilmThumbnailStrip strip;
    strip.show();
    QApplication::processEvents();
    EXPECT_EQ(strip.height(), 24);
    auto* button = strip.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("▲"));
    QSignalSpy collapsed(&strip, &FilmThumbnailStrip::collapsedChanged);
    // The strip is collapsed already, so the request changes nothing and emits nothing.
    strip.setCollapsed(true, true);
    EXPECT_EQ(collapsed.count(), 0);
    // A double click anywhere on the collapsed strip expands it.
    sendMouse(&strip, QEvent::MouseButtonDblClick, QPoint(300, 10), Qt::LeftButton, Qt::LeftButton);
    // The signal and the arrow change at once, the height follows with the animation. That is why
    // the height alone is waited for.
    ASSERT_EQ(collapsed.count(), 1);
    EXPECT_EQ(button->text(), QStringLiteral("▼"));
    QTRY_COMPARE(strip.height(), 222);
    button->click();
    QTRY_COMPARE(strip.height(), 24);
    EXPECT_EQ(collapsed.count(), 2);
}

TEST_F(StripFixture, ReserveThenFillTouchesSingleCellsAndGrowsPastTheEnd)
{
    // Reserving creates numbered cells without pictures, which are then filled one by one in any
    // order.
    strip->reserveThumbnails(7);
    QApplication::processEvents();
    ASSERT_EQ(strip->getThumbnailCount(), 7);
    for (int i = 0; i < 7; ++i) {
        FilmThumbnailItem* item = strip->itemAt(i);
        // Columns of three, filled top to bottom; the 198 px cell area squeezes the last row by
        // the pixels its margins and spacing lack.
        EXPECT_EQ(item->geometry().x(), 6 + (i / 3) * 64) << i;
        // Cell 4 is in column 1, row 1, so it belongs at x 70 and about y 70. Just y gets a
        // tolerance, because only the height is short of space.
        EXPECT_NEAR(item->geometry().y(), 6 + (i % 3) * 64, 2) << i;
        EXPECT_EQ(item->size(), QSize(60, 60));
        EXPECT_EQ(item->indexText(), QString::number(i + 1));
        EXPECT_TRUE(item->shownPixmap().isNull());
    }
    // Seven cells need three columns: 3 * 60 for the cells, 2 * 4 between them and 6 at each side
    // make 200.
    EXPECT_EQ(strip->itemAt(0)->parentWidget()->width(), 200);
    QList<QLabel*> labels = strip->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QStringLiteral("(7)"); }));

    // The cell's address is compared after the update to show that filling one cell does not
    // rebuild the others.
    FilmThumbnailItem* first = strip->itemAt(0);
    strip->updateThumbnail(2, letter(QLatin1Char('C')));
    EXPECT_EQ(strip->itemAt(0), first);
    EXPECT_FALSE(strip->itemAt(2)->shownPixmap().isNull());
    EXPECT_TRUE(strip->itemAt(1)->shownPixmap().isNull());

    // Index 9 lies past the seven cells, so the strip grows to ten. Cells 7 and 8 appear without a
    // picture, and the one filled earlier keeps its own.
    strip->updateThumbnail(9, letter(QLatin1Char('J')));
    ASSERT_EQ(strip->getThumbnailCount(), 10);
    EXPECT_TRUE(strip->itemAt(7)->shownPixmap().isNull());
    EXPECT_TRUE(strip->itemAt(8)->shownPixmap().isNull());
    EXPECT_FALSE(strip->itemAt(9)->shownPixmap().isNull());
    EXPECT_FALSE(strip->itemAt(2)->shownPixmap().isNull());
    // Unlike an index past the end, a negative one creates nothing.
    strip->updateThumbnail(-1, letter(QLatin1Char('X')));
    EXPECT_EQ(strip->getThumbnailCount(), 10);

    strip->reserveThumbnails(0);
    EXPECT_EQ(strip->getThumbnailCount(), 0);
    EXPECT_EQ(strip->itemAt(0), nullptr);
    strip->addThumbnail(letter(QLatin1Char('A')));
    ASSERT_NE(strip->itemAt(0), nullptr);
    // Insert positions outside the list still add a cell: the one past the end puts C last, and
    // inserting at 0 puts Z before everything else.
    strip->insertThumbnail(-5, letter(QLatin1Char('B')));
    strip->insertThumbnail(strip->getThumbnailCount() + 3, letter(QLatin1Char('C')));
    strip->insertThumbnail(0, letter(QLatin1Char('Z')));
    EXPECT_EQ(strip->getThumbnailCount(), 4);
    EXPECT_EQ(strip->getThumbnail(0).toImage(), letter(QLatin1Char('Z')).toImage());
    EXPECT_EQ(strip->getThumbnail(3).toImage(), letter(QLatin1Char('C')).toImage());
    // Past the end the getters return a null pixmap and an empty rectangle, which the caller can
    // test for.
    EXPECT_TRUE(strip->getThumbnail(4).isNull());
    EXPECT_TRUE(strip->getThumbnailRect(4).isEmpty());
}

// Two different rules for cells: a reorder moves the pictures between cells that stay in place, a
// removal deletes cells and lets the following ones move up and take new numbers.
TEST_F(StripFixture, RemovalsAndReordersKeepTheRemainingCells)
{
    const QString letters = QStringLiteral("ABCDE");
    QList<QPixmap> pixmaps;
    for (QChar c : letters)
        pixmaps.append(letter(c));
    strip->setThumbnails(pixmaps);
    QList<FilmThumbnailItem*> cells;
    for (int i = 0; i < 5; ++i)
        cells.append(strip->itemAt(i));

    // The second argument is the final index of the picture, so 0 to 4 turns ABCDE into BCDEA. The
    // page navigator counts differently and uses insertion positions.
    strip->reorderThumbnail(0, 4);
    const QString expected = QStringLiteral("BCDEA");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(strip->itemAt(i), cells.at(i));
        EXPECT_EQ(strip->getThumbnail(i).toImage(), letter(expected.at(i)).toImage()) << i;
        EXPECT_EQ(strip->itemAt(i)->indexText(), QString::number(i + 1));
    }
    // With five cells the index 5 is out of range, and moving 2 to 2 changes nothing. Both calls
    // must leave B in front.
    strip->reorderThumbnail(0, 5);
    strip->reorderThumbnail(2, 2);
    EXPECT_EQ(strip->getThumbnail(0).toImage(), letter(QLatin1Char('B')).toImage());

    strip->removeThumbnails(5, 1);
    EXPECT_EQ(strip->getThumbnailCount(), 5);
    // The count is cut to what is there: from index 2 just three cells remain, so the first two
    // survive.
    strip->removeThumbnails(2, 100);
    ASSERT_EQ(strip->getThumbnailCount(), 2);
    EXPECT_EQ(strip->itemAt(0), cells.at(0));
    EXPECT_EQ(strip->itemAt(1), cells.at(1));
    strip->setThumbnails(pixmaps);
    cells.clear();
    for (int i = 0; i < 5; ++i)
        cells.append(strip->itemAt(i));
    strip->removeThumbnail(1);
    ASSERT_EQ(strip->getThumbnailCount(), 4);
    // The cell that showed C moves up from index 2 to 1 and is renumbered from 3 to 2.
    EXPECT_EQ(strip->itemAt(1), cells.at(2));
    EXPECT_EQ(strip->itemAt(1)->indexText(), QStringLiteral("2"));
    // Index 3 is the first cell of the second column, hence x 70 and the top margin of 6.
    EXPECT_EQ(strip->itemAt(3)->geometry().topLeft(), QPoint(6 + 64, 6));
    strip->removeThumbnail(9);
    EXPECT_EQ(strip->getThumbnailCount(), 4);
}

// The strip reports each finished drag with dragDropped, including the cell under the pointer or
// -1. It asks for a move just when that cell exists and is not the source.
TEST_F(StripFixture, HighlightsHoverAndDragSignals)
{
    QList<QPixmap> pixmaps;
    for (QChar c : QStringLiteral("ABCDEFGH"))
        pixmaps.append(letter(c));
    strip->setThumbnails(pixmaps);
    QApplication::processEvents();
    // Both ends of the range are included, so four cells are marked. The pair -1, -1 below removes
    // the marks.
    strip->highlightCurrentPage(4, 7);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(strip->itemAt(i)->isCurrentPage(), i >= 4 && i <= 7) << i;
    strip->highlightCurrentPage(-1, -1);
    EXPECT_FALSE(strip->itemAt(4)->isCurrentPage());

    // A late leave of cell 2 keeps the hover of cell 3.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(strip->getThumbnailRect(3).topLeft()));
    QApplication::sendEvent(strip->itemAt(3), &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(strip->itemAt(2), &leave);
    EXPECT_TRUE(strip->itemAt(3)->isHover());
    EXPECT_FALSE(strip->itemAt(2)->isHover());

    QSignalSpy started(strip.get(), &FilmThumbnailStrip::dragStarted);
    QSignalSpy moved(strip.get(), &FilmThumbnailStrip::dragMoved);
    QSignalSpy dropped(strip.get(), &FilmThumbnailStrip::dragDropped);
    QSignalSpy reorder(strip.get(), &FilmThumbnailStrip::moveImageRequested);
    const QPoint c3 = cellCentre(3);
    // 8 pixels: no drag, no signal.
    press(strip->itemAt(3), QPoint(30, 30));
    // The press at (30, 30) hit the middle of the 60 px cell, so this point is 4 + 4 = 8 pixels
    // away, below the drag threshold.
    moveHeld(strip.get(), c3 + QPoint(4, 4));
    release(strip.get(), c3 + QPoint(4, 4));
    EXPECT_EQ(started.count() + dropped.count() + reorder.count(), 0);

    struct Case {
        QPoint drop;
        int cell;
        bool move;
    };
    // The three drops are the source cell itself, another cell, and an empty place: eight cells
    // fill three columns of about 200 px, so x 600 is well past them.
    for (const Case& c : {Case{cellCentre(3), 3, false}, Case{cellCentre(5), 5, true},
                          Case{QPoint(600, 100), -1, false}}) {
        started.clear();
        dropped.clear();
        reorder.clear();
        press(strip.get(), c3);
        moveHeld(strip.get(), c3 + QPoint(6, 5)); // 11 pixels
        ASSERT_EQ(started.count(), 1);
        EXPECT_EQ(started.at(0).at(0).toInt(), 3);
        EXPECT_TRUE(strip->itemAt(3)->isDragSource());
        moveHeld(strip.get(), c.drop);
        // This spy is not cleared between the cases, so the last entry is read. Its second
        // argument is the cell under the pointer.
        EXPECT_EQ(moved.last().at(1).toInt(), c.cell);
        if (c.cell >= 0)
            EXPECT_TRUE(strip->itemAt(c.cell)->isDropTarget());
        release(strip.get(), c.drop);
        ASSERT_EQ(dropped.count(), 1);
        EXPECT_EQ(dropped.at(0).at(1).toInt(), c.cell);
        EXPECT_EQ(reorder.count(), c.move ? 1 : 0);
        if (c.move) {
            // The request carries the source index and the index of the cell dropped on.
            EXPECT_EQ(reorder.at(0).at(0).toInt(), 3);
            EXPECT_EQ(reorder.at(0).at(1).toInt(), 5);
        }
        EXPECT_FALSE(strip->itemAt(3)->isDragSource());
    }

    QSignalSpy doubled(strip.get(), &FilmThumbnailStrip::thumbnailDoubleClicked);
    sendMouse(strip.get(), QEvent::MouseButtonDblClick, cellCentre(6), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(0).toInt(), 6);
}

TEST_F(StripFixture, WheelAndDragAtTheEdgeScrollSideways)
{
    // The strip is made narrow and gets 60 cells, 20 columns of 64 px, so there is plenty to
    // scroll.
    strip->resize(300, 222);
    QList<QPixmap> pixmaps;
    for (int i = 0; i < 60; ++i)
        pixmaps.append(letter(QChar(u'A' + i % 26)));
    strip->setThumbnails(pixmaps);
    QApplication::processEvents();
    ASSERT_GT(bar()->maximum(), 500);
    // Starts away from both ends, so that neither the wheel nor the edge scrolling runs into a
    // limit and hides a wrong step.
    bar()->setValue(400);
    // A wheel notch over the cells (it reaches the scroll area's viewport, where the scroll area
    // would spend it on its hidden vertical bar) scrolls the strip sideways by 120 pixels.
    QWidget* viewport = strip->findChild<QScrollArea*>()->viewport();
    QWheelEvent wheel(QPointF(30, 30), QPointF(viewport->mapToGlobal(QPoint(30, 30))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    // Turning the wheel towards the user has a negative delta and moves right: 400 + 120 = 520.
    EXPECT_EQ(bar()->value(), 520);

    const int visible = strip->getThumbnailAt(strip->mapToGlobal(QPoint(40, 60)));
    // After the scrolling there must be a cell under the press point, because a press between
    // cells would not start a drag.
    ASSERT_GE(visible, 0);
    press(strip.get(), QPoint(40, 60));
    // This single move of 30 pixels both starts the drag and scrolls, by 50 from 520 to 470.
    moveHeld(strip.get(), QPoint(10, 60)); // drag starts, 10 px from the left edge
    EXPECT_EQ(bar()->value(), 470);
    // Each further move near the edge scrolls another 50, even one of two pixels, so the value is
    // now 420.
    moveHeld(strip.get(), QPoint(10, 62));
    EXPECT_EQ(bar()->value(), 420);
    release(strip.get(), QPoint(10, 62));
}

TEST_F(StripFixture, Screenshot)
{
    QList<QPixmap> pixmaps;
    for (QChar c : QStringLiteral("ABCDEFGHIJK"))
        pixmaps.append(letter(c));
    // Fourteen cells are reserved and eleven filled, so the picture also shows what a cell without
    // an image looks like.
    strip->reserveThumbnails(14);
    for (int i = 0; i < pixmaps.size(); ++i)
        strip->updateThumbnail(i, pixmaps.at(i));
    strip->highlightCurrentPage(4, 7);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(strip->getThumbnailRect(1).topLeft()));
    QApplication::sendEvent(strip->itemAt(1), &enter);
    // The drop mark is set directly, without playing a drag.
    strip->setDropTargetIndex(9);
    QApplication::processEvents();
    EXPECT_TRUE(strip->grab().save(screenshotPath(QStringLiteral("film_thumbnail_strip.png"))));
}

// ---- drag preview window ---------------------------------------------------------------------

TEST(FilmDragPreview, FollowsTheCursorOnlyBetweenShowAndHide)
{
    QWidget owner;
    auto* preview = new FilmDragPreviewWindow(&owner);
    EXPECT_FALSE(preview->isVisible());
    // With a null pixmap there is nothing to show, so the window stays hidden.
    preview->showPreview(QPixmap(), QPoint(300, 300));
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(preview->isPreviewVisible());
    const QPoint before = preview->pos();
    // While the preview is hidden, cursor updates must not move it.
    preview->updatePosition(QPoint(500, 500));
    EXPECT_EQ(preview->pos(), before);

    preview->showPreview(solid(120, 60, QColor(200, 40, 40)), QPoint(500, 400));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->isPreviewVisible());
    // The window's corner lies 35 px left of and above the cursor: 500 - 35 = 465 and 400 - 35 =
    // 365.
    EXPECT_EQ(preview->pos(), QPoint(465, 365));
    // The picture is fitted into 60 by 60 with its proportions kept, so 120 by 60 becomes 60 by
    // 30, while the label around it stays square.
    EXPECT_EQ(preview->previewImageWidget()->pixmap().size(), QSize(60, 30));
    EXPECT_EQ(preview->previewImageWidget()->size(), QSize(60, 60));
    preview->updatePosition(QPoint(600, 420));
    EXPECT_EQ(preview->pos(), QPoint(565, 385));
    preview->hidePreview();
    EXPECT_FALSE(preview->isVisible());
    preview->updatePosition(QPoint(700, 700));
    // Still the place from the last update before hiding, as the call with (700, 700) is ignored.
    EXPECT_EQ(preview->pos(), QPoint(565, 385));
}

TEST(FilmDragPreview, FrameAndPageHintAreSeenAndGoWithThePreview)
{
    // Without a parent the window has no owner, so the test deletes it itself at the end. The
    // guarded pointers below turn null when their widgets are destroyed, which is how the last
    // checks see it.
    auto* preview = new FilmDragPreviewWindow(nullptr);
    QPointer<QWidget> frame = preview->dropTargetFrameWidget();
    QPointer<QLabel> hint = preview->pageHintWidget();
    preview->showPreview(solid(60, 60, QColor(200, 40, 40)), QPoint(400, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));

    // Takes the target's screen rectangle, the image index and the page. Pages count from 0 here
    // and from 1 in the hint, so page 0 is shown as 1.
    preview->setDropTarget(QRect(700, 200, 60, 60), 5, 0);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(), QRect(700, 200, 60, 60));
    ASSERT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->isWindow());
    EXPECT_EQ(hint->text(), QStringLiteral("移至第 1 页"));
    const QRect previewRect = preview->frameGeometry();
    const QRect hintRect = hint->geometry();
    // QRect::bottom() is the last row inside the rectangle, so a top edge at bottom + 5 leaves
    // four free rows.
    EXPECT_EQ(hintRect.top(), previewRect.bottom() + 5);
    // Centres of rectangles with odd and even widths can differ by one pixel through rounding.
    EXPECT_LE(std::abs(hintRect.center().x() - previewRect.center().x()), 1);

    // Both are windows of their own, mapped and exposed by the display server. (Their pixels can
    // not be read back from the root window: translucent windows have a visual of their own.)
    EXPECT_TRUE(QTest::qWaitForWindowExposed(hint.data()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.data()));
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(hintRect));
    // They paint their look although their windows are translucent: a green edge, a blue hint.
    const QImage frameImage = frame->grab().toImage();
    // The point (1, 30) is on the left edge at half height and must be opaque; (30, 30) is in the
    // middle, where a faint fill is enough.
    EXPECT_GT(frameImage.pixelColor(1, 30).green(), 150);
    EXPECT_EQ(frameImage.pixelColor(1, 30).alpha(), 255);
    EXPECT_GT(frameImage.pixelColor(30, 30).alpha(), 40);
    const QImage hintImage = hint->grab().toImage();
    const QColor hintColour = hintImage.pixelColor(3, hintImage.height() / 2);
    EXPECT_GT(hintColour.blue(), 200);
    EXPECT_GT(hintColour.alpha(), 200);
    {
        // Picture: the three windows at their places on a dark screen.
        const QRect area(320, 180, 480, 260);
        QImage picture(area.size(), QImage::Format_RGB32);
        picture.fill(QColor(30, 33, 50));
        QPainter painter(&picture);
        // Painted in this order, later windows cover earlier ones. Screen positions are shifted by
        // the corner of the area, so the frame at (700, 200) lands at (380, 20).
        for (QWidget* w : {static_cast<QWidget*>(frame.data()), static_cast<QWidget*>(preview),
                           static_cast<QWidget*>(hint.data())})
            painter.drawPixmap(w->frameGeometry().topLeft() - area.topLeft(), w->grab());
        // The painter must let go of the image before it is saved.
        painter.end();
        EXPECT_TRUE(picture.save(screenshotPath(QStringLiteral("film_drag_preview.png"))));
    }

    // Moving the preview takes the hint along at the same distance below it.
    preview->updatePosition(QPoint(420, 320));
    EXPECT_EQ(hint->geometry().top(), preview->frameGeometry().bottom() + 5);

    preview->setDropTarget(QRect(), 9, 2); // invalid rectangle: frame stays
    EXPECT_EQ(frame->geometry(), QRect(700, 200, 60, 60));
    EXPECT_TRUE(frame->isVisible());
    // The invalid rectangle leaves the frame alone, but the page of the same call is still taken
    // over: page 2 is shown as 3.
    EXPECT_EQ(hint->text(), QStringLiteral("移至第 3 页"));
    // Page -1 means that no page is to be named, so the hint goes while the frame stays.
    preview->setDropTarget(QRect(800, 200, 60, 60), 1, -1);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(preview->getDropTargetPage(), -1);
    preview->clearDropTarget();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(preview->getDropTargetIndex(), -1);
    EXPECT_TRUE(preview->getDropTargetRect().isNull());

    preview->setDropTarget(QRect(700, 200, 60, 60), 2, 1);
    // Hiding the preview must take the frame and the hint with it. They are windows of their own
    // and would otherwise stay on the screen after the drag.
    preview->hidePreview();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(hint->isVisible());

    preview->showPreview(solid(60, 60, Qt::gray), QPoint(400, 300));
    preview->setDropTarget(QRect(700, 200, 60, 60), 2, 1);
    // Deleted while all three windows are in use, to show that the frame and the hint are
    // destroyed with the preview although they have windows of their own.
    delete preview;
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(hint.isNull());
}

} // namespace
