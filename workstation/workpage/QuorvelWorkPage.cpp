// QuorvelWorkPage: construction, layout, plug-in hosting, the export menu and teardown.
#include "QuorvelWorkPage.h"

#include "WorkPagePlugin.h"
#include "storage/QuorvelConfig.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/VolumeLoadWorker.h"
#include "foundation/LogManager.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "view3d/MainView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How long a loader that was asked to stop is waited for when the page goes.
constexpr int kLoaderWaitMs = 10000;

// Initial width of the left column, taken from the primary screen's width and tested widest first
// so that the first match wins: 3840 gives 420, 2560 gives 320, 1366 gives 260 and 1024 gives 220.
// Each result lies within the 200 to 600 that setupUI allows the panel.
int leftPanelWidth()
{
    // Without an application object or a screen there is nothing to measure, and the middle width
    // of 320 is used.
    const QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 320;
    const int width = screen->size().width();
    if (width >= 3840)
        return 420;
    if (width >= 1920)
        return 320;
    if (width >= 1280)
        return 260;
    return 220;
}

// A white filled triangle pointing down on a transparent 12 x 12 picture.
QIcon arrowIcon()
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QPoint points[3] = {QPoint(2, 4), QPoint(10, 4), QPoint(6, 9)};
    painter.drawPolygon(points, 3);
    return QIcon(pixmap);
}

} // namespace

// Delegates, so that both constructors share one set-up; only the source of the plug-in name and
// the interval differs.
QuorvelWorkPage::QuorvelWorkPage(QWidget* parent)
    : QuorvelWorkPage(QuorvelConfig::instance()->pluginDll, QuorvelConfig::instance()->autoSaveIntervalMs(), parent)
{
}

QuorvelWorkPage::QuorvelWorkPage(const QString& pluginName, int autoSaveMs, QWidget* parent)
    : QWidget(parent), pluginName(pluginName), autoSaveIntervalMs(autoSaveMs)
{
    setObjectName(QStringLiteral("QuorvelWorkPage"));
    savePool.setMaxThreadCount(2); // one full save and one single-mask save at most
    maskReadPool.setObjectName(QStringLiteral("QuorvelMaskRead"));
    // A single thread makes mask reads run one after another.
    maskReadPool.setMaxThreadCount(1);
    sparePool.setObjectName(QStringLiteral("QuorvelSpareCopies"));
    sparePool.setMaxThreadCount(1);
    VolumeLoadWorker::registerMetaTypes();
    setupUI();
    // The buttons are created by setupUI, so these connections have to follow it.
    connect(returnButton, &QPushButton::clicked, this, &QuorvelWorkPage::onReturnClicked);
    connect(completeButton, &QPushButton::clicked, this, &QuorvelWorkPage::onCompleteClicked);
}

// Builds the page from left to right. The plug-in is loaded while the left column is filled,
// because the right column asks it for its bottom dock, and it is given the views at the very end,
// when they exist and are laid out.
void QuorvelWorkPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }QLabel { background-color: transparent; }"
                                 "QGroupBox { background-color: %2; }QTabWidget::pane { background-color: %2; }")
                      .arg(QStringLiteral("#1E2132"), QStringLiteral("#252839")));

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("workSplitter"));
    splitter->setHandleWidth(3);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #555555; }"));

    // Only the starting width: the user can drag the handle between the panel's minimum and
    // maximum set below.
    const int panelWidth = leftPanelWidth();
    leftPanel = new QWidget(splitter);
    leftPanel->setObjectName(QStringLiteral("leftPanel"));
    leftPanel->setMinimumWidth(200);
    leftPanel->setMaximumWidth(600);
    leftPanel->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(QStringLiteral("#252839")));
    auto* leftLayout = new QVBoxLayout(leftPanel);
    leftLayout->setContentsMargins(4, 4, 4, 4);
    leftLayout->setSpacing(4);

    // Leaves either a hosted plug-in or a null `plugin` with the error label in the layout; the
    // code below tests the pointer for that reason.
    loadPlugin(leftLayout);

    // Has stretch factor 0, so a plug-in added with factor 1 takes the spare height. With the
    // error label instead, this stretch takes it and keeps the status line and buttons at the
    // bottom.
    leftLayout->addStretch();
    statusLabel = new QLabel(QStringLiteral("状态: 未加载"), leftPanel);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setFixedHeight(24);
    statusLabel->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA; font-size: 11px; padding-left: 4px; }"));
    leftLayout->addWidget(statusLabel);

    completeButton = new QPushButton(QStringLiteral("完成标注"), leftPanel);
    completeButton->setObjectName(QStringLiteral("completeButton"));
    completeButton->setFixedHeight(32);
    completeButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // No series is open yet, so there is nothing to complete.
    completeButton->setEnabled(false);
    completeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #4A90D9; color: white; border: none; border-radius: 4px; font-size: 13px; }"
        "QPushButton:hover { background-color: #5AA0E9; }QPushButton:pressed { background-color: #3A80C9; }"
        "QPushButton:disabled { background-color: #3D4159; color: #777777; }"));
    leftLayout->addWidget(completeButton);

    auto* bar = new QWidget(leftPanel);
    bar->setObjectName(QStringLiteral("returnBar"));
    bar->setStyleSheet(QStringLiteral("QWidget { background-color: #4A90D9; border-radius: 4px; border: none; }"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    returnButton = new QPushButton(QStringLiteral("返回数据管理"), bar);
    returnButton->setObjectName(QStringLiteral("returnButton"));
    returnButton->setFixedHeight(32);
    returnButton->setStyleSheet(QStringLiteral("QPushButton { background-color: transparent; color: white; border: none; "
                                               "font-size: 13px; }QPushButton:hover { background-color: #5AA0E9; }"));
    barLayout->addWidget(returnButton, 1);
    exportMenuButton = new QPushButton(bar);
    exportMenuButton->setObjectName(QStringLiteral("exportMenuButton"));
    exportMenuButton->setFixedSize(24, 32);
    exportMenuButton->setIcon(arrowIcon());
    exportMenuButton->setIconSize(QSize(10, 10));
    exportMenuButton->setToolTip(QStringLiteral("导出数据 / 贡献数据"));
    exportMenuButton->setStyleSheet(QStringLiteral("QPushButton { background-color: transparent; border: none; border-left: "
                                                   "1px solid rgba(255, 255, 255, 80); }QPushButton:hover { "
                                                   "background-color: #5AA0E9; }"));
    barLayout->addWidget(exportMenuButton);
    exportMenu = new QMenu(exportMenuButton);
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    connect(exportMenu->addAction(QStringLiteral("导出数据")), &QAction::triggered, this,
            &QuorvelWorkPage::onExportOriginal);
    connect(exportMenu->addAction(QStringLiteral("贡献数据")), &QAction::triggered, this,
            &QuorvelWorkPage::onContributeClicked);
    // The menu is opened by a slot instead of being set on the button, which lets showExportMenu
    // choose its width and place it above the bar.
    connect(exportMenuButton, &QPushButton::clicked, this, &QuorvelWorkPage::showExportMenu);
    leftLayout->addWidget(bar);

    rightPanel = new QWidget(splitter);
    rightPanel->setObjectName(QStringLiteral("rightPanel"));
    auto* rightLayout = new QVBoxLayout(rightPanel);
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    mainView = new MainView(rightPanel);
    mainView->CreateStandardView();
    rightLayout->addWidget(mainView, 1);
    if (plugin) {
        // A plug-in may have no dock; the views then fill the whole right column.
        if (QWidget* dock = plugin->getBottomToolDock()) {
            dock->setParent(rightPanel);
            rightLayout->addWidget(dock, 0);
            // Held in a QPointer, which turns null if the dock is deleted elsewhere, so the
            // destructor can delete it without checking.
            bottomDock = dock;
        }
    }

    // The order matters: the sizes and stretch factors below address the left panel as 0 and the
    // right panel as 1.
    splitter->addWidget(leftPanel);
    splitter->addWidget(rightPanel);
    splitter->setSizes({panelWidth, 1000});
    // When the window is resized the left column keeps its width and the views take the
    // difference.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);

    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(splitter);

    if (plugin)
        workpage::callPlugin(QStringLiteral("Quorvel: SetMainView 调用异常"), [&] { plugin->SetMainView(mainView); });
}

// Loads, initialises, shows and connects the plug-in. A failed load, a null result and a failed
// Initialize all end at the error label with `plugin` null, and the page is still built without
// it.
void QuorvelWorkPage::loadPlugin(QVBoxLayout* leftLayout)
{
    PluginManager* manager = PluginManager::getInstance();
    if (!workpage::callPlugin(QStringLiteral("Quorvel: 插件加载异常: %1").arg(pluginName),
                              [&] { plugin = manager->loadFunction3DPlugin(pluginName); }))
        plugin = nullptr;
    if (plugin && !workpage::callPlugin(QStringLiteral("Quorvel: 插件初始化异常，卸载插件: %1").arg(pluginName),
                                        [&] { plugin->Initialize(); })) {
        // The widget is deleted before its library is unloaded, because its destructor is code of
        // that library. It has not been added to the layout yet, so no other cleanup is needed.
        delete plugin;
        plugin = nullptr;
        manager->unloadPlugin(pluginName);
    }
    if (plugin) {
        // The layout also makes leftPanel the plug-in's parent, which the destructor undoes before
        // deleting it.
        leftLayout->addWidget(plugin, 1);
        plugin->show(); // a top-level widget until now: it may carry a hidden state of its own
        workpage::log(LogManager::Info, QStringLiteral("Quorvel: 插件加载成功: %1").arg(pluginName));
        // Connected only after Initialize, so signals sent during initialisation reach no handler
        // of the page.
        connectPlugin();
        return;
    }
    workpage::log(LogManager::Error, QStringLiteral("Quorvel: 插件加载失败: %1").arg(pluginName));
    pluginErrorLabel = new QLabel(QStringLiteral("分割插件加载失败\n请检查插件文件是否存在"), leftPanel);
    pluginErrorLabel->setObjectName(QStringLiteral("pluginErrorLabel"));
    pluginErrorLabel->setWordWrap(true);
    pluginErrorLabel->setAlignment(Qt::AlignCenter);
    pluginErrorLabel->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 12px; padding: 20px; }").arg(QStringLiteral("#8899AA")));
    leftLayout->addWidget(pluginErrorLabel, 0);
}

// Slots connected directly to one signal run in the order they were connected. The counters
// therefore come first: a handler below that starts or checks a copy in parts already sees the new
// changeNotices.
void QuorvelWorkPage::connectPlugin()
{
    // Counted before anything else hears of it.
    connect(plugin, &Function3DPluginBase::maskPropertyChanged, this, [this] { ++changeNotices; });
    connect(plugin, &Function3DPluginBase::maskStructuralChanged, this, [this](int) { ++changeNotices; });
    connect(plugin, &Function3DPluginBase::maskCountChanged, this, [this](int) { ++changeNotices; });
    connect(plugin, &Function3DPluginBase::maskPropertyChanged, this, &QuorvelWorkPage::onMaskPropertyChanged);
    // The slot also exists without an argument, so the overload taking the mask's index has to be
    // named.
    connect(plugin, &Function3DPluginBase::maskStructuralChanged, this,
            qOverload<int>(&QuorvelWorkPage::onMaskStructuralChanged));
    connect(plugin, &Function3DPluginBase::maskCountChanged, this, &QuorvelWorkPage::onMaskCountChanged);
    // A request that arrives during a save, or while the question about editing a finished series
    // is open, is not lost: it only marks the changes pending, and a later save picks them up.
    connect(plugin, &Function3DPluginBase::saveMaskRequested, this, [this] {
        if (isSaving || finishedEdit.questionOpen)
            hasPendingChanges = true;
        else
            saveCurrentSeg();
    });
    connect(plugin, &Function3DPluginBase::saveSingleMaskRequested, this, &QuorvelWorkPage::onSaveSingleMask);
    connect(plugin, &Function3DPluginBase::statusMessage, this, &QuorvelWorkPage::onPluginStatusMessage);
}

// Opens the menu upwards, its lower right corner at the arrow button's upper right corner. With
// that corner at (400, 900) and a size hint of 314 by 60, the menu's upper left corner goes to
// (86, 840).
void QuorvelWorkPage::showExportMenu()
{
    // At least as wide as both buttons together, so that the menu spans the bar.
    exportMenu->setMinimumWidth(returnButton->width() + exportMenuButton->width());
    const QPoint corner = exportMenuButton->mapToGlobal(QPoint(exportMenuButton->width(), 0));
    const QSize hint = exportMenu->sizeHint();
    exportMenu->popup(corner - QPoint(hint.width(), hint.height()));
}

void QuorvelWorkPage::onExportOriginal()
{
    startExport(); // QuorvelWorkPageExport.cpp
}

void QuorvelWorkPage::onContributeClicked()
{
    workpage::log(LogManager::Info, QStringLiteral("[QuorvelWorkPage] Upload requested: %1").arg(currentSeriesId), false);
    runUploadDialog();
}

QuorvelWorkPage::~QuorvelWorkPage()
{
    stopExportRuns();
    // The dialog is closed before the wait for the loader, which can take up to kLoaderWaitMs.
    closeLoadDialog();
    stopLoad(kLoaderWaitMs);
    // Edits of the open series are written before anything goes.
    settleUnaskedEdit();
    // flushSaves runs only with a series open. A failure is just logged, since a page being
    // destroyed cannot stay open to ask the user. It has to run here, while the plug-in still
    // holds its masks.
    if (isDataLoaded && !currentSeriesId.isEmpty() && !flushSaves())
        workpage::log(LogManager::Error,
                      QStringLiteral("[QuorvelWorkPage] 关闭时未能保存序列 %1 的修改").arg(currentSeriesId));
    // Comes after the flush, because a save of edits made during the read needs the restored masks
    // as well.
    dropMaskRead();
    // What the plug-in reports while it is taken apart (its masks going away) is no user's edit:
    // it must neither change the series' status nor reach a save.
    if (plugin)
        disconnect(plugin, nullptr, this, nullptr);
    isDataLoaded = false;
    // The plug-in lets go of the volume while the volume still exists; it is freed only at the
    // end.
    if (plugin)
        workpage::callPlugin(QStringLiteral("Quorvel: SetDBVolume调用异常"), [&] { plugin->SetDBVolume(nullptr); });
    // The views go first: the plug-in's drawing objects on them are code of its library.
    delete mainView;
    // Cleared so that nothing called during the rest of the teardown reaches the deleted views.
    mainView = nullptr;
    if (plugin) {
        // The dock was moved to rightPanel, so deleting the plug-in would not remove it. Left to
        // the page's own child cleanup, it would be destroyed after its library was unloaded.
        delete bottomDock.data();
        // Taken out of leftPanel first, so that the panel, which is destroyed later, no longer
        // owns it.
        workpage::callPlugin(QString(), [&] { plugin->setParent(nullptr); });
        workpage::callPlugin(QString(), [&] { delete plugin; });
        plugin = nullptr;
        // Last of the plug-in steps: the deletions above still run code of this library.
        PluginManager::getInstance()->unloadPlugin(pluginName);
    }
    // The current volume joins the retired ones and all are freed together, now that neither views
    // nor plug-in are left to use them.
    retireVolume();
    freeRetiredVolumes();
}
