// Viewer3DPage: the viewer's 3D page.
//
// Left, a side panel: in manager mode a grid of module buttons (one function module open at a
// time in its place), in standalone mode one module; below it the bottom-tools plug-in and an
// exit bar. In the centre the view container. Right, the series browser plug-in with its
// staging area. Which libraries are hosted is read once from "config/viewer3d_plugins.ini" in
// the program folder.
//
// Calls into hosted plug-ins are guarded: a module that throws is logged and left out, so no
// plug-in takes the page down.
//
// Sources: Viewer3DPage.cpp (construction, loading, series switching and load failures),
// Viewer3DPageModules.cpp (module hosting), Viewer3DPageHandOver.cpp (handing a loaded volume to
// the views and modules), Viewer3DPageStaging.cpp (staging); MprViewPainting.h and
// Viewer3DPageSupport.h are internal helpers.
#pragma once

#include "data/LoaderRun.h"
#include "foundation/ZerovaCoreExport.h"
#include "plugin/BottomTools3DPluginBase.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class CPRView;
class DBDataset;
class DBVolume;
class Function3DPluginBase;
class MainView;
class QGridLayout;
class QHBoxLayout;
class QImage;
class QLabel;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QThread;
class QToolButton;
class QVBoxLayout;
class RightPanel3DPluginBase;
class VolumeLoadWorker;
class vtkImageData;

class ZEROVACORE_EXPORT Viewer3DPage : public QWidget
{
    Q_OBJECT
public:
    struct ModuleInfo
    {
        QString dllName;
        QString iconPath;
        QString displayName;
    };

    explicit Viewer3DPage(QWidget* parent = nullptr);
    ~Viewer3DPage() override;

    void loadPlugins();
    void unloadCurrentModule();

    // Builds a volume from the DICOM files on a worker thread and shows it.
    void loadVolumeData(const QStringList& filePaths);
    // The same without progress window and without the new-data notifications of the modules.
    void loadVolumeDataSimplified(const QStringList& filePaths);

    // Parses one [Modules] value (already joined at commas); false when the entry is skipped.
    static bool parseModuleEntry(const QString& value, ModuleInfo* info);

    // Read access for the host and tests.
    bool isStandaloneMode() const { return m_isStandaloneMode; }
    MainView* mainView() const { return m_mainView; }
    QWidget* sidePanel() const { return m_sidePanel; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QPushButton* moduleCloseButton() const { return m_moduleCloseButton; }
    QScrollArea* moduleScrollArea() const { return m_moduleScrollArea; }
    QGridLayout* moduleGridLayout() const { return m_moduleGridLayout; }
    const QList<QToolButton*>& moduleButtons() const { return m_moduleButtons; }
    const QList<ModuleInfo>& moduleInfos() const { return m_moduleInfos; }
    const QMap<QString, Function3DPluginBase*>& loadedModules() const { return m_loadedModules; }
    Function3DPluginBase* currentModule() const { return m_currentModule; }
    BottomTools3DPluginBase* bottomToolsPlugin() const { return m_bottomToolsPlugin; }
    RightPanel3DPluginBase* rightPanelPlugin() const { return m_rightPanelPlugin; }
    QStackedWidget* viewStack() const { return m_viewStack; }
    DBVolume* volume() const { return m_volume; }
    QString studyId() const { return m_studyId; }
    QString currentSeriesId() const { return m_currentSeriesId; }
    QProgressDialog* progressDialog() const;
    bool isLoading() const;

Q_SIGNALS:
    void switchToDataManagementPage();
    void requestReturn();

public Q_SLOTS:
    void setupUI();
    void onVolumeDataReady(vtkImageData* volumeData);
    void onVolumeAndDatasetReady(vtkImageData* volumeData, DBDataset* dataset);
    void onVolumeListReady(QList<vtkImageData*> volumeList);
    void onLoadingProgressUpdated(int current, int total);
    void onLoadingFailed(QString errorMessage);
    void onLoadingFinished();
    void onPluginExitRequested();
    void onPluginHideRequested();
    void onPluginStatusMessage(QString message);
    void onPluginLoadingProgress(int current, int total);
    void onScreenshotCaptured(QImage image, QString description);
    void onScreenshotStoreRequested(QImage image, QString description);
    void onRawDataStoreRequested(QList<short> pixelData, int width, int height,
                                 double windowWidth, double windowCenter, QString imagePosition,
                                 QString imageOrientation, QString pixelSpacing,
                                 double sliceThickness, QString modality,
                                 QString studyInstanceUID, QString sourceSeries,
                                 QString description);
    void onBottomToolsLayoutChanged(int layoutId);
    void onSeriesSwitchRequested(QString seriesId, bool keepCamera);
    void onSeriesSwitchRequestedFast(QString seriesId, bool keepCamera);
    void onSeriesDropped(QString seriesId);
    void onCPRViewCreated(CPRView* cprView);
    void onSeriesPreviewRequested(QString seriesId);
    void onModuleButtonClicked();
    void onManagerExitButtonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The 3D view's render thread draws nothing of the shown volume while a load runs (a frame
    // of it costs seconds of CPU on a software OpenGL); released, the view shows its scene
    // again, the new volume's or, after a failed or cancelled load, the old one's.
    void holdRenderView(bool hold);
    void setupManagerMode();
    void setupStandaloneMode();
    void updateModuleButtonsLayout();
    void showManagerButtons();
    void hideManagerButtons();
    void loadModuleList();
    void loadModule(const QString& dllName);
    void loadFunctionPlugin(const QString& dllName);
    void loadBottomToolsPlugin(const QString& dllName);
    void loadRightPanelPlugin(const QString& dllName);
    void initializeCorevistaSeriesList(Function3DPluginBase* module);
    void unloadPlugins();
    void connectSeriesSwitch(Function3DPluginBase* module);
    bool connectScreenshot(Function3DPluginBase* module);
    // Connects the CPR view's staging menu, when there is one; `connectedLog` is logged then.
    void connectCprStaging(const QString& connectedLog);
    void placeModuleInArea(Function3DPluginBase* module);
    void showOpenModule(Function3DPluginBase* module);
    void applyBottomTabs(Function3DPluginBase* module);
    void forgetModule(Function3DPluginBase* module);
    void invokeOnModule(Function3DPluginBase* module, const char* method,
                        QGenericArgument a0 = QGenericArgument(),
                        QGenericArgument a1 = QGenericArgument());

    // Volume loading.
    void closeProgressDialog();
    void connectViewStaging();
    void connectMenu(QObject* menu, bool withRawData);
    // The right panel's staging widget; null (with `noPanelWarning` logged when the panel is
    // missing) when there is none. With `logLookup` the lookup's result is logged too.
    QObject* stagingWidget(const QString& noPanelWarning, bool logLookup);
    // Gives the MPR views the window (whole numbers) for the dataset and logs it; the second form
    // with the window already found, and whether the dataset names it.
    void applyOptimalWindowLevelToMPR();
    void applyOptimalWindowLevelToMPR(double ww, double wc, bool fromDicom);
    vtkImageData* createMaskData(vtkImageData* volumeData);
    // With `fill`, the mask's voxels are left unwritten: `fill` is set when a mask is returned
    // and writes them (on all cores) when called.
    vtkImageData* createMaskData(vtkImageData* volumeData, std::function<void()>* fill);
    void showLoadWarnings();
    // Ends the previous load, then creates the worker and its thread for a new one, with the
    // connections every load has.
    VolumeLoadWorker* createLoader(const QStringList& filePaths);
    // Makes the mask of the volume `worker` hands over, and the MPR views' first slices of it, on
    // the worker's thread, before the hand-over is posted to this page (whose own would take
    // the GUI thread a while).
    void prepareMaskOnLoaderThread(VolumeLoadWorker* worker);
    // The thread the current load's mask was made on; null when none was made there.
    QThread* preparedMaskThread() const;
    void readSeriesIdentity(const QString& filePath);
    void invokeSelectorLoading(bool loading);
    // Loads a series whose reconstructability was checked (or need not be), optionally telling
    // the open module's series selector that it loads.
    void switchToSeries(const QString& seriesId, bool selectorLoading);

public:
    // Failure and switch decisions (public for the host and tests).
    bool checkSeriesReconstructability(const QString& seriesId, QString& reason);
    QList<QString> getReconstructableSeriesInStudy() const;
    void showLoadFailureDialog(const QString& reason);
    QString showSeriesSelectionDialog(const QList<QString>& seriesIds);
    QStringList failedSeriesIds() const { return m_failedSeriesIds; }

private:
    friend struct Viewer3DPageTestAccess;

    MainView* m_mainView = nullptr;
    QHBoxLayout* m_mainLayout = nullptr;
    QVBoxLayout* m_centralLayout = nullptr;
    QStackedWidget* m_viewStack = nullptr;
    QWidget* m_sidePanel = nullptr;
    QWidget* m_moduleArea = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_moduleCloseButton = nullptr;
    QScrollArea* m_moduleScrollArea = nullptr;
    QWidget* m_moduleGridWidget = nullptr;
    QGridLayout* m_moduleGridLayout = nullptr;
    QWidget* m_exitBar = nullptr;
    QPushButton* m_exitButton = nullptr;

    bool m_isStandaloneMode = false;
    QList<ModuleInfo> m_moduleInfos;
    QList<QToolButton*> m_moduleButtons;
    QMap<QString, Function3DPluginBase*> m_loadedModules;
    Function3DPluginBase* m_currentModule = nullptr;
    BottomTools3DPluginBase* m_bottomToolsPlugin = nullptr;
    QString m_bottomToolsName;
    RightPanel3DPluginBase* m_rightPanelPlugin = nullptr;

    QString m_studyId;
    QString m_currentSeriesId;
    // The series and study of the volume on screen; the ids above name the load in progress.
    QString m_shownSeriesId;
    QString m_shownStudyId;
    QStringList m_failedSeriesIds;

    LoaderRun m_loader{QStringLiteral("Viewer3DPageLoader"), QStringLiteral("Viewer3DPage")};
    // How long a worker that is asked to stop is waited for: before the next load, and when
    // the page goes.
    int m_loadWaitMs = 10000;
    int m_destroyWaitMs = 15000;
    std::atomic<bool> m_loadStopped{true};
    // The user cancelled the running load; its volume, should it still come, is not shown, and
    // the page returns once the load is over (m_volumeDroppedForCancel).
    bool m_loadCancelled = false;
    bool m_volumeDroppedForCancel = false;
    bool m_simplifiedLoad = false;
    bool m_handingOver = false;
    // The mask made on the current load's thread for the volume it hands over.
    class PreparedMask;
    std::shared_ptr<PreparedMask> m_preparedMask;
    QPointer<QProgressDialog> m_progressDialog;
    DBVolume* m_volume = nullptr;
    DBDataset* m_dataset = nullptr;
    vtkImageData* m_volumeData = nullptr;
    QStringList m_loadWarnings;
};
