/*
 * Shows a CurveImage of 16-bit samples in a Qt widget with adjustable grey window, rotation, zoom
 * and pan. Samples pass through remap, which turns them into the unrotated m_pixmap, then
 * rebuildShowPixmap, which derives the rotated m_showPixmap and its pixel spacing; paintEvent
 * scales that by spacing times zoom and places it at m_offset. A window change therefore restarts
 * at remap, a rotation at rebuildShowPixmap, and zoom or pan needs only a repaint. Mouse presses
 * and moves are offered to the object managers first and drive the view only if routeToManagers
 * returns true.
 */
#include "cpr/CPRImageView.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Global coordinates keep drag deltas correct even if the widget itself moves during the drag.
QPoint roundedGlobal(const QMouseEvent* event)
{
    const QPointF p = event->globalPosition();
    return QPoint(qRound(p.x()), qRound(p.y()));
}

// Which quarter turn a rotation is within one degree of: 0..3, or -1 for none.
int quarterTurn(double degrees)
{
    double a = std::fmod(degrees, 360.0);
    if (a < 0.0)
        a += 360.0;
    // The loop runs to 4 so that angles just below a full turn count as none: -0.5 becomes 359.5,
    // matches 360 and returns 0.
    for (int q = 0; q <= 4; ++q)
        if (std::fabs(a - 90.0 * q) <= 1.0)
            return q % 4;
    return -1;
}

} // namespace

CPRImageView::CPRImageView(QWidget* parent) : CVisualObject(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black));
    setPalette(palette);
    setMinimumSize(1, 1);
}

CPRImageView::~CPRImageView()
{
    m_greyTable.clear();
    delete m_image;
    m_image = nullptr;
}

void CPRImageView::ViewWiCcChanged(int width, int centre)
{
    // Only views with linking switched on follow another view's window; an unchanged pair is
    // dropped below to spare a full remap.
    if (!IsLinkWiCcChanged())
        return;
    if (width == m_windowWidth && centre == m_windowCenter)
        return;
    m_windowWidth = width;
    m_windowCenter = centre;
    UpdataImageWwCc();
}

void CPRImageView::SetShowTitle(bool show) { m_showTitle = show; }

bool CPRImageView::IsShowTitle() { return m_showTitle; }

// Takes ownership of the image and deletes the previous one. Passing the pointer already held is
// allowed: it is kept and its pixels are mapped again. With null, the old pixmaps remain but
// paintEvent skips them because m_image is null.
bool CPRImageView::SetImage(CurveImage* image, bool)
{
    if (image != m_image) {
        delete m_image;
        m_image = image;
    }
    if (!image)
        return false;
    remap();
    MoveImageToCenter();
    return true;
}

bool CPRImageView::UpdataImageWwCc()
{
    // An empty table after mapping means all samples are equal; such an image is drawn black
    // whatever the window, so there is nothing to redo.
    if (!m_image || m_greyTable.empty())
        return false;
    remap();
    repaint();
    return true;
}

void CPRImageView::SetSamplingAngleIndex(int index)
{
    // The remainder of a negative number is negative in C++, hence the added 36: -1 becomes 35,
    // and 36 becomes 0.
    const int wrapped = ((index % 36) + 36) % 36;
    if (wrapped == m_samplingAngleIndex)
        return;
    m_samplingAngleIndex = wrapped;
    Q_EMIT EmitSamplingAngleChanged(wrapped);
}

void CPRImageView::SetRotate(double degrees)
{
    m_rotate = degrees;
    rebuildShowPixmap();
}

// Projects the column and row spacing onto the screen axes for the given angle. With column
// spacing 0.5 and row spacing 2, a turn of 90 degrees gives 2 across and 0.5 down. The absolute
// values keep the scale positive in every quadrant.
void CPRImageView::ComShowImageSpacing(double degrees)
{
    if (!m_image)
        return;
    const double t = degrees * kPi / 180.0;
    const double cs = m_image->columnSpacing;
    const double rs = m_image->rowSpacing;
    m_showSpacingX = std::fabs(std::cos(t) * cs) + std::fabs(std::sin(t) * rs);
    m_showSpacingY = std::fabs(std::sin(t) * cs) + std::fabs(std::cos(t) * rs);
}

// Maps a sample linearly from the window to 0..255, clamping outside it. With centre 40 and width
// 400 the limits are -160 and 240, so 40 gives 200 / 400 * 255, cut to 127.
unsigned char CPRImageView::GetWCPixValue(short value) const
{
    const short upper = short(int(m_windowCenter + m_windowWidth * 0.5));
    if (value > upper)
        return 255;
    const short lower = short(int(m_windowCenter - m_windowWidth * 0.5));
    if (value < lower)
        return 0;
    return static_cast<unsigned char>(int(float(value - lower) / float(m_windowWidth) * 255.0f));
}

void CPRImageView::remap()
{
    if (!m_image || !m_image->pixels || m_image->width < 1 || m_image->height < 1)
        return;
    const int width = m_image->width;
    const int height = m_image->height;
    const short* pixels = m_image->pixels;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const auto [low, high] = std::minmax_element(pixels, pixels + count);
    m_imageMin = *low;
    m_imageMax = *high;
    m_greyTable.clear();
    if (m_imageMin < m_imageMax) {
        m_greyTable.resize(std::size_t(m_imageMax - m_imageMin + 1));
        // The counter is an int because a short could not step past a maximum of 32767 to end the
        // loop.
        for (int v = m_imageMin; v <= m_imageMax; ++v)
            m_greyTable[std::size_t(v - m_imageMin)] = GetWCPixValue(short(v));
    }
    QImage grey(width, height, QImage::Format_RGB888);
    for (int r = 0; r < height; ++r) {
        // Each row is fetched through scanLine because QImage pads rows to four bytes: five RGB
        // pixels use 15 bytes but occupy 16. The source rows are packed without padding.
        uchar* line = grey.scanLine(r);
        const short* row = pixels + std::size_t(r) * width;
        for (int c = 0; c < width; ++c) {
            const int index = int(row[c]) - m_imageMin;
            const uchar g = index >= 0 && std::size_t(index) < m_greyTable.size() ? m_greyTable[index] : 0;
            line[3 * c] = line[3 * c + 1] = line[3 * c + 2] = g;
        }
    }
    m_pixmap = QPixmap::fromImage(grey);
    rebuildShowPixmap();
}

// Always turns the unrotated m_pixmap, so repeated rotations do not pile up smoothing losses. The
// spacing must be refreshed with it, since drawing and coordinate conversion combine both.
void CPRImageView::rebuildShowPixmap()
{
    if (m_pixmap.isNull()) {
        m_showPixmap = QPixmap();
    } else {
        QTransform turn;
        turn.rotate(m_rotate);
        m_showPixmap = m_pixmap.transformed(turn, Qt::SmoothTransformation);
    }
    ComShowImageSpacing(m_rotate);
}

// Centres the image at its current zoom. The old offset cancels out: with a view 800 wide, an
// image 600 wide and an offset of 30, the result is 30 + 400 - 330 = 100.
void CPRImageView::MoveImageToCenter()
{
    if (!m_image)
        return;
    const double dw = m_showSpacingX * m_zoom * m_showPixmap.width();
    const double dh = m_showSpacingY * m_zoom * m_showPixmap.height();
    m_offset.setX(m_offset.x() + width() / 2 - int((dw + 2 * m_offset.x()) * 0.5));
    m_offset.setY(m_offset.y() + height() / 2 - int((dh + 2 * m_offset.y()) * 0.5));
}

void CPRImageView::FitWindow()
{
    if (!m_image)
        return;
    ComShowImageSpacing(m_rotate);
    const double dw = m_showSpacingX * m_zoom * m_showPixmap.width();
    const double dh = m_showSpacingY * m_zoom * m_showPixmap.height();
    const int w = width();
    const int h = height();
    // An empty view has nothing to fit into; a zoom of 0 could never be fitted again.
    if (dh <= 0.0 || dw <= 0.0 || w <= 0 || h <= 0)
        return;
    // The tighter dimension decides. A 200 by 200 image in an 800 by 400 view is limited by
    // height, so zoom doubles and the x offset is (800 - 400) / 2 = 200. As dw and dh already
    // include m_zoom, the factor corrects the present zoom instead of starting from 1.
    if (double(w) / double(std::max(h, 1)) > dw / dh) {
        m_zoom *= double(h) / dh;
        m_offset = QPoint((w - int(h * dw / dh)) / 2, 0);
    } else {
        m_zoom *= double(w) / dw;
        m_offset = QPoint(0, (h - int(w * dh / dw)) / 2);
    }
    m_rememberedSize = size();
}

void CPRImageView::ShowImageToWindow(const QPoint& displayed, QPoint& widget) const
{
    widget = QPoint(int(m_showSpacingX * m_zoom * displayed.x() + m_offset.x()),
                    int(m_offset.y() + m_showSpacingY * m_zoom * displayed.y()));
}

// Inverse of ShowImageToWindow, giving a position in the rotated pixmap. If the scale is not
// positive, or is NaN, the output is left untouched, so callers must preset it.
void CPRImageView::WindowToShowImage(const QPoint& widget, QPoint& displayed) const
{
    const double sx = m_showSpacingX * m_zoom;
    const double sy = m_showSpacingY * m_zoom;
    if (!(sx > 0.0) || !(sy > 0.0))
        return;
    displayed = QPoint(int((widget.x() - m_offset.x()) / sx), int((widget.y() - m_offset.y()) / sy));
}

void CPRImageView::SetShowImageScale(double zoom)
{
    if (zoom > 0.0 && std::isfinite(zoom))
        m_zoom = zoom;
}

void CPRImageView::SetShowImageOffset(const QPointF& offset) { m_offset = offset.toPoint(); }

// Converts source pixel coordinates to those of the rotated pixmap, for quarter turns; other
// angles return the point unchanged. In an image 4 wide and 3 high, a 90 degree turn moves (0, 0)
// to (2, 0).
QPointF CPRImageView::ImageToDisplayed(const QPointF& p) const
{
    if (!m_image)
        return p;
    const double w = m_image->width, h = m_image->height;
    switch (quarterTurn(m_rotate)) {
    case 1: return QPointF(h - 1 - p.y(), p.x());
    case 2: return QPointF(w - 1 - p.x(), h - 1 - p.y());
    case 3: return QPointF(p.y(), w - 1 - p.x());
    default: return p;
    }
}

short CPRImageView::GetPosValue(const QPoint& widget) const
{
    if (!m_image)
        return 0;
    // This preset survives when the conversion cannot be done, and each case below then yields an
    // index outside the image, so the result is 0.
    QPoint d(-1, -1);
    WindowToShowImage(widget, d);
    const int w = m_image->width, h = m_image->height;
    int x = d.x(), y = d.y();
    // Undoes the mapping in ImageToDisplayed, so the two switches must stay in step.
    switch (quarterTurn(m_rotate)) {
    case 1: x = d.y(); y = h - 1 - d.x(); break;
    case 2: x = w - 1 - d.x(); y = h - 1 - d.y(); break;
    case 3: x = w - 1 - d.y(); y = d.x(); break;
    default: break;
    }
    if (!m_image->pixels || x < 0 || x >= w || y < 0 || y >= h)
        return 0;
    return m_image->pixels[x + std::size_t(y) * w];
}

void CPRImageView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    {
        // The inner block ends this painter before the managers run, as a widget allows one active
        // painter at a time. Their drawing comes after the image and so lies on top.
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (!m_showPixmap.isNull() && m_image) {
            const QRectF target(m_offset.x(), m_offset.y(), m_showSpacingX * m_zoom * m_showPixmap.width(),
                                m_showSpacingY * m_zoom * m_showPixmap.height());
            painter.drawPixmap(target, m_showPixmap, QRectF(m_showPixmap.rect()));
        }
    }
    GetDrawObjManager()->paintEvent(event);
    GetAnnObjManager()->paintEvent(event);
}

void CPRImageView::resizeEvent(QResizeEvent* event)
{
    CVisualObject::resizeEvent(event);
    // Fitting replaces the user's zoom and pan, so it is skipped when the size equals that of the
    // last fit.
    if (m_image && size() != m_rememberedSize)
        FitWindow();
}

void CPRImageView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (!routeToManagers([event](DrawObjManager* m) { return m->mousePressEvent(event); }))
        return;
    const QPoint p = roundedGlobal(event);
    switch (event->button()) {
    case Qt::RightButton: m_rightDrag = true; break;
    case Qt::LeftButton:
        m_leftDrag = true;
        if (m_leftDragPans)
            setCursor(Qt::SizeAllCursor);
        break;
    case Qt::MiddleButton: m_midDrag = true; break;
    default: return;
    }
    m_lastMouse = p;
}

void CPRImageView::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    switch (event->button()) {
    case Qt::RightButton: m_rightDrag = false; break;
    case Qt::LeftButton: m_leftDrag = false; break;
    case Qt::MiddleButton: m_midDrag = false; break;
    default: break;
    }
    // The drag flags are already cleared here, so a drag ends whatever the managers do with the
    // release.
    setCursor(Qt::ArrowCursor);
    routeToManagers([event](DrawObjManager* m) { return m->mouseReleaseEvent(event); });
}

void CPRImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    CVisualObject::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        // Cleared after the base call because QWidget's default double-click handling calls
        // mousePressEvent, which can start a drag.
        m_leftDrag = m_rightDrag = m_midDrag = false;
        Q_EMIT EmitLeftmouseDoubleClicked();
    }
}

void CPRImageView::windowLevel(const QPoint& p)
{
    m_windowCenter += (p.y() - m_lastMouse.y()) * m_windowStep;
    // Dragging right narrows the window and dragging down raises the centre. With a step of 2, a
    // move of 10 right and 5 down takes 20 off the width and adds 10 to the centre. The floor of 1
    // keeps the divisor in GetWCPixValue above zero.
    m_windowWidth = std::max(1.0, m_windowWidth - (p.x() - m_lastMouse.x()) * m_windowStep);
    if (IsLinkWiCcChanged())
        Q_EMIT EmitWindowWiCcChanged(int(m_windowWidth), int(m_windowCenter));
    UpdataImageWwCc();
    m_lastMouse = p;
}

void CPRImageView::zoomBy(double factor)
{
    // A step that would reach or pass below m_minZoom is refused. Accepted steps recentre the
    // image, which discards any pan.
    if (m_minZoom < factor * m_zoom) {
        m_zoom *= factor;
        MoveImageToCenter();
    }
}

void CPRImageView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseMoveEvent(event); }))
        return;
    const QPoint p = roundedGlobal(event);
    // This moves m_lastMouse to p, so if other buttons are held too, their branches see no
    // movement for this event.
    if (m_rightDrag)
        windowLevel(p);
    if (m_leftDrag) {
        switch (m_interactionType) {
        case WindowInteraction_Page: {
            const int dx = p.x() - m_lastMouse.x();
            const int step = std::max(1, int(devicePixelRatioF() * 7));
            // Shorter moves leave m_lastMouse alone and so add up until a step is reached. At a
            // pixel ratio of 2 the step is 14, and a move of 45 advances the index by 3.
            if (std::abs(dx) >= step) {
                SetSamplingAngleIndex(dx / step + m_samplingAngleIndex);
                m_lastMouse = p;
                repaint();
            }
            break;
        }
        case WindowInteraction_Zoom:
            if (m_image && p.y() != m_lastMouse.y()) {
                if (m_zoomEnabled)
                    zoomBy(p.y() - m_lastMouse.y() < 1 ? 1.02 : 0.98);
                repaint();
                m_lastMouse = p;
            }
            break;
        case WindowInteraction_WindowLevel:
            if (m_image)
                windowLevel(p);
            break;
        case WindowInteraction_Pan:
        default:
            // Interaction types without a case of their own pan only when m_leftDragPans is set.
            if (m_image && (m_interactionType == WindowInteraction_Pan || m_leftDragPans)) {
                m_offset += p - m_lastMouse;
                m_lastMouse = p;
                repaint();
            }
            break;
        }
    }
    if (m_midDrag && m_zoomEnabled && m_image && p.y() != m_lastMouse.y()) {
        zoomBy(p.y() - m_lastMouse.y() > 0 ? 0.98 : 1.02);
        repaint();
        m_lastMouse = p;
    }
}

void CPRImageView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        CVisualObject::wheelEvent(event);
        return;
    }
    // One event moves one index whatever the size of its delta; SetSamplingAngleIndex handles the
    // wrap at both ends.
    SetSamplingAngleIndex(m_samplingAngleIndex + (delta > 0 ? 1 : -1));
    event->accept();
}
