/*
 * Draws one grid cell and turns raw mouse events into click, double click and drag signals. Two
 * child labels show the picture and the number, while paintEvent draws the selection and hover
 * frame in the margin around them. A left press records pressPosition, later moves measure the
 * distance from it, and dragging stays set from dragStarted until the release sends dragDropped.
 * The selected flag is only stored and painted here; the caller of setSelected decides it.
 */
#include "FilmSelectableThumbnail.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {
constexpr int kDragThreshold = 10; // Manhattan pixels; 10 starts a drag
} // namespace

FilmSelectableThumbnail::FilmSelectableThumbnail(int index, QWidget* parent)
    : QWidget(parent)
    , index(index)
{
    setFixedSize(100, 100);
    // Move events then arrive without a button held too; mouseMoveEvent passes those straight to
    // the base class.
    setMouseTracking(true);
    imageLabel = new QLabel(this);
    imageLabel->setGeometry(2, 2, 96, 96);
    imageLabel->setAlignment(Qt::AlignCenter);
    imageLabel->setScaledContents(false);
    imageLabel->setStyleSheet(QStringLiteral("QLabel { background-color: black; }"));
    // Mouse events over the picture reach this widget itself, with positions in its own
    // coordinates.
    imageLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    indexLabel = new QLabel(QString::number(index + 1), this);
    indexLabel->setGeometry(2, 2, 18, 14);
    indexLabel->setAlignment(Qt::AlignCenter);
    indexLabel->setStyleSheet(QStringLiteral("QLabel {  background-color: rgba(0, 0, 0, 180);  color: white;  "
                                             "font-size: 9px;  font-weight: bold;  border-radius: 2px;}"));
    indexLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void FilmSelectableThumbnail::setSelected(bool value)
{
    if (selected == value)
        return;
    selected = value;
    update();
}

void FilmSelectableThumbnail::setThumbnail(const QPixmap& pixmap)
{
    // A null pixmap leaves the shown picture alone. Others are fitted with their proportions kept:
    // 512 x 256 becomes 96 x 48.
    if (!pixmap.isNull())
        imageLabel->setPixmap(pixmap.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    indexLabel->raise();
}

QPixmap FilmSelectableThumbnail::shownPixmap() const
{
    return imageLabel->pixmap();
}

QString FilmSelectableThumbnail::indexText() const
{
    return indexLabel->text();
}

void FilmSelectableThumbnail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressPosition = event->position().toPoint();
        dragging = false;
        // What the signals set off may take this thumbnail out of the grid (deleted later);
        // nothing of it is touched once it has been destroyed.
        const QPointer<FilmSelectableThumbnail> alive(this);
        Q_EMIT clicked(index, event->modifiers());
        if (!alive)
            return;
    }
    QWidget::mousePressEvent(event);
}

void FilmSelectableThumbnail::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        if (!dragging) {
            // Pressed at (20, 20), a move to (26, 23) measures 6 + 3 = 9 and does nothing; (26,
            // 24) measures 10 and starts the drag. dragMoved begins with the move after that.
            if ((event->position().toPoint() - pressPosition).manhattanLength() >= kDragThreshold) {
                dragging = true;
                const QPointer<FilmSelectableThumbnail> alive(this);
                Q_EMIT dragStarted(index);
                if (!alive)
                    return;
            }
        } else {
            const QPointer<FilmSelectableThumbnail> alive(this);
            Q_EMIT dragMoved(event->globalPosition().toPoint());
            if (!alive)
                return;
        }
    }
    QWidget::mouseMoveEvent(event);
}

void FilmSelectableThumbnail::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        const QPointer<FilmSelectableThumbnail> alive(this);
        Q_EMIT dragDropped(event->globalPosition().toPoint());
        if (!alive)
            return;
    }
    QWidget::mouseReleaseEvent(event);
}

void FilmSelectableThumbnail::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT doubleClicked(index);
        // The base class would forward to mousePressEvent and send clicked a second time, which
        // would undo a Ctrl toggle.
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void FilmSelectableThumbnail::enterEvent(QEnterEvent* event)
{
    hover = true;
    update();
    QWidget::enterEvent(event);
}

void FilmSelectableThumbnail::leaveEvent(QEvent* event)
{
    hover = false;
    update();
    QWidget::leaveEvent(event);
}

void FilmSelectableThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The black picture label covers all but a 2-pixel margin, so this fill shows only there.
    painter.fillRect(rect(), selected ? QColor(33, 150, 243, 120) : QColor(50, 50, 50, 255));
    QPen pen(QColor(80, 80, 80), 1, Qt::SolidLine);
    if (selected) {
        pen.setColor(QColor(33, 150, 243));
        pen.setWidth(3);
    } else if (hover) {
        pen.setColor(QColor(255, 193, 7));
        pen.setWidth(2);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel drawRect covers one pixel more than its size each way, so 99 x 99 keeps the right
    // and bottom edges inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
