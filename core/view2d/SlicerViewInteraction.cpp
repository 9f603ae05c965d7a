// Mouse, wheel and touch handling of the slice view.
#include "SlicerView.h"

#include "ImageDrawObj.h"

#include "data/DBDataset.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Reports the corner the image has at the present view size, computed fresh rather than stored, so
// callers must change zoom or centre first. Without an image, or with m_emitOffset off, it stays
// silent.
void SlicerView::emitOffsetIfWanted()
{
    if (!m_CurrentDataset || !m_emitOffset)
        return;
    const QPoint offset = m_CurrentDataset->CalculateOffset(width(), height());
    Q_EMIT EmitWindowOffsetChanged(offset.x(), offset.y());
}

void SlicerView::emitZoomIfWanted()
{
    if (!m_CurrentDataset || !m_emitZoom)
        return;
    Q_EMIT EmitWindowZoomChanged(m_CurrentDataset->zoom);
}

// Both drags and the three-finger gesture end here. The new window is stored and recorded with the
// image before the signal goes out, so a receiver that reads the view or the image sees the new
// values; the picture itself is rendered after the signal.
void SlicerView::changeWindowBy(double dCenter, double dWidth)
{
    m_windowCenter += dCenter;
    // A width below one pixel value would turn the picture into a threshold and, below zero,
    // invert the ramp; drags stop at 1.
    m_windowWidth = std::max(1.0, m_windowWidth + dWidth);
    // Must be set before the rendering below, because 8-bit grey images are shown as stored until
    // a window has been chosen.
    m_windowChosen = true;
    if (m_CurrentDataset) {
        m_CurrentDataset->hasWindow = true;
        m_CurrentDataset->windowWidth = m_windowWidth;
        m_CurrentDataset->windowCenter = m_windowCenter;
    }
    // The members keep their fractions so that slow drags add up; only the signal truncates toward
    // zero, e.g. a centre of -40.7 goes out as -40. The width is at least 1 here, so it never goes
    // out as 0.
    if (IsLinkWiCcChanged())
        Q_EMIT EmitWindowWiCcChanged(int(m_windowWidth), int(m_windowCenter));
    UpdataImageWwCc();
}

// Moves the view centre against the drag, so the picture follows the pointer. Only the image's
// centre changes; callers repaint and announce the offset themselves.
void SlicerView::panBy(const QPoint& delta)
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset)
        return;
    // Screen pixels per image pixel. With spacing 0.5, fit scale 2 and zoom 2 the scale is 2, so
    // dragging 10 pixels right lowers centerX by 5. An axis whose scale is zero or not finite is
    // left alone, since dividing by it could store an infinite or NaN centre that every later
    // offset would inherit.
    const double scaleX = dataset->spacingx() * dataset->fitScale * dataset->zoom;
    const double scaleY = dataset->spacingy() * dataset->fitScale * dataset->zoom;
    if (scaleX != 0.0 && std::isfinite(scaleX))
        dataset->centerX -= delta.x() / scaleX;
    if (scaleY != 0.0 && std::isfinite(scaleY))
        dataset->centerY -= delta.y() / scaleY;
}

// The activation signal goes out first, even when a tool then takes the press. The managers come
// next, then the menu object; a false return from either ends the handling before a drag flag or
// m_lastPos is set, so no view drag starts under a tool.
void SlicerView::mousePressEvent(QMouseEvent* event)
{
    if (m_touchActive)
        return;
    Q_EMIT EmitWindowActived();
    if (!routeToManagers([event](DrawObjManager* m) { return m->mousePressEvent(event); }))
        return;
    if (m_menuObj && !m_menuObj->mousePressEvent(this, event))
        return;

    // Each handled button sets its own flag and clears the other two, so the latest press decides
    // which drag runs.
    switch (event->button()) {
    case Qt::RightButton:
        Q_EMIT EmitDeleteUninitializedTools();
        m_rightDrag = true;
        m_leftPressed = false;
        m_middlePressed = false;
        setCursor(Qt::CrossCursor);
        break;
    case Qt::LeftButton:
        m_rightDrag = false;
        m_leftPressed = true;
        m_middlePressed = false;
        // Drops any remainder, so a new page drag starts counting from zero.
        m_pageAccumulator = 0.0;
        // Keeps moves and the release coming when the pointer leaves the view. The release handler
        // gives the grab back.
        if (isVisible())
            grabMouse();
        switch (m_viewInteractionType) {
        case WindowInteraction_Page:
        case WindowInteraction_Zoom: setCursor(Qt::SizeVerCursor); break;
        case WindowInteraction_Pan: setCursor(Qt::SizeAllCursor); break;
        default: setCursor(Qt::CrossCursor); break;
        }
        break;
    case Qt::MiddleButton:
        m_rightDrag = false;
        m_middlePressed = true;
        m_leftPressed = false;
        setCursor(Qt::SizeAllCursor);
        break;
    default:
        break;
    }
    // Baseline for the first move. Global coordinates are used here and in the move handler, so
    // the two must change together.
    m_lastPos = event->globalPosition().toPoint();
}

void SlicerView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_touchActive)
        return;
    const QPoint pos = event->globalPosition().toPoint();

    // A left drag of type page, zoom, pan or window returns inside this block, so the managers do
    // not see those moves. Other interaction types fall through to the routing below.
    if (m_leftPressed) {
        const WindowInteractionType type = m_viewInteractionType;
        if (type == WindowInteraction_Page) {
            const double step = 5.0 * devicePixelRatioF();
            // Dragging down makes the sum negative, like turning a wheel toward the user. With a
            // step of 5, moving down 12 pixels gives -12, hence -2 steps and an angle of -240; the
            // remaining -2 is carried into the next move.
            m_pageAccumulator -= (pos.y() - m_lastPos.y());
            const int steps = int(m_pageAccumulator / step);
            if (steps != 0) {
                // The event lives on the stack, so receivers may use it only while the signal is
                // being emitted.
                QWheelEvent wheel(event->position(), event->globalPosition(), QPoint(0, 0), QPoint(0, steps * 120),
                                  Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false,
                                  Qt::MouseEventNotSynthesized, QPointingDevice::primaryPointingDevice());
                Q_EMIT EmitwheelEvent(&wheel);
                // A receiver may have ended the drag while handling the signal, which resets the
                // sum to zero; subtracting then would leave a false remainder for later.
                if (m_leftPressed)
                    m_pageAccumulator -= steps * step;
            }
            m_lastPos = pos;
            return;
        }
        const bool handledType = type == WindowInteraction_Pan || type == WindowInteraction_Zoom ||
                                 type == WindowInteraction_WindowLevel;
        // The baseline still follows the pointer, so an image that appears in mid-drag does not
        // jump by the distance covered before.
        if (handledType && !m_CurrentDataset) {
            m_lastPos = pos;
            return;
        }
        if (type == WindowInteraction_Zoom) {
            if (pos.y() == m_lastPos.y())
                return;
            DBDataset* dataset = m_CurrentDataset;
            // Taken before the zoom changes, because the centre below is derived from the old
            // offset and the old scale together: in a view 800 wide with offset 100 and scale 2,
            // centerX becomes (400 - 100) / 2 = 150.
            const QPoint oldOffset = dataset->CalculateOffset(width(), height());
            const double oldZoom = dataset->zoom;
            // Each move event changes the zoom by 2 percent whatever its length: down shrinks, up
            // enlarges, held within m_minZoom and m_maxZoom.
            const double newZoom = pos.y() > m_lastPos.y() ? std::max(oldZoom * 0.98, m_minZoom)
                                                           : std::min(oldZoom * 1.02, m_maxZoom);
            // Keep the image point at the middle of the view where it is.
            const double scaleX = dataset->spacingx() * oldZoom * dataset->fitScale;
            const double scaleY = dataset->spacingy() * oldZoom * dataset->fitScale;
            if (scaleX != 0.0 && std::isfinite(scaleX))
                dataset->centerX = (width() / 2.0 - oldOffset.x()) / scaleX;
            if (scaleY != 0.0 && std::isfinite(scaleY))
                dataset->centerY = (height() / 2.0 - oldOffset.y()) / scaleY;
            dataset->zoom = newZoom;
            m_lastPos = pos;
            emitZoomIfWanted();
            if (dataset->spacingx() * dataset->dimx() * newZoom <= width() &&
                dataset->spacingy() * dataset->dimy() * newZoom <= height())
                MoveImageToCenter();
            repaint();
            return;
        }
        if (type == WindowInteraction_WindowLevel) {
            // Up raises the centre and right widens: 3 pixels right and 4 up at sensitivity 1 add
            // 3 to the width and 4 to the centre. The call also repaints.
            changeWindowBy((m_lastPos.y() - pos.y()) * m_windowSensitivity,
                           -(m_lastPos.x() - pos.x()) * m_windowSensitivity);
            m_lastPos = pos;
            return;
        }
        if (type == WindowInteraction_Pan) {
            if (pos == m_lastPos)
                return;
            panBy(pos - m_lastPos);
            m_lastPos = pos;
            repaint();
            return;
        }
    }

    // When a manager keeps the move, m_lastPos stays put, so the next move that gets through
    // applies the whole distance since then.
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseMoveEvent(event); }))
        return;

    // Works the same under every interaction type.
    if (m_rightDrag) {
        changeWindowBy((m_lastPos.y() - pos.y()) * m_windowSensitivity,
                       -(m_lastPos.x() - pos.x()) * m_windowSensitivity);
        m_lastPos = pos;
    }
    if (m_middlePressed && m_CurrentDataset) {
        if (pos == m_lastPos)
            return;
        panBy(pos - m_lastPos);
        m_lastPos = pos;
        repaint();
    }
}

void SlicerView::mouseReleaseEvent(QMouseEvent* event)
{
    // Runs before the touch check and the routing, so an early return below cannot leave a drag
    // flag set or the mouse grabbed.
    switch (event->button()) {
    case Qt::LeftButton:
        m_leftPressed = false;
        m_pageAccumulator = 0.0;
        if (mouseGrabber() == this)
            releaseMouse();
        break;
    case Qt::RightButton: m_rightDrag = false; break;
    case Qt::MiddleButton: m_middlePressed = false; break;
    default: break;
    }
    if (m_touchActive)
        return;
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseReleaseEvent(event); }))
        return;
    if (m_menuObj && !m_menuObj->mouseReleaseEvent(this, event))
        return;

    if (event->button() == Qt::MiddleButton) {
        emitZoomIfWanted();
        emitOffsetIfWanted();
    }
    // Pan moves send no offset of their own and zoom drags announce only the zoom, so the final
    // position goes out here.
    if (event->button() == Qt::LeftButton &&
        (m_viewInteractionType == WindowInteraction_Pan || m_viewInteractionType == WindowInteraction_Zoom))
        emitOffsetIfWanted();
    setCursor(Qt::ArrowCursor);
}

void SlicerView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!routeToManagers([event](DrawObjManager* m) { return m->mouseDoubleClickEvent(event); }))
        return;
    if (event->button() != Qt::LeftButton)
        return;
    m_rightDrag = false;
    m_leftPressed = false;
    m_middlePressed = false;
    setCursor(Qt::ArrowCursor);
    Q_EMIT EmitLeftmouseDoubleClicked();
    // Both values are read after the double-click signal, so they describe whatever image its
    // receivers left in the view.
    emitOffsetIfWanted();
    emitZoomIfWanted();
}

void SlicerView::wheelEvent(QWheelEvent* event)
{
    // The routing is not re-entered from inside itself; the signal goes out with no lock held,
    // so a receiver may send the view further wheel events.
    if (m_wheelMutex.tryLock()) {
        // The mutex is not recursive: a wheel event arriving from inside this call fails tryLock
        // and skips the routing, yet its signal is still emitted.
        CVisualObject::wheelEvent(event);
        m_wheelMutex.unlock();
    }
    Q_EMIT EmitwheelEvent(event);
}

bool SlicerView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        handleTouch(static_cast<QTouchEvent*>(event));
        // handleTouch leaves the accept flag as it was, so this tests the state in which the event
        // arrived.
        if (event->isAccepted())
            return true;
        return CVisualObject::event(event);
    case QEvent::TouchCancel:
        // A cancelled gesture must not leave the view ignoring the mouse.
        m_touchActive = false;
        m_leftPressed = false;
        m_middlePressed = false;
        m_rightDrag = false;
        return CVisualObject::event(event);
    default:
        return CVisualObject::event(event);
    }
}

void SlicerView::handleTouch(QTouchEvent* event)
{
    const QList<QEventPoint>& points = event->points();
    const qsizetype count = points.size();
    // One finger, or more than three, ends the gesture and lets mouse events through again.
    if (count != 2 && count != 3) {
        m_touchActive = false;
        return;
    }
    const QEventPoint& first = points.first();
    const bool firstReleased = first.state() == QEventPoint::State::Released;
    // Runs once per gesture, before m_touchActive is set. The anchor is the image point between
    // the first two fingers, and it stays fixed so that rounding does not add up from event to
    // event.
    if (!m_touchActive && !firstReleased) {
        const QPointF middle = (points.at(0).position() + points.at(1).position()) / 2.0;
        double x = middle.x(), y = middle.y();
        if (m_CurrentDataset)
            WindowToImage(x, y);
        m_pinchAnchorX = x;
        m_pinchAnchorY = y;
    }
    // Lifting the first finger ends the gesture, and clearing the drag flags keeps an earlier
    // mouse drag from resuming. The movement carried by this last event is still applied below.
    if (firstReleased) {
        m_touchActive = false;
        m_rightDrag = false;
        m_leftPressed = false;
        m_middlePressed = false;
    } else {
        m_touchActive = true;
    }

    if (count == 2) {
        OnPanAndPinch(event);
        return;
    }
    // Three fingers: window and level from the first finger's movement in whole pixels;
    // right widens the window, up raises the centre.
    const QPointF p = first.position();
    const QPointF last = first.lastPosition();
    // Flooring both positions counts pixel borders crossed: from 10.1 to 9.9 gives 1, from 10.9 to
    // 10.1 gives 0.
    const double dCenter = (std::floor(last.y()) - std::floor(p.y())) * m_windowSensitivity;
    const double dWidth = (std::floor(p.x()) - std::floor(last.x())) * m_windowSensitivity;
    if (dCenter != 0.0 || dWidth != 0.0)
        changeWindowBy(dCenter, dWidth);
}

void SlicerView::OnPanAndPinch(QTouchEvent* event)
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset || !event || event->points().size() < 2)
        return;
    const QEventPoint& a = event->points().first();
    const QEventPoint& b = event->points().last();
    if (std::abs(a.position().x() - a.lastPosition().x()) < 0.5 &&
        std::abs(a.position().y() - a.lastPosition().y()) < 0.5)
        return;

    const QPointF now = a.position() - b.position();
    const QPointF before = a.lastPosition() - b.lastPosition();
    const double d = std::hypot(now.x(), now.y());
    const double d0 = std::hypot(before.x(), before.y());
    const double diagonal = std::hypot(double(width()), double(height()));
    if (diagonal > 0.0) {
        // Limited like every other zoom, so a fast pinch never reaches zero or below.
        const double factor = (d - d0) / diagonal * 3.0 + 1.0;
        dataset->zoom = std::clamp(dataset->zoom * factor, m_minZoom, m_maxZoom);
    }
    update();

    double ax = m_pinchAnchorX, ay = m_pinchAnchorY;
    // Needs the new zoom already stored: it yields where the anchor is drawn now, and the offset
    // is then shifted by the gap to the fingers. With the anchor at 320, the fingers' middle at
    // 300 and an offset of 50, the new offset is 30.
    ImageToWindow(ax, ay);
    const QPointF middle = (a.position() + b.position()) / 2.0;
    const QPoint current = dataset->CalculateOffset(width(), height());
    const double nx = middle.x() - ax + current.x();
    const double ny = middle.y() - ay + current.y();
    // Converting a NaN or infinite value to int is undefined, so the centre is then left
    // unchanged.
    if (std::isfinite(nx) && std::isfinite(ny))
        setCentreFromOffset(QPoint(int(nx), int(ny)));

    update();
    // Unlike a mouse pan, a pinch announces zoom and offset on every event that gets this far,
    // after both are final.
    emitZoomIfWanted();
    emitOffsetIfWanted();
    update();
}
