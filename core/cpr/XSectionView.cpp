/*
 * Samples a square slice of a volume from four stored corners, shows it, and turns mouse gestures
 * into signals for the owner. InitXSection works the corners out from a line and Init takes them
 * as given. Both then drop the old image, sample a new one through UpdataImage and fit it, or
 * leave the fit to the first resize that gives the view an area. Drags share one reference point,
 * set at the press and moved on when a step is taken, so small movements add up. A move along the
 * line is merely requested, while a dragged display range is stored here and then announced.
 */
#include "cpr/XSectionView.h"

#include "cpr/CprMouse.h"
#include "cpr/DrawXSectionTextObj.h"
#include "data/DBVolume.h"
#include "data/Image2D.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The product is built in a local array first, so out may be the same array as a or b.
void cross(const double a[3], const double b[3], double out[3])
{
    const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::copy(r, r + 3, out);
}

// Double normalisation by the length rounded to single precision; a zero vector stays zero.
void normalise(double v[3])
{
    const float l = float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    // A length that rounds to zero in single precision leaves the vector as it is instead of
    // dividing by zero.
    if (l > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= double(l);
}

} // namespace

XSectionView::XSectionView(QWidget* parent) : ImageView(parent)
{
    setMouseTracking(true);
    m_textObj = new DrawXSectionTextObj;
    m_textObj->SetView(this);
    GetDrawObjManager()->PushDrawObject(m_textObj, QStringLiteral("XSectionTextObj"));
}

XSectionView::~XSectionView()
{
    // The manager must let go of the object before it is deleted, or it would hold a dangling
    // pointer.
    GetDrawObjManager()->RemoveDrawObject(m_textObj);
    delete m_textObj;
    m_textObj = nullptr;
}

void XSectionView::releaseImage()
{
    delete m_image;
    m_image = nullptr;
    m_pixels = nullptr;
    m_width = m_height = 0;
    m_lut.clear();
    m_hasLut = false;
    ClearWindow();
    m_picture = QPixmap();
}

void XSectionView::fitOrDefer()
{
    // A fit needs both an image and a view with an area; otherwise the flag makes resizeEvent do
    // it later.
    if (m_image && width() > 0 && height() > 0) {
        FitWindow();
        m_pendingFit = false;
    } else {
        m_pendingFit = true;
    }
}

bool XSectionView::InitXSection(DBVolume* volume, double direction[3], QList<Point3D>& line, int, int,
                                double spacingX, double spacingY)
{
    m_volume = volume;
    m_spacingX = spacingX;
    m_spacingY = spacingY;
    const qsizetype n = line.size();
    if (n >= 2) {
        // With 5 points these are points 1 and 2, with 2 points 0 and 1; the square is centred on
        // the second of the pair.
        const Point3D& p0 = line[n / 2 - 1];
        const Point3D& p1 = line[n / 2];
        const double t[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        const double v[3] = {direction ? direction[0] : 0.0, direction ? direction[1] : 0.0,
                             direction ? direction[2] : 1.0};
        double tv[3], b[3], c[3];
        cross(t, v, tv);
        // (t x v) x t is the part of v at right angles to t, scaled by the squared length of t.
        // For t = (0,0,2) and v = (1,0,1), tv is (0,2,0) and b is (4,0,0), normalised to (1,0,0).
        cross(tv, t, b);
        normalise(b);
        if (b[0] * v[0] + b[1] * v[1] + b[2] * v[2] < 0.0)
            for (double& x : b)
                x = -x;
        cross(t, b, c);
        normalise(c);
        // The signs go around the square, so neighbouring entries share an edge of 20 mm; corner 0
        // is p1 + 10b - 10c.
        const double sb[4] = {10, -10, -10, 10}, sc[4] = {-10, -10, 10, 10};
        for (int k = 0; k < 4; ++k) {
            const double p[3] = {p1.x + sb[k] * b[0] + sc[k] * c[0], p1.y + sb[k] * b[1] + sc[k] * c[1],
                                 p1.z + sb[k] * b[2] + sc[k] * c[2]};
            if (volume)
                volume->DeviceToIndex(p, m_corners[k]);
            else
                std::copy(p, p + 3, m_corners[k]);
        }
        releaseImage();
        UpdataImage();
    }
    fitOrDefer();
    repaint();
    return true;
}

bool XSectionView::Init(DBVolume* volume, double corners[4][3], double spacingX, double spacingY)
{
    m_volume = volume;
    for (int k = 0; k < 4; ++k)
        std::copy(corners[k], corners[k] + 3, m_corners[k]);
    m_spacingX = spacingX;
    m_spacingY = spacingY;
    // The old image goes before sampling, so if no slice can be made the view ends up empty and
    // the fit stays pending.
    releaseImage();
    UpdataImage();
    fitOrDefer();
    return true;
}

bool XSectionView::UpdataImage()
{
    if (!m_volume)
        return false;
    Image2D* image = m_volume->GetCornerslice(m_corners, m_spacingX, m_spacingY);
    if (!image)
        return false;
    SetImage(image, false);
    return true;
}

void XSectionView::GetCorners(double out[4][3]) const
{
    for (int k = 0; k < 4; ++k)
        std::copy(m_corners[k], m_corners[k] + 3, out[k]);
}

void XSectionView::SetZoomCentred(double zoom)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(zoom > 0.0) || !std::isfinite(zoom))
        return;
    m_zoom = zoom;
    MoveImageToCenter();
}

void XSectionView::SetDisplayRange(double range)
{
    const double clamped = std::clamp(range, kMinRange, kMaxRange);
    // Compared after clamping: asking for 60 while the range is already 50 changes nothing and
    // does not repaint.
    if (clamped == m_displayRange)
        return;
    m_displayRange = clamped;
    repaint();
}

void XSectionView::SetWindowWiCc(int width, int centre)
{
    if (double(width) == m_windowWidth && double(centre) == m_windowCenter)
        return;
    m_windowWidth = width;
    m_windowCenter = centre;
    UpdataImageWwCc();
}

void XSectionView::ResetView()
{
    m_zoom = 1.0;
    m_offset = QPoint(0, 0);
    FitWindow();
    repaint();
}

void XSectionView::SetShowTitle(bool show)
{
    if (m_textObj)
        m_textObj->SetShow(show);
    update();
}

bool XSectionView::IsShowTitle() const
{
    return m_textObj && m_textObj->IsShow();
}

void XSectionView::mousePressEvent(QMouseEvent* event)
{
    m_rightClick.press(event);
    m_dragLast = CprMouse::roundedGlobal(event);
    ImageView::mousePressEvent(event);
}

void XSectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_rightClick.released(event))
        Q_EMIT RightClickedForMenu(event->globalPosition().toPoint());
    ImageView::mouseReleaseEvent(event);
}

void XSectionView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = CprMouse::roundedGlobal(event);
    const double dpr = devicePixelRatioF();
    if (m_leftPressed && m_interactionType == WindowInteraction_Page) {
        const int distance = m_dragVertical ? p.y() - m_dragLast.y() : p.x() - m_dragLast.x();
        // At a pixel ratio of 1.5 a step takes 15 pixels. One event gives one step however far the
        // pointer jumped, and counting restarts from there.
        if (std::abs(distance) >= std::max(1, int(dpr * 10))) {
            Q_EMIT RequestLinePosDelta(distance <= 0 ? -0.02f : 0.02f);
            m_dragLast = p;
        }
        return;
    }
    if (m_middlePressed || (m_leftPressed && m_interactionType == WindowInteraction_Zoom)) {
        const int d = p.y() - m_dragLast.y();
        if (std::abs(d) < std::max(1, int(dpr * 5)))
            return;
        const double range = std::clamp(m_displayRange + (d > 0 ? 2.0 : -2.0), kMinRange, kMaxRange);
        // At the limit no signal goes out, but the reference point still moves, so a drag turned
        // back takes effect after one step's distance.
        if (range != m_displayRange) {
            m_displayRange = range;
            Q_EMIT DisplayRangeChanged(range);
        }
        m_dragLast = p;
        return;
    }
    // Swallowed here, so the base class gets no left drag in pan mode.
    if (m_leftPressed && m_interactionType == WindowInteraction_Pan)
        return;
    ImageView::mouseMoveEvent(event);
}

void XSectionView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal wheel turn is left to the base class.
    if (delta == 0) {
        ImageView::wheelEvent(event);
        return;
    }
    Q_EMIT RequestLinePosDelta(delta > 0 ? -0.02f : 0.02f);
    event->accept();
}

void XSectionView::paintEvent(QPaintEvent* event)
{
    ImageView::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(QColor(255, 128, 39), 1));
    // One pixel less each way, because the outline is drawn along the right and bottom edge
    // pixels.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
}

void XSectionView::resizeEvent(QResizeEvent* event)
{
    ImageView::resizeEvent(event);
    // Runs just the fit that was put off; later resizes do not fit again from here.
    if (m_image && width() > 0 && height() > 0 && m_pendingFit) {
        FitWindow();
        m_pendingFit = false;
    }
}
