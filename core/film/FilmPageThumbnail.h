// FilmPageThumbnail: one 84 x 84 page picture of the page navigator. Shows the picture the page
// supplies, the current-page, hover, drag-source and insertion-line marks, and reports clicks,
// page drags (started after more than 10 px of Manhattan movement, with global positions) and
// the "删除页面" context entry, each with its own page index. Holds no film data.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class ZEROVACORE_EXPORT FilmPageThumbnail : public QWidget
{
    Q_OBJECT
public:
    explicit FilmPageThumbnail(int pageIndex, QWidget* parent = nullptr);

    int getPageIndex() const { return pageIndex; }
    void setPageIndex(int index);
    void setPixmap(const QPixmap& pixmap);
    QPixmap getPixmap() const { return pixmap; }
    void setSelected(bool selected);
    void setDragSource(bool source);
    void setDropTarget(bool target, bool below);
    bool isSelected() const { return selected; }
    bool isHovered() const { return hovered; }
    bool isDragSource() const { return dragSource; }
    bool isDropTarget() const { return dropTarget; }
    bool isDropBelow() const { return dropBelow; }

Q_SIGNALS:
    void clicked(int pageIndex);
    void deleteRequested(int pageIndex);
    void dragStarted(int pageIndex);
    void dragMoved(int pageIndex, QPoint globalPos);
    void dragDropped(int pageIndex, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setupUI();

    int pageIndex;
    QPixmap pixmap;
    bool selected = false;
    bool hovered = false;
    bool dragSource = false;
    bool dropTarget = false;
    bool dropBelow = false;
    bool dragging = false;
    QPoint pressPosition;
};
