// SegmentationViewModel: the AI workflow. Models are loaded from the "ai_models" folder; box,
// point and painted prompts on one slice go to the engine as requests that encode and decode
// the slice on its decode worker (MedSAM2 for points and paint when it is loaded, a LiteMedSAM
// box otherwise), so the GUI thread never waits for a model; a newer prompt replaces the older
// one; the answers fill the AI preview on the prompt's plane and slice; the last result is propagated to neighbouring slices (MedSAM2 batch, LiteMedSAM batch,
// or slice by slice); and the organ network labels the whole volume into the organ label map.
//
// One run (propagation or organ extraction) is open at a time. Answers are matched by request
// id: those of a run that ended or was cancelled are dropped, and a slice answer is written only
// when it has the plane's slice size and its slice lies inside the current volume.
#include "SegmentationViewModel.h"

#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "OrganExtraction.h"
#include "SlicePreprocessing.h"

#include "data/DBVolume.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QFileInfo>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace {

// The decisions a waiting preview offers, named as the preview drawer's buttons are.
const char kPreviewChoices[] = "[保留为新]、[合入当前] 或 [丢弃]";

const QList<int> kOrganList{5, 1, 2, 3, 6, 7}; // liver, spleen, kidneys, stomach, pancreas
// Used twice by samplePoints: it sets the grid step from the painted area, and it ends both loops
// once that many points are held.
constexpr int kMaxSampledPoints = 20;

// False for a directory as well as for a missing path, so loadAIModels hands the engine a model
// path only when a regular file stands there.
bool fileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Up to 20 painted pixels of `image` on a regular grid (step at least 3).
QList<QPointF> samplePoints(const QImage& image)
{
    QList<QPointF> points;
    if (image.isNull())
        return points;
    // Both passes below read one byte per pixel, so any other format is converted first; an image
    // already in grayscale is shared instead of copied.
    const QImage gray = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    long long painted = 0;
    for (int r = 0; r < gray.height(); ++r) {
        const uchar* row = gray.constScanLine(r);
        for (int c = 0; c < gray.width(); ++c)
            painted += row[c] != 0;
    }
    if (painted == 0)
        return points;
    // The area shared among 20 points gives the spacing of the grid: 2000 painted pixels give
    // sqrt(100) = 10, while 80 give sqrt(4) = 2, which is raised to 3.
    const int step = std::max(3, static_cast<int>(std::sqrt(double(painted) / kMaxSampledPoints)));
    for (int r = 0; r < gray.height() && points.size() < kMaxSampledPoints; r += step) {
        const uchar* row = gray.constScanLine(r);
        for (int c = 0; c < gray.width() && points.size() < kMaxSampledPoints; c += step)
            if (row[c] != 0)
                points << QPointF(c, r);
    }
    // Points are in pixels of the image, x being the column and y the row, and come row by row
    // from the top.
    return points;
}

} // namespace

// Null while no volume is set or the volume holds no image. The pointer is borrowed from the
// volume, so callers test it before use and ask again in a later handler instead of keeping it.
vtkImageData* SegmentationViewModel::volumeImage() const
{
    return m_volume ? m_volume->GetVolumeData() : nullptr;
}

bool SegmentationViewModel::hasVolumeData() const
{
    return volumeImage() != nullptr;
}

// Either prompt model is enough. The organ network does not count here: extractOrgans asks the
// engine about that model itself.
bool SegmentationViewModel::isAIReady() const
{
    return liteMedSAMReady() || medsam2Ready();
}

// The Encoding state counts as ready too, so a prompt can be sent while the engine is still
// encoding. The state alone does not say which model is loaded; segmentByBox therefore asks
// isLiteMedSAMLoaded as well.
bool SegmentationViewModel::liteMedSAMReady() const
{
    if (!m_aiEngine)
        return false;
    const AISegEngine::EngineState state = m_aiEngine->state();
    return state == AISegEngine::Ready || state == AISegEngine::Encoding;
}

bool SegmentationViewModel::medsam2Ready() const
{
    return m_aiEngine && m_aiEngine->isMedSAM2ModelLoaded();
}

// The window the plane's view shows now, cut to whole numbers. Without a view for the plane the
// outputs hold 40 and 400, so they are set on return in either case.
void SegmentationViewModel::displayWindow(int plane, int& centre, int& width) const
{
    centre = 40;
    width = 400;
    MPRView* view = mainView ? mainView->GetMPRView(plane) : nullptr;
    if (view) {
        centre = static_cast<int>(view->GetSliceWindowCenter());
        width = static_cast<int>(view->GetSliceWindowWidth());
    }
}

// Sets target voxels to 1 where the slice mask is not zero and leaves the others as they were, so
// two writes to one slice add up. A mask of another scalar type, of another size than the plane's
// slice, or with a slice number outside the target returns false before a voxel is touched. The
// target is written as one byte per voxel, which the caller must ensure.
bool SegmentationViewModel::writeSlice(vtkImageData* target, int plane, int slice, vtkImageData* mask)
{
    if (!target || !mask || mask->GetScalarType() != VTK_UNSIGNED_CHAR)
        return false;
    int dims[3], md[3], w = 0, h = 0;
    target->GetDimensions(dims);
    mask->GetDimensions(md);
    planeSliceSize(dims, plane, w, h);
    if (md[0] != w || md[1] != h || md[2] != 1 || slice < 0 || slice >= planeSliceCount(dims, plane))
        return false;
    const auto* src = static_cast<const uint8_t*>(mask->GetScalarPointer());
    auto* dst = static_cast<uint8_t*>(target->GetScalarPointer());
    // Kept in size_t so that the index products below are not computed in int, which a large
    // volume could overflow.
    const size_t nx = size_t(dims[0]), nxy = size_t(dims[0]) * dims[1];
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (!src[size_t(r) * w + c])
                continue;
            size_t index = 0;
            // Plane 0 holds z constant, plane 1 holds y and plane 2 holds x; r and c run over the
            // other two axes. In a 512 x 512 x 100 volume, plane 1, slice 10, row 3, column 7 is
            // voxel 7 + 512 * 10 + 262144 * 3 = 791559.
            switch (plane) {
            case 0: index = size_t(c) + nx * r + nxy * slice; break;
            case 1: index = size_t(c) + nx * slice + nxy * r; break;
            default: index = size_t(slice) + nx * c + nxy * r; break;
            }
            dst[index] = 1;
        }
    // The voxels were written through a raw pointer, which VTK does not notice; this raises the
    // modification time that its pipeline compares.
    target->Modified();
    return true;
}

// An empty one-byte image on the volume's grid, for the plane in m_aiPreviewPlane, which must be
// set before the call. A volume must be loaded: the image is read without a test. A null spacing
// or origin means the volume's own.
vtkSmartPointer<vtkImageData> SegmentationViewModel::newPreviewImage(const double* spacing, const double* origin) const
{
    vtkImageData* image = volumeImage();
    // A slice of a sagittal or coronal preview lies across every page of the volume, and the
    // outline of the shown slice reads it at every paint of the views: such a preview goes into
    // the empty volume made ahead, whose pages the pool has written, when it is there; otherwise
    // a worker brings the pages of fresh memory in (the outline waits for them).
    const bool acrossPages = m_aiPreviewPlane == 1 || m_aiPreviewPlane == 2;
    // takeBlankVolume may give nothing, and a preview of plane 0 does not ask; both cases go on to
    // the allocation below.
    if (vtkSmartPointer<vtkImageData> blank = acrossPages ? m_maskManager->takeBlankVolume(image) : nullptr) {
        blank->SetSpacing(spacing ? spacing : image->GetSpacing());
        blank->SetOrigin(origin ? origin : image->GetOrigin());
        return blank;
    }
    auto preview = vtkSmartPointer<vtkImageData>::New();
    preview->SetDimensions(image->GetDimensions());
    preview->SetSpacing(spacing ? spacing : image->GetSpacing());
    preview->SetOrigin(origin ? origin : image->GetOrigin());
    preview->SetDirectionMatrix(image->GetDirectionMatrix());
    // Only the answered slices get written: the rest stays the zero pages the system hands out.
    if (!maskforge::allocateZeroedMaskScalars(preview)) {
        // Fallback when the zeroed memory could not be had. AllocateScalars leaves the bytes
        // undefined, so they are cleared here; one component of one byte makes the number of
        // points the size.
        preview->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::memset(preview->GetScalarPointer(), 0, size_t(preview->GetNumberOfPoints()));
    } else if (acrossPages) {
        maskforge::backVoxelsInBackground(preview);
    }
    return preview;
}

// The way an answer reaches the current preview: the voxels first, then the mark and the stamp, so
// a mask that writeSlice refuses leaves the bookkeeping unchanged.
bool SegmentationViewModel::writePreviewSlice(int slice, vtkImageData* mask)
{
    if (!writeSlice(m_aiPreview, m_aiPreviewPlane, slice, mask))
        return false;
    m_aiPreviewWritten.mark(slice);
    // The counter grows with each stamped write, so a second write to the same slice leaves a
    // greater number than the first and can be told from it.
    if (std::size_t(slice) < m_aiPreviewSliceWrites.size())
        m_aiPreviewSliceWrites[std::size_t(slice)] = ++m_aiPreviewWrites;
    return true;
}

// Makes `preview` the current one and starts its bookkeeping afresh; a null image just empties it.
// The marks of written slices are dropped too, so a caller that has already filled a slice must
// mark it after this call.
void SegmentationViewModel::startPreview(vtkSmartPointer<vtkImageData> preview)
{
    m_aiPreview = std::move(preview);
    m_aiPreviewWritten.clear();
    m_aiPreviewSliceWrites.clear();
    if (!m_aiPreview)
        return;
    int dims[3];
    m_aiPreview->GetDimensions(dims);
    // 2 - plane turns the plane into the axis its slices are counted along: plane 0 gives axis 2
    // (z), 1 gives 1 (y), 2 gives 0 (x), as in writeSlice.
    m_aiPreviewWritten.reset(2 - m_aiPreviewPlane, planeSliceCount(dims, m_aiPreviewPlane));
    // Every slice of a new preview counts as written now.
    m_aiPreviewSliceWrites.assign(std::size_t(std::max(planeSliceCount(dims, m_aiPreviewPlane), 0)),
                                  ++m_aiPreviewWrites);
}

// Records where the coming answer belongs. The answer handler takes plane and slice from here, and
// startPropagation takes its box and anchor from here, so this runs before the request is sent. A
// slice of -1 stands for no prompt.
void SegmentationViewModel::rememberPrompt(const int box[4], int plane, int slice)
{
    // Left, top, right, bottom, with the last two inside the box; users of the box add 1 to get a
    // width or height.
    std::copy(box, box + 4, aiPreviewBox);
    m_aiPreviewPlane = plane;
    m_aiPreviewSlice = slice;
    // The answer on a slice of constant x or y fills two volumes across all their pages: the
    // preview shown here and the one the panel keeps unprocessed. Both are made ahead while the
    // prompt runs.
    if ((plane == 1 || plane == 2) && slice >= 0)
        m_maskManager->prepareSecondBlankVolume();
}

// Needs a loaded volume, which promptPreconditions has checked on the prompt paths. The answer's
// preview is built with the spacing and origin kept here, those of the volume the prompt was sent
// for.
void SegmentationViewModel::storePromptGeometry()
{
    vtkImageData* image = volumeImage();
    image->GetDimensions(aiPreviewDims);
    image->GetSpacing(aiPreviewSpacing);
    image->GetOrigin(aiPreviewOrigin);
}

// ---------------------------------------------------------------------------------------------
// Models

bool SegmentationViewModel::loadAIModels(const QString& modelDir)
{
    // modelsLoading turns away a second call made while this one is still at work; it is cleared
    // near the end, after the signals, so their receivers cannot start another load either.
    if (!m_aiEngine || modelsLoading)
        return false;
    modelsLoading = true;
    m_aiEngine->unloadModels();

    bool lite = false, sam2 = false;
    const QString liteEncoder = modelDir + QStringLiteral("/lite_medsam/lite_medsam_encoder.onnx");
    const QString liteDecoder = modelDir + QStringLiteral("/lite_medsam/lite_medsam_decoder.onnx");
    // Encoder and decoder are useful only as a pair: with one file missing no load is tried and
    // the model counts as not available.
    if (fileExists(liteEncoder) && fileExists(liteDecoder))
        lite = m_aiEngine->loadModel(liteEncoder, liteDecoder);
    const QString sam2Encoder = modelDir + QStringLiteral("/medsam2/sam2.1_tiny_encoder.onnx");
    const QString sam2Decoder = modelDir + QStringLiteral("/medsam2/sam2.1_tiny_decoder.onnx");
    if (fileExists(sam2Encoder) && fileExists(sam2Decoder))
        sam2 = m_aiEngine->loadMedSAM2Model(sam2Encoder, sam2Decoder);
    const QString organ = modelDir + QStringLiteral("/totalseg_v2/totalseg_v2_3d_fullres.onnx");
    if (fileExists(organ))
        m_aiEngine->loadOrganSegModel(organ);

    QString text;
    if (lite && sam2)
        text = QStringLiteral("AI 就绪 · BBox:LiteMedSAM  Point/Paint/传播:MedSAM2");
    else if (lite)
        text = QStringLiteral("AI 就绪 · 仅 LiteMedSAM（MedSAM2 不可用）");
    else if (sam2)
        text = QStringLiteral("AI 就绪 · 仅 MedSAM2（LiteMedSAM 不可用）");
    else
        text = QStringLiteral("AI 模型加载失败，请检查 ai_models/ 目录");
    // The organ model is reported in the text but does not change the result: with it alone the
    // function still returns false.
    if (m_aiEngine->isOrganModelLoaded())
        text += QStringLiteral("  器官提取:就绪");
    emit statusMessage(text);
    emit aiStateChanged(m_aiEngine->state());
    modelsLoading = false;
    return lite || sam2;
}

// ---------------------------------------------------------------------------------------------
// Prompts

void SegmentationViewModel::supersedePendingPrompt()
{
    // The request is not cancelled in the engine. Its id goes into staleRequests, and the answer,
    // failure and timeout handlers drop it when it comes back. Id 0 means that nothing is pending
    // and is not recorded.
    if (m_pendingRequestId != 0)
        staleRequests.insert(m_pendingRequestId);
    m_pendingRequestId = 0;
    pendingIsMedSAM2 = false;
}

void SegmentationViewModel::cancelRunForPrompt()
{
    if (!propagationRunning)
        return;
    // A negative total marks an organ extraction. It has to be read before cancelPropagation,
    // whose endRun sets it to 0.
    const bool organs = propagationTotal < 0;
    cancelPropagation();
    emit statusMessage(organs ? QStringLiteral("器官提取已取消") : QStringLiteral("层间传播已取消"));
    emit propagationFinished(0);
}

// Sends a prompt whose plane, slice and box rememberPrompt has stored. The caller has checked the
// models and the volume.
void SegmentationViewModel::runMedSAM2Prompt(int plane, int slice, const int box[4], const QList<QPointF>& positive,
                                             const QList<QPointF>& negative, const QString& startText)
{
    // Has to come before the new request: cancelling a batch run cancels the engine's requests as
    // a whole, and the new one would be among them.
    cancelRunForPrompt();
    int centre = 40, width = 400;
    displayWindow(plane, centre, width);
    storePromptGeometry();
    supersedePendingPrompt();
    emit statusMessage(startText);
    emit aiInferenceStarted(0);
    // Built from two corners, both inside the rectangle: box {10, 20, 30, 50} gives 21 x 31
    // pixels, the same as the size form in runLiteMedSAMBox.
    const QRect rect(QPoint(box[0], box[1]), QPoint(box[2], box[3]));
    m_pendingRequestId =
        m_aiEngine->asyncDecodeMedSAM2(plane, slice, rect, positive, negative, volumeImage(), centre, width);
    // Remembered for onAIInferenceFailed, which words and closes a MedSAM2 failure differently. Id
    // 0 means the engine took no request, so there will be nothing to wait for.
    pendingIsMedSAM2 = m_pendingRequestId != 0;
    if (m_pendingRequestId == 0)
        emit statusMessage(QStringLiteral("MedSAM2 推理失败"));
}

// The box counterpart of runMedSAM2Prompt, with the same order: end the open run, retire the older
// prompt, then send. `announce` repeats the encoding message, and a non-empty `warning` tells the
// user which part of the prompt is left out.
void SegmentationViewModel::runLiteMedSAMBox(int plane, int slice, const int box[4], bool announce,
                                             const QString& warning, const QString& startText)
{
    cancelRunForPrompt();
    int centre = 40, width = 400;
    displayWindow(plane, centre, width);
    if (announce)
        emit statusMessage(QStringLiteral("AI 编码当前层..."));
    storePromptGeometry();
    supersedePendingPrompt();
    if (!warning.isEmpty())
        emit statusMessage(warning);
    emit statusMessage(startText);
    emit aiInferenceStarted(0);
    const QRect rect(box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1);
    m_pendingRequestId = m_aiEngine->asyncEncodeDecodeBBox(plane, slice, rect, volumeImage(), centre, width);
    if (m_pendingRequestId == 0)
        emit statusMessage(QStringLiteral("AI 推理启动失败"));
}

// The checks shared by the three prompt functions. On false the reason has been shown and width,
// height and count are not to be used.
bool SegmentationViewModel::promptPreconditions(const QString& notLoadedText, int plane, int& width,
                                               int& height, int& count)
{
    if (!isAIReady()) {
        emit statusMessage(notLoadedText);
        return false;
    }
    vtkImageData* image = volumeImage();
    if (!image) {
        emit statusMessage(QStringLiteral("请先加载体数据"));
        return false;
    }
    int dims[3];
    image->GetDimensions(dims);
    planeSliceSize(dims, plane, width, height);
    count = planeSliceCount(dims, plane);
    return true;
}

void SegmentationViewModel::segmentByBox(int plane, int slice, int xA, int yA, int xB, int yB)
{
    int w = 0, h = 0, n = 0;
    if (!promptPreconditions(QStringLiteral("AI 模型未加载，请先加载模型"), plane, w, h, n))
        return;
    // The drag may run in any direction, so the corners are sorted and then cut to the slice. On a
    // slice 512 wide, x from 600 to 500 becomes 500 to 511.
    const int box[4] = {std::max(0, std::min(xA, xB)), std::max(0, std::min(yA, yB)), std::min(std::max(xA, xB), w - 1),
                        std::min(std::max(yA, yB), h - 1)};
    // Demands at least two pixels along both axes. It also catches a drag wholly outside the
    // slice: x from 600 to 700 on a width of 512 gives 600 and 511, a difference of -89.
    if (box[2] - box[0] < 1 || box[3] - box[1] < 1) {
        emit statusMessage(QStringLiteral("BBox 无效，请重新框选"));
        return;
    }
    slice = std::max(std::min(slice, n - 1), 0);
    // After the clamp above this holds only for a plane without slices: with n = 0 the clamp gives
    // slice 0, and 0 >= 0.
    if (slice >= n) {
        emit statusMessage(QStringLiteral("切片索引越界"));
        return;
    }
    emit statusMessage(QStringLiteral("AI 编码当前层..."));
    rememberPrompt(box, plane, slice);
    // LiteMedSAM serves the box; an installation with MedSAM2 alone decodes it there.
    if (!(liteMedSAMReady() && m_aiEngine->isLiteMedSAMLoaded()) && medsam2Ready())
        runMedSAM2Prompt(plane, slice, box, {}, {}, QStringLiteral("AI 正在推理 (MedSAM2)..."));
    else
        runLiteMedSAMBox(plane, slice, box, false, QString(), QStringLiteral("AI 正在异步推理..."));
}

void SegmentationViewModel::segmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative)
{
    int w = 0, h = 0, n = 0;
    if (!promptPreconditions(QStringLiteral("AI 模型未加载"), plane, w, h, n))
        return;
    if (positive.isNull() && negative.isNull()) {
        emit statusMessage(QStringLiteral("请先涂抹目标区域"));
        return;
    }
    slice = std::max(std::min(slice, n - 1), 0);
    if (positive.isNull()) {
        emit statusMessage(QStringLiteral("请先使用左键涂抹正样本区域"));
        return;
    }
    const QImage gray = positive.convertToFormat(QImage::Format_Grayscale8);
    // Start values that the first painted pixel replaces. maxC still at -1 after the loop means
    // that no pixel was painted, and the other three are then meaningless.
    int minC = INT_MAX, maxC = -1, minR = INT_MAX, maxR = -1;
    for (int r = 0; r < gray.height(); ++r) {
        const uchar* row = gray.constScanLine(r);
        for (int c = 0; c < gray.width(); ++c)
            if (row[c]) {
                minC = std::min(minC, c);
                maxC = std::max(maxC, c);
                minR = std::min(minR, r);
                maxR = std::max(maxR, r);
            }
    }
    if (maxC < 0) {
        emit statusMessage(QStringLiteral("涂抹区域无有效像素"));
        return;
    }
    // The box is widened by a quarter of the painted extent, at least 10 pixels: paint over
    // columns 100 to 180 gets a margin of 20 and gives 80 to 200, while a stroke 12 columns wide
    // gets 10 on each side.
    const int mx = std::max(10, (maxC - minC) / 4), my = std::max(10, (maxR - minR) / 4);
    // Within the painted image and the slice alike.
    const int right = std::min(gray.width(), w) - 1, bottom = std::min(gray.height(), h) - 1;
    const int box[4] = {std::max(0, minC - mx), std::max(0, minR - my), std::min(maxC + mx, right),
                        std::min(maxR + my, bottom)};
    if (box[2] - box[0] < 1 || box[3] - box[1] < 1) {
        emit statusMessage(QStringLiteral("涂抹区域无有效像素"));
        return;
    }
    // MedSAM2 receives these points together with the box. On the LiteMedSAM path below just the
    // box is sent, and the negative points serve only to decide whether the warning is shown.
    const QList<QPointF> pos = samplePoints(positive), neg = samplePoints(negative);
    emit statusMessage(QStringLiteral("AI 编码当前层..."));
    rememberPrompt(box, plane, slice);
    if (medsam2Ready())
        runMedSAM2Prompt(plane, slice, box, pos, neg, QStringLiteral("AI 正在推理 (MedSAM2 Paint)..."));
    else
        runLiteMedSAMBox(plane, slice, box, true,
                         neg.isEmpty() ? QString() : QStringLiteral("LiteMedSAM 仅支持 BBox，负涂抹将被忽略"),
                         QStringLiteral("AI 正在异步推理 (BBox from Paint)..."));
}

void SegmentationViewModel::segmentByPoints(int plane, int slice, const QList<QPointF>& positive,
                                            const QList<QPointF>& negative)
{
    int w = 0, h = 0, n = 0;
    if (!promptPreconditions(QStringLiteral("AI 模型未加载"), plane, w, h, n))
        return;
    if (positive.isEmpty()) {
        emit statusMessage(QStringLiteral("请至少添加一个正点"));
        return;
    }
    slice = std::max(std::min(slice, n - 1), 0);
    // Start values beyond any slice coordinate. The list of positive points was found not empty
    // above, so at least one point replaces them before they are used.
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    // Negative points widen the box as well, so that they lie inside the region the model is asked
    // about.
    for (const QList<QPointF>* list : {&positive, &negative})
        for (const QPointF& p : *list) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    // A margin of 15 % of the spread, at least 20 pixels. It is what gives a single point a box: x
    // = 100 alone gives 80 to 120, while x = 100 and 300 get a margin of 30 and give 70 to 330.
    const double mx = std::max(0.15 * (maxX - minX), 20.0), my = std::max(0.15 * (maxY - minY), 20.0);
    const int box[4] = {std::max(0, static_cast<int>(std::trunc(minX - mx))), std::max(0, static_cast<int>(std::trunc(minY - my))),
                        std::min(static_cast<int>(std::trunc(maxX + mx)), w - 1),
                        std::min(static_cast<int>(std::trunc(maxY + my)), h - 1)};
    if (box[2] - box[0] < 1 || box[3] - box[1] < 1) {
        emit statusMessage(QStringLiteral("点区域无效，请重新选点"));
        return;
    }
    emit statusMessage(QStringLiteral("AI 编码当前层..."));
    rememberPrompt(box, plane, slice);
    if (medsam2Ready())
        runMedSAM2Prompt(plane, slice, box, positive, negative, QStringLiteral("AI 正在推理 (MedSAM2 Point)..."));
    else
        runLiteMedSAMBox(plane, slice, box, true,
                         negative.isEmpty() ? QString() : QStringLiteral("LiteMedSAM 仅支持 BBox，负点将被忽略"),
                         QStringLiteral("AI 正在异步推理 (BBox from Point)..."));
}

void SegmentationViewModel::clearAIPreview()
{
    if (!m_aiPreview)
        return;
    // Emptied before the signal, so a receiver of aiPreviewCleared finds no preview. Plane and
    // slice are reset after it and still hold the old values while receivers run.
    m_aiPreview = nullptr;
    m_aiPreviewWritten.clear();
    m_aiPreviewSliceWrites.clear();
    emit aiPreviewCleared();
    const int none[4] = {0, 0, 0, 0};
    // Slice -1 makes startPropagation refuse until there is a new prompt, and keeps rememberPrompt
    // from preparing blank volumes.
    rememberPrompt(none, 0, -1);
}

void SegmentationViewModel::discardAIResult()
{
    clearAIPreview();
    const int none[4] = {0, 0, 0, 0};
    // Not redundant: clearAIPreview returns early when there is no preview, and the remembered
    // prompt would then survive the discard.
    rememberPrompt(none, 0, -1);
    emit statusMessage(QStringLiteral("AI 分割结果已丢弃"));
}

// ---------------------------------------------------------------------------------------------
// Answers

bool SegmentationViewModel::takeRunFailure(qulonglong reqId)
{
    // Claims a failure once: the first call for an id recorded by the failure or timeout handler
    // returns true and removes it, a second call returns false.
    return reqId != 0 && unreportedRunFailures.remove(reqId);
}

// Whether the id belongs to the open run, as its batch, as one of its per-slice requests or as a
// slice still awaited. endRun empties all three, so handlers ask this before they call it.
bool SegmentationViewModel::isRunRequest(qulonglong reqId) const
{
    if (!propagationRunning || reqId == 0)
        return false;
    return reqId == m_propagationBatchRequest || (propagationRequests && propagationRequests->count(reqId)) ||
           pendingSliceRequests.contains(reqId);
}

// Closes the run without a signal; callers emit propagationFinished themselves where it is due. It
// may be called with no run open, as dropAIState does. m_lastPropagationRequest is left alone,
// because the handler of a batch's last answer compares with it afterwards.
void SegmentationViewModel::endRun()
{
    if (m_propagationBatchRequest)
        staleRequests.insert(m_propagationBatchRequest);
    // The ids must reach staleRequests before the maps are cleared below; otherwise late answers
    // of this run would no longer be recognised and could be taken for a prompt's.
    if (propagationRequests)
        for (const auto& entry : *propagationRequests)
            staleRequests.insert(entry.first);
    for (auto it = pendingSliceRequests.cbegin(); it != pendingSliceRequests.cend(); ++it)
        staleRequests.insert(it.key());
    if (propagationRequests)
        propagationRequests->clear();
    pendingSliceRequests.clear();
    propagationRunning = false;
    m_propagationAnchorSlice = -1;
    propagationDone = 0;
    propagationTotal = 0;
    m_propagationBatchRequest = 0;
}

void SegmentationViewModel::onAIInferenceFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex)
{
    if (!mask) {
        emit statusMessage(QStringLiteral("AI 推理返回空结果"));
        return;
    }
    // The order of the tests matters: ended runs first, then the open batch, then the per-slice
    // requests, and what remains is treated as the answer to a prompt.
    if (staleRequests.contains(reqId))
        return; // an answer of a run that has ended
    if (propagationRunning && m_propagationBatchRequest != 0 && reqId == m_propagationBatchRequest) {
        if (!volumeImage()) {
            emit statusMessage(QStringLiteral("体数据已释放"));
            return;
        }
        if (!m_aiPreview)
            startPreview(newPreviewImage(nullptr, nullptr));
        // The anchor slice already holds the answer to the user's own prompt, so the batch's mask
        // for it is not added. It still counts as progress, which is why the batch total includes
        // the anchor.
        if (sliceIndex != m_aiPreviewSlice)
            writePreviewSlice(sliceIndex, mask);
        // Copied because advancePropagationProgress may end the run and set the member to 0.
        const qulonglong batch = m_propagationBatchRequest;
        emit propagationSliceTaken(reqId, mask, sliceIndex);
        advancePropagationProgress();
        // True only when this very batch has just reached its total: a run that was cancelled is
        // also no longer running, but its id was not stored in m_lastPropagationRequest.
        if (!propagationRunning && m_lastPropagationRequest == batch && m_aiPreview) {
            m_aiPreview->Modified();
            emit statusMessage(QStringLiteral("AI 传播完成，请 %1").arg(QString::fromUtf8(kPreviewChoices)));
            emit aiPreviewReady(sliceIndex);
        }
        return;
    }
    const auto pending = pendingSliceRequests.find(reqId);
    if (pending != pendingSliceRequests.end()) {
        const int target = pending.value();
        // Taken out as it is answered; a second answer with the same id then falls to the test of
        // propagationRequests below, which still holds it, and is dropped.
        pendingSliceRequests.erase(pending);
        if (!volumeImage()) {
            emit statusMessage(QStringLiteral("体数据已释放"));
            return;
        }
        if (!m_aiPreview)
            startPreview(newPreviewImage(nullptr, nullptr));
        // The slice comes from the number stored when the request was sent, not from sliceIndex.
        writePreviewSlice(target, mask);
        return;
    }
    if (propagationRequests && propagationRequests->count(reqId))
        return; // a per-slice answer already taken
    if (m_pendingRequestId != 0 && reqId != m_pendingRequestId)
        return; // an older prompt's answer while a newer one is awaited
    m_pendingRequestId = 0;
    pendingIsMedSAM2 = false;
    if (!volumeImage()) {
        emit statusMessage(QStringLiteral("体数据已释放"));
        return;
    }
    // The new preview is built and filled on the side and replaces the old one only once the slice
    // has been written, so a mask of the wrong size leaves the shown preview as it was.
    vtkSmartPointer<vtkImageData> preview = newPreviewImage(aiPreviewSpacing, aiPreviewOrigin);
    if (!writeSlice(preview, m_aiPreviewPlane, m_aiPreviewSlice, mask)) {
        emit statusMessage(QStringLiteral("AI 推理返回空结果"));
        return;
    }
    startPreview(preview);
    // Comes after startPreview, which clears the marks; writeSlice, used here on an image that was
    // not yet the current preview, sets none.
    m_aiPreviewWritten.mark(m_aiPreviewSlice);
    emit statusMessage(QStringLiteral("AI 分割完成，请 %1").arg(QString::fromUtf8(kPreviewChoices)));
    emit aiPreviewReady(sliceIndex);
    emit aiInferenceFinished(reqId, sliceIndex);
}

void SegmentationViewModel::onAIInferenceFailed(qulonglong reqId, QString reason)
{
    if (staleRequests.contains(reqId))
        return;
    if (reqId != 0 && reqId == m_pendingRequestId) {
        // A prompt whose slice could not be encoded, or whose MedSAM2 run failed, is reported
        // here alone; the request is closed for every other receiver.
        const bool medsam2 = pendingIsMedSAM2;
        m_pendingRequestId = 0;
        pendingIsMedSAM2 = false;
        if (reason == AISegEngine::encodeFailureReason() || medsam2) {
            // With the id stale, a later failure or timeout of this request is ignored, and the
            // general failure signal at the end is not sent.
            staleRequests.insert(reqId);
            emit statusMessage(medsam2 ? QStringLiteral("MedSAM2 推理失败") : QStringLiteral("AI 编码失败"));
            return;
        }
    }
    if (isRunRequest(reqId)) {
        // The run's requests become stale here; the preview drawer still has to show why it
        // ended, so the failed request stays claimable once.
        unreportedRunFailures.insert(reqId);
        // The failed id was set aside just before, since endRun makes it stale like the rest of
        // the run; takeRunFailure can still claim it afterwards.
        endRun();
        emit propagationFinished(0);
    }
    emit statusMessage(QStringLiteral("AI 推理失败: %1").arg(reason));
    emit aiInferenceFailed(reqId, reason);
}

void SegmentationViewModel::onAIInferenceTimeout(qulonglong reqId)
{
    if (staleRequests.contains(reqId))
        return;
    if (reqId == m_pendingRequestId) {
        m_pendingRequestId = 0;
        pendingIsMedSAM2 = false;
    }
    // As for a failure, one slice request or batch that times out ends the whole run. The id is
    // put in unreportedRunFailures first so that the cause can still be shown.
    if (isRunRequest(reqId)) {
        unreportedRunFailures.insert(reqId);
        endRun();
        emit propagationFinished(0);
    }
    emit statusMessage(QStringLiteral("AI 推理超时"));
    emit aiInferenceTimeout(reqId);
}

void SegmentationViewModel::onBatchPropagationDone(qulonglong reqId, int successCount, int totalCount)
{
    // When the answers have already reached the total, advancePropagationProgress has closed the
    // run and this notice is dropped. It has work to do when the batch ended with fewer answers,
    // for instance 3 of 5.
    if (!propagationRunning || reqId == 0 || reqId != m_propagationBatchRequest || propagationTotal < 0)
        return;
    // Read before endRun, which sets it to 0. It counts the answers taken here, while the two
    // numbers in the message are those the engine reports.
    const int done = propagationDone;
    endRun();
    emit propagationFinished(done);
    if (m_aiPreview && done > 0) {
        m_aiPreview->Modified();
        emit statusMessage(QStringLiteral("AI 传播完成（%1/%2 层成功），请 %3")
                               .arg(successCount)
                               .arg(totalCount)
                               .arg(QString::fromUtf8(kPreviewChoices)));
        emit aiPreviewReady(m_aiPreviewSlice);
    } else {
        emit statusMessage(QStringLiteral("AI 传播失败"));
    }
}

// ---------------------------------------------------------------------------------------------
// Propagation

void SegmentationViewModel::startPropagation(int deltaN)
{
    if (!isAIReady()) {
        emit statusMessage(QStringLiteral("AI 模型未加载"));
        return;
    }
    vtkImageData* image = volumeImage();
    if (!image) {
        emit statusMessage(QStringLiteral("请先加载体数据"));
        return;
    }
    if (!m_maskManager->hasPreviewMask()) {
        emit statusMessage(QStringLiteral("请先完成 AI 推理"));
        return;
    }
    if (deltaN < 1)
        return;
    // A new propagation replaces the open run, without a finished signal for the old one;
    // extractOrgans refuses to start instead.
    if (propagationRunning)
        cancelPropagation();

    const int plane = m_aiPreviewPlane, anchor = m_aiPreviewSlice;
    int dims[3];
    image->GetDimensions(dims);
    const int n = planeSliceCount(dims, plane);
    const QRect box(aiPreviewBox[0], aiPreviewBox[1], aiPreviewBox[2] - aiPreviewBox[0] + 1,
                    aiPreviewBox[3] - aiPreviewBox[1] + 1);
    // The anchor test is what catches a cleared prompt: its box {0, 0, 0, 0} still counts as 1 x 1
    // pixel here, but its slice is -1.
    if (box.width() < 1 || box.height() < 1 || anchor < 0) {
        emit statusMessage(QStringLiteral("BBox 无效，无法传播"));
        return;
    }
    int centre = 40, width = 400;
    displayWindow(plane, centre, width);
    QList<int> targets;
    // Cut to the volume and without the anchor: anchor 2, deltaN 3 and 10 slices give the targets
    // 0, 1, 3, 4 and 5.
    for (int s = anchor - deltaN; s <= anchor + deltaN; ++s)
        if (s >= 0 && s < n && s != anchor)
            targets << s;
    if (targets.isEmpty())
        return;

    const int t = static_cast<int>(targets.size());
    if (!propagationRequests)
        propagationRequests = std::make_shared<std::map<qulonglong, int>>();
    propagationRequests->clear();
    pendingSliceRequests.clear();
    // The run's state is set before the first request goes out, with the batch id still 0 until
    // the engine has returned one.
    propagationRunning = true;
    m_propagationAnchorSlice = anchor;
    propagationDone = 0;
    m_propagationBatchRequest = 0;
    m_lastPropagationRequest = 0;
    emit statusMessage(QStringLiteral("层间传播中 (%1 层)…").arg(t));
    emit propagationProgressChanged(0, t);

    quint64 id = 0;
    // Three ways in order of preference: a MedSAM2 batch, a LiteMedSAM batch if that gave id 0,
    // and at last one request per slice.
    if (medsam2Ready())
        id = m_aiEngine->asyncPropagateSlicesMedSAM2(plane, anchor, targets, box, image, centre, width);
    if (id == 0 && liteMedSAMReady())
        id = m_aiEngine->asyncPropagateSlices(plane, anchor, targets, box, image, centre, width);
    if (id != 0) {
        m_propagationBatchRequest = id;
        // One more than the targets, for the anchor slice: four targets make a total of 5.
        propagationTotal = t + 1;
        return;
    }

    m_aiEngine->cancelAllRequests();
    for (int target : targets) {
        // A slice that cannot be encoded is reported and skipped, so the run goes on with the
        // others; the message counts slices from 1.
        if (!m_aiEngine->encodeSlice(image, plane, target, centre, width)) {
            emit statusMessage(QStringLiteral("编码层 %1 失败").arg(target + 1));
            continue;
        }
        const quint64 req = m_aiEngine->asyncDecodeBBox(plane, target, box, true);
        // The id is kept twice: propagationRequests holds it until the run ends, for the total and
        // for cancelling, while pendingSliceRequests loses it when the answer arrives.
        if (req != 0) {
            (*propagationRequests)[req] = target;
            pendingSliceRequests.insert(req, target);
        }
    }
    // Without one accepted request no answer would ever close the run, so it is closed here.
    if (propagationRequests->empty()) {
        endRun();
        emit statusMessage(QStringLiteral("传播启动失败：所有层编码失败"));
        emit propagationFinished(0);
    }
}

void SegmentationViewModel::advancePropagationProgress()
{
    if (!propagationRunning)
        return;
    ++propagationDone;
    // For a batch the total was fixed at the start; otherwise it is the number of requests sent,
    // and answered ones still count because they stay in the map.
    const int total = m_propagationBatchRequest ? propagationTotal
                                              : (propagationRequests ? static_cast<int>(propagationRequests->size()) : 0);
    const int done = propagationDone;
    emit propagationProgressChanged(done, total);
    // An organ extraction has no slice total, so counting cannot end it; its label map, a failure,
    // a timeout or a cancel does.
    if (total < 0) {
        emit statusMessage(QStringLiteral("器官提取中 %1 层").arg(done));
        return;
    }
    emit statusMessage(QStringLiteral("层间传播 %1/%2").arg(done).arg(total));
    // The batch id is saved before endRun clears it. onAIInferenceFinished compares the saved id
    // to see that the batch completed, and then announces the preview.
    if (done >= total) {
        if (m_propagationBatchRequest)
            m_lastPropagationRequest = m_propagationBatchRequest;
        endRun();
        emit propagationFinished(done);
        emit statusMessage(QStringLiteral("传播完成 · %1 层").arg(done));
    }
}

// Emits nothing, so that a caller can start the next run or choose its own message;
// cancelRunForPrompt adds the signal.
void SegmentationViewModel::cancelPropagation()
{
    if (!propagationRunning)
        return;
    if (m_propagationBatchRequest) {
        m_aiEngine->cancelAllRequests();
    } else if (propagationRequests) {
        for (const auto& entry : *propagationRequests) // ascending ids
            m_aiEngine->cancelRequest(entry.first);
    }
    // Cancelling may come too late for an answer already on its way; endRun marks the ids stale so
    // that such an answer is dropped.
    endRun();
}

// ---------------------------------------------------------------------------------------------
// Organ extraction

void SegmentationViewModel::extractOrgans(float targetSpacing)
{
    if (!m_aiEngine) {
        emit statusMessage(QStringLiteral("AI 引擎未初始化"));
        return;
    }
    if (!m_aiEngine->isOrganModelLoaded()) {
        emit statusMessage(QStringLiteral("器官分割模型未加载"));
        return;
    }
    vtkImageData* image = volumeImage();
    if (!image) {
        emit statusMessage(QStringLiteral("请先加载体数据"));
        return;
    }
    // An open run is not cancelled here: the user has to wait for it or cancel it.
    if (propagationRunning) {
        emit statusMessage(QStringLiteral("操作进行中，请等待完成"));
        return;
    }
    const int plane = m_aiPreviewPlane;
    int centre = 40, width = 400;
    displayWindow(plane, centre, width);
    if (!propagationRequests)
        propagationRequests = std::make_shared<std::map<qulonglong, int>>();
    propagationRequests->clear();
    pendingSliceRequests.clear();
    propagationRunning = true;
    m_propagationAnchorSlice = 0;
    propagationDone = 0;
    // -1 is what tells an extraction from a propagation in the progress, completion and cancel
    // code, so it is set before the request is sent.
    propagationTotal = -1;
    m_propagationBatchRequest = 0;
    emit statusMessage(QStringLiteral("提取器官中…"));
    emit propagationProgressChanged(0, -1);
    const quint64 id = m_aiEngine->asyncExtractOrgan(plane, image, centre, width, kOrganList, targetSpacing);
    // Nothing was started, so the run opened above is closed again and its end is signalled;
    // otherwise later extractions would be refused as still running.
    if (id == 0) {
        endRun();
        emit statusMessage(QStringLiteral("器官提取启动失败"));
        emit propagationFinished(0);
        return;
    }
    m_propagationBatchRequest = id;
}

void SegmentationViewModel::onOrganExtractProgress(qulonglong reqId, int done, int total)
{
    if (!propagationRunning || reqId != m_propagationBatchRequest || propagationTotal >= 0)
        return; // not the open extraction
    // Negative values of `done` are stages before the inference, when no total is known; they are
    // passed on as progress 0 of -1. From 0 on, `done` and `total` are real counts.
    if (done == -1) {
        emit statusMessage(QStringLiteral("预处理中…"));
        emit propagationProgressChanged(0, -1);
    } else if (done == -2) {
        emit statusMessage(QStringLiteral("重采样完成, 准备推理…"));
        emit propagationProgressChanged(0, -1);
    } else if (done < 0) {
        emit propagationProgressChanged(0, -1);
    } else if (done == 0) {
        emit propagationProgressChanged(0, total);
        emit statusMessage(QStringLiteral("AI 推理中… 0/%1").arg(total));
    } else {
        emit propagationProgressChanged(done, total);
        emit statusMessage(QStringLiteral("AI 推理中… %1/%2").arg(done).arg(total));
    }
}

void SegmentationViewModel::onOrganLabelMapReady(qulonglong reqId, vtkSmartPointer<vtkImageData> labelMap)
{
    if (!propagationRunning || reqId != m_propagationBatchRequest || propagationTotal >= 0)
        return; // an answer for another volume or a run that has ended
    vtkImageData* image = volumeImage();
    int count = 0;
    bool fits = false;
    // The map must hold one byte per voxel and match the loaded volume in all three dimensions. If
    // not, count stays 0 and the answer is reported as no result.
    if (labelMap && labelMap->GetNumberOfPoints() > 0 && image && labelMap->GetScalarType() == VTK_UNSIGNED_CHAR) {
        int a[3], b[3];
        labelMap->GetDimensions(a);
        image->GetDimensions(b);
        fits = a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    }
    std::optional<maskforge::LabelVoxelCounts> counts;
    if (fits) {
        // The voxels per label, counted by the extraction as it made the map (off this thread);
        // counted here, on all cores, for a map that carries none.
        counts = organ::attachedLabelCounts(labelMap);
        if (!counts)
            counts = maskforge::countLabelValues(labelMap);
        // Counts the different labels present, not voxels, and leaves out 0: a map holding 0, 1
        // and 5 gives 2.
        for (int v = 1; v < 256; ++v)
            count += (*counts)[std::size_t(v)] > 0;
    }
    // Closes the run by hand; an extraction has the batch id alone, its per-slice maps having been
    // cleared at the start. The stale id makes a later failure or timeout of the same request go
    // unheard.
    staleRequests.insert(reqId);
    propagationRunning = false;
    propagationDone = 0;
    propagationTotal = 0;
    m_propagationBatchRequest = 0;
    if (count > 0) {
        // Handed over before the signals, so that their receivers already find the new label map
        // in the manager.
        m_maskManager->takeOrganLabelMap(labelMap, counts); // the engine made it for this answer alone
        emit statusMessage(QStringLiteral("器官提取完成 · %1 类器官").arg(count));
        emit propagationFinished(count);
    } else {
        emit statusMessage(QStringLiteral("器官提取无结果"));
        emit propagationFinished(0);
    }
}

// Makes a mask from one label in three steps: prepare it here, write its voxels through
// runOffTheGuiThread, then add it to the list. Returns the new mask's index, or -1 when a step did
// not succeed.
int SegmentationViewModel::extractOrganMask(int label, const QString& name)
{
    if (refusedWhileMaskWorkRuns())
        return -1;
    std::optional<MaskManager::OrganMask> made = m_maskManager->prepareOrganMask(label);
    if (!made)
        return -1;
    // The work uses this pointer into the local `made`, which therefore must not be moved or reset
    // until the run is over; it is moved into the list only at the end.
    MaskManager::OrganMask* organ = &*made;
    const std::optional<bool> done = runOffTheGuiThread(maskforge::maskVoxelCount(organ->organ),
                                                        QStringLiteral("正在提取器官..."), [organ] {
                                                            organ->write();
                                                            return true;
                                                        });
    // No value means the work was not carried out, so the half-made mask is dropped with `made`
    // and the list stays unchanged.
    if (!done || !*done)
        return -1;
    const MaskManager::StructuralEdit edit(m_maskManager);
    const int index = m_maskManager->addOrganMask(name, std::move(*made), QColor());
    if (index < 0)
        emit statusMessage(QStringLiteral("器官分割结果已清除，本次提取未应用"));
    return index;
}

// Clears what belongs to the volume being left: the run, its unreported failures, the pending
// prompt, the preview and the remembered box.
void SegmentationViewModel::dropAIState()
{
    if (m_aiEngine)
        m_aiEngine->cancelAllRequests();
    // Read before endRun clears it; the finished signal is sent last, when the state has been
    // emptied, and only if a run was open.
    const bool wasRunning = propagationRunning;
    endRun();
    unreportedRunFailures.clear(); // failures of the old data's runs are not shown over the new
    m_lastPropagationRequest = 0;
    supersedePendingPrompt(); // an answer for the old volume must not land on the new one
    clearAIPreview();
    const int none[4] = {0, 0, 0, 0};
    // Repeated for the case without a preview, where clearAIPreview returns before it resets the
    // prompt; an anchor from the old volume would otherwise remain.
    rememberPrompt(none, 0, -1);
    if (wasRunning)
        emit propagationFinished(0);
}
