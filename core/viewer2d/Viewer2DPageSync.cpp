// Viewer2DPage: synchronisation modes, the active slot's state in the controls, smart linkage,
// linked view changes, the multi-series boxes and the series window.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "SeriesLinkageManager.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "staging/SeriesSelectorWidget.h"
#include "staging/Sidelist2D.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>

using Viewer2DLog::write;

namespace {

// QSettings cannot be copied, so returning it by value relies on C++17 building the object
// directly in the caller's variable. Load and save both open the store here, which keeps their
// keys in the same place.
QSettings pageSettings()
{
    return QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D"));
}

// Stricter than having a series id: a slot can carry an id while its slicer is missing or still
// holds no images, and that counts as not showing. syncUIFromActiveContainer tells the two cases
// apart by testing the id on its own as well.
bool showsSeries(const SeriesViewContainer* c)
{
    return c && !c->getSeriesId().isEmpty() && c->getSlicer() && c->getSlicer()->GetSlicerNum() > 0;
}

// Selects by item data rather than by position and blocks the box while doing so, so the box's
// change slot does not run and write the value back to the slot. A value that no item carries
// leaves the selection alone.
void selectByData(QComboBox* combo, int value)
{
    if (!combo)
        return;
    for (int i = 0; i < combo->count(); ++i) {
        // The isValid test matters for value 0: an item added without data yields an invalid
        // QVariant whose toInt() is also 0, so it would match by accident.
        if (combo->itemData(i, Qt::UserRole).toInt() == value && combo->itemData(i, Qt::UserRole).isValid()) {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(i);
            return;
        }
    }
}

} // namespace

// Stored values are checked before use because the settings can hold anything. An out-of-range
// syncMode falls back to 0, while an out-of-range linkageMode is ignored and the manager keeps the
// mode it already has. For example, a stored 5 gives m_syncMode 0 but never reaches the cast to
// LinkageMode.
void Viewer2DPage::loadSyncMode()
{
    QSettings settings = pageSettings();
    m_syncMode = settings.value(QStringLiteral("syncMode"), 0).toInt();
    if (m_syncMode < 0 || m_syncMode > 2)
        m_syncMode = 0;
    m_enableSmartLinkage = settings.value(QStringLiteral("enableSmartLinkage"), true).toBool();
    const int linkage = settings.value(QStringLiteral("linkageMode"), 0).toInt();
    if (m_linkageManager && linkage >= 0 && linkage <= 2)
        m_linkageManager->setLinkageMode(SeriesLinkageManager::LinkageMode(linkage));
}

void Viewer2DPage::saveSyncMode()
{
    QSettings settings = pageSettings();
    settings.setValue(QStringLiteral("syncMode"), m_syncMode);
    settings.setValue(QStringLiteral("enableSmartLinkage"), m_enableSmartLinkage);
    if (m_linkageManager)
        settings.setValue(QStringLiteral("linkageMode"), int(m_linkageManager->getLinkageMode()));
}

// Changes the link flag of the active slot; other slots are not touched. Index 2 unlinks the slot,
// and 0 and 1 both leave it linked. The range test also protects the lookup in names, which has
// three entries, and it drops the -1 a box reports when it has no selection.
void Viewer2DPage::onSyncModeChanged(int index)
{
    if (index < 0 || index > 2 || !m_main2DView)
        return;
    SeriesViewContainer* container = m_main2DView->getActiveContainer();
    if (!showsSeries(container))
        return;
    const bool independent = index == 2;
    static const char* const names[] = {"全局联动", "仅窗宽窗位联动", "完全独立"};
    // Entered when the slot is linked now or is to become independent. What remains for the later
    // branches is an independent slot being linked again, the one change that has to bring its
    // views back into agreement.
    if (container->m_syncZoomAndCenter || independent) {
        container->m_syncZoomAndCenter = !independent;
        if (independent)
            container->resetAllViewsToOptimal();
    } else if (SlicerView* view = container->getActiveView()) {
        // While independent, views may each have their own filter and colour table. The active
        // view's pair is read before the slot's setters run, then handed to the whole slot, so the
        // view the user is working in decides what the others take over.
        const ImageFilterKernel::FilterType filter = view->m_filterType;
        const ColorLUT::LUTType lut = view->m_colorLUT;
        container->m_syncZoomAndCenter = true;
        container->setFilterKernel(filter, true);
        container->setColorLUT(lut, true);
        write(LogManager::Info, QStringLiteral("[修复] 从独立模式切换到全局联动，同步滤波=%1, 颜色映射=%2")
                                    .arg(int(filter))
                                    .arg(int(lut)));
    } else {
        container->m_syncZoomAndCenter = true;
    }
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 容器联动模式已切换: %1, 容器=%2")
                                .arg(QString::fromUtf8(names[index]), container->getSeriesId()));
}

// Copies state one way, from the active slot to the controls. The title and inversion buttons need
// no blocker, since setChecked does not emit clicked, the signal their slots are connected to.
// Without an active slot the controls keep what they show.
void Viewer2DPage::syncUIFromActiveContainer()
{
    if (!m_main2DView)
        return;
    SeriesViewContainer* c = m_main2DView->getActiveContainer();
    if (!c)
        return;
    // This silences signals emitted by the page itself, not those of its child widgets, which is
    // why the boxes and lists below get blockers of their own. The previous state is kept and put
    // back at the end, so a caller that had already blocked the page stays blocked.
    const bool wasBlocked = blockSignals(true);
    if (m_inversionButton)
        m_inversionButton->setChecked(c->getInversion());
    if (m_showTitleButton)
        m_showTitleButton->setChecked(c->isShowTitle());
    SlicerView* view = c->getActiveView();
    const bool linked = c->isSyncZoomAndCenter();
    // A linked slot has one filter and one colour table for all its views, so the slot is asked.
    // In an independent slot they belong to the view, so the active view is asked, and 0 stands in
    // when there is none.
    selectByData(m_filterKernelCombo,
                 linked ? int(c->getFilterKernel()) : (view ? int(view->m_filterType) : 0));
    selectByData(m_colorLUTCombo, linked ? int(c->getColorLUT()) : (view ? int(view->m_colorLUT) : 0));
    selectByData(m_sortModeCombo, int(c->getSortMode()));

    // Gives three cases: no id, an id without images, and an id with images. The middle one
    // enables the linkage box but is treated below like an empty slot for the series selection.
    const bool empty = c->getSeriesId().isEmpty();
    const bool shows = showsSeries(c);
    if (m_syncModeCombo) {
        // Without the blocker, setCurrentIndex would run onSyncModeChanged, and for an independent
        // slot that resets all its views merely because the controls were refreshed.
        const QSignalBlocker blocker(m_syncModeCombo);
        if (empty) {
            m_syncModeCombo->setCurrentIndex(-1);
            m_syncModeCombo->setEnabled(false);
        } else {
            const int display = linked ? 0 : 2;
            write(LogManager::Info, QStringLiteral("[Viewer2DPage] 同步联动模式检查: 容器=%1, displayMode=%2, "
                                                   "containerSyncZoom=%3, isLoading=%4")
                                        .arg(c->getSeriesId())
                                        .arg(display)
                                        .arg(linked ? 1 : 0)
                                        .arg(shows ? 0 : 1));
            m_syncModeCombo->setEnabled(true);
            m_syncModeCombo->setCurrentIndex(display);
            write(LogManager::Info, QStringLiteral("[Viewer2DPage] 联动模式UI已同步: %1")
                                        .arg(linked ? QStringLiteral("全部联动") : QStringLiteral("独立模式")));
        }
    }
    if (!shows) {
        m_currentSeriesId.clear();
        if (m_seriesSelector) {
            const QSignalBlocker blocker(m_seriesSelector);
            m_seriesSelector->setEmptyState(true);
        }
        if (m_sidePanel) {
            const QSignalBlocker blocker(m_sidePanel);
            m_sidePanel->clearCurrentSeriesSelection();
        }
    } else {
        m_currentSeriesId = c->getSeriesId();
        if (m_seriesSelector) {
            // Both the selector and the side panel report to onSeriesSelected, so marking the
            // current series unblocked could be taken for the user choosing it.
            const QSignalBlocker blocker(m_seriesSelector);
            m_seriesSelector->setEmptyState(false);
            m_seriesSelector->setCurrentSeries(m_currentSeriesId);
        }
        if (m_sidePanel) {
            const QSignalBlocker blocker(m_sidePanel);
            m_sidePanel->setCurrentSeriesId(m_currentSeriesId);
        }
    }
    updateSortComboEnabled();
    showWindowPresetOfActiveView();
    blockSignals(wasBlocked);
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] UI已同步到激活容器状态"));
}

// Decides from the series' images and type whether the slot is linked and whether a series-wide
// window applies. With a null container it works on m_slicer and updates the page's own flags,
// leaving all slots alone.
void Viewer2DPage::applySmartLinkageForSeries(const QString& seriesId, SeriesViewContainer* container)
{
    if (!m_linkageManager)
        return;
    DataManager* data = DataManager::instance();
    Series series;
    bool found = false;
    // The regular list comes before the temporary one and the loop stops at the first match, so an
    // id present in both resolves to the regular entry.
    for (const Series& s : data->getSeriesList() + data->getTempSeriesList()) {
        if (s.seriesId == seriesId) {
            series = s;
            found = true;
            break;
        }
    }
    if (!found) {
        write(LogManager::Warning,
              QStringLiteral("[Viewer2DPage] applySmartLinkageForSeries: series not found for ID=%1").arg(seriesId));
        return;
    }
    DBSlicer* slicer = container ? container->getSlicer() : m_slicer;
    QList<DBDataset*> images;
    for (int i = 0; slicer && i < slicer->GetSlicerNum(); ++i) {
        if (DBDataset* image = slicer->GetSlicer(i))
            images.append(image);
    }
    const bool consistent = m_linkageManager->hasConsistentResolution(images);
    m_hasConsistentResolution = consistent;
    const bool isActive = m_main2DView && container && container == m_main2DView->getActiveContainer();
    // Images of differing resolution settle the matter before the type is looked at: the slot
    // becomes independent and its views are fitted one by one. m_useSeriesWindow keeps its earlier
    // value on this path.
    if (!consistent) {
        if (container) {
            container->m_syncZoomAndCenter = false;
            container->resetAllViewsToOptimal();
            write(LogManager::Info,
                  QStringLiteral("[Viewer2DPage] 分辨率不一致，设置容器独立模式: %1").arg(container->getSeriesId()));
            if (isActive)
                syncUIFromActiveContainer();
        }
        return;
    }
    const SeriesLinkageManager::SeriesType type = m_linkageManager->getSeriesType(series, images);
    QString description = SeriesLinkageManager::getSeriesTypeDescription(type);
    bool linked = true;
    switch (type) {
    case SeriesLinkageManager::OriginalScan:
        m_useSeriesWindow = true;
        break;
    case SeriesLinkageManager::Reconstructed:
    case SeriesLinkageManager::Screenshot:
        m_useSeriesWindow = false;
        linked = false;
        break;
    default:
        // For any other type the number of images decides. With two or more the series is handled
        // like an original scan and uses the series window; with one or none it does not. The slot
        // stays linked in both cases, since linked was set to true above.
        if (images.size() >= 2) {
            m_useSeriesWindow = true;
            description = QStringLiteral("原始扫描序列(基于图像数量判断)");
        } else {
            m_useSeriesWindow = false;
        }
        break;
    }
    if (!container)
        return;
    container->m_syncZoomAndCenter = linked;
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 设置容器联动模式: %1, sync=%2, type=%3")
                                .arg(container->getSeriesId())
                                .arg(linked ? 1 : 0)
                                .arg(description));
    if (!linked)
        container->resetAllViewsToOptimal();
    // Comes after the flag and the reset so that the controls pick up the final state. A slot in
    // the background needs no refresh, as the controls show the active one.
    if (isActive)
        syncUIFromActiveContainer();
}

// ---------------------------------------------------------------------------------------------
// Linked view changes

void Viewer2DPage::onSubViewWindowChanged(int width, int center)
{
    // m_isSyncing breaks a loop: the grid's windowChanged signal leads here, and setting the
    // window on the grid can emit it again. The signal is delivered directly within the same
    // thread, so the echo arrives while the flag is still set and returns at once.
    if (m_isSyncing || !m_main2DView)
        return;
    SeriesViewContainer* c = m_main2DView->getActiveContainer();
    if (!c || !c->isSyncZoomAndCenter() || !m_slicer)
        return;
    m_isSyncing = true;
    m_main2DView->setWindowWidthCenter(width, center);
    m_isSyncing = false;
    showWindowPresetOfActiveView();
}

void Viewer2DPage::onSubViewZoomChanged(double zoom)
{
    if (m_isSyncing || !m_main2DView)
        return;
    SeriesViewContainer* c = m_main2DView->getActiveContainer();
    if (!c || !c->isSyncZoomAndCenter())
        return;
    // No flag is set here because syncZoomToAllViews raises it around the grid call. The null view
    // is fine, as that parameter is not used.
    syncZoomToAllViews(nullptr, zoom);
}

void Viewer2DPage::onSubViewOffsetChanged(int offsetX, int offsetY)
{
    if (m_isSyncing || !m_main2DView)
        return;
    SeriesViewContainer* c = m_main2DView->getActiveContainer();
    if (!c || !c->isSyncZoomAndCenter())
        return;
    syncOffsetToAllViews(nullptr, offsetX, offsetY);
}

// Applies the window without asking whether the active slot is linked; that decision is left to
// the caller. The flag keeps onSubViewWindowChanged from answering the grid's own signals in the
// meantime.
void Viewer2DPage::syncWindowToAllViews(SlicerView* view, int width, int center)
{
    Q_UNUSED(view);
    if (!m_main2DView || !m_slicer)
        return;
    m_isSyncing = true;
    m_main2DView->setWindowWidthCenter(width, center);
    m_isSyncing = false;
}

void Viewer2DPage::syncZoomToAllViews(SlicerView* view, double zoom)
{
    Q_UNUSED(view);
    if (!m_main2DView)
        return;
    m_isSyncing = true;
    m_main2DView->setZoom(zoom);
    m_isSyncing = false;
    write(LogManager::Info, QStringLiteral("缩放已联动: %1").arg(QString::number(zoom, 'g', -1)));
}

void Viewer2DPage::syncOffsetToAllViews(SlicerView* view, int x, int y)
{
    Q_UNUSED(view);
    if (!m_main2DView)
        return;
    m_isSyncing = true;
    m_main2DView->setOffset(x, y);
    m_isSyncing = false;
    write(LogManager::Info, QStringLiteral("平移已联动: X=%1, Y=%2").arg(x).arg(y));
}

// ---------------------------------------------------------------------------------------------
// Multi-series boxes

void Viewer2DPage::onMultiSeriesLayoutChanged(int index)
{
    if (!m_main2DView || index < 0 || !m_multiSeriesLayoutCombo)
        return;
    // The mode comes from the item's data, since positions and modes differ: the fifth item, at
    // index 4, carries mode 6.
    const auto mode = MultiSeriesLayoutMode(m_multiSeriesLayoutCombo->currentData(Qt::UserRole).toInt());
    m_main2DView->setLayoutWithAutoAdjust(mode);
    const bool multi = mode != MultiLayout_Single;
    updateMultiSeriesLinkageStyle(multi);
    // The grid must already have its new layout here. This box is not blocked, so a changed index
    // runs onMultiSeriesLinkageChanged, which puts the box back to 0 if the grid still reports the
    // single layout.
    if (m_multiSeriesLinkageCombo)
        m_multiSeriesLinkageCombo->setCurrentIndex(multi ? 1 : 0);
    LinkageSettings settings;
    settings.syncPage = multi;
    m_main2DView->setLinkageSettings(settings);
    showWindowPresetOfActiveView();
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 多序列布局切换: %1, 联动: %2")
                                .arg(m_multiSeriesLayoutCombo->currentText(),
                                     multi ? QStringLiteral("启用") : QStringLiteral("禁用")));
}

void Viewer2DPage::onMultiSeriesLinkageChanged(int index)
{
    if (!m_main2DView || index < 0 || !m_multiSeriesLinkageCombo)
        return;
    if (m_main2DView->getLayoutMode() == MultiLayout_Single) {
        // If this changes the index, the slot runs once more from inside the call. That inner run
        // finds the index already at 0, so its own setCurrentIndex emits nothing and the recursion
        // ends.
        m_multiSeriesLinkageCombo->setCurrentIndex(0);
        write(LogManager::Warning, QStringLiteral("[Viewer2DPage] 单序列模式下无法启用多序列联动"));
        return;
    }
    const bool on = m_multiSeriesLinkageCombo->currentData(Qt::UserRole).toInt() == 1;
    LinkageSettings settings;
    settings.syncPage = on;
    m_main2DView->setLinkageSettings(settings);
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 多序列联动: %1")
                                .arg(on ? QStringLiteral("启用") : QStringLiteral("禁用")));
}

// The opposite direction to onMultiSeriesLinkageChanged: the grid's page linkage is shown in the
// box, blocked so that it is not applied again. In the single layout the box is left as it is.
void Viewer2DPage::syncLinkageComboFromGrid()
{
    if (!m_main2DView || !m_multiSeriesLinkageCombo || m_main2DView->getLayoutMode() == MultiLayout_Single)
        return;
    const QSignalBlocker blocker(m_multiSeriesLinkageCombo);
    m_multiSeriesLinkageCombo->setCurrentIndex(m_main2DView->getLinkageSettings().syncPage ? 1 : 0);
}

void Viewer2DPage::setMultiSeriesLayout(MultiSeriesLayoutMode mode)
{
    if (!m_main2DView)
        return;
    m_main2DView->setMultiSeriesLayout(mode);
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 设置多序列布局: %1").arg(getLayoutModeName(mode)));
}

// ---------------------------------------------------------------------------------------------
// Series window

void Viewer2DPage::calculateSeriesWindowLevel()
{
    // Three sources are tried in order: the window stored in the first image, the value range over
    // all images, then the first image's modality defaults. An empty series gives 0 and 0, which
    // applySeriesWindowLevel takes as no window.
    if (!m_slicer || m_slicer->GetSlicerNum() == 0) {
        m_windowWidth = m_windowCenter = 0.0;
        return;
    }
    DBDataset* first = m_slicer->GetSlicer(0);
    double width = 0.0;
    double center = 0.0;
    if (first && first->GetWindowLevelFromDICOM(width, center)) {
        m_windowWidth = width;
        m_windowCenter = center;
        return;
    }
    bool any = false;
    double low = 0.0;
    double high = 0.0;
    for (int i = 0; i < m_slicer->GetSlicerNum(); ++i) {
        DBDataset* image = m_slicer->GetSlicer(i);
        double mn = 0.0;
        double mx = 0.0;
        if (image && image->GetMinMaxValues(mn, mx)) {
            // The first image with values sets both bounds instead of being compared with the
            // initial 0. Otherwise a series ranging from 100 to 300 would get a low of 0 and too
            // wide a window.
            low = any ? std::min(low, mn) : mn;
            high = any ? std::max(high, mx) : mx;
            any = true;
        }
    }
    if (any) {
        // The window spans the whole range. Images covering -1000 to 400 and -200 to 3000 give low
        // -1000 and high 3000, so width 4000 and centre 1000.
        m_windowWidth = high - low;
        m_windowCenter = (high + low) / 2.0;
    } else if (first) {
        m_windowWidth = first->GetModalityDefaultWindowWidth();
        m_windowCenter = first->GetModalityDefaultWindowCenter();
    }
}

// Expects calculateSeriesWindowLevel to have run for the series, as it uses the stored result.
// Only a linked slot takes the window, so views adjusted separately in an independent slot are
// kept. The conversion to int drops fractions: a centre of 40.5 is applied as 40.
void Viewer2DPage::applySeriesWindowLevel(SeriesViewContainer* container)
{
    if (!m_main2DView || m_windowWidth <= 0)
        return;
    SeriesViewContainer* c = container ? container : m_main2DView->getActiveContainer();
    if (m_useSeriesWindow && c && c->isSyncZoomAndCenter())
        c->setWindowWidthCenter(int(m_windowWidth), int(m_windowCenter));
    showWindowPresetOfActiveView();
}
