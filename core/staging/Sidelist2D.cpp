/*
 * Builds the series panel and keeps its list, its selection and its width in step. A study id set
 * from outside makes loadSeriesData filter the DataManager lists by study and hand two groups to
 * the browser widget; browser signals come back to slots here, which update the stored ids or emit
 * signals for the page. The context menu passes its target to parameterless slots through
 * m_contextSeriesId, so that member has to be set before those slots run. m_collapsed is the one
 * source for the width: targetWidth derives from it, and the animation, the resize handler and the
 * direct path all settle on that value.
 */
#include "Sidelist2D.h"

#include "DerivedSeriesManager.h"
#include "SeriesBrowserWidget.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Internal linkage matters here: Sidelist2DStorage.cpp defines a helper with the same name and
// signature, and the two would collide at link time outside an anonymous namespace.
void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

} // namespace

// The widest threshold is tested first, so the first match wins: 2560 fails 3840, passes 1920 and
// gives 220, while 1366 passes neither and gives 180.
int Sidelist2D::expandedWidthFor(int screenWidth)
{
    if (screenWidth >= 3840)
        return 260;
    if (screenWidth >= 1920)
        return 220;
    return 180;
}

// setupUI connects slots that use m_derivedManager before the manager exists. Those slots test the
// pointer, so keep the tests if the order here is changed.
Sidelist2D::Sidelist2D(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::ArrowCursor);
    setupUI();
    // Parented to the panel, so Qt deletes it together with the panel.
    m_derivedManager = new DerivedSeriesManager(this);
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 2D序列面板初始化完成"));
}

Sidelist2D::~Sidelist2D() = default;

// Creates the children first, then the animation and connections that refer to them, and applies
// the initial width last, because the width and the content's visibility both follow from
// m_collapsed.
void Sidelist2D::setupUI()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_contentWidget = new QWidget(this);
    m_contentWidget->setStyleSheet(
        QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* content = new QVBoxLayout(m_contentWidget);
    content->setContentsMargins(10, 15, 10, 15);
    content->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("序列列表"), m_contentWidget);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: %1px; font-weight: bold;")
                             .arg(GlobalStyles::getScaledSize(16, 14)));
    QFont titleFont = title->font();
    titleFont.setPointSize(14);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    content->addWidget(title);

    m_seriesBrowser = new SeriesBrowserWidget(m_contentWidget);
    m_seriesBrowser->setThumbnailEnabled(GlobalConfig::instance()->getShowThumbnail2D());
    content->addWidget(m_seriesBrowser, 1);

    m_storageWidget = new ImageStorageWidget(m_contentWidget);
    m_storageWidget->setMaxImages(0);
    m_storageWidget->setThumbnailSize(70);
    content->addWidget(m_storageWidget, 0);
    connect(m_storageWidget, &ImageStorageWidget::convertToSeriesRequested, this,
            &Sidelist2D::onStorageConvertToSeries);
    connect(m_storageWidget, &ImageStorageWidget::exportRequested, this, &Sidelist2D::onStorageExport);

    layout->addWidget(m_contentWidget);
    // Creates m_collapseStrip, so it has to run before the strip is added to the layout on the
    // next line.
    setupCollapseButton();
    layout->addWidget(m_collapseStrip);

    // Animates only the maximum width. applyCollapsed lowers the minimum beforehand and
    // onAnimationFinished pins both limits again, since a minimum above the moving maximum would
    // hold the panel open.
    m_widthAnimation = new QPropertyAnimation(this, "maximumWidth", this);
    m_widthAnimation->setDuration(200);
    m_widthAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_widthAnimation, &QPropertyAnimation::finished, this, &Sidelist2D::onAnimationFinished);

    connect(m_seriesBrowser, &SeriesBrowserWidget::seriesClicked, this, &Sidelist2D::onSeriesItemClicked);
    connect(m_seriesBrowser, &SeriesBrowserWidget::seriesDoubleClicked, this, &Sidelist2D::onSeriesItemDoubleClicked);
    connect(m_seriesBrowser, &SeriesBrowserWidget::contextMenuRequested, this, &Sidelist2D::onShowContextMenu);
    // The browser's general send request names no series. The empty id makes onSendToPACS open its
    // dialog in the derived-series mode instead of the single-series mode.
    connect(m_seriesBrowser, &SeriesBrowserWidget::sendDataRequested, this, [this] { onSendToPACS(QString()); });
    // Writes the choice back to the setting that the browser was initialised from above, so the
    // next panel starts with it.
    connect(m_seriesBrowser, &SeriesBrowserWidget::thumbnailEnabledChanged, this, [](bool enabled) {
        GlobalConfig::instance()->setShowThumbnail2D(enabled);
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 缩略图显示切换: %1")
                                  .arg(enabled ? QStringLiteral("开启") : QStringLiteral("关闭")));
    });
    // The DataManager is shared, so a change made elsewhere also reloads this list. Having this
    // panel as receiver ends the connection when the panel is destroyed.
    connect(DataManager::instance(), &DataManager::dataUpdated, this, &Sidelist2D::refreshSeriesList);

    // Sets minimum and maximum together, so the surrounding layout cannot stretch or squeeze the
    // panel. With m_collapsed starting as true this is the strip width of 15.
    setFixedWidth(targetWidth());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The content must be hidden in the collapsed state, otherwise it would compete with the strip
    // for the 15 pixels.
    m_contentWidget->setVisible(!m_collapsed);
}

// The strip is a plain widget rather than a button; its clicks are picked up by the event filter
// installed at the end.
void Sidelist2D::setupCollapseButton()
{
    m_collapseStrip = new QWidget(this);
    m_collapseStrip->setFixedWidth(kCollapsedWidth);
    m_collapseStrip->setCursor(Qt::PointingHandCursor);
    // Has Qt paint this plain QWidget's background through the style, which is where the style
    // sheet's colour and border are drawn.
    m_collapseStrip->setAttribute(Qt::WA_StyledBackground);
    m_collapseStrip->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border-right: 1px solid %2; }")
                                       .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK));
    auto* layout = new QVBoxLayout(m_collapseStrip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_arrowLabel = new QLabel(QStringLiteral("<"), m_collapseStrip);
    m_arrowLabel->setAlignment(Qt::AlignCenter);
    m_arrowLabel->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 12px; font-weight: bold; padding: 8px 0; }"));
    layout->addStretch();
    layout->addWidget(m_arrowLabel);
    layout->addStretch();
    // A press on the arrow label also arrives here, because QLabel leaves plain presses unhandled
    // and Qt passes them on to the parent widget.
    m_collapseStrip->installEventFilter(this);
}

// Reads the primary screen, not the one the panel is shown on. The size is in device-independent
// pixels, so a 3840-pixel screen scaled to 200% counts as 1920 and gives 220.
int Sidelist2D::getExpandedWidth() const
{
    // primaryScreen needs a GUI application. With a core application or no screen the pointer
    // stays null and the middle width, 220, is used.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    return screen ? expandedWidthFor(screen->size().width()) : 220;
}

// Both the animated and the direct path take their end value from here, and resizeEvent enforces
// the same value.
int Sidelist2D::targetWidth() const
{
    return m_collapsed ? kCollapsedWidth : getExpandedWidth();
}

// Reacts to the press rather than the release. Returning true consumes that press; other buttons
// and other events go on to the base class.
bool Sidelist2D::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_collapseStrip && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        toggleCollapse();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Sidelist2D::onCollapseButtonClicked()
{
    toggleCollapse();
}

// Unlike setCollapsed this has no equality test, as the state is inverted and therefore changes
// each time.
void Sidelist2D::toggleCollapse()
{
    applyCollapsed(!m_collapsed, true);
}

// A request for the state the panel already has is dropped, so it neither restarts a running
// animation nor cuts it short.
void Sidelist2D::setCollapsed(bool collapsed, bool animated)
{
    if (collapsed != m_collapsed)
        applyCollapsed(collapsed, animated);
}

// Shared by toggleCollapse and setCollapsed. The animated path leaves the final limits and the
// hiding of the content to onAnimationFinished; the direct path does all of it at once.
void Sidelist2D::applyCollapsed(bool collapsed, bool animated)
{
    // Has to be stored first, because targetWidth on the next line and any resizeEvent triggered
    // below read it.
    m_collapsed = collapsed;
    const int target = targetWidth();
    if (animated && m_widthAnimation) {
        // Stopping midway does not emit finished, so reversing the direction during an animation
        // does not run onAnimationFinished for the abandoned one.
        m_widthAnimation->stop();
        // The animation drives the maximum width; the minimum follows when it ends.
        setMinimumWidth(collapsed ? kCollapsedWidth : qMin(width(), target));
        // Starts from the actual width, not from the nominal one, so a reversal halfway continues
        // from there: a panel at 120 collapses from 120 to 15 without a jump.
        m_widthAnimation->setStartValue(width());
        m_widthAnimation->setEndValue(target);
        // When expanding, the content is shown now so that it is revealed as the panel grows. When
        // collapsing it stays visible until the animation ends.
        if (!collapsed)
            m_contentWidget->show();
        m_widthAnimation->start();
    } else {
        // A still running animation would keep changing the maximum width and overwrite the values
        // set below.
        if (m_widthAnimation)
            m_widthAnimation->stop();
        setMinimumWidth(target);
        setMaximumWidth(target);
        m_contentWidget->setVisible(!collapsed);
    }
    m_arrowLabel->setText(collapsed ? QStringLiteral("<") : QStringLiteral(">"));
}

// Completes the animated path: min and max meet at the target again, which gives the same fixed
// width as the direct path.
void Sidelist2D::onAnimationFinished()
{
    if (m_collapsed)
        m_contentWidget->hide();
    setMinimumWidth(targetWidth());
    setMaximumWidth(targetWidth());
}

void Sidelist2D::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // During the animation the intermediate widths differ from the target on purpose; correcting
    // them here would end the movement at its first step.
    if (m_widthAnimation && m_widthAnimation->state() == QAbstractAnimation::Running)
        return;
    // The comparison also ends the recursion, since setFixedWidth can cause another resize event,
    // which then finds the width already right.
    if (width() != targetWidth())
        setFixedWidth(targetWidth());
}

// An unchanged id does not reload; use refreshSeriesList to reread the same study.
void Sidelist2D::setStudyId(const QString& studyId)
{
    if (studyId == m_currentStudyId)
        return;
    m_currentStudyId = studyId;
    loadSeriesData();
}

// Updates the highlight without emitting a signal. After a click m_currentSeriesId already holds
// the id, so a page that passes the same id back causes no second update.
void Sidelist2D::setCurrentSeriesId(const QString& seriesId)
{
    if (seriesId == m_currentSeriesId)
        return;
    m_currentSeriesId = seriesId;
    if (m_seriesBrowser)
        m_seriesBrowser->setCurrentSeriesId(seriesId);
}

// Forgetting the id matters as much as clearing the highlight: loadSeriesData would otherwise
// select the series again, and setCurrentSeriesId would ignore the same id as unchanged.
void Sidelist2D::clearCurrentSeriesSelection()
{
    m_currentSeriesId.clear();
    if (m_seriesBrowser)
        m_seriesBrowser->clearSelection();
}

void Sidelist2D::refreshSeriesList()
{
    loadSeriesData();
}

QStringList Sidelist2D::getSelectedSeriesIds() const
{
    return m_seriesBrowser ? m_seriesBrowser->getSelectedSeriesIds() : QStringList();
}

void Sidelist2D::setCurrentSeriesVisible(bool visible)
{
    if (m_seriesBrowser)
        m_seriesBrowser->setOriginalGroupVisible(visible);
}

bool Sidelist2D::isCurrentSeriesVisible() const
{
    return m_seriesBrowser ? m_seriesBrowser->isOriginalGroupVisible() : true;
}

void Sidelist2D::setAnalysisResultsVisible(bool visible)
{
    if (m_seriesBrowser)
        m_seriesBrowser->setDerivedGroupVisible(visible);
}

bool Sidelist2D::isAnalysisResultsVisible() const
{
    return m_seriesBrowser ? m_seriesBrowser->isDerivedGroupVisible() : true;
}

void Sidelist2D::setMultiSelectionMode(bool enabled)
{
    if (m_seriesBrowser)
        m_seriesBrowser->setMultiSelectionMode(enabled);
}

bool Sidelist2D::isMultiSelectionMode() const
{
    return m_seriesBrowser ? m_seriesBrowser->isMultiSelectionMode() : false;
}

// Rebuilds both groups from scratch, so it can be called after any change to the study's series.
// It needs a study id and the browser.
void Sidelist2D::loadSeriesData()
{
    if (m_currentStudyId.isEmpty() || !m_seriesBrowser)
        return;
    DataManager* data = DataManager::instance();
    // Stored and temporary series are merged in that order, and the isDerived flag alone decides
    // the group. Series of other studies are left out.
    QList<Series> acquired;
    QList<Series> derived;
    for (const QList<Series>& list : {data->getSeriesList(), data->getTempSeriesList()})
        for (const Series& series : list)
            if (series.studyId == m_currentStudyId)
                (series.isDerived ? derived : acquired).append(series);
    m_seriesBrowser->setSeriesList(acquired, derived, QStringLiteral("当前序列"), QStringLiteral("分析结果"));
    // The list has just been replaced, so the remembered series is selected again.
    if (!m_currentSeriesId.isEmpty())
        m_seriesBrowser->setCurrentSeriesId(m_currentSeriesId);
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 加载序列列表: 当前序列%1个, 分析结果%2个")
                              .arg(acquired.size())
                              .arg(derived.size()));
}

// A single click only records the series, which lets the next reload keep it selected. Switching
// and previewing are requested through the context menu or a double click.
void Sidelist2D::onSeriesItemClicked(const QString& seriesId)
{
    if (seriesId.isEmpty())
        return;
    m_currentSeriesId = seriesId;
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 选中序列: %1").arg(seriesId));
}

void Sidelist2D::onSeriesItemDoubleClicked(const QString& seriesId)
{
    if (seriesId.isEmpty())
        return;
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 请求预览序列: %1").arg(seriesId));
    Q_EMIT seriesPreviewRequested(seriesId);
}

// Offers edit and delete only for a known derived series, and comparison only from two selected
// series on. The panel is also the menu's Qt parent, so a menu the caller has not deleted goes
// with the panel.
QMenu* Sidelist2D::createContextMenu(const QString& seriesId)
{
    // Stored even when empty, so that the edit and delete slots then return at once instead of
    // acting on the series of an earlier menu.
    m_contextSeriesId = seriesId;
    if (seriesId.isEmpty())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setStyleSheet(QStringLiteral("QMenu { background-color: %1; color: white; border: 1px solid %2;"
                                       " border-radius: 8px; padding: 4px; }"
                                       "QMenu::item { padding: 8px 20px; border-radius: 4px; }"
                                       "QMenu::item:selected, QMenu::item:pressed { background-color: %3; }"
                                       "QMenu::separator { height: 1px; background: %2; margin: 4px 8px; }")
                            .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_DARK,
                                 GlobalStyles::COLOR_BG_INPUT));
    // The actions read m_contextSeriesId when triggered, not when created. A second call to
    // createContextMenu therefore redirects the actions of a menu that still exists.
    connect(menu->addAction(QStringLiteral("预览序列")), &QAction::triggered, this, [this] {
        Q_EMIT seriesPreviewRequested(m_contextSeriesId);
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 右键菜单预览序列: %1").arg(m_contextSeriesId));
    });
    connect(menu->addAction(QStringLiteral("切换到此序列")), &QAction::triggered, this, [this] {
        Q_EMIT seriesSelected(m_contextSeriesId);
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 右键菜单切换序列: %1").arg(m_contextSeriesId));
    });
    // An id that is not found leaves this false, and the menu then shows just the entries that
    // suit any series.
    bool found = false;
    const Series series = DerivedSeriesManager::findSeries(seriesId, &found);
    if (found && DerivedSeriesManager::isDerivedSeries(series)) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("修改描述")), &QAction::triggered, this,
                &Sidelist2D::onEditSeriesDescription);
        connect(menu->addAction(QStringLiteral("删除序列")), &QAction::triggered, this,
                &Sidelist2D::onDeleteDerivedSeries);
    }
    // Comparing is offered only when the list allows several series to be selected.
    if (getSelectedSeriesIds().size() >= 2) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("对比所选序列")), &QAction::triggered, this,
                &Sidelist2D::onMultiSeriesCompare);
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("发送数据")), &QAction::triggered, this,
            [this] { onSendToPACS(m_contextSeriesId); });
    return menu;
}

void Sidelist2D::onShowContextMenu(const QString& seriesId, const QPoint& globalPos)
{
    QMenu* menu = createContextMenu(seriesId);
    if (!menu)
        return;
    // exec blocks until the menu closes, so the menu can be deleted right after it.
    menu->exec(globalPos);
    delete menu;
}

// Cancelling, an empty text and an unchanged text all end without a write and without a message.
void Sidelist2D::onEditSeriesDescription()
{
    if (m_contextSeriesId.isEmpty())
        return;
    // A copy is taken because the modal dialog runs its own event loop, during which another
    // context menu could change the member.
    const QString seriesId = m_contextSeriesId;
    const QString old = DerivedSeriesManager::findSeries(seriesId).seriesDescription;
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("修改描述"), QStringLiteral("请输入新的序列描述:"),
                                               QLineEdit::Normal, old, &ok);
    if (!ok || text.isEmpty() || text == old)
        return;
    if (m_derivedManager && m_derivedManager->editSeriesDescription(seriesId, text)) {
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 修改序列描述成功: %1 -> %2").arg(old, text));
        // The list is reloaded before the signal, so that a receiver asking the panel finds the
        // new state.
        loadSeriesData();
        Q_EMIT derivedSeriesDescriptionChanged(seriesId, text);
    } else {
        QMessageBox::warning(this, QStringLiteral("修改失败"), QStringLiteral("无法修改序列描述"));
    }
}

// Adds the confirmation that deleteDerivedSeries leaves out. No is the default button, so pressing
// Enter by reflex keeps the series.
void Sidelist2D::onDeleteDerivedSeries()
{
    if (m_contextSeriesId.isEmpty())
        return;
    const QString seriesId = m_contextSeriesId;
    const auto answer = QMessageBox::question(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除该分析结果吗？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        deleteDerivedSeries(seriesId);
}

// The manager decides whether the series may be deleted. If it refuses, neither the list nor the
// listeners are touched.
bool Sidelist2D::deleteDerivedSeries(const QString& seriesId)
{
    if (!m_derivedManager || !m_derivedManager->deleteDerivedSeries(seriesId))
        return false;
    loadSeriesData();
    Q_EMIT derivedSeriesDeleted(seriesId);
    return true;
}

// Returns the id from the manager, or an empty string when nothing was created; in that case no
// signal is emitted.
QString Sidelist2D::addDerivedSeries(const QString& parentId, const QString& type, const QPixmap& capture)
{
    if (!m_derivedManager)
        return {};
    const QString id = m_derivedManager->addDerivedSeries(parentId, type, capture);
    if (!id.isEmpty()) {
        // The reload comes first because the browser can only scroll to and select an entry that
        // is already in its list.
        loadSeriesData();
        if (m_seriesBrowser)
            m_seriesBrowser->scrollToBottomAndSelect(id);
        Q_EMIT derivedSeriesCreated(id);
    }
    return id;
}

// Repeats the test made for the menu entry, because this is a public slot and the selection may
// have changed since the menu was built.
void Sidelist2D::onMultiSeriesCompare()
{
    const QStringList ids = getSelectedSeriesIds();
    if (ids.size() < 2) {
        Q_EMIT statusMessage(tr("请至少选择2个序列进行对比"));
        return;
    }
    Q_EMIT multiSeriesCompareRequested(ids);
}

void Sidelist2D::addStoredImage(const QImage& image, const QString& sourceSeries, const QString& description)
{
    if (!m_storageWidget)
        return;
    m_storageWidget->addImage(image, sourceSeries, description);
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 添加截屏到暂存区: %1").arg(description));
}

// Passes the samples on together with window, position, orientation and spacing, so that the slice
// can later be filed with its geometry rather than as a plain picture.
void Sidelist2D::addStoredRawImage(const QList<short>& pixelData, int width, int height, double windowWidth,
                                   double windowCenter, const QString& imagePosition, const QString& imageOrientation,
                                   const QString& pixelSpacing, double sliceThickness, const QString& modality,
                                   const QString& studyInstanceUID, const QString& sourceSeries,
                                   const QString& description)
{
    if (!m_storageWidget)
        return;
    m_storageWidget->addRawImage(pixelData, width, height, windowWidth, windowCenter, imagePosition, imageOrientation,
                                 pixelSpacing, sliceThickness, modality, studyInstanceUID, sourceSeries, description);
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 添加原始数据到暂存区: %1").arg(description));
}

// Counts what is still staged. Images already filed as a series keep counting until they are
// removed from the staging area.
bool Sidelist2D::hasUnsavedStorageData() const
{
    return m_storageWidget && m_storageWidget->imageCount() > 0;
}

void Sidelist2D::onExportSeries()
{
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("序列导出功能开发中..."));
}

void Sidelist2D::onPrintSeries()
{
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("胶片打印功能开发中..."));
}
