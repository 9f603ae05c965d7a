// SegmentationPanel: the AI workflow. Single-slice answers become the preview held by the mask
// manager and shown in the drawer; propagation answers are collected beside it; every
// post-processing pass starts again from the unprocessed copy; the drawer's decisions keep,
// merge or (160 ms later) discard the preview; and a pending preview is guarded against a change
// of tool.
#include "SegmentationPanel.h"

#include "BottomToolDock.h"

#include "AIPreviewAssembly.h"
#include "AIPreviewPostProcessing.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "SegmentationTools.h"

#include "data/DBVolume.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <vtkImageData.h>
#include <vtkWeakPointer.h>

#include <utility>

namespace {

using VM = SegmentationViewModel;

constexpr int kDeferredDiscardMs = 160;
const QString kPreviewName = QStringLiteral("AI_分割");

} // namespace

bool SegmentationPanel::isBatchAnswer(qulonglong reqId)
{
    const qulonglong batch = viewModel->propagationBatchRequest();
    if (batch != 0)
        seenBatchRequestId = batch;
    const qulonglong finished = viewModel->lastPropagationRequest();
    return reqId != 0 && (reqId == batch || reqId == finished || reqId == seenBatchRequestId);
}

void SegmentationPanel::onInferenceFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex)
{
    if (!mask || !viewModel || !viewModel->maskManager())
        return;
    MaskManager* masks = viewModel->maskManager();

    // A slice of the slice-by-slice propagation.
    int target = -1;
    if (viewModel->propagationSliceForRequest(reqId, target)) {
        if (!masks->hasPreviewMask())
            return;
        propagatedSlices.insert(target, mask);
        applyPreviewPostProcessing();
        viewModel->advancePropagationProgress();
        return;
    }
    // A slice of a batch propagation was taken from the view model (takePropagatedSlice).
    if (isBatchAnswer(reqId))
        return;
    // A single-slice answer: only the one the view model took, while it waits for no newer one.
    if (viewModel->pendingRequestId() != 0 || viewModel->isStaleRequest(reqId) || reqId != acceptedPromptRequest)
        return;
    const int plane = viewModel->aiPreviewPlane();
    const int slice = viewModel->aiPreviewSlice() >= 0 ? viewModel->aiPreviewSlice() : sliceIndex;
    vtkImageData* volumeImage = viewModel->volume() ? viewModel->volume()->GetVolumeData() : nullptr;
    // The preview volume is written on the answered slice only; the rest is never touched. A
    // slice of constant x or y lies across every page of it: such an answer goes into the empty
    // volume made ahead, whose pages the pool has written, when it is there.
    vtkSmartPointer<vtkImageData> preview;
    if (volumeImage) {
        if (plane == 1 || plane == 2)
            preview = masks->takeBlankVolume(volumeImage);
        if (!preview)
            preview = newPreviewVolume(volumeImage);
        mergeSliceIntoVolume(preview, plane, slice, mask);
        adoptPreview(preview, slice, slice);
        // The next prompt on such a slice (a box redrawn there answers within a few tens of
        // milliseconds, its slice encoded already) finds both volumes made.
        if (plane == 1 || plane == 2)
            masks->prepareSecondBlankVolume();
    } else {
        preview = maskforge::copyOfImage(mask); // the engine's image stays the engine's
        adoptPreview(preview, slice, -1);
    }
}

void SegmentationPanel::takePropagatedSlice(qulonglong, vtkSmartPointer<vtkImageData> mask, int sliceIndex)
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!mask || !masks)
        return;
    // The anchor is the preview's own slice.
    const int anchor =
        viewModel->propagationAnchorSlice() >= 0 ? viewModel->propagationAnchorSlice() : masks->previewSourceSlice();
    if (masks->hasPreviewMask() && sliceIndex != anchor) {
        propagatedSlices.insert(sliceIndex, mask);
        applyPreviewPostProcessing();
    }
}

void SegmentationPanel::adoptPreview(vtkSmartPointer<vtkImageData> previewVolume, int sliceIndex, int writtenSlice)
{
    MaskManager* masks = viewModel->maskManager();
    if (masks->hasPreviewMask()) {
        masks->takePreviewUpdate(masks->previewMaskId(), previewVolume, sliceIndex);
    } else {
        const int id = masks->takePreviewMask(previewVolume, sliceIndex);
        if (id < 0) {
            drawer->showError(QStringLiteral("已有预览待决策，请先处理"));
            return;
        }
        drawer->showPreview(id, sliceIndex);
    }
    // The preview may become a mask, which is counted and scanned whole: its memory is backed
    // by the system off the GUI thread meanwhile.
    maskforge::backVoxelsInBackground(previewVolume);
    // Post-processing starts from this image and only ever writes into copies of it.
    *previewBaseImage = previewVolume;
    previewBaseSlice = writtenSlice;
    previewWritten.clear();
    previewWrittenImage = previewVolume;
    if (int dims[3]; writtenSlice >= 0 && previewVolume) {
        previewVolume->GetDimensions(dims);
        const int axis = 2 - viewModel->aiPreviewPlane();
        if (axis >= 0 && axis <= 2) {
            previewWritten.reset(axis, dims[axis]);
            previewWritten.mark(writtenSlice);
        }
    }
    propagatedSlices.clear();
    ++previewSerial;
    shownSlabs.clear();
    shownSlabWrites.clear();
    // The manager let the post-processed image go for the new one.
    processedSpare = std::exchange(processedHeld, {});
    drawer->resetMorphologySteps();
    if (drawer->isKeepLargestChecked() || drawer->isFillHolesChecked())
        emit drawer->postProcessRequested(AIPreviewDrawer::KeepLargest, true);
}

bool SegmentationPanel::takeFailedRequest(qulonglong reqId)
{
    // A slice of the slice-by-slice propagation counts as done; a stale request, or any while
    // the view model awaits a newer prompt, is dropped.
    // A failure or time-out that ended a propagation or an organ extraction is shown, although
    // the view model has already closed the run and made its requests stale.
    if (viewModel && viewModel->takeRunFailure(reqId))
        return true;
    int target = -1;
    if (viewModel && viewModel->propagationSliceForRequest(reqId, target)) {
        viewModel->advancePropagationProgress();
        return false;
    }
    if (viewModel && viewModel->isStaleRequest(reqId))
        return false;
    return !viewModel || viewModel->pendingRequestId() == 0;
}

void SegmentationPanel::onInferenceFailed(qulonglong reqId, QString reason)
{
    if (takeFailedRequest(reqId))
        drawer->onAIInferenceFailed(reqId, reason);
}

void SegmentationPanel::onInferenceTimeout(qulonglong reqId)
{
    if (takeFailedRequest(reqId))
        drawer->onAIInferenceTimeout(reqId);
}

void SegmentationPanel::applyPreviewPostProcessing()
{
    vtkImageData* base = previewBase();
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!base || !masks || !masks->hasPreviewMask())
        return;
    if (passWaitsForPages(base)) {
        if (!std::exchange(passWaiting, true))
            QTimer::singleShot(kPagesWaitMs, this, [this] {
                passWaiting = false;
                applyPreviewPostProcessing();
            });
        return;
    }
    const int id = masks->previewMaskId();
    const int plane = viewModel->aiPreviewPlane();
    const int source = masks->previewSourceSlice();
    PreviewPostProcessing steps;
    steps.keepLargest = drawer->isKeepLargestChecked();
    steps.fillHoles = drawer->isFillHolesChecked();
    steps.dilateSteps = drawer->dilateSteps();
    steps.erodeSteps = drawer->erodeSteps();
    // Only the slices the steps touch are computed and written: new preview volumes of a large
    // study cost no pass over its voxels here, however often a propagation's answers arrive.
    // The image of the pass before last is written into again: a propagation's answers meet
    // memory already backed, not a fresh volume each.
    // A slice whose inputs did not change since the last pass is neither computed nor written
    // again: a propagation's answer costs a slice, not every slice collected so far.
    const vtkWeakPointer<vtkImageData> spare = processedSpare.image.Get(); // null once let go
    const PostProcessedPreview processed =
        postProcessPreview(base, previewBaseSlice, plane, source, propagatedSlices, steps,
                           std::exchange(processedSpare, {}), &processedHeld, previewSerial);
    const bool reused = spare && processed.image.Get() == spare;
    vtkImageData* shown = viewModel->aiPreview();
    // The shown preview keeps voxels of its own (the view model writes answers into it), the
    // mask manager gets the processed image itself. The shown voxels are rewritten in place on
    // the slices that change; a new copy only where that cannot be done.
    const bool shownInPlace =
        shown &&
        writePostProcessedPreviewInto(processed, shown, viewModel->aiPreviewWrittenSlices(), shownHolds());
    vtkSmartPointer<vtkImageData> shownVoxels = shown && !shownInPlace ? copyPostProcessedPreview(processed) : nullptr;
    if (masks->takePreviewUpdate(id, processed.image, source)) {
        previewWritten = writtenSlicesOf(processed);
        previewWrittenImage = processed.image;
        if (!reused)
            maskforge::backVoxelsInBackground(processed.image);
        // The image the manager let go serves the next pass, unless it was not ours.
        processedSpare = std::exchange(processedHeld, processed);
        prepareProcessedSpare();
    }
    if (shown && shownVoxels) {
        shown->ShallowCopy(shownVoxels);
        shown->Modified();
    }
    if (shownInPlace || (shown && shownVoxels)) {
        viewModel->setAIPreviewWrittenSlices(writtenSlicesOf(processed));
        recordShown(processed);
    }
    emit viewModel->aiPreviewReady(source);
}

std::vector<const PreviewSlab*> SegmentationPanel::shownHolds() const
{
    std::vector<const PreviewSlab*> holds(shownSlabs.size(), nullptr);
    for (std::size_t slice = 0; slice < shownSlabs.size(); ++slice)
        if (viewModel->aiPreviewSliceWrite(int(slice)) == shownSlabWrites[slice])
            holds[slice] = shownSlabs[slice].get();
    return holds;
}

void SegmentationPanel::recordShown(const PostProcessedPreview& processed)
{
    // The shown preview now holds the processed slices and nothing elsewhere on their plane.
    shownSlabs.clear();
    shownSlabWrites.clear();
    vtkImageData* shown = viewModel->aiPreview();
    if (!shown || processed.whole || processed.slabs.size() != processed.slices.size())
        return;
    int dims[3];
    shown->GetDimensions(dims);
    const int count = maskforge::sliceCount(dims, 2 - processed.plane);
    shownSlabs.resize(std::size_t(std::max(count, 0)));
    shownSlabWrites.assign(shownSlabs.size(), 0);
    for (std::size_t i = 0; i < processed.slices.size(); ++i) {
        const int slice = processed.slices[i];
        if (slice < 0 || slice >= count)
            continue;
        shownSlabs[std::size_t(slice)] = processed.slabs[i];
        shownSlabWrites[std::size_t(slice)] = viewModel->aiPreviewSliceWrite(slice);
    }
}

bool SegmentationPanel::passWaitsForPages(vtkImageData* base)
{
    // A pass reads the unprocessed preview on its slices and writes them into the image it fills
    // and into the shown preview. Slices of constant x or y (an answer on a sagittal or coronal
    // slice) lie across every page of those volumes: every page of fresh memory, and every page
    // a worker has not brought in yet, would be faulted in here (some systems clear a page even
    // when it is only read). Such a pass fills the empty volume made ahead, or else fresh memory
    // a worker brings in, and waits until no worker still brings in pages of the three.
    const int plane = viewModel->aiPreviewPlane();
    if (plane != 1 && plane != 2)
        return false;
    if (!writesInto(processedSpare, base)) {
        PostProcessedPreview spare;
        spare.plane = plane; // no slice written yet
        spare.image = viewModel->maskManager()->takeBlankVolume(base);
        if (!writesInto(spare, base)) {
            spare.image = newPreviewVolume(base);
            maskforge::backVoxelsInBackground(spare.image);
        }
        processedSpare = std::move(spare);
    }
    return maskforge::voxelsBeingBacked(base) || maskforge::voxelsBeingBacked(processedSpare.image) ||
           maskforge::voxelsBeingBacked(viewModel->aiPreview());
}

void SegmentationPanel::onPostProcessRequested(AIPreviewDrawer::PostProcessOp, bool)
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks || !masks->hasPreviewMask() || !masks->previewImage())
        return;
    drawer->setPostProcessEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    applyPreviewPostProcessing();
    drawer->setPostProcessEnabled(true);
    QGuiApplication::restoreOverrideCursor();
}

void SegmentationPanel::prepareProcessedSpare()
{
    // The first two answers of a propagation found no earlier result to write into: each went
    // into a fresh volume whose pages the GUI thread faulted in itself as it wrote the slices.
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    vtkImageData* base = previewBase();
    if (processedSpare.image || !base || !masks || !masks->hasPreviewMask() ||
        !viewModel->isPropagationRunning() || viewModel->isOrganExtractionRunning() ||
        !maskforge::isMaskImage(base))
        return;
    processedSpare = {};
    processedSpare.image = newPreviewVolume(base);
    processedSpare.plane = viewModel->aiPreviewPlane(); // no slice written yet
    if (!maskforge::isMaskImage(processedSpare.image)) {
        processedSpare = {};
        return;
    }
    maskforge::backVoxelsInBackground(processedSpare.image);
}

void SegmentationPanel::dropProcessedImages()
{
    processedHeld = {};
    processedSpare = {};
    shownSlabs.clear();
    shownSlabWrites.clear();
}

void SegmentationPanel::closeDecidedPreview()
{
    dropProcessedImages();
    *previewBaseImage = nullptr;
    previewWritten.clear();
    previewWrittenImage = nullptr;
    propagatedSlices.clear();
    if (viewModel)
        viewModel->clearAIPreview();
    drawer->collapse();
}

maskforge::WrittenSlices SegmentationPanel::writtenOfPreview() const
{
    const MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks || !previewWrittenImage || masks->previewImage() != previewWrittenImage)
        return {};
    return previewWritten;
}

maskforge::MaskFacts SegmentationPanel::factsOfPreview() const
{
    // A post-processed preview is known slice by slice: a slice of constant x or y read from the
    // image would cost a cache line per voxel.
    const MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks || !processedHeld.image || masks->previewImage() != processedHeld.image)
        return {};
    return factsOf(processedHeld);
}

bool SegmentationPanel::decisionWaitsForPages(int previewMaskId, void (SegmentationPanel::*decide)(int))
{
    // Taken or merged, the preview is read on its written slices on this thread. Slices of
    // constant x or y (an answer on a sagittal or coronal slice), or anywhere, lie across every
    // page of it: while a worker still brings its pages in, each would be faulted in here (some
    // systems clear a page even when it is only read). The decision waits for the worker.
    // A post-processing pass waiting for its pages comes first: the decision takes its result.
    const MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    vtkImageData* image = masks ? masks->previewImage() : nullptr;
    if (!passWaiting && (!image || writtenOfPreview().axis == 2 || !maskforge::voxelsBeingBacked(image)))
        return false;
    QTimer::singleShot(kPagesWaitMs, this, [this, previewMaskId, decide] {
        const MaskManager* now = viewModel ? viewModel->maskManager() : nullptr;
        if (now && now->hasPreviewMask() && now->previewMaskId() == previewMaskId)
            (this->*decide)(previewMaskId);
    });
    return true;
}

void SegmentationPanel::keepPreviewAsNew(int previewMaskId)
{
    if (!viewModel || !viewModel->maskManager())
        return;
    if (decisionWaitsForPages(previewMaskId, &SegmentationPanel::keepPreviewAsNew))
        return;
    MaskManager* masks = viewModel->maskManager();
    masks->setInterpolationAxis(2 - viewModel->aiPreviewPlane());
    masks->commitPreviewAsNewMask(previewMaskId, kPreviewName, writtenOfPreview(), factsOfPreview());
    closeDecidedPreview();
}

void SegmentationPanel::mergePreviewIntoCurrent(int previewMaskId)
{
    if (!viewModel || !viewModel->maskManager())
        return;
    if (decisionWaitsForPages(previewMaskId, &SegmentationPanel::mergePreviewIntoCurrent))
        return;
    MaskManager* masks = viewModel->maskManager();
    masks->setInterpolationAxis(2 - viewModel->aiPreviewPlane());
    if (masks->editMaskIndex() < 0)
        masks->commitPreviewAsNewMask(previewMaskId, kPreviewName, writtenOfPreview(), factsOfPreview());
    else
        masks->mergePreviewIntoCurrent(previewMaskId, writtenOfPreview());
    closeDecidedPreview();
}

void SegmentationPanel::deferDiscard(int previewMaskId, bool thenToolNone)
{
    QTimer::singleShot(kDeferredDiscardMs, this, [this, previewMaskId, thenToolNone] {
        if (viewModel && viewModel->maskManager())
            viewModel->maskManager()->discardPreviewMask(previewMaskId);
        dropProcessedImages();
        *previewBaseImage = nullptr;
        propagatedSlices.clear();
        if (viewModel) {
            viewModel->clearAIPreview();
            if (thenToolNone)
                viewModel->setTool(VM::TOOL_NONE);
        }
    });
}

void SegmentationPanel::discardPreview(int previewMaskId)
{
    drawer->collapse();
    deferDiscard(previewMaskId, false);
}

bool SegmentationPanel::askDiscardPreview(const QString& text)
{
    return QMessageBox::question(this, QStringLiteral("保留 AI 预览？"), text, QMessageBox::Cancel | QMessageBox::Discard,
                                 QMessageBox::Cancel) == QMessageBox::Discard;
}

void SegmentationPanel::guardPreviewOnToolChange(SegmentationViewModel::ToolType tool)
{
    if (*suppressToolPrompt) {
        *suppressToolPrompt = false;
        return;
    }
    if (const maskforge::ToolRow* row = maskforge::toolRow(tool); row && row->needsAI()) {
        *lastAITool = int(tool);
        return;
    }
    if (!drawer->hasPendingPreview() || !viewModel)
        return;
    viewModel->cancelPropagation();
    if (!askDiscardPreview(QStringLiteral("切换到手动工具会丢弃当前 AI 预览。"))) {
        *suppressToolPrompt = true;
        viewModel->setTool(VM::ToolType(*lastAITool));
        return;
    }
    const int id = viewModel->maskManager() ? viewModel->maskManager()->previewMaskId() : -1;
    drawer->collapse();
    deferDiscard(id, false);
}

void SegmentationPanel::onAIToolButtonClicked(SegmentationViewModel::ToolType tool, bool checked)
{
    if (!viewModel)
        return;
    if (checked || !drawer->hasPendingPreview()) {
        viewModel->setTool(checked ? tool : VM::TOOL_NONE);
        return;
    }
    if (!askDiscardPreview(QStringLiteral("取消 AI 工具会丢弃当前 AI 预览。"))) {
        if (QPushButton* button = aiToolButton(tool))
            button->setChecked(true);
        return;
    }
    const int id = viewModel->maskManager() ? viewModel->maskManager()->previewMaskId() : -1;
    drawer->collapse();
    deferDiscard(id, true);
}
