// Viewer3DPage: module hosting. The side panel in manager mode (a grid of module buttons, one
// function module open at a time in its place) or standalone mode (one module), the bottom-tools
// and right-panel plug-ins, and the list of hosted libraries read from
// "config/viewer3d_plugins.ini" in the program folder. Calls into the plug-ins are guarded.
#include "Viewer3DPage.h"
#include "Viewer3DPageSupport.h"

#include "data/DBVolume.h"
#include "data/ReconstructabilityChecker.h"
#include "database/ThumbnailManager.h"
#include "foundation/ScaleManager.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "plugin/RightPanel3DPluginBase.h"
#include "staging/SeriesInfo.h"
#include "view3d/MainView.h"

#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace viewer3dpage;

namespace {

// Written in Qt's normalized form, since connectScreenshot looks it up with indexOfSignal, which
// compares signature text. An added space or a "const QImage&" here would make the lookup fail for
// modules that do have the signal.
const char kScreenshotSignal[] = "screenshotCaptured(QImage,QString)";

// Starts a freshly created plug-in: Initialize, the view container, the volume when one is shown.
template <class Plugin>
bool startPlugin(Plugin* plugin, MainView* view, DBVolume* volume, const QString& what)
{
    // The callers use this result to decide whether the plug-in is kept: on false they dispose of
    // it and never place it in the page.
    return guarded(what, [&] {
        plugin->Initialize();
        plugin->SetMainView(view);
        if (volume)
            plugin->SetDBVolume(volume);
    });
}

// Matches any part of the name in any letter case, so "CURVISTA.dll" counts as "Curvista". The
// names come from the configuration, so the module-specific steps in loadModule depend on how the
// library is spelled there.
bool nameContains(const QString& name, const char* part)
{
    return name.contains(QLatin1String(part), Qt::CaseInsensitive);
}

// Built from the program's own folder rather than the working directory, so it does not matter
// where the program is started from.
QString moduleFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/config/viewer3d_plugins.ini");
}

int sidePanelWidth()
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

// The QWidget selector also applies to descendants, so whatever is put into the panel gets the
// sidebar colour and no border unless its own style says otherwise. That is why the title bar, the
// grid and the buttons each set a style.
QWidget* makeSidePanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setFixedWidth(sidePanelWidth());
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    panel->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border: none; }")
                             .arg(GlobalStyles::COLOR_BG_SIDEBAR));
    return panel;
}

} // namespace

// Builds the panel, the title bar and an empty button grid. It has to run before loadModuleList,
// which parents its buttons to m_moduleGridWidget, and before the bottom tools are loaded, because
// they are appended to the same outer layout.
void Viewer3DPage::setupManagerMode()
{
    m_sidePanel = makeSidePanel(this);
    auto* sideLayout = new QVBoxLayout(m_sidePanel);
    sideLayout->setSpacing(10);
    sideLayout->setContentsMargins(0, 15, 0, 15);

    // The title bar and the grid sit in a container of their own, so that the outer layout can
    // share its height between this area, the bottom tools and the exit bar.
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
    // Hidden while the grid is up, as there is no open module to close. showOpenModule shows it
    // and showManagerButtons hides it again.
    m_moduleCloseButton->hide();
    connect(m_moduleCloseButton, &QPushButton::clicked, this, &Viewer3DPage::onManagerExitButtonClicked);

    m_moduleScrollArea = new QScrollArea(m_moduleArea);
    // Lets the grid widget follow the width of the viewport, which is the width
    // updateModuleButtonsLayout calculates with.
    m_moduleScrollArea->setWidgetResizable(true);
    m_moduleScrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: transparent; border: none; }QScrollBar:vertical { "
                       "background-color: %1; width: 10px; border-radius: 5px; }QScrollBar::handle:vertical { "
                       "background-color: %2; border-radius: 5px; min-height: 30px; }QScrollBar::add-line:vertical, "
                       "QScrollBar::sub-line:vertical { height: 0px; }")
            .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT));
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    m_moduleGridWidget = new QWidget;
    m_moduleGridWidget->setStyleSheet(QStringLiteral("background-color: %1;").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    m_moduleGridLayout = new QGridLayout(m_moduleGridWidget);
    m_moduleGridLayout->setSpacing(15);
    m_moduleGridLayout->setContentsMargins(15, 15, 15, 15);
    // Keeps the rows packed at the top left when there is height to spare. Horizontal centring is
    // done through the side margins in updateModuleButtonsLayout.
    m_moduleGridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_moduleScrollArea->setWidget(m_moduleGridWidget);

    // The order counts: the title bar must be item 0, because placeModuleInArea leaves item 0
    // alone and works on item 1.
    areaLayout->addWidget(titleBar);
    areaLayout->addWidget(m_moduleScrollArea);
    sideLayout->addWidget(m_moduleArea, 1);
    // Index 0 puts the side panel ahead of whatever the main layout already holds, while the right
    // panel is appended at its end.
    m_mainLayout->insertWidget(0, m_sidePanel);
}

// Creates just the panel and its layout, with no title bar, grid or close button. Code shared with
// manager mode therefore tests those pointers before using them.
void Viewer3DPage::setupStandaloneMode()
{
    m_sidePanel = makeSidePanel(this);
    auto* sideLayout = new QVBoxLayout(m_sidePanel);
    sideLayout->setSpacing(0);
    sideLayout->setContentsMargins(0, 8, 0, 0);
    m_mainLayout->insertWidget(0, m_sidePanel);
}

// Fits the buttons into three columns for the current width. It only recomputes sizes and
// positions, so it can be run again after each resize, show or return to the grid.
void Viewer3DPage::updateModuleButtonsLayout()
{
    if (!m_moduleGridWidget || m_moduleButtons.isEmpty())
        return;
    // The viewport width leaves out the vertical scroll bar, so the columns are not calculated
    // into the space it covers. Before the first layout pass the width may be zero, hence the
    // fallback of 300.
    int w = m_moduleScrollArea ? m_moduleScrollArea->viewport()->width() : m_moduleGridWidget->width();
    if (w <= 0)
        w = 300;
    // The grid stops growing at the cap, and the surplus goes half to each side margin. With w =
    // 1300, a cap of 1100 and m = 20, side becomes 20 + 100 = 120 and the grid stays centred.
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
    // Full HD example with avail = 300, m = 20 and sp = 15: bw = (300 - 40 - 30) / 3 = 76, which
    // lies within 75 to 95. The gap is max(15, (300 - 40 - 228) / 2) = 16, and 20 + 3 * 76 + 2 *
    // 16 + 20 gives back 300.
    int bw = (avail - 2 * m - 2 * sp) / 3;
    bw = std::max(std::min(bw, maxW), minW);
    // The lower bound sp matters when minW has forced the buttons wider than their share: the
    // remaining space can then be negative, and without the bound so would the spacing.
    const int hSpacing = std::max(sp, (avail - 2 * m - 3 * bw) / 2);
    const int bh = bw + extraH;
    // The icon grows in step with the button, starting from iconBase at the minimum width. In the
    // Full HD case above, 76 / 75 * 55 is about 55.7, rounded to 56.
    const int icon = static_cast<int>(std::lround(static_cast<float>(bw) / static_cast<float>(minW) *
                                                  static_cast<float>(iconBase)));
    m_moduleGridLayout->setSpacing(0);
    m_moduleGridLayout->setHorizontalSpacing(hSpacing);
    m_moduleGridLayout->setVerticalSpacing(scaled(25, 20));
    m_moduleGridLayout->setContentsMargins(side, m, side, m);
    // Takes every button out before placing it anew, since this method runs many times on the same
    // buttons. removeWidget only drops the layout item and leaves the button alive.
    for (QToolButton* button : std::as_const(m_moduleButtons))
        m_moduleGridLayout->removeWidget(button);
    for (int i = 0; i < m_moduleButtons.size(); ++i) {
        QToolButton* button = m_moduleButtons.at(i);
        button->setFixedSize(bw, bh);
        button->setIconSize(QSize(icon, icon));
        // Fills row by row in configuration list order: the fifth button has i = 4 and lands in
        // row 1, column 1.
        m_moduleGridLayout->addWidget(button, i / 3, i % 3);
    }
}

// Returns the panel to the grid. The open module is only hidden and stays in m_loadedModules, so
// loadModule can bring it back without loading it again. Callers that want it gone call
// forgetModule first, which clears m_currentModule and makes the last step here do nothing.
void Viewer3DPage::showManagerButtons()
{
    if (m_moduleCloseButton)
        m_moduleCloseButton->hide();
    if (m_titleLabel)
        m_titleLabel->setText(QStringLiteral("三维重建"));
    if (m_moduleScrollArea) {
        m_moduleScrollArea->show();
        // The short delay gives the layout time to settle after show(), so that the viewport
        // reports its real width. With the page as context object, the call is dropped if the page
        // is destroyed in the meantime.
        QTimer::singleShot(50, this, &Viewer3DPage::updateModuleButtonsLayout);
    }
    if (m_currentModule) {
        m_currentModule->hide();
        m_currentModule = nullptr;
    }
}

// Swaps only the grid and the close button. The title and m_currentModule are left as they are,
// unlike in showManagerButtons.
void Viewer3DPage::hideManagerButtons()
{
    if (m_moduleScrollArea)
        m_moduleScrollArea->hide();
    if (m_moduleCloseButton)
        m_moduleCloseButton->show();
}

// Skipped while a module covers the grid, because the scroll area is hidden then. The layout is
// caught up when showManagerButtons brings the grid back.
void Viewer3DPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_isStandaloneMode && m_moduleScrollArea && m_moduleScrollArea->isVisible())
        updateModuleButtonsLayout();
}

// Makes up for size changes that resizeEvent passed over while the page, and with it the scroll
// area, was not visible.
void Viewer3DPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_sidePanel)
        m_sidePanel->updateGeometry();
    if (!m_isStandaloneMode && m_moduleScrollArea && m_moduleScrollArea->isVisible())
        updateModuleButtonsLayout();
}

// The plug-in's layout id is used directly as the page index of the view stack, so both must
// number the layouts alike. QStackedWidget ignores an index that has no page.
void Viewer3DPage::onBottomToolsLayoutChanged(int layoutId)
{
    if (m_viewStack)
        m_viewStack->setCurrentIndex(layoutId);
}

// ---------------------------------------------------------------------------------------------
// Module configuration and plug-in hosting

bool Viewer3DPage::parseModuleEntry(const QString& value, ModuleInfo* info)
{
    // An entry reads "library,icon,display name". Empty parts are kept so that positions hold:
    // "A.dll,,Scan" gives no icon and the name "Scan". With only "A.dll" the library name is also
    // the display name. Parts after the third are ignored, so a display name cannot contain a
    // comma.
    const QStringList parts = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    const QString dll = parts.value(0).trimmed();
    // The library is the one required field. On false, info has not been touched, and
    // loadModuleList leaves the entry out.
    if (dll.isEmpty())
        return false;
    info->dllName = dll;
    info->iconPath = parts.size() >= 2 ? parts.at(1).trimmed() : QString();
    info->displayName = parts.size() >= 3 ? parts.at(2).trimmed() : dll;
    return true;
}

// Loads in a fixed order: first the side panel with its module or grid, then the bottom tools,
// then the right panel. The bottom tools need the panel's layout to be placed, and in standalone
// mode they read their tabs from the module that is already open.
void Viewer3DPage::loadPlugins()
{
    QSettings settings(moduleFilePath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings"));
    const QString mode = settings.value(QStringLiteral("Mode"), QStringLiteral("manager")).toString();
    const QString standalone = settings.value(QStringLiteral("StandaloneModule")).toString();
    const QString bottomTools = settings.value(QStringLiteral("BottomToolsPlugin")).toString();
    // The default applies only when the key is absent. A key that is present but empty gives an
    // empty name, which turns the right panel off at the check further down.
    const QString rightPanel =
        settings.value(QStringLiteral("RightPanelPlugin"), QStringLiteral("Sidelist.dll")).toString();
    // Must be asked before endGroup, as the key is looked up relative to the "Settings" group.
    const bool rightPanelConfigured = settings.contains(QStringLiteral("RightPanelPlugin"));
    settings.endGroup();

    // The comparison is case-sensitive, and standalone mode also needs a module name. Any other
    // combination, such as "Standalone" or an empty StandaloneModule, ends in manager mode.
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
    // A name set in the configuration goes on to loadRightPanelPlugin even when no file was found,
    // so that the failure is logged there as a warning.
    if (!rightPanelConfigured && !installed) {
        logInfo(QStringLiteral("[Viewer3DPage] 未安装可选的右侧面板插件: %1").arg(rightPanel));
        return;
    }
    loadRightPanelPlugin(rightPanel);
}

// Reads all entries first and then makes one button for each. m_moduleInfos is cleared here but
// m_moduleButtons is only appended to, so it has to be empty beforehand, as unloadPlugins leaves
// it.
void Viewer3DPage::loadModuleList()
{
    QSettings settings(moduleFilePath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Modules"));
    m_moduleInfos.clear();
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        // A leading '#' switches an entry off. The settings reader still hands such lines over as
        // ordinary keys, so they are skipped by hand.
        if (key.startsWith(QLatin1Char('#')))
            continue;
        const QVariant value = settings.value(key);
        // QSettings splits an unquoted INI value at its commas and returns a string list, while a
        // quoted one arrives as a single string. Joining the list again lets parseModuleEntry deal
        // with one form only.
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
        // Starting sizes only: setFixedSize in updateModuleButtonsLayout replaces both limits once
        // the panel width is known.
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
        // The library name travels with the button as a dynamic property, so one slot can serve
        // all of them. It is also the key under which loadModule registers the module.
        button->setProperty("dllName", info.dllName);
        connect(button, &QToolButton::clicked, this, &Viewer3DPage::onModuleButtonClicked);
        m_moduleButtons.append(button);
    }
    // Deferred to the event loop because the panel is still being put together here and its
    // viewport may not have its final width yet.
    QTimer::singleShot(0, this, &Viewer3DPage::updateModuleButtonsLayout);
}

// Relies on sender(), so it works only when reached through a button's signal. Called directly it
// finds no button and returns.
void Viewer3DPage::onModuleButtonClicked()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    if (!button)
        return;
    const QString name = button->property("dllName").toString();
    if (!name.isEmpty())
        loadModule(name);
}

// Calls a method by name, so a module may offer it without the base class declaring it. If the
// module has no such method, invokeMethod returns false and nothing happens, and that result is
// not passed on. The direct connection means the method has run by the time this returns, which
// keeps successive calls in order.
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

// The string form of connect resolves the signals at run time, so this compiles for modules that
// lack them; the connect then just fails. Corevista modules pass here each time they are reopened,
// and without UniqueConnection one request would be handled several times.
void Viewer3DPage::connectSeriesSwitch(Function3DPluginBase* module)
{
    connect(module, SIGNAL(seriesSwitchRequestedFast(QString,bool)), this,
            SLOT(onSeriesSwitchRequestedFast(QString,bool)), Qt::UniqueConnection);
    connect(module, SIGNAL(seriesSwitchRequested(QString,bool)), this,
            SLOT(onSeriesSwitchRequested(QString,bool)), Qt::UniqueConnection);
}

// The result tells whether the module has the signal, not whether a new connection was made: on a
// repeated call UniqueConnection adds nothing and the answer is still true.
bool Viewer3DPage::connectScreenshot(Function3DPluginBase* module)
{
    if (module->metaObject()->indexOfSignal(kScreenshotSignal) < 0)
        return false;
    connect(module, SIGNAL(screenshotCaptured(QImage,QString)), this, SLOT(onScreenshotCaptured(QImage,QString)),
            Qt::UniqueConnection);
    return true;
}


// Lets the open module choose the bottom tabs. In standalone mode the module is loaded before the
// tools, so this does nothing there and loadBottomToolsPlugin applies the same flags afterwards.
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
        // The name is fetched into a local under guard, so a failing call leaves it empty and the
        // title blank instead of showing the previous module's name.
        guarded(QStringLiteral("GetPluginName"), [&] { name = module->GetPluginName(); });
        m_titleLabel->setText(name);
    }
}

// Puts a new module below the title bar by taking out item 1, appending the module and appending
// the item again. On the first call item 1 is the grid; later it may be an earlier module. The
// order below the title bar has no visible effect as long as just one of these widgets is shown.
void Viewer3DPage::placeModuleInArea(Function3DPluginBase* module)
{
    // Changing the parent hides the widget, so showOpenModule has to come after this call to make
    // the module visible.
    module->setParent(m_moduleArea);
    auto* layout = m_moduleArea ? qobject_cast<QVBoxLayout*>(m_moduleArea->layout()) : nullptr;
    if (layout && layout->count() >= 2) {
        QLayoutItem* grid = layout->takeAt(1);
        layout->addWidget(module);
        // takeAt passed the item to this method; adding it back returns ownership to the layout
        // and keeps its widget laid out.
        layout->addItem(grid);
    }
}

// Opens a module from the grid. One that was loaded before is refreshed and shown again; otherwise
// the library is loaded, started, connected and registered. In both cases a failure leaves the
// user with the grid.
void Viewer3DPage::loadModule(const QString& name)
{
    if (Function3DPluginBase* module = m_loadedModules.value(name)) {
        m_currentModule = module;
        applyBottomTabs(module);
        // The view, volume, study and series may have changed while the module was hidden, so all
        // of them are handed over again before it is shown.
        const bool ok = guarded(QStringLiteral("loadModule(已加载) ") + name, [&] {
            module->SetMainView(m_mainView);
            // The CPR menu is searched for again after SetMainView, as the CPR view may not have
            // existed earlier. Repeating this is harmless because connectMenu makes unique
            // connections.
            if (nameContains(name, "Curvista"))
                connectCprStaging(QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号"));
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
            // Comes last, so that the module restores its view with the current volume and ids
            // already set. It is the counterpart of HideView in onPluginHideRequested.
            if (module->SupportHideRestore())
                module->RestoreView();
        });
        if (!ok) {
            // Removing the entry means the next click takes the first-load path with a new
            // instance. forgetModule goes first so that showManagerButtons no longer touches the
            // failed module.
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
    // The second guarded step runs only if the start succeeded, so ids and series lists never
    // reach a module that failed to initialize.
    const bool ok = startPlugin(module, m_mainView, m_volume, QStringLiteral("loadModule ") + name) &&
                    guarded(QStringLiteral("loadModule ") + name, [&] {
        if (nameContains(name, "Curvista"))
            connectCprStaging(QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号（首次加载）"));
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
    // The module is not yet in m_loadedModules, m_currentModule or a layout at this point, so
    // nothing has to be undone and forgetModule is not needed.
    if (!ok) {
        // Left out: the page goes on with the grid shown.
        module->deleteLater();
        return;
    }
    // Made only on the first load, since the connections last as long as the module. These are not
    // unique connections: repeating them on reopening would run each slot twice per signal.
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

// Loads the single module of standalone mode, straight into the side panel's layout. Hide requests
// are not connected because there is no grid to return to, but loading progress is.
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
            // The stretch takes up spare height below the module. The bottom tools are loaded
            // later and so end up beneath it.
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
        // Deleted at once and not with deleteLater, because the library is released on the next
        // line and the destructor's code lives in it.
        delete tools;
        PluginManager::getInstance()->unloadPlugin(name);
        return;
    }
    m_bottomToolsPlugin = tools;
    // Kept because unloadPlugins must release the library under the same name it was loaded by.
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
    // The stretch factors 77, 18 and 5 add up to 100 and act as percentages in manager mode: of
    // 1000 pixels to share, the module area gets about 770, the tools 180 and the exit bar 50,
    // within their size limits.
    layout->addWidget(tools, 18);
    // Built once and reused while the panel exists; unloadPlugins clears the pointer when the
    // panel is deleted. The button leads to the same slot as the plug-ins' own exit requests.
    if (!m_exitBar) {
        m_exitBar = new QWidget(m_sidePanel);
        auto* barLayout = new QHBoxLayout(m_exitBar);
        m_exitButton = new QPushButton(QStringLiteral("退出"), m_exitBar);
        m_exitButton->setStyleSheet(GlobalStyles::darkButtonStyle());
        connect(m_exitButton, &QPushButton::clicked, this, &Viewer3DPage::onPluginExitRequested);
        barLayout->addWidget(m_exitButton);
        layout->addWidget(m_exitBar, 5);
    }
    // Replaces the factor of 1 from setupManagerMode, which would leave the module area only 1
    // part in 24 beside 18 and 5.
    if (m_moduleArea)
        layout->setStretchFactor(m_moduleArea, 77);
}

// Takes at most one panel. m_rightPanelPlugin is set only after the guarded start has succeeded,
// so the staging code never sees a panel that is half set up.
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
        // Empty ids are held back, so a panel loaded before a study is open is not told about an
        // empty one.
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
    // The panel is the context object, so the connection ends with it. The lambda supplies the
    // second argument, false, which the panel's signal does not carry.
    connect(panel, &RightPanel3DPluginBase::seriesSwitchRequested, panel,
            [this](const QString& id) { onSeriesSwitchRequested(id, false); }, Qt::DirectConnection);
    connect(panel, &RightPanel3DPluginBase::statusMessage, this, &Viewer3DPage::onPluginStatusMessage);
    panel->setParent(this);
    m_mainLayout->addWidget(panel);
    guarded(QStringLiteral("SetPanelState"), [&] { panel->SetPanelState(true, false); });
    logInfo(QStringLiteral("[Viewer3DPage] 右侧面板插件加载成功: %1").arg(name));
}

// Collects the series of the study with thumbnails and a buildable flag, then sends everything to
// the module by name. It all runs synchronously, with queries and a check for each series, so a
// large study delays the opening of the module.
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
        // Uses the middle image as the thumbnail: index 2 of 5 images, index 0 of a single one. A
        // series without images keeps an empty thumbnail but is still listed.
        if (!images.isEmpty() && thumbnails)
            info.thumbnail = thumbnails->getThumbnail(images.at(images.size() / 2).filePath, QSize(60, 60));
        list.append(info);
        QString reason;
        const bool ok = ReconstructabilityChecker::isReconstructable(series.seriesId, reason);
        buildable.insert(series.seriesId, ok);
        if (!ok)
            logInfo(QStringLiteral("[Viewer3DPage] 序列 %1 不可重建: %2").arg(series.seriesId, reason));
    }
    // invokeMethod finds the method by its signature text, so these type names must be spelled as
    // in the module's declaration, the alias ReconstructabilityMap included.
    invokeOnModule(module, "setSeriesReconstructability", QArgument<QList<SeriesInfo>>("QList<SeriesInfo>", list),
                   QArgument<ReconstructabilityMap>("ReconstructabilityMap", buildable));
    // Sent after the list so that the id can refer to a series the module already knows. The
    // loading state is ended last, once everything has been delivered.
    invokeOnModule(module, "setCurrentSeriesId", Q_ARG(QString, m_currentSeriesId));
    invokeOnModule(module, "setSeriesSelectorLoading", Q_ARG(bool, false));
    logInfo(QStringLiteral("[Viewer3DPage] Corevista模块初始化完成，序列数量: %1").arg(list.size()));
}

// The map is keyed by name, so the entry is searched for by pointer, and the loop stops right
// after erase because the iterator is no longer valid. deleteLater lets any call still running
// inside the module finish first, and the library stays loaded for the destructor.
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
    // Read before the module is let go, because the question and the final log line both need it.
    QString name;
    guarded(QStringLiteral("GetPluginName"), [&] { name = m_currentModule->GetPluginName(); });
    const auto answer = QMessageBox::question(this, QStringLiteral("确认关闭"),
                                              QStringLiteral("确定要关闭“%1”模块吗？").arg(name),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The question box runs its own event loop, in which the module may have been closed by other
    // means, so the pointer is tested again.
    if (answer != QMessageBox::Yes || !m_currentModule)
        return;
    Function3DPluginBase* module = m_currentModule;
    forgetModule(module);
    showManagerButtons();
    if (m_bottomToolsPlugin)
        guarded(QStringLiteral("ResetToDefault"), [&] { m_bottomToolsPlugin->ResetToDefault(); });
    logInfo(QStringLiteral("[Viewer3DPage] 模块已完全关闭: %1").arg(name));
}

// Goes back to the grid only if the module supports hiding and HideView returned normally. The
// module stays loaded, and loadModule later calls RestoreView on it.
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

// Asks in two steps: the right panel may first veto because of unsaved staging data, then the user
// confirms. Nothing is unloaded here; the page only emits the signal to switch.
void Viewer3DPage::onPluginExitRequested()
{
    if (m_rightPanelPlugin) {
        // Starts as true so that a panel that fails while being asked cannot keep the user from
        // leaving.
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

// Unlike the close button, this asks the module itself. A refusal or a failed call leaves agreed
// false and the module open.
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

// Widgets are destroyed before their libraries are released, since their destructors run code from
// those libraries. Afterwards the pointers are null and the lists empty, ready for another
// loadPlugins.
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
    // Takes the grid, the buttons, the exit bar and the embedded modules with it, which is why all
    // pointers to them are cleared right after.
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
    // The names are copied first because the map is emptied before the libraries are released one
    // by one.
    const QStringList names = m_loadedModules.keys();
    m_loadedModules.clear();
    for (const QString& name : names)
        manager->unloadPlugin(name);
}
