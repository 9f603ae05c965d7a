// QuorvelWorkPage: the second page of the main window, where one series is segmented.
//
// Left column: the segmentation plug-in (loaded once, at construction, through the core's
// PluginManager under the configured name; an error label in its place when it cannot be
// loaded), the status line, the complete/reopen button and the bar with "返回数据管理" and the
// export menu. Right column: the core's view container (three MPR views and the 3D view) and the
// plug-in's bottom tool dock.
//
// Opening a series (QuorvelWorkPageLoad.cpp): the series is read on a worker thread behind a
// window-modal progress dialog; the volume gets an all-ones mask, is shown in the views with
// plane rotation off and is handed to the plug-in. The masks saved for the series are then read
// on a thread of the page (their files checked, those on another grid set aside) while the views
// page and paint, and handed to the plug-in in one step, which takes the images over. Until
// then saves are held back (an edit made meanwhile is saved after the hand-over, together with
// the restored masks), completing and exporting wait, and leaving the page or opening another
// series drops the read, or, when something was edited meanwhile, finishes it first. Results of
// a load or a read that was replaced are dropped (each has its number).
//
// Saving (QuorvelWorkPageSave.cpp): the plug-in's signals, a 500 ms debounce after edits and the
// periodic auto-save start saves; masks are copied on the GUI thread into spare images made ahead
// on a thread of the page, and written on the page's saving pool, one save at a time; the written
// copies are the next save's spares; every save carries its series id and its result goes
// to that series. A failed save keeps the changes marked unsaved, so the next trigger retries.
// Opening another series or destroying the page first waits for the running save and saves what
// is pending; leaving the page or completing the series waits for the save (asynchronously).
//
// Status (QuorvelWorkPageStatus.cpp): the series' segmentation status follows the masks (first
// mask, last mask removed, any change of a completed series), the complete/reopen button, the
// contribute prompt, and the status line with its short coloured messages.
//
// Teardown: the loader is asked to stop and waited for (never terminated), pending edits are
// saved, the plug-in is given no volume, the view container goes, then the plug-in and its bottom
// dock are deleted and the library unloaded, and only then the volumes are freed. A volume the
// views were shown is kept until they are given the next one or destroyed.
//
// GUI thread only.
#pragma once

#include "data/LoaderRun.h"
#include "storage/QuorvelDataManager.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QStringList>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class DBDataset;
class DBVolume;
class Function3DPluginBase;
class MainView;
class QLabel;
class QMenu;
class QProgressDialog;
class QPushButton;
class QSplitter;
class QThread;
class QTimer;
class QVBoxLayout;
class VolumeLoadWorker;
namespace MaskImage {
class FilledAhead;
}
class ExportWorker;
class VolumeExportWorker;
class vtkImageData;

class QuorvelWorkPage : public QWidget
{
    Q_OBJECT
public:
    // Hosts the plug-in named by the workstation configuration ("Plugin/DLL") and auto-saves at
    // its interval.
    explicit QuorvelWorkPage(QWidget* parent = nullptr);
    // Hosts the plug-in library `pluginName` instead, auto-saving every `autoSaveMs` (0: never).
    QuorvelWorkPage(const QString& pluginName, int autoSaveMs, QWidget* parent = nullptr);
    ~QuorvelWorkPage() override;

    // Starts opening the series and returns at once. A series already open is saved first
    // (the running save waited for, pending edits written); when that fails the user is asked,
    // and false means the page kept the open series.
    bool loadSeries(const QString& seriesId);

    // The series open (or being opened) on the page; empty when none.
    QString seriesId() const { return currentSeriesId; }
    bool dataLoaded() const { return isDataLoaded; }
    // Whether the saved masks of the series shown are still being read (not yet in the plug-in).
    bool loadingMasks() const { return maskRead.running; }
    bool saving() const { return isSaving; }
    bool hasUnsavedChanges() const { return hasPendingChanges; }
    Function3DPluginBase* hostedPlugin() const { return plugin; }
    MainView* viewContainer() const { return mainView; }
    DBVolume* currentVolume() const { return volume; }
    QString statusText() const;

    // Shows `text` in the status line for 3 s, green when ok, red otherwise; while a notice about
    // the status is shown, after it.
    void showSaveStatus(const QString& text, bool ok);
    // A notice about the series' status: readable for 3 s, neither replaced by the short
    // messages arriving meanwhile (they follow it) nor by the status text.
    void showStatusNotice(const QString& text, bool ok);
    // Status line, complete button and export actions from the stored status.
    void updateStatusLabel();
    // The thank-you dialog after completion; true when the user chose to contribute.
    bool showContributePrompt(QWidget* parent);

Q_SIGNALS:
    void returnToDataPageRequested();
    void contributeRequestedAfterComplete(QString seriesId);

public Q_SLOTS:
    void onReturnClicked();
    void onVolumeDataReady(vtkImageData* volumeData, DBDataset* dataset);
    void onVolumeLoadFailed(QString errorMsg);
    void onLoadProgressUpdated(int processed, int total);
    void onLoadProgressMessage(QString message);
    void onMaskStructuralChanged(int index);
    void onMaskStructuralChanged();
    void onSaveSingleMask(int index);
    void onSaveFinished();
    void onSingleSaveFinished();
    // "导出数据": the export of the open series.
    void onExportOriginal();
    // "贡献数据": the upload of the open series.
    void onContributeClicked();

private Q_SLOTS:
    void onMaskPropertyChanged();
    void onMaskCountChanged(int count);
    void onCompleteClicked();
    void onPluginStatusMessage(const QString& message);

private:
    friend class QuorvelWorkPageTest;

    // Contribution of the open series: the upload dialog, run modally (QuorvelWorkPageUpload.cpp).
    void runUploadDialog();

    // Copying: a full save's copies being made in parts (startSaveCopying), its files not yet.
    enum class SaveKind { None, Full, Single, Copying };

    void setupUI();
    void loadPlugin(QVBoxLayout* leftLayout);
    void connectPlugin();
    void showExportMenu();

    // Loading (QuorvelWorkPageLoad.cpp).
    void startLoad(const QString& format, const QStringList& files);
    void stopLoad(int waitMs);
    void closeLoadDialog();
    // The saved masks of the series as read on the page's mask thread (QuorvelWorkPageLoad.cpp).
    struct SavedMasks;
    // Reads the saved masks of the series just shown on the mask thread (at once when its
    // folder holds none) and hands them over when read.
    void startMaskRead(vtkImageData* volumeData, const QJsonObject& segData);
    // Hands what was read to the plug-in in one step, then the status correction, the status
    // line and auto-save of a finished load.
    void handOverMasks(SavedMasks& read);
    static std::shared_ptr<SavedMasks> readSavedMasks(const QString& seriesId, vtkImageData* grid,
                                                      const QJsonObject& segData, bool forPlugin);
    // A running mask read waited for and handed over now: something was edited while it ran,
    // and a save must take the restored masks too.
    void finishMaskReadNow();
    // A running mask read of a series being left: what it delivers is freed unused.
    void dropMaskRead();
    // Tells the user which saved mask files could not be used and under which name each was
    // kept (the status log and a notice box that does not block the page).
    void noticeSetAsideMasks(const QList<MaskLoadReport::SetAside>& files);
    void startAutoSave();
    // Takes the page's volume out of the views and the plug-in; freed once the views hold
    // another volume or are gone.
    void retireVolume();
    void freeRetiredVolumes();

    // Saving (QuorvelWorkPageSave.cpp).
    void saveCurrentSeg();
    void startDebounce();
    // Keeps images on the volume's grid ready for the next save's copies, one per mask and one
    // for a mask added before it (at most kSpareCopiesKept), allocated and their pages written on
    // a pool thread, so that a save copies the masks into memory already there instead of
    // faulting in fresh pages on the GUI thread (the costly part of a copy). A save's copies
    // become spares again once written; the rest are made while it writes, so that a mask added
    // right after it finds its spare.
    // Makes spare images ahead on the spares' thread: one per mask and one for a mask added
    // next, kSpareCopiesKept at most, or `wanted` when more are wanted for one export.
    void prepareSaveCopies(int wanted = 0);
    // A save's or an export's copy of a mask, kept as a spare once written: `image` holds what
    // the mask `of` held when its modification time was `version` (maskVersion); `of` is null
    // for an image made ahead that holds nothing yet. `of` names the mask and is never followed:
    // the mask may be gone (a copy travels to the saving threads, and masks are freed there), and
    // an image made later at its address has a later modification time than `version`.
    struct MaskCopy
    {
        vtkSmartPointer<vtkImageData> image;
        const vtkImageData* of = nullptr;
        vtkMTimeType version = 0;
        // The copy of a mask known to hold only zeros: its pages were never written, so it is
        // no spare (a copy into it would fault them in).
        bool blank = false;
    };
    // The masks that the series' published folder holds as they are now, each with its file
    // (written by a save, or read when the series opened, unchanged since): a full save takes
    // their files over instead of copying and writing them again. Keys are never followed, as
    // MaskCopy::of; an entry holds only while its mask's version is the one recorded.
    struct MaskOnDisk
    {
        vtkMTimeType version = 0;
        KeptMaskFile file;
    };
    QHash<const vtkImageData*, MaskOnDisk> masksOnDisk;
    // The running save, mask by mask in its order: which mask each file holds, at which version.
    QList<std::pair<const vtkImageData*, vtkMTimeType>> savingVersions;
    int savingKeptCount = 0; // masks of the running full save taken over from their files
    bool saveAgainWhole = false; // the last full save failed on a file taken over: make it again
    // The places in `masks` whose published files hold them as they are now.
    QHash<int, KeptMaskFile> keptMaskFiles(const QList<std::pair<QString, vtkImageData*>>& masks) const;
    // After a save of the open series: the files it published hold the masks of savingVersions.
    void rememberSavedMasks(const QStringList& files);
    // At the hand-over of masks read from the folder, before anything else touches them.
    void rememberRestoredMasks(const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& masks,
                               const QList<KeptMaskFile>& files);
    // The spare images ready now (a preparation that finished adds its images).
    QList<MaskCopy>& readySpareCopies();
    // Lets the spare images go, off the GUI thread, and forgets which masks the folder holds
    // (the grid changes or the series is left).
    void dropPreparedCopies();
    // Takes the copies the finished save wrote as spares and tops the spares up.
    void keepWrittenCopies();
    // Takes written copies made for the series `madeFor` as spares (while it is open and not
    // being left) and tops the spares up; the rest go off the GUI thread.
    void keepAsSpares(QList<MaskCopy>&& written, const QString& madeFor);
    using MaskCopies = QList<std::pair<QString, MaskCopy>>;
    // Deep copies of `masks`, some or all of the plug-in's masks `current`: a spare that holds a
    // mask as it is now serves as its copy without copying (a structural change saves every
    // mask, most of them unchanged since their last save); the others are copied into a ready
    // spare image of their size where one is left (first one that holds none of `current` as it
    // is now), else anew. An empty image stands for a mask without one. Throws std::bad_alloc.
    MaskCopies copyMasks(const QList<std::pair<QString, vtkImageData*>>& masks,
                         const QList<std::pair<QString, vtkImageData*>>& current);
    // The image that takes the copy of `image` as copyMasks chooses it: `copied` when it holds the
    // copy already (a spare holding the mask as it is now, a blank copy), else a spare it can be
    // copied into, else none (a copy into fresh memory is needed).
    MaskCopy takeCopyTarget(vtkImageData* image, const QList<std::pair<QString, vtkImageData*>>& current,
                            bool& copied);
    // `copy` (taken by takeCopyTarget) holding `image` as it is now: copied into at once unless
    // it holds the copy already (`copied`), or a copy into fresh memory. Throws std::bad_alloc.
    MaskCopy completeCopy(vtkImageData* image, MaskCopy copy, bool copied);
    // Changes with every change of the mask's voxels, grid or field data.
    static vtkMTimeType maskVersion(vtkImageData* mask);
    // A full save whose copies are made in parts of saveCopyChunkBytes, one per turn of the event
    // loop, so that the window answers between them: every mask the plug-in reports (held until
    // saved), its version when the copy began, and its copy (the kept ones taken over from their
    // files). Between parts nothing may have written into any of them (their versions unchanged),
    // else the save is given up and made again after the usual pause.
    struct SaveCopying
    {
        QList<std::pair<QString, vtkSmartPointer<vtkImageData>>> masks;
        QList<vtkMTimeType> versions;
        QList<MaskCopy> copies;
        QList<bool> toCopy;   // copies still to be written, part by part
        int next = 0;         // the copy being written
        std::size_t done = 0; // its bytes written
        int parts = 0;        // parts written so far
        QHash<int, KeptMaskFile> kept;
        QJsonArray descriptions;
        // The single save of the mask at `single` (its description), or -1 for a full save.
        int single = -1;
        QJsonObject singleDescription;
        quint64 notices = 0; // changeNotices when the copy began
    };
    // What the plug-in told of its masks so far (voxels, list, count), counted: a copy in parts
    // spans no notice.
    quint64 changeNotices = 0;
    std::unique_ptr<SaveCopying> saveCopying;
    QTimer* saveCopyTimer = nullptr;
    std::int64_t saveCopyChunkBytes = std::int64_t(4) << 20;
    // Starts the copies of `masks` (the plug-in's, `kept` taken over) in parts; false when they
    // are to be made at once: saves that must end now (flushes), copies small enough, or a mask
    // without a spare of its size (the images taken go back to the spares).
    // With `single` >= 0, the single save of the mask at that place of `masks`.
    bool startSaveCopying(const QList<std::pair<QString, vtkImageData*>>& masks,
                          const QHash<int, KeptMaskFile>& kept, const QJsonArray& descriptions,
                          int single = -1, const QJsonObject& singleDescription = QJsonObject());
    void startSingleSave(int index, const QString& name, MaskCopy copy, const QJsonObject& description);
    // Writes parts of the copies, `budget` bytes at most; the save starts once all are written.
    void copySaveParts(std::size_t budget);
    bool saveCopyingCurrent() const;
    void giveUpSaveCopying();
    void returnSaveTargets(SaveCopying&& copying);
    // Lets the copies being made go with their series (no save follows).
    void dropSaveCopying();
    // Starts writing a full save's copies (and the files taken over) on the saving pool.
    void startFullSave(MaskCopies copies, const QHash<int, KeptMaskFile>& kept,
                       const QJsonArray& descriptions);
    // A save of a plug-in that reported no mask images.
    void saveWithoutMasks(bool described, const QJsonArray& descriptions);
    // True when copying `masks` now would fault in more than freshCopyBytesAtOnce of fresh
    // memory here while the spares that would take the copies are being made: the save then
    // waits for them (saveAwaitsSpares), the window answering meanwhile, instead of holding the
    // GUI thread for what the spares' thread is doing anyway. Never while the series is being
    // left or saves are flushed: those save at once.
    // With `makeMissing` (an export of every mask), spares are also made when none are being
    // made and the copies would fault more than that in (`asked` tells): the export waits for them.
    bool copiesAwaitSpares(const QList<std::pair<QString, vtkImageData*>>& masks, bool makeMissing = false,
                           bool* asked = nullptr);
    // For the save starting now: true when its copies of `masks` wait for the spares
    // (copiesAwaitSpares); the save is then not running, its changes pending (saveAwaitsSpares).
    // The changes wait saveSpareWaitMs at most in all: on a machine too busy to make the spares
    // sooner, the save copies into fresh memory rather than leave the edits unsaved longer.
    bool saveWaitsForSpares(const QList<std::pair<QString, vtkImageData*>>& masks);
    bool canSave() const;
    // The end of every save: a follow-up save, or the deferred leave.
    void continueAfterSave(bool ok, bool retry);
    void failSave(const QString& text, bool retry);
    // Waits for the running save and handles its result here.
    void finishRunningSave();
    // Waits for the running save, then writes pending edits; true when nothing is left unsaved.
    // `leaving`: the series is being left, so the save's copies are not kept as spares.
    bool flushSaves(bool leaving = true);
    void applySaveStatusRule(const QString& seriesId, const QJsonArray& masks, bool log);
    void writeSegData(const QString& seriesId, const QJsonArray& masks, const QStringList* maskFiles);

    // Status and leaving (QuorvelWorkPageStatus.cpp).
    bool guardLoaded() const;
    void reopenAfterChange(const QString& logText);
    // Leaves the page now, or after the running or pending save.
    void requestLeave(const QString& contributeSeriesId);
    void finishDeferredLeave();
    void releaseCurrentSeries();
    void setStatusStyle(const QString& color, bool bold);
    void showStatusLine(const QString& text, const QString& color, bool notice);
    bool noticeShowing() const;
    void onStatusLineExpired();
    static constexpr int kStatusLineMs = 3000;
    // What the status line shows besides the status: whether it is a notice, and the short
    // message waiting for its end.
    struct StatusLine {
        bool notice = false;
        QString deferredText;
        QString deferredColor;
    } statusLine;

    QString pluginName;
    int autoSaveIntervalMs = 0;
    Function3DPluginBase* plugin = nullptr;
    QPointer<QWidget> bottomDock;
    QSplitter* splitter = nullptr;
    QWidget* leftPanel = nullptr;
    QWidget* rightPanel = nullptr;
    MainView* mainView = nullptr;
    QLabel* pluginErrorLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* completeButton = nullptr;
    QPushButton* returnButton = nullptr;
    QPushButton* exportMenuButton = nullptr;
    QMenu* exportMenu = nullptr;

    DBVolume* volume = nullptr;
    DBDataset* dataset = nullptr; // the volume's describing image, owned with it
    QList<DBVolume*> retiredVolumes;
    QList<DBDataset*> retiredDatasets;
    QString currentSeriesId;
    bool isDataLoaded = false;
    bool isSaving = false;
    bool hasPendingChanges = false;
    bool isRestoringMasks = false;
    bool pendingReturn = false;
    QString pendingContributeSeriesId;

    QTimer* autoSaveTimer = nullptr;
    QTimer* saveDebounceTimer = nullptr;
    QTimer* statusRestoreTimer = nullptr;

    // Mask saves run on the page's own threads: a long save never holds up the shared pool that
    // Qt also uses to scale images while painting, and painting never delays a save.
    QThreadPool savePool;
    QFutureWatcher<QStringList>* saveWatcher = nullptr;
    // Images being prepared for the next full save's copies (preparedCopiesReady); usable once
    // their preparation finished.
    bool preparingCopies = false;
    // Tops the spares up once a preparation is made (masks counted meanwhile get theirs).
    QFutureWatcher<QList<vtkSmartPointer<vtkImageData>>>* preparedWatcher = nullptr;
    int knownMaskCount = 0; // as the plug-in last reported it
    // A save held back until the running preparation is made (copiesAwaitSpares); the changes
    // stay pending meanwhile and are saved, all masks, as soon as it is.
    bool saveAwaitsSpares = false;
    QElapsedTimer saveWaitingSince; // valid while the pending changes wait for spares
    int saveSpareWaitMs = 3000;
    // Copies into fresh memory up to this size are made at once: faulting that much in costs
    // the GUI thread a few milliseconds, less than a wait.
    qint64 freshCopyBytesAtOnce = qint64(16) << 20;
    // A finished (completed or reviewed) series is edited only with the user's word: the first
    // edit of a mask's voxels or of the mask list asks; kept, the series reopens and remembers
    // where that undo history stood, so that undoing back there gives the finished status back.
    // Saves wait while the question is open.
    struct FinishedEdit {
        bool questionOpen = false; // asked, or to be asked, and not yet answered
        bool asking = false;       // the question on screen
        bool accepted = false;
        bool undoing = false;
        int reopenedFrom = -1; // the status before the edit, -1 when none
        int mask = -1;
        int historyBefore = -1;
    } finishedEdit;
    // The edit asked about: a mask's voxels (its index) or the mask list (kListChange).
    static constexpr int kListChange = -1;
    void askFromEventLoop(int index);
    // A change whose question is still waiting for the event loop, on a series being left: kept
    // and the series reopened, so that it is saved and its status says so.
    void settleUnaskedEdit();
    void askAboutFinishedEdit(int index);
    // Saves what the answered edit left: the one mask, or all of them.
    void saveAfterAnswer(int index);
    // True when the undo just made returned the series to its finished status.
    bool checkUndoOfFinishedEdit(int index);
    int pluginHistoryPosition(int index) const;
    QFuture<QList<vtkSmartPointer<vtkImageData>>> preparedCopiesReady;
    QList<MaskCopy> spareCopies;
    // The images a running save wrote, handed back by its thread once written.
    std::shared_ptr<QList<MaskCopy>> writtenCopies;
    // How many images the running save writes (spares once written).
    int copiesBeingWritten = 0;
    static constexpr int kSpareCopiesKept = 8;
    QFutureWatcher<QString>* singleSaveWatcher = nullptr;
    QJsonArray savingMasksJson;
    int expectedMaskCount = 0;
    int savingMaskIndex = -1;
    SaveKind savingKind = SaveKind::None;
    QString savingSeriesId;
    bool flushing = false;
    bool flushingToLeave = false;

    // Exports of the open series (QuorvelWorkPageExport.cpp): original files on an ExportWorker,
    // a conversion of the volume and of copies of the masks on a VolumeExportWorker, or a label
    // map written by the plug-in. One export at a time; the page's destruction cancels and waits.
public slots:
    void doExportOriginalFormat(QuorvelDataManager* mdm, QString targetDir, bool includeMasks, bool anonymize,
                                int anonLevel);
    void doExportOriginalFormat(QuorvelDataManager* mdm, QString targetDir, bool includeMasks, bool anonymize);
    // `sparesAsked`: called again once the spares it waited for are made, after it had spares
    // made for itself (it asks for them once).
    void doExportWithFormatConversion(QuorvelDataManager* mdm, QString targetDir, QString format,
                                      bool includeImages, bool includeMasks, bool sparesAsked = false);

public:
    bool exportRunning() const;
    // The original-format export; without the images the masks alone (the dialog's images option).
    void exportOriginalFiles(QuorvelDataManager* mdm, const QString& targetDir, bool includeMasks, bool anonymize,
                             int anonLevel, bool includeImages);

private:
    void startExport();
    void exportLabelMapTo(const QString& targetDir, const QList<int>& indices, const QList<int>& labelIds, bool writeJson,
                          const QString& format);
    void stopExportRuns();
    // The closing notice of a successful export: the folder and what was left out.
    void noticeExportDone(const QString& title, const QString& text);
    QPointer<QMessageBox> exportNotice;
    LoaderRun exportRun{QStringLiteral("QuorvelWorkPageExport"), QStringLiteral("QuorvelWorkPage"),
                        QStringLiteral("导出线程未能在%1毫秒内停止，将在其结束后释放")};
    QPointer<QProgressDialog> exportProgressDialog;
    LoaderRun volumeExportRun{QStringLiteral("QuorvelWorkPageVolumeExport"), QStringLiteral("QuorvelWorkPage"),
                              QStringLiteral("导出线程未能在%1毫秒内停止，将在其结束后释放")};
    QPointer<QProgressDialog> volumeExportProgressDialog;
    // A conversion whose mask copies wait for the spares being made (copiesAwaitSpares), its
    // progress dialog up meanwhile; run again once they are.
    std::function<void()> exportAwaitingSpares;
    // An export asked for while edits were being saved or waited to be: its dialog opens at the
    // end of the save that leaves nothing pending (resumeExportAfterSave), the window answering
    // meanwhile; a failed save cancels it.
    bool exportAfterSave = false;
    void resumeExportAfterSave(bool saved);
    // A conversion's masks, copied one per turn of the event loop under its window-modal dialog
    // (a study's masks at once hold the window for a quarter of a second), then written on a
    // worker.
    struct ExportCopies
    {
        QString seriesId;
        QString targetDir;
        QString format;
        vtkSmartPointer<vtkImageData> image;
        QList<std::pair<QString, vtkImageData*>> masks; // to copy, in order
        qsizetype next = 0;
        QList<QPair<QString, vtkSmartPointer<vtkImageData>>> copied;
        QList<MaskCopy> copies;
        // The mask masks[next] being copied in parts of saveCopyChunkBytes, one per turn of the
        // event loop: into `target`, `done` bytes so far, of the mask at `version` with
        // changeNotices at `notices` (a change between the parts has it copied again from its
        // first byte; after kExportCopyRestarts such starts, the rest at once).
        MaskCopy target;
        std::size_t done = 0;
        vtkMTimeType version = 0;
        quint64 notices = 0;
        int restarts = 0;
        int parts = 0; // made so far (diagnostics)
    };
    static constexpr int kExportCopyRestarts = 3;
    std::shared_ptr<ExportCopies> exportCopying;
    void copyNextMaskForExport(const std::shared_ptr<ExportCopies>& run);
    // Copies the next part of `image` (run.masks[run.next], held by the plug-in) into run.target;
    // true once run.target holds the whole mask. Throws std::bad_alloc.
    bool copyExportPart(ExportCopies& run, vtkImageData* image,
                        const QList<std::pair<QString, vtkImageData*>>& current);
    // The image of a copy not finished is a spare again.
    void returnExportTarget(ExportCopies& run);
    void runVolumeExport(const std::shared_ptr<ExportCopies>& run);
    // Drops the conversion waiting for spares or copying its masks, and closes its dialog (the
    // user cancelled, or the series is left).
    void dropAwaitingExport();

    LoaderRun loader{QStringLiteral("QuorvelWorkPageLoader"), QStringLiteral("QuorvelWorkPage")};
    // The running load's volume mask, made on its thread (shared with the connection there).
    std::shared_ptr<MaskImage::FilledAhead> volumeMaskAhead;
    // The read of the saved masks; what a dropped read delivers is freed unused.
    struct MaskRead {
        bool running = false;
        quint64 number = 0;
        QFuture<std::shared_ptr<SavedMasks>> result;
    } maskRead;
    QThreadPool maskReadPool;
    // Makes the spare images for the saves' copies: a thread of their own, never queued behind
    // the shared pool's work (an AI run, thumbnails).
    QThreadPool sparePool;
    QPointer<QProgressDialog> loadProgressDialog;
    QPointer<QMessageBox> setAsideNotice;
};
