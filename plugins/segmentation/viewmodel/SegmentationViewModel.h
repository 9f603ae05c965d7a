// SegmentationViewModel: the model object of the segmentation plug-in.
//
// Sits between the plug-in's widgets and drawing tools, which call its operations and listen to
// its signals, and the data: the mask list (MaskManager), the AI engine (AISegEngine) and the
// host's view container (MainView: three MPR views and the 3D view). It holds the tool state and
// carries every editing operation: mask editing with one undo step per edit, the 3D view's
// scalpel, region picks and mask transfers, and the coupling of the views (cross lines, the
// cross-point sphere, the focus point, the low-grey transfer function).
//
// Every user-visible result is a text sent through statusMessage. No operation opens a window:
// the two three-button questions of the 3D mask transfers go to the question the panels install
// (setThreeWayQuestion), and the region pick announces its run (regionPickStarted and
// regionPickFinished) for the panels' progress box. Everything runs on the GUI thread, but for
// the edits of a whole study's mask, whose algorithms run on the background pool (runMaskEdit).
#pragma once

#include "AISegEngine.h"
#include "LabelMapReader.h"
#include "MaskImageSupport.h"

#include <QDateTime>
#include <QList>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QObject>
#include <QString>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class DBVolume;
class MainView;
class MaskManager;
class MPRView;
class View3DWidget;
class vtkPolyData;

class SegmentationViewModel : public QObject
{
    Q_OBJECT
public:
    // Many masks added or removed in one go (a series' saved masks restored, a label map's
    // labels imported): while one lives, whoever shows the list or reports the count waits for
    // bulkMaskChangeFinished instead of acting on each mask (a pass over every row, a read of
    // the status, per mask). Nested scopes make one change.
    class BulkMaskChange
    {
    public:
        explicit BulkMaskChange(SegmentationViewModel* model);
        ~BulkMaskChange();
        BulkMaskChange(const BulkMaskChange&) = delete;
        BulkMaskChange& operator=(const BulkMaskChange&) = delete;

    private:
        QPointer<SegmentationViewModel> model;
    };

    enum ToolType {
        TOOL_NONE = 0,
        TOOL_BRUSH_ADD = 1,
        TOOL_BRUSH_SUBTRACT = 2,
        TOOL_PICK_ERASE = 3,
        TOOL_PICK_KEEP = 4,
        TOOL_2D_PICK_ERASE = 5,
        TOOL_2D_PICK_KEEP = 6,
        TOOL_DELETE_COMPONENT = 7,
        TOOL_KEEP_COMPONENT = 8,
        TOOL_CONTOUR_ADD = 9,
        TOOL_CONTOUR_SUBTRACT = 10,
        TOOL_AI_BBOX = 11,
        TOOL_AI_POINT = 12,
        TOOL_AI_PAINT = 13,
    };
    Q_ENUM(ToolType)

    explicit SegmentationViewModel(QObject* parent = nullptr);
    ~SegmentationViewModel() override;

    // MPR view index of MainView::GetMPRView <-> volume axis: view 0 shows axis 2, view 1 axis 1,
    // view 2 axis 0.
    static int axisForView(int viewIndex);
    static int viewForAxis(int axis);
    // The view's slice along its axis: the model-view translation (z for plane mode 0, y for 1,
    // x otherwise) plus 0.5, truncated toward zero.
    static int getMprSliceIndex(MPRView* view);
    // Label of a smoothing strength: "弱" up to 0.5, "中" up to 1.0, "强" above.
    static QString strengthLabel(double strength);

    // Setters and queries.
    void setMainView(MainView* view);
    void setDBVolume(DBVolume* volume);
    void setTool(ToolType tool);
    void setBrushSize(int size);
    void setActiveSliceAxis(int axis);
    void setEditMask(int index);
    bool canMaskUndo() const;
    bool canMaskRedo() const;
    bool canScalpelUndo() const;
    bool canScalpelRedo() const;
    bool isAIReady() const;
    bool propagationSliceForRequest(qulonglong reqId, int& slice) const;
    void resetForNewData();

    // Accessors of the state the drawing tools and panels read.
    MainView* getMainView() const { return mainView; }
    DBVolume* volume() const { return m_volume; }
    MaskManager* maskManager() const { return m_maskManager; }
    AISegEngine* aiEngine() const { return m_aiEngine; }
    ToolType currentTool() const { return m_currentTool; }
    int brushSize() const { return m_brushSize; }
    int getActiveSliceAxis() const { return activeSliceAxis; }
    bool isLowPixMode() const { return lowPixMode; }
    bool isShowCross() const { return showCross; }
    bool isCrossLineVisible() const { return crossLineVisible; }
    bool isFocusPointEnabled() const { return focusPointEnabled; }
    vtkPolyData* getCrossPointSphere() const { return crossPointSphere; }
    int getVRRegionMode() const { return vrRegionMode; }
    void setVRRegionMode(int mode) { vrRegionMode = mode; }
    void requestVRRegionCancel() { vrRegionCancel = true; }
    // False while the running work cannot be stopped: its progress box offers no cancel.
    bool progressCancellable() const { return canCancelProgress; }
    // A three-button question of the 3D mask transfers (text, then the three buttons' texts):
    // 0 for the first button, 1 for the second, 2 for the third (cancel). The panels install it;
    // without one every question is answered with cancel.
    using ThreeWayQuestion =
        std::function<int(const QString& text, const QString& yes, const QString& no, const QString& cancel)>;
    void setThreeWayQuestion(ThreeWayQuestion question) { threeWayQuestion = std::move(question); }
    // Whether a 3D region delete or keep is running (a second one is refused meanwhile).
    bool isVRRegionBusy() const { return vrRegionBusy || floodFillPickRunning; }

    // AI models and prompts (slice-image pixels; plane 0 axial, 1 coronal, 2 sagittal). Each
    // prompt reports its outcome through statusMessage; results arrive in aiPreview. A prompt
    // returns at once: its slice is encoded and decoded on the engine's decode worker, and a
    // newer prompt replaces one still running (the older answer never reaches the preview).
    bool loadAIModels(const QString& modelDir);
    void segmentByBox(int plane, int slice, int xA, int yA, int xB, int yB);
    void segmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative);
    void segmentByPoints(int plane, int slice, const QList<QPointF>& positive, const QList<QPointF>& negative);
    void discardAIResult();
    void clearAIPreview();
    bool hasVolumeData() const;
    // The AI preview (volume grid, 1 where the AI found the target; null when none) and the
    // plane and slice of the prompt it came from.
    vtkImageData* aiPreview() const { return m_aiPreview; }
    int aiPreviewPlane() const { return m_aiPreviewPlane; }
    int aiPreviewSlice() const { return m_aiPreviewSlice; }
    // The slices of the preview's plane its set voxels lie on (anywhere when not known): the
    // answers written into it, or what a replacement of its voxels names.
    const maskforge::WrittenSlices& aiPreviewWrittenSlices() const { return m_aiPreviewWritten; }
    // The preview's voxels were replaced by the caller: their set voxels lie on `written`.
    void setAIPreviewWrittenSlices(const maskforge::WrittenSlices& written) { m_aiPreviewWritten = written; }
    // When the view model last wrote into slice `slice` of the preview's plane (an answer, or the
    // preview made): a number that grows with each write; 0 outside the preview.
    quint64 aiPreviewSliceWrite(int slice) const
    {
        return slice >= 0 && std::size_t(slice) < m_aiPreviewSliceWrites.size()
                   ? m_aiPreviewSliceWrites[std::size_t(slice)]
                   : 0;
    }

    // Propagation of the last result and the whole-volume organ extraction.
    void startPropagation(int deltaN);
    void advancePropagationProgress();
    void cancelPropagation();
    void extractOrgans(float targetSpacing);
    bool isPropagationRunning() const { return propagationRunning; }
    // Whether the open run is an organ extraction (a run without a slice total).
    bool isOrganExtractionRunning() const { return propagationRunning && propagationTotal < 0; }
    // One organ of the extraction's label map as a new mask named `name` ("▸ 提取"), one step of
    // the mask list: MaskManager::addMaskFromOrganLabel, with a study's pass over the map run on
    // the background pool under the progress box without a cancel button. Its index, -1 when
    // there is no such organ, when refused while other mask work runs (a text says so), when the
    // map was cleared meanwhile, or when this object went meanwhile.
    int extractOrganMask(int label, const QString& name);
    // The slice the running propagation starts from (-1 without one), the request id of the
    // running batch propagation (0 without one) and that of the last batch that finished.
    int propagationAnchorSlice() const { return m_propagationAnchorSlice; }
    qulonglong propagationBatchRequest() const { return m_propagationBatchRequest; }
    qulonglong lastPropagationRequest() const { return m_lastPropagationRequest; }
    // The id of the single-slice prompt request whose answer is awaited, else 0. An answer of
    // any other prompt request while one is awaited is stale and dropped, and so is a replaced
    // prompt's answer at any time.
    qulonglong pendingRequestId() const { return m_pendingRequestId; }
    // Whether an answer with this id belongs to a run that ended or was cancelled (dropped).
    bool isStaleRequest(qulonglong reqId) const { return staleRequests.contains(reqId); }
    // True once for a request whose failure or time-out ended a propagation or organ extraction
    // (the request itself is stale from then on): its failure is still to be shown.
    bool takeRunFailure(qulonglong reqId);

    // Mask editing.
    void createMask();
    bool deleteMask(int index);
    void deleteAllMasks();
    void booleanOperation(int indexA, int indexB, int op);
    void acceptInterpolation();
    void acceptInterpolationSlice();
    void dilateEditMask(int kernelSize);
    void erodeEditMask(int kernelSize);
    void smooth3D(double strength);
    void smooth2D(double strength);
    void smoothSlice(double strength, int sliceIndex, int axis);
    void pickErase2D(int x, int y, int z, int axis);
    void pickKeep2D(int x, int y, int z, int axis);
    void pickErase3D(int x, int y, int z);
    void pickKeep3D(int x, int y, int z);
    void undoMaskEdit();
    void redoMaskEdit();

    // 3D view.
    void undoScalpelEdit();
    void redoScalpelEdit();
    bool deleteVRRegion(View3DWidget* view, const double point[3]);
    bool keepVRRegion(View3DWidget* view, const double point[3]);
    void saveVRToMask();
    void updateMaskToVR();

    // Mask and label-map files (SegmentationViewModelFiles.cpp). A file is read by its name's
    // suffix (any case) only when its content is in that format, and becomes masks only when it
    // lies on the loaded volume's grid (dimensions, spacing, origin, direction); a file is
    // written in the format its suffix names (.nii, .nii.gz, .mha, .mhd, .nrrd, .nhdr), other
    // suffixes are refused. Results only; the panel turns them into messages.
    // A whole study's file is read, and its voxels gone through, on the background pool while
    // the call serves events under the progress box without a cancel button (waitWithProgress);
    // while other mask work runs an import is refused with a text. The image readLabelMapInfo
    // read is kept for the import of the same unchanged file that follows it (the label dialog's
    // or importMaskFile), so a file is read once; forgetImportRead lets it go (the dialog was
    // cancelled), as does any other import and a new volume.
    // The labels of a label-map file for the import dialog; empty when the file is not a label
    // map of at least two labels on the volume's grid.
    QList<LabelMapLabel> readLabelMapInfo(const QString& path);
    void forgetImportRead();
    // One mask per chosen label value (names from the side files, else "Label_<value>"); the
    // first becomes editable. The number of masks added.
    int importLabelMapAsMasks(const QString& path, const QList<int>& labelIds, bool clearExisting);
    // The file's image as one mask named after the file; its index, -1 when the file cannot be
    // read, -2 when it lies on another grid than the volume's, -3 when refused while other mask
    // work runs (a text says so) or when this object went meanwhile.
    int importMaskFile(const QString& path);
    bool exportMask(int index, const QString& path);
    // The masks as one 8-bit label image (later masks win where they overlap), optionally with
    // "label_map.json" beside it. Label ids must lie in 1..255; a position naming no mask is
    // dropped with its id. `format` ("nifti", "mha") yields to the path's suffix.
    bool exportLabelMap(const QList<int>& maskIndices, const QList<int>& labelIds, const QString& path,
                        bool writeJson, const QString& format);

    // View coupling.
    void setCrossLineVisible(bool visible);
    void setShowCross(bool show);
    void setFocusPointEnabled(bool enable);
    void setLowPixMode(bool enabled);
    void floodFillPick(const double* point);

signals:
    void bulkMaskChangeStarted();
    void bulkMaskChangeFinished();
    void toolChanged(SegmentationViewModel::ToolType tool);
    void brushSizeChanged(int size);
    void maskListChanged();
    void editMaskChanged(int index);
    void statusMessage(QString message);
    void lowPixModeChanged(bool enabled);
    void showCrossChanged(bool show);
    void crossLineVisibleChanged(bool visible);
    void focusPointChanged(bool enable);
    void maskUpdatedToVR();
    // A 3D region pick runs (title "正在计算删除区域..." or "正在计算保留区域..."): the 3D view is
    // disabled and events are processed until regionPickFinished; requestVRRegionCancel stops it.
    void regionPickStarted(QString title);
    void regionPickFinished();
    void undoRedoStateChanged();
    void maskEditUndoRedoStateChanged();
    void interpolationAvailableChanged(bool available);
    void activeSliceAxisChanged(int axis);
    void aiStateChanged(AISegEngine::EngineState state);
    void aiBatchEncodingProgressChanged(float progress);
    void aiPreviewReady(int sliceIndex);
    void aiPreviewCleared();
    void aiBatchSegmentFinished(QString maskName);
    void aiInferenceFinished(qulonglong reqId, int sliceIndex);
    void aiInferenceFailed(qulonglong reqId, QString reason);
    void aiInferenceTimeout(qulonglong reqId);
    void aiInferenceStarted(qulonglong reqId);
    // dims: three ints (nx, ny, nz), valid during the emission.
    void aiRefineCompleted(QList<uchar> diff3D, const int* dims);
    void propagationProgressChanged(int done, int total);
    void propagationFinished(int totalLayers);
    // An answer of the running batch propagation, written into the shown preview and not yet
    // counted: whoever collects the run's slices has the last one before the run's end.
    void propagationSliceTaken(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    void updateOrganLabelDisplay(vtkImageData* labelMap, QList<int> visibleLabels);
    void clearOrganLabelDisplay();
    // dims: three ints (nx, ny, nz), valid during the emission.
    void componentHighlighted(QList<uchar> diffMask, const int* dims, bool isErase);
    void componentHighlighted2D(QList<uchar> sliceData, int width, int height, int sliceIndex,
                                int sliceAxis, bool isErase);

public slots:
    void onCrossMPRSlicerChanged();
    void onVRFocusPointPicked(const double* position);
    void cleanupCrossPoint();
    void deleteSelectedRegionByScalpel();
    void keepSelectedRegionByScalpel();
    void resetEdit();
    void invertEditMask();
    void onAIInferenceFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    void onAIInferenceFailed(qulonglong reqId, QString reason);
    void onAIInferenceTimeout(qulonglong reqId);
    void onBatchPropagationDone(qulonglong reqId, int successCount, int totalCount);
    void onOrganLabelMapReady(qulonglong reqId, vtkSmartPointer<vtkImageData> labelMap);
    void onOrganExtractProgress(qulonglong reqId, int done, int total);

private:
    enum class PickKind { Erase2D, Keep2D, Erase3D, Keep3D };
    struct MaskEdit;
    // The common steps of an edit of the editable mask: the algorithm makes a new mask from the
    // editable one (which it leaves as it is, so it serves as the state before), the new mask
    // replaces it as one undo step and maskDataModified goes out; then `edit.finish` (texts,
    // highlights). A whole study's mask is edited on the background pool, the panels' progress
    // box standing meanwhile (regionPickStarted, regionPickFinished); the result replaces the
    // mask only if the mask is still the editable one and unchanged, and the edit is not
    // cancelled. One edit at a time: another asked for meanwhile is refused with a text.
    void runMaskEdit(std::shared_ptr<MaskEdit> edit);
    // Runs `algorithm` on the editable mask as one undoable edit, with its texts.
    void editWithAlgorithm(const QString& noMaskText, std::function<vtkImageData*(vtkImageData*)> algorithm,
                           const QString& failureText, const QString& doneText, const QString& progressTitle);
    void pickComponent(PickKind kind, int x, int y, int z, int axis);
    // True, with a text, while a mask edit or a region pick is under way.
    bool refusedWhileMaskWorkRuns();
    // Runs `work` on the background pool with the panels' progress box standing (one such run at
    // a time, see maskEditRunning), then `done` on the GUI thread unless the box was cancelled
    // (a text then) or this object went meanwhile. `work` must not touch this object.
    void runWithProgress(const QString& title, std::function<void()> work, std::function<void()> done);
    // Runs `work` on the background pool with the panels' progress box standing, without its
    // cancel button, and serves events until it is done (the box is application-modal: no edit
    // reaches the masks meanwhile, and the panels' edits are refused); its result, or none when
    // this object went meanwhile.
    std::optional<bool> waitWithProgress(const QString& title, const std::function<bool()>& work);
    // Runs `work` (over `bytes` bytes of masks, a file written or read): for a whole study's,
    // through waitWithProgress, refused with a text (false) while other mask work runs; a
    // smaller one at once. None when this object went meanwhile.
    std::optional<bool> runOffTheGuiThread(qint64 bytes, const QString& title,
                                           const std::function<bool()>& work);
    // The image an import read from its file, with the file's size and times as they were
    // before the read.
    struct ImportRead
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        vtkSmartPointer<vtkImageData> image;
        maskforge::MaskFacts facts; // of `image`'s set voxels, when it was read as one mask
    };
    static ImportRead importStamp(const QString& path);
    // The image kept for `path` when the file is still as it was read (null otherwise), with what
    // is known of its set voxels in `facts`; what was kept is let go either way.
    vtkSmartPointer<vtkImageData> takeImportRead(const QString& path, maskforge::MaskFacts* facts = nullptr);
    // The bytes of masks an import of `path` works over: the volume's voxels (a mask must lie on
    // its grid), else the file's size.
    qint64 importBytes(const QString& path) const;
    void scalpelMode(bool deleteMode);
    // One step back (false) or forward (true) in the 3D view's history, with its texts.
    void scalpelHistoryStep(bool forward);
    bool regionOperation(View3DWidget* view, const double point[3], bool deleteRegion);
    // The main view's 3D view (null without one), its passes over a study's 3D mask run on the
    // background pool under the progress box (runOffTheGuiThread).
    View3DWidget* view3D();
    // 0 Yes, 1 No, 2 Cancel of the three-button question (cancel without an installed question).
    int askThreeWay(const QString& text, const QString& yes, const QString& no, const QString& cancel);
    void connectCrossViews(bool connectThem);
    // AI helpers.
    vtkImageData* volumeImage() const;
    bool medsam2Ready() const;
    bool liteMedSAMReady() const;
    // Display window of a plane's MPR view (centre 40, width 400 without one).
    void displayWindow(int plane, int& centre, int& width) const;
    // Sets to 1 the voxels of slice `slice` of `plane` in `target` where `mask` is non-zero. False
    // (nothing written) when the mask is not the plane's slice size or the slice is outside.
    static bool writeSlice(vtkImageData* target, int plane, int slice, vtkImageData* mask);
    // A zero preview image on the volume image's grid (spacing and origin as given). A sagittal
    // or coronal one has its pages written off the GUI thread: made ahead, or by a worker after.
    vtkSmartPointer<vtkImageData> newPreviewImage(const double* spacing, const double* origin) const;
    // writeSlice into the shown preview, its slice recorded as written when the write took.
    bool writePreviewSlice(int slice, vtkImageData* mask);
    // A new shown preview, none of its slices written yet.
    void startPreview(vtkSmartPointer<vtkImageData> preview);
    void rememberPrompt(const int box[4], int plane, int slice);
    void storePromptGeometry();
    // Queues the MedSAM2 prompt (encoding on a miss of the decode cache, then decoding).
    // A prompt replaces whatever the engine runs: a propagation or organ extraction still under
    // way is cancelled and ends as such (status text, propagationFinished(0)), so it can be
    // started again.
    void cancelRunForPrompt();
    void runMedSAM2Prompt(int plane, int slice, const int box[4], const QList<QPointF>& positive,
                          const QList<QPointF>& negative, const QString& startText);
    // Queues the encoding of the slice and the LiteMedSAM decode of the box (`announce`: say
    // "encoding" once more; `warning`: sent before the start text when not empty).
    void runLiteMedSAMBox(int plane, int slice, const int box[4], bool announce, const QString& warning,
                          const QString& startText);
    // The awaited prompt request becomes stale (a newer prompt or new data replaces it).
    void supersedePendingPrompt();
    // The prompts' common checks (AI ready, volume loaded) and the plane's slice size and count.
    bool promptPreconditions(const QString& notLoadedText, int plane, int& width, int& height,
                             int& count);
    // Ends the open run: its requests become stale, the bookkeeping is reset.
    void endRun();
    bool isRunRequest(qulonglong reqId) const;
    // Cancels the engine's requests and drops the preview, the prompt and the open run (new data).
    void dropAIState();
    void removeCrossSphere(bool render);
    // The device point where the three MPR planes meet; false while a view has no plane or the
    // planes meet in no single point.
    bool crossPointOfPlanes(double out[3]) const;

    MainView* mainView = nullptr;
    // Members read by the drawing tools through the accessors of the same names.
    DBVolume* m_volume = nullptr;
    MaskManager* m_maskManager = nullptr;
    ToolType m_currentTool = TOOL_NONE;
    int m_brushSize = 10;
    int m_bulkMaskChanges = 0;
    int activeSliceAxis = 2;
    std::atomic<bool> vrRegionCancel{false};
    bool canCancelProgress = true;
    ThreeWayQuestion threeWayQuestion;
    int vrRegionMode = 0;
    std::shared_ptr<std::map<qulonglong, int>> propagationRequests;
    QHash<qulonglong, int> pendingSliceRequests;
    bool propagationRunning = false;
    int propagationDone = 0;
    int propagationTotal = 0;
    int m_propagationAnchorSlice = -1;
    qulonglong m_propagationBatchRequest = 0;
    qulonglong m_lastPropagationRequest = 0;
    qulonglong m_pendingRequestId = 0;
    // The awaited prompt runs MedSAM2 (its failure reads "MedSAM2 推理失败").
    bool pendingIsMedSAM2 = false;
    bool lowPixMode = false;
    bool showCross = false;
    bool crossLineVisible = true;
    bool focusPointEnabled = false;
    vtkPolyData* crossPointSphere = nullptr;
    double crossPointColor[3] = {0.0, 0.0, 1.0};
    double crossPointOpacity = 1.0;
    AISegEngine* m_aiEngine = nullptr;
    bool modelsLoading = false;
    vtkSmartPointer<vtkImageData> m_aiPreview;
    maskforge::WrittenSlices m_aiPreviewWritten;
    std::vector<quint64> m_aiPreviewSliceWrites;
    quint64 m_aiPreviewWrites = 0;
    int aiPreviewBox[4] = {0, 0, 0, 0};
    int m_aiPreviewPlane = 0;
    int m_aiPreviewSlice = -1;
    // Requests of runs that ended or were cancelled: their late answers are dropped.
    QSet<qulonglong> staleRequests;
    QSet<qulonglong> unreportedRunFailures; // run requests whose failure the drawer has yet to show
    int aiPreviewDims[3] = {0, 0, 0};
    double aiPreviewSpacing[3] = {0.0, 0.0, 0.0};
    double aiPreviewOrigin[3] = {0.0, 0.0, 0.0};
    bool vrRegionBusy = false;
    bool floodFillPickRunning = false; // a 3D region pick is under way (set before any event turn)
    bool maskEditRunning = false;      // work over a whole study's mask is on the background pool
    ImportRead importRead;             // see readLabelMapInfo
    // Looked up, through a weak pointer, by work delivered from other threads (ThreadHandOff.h).
    std::shared_ptr<SegmentationViewModel*> self = std::make_shared<SegmentationViewModel*>(this);
};
