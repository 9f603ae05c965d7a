// The frameless window's own frame: border regions, moving and resizing by the mouse.
//
// A left press in the 4-pixel border or on the title bar first asks the window system to take
// over (QWindow::startSystemResize/startSystemMove, which an X11 window manager supports);
// where it refuses (no window manager, or one without the protocol) the window follows the
// mouse itself. The border is watched on the window's QWindow, so presses reach it whatever
// page lies under the border.
#include "AppMainWidget.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

// Each border region has a code of its own, 10 to 17. None leaves the switch and yields 0, so 0
// stands for a point off the border.
int AppMainWidget::hitTestCode(ResizeRegion region)
{
    switch (region) {
    case Left: return 10;
    case Right: return 11;
    case Top: return 12;
    case TopLeft: return 13;
    case TopRight: return 14;
    case Bottom: return 15;
    case BottomLeft: return 16;
    case BottomRight: return 17;
    case None: break;
    }
    return 0;
}

// Opposite sides share a cursor, and so do diagonally opposite corners, since the arrow points
// both ways along one line. None gives the plain arrow.
Qt::CursorShape AppMainWidget::cursorFor(ResizeRegion region)
{
    switch (region) {
    case Left:
    case Right: return Qt::SizeHorCursor;
    case Top:
    case Bottom: return Qt::SizeVerCursor;
    case TopLeft:
    case BottomRight: return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft: return Qt::SizeBDiagCursor;
    case None: break;
    }
    return Qt::ArrowCursor;
}

// Classifies a point in window coordinates, with corners taking precedence over sides. With a
// border of 4 and a size of 800x600, (2, 2) is TopLeft, (2, 300) is Left, (400, 2) is Top and
// (797, 598) is BottomRight. Points beyond the window count as border too, because the tests have
// no outer limit.
AppMainWidget::ResizeRegion AppMainWidget::regionAt(const QPoint& pos, const QSize& size)
{
    const int x = pos.x();
    const int y = pos.y();
    const int w = size.width();
    const int h = size.height();
    const int b = kResizeBorder;
    if (y <= b) {
        if (x <= b)
            return TopLeft;
        if (x >= w - b)
            return TopRight;
    }
    // The else branch also runs for points in the top strip, but their corners have already
    // returned above.
    if (y >= h - b) {
        if (x <= b)
            return BottomLeft;
        if (x >= w - b)
            return BottomRight;
    } else {
        if (x <= b)
            return Left;
        if (x >= w - b)
            return Right;
    }
    // Both side strips have returned by now, so x lies between them and the height alone decides.
    if (y <= b)
        return Top;
    if (y >= h - b)
        return Bottom;
    return None;
}

AppMainWidget::ResizeRegion AppMainWidget::getResizeRegion(const QPoint& pos) const
{
    return regionAt(pos, size());
}

namespace {

// A corner is passed to startSystemResize as its two adjacent edges joined; None gives an empty
// set.
Qt::Edges edgesOf(AppMainWidget::ResizeRegion region)
{
    switch (region) {
    case AppMainWidget::Left: return Qt::LeftEdge;
    case AppMainWidget::Right: return Qt::RightEdge;
    case AppMainWidget::Top: return Qt::TopEdge;
    case AppMainWidget::Bottom: return Qt::BottomEdge;
    case AppMainWidget::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case AppMainWidget::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case AppMainWidget::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case AppMainWidget::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case AppMainWidget::None: break;
    }
    return {};
}

} // namespace

// Returns true when the press was used for the frame. The fields resizeRegion and dragging are set
// only where the window system did not take over; they make frameMove follow the mouse until
// frameRelease clears them.
bool AppMainWidget::framePress(const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return false;
    QWindow* window = windowHandle();
    // A maximised window keeps its size: its border is no handle.
    const ResizeRegion region = isMaximized() ? None : getResizeRegion(pos);
    if (region != None) {
        if (window && window->startSystemResize(edgesOf(region)))
            return true;
        resizeRegion = region;
        return true;
    }
    // Drops a region kept from an earlier press, which frameMove would otherwise go on resizing
    // by.
    resizeRegion = None;
    if (titleBar && titleBar->geometry().contains(pos)) {
        if (window && !isMaximized() && window->startSystemMove())
            return true;
        dragging = true;
        // Keeps the grab point's offset from the frame's corner. With the frame at (100, 50) and a
        // press at (130, 60) it is (30, 10), so a mouse at (200, 90) moves the window to (170,
        // 80).
        dragPosition = globalPos - frameGeometry().topLeft();
        return true;
    }
    return false;
}

bool AppMainWidget::frameMove(const QPoint& pos, const QPoint& globalPos, Qt::MouseButtons buttons)
{
    if (dragging) {
        move(globalPos - dragPosition);
        return true;
    }
    if (resizeRegion != None && (buttons & Qt::LeftButton)) {
        QRect rect = geometry();
        const QRect old = rect;
        const int gx = globalPos.x();
        const int gy = globalPos.y();
        const int minW = minimumWidth();
        const int minH = minimumHeight();
        const bool left = resizeRegion == Left || resizeRegion == TopLeft || resizeRegion == BottomLeft;
        const bool right = resizeRegion == Right || resizeRegion == TopRight || resizeRegion == BottomRight;
        const bool top = resizeRegion == Top || resizeRegion == TopLeft || resizeRegion == TopRight;
        const bool bottom = resizeRegion == Bottom || resizeRegion == BottomLeft || resizeRegion == BottomRight;
        // QRect::right() is inclusive, hence the + 1. With a right edge of 499 and a minimum width
        // of 300, gx = 200 leaves exactly 300 and is taken, while 201 is skipped. Skipping just
        // this side lets the top or bottom still follow in a corner drag.
        if (left && old.right() - gx + 1 >= minW)
            rect.setLeft(gx);
        if (right)
            rect.setRight(gx);
        if (top && old.bottom() - gy + 1 >= minH)
            rect.setTop(gy);
        if (bottom)
            rect.setBottom(gy);
        // The right and bottom edges meet their minimum here: a rectangle too small on either axis
        // is dropped whole and the window keeps its geometry.
        if (rect.width() >= minW && rect.height() >= minH)
            setGeometry(rect);
        return true;
    }
    if (!(buttons & Qt::LeftButton))
        setCursor(cursorFor(isMaximized() ? None : getResizeRegion(pos)));
    return false;
}

void AppMainWidget::frameRelease()
{
    dragging = false;
    resizeRegion = None;
}

void AppMainWidget::mousePressEvent(QMouseEvent* event)
{
    framePress(event->position().toPoint(), event->globalPosition().toPoint(), event->button());
    QWidget::mousePressEvent(event);
}

void AppMainWidget::mouseMoveEvent(QMouseEvent* event)
{
    frameMove(event->position().toPoint(), event->globalPosition().toPoint(), event->buttons());
    QWidget::mouseMoveEvent(event);
}

void AppMainWidget::mouseReleaseEvent(QMouseEvent* event)
{
    frameRelease();
    QWidget::mouseReleaseEvent(event);
}

void AppMainWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && titleBar && titleBar->geometry().contains(event->position().toPoint())) {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        // Returns without the base handler, whose default passes a double click to
        // mousePressEvent, where framePress would begin a move.
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

bool AppMainWidget::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The border's hit test is the window system's on Windows; here the border is watched on
    // the window itself (eventFilter).
    return QWidget::nativeEvent(eventType, message, result);
}

void AppMainWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWindow* window = windowHandle();
    // Showing the same QWindow again changes nothing; a newly created one gets the filter.
    if (window && filteredWindow != window) {
        window->installEventFilter(this);
        filteredWindow = window;
    }
}

// Sees the QWindow's mouse events before they are handed to the widgets. Returning true withholds
// an event from them, so a border press does not also click the page beneath.
bool AppMainWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != filteredWindow || !filteredWindow)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        // Only the border here; the title bar's presses reach the window's own handler.
        if (mouse->button() == Qt::LeftButton && !isMaximized() && getResizeRegion(pos) != None)
            return framePress(pos, mouse->globalPosition().toPoint(), mouse->button());
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // While the window follows the mouse itself, moves go to frameMove even when the pointer
        // is over a child widget.
        if (resizeRegion != None || dragging)
            return frameMove(mouse->position().toPoint(), mouse->globalPosition().toPoint(), mouse->buttons());
        if (!(mouse->buttons() & Qt::LeftButton)) {
            const ResizeRegion region = isMaximized() ? None : getResizeRegion(mouse->position().toPoint());
            // Child widgets without a cursor of their own show the window's, so the resize cursor
            // must be unset once the pointer leaves the border.
            if (region != None)
                setCursor(cursorFor(region));
            else if (cursor().shape() != Qt::ArrowCursor)
                unsetCursor();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // Other releases pass through, so a widget that received the press also gets its release.
        if (resizeRegion != None || dragging) {
            frameRelease();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
