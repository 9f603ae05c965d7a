/*
 * Shows a lumen image sampled from a volume along a line of points, and lets the user turn the
 * sampling angle around that line. m_sampling keeps the last request, so the image can be
 * generated again whenever one part of it changes. Wheel, page drag and index all go through
 * SetAngle, which stores the angle, regenerates through UpdataImage and InitLumen, and then
 * signals the new ten-degree index. SetDBVolume and SetExtensions merely store values, which take
 * effect at the next generation.
 */
#include "cpr/LumenView.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/CprMouse.h"
#include "cpr/DrawLumenTextObj.h"
#include "data/DBVolume.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

LumenView::LumenView(QWidget* parent) : CPRImageView(parent)
{
    setMouseTracking(true);
    SetLeftDragPans(false);
    m_textObj = new DrawLumenTextObj;
    m_textObj->SetView(this);
    GetDrawObjManager()->PushDrawObject(m_textObj, QStringLiteral("LumenTextObj"));
}

LumenView::~LumenView()
{
    // Deregister before deleting, so the manager never holds a dangling pointer.
    GetDrawObjManager()->RemoveDrawObject(m_textObj);
    delete m_textObj;
    m_textObj = nullptr;
    m_sampling.line.clear();
}

bool LumenView::InitLumen(DBVolume* volume, double angle, QList<Point3D>& line, int columnsA, int columnsB,
                          double columnSpacing, double rowSpacing)
{
    return InitLumen(LumenSampling{volume, angle, line, columnsA, columnsB, columnSpacing, rowSpacing});
}

// Stores the request before generating, so later angle changes start from it. Fewer than two
// points or a null volume clears the image, and the result is still true.
bool LumenView::InitLumen(const LumenSampling& sampling)
{
    m_sampling = sampling;
    LumenSampling& p = m_sampling;
    if (m_textObj && p.volume)
        m_textObj->SetDataset(p.volume->GetDataset());
    if (p.line.size() < 2 || !p.volume) {
        SetImage(nullptr, true);
    } else {
        SetImage(CPRAlgorithm::GenerateLumenImage(p.volume, p.line, p.angle, p.columnsA, p.columnsB,
                                                  p.columnSpacing, p.rowSpacing, CPRInterpolation::Tricubic,
                                                  m_startExtension, m_endExtension),
                 true);
    }
    SetRotate(m_vertical ? 0.0 : 270.0);
    update();
    return true;
}

bool LumenView::InitLumen(DBVolume* volume, double*, double angle, QList<Point3D>& line, int columnsA,
                          int columnsB, double columnSpacing, double rowSpacing)
{
    return InitLumen(volume, angle, line, columnsA, columnsB, columnSpacing, rowSpacing);
}

bool LumenView::UpdataImage()
{
    // Work from a copy, because InitLumen assigns its argument to m_sampling and would otherwise
    // receive a reference to that same member.
    const LumenSampling sampling = m_sampling;
    return InitLumen(sampling);
}

// Wraps the angle into [0, 360) and regenerates the image if it changed: 370 becomes 10, and -10
// becomes 350. NaN and infinities are refused, since wrapping cannot bring them into range.
void LumenView::SetAngle(double angle)
{
    if (!std::isfinite(angle))
        return;
    double wrapped = std::fmod(angle, 360.0);
    if (wrapped < 0.0)
        wrapped += 360.0;
    // A tiny negative remainder such as -1e-20 rounds to exactly 360 when 360 is added; this
    // brings it back to 0.
    if (wrapped >= 360.0)
        wrapped -= 360.0;
    if (wrapped == m_sampling.angle)
        return;
    m_sampling.angle = wrapped;
    UpdataImage();
    // Sent after the image is rebuilt; 355 degrees gives index 35.
    Q_EMIT EmitAngleChanged(int(m_sampling.angle / 10.0) % 36);
}

// Negative indices work too: -1 stays -1 under %, gives -10 degrees, and SetAngle wraps it to 350.
void LumenView::SetSamplingAngleIndex(int index)
{
    SetAngle((index % 36) * 10.0);
}

void LumenView::SetDBVolume(DBVolume* volume)
{
    m_sampling.volume = volume;
    if (m_textObj && volume)
        m_textObj->SetDataset(volume->GetDataset());
}

void LumenView::SetExtensions(double start, double end)
{
    m_startExtension = start;
    m_endExtension = end;
}

// Gives the share of the extended length that the line itself covers. With a line of 80 and
// extensions of 10 at both ends, the range is 0.1 to 0.9. Negative extensions count as zero.
void LumenView::GetValidLinePosRange(float& low, float& high) const
{
    double length = 0.0;
    const QList<Point3D>& line = m_sampling.line;
    for (qsizetype i = 1; i < line.size(); ++i)
        length += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y, line[i].z - line[i - 1].z);
    const double e1 = std::max(0.0, m_startExtension), e2 = std::max(0.0, m_endExtension);
    // A line without measurable length would divide by zero when there are no extensions, so it
    // yields the full range.
    if (line.size() >= 2 && length >= 1e-6) {
        low = float(e1 / (e1 + length + e2));
        high = float((length + e1) / (e1 + length + e2));
    } else {
        low = 0.0f;
        high = 1.0f;
    }
}

void LumenView::SetWindowWiCc(int width, int centre)
{
    if (double(width) == m_windowWidth && double(centre) == m_windowCenter)
        return;
    m_windowWidth = width;
    m_windowCenter = centre;
    UpdataImageWwCc();
}

// Without an image or a usable widget size the fit is postponed, and resizeEvent carries it out.
void LumenView::FitOrDefer()
{
    if (m_image && width() > 0 && height() > 0) {
        FitWindow();
        m_pendingFit = false;
    } else {
        m_pendingFit = true;
    }
}

void LumenView::ResetView()
{
    FitOrDefer();
    repaint();
}

void LumenView::SetShowTitle(bool show)
{
    if (m_textObj)
        m_textObj->SetShow(show);
    update();
}

bool LumenView::IsShowTitle() const
{
    return m_textObj && m_textObj->IsShow();
}

void LumenView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_leftDrag && m_interactionType == WindowInteraction_Page) {
        const QPoint p = CprMouse::roundedGlobal(event);
        const int d = m_vertical ? p.x() - m_lastMouse.x() : p.y() - m_lastMouse.y();
        const int step = std::max(1, int(devicePixelRatioF() * 5));
        // m_lastMouse stays put here, so slow movements add up until they reach a full step.
        if (std::abs(d) < step)
            return;
        // Whole steps count: with a step of 5, a move of 12 pixels turns the angle by 20 degrees.
        SetAngle(m_sampling.angle + (d / step) * 10.0);
        m_lastMouse = p;
        repaint();
        return;
    }
    if ((m_leftDrag &&
         (m_interactionType == WindowInteraction_Pan || m_interactionType == WindowInteraction_Zoom)) ||
        m_midDrag)
        return;
    CPRImageView::mouseMoveEvent(event);
}

void LumenView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        CVisualObject::wheelEvent(event);
        return;
    }
    // Just the sign of the delta matters, so each vertical wheel event turns by ten degrees
    // whatever its size.
    SetAngle(m_sampling.angle + (delta > 0 ? 10.0 : -10.0));
    event->accept();
}

void LumenView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The marker hears of the double click, so the press that follows starts no drag.
    routeToManagers([event](DrawObjManager* m) { return m->mouseDoubleClickEvent(event); });
    m_leftDrag = m_rightDrag = m_midDrag = false;
    Q_EMIT EmitLeftmouseDoubleClicked();
}

void LumenView::mousePressEvent(QMouseEvent* event)
{
    m_rightClick.press(event);
    CPRImageView::mousePressEvent(event);
}

void LumenView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_rightClick.released(event))
        Q_EMIT RightClickedForMenu(event->globalPosition().toPoint());
    CPRImageView::mouseReleaseEvent(event);
}

void LumenView::paintEvent(QPaintEvent* event)
{
    CPRImageView::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(QColor(255, 128, 39), 1));
    // A one-pixel outline reaches one pixel beyond the rectangle's size, hence the -1 that keeps
    // the right and bottom edges visible.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
}

void LumenView::resizeEvent(QResizeEvent* event)
{
    CPRImageView::resizeEvent(event);
    // Clearing m_pendingFit makes this a single fit, so later resizes do not trigger another one
    // here.
    if (m_image && width() > 0 && height() > 0 && m_pendingFit) {
        FitWindow();
        m_pendingFit = false;
    }
}
