/*
 * Keeps one plane through a volume, extracts the pixels on it into an Image2D and shows them
 * through ImageView. The plane is held in m_mv, so a change of slice or orientation updates the
 * matrix first and extracts afterwards: extraction reads the plane from the matrix, not from the
 * slice number. Extracted slices pass through showExtracted, which records in m_extracted what the
 * image was made from; later calls use that record to refill the buffer or skip the work. The
 * first slice can also be made ahead by PrepareFirstSlice and handed to InitMPR. Mouse presses and
 * releases go to the draw objects, then the menu, then the view.
 */
#include "MPRView.h"

#include "DrawMPRTextObj.h"
#include "DrawMprPos.h"
#include "MprGeometry.h"

#include "data/DBDataset.h"
#include "data/Image2D.h"
#include "foundation/LogManager.h"
#include "view2d/ImageMenuManager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace {

// Indices 0, 5, 10 and 15, the multiples of 5, are the diagonal of a 4 x 4 matrix stored as 16
// numbers.
void identity(double m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void logWarning(const QString& text)
{
    LogManager::instance()->log(LogManager::Warning, QStringLiteral("[MPRView] ") + text, false);
}

} // namespace

MPRView::MPRView(PlaneMode mode, QWidget* parent)
    : ImageView(parent)
    , m_planeMode(mode)
{
    identity(m_mv);
    identity(m_invmv);
    chooseAxes();
    setFocusPolicy(Qt::ClickFocus);
    // Move events then arrive with no button held as well.
    setMouseTracking(true);

    // Created here, in the body, so that the menu recognises the view as an MPR view.
    m_menu = new ImageMenuManager(this);
    m_menu->SetMenuTypeToImage2D();

    // The view keeps plain pointers to both draw objects and deletes them itself in the
    // destructor.
    m_textObj = new DrawMPRTextObj();
    m_textObj->SetMPRView(this);
    m_textObj->showTitle = true;
    GetDrawObjManager()->PushDrawObject(m_textObj, QStringLiteral("MPRTextObj"));

    m_drawMprPos = new DrawMprPos(this);
    m_drawMprPos->SetMainMpr(this);
    GetDrawObjManager()->PushDrawObject(m_drawMprPos, QStringLiteral("DrawMprPosObj"));
}

MPRView::~MPRView()
{
    // Each object leaves the manager before it is deleted, so the manager is not left holding a
    // dangling pointer.
    if (m_drawMprPos) {
        GetDrawObjManager()->RemoveDrawObject(m_drawMprPos);
        delete m_drawMprPos;
        m_drawMprPos = nullptr;
    }
    if (m_textObj) {
        GetDrawObjManager()->RemoveDrawObject(m_textObj);
        delete m_textObj;
        m_textObj = nullptr;
    }
}

bool MPRView::InitMPR(vtkImageData* volume)
{
    // Without a window the view keeps its current width and centre.
    return initMPR(volume, nullptr, nullptr);
}

bool MPRView::InitMPR(vtkImageData* volume, int windowWidth, int windowCenter, MprFirstSlice* prepared)
{
    const int window[2] = {windowWidth, windowCenter};
    return initMPR(volume, window, prepared);
}

namespace {

// Whether InitMPR takes a volume: a usable frame starting at index 0.
bool usableVolume(vtkImageData* volume, MprVolumeFrame& frame)
{
    // With an extent starting at 0 on each axis, a voxel's index is also its offset from the first
    // voxel. The frame is filled as a side effect, and PrepareFirstSlice and initMPR share this
    // test so that they accept the same volumes.
    return volume && frame.Set(volume) && volume->GetExtent()[0] == 0 && volume->GetExtent()[2] == 0 &&
           volume->GetExtent()[4] == 0;
}

} // namespace

// Makes the slice InitMPR would show first, without touching any view; everything goes into `out`.
// It helps only if mode, slab settings and volume are those the view will have, since
// extractSliceToImage2D takes it just when the planes match exactly and otherwise extracts again.
bool MPRView::PrepareFirstSlice(int mode, vtkImageData* volume, int slabMode, double slabThickness,
                                double windowWidth, double windowCenter, MprFirstSlice& out)
{
    MprVolumeFrame frame;
    if (!usableVolume(volume, frame) || mode < Axial || mode > Sagittal) {
        out = MprFirstSlice();
        return false;
    }
    // The plane InitMPR sets: the mode's axes and initial matrix, on the middle slice.
    int axes[3];
    initialAxes(mode, &frame, axes);
    double mv[16];
    identity(mv);
    initialMatrix(mode, frame, axes[2], mv);
    // The step is the spacing along the normal axis, the value initMPR gives m_sliceStep; another
    // one would make the planes differ.
    const MprPlaneSampling plane = samplingOf(mv, frame, axes, slabMode, slabThickness, frame.spacing[axes[2]]);
    if (plane.width < 1 || plane.height < 1)
        return false;
    // Buffers left in `out` by the slice it replaced are written again when they have the size.
    const std::size_t count = std::size_t(plane.width) * std::size_t(plane.height);
    // The old buffers are moved out before `out` is reset, so a failure from here on leaves no
    // description of an earlier slice behind.
    std::unique_ptr<short[]> pixels = std::move(out.pixels);
    if (!pixels || out.pixelCount != count)
        pixels.reset(new (std::nothrow) short[count]);
    QImage picture = std::move(out.picture);
    out = MprFirstSlice();
    if (!pixels)
        return false;
    {
        // A reslicing extraction connects its filter to the volume, writing the volume's pipeline
        // information: slices of one volume made on several threads are extracted one at a time
        // (their windowing is not).
        static std::mutex extracting;
        // The mutex is static, so one lock serves all calls, whatever their volume. The extractor
        // is declared after the lock and is therefore destroyed while the lock is still held.
        const std::lock_guard<std::mutex> lock(extracting);
        MprSliceExtractor extractor;
        if (!extractor.Extract(volume, plane, pixels.get()))
            return false;
    }
    out.volume = volume;
    out.volumeTime = volumeTimeOf(volume);
    out.plane = plane;
    // If windowing fails the slice still counts as made: the pixels are handed over without a
    // picture or window values.
    if (ImageView::WindowIntoPicture(pixels.get(), plane.width, plane.height, windowWidth, windowCenter, picture)) {
        out.picture = std::move(picture);
        out.windowWidth = windowWidth;
        out.windowCenter = windowCenter;
    }
    out.pixels = std::move(pixels);
    out.pixelCount = count;
    return true;
}

// Switches the view to a new volume, or leaves it on the old one: the fields are overwritten first
// because extraction reads them, and are put back from the saved copies if the first slice fails.
// `window` and `prepared` may be null.
bool MPRView::initMPR(vtkImageData* volume, const int* window, MprFirstSlice* prepared)
{
    if (!volume)
        return false;
    MprVolumeFrame frame;
    if (!usableVolume(volume, frame)) {
        logWarning(QStringLiteral("InitMPR: the volume is empty or has no usable geometry"));
        return false;
    }

    // Kept to restore the view when the first slice cannot be made.
    const vtkSmartPointer<vtkImageData> oldVolume = m_volume;
    const MprVolumeFrame oldFrame = m_frame;
    double oldMv[16], oldInv[16];
    std::copy(m_mv, m_mv + 16, oldMv);
    std::copy(m_invmv, m_invmv + 16, oldInv);
    const int oldAxes[3] = {m_axisU, m_axisV, m_axisN};
    const double oldStep = m_sliceStep;
    const int oldCur = m_curSlice, oldMax = m_maxSlice;
    const double oldSx = m_pixelSpacingX, oldSy = m_pixelSpacingY;
    const double oldWw = m_windowWidth, oldWc = m_windowCenter;

    m_volume = volume;
    m_frame = frame;
    // The order matters: the axes pick which spacing becomes the slice step and the pixel spacing,
    // and the slice count must be known before the middle slice is chosen (101 slices give 50).
    chooseAxes();
    m_sliceStep = m_frame.spacing[m_axisN];
    m_maxSlice = calculateMaxSliceNum();
    m_curSlice = m_maxSlice / 2;
    SetPixelSpacingX(m_frame.spacing[m_axisU]);
    SetPixelSpacingY(m_frame.spacing[m_axisV]);
    InitializeMVMatrix();
    // The window the view takes right after, as ViewWiCcChanged takes it.
    if (window && IsLinkWiCcChanged()) {
        // Set before the slice is shown, so that its first display already has this window; undone
        // below on failure.
        m_windowWidth = window[0];
        m_windowCenter = window[1];
    }
    const bool hadImage = m_image != nullptr;
    if (!extractSliceToImage2D(m_curSlice, true, prepared)) {
        m_windowWidth = oldWw;
        m_windowCenter = oldWc;
        m_volume = oldVolume;
        m_frame = oldFrame;
        std::copy(oldMv, oldMv + 16, m_mv);
        std::copy(oldInv, oldInv + 16, m_invmv);
        m_axisU = oldAxes[0];
        m_axisV = oldAxes[1];
        m_axisN = oldAxes[2];
        m_sliceStep = oldStep;
        m_curSlice = oldCur;
        m_maxSlice = oldMax;
        if (!hadImage) {
            SetPixelSpacingX(oldSx);
            SetPixelSpacingY(oldSy);
        }
        logWarning(QStringLiteral("InitMPR: the first slice could not be extracted"));
        return false;
    }
    FitWindowLater();
    return true;
}

// Extracts the plane now in m_mv and shows it. `index` does not choose the pixels; it is only
// recorded with the slice, so the caller must have moved the matrix already. The pixels come from
// `prepared` if it matches, else from an extraction into the shown buffer or a new one.
bool MPRView::extractSliceToImage2D(int index, bool repaint, MprFirstSlice* prepared)
{
    if (!hasVolume() || index < 0)
        return false;
    const MprPlaneSampling plane = GetPlaneSampling();
    if (plane.width < 1 || plane.height < 1)
        return false;

    // A slice made ahead of this very plane of this volume is taken as it is. The buffers it
    // replaces go back in its place, to be used again for the next one.
    if (prepared && prepared->pixels && prepared->volume == m_volume.GetPointer() &&
        prepared->volumeTime == volumeTime() && samePlane(prepared->plane, plane)) {
        // An image this view did not make is left alone and a new one takes its place.
        const bool own = m_image && m_extracted.image == m_image && m_image->imageType == 0;
        Image2D* image = own ? m_image : new Image2D;
        // The old buffer is taken out before SetPixels replaces it, and its size is read while the
        // image still has its old dimensions. PrepareFirstSlice compares that count to decide
        // whether the buffer can be used again.
        short* spare = own ? std::exchange(image->pixels, nullptr) : nullptr;
        const std::size_t spareCount = own && spare ? std::size_t(image->width) * std::size_t(image->height) : 0;
        short* pixels = prepared->pixels.release();
        image->SetPixels(pixels, plane.width, plane.height);
        prepared->pixels.reset(spare);
        prepared->pixelCount = spareCount;
        // Its pixels are gone, so the slice must not match a second time.
        prepared->volume = nullptr;
        if (!prepared->picture.isNull())
            OfferPicture(pixels, &prepared->picture, prepared->windowWidth, prepared->windowCenter);
        const bool shown = showExtracted(image, plane, index, repaint);
        // Whatever it holds now is no picture of this volume.
        prepared->windowWidth = prepared->windowCenter = 0.0;
        return shown;
    }

    // The slice this view made last is refilled in place when the new one has its size: no
    // fresh buffer (whose first touch costs more than the copy) for every slice. A failed
    // extraction leaves the buffer untouched.
    const bool refill = m_image && m_extracted.image == m_image && m_image->pixels && m_image->imageType == 0 &&
                        m_image->width == plane.width && m_image->height == plane.height;
    const std::size_t count = std::size_t(plane.width) * std::size_t(plane.height);
    short* pixels = refill ? m_image->pixels : new (std::nothrow) short[count];
    if (!pixels) {
        logWarning(QStringLiteral("no memory for a %1 x %2 slice").arg(plane.width).arg(plane.height));
        return false;
    }
    // On failure only a newly allocated buffer is freed; a refilled one still belongs to the shown
    // image.
    if (!m_extractor.Extract(m_volume, plane, pixels)) {
        if (!refill)
            delete[] pixels;
        return false;
    }
    Image2D* image = m_image;
    if (!refill) {
        image = new Image2D;
        image->SetPixels(pixels, plane.width, plane.height);
    }
    return showExtracted(image, plane, index, repaint);
}

// Takes over `image`: when SetImage refuses it, it is deleted here unless it is the one already
// shown. Callers must not use a new image after false.
bool MPRView::showExtracted(Image2D* image, const MprPlaneSampling& plane, int index, bool repaint)
{
    image->spacingX = plane.spacingX;
    image->spacingY = plane.spacingY;
    // Corner pixel centres, the same points GetCorner gives once the image is shown.
    double p[3];
    planeCentreDevice(p);
    // Half the distance between the outer pixel centres, hence width - 1: 5 pixels of 2 mm span 8
    // mm, so the corners lie 4 mm either side of the centre.
    const double hx = (plane.width - 1) * 0.5 * plane.spacingX;
    const double hy = (plane.height - 1) * 0.5 * plane.spacingY;
    static constexpr double kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    double corners[4][3];
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3; ++i)
            corners[c][i] = p[i] + kSigns[c][0] * hx * plane.u[i] + kSigns[c][1] * hy * plane.v[i];
    image->SetCorner(corners);
    if (!SetImage(image, false)) {
        if (image != m_image)
            delete image;
        return false;
    }
    // Recorded only once the image is accepted, so m_extracted describes a slice that was really
    // shown.
    m_extracted = ExtractedSlice{m_image, m_volume.GetPointer(), volumeTime(), plane, index};
    if (repaint)
        update();
    return true;
}

// The later of the volume's and its scalars' modification times, so marking either as modified
// makes kept and prepared slices out of date. Zero stands for no volume.
unsigned long long MPRView::volumeTimeOf(vtkImageData* volume)
{
    if (!volume)
        return 0;
    unsigned long long time = volume->GetMTime();
    if (vtkDataArray* scalars = volume->GetPointData() ? volume->GetPointData()->GetScalars() : nullptr)
        time = std::max<unsigned long long>(time, scalars->GetMTime());
    return time;
}

unsigned long long MPRView::volumeTime() const
{
    return volumeTimeOf(m_volume.GetPointer());
}

// Compares exactly, without tolerance: the smallest turn or shift counts as another plane. A
// needless extraction costs time, while a wrong match would show old pixels.
bool MPRView::samePlane(const MprPlaneSampling& now, const MprPlaneSampling& was)
{
    const auto same3 = [](const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    return same3(now.centreIndex, was.centreIndex) && same3(now.u, was.u) && same3(now.v, was.v) &&
           same3(now.n, was.n) && now.width == was.width && now.height == was.height &&
           now.spacingX == was.spacingX && now.spacingY == was.spacingY && now.slabMode == was.slabMode &&
           now.slabSlices == was.slabSlices && now.slabSpacing == was.slabSpacing;
}

// True only if the image, the volume and its modification time, the index and the plane all still
// agree with the record in m_extracted.
bool MPRView::shownSliceIs(int index) const
{
    return m_image && m_extracted.image == m_image && m_extracted.volume == m_volume.GetPointer() &&
           m_extracted.volumeTime == volumeTime() && m_extracted.index == index &&
           samePlane(GetPlaneSampling(), m_extracted.plane);
}

MprPlaneSampling MPRView::GetPlaneSampling() const
{
    if (!hasVolume())
        return MprPlaneSampling();
    const int axes[3] = {m_axisU, m_axisV, m_axisN};
    return samplingOf(m_mv, m_frame, axes, m_slabMode, m_slabThickness, m_sliceStep);
}

// Reads the matrix as four columns of four: u at 0, v at 4, the normal at 8 and the centre, in
// voxel indices, at 12. The size and pixel spacing come from the volume's axes rather than from u
// and v, so a turned plane keeps the size of the unturned one.
MprPlaneSampling MPRView::samplingOf(const double mv[16], const MprVolumeFrame& frame, const int axes[3], int slabMode,
                                     double slabThickness, double sliceStep)
{
    MprPlaneSampling plane;
    for (int i = 0; i < 3; ++i) {
        plane.centreIndex[i] = mv[12 + i];
        plane.u[i] = mv[i];
        plane.v[i] = mv[4 + i];
        plane.n[i] = mv[8 + i];
    }
    plane.width = frame.dims[axes[0]];
    plane.height = frame.dims[axes[1]];
    plane.spacingX = frame.spacing[axes[0]];
    plane.spacingY = frame.spacing[axes[1]];
    plane.slabMode = slabMode;
    plane.slabSlices = slabSliceCount(slabMode, slabThickness, sliceStep);
    plane.slabSpacing = sliceStep;
    return plane;
}

int MPRView::GetSlabSliceCount() const
{
    return slabSliceCount(m_slabMode, m_slabThickness, m_sliceStep);
}

// Rounds thickness / step to the nearest whole number: 5 mm at a 2 mm step gives 2.5 and so 3
// samples, 1 mm at 3 mm gives 0 and is raised to 1. The negated comparisons also turn NaN away,
// and the upper limit bounds the work per pixel.
int MPRView::slabSliceCount(int slabMode, double thickness, double step)
{
    if (slabMode < 1 || slabMode > 3 || !(thickness > 0.0) || !(step > 0.0))
        return 1;
    // Samples one voxel spacing apart spanning the thickness.
    const double n = std::trunc(thickness / step + 0.5);
    return int(std::clamp(n, 1.0, 4096.0));
}

void MPRView::SetCurSliceNum(int n)
{
    // An unchanged number ends here too, so views that pass slice changes to one another do not go
    // round in circles.
    if (n < 0 || n >= m_maxSlice || n == m_curSlice)
        return;
    // The matrix moves first because the extraction takes its plane from it. The signal below is
    // sent even if the extraction fails, as the position has changed by then.
    moveToSlice(n);
    m_curSlice = n;
    if (extractSliceToImage2D(n, true))
        update();
    Q_EMIT EmitSliceChanged(n);
}

// Extracts again after the matrix or slab has changed. In modes 0 to 2 the recorded index is the
// centre's position along the normal axis, rounded: 41.6 gives 42. m_curSlice is not changed and
// no signal is sent.
void MPRView::RefreshCurrentSlice(bool repaint)
{
    int index = m_curSlice;
    if (GetPlaneMode() >= 0 && GetPlaneMode() <= 2) {
        index = int(std::floor(m_mv[12 + m_axisN] + 0.5));
        index = std::max(index, 0);
        // With no slices this gives -1, which extractSliceToImage2D refuses.
        index = std::min(index, m_maxSlice - 1);
    }
    extractSliceToImage2D(index, repaint);
}

void MPRView::ResetView()
{
    if (!m_image || !hasVolume())
        return;
    InitializeMVMatrix();
    ComputeMaxSlice();
    m_curSlice = m_maxSlice / 2;
    // The extraction is skipped when the middle slice is already shown unchanged; the fit and the
    // signal follow all the same. After a failed extraction neither does.
    if (!shownSliceIs(m_curSlice) && !extractSliceToImage2D(m_curSlice, true))
        return;
    FitWindowLater();
    Q_EMIT EmitMprCornerChanged();
}

namespace {

// The slice pixel under a widget point; false off the slice.
bool slicePixel(const QPoint& point, QPointF offset, double zoom, double sx, double sy, int width, int height,
                std::size_t& pixel)
{
    // Undoes the display transform: offset, then zoom times spacing. Rows count from the bottom,
    // so y is flipped: with height 100, zoom 2, spacing 1 and no offset, the point (50, 50) falls
    // on column 25, row 75.
    const double x = std::trunc((point.x() - offset.x()) / (zoom * sx));
    const double y = std::trunc(height - (point.y() - offset.y()) / (zoom * sy));
    // Written as negated ranges so that NaN, as from 0 / 0 at zero zoom, is turned away before the
    // conversion to an index.
    if (!(x >= 0.0 && x < width) || !(y >= 0.0 && y < height))
        return false;
    pixel = std::size_t(y) * std::size_t(width) + std::size_t(x);
    return true;
}

} // namespace

// Returns 0 off the slice, which a real pixel may hold as well; GetPosValueText tells the two
// apart by an empty string.
short MPRView::GetPosValue(const QPoint& point) const
{
    std::size_t pixel = 0;
    if (!m_image || !m_image->pixels ||
        !slicePixel(point, m_offset, m_zoom, m_pixelSpacingX, m_pixelSpacingY, m_width, m_height, pixel))
        return 0;
    return m_image->pixels[pixel];
}

QString MPRView::GetPosValueText(const QPoint& point) const
{
    std::size_t pixel = 0;
    if (!m_image || !m_image->pixels ||
        !slicePixel(point, m_offset, m_zoom, m_pixelSpacingX, m_pixelSpacingY, m_width, m_height, pixel))
        return QString();
    const short value = m_image->pixels[pixel];
    // Padding is shown as no value, like a point off the slice.
    if (m_dataset && m_dataset->IsPaddingValue(value))
        return QString();
    return QString::number(value);
}

// Points into the shown image, not at a copy: the next slice of the same size is written over it
// in place, so copy what must last.
const short* MPRView::GetLastSliceBuffer() const
{
    return m_image ? m_image->pixels : nullptr;
}

// Corners come in the order showExtracted sets them, going round the slice from (-u, -v) by way of
// (+u, -v). `corners` is not written when there is no image.
bool MPRView::GetDisplayedPlaneCorners(double corners[4][3]) const
{
    if (!m_image)
        return false;
    m_image->GetCorner(corners);
    return true;
}

// The crosshair object stores both as plain pointers and owns neither view.
void MPRView::SetOtherMPRViews(MPRView* first, MPRView* second)
{
    if (!m_drawMprPos)
        return;
    m_drawMprPos->SetDrawMpr1(first);
    m_drawMprPos->SetDrawMpr2(second);
}

// The text object holds its own pointer to the dataset, so the two must be changed together.
void MPRView::SetDataset(DBDataset* dataset)
{
    m_dataset = dataset;
    if (m_textObj)
        m_textObj->dataset = dataset;
}

void MPRView::SetShow3DMPR(bool show)
{
    // The signal is sent for real changes only, so a listener may set the same state back without
    // a loop.
    if (show == m_show3D)
        return;
    m_show3D = show;
    Q_EMIT EmitShow3DMpr(show);
}

void MPRView::SetShowTitle(bool show)
{
    m_showTitle = show;
    if (m_textObj)
        m_textObj->showTitle = show;
    update();
}

bool MPRView::IsShowTitle()
{
    return m_showTitle;
}

bool MPRView::UpdataImageWwCc()
{
    return ImageView::UpdataImageWwCc();
}

// Turns a vertical drag into slices, one per 5 pixels times the device pixel ratio; dragging up
// raises the number. The rest is carried over: at ratio 1, 12 pixels up move 2 slices and leave 2
// pixels for the next call.
void MPRView::PageDragView(QPoint previous, QPoint current)
{
    m_pageRemainder -= current.y() - previous.y();
    const double step = devicePixelRatioF() * 5.0;
    const int k = int(std::trunc(m_pageRemainder / step));
    if (k == 0)
        return;
    const int target = m_curSlice + k;
    // A move past either end is dropped whole, and the remainder with it, so turning back responds
    // without first working off the overshoot.
    if (target < 0 || target >= m_maxSlice) {
        m_pageRemainder = 0.0;
        return;
    }
    SetCurSliceNum(target);
    m_pageRemainder -= k * step;
}

// ---------------------------------------------------------------------------------------------
// Events

void MPRView::mousePressEvent(QMouseEvent* event)
{
    // False means that a draw object consumed the event; the menu follows the same rule. The
    // pressed flags are therefore set only for presses that neither of them took.
    if (!routeToManagers([event](DrawObjManager* m) { return m->mousePressEvent(event); }))
        return;
    if (m_menu && !m_menu->mousePressEvent(this, event))
        return;
    m_lastPos = event->globalPosition().toPoint();
    switch (event->button()) {
    case Qt::RightButton:
        m_rightPressed = true;
        setCursor(Qt::CrossCursor);
        break;
    case Qt::LeftButton: m_leftPressed = true; break;
    case Qt::MiddleButton: m_middlePressed = true; break;
    default: break;
    }
}

void MPRView::mouseMoveEvent(QMouseEvent* event)
{
    ImageView::mouseMoveEvent(event);
}

void MPRView::mouseReleaseEvent(QMouseEvent* event)
{
    // Done before the event is passed on, so the cross cursor goes away even when a draw object or
    // the menu consumes the release.
    if (event->button() == Qt::RightButton) {
        m_rightPressed = false;
        setCursor(Qt::ArrowCursor);
    }
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseReleaseEvent(event); }))
        return;
    if (m_menu && !m_menu->mouseReleaseEvent(this, event))
        return;
    if (event->button() == Qt::LeftButton)
        m_leftPressed = false;
    else if (event->button() == Qt::MiddleButton)
        m_middlePressed = false;
}

void MPRView::mouseDoubleClickEvent(QMouseEvent* event)
{
    ImageView::mouseDoubleClickEvent(event);
}

void MPRView::wheelEvent(QWheelEvent* event)
{
    // One slice per event, however large the wheel delta; SetCurSliceNum ignores steps past the
    // ends. The event is accepted even then, so a parent widget does not scroll instead.
    SetCurSliceNum(m_curSlice + (event->angleDelta().y() > 0 ? 1 : -1));
    event->accept();
}

void MPRView::paintEvent(QPaintEvent* event)
{
    ImageView::paintEvent(event);
    // Drawn after the base class so that the frame lies on top of the image.
    QPainter painter(this);
    painter.setPen(IsActived() ? QColor(57, 125, 220) : QColor(100, 100, 100));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the rectangle's size, hence the - 1 to keep the
    // right and bottom edges inside the widget.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
}
