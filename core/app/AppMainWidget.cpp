/*
 * Builds the main window and moves the user between its pages. The constructor lays out the title
 * bar, starts the transfer manager, creates the pages and connects the signals last, because the
 * connections need the buttons, the pages and the manager. The page slots end in showPage, which
 * selects a page by its present place in the stack and restyles the buttons to match. Files for
 * the 3D page travel through an application property that on3DViewer reads and clears. Leaving the
 * 3D page deletes it, while the other pages stay in the stack.
 */
#include "AppMainWidget.h"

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


#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Carries the file list from on3DViewerWithData to on3DViewer, which clears it after loading so
// that a later click does not load the same files again.
const char kFilesProperty[] = "dicom3DFilePaths";

int titleHeight()
{
    return GlobalStyles::getScaledSize(50, 44);
}

QString setupNormalStyle(int height)
{
    // The first arg call fills %1 to %3 with the three strings; the second replaces the lowest
    // marker left, %4, with the height. The numbers decide this, not the order in the text.
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 0px; "
                          "font-size: 13px; text-align: center; min-height: %4px; }"
                          "QPushButton:hover { background-color: %3; }")
        .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_TEXT_LIGHT, GlobalStyles::COLOR_BORDER_LIGHT)
        .arg(height);
}

QString setupActiveStyle(int height)
{
    // Only two colours are filled in here, so the height is %3, not %4 as in the normal style.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 0px; "
                          "font-size: 13px; text-align: center; min-height: %3px; }"
                          "QPushButton:hover { background-color: %2; }")
        .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_ACCENT_HOVER)
        .arg(height);
}

// The switch styles replace the setup styles at the first page change. They set no min-height: the
// fixed height given in setupTitleBar holds the buttons' size.
QString switchNormalStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 0px; "
                          "font-size: 12px; text-align: center; }QPushButton:hover { background-color: %3; }")
        .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_TEXT_LIGHT, GlobalStyles::COLOR_BORDER_LIGHT);
}

QString switchActiveStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 0px; "
                          "font-size: 12px; text-align: center; }QPushButton:hover { background-color: %2; }")
        .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_ACCENT_HOVER);
}

// A question with "确定" and "取消" ("取消" the default); true for "确定".
bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& styleSheet)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(QStringLiteral("确定"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    // Escape or closing the box counts as "取消", so only choosing "确定" returns true.
    box.setEscapeButton(no);
    if (!styleSheet.isEmpty())
        box.setStyleSheet(styleSheet);
    // Runs a nested event loop: the clock and queued slots go on while the question is open.
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace

// ---- sizes and regions ----

QSize AppMainWidget::normalSizeFor(const QSize& screen)
{
    // The casts cut off fractions, and the larger of share and floor wins for each side
    // separately. A 1920 × 1080 screen gives max(1344, 1280) by max(756, 900), so 1344 × 900.
    return {std::max(static_cast<int>(0.7 * screen.width()), 1280), std::max(static_cast<int>(0.7 * screen.height()), 900)};
}

QSize AppMainWidget::minimumSizeFor(const QSize& screen)
{
    // Share and floor are both below those of normalSizeFor, so the minimum never exceeds the
    // normal size. A 1920 × 1080 screen gives max(960, 1024) by max(540, 768), so 1024 × 768.
    return {std::max(static_cast<int>(0.5 * screen.width()), 1024), std::max(static_cast<int>(0.5 * screen.height()), 768)};
}

// ---- construction ----

AppMainWidget::AppMainWidget(QWidget* parent) : QWidget(parent)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // primaryScreen() is null when no screen is connected; the sizes are then worked out for 1920
    // × 1080.
    const QSize screenSize = screen ? screen->geometry().size() : QSize(1920, 1080);
    resize(normalSizeFor(screenSize));
    setMinimumSize(minimumSizeFor(screenSize));
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MouseTracking);
    // Without tracking, the window would get move events only while a button is held, and the
    // pointer could not be followed over the resize border.
    setMouseTracking(true);
    const QIcon icon(QStringLiteral(":/datatransfer/image/logo.png"));
    if (!icon.isNull())
        setWindowIcon(icon);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    setupTitleBar();
    mainLayout->addWidget(titleBar);
    pageStack = new QStackedWidget(this);

    // The result is not used: the call puts any first-use setup of the data manager before that of
    // the transfer manager.
    DataManager::instance();
    dataTransferManager = new DataTransferManager(this);
    dataTransferManager->initialize();
    // Published before setupPages, so that the manager can already be found while the pages are
    // constructed. The property holds a plain pointer; the window owns the manager as its parent.
    qApp->setProperty("dataTransferManager", QVariant::fromValue(dataTransferManager));

    setupPages();
    mainLayout->addWidget(pageStack);
    setupConnections();
}

AppMainWidget::~AppMainWidget()
{
    // Requests still running finish first: no thread object is destroyed while it runs.
    waitForRequestThreads();
    // The 3D page goes here, ahead of the other child widgets, which QWidget's destructor deletes
    // after this body. Its connections are cut first so that no signal sent during its destruction
    // reaches a window slot.
    if (viewer3DPage) {
        disconnect(viewer3DPage, nullptr, this, nullptr);
        pageStack->removeWidget(viewer3DPage);
        delete viewer3DPage;
        viewer3DPage = nullptr;
    }
    // The study query worker finds the manager through this property: it goes with the window.
    if (qApp && qApp->property("dataTransferManager").value<DataTransferManager*>() == dataTransferManager)
        qApp->setProperty("dataTransferManager", QVariant());
}

void AppMainWidget::setupTitleBar()
{
    const int height = titleHeight();
    titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(height);
    titleBar->setStyleSheet(QStringLiteral("background-color: #2C2F43;"));
    // Mouse tracking is not inherited by child widgets, so the bar needs its own.
    titleBar->setMouseTracking(true);
    titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(15, 0, 15, 0);
    titleLayout->setSpacing(0);

    logoLabel = new QLabel(titleBar);
    const QPixmap logo(QStringLiteral(":/datatransfer/image/logo2.png"));
    if (!logo.isNull()) {
        // The logo takes four fifths of the bar: a height of 50 gives 40 pixels, with the width
        // following in proportion.
        logoLabel->setPixmap(logo.scaledToHeight(qRound(height * 0.8), Qt::SmoothTransformation));
    } else {
        logoLabel->setText(QStringLiteral("Zerova"));
        logoLabel->setStyleSheet(QStringLiteral("color: #4FC3F7; font-size: 24px; font-weight: bold;"));
    }
    titleLayout->addWidget(logoLabel);
    titleLayout->addSpacing(20);

    const QString normal = setupNormalStyle(height);
    const QString active = setupActiveStyle(height);
    const int minimumWidth = GlobalStyles::getScaledSize(80, 70);
    // Each row holds the address of the member that receives its button, so one loop both creates
    // the buttons and fills the members. The row order is the order in the bar.
    const struct {
        QPushButton** button;
        const char* name;
        QString text;
    } buttons[] = {
        {&dataManagementButton, "dataManagementButton", QStringLiteral("数据管理")},
        {&dataTransferButton, "dataTransferButton", QStringLiteral("网络数据")},
        {&viewer2DButton, "viewer2DButton", QStringLiteral("2D查看器")},
        {&viewer3DButton, "viewer3DButton", QStringLiteral("3D查看器")},
        {&filmPrinterButton, "filmPrinterButton", QStringLiteral("胶片打印")},
        {&settingsButton, "settingsButton", QStringLiteral("设置")},
        {&aboutButton, "aboutButton", QStringLiteral("关于")},
    };
    for (const auto& entry : buttons) {
        auto* button = new QPushButton(entry.text, titleBar);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setMinimumWidth(minimumWidth);
        button->setFixedHeight(height);
        // Data management starts as the active button because its page is the first one added to
        // the stack, which makes it the current page.
        button->setStyleSheet(entry.button == &dataManagementButton ? active : normal);
        titleLayout->addWidget(button);
        *entry.button = button;
    }
    // Each of these buttons is shown again by the slot that enters its page.
    for (QPushButton* hidden : {dataTransferButton, viewer2DButton, viewer3DButton, filmPrinterButton, settingsButton})
        hidden->hide();

    titleLayout->addStretch();
    dateTimeLabel = new QLabel(titleBar);
    dateTimeLabel->setObjectName(QStringLiteral("dateTimeLabel"));
    dateTimeLabel->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    // Fills the label at once; the timer's first tick comes only after a second.
    updateDateTime();
    titleLayout->addWidget(dateTimeLabel);
    clockTimer = new QTimer(this);
    connect(clockTimer, &QTimer::timeout, this, &AppMainWidget::updateDateTime);
    clockTimer->start(1000);

    titleLayout->addSpacing(15);
    const int side = GlobalStyles::getScaledSize(32, 30);
    closeButton = new QPushButton(QStringLiteral("×"), titleBar);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setFixedSize(side, side);
    closeButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: transparent; color: white; font-size: %1px; border: none; }")
            .arg(GlobalStyles::getScaledSize(20, 18))
        + QStringLiteral("QPushButton:hover { background-color: #e81123; }"));
    // close() sends a close event, so this button passes through the question in closeEvent.
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    titleLayout->addWidget(closeButton);
}

void AppMainWidget::setupPages()
{
    dataManagementPage = new DataManagementPage(DataManager::instance(), this);
    dataTransferPage = new DataTransferPage(this);
    viewer2DPage = new Viewer2DPage(this);
    viewer3DPage = new Viewer3DPage(this);
    filmPrinterPage = new FilmPrinterPage(this);
    settingsPage = new SettingsPage(this);
    aboutPage = new AboutPage(this);

    // The order of adding sets the first stack positions, 0 for data management to 6 for about.
    // They hold only until the 3D page is first removed.
    pageStack->addWidget(dataManagementPage);
    pageStack->addWidget(dataTransferPage);
    pageStack->addWidget(viewer2DPage);
    pageStack->addWidget(viewer3DPage);
    // Queued: the page asks to be left from inside its own handlers, and leaving deletes it.
    connect(viewer3DPage, &Viewer3DPage::switchToDataManagementPage, this, &AppMainWidget::on3DViewerReturn,
            Qt::QueuedConnection);
    // Both connections belong to this one page object, so create3DPage repeats them for every
    // later 3D page.
    connect(viewer3DPage, &Viewer3DPage::requestReturn, this, &AppMainWidget::on3DViewerReturn, Qt::QueuedConnection);
    pageStack->addWidget(filmPrinterPage);
    pageStack->addWidget(settingsPage);
    pageStack->addWidget(aboutPage);
}

void AppMainWidget::setupConnections()
{
    connect(dataManagementButton, &QPushButton::clicked, this, &AppMainWidget::onDataManagement);
    connect(dataTransferButton, &QPushButton::clicked, this, &AppMainWidget::onDataTransfer);
    connect(viewer2DButton, &QPushButton::clicked, this, &AppMainWidget::on2DViewer);
    connect(viewer3DButton, &QPushButton::clicked, this, &AppMainWidget::on3DViewer);
    connect(filmPrinterButton, &QPushButton::clicked, this, &AppMainWidget::onFilmPrinter);
    connect(settingsButton, &QPushButton::clicked, this, &AppMainWidget::onSettings);
    connect(aboutButton, &QPushButton::clicked, this, &AppMainWidget::onAbout);

    connect(dataManagementPage, &DataManagementPage::switchToDataTransferPage, this, &AppMainWidget::onDataTransfer);
    connect(dataManagementPage, &DataManagementPage::switchTo2DViewerPage, this, &AppMainWidget::on2DViewer);
    connect(dataManagementPage, &DataManagementPage::switchTo3DViewerPage, this, &AppMainWidget::on3DViewer);
    connect(dataManagementPage, &DataManagementPage::switchToFilmPrinterPage, this, &AppMainWidget::onFilmPrinter);
    connect(dataManagementPage, &DataManagementPage::switchToSettingsPage, this, &AppMainWidget::onSettings);
    // The two "Requested" signals of this page carry a series id and also load it; the switch
    // signals above only change the page.
    connect(dataManagementPage, &DataManagementPage::open2DViewerRequested, this, &AppMainWidget::onOpen2DViewer);
    connect(dataManagementPage, &DataManagementPage::openFilmPrinterRequested, this, &AppMainWidget::onOpenFilmPrinter);
    connect(dataTransferPage, &DataTransferPage::switchToDataManagementPage, this, &AppMainWidget::onDataTransferReturn);
    connect(dataTransferPage, &DataTransferPage::open2DViewerRequested, this, &AppMainWidget::onOpen2DViewer);
    // Queued: the 2D page asks from inside its own handlers (a load may be stopped on the way).
    connect(viewer2DPage, &Viewer2DPage::switchToDataManagementPage, this, &AppMainWidget::on2DViewerReturn,
            Qt::QueuedConnection);
    connect(viewer2DPage, &Viewer2DPage::switchTo3DViewPage, this, &AppMainWidget::on3DViewerWithData,
            Qt::QueuedConnection);
    connect(dataManagementPage, &DataManagementPage::switchTo3DViewerPageWithData, this,
            &AppMainWidget::on3DViewerWithData);
    connect(filmPrinterPage, &FilmPrinterPage::switchToDataManagementPage, this, &AppMainWidget::onFilmPrinterReturn);
    connect(settingsPage, &SettingsPage::switchToDataManagementPage, this, &AppMainWidget::onSettingsReturn);

    connect(dataTransferPage, &DataTransferPage::testConnectionRequested, this,
            &AppMainWidget::onTestConnectionRequested);
    connect(dataTransferPage, &DataTransferPage::queryStudiesRequested, this,
            &AppMainWidget::onQueryStudiesRequestedWithFilters);
    connect(dataTransferPage, &DataTransferPage::querySeriesRequested, this, &AppMainWidget::onQuerySeriesRequested);
    connect(dataTransferPage, &DataTransferPage::moveSeriesRequested, this, &AppMainWidget::onMoveSeriesRequested);
    connect(dataTransferPage, &DataTransferPage::getSeriesRequested, this, &AppMainWidget::onGetSeriesRequested);
    connect(dataTransferManager, &DataTransferManager::transferCompleted, this, &AppMainWidget::onTransferCompleted);
}

QList<QPushButton*> AppMainWidget::navigationButtons() const
{
    // The order must match pagesInOrder in updateButtonStyles, which pairs buttons and pages by
    // position.
    return {dataManagementButton, dataTransferButton, viewer2DButton, viewer3DButton,
            filmPrinterButton,    settingsButton,     aboutButton};
}

void AppMainWidget::updateDateTime()
{
    // The whole text is made from the current time at each tick, so a late tick adds no drift.
    if (dateTimeLabel)
        dateTimeLabel->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy年MM月dd日  HH:mm:ss")));
}

// ---- pages ----

void AppMainWidget::switchToPage(int index)
{
    // `index` is a stack position, not a button number, and the two differ once the 3D page has
    // been made anew. A hidden button is not revealed here.
    pageStack->setCurrentIndex(index);
    updateButtonStyles(index);
}

void AppMainWidget::updateButtonStyles(int index)
{
    // Entry i belongs to button i of navigationButtons(); a new page needs its entry at the same
    // position in both lists.
    const QWidget* pagesInOrder[] = {dataManagementPage, dataTransferPage, viewer2DPage, viewer3DPage,
                                     filmPrinterPage,    settingsPage,     aboutPage};
    const QList<QPushButton*> buttons = navigationButtons();
    const QString normal = switchNormalStyle();
    const QString active = switchActiveStyle();
    for (int i = 0; i < buttons.size(); ++i) {
        // The position is looked up each time because it shifts: after the 3D page is made anew,
        // about is still button 6 but stack position 5. A missing page gives -1, and the check for
        // pageIndex >= 0 keeps its button normal even if `index` is -1.
        const int pageIndex = pagesInOrder[i] ? pageStack->indexOf(const_cast<QWidget*>(pagesInOrder[i])) : -1;
        buttons[i]->setStyleSheet(pageIndex >= 0 && pageIndex == index ? active : normal);
    }
}

void AppMainWidget::showPage(QWidget* page)
{
    const int index = page ? pageStack->indexOf(page) : -1;
    // A null page, or one not in the stack, leaves both the current page and the button styles as
    // they were.
    if (index < 0)
        return;
    pageStack->setCurrentIndex(index);
    updateButtonStyles(index);
}

void AppMainWidget::onDataManagement()
{
    showPage(dataManagementPage);
}

void AppMainWidget::onDataTransfer()
{
    dataTransferButton->show();
    showPage(dataTransferPage);
}

void AppMainWidget::on2DViewer()
{
    viewer2DButton->show();
    showPage(viewer2DPage);
}

void AppMainWidget::onFilmPrinter()
{
    filmPrinterButton->show();
    showPage(filmPrinterPage);
}

void AppMainWidget::onSettings()
{
    settingsButton->show();
    showPage(settingsPage);
}

void AppMainWidget::onAbout()
{
    // The about button is never hidden, so unlike in the slots above there is nothing to show
    // first.
    showPage(aboutPage);
}

void AppMainWidget::onDataTransferReturn()
{
    // Only the button goes; the page stays in the stack and the same object is shown at the next
    // entry.
    dataTransferButton->hide();
    showPage(dataManagementPage);
}

void AppMainWidget::on2DViewerReturn()
{
    viewer2DButton->hide();
    showPage(dataManagementPage);
}

void AppMainWidget::onSettingsReturn()
{
    settingsButton->hide();
    showPage(dataManagementPage);
    // The settings may have changed the peers.
    dataTransferPage->loadPeerList();
}

void AppMainWidget::onFilmPrinterReturn()
{
    // Any answer but "确定" leaves the film page current and its button visible.
    if (!confirm(this, QStringLiteral("确认退出"), QStringLiteral("确定要退出胶片打印模块吗？\n当前的胶片排版信息将会丢失。"),
                 QStringLiteral("QDialog {    background-color: %1;    color: white;}").arg(GlobalStyles::COLOR_BG_DARK)))
        return;
    filmPrinterButton->hide();
    showPage(dataManagementPage);
}

void AppMainWidget::onOpen2DViewer(QString seriesId)
{
    viewer2DButton->show();
    showPage(viewer2DPage);
    // The load starts once the page is already the current one.
    viewer2DPage->loadSeries(seriesId);
    LogManager::instance()->log(LogManager::Info, QStringLiteral("seriesId is %1").arg(seriesId), false);
}

void AppMainWidget::onOpenFilmPrinter(QString seriesId)
{
    filmPrinterButton->show();
    showPage(filmPrinterPage);
    filmPrinterPage->loadSeries(seriesId);
}

// ---- the 3D page, made anew for new files and deleted when left ----

void AppMainWidget::create3DPage()
{
    viewer3DPage = new Viewer3DPage(this);
    // addWidget appends. With the old page gone from position 3, film printer, settings and about
    // move to 3, 4 and 5, and the new 3D page gets 6.
    pageStack->addWidget(viewer3DPage);
    connect(viewer3DPage, &Viewer3DPage::switchToDataManagementPage, this, &AppMainWidget::on3DViewerReturn,
            Qt::QueuedConnection);
    connect(viewer3DPage, &Viewer3DPage::requestReturn, this, &AppMainWidget::on3DViewerReturn, Qt::QueuedConnection);
}

void AppMainWidget::remove3DPage()
{
    // There is no page after a return to data management, so on3DViewer can call this in either
    // state.
    if (!viewer3DPage)
        return;
    disconnect(viewer3DPage, nullptr, this, nullptr);
    // removeWidget takes the page out of the stack but does not delete it, hence the hiding and
    // the deferred deletion below.
    pageStack->removeWidget(viewer3DPage);
    // Later: the page may be inside one of its own handlers (a nested event loop of a dialog).
    viewer3DPage->hide();
    viewer3DPage->deleteLater();
    // Cleared at once, though the object lives on until the event loop deletes it: from here
    // viewer3D() and updateButtonStyles see no page.
    viewer3DPage = nullptr;
}

void AppMainWidget::on3DViewer()
{
    const QVariant property = qApp->property(kFilesProperty);
    const QStringList files = property.isValid() ? property.toStringList() : QStringList();
    const bool hasData = !files.isEmpty();
    // New files always get a fresh page, and so does a missing page. With a page present and no
    // files, as after a visit to another page through its title bar button, the page is kept as it
    // was left.
    if (!viewer3DPage || hasData) {
        remove3DPage();
        create3DPage();
    }
    viewer3DButton->show();
    showPage(viewer3DPage);
    if (hasData) {
        viewer3DPage->loadVolumeData(files);
        // Cleared only after the load has been given its files; the next plain click then finds no
        // data and keeps this page.
        qApp->setProperty(kFilesProperty, QVariant());
    }
}

void AppMainWidget::on3DViewerWithData(QStringList dicomFilePaths)
{
    // An empty list counts as no data in on3DViewer, which then acts as for a plain click on the
    // button.
    qApp->setProperty(kFilesProperty, dicomFilePaths);
    on3DViewer();
}

void AppMainWidget::on3DViewerReturn()
{
    viewer3DButton->hide();
    // If both of the page's return signals arrive, the second call finds no page to remove and
    // just shows data management again. showPage comes after the removal, so it looks up the
    // position in the shortened stack.
    remove3DPage();
    showPage(dataManagementPage);
}

// ---- closing ----

void AppMainWidget::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open.
    if (confirm(this, QStringLiteral("确认退出"), QStringLiteral("确定要退出程序吗？"), QString()))
        event->accept();
    else
        event->ignore();
}
