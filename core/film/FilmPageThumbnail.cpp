/*
 * Paints one page tile from a handful of state flags and translates mouse input into signals
 * carrying the tile's page index. The setters store a flag and schedule a repaint, and paintEvent
 * derives the whole look from the flags. A left press, moves and a release form one gesture: the
 * press reports a click, and enough movement turns it into a drag that ends on release.
 */
#include "FilmPageThumbnail.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

FilmPageThumbnail::FilmPageThumbnail(int pageIndex, QWidget* parent)
    : QWidget(parent)
    , pageIndex(pageIndex)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    setMouseTracking(true);
    setFixedSize(84, 84);
    setCursor(Qt::PointingHandCursor);
    setupUI();
}

void FilmPageThumbnail::setupUI()
{
    setFixedSize(84, 84);
    setCursor(Qt::PointingHandCursor);
}

void FilmPageThumbnail::setPageIndex(int index)
{
    pageIndex = index;
}

// Schedules a repaint without comparing pictures; a null pixmap leaves just the fill and the
// frame.
void FilmPageThumbnail::setPixmap(const QPixmap& picture)
{
    pixmap = picture;
    update();
}

void FilmPageThumbnail::setSelected(bool value)
{
    if (selected == value)
        return;
    selected = value;
    update();
}

void FilmPageThumbnail::setDragSource(bool value)
{
    if (dragSource == value)
        return;
    dragSource = value;
    update();
}

void FilmPageThumbnail::setDropTarget(bool target, bool below)
{
    if (dropTarget == target && dropBelow == below)
        return;
    dropTarget = target;
    dropBelow = below;
    update();
}

// The click is reported on press, not on release, so a page is already selected when a drag of it
// begins.
void FilmPageThumbnail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressPosition = event->position().toPoint();
        dragging = false;
        Q_EMIT clicked(pageIndex);
    }
    QWidget::mousePressEvent(event);
}

void FilmPageThumbnail::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        // Offsets of 6 and 4 px sum to 10 and do not start a drag; 6 and 5 do. dragStarted goes
        // out before the first dragMoved, which the navigator needs because it ignores moves
        // without a start.
        if (!dragging && (event->position().toPoint() - pressPosition).manhattanLength() > 10) {
            dragging = true;
            setDragSource(true);
            setCursor(Qt::DragMoveCursor);
            Q_EMIT dragStarted(pageIndex);
        }
        if (dragging)
            Q_EMIT dragMoved(pageIndex, event->globalPosition().toPoint());
    }
    QWidget::mouseMoveEvent(event);
}

void FilmPageThumbnail::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Emitted before the flags are reset; a press and release without a drag sends nothing
        // more.
        if (dragging)
            Q_EMIT dragDropped(pageIndex, event->globalPosition().toPoint());
        dragging = false;
        setDragSource(false);
        setCursor(Qt::PointingHandCursor);
    }
    QWidget::mouseReleaseEvent(event);
}

void FilmPageThumbnail::enterEvent(QEnterEvent* event)
{
    hovered = true;
    update();
    QWidget::enterEvent(event);
}

void FilmPageThumbnail::leaveEvent(QEvent* event)
{
    hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void FilmPageThumbnail::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* deleteAction = menu.addAction(QStringLiteral("删除页面"));
    // exec blocks until the menu closes and returns null if it is dismissed, so no request is sent
    // then.
    if (menu.exec(event->globalPos()) == deleteAction)
        Q_EMIT deleteRequested(pageIndex);
}

// Layers are painted from back to front, with selection taking precedence over hover. The drag
// shade lies under the picture, and the insertion line comes last so the frame cannot cover it.
void FilmPageThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor fill(45, 45, 45);
    if (selected)
        fill = QColor(0, 120, 215);
    else if (hovered)
        fill = QColor(80, 80, 80);
    painter.fillRect(rect(), fill);
    if (dragSource)
        painter.fillRect(rect(), QColor(0, 0, 0, 128));
    if (!pixmap.isNull()) {
        const QRect area(2, 2, 80, 80);
        // The picture is fitted into the 80 x 80 area and centred: 400 x 200 becomes 80 x 40 and
        // is drawn at (2, 22).
        const QPixmap scaled = pixmap.scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPoint topLeft(area.x() + (area.width() - scaled.width()) / 2,
                             area.y() + (area.height() - scaled.height()) / 2);
        painter.drawPixmap(topLeft, scaled);
    }
    painter.setBrush(Qt::NoBrush);
    if (selected) {
        painter.setPen(QPen(QColor(0, 150, 255), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // The rectangle is inset because an outline is centred on its edge; without this, part of
        // the 2 px frame would fall outside the widget.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    } else {
        painter.setPen(QPen(QColor(100, 100, 100), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (dropTarget) {
        painter.setPen(QPen(QColor(0, 200, 255), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        if (dropBelow)
            painter.drawLine(0, height() - 1, width(), height() - 1);
        else
            painter.drawLine(0, 0, width(), 0);
    }
}
