// SegmentationPanel: the segmentation plug-in's side panel on the view model. Top to bottom: the
// mask table, the context property card with the current tool's parameter page, the AI preview
// drawer, the 3D organ extraction row, the organ result list, the (empty) edit tool widget and
// the 3D edit card. It also creates the bottom tool dock that the host shows under its views and
// fills it with the AI prompt buttons and the edit tool widget's buttons.
//
// The host may re-parent and destroy the dock: the dock and every control moved into it are held
// through guarded pointers, so tool changes, resetTools and new data skip what is gone.
//
// Everything happens in the constructor (building, then wiring) and in handlers connected to the
// AI engine, the view model, the mask manager and the drawer. The engine's result, failure and
// time-out signals are queued, so the view model's own direct handlers run first.
#pragma once

#include "AIPreviewDrawer.h"
#include "AIPreviewPostProcessing.h"
#include "AISegEngine.h"
#include "MaskImageSupport.h"
#include "SegmentationViewModel.h"

#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <deque>
#include <memory>

class BottomToolDock;
class ContextPropertyPanel;
class EditToolWidget;
class MaskListWidget;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class VREditToolWidget;

class SegmentationPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentationPanel(SegmentationViewModel* model, QWidget* parent = nullptr);
    ~SegmentationPanel() override;

    // Every tool button unchecked and the edit controls at their start state (new data).
    void resetTools();

    SegmentationViewModel* getViewModel() const { return viewModel; }
    // The dock while it is alive, else null.
    BottomToolDock* bottomToolDock() const { return bottomDock; }
    BottomToolDock* getBottomToolDock() const { return bottomToolDock(); }
    AIPreviewDrawer* previewDrawer() const { return drawer; }
    AIPreviewDrawer* getAIPreviewDrawer() const { return drawer; }

    // The parts, for the plug-in and for tests.
    EditToolWidget* editTools() const { return editToolWidget; }
    MaskListWidget* maskList() const { return maskListWidget; }
    ContextPropertyPanel* contextPropertyPanel() const { return contextPanel; }
    VREditToolWidget* vrEditTools() const { return vrEditWidget; }
    QPushButton* organExtractButton() const { return organExtractBtn; }
    QPushButton* organSpacingButton() const { return organSpacingBtn; }
    QMenu* organSpacingMenu() const { return organSpacingMnu; }
    QWidget* organSplitButton() const { return organSplit; }
    QScrollArea* organListArea() const { return organList; }
    float organSpacing() const { return organSpacingMm; }
    bool isOrganListShown() const { return organListShown; }
    // The AI prompt buttons in the dock ("AI框", "AI点", "AI涂"); null once the dock is gone.
    QPushButton* aiToolButton(SegmentationViewModel::ToolType tool) const;
    // The AI preview as the panel keeps it: the unprocessed preview volume (null when none) and
    // the slices collected from a propagation.
    vtkImageData* previewBase() const { return previewBaseImage ? previewBaseImage->Get() : nullptr; }
    const QMap<int, vtkSmartPointer<vtkImageData>>& propagationSlices() const { return propagatedSlices; }
    // The image the next post-processing pass writes into, when one is at hand (null otherwise).
    vtkImageData* nextProcessedImage() const { return processedSpare.image.Get(); }
    bool isOrganExtractRunning() const { return organExtractRunning; }
    QWidget* organListContentWidget() const { return organListContent; }
    // Whether every row of the organ list is built (a long list is built a few rows per turn of
    // the event loop).
    bool isOrganListComplete() const { return pendingOrganRows.empty(); }

    // Rebuilds the preview from the unprocessed copy with the drawer's post-processing: keep the
    // largest region and fill holes on the source slice and on every propagated slice, then the
    // dilations and erosions on the source slice.
    void applyPreviewPostProcessing();
    // Emits the overlay signals for the organ rows that are checked.
    void applyOrganLabelFilter();

private slots:
    // AI workflow and organ extraction: the handlers of the connection table.
    void onInferenceFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    void onInferenceFailed(qulonglong reqId, QString reason);
    void onInferenceTimeout(qulonglong reqId);
    void keepPreviewAsNew(int previewMaskId);
    void mergePreviewIntoCurrent(int previewMaskId);
    void discardPreview(int previewMaskId);
    void guardPreviewOnToolChange(SegmentationViewModel::ToolType tool);
    void onPostProcessRequested(AIPreviewDrawer::PostProcessOp op, bool checked);
    void onAIToolButtonClicked(SegmentationViewModel::ToolType tool, bool checked);
    void updateOrganControls(AISegEngine::EngineState state);
    void selectOrganSpacing(QAction* action);
    void startOrganExtraction();
    void showOrganExtractProgress(int done, int total);
    void finishOrganExtraction(int totalLayers);
    void rebuildOrganList();

private:
    void setupUi();
    void buildOrganRow();
    void buildOrganList();
    void newOrganListContent();
    // Builds up to `count` of the organ rows still to come, shown at once; the rest follow at the
    // next turn of the event loop.
    void addOrganRows(int count);
    void createAIButtons();
    void fillDock();
    void connectViewModel();
    // AI workflow helpers (SegmentationPanelAI.cpp).
    bool isBatchAnswer(qulonglong reqId);
    void takePropagatedSlice(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    // Whether a failed or timed-out request goes to the drawer.
    bool takeFailedRequest(qulonglong reqId);
    // `previewVolume` is handed over: the mask manager keeps it as the preview and it is the
    // unprocessed copy as well (neither writes into it). `writtenSlice`: the slice of the
    // preview's plane that holds its voxels, -1 when they may lie anywhere.
    void adoptPreview(vtkSmartPointer<vtkImageData> previewVolume, int sliceIndex, int writtenSlice);
    void closeDecidedPreview();
    // True when the decision on the preview must wait for its pages; `decide` is then called
    // again once they may be there (while that preview is still pending).
    static constexpr int kPagesWaitMs = 30;
    bool decisionWaitsForPages(int previewMaskId, void (SegmentationPanel::*decide)(int));
    // True when a post-processing pass of the preview must wait for pages (it is then applied
    // again once they may be there); makes the image the pass will fill when it needs one.
    bool passWaitsForPages(vtkImageData* base);
    bool passWaiting = false;
    void deferDiscard(int previewMaskId, bool thenToolNone);
    bool askDiscardPreview(const QString& text);
    // Organ controls and list helpers (SegmentationPanelOrgans.cpp).
    bool organModelReady() const;
    QString organModeWord() const;
    QString organSpacingToolTip() const;
    void setOrganControlsEnabled(bool enabled);
    void endOrganExtraction();

    SegmentationViewModel* viewModel = nullptr;
    EditToolWidget* editToolWidget = nullptr;
    MaskListWidget* maskListWidget = nullptr;
    ContextPropertyPanel* contextPanel = nullptr;
    QPointer<BottomToolDock> bottomDock;
    AIPreviewDrawer* drawer = nullptr;
    VREditToolWidget* vrEditWidget = nullptr;
    QPushButton* organExtractBtn = nullptr;
    QPushButton* organSpacingBtn = nullptr;
    QMenu* organSpacingMnu = nullptr;
    QWidget* organSplit = nullptr;
    float organSpacingMm = 3.0f;
    bool organExtractRunning = false;
    QScrollArea* organList = nullptr;
    QWidget* organListContent = nullptr;
    QVBoxLayout* organListLayout = nullptr;
    QLabel* organListTitle = nullptr;
    // The organ list's rows still to build (labels, largest first), what their volumes are read
    // from, and the timer of the next part.
    std::deque<int> pendingOrganRows;
    maskforge::LabelVoxelCounts organRowCounts{};
    double organRowVoxelMl = 0.0;
    QTimer* organRowTimer = nullptr;
    bool organListShown = false;
    QVBoxLayout* mainLayout = nullptr;
    quint64 seenBatchRequestId = 0;
    // The single-slice answer the view model took last (its preview is built from it).
    quint64 acceptedPromptRequest = 0;
    QMap<int, vtkSmartPointer<vtkImageData>> propagatedSlices;
    // State shared by the AI workflow's handlers: the unprocessed 3D image of the current
    // preview, the last AI tool chosen, and a flag that silences the prompt of one tool change
    // the panel causes itself.
    std::shared_ptr<vtkSmartPointer<vtkImageData>> previewBaseImage;
    // The slice of the AI plane the unprocessed image was written on (-1: any).
    int previewBaseSlice = -1;
    // The slices the mask manager's preview holds set voxels on (anywhere when not known), for
    // the preview image recorded beside them (compared by address, never read).
    maskforge::WrittenSlices previewWritten;
    const vtkImageData* previewWrittenImage = nullptr;
    // previewWritten while the manager's preview is the image it was recorded for, else anywhere.
    maskforge::WrittenSlices writtenOfPreview() const;
    // The facts of the manager's preview when a pass made it (else not known).
    maskforge::MaskFacts factsOfPreview() const;
    // The post-processed image the mask manager holds as its preview (as post-processing made
    // it), and the one it held before, which the next pass writes into once nobody else holds it.
    PostProcessedPreview processedHeld;
    PostProcessedPreview processedSpare;
    void dropProcessedImages();
    // Names the current preview for the slabs of its passes (grows with each preview taken).
    quint64 previewSerial = 0;
    // What the last pass wrote into the shown preview, by slice of its plane, and the view
    // model's write of that slice then: a slice it has not written since holds that slab.
    std::vector<std::shared_ptr<const PreviewSlab>> shownSlabs;
    std::vector<quint64> shownSlabWrites;
    std::vector<const PreviewSlab*> shownHolds() const;
    void recordShown(const PostProcessedPreview& processed);
    // While a propagation runs, a spare for the next pass is made ahead when none is left, its
    // memory backed off the GUI thread before the answer that writes it arrives.
    void prepareProcessedSpare();
    std::shared_ptr<int> lastAITool;
    std::shared_ptr<bool> suppressToolPrompt;
    // The AI prompt buttons, moved into the dock.
    // The AI row's buttons with their tools, in the tool table's order.
    QList<QPair<SegmentationViewModel::ToolType, QPointer<QPushButton>>> aiButtons;
    QWidget* editToolContainer = nullptr;
};
