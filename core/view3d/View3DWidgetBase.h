// View3DWidgetBase: the widget that draws a volume in 3D with VTK's GPU ray caster.
//
// On a software OpenGL renderer (or when the setting asks for it, see VolumeRendererChoice)
// the widget draws with VTK's multi-threaded CPU ray caster on a render thread instead
// (VolumeRenderThread): each paint sends the scene as it is (camera, transfer functions,
// mask, surfaces) when it changed since the last one sent, and paints the newest picture the
// thread has drawn, so the GUI thread never waits for a frame. While the user turns, zooms or
// pans the view, frames are drawn coarser; one full-quality frame follows when the mouse
// stops. The GPU mapper, property and renderer stay the scene's description on the GUI
// thread either way: every setter, getter, picking and projection works the same.
//
// It renders the volume of a DBVolume in one of four modes (VRType), coloured by the main
// transfer function, optionally cut by the clip mask (an 8-bit label map: 1 shown with the
// main transfer function, 0 hidden), lit with ambient/diffuse/specular terms. Around the volume
// it shows MPR planes as textured quads with coloured frames, surfaces added by callers
// (AddPolydata) and an orientation cube. It converts between widget points and voxel indices
// (ray picking, projection).
//
// Patient space: the scene's world coordinates are patient coordinates in mm. The mapper gets
// the voxels as an image with identity direction and zero origin (VTK 9.1's GPU ray caster
// draws only the end slices of an image whose direction flips an axis), and the volume prop
// carries the index-to-patient rotation and origin as its user matrix. Picking, projection,
// planes and surfaces all work in patient space.
//
// The clip mask is used only when it is a one-component unsigned 8-bit image with the
// volume's dimensions; another image is refused (logged) and the volume is drawn uncut. The
// widget shares the mask's voxels; after editing them call UpdateMask on the view (or mark the
// mask modified and render): the change reaches the GPU before the next frame.
//
// Voxels the series marks as padding (Pixel Padding Value) are never drawn. The GPU ray caster
// gets its own copy of such a volume, with the padding coded out of the blend's reach; a worker
// makes it when the volume is shown and when the view switches into or out of the minimum
// projection, and the volume is drawn once it is there (paddingCopyPending). The CPU ray caster's
// render thread codes its own copy.
//
// Events: mouse presses, releases, double clicks and moves go first to the parent view's
// annotations and draw objects (when the parent is a CVisualObject); only what neither consumes
// reaches the camera interaction. After VTK has drawn, the parent's draw objects and
// annotations paint over the picture, then the view frame.
//
// Ownership: the widget owns its VTK objects, the main transfer function, plane surfaces and
// every actor it created. The DBVolume, the MPR views and surfaces given to AddPolydata stay
// their owners' and must outlive their use here.
#pragma once

#include "QVTKOpenGLNativeWidget.h"
#include "VolumeRendererChoice.h"
#include "VolumeScene.h"

#include "foundation/ZerovaCoreExport.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QPoint>

#include <vtkSmartPointer.h>

#include <atomic>
#include <functional>
#include <memory>

class DBVolume;
class MPRView;
class VRTransferFunction;
class VtkInteractorStyleTrackballCameraWithoutRightEvent;
class vtkActor;
class vtkColorTransferFunction;
class vtkDataArray;
class vtkGenericOpenGLRenderWindow;
class vtkImageData;
class vtkMatrix4x4;
class vtkObject;
class vtkOpenGLGPUVolumeRayCastMapper;
class vtkOrientationMarkerWidget;
class vtkPiecewiseFunction;
class vtkPolyData;
class vtkRenderer;
class vtkVolume;
class vtkVolumeProperty;

class ZEROVACORE_EXPORT View3DWidgetBase : public QVTKOpenGLNativeWidget
{
    Q_OBJECT
public:
    enum VRType {
        VRType_Composite = 0,         // composite with shading
        VRType_CompositeNoShader = 1, // composite without shading
        VRType_MIPMax = 2,            // maximum intensity projection
        VRType_MIPMin = 3,            // minimum intensity projection
    };

    explicit View3DWidgetBase(QWidget* parent = nullptr);
    ~View3DWidgetBase() override;

    // True once the pipeline is set up (always, after construction).
    bool initializeVTK() const { return m_setupDone; }

    // Shows the volume: refuses (false) a volume that VolumeRefusal turns down, keeping what the
    // view showed and recording the reason (LastRefusal). Takes the volume's mask when it fits
    // (label-map rendering), resets the camera and renders. Without a transfer function yet, the
    // default rendering is installed.
    bool initializeWithVolume(DBVolume* volume);
    DBVolume* GetDBVolume() const { return m_dbVolume; }
    // Why the 3D view cannot draw an image, as a message for the user (View3DTexts); empty
    // when it can. Refused: no image, a zero dimension, missing scalars or a scalar count that
    // does not match the dimensions; a dimension of 1 (neither ray caster draws a volume
    // without depth along an axis); floating-point voxels that are NaN or infinite (checked on
    // all cores). Two voxels along every axis are enough.
    static QString VolumeRefusal(vtkImageData* data);
    // The reason of the last refused initializeWithVolume; cleared when a volume is taken.
    QString LastRefusal() const { return m_lastRefusal; }
    // Lets go of the shown volume and its mask (for a host that is about to free them after
    // the view refused their successor): nothing is drawn, and `reason`, when given, is shown
    // in the middle of the view until a volume is taken.
    void ReleaseVolume(const QString& reason = QString());
    QString ShownReason() const { return m_shownReason; }

    // Rendering modes.
    void SetDefaultVR();
    void SetVRMIPMax();
    void SetVRMIPMin();
    void SetVRNoShader();
    VRType GetVRType() const;

    // Takes ownership (the previous function is deleted unless it is the same) and applies it.
    void SetMainTransferFunction(VRTransferFunction* tf);
    VRTransferFunction* GetMainTransferFunction() const { return m_mainTF; }
    void UpdateTransferFunction();
    // Shift / scale the main transfer function; on success re-apply and emit
    // transferFunctionChanged. False without a function or when the move is refused.
    bool MoveTransferFunctionCenter(double delta);
    bool MoveTransferFunctionWidth(double factor);
    // Built-in CT curve on the main VTK functions (not used by the views themselves).
    void setupTransferFunction();

    // Lighting of component 0 (setters schedule a repaint; getters give 0 without a property).
    // A value that is not a finite number is ignored; others are held to the coefficient's
    // range (ambient, diffuse and specular 0 … 1, specular power 1 … 256).
    static constexpr double kSpecularPowerMin = 1.0;
    static constexpr double kSpecularPowerMax = 256.0;
    void SetAmbient(double value);
    void SetDiffuse(double value);
    void SetSpecular(double value);
    void SetSpecularPower(double value);
    double GetAmbient() const;
    double GetDiffuse() const;
    double GetSpecular() const;
    double GetSpecularPower() const;
    void SetShadeEnabled(bool on);

    // Sample distance in mm; automatic adjustment is switched off so that it holds during
    // interaction. -1 without a mapper. A distance that is not a positive finite number is
    // ignored; others are held to SampleDistanceRange.
    void SetSampleDistance(float distance);
    // The sample distances a frame of the current volume may take: from 0.1 mm (or an eighth of
    // the finest voxel spacing, when that is finer) to 3 mm (or sixteen times the coarsest
    // spacing, when that is coarser). 0.1 … 3 without a volume.
    void SampleDistanceRange(double& lowest, double& highest) const;
    float GetSampleDistance() const;
    void SetQualityLow();    // 1.5
    void SetQualityMedium(); // 1.0
    void SetQualityHigh();   // 0.5

    void SetOrthographicProjection();
    void SetPerspectiveProjection();
    bool IsOrthographicProjection() const;
    void SetOrientationMarkerEnabled(bool on);
    bool IsOrientationMarkerEnabled() const;
    // Default camera: looking from the patient's front (−y) with the head (+z) up, fitted to
    // the volume.
    void ResetView();

    // Label mask: SetMask stores a fitting mask (null, or refused when it does not fit);
    // SetupMaskLabelRendering installs it on the mapper and the default rendering.
    void SetMask(vtkImageData* mask);
    vtkImageData* GetMask() const;
    void SetupMaskLabelRendering();
    // The mask voxels changed: they reach the GPU with the next frame.
    void MarkMaskModified();

    int GetEffectiveLabelForRendering(int label) const;
    vtkColorTransferFunction* GetActualRenderedLabelColor(int label) const;
    vtkPiecewiseFunction* GetActualRenderedLabelOpacity(int label) const;
    vtkPiecewiseFunction* GetActualRenderedLabelGradientOpacity(int label) const;

    // MPR planes in 3D. AddMPRView reads the view's corners, slice picture, plane colour and
    // show-in-3D flag; AddPlaneTexture is the same for a plane given directly (key: the view
    // it stands for): corners c0..c3 in patient space ((0,0), (W,0), (W,H), (0,H) of the
    // picture), the picture with row 0 = the plane's bottom row, the frame colour.
    bool AddMPRView(MPRView* view);
    bool AddPlaneTexture(MPRView* key, const double corners[4][3], const QImage& picture,
                         const QColor& frameColour);
    void RemoveMPR(MPRView* view);
    void UpdataMPRView(MPRView* view);
    void UpdataMPRView();
    bool IsMPRViewShown(MPRView* view) const;
    int GetMPRPolyDataNum() const;

    // Extra surfaces (in patient space): one actor per surface; the surface stays the caller's.
    vtkActor* AddPolydata(vtkPolyData* surface);
    void RemovePolydata(vtkPolyData* surface);
    vtkActor* GetPolyActor(vtkPolyData* surface) const;

    // First voxel under a widget point (logical pixels) where the accumulated opacity passes
    // 254/255, as a continuous index; false when the ray leaves the volume first. Without a
    // clip mask every voxel counts as kept.
    bool PickVolumePointFor3D(const QPoint& point, double out[3]);
    // Same ray march with a display point in device pixels already; used by the focus marker.
    bool PickVolumePointAtDisplay(int displayX, int displayY, double out[3]);
    // A display point (device pixels, y up) at a depth (0 near, 1 far) in world (patient)
    // coordinates; false without a renderer.
    bool DisplayToWorld(double x, double y, double depth, double out[3]) const;
    // Voxel index -> widget point (logical pixels, y down).
    bool IndexPosToWindowPosFor3D(const double idx[3], int out[2]);
    bool IndexPosToWindowPosFor3D(const double idx[3], int& x, int& y);
    void WindowToNDC(int x, int y, float& u, float& v) const;
    void WindowToNDC(double x, double y, double& u, double& v) const;
    void NDCToWindow(float u, float v, int& x, int& y) const;

    vtkRenderer* GetRenderer() const;
    vtkVolume* GetVolumeProp() const;
    vtkOpenGLGPUVolumeRayCastMapper* GetMapper() const;
    vtkVolumeProperty* GetVolumeProperty() const;

    // Renders now / schedules a repaint (never from inside a paint).
    void updateVTK();
    // Holds every render and repaint request while a batch of changes is applied; releasing
    // schedules one frame (the next paint of a shown view, at once for a hidden one).
    void SetRendersHeld(bool held);
    bool rendersHeld() const { return m_holdRenders; }
    void updatePaintGL();

    // The ray caster that draws this view; chosen on first use (that makes the widget's OpenGL
    // context when it has none yet) and kept for the widget's life, unless the render thread
    // cannot draw, which falls back to the GPU ray caster.
    VolumeRendererChoice::Renderer volumeRenderer();
    // CPU ray caster only: milliseconds of the last full-quality and interactive frames (0
    // before the first), and waiting for the picture of the current scene (false on time-out).
    double lastStillFrameMilliseconds() const;
    double lastInteractiveFrameMilliseconds() const;
    bool waitForCurrentFrame(int timeoutMs);
    // CPU ray caster only (nothing otherwise): while the volume shown is about to be replaced,
    // the render thread abandons the frame in progress and draws nothing until resume(); the
    // view keeps showing its last picture, and waitForCurrentFrame returns false at once.
    // resume() sends the current scene again when its frame was not shown (the hold may have
    // abandoned it), so that the view shows what it shows now, new volume or old; during a
    // batch of changes (SetRendersHeld) the thread stays held until the batch's end.
    // Unlike SetRendersHeld, which holds the view's own render requests during a batch of
    // changes, this holds the thread's drawing.
    void hold();
    void resume();
    bool framesHeld() const;
    // CPU ray caster only: the render thread is drawing a frame right now.
    bool drawingFrame() const;
    // GPU ray caster, volume with padding: the copy of the voxels that hides the padding is
    // still being made on a worker (the volume is not drawn until it arrives).
    bool paddingCopyPending() const;

Q_SIGNALS:
    void transferFunctionChanged();

protected:
    bool event(QEvent* event) override;
    void paintGL() override;
    // A held view's paints show its last picture; its release asks for the paint that renders.
    bool rendersInPaint() const override { return !m_holdRenders; }
    void renderScene() override;
    void prepareGrab() override;
    bool paintsWithoutContext() override { return usesCpuRenderer(); }

private:
    void setupVTK();
    void buildOrientationMarker();
    void render();
    void applyMainToComponentZero();
    void setIntensityProjection(int blendMode);
    void installMaskOnMapper();
    // Refreshes the mapper's identity-direction copies of the volume and the mask when the
    // originals changed (geometry, scalars); runs before every render.
    void syncMapperInputs();
    bool maskFits(vtkImageData* mask) const;
    // The mapper's copy of a padded volume, made on a worker and taken when it is still the
    // newest one asked for (a later volume, release or blend side drops it).
    struct CodedVoxels;
    static CodedVoxels codePadding(vtkDataArray* source, double lo, double hi, bool minimum,
                                   const std::function<bool()>& outdated);
    void startPaddingCopy(vtkImageData* source);
    void takePaddingCopy(const CodedVoxels& coded);
    void dropPaddingCopy();
    // Makes the padding's sentinel transparent in `opacity` (nothing without a coded copy).
    void hidePaddingSentinel(vtkPiecewiseFunction* opacity) const;
    bool marchRay(const double nearWorld[3], const double farWorld[3], double out[3]) const;
    static void onRenderWindowEvent(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);

    // CPU ray casting on the render thread (View3DWidgetBaseCpu.cpp).
    struct CpuPath;
    bool usesCpuRenderer();
    // Sends the scene to the render thread when it changed; true when sent. A mask copy still
    // being made on a worker is waited for only with `waitForCopies`; otherwise the scene goes
    // once the copy is made (sendWhenMaskCopied).
    bool sendScene(bool interactive, bool waitForCopies = false);
    void sendWhenMaskCopied();
    void trackInteraction(QEvent* event);
    void onCpuFrame(const QImage& frame, quint64 serial);
    void onCpuFailed(const QString& reason);
    bool m_rendererChosen = false;
    VolumeRendererChoice::Renderer m_rendererKind = VolumeRendererChoice::GpuRayCast;
    std::unique_ptr<CpuPath> m_cpu;

    bool m_setupDone = false;
    // While a new volume is set up, the steps that render (mask, labels, camera) leave the
    // frame to the end of the set-up: one frame instead of one per step.
    bool m_holdRenders = false;
    unsigned long m_startObserver = 0;
    unsigned long m_endObserver = 0;
    vtkSmartPointer<vtkGenericOpenGLRenderWindow> m_renderWindow;
    vtkSmartPointer<vtkRenderer> m_renderer;
    vtkSmartPointer<vtkVolume> m_volume;
    vtkSmartPointer<vtkOpenGLGPUVolumeRayCastMapper> m_mapper;
    vtkSmartPointer<vtkVolumeProperty> m_volumeProperty;
    vtkSmartPointer<vtkColorTransferFunction> m_mainColor;
    vtkSmartPointer<vtkPiecewiseFunction> m_mainOpacity;
    vtkSmartPointer<vtkColorTransferFunction> m_labelColor;
    vtkSmartPointer<vtkPiecewiseFunction> m_labelOpacity;
    vtkSmartPointer<vtkColorTransferFunction> m_hiddenColor;
    vtkSmartPointer<vtkPiecewiseFunction> m_hiddenOpacity;
    vtkSmartPointer<VtkInteractorStyleTrackballCameraWithoutRightEvent> m_style;
    vtkSmartPointer<vtkOrientationMarkerWidget> m_orientationMarker;

    DBVolume* m_dbVolume = nullptr;
    QString m_lastRefusal; // why the last volume offered was refused
    QString m_shownReason; // painted in place of a released volume
    VRTransferFunction* m_mainTF = nullptr;
    vtkSmartPointer<vtkImageData> m_maskData;
    // Voxel values the volume's images mark as padding (outside the scanner's field of view,
    // nothing scanned): never drawn, whatever the mask and the transfer function. None when
    // lo > hi.
    double m_paddingLo = 1.0;
    double m_paddingHi = 0.0;
    // GPU ray caster: the mapper's copy holds the sentinel at the padding voxels.
    bool m_paddingCoded = false;
    bool m_paddingPending = false; // a worker is making the copy
    // Of the copy asked for last; shared with the workers, which stop making an outdated one.
    std::shared_ptr<std::atomic<quint64>> m_paddingGeneration = std::make_shared<std::atomic<quint64>>(0);
    bool m_paddingMinimumSide = false; // the side of that copy
    FarSentinel m_paddingSentinel;

    // What the mapper sees: identity-direction, zero-origin copies sharing the voxels (the
    // mask's own copy, with the padding voxels cleared, when the volume has padding).
    vtkSmartPointer<vtkImageData> m_mapperVolume;
    vtkSmartPointer<vtkImageData> m_mapperMask;
    vtkSmartPointer<vtkMatrix4x4> m_userMatrix;
    vtkImageData* m_syncedVolumeSource = nullptr;
    vtkImageData* m_syncedMaskSource = nullptr;
    vtkMTimeType m_volumeSyncTime = 0;
    vtkMTimeType m_maskSyncTime = 0;

    QMap<MPRView*, vtkSmartPointer<vtkPolyData>> m_planePolyData;
    QMap<MPRView*, vtkSmartPointer<vtkPolyData>> m_framePolyData;
    QMap<vtkPolyData*, vtkSmartPointer<vtkActor>> m_polyActors;
};
