// Viewer3DPage: the hand-over of a loaded volume. The mask and the MPR views' first slices, with
// their pictures windowed as the views will show them, are made on the load's thread before the
// volume is handed over (where they cannot be, on the GUI thread: the mask written on all cores
// once the MPR views have painted, the slices extracted and windowed there), the views take the
// slices over and are painted once, the 3D view's first frame waits for the MPR views, and the
// modules are given the new data before the previous data goes.
#include "Viewer3DPage.h"
#include "MprViewPainting.h"
#include "Viewer3DPageSupport.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/OrderedParallel.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/RightPanel3DPluginBase.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "data/VolumeLoadWorker.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

using namespace viewer3dpage;

namespace {

// The window the page gives the MPR views for a dataset, and whether the dataset names it.
bool mprWindowOf(DBDataset* dataset, double& width, double& center)
{
    if (dataset->GetWindowLevelFromDICOM(width, center))
        return true;
    width = dataset->GetDefaultWindowWidth();
    center = dataset->GetDefaultWindowCenter();
    return false;
}

} // namespace

// What is made on a load's thread for the volume it hands over, before the hand-over is posted:
// the mask and the MPR views' first slices with their pictures (shared with the connection on
// that thread, which may outlive the page).
class Viewer3DPage::PreparedMask
{
public:
    // How an MPR view stands when the load begins: what its first slice of the new volume
    // depends on besides the volume.
    struct ViewSetting
    {
        bool present = false;
        int mode = 0;
        int slabMode = 0;
        double slabThickness = 0.0;
        bool followsWindow = true;
        double windowWidth = 0.0;
        double windowCenter = 0.0;
    };

    explicit PreparedMask(MainView* views)
    {
        for (int i = 0; views && i < 3; ++i) {
            if (MPRView* view = views->GetMPRView(i)) {
                ViewSetting& setting = m_settings[i];
                setting.present = true;
                setting.mode = view->GetPlaneMode();
                setting.slabMode = view->GetSlabMode();
                setting.slabThickness = view->GetSlabThickness();
                setting.followsWindow = view->IsLinkWiCcChanged();
                setting.windowWidth = view->GetWindowWidth();
                setting.windowCenter = view->GetWindowCenter();
            }
        }
    }

    // On the load's thread: the mask of `volume`, every voxel 1, and the first slices of the MPR
    // views as they stood when the load began, each windowed as the view will show it; all made
    // at once. What cannot be made is left to the hand-over (which logs why the mask cannot).
    void make(vtkImageData* volume, DBDataset* dataset)
    {
        double width = 0.0, center = 0.0;
        mprWindowOf(dataset, width, center);
        vtkSmartPointer<vtkImageData> mask;
        MprFirstSlice slices[3];
        takeSpares(slices);
        for (MprFirstSlice& slice : slices)
            slice.volume = nullptr; // buffers only
        const auto work = [&](int item, int) {
            try {
                if (item == 3) {
                    mask = MaskImage::createFilled(volume, 1);
                    return;
                }
                const ViewSetting& setting = m_settings[item];
                if (!setting.present || setting.mode < 0 || setting.mode > 2)
                    return;
                // The window as the hand-over sets it (whole numbers), or the view's own.
                const double windowWidth = setting.followsWindow ? double(int(width)) : setting.windowWidth;
                const double windowCenter = setting.followsWindow ? double(int(center)) : setting.windowCenter;
                MPRView::PrepareFirstSlice(setting.mode, volume, setting.slabMode, setting.slabThickness,
                                           windowWidth, windowCenter, slices[setting.mode]);
            } catch (...) {
                if (item == 3)
                    mask = nullptr;
                else
                    slices[item] = MprFirstSlice();
            }
        };
        // The mask (last, on all cores) and the slices side by side.
        try {
            OrderedParallel::runInOrder(4, work, [](int) { return true; }, [] { return false; });
        } catch (...) {
            for (int item = 0; item < 4; ++item)
                work(item, 0);
        }
        QMutexLocker lock(&m_mutex);
        m_volume = volume;
        m_mask = mask;
        m_madeOn = mask ? QThread::currentThread() : nullptr;
        for (int i = 0; i < 3; ++i)
            m_slices[i] = std::move(slices[i]);
    }
    QThread* madeOn()
    {
        QMutexLocker lock(&m_mutex);
        return m_madeOn;
    }
    // The buffers of slices shown before (as a view left them in the slice it took over), kept
    // for the slices made next.
    void keepSpares(MprFirstSlice slices[3])
    {
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < 3; ++i)
            m_spares[i] = std::move(slices[i]);
    }
    void takeSpares(MprFirstSlice slices[3])
    {
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < 3; ++i)
            slices[i] = std::move(m_spares[i]);
    }
    // On the GUI thread: the mask made for `volume`, once; null when there is none. The first
    // slices made with it go to `slices` (indexed by plane mode); none when there are none.
    vtkSmartPointer<vtkImageData> take(vtkImageData* volume, MprFirstSlice slices[3])
    {
        QMutexLocker lock(&m_mutex);
        if (!volume || volume != m_volume)
            return nullptr;
        m_volume = nullptr;
        for (int i = 0; i < 3; ++i)
            slices[i] = std::move(m_slices[i]);
        return std::exchange(m_mask, nullptr);
    }

private:
    ViewSetting m_settings[3];
    QMutex m_mutex;
    vtkImageData* m_volume = nullptr; // compared only, never used
    vtkSmartPointer<vtkImageData> m_mask;
    MprFirstSlice m_slices[3];
    MprFirstSlice m_spares[3];
    QThread* m_madeOn = nullptr;
};

void Viewer3DPage::prepareMaskOnLoaderThread(VolumeLoadWorker* worker)
{
    auto prepared = std::make_shared<PreparedMask>(m_mainView);
    if (m_preparedMask) {
        MprFirstSlice spares[3];
        m_preparedMask->takeSpares(spares);
        prepared->keepSpares(spares);
    }
    m_preparedMask = prepared;
    connect(
        worker, &VolumeLoadWorker::volumeAndDatasetReady, worker,
        [prepared](vtkImageData* volume, DBDataset* dataset) {
            if (volume && dataset)
                prepared->make(volume, dataset);
        },
        Qt::DirectConnection);
}

QThread* Viewer3DPage::preparedMaskThread() const
{
    return m_preparedMask ? m_preparedMask->madeOn() : nullptr;
}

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
    double ww = 0.0, wc = 0.0;
    const bool fromDicom = m_dataset && mprWindowOf(m_dataset, ww, wc);
    applyOptimalWindowLevelToMPR(ww, wc, fromDicom);
}

void Viewer3DPage::applyOptimalWindowLevelToMPR(double ww, double wc, bool fromDicom)
{
    if (!m_dataset || !m_mainView) {
        logWarning(QStringLiteral("[3D MPR] 无法应用窗宽窗位：dataset或mainView为空"));
        return;
    }
    if (fromDicom) {
        logInfo(QStringLiteral("[3D MPR] 使用DICOM推荐窗宽窗位: WW=%1, WC=%2").arg(ww, 0, 'g').arg(wc, 0, 'g'));
    } else {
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
    // Made on the load's thread as a rule; here (written once the MPR views have painted) when
    // it could not be made there.
    std::function<void()> fillMask;
    MprFirstSlice firstSlices[3];
    if (vtkSmartPointer<vtkImageData> prepared =
            m_preparedMask ? m_preparedMask->take(volumeData, firstSlices) : nullptr) {
        m_volume->SetMask(prepared);
        logInfo(QStringLiteral("[Viewer3DPage] Mask data created and set"));
    } else if (vtkImageData* mask = createMaskData(volumeData, &fillMask)) {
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
    // Held since the load began; it draws again with the batch's end, from the new volume.
    if (renderView)
        renderView->resume();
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
        // The views take the window set below with their first slices, which are windowed once.
        double ww = 0.0, wc = 0.0;
        const bool fromDicom = mprWindowOf(m_dataset, ww, wc);
        m_mainView->InitializeWithDBVolume(m_volume, static_cast<int>(ww), static_cast<int>(wc), firstSlices);
        if (m_preparedMask)
            m_preparedMask->keepSpares(firstSlices);
        for (int i = 0; i < 3; ++i) {
            if (MPRView* view = m_mainView->GetMPRView(i))
                view->ResetView();
        }
        applyOptimalWindowLevelToMPR(ww, wc, fromDicom);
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
