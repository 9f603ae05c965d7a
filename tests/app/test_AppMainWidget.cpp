// The viewer's main window under Xvfb: sizes, the title bar, the navigation buttons and the
// pages they and the pages' own signals show (a table of clicks and signals with the buttons'
// visibility and styles), the 3D page made anew and deleted, the film page's confirmed return,
// the border regions and a border drag and title-bar drag without a window manager, the close
// question; and pictures of every page with a study.
#include "AppShellTestSupport.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "app/AppMainWidget.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "film/FilmPrinterPage.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"
#include "network/DataTransferManager.h"
#include "network/page/DataTransferPage.h"
#include "network/settings/AboutPage.h"
#include "network/settings/SettingsPage.h"
#include "viewer2d/Viewer2DPage.h"
#include "viewer3d/Viewer3DPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Drives a real main window through button clicks, page signals and synthetic mouse events, then
// reads back which page the stack shows and how the navigation buttons look. Shell builds a fresh
// window for each test once the viewer settings are prepared; the ShellSizes tests call static
// functions and need no window. The application object, its properties and the singletons outlive
// a test, so what one test leaves there can reach the next. Questions are modal and hold up the
// click or signal that raised them, so a BoxAnswerer has to exist before that call.
class Shell : public ::testing::Test
{
protected:
    // Runs once before the first Shell test, so logging and the plugin configuration are settled
    // before a window is built. Removing an ini file that isn't there just returns false, which is
    // fine here.
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        // No hosted 3D modules: the 3D page is a plain view container.
        const QString config = QCoreApplication::applicationDirPath() + QStringLiteral("/config");
        QDir().mkpath(config);
        QFile::remove(config + QStringLiteral("/viewer3d_plugins.ini"));
    }
    // The settings come first because the window is constructed right after them. If the window is
    // never exposed, the fatal assertion makes gtest skip the test body, though TearDown still
    // runs.
    void SetUp() override
    {
        prepareViewerSettings();
        window = std::make_unique<AppMainWidget>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The answerer is created before the window is destroyed, so a box raised on the way out finds
    // its answer waiting. The property is cleared because it sits on the application object and
    // would carry file paths into the next test.
    void TearDown() override
    {
        BoxAnswerer yes(QStringLiteral("确定"));
        window.reset();
        qApp->setProperty("dicom3DFilePaths", QVariant());
    }

    // The index follows the title bar order, from 0 for 数据管理 to 6 for 关于. QList::at() does no
    // wrapping, so the index must be in range.
    QPushButton* button(int index) const { return window->navigationButtons().at(index); }
    QStringList visibleButtons() const
    {
        QStringList texts;
        for (QPushButton* b : window->navigationButtons()) {
            // isVisibleTo() asks whether the button would show if the window did, so the result
            // reflects the button's own hidden state even while the window itself is not visible.
            if (b->isVisibleTo(window.get()))
                texts << b->text();
        }
        return texts;
    }
    // The active button is recognised by the accent colour in its style sheet. Texts are appended,
    // not replaced: two highlighted buttons give a joined string that equals no single title, and
    // none gives an empty string, so both mistakes fail a comparison.
    QString activeButton() const
    {
        QString active;
        for (QPushButton* b : window->navigationButtons()) {
            if (b->styleSheet().contains(GlobalStyles::COLOR_ACCENT_BLUE))
                active += b->text();
        }
        return active;
    }
    QWidget* current() const { return window->pages()->currentWidget(); }

    std::unique_ptr<AppMainWidget> window;
};

TEST(ShellSizes, NormalAndMinimumSizesFollowTheScreen)
{
    // The numbers fit 70 percent of the screen with a least height of 900: 1920 gives 1344, while
    // 1080 gives only 756 and is raised to 900.
    EXPECT_EQ(AppMainWidget::normalSizeFor({1920, 1080}), QSize(1344, 900));
    // The numbers fit half the screen, but not less than 1024 x 768: 960 x 540 is raised on both
    // axes here, while 3840 x 2160 gives 1920 x 1080 unchanged.
    EXPECT_EQ(AppMainWidget::minimumSizeFor({1920, 1080}), QSize(1024, 768));
    EXPECT_EQ(AppMainWidget::normalSizeFor({3840, 2160}), QSize(2688, 1512));
    EXPECT_EQ(AppMainWidget::minimumSizeFor({3840, 2160}), QSize(1920, 1080));
    // 1440 times 0.7 is 1008 on paper, but in double arithmetic it lands just below and is cut to
    // 1007. Rounding instead of truncating would break this line.
    EXPECT_EQ(AppMainWidget::normalSizeFor({2560, 1440}), QSize(1792, 1007));
}

TEST(ShellSizes, BorderRegions)
{
    // With a width of 1000 the right band starts at x = 996, and 995 is already inside the window;
    // that pair of rows fixes the edge. A point in two bands at once, such as (4, 797), has to
    // give the corner and not one of its sides.
    const QSize size(1000, 800);
    const struct {
        QPoint point;
        AppMainWidget::ResizeRegion region;
        int code;
        Qt::CursorShape cursor;
    } cases[] = {
        {{3, 3}, AppMainWidget::TopLeft, 13, Qt::SizeFDiagCursor},
        {{500, 3}, AppMainWidget::Top, 12, Qt::SizeVerCursor},
        {{996, 2}, AppMainWidget::TopRight, 14, Qt::SizeBDiagCursor},
        {{996, 400}, AppMainWidget::Right, 11, Qt::SizeHorCursor},
        {{995, 400}, AppMainWidget::None, 0, Qt::ArrowCursor},
        {{0, 400}, AppMainWidget::Left, 10, Qt::SizeHorCursor},
        {{4, 797}, AppMainWidget::BottomLeft, 16, Qt::SizeBDiagCursor},
        {{500, 799}, AppMainWidget::Bottom, 15, Qt::SizeVerCursor},
        {{999, 799}, AppMainWidget::BottomRight, 17, Qt::SizeFDiagCursor},
        {{500, 400}, AppMainWidget::None, 0, Qt::ArrowCursor},
    };
    // Each row checks the chain from point to region, then from region to code and to cursor. The
    // last two start from the expected region, so a wrong regionAt() does not hide their results.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(AppMainWidget::regionAt(c.point, size), c.region);
        EXPECT_EQ(AppMainWidget::hitTestCode(c.region), c.code);
        EXPECT_EQ(AppMainWidget::cursorFor(c.region), c.cursor);
    }
}

TEST_F(Shell, TitleBarButtonsAndPagesAtStart)
{
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->titleBarWidget()->height(), GlobalStyles::getScaledSize(50, 44));
    QStringList texts;
    for (QPushButton* b : window->navigationButtons())
        texts << b->text();
    EXPECT_EQ(texts, QStringList({"数据管理", "网络数据", "2D查看器", "3D查看器", "胶片打印", "设置", "关于"}));
    // All seven buttons exist from the start; the other five are merely hidden until their page is
    // asked for.
    EXPECT_EQ(visibleButtons(), QStringList({"数据管理", "关于"}));
    // The set-up pair: 13 px with a minimum height; the data page's button active.
    EXPECT_EQ(activeButton(), QStringLiteral("数据管理"));
    for (QPushButton* b : window->navigationButtons())
        EXPECT_TRUE(b->styleSheet().contains(QStringLiteral("font-size: 13px"))) << b->text().toStdString();
    // Fatal, because the lookups by index below rely on seven pages. At the start, page and button
    // indices agree; that ends once the 3D page is replaced and appended at the end.
    ASSERT_EQ(window->pages()->count(), 7);
    EXPECT_EQ(window->pages()->widget(0), window->dataPage());
    EXPECT_EQ(window->pages()->widget(1), window->networkPage());
    EXPECT_EQ(window->pages()->widget(2), window->viewer2D());
    EXPECT_EQ(window->pages()->widget(3), window->viewer3D());
    EXPECT_EQ(window->pages()->widget(4), window->filmPage());
    EXPECT_EQ(window->pages()->widget(5), window->settings());
    EXPECT_EQ(window->pages()->widget(6), window->about());
    EXPECT_EQ(current(), window->dataPage());
    // The clock: "yyyy年MM月dd日  HH:mm:ss".
    auto* clock = window->findChild<QLabel*>(QStringLiteral("dateTimeLabel"));
    ASSERT_NE(clock, nullptr);
    // The pattern is anchored at both ends and has two spaces between date and time, so a missing
    // leading zero or a single space fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}年\\d{2}月\\d{2}日  \\d{2}:\\d{2}:\\d{2}$"))
                    .match(clock->text())
                    .hasMatch())
        << clock->text().toStdString();
    // The manager is also published as a property of the application object; this checks that it
    // is the window's own instance and not a second one.
    EXPECT_EQ(qApp->property("dataTransferManager").value<DataTransferManager*>(), window->transferManager());
}

TEST_F(Shell, ClicksAndPageSignalsShowPagesAndButtons)
{
    // The order must match the navigation buttons, because the value of the shown page is also
    // used as the index of the button expected to be active.
    enum Page { Data, Network, View2D, View3D, Film, Settings, About };
    // Pages are looked up when a step is checked, not when the table is built, because the window
    // can replace its 3D page while it runs.
    const auto pageOf = [this](Page page) -> QWidget* {
        switch (page) {
        case Data: return window->dataPage();
        case Network: return window->networkPage();
        case View2D: return window->viewer2D();
        case View3D: return window->viewer3D();
        case Film: return window->filmPage();
        case Settings: return window->settings();
        case About: return window->about();
        }
        return nullptr;
    };
    // The steps run in order on one window, and each expected button list builds on the steps
    // before it. For example, going back with the data button keeps 2D查看器 visible, while the 2D
    // page's own return signal hides it. A step inserted in the middle can therefore change the
    // lists of the later ones.
    const struct Step {
        const char* what;
        std::function<void()> act;
        Page shown;
        QStringList visible;
    } steps[] = {
        {"about button", [&] { button(6)->click(); }, About, {"数据管理", "关于"}},
        {"data page asks for the network page", [&] { Q_EMIT window->dataPage()->switchToDataTransferPage(); }, Network,
         {"数据管理", "网络数据", "关于"}},
        {"data button", [&] { button(0)->click(); }, Data, {"数据管理", "网络数据", "关于"}},
        {"network button", [&] { button(1)->click(); }, Network, {"数据管理", "网络数据", "关于"}},
        {"network page returns", [&] { Q_EMIT window->networkPage()->switchToDataManagementPage(); }, Data,
         {"数据管理", "关于"}},
        {"data page asks for 2D", [&] { Q_EMIT window->dataPage()->switchTo2DViewerPage(); }, View2D,
         {"数据管理", "2D查看器", "关于"}},
        {"data button leaves the 2D button", [&] { button(0)->click(); }, Data, {"数据管理", "2D查看器", "关于"}},
        {"2D page returns", [&] { Q_EMIT window->viewer2D()->switchToDataManagementPage(); }, Data, {"数据管理", "关于"}},
        {"data page asks for settings", [&] { Q_EMIT window->dataPage()->switchToSettingsPage(); }, Settings,
         {"数据管理", "设置", "关于"}},
        {"settings page returns", [&] { Q_EMIT window->settings()->switchToDataManagementPage(); }, Data,
         {"数据管理", "关于"}},
        {"data page asks for the film page", [&] { Q_EMIT window->dataPage()->switchToFilmPrinterPage(); }, Film,
         {"数据管理", "胶片打印", "关于"}},
        {"film button", [&] { button(4)->click(); }, Film, {"数据管理", "胶片打印", "关于"}},
        {"data page asks for 3D without files", [&] { Q_EMIT window->dataPage()->switchTo3DViewerPage(); }, View3D,
         {"数据管理", "3D查看器", "胶片打印", "关于"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Some requests arrive through the event loop, so the checks wait until it has run.
        pumpFor(30); // queued page requests
        EXPECT_EQ(current(), pageOf(step.shown));
        EXPECT_EQ(visibleButtons(), step.visible);
        EXPECT_EQ(activeButton(), window->navigationButtons().at(int(step.shown))->text());
        // After the first switch every button carries the 12 px pair.
        for (QPushButton* b : window->navigationButtons())
            EXPECT_TRUE(b->styleSheet().contains(QStringLiteral("font-size: 12px"))) << b->text().toStdString();
    }
}

TEST_F(Shell, The3DPageIsMadeAnewForFilesAndDeletedWhenLeft)
{
    const QStringList files = importPhantomCt(24);
    ASSERT_EQ(files.size(), 24);
    // A QPointer turns null when its object is destroyed, which lets the test observe the deletion
    // without touching a dangling pointer.
    QPointer<Viewer3DPage> first = window->viewer3D();
    ASSERT_TRUE(first);
    // Without files twice: the page of the start is reused.
    button(3)->show();
    Q_EMIT window->dataPage()->switchTo3DViewerPage();
    Q_EMIT window->dataPage()->switchTo3DViewerPage();
    EXPECT_EQ(window->viewer3D(), first.data());
    EXPECT_EQ(current(), first.data());
    // With files: a new page, appended after the about page, loading them; the property goes.
    Q_EMIT window->dataPage()->switchTo3DViewerPageWithData(files);
    QPointer<Viewer3DPage> second = window->viewer3D();
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    // Waits with the event loop running, so a deletion deferred to the loop can take place. The
    // index checks below count on the old page having left the stack.
    EXPECT_TRUE(pumpUntil([&] { return first.isNull(); }, 5000));
    // Removing the old page from index 3 moves film, settings and about down to 3, 4 and 5, so the
    // appended page lands at 6. Stack indices therefore no longer match button indices after this
    // point.
    EXPECT_EQ(window->pages()->indexOf(second), 6);
    EXPECT_EQ(window->pages()->indexOf(window->about()), 5);
    EXPECT_FALSE(qApp->property("dicom3DFilePaths").isValid());
    EXPECT_EQ(current(), second.data());
    EXPECT_EQ(activeButton(), QStringLiteral("3D查看器"));
    // The pointer is tested first in the condition, so a page that vanished while loading leads to
    // a time-out instead of a null access.
    ASSERT_TRUE(pumpUntil([&] { return second && second->volume() != nullptr && !second->isLoading(); }, 30000));
    pumpFor(300);
    savePicture(window.get(), QStringLiteral("page_3d.png"));

    // Leaving deletes it and hides its button; the 2D page's request makes another one.
    Q_EMIT second->requestReturn();
    // Fatal, since the null pointer and the count of six pages checked next only hold once the
    // page is really gone.
    ASSERT_TRUE(pumpUntil([&] { return second.isNull(); }, 5000));
    EXPECT_EQ(window->viewer3D(), nullptr);
    EXPECT_EQ(current(), window->dataPage());
    EXPECT_FALSE(button(3)->isVisibleTo(window.get()));
    EXPECT_EQ(window->pages()->count(), 6);
    Q_EMIT window->viewer2D()->switchTo3DViewPage(files.mid(0, 12));
    // The new page may be created from the event loop, so its existence is awaited before it is
    // used.
    ASSERT_TRUE(pumpUntil([&] { return window->viewer3D() != nullptr; }, 5000));
    EXPECT_EQ(window->pages()->indexOf(window->viewer3D()), 6);
    EXPECT_TRUE(button(3)->isVisibleTo(window.get()));
    ASSERT_TRUE(pumpUntil([&] { return !window->viewer3D()->isLoading(); }, 30000));
    // Leaving by the page's other signal; leaving again without a page only shows the data page.
    Q_EMIT window->viewer3D()->switchToDataManagementPage();
    ASSERT_TRUE(pumpUntil([&] { return window->viewer3D() == nullptr; }, 5000));
    // The slot is found by its name string at run time, so a rename has to be carried over here by
    // hand.
    QMetaObject::invokeMethod(window.get(), "on3DViewerReturn");
    EXPECT_EQ(current(), window->dataPage());
}

TEST_F(Shell, LeavingTheFilmPageAsksFirst)
{
    Q_EMIT window->dataPage()->switchToFilmPrinterPage();
    ASSERT_EQ(current(), window->filmPage());
    {
        // Each answer lives in its own block, so the answerer for 取消 is gone before the one for 确定
        // takes over.
        BoxAnswerer no(QStringLiteral("取消"));
        Q_EMIT window->filmPage()->switchToDataManagementPage();
        // Comparing the whole list also proves that exactly one box appeared, and as a fatal check
        // it keeps first() below from running on an empty list.
        ASSERT_EQ(no.seen().titles, QStringList{QStringLiteral("确认退出")});
        EXPECT_EQ(no.seen().texts.first(), QStringLiteral("确定要退出胶片打印模块吗？\n当前的胶片排版信息将会丢失。"));
    }
    EXPECT_EQ(current(), window->filmPage());
    EXPECT_TRUE(button(4)->isVisibleTo(window.get()));
    {
        BoxAnswerer yes(QStringLiteral("确定"));
        Q_EMIT window->filmPage()->switchToDataManagementPage();
        EXPECT_EQ(yes.seen().titles.size(), 1);
    }
    // Both halves matter: refusing must leave page and button as they were, and agreeing must show
    // the data page and hide the film button.
    EXPECT_EQ(current(), window->dataPage());
    EXPECT_FALSE(button(4)->isVisibleTo(window.get()));
}

TEST_F(Shell, ClosingAsksFirst)
{
    {
        BoxAnswerer no(QStringLiteral("取消"));
        window->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
        // One question and no more: a second box on the same click would make the list longer and
        // fail here.
        ASSERT_EQ(no.seen().texts, QStringList{QStringLiteral("确定要退出程序吗？")});
    }
    EXPECT_TRUE(window->isVisible());
    {
        BoxAnswerer yes(QStringLiteral("确定"));
        window->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    }
    // Closing only hides the window; the fixture still owns the object and destroys it in
    // TearDown.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Shell, BorderAndTitleBarDragsWithoutAWindowManager)
{
    // A maximised window would not keep the geometry set next, so it is put into the normal state
    // first.
    window->showNormal();
    window->setGeometry(100, 100, 1300, 900);
    pumpFor(200);
    // Events go to the native window, not to a widget, so they pass through Qt's normal dispatch
    // and reach whatever child lies under the point, as real mouse input does.
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QRect start = window->geometry();
    // A drag on the right border, over the page area: the window follows the mouse.
    const QPoint border(start.width() - 2, 400);
    QTest::mousePress(handle, Qt::LeftButton, {}, border);
    QTest::mouseMove(handle, border + QPoint(60, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, border + QPoint(60, 0));
    pumpFor(100);
    // At a width of 1300 the press is at x = 1298 and the release at 1358, so about 1360 is
    // expected; 2 px are allowed for rounding along the way.
    EXPECT_NEAR(window->width(), start.width() + 60, 2);
    // The left border never below the minimum width.
    const QRect wide = window->geometry();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(1, 400));
    // The left edge is pulled to 200 px from the right one. From a width of 1360 that would leave
    // about 200 px, far below the minimum, so the limit has to step in.
    QTest::mouseMove(handle, QPoint(wide.width() - 200, 400));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(wide.width() - 200, 400));
    pumpFor(100);
    EXPECT_GE(window->width(), window->minimumWidth());
    // When the minimum stops the drag, the right border must stay put; applying the limit to the
    // width alone would push the window sideways.
    EXPECT_EQ(window->geometry().right(), wide.right());
    // A right press does nothing.
    const QRect before = window->geometry();
    // The point lies in the right border band, where a left press would start a resize, so only
    // the mouse button makes the difference.
    QTest::mousePress(handle, Qt::RightButton, {}, QPoint(window->width() - 2, 300));
    QTest::mouseMove(handle, QPoint(window->width() + 50, 300));
    QTest::mouseRelease(handle, Qt::RightButton, {}, QPoint(window->width() + 50, 300));
    EXPECT_EQ(window->geometry(), before);
    // The title bar drags the window.
    const QPoint onTitle(window->titleBarWidget()->width() / 2 + 200, window->titleBarWidget()->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, onTitle);
    QTest::mouseMove(handle, onTitle + QPoint(40, 30));
    // The window moved under the cursor: in window coordinates the cursor is where it was.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, onTitle);
    pumpFor(200);
    // The window has no frame, so frameGeometry() can be compared with the geometry() taken
    // earlier; 3 px of slack are allowed.
    EXPECT_NEAR(window->frameGeometry().left(), before.left() + 40, 3);
    EXPECT_NEAR(window->frameGeometry().top(), before.top() + 30, 3);
    // A double click on the title bar maximises and restores.
    QTest::mouseDClick(handle, Qt::LeftButton, {}, onTitle);
    pumpFor(200);
    EXPECT_TRUE(window->isMaximized());
    QTest::mouseDClick(handle, Qt::LeftButton, {}, onTitle);
    pumpFor(200);
    EXPECT_FALSE(window->isMaximized());
}

// Every button a page shows says what it does: a text, or an icon with visible pixels (an icon
// whose resource does not resolve is empty and the button a blank square).
TEST_F(Shell, EveryButtonOfEveryPageShowsATextOrAnIcon)
{
    QByteArray study, series;
    const QStringList files = importPhantomCt(8, &study, &series);
    ASSERT_EQ(files.size(), 8);
    DataManager::instance()->loadDatabase();
    Q_EMIT window->dataPage()->open2DViewerRequested(QString::fromLatin1(series));
    ASSERT_TRUE(pumpUntil([&] { return !window->viewer2D()->isLoading(); }, 30000));
    // An icon can be non-null and still draw nothing, so it is rendered and searched for a pixel
    // that isn't fully transparent. An invalid icon size falls back to 24 x 24, and one visible
    // pixel is enough.
    const auto visibleIcon = [](const QIcon& icon, QSize size) {
        if (icon.isNull())
            return false;
        const QImage image = icon.pixmap(size.isValid() ? size : QSize(24, 24))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 0)
                    return true;
            }
        }
        return false;
    };
    // Blank buttons are collected and reported together, so one run names them all instead of
    // stopping at the first.
    QStringList blank;
    int checked = 0;
    for (int index = 0; index < window->pages()->count(); ++index) {
        QWidget* page = window->pages()->widget(index);
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            // Asked relative to the page, because pages that are not current in the stack are
            // hidden and isVisible() would skip all their buttons.
            if (!button->isVisibleTo(page))
                continue;
            ++checked;
            // Text made only of spaces counts as none, so such a button still needs a visible
            // icon.
            if (!button->text().trimmed().isEmpty() || visibleIcon(button->icon(), button->iconSize()))
                continue;
            // The last three values go into one arg() call, which replaces them in a single pass;
            // a tool tip that contains something like %4 is not substituted again.
            blank << QStringLiteral("page %1: %2 \"%3\" (%4)")
                         .arg(index)
                         .arg(QString::fromLatin1(button->metaObject()->className()), button->toolTip(),
                              button->objectName());
        }
    }
    // Keeps the test from passing emptily: with no buttons found, the list of blank ones would be
    // empty too.
    EXPECT_GT(checked, 30);
    EXPECT_TRUE(blank.isEmpty()) << blank.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Shell, PicturesOfEveryPageWithAStudy)
{
    // The series identifier filled in here is what later opens the same images in the 2D viewer
    // and on the film page.
    QByteArray study, series;
    const QStringList files = importPhantomCt(32, &study, &series);
    ASSERT_EQ(files.size(), 32);
    window->showMaximized();
    pumpFor(300);
    DataManager::instance()->loadDatabase();
    Q_EMIT window->dataPage()->switchToDatabaseView();
    pumpFor(500);
    savePicture(window.get(), QStringLiteral("page_data.png"));
    Q_EMIT window->dataPage()->open2DViewerRequested(QString::fromLatin1(series));
    // Checked without running the event loop first: the page has to change within the signal call
    // itself, while loading may go on afterwards.
    EXPECT_EQ(current(), window->viewer2D());
    ASSERT_TRUE(pumpUntil([&] { return !window->viewer2D()->isLoading(); }, 30000));
    pumpFor(500);
    savePicture(window.get(), QStringLiteral("page_2d.png"));
    Q_EMIT window->dataPage()->openFilmPrinterRequested(QString::fromLatin1(series));
    EXPECT_EQ(current(), window->filmPage());
    pumpFor(1500);
    savePicture(window.get(), QStringLiteral("page_film.png"));
    // Pairs each way of opening a page with its picture's file name. No page is checked here, only
    // drawn and saved; the table of clicks and signals above tests the switching itself.
    for (const auto& [signal, name] : std::initializer_list<std::pair<std::function<void()>, const char*>>{
             {[&] { Q_EMIT window->dataPage()->switchToDataTransferPage(); }, "page_network.png"},
             {[&] { Q_EMIT window->dataPage()->switchToSettingsPage(); }, "page_settings.png"},
             {[&] { window->navigationButtons().at(6)->click(); }, "page_about.png"}}) {
        signal();
        pumpFor(300);
        savePicture(window.get(), QString::fromLatin1(name));
    }
}

} // namespace
