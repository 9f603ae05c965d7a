/*
 * Windows the samples of one 16-bit image into a 32-bit picture, paints it scaled and shifted, and
 * turns mouse input into window, zoom and offset changes. SetImage copies the image's fields into
 * the view and calls UpdataImageWwCc, which fills m_displayImage and marks the RGB888 and pixmap
 * copies stale; paintEvent draws m_displayImage, while GetQImage and GetPicture rebuild their
 * copies on request. Fitting, dragging, painting and coordinate mapping share m_zoom, m_offset and
 * the pixel spacing, so their formulas must change together. Presses, moves and wheel steps go to
 * the drawing managers first and reach the view's own handling if those let them through.
 */
#include "ImageView.h"

#include "ViewWidgetLook.h"

#include "data/Image2D.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

int truncatedInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

PixelBufferLayout int16Layout(int columns, int rows)
{
    PixelBufferLayout layout;
    layout.elementType = PixelBufferLayout::ElementType::Int16;
    layout.columns = columns;
    layout.rows = rows;
    layout.samplesPerPixel = 1;
    // Widened before multiplying, since the product of two ints can overflow: 50000 x 50000 is
    // already 2.5e9. A 512 x 512 image has 262144 elements and 524288 bytes.
    layout.elementCount = std::size_t(columns) * std::size_t(rows);
    layout.byteLength = layout.elementCount * 2;
    return layout;
}

} // namespace

ImageView::ImageView(QWidget* parent)
    : CVisualObject(parent)
{
    setCursor(Qt::ArrowCursor);
    ViewWidgetLook::applyBlackFrameless(this);
}

ImageView::~ImageView()
{
    GetDrawObjManager()->ClearDrawObject();
    GetAnnObjManager()->ClearDrawObject();
    delete m_image;
    m_image = nullptr;
    delete m_renderedImage;
    m_renderedImage = nullptr;
}

bool ImageView::SetImage(Image2D* image, bool resetWindow)
{
    // Null leaves the shown image and its window as they are, but still drops a pending offer,
    // whose picture need not live past this call.
    if (!image) {
        m_offered = OfferedPicture();
        return false;
    }
    // The same pointer means a slice refilled in place: it must not be deleted, yet everything
    // below is read again because its contents may differ.
    if (image != m_image) {
        // The view owns what it shows: the slice it replaces goes with it.
        delete m_image;
        m_image = image;
    }
    ++m_imageRevision;
    // The pointer is copied, not the samples. Every later window change reads through it, so the
    // buffer must last as long as the image is shown.
    m_pixels = image->pixels;
    m_width = image->width;
    m_height = image->height;
    m_imageType = image->imageType;
    m_pixelSpacingX = image->spacingX;
    m_pixelSpacingY = image->spacingY;
    if (resetWindow) {
        m_windowWidth = image->windowWidth;
        m_windowCenter = image->windowCenter;
    }

    // Table and range describe the previous samples. Keeping them would window the new image over
    // the wrong minimum and maximum.
    m_lut.clear();
    m_rangeKnown = false;
    // The two flags differ on purpose of use: an image of another type, or without pixels, still
    // has a size, so GetQImage can give a black picture of it while UpdataImageWwCc refuses to
    // window it.
    m_hasLut = m_imageType == 0 && m_pixels && m_width > 0 && m_height > 0;
    m_hasPicture = m_width > 0 && m_height > 0;
    // Until the new image is windowed, the RGB888 picture is black.
    m_renderedStale = true;
    m_renderedBlack = true;

    // Needs every field above to be set, and turns m_renderedBlack off again when the windowing
    // succeeds. Its result is not passed on: SetImage returns true for any image that is not null.
    UpdataImageWwCc();
    // A picture offered for this image is taken by the windowing above or not at all.
    m_offered = OfferedPicture();
    if (resetWindow)
        FitWindow();
    return true;
}

// Stores the window without mapping the samples again; the picture follows at the next
// UpdataImageWwCc. A SetImage with resetWindow replaces these values with the image's own.
void ImageView::SetDefaultWidthCenter(double width, double center)
{
    m_windowWidth = width;
    m_windowCenter = center;
}

bool ImageView::UpdataImageWwCc()
{
    // ClearWindow turns m_hasPicture off, so after it this returns false until SetImage brings an
    // image again.
    if (!m_pixels || !m_hasLut || !m_hasPicture || m_imageType != 0)
        return false;
    if (!windowIntoPicture()) {
        m_hasPicture = false;
        return false;
    }
    // m_displayImage is new, so both copies made from it are out of date. They are only marked
    // here, which keeps a window drag from paying for conversions nobody asks for.
    m_renderedStale = true;
    m_renderedBlack = false;
    m_pictureStale = true;
    // update() queues a paint and merges with others already queued; repaint() paints before it
    // returns.
    if (m_paintsHeld)
        update();
    else
        repaint();
    return true;
}

void ImageView::HoldPaints(bool held)
{
    m_paintsHeld = held;
}

namespace {

// The samples windowed into `picture` (RGB32, rows mirrored); `lut`, `rangeKnown`, `lo` and `hi`
// keep the table of windows too wide to compute and the samples' range between calls.
bool windowSamples(const short* pixels, int width, int height, double windowWidth, double windowCenter,
                   QImage& picture, std::vector<WindowLevel::Rgb>& lut, bool& rangeKnown, int& lo, int& hi)
{
    // A fitting buffer is written over in place, so dragging the window does not allocate a
    // picture per step. A failed allocation leaves a null picture, caught next.
    if (picture.width() != width || picture.height() != height || picture.format() != QImage::Format_RGB32)
        picture = QImage(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        return false;
    const PixelBufferLayout layout = int16Layout(width, height);
    const char* data = reinterpret_cast<const char*>(pixels);
    // bits() detaches the buffer only while a pixmap made from it still shares it.
    std::uint8_t* out = picture.bits();
    const std::size_t bytesPerLine = std::size_t(picture.bytesPerLine());
    if (WindowLevel::applyGreyWindowRgb32(layout, data, windowWidth, windowCenter, false, true, out, bytesPerLine))
        return true;
    // Windows too wide to compute go through a table over the samples' range.
    if (!rangeKnown) {
        // The scan runs once per image as long as the caller keeps rangeKnown, lo and hi. If it
        // fails, rangeKnown stays false and the next call scans again.
        std::int16_t low = 0, high = 0;
        if (!WindowLevel::minMaxInt16(reinterpret_cast<const std::int16_t*>(pixels),
                                      std::size_t(width) * std::size_t(height), low, high))
            return false;
        lo = low;
        hi = high;
        rangeKnown = true;
    }
    // The table depends on the window and is rebuilt each time; the range alone is reused. Entry 0
    // stands for lo, which is why lo is passed along with the table.
    return WindowLevel::buildRgbTable(lut, lo, hi, windowWidth, windowCenter, WindowLevel::greyPalette(false)) &&
           WindowLevel::applyTableRgb32(layout, data, lo, lut, true, out, bytesPerLine);
}

} // namespace

bool ImageView::WindowIntoPicture(const short* pixels, int width, int height, double windowWidth,
                                  double windowCenter, QImage& picture)
{
    if (!pixels || width <= 0 || height <= 0)
        return false;
    // Locals take the place of the view's cached table and range, so no view state is touched. The
    // price is a fresh range scan on each call whose window is too wide to compute.
    std::vector<WindowLevel::Rgb> lut;
    bool rangeKnown = false;
    int lo = 0, hi = 0;
    return windowSamples(pixels, width, height, windowWidth, windowCenter, picture, lut, rangeKnown, lo, hi);
}

void ImageView::OfferPicture(const short* pixels, QImage* picture, double windowWidth, double windowCenter)
{
    m_offered = OfferedPicture{pixels, picture, windowWidth, windowCenter};
}

bool ImageView::windowIntoPicture()
{
    // Taken out before it is examined, so an offer serves one windowing at most, whether it
    // matches or not.
    const OfferedPicture offered = std::exchange(m_offered, OfferedPicture());
    // Exact comparison is enough: a mismatch costs one ordinary windowing pass, never a wrong
    // picture. An offer made for 400/40 is passed over when the view's window is 350/40.
    if (offered.pixels && offered.picture && offered.pixels == m_pixels && offered.picture->width() == m_width &&
        offered.picture->height() == m_height && offered.picture->format() == QImage::Format_RGB32 &&
        offered.windowWidth == m_windowWidth && offered.windowCenter == m_windowCenter) {
        // Swapping moves no pixels and hands the previously painted buffer back to whoever made
        // the offer.
        std::swap(m_displayImage, *offered.picture);
        return true;
    }
    return windowSamples(m_pixels, m_width, m_height, m_windowWidth, m_windowCenter, m_displayImage, m_lut,
                         m_rangeKnown, m_minValue, m_maxValue);
}

bool ImageView::fittedPlacement(double& zoom, QPoint& offset) const
{
    if (m_width <= 0 || m_height <= 0 || width() <= 0 || height() <= 0)
        return false;
    const double imageW = m_width * m_pixelSpacingX;
    const double imageH = m_height * m_pixelSpacingY;
    // Written as a negated comparison so that NaN spacing is rejected along with zero and negative
    // spacing.
    if (!(imageW > 0.0) || !(imageH > 0.0))
        return false;
    // The tighter direction decides. A 512 x 512 image with spacing 0.5 is 256 x 256 units; in an
    // 800 x 600 widget the zoom is min(600/256, 800/256) = 2.34375, giving offset (400 - 300, 300
    // - 300) = (100, 0). If m_minZoom stops the shrinking, the picture overhangs the widget and
    // the offset turns negative, still centred.
    zoom = std::clamp(std::min(height() / imageH, width() / imageW), m_minZoom, m_maxZoom);
    offset = QPoint(truncatedInt(width() / 2.0 - m_width * m_pixelSpacingX * zoom / 2.0),
                    truncatedInt(height() / 2.0 - m_height * m_pixelSpacingY * zoom / 2.0));
    return true;
}

bool ImageView::FitWindow()
{
    // The members can be passed as outputs directly, because fittedPlacement writes them after its
    // last check: on failure zoom and offset keep their values.
    if (!fittedPlacement(m_zoom, m_offset))
        return false;
    repaint();
    return true;
}

bool ImageView::FitWindowLater()
{
    if (!fittedPlacement(m_zoom, m_offset))
        return false;
    update();
    return true;
}

bool ImageView::IsFittedToWindow() const
{
    double zoom = 0.0;
    QPoint offset;
    // The same arithmetic on the same inputs gives the same doubles, so exact equality holds until
    // the widget size, image size, spacing, zoom or offset changes.
    return !fittedPlacement(zoom, offset) || (zoom == m_zoom && offset == m_offset);
}

// Uses the centring formula of fittedPlacement with the current zoom, and leaves the repaint to
// the caller.
void ImageView::MoveImageToCenter()
{
    m_offset = QPoint(truncatedInt(width() / 2.0 - m_width * m_pixelSpacingX * m_zoom / 2.0),
                      truncatedInt(height() / 2.0 - m_height * m_pixelSpacingY * m_zoom / 2.0));
}

// The image and its samples stay; a QImage pointer obtained earlier from GetQImage is dangling
// after this. No repaint is requested here.
void ImageView::ClearWindow()
{
    m_hasPicture = false;
    delete m_renderedImage;
    m_renderedImage = nullptr;
    m_renderedStale = true;
}

void ImageView::SetBackgroundColor(QColor color)
{
    QPalette pal = palette();
    // Set for each group so that the colour stays the same when the window loses focus or the
    // widget is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, color);
    setPalette(pal);
}

// Stored as given, without the zoom limits, a new offset or a repaint; the limits are applied by
// the fit, the wheel and the zoom drag.
void ImageView::SetZoom(double zoom) { m_zoom = zoom; }
double ImageView::GetZoom() { return m_zoom; }
void ImageView::SetOffset(QPoint offset) { m_offset = offset; }
QPoint ImageView::GetOffset() { return m_offset; }
double ImageView::GetWindowWidth() { return m_windowWidth; }
double ImageView::GetWindowCenter() { return m_windowCenter; }
int ImageView::GetWidth() { return m_width; }
int ImageView::GetHeight() { return m_height; }
double ImageView::GetPixelSpacingX() { return m_pixelSpacingX; }
double ImageView::GetPixelSpacingY() { return m_pixelSpacingY; }
void ImageView::SetPixelSpacingX(double spacing) { m_pixelSpacingX = spacing; }
void ImageView::SetPixelSpacingY(double spacing) { m_pixelSpacingY = spacing; }
void ImageView::SetRightMouseMoveImage(bool move) { m_rightMouseMoveImage = move; }
bool ImageView::IsRightMouseMoveImage() { return m_rightMouseMoveImage; }
// The rectangle of the last paint that had a picture, in widget coordinates; it lags behind zoom
// and offset until the next paint.
QRectF ImageView::GetImageTarget() { return m_imageTarget; }
// The view keeps ownership of the returned picture. The pointer is good until the image size
// changes, ClearWindow is called or the view is destroyed, and its pixels are overwritten by the
// first call after a new windowing.
QImage* ImageView::GetQImage()
{
    if (!m_hasPicture)
        return nullptr;
    if (!m_renderedStale)
        return m_renderedImage;
    if (!m_renderedImage || m_renderedImage->width() != m_width || m_renderedImage->height() != m_height) {
        delete m_renderedImage;
        m_renderedImage = new QImage(m_width, m_height, QImage::Format_RGB888);
        // m_renderedStale stays true on this path, so the next call tries the allocation again.
        if (m_renderedImage->isNull()) {
            delete m_renderedImage;
            m_renderedImage = nullptr;
            return nullptr;
        }
    }
    // The size check also guards the loop below, which would otherwise read rows and columns that
    // m_displayImage does not have.
    if (m_renderedBlack || m_displayImage.size() != m_renderedImage->size()) {
        m_renderedImage->fill(Qt::black);
    } else {
        // The painted picture's rows in image order, each 0xffRRGGBB word as three bytes.
        for (int y = 0; y < m_height; ++y) {
            // Undoes the mirroring: with 512 rows, y = 0 reads painted row 511.
            const auto* src = reinterpret_cast<const QRgb*>(m_displayImage.constScanLine(m_height - 1 - y));
            std::uint8_t* dst = m_renderedImage->scanLine(y);
            for (int x = 0; x < m_width; ++x) {
                dst[3 * x] = std::uint8_t(qRed(src[x]));
                dst[3 * x + 1] = std::uint8_t(qGreen(src[x]));
                dst[3 * x + 2] = std::uint8_t(qBlue(src[x]));
            }
        }
    }
    m_renderedStale = false;
    return m_renderedImage;
}

// The pixmap is a cache filled from a const method, hence the mutable members. QPixmap belongs to
// the GUI thread, so this must be called there.
const QPixmap& ImageView::GetPicture() const
{
    if (m_pictureStale) {
        m_picture = m_displayImage.isNull() ? QPixmap() : QPixmap::fromImage(m_displayImage);
        m_pictureStale = false;
    }
    return m_picture;
}
void ImageView::SetMouseMode(WindowInteractionType mode) { m_interactionType = mode; }
WindowInteractionType ImageView::GetMouseMode() const { return m_interactionType; }
void ImageView::PageDragView(QPoint, QPoint) {}
void ImageView::SetShowTitle(bool show) { m_showTitle = show; }
bool ImageView::IsShowTitle() { return m_showTitle; }

unsigned char ImageView::GetWCPixValue(short v)
{
    return WindowLevel::mapValue(v, m_windowWidth, m_windowCenter);
}

void ImageView::OnPanAndPinch(QTouchEvent*) {}

void ImageView::ViewWiCcChanged(int width, int center)
{
    if (!IsLinkWiCcChanged())
        return;
    // Ends the exchange between linked views: a window already in place causes no work, and this
    // method emits nothing itself.
    if (double(width) == m_windowWidth && double(center) == m_windowCenter)
        return;
    m_windowWidth = width;
    m_windowCenter = center;
    // Without an image the window is just stored, ready for a later one.
    if (m_image)
        UpdataImageWwCc();
}

void ImageView::WindowWWWCView(QPoint from, QPoint to)
{
    // With sensitivity 1, a move from (100, 100) to (110, 95) turns 400/40 into width 400 - 10 =
    // 390 and centre 40 - 5 = 35. Both results are whole numbers because the linked signal carries
    // ints.
    const int newCenter = truncatedInt(m_windowCenter + (to.y() - from.y()) * m_windowSensitivity);
    const int newWidth = std::max(1, truncatedInt(m_windowWidth - (to.x() - from.x()) * m_windowSensitivity));
    if (double(newCenter) == m_windowCenter && double(newWidth) == m_windowWidth)
        return;
    m_windowWidth = newWidth;
    m_windowCenter = newCenter;
    UpdataImageWwCc();
    if (IsLinkWiCcChanged())
        Q_EMIT EmitWindowWiCcChanged(newWidth, newCenter);
}

void ImageView::zoomAboutMiddle(double newZoom)
{
    const double oldZoom = m_zoom;
    // A zero zoom gives no ratio to scale the offset by, so the offset stays.
    if (oldZoom == 0.0 || !std::isfinite(newZoom)) {
        m_zoom = newZoom;
        return;
    }
    const double halfW = width() / 2.0;
    const double halfH = height() / 2.0;
    // Keeps the picture point under the widget's middle in place: its distance from the offset
    // grows with the zoom. Width 800, offset 100, zoom 1 to 2: 400 - 300 * 2 = -200, and the point
    // 300 units in is again at -200 + 600 = 400.
    m_offset = QPoint(truncatedInt(halfW - (halfW - m_offset.x()) * newZoom / oldZoom),
                      truncatedInt(halfH - (halfH - m_offset.y()) * newZoom / oldZoom));
    m_zoom = newZoom;
}

void ImageView::ZoomView(QPoint from, QPoint to)
{
    if (to.y() == from.y())
        return;
    // Only the direction counts, not the distance: each move event downwards shrinks by 5 percent
    // and each one upwards grows by 5 percent, within the limits.
    const double newZoom = to.y() > from.y() ? std::max(m_zoom * 0.95, m_minZoom) : std::min(m_zoom * 1.05, m_maxZoom);
    zoomAboutMiddle(newZoom);
}

bool ImageView::MprImageToWindow(double& x, double& y)
{
    // Inverse of MprWindowToImage, done in place: offset 100, spacing 0.5 and zoom 2 take 150 to
    // 50, and the other method takes 50 back to 150. Spacing and zoom must not be zero.
    x = (x - m_offset.x()) / (m_pixelSpacingX * m_zoom);
    y = (y - m_offset.y()) / (m_pixelSpacingY * m_zoom);
    return true;
}

bool ImageView::MprWindowToImage(double& x, double& y)
{
    x = m_offset.x() + m_zoom * m_pixelSpacingX * x;
    y = m_offset.y() + m_zoom * m_pixelSpacingY * y;
    return true;
}

bool ImageView::MprImageToDevice(double col, double row, double* out)
{
    if (!out)
        return false;
    if (!m_image) {
        out[0] = out[1] = out[2] = 0.0;
        return false;
    }
    double corners[4][3];
    // Corner 0 is the origin, corner 1 the far end along the columns and corner 3 the far end
    // along the rows; corner 2 is not needed.
    m_image->GetCorner(corners);
    // A one-pixel edge has no extent to interpolate along.
    const double u = m_image->width > 1 ? col / (m_image->width - 1) : 0.0;
    const double v = m_image->height > 1 ? row / (m_image->height - 1) : 0.0;
    for (int i = 0; i < 3; ++i)
        out[i] = corners[0][i] + (corners[1][i] - corners[0][i]) * u + (corners[3][i] - corners[0][i]) * v;
    return true;
}

double ImageView::DevicePosToMprImageProjection(double* point, double& col, double& row)
{
    col = 0.0;
    row = 0.0;
    if (!m_image || !point)
        return 0.0;
    double corners[4][3];
    m_image->GetCorner(corners);
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = corners[1][i] - corners[0][i];
        v[i] = corners[3][i] - corners[0][i];
    }
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The cross product of the two edges is the plane's normal; its direction decides on which
    // side of the plane distances are positive.
    const double n0[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double ln = std::sqrt(n0[0] * n0[0] + n0[1] * n0[1] + n0[2] * n0[2]);
    // A plane through the patient origin is as good as any other; only degenerate planes fail.
    if (lu < 1e-10 || lv < 1e-10 || ln <= 1e-10)
        return 0.0;
    const double n[3] = {n0[0] / ln, n0[1] / ln, n0[2] / ln};
    const double d[3] = {point[0] - corners[0][0], point[1] - corners[0][1], point[2] - corners[0][2]};
    // With corner 0 at the origin, edges along x and y and spacing 2, the point (10, 4, 3) has
    // distance 3, foot point (10, 4, 0), column 5 and row 2.
    const double distance = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    const double q[3] = {d[0] - n[0] * distance, d[1] - n[1] * distance, d[2] - n[2] * distance};
    // Uses the image's own spacing, not m_pixelSpacingX, which the setters can change for display.
    // Each edge is projected on separately, which relies on the two being perpendicular.
    const double c = ((q[0] * u[0] + q[1] * u[1] + q[2] * u[2]) / lu) / m_image->spacingX;
    const double r = ((q[0] * v[0] + q[1] * v[1] + q[2] * v[2]) / lv) / m_image->spacingY;
    col = std::isfinite(c) ? c : 0.0;
    row = std::isfinite(r) ? r : 0.0;
    return distance;
}

double ImageView::DevicePosToMprDis(double*)
{
    return 0.0;
}

// ---------------------------------------------------------------------------------------------
// Events

bool ImageView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // Accepting the begin event makes Qt deliver the rest of the touch sequence here, and
        // keeps it from synthesizing mouse events out of it.
        event->accept();
        return true;
    default:
        return CVisualObject::event(event);
    }
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    // When this returns early no button flag is set, so the moves that follow do not start a drag
    // of the view.
    if (!routeToManagers([event](DrawObjManager* m) { return m->mousePressEvent(event); }))
        return;
    switch (event->button()) {
    case Qt::RightButton: m_rightPressed = true; break;
    case Qt::LeftButton: m_leftPressed = true; break;
    case Qt::MiddleButton: m_middlePressed = true; break;
    default: break;
    }
    // Global coordinates, as in mouseMoveEvent: the two must agree for the first step of a drag to
    // be right.
    m_lastPos = event->globalPosition().toPoint();
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseMoveEvent(event); }))
        return;
    const QPoint pos = event->globalPosition().toPoint();
    // Each branch that handles the move advances m_lastPos, so with several buttons down a later
    // branch sees no movement and the same step is not applied twice.
    if (m_leftPressed) {
        switch (m_interactionType) {
        case WindowInteraction_Page:
            PageDragView(m_lastPos, pos);
            m_lastPos = pos;
            break;
        case WindowInteraction_Pan:
            m_offset += pos - m_lastPos;
            m_lastPos = pos;
            repaint();
            break;
        case WindowInteraction_Zoom:
            ZoomView(m_lastPos, pos);
            m_lastPos = pos;
            repaint();
            break;
        case WindowInteraction_WindowLevel:
            WindowWWWCView(m_lastPos, pos);
            m_lastPos = pos;
            break;
        default:
            break;
        }
    }
    if (m_rightPressed) {
        WindowWWWCView(m_lastPos, pos);
        m_lastPos = pos;
    }
    if (m_middlePressed) {
        ZoomView(m_lastPos, pos);
        m_lastPos = pos;
        repaint();
    }
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    // Flags are cleared before the managers see the event, the reverse of the press, so a release
    // they consume cannot leave a drag running.
    switch (event->button()) {
    case Qt::RightButton: m_rightPressed = false; break;
    case Qt::LeftButton: m_leftPressed = false; break;
    case Qt::MiddleButton: m_middlePressed = false; break;
    default: break;
    }
    routeToManagers([event](DrawObjManager* m) { return m->mouseReleaseEvent(event); });
}

void ImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseDoubleClickEvent(event); }))
        return;
    CVisualObject::mouseDoubleClickEvent(event);
    Q_EMIT EmitLeftmouseDoubleClicked();
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    if (!routeToManagers([event](DrawObjManager* m) { return m->wheelEvent(event); }))
        return;
    // The direction alone decides; an event without any vertical movement zooms neither way.
    int delta = event->angleDelta().y();
    if (delta == 0)
        delta = event->pixelDelta().y();
    if (delta == 0)
        return;
    // Multiplying and dividing by the same factor lets one step in and one step out cancel, apart
    // from rounding and the limits.
    const double newZoom = delta > 0 ? std::min(m_zoom * 1.1, m_maxZoom) : std::max(m_zoom / 1.1, m_minZoom);
    zoomAboutMiddle(newZoom);
    repaint();
}

void ImageView::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before the base class's paintEvent runs, since a
        // widget can have one active painter at a time.
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_hasPicture && m_image) {
            // The added 1 makes up for the truncation so that a partly covered last pixel is
            // included: 512 * 0.5 * 2.34375 + 1 gives 601.
            const QRectF target(m_offset.x(), m_offset.y(), truncatedInt(m_width * m_pixelSpacingX * m_zoom + 1),
                                truncatedInt(m_height * m_pixelSpacingY * m_zoom + 1));
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // The picture is already in the painter's pixel format: drawn without a conversion.
            // A scaled draw of about a hundred device rows or more is spread by the raster
            // engine over its thread pool, whose threads take milliseconds to wake after an idle
            // spell (the first paint after a load waits for them far longer than the draw
            // takes); drawn in bands of 64 device rows it stays on this thread, each pixel the
            // same.
            if (!m_displayImage.isNull()) {
                // The painter works in logical rows: at a pixel ratio of 1.5 a band is 42 rows, or
                // 63 on the device. The minimum of 1 keeps the loop advancing.
                const int bandRows = std::max(1, int(64 / devicePixelRatioF()));
                // Limits the bands to the visible part; a picture moved wholly out of the widget
                // gives an empty rectangle and no pass of the loop.
                const QRect covered = target.toAlignedRect() & rect();
                for (int top = covered.top(); top <= covered.bottom(); top += bandRows) {
                    painter.setClipRect(
                        QRect(covered.left(), top, covered.width(), std::min(bandRows, covered.bottom() - top + 1)));
                    // Each band draws the whole target under a clip, so the scaling is the same in
                    // all of them and no seams appear. Drawing partial rectangles would shift the
                    // sampling at the band edges.
                    painter.drawImage(target, m_displayImage, QRectF(0, 0, m_width, m_height));
                }
                painter.setClipping(false);
            }
            m_imageTarget = target;
        }
    }
    CVisualObject::paintEvent(event);
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    CVisualObject::resizeEvent(event);
    // Every resize fits the picture again, which discards a zoom or offset the user had set.
    if (m_hasPicture && m_width > 0 && m_height > 0)
        FitWindow();
}
