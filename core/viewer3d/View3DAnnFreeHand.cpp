/*
 * Collects a freehand outline on an MPR view, keeps a label for it and paints both with the
 * region's statistics. A left press starts state 1, each move then appends a point through
 * savePts, and the release returns to state 0 and places the label from the bounding box. Painting
 * projects the stored points to the window and computes new texts only when needed. The points are
 * stored independently of the zoom, the region centre in image coordinates and the label anchor in
 * fractions of the view size, so each is converted at the moment it is used.
 */
#include "viewer3d/View3DAnnFreeHand.h"

#include "viewer3d/View3DAnnRegionStatistics.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

View3DAnnFreeHand::View3DAnnFreeHand() = default;

View3DAnnFreeHand::~View3DAnnFreeHand() = default;

void View3DAnnFreeHand::Init(QList<double*>* points, QList<QString>* texts, double* labelAnchor,
                             double* regionCentre)
{
    // Each point is copied into a new array, so the caller keeps its own. The copies are appended
    // behind the points already held, and null entries are skipped.
    if (points)
        for (const double* p : std::as_const(*points))
            if (p)
                m_points.append(new double[3]{p[0], p[1], p[2]});
    m_texts = texts ? *texts : QList<QString>();
    forgetStatisticsInputs();
    if (labelAnchor)
        std::copy(labelAnchor, labelAnchor + 2, m_labelAnchor);
    if (regionCentre)
        std::copy(regionCentre, regionCentre + 2, m_regionCentre);
}

bool View3DAnnFreeHand::CheckDevices()
{
    // True only tells that a visual object is set. The handlers test m_mprView as well, because
    // the refresh may find no MPR view.
    if (!m_visualObject)
        return false;
    refreshMprView();
    return true;
}

void View3DAnnFreeHand::savePts(QMouseEvent* event)
{
    double point[3];
    if (!event || !mprWindowToDevice(m_mprView, event->position(), true, point))
        return;
    m_points.append(new double[3]{point[0], point[1], point[2]});
    Q_EMIT AnnotationPicked();
}

bool View3DAnnFreeHand::labelBoxHit(const QPoint& mouse) const
{
    const int left = int(m_mprView->width() * m_labelAnchor[0]);
    const int top = int(m_mprView->height() * m_labelAnchor[1]);
    // The box runs right and down from the anchor, edges included. Texts 10 width units wide on 4
    // lines give 10 × 15 × 0.7 = 105 by 4 × 15 = 60 pixels.
    const double right = left + WidthUnits(m_texts) * m_lineStep * 0.7;
    const double bottom = top + m_lineStep * m_texts.size();
    return mouse.x() >= left && mouse.x() <= right && mouse.y() >= top && mouse.y() <= bottom;
}

bool View3DAnnFreeHand::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (!CheckDevices() || !m_mprView || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    const qsizetype n = m_points.size();
    if (n == 0 && event->button() == Qt::LeftButton) {
        // Drawing starts even if the press lies outside the slice and savePts adds nothing; the
        // first move inside then supplies the first point.
        m_state = 1;
        m_placing = true;
        savePts(event);
        return false;
    }
    // From 3 points on (the smallest region that is drawn) the label and the menu respond.
    if (n < 3)
        return true;
    if (event->button() == Qt::LeftButton && labelBoxHit(mouse)) {
        m_state = 2;
        m_lastMouse = mouse;
        return false;
    }
    if (m_state == 0 && event->button() == Qt::RightButton) {
        for (const double* p : std::as_const(m_points)) {
            QPointF window;
            mprDeviceToWindow(m_mprView, p, window);
            if (std::hypot(window.x() - mouse.x(), window.y() - mouse.y()) < m_menuRadius) {
                MenuAction();
                return false; // the region may be gone
            }
        }
    }
    return true;
}

bool View3DAnnFreeHand::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!CheckDevices() || !m_mprView || !event)
        return true;
    // State 1 is tested before the empty list, since a drawing begun outside the slice has no
    // points yet and must still collect them.
    if (m_state == 1) {
        savePts(event);
    } else if (m_points.isEmpty()) {
        setViewCursor(Qt::CrossCursor);
        return false;
    } else if (m_state == 2) {
        const QPoint mouse = event->position().toPoint();
        const double w = widthOf(m_mprView), h = heightOf(m_mprView);
        // The anchor is turned into whole pixels, moved and turned back into a fraction. With
        // width 200 and anchor 0.5, a move of 3 pixels gives (3 + 100) / 200 = 0.515. Adding 0.5
        // before the cut keeps a product such as 102.9999 from losing a pixel on every move.
        m_labelAnchor[0] = (int(mouse.x() - m_lastMouse.x()) + int(w * m_labelAnchor[0] + 0.5)) / w;
        m_labelAnchor[1] = (int(mouse.y() - m_lastMouse.y()) + int(h * m_labelAnchor[1] + 0.5)) / h;
        m_lastMouse = mouse;
    } else {
        return true;
    }
    m_mprView->update();
    return false;
}

bool View3DAnnFreeHand::mouseReleaseEvent(QWidget*, QMouseEvent* event)
{
    if (!CheckDevices() || !m_mprView || !event)
        return true;
    if (m_state == 1) {
        m_state = 0;
        m_placing = false;
        // An empty list is not deleted: a drag that never touched the slice leaves the tool in
        // state 0, ready for another press.
        if (!m_points.isEmpty() && m_points.size() < 3) {
            // Too few points to outline anything: the region goes as from its menu.
            Q_EMIT OneAnnotationDelete();
            return false;
        }
        if (m_points.size() > 2)
            calculateTextPos();
        m_mprView->update();
        return false;
    }
    if (m_state == 2) {
        m_state = 0;
        m_mprView->update();
        return false;
    }
    return true;
}

QList<QPointF> View3DAnnFreeHand::imagePolygon() const
{
    // Uses m_mprView without a test, so callers check it first.
    QList<QPointF> polygon;
    polygon.reserve(m_points.size());
    for (double* p : std::as_const(m_points)) {
        double u = 0.0, v = 0.0;
        m_mprView->DevicePosToMprImageProjection(p, u, v);
        polygon.append(QPointF(u, v));
    }
    return polygon;
}

void View3DAnnFreeHand::calculateTextPos()
{
    if (!m_mprView || m_points.size() <= 2)
        return;
    // The minimums start at the last column and row and the maximums at 0, so that any point
    // inside the slice can replace them.
    int minU = m_mprView->GetSliceWidth() - 1, minV = m_mprView->GetSliceHeight() - 1, maxU = 0, maxV = 0;
    for (const QPointF& p : imagePolygon()) {
        minU = std::min(minU, int(p.x()));
        minV = std::min(minV, int(p.y()));
        maxU = std::max(maxU, int(p.x()));
        maxV = std::max(maxV, int(p.y()));
    }
    double x = maxU, y = maxV;
    m_mprView->MprImageToWindow(x, y);
    // The corner is now in window pixels. In a view 500 wide, x = 300 gives 0.6 + 0.1 = 0.7, while
    // x = 450 would give 1.0 and is held at 0.9 to keep the label's start in the view.
    m_labelAnchor[0] = std::min(x / widthOf(m_mprView) + 0.1, 0.9);
    m_labelAnchor[1] = std::min(y / heightOf(m_mprView), 0.9);
    // This is the middle of the bounding box, not the centroid of the outline.
    m_regionCentre[0] = (minU + maxU) / 2.0;
    m_regionCentre[1] = (minV + maxV) / 2.0;
}

void View3DAnnFreeHand::ComputeGray()
{
    if (!m_mprView || m_points.size() <= 2)
        return;
    computeTexts(imagePolygon());
}

void View3DAnnFreeHand::computeTexts(const QList<QPointF>& polygon)
{
    ++m_statisticsComputations;
    m_texts = RegionStatistics::polygonTexts(m_mprView->GetImage(), m_mprView->GetPixelSpacingX(),
                                             m_mprView->GetPixelSpacingY(), m_mprView->GetSliceWidth(),
                                             m_mprView->GetSliceHeight(), polygon);
}

bool View3DAnnFreeHand::PointInPoly2(double x, double y, QList<QPointF>& polygon)
{
    return RegionStatistics::pointInPoly2(x, y, polygon);
}

bool View3DAnnFreeHand::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!CheckDevices() || !m_mprView || m_points.size() <= 2)
        return true;
    QPolygonF outline;
    // A single point beyond the tolerance hides the whole region, as the method returns before a
    // painter exists.
    for (const double* p : std::as_const(m_points)) {
        QPointF window;
        // A point exactly at the tolerance still counts as on the plane.
        if (mprDeviceToWindow(m_mprView, p, window) > m_planeTolerance)
            return true;
        outline.append(window);
    }
    QPainter painter(widget ? widget : m_mprView);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(shapePen(false));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(outline);
    // During drawing only the outline is shown, which spares a computation of the statistics on
    // every mouse move.
    if (m_state == 1)
        return true;
    // The texts stay while neither the outline nor the shown slice changed.
    const QList<QPointF> polygon = imagePolygon();
    if (statisticsOutdated(polygon))
        computeTexts(polygon);
    QFont font(QStringLiteral("楷体_GB2312"));
    font.setPointSize(m_lineStep - 2);
    painter.setFont(font);
    painter.setPen(labelPen());
    const int x = int(m_mprView->width() * m_labelAnchor[0] + 0.5);
    const int y = int(m_mprView->height() * m_labelAnchor[1] + 0.5);
    // Line i has its baseline 15 × (i + 1) pixels below the anchor, so the text fills the box that
    // labelBoxHit tests.
    for (int i = 0; i < m_texts.size(); ++i)
        painter.drawText(QPoint(x, y + m_lineStep * (i + 1)), m_texts.at(i));
    // MprImageToWindow overwrites its arguments, hence the copies. Converting on each paint keeps
    // the leader line's end on the region when the image is zoomed or moved.
    double cx = m_regionCentre[0], cy = m_regionCentre[1];
    m_mprView->MprImageToWindow(cx, cy);
    painter.drawLine(QPointF(x, y), QPointF(cx, cy));
    return true;
}

// ---- bookmark record ----

QList<View3DAnnotationRecord::Field> View3DAnnFreeHand::RecordFields() const
{
    using F = View3DAnnotationRecord::Field;
    return {F::Texts, F::Outline, F::Label, F::Centre};
}

bool View3DAnnFreeHand::WriteRecord(View3DAnnotationRecord& record)
{
    if (GetPoints().isEmpty())
        return false;
    record.kind = QStringLiteral("View3DAnnFreeHand");
    record.texts = GetTexts();
    record.outline.clear();
    for (const double* p : GetPoints())
        record.outline.push_back(View3DAnnotationRecord::point(p));
    record.label = View3DAnnotationRecord::pair(GetLabelAnchor());
    record.centre = View3DAnnotationRecord::pair(GetRegionCentre());
    return true;
}

void View3DAnnFreeHand::ReadRecord(const View3DAnnotationRecord& record)
{
    // Init takes pointers to non-const data, so a local copy of the record is made. The list
    // points into that copy, which lives long enough because Init copies the values.
    View3DAnnotationRecord r = record;
    QList<double*> points;
    for (auto& point : r.outline)
        points.append(point.data());
    Init(&points, &r.texts, r.label.data(), r.centre.data());
}
