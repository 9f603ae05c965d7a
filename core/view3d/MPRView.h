// MPRView: one planar reslice of a volume (transverse, coronal or sagittal plane mode) in any
// orientation, optionally as a slab projection (maximum, minimum or mean).
//
// Plane model: the model-view matrix `mv` (16 doubles, element (r, c) at 4r + c): row 0 is U,
// the image x axis (to the right), row 1 V, the image y axis (upward), row 2 N, the normal,
// all in device (patient, mm) space; elements 12–14 are the plane centre P as a continuous voxel
// index. Four coordinate spaces meet here: device (mm), index (voxels, centres at whole
// numbers), MPR image (pixels of the slice, x from the left edge, y from the bottom edge, so
// pixel (i, j) has its centre at (i + 0.5, j + 0.5)) and window (logical widget pixels, y down).
//
// Each plane mode counts its slices along one index axis: the one whose patient direction is
// nearest the mode's normal, so a sagittal acquisition shows whole planes in every mode. The
// image x and y axes take the index axes nearest U and V: the slice image has one pixel per
// voxel of those axes, with their spacing. Planes in the initial orientation ("standard") stay
// on voxel centres: the slice index is the centre's index along the mode's axis, every slice
// shows each voxel of its plane once and a move through a point snaps to the nearest slice.
//
// The view owns its overlays (crosshair "DrawMprPosObj", texts "MPRTextObj") and its context
// menu; it does not own the volume, which it keeps referenced until InitMPR replaces it.
//
// Signals connected by signature text by the segmentation plug-in: "EmitSliceChanged(int)" and
// "EmitMprCornerChanged()".
#pragma once

#include "MprSliceExtractor.h"
#include "MprVolumeFrame.h"

#include "view2d/IMprMenuSource.h"
#include "view2d/ImageView.h"

#include "foundation/ZerovaCoreExport.h"

#include <QColor>
#include <QImage>
#include <QPoint>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <memory>

class DBDataset;
class DrawMPRTextObj;
class DrawMprPos;
class ImageMenuManager;

// The slice InitMPR shows of a new volume, made ahead off the GUI thread: its samples and its
// picture windowed as the view will show it. Once a view took it over, it holds the buffers of
// the slice it replaced (no slice of any volume), which the next one made in it writes again.
struct MprFirstSlice
{
    const vtkImageData* volume = nullptr; // null: no slice made
    unsigned long long volumeTime = 0;
    MprPlaneSampling plane;
    std::unique_ptr<short[]> pixels;
    std::size_t pixelCount = 0; // of `pixels`
    QImage picture; // a windowed picture when windowWidth and windowCenter are set
    double windowWidth = 0.0;
    double windowCenter = 0.0;
};

class ZEROVACORE_EXPORT MPRView : public ImageView, public IMprMenuSource
{
    Q_OBJECT
public:
    enum PlaneMode { Axial = 0, Coronal = 1, Sagittal = 2 };

    explicit MPRView(PlaneMode mode, QWidget* parent = nullptr);
    ~MPRView() override;

    // Takes the volume (referenced, not copied), resets orientation and slice and shows the
    // middle slice fitted to the view. False, leaving the view as it was, for a null or empty
    // volume or when the first extraction fails.
    bool InitMPR(vtkImageData* volume);

    // Makes, on any thread and without a view, the slice InitMPR(volume) shows in plane mode
    // `mode` with the slab given, windowed with (windowWidth, windowCenter). False when it cannot
    // be made (InitMPR would refuse the volume, or no memory).
    static bool PrepareFirstSlice(int mode, vtkImageData* volume, int slabMode, double slabThickness,
                                  double windowWidth, double windowCenter, MprFirstSlice& out);
    // InitMPR for a volume whose window, when the view follows window changes, becomes
    // (windowWidth, windowCenter) right after: taken before the slice is windowed, so that it is
    // windowed once. `prepared` (may be null) is taken over when it is this volume's first slice
    // of this view as it stands, its picture when it has that window; else the view extracts
    // and windows the slice itself.
    bool InitMPR(vtkImageData* volume, int windowWidth, int windowCenter, MprFirstSlice* prepared);
    vtkImageData* GetVolume() const { return m_volume; }

    // ---- geometry ----
    void DeviceToIndex(const double in[3], double out[3]) const;
    void IndexToDevice(const double in[3], double out[3]) const;
    void DeviceVectorToIndexVector(const double in[3], double out[3]) const;
    bool DeviceToMprImage(const double point[3], double& x, double& y) const;
    bool MprImageToDevice(double x, double y, double out[3]) const;
    bool MprImageToWindow(double& x, double& y) const;
    bool MprWindowToImage(double& x, double& y) const;
    // Signed distance (mm) of a device point from the plane, positive on the normal's side.
    double DevicePosToMprDis(const double point[3]) const;
    void GetActualNormalDevice(double out[3]) const;
    void GetStandardNormalDevice(double out[3]) const;
    // Device positions of the centres of the slice image's corner pixels (0, 0), (W−1, 0),
    // (W−1, H−1), (0, H−1), the corners the slice image carries; zeros without an image.
    void GetCorner(double out[4][3]) const;
    void Getmv(double out[16]) const;
    void Getinvmv(double out[16]) const;
    // Installs a plane matrix; refused (nothing changes, nothing is emitted) when a value is not
    // finite or the rotation block is singular. Re-extracts and emits EmitSliceChanged.
    void Setmv(const double values[16]);
    void Setinvmv(const double values[16]);
    void ComputeMaxSlice();
    int GetSliceWidth() const override;
    int GetSliceHeight() const override;
    // Moves the plane along its normal through a device point (standard planes snap to the
    // nearest slice) keeping it off the first and last slice, re-extracts, and with notify emits
    // EmitSliceChanged.
    void TranslationToNearestMprDevice(const double* point, bool notify);
    // Whether the rotation is the plane mode's initial one (each element within 1e-4).
    bool IsStandardPlane() const;
    // Slice step in mm along the normal (the spacing of the plane mode's index axis).
    double GetSliceStep() const { return m_sliceStep; }
    // The index axis the plane mode counts its slices along (0 i, 1 j, 2 k).
    int GetSliceAxis() const { return m_axisN; }

    // ---- slices ----
    int GetCurSliceNum() const { return m_curSlice; }
    int GetMaxSliceNum() const { return m_maxSlice; }
    void SetCurSliceNum(int n);
    void RefreshCurrentSlice(bool repaint);
    void ResetView() override;
    short GetPosValue(const QPoint& point) const;
    // The text of the value under a widget point for the overlay: the value as a number, empty
    // where there is no image (off the slice, or a value the series marks as padding).
    QString GetPosValueText(const QPoint& point) const;

    // ---- slab ----
    // 0 single slice, 1 maximum, 2 minimum, 3 mean; a slab is projected only for a positive
    // thickness (mm). Both apply from the next extraction (RefreshCurrentSlice).
    void SetSlabMode(int mode) { m_slabMode = mode; }
    int GetSlabMode() const { return m_slabMode; }
    void SetSlabThickness(double thickness) { m_slabThickness = thickness; }
    double GetSlabThickness() const { return m_slabThickness; }
    // Number of samples a slab of the current thickness takes (1 without a slab).
    int GetSlabSliceCount() const;
    // How the current plane (and slab) is sampled; width 0 without a volume.
    MprPlaneSampling GetPlaneSampling() const;

    // ---- links, overlays, flags ----
    void SetOtherMPRViews(MPRView* first, MPRView* second);
    DrawMprPos* GetDrawMprPos() const { return m_drawMprPos; }
    DrawMPRTextObj* GetMPRTextObj() const { return m_textObj; }
    ImageMenuManager* GetMenuManager() const { return m_menu; }
    void SetDataset(DBDataset* dataset);
    DBDataset* GetDataset() const { return m_dataset; }
    void SetPlaneColor(const QColor& color) { m_planeColor = color; }
    QColor GetPlaneColor() const { return m_planeColor; }
    void SetShow3DMPR(bool show);
    bool IsShow3DMPR() const { return m_show3D; }
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;
    bool UpdataImageWwCc() override;
    void PageDragView(QPoint previous, QPoint current) override;
    double GetPageDragRemainder() const { return m_pageRemainder; }
    // The extractor (tests and benchmarks switch its row copy off to compare).
    MprSliceExtractor& GetExtractor() { return m_extractor; }

    // ---- IMprMenuSource ----
    int GetPlaneMode() const override { return m_planeMode; }
    int GetCurrentSliceIndex() const override { return m_curSlice; }
    int GetSliceCount() const override { return m_maxSlice; }
    DBDataset* GetReferenceImage() const override { return m_dataset; }
    const short* GetLastSliceBuffer() const override;
    bool GetDisplayedPlaneCorners(double corners[4][3]) const override;
    double GetSlicePixelSpacingX() const override { return m_pixelSpacingX; }
    double GetSlicePixelSpacingY() const override { return m_pixelSpacingY; }
    double GetSliceWindowWidth() const override { return m_windowWidth; }
    double GetSliceWindowCenter() const override { return m_windowCenter; }

Q_SIGNALS:
    void EmitSliceChanged(int sliceNum);
    void EmitShow3DMpr(bool show);
    void EmitMprCornerChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool initMPR(vtkImageData* volume, const int* window, MprFirstSlice* prepared);
    bool extractSliceToImage2D(int index, bool repaint, MprFirstSlice* prepared = nullptr);
    // Shows an extracted slice (the image this view's or new) with its spacing and corners.
    bool showExtracted(Image2D* image, const MprPlaneSampling& plane, int index, bool repaint);
    // The plane mode's index axes (U, V, N) for a volume's frame (null: without a volume), and
    // its initial plane matrix; what InitMPR and ResetView set.
    static void initialAxes(int mode, const MprVolumeFrame* frame, int axes[3]);
    static void initialMatrix(int mode, const MprVolumeFrame& frame, int axisN, double mv[16]);
    static int slabSliceCount(int slabMode, double thickness, double step);
    // How a plane of matrix `mv` over index axes `axes` (U, V, N) of `frame` is sampled.
    static MprPlaneSampling samplingOf(const double mv[16], const MprVolumeFrame& frame, const int axes[3],
                                       int slabMode, double slabThickness, double sliceStep);
    static bool samePlane(const MprPlaneSampling& a, const MprPlaneSampling& b);
    static unsigned long long volumeTimeOf(vtkImageData* volume);
    void InitializeMVMatrix();
    int calculateMaxSliceNum() const;
    void chooseAxes();
    void planeCentreDevice(double out[3]) const;
    // Moves the centre along the normal to slice `target`: on standard planes the centre's index
    // along the mode's axis becomes exactly `target`, on others it moves (target − current) steps.
    void moveToSlice(int target);
    bool hasVolume() const { return m_volume != nullptr; }

    double m_mv[16];
    double m_invmv[16];
    vtkSmartPointer<vtkImageData> m_volume;
    MprVolumeFrame m_frame;
    MprSliceExtractor m_extractor;
    // What the shown slice was extracted from, so a reset that lands on the very same plane of
    // the unchanged volume (a reset right after InitMPR) keeps it instead of extracting it again.
    struct ExtractedSlice
    {
        const void* image = nullptr; // the Image2D made
        const vtkImageData* volume = nullptr;
        unsigned long long volumeTime = 0;
        MprPlaneSampling plane;
        int index = -1;
    };
    ExtractedSlice m_extracted;
    unsigned long long volumeTime() const;
    bool shownSliceIs(int index) const;
    PlaneMode m_planeMode;
    int m_axisU = 0;
    int m_axisV = 1;
    int m_axisN = 2;
    double m_sliceStep = 1.0;
    int m_curSlice = 0;
    int m_maxSlice = 0;
    int m_slabMode = 0;
    double m_slabThickness = 1.0;
    bool m_show3D = false;
    QColor m_planeColor = QColor(255, 255, 255);
    double m_pageRemainder = 0.0;
    DBDataset* m_dataset = nullptr;
    ImageMenuManager* m_menu = nullptr;
    DrawMPRTextObj* m_textObj = nullptr;
    DrawMprPos* m_drawMprPos = nullptr;
};
