#include "VolumeRenderThread.h"

#include "OrientationCube.h"
#include "QVTKOpenGLNativeWidget.h"

#include "data/OrderedParallel.h"
#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QElapsedTimer>
#include <QSet>
#include <QMap>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <vtkActor.h>
#include <vtkAnnotatedCubeActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkObjectFactory.h>
#include <vtkImageData.h>
#include <vtkLight.h>
#include <vtkMatrix4x4.h>
#include <vtkOpenGLState.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkTexture.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

// Copies built anew and copies cut anew in place, over the process (for tests).
std::atomic<quint64> s_copiesBuilt{0};
std::atomic<quint64> s_recuts{0};

void logLine(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, QStringLiteral("[VolumeRenderThread] ") + text, false);
}

constexpr double kInteractiveTargetMs = 60.0;

// The nice value of the render thread and of the ray caster's threads.
constexpr int kFrameNice = 10;

// How a cut voxel is represented in the thread's copy of the volume: every kept voxel is
// v + offset, every cut one `sentinel`, which lies outside the kept values on the side that
// never wins the blend (below them for compositing and maximum projection, above them for the
// minimum projection).
struct MaskCoding {
    double offset = 0.0;
    double sentinel = 0.0;
    double edge = 0.0; // the kept value next to the sentinel (after the offset)
    double fade = 0.0; // between edge and sentinel: where the opacity has fallen to 0
    bool cut = false;  // a mask is applied
};

template <typename T>
void valueRange(const T* v, std::size_t n, double& lo, double& hi)
{
    T mn = std::numeric_limits<T>::max();
    T mx = std::numeric_limits<T>::lowest();
#pragma omp parallel for reduction(min : mn) reduction(max : mx) schedule(static)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i) {
        mn = std::min(mn, v[i]);
        mx = std::max(mx, v[i]);
    }
    lo = double(mn);
    hi = double(mx);
}

template <typename T>
MaskCoding codingFor(double lo, double hi, bool minimumProjection)
{
    MaskCoding c;
    c.cut = true;
    const double lowest = double(std::numeric_limits<T>::lowest());
    const double highest = double(std::numeric_limits<T>::max());
    const double step = std::is_floating_point_v<T> ? std::max(1.0, (hi - lo) * 1e-3) : 1.0;
    if (!minimumProjection) {
        if (lo - step >= lowest) {
            c.sentinel = lo - step;
        } else if (hi + step <= highest) {
            c.offset = step;
            c.sentinel = lowest;
        } else {
            c.sentinel = lowest; // no free value: the lowest one doubles as "cut"
        }
        c.edge = lo + c.offset;
    } else {
        if (hi + step <= highest) {
            c.sentinel = hi + step;
        } else if (lo - step >= lowest) {
            c.offset = -step;
            c.sentinel = highest;
        } else {
            c.sentinel = highest;
        }
        c.edge = hi + c.offset;
    }
    c.fade = c.sentinel;
    return c;
}

// Voxel values that hold no image (padding); none when lo > hi.
struct Padding {
    double lo = 1.0, hi = 0.0;
    bool any() const { return lo <= hi; }
    template <typename T> bool holds(T v) const { return double(v) >= lo && double(v) <= hi; }
};

// The value range of the voxels that are not padding; the padding value itself when every
// voxel is padding.
template <typename T>
void imageRange(const T* v, std::size_t n, const Padding& padding, double& lo, double& hi)
{
    if (!padding.any()) {
        valueRange(v, n, lo, hi);
        return;
    }
    double mn = std::numeric_limits<double>::max();
    double mx = std::numeric_limits<double>::lowest();
#pragma omp parallel for reduction(min : mn) reduction(max : mx) schedule(static)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i) {
        if (padding.holds(v[i]))
            continue;
        mn = std::min(mn, double(v[i]));
        mx = std::max(mx, double(v[i]));
    }
    if (mn > mx)
        mn = mx = padding.lo;
    lo = mn;
    hi = mx;
}

// Without mask and padding the voxels as they are; otherwise every voxel moved by the coding's
// offset, padding voxels given the kept value next to the sentinel (so that the normals worked
// out before the cut see no edge where the scanner's field ends), the sentinel in the first.
template <typename T>
void copyUncut(const T* from, T* to, std::size_t n, const std::uint8_t* mask, const Padding& padding,
               bool minimumProjection, MaskCoding& coding)
{
    if (!mask && !padding.any()) {
        std::memcpy(to, from, n * sizeof(T));
        return;
    }
    double lo = 0, hi = 0;
    imageRange(from, n, padding, lo, hi);
    coding = codingFor<T>(lo, hi, minimumProjection);
    if (padding.any() && coding.offset == 0.0) {
        // Padding borders the image over whole faces: a far sentinel keeps the samples between
        // them from showing values of the image.
        const FarSentinel far = farSentinelFor<T>(lo, hi, minimumProjection);
        if (far.sentinel != far.edge) {
            coding.sentinel = far.sentinel;
            coding.fade = far.fade;
        }
    }
    const T offset = T(coding.offset);
    const T edge = T(coding.edge);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i)
        to[i] = padding.holds(from[i]) ? edge : T(from[i] + offset);
    to[0] = T(coding.sentinel);
}

// The sentinel where the mask cuts or the source holds padding.
template <typename T>
void writeCut(const T* from, T* to, std::size_t n, const std::uint8_t* mask, const Padding& padding,
              const MaskCoding& coding)
{
    const T sentinel = T(coding.sentinel);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i)
        if ((mask && !mask[i]) || padding.holds(from[i]))
            to[i] = sentinel;
}

// What a copy built anew with the same coding holds for another mask: the sentinel where the mask
// cuts or the source holds padding (and in the first voxel), every other voxel moved by the
// coding's offset. Written over a copy that already holds a cut.
template <typename T>
void writeRecut(const T* from, T* to, std::size_t n, const std::uint8_t* mask, const Padding& padding,
                const MaskCoding& coding)
{
    const T sentinel = T(coding.sentinel);
    const T offset = T(coding.offset);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i)
        to[i] = (mask && !mask[i]) || padding.holds(from[i]) ? sentinel : T(from[i] + offset);
    to[0] = sentinel;
}

// Calls f(T*) with the voxel pointer of the scalar type; false for an unsupported type.
template <typename F>
bool withVoxels(int type, void* pointer, F&& f)
{
    switch (type) {
    case VTK_SHORT: f(static_cast<short*>(pointer)); return true;
    case VTK_UNSIGNED_SHORT: f(static_cast<unsigned short*>(pointer)); return true;
    case VTK_UNSIGNED_CHAR: f(static_cast<unsigned char*>(pointer)); return true;
    case VTK_CHAR: f(static_cast<char*>(pointer)); return true;
    case VTK_SIGNED_CHAR: f(static_cast<signed char*>(pointer)); return true;
    case VTK_INT: f(static_cast<int*>(pointer)); return true;
    case VTK_UNSIGNED_INT: f(static_cast<unsigned int*>(pointer)); return true;
    case VTK_FLOAT: f(static_cast<float*>(pointer)); return true;
    case VTK_DOUBLE: f(static_cast<double*>(pointer)); return true;
    default: return false;
    }
}

// True when no voxel is NaN or infinite (integer voxels always are finite).
template <typename T> bool voxelsFinite(const T* v, std::size_t n)
{
    if constexpr (!std::is_floating_point_v<T>) {
        return true;
    } else {
        std::size_t bad = 0;
#pragma omp parallel for reduction(+ : bad) schedule(static)
        for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i)
            bad += std::isfinite(v[i]) ? 0 : 1;
        return bad == 0;
    }
}

// The thread's copy of the volume. Without a mask: the voxels as they are. With one, in two
// steps (see Pipeline::applyVolume): first the uncut voxels moved by the coding's offset, with
// the sentinel in the first voxel so that the copy's value range already holds it; then, in
// place, the cut voxels replaced by the sentinel (applyCut). False, with the reason, for what
// the ray caster cannot draw: an unsupported type or several components, fewer than two voxels
// along an axis (it reads outside such a volume), NaN or infinite voxels.
bool buildCopy(vtkImageData* source, const std::uint8_t* mask, const Padding& padding, bool minimumProjection,
               vtkImageData* out, MaskCoding& coding, QString& why)
{
    int dims[3];
    source->GetDimensions(dims);
    const int type = source->GetScalarType();
    coding = MaskCoding();
    if (dims[0] < 2 || dims[1] < 2 || dims[2] < 2) {
        why = QStringLiteral("a volume of %1 x %2 x %3 voxels has no depth along an axis")
                  .arg(dims[0])
                  .arg(dims[1])
                  .arg(dims[2]);
        return false;
    }
    const std::size_t n = std::size_t(dims[0]) * dims[1] * dims[2];
    vtkDataArray* scalars = source->GetPointData() ? source->GetPointData()->GetScalars() : nullptr;
    if (source->GetNumberOfScalarComponents() != 1 || !scalars ||
        scalars->GetNumberOfTuples() != vtkIdType(n) || !source->GetScalarPointer()) {
        why = QStringLiteral("a volume of scalar type %1 with %2 components cannot be drawn")
                  .arg(type)
                  .arg(source->GetNumberOfScalarComponents());
        return false;
    }
    bool finite = true;
    withVoxels(type, source->GetScalarPointer(), [&](auto* from) { finite = voxelsFinite(from, n); });
    if (!finite) {
        why = QStringLiteral("the volume holds NaN or infinite voxels");
        return false;
    }
    out->SetDimensions(dims);
    out->SetSpacing(source->GetSpacing());
    out->SetOrigin(0, 0, 0);
    out->SetDirectionMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
    out->AllocateScalars(type, 1);
    void* dst = out->GetScalarPointer();
    if (!dst)
        return false;
    const void* src = source->GetScalarPointer();
    const bool supported = withVoxels(type, dst, [&](auto* to) {
        using T = std::remove_pointer_t<decltype(to)>;
        copyUncut(static_cast<const T*>(src), to, n, mask, padding, minimumProjection, coding);
    });
    if (!supported)
        why = QStringLiteral("a volume of scalar type %1 cannot be drawn").arg(type);
    return supported;
}

// Replaces the cut and padding voxels of the copy by the sentinel (the copy's value range
// stays); `source` is what the copy was made from.
void applyCut(vtkImageData* source, vtkImageData* copy, const std::uint8_t* mask, const Padding& padding,
              const MaskCoding& coding)
{
    const std::size_t n = std::size_t(copy->GetNumberOfPoints());
    const void* from = source->GetScalarPointer();
    withVoxels(copy->GetScalarType(), copy->GetScalarPointer(), [&](auto* to) {
        writeCut(static_cast<const std::remove_pointer_t<decltype(to)>*>(from), to, n, mask, padding, coding);
    });
}

// The copy cut by another mask, in place (see writeRecut).
void applyRecut(vtkImageData* source, vtkImageData* copy, const std::uint8_t* mask, const Padding& padding,
                const MaskCoding& coding)
{
    const std::size_t n = std::size_t(copy->GetNumberOfPoints());
    const void* from = source->GetScalarPointer();
    withVoxels(copy->GetScalarType(), copy->GetScalarPointer(), [&](auto* to) {
        writeRecut(static_cast<const std::remove_pointer_t<decltype(to)>*>(from), to, n, mask, padding,
                   coding);
    });
}

// The transfer functions moved by the coding's offset; with a cut, the sentinel is transparent
// and the kept values keep what the scene gives them.
void codeFunctions(const FunctionNodes* nodes, const MaskCoding& coding, vtkColorTransferFunction* colorOut,
                   vtkPiecewiseFunction* opacityOut)
{
    if (nodes) {
        nodes->fill(colorOut, opacityOut, coding.offset);
    } else {
        colorOut->RemoveAllPoints();
        opacityOut->RemoveAllPoints();
        colorOut->SetClamping(1);
        opacityOut->SetClamping(1);
    }
    if (coding.cut && coding.sentinel != coding.edge)
        makeTransparentBeyond(opacityOut, coding.edge, coding.fade, coding.sentinel);
}

void copyMatrix(vtkMatrix4x4* m, const double values[16])
{
    m->DeepCopy(values);
}

// The render window asks whether to abort at every check of the ray caster (once per image row
// it casts), not at most five times a second as VTK's own window does: a frame that a newer
// scene or a hold overtook stops within a row rather than up to 200 ms later. The question is
// two atomic reads.
class PromptAbortWindow : public vtkGenericOpenGLRenderWindow
{
public:
    static PromptAbortWindow* New();
    vtkTypeMacro(PromptAbortWindow, vtkGenericOpenGLRenderWindow);
    int CheckAbortStatus() override
    {
        if (!this->InAbortCheck) {
            this->InAbortCheck = 1;
            this->InvokeEvent(vtkCommand::AbortCheckEvent, nullptr);
            this->InAbortCheck = 0;
        }
        return this->AbortRender;
    }
};
vtkStandardNewMacro(PromptAbortWindow);

} // namespace

void makeTransparentBeyond(vtkPiecewiseFunction* opacity, double edge, double fade, double sentinel)
{
    const double keptAtEdge = opacity->GetSize() > 0 ? opacity->GetValue(edge) : 0.0;
    for (int i = opacity->GetSize() - 1; i >= 0; --i) {
        double node[4];
        opacity->GetNodeValue(i, node);
        if (sentinel < edge ? node[0] < edge : node[0] > edge)
            opacity->RemovePoint(node[0]);
    }
    opacity->AddPoint(edge, keptAtEdge);
    if (fade != edge && fade != sentinel)
        opacity->AddPoint(fade, 0.0);
    opacity->AddPoint(sentinel, 0.0);
}

// ---- transfer-function nodes --------------------------------------------------------------------

std::shared_ptr<const FunctionNodes> FunctionNodes::of(vtkColorTransferFunction* color,
                                                       vtkPiecewiseFunction* opacity)
{
    auto nodes = std::make_shared<FunctionNodes>();
    if (color) {
        const int n = color->GetSize();
        nodes->color.resize(std::size_t(n) * 6);
        for (int i = 0; i < n; ++i)
            color->GetNodeValue(i, nodes->color.data() + std::size_t(i) * 6);
        nodes->colorClamping = color->GetClamping();
    }
    if (opacity) {
        const int n = opacity->GetSize();
        nodes->opacity.resize(std::size_t(n) * 4);
        for (int i = 0; i < n; ++i)
            opacity->GetNodeValue(i, nodes->opacity.data() + std::size_t(i) * 4);
        nodes->opacityClamping = opacity->GetClamping();
    }
    return nodes;
}

void FunctionNodes::fill(vtkColorTransferFunction* colorOut, vtkPiecewiseFunction* opacityOut,
                         double offset) const
{
    // Nodes of midpoint 0.5 and sharpness 0 (linear segments, as the 3D view makes them) go in
    // with one call and one sort; others one by one.
    auto linear = [](const std::vector<double>& values, std::size_t stride) {
        for (std::size_t i = 0; i + stride <= values.size(); i += stride)
            if (values[i + stride - 2] != 0.5 || values[i + stride - 1] != 0.0)
                return false;
        return true;
    };

    opacityOut->RemoveAllPoints();
    const std::size_t opacities = opacity.size() / 4;
    if (opacities > 0 && linear(opacity, 4)) {
        std::vector<double> pairs(opacities * 2);
        for (std::size_t i = 0; i < opacities; ++i) {
            pairs[i * 2] = opacity[i * 4] + offset;
            pairs[i * 2 + 1] = opacity[i * 4 + 1];
        }
        opacityOut->FillFromDataPointer(int(opacities), pairs.data());
    } else {
        for (std::size_t i = 0; i < opacities; ++i) {
            const double* node = opacity.data() + i * 4;
            opacityOut->AddPoint(node[0] + offset, node[1], node[2], node[3]);
        }
    }
    opacityOut->SetClamping(opacityClamping);

    // VTK's colour function has no bulk insertion of arbitrary nodes; evenly spaced linear nodes
    // (a resampled curve) are given as a table in one pass, others one by one.
    colorOut->RemoveAllPoints();
    const std::size_t colors = color.size() / 6;
    bool evenlySpaced = colors > 2 && linear(color, 6);
    if (evenlySpaced) {
        const double first = color.front();
        const double last = color[(colors - 1) * 6];
        const double step = (last - first) / double(colors - 1);
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(last - first));
        for (std::size_t i = 1; evenlySpaced && i + 1 < colors; ++i)
            evenlySpaced = std::fabs(color[i * 6] - (first + step * double(i))) <= tolerance;
    }
    if (evenlySpaced) {
        std::vector<double> table(colors * 3);
        for (std::size_t i = 0; i < colors; ++i)
            std::copy_n(color.data() + i * 6 + 1, 3, table.data() + i * 3);
        colorOut->BuildFunctionFromTable(color.front() + offset, color[(colors - 1) * 6] + offset,
                                         int(colors), table.data());
    } else {
        for (std::size_t i = 0; i < colors; ++i) {
            const double* node = color.data() + i * 6;
            colorOut->AddRGBPoint(node[0] + offset, node[1], node[2], node[3], node[4], node[5]);
        }
    }
    colorOut->SetClamping(colorClamping);
}

// ---- mask copies -------------------------------------------------------------------------------

MaskCopy::MaskCopy(std::size_t size) : m_size(size)
{
    constexpr std::size_t kHugePage = 2u << 20;
    const std::size_t bytes = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (bytes == 0)
        return;
    m_data = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, bytes));
    if (m_data)
        madvise(m_data, bytes, MADV_HUGEPAGE);
}

MaskCopy::~MaskCopy()
{
    std::free(m_data);
}

void MaskCopy::fill(const std::uint8_t* source)
{
    if (!m_data || !source)
        return;
    // Chunks taken by this thread (the GUI thread, filling the spare copy for a scene) and by
    // helpers as they come: on a busy machine, where a woken helper waits milliseconds for a
    // core, this thread copies them all rather than wait for one.
    OrderedParallel::runSharedRanges(
        std::int64_t(m_size), OrderedParallel::kBytesPerRange, [&](std::int64_t begin, std::int64_t end) {
            std::memcpy(m_data + begin, source + begin, std::size_t(end - begin));
        });
}

// ---- the thread's VTK and OpenGL objects ---------------------------------------------------

struct VolumeRenderThread::Pipeline {
    VolumeRenderThread* owner = nullptr;
    QOffscreenSurface* surface = nullptr;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    bool glReady = false;
    bool stillFrame = false;

    vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
    vtkSmartPointer<vtkRenderer> renderer;
    vtkSmartPointer<vtkRenderer> markerRenderer;
    vtkSmartPointer<vtkVolume> volume;
    vtkSmartPointer<vtkFixedPointVolumeRayCastMapper> mapper;
    vtkSmartPointer<vtkVolumeProperty> property;
    vtkSmartPointer<vtkColorTransferFunction> color;
    vtkSmartPointer<vtkPiecewiseFunction> opacity;
    vtkSmartPointer<vtkImageData> copy;

    // What the copy and the functions were made from.
    vtkSmartPointer<vtkImageData> source;
    vtkMTimeType sourceVersion = 0;
    std::shared_ptr<const MaskCopy> mask;
    vtkMTimeType maskVersion = 0;
    bool minimumProjection = false;
    Padding padding; // of the copy
    bool copyValid = false;
    bool copyTried = false;
    bool cutApplied = false;         // the copy holds the sentinel where the mask cuts
    bool gradientsFromUncut = false; // the normals were worked out before the cut was applied
    bool gradientsReady = false;     // a shaded frame of the current copy was drawn
    MaskCoding coding;
    std::shared_ptr<const FunctionNodes> sceneFunctions;
    bool functionsDirty = true;

    struct SurfaceActor {
        vtkSmartPointer<vtkActor> actor;
        vtkSmartPointer<vtkPolyDataMapper> mapper;
        vtkMTimeType version = 0;
    };
    QMap<quintptr, SurfaceActor> surfaces;

    double interactiveImageStep = 2.0;

    bool init();
    void release();
    bool draw(const VolumeScene& scene, QImage& frame, bool& abandoned);
    void applyScene(const VolumeScene& scene);
    void applyVolume(const VolumeScene& scene);
    // Whether the scene differs from the copy by its mask alone, over a copy whose normals were
    // worked out from the uncut voxels: applyVolume then cuts the copy anew in place.
    bool recutsInPlace(const VolumeScene& scene) const;
    void applyFunctions(const VolumeScene& scene);
    void applySurfaces(const VolumeScene& scene);
    void readBack(QImage& frame);
    // Whether drawing the scene shaded means working out the volume's normals first (a new or
    // changed copy), which takes seconds on a large volume.
    bool needsNormals(const VolumeScene& scene) const;

    static void onWindowEvent(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
};

bool VolumeRenderThread::Pipeline::init()
{
    context = std::make_unique<QOpenGLContext>();
    context->setFormat(surface->format());
    if (!surface->isValid() || !context->create() || !context->makeCurrent(surface))
        return false;

    window = vtkSmartPointer<PromptAbortWindow>::New();
    window->SetMultiSamples(0);
    window->SetFrameBlitModeToNoBlit();
    window->SetIsDirect(true);
    window->SetSupportsOpenGL(true);
    window->SetForceMaximumHardwareLineWidth(1);
    window->SetOwnContext(false);
    window->SetNumberOfLayers(2);
    vtkNew<vtkCallbackCommand> command;
    command->SetCallback(&Pipeline::onWindowEvent);
    command->SetClientData(this);
    window->AddObserver(vtkCommand::WindowMakeCurrentEvent, command);
    window->AddObserver(vtkCommand::WindowIsCurrentEvent, command);
    window->AddObserver(vtkCommand::AbortCheckEvent, command);

    renderer = vtkSmartPointer<vtkRenderer>::New();
    window->AddRenderer(renderer);
    // The renderer's automatic headlight, except that its ambient colour is white: the CPU ray
    // caster multiplies the ambient term by it (a light's default is black), the GPU ray caster
    // and the surfaces' shaders do not.
    vtkNew<vtkLight> headlight;
    headlight->SetLightTypeToHeadlight();
    headlight->SetAmbientColor(1, 1, 1);
    renderer->AutomaticLightCreationOff();
    renderer->AddLight(headlight);
    volume = vtkSmartPointer<vtkVolume>::New();
    mapper = vtkSmartPointer<vtkFixedPointVolumeRayCastMapper>::New();
    mapper->AutoAdjustSampleDistancesOff();
    mapper->IntermixIntersectingGeometryOn();
    // As many threads as the process may run at once (VTK's own default counts every processor
    // of the machine, also those the process is kept off, and the surplus threads then take
    // turns with the GUI thread).
    mapper->SetNumberOfThreads(std::max(1, QThread::idealThreadCount()));
    property = vtkSmartPointer<vtkVolumeProperty>::New();
    color = vtkSmartPointer<vtkColorTransferFunction>::New();
    opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    property->SetColor(color);
    property->SetScalarOpacity(opacity);
    copy = vtkSmartPointer<vtkImageData>::New();
    volume->SetMapper(mapper);
    volume->SetProperty(property);
    volume->SetVisibility(false);
    renderer->AddVolume(volume);

    // The orientation cube as the widget builds it, on a layer over the corner.
    markerRenderer = vtkSmartPointer<vtkRenderer>::New();
    markerRenderer->SetLayer(1);
    markerRenderer->InteractiveOff();
    vtkSmartPointer<vtkAnnotatedCubeActor> cube = makeOrientationCube();
    markerRenderer->AddViewProp(cube);
    window->AddRenderer(markerRenderer);

    window->SetReadyForRendering(true);
    window->OpenGLInitContext();
    glReady = true;
    return true;
}

void VolumeRenderThread::Pipeline::release()
{
    if (!context)
        return;
    if (glReady && context->makeCurrent(surface)) {
        surfaces.clear();
        window->Finalize();
        fbo.reset();
        context->doneCurrent();
    }
    glReady = false;
    window = nullptr;
    fbo.reset();
    context.reset();
}

void VolumeRenderThread::Pipeline::onWindowEvent(vtkObject*, unsigned long eventId, void* clientData, void* callData)
{
    auto* self = static_cast<Pipeline*>(clientData);
    switch (eventId) {
    case vtkCommand::WindowMakeCurrentEvent:
        if (QOpenGLContext::currentContext() != self->context.get())
            self->context->makeCurrent(self->surface);
        return;
    case vtkCommand::WindowIsCurrentEvent:
        if (callData)
            *static_cast<bool*>(callData) = self->glReady && QOpenGLContext::currentContext() == self->context.get();
        return;
    case vtkCommand::AbortCheckEvent:
        // A full-quality frame gives way to a newer scene (the user moved again); any frame
        // gives way to a hold.
        if ((self->stillFrame && self->owner->m_newerPending.load()) || self->owner->m_held.load())
            self->window->SetAbortRender(1);
        return;
    default: return;
    }
}

void VolumeRenderThread::Pipeline::applyVolume(const VolumeScene& scene)
{
    if (!scene.volumeVisible || !scene.volume) {
        volume->SetVisibility(false);
        return;
    }
    if (scene.maskVersion == 0)
        mask.reset();
    else if (scene.mask)
        mask = scene.mask;
    const bool minimum = scene.blendMode == vtkVolumeMapper::MINIMUM_INTENSITY_BLEND;
    const bool shaded = scene.shade && scene.blendMode == vtkVolumeMapper::COMPOSITE_BLEND;
    // A copy that could not be made is tried again only for another volume, version or mask.
    Padding scenePadding;
    if (scene.hasPadding()) {
        scenePadding.lo = scene.paddingLo;
        scenePadding.hi = scene.paddingHi;
    }
    const bool paddingChanged = scenePadding.lo != padding.lo || scenePadding.hi != padding.hi;
    const bool rebuild = !copyTried || scene.volume != source || scene.volumeVersion != sourceVersion ||
                         scene.maskVersion != maskVersion || paddingChanged ||
                         ((mask || scenePadding.any()) && minimum != minimumProjection) ||
                         (cutApplied && shaded && !gradientsFromUncut);
    vtkNew<vtkMatrix4x4> matrix;
    copyMatrix(matrix, scene.userMatrix);
    volume->SetUserMatrix(matrix);
    // Another mask over the same volume, when the ray caster's normals (and its table of empty
    // blocks) were worked out from the uncut voxels: the copy is cut anew in place, not marked
    // modified, so both are kept. Building it anew would work them out again, seconds of a core
    // on a large volume at every cut, pick, inversion or undo in the 3D view.
    if (recutsInPlace(scene)) {
        int dims[3];
        scene.volume->GetDimensions(dims);
        const std::size_t voxels = std::size_t(dims[0]) * dims[1] * dims[2];
        const std::uint8_t* maskVoxels = mask && mask->size() == voxels ? mask->data() : nullptr;
        applyRecut(scene.volume, copy, maskVoxels, padding, coding);
        maskVersion = scene.maskVersion;
        ++s_recuts;
    } else if (rebuild) {
        int dims[3];
        scene.volume->GetDimensions(dims);
        const std::size_t voxels = std::size_t(dims[0]) * dims[1] * dims[2];
        const std::uint8_t* maskVoxels = mask && mask->size() == voxels ? mask->data() : nullptr;
        QString why;
        copyValid = buildCopy(scene.volume, maskVoxels, scenePadding, minimum, copy, coding, why);
        ++s_copiesBuilt;
        padding = scenePadding;
        copyTried = true;
        source = scene.volume;
        sourceVersion = scene.volumeVersion;
        maskVersion = scene.maskVersion;
        minimumProjection = minimum;
        functionsDirty = true;
        cutApplied = false;
        gradientsFromUncut = false;
        gradientsReady = false;
        if (!copyValid) {
            logLine(LogManager::Warning, QStringLiteral("not drawn by the CPU ray caster: %1").arg(why));
        } else {
            copy->Modified();
            mapper->SetInputData(copy);
            if (maskVoxels || padding.any()) {
                // The surface normals come from the uncut voxels, as with the GPU's label map: a
                // cut face through uniform tissue is not lit as a surface. The ray caster works
                // them out in a frame drawn before the cut is written into the copy in place
                // (without marking the copy modified, so they are kept).
                if (shaded) {
                    applyFunctions(scene);
                    const int* size = window->GetSize();
                    const int keep[2] = {size[0], size[1]};
                    volume->SetVisibility(true);
                    window->SetSize(2, 2);
                    window->Render();
                    window->SetSize(keep[0], keep[1]);
                    gradientsFromUncut = true;
                }
                applyCut(scene.volume, copy, maskVoxels, padding, coding);
                cutApplied = true;
            }
        }
    }
    if (!copyValid) {
        volume->SetVisibility(false);
        return;
    }
    volume->SetVisibility(true);
    applyFunctions(scene);
}

bool VolumeRenderThread::Pipeline::recutsInPlace(const VolumeScene& scene) const
{
    Padding scenePadding;
    if (scene.hasPadding()) {
        scenePadding.lo = scene.paddingLo;
        scenePadding.hi = scene.paddingHi;
    }
    const bool minimum = scene.blendMode == vtkVolumeMapper::MINIMUM_INTENSITY_BLEND;
    return copyTried && copyValid && cutApplied && gradientsFromUncut && scene.volumeVisible &&
           scene.volume && scene.volume == source && scene.volumeVersion == sourceVersion &&
           scenePadding.lo == padding.lo && scenePadding.hi == padding.hi && minimum == minimumProjection &&
           scene.maskVersion != maskVersion;
}

bool VolumeRenderThread::Pipeline::needsNormals(const VolumeScene& scene) const
{
    if (!scene.volumeVisible || !scene.volume || !scene.shade || scene.blendMode != vtkVolumeMapper::COMPOSITE_BLEND)
        return false;
    const bool sameCopy = copyTried && scene.volume == source && scene.volumeVersion == sourceVersion &&
                          scene.maskVersion == maskVersion;
    if (sameCopy && !copyValid)
        return false; // a volume the ray caster does not draw has no normals to wait for
    if (recutsInPlace(scene))
        return !gradientsReady; // the normals of the uncut voxels stay
    return !gradientsReady || !copyValid || scene.volume != source || scene.volumeVersion != sourceVersion
           || scene.maskVersion != maskVersion;
}

void VolumeRenderThread::Pipeline::applyFunctions(const VolumeScene& scene)
{
    if (scene.functions)
        sceneFunctions = scene.functions;
    if (functionsDirty || scene.functions) {
        codeFunctions(sceneFunctions.get(), coding, color, opacity);
        functionsDirty = false;
    }
    property->SetShade(scene.shade ? 1 : 0);
    property->SetAmbient(scene.ambient);
    property->SetDiffuse(scene.diffuse);
    property->SetSpecular(scene.specular);
    property->SetSpecularPower(scene.specularPower);
    property->SetInterpolationType(scene.interpolation);
    mapper->SetBlendMode(scene.blendMode);

    const float distance = scene.sampleDistance > 0 ? scene.sampleDistance : 1.0f;
    if (scene.interactive) {
        mapper->SetSampleDistance(distance * 2.0f);
        mapper->SetImageSampleDistance(float(interactiveImageStep));
    } else {
        mapper->SetSampleDistance(distance);
        mapper->SetImageSampleDistance(1.0f);
    }
}

void VolumeRenderThread::Pipeline::applySurfaces(const VolumeScene& scene)
{
    QSet<quintptr> seen;
    for (const VolumeScene::Surface& s : scene.surfaces) {
        seen.insert(s.key);
        SurfaceActor& entry = surfaces[s.key];
        if (!entry.actor) {
            entry.actor = vtkSmartPointer<vtkActor>::New();
            entry.mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
            entry.actor->SetMapper(entry.mapper);
            renderer->AddActor(entry.actor);
        }
        if (s.geometry)
            entry.mapper->SetInputData(s.geometry);
        if (!s.hasTexture) {
            entry.actor->SetTexture(nullptr);
        } else if (s.texture) {
            vtkNew<vtkTexture> texture;
            texture->SetInputData(s.texture);
            texture->SetInterpolate(s.interpolateTexture ? 1 : 0);
            entry.actor->SetTexture(texture);
        }
        entry.version = s.version;
        if (s.property)
            entry.actor->SetProperty(s.property);
        vtkNew<vtkMatrix4x4> matrix;
        copyMatrix(matrix, s.matrix);
        entry.actor->SetUserMatrix(matrix);
    }
    for (auto it = surfaces.begin(); it != surfaces.end();) {
        if (seen.contains(it.key())) {
            ++it;
            continue;
        }
        renderer->RemoveActor(it->actor);
        it = surfaces.erase(it);
    }
}

void VolumeRenderThread::Pipeline::applyScene(const VolumeScene& scene)
{
    renderer->SetBackground(scene.background);
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->SetPosition(scene.position);
    camera->SetFocalPoint(scene.focalPoint);
    camera->SetViewUp(scene.viewUp);
    camera->SetParallelProjection(scene.parallelProjection ? 1 : 0);
    camera->SetParallelScale(scene.parallelScale);
    camera->SetViewAngle(scene.viewAngle);
    camera->SetClippingRange(scene.clippingRange);
    applyVolume(scene);
    applySurfaces(scene);

    markerRenderer->SetDraw(scene.markerEnabled ? 1 : 0);
    markerRenderer->SetViewport(scene.markerViewport);
    vtkCamera* markerCamera = markerRenderer->GetActiveCamera();
    markerCamera->SetPosition(scene.position);
    markerCamera->SetFocalPoint(scene.focalPoint);
    markerCamera->SetViewUp(scene.viewUp);
    markerRenderer->ResetCamera();
}

void VolumeRenderThread::Pipeline::readBack(QImage& frame)
{
    QOpenGLFunctions* gl = context->functions();
    fbo->bind();
    // VTK leaves the background's alpha in the picture; the frame is opaque.
    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl->glClearColor(0.f, 0.f, 0.f, 1.f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const QSize size = fbo->size();
    frame = QImage(size, QImage::Format_RGB32);
    if (frame.isNull())
        return;
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_BGRA, GL_UNSIGNED_BYTE, frame.bits());
    frame.mirror(false, true);
}

bool VolumeRenderThread::Pipeline::draw(const VolumeScene& scene, QImage& frame, bool& abandoned)
{
    abandoned = false;
    if (!context->makeCurrent(surface))
        return false;
    const QSize size(std::max(1, scene.size.width()), std::max(1, scene.size.height()));
    if (!fbo || fbo->size() != size) {
        fbo.reset();
        fbo = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::NoAttachment,
                                                         GL_TEXTURE_2D, GL_RGBA8);
        if (!fbo->isValid())
            return false;
    }
    window->SetSize(size.width(), size.height());
    applyScene(scene);

    stillFrame = !scene.interactive;
    vtkOpenGLState* state = window->GetState();
    state->Reset();
    state->Push();
    window->Render();
    abandoned = window->GetAbortRender() != 0;
    if (!abandoned) {
        state->PushDrawFramebufferBinding();
        state->vtkglBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo->handle());
        window->BlitDisplayFramebuffer();
        state->PopDrawFramebufferBinding();
    }
    state->Pop();
    window->SetAbortRender(0);
    stillFrame = false;
    if (abandoned)
        return true;
    readBack(frame);
    return !frame.isNull();
}

// ---- the thread ------------------------------------------------------------------------------

VolumeRenderThread::VolumeRenderThread(QObject* parent) : QThread(parent)
{
    m_surface = std::make_unique<QOffscreenSurface>();
    m_surface->setFormat(QVTKOpenGLNativeWidget::defaultFormat(false));
    m_surface->create();
}

namespace {

// How long deleting a render thread waits for it (it stops after the step it is in).
constexpr int kEndWaitMs = 5000;

} // namespace

VolumeRenderThread::~VolumeRenderThread()
{
    // Reached with a running thread only by a deletion that bypasses retire(), which lets go of
    // running threads instead. Returning while it runs would abort the process (and free what
    // it draws with), so after the bound it is logged and its step is waited for.
    stop();
    if (wait(kEndWaitMs))
        return;
    LogManager::instance()->log(
        LogManager::Warning,
        QStringLiteral("三维渲染线程未能在%1毫秒内结束，等待其当前步骤完成").arg(kEndWaitMs), false);
    wait();
}

namespace {

// Render threads let go of while still drawing; the application object's end waits for them, so
// none runs on into the process's exit.
QList<VolumeRenderThread*>& retiredThreads()
{
    static QList<VolumeRenderThread*> threads;
    return threads;
}

// How long the application object's end waits for the render threads let go of.
constexpr int kRetiredWaitMs = 5000;

void finishRetiredThreads()
{
    const QList<VolumeRenderThread*> threads = std::exchange(retiredThreads(), {});
    const QDeadlineTimer deadline(kRetiredWaitMs);
    for (VolumeRenderThread* thread : threads) {
        if (thread->wait(deadline)) {
            delete thread;
            continue;
        }
        // Never destroyed while it runs: left to the process's end (which ends the process
        // without waiting further once its own bound has passed).
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("三维渲染线程未能在%1毫秒内结束，留待进程结束").arg(kRetiredWaitMs),
                                    false);
    }
}

} // namespace

void VolumeRenderThread::retire(std::unique_ptr<VolumeRenderThread> thread)
{
    if (!thread)
        return;
    thread->disconnect();
    thread->stop();
    if (!thread->isRunning())
        return; // deleted here
    if (!QCoreApplication::instance()) {
        // No event loop is left to free it at its end: waited for with the bound of the
        // application's end, else left running to the process's exit (never destroyed running).
        if (thread->wait(kRetiredWaitMs))
            return;
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("三维渲染线程未能在%1毫秒内结束，留待进程结束").arg(kRetiredWaitMs),
                                    false);
        static_cast<void>(thread.release());
        return;
    }
    static const bool routineAdded = [] {
        qAddPostRoutine(&finishRetiredThreads);
        return true;
    }();
    Q_UNUSED(routineAdded);
    VolumeRenderThread* running = thread.release();
    retiredThreads().append(running);
    ThreadStop::track(running); // the application's end waits for it, with a bound
    connect(running, &QThread::finished, running, [running] {
        if (retiredThreads().removeOne(running))
            running->deleteLater();
    });
}

void VolumeRenderThread::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stop = true;
    m_newerPending = true;
    m_wake.wakeAll();
}

void VolumeRenderThread::submit(VolumeScene scene)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_stop || m_failed.load())
            return;
        // A replaced scene's copies that the newer one leaves out (unchanged since the replaced
        // one) still have to reach the pipeline.
        if (m_pending) {
            if (!scene.functions && m_pending->functions)
                scene.functions = m_pending->functions;
            if (!scene.mask && scene.maskVersion != 0 && scene.maskVersion == m_pending->maskVersion)
                scene.mask = m_pending->mask;
            for (VolumeScene::Surface& s : scene.surfaces) {
                for (const VolumeScene::Surface& old : std::as_const(m_pending->surfaces)) {
                    if (old.key != s.key)
                        continue;
                    if (!s.geometry && old.geometry && old.version == s.version)
                        s.geometry = old.geometry;
                    if (!s.texture && old.texture && old.version == s.version)
                        s.texture = old.texture;
                }
            }
        }
        m_pending = std::move(scene);
        m_newerPending = true;
        m_wake.wakeAll();
    }
    if (!isRunning())
        start();
}

void VolumeRenderThread::hold()
{
    QMutexLocker lock(&m_mutex);
    m_held = true;
    m_frameDone.wakeAll(); // a waiter gets no frame while held
}

void VolumeRenderThread::resume()
{
    QMutexLocker lock(&m_mutex);
    m_held = false;
    m_wake.wakeAll();
}

QImage VolumeRenderThread::waitForFrame(quint64 serial, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker lock(&m_mutex);
    while (m_doneSerial < serial && !m_failed.load() && !m_stop && !m_held.load()) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return QImage();
        m_frameDone.wait(&m_mutex, QDeadlineTimer(left));
    }
    return m_doneSerial >= serial ? m_doneFrame : QImage();
}

void VolumeRenderThread::run()
{
    // Frames give way to the GUI thread where cores are short: this thread, and the ray caster's
    // threads it starts, run at a lower weight (nice 10; the value is per thread on Linux and
    // passes to the threads a thread creates). With idle cores nothing changes.
    if (setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kFrameNice) != 0)
        logLine(LogManager::Warning, QStringLiteral("frames run at the GUI thread's weight: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
    Pipeline pipeline;
    pipeline.owner = this;
    pipeline.surface = m_surface.get();
    if (!pipeline.init()) {
        pipeline.release();
        m_failed = true;
        {
            QMutexLocker lock(&m_mutex);
            m_pending.reset();
            m_frameDone.wakeAll();
        }
        logLine(LogManager::Error, QStringLiteral("no OpenGL context for the render thread"));
        Q_EMIT failed(QStringLiteral("no OpenGL context for the render thread"));
        return;
    }
    for (;;) {
        VolumeScene scene;
        {
            QMutexLocker lock(&m_mutex);
            m_drawing = false;
            while ((!m_pending || m_held.load()) && !m_stop)
                m_wake.wait(&m_mutex);
            if (m_stop)
                break;
            scene = std::move(*m_pending);
            m_pending.reset();
            m_newerPending = false;
            m_drawing = true;
        }
        // A shaded frame of a new volume or mask waits for the volume's normals (seconds on a
        // large volume): an unshaded picture of it comes first, and frames while the camera
        // moves stay unshaded until the normals are there.
        bool abandoned = false;
        QImage frame;
        if (pipeline.needsNormals(scene)) {
            VolumeScene preview = scene;
            preview.shade = false;
            if (scene.interactive) {
                scene = std::move(preview);
            } else {
                if (pipeline.draw(preview, frame, abandoned) && !abandoned)
                    Q_EMIT previewReady(frame, scene.serial);
                // The normals take seconds that nothing interrupts: not begun for a scene that a
                // newer one or a hold has already overtaken (the preview applied its copies).
                if (abandoned || m_newerPending.load() || m_held.load())
                    continue;
            }
        }
        QElapsedTimer timer;
        timer.start();
        const bool drawn = pipeline.draw(scene, frame, abandoned);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (abandoned)
            continue;
        if (drawn && scene.shade && scene.blendMode == vtkVolumeMapper::COMPOSITE_BLEND)
            pipeline.gradientsReady = true;
        if (!drawn) {
            logLine(LogManager::Warning, QStringLiteral("a frame of %1 x %2 could not be drawn")
                                             .arg(scene.size.width())
                                             .arg(scene.size.height()));
            continue;
        }
        if (scene.interactive) {
            m_lastInteractiveMs = ms;
            // Next interactive frame: coarser when this one was slow, finer when it was quick.
            const double factor = std::clamp(std::sqrt(ms / kInteractiveTargetMs), 0.7, 1.5);
            pipeline.interactiveImageStep = std::clamp(pipeline.interactiveImageStep * factor, 1.0, 6.0);
        } else {
            m_lastStillMs = ms;
        }
        {
            QMutexLocker lock(&m_mutex);
            m_doneSerial = std::max(m_doneSerial, scene.serial);
            m_doneFrame = frame;
            m_frameDone.wakeAll();
        }
        Q_EMIT frameReady(frame, scene.serial, scene.interactive);
    }
    m_drawing = false;
    pipeline.release();
    QMutexLocker lock(&m_mutex);
    m_frameDone.wakeAll();
}

quint64 VolumeRenderThread::copiesBuilt()
{
    return s_copiesBuilt.load();
}

quint64 VolumeRenderThread::recuts()
{
    return s_recuts.load();
}
