/*
 * Draws the lines where two linked MPR planes cut the main view's slice, together with slab
 * borders and a slice slider, and lets the mouse move or turn those planes. Lines and crossing are
 * recomputed from the views' corners before painting, on a grabbing press and on hover. A crossing
 * found then also becomes the focus point, which is the pivot for rotation. A press sets a drag or
 * rotate flag, moves act on that flag, and release clears it. Line hit tests work in MPR image
 * coordinates, while the slider works in window pixels.
 */
#include "DrawMprPos.h"

#include "MPRView.h"
#include "MprGeometry.h"

#include "data/VolumeGeometry.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

double dot3(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Unit-square hits of a plane on the main view's slice, as MPR image points (pixel centres of
// the border pixels, where the slice image's corners lie).
void unitToImage(MPRView* view, const double unit[2], double out[2])
{
    // Maps 0 to 0.5 and 1 to the width less 0.5, so a width of 512 spans 0.5 to 511.5.
    out[0] = 0.5 + unit[0] * (view->GetWidth() - 1);
    out[1] = 0.5 + unit[1] * (view->GetHeight() - 1);
}

// Rounds to whole window pixels after the view has converted the copied point in place.
QPointF toWindow(const MPRView* view, const double p[2])
{
    double x = p[0], y = p[1];
    view->MprImageToWindow(x, y);
    return QPointF(std::round(x), std::round(y));
}

// Makes the rows U, V, N of a plane matrix orthonormal again, keeping N's side.
void orthonormalise(double m[16])
{
    // Gram-Schmidt on the rows: U keeps its direction, V loses its part along U, and N is rebuilt
    // from their cross product. U and V must be neither zero nor parallel, since both are divided
    // by their lengths.
    double* u = m;
    double* v = m + 4;
    double* n = m + 8;
    const double lu = std::sqrt(dot3(u, u));
    for (int i = 0; i < 3; ++i)
        u[i] /= lu;
    const double uv = dot3(u, v);
    for (int i = 0; i < 3; ++i)
        v[i] -= uv * u[i];
    const double lv = std::sqrt(dot3(v, v));
    for (int i = 0; i < 3; ++i)
        v[i] /= lv;
    double c[3];
    VolumeGeometry::cross(u, v, c);
    // A left-handed matrix has its N opposite to U × V. The sign keeps such a plane from being
    // flipped to its other side.
    const double side = dot3(c, n) < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i)
        n[i] = side * c[i];
}

} // namespace

DrawMprPos::DrawMprPos(QObject* parent)
{
    setParent(parent);
}

DrawMprPos::~DrawMprPos() = default;

// The focus is held in device and index coordinates, and the main view converts one into the
// other. The position set here lasts until updateLines next finds a crossing and overwrites both
// forms.
void DrawMprPos::SetFocusPointDevice(const double* point)
{
    if (!point)
        return;
    std::copy(point, point + 3, m_focusDevice);
    if (m_mainView) {
        m_mainView->DeviceToIndex(m_focusDevice, m_focusIndex);
        m_mainView->update();
    }
}

// Counterpart of SetFocusPointDevice for an index position; here the device form is derived.
void DrawMprPos::SetFocusPointIndex(const double* index)
{
    if (!index)
        return;
    std::copy(index, index + 3, m_focusIndex);
    if (m_mainView) {
        m_mainView->IndexToDevice(m_focusIndex, m_focusDevice);
        m_mainView->update();
    }
}

// Hands out the device form of the focus point; out needs room for three doubles.
void DrawMprPos::GetCrossPointDevice(double* out) const
{
    if (out)
        std::copy(m_focusDevice, m_focusDevice + 3, out);
}

void DrawMprPos::GetFocusPointIndex(double* out) const
{
    if (out)
        std::copy(m_focusIndex, m_focusIndex + 3, out);
}

// Hidden lines also cannot be grabbed, because the mouse handlers test the same flags.
void DrawMprPos::SetCrossLinesVisible(bool visible)
{
    m_line1Visible = visible;
    m_line2Visible = visible;
    if (m_mainView)
        m_mainView->update();
}

void DrawMprPos::SlotMprCornerChanged()
{
    if (m_mainView)
        m_mainView->update();
}

// ---------------------------------------------------------------------------------------------
// Geometry

int DrawMprPos::SliderX() const
{
    return m_mainView ? int(std::trunc(m_mainView->width() - double(m_sliderOffset))) : 0;
}

int DrawMprPos::SliderBottom() const
{
    return m_mainView ? int(std::trunc((1.0 - (1.0 - m_sliderFraction) * 0.5) * m_mainView->height())) : 0;
}

int DrawMprPos::SliderTop() const
{
    if (!m_mainView)
        return 0;
    // The lower bound keeps the track's upper end from rising above m_sliderMinTop in low windows.
    return std::max(int(std::trunc((1.0 - m_sliderFraction) * 0.5 * m_mainView->height())), m_sliderMinTop);
}

int DrawMprPos::ThumbTop() const
{
    if (!m_mainView || m_mainView->GetMaxSliceNum() < 2)
        return 0;
    const int bottom = SliderBottom();
    const int top = SliderTop();
    const float travel = float(bottom - top + 1) * float(m_mainView->GetCurSliceNum()) /
                         float(m_mainView->GetMaxSliceNum() - 1);
    return int(float(bottom) - travel) - m_thumbHeight / 2;
}

bool DrawMprPos::cutLine(MPRView* linked, double line[2][2]) const
{
    if (!linked || !m_mainView)
        return false;
    double mainCorners[4][3], linkedCorners[4][3], hits[2][2];
    m_mainView->GetCorner(mainCorners);
    linked->GetCorner(linkedCorners);
    // The linked plane goes in first and the main view's corners last, so that the hits are
    // positions on the main slice, as unitToImage expects.
    if (!GeometryUtils::CornerIntersection(hits, linkedCorners, mainCorners))
        return false;
    unitToImage(m_mainView, hits[0], line[0]);
    unitToImage(m_mainView, hits[1], line[1]);
    return true;
}

// Refreshes both lines and the crossing from the views' current corners. It also moves the focus
// point, so painting or hovering is enough to bring it up to date after a linked plane has moved.
void DrawMprPos::updateLines(bool& has1, bool& has2, bool& crosses)
{
    has1 = cutLine(m_linked1, m_line1);
    has2 = cutLine(m_linked2, m_line2);
    crosses = false;
    // Parallel lines or a missing line leave m_crossPoint and the focus at their earlier values,
    // so callers must look at crosses before using the point.
    if (has1 && has2 && GeometryUtils::GetCrossPoint(m_crossPoint, m_line1[0], m_line1[1], m_line2[0], m_line2[1])) {
        crosses = true;
        if (m_mainView->MprImageToDevice(m_crossPoint[0], m_crossPoint[1], m_focusDevice))
            m_mainView->DeviceToIndex(m_focusDevice, m_focusIndex);
    }
}

// Takes MPR image coordinates, not window pixels; callers convert with MprWindowToImage first.
bool DrawMprPos::nearCross(double x, double y) const
{
    return std::hypot(x - m_crossPoint[0], y - m_crossPoint[1]) <= m_crossHitRadius;
}

bool DrawMprPos::nearLine(const double line[2][2], double x, double y) const
{
    return GeometryUtils::PointToLineDistance(x, y, line[0][0], line[0][1], line[1][0], line[1][1]) <=
           m_lineHitDistance;
}

// Skips null entries and views already seen. Callers may therefore pass the same view twice, as
// RotateMprPlane does with the turned view and the linked ones.
void DrawMprPos::repaintViews(MPRView* a, MPRView* b, MPRView* c, MPRView* d)
{
    MPRView* views[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        if (!views[i])
            continue;
        bool seen = false;
        for (int j = 0; j < i; ++j)
            seen = seen || views[j] == views[i];
        if (!seen)
            views[i]->update();
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void DrawMprPos::drawLine(QPainter& painter, const double line[2][2], const QColor& colour, bool gap) const
{
    QPen pen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    const QPointF a = toWindow(m_mainView, line[0]);
    const QPointF b = toWindow(m_mainView, line[1]);
    if (!gap) {
        painter.drawLine(a, b);
        return;
    }
    const QPointF cross = toWindow(m_mainView, m_crossPoint);
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    // Position of the crossing along the line, 0 at a and 1 at b. A line of no length gets -1 and
    // takes the branch without a gap.
    const double t = length2 > 0.0 ? QPointF::dotProduct(cross - a, ab) / length2 : -1.0;
    if (t < 0.0 || t > 1.0) {
        // The crossing lies beyond the slice: nothing to leave out.
        painter.drawLine(a, b);
        return;
    }
    // Draws from each end towards the crossing and stops m_gapRadius window pixels short of it.
    // With a radius of 10 and a distance of 100 the factor is 0.9. An end that already lies inside
    // the gap gets no piece.
    for (const QPointF& end : {a, b}) {
        const QPointF toCross = cross - end;
        const double distance = std::hypot(toCross.x(), toCross.y());
        if (distance <= m_gapRadius)
            continue;
        painter.drawLine(end, end + toCross * ((distance - m_gapRadius) / distance));
    }
}

// Shifts the linked plane by half its slab thickness to both sides along its normal and draws
// where the shifted planes cut the main slice. A thickness of 10 gives planes at +5 and -5. The
// linked view must not be null.
void DrawMprPos::DrawThicknessBoundary(QPainter& painter, MPRView* linked, const QColor& colour)
{
    const double half = linked->GetSlabThickness() * 0.5;
    // Written as a negated test so that a NaN thickness ends here as well as zero or less.
    if (!(half > 0.0))
        return;
    double corners[4][3], mainCorners[4][3];
    linked->GetCorner(corners);
    m_mainView->GetCorner(mainCorners);
    double a[3], b[3], n[3];
    // Two edges that start at corner 0 span the plane. Which way the normal points does not
    // matter, since both sides are drawn.
    for (int i = 0; i < 3; ++i) {
        a[i] = corners[3][i] - corners[0][i];
        b[i] = corners[1][i] - corners[0][i];
    }
    VolumeGeometry::cross(a, b, n);
    normalizeV3(n);
    QPen pen(colour, 1, Qt::DotLine);
    for (const double side : {1.0, -1.0}) {
        double shifted[4][3];
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 3; ++i)
                shifted[c][i] = corners[c][i] + side * half * n[i];
        double hits[2][2], p0[2], p1[2];
        // One border may miss the slice while the other still cuts it, so the loop goes on to the
        // other side.
        if (!GeometryUtils::CornerIntersection(hits, shifted, mainCorners))
            continue;
        unitToImage(m_mainView, hits[0], p0);
        unitToImage(m_mainView, hits[1], p1);
        painter.setPen(pen);
        painter.drawLine(toWindow(m_mainView, p0), toWindow(m_mainView, p1));
    }
}

void DrawMprPos::DrawSlider(QPainter& painter)
{
    if (m_mainView->GetMaxSliceNum() <= 1)
        return;
    const QColor orange(255, 128, 0);
    const int x = SliderX();
    // The track is drawn half a thumb longer at both ends, so the thumb still lies on it at the
    // first and last slice.
    const int bottom = SliderBottom() + m_thumbHeight / 2;
    const int top = SliderTop() - m_thumbHeight / 2;
    painter.setPen(QPen(orange, 1));
    painter.drawLine(x, bottom, x, top);
    painter.setBrush(orange);
    painter.drawPolygon(QPolygonF({QPointF(x, bottom + m_arrowSize), QPointF(x - m_arrowSize, bottom),
                                   QPointF(x + m_arrowSize, bottom)}));
    painter.drawPolygon(QPolygonF({QPointF(x, top - m_arrowSize), QPointF(x - m_arrowSize, top),
                                   QPointF(x + m_arrowSize, top)}));
    const QRect thumb(x - m_thumbHalfWidth, ThumbTop(), 2 * m_thumbHalfWidth, m_thumbHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::darkYellow));
    painter.drawRect(thumb);
    painter.setBrush(Qt::NoBrush);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(m_thumbHeight);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 200));
    // Slice numbers count from 0 inside the view and are shown from 1.
    painter.drawText(thumb, Qt::AlignCenter, QString::number(m_mainView->GetCurSliceNum() + 1));
}

bool DrawMprPos::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!m_mainView || (!m_linked1 && !m_linked2) || !widget)
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    bool has1 = false, has2 = false, crosses = false;
    // Must come before any drawing, since the line and crossing members used below are filled
    // here.
    updateLines(has1, has2, crosses);
    if (has1 && has2) {
        if (crosses) {
            // The gap at the crossing is left only when both lines are shown; a single visible
            // line is drawn through.
            const bool both = m_line1Visible && m_line2Visible;
            if (m_line1Visible)
                drawLine(painter, m_line1, m_lineColor1, both);
            if (m_line2Visible)
                drawLine(painter, m_line2, m_lineColor2, both);
        }
        // Mode 0 is the single slice, which has no slab borders to show. has1 already guarantees
        // that m_linked1 is set.
        if (m_line1Visible && m_linked1->GetSlabMode() != 0)
            DrawThicknessBoundary(painter, m_linked1, m_lineColor1);
        if (m_line2Visible && m_linked2->GetSlabMode() != 0)
            DrawThicknessBoundary(painter, m_linked2, m_lineColor2);
        DrawSlider(painter);
    } else if (has1 && m_line1Visible) {
        drawLine(painter, m_line1, m_lineColor1, false);
    } else if (has2 && m_line2Visible) {
        drawLine(painter, m_line2, m_lineColor2, false);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Mouse

bool DrawMprPos::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (!m_mainView || !event)
        return true;
    const QPointF pos = event->position();
    bool has1 = false, has2 = false, crosses = false;
    if (event->button() == Qt::LeftButton) {
        m_leftPressed = true;
        // The thumb is tested first and in window pixels, so it wins over a line that runs beneath
        // it.
        if (m_mainView->GetMaxSliceNum() > 1) {
            const int x = SliderX();
            const int thumbTop = ThumbTop();
            if (pos.x() >= x - m_thumbHalfWidth && pos.x() <= x + m_thumbHalfWidth && pos.y() >= thumbTop &&
                pos.y() <= thumbTop + m_thumbHeight) {
                m_dragSlider = true;
                return false;
            }
        }
        // The views may have moved since the last paint, so the hit tests use fresh lines.
        updateLines(has1, has2, crosses);
        double x = pos.x(), y = pos.y();
        m_mainView->MprWindowToImage(x, y);
        if (m_line1Visible && has1) {
            if (m_line2Visible && crosses && nearCross(x, y)) {
                m_dragCross = true;
                return false;
            }
            if (nearLine(m_line1, x, y)) {
                m_dragLine1 = true;
                return false;
            }
        }
        if (m_line2Visible && has2 && nearLine(m_line2, x, y)) {
            m_dragLine2 = true;
            return false;
        }
        return true;
    }
    if (event->button() == Qt::RightButton && m_rotationEnabled) {
        m_rightPressed = true;
        updateLines(has1, has2, crosses);
        double x = pos.x(), y = pos.y();
        m_mainView->MprWindowToImage(x, y);
        if (m_line1Visible && has1 && nearLine(m_line1, x, y))
            m_rotateLine1 = true;
        else if (m_line2Visible && has2 && nearLine(m_line2, x, y))
            m_rotateLine2 = true;
        else
            return true;
        // The press landed on a line, so it is still consumed although no rotation starts.
        if (!crosses) {
            // Parallel lines have no crossing to turn about.
            m_rotateLine1 = m_rotateLine2 = false;
            return false;
        }
        // Makes the first move store a reference direction instead of turning the plane, so the
        // plane does not jump when grabbed.
        m_firstRotationStep = true;
        return false;
    }
    return true;
}

bool DrawMprPos::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!m_mainView || !event)
        return true;
    const QPointF pos = event->position();
    if (m_dragSlider) {
        const int count = m_mainView->GetMaxSliceNum();
        if (count <= 1)
            return false;
        const int bottom = SliderBottom(), top = SliderTop();
        // Turns the height on the track back into a slice and rounds to the nearest. With a track
        // from 150 to 450 and 101 slices, y = 300 gives int(50.5) = 50. Positions beyond the ends
        // stay at the first or last slice.
        int slice = 0;
        if (pos.y() > bottom)
            slice = 0;
        else if (pos.y() < top)
            slice = count - 1;
        else
            slice = int(float(bottom - pos.y()) / float(bottom - top) * float(count - 1) + 0.5f);
        m_mainView->SetCurSliceNum(slice);
        return false;
    }
    double x = pos.x(), y = pos.y();
    m_mainView->MprWindowToImage(x, y);
    if (m_dragCross || m_dragLine1 || m_dragLine2) {
        // Outside the slice the drag pauses: the move is consumed, but the planes stay where they
        // are.
        if (x < 0 || y < 0 || x > m_mainView->GetSliceWidth() || y > m_mainView->GetSliceHeight())
            return false;
        double p[3];
        if (!m_mainView->MprImageToDevice(x, y, p))
            return false;
        // Dragging the crossing moves both linked planes to the point under the mouse; dragging
        // one line moves just its own plane.
        if ((m_dragCross || m_dragLine1) && m_linked1)
            m_linked1->TranslationToNearestMprDevice(p, true);
        if ((m_dragCross || m_dragLine2) && m_linked2)
            m_linked2->TranslationToNearestMprDevice(p, true);
        repaintViews(m_mainView, m_dragLine1 ? nullptr : m_linked1, m_dragLine2 ? nullptr : m_linked2);
        if (m_dragLine1 && m_linked2)
            m_linked2->update();
        if (m_dragLine2 && m_linked1)
            m_linked1->update();
        return false;
    }
    if (m_rotateLine1 || m_rotateLine2) {
        if (m_rotationEnabled) {
            m_mainView->setCursor(Qt::ClosedHandCursor);
            RotateMprPlane(m_rotateLine1 ? m_linked1 : m_linked2, pos.x(), pos.y());
        }
        return false;
    }
    // A button is held but nothing was grabbed, so the cursor is left alone and the move passes
    // on.
    if (m_leftPressed || m_rightPressed)
        return true;
    // Hover: show what a press would grab.
    bool has1 = false, has2 = false, crosses = false;
    updateLines(has1, has2, crosses);
    if (m_line1Visible && m_line2Visible && crosses && nearCross(x, y))
        m_mainView->setCursor(Qt::CrossCursor);
    else if ((m_line1Visible && has1 && nearLine(m_line1, x, y)) || (m_line2Visible && has2 && nearLine(m_line2, x, y)))
        m_mainView->setCursor(Qt::SizeAllCursor);
    else
        m_mainView->setCursor(Qt::ArrowCursor);
    return true;
}

bool DrawMprPos::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    // Remembered before the flags are cleared, because the linked views are updated below when a
    // slider drag ends.
    const bool endedSlider = m_dragSlider;
    m_leftPressed = m_rightPressed = false;
    m_dragLine1 = m_dragLine2 = m_dragCross = false;
    m_rotateLine1 = m_rotateLine2 = false;
    m_dragSlider = false;
    m_firstRotationStep = true;
    if (m_mainView)
        m_mainView->setCursor(Qt::ArrowCursor);
    if (endedSlider && m_linked1 && m_linked2) {
        m_linked1->update();
        m_linked2->update();
    }
    return true;
}

bool DrawMprPos::mouseDoubleClickEvent(QWidget*, QMouseEvent*)
{
    return true;
}

bool DrawMprPos::wheelEvent(QWidget*, QWheelEvent*)
{
    // Returns the same value as a press that grabbed something, so the wheel event counts as
    // consumed.
    return false;
}

// Turns a linked plane about the main view's normal by the angle the mouse has moved around the
// focus point since the last counted step. x and y are window coordinates. The pivot is the focus
// left by updateLines, so a crossing must have been found before.
void DrawMprPos::RotateMprPlane(MPRView* view, double x, double y)
{
    if (!view || !m_mainView)
        return;
    double mainMv[16];
    m_mainView->Getmv(mainMv);
    double n[3] = {mainMv[8], mainMv[9], mainMv[10]};
    normalizeV3(n);
    double mouse[3];
    m_mainView->MprWindowToImage(x, y);
    if (!m_mainView->MprImageToDevice(x, y, mouse))
        return;
    double d[3] = {mouse[0] - m_focusDevice[0], mouse[1] - m_focusDevice[1], mouse[2] - m_focusDevice[2]};
    // Removes the part of the direction along the normal, so the angle is measured within the main
    // slice.
    const double along = dot3(d, n);
    for (int i = 0; i < 3; ++i)
        d[i] -= along * n[i];
    const double length = std::sqrt(dot3(d, d));
    // At the focus point itself the mouse gives no direction; the reference is kept for the next
    // move.
    if (length < 1e-6)
        return;
    for (int i = 0; i < 3; ++i)
        d[i] /= length;
    if (m_firstRotationStep) {
        std::copy(d, d + 3, m_rotationReference);
        m_firstRotationStep = false;
        return;
    }
    // acos gives just the size of the angle, and the cross product gives its sense. With the
    // normal (0,0,1), going from (1,0,0) to (0,1,0) is +90° and to (0,-1,0) is -90°. The clamp
    // keeps rounding from producing NaN.
    double theta = std::acos(std::clamp(dot3(m_rotationReference, d), -1.0, 1.0));
    double turn[3];
    VolumeGeometry::cross(m_rotationReference, d, turn);
    if (dot3(turn, n) < 0.0)
        theta = -theta;
    // Turns below 0.001 rad are not applied, but the reference is not moved either, so slow
    // movements add up until they count.
    if (std::fabs(theta) < 0.001)
        return;
    std::copy(d, d + 3, m_rotationReference);

    double turned[16];
    view->Getmv(turned);
    mprTurnRows(turned, n, theta);
    // Rounding would slowly shear the plane over many steps.
    orthonormalise(turned);
    // The fourth row takes the focus in index coordinates, not device ones, which places the
    // turned plane at the pivot.
    turned[12] = m_focusIndex[0];
    turned[13] = m_focusIndex[1];
    turned[14] = m_focusIndex[2];
    // Restores the last column to 0, 0, 0, 1, so the matrix handed to the view stays affine.
    turned[3] = turned[7] = turned[11] = 0.0;
    turned[15] = 1.0;
    view->Setmv(turned);
    repaintViews(view, m_mainView, m_linked1, m_linked2);
}
