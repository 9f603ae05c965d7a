/*
 * Paints one cell from flags its owner sets. Two child labels hold the picture and the number,
 * while paintEvent draws fill and frame on the cell behind them; the picture label leaves a 2 px
 * rim free, and the marks show there. The flag setters just store and request a repaint, so their
 * order doesn't matter. Hover takes a round trip: the cell emits hovered, and the mark appears
 * once the owner calls setHover.
 */
#include "FilmThumbnailItem.h"

#include <QLabel>
#include <QPainter>

FilmThumbnailItem::FilmThumbnailItem(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(60, 60);
    setMouseTracking(true);
    imageLabel = new QLabel(this);
    imageLabel->setGeometry(2, 2, 56, 56);
    imageLabel->setAlignment(Qt::AlignCenter);
    imageLabel->setScaledContents(false);
    imageLabel->setStyleSheet(QStringLiteral("QLabel { background-color: black; }"));
    // Presses and moves belong to the strip, which hit-tests cells by global position.
    imageLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    indexLabel = new QLabel(this);
    indexLabel->setGeometry(2, 2, 20, 16);
    indexLabel->setAlignment(Qt::AlignCenter);
    indexLabel->setStyleSheet(QStringLiteral("QLabel {  background-color: rgba(0, 0, 0, 150);  color: white;  "
                                             "font-size: 9px;  font-weight: bold;  border-radius: 2px;}"));
    indexLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    indexLabel->hide();
}

void FilmThumbnailItem::setPixmap(const QPixmap& pixmap)
{
    // A null pixmap leaves the shown picture as it is. Others are fitted with their proportions
    // kept: 512 x 256 becomes 56 x 28, centred on black.
    if (!pixmap.isNull())
        imageLabel->setPixmap(pixmap.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    indexLabel->raise();
}

QPixmap FilmThumbnailItem::shownPixmap() const
{
    return imageLabel->pixmap();
}

QString FilmThumbnailItem::indexText() const
{
    return indexLabel->text();
}

void FilmThumbnailItem::setIndex(int value)
{
    index = value;
    indexLabel->setText(QString::number(value + 1));
    indexLabel->show();
}

void FilmThumbnailItem::setCurrentPage(bool value)
{
    currentPage = value;
    update();
}

void FilmThumbnailItem::setHover(bool value)
{
    hover = value;
    update();
}

void FilmThumbnailItem::setDragSource(bool value)
{
    dragSource = value;
    update();
}

void FilmThumbnailItem::setDropTarget(bool value)
{
    dropTarget = value;
    update();
}

void FilmThumbnailItem::enterEvent(QEnterEvent* event)
{
    Q_EMIT hovered(index, true);
    QWidget::enterEvent(event);
}

void FilmThumbnailItem::leaveEvent(QEvent* event)
{
    Q_EMIT hovered(index, false);
    QWidget::leaveEvent(event);
}

void FilmThumbnailItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor fill(60, 60, 60, 255);
    if (dragSource)
        fill = QColor(76, 175, 80, 100);
    else if (currentPage)
        fill = QColor(33, 150, 243, 60);
    painter.fillRect(rect(), fill);
    QPen pen(QColor(80, 80, 80), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // The first match wins, separately from the fill: a current-page cell under a drag keeps its
    // current-page fill but gets the 3 px drop frame. A drag source has no frame of its own.
    if (dropTarget) {
        pen.setColor(QColor(76, 175, 80));
        pen.setWidth(3);
    } else if (hover) {
        pen.setColor(QColor(255, 193, 7));
        pen.setWidth(2);
    } else if (currentPage) {
        pen.setColor(QColor(33, 150, 243));
        pen.setWidth(2);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawRect reaches one pixel past the given width and height, hence the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
