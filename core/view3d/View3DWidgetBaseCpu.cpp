// View3DWidgetBase: drawing with the CPU ray caster on a render thread.
#include "View3DWidgetBase.h"

#include "View3DWidgetCpuPath.h"

#include "data/DBVolume.h"
#include "foundation/LogManager.h"

#include <QEvent>
#include <QMouseEvent>

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkOpenGLGPUVolumeRayCastMapper.h>
#include <vtkOrientationMarkerWidget.h>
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
#include <utility>
#include <cstring>

namespace {

// How long after the last wheel step the view still counts as moving.
constexpr int kWheelSettleMs = 250;

template <typename T>
void append(QByteArray& signature, const T& value)
{
    signature.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

void appendDoubles(QByteArray& signature, const double* values, int count)
{
    signature.append(reinterpret_cast<const char*>(values), int(sizeof(double)) * count);
}

} // namespace

VolumeRendererChoice::Renderer View3DWidgetBase::volumeRenderer()
{
    usesCpuRenderer();
    return m_rendererKind;
}

bool View3DWidgetBase::usesCpuRenderer()
{
    if (!m_rendererChosen) {
        m_rendererChosen = true;
        // The renderer's name as found at start-up; a program that did not look then makes the
        // widget's context to find it.
        QString name = VolumeRendererChoice::processRenderer();
        if (name.isEmpty()) {
            prepareContext();
            name = openGLRenderer();
        }
        m_rendererKind = VolumeRendererChoice::chooseAndLog(name).renderer;
        if (m_rendererKind == VolumeRendererChoice::CpuRayCast) {
            m_cpu = std::make_unique<CpuPath>();
            m_cpu->thread = std::make_unique<VolumeRenderThread>();
            connect(m_cpu->thread.get(), &VolumeRenderThread::frameReady, this,
                    [this](const QImage& frame, quint64 serial, bool) { onCpuFrame(frame, serial); },
                    Qt::QueuedConnection);
            connect(m_cpu->thread.get(), &VolumeRenderThread::previewReady, this,
                    [this](const QImage& frame, quint64 serial) {
                        if (m_cpu && serial > m_cpu->shownSerial) {
                            showFrame(frame);
                            update();
                        }
                    },
                    Qt::QueuedConnection);
            connect(m_cpu->thread.get(), &VolumeRenderThread::failed, this, &View3DWidgetBase::onCpuFailed,
                    Qt::QueuedConnection);
            m_cpu->wheelSettle.setSingleShot(true);
            m_cpu->wheelSettle.setInterval(kWheelSettleMs);
            connect(&m_cpu->wheelSettle, &QTimer::timeout, this, [this] { updatePaintGL(); });
        }
    }
    return m_cpu != nullptr;
}

void View3DWidgetBase::onCpuFailed(const QString& reason)
{
    LogManager::instance()->log(LogManager::Warning,
                                QStringLiteral("[View3DWidgetBase] The render thread cannot draw (%1); the GPU ray "
                                               "caster draws this view")
                                    .arg(reason),
                                false);
    m_rendererKind = VolumeRendererChoice::GpuRayCast;
    if (m_cpu) {
        m_cpu->thread->disconnect(this);
        m_cpu.reset();
    }
    updatePaintGL();
}

void View3DWidgetBase::trackInteraction(QEvent* event)
{
    if (!m_cpu)
        return;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: m_cpu->buttonsDown = true; return;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton && m_cpu->buttonsDown) {
            m_cpu->buttonsDown = false;
            updatePaintGL(); // the full-quality frame
        }
        return;
    case QEvent::Wheel: m_cpu->wheelSettle.start(); return;
    default: return;
    }
}

void View3DWidgetBase::renderScene()
{
    if (!usesCpuRenderer()) {
        QVTKOpenGLNativeWidget::renderScene();
        return;
    }
    sendScene(m_cpu->buttonsDown || m_cpu->wheelSettle.isActive());
}

void View3DWidgetBase::prepareGrab()
{
    if (m_holdRenders || !usesCpuRenderer() || m_cpu->thread->held())
        return;
    waitForCurrentFrame(60000);
}

bool View3DWidgetBase::waitForCurrentFrame(int timeoutMs)
{
    if (!usesCpuRenderer())
        return true;
    sendScene(false, true);
    if (m_cpu->shownSerial >= m_cpu->serial)
        return true;
    const QImage frame = m_cpu->thread->waitForFrame(m_cpu->serial, timeoutMs);
    if (frame.isNull())
        return false;
    m_cpu->shownSerial = m_cpu->serial;
    showFrame(frame);
    return true;
}

void View3DWidgetBase::hold()
{
    // A view that has not drawn yet has no frame in progress.
    if (!m_cpu)
        return;
    m_cpu->resumeWhenReleased = false;
    m_cpu->resumeAfterPreparedMask = false;
    m_cpu->thread->hold();
}

void View3DWidgetBase::resume()
{
    if (!m_cpu || !m_cpu->thread->held())
        return;
    // During a batch of changes (a new volume being set up) the thread stays held until the
    // batch's end, which sends the scene: a scene of the old volume still waiting is not drawn.
    if (m_holdRenders) {
        m_cpu->resumeWhenReleased = true;
        return;
    }
    // The last scene's frame may have been abandoned: the same scene goes again (its copies
    // already reached the thread; only the signature is forgotten), replacing any scene still
    // waiting, before the thread may draw.
    if (m_cpu->shownSerial < m_cpu->serial) {
        m_cpu->sentSignature.clear();
        sendScene(m_cpu->buttonsDown || m_cpu->wheelSettle.isActive());
    }
    // A scene waiting for its mask copy goes first: until then the thread would draw the scene
    // before it.
    if (m_cpu->awaitingPreparedMask) {
        m_cpu->resumeAfterPreparedMask = true;
        return;
    }
    m_cpu->thread->resume();
}

void View3DWidgetBase::sendWhenMaskCopied()
{
    if (m_cpu->awaitingPreparedMask)
        return;
    m_cpu->awaitingPreparedMask = true;
    // Run here once the copy is made (dropped with the view). A copy made already runs it at once,
    // within then(), and it may replace the prepared future: then() is called on a copy of it.
    QFuture<std::shared_ptr<MaskCopy>> copying = m_cpu->preparedMask;
    copying.then(this, [this](const QFuture<std::shared_ptr<MaskCopy>>&) {
        if (!m_cpu || !m_cpu->awaitingPreparedMask)
            return;
        m_cpu->awaitingPreparedMask = false;
        // The scene as it stands now; a later copy still being made is waited for the same way.
        sendScene(m_cpu->buttonsDown || m_cpu->wheelSettle.isActive());
        if (std::exchange(m_cpu->resumeAfterPreparedMask, false) && !m_cpu->awaitingPreparedMask)
            resume();
    });
}

bool View3DWidgetBase::framesHeld() const
{
    return m_cpu && m_cpu->thread->held();
}

bool View3DWidgetBase::drawingFrame() const
{
    return m_cpu && m_cpu->thread->drawing();
}

double View3DWidgetBase::lastStillFrameMilliseconds() const
{
    return m_cpu ? m_cpu->thread->lastStillMilliseconds() : 0.0;
}

double View3DWidgetBase::lastInteractiveFrameMilliseconds() const
{
    return m_cpu ? m_cpu->thread->lastInteractiveMilliseconds() : 0.0;
}

void View3DWidgetBase::onCpuFrame(const QImage& frame, quint64 serial)
{
    if (!m_cpu || serial <= m_cpu->shownSerial)
        return;
    m_cpu->shownSerial = serial;
    showFrame(frame);
    // The paint finds the scene unchanged and only shows the picture.
    update();
}

bool View3DWidgetBase::sendScene(bool interactive, bool waitForCopies)
{
    if (!m_cpu || !m_renderer)
        return false;
    syncMapperInputs();
    QByteArray signature;
    signature.reserve(1024);

    VolumeScene scene;
    scene.size = framebufferSize();
    scene.interactive = interactive;
    append(signature, scene.size);
    append(signature, interactive);

    m_renderer->GetBackground(scene.background);
    appendDoubles(signature, scene.background, 3);
    vtkCamera* camera = m_renderer->GetActiveCamera();
    camera->GetPosition(scene.position);
    camera->GetFocalPoint(scene.focalPoint);
    camera->GetViewUp(scene.viewUp);
    camera->GetClippingRange(scene.clippingRange);
    scene.parallelProjection = camera->GetParallelProjection() != 0;
    scene.parallelScale = camera->GetParallelScale();
    scene.viewAngle = camera->GetViewAngle();
    appendDoubles(signature, scene.position, 3);
    appendDoubles(signature, scene.focalPoint, 3);
    appendDoubles(signature, scene.viewUp, 3);
    appendDoubles(signature, scene.clippingRange, 2);
    append(signature, scene.parallelProjection);
    append(signature, scene.parallelScale);
    append(signature, scene.viewAngle);

    // The volume as the GPU mapper would draw it.
    vtkImageData* data = m_dbVolume ? m_dbVolume->GetVolumeData() : nullptr;
    scene.volumeVisible = data && m_volume->GetVisibility() && m_mapper->GetInput() != nullptr;
    vtkImageData* mask = nullptr;
    if (scene.volumeVisible) {
        if (!m_cpu->sceneVolume || m_cpu->sceneVolumeTime != m_mapperVolume->GetMTime()) {
            m_cpu->sceneVolume = vtkSmartPointer<vtkImageData>::New();
            m_cpu->sceneVolume->ShallowCopy(m_mapperVolume);
            m_cpu->sceneVolumeTime = m_mapperVolume->GetMTime();
        }
        scene.volume = m_cpu->sceneVolume;
        scene.volumeVersion = std::max(m_volumeSyncTime, data->GetMTime());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                scene.userMatrix[r * 4 + c] = m_userMatrix->GetElement(r, c);
        if (m_maskData && m_mapper->GetMaskInput())
            mask = m_maskData.GetPointer();
        scene.paddingLo = m_paddingLo;
        scene.paddingHi = m_paddingHi;
        scene.blendMode = m_mapper->GetBlendMode();
        scene.sampleDistance = m_mapper->GetSampleDistance();
        scene.shade = m_volumeProperty->GetShade(0) != 0;
        scene.ambient = m_volumeProperty->GetAmbient(0);
        scene.diffuse = m_volumeProperty->GetDiffuse(0);
        scene.specular = m_volumeProperty->GetSpecular(0);
        scene.specularPower = m_volumeProperty->GetSpecularPower(0);
        scene.interpolation = m_volumeProperty->GetInterpolationType();
    }
    append(signature, scene.volumeVisible);
    append(signature, static_cast<const void*>(scene.volume.GetPointer()));
    append(signature, scene.volumeVersion);
    append(signature, scene.paddingLo);
    append(signature, scene.paddingHi);
    appendDoubles(signature, scene.userMatrix, 16);
    append(signature, scene.blendMode);
    append(signature, scene.sampleDistance);
    append(signature, scene.shade);
    append(signature, scene.ambient);
    append(signature, scene.diffuse);
    append(signature, scene.specular);
    append(signature, scene.specularPower);
    append(signature, scene.interpolation);

    // The clip mask: cut voxels are hidden in every mode (a label map when compositing, a
    // binary mask for the projections).
    vtkMTimeType maskVersion = 0;
    if (mask) {
        maskVersion = mask->GetMTime();
        if (vtkDataArray* scalars = mask->GetPointData()->GetScalars())
            maskVersion = std::max(maskVersion, scalars->GetMTime());
    }
    append(signature, maskVersion);

    // The kept voxels' functions: the label-1 pair when a label map cuts the volume, the
    // component-0 pair otherwise (as the GPU mapper reads them).
    vtkColorTransferFunction* color = nullptr;
    vtkPiecewiseFunction* opacity = nullptr;
    if (scene.volumeVisible) {
        const bool labelMap = mask && scene.blendMode == vtkVolumeMapper::COMPOSITE_BLEND;
        color = labelMap ? m_labelColor.GetPointer() : m_volumeProperty->GetRGBTransferFunction(0);
        opacity = labelMap ? m_labelOpacity.GetPointer() : m_volumeProperty->GetScalarOpacity(0);
    }
    const vtkMTimeType functionsVersion =
        std::max(color ? color->GetMTime() : 0, opacity ? opacity->GetMTime() : 0);
    append(signature, static_cast<const void*>(color));
    append(signature, static_cast<const void*>(opacity));
    append(signature, functionsVersion);

    // Surfaces: every visible actor with polygonal data (planes, frames, callers' surfaces).
    struct Pending {
        vtkActor* actor;
        vtkPolyData* geometry;
        vtkImageData* texture;
        vtkTexture* textureObject;
        vtkMTimeType version;
    };
    QVector<Pending> surfaces;
    vtkActorCollection* actors = m_renderer->GetActors();
    vtkCollectionSimpleIterator it;
    actors->InitTraversal(it);
    while (vtkActor* actor = actors->GetNextActor(it)) {
        if (!actor->GetVisibility())
            continue;
        auto* polyMapper = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
        vtkPolyData* geometry = polyMapper ? polyMapper->GetInput() : nullptr;
        if (!geometry)
            continue;
        vtkTexture* textureObject = actor->GetTexture();
        vtkImageData* texture = textureObject ? vtkImageData::SafeDownCast(textureObject->GetInput()) : nullptr;
        vtkMTimeType version = std::max(geometry->GetMTime(), polyMapper->GetMTime());
        if (texture)
            version = std::max({version, texture->GetMTime(), textureObject->GetMTime()});
        surfaces.push_back({actor, geometry, texture, textureObject, version});
        append(signature, static_cast<const void*>(actor));
        append(signature, version);
        append(signature, actor->GetMTime());
        append(signature, actor->GetProperty()->GetMTime());
        append(signature, actor->GetMatrix()->GetMTime());
    }

    scene.markerEnabled = m_orientationMarker && m_orientationMarker->GetEnabled();
    if (m_orientationMarker)
        m_orientationMarker->GetViewport(scene.markerViewport);
    append(signature, scene.markerEnabled);
    appendDoubles(signature, scene.markerViewport, 4);

    if (signature == m_cpu->sentSignature)
        return false;
    // A mask of a new size is being copied on a worker (faulting in and filling the copy's pages
    // takes a tenth of a second on a slow machine): the scene goes once the copy is made, and the
    // view shows its last picture meanwhile.
    if (mask && maskVersion != m_cpu->sentMask && !waitForCopies &&
        m_cpu->preparedMaskPending(std::size_t(mask->GetNumberOfPoints()))) {
        sendWhenMaskCopied();
        return false;
    }
    // A changed mask of the same size: a free copy is filled on a worker, and the scene goes once
    // it is (a whole mask's copy is no work for a paint). One the worker already filled with the
    // mask as it is now is taken below.
    if (mask && maskVersion != m_cpu->sentMask && !waitForCopies) {
        const std::size_t count = std::size_t(mask->GetNumberOfPoints());
        const bool preparedIsCurrent = m_cpu->preparedMask.isValid() && m_cpu->preparedMask.isFinished() &&
                                       m_cpu->preparedSize == count && m_cpu->preparedVersion == maskVersion;
        if (!preparedIsCurrent &&
            m_cpu->refillOnWorker(mask->GetPointData()->GetScalars(), count, maskVersion)) {
            sendWhenMaskCopied();
            return false;
        }
    }
    m_cpu->sentSignature = signature;

    // Copies of what changed since the last scene sent.
    if (mask && maskVersion != m_cpu->sentMask) {
        const auto* voxels = static_cast<const std::uint8_t*>(mask->GetScalarPointer());
        const std::size_t count = std::size_t(mask->GetNumberOfPoints());
        // A copy a worker filled with the mask as it is now; else the copy the render thread let
        // go of is filled again (its pages are already there).
        std::shared_ptr<MaskCopy> copy;
        bool current = false;
        if (m_cpu->preparedMask.isValid() && m_cpu->preparedSize == count &&
            m_cpu->preparedVersion == maskVersion)
            copy = m_cpu->takePreparedMaskCopy(count, maskVersion, &current);
        if (!copy) {
            copy = std::move(m_cpu->spareMask);
            if (!copy || copy.use_count() != 1 || copy->size() != count)
                copy = m_cpu->takePreparedMaskCopy(count, maskVersion, &current);
        }
        if (!copy)
            copy = std::make_shared<MaskCopy>(count);
        if (copy->valid()) {
            if (!current)
                copy->fill(voxels);
            scene.mask = copy;
            m_cpu->spareMask = m_cpu->lastMask;
            m_cpu->lastMask = std::move(copy);
            // Without a spare, the next change would fault in a whole new copy here: one is made
            // on a worker meanwhile.
            if (!m_cpu->spareMask)
                m_cpu->prepareMaskCopy(mask->GetPointData()->GetScalars(), count, maskVersion);
        }
    }
    scene.maskVersion = mask ? std::max<vtkMTimeType>(maskVersion, 1) : 0;
    m_cpu->sentMask = scene.maskVersion;
    if (color && opacity
        && (color != m_cpu->sentColor || opacity != m_cpu->sentOpacity || functionsVersion != m_cpu->sentFunctions)) {
        // The nodes as values, in one pass (VTK's DeepCopy adds them one sort at a time).
        scene.functions = FunctionNodes::of(color, opacity);
        m_cpu->sentColor = color;
        m_cpu->sentOpacity = opacity;
        m_cpu->sentFunctions = functionsVersion;
    }
    QHash<quintptr, vtkMTimeType> sentSurfaces;
    for (const Pending& p : std::as_const(surfaces)) {
        VolumeScene::Surface s;
        s.key = quintptr(p.actor);
        s.version = p.version;
        s.hasTexture = p.texture != nullptr;
        s.interpolateTexture = p.textureObject ? p.textureObject->GetInterpolate() != 0 : true;
        if (m_cpu->sentSurfaces.value(s.key, 0) != p.version) {
            s.geometry = vtkSmartPointer<vtkPolyData>::New();
            s.geometry->DeepCopy(p.geometry);
            if (p.texture) {
                s.texture = vtkSmartPointer<vtkImageData>::New();
                s.texture->DeepCopy(p.texture);
            }
        }
        s.property = vtkSmartPointer<vtkProperty>::New();
        s.property->DeepCopy(p.actor->GetProperty());
        s.property->RemoveAllTextures();
        vtkMatrix4x4* matrix = p.actor->GetMatrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                s.matrix[r * 4 + c] = matrix->GetElement(r, c);
        sentSurfaces.insert(s.key, p.version);
        scene.surfaces.push_back(std::move(s));
    }
    m_cpu->sentSurfaces = std::move(sentSurfaces);

    scene.serial = ++m_cpu->serial;
    m_cpu->thread->submit(std::move(scene));
    return true;
}
