#include "Viewer3DPage.h"

#include "cpr/CPRView.h"
#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/OrderedParallel.h"
#include "data/ReconstructabilityChecker.h"
#include "data/SharedPixelBlock.h"
#include "data/VolumeLoadWorker.h"
#include "database/DataManager.h"
#include "database/ThumbnailManager.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"
#include "foundation/ScaleManager.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "plugin/RightPanel3DPluginBase.h"
#include "staging/SeriesInfo.h"
#include "staging/SeriesPreviewDialog.h"
#include "view2d/ImageMenuManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegion>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QFileInfo>
#include <QSettings>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Releases a held 3D view once each given view has painted (or after `fallbackMs`), then
// deletes itself: a view shown for the first time paints only with the window's next update,
// which would otherwise also wait for the 3D view's frame.
class ReleaseAfterPaints : public QObject
{
public:
    ReleaseAfterPaints(QPointer<View3DWidgetBase> held, const QList<QWidget*>& views, int fallbackMs, QObject* parent)
        : QObject(parent), m_held(std::move(held))
    {
        for (QWidget* view : views) {
            if (view && view->isVisible()) {
                m_waiting.insert(view);
                view->installEventFilter(this);
            }
        }
        QTimer::singleShot(fallbackMs, this, [this] { release(); });
        if (m_waiting.isEmpty())
            QTimer::singleShot(0, this, [this] { release(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_waiting.remove(watched) && m_waiting.isEmpty())
            QTimer::singleShot(0, this, [this] { release(); });
        return false;
    }

private:
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        if (m_held)
            m_held->SetRendersHeld(false);
        deleteLater();
    }

    QPointer<View3DWidgetBase> m_held;
    QSet<QObject*> m_waiting;
    bool m_released = false;
};

// Keeps the three MPR views from painting while they are set up, and then paints them in one
// pass: each synchronous repaint is a window update of its own, with its own flush to the
// screen.
class QuietMprViews
{
public:
    explicit QuietMprViews(MainView* views)
    {
        for (int i = 0; views && i < 3; ++i) {
            MPRView* view = views->GetMPRView(i);
            if (view && view->updatesEnabled()) {
                view->setUpdatesEnabled(false);
                m_views << view;
            }
        }
    }
    // Without paintNow the views paint from the event loop.
    ~QuietMprViews() { resume(); }
    QuietMprViews(const QuietMprViews&) = delete;
    QuietMprViews& operator=(const QuietMprViews&) = delete;

    // Lets the views paint again and paints them now: one repaint of their region when they
    // share a parent, else one each.
    void paintNow()
    {
        const QList<QPointer<MPRView>> views = m_views;
        resume();
        QWidget* parent = nullptr;
        QRegion region;
        bool shared = true;
        for (const QPointer<MPRView>& view : views) {
            if (!view || !view->isVisible())
                continue;
            if (!parent)
                parent = view->parentWidget();
            shared = shared && view->parentWidget() == parent;
            region += view->geometry();
        }
        if (parent && shared) {
            parent->repaint(region);
            return;
        }
        for (const QPointer<MPRView>& view : views) {
            if (view)
                view->repaint();
        }
    }

private:
    void resume()
    {
        for (const QPointer<MPRView>& view : std::as_const(m_views)) {
            if (view)
                view->setUpdatesEnabled(true);
        }
        m_views.clear();
    }

    QList<QPointer<MPRView>> m_views;
};

// Fits each MPR view to its area and paints them (in one pass).
void fitAndPaintMprViews(MainView* views)
{
    QuietMprViews quiet(views);
    for (int i = 0; views && i < 3; ++i) {
        if (MPRView* view = views->GetMPRView(i))
            view->FitWindow();
    }
    quiet.paintNow();
}

// Whether the MPR views painted their picture synchronously in a window on the screen and are
// still fitted to their areas: then a further fit would change nothing.
bool mprViewsPaintedFitted(MainView* views)
{
    for (int i = 0; i < 3; ++i) {
        MPRView* view = views->GetMPRView(i);
        if (!view || !view->isVisible())
            continue;
        const QWindow* window = view->window()->windowHandle();
        if (!window || !window->isExposed() || !view->IsFittedToWindow())
            return false;
    }
    return true;
}

const char kScreenshotSignal[] = "screenshotCaptured(QImage,QString)";

void logInfo(const QString& text)
{
    LogManager::instance()->log(LogManager::Info, text);
}

void logWarning(const QString& text)
{
    LogManager::instance()->log(LogManager::Warning, text);
}

// Runs one call into a plug-in; an exception is logged and reported as false, so a faulty
// module never takes the page down.
template <class F>
bool guarded(const QString& what, F&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        LogManager::instance()->log(
            LogManager::Error,
            QStringLiteral("[Viewer3DPage] 插件调用异常 (%1): %2").arg(what, QString::fromUtf8(e.what())));
    } catch (...) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("[Viewer3DPage] 插件调用异常 (%1): 未知错误").arg(what));
    }
    return false;
}

// Starts a freshly created plug-in: Initialize, the view container, the volume when one is shown.
template <class Plugin>
bool startPlugin(Plugin* plugin, MainView* view, DBVolume* volume, const QString& what)
{
    return guarded(what, [&] {
        plugin->Initialize();
        plugin->SetMainView(view);
        if (volume)
            plugin->SetDBVolume(volume);
    });
}

bool nameContains(const QString& name, const char* part)
{
    return name.contains(QLatin1String(part), Qt::CaseInsensitive);
}

QString moduleFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/config/viewer3d_plugins.ini");
}

int scaled(int size, int minimum)
{
    return GlobalStyles::getScaledSize(size, minimum);
}

QList<Images> imagesOfSeries(const QString& seriesId)
{
    DataManager* data = DataManager::instance();
    QList<Images> images = data->getImagesList(seriesId);
    if (images.isEmpty())
        images = data->getTempImagesList(seriesId);
    return images;
}

QList<Series> seriesOfStudy(const QString& studyId)
{
    QList<Series> result;
    if (studyId.isEmpty())
        return result;
    DataManager* data = DataManager::instance();
    QList<Series> all = data->getSeriesList();
    all += data->getTempSeriesList();
    for (const Series& series : all) {
        if (series.studyId == studyId)
            result.append(series);
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and layout

Viewer3DPage::Viewer3DPage(QWidget* parent)
    : QWidget(parent)
{
    registerSeriesInfoMetaTypes();
    VolumeLoadWorker::registerMetaTypes();
    m_mainView = new MainView(this);
    setupUI();
    loadPlugins();
}

Viewer3DPage::~Viewer3DPage()
{
    closeProgressDialog();
    m_loader.stop(m_destroyWaitMs);
    unloadPlugins();
    // The views go with the page; cut them loose from the data first.
    if (m_mainView) {
        delete m_mainView;
        m_mainView = nullptr;
    }
    delete m_volume;
    m_volume = nullptr;
    delete m_dataset;
    m_dataset = nullptr;
    if (m_volumeData) {
        m_volumeData->UnRegister(nullptr);
        m_volumeData = nullptr;
    }
}

void Viewer3DPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }QLabel { background-color: "
                                 "transparent; }QGroupBox { background-color: %2; }QTabWidget::pane { "
                                 "background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));
    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    auto* central = new QWidget(this);
    central->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_centralLayout = new QVBoxLayout(central);
    m_centralLayout->setSpacing(0);
    m_centralLayout->setContentsMargins(0, 0, 0, 0);
    m_viewStack = new QStackedWidget(central);
    m_viewStack->addWidget(m_mainView);
    m_mainView->CreateStandardView();

    connect(m_mainView, &MainView::seriesDropped, this, &Viewer3DPage::onSeriesDropped);
    connect(m_mainView, &MainView::cprViewCreated, this, &Viewer3DPage::onCPRViewCreated);

    m_centralLayout->addWidget(m_viewStack);
    m_mainLayout->addWidget(central);
    m_viewStack->setCurrentIndex(0);
}

static int sidePanelWidth()
{
    switch (GlobalStyles::ScaleManager::getResolutionType()) {
    case GlobalStyles::RES_ULTRA_HD:
        return 400;
    case GlobalStyles::RES_FULL_HD:
        return 300;
    default:
        return 220;
    }
}

static QWidget* makeSidePanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setFixedWidth(sidePanelWidth());
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    panel->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border: none; }")
                             .arg(GlobalStyles::COLOR_BG_SIDEBAR));
    return panel;
}

void Viewer3DPage::setupManagerMode()
{
    m_sidePanel = makeSidePanel(this);
    auto* sideLayout = new QVBoxLayout(m_sidePanel);
    sideLayout->setSpacing(10);
    sideLayout->setContentsMargins(0, 15, 0, 15);

    m_moduleArea = new QWidget(m_sidePanel);
    auto* areaLayout = new QVBoxLayout(m_moduleArea);
    areaLayout->setSpacing(0);
    areaLayout->setContentsMargins(0, 0, 0, 0);

    auto* titleBar = new QWidget(m_moduleArea);
    titleBar->setFixedHeight(scaled(50, 44));
    titleBar->setStyleSheet(QStringLiteral("background-color: %1;").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(5, 0, 5, 0);
    m_titleLabel = new QLabel(QStringLiteral("三维重建"), titleBar);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: %1px; font-weight: bold;")
                                    .arg(scaled(16, 14)));
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    titleLayout->addWidget(m_titleLabel, 1);
    m_moduleCloseButton = new QPushButton(QStringLiteral("×"), titleBar);
    const int closeSize = scaled(32, 30);
    m_moduleCloseButton->setFixedSize(closeSize, closeSize);
    m_moduleCloseButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: transparent; color: white; font-size: %1px; "
                       "font-weight: bold; border: none; }QPushButton:hover { background-color: #e81123; }")
            .arg(scaled(20, 18)));
    titleLayout->addWidget(m_moduleCloseButton);
    m_moduleCloseButton->hide();
    connect(m_moduleCloseButton, &QPushButton::clicked, this, &Viewer3DPage::onManagerExitButtonClicked);

    m_moduleScrollArea = new QScrollArea(m_moduleArea);
    m_moduleScrollArea->setWidgetResizable(true);
    m_moduleScrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: transparent; border: none; }QScrollBar:vertical { "
                       "background-color: %1; width: 10px; border-radius: 5px; }QScrollBar::handle:vertical { "
                       "background-color: %2; border-radius: 5px; min-height: 30px; }QScrollBar::add-line:vertical, "
                       "QScrollBar::sub-line:vertical { height: 0px; }")
            .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT));
    m_moduleGridWidget = new QWidget;
    m_moduleGridWidget->setStyleSheet(QStringLiteral("background-color: %1;").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    m_moduleGridLayout = new QGridLayout(m_moduleGridWidget);
    m_moduleGridLayout->setSpacing(15);
    m_moduleGridLayout->setContentsMargins(15, 15, 15, 15);
    m_moduleGridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_moduleScrollArea->setWidget(m_moduleGridWidget);

    areaLayout->addWidget(titleBar);
    areaLayout->addWidget(m_moduleScrollArea);
    sideLayout->addWidget(m_moduleArea, 1);
    m_mainLayout->insertWidget(0, m_sidePanel);
}

void Viewer3DPage::setupStandaloneMode()
{
    m_sidePanel = makeSidePanel(this);
    auto* sideLayout = new QVBoxLayout(m_sidePanel);
    sideLayout->setSpacing(0);
    sideLayout->setContentsMargins(0, 8, 0, 0);
    m_mainLayout->insertWidget(0, m_sidePanel);
}

void Viewer3DPage::updateModuleButtonsLayout()
{
    if (!m_moduleGridWidget || m_moduleButtons.isEmpty())
        return;
    int w = m_moduleScrollArea ? m_moduleScrollArea->viewport()->width() : m_moduleGridWidget->width();
    if (w <= 0)
        w = 300;
    const int avail = std::min(w, scaled(1100, 900));
    const int m = scaled(20, 15);
    const int side = m + (w - avail) / 2;
    int maxW = 80, minW = 65, extraH = 20, iconBase = 50;
    switch (GlobalStyles::ScaleManager::getResolutionType()) {
    case GlobalStyles::RES_ULTRA_HD:
        maxW = 120, minW = 100, extraH = 26, iconBase = 75;
        break;
    case GlobalStyles::RES_FULL_HD:
        maxW = 95, minW = 75, extraH = 22, iconBase = 55;
        break;
    default:
        break;
    }
    const int sp = scaled(15, 12);
    int bw = (avail - 2 * m - 2 * sp) / 3;
    bw = std::max(std::min(bw, maxW), minW);
    const int hSpacing = std::max(sp, (avail - 2 * m - 3 * bw) / 2);
    const int bh = bw + extraH;
    const int icon = static_cast<int>(std::lround(static_cast<float>(bw) / static_cast<float>(minW) *
                                                  static_cast<float>(iconBase)));
    m_moduleGridLayout->setSpacing(0);
    m_moduleGridLayout->setHorizontalSpacing(hSpacing);
    m_moduleGridLayout->setVerticalSpacing(scaled(25, 20));
    m_moduleGridLayout->setContentsMargins(side, m, side, m);
    for (QToolButton* button : std::as_const(m_moduleButtons))
        m_moduleGridLayout->removeWidget(button);
    for (int i = 0; i < m_moduleButtons.size(); ++i) {
        QToolButton* button = m_moduleButtons.at(i);
        button->setFixedSize(bw, bh);
        button->setIconSize(QSize(icon, icon));
        m_moduleGridLayout->addWidget(button, i / 3, i % 3);
    }
}

void Viewer3DPage::showManagerButtons()
{
    if (m_moduleCloseButton)
        m_moduleCloseButton->hide();
    if (m_titleLabel)
        m_titleLabel->setText(QStringLiteral("三维重建"));
    if (m_moduleScrollArea) {
        m_moduleScrollArea->show();
        QTimer::singleShot(50, this, &Viewer3DPage::updateModuleButtonsLayout);
    }
    if (m_currentModule) {
        m_currentModule->hide();
        m_currentModule = nullptr;
    }
}

void Viewer3DPage::hideManagerButtons()
{
    if (m_moduleScrollArea)
        m_moduleScrollArea->hide();
    if (m_moduleCloseButton)
        m_moduleCloseButton->show();
}

void Viewer3DPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_isStandaloneMode && m_moduleScrollArea && m_moduleScrollArea->isVisible())
        updateModuleButtonsLayout();
}

void Viewer3DPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_sidePanel)
        m_sidePanel->updateGeometry();
    if (!m_isStandaloneMode && m_moduleScrollArea && m_moduleScrollArea->isVisible())
        updateModuleButtonsLayout();
}

void Viewer3DPage::onBottomToolsLayoutChanged(int layoutId)
{
    if (m_viewStack)
        m_viewStack->setCurrentIndex(layoutId);
}

// ---------------------------------------------------------------------------------------------
// Module configuration and plug-in hosting

bool Viewer3DPage::parseModuleEntry(const QString& value, ModuleInfo* info)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    const QString dll = parts.value(0).trimmed();
    if (dll.isEmpty())
        return false;
    info->dllName = dll;
    info->iconPath = parts.size() >= 2 ? parts.at(1).trimmed() : QString();
    info->displayName = parts.size() >= 3 ? parts.at(2).trimmed() : dll;
    return true;
}

void Viewer3DPage::loadPlugins()
{
    QSettings settings(moduleFilePath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings"));
    const QString mode = settings.value(QStringLiteral("Mode"), QStringLiteral("manager")).toString();
    const QString standalone = settings.value(QStringLiteral("StandaloneModule")).toString();
    const QString bottomTools = settings.value(QStringLiteral("BottomToolsPlugin")).toString();
    const QString rightPanel =
        settings.value(QStringLiteral("RightPanelPlugin"), QStringLiteral("Sidelist.dll")).toString();
    const bool rightPanelConfigured = settings.contains(QStringLiteral("RightPanelPlugin"));
    settings.endGroup();

    if (mode == QLatin1String("standalone") && !standalone.isEmpty()) {
        m_isStandaloneMode = true;
        setupStandaloneMode();
        loadFunctionPlugin(standalone);
    } else {
        m_isStandaloneMode = false;
        setupManagerMode();
        loadModuleList();
    }
    if (!bottomTools.isEmpty())
        loadBottomToolsPlugin(bottomTools);
    if (rightPanel.isEmpty())
        return;
    // The default side list is optional: when no configuration names it and it is not
    // installed, the page goes without it quietly instead of warning at every start.
    bool installed = false;
    const QString programFolder = QCoreApplication::applicationDirPath();
    for (const QString& folder :
         {programFolder + QStringLiteral("/plugins/"), programFolder + QLatin1Char('/')}) {
        for (const QString& file : PluginManager::candidateFileNames(rightPanel))
            installed = installed || QFileInfo::exists(folder + file);
    }
    if (!rightPanelConfigured && !installed) {
        logInfo(QStringLiteral("[Viewer3DPage] 未安装可选的右侧面板插件: %1").arg(rightPanel));
        return;
    }
    loadRightPanelPlugin(rightPanel);
}

void Viewer3DPage::loadModuleList()
{
    QSettings settings(moduleFilePath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Modules"));
    m_moduleInfos.clear();
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (key.startsWith(QLatin1Char('#')))
            continue;
        const QVariant value = settings.value(key);
        const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                       : value.toString();
        ModuleInfo info;
        if (parseModuleEntry(text, &info))
            m_moduleInfos.append(info);
    }
    settings.endGroup();

    const QString style =
        QStringLiteral("QToolButton {    background-color: %1;    color: white;    border: 1px solid %2;    "
                       "border-radius: 8px;    padding: 0px 0px 2px 0px;    margin: 0px;}QToolButton:hover {    "
                       "background-color: %3;}QToolButton:pressed {    background-color: %4;}")
            .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_BORDER_LIGHT,
                 GlobalStyles::COLOR_ACCENT_BLUE);
    for (const ModuleInfo& info : std::as_const(m_moduleInfos)) {
        auto* button = new QToolButton(m_moduleGridWidget);
        button->setText(info.displayName);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumSize(65, 85);
        button->setMaximumSize(65, 85);
        button->setIconSize(QSize(50, 50));
        QFont font = button->font();
        font.setPointSize(9);
        button->setFont(font);
        button->setStyleSheet(style);
        if (!info.iconPath.isEmpty()) {
            const QIcon icon(QCoreApplication::applicationDirPath() + QLatin1Char('/') + info.iconPath);
            if (!icon.isNull())
                button->setIcon(icon);
        }
        button->setProperty("dllName", info.dllName);
        connect(button, &QToolButton::clicked, this, &Viewer3DPage::onModuleButtonClicked);
        m_moduleButtons.append(button);
    }
    QTimer::singleShot(0, this, &Viewer3DPage::updateModuleButtonsLayout);
}

void Viewer3DPage::onModuleButtonClicked()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    if (!button)
        return;
    const QString name = button->property("dllName").toString();
    if (!name.isEmpty())
        loadModule(name);
}

void Viewer3DPage::invokeOnModule(Function3DPluginBase* module, const char* method, QGenericArgument a0,
                                  QGenericArgument a1)
{
    if (!module)
        return;
    guarded(QString::fromLatin1(method),
            [&] { QMetaObject::invokeMethod(module, method, Qt::DirectConnection, a0, a1); });
}

void Viewer3DPage::invokeSelectorLoading(bool loading)
{
    invokeOnModule(m_currentModule, "setSeriesSelectorLoading", Q_ARG(bool, loading));
}

void Viewer3DPage::connectSeriesSwitch(Function3DPluginBase* module)
{
    connect(module, SIGNAL(seriesSwitchRequestedFast(QString,bool)), this,
            SLOT(onSeriesSwitchRequestedFast(QString,bool)), Qt::UniqueConnection);
    connect(module, SIGNAL(seriesSwitchRequested(QString,bool)), this,
            SLOT(onSeriesSwitchRequested(QString,bool)), Qt::UniqueConnection);
}

bool Viewer3DPage::connectScreenshot(Function3DPluginBase* module)
{
    if (module->metaObject()->indexOfSignal(kScreenshotSignal) < 0)
        return false;
    connect(module, SIGNAL(screenshotCaptured(QImage,QString)), this, SLOT(onScreenshotCaptured(QImage,QString)),
            Qt::UniqueConnection);
    return true;
}

void Viewer3DPage::connectMenu(QObject* menu, bool withRawData)
{
    auto* menuManager = qobject_cast<ImageMenuManager*>(menu);
    if (!menuManager)
        return;
    connect(menuManager, &ImageMenuManager::screenshotStoreRequested, this,
            &Viewer3DPage::onScreenshotStoreRequested, Qt::UniqueConnection);
    if (withRawData)
        connect(menuManager, &ImageMenuManager::rawDataStoreRequested, this, &Viewer3DPage::onRawDataStoreRequested,
                Qt::UniqueConnection);
}

void Viewer3DPage::connectCprStaging(bool firstLoad)
{
    if (!m_mainView)
        return;
    QWidget* cpr = static_cast<QWidget*>(m_mainView->GetCPRView());
    if (!cpr)
        return;
    auto* menu = cpr->findChild<ImageMenuManager*>();
    if (!menu)
        return;
    connectMenu(menu, true);
    logInfo(firstLoad ? QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号（首次加载）")
                      : QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号"));
}

void Viewer3DPage::applyBottomTabs(Function3DPluginBase* module)
{
    if (m_bottomToolsPlugin)
        guarded(QStringLiteral("SetEnabledTabs"),
                [&] { m_bottomToolsPlugin->SetEnabledTabs(module->GetBottomToolsConfig()); });
}

void Viewer3DPage::showOpenModule(Function3DPluginBase* module)
{
    module->show();
    if (m_moduleScrollArea)
        m_moduleScrollArea->hide();
    if (m_moduleCloseButton)
        m_moduleCloseButton->show();
    if (m_titleLabel) {
        QString name;
        guarded(QStringLiteral("GetPluginName"), [&] { name = module->GetPluginName(); });
        m_titleLabel->setText(name);
    }
}

void Viewer3DPage::placeModuleInArea(Function3DPluginBase* module)
{
    module->setParent(m_moduleArea);
    auto* layout = m_moduleArea ? qobject_cast<QVBoxLayout*>(m_moduleArea->layout()) : nullptr;
    if (layout && layout->count() >= 2) {
        QLayoutItem* grid = layout->takeAt(1);
        layout->addWidget(module);
        layout->addItem(grid);
    }
}

void Viewer3DPage::loadModule(const QString& name)
{
    if (Function3DPluginBase* module = m_loadedModules.value(name)) {
        m_currentModule = module;
        applyBottomTabs(module);
        const bool ok = guarded(QStringLiteral("loadModule(已加载) ") + name, [&] {
            module->SetMainView(m_mainView);
            if (nameContains(name, "Curvista"))
                connectCprStaging(false);
            if (m_volume)
                module->SetDBVolume(m_volume);
            if (nameContains(name, "DataManager")) {
                invokeOnModule(module, "setStudyId", Q_ARG(QString, m_studyId));
                invokeOnModule(module, "setCurrentSeriesId", Q_ARG(QString, m_currentSeriesId));
            }
            if (nameContains(name, "Corevista")) {
                initializeCorevistaSeriesList(module);
                connectSeriesSwitch(module);
            }
            if (connectScreenshot(module))
                logInfo(QStringLiteral("[Viewer3DPage] loadModule(已加载): 已连接截图信号"));
            if (module->SupportHideRestore())
                module->RestoreView();
        });
        if (!ok) {
            forgetModule(module);
            showManagerButtons();
            return;
        }
        showOpenModule(module);
        return;
    }

    Function3DPluginBase* module = PluginManager::getInstance()->loadFunction3DPlugin(name);
    if (!module)
        return;
    const bool ok = startPlugin(module, m_mainView, m_volume, QStringLiteral("loadModule ") + name) &&
                    guarded(QStringLiteral("loadModule ") + name, [&] {
        if (nameContains(name, "Curvista"))
            connectCprStaging(true);
        if (nameContains(name, "DataManager")) {
            invokeOnModule(module, "setStudyId", Q_ARG(QString, m_studyId));
            invokeOnModule(module, "setCurrentSeriesId", Q_ARG(QString, m_currentSeriesId));
            connectSeriesSwitch(module);
        }
        if (nameContains(name, "Corevista")) {
            initializeCorevistaSeriesList(module);
            connectSeriesSwitch(module);
        }
    });
    if (!ok) {
        // Left out: the page goes on with the grid shown.
        module->deleteLater();
        return;
    }
    connect(module, &Function3DPluginBase::requestExit, this, &Viewer3DPage::onPluginExitRequested);
    connect(module, &Function3DPluginBase::requestHide, this, &Viewer3DPage::onPluginHideRequested);
    connect(module, &Function3DPluginBase::statusMessage, this, &Viewer3DPage::onPluginStatusMessage);
    if (connectScreenshot(module))
        logInfo(QStringLiteral("[Viewer3DPage] loadModule: 已连接截图信号"));
    placeModuleInArea(module);
    m_loadedModules.insert(name, module);
    m_currentModule = module;
    applyBottomTabs(module);
    showOpenModule(module);
}

void Viewer3DPage::loadFunctionPlugin(const QString& name)
{
    Function3DPluginBase* module = PluginManager::getInstance()->loadFunction3DPlugin(name);
    if (!module)
        return;
    if (!startPlugin(module, m_mainView, m_volume, QStringLiteral("loadFunctionPlugin ") + name)) {
        module->deleteLater();
        return;
    }
    m_currentModule = module;
    if (!m_loadedModules.contains(name))
        m_loadedModules.insert(name, module);
    connect(module, &Function3DPluginBase::requestExit, this, &Viewer3DPage::onPluginExitRequested);
    connect(module, &Function3DPluginBase::statusMessage, this, &Viewer3DPage::onPluginStatusMessage);
    connect(module, &Function3DPluginBase::loadingProgress, this, &Viewer3DPage::onPluginLoadingProgress);
    if (connectScreenshot(module))
        logInfo(QStringLiteral("[Viewer3DPage] 已连接截图信号"));
    else
        logInfo(QStringLiteral("[Viewer3DPage] 当前插件不支持截图功能"));
    connectSeriesSwitch(module);
    applyBottomTabs(module);
    if (m_sidePanel) {
        if (auto* layout = qobject_cast<QVBoxLayout*>(m_sidePanel->layout())) {
            layout->addWidget(module);
            if (m_isStandaloneMode)
                layout->addStretch();
        }
    }
}

void Viewer3DPage::loadBottomToolsPlugin(const QString& name)
{
    BottomTools3DPluginBase* tools = PluginManager::getInstance()->loadBottomTools3DPlugin(name);
    if (!tools)
        return;
    if (!startPlugin(tools, m_mainView, m_volume, QStringLiteral("loadBottomToolsPlugin ") + name)) {
        delete tools;
        PluginManager::getInstance()->unloadPlugin(name);
        return;
    }
    m_bottomToolsPlugin = tools;
    m_bottomToolsName = name;
    connect(tools, &BottomTools3DPluginBase::layoutChangeRequested, this, &Viewer3DPage::onBottomToolsLayoutChanged);
    connect(tools, &BottomTools3DPluginBase::statusMessage, this, &Viewer3DPage::onPluginStatusMessage);
    connect(tools, &BottomTools3DPluginBase::exitRequested, this, &Viewer3DPage::onPluginExitRequested);
    if (m_currentModule) {
        guarded(QStringLiteral("SetEnabledTabs"), [&] {
            const auto flags = m_currentModule->GetBottomToolsConfig();
            logInfo(QStringLiteral("[Viewer3DPage] loadBottomToolsPlugin: Applying tab config = %1 from plugin: %2")
                        .arg(int(flags))
                        .arg(m_currentModule->GetPluginName()));
            tools->SetEnabledTabs(flags);
        });
    } else {
        logInfo(QStringLiteral("[Viewer3DPage] loadBottomToolsPlugin: m_currentModule is null, using default tabs"));
    }
    auto* layout = m_sidePanel ? qobject_cast<QVBoxLayout*>(m_sidePanel->layout()) : nullptr;
    if (!layout)
        return;
    tools->setMinimumHeight(scaled(160, 120));
    tools->setMaximumHeight(16777215);
    layout->addWidget(tools, 18);
    if (!m_exitBar) {
        m_exitBar = new QWidget(m_sidePanel);
        auto* barLayout = new QHBoxLayout(m_exitBar);
        m_exitButton = new QPushButton(QStringLiteral("退出"), m_exitBar);
        m_exitButton->setStyleSheet(GlobalStyles::darkButtonStyle());
        connect(m_exitButton, &QPushButton::clicked, this, &Viewer3DPage::onPluginExitRequested);
        barLayout->addWidget(m_exitButton);
        layout->addWidget(m_exitBar, 5);
    }
    if (m_moduleArea)
        layout->setStretchFactor(m_moduleArea, 77);
}

void Viewer3DPage::loadRightPanelPlugin(const QString& name)
{
    if (m_rightPanelPlugin) {
        logInfo(QStringLiteral("[Viewer3DPage] 右侧面板插件已加载，跳过重复初始化"));
        return;
    }
    RightPanel3DPluginBase* panel = PluginManager::getInstance()->loadRightPanel3DPlugin(name);
    if (!panel) {
        logWarning(QStringLiteral("[Viewer3DPage] 加载右侧面板插件失败: %1").arg(name));
        return;
    }
    const bool ok = guarded(QStringLiteral("loadRightPanelPlugin ") + name, [&] {
        panel->Initialize();
        panel->SetMainView(m_mainView);
        if (m_volume)
            panel->SetDBVolume(m_volume);
        if (!m_studyId.isEmpty())
            panel->SetStudyId(m_studyId);
        if (!m_currentSeriesId.isEmpty())
            panel->SetCurrentSeriesId(m_currentSeriesId);
    });
    if (!ok) {
        delete panel;
        logWarning(QStringLiteral("[Viewer3DPage] 加载右侧面板插件失败: %1").arg(name));
        return;
    }
    m_rightPanelPlugin = panel;
    connect(panel, &RightPanel3DPluginBase::seriesPreviewRequested, this, &Viewer3DPage::onSeriesPreviewRequested);
    connect(panel, &RightPanel3DPluginBase::seriesSwitchRequested, panel,
            [this](const QString& id) { onSeriesSwitchRequested(id, false); }, Qt::DirectConnection);
    connect(panel, &RightPanel3DPluginBase::statusMessage, this, &Viewer3DPage::onPluginStatusMessage);
    panel->setParent(this);
    m_mainLayout->addWidget(panel);
    guarded(QStringLiteral("SetPanelState"), [&] { panel->SetPanelState(true, false); });
    logInfo(QStringLiteral("[Viewer3DPage] 右侧面板插件加载成功: %1").arg(name));
}

void Viewer3DPage::initializeCorevistaSeriesList(Function3DPluginBase* module)
{
    if (!module) {
        logWarning(QStringLiteral("[Viewer3DPage] initializeCorevistaSeriesList: module is null"));
        return;
    }
    invokeOnModule(module, "setStudyId", Q_ARG(QString, m_studyId));
    QList<SeriesInfo> list;
    ReconstructabilityMap buildable;
    ThumbnailManager* thumbnails = DataManager::instance()->getThumbnailManager();
    for (const Series& series : seriesOfStudy(m_studyId)) {
        SeriesInfo info;
        info.seriesId = series.seriesId;
        info.seriesDescription = series.seriesDescription;
        info.modality = series.modality;
        const QList<Images> images = imagesOfSeries(series.seriesId);
        info.imageCount = images.size();
        if (!images.isEmpty() && thumbnails)
            info.thumbnail = thumbnails->getThumbnail(images.at(images.size() / 2).filePath, QSize(60, 60));
        list.append(info);
        QString reason;
        const bool ok = ReconstructabilityChecker::isReconstructable(series.seriesId, reason);
        buildable.insert(series.seriesId, ok);
        if (!ok)
            logInfo(QStringLiteral("[Viewer3DPage] 序列 %1 不可重建: %2").arg(series.seriesId, reason));
    }
    invokeOnModule(module, "setSeriesReconstructability", QArgument<QList<SeriesInfo>>("QList<SeriesInfo>", list),
                   QArgument<ReconstructabilityMap>("ReconstructabilityMap", buildable));
    invokeOnModule(module, "setCurrentSeriesId", Q_ARG(QString, m_currentSeriesId));
    invokeOnModule(module, "setSeriesSelectorLoading", Q_ARG(bool, false));
    logInfo(QStringLiteral("[Viewer3DPage] Corevista模块初始化完成，序列数量: %1").arg(list.size()));
}

void Viewer3DPage::forgetModule(Function3DPluginBase* module)
{
    for (auto it = m_loadedModules.begin(); it != m_loadedModules.end(); ++it) {
        if (it.value() == module) {
            m_loadedModules.erase(it);
            break;
        }
    }
    module->deleteLater();
    if (m_currentModule == module)
        m_currentModule = nullptr;
}

void Viewer3DPage::onManagerExitButtonClicked()
{
    if (!m_currentModule)
        return;
    QString name;
    guarded(QStringLiteral("GetPluginName"), [&] { name = m_currentModule->GetPluginName(); });
    const auto answer = QMessageBox::question(this, QStringLiteral("确认关闭"),
                                              QStringLiteral("确定要关闭“%1”模块吗？").arg(name),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes || !m_currentModule)
        return;
    Function3DPluginBase* module = m_currentModule;
    forgetModule(module);
    showManagerButtons();
    if (m_bottomToolsPlugin)
        guarded(QStringLiteral("ResetToDefault"), [&] { m_bottomToolsPlugin->ResetToDefault(); });
    logInfo(QStringLiteral("[Viewer3DPage] 模块已完全关闭: %1").arg(name));
}

void Viewer3DPage::onPluginHideRequested()
{
    if (!m_currentModule)
        return;
    bool hidden = false;
    guarded(QStringLiteral("HideView"), [&] {
        if (m_currentModule->SupportHideRestore()) {
            m_currentModule->HideView();
            hidden = true;
        }
    });
    if (hidden)
        showManagerButtons();
}

void Viewer3DPage::onPluginExitRequested()
{
    if (m_rightPanelPlugin) {
        bool leave = true;
        guarded(QStringLiteral("promptHandleStorageOnClose"), [&] {
            if (m_rightPanelPlugin->hasUnsavedStorageData())
                leave = m_rightPanelPlugin->promptHandleStorageOnClose();
        });
        if (!leave)
            return;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("确认退出"), QStringLiteral("确定要退出3D查看器吗？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        Q_EMIT switchToDataManagementPage();
}

void Viewer3DPage::unloadCurrentModule()
{
    if (!m_currentModule)
        return;
    bool agreed = false;
    guarded(QStringLiteral("RequestExit"), [&] { agreed = m_currentModule->RequestExit(); });
    if (!agreed)
        return;
    forgetModule(m_currentModule);
    showManagerButtons();
}

void Viewer3DPage::onPluginStatusMessage(QString) {}
void Viewer3DPage::onPluginLoadingProgress(int, int) {}

void Viewer3DPage::unloadPlugins()
{
    PluginManager* manager = PluginManager::getInstance();
    if (m_bottomToolsPlugin) {
        m_bottomToolsPlugin->setParent(nullptr);
        delete m_bottomToolsPlugin;
        m_bottomToolsPlugin = nullptr;
        // The library that was loaded, under the name it was loaded by.
        manager->unloadPlugin(m_bottomToolsName);
    }
    // Module widgets placed in the side panel go with it; a hidden or closing one still owned
    // elsewhere is deleted here, before its library is released.
    const QList<Function3DPluginBase*> modules = m_loadedModules.values();
    for (Function3DPluginBase* module : modules) {
        if (!m_sidePanel || !m_sidePanel->isAncestorOf(module))
            delete module;
    }
    delete m_sidePanel;
    m_sidePanel = nullptr;
    m_moduleArea = nullptr;
    m_titleLabel = nullptr;
    m_moduleCloseButton = nullptr;
    m_moduleScrollArea = nullptr;
    m_moduleGridWidget = nullptr;
    m_moduleGridLayout = nullptr;
    m_exitBar = nullptr;
    m_exitButton = nullptr;
    m_moduleButtons.clear();
    m_currentModule = nullptr;
    const QStringList names = m_loadedModules.keys();
    m_loadedModules.clear();
    for (const QString& name : names)
        manager->unloadPlugin(name);
}

// ---------------------------------------------------------------------------------------------
// Volume loading and hand-over

QProgressDialog* Viewer3DPage::progressDialog() const
{
    return m_progressDialog.data();
}

bool Viewer3DPage::isLoading() const
{
    return !m_loadStopped.load();
}

void Viewer3DPage::closeProgressDialog()
{
    if (QProgressDialog* dialog = m_progressDialog.data()) {
        dialog->blockSignals(true);
        dialog->reset();
        dialog->hide();
        dialog->close();
        dialog->deleteLater();
    }
    m_progressDialog.clear();
}

// The study and series of the files being loaded, read from the first file's header.
void Viewer3DPage::readSeriesIdentity(const QString& filePath)
{
    DcmFileFormat file;
    const QByteArray path = QFile::encodeName(filePath);
    if (file.loadFile(path.constData(), EXS_Unknown, EGL_noChange, 4096).good()) {
        OFString study, series;
        DcmDataset* data = file.getDataset();
        if (data->findAndGetOFString(DCM_StudyInstanceUID, study).good()) {
            const QString id = QString::fromLatin1(study.c_str()).trimmed();
            if (id != m_studyId)
                m_failedSeriesIds.clear();
            m_studyId = id;
        }
        if (data->findAndGetOFString(DCM_SeriesInstanceUID, series).good())
            m_currentSeriesId = QString::fromLatin1(series.c_str()).trimmed();
        logInfo(QStringLiteral("[Viewer3DPage] 加载数据: StudyID=%1, SeriesID=%2").arg(m_studyId, m_currentSeriesId));
    }
}

void Viewer3DPage::loadVolumeData(const QStringList& filePaths)
{
    if (filePaths.isEmpty())
        return;
    // The shown wrapper stays until the next volume is handed over: the views and modules
    // still hold it.

    VolumeLoadWorker* worker = createLoader(filePaths);
    m_loader.deliver(worker, &VolumeLoadWorker::progressUpdated, this,
                     [this](int current, int total) { onLoadingProgressUpdated(current, total); });
    m_loader.deliver(worker, &VolumeLoadWorker::progressMessage, this, [this](const QString& message) {
        if (!m_loadStopped.load() && m_progressDialog)
            m_progressDialog->setLabelText(message);
    });
    m_loader.deliver(worker, &VolumeLoadWorker::loadingWarning, this, [this](const QString& message) {
        if (!m_loadWarnings.contains(message))
            m_loadWarnings.append(message);
    });
    connect(worker, &VolumeLoadWorker::volumeDataReady, this, &Viewer3DPage::onVolumeDataReady);
    connect(worker, &VolumeLoadWorker::volumeListReady, this, &Viewer3DPage::onVolumeListReady);
    m_loader.deliver(worker, &VolumeLoadWorker::loadingFinished, this, [this] { onLoadingFinished(); });
    m_loader.launch();

    // The worker is already reading the series; what the page needs besides is set up meanwhile
    // (queued progress reaches the dialog only once this returns to the event loop).
    auto* dialog = new QProgressDialog(QStringLiteral("正在加载DICOM图像，请稍候..."), QStringLiteral("取消加载"), 0,
                                       int(filePaths.size()), this);
    dialog->setWindowTitle(QStringLiteral("三维重建"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(2000);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    dialog->setStyleSheet(QStringLiteral(
        "QProgressDialog { min-width: 400px; }QProgressBar { border: 2px solid grey; border-radius: 5px; "
        "text-align: center; height: 25px; }QProgressBar::chunk { background-color: #4CAF50; }"));
    m_progressDialog = dialog;

    connect(dialog, &QProgressDialog::canceled, this, [this] {
        m_loadStopped.store(true);
        if (m_progressDialog)
            m_progressDialog->setCancelButton(nullptr);
        m_loader.requestStop();
    });
    readSeriesIdentity(filePaths.first());
}

void Viewer3DPage::loadVolumeDataSimplified(const QStringList& filePaths)
{
    if (filePaths.isEmpty())
        return;
    m_simplifiedLoad = true;
    VolumeLoadWorker* worker = createLoader(filePaths);
    // No dialog and no progress; the load still counts as over when the worker is done.
    m_loader.deliver(worker, &VolumeLoadWorker::loadingFinished, this, [this] { m_loadStopped.store(true); });
    m_loader.launch();
}

VolumeLoadWorker* Viewer3DPage::createLoader(const QStringList& filePaths)
{
    // A new load ends the previous one first.
    m_loadStopped.store(false);
    closeProgressDialog();
    auto* worker = new VolumeLoadWorker(filePaths);
    m_loader.begin(worker, &VolumeLoadWorker::loadVolume, &VolumeLoadWorker::loadingFinished, m_loadWaitMs);
    m_loadWarnings.clear();
    m_loader.deliverDataset(worker, &VolumeLoadWorker::volumeAndDatasetReady, this,
                            [this](vtkImageData* volumeData, DBDataset* dataset) {
                                onVolumeAndDatasetReady(volumeData, dataset);
                            });
    m_loader.deliver(worker, &VolumeLoadWorker::loadingFailed, this,
                     [this](const QString& message) { onLoadingFailed(message); });
    return worker;
}

void Viewer3DPage::onLoadingProgressUpdated(int current, int total)
{
    if (m_loadStopped.load() || !m_progressDialog)
        return;
    QProgressDialog* dialog = m_progressDialog.data();
    dialog->setLabelText(QStringLiteral("正在加载DICOM图像... (%1/%2)").arg(current).arg(total));
    // Once shown, a modal progress dialog's setValue runs a nested event loop, in which the
    // load's end (and the dialog's deletion) would run inside this slot: move the bar itself.
    // setValue would also show the dialog early, from an estimate that takes the scan of the
    // files for slow decoding and so flashes it on loads of well under a second: the dialog's
    // own timer shows it once the load outlasts its minimum duration.
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    if (bar)
        bar->setValue(current);
    else
        dialog->setValue(current);
}

void Viewer3DPage::onLoadingFinished()
{
    m_loadStopped.store(true);
    closeProgressDialog();
    showLoadWarnings();
}

void Viewer3DPage::showLoadWarnings()
{
    if (m_loadWarnings.isEmpty())
        return;
    // Not modal: the views are already usable; the user reads it and closes it.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("加载提示"), m_loadWarnings.join(QLatin1Char('\n')),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("loadWarningBox"));
    box->setStyleSheet(GlobalStyles::dialogStyle());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    m_loadWarnings.clear();
}

void Viewer3DPage::onVolumeDataReady(vtkImageData*) {}
void Viewer3DPage::onVolumeListReady(QList<vtkImageData*>) {}

vtkImageData* Viewer3DPage::createMaskData(vtkImageData* volumeData)
{
    return createMaskData(volumeData, nullptr);
}

vtkImageData* Viewer3DPage::createMaskData(vtkImageData* volumeData, std::function<void()>* fill)
{
    if (!volumeData) {
        logWarning(QStringLiteral("[Viewer3DPage] Cannot create mask: volumeData is null"));
        return nullptr;
    }
    vtkSmartPointer<vtkImageData> mask;
    try {
        if (fill) {
            mask = MaskImage::createToFill(volumeData, 1, *fill);
        } else {
            mask = MaskImage::createFilled(volumeData, 1);
        }
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("[Viewer3DPage] Failed to create mask data: %1").arg(QString::fromLocal8Bit(error.what())));
        return nullptr;
    } catch (...) {
        logWarning(QStringLiteral("[Viewer3DPage] Failed to create mask data: Unknown error"));
        return nullptr;
    }
    if (!mask) {
        logWarning(QStringLiteral("[Viewer3DPage] Failed to create mask data"));
        return nullptr;
    }
    mask->Register(nullptr);
    return mask;
}

void Viewer3DPage::applyOptimalWindowLevelToMPR()
{
    if (!m_dataset || !m_mainView) {
        logWarning(QStringLiteral("[3D MPR] 无法应用窗宽窗位：dataset或mainView为空"));
        return;
    }
    double ww = 0.0, wc = 0.0;
    if (m_dataset->GetWindowLevelFromDICOM(ww, wc)) {
        logInfo(QStringLiteral("[3D MPR] 使用DICOM推荐窗宽窗位: WW=%1, WC=%2").arg(ww, 0, 'g').arg(wc, 0, 'g'));
    } else {
        ww = m_dataset->GetDefaultWindowWidth();
        wc = m_dataset->GetDefaultWindowCenter();
        logInfo(QStringLiteral("[3D MPR] DICOM中无窗宽窗位标签，使用默认值: WW=%1, WC=%2 (模态=%3)")
                    .arg(ww, 0, 'g')
                    .arg(wc, 0, 'g')
                    .arg(m_dataset->GetModality()));
        double lo = 0.0, hi = 0.0;
        if (m_dataset->GetMinMaxValues(lo, hi))
            logInfo(QStringLiteral("[3D MPR] 像素值范围: Min=%1, Max=%2").arg(lo, 0, 'g').arg(hi, 0, 'g'));
    }
    for (int i = 0; i < 3; ++i) {
        if (MPRView* view = m_mainView->GetMPRView(i))
            view->ViewWiCcChanged(static_cast<int>(ww), static_cast<int>(wc));
    }
}

void Viewer3DPage::onVolumeAndDatasetReady(vtkImageData* volumeData, DBDataset* dataset)
{
    if (!volumeData || !dataset || m_handingOver)
        return;
    m_handingOver = true;

    // The previous data stays alive until everything points at the new one.
    DBVolume* oldVolume = m_volume;
    DBDataset* oldDataset = m_dataset;
    vtkImageData* oldImage = m_volumeData;

    volumeData->Register(nullptr);
    m_volumeData = volumeData;
    m_dataset = dataset;
    m_volume = new DBVolume(volumeData, dataset);
    m_failedSeriesIds.clear();
    // The mask's voxels are written once the MPR views have painted, on all cores: nothing reads
    // them before the modules are told of the new data (the 3D view's first frame comes after
    // the hand-over), and written while the views are set up they would take the cores and the
    // memory bandwidth the views' set-up runs on.
    std::function<void()> fillMask;
    if (vtkImageData* mask = createMaskData(volumeData, &fillMask)) {
        m_volume->SetMask(mask);
        mask->Delete();
        logInfo(QStringLiteral("[Viewer3DPage] Mask data created and set"));
    }
    auto writeMask = [&fillMask] {
        if (std::function<void()> fill = std::exchange(fillMask, nullptr))
            fill();
    };
    const auto writeMaskOnExit = qScopeGuard(writeMask);

    // The 3D view takes its first frame once the hand-over is done and the MPR views have been
    // painted from the event loop: a window update paints every dirty view in one pass, and a
    // 3D view renders its frame in its paint, so the MPR views' paints would otherwise wait for
    // a software rendered 3D frame, and the modules' set-up would cost one 3D frame per step.
    View3DWidgetBase* renderView = m_mainView->GetView3D() ? m_mainView->GetView3D()->GetRenderWidget() : nullptr;
    const QPointer<View3DWidgetBase> heldView(renderView);
    const bool wasHeld = renderView && renderView->rendersHeld();
    if (renderView && !wasHeld)
        renderView->SetRendersHeld(true);
    const QPointer<MainView> views(m_mainView);
    const auto finishViews = qScopeGuard([this, views, heldView, wasHeld] {
        QTimer::singleShot(0, this, [views, heldView, wasHeld] {
            // Fit once more after the layout settled, from the event loop rather than a nested
            // one; views the layout left as they were already show their fitted picture.
            const bool refit = views && !mprViewsPaintedFitted(views);
            // The 3D view is released once the MPR views have painted: watched from here on, so
            // that the paints of the fit below count (they are synchronous when the window is
            // on the screen; otherwise they come with its next update).
            if (heldView && !wasHeld) {
                QList<QWidget*> mprViews;
                for (int i = 0; refit && i < 3; ++i)
                    mprViews << views->GetMPRView(i);
                new ReleaseAfterPaints(heldView, mprViews, 500, heldView);
            }
            if (refit)
                fitAndPaintMprViews(views);
        });
    });

    {
        // The MPR views paint once they are set up and fitted, together.
        QuietMprViews quietViews(m_mainView);
        m_mainView->InitializeWithDBVolume(m_volume);
        for (int i = 0; i < 3; ++i) {
            if (MPRView* view = m_mainView->GetMPRView(i))
                view->ResetView();
        }
        applyOptimalWindowLevelToMPR();
        for (int i = 0; i < 3; ++i) {
            if (MPRView* view = m_mainView->GetMPRView(i))
                view->FitWindow();
        }
        quietViews.paintNow();
    }
    writeMask();
    connectViewStaging();
    if (m_simplifiedLoad) {
        logInfo(QStringLiteral("[Viewer3DPage] 使用简化流程，跳过Step 0"));
    } else {
        if (m_currentModule)
            guarded(QStringLiteral("OnNewDataLoaded"), [&] { m_currentModule->OnNewDataLoaded(); });
        if (m_bottomToolsPlugin)
            guarded(QStringLiteral("OnNewDataLoaded"), [&] { m_bottomToolsPlugin->OnNewDataLoaded(); });
        for (Function3DPluginBase* module : std::as_const(m_loadedModules))
            guarded(QStringLiteral("OnNewDataLoaded"), [&] { module->OnNewDataLoaded(); });
    }
    const QList<Function3DPluginBase*> modules = m_loadedModules.values();
    auto handTo = [&](DBVolume* volume) {
        if (m_currentModule)
            guarded(QStringLiteral("SetDBVolume"), [&] { m_currentModule->SetDBVolume(volume); });
        if (m_bottomToolsPlugin)
            guarded(QStringLiteral("SetDBVolume"), [&] { m_bottomToolsPlugin->SetDBVolume(volume); });
        if (volume && m_rightPanelPlugin)
            guarded(QStringLiteral("SetDBVolume"), [&] { m_rightPanelPlugin->SetDBVolume(volume); });
        for (Function3DPluginBase* module : modules)
            guarded(QStringLiteral("SetDBVolume"), [&] { module->SetDBVolume(volume); });
    };
    handTo(nullptr);
    handTo(m_volume);
    m_simplifiedLoad = false;

    // Nothing refers to the previous data any more.
    delete oldVolume;
    delete oldDataset;
    if (oldImage)
        oldImage->UnRegister(nullptr);
    m_shownSeriesId = m_currentSeriesId;
    m_shownStudyId = m_studyId;

    QString currentName;
    if (m_currentModule)
        guarded(QStringLiteral("GetPluginName"), [&] { currentName = m_currentModule->GetPluginName(); });
    if (m_currentModule && currentName == QLatin1String("数据管理")) {
        invokeOnModule(m_currentModule, "setStudyId", Q_ARG(QString, m_studyId));
        invokeOnModule(m_currentModule, "setCurrentSeriesId", Q_ARG(QString, m_currentSeriesId));
        invokeOnModule(m_currentModule, "onSeriesSwitchCompleted", Q_ARG(QString, m_currentSeriesId));
    }
    if (m_rightPanelPlugin) {
        guarded(QStringLiteral("RefreshSeries"), [&] {
            m_rightPanelPlugin->SetStudyId(m_studyId);
            m_rightPanelPlugin->SetCurrentSeriesId(m_currentSeriesId);
            m_rightPanelPlugin->RefreshSeries();
        });
        logInfo(QStringLiteral("[Viewer3DPage] 更新右侧面板: StudyID=%1, SeriesID=%2").arg(m_studyId, m_currentSeriesId));
    }
    if (m_isStandaloneMode && m_currentModule && currentName == QLatin1String("3D基础功能")) {
        initializeCorevistaSeriesList(m_currentModule);
    } else {
        logWarning(QStringLiteral("[Viewer3DPage] 【警告】序列列表不会被初始化! m_isStandaloneMode=%1, "
                                  "m_currentModule=%2, pluginName=%3")
                       .arg(m_isStandaloneMode ? QStringLiteral("是") : QStringLiteral("否"),
                            m_currentModule ? QStringLiteral("有") : QStringLiteral("无"),
                            m_currentModule ? currentName : QStringLiteral("N/A")));
    }
    if (m_currentModule)
        invokeSelectorLoading(false);
    if (!m_isStandaloneMode && m_moduleScrollArea && m_moduleScrollArea->isVisible())
        QTimer::singleShot(100, this, &Viewer3DPage::updateModuleButtonsLayout);
    m_handingOver = false;
}

// ---------------------------------------------------------------------------------------------
// Staging

void Viewer3DPage::connectViewStaging()
{
    for (int i = 0; i < 3; ++i) {
        MPRView* view = m_mainView->GetMPRView(i);
        ImageMenuManager* menu = view ? view->GetMenuManager() : nullptr;
        if (!menu && view)
            menu = view->findChild<ImageMenuManager*>();
        if (menu) {
            connectMenu(menu, true);
            logInfo(QStringLiteral("[Viewer3DPage] 已连接MPR[%1]的暂存信号").arg(i));
        } else {
            logWarning(QStringLiteral("[Viewer3DPage] 未找到MPR[%1]的MenuManager").arg(i));
        }
    }
    if (View3DWidget* view = m_mainView->GetView3D()) {
        ImageMenuManager* menu = view->GetMenuManager();
        if (!menu)
            menu = view->findChild<ImageMenuManager*>();
        if (menu) {
            connectMenu(menu, false);
            logInfo(QStringLiteral("[Viewer3DPage] 已连接VR窗口的暂存信号"));
        } else {
            logWarning(QStringLiteral("[Viewer3DPage] 未找到VR窗口的MenuManager"));
        }
    }
    if (QWidget* cpr = static_cast<QWidget*>(m_mainView->GetCPRView())) {
        if (auto* menu = cpr->findChild<ImageMenuManager*>()) {
            connectMenu(menu, true);
            logInfo(QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号（数据加载后）"));
        }
    }
}

void Viewer3DPage::onCPRViewCreated(CPRView* cprView)
{
    if (!cprView)
        return;
    auto* menu = static_cast<QWidget*>(cprView)->findChild<ImageMenuManager*>();
    if (menu) {
        connectMenu(menu, true);
        logInfo(QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号（通过cprViewCreated信号）"));
    } else {
        logWarning(QStringLiteral("[Viewer3DPage] CPRView创建时未找到MenuManager"));
    }
}

void Viewer3DPage::onScreenshotStoreRequested(QImage image, QString description)
{
    logInfo(QStringLiteral("[Viewer3DPage] 接收到暂存截屏请求: %1 (%2x%3)")
                .arg(description)
                .arg(image.width())
                .arg(image.height()));
    onScreenshotCaptured(image, description);
}

void Viewer3DPage::onScreenshotCaptured(QImage image, QString description)
{
    logInfo(QStringLiteral("[Viewer3DPage] 接收到截图信号: %1 (%2x%3)").arg(description).arg(image.width()).arg(image.height()));
    if (!m_rightPanelPlugin) {
        logWarning(QStringLiteral("[Viewer3DPage] 无法添加截图：右侧面板插件未加载"));
        return;
    }
    QObject* storage = nullptr;
    bool invoked = false;
    guarded(QStringLiteral("getStorageWidget"), [&] {
        invoked = QMetaObject::invokeMethod(m_rightPanelPlugin, "getStorageWidget", Qt::DirectConnection,
                                            Q_RETURN_ARG(QObject*, storage));
    });
    logInfo(QStringLiteral("[Viewer3DPage] getStorageWidget调用结果: success=%1, widget=%2")
                .arg(invoked ? 1 : 0)
                .arg(storage ? QStringLiteral("有效") : QStringLiteral("空")));
    if (!invoked || !storage) {
        logWarning(QStringLiteral("[Viewer3DPage] 无法获取暂存区组件"));
        return;
    }
    bool added = false;
    guarded(QStringLiteral("addImage"), [&] {
        added = QMetaObject::invokeMethod(storage, "addImage", Qt::DirectConnection, Q_ARG(QImage, image),
                                          Q_ARG(QString, m_currentSeriesId), Q_ARG(QString, description));
    });
    if (added)
        logInfo(QStringLiteral("[Viewer3DPage] 截图已添加到暂存区: %1 (%2x%3)").arg(description).arg(image.width()).arg(image.height()));
    else
        logWarning(QStringLiteral("[Viewer3DPage] 添加截图到暂存区失败"));
}

void Viewer3DPage::onRawDataStoreRequested(QList<short> pixelData, int width, int height, double windowWidth,
                                           double windowCenter, QString imagePosition, QString imageOrientation,
                                           QString pixelSpacing, double sliceThickness, QString modality,
                                           QString studyInstanceUID, QString sourceSeries, QString description)
{
    logInfo(QStringLiteral("[Viewer3DPage] 接收到暂存原始数据请求: %1 (%2x%3, %4个short)")
                .arg(description)
                .arg(width)
                .arg(height)
                .arg(pixelData.size()));
    if (!m_rightPanelPlugin) {
        logWarning(QStringLiteral("[Viewer3DPage] 无法添加原始数据：右侧面板插件未加载"));
        return;
    }
    QObject* storage = nullptr;
    bool invoked = false;
    guarded(QStringLiteral("getStorageWidget"), [&] {
        invoked = QMetaObject::invokeMethod(m_rightPanelPlugin, "getStorageWidget", Qt::DirectConnection,
                                            Q_RETURN_ARG(QObject*, storage));
    });
    if (!invoked || !storage) {
        logWarning(QStringLiteral("[Viewer3DPage] 无法获取暂存区组件"));
        return;
    }
    // Thirteen arguments are more than invokeMethod takes: the method is looked up under the
    // signature the staging widgets declare ("QVector<short>" is "QList<short>" in Qt 6) and
    // called directly through the meta-object.
    bool added = false;
    guarded(QStringLiteral("addRawImage"), [&] {
        static const QByteArray signature = QMetaObject::normalizedSignature(
            "addRawImage(QVector<short>,int,int,double,double,QString,QString,QString,double,QString,QString,"
            "QString,QString)");
        const int index = storage->metaObject()->indexOfMethod(signature.constData());
        if (index < 0)
            return;
        void* args[] = {nullptr,          &pixelData,        &width,         &height,         &windowWidth,
                        &windowCenter,    &imagePosition,    &imageOrientation, &pixelSpacing, &sliceThickness,
                        &modality,        &studyInstanceUID, &sourceSeries,  &description};
        QMetaObject::metacall(storage, QMetaObject::InvokeMetaMethod, index, args);
        added = true;
    });
    if (added)
        logInfo(QStringLiteral("[Viewer3DPage] 原始数据已添加到暂存区: %1 (%2x%3)").arg(description).arg(width).arg(height));
    else
        logWarning(QStringLiteral("[Viewer3DPage] 添加原始数据到暂存区失败"));
}

void Viewer3DPage::onSeriesPreviewRequested(QString seriesId)
{
    logInfo(QStringLiteral("[Viewer3DPage] 打开序列预览窗口: %1").arg(seriesId));
    auto* dialog = new SeriesPreviewDialog(seriesId, m_currentSeriesId, this);
    connect(dialog, &SeriesPreviewDialog::seriesSwitchRequested, dialog,
            [this](const QString& id) { onSeriesSwitchRequested(id, false); }, Qt::DirectConnection);
    dialog->exec();
    dialog->deleteLater();
}

// ---------------------------------------------------------------------------------------------
// Series switching and load failures

void Viewer3DPage::onLoadingFailed(QString errorMessage)
{
    m_loadStopped.store(true);
    QString currentName;
    if (m_currentModule)
        guarded(QStringLiteral("GetPluginName"), [&] { currentName = m_currentModule->GetPluginName(); });
    if (currentName == QLatin1String("数据管理"))
        invokeOnModule(m_currentModule, "onSeriesSwitchFailed", Q_ARG(QString, m_currentSeriesId),
                       Q_ARG(QString, errorMessage));
    closeProgressDialog();
    m_loadWarnings.clear();
    if (m_currentModule)
        invokeSelectorLoading(false);
    if (errorMessage.contains(QStringLiteral("用户取消")) || errorMessage.contains(QStringLiteral("取消加载"))) {
        Q_EMIT requestReturn();
        return;
    }
    if (m_volume && m_volumeData) {
        // The shown series stays; the ids name it again.
        const QString failed = m_currentSeriesId;
        if (!failed.isEmpty() && !m_failedSeriesIds.contains(failed) && m_studyId == m_shownStudyId)
            m_failedSeriesIds.append(failed);
        m_currentSeriesId = m_shownSeriesId;
        m_studyId = m_shownStudyId;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("加载失败"), QStringLiteral("新序列加载失败"), QMessageBox::Ok,
                        this);
        box.setInformativeText(QStringLiteral("原因：%1\n\n已恢复到之前的数据。").arg(errorMessage));
        box.setStyleSheet(GlobalStyles::dialogStyle());
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.exec();
        logWarning(QStringLiteral("[Viewer3DPage] 加载失败但保持当前数据: %1").arg(errorMessage));
        return;
    }
    logWarning(QStringLiteral("[Viewer3DPage] 加载失败且无历史数据，显示选择对话框: %1").arg(errorMessage));
    showLoadFailureDialog(errorMessage);
}

bool Viewer3DPage::checkSeriesReconstructability(const QString& seriesId, QString& reason)
{
    return ReconstructabilityChecker::isReconstructable(seriesId, reason);
}

QList<QString> Viewer3DPage::getReconstructableSeriesInStudy() const
{
    QList<QString> ids;
    for (const Series& series : seriesOfStudy(m_studyId)) {
        QString reason;
        if (ReconstructabilityChecker::isReconstructable(series.seriesId, reason))
            ids.append(series.seriesId);
    }
    return ids;
}

void Viewer3DPage::showLoadFailureDialog(const QString& reason)
{
    if (!m_currentSeriesId.isEmpty() && !m_failedSeriesIds.contains(m_currentSeriesId))
        m_failedSeriesIds.append(m_currentSeriesId);
    QList<QString> candidates = getReconstructableSeriesInStudy();
    for (const QString& failed : std::as_const(m_failedSeriesIds))
        candidates.removeAll(failed);

    QMessageBox box(QMessageBox::Warning, QStringLiteral("3D重建失败"), QStringLiteral("无法加载当前序列进行3D重建"),
                    QMessageBox::NoButton, this);
    box.setStyleSheet(GlobalStyles::dialogStyle());
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    auto returnLater = [this] { QTimer::singleShot(0, this, &Viewer3DPage::requestReturn); };
    if (!candidates.isEmpty()) {
        box.setInformativeText(QStringLiteral("原因：%1\n\n当前检查还有 %2 个可重建序列，是否选择其他序列？")
                                   .arg(reason)
                                   .arg(candidates.size()));
        QPushButton* choose = box.addButton(QStringLiteral("选择其他序列"), QMessageBox::ActionRole);
        box.addButton(QStringLiteral("返回"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == choose) {
            const QString id = showSeriesSelectionDialog(candidates);
            if (!id.isEmpty()) {
                logInfo(QStringLiteral("[Viewer3DPage] 用户选择其他序列: %1").arg(id));
                onSeriesSwitchRequested(id, false);
                return;
            }
        }
        returnLater();
        return;
    }
    box.setInformativeText(QStringLiteral("原因：%1\n\n当前检查无其他可重建序列。").arg(reason));
    box.addButton(QMessageBox::Ok);
    box.exec();
    returnLater();
}

QString Viewer3DPage::showSeriesSelectionDialog(const QList<QString>& seriesIds)
{
    if (seriesIds.isEmpty())
        return QString();
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("seriesSelectionDialog"));
    dialog.setWindowTitle(QStringLiteral("选择3D重建序列"));
    const QSize size(scaled(450, 380), scaled(350, 300));
    dialog.setMinimumSize(size);
    dialog.resize(size);
    const QString comboStyle =
        QStringLiteral("QComboBox {    background-color: %1;    color: white;    border: 1px solid %2;    "
                       "border-radius: 6px;    padding: 8px 12px;    font-size: 13px;}QComboBox:hover {    border: 1px "
                       "solid %3;}QComboBox::drop-down {    border: none;    width: 20px;}QComboBox "
                       "QAbstractItemView {    background-color: %1;    color: white;    selection-background-color: "
                       "%3;    border: 1px solid %2;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE);
    const QString listStyle =
        QStringLiteral("QLabel { color: white; font-size: %1px; }QListWidget {    background-color: %2;    color: "
                       "white;    border: 1px solid %3;    border-radius: 8px;    font-size: %4px;    outline: "
                       "none;}QListWidget::item {    padding: 10px 15px;    border-bottom: 1px solid %5;    "
                       "min-height: %6px;}QListWidget::item:selected {    background-color: %7;    color: "
                       "white;}QListWidget::item:hover {    background-color: %8;}")
            .arg(scaled(15, 13))
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK)
            .arg(scaled(14, 12))
            .arg(GlobalStyles::COLOR_BORDER_DARK)
            .arg(scaled(40, 36))
            .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_BG_INPUT);
    dialog.setStyleSheet(GlobalStyles::dialogStyle() + GlobalStyles::darkButtonStyle() + comboStyle + listStyle);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(scaled(25, 20), scaled(25, 20), scaled(25, 20), scaled(15, 12));
    layout->setSpacing(scaled(15, 12));
    auto* label = new QLabel(QStringLiteral("该检查包含多个可重建序列，请选择\n要进行3D重建的序列:"), &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumHeight(scaled(180, 150));
    list->setAlternatingRowColors(false);
    layout->addWidget(list, 1);

    DataManager* data = DataManager::instance();
    QList<Series> all = data->getSeriesList();
    all += data->getTempSeriesList();
    for (const QString& id : seriesIds) {
        QString name = id;
        int count = 0;
        for (const Series& series : std::as_const(all)) {
            if (series.seriesId != id)
                continue;
            name = !series.seriesDescription.isEmpty() ? series.seriesDescription
                                                       : QStringLiteral("序列 %1").arg(series.seriesNumber);
            count = imagesOfSeries(id).size();
            break;
        }
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2层)").arg(name).arg(count), list);
        item->setData(Qt::UserRole, id);
    }
    list->setCurrentRow(0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const QString buttonStyle =
        QStringLiteral("QPushButton {    background-color: %1;    color: white;    border: none;    border-radius: "
                       "6px;    padding: 4px 12px;    font-size: 13px;    min-height: %2px;    min-width: "
                       "60px;}QPushButton:hover {    background-color: %3;}QPushButton:!enabled {    color: rgb(120, "
                       "120, 120);}");
    auto* cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    auto* ok = new QPushButton(QStringLiteral("确定"), &dialog);
    const QSize buttonSize(scaled(90, 80), scaled(36, 32));
    cancel->setMinimumSize(buttonSize);
    ok->setMinimumSize(buttonSize);
    cancel->setStyleSheet(buttonStyle.arg(GlobalStyles::COLOR_BG_INPUT).arg(scaled(30, 26)).arg(GlobalStyles::COLOR_BORDER_LIGHT));
    ok->setStyleSheet(buttonStyle.arg(GlobalStyles::COLOR_ACCENT_BLUE).arg(scaled(30, 26)).arg(GlobalStyles::COLOR_ACCENT_HOVER));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addSpacing(scaled(8, 6));
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    QListWidgetItem* current = list->currentItem();
    return current ? current->data(Qt::UserRole).toString() : QString();
}

static void showNotBuildable(QWidget* parent, const QString& reason)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("无法切换序列"), QStringLiteral("该序列不支持3D重建"), QMessageBox::Ok,
                    parent);
    box.setInformativeText(QStringLiteral("原因：%1\n\n请选择其他序列进行3D重建。").arg(reason));
    box.setStyleSheet(GlobalStyles::dialogStyle());
    box.exec();
}

static QStringList filePathsOf(const QList<Images>& images)
{
    QStringList paths;
    paths.reserve(images.size());
    for (const Images& image : images)
        paths.append(image.filePath);
    return paths;
}

void Viewer3DPage::onSeriesSwitchRequested(QString seriesId, bool)
{
    QString reason;
    if (!checkSeriesReconstructability(seriesId, reason)) {
        showNotBuildable(this, reason);
        logWarning(QStringLiteral("[Viewer3DPage] 阻止切换到不可重建序列: %1 (原因: %2)").arg(seriesId, reason));
        return;
    }
    const QList<Images> images = imagesOfSeries(seriesId);
    if (images.isEmpty()) {
        logWarning(QStringLiteral("[Viewer3DPage] 序列 %1 无图像数据").arg(seriesId));
        return;
    }
    loadVolumeData(filePathsOf(images));
    m_currentSeriesId = seriesId;
}

void Viewer3DPage::onSeriesSwitchRequestedFast(QString seriesId, bool)
{
    const QList<Images> images = imagesOfSeries(seriesId);
    if (images.isEmpty()) {
        logWarning(QStringLiteral("[Viewer3DPage] 序列 %1 无图像数据").arg(seriesId));
        return;
    }
    if (m_currentModule)
        invokeSelectorLoading(true);
    loadVolumeData(filePathsOf(images));
    m_currentSeriesId = seriesId;
}

void Viewer3DPage::onSeriesDropped(QString seriesId)
{
    if (seriesId.isEmpty())
        return;
    QString reason;
    if (checkSeriesReconstructability(seriesId, reason)) {
        onSeriesSwitchRequested(seriesId, false);
        return;
    }
    showNotBuildable(this, reason);
    logWarning(QStringLiteral("[Viewer3DPage] 阻止拖放不可重建序列: %1 (原因: %2)").arg(seriesId, reason));
}
