/*
 * Carries a region through its life on an MPR view: a press or release turns a window position
 * into a device point, a drag edits the stored points, and a paint projects them back and draws
 * shape, handles and texts. The point list, the mode and the remembered statistics inputs are the
 * state the handlers share. Mouse and paint handling refreshes the view pointer before using it.
 * From the mouse handlers, false means the event was consumed and true lets it pass on. Subclasses
 * supply the outline test, the drawing and the statistics.
 */
#include "viewer3d/View3DAnnRegionBase.h"

#include "view2d/CVisualObject.h"
#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

View3DAnnRegionBase::View3DAnnRegionBase() = default;

View3DAnnRegionBase::~View3DAnnRegionBase()
{
    // The list owns its new double[3] arrays; GetStartPoint and GetEndPoint hand out these same
    // arrays, so their pointers die with the region.
    for (double* point : std::as_const(m_points))
        delete[] point;
}

void View3DAnnRegionBase::SetVisualObject(CVisualObject* view)
{
    View3DAnnotationBase::SetVisualObject(view);
    m_mprView = boundMprView();
    // Half the slab; a view without a slab thickness keeps the default.
    if (m_mprView && m_mprView->GetSlabThickness() > 0.0)
        m_planeTolerance = 0.5 * m_mprView->GetSlabThickness();
}

void View3DAnnRegionBase::refreshMprView()
{
    m_mprView = boundMprView();
}

void View3DAnnRegionBase::Init(double* start, double* end, QList<QString>* texts)
{
    if (!start || !end)
        return;
    for (const double* p : {start, end})
        m_points.append(new double[3]{p[0], p[1], p[2]});
    if (texts)
        m_texts = *texts;
    // Without this, unchanged inputs would make the next paint keep the given texts instead of
    // computing them from the shown slice.
    forgetStatisticsInputs();
    m_placing = m_points.size() < m_pointsNeeded;
}

double* View3DAnnRegionBase::GetStartPoint()
{
    return m_points.size() >= 2 ? m_points.at(0) : nullptr;
}

double* View3DAnnRegionBase::GetEndPoint()
{
    return m_points.size() >= 2 ? m_points.at(1) : nullptr;
}

void View3DAnnRegionBase::MenuAction()
{
    runOneShotMenu(this, m_mprView ? static_cast<QWidget*>(m_mprView) : m_visualObject.data());
}

bool View3DAnnRegionBase::addPointAt(const QPointF& window)
{
    m_mode = 1;
    double point[3];
    if (!mprWindowToDevice(m_mprView, window, true, point))
        return false;
    m_points.append(new double[3]{point[0], point[1], point[2]});
    m_placing = m_points.size() < m_pointsNeeded;
    Q_EMIT AnnotationPicked();
    return true;
}

bool View3DAnnRegionBase::statisticsOutdated(const QList<QPointF>& shape)
{
    if (!m_mprView)
        return false;
    StatisticsInputs inputs;
    inputs.image = m_mprView->GetImage();
    inputs.imageRevision = m_mprView->GetImageRevision();
    inputs.spacingX = m_mprView->GetPixelSpacingX();
    inputs.spacingY = m_mprView->GetPixelSpacingY();
    inputs.sliceWidth = m_mprView->GetSliceWidth();
    inputs.sliceHeight = m_mprView->GetSliceHeight();
    inputs.shape.reserve(std::size_t(shape.size()) * 2);
    for (const QPointF& p : shape) {
        inputs.shape.push_back(p.x());
        inputs.shape.push_back(p.y());
    }
    // NaN never equals itself: such a shape is computed every time, as it was before.
    if (m_statisticsInputs && *m_statisticsInputs == inputs)
        return false;
    // The inputs are stored before anything is computed, so a caller that gets true must compute
    // the texts at once; the next call with the same inputs answers false.
    m_statisticsInputs = std::move(inputs);
    return true;
}

void View3DAnnRegionBase::ComputeGray_Mpr()
{
    if (!m_mprView || m_points.size() < 2)
        return;
    ++m_statisticsComputations;
    m_texts.clear();
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    m_mprView->DevicePosToMprImageProjection(m_points.first(), x1, y1);
    m_mprView->DevicePosToMprImageProjection(m_points.last(), x2, y2);
    ComputeGray_Imp(m_mprView->GetPixelSpacingX(), m_mprView->GetPixelSpacingY(), m_mprView->GetSliceWidth(),
                    m_mprView->GetSliceHeight(), x1, y1, x2, y2);
}

bool View3DAnnRegionBase::mousePressEvent(QWidget*, QMouseEvent* event)
{
    refreshMprView();
    if (!m_mprView || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    // Two ways of drawing meet here: after a first click released within 2 pixels, the second
    // press comes back through this branch and adds the last point; after a drag, the release has
    // already added it.
    if (m_points.size() < m_pointsNeeded) {
        if (event->button() == Qt::LeftButton)
            return placingPressAnswer(event);
        return true;
    }
    // A region off the shown plane is not drawn: it can be neither grabbed nor deleted there.
    QPointF first, second;
    if (!mprOnPlane(m_mprView, m_points.first(), m_planeTolerance, first) ||
        !mprOnPlane(m_mprView, m_points.last(), m_planeTolerance, second))
        return true;
    if (event->button() == Qt::RightButton) {
        if (!outlineHit(mouse, first, second))
            return true;
        MenuAction();
        return false; // this region may be gone: nothing more here
    }
    if (event->button() != Qt::LeftButton)
        return true;
    // A square test: 6 pixels right and 6 down still hits, although the drawn handle is a circle
    // of radius 6.
    auto near = [&](const QPointF& p) {
        return std::fabs(p.x() - mouse.x()) <= m_handleRadius && std::fabs(p.y() - mouse.y()) <= m_handleRadius;
    };
    // Handles are tried before the outline, since the outline band may cover them too; where both
    // handles overlap, the first point wins.
    if (near(first))
        m_mode = 2;
    else if (near(second))
        m_mode = 3;
    else if (outlineHit(mouse, first, second)) {
        m_mode = 5;
        m_lastMouse = mouse;
    } else
        return true;
    m_mprView->update();
    return false;
}

bool View3DAnnRegionBase::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    refreshMprView();
    if (!m_visualObject || !event)
        return true;
    if (m_points.isEmpty()) {
        setViewCursor(Qt::CrossCursor);
        return false;
    }
    // Mode 1 passes this check but matches no drag branch below, so a move only repaints, which
    // lets the open shape follow the cursor.
    if (m_mode == 0 || !m_mprView)
        return true;
    const QPoint mouse = event->position().toPoint();
    if (m_mode == 2 || m_mode == 3) {
        double point[3];
        if (mprWindowToDevice(m_mprView, event->position(), true, point))
            std::copy(point, point + 3, m_mode == 2 ? m_points.first() : m_points.last());
    } else if (m_mode == 5) {
        // The shift is found through the first point: at window (100, 80) with the mouse moved by
        // (3, -2), it goes to (103, 78) and from there back to device coordinates.
        QPointF first;
        mprDeviceToWindow(m_mprView, m_points.first(), first);
        first += QPointF(mouse.x() - m_lastMouse.x(), mouse.y() - m_lastMouse.y());
        double moved[3];
        if (mprWindowToDevice(m_mprView, first, false, moved)) {
            // The difference is taken completely before any point changes, because the loop below
            // also moves the first point it is measured from. Adding one vector to each point
            // keeps size and form.
            double delta[3];
            for (int i = 0; i < 3; ++i)
                delta[i] = moved[i] - m_points.first()[i];
            for (double* p : std::as_const(m_points))
                for (int i = 0; i < 3; ++i)
                    p[i] += delta[i];
        }
        m_lastMouse = mouse;
    }
    m_mprView->update();
    return false;
}

bool View3DAnnRegionBase::paintEvent(QWidget* widget, QPaintEvent* event)
{
    DrawShapes_Mpr(widget, event);
    return true;
}

void View3DAnnRegionBase::drawHandles(QPainter& painter, const QPointF& first, const QPointF& second) const
{
    for (const QPointF& p : {first, second})
        painter.drawEllipse(p.toPoint(), m_handleRadius, m_handleRadius);
}

void View3DAnnRegionBase::DrawShapes_Mpr(QWidget* widget, QPaintEvent*)
{
    refreshMprView();
    if (!m_mprView || m_points.isEmpty())
        return;
    QWidget* target = widget ? widget : m_mprView;
    QPointF first, second;
    if (!mprOnPlane(m_mprView, m_points.first(), m_planeTolerance, first))
        return;
    // With one point the cursor stands in for the second, giving a preview without texts.
    if (m_points.size() == 1)
        second = cursorIn(target);
    else if (!mprOnPlane(m_mprView, m_points.last(), m_planeTolerance, second))
        return;
    QPainter painter(target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(shapePen(m_mode == 2 || m_mode == 3 || m_mode == 5));
    painter.setBrush(Qt::NoBrush);
    const QPoint anchor = drawShape(painter, first, second);
    if (m_points.size() < 2)
        return;
    QList<QPointF> ends(2);
    m_mprView->DevicePosToMprImageProjection(m_points.first(), ends[0].rx(), ends[0].ry());
    m_mprView->DevicePosToMprImageProjection(m_points.last(), ends[1].rx(), ends[1].ry());
    // Must run before the text loop, because ComputeGray_Mpr replaces m_texts.
    if (statisticsOutdated(ends))
        ComputeGray_Mpr();
    QFont font(QStringLiteral("楷体_GB2312"));
    font.setPointSize(m_textLineHeight - 2);
    painter.setFont(font);
    painter.setPen(labelPen());
    // Baselines go down by 15 from the anchor: an anchor at y 200 puts four lines at 215, 230, 245
    // and 260.
    int baseline = anchor.y();
    for (const QString& line : std::as_const(m_texts)) {
        baseline += m_textLineHeight;
        painter.drawText(QPoint(anchor.x(), baseline), line);
    }
}

View3DAnnRegionBase::SecondPoint View3DAnnRegionBase::placeSecondOnRelease(const QPointF& mouse)
{
    QPointF first;
    if (!mprOnPlane(m_mprView, m_points.first(), m_planeTolerance, first))
        return SecondPoint::OffPlane;
    // Tells a click from a drag: a release 1 pixel right and 1 down is about 1.4 away and leaves
    // one point for a second click, while 3 pixels tries to add the second point. The caller
    // guarantees a first point and a view.
    if (std::hypot(first.x() - mouse.x(), first.y() - mouse.y()) <= 2.0)
        return SecondPoint::TooClose;
    return addPointAt(mouse) ? SecondPoint::Added : SecondPoint::Outside;
}

bool View3DAnnRegionBase::releaseRegion(QMouseEvent* event, bool repaintOtherwise,
                                        std::optional<Qt::CursorShape> (*cursorFor)(SecondPoint))
{
    refreshMprView();
    if (!m_visualObject || !event || m_points.isEmpty())
        return true;
    if (m_points.size() >= m_pointsNeeded) {
        m_mode = 0;
        setViewCursor(Qt::ArrowCursor);
        repaintView();
        return true;
    }
    if (m_points.size() == 1 && m_mprView) {
        if (const std::optional<Qt::CursorShape> cursor = cursorFor(placeSecondOnRelease(event->position())))
            setViewCursor(*cursor);
        m_mprView->update();
        return false;
    }
    if (repaintOtherwise)
        repaintView();
    return true;
}

// ---- bookmark record ----

const char* View3DAnnRegionBase::recordKind() const
{
    return nullptr;
}

QList<View3DAnnotationRecord::Field> View3DAnnRegionBase::RecordFields() const
{
    using F = View3DAnnotationRecord::Field;
    return {F::First, F::Second, F::Texts};
}

bool View3DAnnRegionBase::WriteRecord(View3DAnnotationRecord& record)
{
    const char* kind = recordKind();
    // Texts are required too, so a region whose statistics were not yet computed is not recorded,
    // and a refused record is left untouched.
    if (!kind || !GetStartPoint() || !GetEndPoint() || GetTexts().isEmpty())
        return false;
    record.kind = QLatin1String(kind);
    record.first = View3DAnnotationRecord::point(GetStartPoint());
    record.second = View3DAnnotationRecord::point(GetEndPoint());
    record.texts = GetTexts();
    return true;
}

void View3DAnnRegionBase::ReadRecord(const View3DAnnotationRecord& record)
{
    // Init takes non-const pointers, hence the local copy; it copies the values, so the local may
    // end with this call.
    View3DAnnotationRecord r = record;
    Init(r.first.data(), r.second.data(), &r.texts);
}
