// FilmThumbnailItem: one 60 x 60 cell of the film's thumbnail strip: the image (scaled into
// 56 x 56 when it is set), its 1-based number, and the current-page, hover, drag-source and
// drop-target marks. Mouse presses and moves are left to the strip; the cell only reports the
// mouse entering and leaving it.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QPixmap>
#include <QWidget>

class QLabel;

class ZEROVACORE_EXPORT FilmThumbnailItem : public QWidget
{
    Q_OBJECT
public:
    explicit FilmThumbnailItem(QWidget* parent = nullptr);

    void setPixmap(const QPixmap& pixmap);
    void setIndex(int index);
    int getIndex() const { return index; }
    void setCurrentPage(bool current);
    void setHover(bool hover);
    void setDragSource(bool source);
    void setDropTarget(bool target);
    bool isCurrentPage() const { return currentPage; }
    bool isHover() const { return hover; }
    bool isDragSource() const { return dragSource; }
    bool isDropTarget() const { return dropTarget; }
    // The picture shown in the image area (null until a non-null pixmap was set).
    QPixmap shownPixmap() const;
    QString indexText() const;

Q_SIGNALS:
    void hovered(int index, bool entered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* imageLabel = nullptr;
    QLabel* indexLabel = nullptr;
    int index = -1;
    bool currentPage = false;
    bool hover = false;
    bool dragSource = false;
    bool dropTarget = false;
};
