/*
 * Draws one volume, cut by an optional label mask, together with textured planes and other
 * surfaces, and answers picks on it. The mapper works on shallow copies of the volume and mask;
 * syncMapperInputs refreshes them before each VTK frame, pick or camera reset when the sources
 * have changed. The look is held in m_mainTF, and UpdateTransferFunction carries it into VTK's
 * functions according to blend mode and mask. Volumes with padding values get a recoded copy from
 * a worker, and a generation counter discards results that arrive too late. Redraw requests pass
 * through render and updatePaintGL, which both respect the hold flag.
 */
#include "View3DWidgetBase.h"

#include "View3DWidgetCpuPath.h"
#include "OrientationCube.h"
#include "VRTransferFunction.h"
#include "View3DTexts.h"
#include "VtkInteractorStyleTrackballCameraWithoutRightEvent.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/OrderedParallel.h"
#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"
#include "view2d/CVisualObject.h"
#include "view2d/DrawObjManager.h"

#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <vtkActor.h>
#include <vtkAnnotatedCubeActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkLineSource.h>
#include <vtkMatrix3x3.h>
#include <vtkMatrix4x4.h>
#include <vtkOpenGLGPUVolumeRayCastMapper.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTextProperty.h>
#include <vtkTexture.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>

namespace {

void logInfo(const QString& text)
{
    LogManager::instance()->log(LogManager::Info, text, false);
}

// Normalises in place with the length rounded to single precision; a vector whose rounded
// length is not above 0 stays as it is.
void normalizeRounded(double v[3])
{
    const float length = float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    // Written as a negated comparison so that a NaN length is caught too and the vector is not
    // divided by it.
    if (!(length > 0.0f))
        return;
    for (int i = 0; i < 3; ++i)
        v[i] /= double(length);
}

// Checks that the scalar array has exactly one tuple per voxel, so that code indexing by the
// dimensions stays inside it. A single slice passes here; VolumeRefusal and syncMapperInputs test
// for depth separately.
bool imageIsUsable(vtkImageData* data)
{
    if (!data)
        return false;
    int dims[3];
    data->GetDimensions(dims);
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0)
        return false;
    vtkDataArray* scalars = data->GetPointData() ? data->GetPointData()->GetScalars() : nullptr;
    if (!scalars)
        return false;
    // The first factor is widened before multiplying: 2048 x 2048 x 1024 gives 4294967296, which
    // does not fit a 32-bit int.
    const vtkIdType voxels = vtkIdType(dims[0]) * dims[1] * dims[2];
    return scalars->GetNumberOfTuples() == voxels;
}

// True when every value is a finite number. Chunks are taken by this thread (the GUI thread,
// which vets a new volume) and by helpers as they come; none reads on once one is not finite.
template <typename T> bool allFinite(const T* values, vtkIdType count)
{
    std::atomic<bool> finite{true};
    OrderedParallel::runSharedRanges(count, 1 << 16, [&](std::int64_t begin, std::int64_t end) {
        // Relaxed ordering is enough because the flag guards no other data; it merely lets chunks
        // that have not started be skipped.
        if (!finite.load(std::memory_order_relaxed))
            return;
        bool chunkFinite = true;
        for (std::int64_t i = begin; i < end; ++i)
            chunkFinite &= std::isfinite(values[i]);
        if (!chunkFinite)
            finite.store(false, std::memory_order_relaxed);
    });
    return finite.load();
}

bool scalarsAreFinite(vtkDataArray* scalars)
{
    // Counts values rather than tuples, so every component of a multi-component volume is checked.
    const vtkIdType count = scalars->GetNumberOfValues();
    switch (scalars->GetDataType()) {
    case VTK_FLOAT: return allFinite(static_cast<const float*>(scalars->GetVoidPointer(0)), count);
    case VTK_DOUBLE: return allFinite(static_cast<const double*>(scalars->GetVoidPointer(0)), count);
    default: return true; // integer voxels are always finite
    }
}

} // namespace

View3DWidgetBase::View3DWidgetBase(QWidget* parent) : QVTKOpenGLNativeWidget(parent)
{
    setCursor(Qt::ArrowCursor);
    setupVTK();
}

View3DWidgetBase::~View3DWidgetBase()
{
    // The render thread goes first: it holds copies of the scene, never the scene itself.
    m_cpu.reset();
    // A padded copy still being made is dropped: its watcher goes with the widget, and the
    // worker holds the voxels it reads and the copy it writes.
    dropPaddingCopy();
    // The marker is tied to the interactor of this widget's window, so it is switched off and
    // detached while that interactor still exists.
    if (m_orientationMarker) {
        m_orientationMarker->SetEnabled(0);
        m_orientationMarker->SetInteractor(nullptr);
    }
    // Both observers carry a raw pointer to this widget as client data. If they stayed, a window
    // event during the rest of the teardown would call into a destroyed object.
    if (m_renderWindow)
        for (unsigned long tag : {m_startObserver, m_endObserver})
            m_renderWindow->RemoveObserver(tag);
    for (auto it = m_polyActors.cbegin(); it != m_polyActors.cend(); ++it)
        m_renderer->RemoveActor(it.value());
    m_polyActors.clear();
    m_planePolyData.clear();
    m_framePolyData.clear();
    // Owned since SetMainTransferFunction took it over.
    delete m_mainTF;
    m_mainTF = nullptr;
}

namespace {

// A copy of `source` in which the voxels that hold a value in [lo, hi] (padding) get the far
// sentinel of the other voxels' values; null, nothing copied, when no voxel lies outside
// [lo, hi] or no value is free beyond them, or once `outdated` says the copy is no longer wanted.
// Runs on a worker: it reads the voxels once for their range and once while it writes the copy.
template <typename T>
vtkSmartPointer<vtkDataArray> codedCopyOf(vtkDataArray* source, double lo, double hi, bool minimum,
                                          const std::function<bool()>& outdated, FarSentinel& out)
{
    const T* v = static_cast<const T*>(source->GetVoidPointer(0));
    // Tuples can stand for values here because codePadding admits one-component arrays only.
    const vtkIdType n = source->GetNumberOfTuples();
    // Compared as double, so that a limit outside the range of T, such as -2000 for unsigned
    // voxels, is not wrapped into a valid voxel value.
    const auto padding = [lo, hi](T value) { return double(value) >= lo && double(value) <= hi; };
    // The extremes start crossed over. If each voxel is padding they stay so, and mn > mx then
    // means that there is nothing to tell the padding apart from.
    double mn = std::numeric_limits<double>::max();
    double mx = std::numeric_limits<double>::lowest();
#pragma omp parallel for reduction(min : mn) reduction(max : mx) schedule(static)
    for (vtkIdType i = 0; i < n; ++i) {
        if (padding(v[i]))
            continue;
        mn = std::min(mn, double(v[i]));
        mx = std::max(mx, double(v[i]));
    }
    // Asked between the two passes: a superseded job ends before the second array is allocated,
    // while a copy already being written is completed.
    if (mn > mx || outdated())
        return nullptr;
    out = farSentinelFor<T>(mn, mx, minimum);
    // Equal sentinel and edge mean that the type has no free value beyond the real ones. Any code
    // would then hide real voxels as well, so the padding is left as it is.
    if (out.sentinel == out.edge)
        return nullptr;
    auto copy = vtkSmartPointer<vtkDataArray>::Take(vtkDataArray::CreateDataArray(source->GetDataType()));
    copy->SetNumberOfComponents(1);
    copy->SetNumberOfTuples(n);
    // If the array did not reach n tuples, the job is given up before the loop below writes n
    // values into it.
    if (copy->GetNumberOfTuples() != n)
        return nullptr;
    copy->SetName(source->GetName());
    T* w = static_cast<T*>(copy->GetVoidPointer(0));
    const T sentinel = T(out.sentinel);
#pragma omp parallel for schedule(static)
    for (vtkIdType i = 0; i < n; ++i)
        w[i] = padding(v[i]) ? sentinel : v[i];
    return copy;
}

} // namespace

// The padded volume's copy for the GPU ray caster, as a worker hands it back.
struct View3DWidgetBase::CodedVoxels {
    vtkSmartPointer<vtkDataArray> voxels; // null: nothing to hide, the original voxels are drawn
    FarSentinel sentinel;
};

// Picks the voxel type and leaves the work to codedCopyOf. Several components, or a type missing
// from the list such as VTK_LONG, give null voxels, and takePaddingCopy then shows the volume with
// its original values.
View3DWidgetBase::CodedVoxels View3DWidgetBase::codePadding(vtkDataArray* source, double lo, double hi, bool minimum,
                                                             const std::function<bool()>& outdated)
{
    CodedVoxels coded;
    if (!source || source->GetNumberOfComponents() != 1)
        return coded;
    FarSentinel& s = coded.sentinel;
    switch (source->GetDataType()) {
    case VTK_SHORT: coded.voxels = codedCopyOf<short>(source, lo, hi, minimum, outdated, s); break;
    case VTK_UNSIGNED_SHORT: coded.voxels = codedCopyOf<unsigned short>(source, lo, hi, minimum, outdated, s); break;
    case VTK_INT: coded.voxels = codedCopyOf<int>(source, lo, hi, minimum, outdated, s); break;
    case VTK_UNSIGNED_INT: coded.voxels = codedCopyOf<unsigned int>(source, lo, hi, minimum, outdated, s); break;
    case VTK_UNSIGNED_CHAR: coded.voxels = codedCopyOf<unsigned char>(source, lo, hi, minimum, outdated, s); break;
    case VTK_SIGNED_CHAR: coded.voxels = codedCopyOf<signed char>(source, lo, hi, minimum, outdated, s); break;
    case VTK_FLOAT: coded.voxels = codedCopyOf<float>(source, lo, hi, minimum, outdated, s); break;
    case VTK_DOUBLE: coded.voxels = codedCopyOf<double>(source, lo, hi, minimum, outdated, s); break;
    default: break;
    }
    return coded;
}

// Starts a worker on a recoded copy and returns at once. Raising the shared generation counter
// makes any earlier job outdated; the new job keeps its own number, and its result is accepted
// only if that number is still the latest when it finishes.
void View3DWidgetBase::startPaddingCopy(vtkImageData* source)
{
    const quint64 generation = ++*m_paddingGeneration;
    m_paddingPending = true;
    // Remembered so that UpdateTransferFunction can notice when the blend mode later moves to the
    // other side and the copy no longer suits it.
    m_paddingMinimumSide = m_mapper->GetBlendMode() == vtkVolumeMapper::MINIMUM_INTENSITY_BLEND;
    // The worker holds the voxels' array: a volume released meanwhile stays readable until it
    // is done, and its copy is then dropped.
    vtkSmartPointer<vtkDataArray> voxels = source->GetPointData()->GetScalars();
    auto* watcher = new QFutureWatcher<CodedVoxels>(this);
    // Connected before setFuture, so that a worker which ends immediately cannot finish unnoticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        // Deleted later rather than now, because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        if (generation == *m_paddingGeneration)
            takePaddingCopy(watcher->result());
    });
    // A copy outdated before it is written (the volume changed or went, the side flipped again)
    // is not made; the counter outlives the widget for the worker.
    watcher->setFuture(
        QtConcurrent::run(BackgroundPool::instance(),
                          [voxels, lo = m_paddingLo, hi = m_paddingHi, minimum = m_paddingMinimumSide,
                           latest = m_paddingGeneration, generation] {
                              return codePadding(voxels, lo, hi, minimum,
                                                 [&latest, generation] { return *latest != generation; });
                          }));
}

// Does not stop a running worker; it makes its result outdated. The mapper's voxels are left
// alone, so a caller that goes on drawing must replace them, as syncMapperInputs and ReleaseVolume
// do right afterwards.
void View3DWidgetBase::dropPaddingCopy()
{
    ++*m_paddingGeneration;
    m_paddingPending = false;
    m_paddingCoded = false;
}

// Runs on the widget's thread once the current job is done. Null voxels mean that nothing was
// recoded, and the volume is then shown as it is.
void View3DWidgetBase::takePaddingCopy(const CodedVoxels& coded)
{
    m_paddingPending = false;
    m_paddingCoded = coded.voxels != nullptr;
    if (m_paddingCoded) {
        m_paddingSentinel = coded.sentinel;
        // Replaces the array in the mapper's copy only; the volume's own image keeps its values.
        m_mapperVolume->GetPointData()->SetScalars(coded.voxels);
        m_mapperVolume->Modified();
    }
    m_volume->SetVisibility(true);
    // The functions now leave the sentinel transparent; the frame follows.
    if (m_mainTF) {
        // This ends with its own repaint request, so the two calls below are needed only when
        // there is no main function.
        UpdateTransferFunction();
        return;
    }
    updatePaintGL();
    render();
}

bool View3DWidgetBase::paddingCopyPending() const
{
    return m_paddingPending;
}

// ---- set-up ---------------------------------------------------------------------------------

void View3DWidgetBase::setupVTK()
{
    // A second call would replace the window and add the observers again.
    if (m_setupDone)
        return;
    m_renderWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    m_renderer = vtkSmartPointer<vtkRenderer>::New();
    m_renderer->SetBackground(0, 0, 0);
    m_renderWindow->AddRenderer(m_renderer);

    m_volume = vtkSmartPointer<vtkVolume>::New();
    m_mapper = vtkSmartPointer<vtkOpenGLGPUVolumeRayCastMapper>::New();
    m_volumeProperty = vtkSmartPointer<vtkVolumeProperty>::New();
    m_mainColor = vtkSmartPointer<vtkColorTransferFunction>::New();
    m_mainOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    m_labelColor = vtkSmartPointer<vtkColorTransferFunction>::New();
    m_labelOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    // The pair for cut-away voxels: black and fully transparent at 0 and at 255. Both functions
    // hold their end values outside that span, so voxels of any scalar value stay invisible.
    m_hiddenColor = vtkSmartPointer<vtkColorTransferFunction>::New();
    m_hiddenColor->AddRGBPoint(0, 0, 0, 0);
    m_hiddenColor->AddRGBPoint(255, 0, 0, 0);
    m_hiddenOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    m_hiddenOpacity->AddPoint(0, 0);
    m_hiddenOpacity->AddPoint(255, 0);
    m_mapperVolume = vtkSmartPointer<vtkImageData>::New();
    m_mapperMask = vtkSmartPointer<vtkImageData>::New();
    m_userMatrix = vtkSmartPointer<vtkMatrix4x4>::New();

    m_volumeProperty->SetColor(0, m_mainColor);
    m_volumeProperty->SetScalarOpacity(0, m_mainOpacity);
    m_volumeProperty->ShadeOn();
    m_volumeProperty->SetInterpolationTypeToLinear();
    m_volume->SetProperty(m_volumeProperty);
    m_volume->SetMapper(m_mapper);
    m_volume->SetVisibility(false); // until a volume is shown: a mapper without input only complains
    m_renderer->AddVolume(m_volume);

    vtkCamera* camera = m_renderer->GetActiveCamera();
    camera->SetPosition(1, 1, 1);
    camera->SetFocalPoint(0, 0, 0);
    camera->SetViewUp(0, 0, 1);
    camera->ParallelProjectionOn();
    camera->SetParallelScale(100);
    m_renderer->ResetCamera();

    // Must come before interactor() is asked, because the interactor belongs to the render window
    // set here.
    setRenderWindow(m_renderWindow.GetPointer());
    if (vtkRenderWindowInteractor* iren = interactor()) {
        m_style = vtkSmartPointer<VtkInteractorStyleTrackballCameraWithoutRightEvent>::New();
        iren->SetInteractorStyle(m_style);
    }
    vtkNew<vtkCallbackCommand> command;
    command->SetCallback(&View3DWidgetBase::onRenderWindowEvent);
    command->SetClientData(this);
    // The start event brings the mapper's inputs up to date whoever asks for the frame. The tags
    // are kept because the destructor needs them to remove the observers.
    m_startObserver = m_renderWindow->AddObserver(vtkCommand::StartEvent, command);
    m_endObserver = m_renderWindow->AddObserver(vtkCommand::EndEvent, command);

    buildOrientationMarker();
    m_setupDone = true;
}

void View3DWidgetBase::buildOrientationMarker()
{
    vtkRenderWindowInteractor* iren = interactor();
    if (!iren)
        return;
    vtkSmartPointer<vtkAnnotatedCubeActor> cube = makeOrientationCube();

    m_orientationMarker = vtkSmartPointer<vtkOrientationMarkerWidget>::New();
    m_orientationMarker->SetOrientationMarker(cube);
    // The interactor has to be set before the marker is enabled, and the default renderer tells it
    // whose camera to follow.
    m_orientationMarker->SetInteractor(iren);
    m_orientationMarker->SetDefaultRenderer(m_renderer);
    // Fractions of the window, measured from the bottom left. In a window of 1000 x 800 pixels the
    // cube gets x 860 to 980 and y 0 to 144, the lower right corner.
    m_orientationMarker->SetViewport(0.86, 0.0, 0.98, 0.18);
    m_orientationMarker->SetEnabled(1);
    m_orientationMarker->InteractiveOn();
}

// A frame rendered outside a paint lands in an offscreen buffer, so the end event asks Qt to show
// it. Inside a paint this must not happen: each frame would request the next one and the view
// would repaint without end.
void View3DWidgetBase::onRenderWindowEvent(vtkObject*, unsigned long eventId, void* clientData, void*)
{
    auto* self = static_cast<View3DWidgetBase*>(clientData);
    if (eventId == vtkCommand::StartEvent)
        self->syncMapperInputs();
    else if (eventId == vtkCommand::EndEvent && !self->isPainting())
        self->update();
}

// Draws at once, unless a paint is running, which rendering would re-enter, or frames are held. In
// the held case the release asks for the missing frame.
void View3DWidgetBase::render()
{
    if (isPainting() || !m_renderWindow || m_holdRenders)
        return;
    // The render thread draws when the next paint sends it the scene.
    if (usesCpuRenderer()) {
        update();
        return;
    }
    m_renderWindow->Render();
}

void View3DWidgetBase::updateVTK()
{
    render();
}

// The hold is a flag, not a counter: one release ends it however many times it was set. Nested
// users must remember the earlier state, as initializeWithVolume does.
void View3DWidgetBase::SetRendersHeld(bool held)
{
    if (m_holdRenders == held)
        return;
    m_holdRenders = held;
    if (held)
        return;
    if (m_cpu && m_cpu->resumeWhenReleased) {
        // Cleared before the call, so that one request leads to one resume.
        m_cpu->resumeWhenReleased = false;
        resume();
    }
    updatePaintGL();
    // A hidden widget gets no paint event, so the scheduled update alone would leave it without
    // the new frame.
    if (!isVisible())
        render();
}

void View3DWidgetBase::updatePaintGL()
{
    // A held view takes its frame when it is released (SetRendersHeld schedules it then).
    if (!isPainting() && !m_holdRenders)
        update();
}

// ---- volume ---------------------------------------------------------------------------------

QString View3DWidgetBase::VolumeRefusal(vtkImageData* data)
{
    // The tests run from cheap to costly, and each relies on the one before: the voxel scan
    // dereferences scalars whose presence is checked here. A volume of 512 x 512 x 1 passes this
    // test and is refused by the next. An empty string means accepted.
    if (!imageIsUsable(data))
        return View3DTexts::volumeMissing();
    int dims[3];
    data->GetDimensions(dims);
    if (dims[0] < 2 || dims[1] < 2 || dims[2] < 2)
        return View3DTexts::volumeTooThin(dims[0], dims[1], dims[2]);
    if (!scalarsAreFinite(data->GetPointData()->GetScalars()))
        return View3DTexts::volumeNotFinite();
    return QString();
}

// Vets the volume first, so a refusal leaves the one shown before untouched. After that come the
// padding range, the mapper's inputs, the mask, the transfer function and the camera, with frames
// held back until everything fits together.
bool View3DWidgetBase::initializeWithVolume(DBVolume* volume)
{
    if (!volume)
        return false;
    // A refused volume is not kept: the next frame would copy its image into the mapper (and a
    // ray caster would read past a volume without depth, or rest on NaN scalar ranges).
    vtkImageData* data = volume->GetVolumeData();
    if (const QString refusal = VolumeRefusal(data); !refusal.isEmpty()) {
        int dims[3] = {0, 0, 0};
        if (data)
            data->GetDimensions(dims);
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[View3DWidgetBase] Volume of %1 x %2 x %3 refused: %4")
                                        .arg(dims[0])
                                        .arg(dims[1])
                                        .arg(dims[2])
                                        .arg(refusal),
                                    false);
        m_lastRefusal = refusal;
        return false;
    }
    m_lastRefusal.clear();
    m_shownReason.clear();
    m_dbVolume = volume;
    // A lower limit above the upper one stands for no padding; syncMapperInputs starts a recoding
    // only when lo <= hi.
    m_paddingLo = 1.0;
    m_paddingHi = 0.0;
    if (DBDataset* dataset = volume->GetDataset(); dataset && dataset->GetPaddingRange(m_paddingLo, m_paddingHi))
        logInfo(QStringLiteral("[View3DWidgetBase] Padding values %1 to %2 are not drawn").arg(m_paddingLo).arg(m_paddingHi));

    // Forgetting the sources forces a fresh copy, even if the new image has the same address as
    // the old one or an older time stamp.
    m_syncedVolumeSource = nullptr;
    m_syncedMaskSource = nullptr;
    m_maskData = nullptr;
    m_mapper->SetMaskInput(nullptr);
    // May start a padding job, so it has to run before m_paddingPending is read for the visibility
    // below.
    syncMapperInputs();
    m_mapper->SetInputData(m_mapperVolume);
    m_volume->SetVisibility(!m_paddingPending);

    // Held by the caller (a set-up of several views that draws this one last) the hold stays,
    // and the frame comes with the caller's release.
    const bool heldByCaller = m_holdRenders;
    // The mask, transfer function and camera calls below each ask for a frame; the hold turns
    // these requests into one at the end.
    m_holdRenders = true;
    SetMask(volume->GetMask());
    // With a mask the default look is set anew, since SetupMaskLabelRendering calls SetDefaultVR.
    // Without one, a transfer function already in use is kept for the new volume.
    if (m_maskData)
        SetupMaskLabelRendering();
    else if (!m_mainTF)
        SetDefaultVR();
    else
        UpdateTransferFunction();

    ResetView();
    if (heldByCaller)
        return true;
    m_holdRenders = false;
    updatePaintGL();
    // A shown view draws the new volume in its next paint; rendering it here as well would make
    // the first (and most costly) frame twice.
    if (!isVisible())
        render();
    return true;
}

// Lets go of the volume, its mask and the copies made for the mapper. The camera and the main
// transfer function stay for the next volume. If the reason is not empty, paintGL shows it until a
// volume is set again.
void View3DWidgetBase::ReleaseVolume(const QString& reason)
{
    m_shownReason = reason;
    m_dbVolume = nullptr;
    m_paddingLo = 1.0;
    m_paddingHi = 0.0;
    dropPaddingCopy();
    m_maskData = nullptr;
    m_syncedVolumeSource = nullptr;
    m_syncedMaskSource = nullptr;
    if (m_mapper) {
        m_mapper->SetMaskInput(nullptr);
        // The prop is hidden below as well, because a mapper without input reports errors when it
        // is asked to draw.
        m_mapper->RemoveAllInputConnections(0);
    }
    // The mapper's copies shared the voxels: they let go of them as well.
    m_mapperVolume->Initialize();
    m_mapperMask->Initialize();
    if (m_volume)
        m_volume->SetVisibility(false);
    updatePaintGL();
    if (!isVisible())
        render();
}

// Brings the mapper's copies in line with the volume and the mask. It runs at the start of each
// VTK frame, so the unchanged case costs no more than pointer and time stamp comparisons.
void View3DWidgetBase::syncMapperInputs()
{
    vtkImageData* source = m_dbVolume ? m_dbVolume->GetVolumeData() : nullptr;
    if (!source)
        return;
    // The pointer test catches another image; the time stamp catches one whose voxels or geometry
    // were changed in place.
    if (source != m_syncedVolumeSource || source->GetMTime() > m_volumeSyncTime) {
        // Changed in place into an image without depth along an axis: not drawn (the ray
        // casters read outside such a volume).
        int dims[3];
        source->GetDimensions(dims);
        const bool usable = dims[0] > 1 && dims[1] > 1 && dims[2] > 1 && imageIsUsable(source);
        // An earlier recoding belonged to the previous voxels, which the next line replaces. Left
        // marked as coded, the new volume would have its opacity cut at the old sentinel.
        dropPaddingCopy();
        // Shares the voxel array instead of duplicating it, while origin and direction can be
        // changed without touching the source.
        m_mapperVolume->ShallowCopy(source);
        if (usable && m_paddingLo <= m_paddingHi && !usesCpuRenderer()) {
            // Padding is drawn as nothing: the mapper gets its own copy holding the far sentinel
            // there (on the side the blend mode never picks), which the opacity leaves
            // transparent. A worker makes it; until it arrives the volume is not drawn (it
            // would show the padding as tissue). The render thread of the CPU ray caster codes
            // its own copy.
            startPaddingCopy(source);
        }
        m_volume->SetVisibility(usable && !m_paddingPending);
        // Placement moves from the image into the prop's matrix; the spacing stays in the image.
        // With origin (-100, -120, 50), no rotation and 0.5 spacing, voxel (10, 0, 0) lies at (5,
        // 0, 0) in the copy, and the matrix takes it to (-95, -120, 50).
        m_mapperVolume->SetOrigin(0, 0, 0);
        m_mapperVolume->SetDirectionMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
        const double* origin = source->GetOrigin();
        vtkMatrix3x3* direction = source->GetDirectionMatrix();
        m_userMatrix->Identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m_userMatrix->SetElement(r, c, direction->GetElement(r, c));
            m_userMatrix->SetElement(r, 3, origin[r]);
        }
        m_volume->SetUserMatrix(m_userMatrix);
        m_syncedVolumeSource = source;
        m_volumeSyncTime = source->GetMTime();
    }
    if (m_maskData && (m_maskData.GetPointer() != m_syncedMaskSource || m_maskData->GetMTime() > m_maskSyncTime)) {
        if (!maskFits(m_maskData)) {
            // The mask was resized or retyped behind our back: draw the volume uncut.
            logInfo(QStringLiteral("[View3DWidgetBase] The clip mask no longer fits the volume; drawn without it"));
            m_maskData = nullptr;
            m_syncedMaskSource = nullptr;
            m_mapper->SetMaskInput(nullptr);
            // Component 0 may hold the hidden pair, which belongs to label-map drawing. Without a
            // mask the whole volume would use it and disappear, so the main functions are put
            // back.
            applyMainToComponentZero();
            return;
        }
        m_mapperMask->ShallowCopy(m_maskData);
        m_mapperMask->SetOrigin(0, 0, 0);
        // Taken from the volume rather than from the mask, so that the two grids coincide voxel by
        // voxel whatever spacing the mask carries.
        m_mapperMask->SetSpacing(m_mapperVolume->GetSpacing());
        m_mapperMask->SetDirectionMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
        // The GPU copy of the mask follows its voxel array's time stamp.
        if (vtkDataArray* scalars = m_mapperMask->GetPointData()->GetScalars())
            scalars->Modified();
        m_mapperMask->Modified();
        m_syncedMaskSource = m_maskData.GetPointer();
        m_maskSyncTime = m_maskData->GetMTime();
    }
}

// Equal dimensions and single bytes let marchRay read the mask with the volume's linear index.
// Spacing, origin and direction are not compared, since the mapper's copy overrides them.
bool View3DWidgetBase::maskFits(vtkImageData* mask) const
{
    vtkImageData* data = m_dbVolume ? m_dbVolume->GetVolumeData() : nullptr;
    if (!mask || !data || !imageIsUsable(mask))
        return false;
    if (mask->GetScalarType() != VTK_UNSIGNED_CHAR || mask->GetNumberOfScalarComponents() != 1)
        return false;
    int a[3];
    int b[3];
    mask->GetDimensions(a);
    data->GetDimensions(b);
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A mask that does not fit is treated like null, so it also removes the mask in use. A fitting one
// is merely stored and marked for copying; SetupMaskLabelRendering is the call that hands it to
// the mapper.
void View3DWidgetBase::SetMask(vtkImageData* mask)
{
    if (mask && !maskFits(mask)) {
        LogManager::instance()->log(
            LogManager::Warning,
            QStringLiteral("[View3DWidgetBase::SetMask] Refused: the mask must be one-component unsigned 8-bit "
                           "with the volume's dimensions"),
            false);
        mask = nullptr;
    }
    m_maskData = mask;
    m_syncedMaskSource = nullptr;
    if (!mask && m_mapper)
        m_mapper->SetMaskInput(nullptr);
    if (mask && m_cpu) {
        vtkDataArray* voxels = mask->GetPointData()->GetScalars();
        // The later of the two stamps, so that a change marked on either the image or its voxel
        // array yields a new version.
        const vtkMTimeType version = std::max(mask->GetMTime(), voxels ? voxels->GetMTime() : 0);
        m_cpu->prepareMaskCopy(voxels, std::size_t(mask->GetNumberOfPoints()), version);
    }
}

vtkImageData* View3DWidgetBase::GetMask() const
{
    return m_maskData.GetPointer();
}

// Needed after voxels were written through a raw pointer, which VTK cannot notice. The raised
// stamps make the next syncMapperInputs copy the mask again.
void View3DWidgetBase::MarkMaskModified()
{
    if (!m_maskData)
        return;
    if (vtkDataArray* scalars = m_maskData->GetPointData()->GetScalars())
        scalars->Modified();
    m_maskData->Modified();
}

// Synchronises first, so that the mapper is handed a mask copy that is already filled.
void View3DWidgetBase::installMaskOnMapper()
{
    syncMapperInputs();
    m_mapper->SetMaskInput(m_mapperMask);
}

// Puts the mask on the mapper and switches to label-map drawing. It ends in the default look, so a
// projection mode or a custom transfer function in use before is replaced.
void View3DWidgetBase::SetupMaskLabelRendering()
{
    if (!m_mapper || !m_maskData || !m_volumeProperty) {
        logInfo(QStringLiteral("[View3DWidgetBase::SetupMaskLabelRendering] Abort: m_mapper=%1 m_maskData=%2 "
                               "m_volumeProperty=%3")
                    .arg(m_mapper ? 1 : 0)
                    .arg(m_maskData ? 1 : 0)
                    .arg(m_volumeProperty ? 1 : 0));
        return;
    }
    installMaskOnMapper();
    m_mapper->SetMaskTypeToLabelMap();
    // At 1 a labelled voxel takes its colour from the label's function alone; a lower factor would
    // mix in component 0, which holds the hidden black pair.
    m_mapper->SetMaskBlendFactor(1.0f);
    // Shifts the start of the rays by small amounts, which breaks up the banding that evenly
    // spaced samples leave.
    m_mapper->SetUseJittering(1);
    m_volumeProperty->SetIndependentComponents(true);
    SetDefaultVR();
    updatePaintGL();
    render();
}

// ---- rendering modes and transfer functions -------------------------------------------------

void View3DWidgetBase::SetDefaultVR()
{
    if (!m_volumeProperty || !m_mapper)
        return;
    if (m_maskData)
        m_mapper->SetMaskTypeToLabelMap();
    auto* tf = new VRTransferFunction();
    // The values are scalar, red, green, blue: pure red at 135, a light orange (1, 0.784, 0.545)
    // at 200 and white from 300 on.
    tf->AddColorPoint({135, 1, 0, 0});
    tf->AddColorPoint({200, 1, 200.0 / 255.0, 139.0 / 255.0});
    tf->AddColorPoint({300, 1, 1, 1});
    // A straight ramp between the two points: a voxel of 300 gets (300 - 100) / (500 - 100) = 0.5,
    // values up to 100 are invisible and those from 500 on opaque.
    tf->AddOpacityPoint({100, 0});
    tf->AddOpacityPoint({500, 1});
    m_mapper->SetBlendModeToComposite();
    m_volumeProperty->ShadeOn();
    m_volumeProperty->SetAmbient(0.1);
    m_volumeProperty->SetDiffuse(0.9);
    m_volumeProperty->SetSpecular(0.35);
    m_volumeProperty->SetSpecularPower(128);
    // Comes last because applying the function reads the blend mode and shading set above. The
    // ownership of tf passes on here.
    SetMainTransferFunction(tf);
}

void View3DWidgetBase::SetVRMIPMax()
{
    setIntensityProjection(vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND);
}

void View3DWidgetBase::SetVRMIPMin()
{
    setIntensityProjection(vtkVolumeMapper::MINIMUM_INTENSITY_BLEND);
}

// Shared by both projections. The blend mode is set before the function is applied, because
// UpdateTransferFunction chooses by it between component 0 and the hidden pair, and also the side
// of the padding sentinel.
void View3DWidgetBase::setIntensityProjection(int blendMode)
{
    if (!m_volumeProperty || !m_mapper)
        return;
    m_volumeProperty->ShadeOff();
    m_mapper->SetBlendMode(blendMode);
    // With a binary mask the kept voxels use component 0, the functions that
    // UpdateTransferFunction fills for projections.
    if (m_maskData)
        m_mapper->SetMaskTypeToBinary();
    auto* tf = new VRTransferFunction();
    // One colour point makes the colour the same for all scalars, so voxels differ by the opacity
    // ramp alone: 150 gives 0.25 and 450 gives 0.75.
    tf->AddColorPoint({0, 2.0, 2.0, 2.0});
    tf->AddOpacityPoint({0, 0});
    tf->AddOpacityPoint({300, 0.5});
    tf->AddOpacityPoint({600, 1.0});
    SetMainTransferFunction(tf);
}

void View3DWidgetBase::SetVRNoShader()
{
    if (!m_volumeProperty || !m_mapper)
        return;
    if (m_maskData)
        m_mapper->SetMaskTypeToLabelMap();
    m_mapper->SetBlendModeToComposite();
    m_volumeProperty->ShadeOff();
    // The main function stays as it is, but it has to be applied again: after a projection
    // component 0 still holds it, while label-map drawing with a mask needs the hidden pair there.
    UpdateTransferFunction();
}

// Derived from the mapper and the property, with no mode stored beside them, so settings made
// directly on those objects are seen too. A blend mode not listed is reported as composite.
View3DWidgetBase::VRType View3DWidgetBase::GetVRType() const
{
    if (!m_mapper || !m_volumeProperty)
        return VRType_Composite;
    switch (m_mapper->GetBlendMode()) {
    case vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND: return VRType_MIPMax;
    case vtkVolumeMapper::MINIMUM_INTENSITY_BLEND: return VRType_MIPMin;
    case vtkVolumeMapper::COMPOSITE_BLEND:
        return m_volumeProperty->GetShade(0) ? VRType_Composite : VRType_CompositeNoShader;
    default: return VRType_Composite;
    }
}

// Refills the main pair and installs it again, since the property may be holding the hidden pair
// at this moment.
void View3DWidgetBase::applyMainToComponentZero()
{
    if (!m_mainTF || !m_dbVolume || !m_dbVolume->GetVolumeData())
        return;
    m_mainTF->ApplyToVTK(m_mainColor, m_mainOpacity, m_dbVolume->GetVolumeData());
    hidePaddingSentinel(m_mainOpacity);
    m_volumeProperty->SetColor(0, m_mainColor);
    m_volumeProperty->SetScalarOpacity(0, m_mainOpacity);
}

// Has to follow each ApplyToVTK, which empties the function and with it the transparent stretch
// around the sentinel. Does nothing while no recoded copy is in use.
void View3DWidgetBase::hidePaddingSentinel(vtkPiecewiseFunction* opacity) const
{
    if (!m_paddingCoded || !opacity)
        return;
    makeTransparentBeyond(opacity, m_paddingSentinel.edge, m_paddingSentinel.fade, m_paddingSentinel.sentinel);
}

// Carries m_mainTF into VTK and asks for a frame; needed after each change of the function, the
// blend mode or the mask's use. Without a function or a volume nothing changes and no frame is
// requested.
void View3DWidgetBase::UpdateTransferFunction()
{
    if (!m_mainTF || !m_dbVolume || !m_dbVolume->GetVolumeData())
        return;
    vtkImageData* data = m_dbVolume->GetVolumeData();
    const VRType type = GetVRType();
    // The label-1 functions always carry the main function, so that whatever renders a kept
    // voxel (label map or plain) and picking agree.
    // The mapper's copy keeps the padding's sentinel on the side the blend mode never picks.
    if ((m_paddingCoded || m_paddingPending) &&
        (m_mapper->GetBlendMode() == vtkVolumeMapper::MINIMUM_INTENSITY_BLEND) != m_paddingMinimumSide) {
        // Forgetting the source makes the sync start a new copy with the sentinel on the other
        // side. The volume is hidden meanwhile, and takePaddingCopy calls this method again when
        // the copy arrives; the sides then match, so it does not start over.
        m_syncedVolumeSource = nullptr;
        syncMapperInputs();
    }
    m_mainTF->ApplyToVTK(m_labelColor, m_labelOpacity, data);
    hidePaddingSentinel(m_labelOpacity);
    m_volumeProperty->SetLabelColor(1, m_labelColor);
    m_volumeProperty->SetLabelScalarOpacity(1, m_labelOpacity);
    if (type == VRType_MIPMax || type == VRType_MIPMin || !m_maskData) {
        // Projections use the mask as a binary mask; without a mask nothing is cut.
        applyMainToComponentZero();
    } else {
        // Label map: voxels of mask value 1 use the label functions, value 0 the hidden pair.
        m_volumeProperty->SetColor(0, m_hiddenColor);
        m_volumeProperty->SetScalarOpacity(0, m_hiddenOpacity);
    }
    updatePaintGL();
    render();
}

// Passing the function already held is allowed and simply applies it again, for instance after its
// points were edited. Any other pointer deletes the old function, so callers must not keep using
// it. Null leaves the VTK functions as they were.
void View3DWidgetBase::SetMainTransferFunction(VRTransferFunction* tf)
{
    if (m_mainTF != tf)
        delete m_mainTF;
    m_mainTF = tf;
    UpdateTransferFunction();
}

// Emits transferFunctionChanged after the new look is applied, so listeners read the moved points.
// SetMainTransferFunction does not emit it.
bool View3DWidgetBase::MoveTransferFunctionCenter(double delta)
{
    if (!m_mainTF || !m_mainTF->MoveCenter(delta))
        return false;
    UpdateTransferFunction();
    Q_EMIT transferFunctionChanged();
    return true;
}

bool View3DWidgetBase::MoveTransferFunctionWidth(double factor)
{
    // MoveWidth may refuse to narrow a range that is already small; then nothing is redrawn and no
    // signal is sent.
    if (!m_mainTF || !m_mainTF->MoveWidth(factor))
        return false;
    UpdateTransferFunction();
    Q_EMIT transferFunctionChanged();
    return true;
}

// Fills component 0 directly, past m_mainTF, so the next applyMainToComponentZero replaces these
// points. Between -400 (0.1) and 0 (0.2) the opacity is interpolated: -200 gives 0.15.
void View3DWidgetBase::setupTransferFunction()
{
    m_mainColor->RemoveAllPoints();
    m_mainOpacity->RemoveAllPoints();
    m_mainColor->AddRGBPoint(-1000, 0, 0, 0);
    m_mainColor->AddRGBPoint(-500, 0.3, 0.3, 0.3);
    m_mainColor->AddRGBPoint(0, 0.8, 0.8, 0.8);
    m_mainColor->AddRGBPoint(500, 1, 1, 1);
    m_mainOpacity->AddPoint(-1000, 0);
    m_mainOpacity->AddPoint(-500, 0);
    m_mainOpacity->AddPoint(-400, 0.1);
    m_mainOpacity->AddPoint(0, 0.2);
    m_mainOpacity->AddPoint(500, 0.8);
    m_mainOpacity->AddPoint(3000, 1);
    m_volumeProperty->SetColor(0, m_mainColor);
    m_volumeProperty->SetScalarOpacity(0, m_mainOpacity);
}

// Finds the label whose functions serve the given one: itself if it has some, else the nearest
// lower positive label, else 0 for component 0. With functions for 1 and 3, label 2 yields 1 and
// label 5 yields 3.
int View3DWidgetBase::GetEffectiveLabelForRendering(int label) const
{
    if (label <= 0 || !m_volumeProperty || m_volumeProperty->GetNumberOfLabels() == 0)
        return 0;
    int best = 0;
    for (int held : m_volumeProperty->GetLabelMapLabels()) {
        if (held == label)
            return label;
        if (held > 0 && held < label && held > best)
            best = held;
    }
    return best;
}

// The result belongs to the volume property. If the effective label is 0 or has no colour
// function, component 0's function is returned, which under label-map drawing is the hidden one.
vtkColorTransferFunction* View3DWidgetBase::GetActualRenderedLabelColor(int label) const
{
    if (!m_volumeProperty)
        return nullptr;
    const int effective = GetEffectiveLabelForRendering(label);
    if (effective != 0)
        if (vtkColorTransferFunction* fn = m_volumeProperty->GetLabelColor(effective))
            return fn;
    return m_volumeProperty->GetRGBTransferFunction(0);
}

// The same fallback for opacity. marchRay reads it for each mask value it meets, so that a pick
// follows the functions used for drawing.
vtkPiecewiseFunction* View3DWidgetBase::GetActualRenderedLabelOpacity(int label) const
{
    if (!m_volumeProperty)
        return nullptr;
    const int effective = GetEffectiveLabelForRendering(label);
    if (effective != 0)
        if (vtkPiecewiseFunction* fn = m_volumeProperty->GetLabelScalarOpacity(effective))
            return fn;
    return m_volumeProperty->GetScalarOpacity(0);
}

vtkPiecewiseFunction* View3DWidgetBase::GetActualRenderedLabelGradientOpacity(int label) const
{
    if (!m_volumeProperty)
        return nullptr;
    const int effective = GetEffectiveLabelForRendering(label);
    if (effective != 0)
        if (vtkPiecewiseFunction* fn = m_volumeProperty->GetLabelGradientOpacity(effective))
            return fn;
    return m_volumeProperty->GetGradientOpacity(0);
}

// ---- lighting, quality, camera --------------------------------------------------------------

void View3DWidgetBase::SetAmbient(double value)
{
    // Tested before the clamp because std::clamp hands NaN through unchanged: both of its
    // comparisons are false.
    if (!m_volumeProperty || !std::isfinite(value))
        return;
    m_volumeProperty->SetAmbient(0, std::clamp(value, 0.0, 1.0));
    updatePaintGL();
}

void View3DWidgetBase::SetDiffuse(double value)
{
    if (!m_volumeProperty || !std::isfinite(value))
        return;
    m_volumeProperty->SetDiffuse(0, std::clamp(value, 0.0, 1.0));
    updatePaintGL();
}

void View3DWidgetBase::SetSpecular(double value)
{
    if (!m_volumeProperty || !std::isfinite(value))
        return;
    m_volumeProperty->SetSpecular(0, std::clamp(value, 0.0, 1.0));
    updatePaintGL();
}

void View3DWidgetBase::SetSpecularPower(double value)
{
    if (!m_volumeProperty || !std::isfinite(value))
        return;
    // Has its own limits because the specular power is an exponent and not a share between 0 and
    // 1.
    m_volumeProperty->SetSpecularPower(0, std::clamp(value, kSpecularPowerMin, kSpecularPowerMax));
    updatePaintGL();
}

double View3DWidgetBase::GetAmbient() const
{
    return m_volumeProperty ? m_volumeProperty->GetAmbient(0) : 0.0;
}

double View3DWidgetBase::GetDiffuse() const
{
    return m_volumeProperty ? m_volumeProperty->GetDiffuse(0) : 0.0;
}

double View3DWidgetBase::GetSpecular() const
{
    return m_volumeProperty ? m_volumeProperty->GetSpecular(0) : 0.0;
}

double View3DWidgetBase::GetSpecularPower() const
{
    return m_volumeProperty ? m_volumeProperty->GetSpecularPower(0) : 0.0;
}

// In composite mode this also changes what GetVRType reports, as shading is what tells its two
// composite types apart.
void View3DWidgetBase::SetShadeEnabled(bool on)
{
    if (!m_volumeProperty)
        return;
    m_volumeProperty->SetShade(0, on ? 1 : 0);
    updatePaintGL();
}

// Limits for the ray step, taken from the voxel size. A spacing of 0.5 x 0.5 x 5 gives 0.5 / 8 =
// 0.0625 and 5 x 16 = 80. A spacing of 1 gives 0.1 and 16, because 1 / 8 is above the default
// lower limit. Without a volume the defaults 0.1 and 3 stand.
void View3DWidgetBase::SampleDistanceRange(double& lowest, double& highest) const
{
    lowest = 0.1;
    highest = 3.0;
    vtkImageData* data = m_dbVolume ? m_dbVolume->GetVolumeData() : nullptr;
    if (!data)
        return;
    const double* spacing = data->GetSpacing();
    double finest = std::numeric_limits<double>::max();
    double coarsest = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double s = std::fabs(spacing[i]);
        // An axis with zero or non-finite spacing is passed over; as the finest spacing it would
        // pull the lower limit down to 0.
        if (!std::isfinite(s) || s <= 0.0)
            continue;
        finest = std::min(finest, s);
        coarsest = std::max(coarsest, s);
    }
    if (coarsest > 0.0) {
        lowest = std::min(lowest, finest / 8.0);
        highest = std::max(highest, coarsest * 16.0);
    }
}

void View3DWidgetBase::SetSampleDistance(float distance)
{
    // A distance of 0 or one far below a voxel never finishes a frame; one far above it leaves
    // the picture empty.
    if (!m_mapper || !std::isfinite(distance) || !(distance > 0.0f))
        return;
    double lowest = 0.0, highest = 0.0;
    SampleDistanceRange(lowest, highest);
    m_mapper->SetSampleDistance(float(std::clamp(double(distance), lowest, highest)));
    // Otherwise the mapper may choose its own step while the user is interacting and override the
    // distance just set.
    m_mapper->AutoAdjustSampleDistancesOff();
    updatePaintGL();
}

float View3DWidgetBase::GetSampleDistance() const
{
    return m_mapper ? m_mapper->GetSampleDistance() : -1.0f;
}

// A longer step means fewer samples: 1.5 takes a third of those at 0.5. The three quality steps
// pass the clamp unchanged, since its lower limit is at most 0.1 and its upper limit at least 3.
void View3DWidgetBase::SetQualityLow()
{
    SetSampleDistance(1.5f);
}

void View3DWidgetBase::SetQualityMedium()
{
    SetSampleDistance(1.0f);
}

void View3DWidgetBase::SetQualityHigh()
{
    SetSampleDistance(0.5f);
}

void View3DWidgetBase::SetOrthographicProjection()
{
    if (!m_renderer)
        return;
    vtkCamera* camera = m_renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    double bounds[6];
    m_renderer->ComputeVisiblePropBounds(bounds);
    // The bounds cover the visible planes and surfaces as well as the volume. With nothing visible
    // VTK returns inverted bounds, the difference is negative, and the scale is left alone.
    const double largest = std::max({bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]});
    // The parallel scale is half the height of the view in world units, so an extent of 300 needs
    // 150.
    if (largest > 0)
        camera->SetParallelScale(largest * 0.5);
    m_renderer->ResetCameraClippingRange();
    updatePaintGL();
    render();
}

// Leaves the camera where it stands and changes the projection and the view angle, so the apparent
// size now depends on the camera's distance.
void View3DWidgetBase::SetPerspectiveProjection()
{
    if (!m_renderer)
        return;
    vtkCamera* camera = m_renderer->GetActiveCamera();
    camera->ParallelProjectionOff();
    camera->SetViewAngle(20);
    m_renderer->ResetCameraClippingRange();
    updatePaintGL();
    render();
}

bool View3DWidgetBase::IsOrthographicProjection() const
{
    return m_renderer && m_renderer->GetActiveCamera() && m_renderer->GetActiveCamera()->GetParallelProjection();
}

void View3DWidgetBase::SetOrientationMarkerEnabled(bool on)
{
    if (!m_orientationMarker)
        return;
    m_orientationMarker->SetEnabled(on ? 1 : 0);
    if (on)
        m_orientationMarker->InteractiveOn();
    render();
}

bool View3DWidgetBase::IsOrientationMarkerEnabled() const
{
    return m_orientationMarker && m_orientationMarker->GetEnabled();
}

// Replaces the camera instead of moving it, so a perspective projection and any roll or zoom are
// dropped too. The new one looks along +y with z pointing up. Without a volume the camera stays
// and only a redraw is requested.
void View3DWidgetBase::ResetView()
{
    if (m_renderer && m_dbVolume) {
        vtkNew<vtkCamera> camera;
        camera->SetViewUp(0, 0, 1);
        camera->SetPosition(0, -1, 0);
        camera->SetFocalPoint(0, 0, 0);
        camera->ComputeViewPlaneNormal();
        camera->ParallelProjectionOn();
        m_renderer->SetActiveCamera(camera);
        if (m_dbVolume->GetVolumeData()) {
            // The prop's matrix and the mapper's image are set by this sync; without it the bounds
            // could still be those of the previous volume.
            syncMapperInputs();
            // The prop's bounds: the voxels placed in patient space by the user matrix.
            double bounds[6];
            m_volume->GetBounds(bounds);
            m_renderer->ResetCamera(bounds);
            const double largest =
                std::max({bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]});
            // ResetCamera fits the sphere around the box; this fits the longest side instead,
            // which fills more of the view. For 200 x 200 x 300 the sphere's radius is about 206,
            // and the scale becomes 150.
            camera->SetParallelScale(largest * 0.5);
        } else {
            m_renderer->ResetCamera();
        }
    }
    updatePaintGL();
    render();
}

vtkRenderer* View3DWidgetBase::GetRenderer() const
{
    return m_renderer.GetPointer();
}

vtkVolume* View3DWidgetBase::GetVolumeProp() const
{
    return m_volume.GetPointer();
}

vtkOpenGLGPUVolumeRayCastMapper* View3DWidgetBase::GetMapper() const
{
    return m_mapper.GetPointer();
}

vtkVolumeProperty* View3DWidgetBase::GetVolumeProperty() const
{
    return m_volumeProperty.GetPointer();
}

// ---- planes and surfaces --------------------------------------------------------------------

bool View3DWidgetBase::AddPlaneTexture(MPRView* key, const double corners[4][3], const QImage& picture,
                                       const QColor& frameColour)
{
    // A key that already has a plane is refused, not updated: to show a new picture, RemoveMPR has
    // to come first.
    if (!key || m_planePolyData.contains(key) || picture.isNull() || !m_renderer)
        return false;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width();
    const int h = rgb.height();
    vtkNew<vtkImageData> textureImage;
    textureImage->SetDimensions(w, h, 1);
    textureImage->SetExtent(0, w - 1, 0, h - 1, 0, 0);
    textureImage->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
    auto* texels = static_cast<unsigned char*>(textureImage->GetScalarPointer());
    // Row i of the picture (row 0 = the plane's bottom) becomes texture row i.
    OrderedParallel::forEachShared(h, std::max(1, (1 << 16) / std::max(w, 1)), [&](std::int64_t i) {
        // Copied row by row because QImage pads its lines to a multiple of 4 bytes while the
        // texture is packed: 5 pixels take 15 bytes in the texture but 16 in the picture.
        std::memcpy(texels + std::size_t(i) * w * 3, rgb.constScanLine(int(i)), std::size_t(w) * 3);
    });

    vtkNew<vtkTexture> texture;
    texture->SetInputData(textureImage);
    texture->InterpolateOn();
    vtkNew<vtkPlaneSource> plane;
    // The plane is spanned from corner 0 towards corners 1 and 3, and corner 2 follows from them.
    // The corners must therefore go round the rectangle in order, with 0 to 1 as the picture's
    // bottom edge.
    plane->SetOrigin(corners[0][0], corners[0][1], corners[0][2]);
    plane->SetPoint1(corners[1][0], corners[1][1], corners[1][2]);
    plane->SetPoint2(corners[3][0], corners[3][1], corners[3][2]);
    plane->SetResolution(50, 50);
    plane->Update();
    auto planeSurface = vtkSmartPointer<vtkPolyData>::New();
    // A copy of its own, detached from the local plane source. Its address also serves as the key
    // under which AddPolydata files the actor.
    planeSurface->DeepCopy(plane->GetOutput());
    vtkActor* planeActor = AddPolydata(planeSurface);
    planeActor->SetTexture(texture);
    // The texture should show the picture's own brightness, whatever the angle to the light.
    planeActor->GetProperty()->LightingOff();
    m_planePolyData.insert(key, planeSurface);

    vtkNew<vtkPoints> outline;
    // Corner 0 comes again at the end to close the outline, so four corners give five points.
    for (int i : {0, 1, 2, 3, 0})
        outline->InsertNextPoint(corners[i]);
    vtkNew<vtkLineSource> line;
    line->SetPoints(outline);
    line->Update();
    auto frameSurface = vtkSmartPointer<vtkPolyData>::New();
    frameSurface->DeepCopy(line->GetOutput());
    vtkActor* frameActor = AddPolydata(frameSurface);
    frameActor->GetProperty()->SetColor(frameColour.red() / 255.0, frameColour.green() / 255.0,
                                        frameColour.blue() / 255.0);
    frameActor->GetProperty()->SetLineWidth(2.0f);
    frameActor->GetProperty()->SetRepresentationToSurface();
    m_framePolyData.insert(key, frameSurface);

    updatePaintGL();
    render();
    return true;
}

void View3DWidgetBase::RemoveMPR(MPRView* view)
{
    for (auto* map : {&m_planePolyData, &m_framePolyData}) {
        const auto it = map->find(view);
        if (it == map->end())
            continue;
        // Holds the surface past the erase, which may drop the last other reference while
        // RemovePolydata still needs the pointer.
        const vtkSmartPointer<vtkPolyData> surface = it.value();
        map->erase(it);
        RemovePolydata(surface);
    }
    updatePaintGL();
    render();
}

bool View3DWidgetBase::IsMPRViewShown(MPRView* view) const
{
    return m_planePolyData.contains(view);
}

int View3DWidgetBase::GetMPRPolyDataNum() const
{
    return int(m_planePolyData.size());
}

// Adding the same surface twice returns the actor it already has, so it is not drawn double. The
// renderer and m_polyActors hold the actor, and the returned pointer is a borrowed one. No frame
// is requested here; that is left to the caller.
vtkActor* View3DWidgetBase::AddPolydata(vtkPolyData* surface)
{
    if (!surface || !m_renderer)
        return nullptr;
    if (const auto it = m_polyActors.constFind(surface); it != m_polyActors.cend())
        return it.value();
    vtkNew<vtkPolyDataMapper> mapper;
    mapper->SetInputData(surface);
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    m_renderer->AddActor(actor);
    m_polyActors.insert(surface, actor);
    return actor;
}

void View3DWidgetBase::RemovePolydata(vtkPolyData* surface)
{
    const auto it = m_polyActors.find(surface);
    if (it == m_polyActors.end())
        return;
    // Taken from the renderer before the map entry goes, since the iterator supplies the actor.
    if (m_renderer)
        m_renderer->RemoveActor(it.value());
    m_polyActors.erase(it);
}

vtkActor* View3DWidgetBase::GetPolyActor(vtkPolyData* surface) const
{
    return m_polyActors.value(surface, nullptr);
}

// ---- picking and projection -----------------------------------------------------------------

bool View3DWidgetBase::PickVolumePointFor3D(const QPoint& point, double out[3])
{
    if (!m_renderer || !m_dbVolume || !m_renderWindow)
        return false;
    const double r = devicePixelRatioF();
    const int height = m_renderWindow->GetSize()[1];
    // Qt counts logical pixels from the top, VTK device pixels from the bottom. With a pixel ratio
    // of 2 and a window 1600 device pixels high, the point (100, 50) becomes (200, 1500).
    return PickVolumePointAtDisplay(int(point.x() * r), height - int(point.y() * r), out);
}

bool View3DWidgetBase::PickVolumePointAtDisplay(int displayX, int displayY, double out[3])
{
    if (!m_renderer || !m_dbVolume)
        return false;
    // Besides refreshing the copies, this drops a mask that no longer fits, which marchRay would
    // otherwise index with the volume's dimensions.
    syncMapperInputs();
    double nearWorld[3];
    double farWorld[3];
    DisplayToWorld(displayX, displayY, 0.0, nearWorld);
    DisplayToWorld(displayX, displayY, 1.0, farWorld);
    return marchRay(nearWorld, farWorld, out);
}

// Unprojects a display point through the renderer's current camera; depth 0 is the near plane and
// 1 the far plane. The renderer's own display and world points are overwritten on the way.
bool View3DWidgetBase::DisplayToWorld(double x, double y, double depth, double out[3]) const
{
    if (!m_renderer)
        return false;
    double world[4];
    m_renderer->SetDisplayPoint(x, y, depth);
    m_renderer->DisplayToWorld();
    m_renderer->GetWorldPoint(world);
    // The result is homogeneous and has to be divided by its fourth part; a zero there is replaced
    // by 1 to avoid dividing by it.
    const double w = world[3] != 0.0 ? world[3] : 1.0;
    for (int k = 0; k < 3; ++k)
        out[k] = world[k] / w;
    return true;
}

// Walks from the near to the far point in half-voxel steps, adds up the opacity of the kept voxels
// and stops where the sum reaches full opacity. The result is in voxel index coordinates, not in
// patient space. False means that the ray left the volume before enough opacity was gathered.
bool View3DWidgetBase::marchRay(const double nearWorld[3], const double farWorld[3], double out[3]) const
{
    double nearIndex[3];
    double farIndex[3];
    m_dbVolume->DeviceToIndex(nearWorld, nearIndex);
    m_dbVolume->DeviceToIndex(farWorld, farIndex);
    double dir[3] = {farIndex[0] - nearIndex[0], farIndex[1] - nearIndex[1], farIndex[2] - nearIndex[2]};
    // Measured before dir is normalised, because the number of steps depends on the full distance.
    const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    normalizeRounded(dir);

    vtkImageData* data = m_dbVolume->GetVolumeData();
    if (!data || !m_renderer->GetVolumes()->IsItemPresent(m_volume) || !m_volume->GetMapper())
        return false;
    int dims[3];
    data->GetDimensions(dims);
    vtkImageData* mask = m_maskData.GetPointer();
    const auto* maskVoxels = mask ? static_cast<const unsigned char*>(mask->GetScalarPointer()) : nullptr;
    // Looked up once for mask value 1, the usual case, instead of at each sample.
    vtkPiecewiseFunction* keptOpacity = GetActualRenderedLabelOpacity(1);

    // Two steps per voxel, rounded: a length of 100.3 gives int(200.6 + 0.5) = 201 steps.
    const int steps = int(2.0 * length + 0.5);
    const double step[3] = {dir[0] * 0.5, dir[1] * 0.5, dir[2] * 0.5};
    double pos[3] = {nearIndex[0], nearIndex[1], nearIndex[2]};
    int sum = 0;
    for (int s = 0; s < steps; ++s) {
        for (int k = 0; k < 3; ++k)
            pos[k] += step[k];
        // Rounds to the nearest voxel. The floor matters below zero: -0.6 gives -1 and is
        // rejected, while a plain cast of -0.1 would give 0 and wrongly accept it.
        const int v[3] = {int(std::floor(pos[0] + 0.5)), int(std::floor(pos[1] + 0.5)), int(std::floor(pos[2] + 0.5))};
        // Skips the sample but goes on, since the ray starts at the near plane, usually outside
        // the volume, and enters it later.
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= dims[0] || v[1] >= dims[1] || v[2] >= dims[2])
            continue;
        // x runs fastest, then y, then z: in a grid 512 wide and 512 high, voxel (3, 2, 1) has
        // index (1 x 512 + 2) x 512 + 3 = 263171.
        const std::size_t linear = (std::size_t(v[2]) * dims[1] + v[1]) * dims[0] + v[0];
        // Without a clip mask every voxel counts as kept.
        const int maskValue = maskVoxels ? maskVoxels[linear] : 1;
        if (maskValue == 0 || !m_volumeProperty)
            continue;
        vtkPiecewiseFunction* opacity = maskValue == 1 ? keptOpacity : GetActualRenderedLabelOpacity(maskValue);
        if (!opacity)
            continue;
        const double value = data->GetScalarComponentAsDouble(v[0], v[1], v[2], 0);
        // Each sample counts in whole 255ths, rounded down, so an opacity below 1/255 adds nothing
        // however long the ray. At 0.5 a sample adds 127: two make 254, which is not enough, and
        // the third ends the walk.
        sum += int(opacity->GetValue(value) * 255.0);
        if (sum > 254) {
            // Moves on by half a step, a quarter of a voxel, beyond the sample that completed the
            // sum.
            for (int k = 0; k < 3; ++k)
                out[k] = pos[k] + step[k] * 0.5;
            return true;
        }
    }
    return false;
}

bool View3DWidgetBase::IndexPosToWindowPosFor3D(const double idx[3], int out[2])
{
    return IndexPosToWindowPosFor3D(idx, out[0], out[1]);
}

// Reverses the conversion made for picking: with a pixel ratio of 2 and a widget 800 high, display
// point (200, 1500) becomes (100, 50). True does not mean visible, as a point outside the window
// is converted just the same.
bool View3DWidgetBase::IndexPosToWindowPosFor3D(const double idx[3], int& x, int& y)
{
    if (!m_renderer || !m_dbVolume)
        return false;
    double device[3];
    m_dbVolume->IndexToDevice(idx, device);
    m_renderer->SetWorldPoint(device[0], device[1], device[2], 1.0);
    m_renderer->WorldToDisplay();
    double display[3];
    m_renderer->GetDisplayPoint(display);
    const double r = devicePixelRatioF();
    x = int(display[0] / r);
    y = height() - int(display[1] / r);
    return true;
}

// Maps the widget to -1 .. 1 with v pointing up. In a widget of 800 x 600 the point (200, 150)
// gives u = -0.5 and v = 0.5.
void View3DWidgetBase::WindowToNDC(int x, int y, float& u, float& v) const
{
    u = float(x) / float(width()) * 2.0f - 1.0f;
    v = 1.0f - float(y) / float(height()) * 2.0f;
}

void View3DWidgetBase::WindowToNDC(double x, double y, double& u, double& v) const
{
    u = x / width() * 2.0 - 1.0;
    v = 1.0 - y / height() * 2.0;
}

// The inverse of WindowToNDC, with fractions cut off: in 800 x 600, (-0.5, 0.5) leads back to
// (200, 150).
void View3DWidgetBase::NDCToWindow(float u, float v, int& x, int& y) const
{
    x = int((u + 1.0f) * float(width()) * 0.5f);
    y = int((1.0f - v) * float(height()) * 0.5f);
}

// ---- events and painting --------------------------------------------------------------------

bool View3DWidgetBase::event(QEvent* event)
{
    // Sees each event before it is routed, including those that a draw object will take.
    trackInteraction(event);
    const QEvent::Type type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                       || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    if (!mouse)
        return QVTKOpenGLNativeWidget::event(event);

    if (auto* view = qobject_cast<CVisualObject*>(parentWidget())) {
        auto* mouseEvent = static_cast<QMouseEvent*>(event);
        // The managers answer true for an event they let pass and false for one they handled. A
        // missing manager therefore counts as letting it pass.
        auto offer = [&](DrawObjManager* manager) {
            if (!manager)
                return true;
            switch (type) {
            case QEvent::MouseButtonPress: return manager->mousePressEvent(mouseEvent);
            case QEvent::MouseButtonRelease: return manager->mouseReleaseEvent(mouseEvent);
            case QEvent::MouseButtonDblClick: return manager->mouseDoubleClickEvent(mouseEvent);
            default: return manager->mouseMoveEvent(mouseEvent);
            }
        };
        const bool byAnnotation = !offer(view->GetAnnObjManager());
        bool byDrawObject = false;
        // A release goes to the draw objects even when an annotation took it, so that an object
        // which saw the press is not left in the middle of a drag.
        if (!byAnnotation || type == QEvent::MouseButtonRelease)
            byDrawObject = !offer(view->GetDrawObjManager());
        if (byAnnotation || byDrawObject) {
            event->accept();
            return true;
        }
    }
    // Reached when no object took the event: the base class passes it to the interactor, which
    // moves the camera.
    QVTKOpenGLNativeWidget::event(event);
    // Handled here: the parent view must not route the same event to its objects again.
    event->accept();
    return true;
}

void View3DWidgetBase::paintGL()
{
    // The VTK frame comes first; everything below is painted over it.
    QVTKOpenGLNativeWidget::paintGL();
    if (!m_dbVolume && !m_shownReason.isEmpty()) {
        // Confined to this block so that the painter is closed before others open on the widget,
        // as a paint device takes one active painter at a time.
        QPainter painter(this);
        painter.setPen(QColor(220, 220, 220));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                         m_shownReason);
    }
    auto* view = qobject_cast<CVisualObject*>(parentWidget());
    if (!view)
        return;
    // Draw objects are painted before annotations, so annotations lie on top. Mouse events are
    // offered the other way round, to the topmost first.
    if (DrawObjManager* objects = view->GetDrawObjManager())
        objects->paintGL(this);
    if (DrawObjManager* annotations = view->GetAnnObjManager())
        annotations->paintGL(this);
    // The border comes last so that no overlay covers it; its colour shows whether this view is
    // the active one.
    QPainter painter(this);
    painter.setPen(view->IsActived() ? QColor(57, 125, 220) : QColor(100, 100, 100));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(1, 1, width() - 2, height() - 2));
}
