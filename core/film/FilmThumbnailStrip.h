// FilmThumbnailStrip: the collapsible band of image cells along the lower edge of the film page:
// one FilmThumbnailItem per image of the film, in film order (cell i shows sequence index i),
// three cells high and filled column by column, scrolling sideways. It highlights the current
// page's images, reports drags of a cell (start, every move and the drop, with global positions)
// and asks for a reorder when a cell is dropped on another; it never changes the film order
// itself: the page mirrors every edit of the film into it.
//
// The page reserves all cells once (reserveThumbnails) and fills them one by one with
// updateThumbnail, which touches a single cell; adding, inserting and setting rebuild every cell.
// Collapsed (the initial state) only the 24 px header shows; expanded the strip is 222 px high.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

class FilmThumbnailItem;
class QGridLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;

class ZEROVACORE_EXPORT FilmThumbnailStrip : public QWidget
{
    Q_OBJECT
public:
    explicit FilmThumbnailStrip(QWidget* parent = nullptr);
    ~FilmThumbnailStrip() override;

    void setThumbnails(const QList<QPixmap>& pixmaps);
    void addThumbnail(const QPixmap& pixmap);
    void insertThumbnail(int index, const QPixmap& pixmap);
    void updateThumbnail(int index, const QPixmap& pixmap);
    void removeThumbnail(int index);
    void removeThumbnails(int start, int count);
    void reorderThumbnail(int fromIndex, int toIndex);
    void reserveThumbnails(int count);
    void clearThumbnails();
    int getThumbnailCount() const { return thumbnails.size(); }
    QPixmap getThumbnail(int index) const;
    QRect getThumbnailRect(int index) const;
    int getThumbnailAt(const QPoint& globalPos) const;
    void highlightCurrentPage(int firstIndex, int lastIndex);
    void setImagesPerPage(int count);
    void setDragSourceIndex(int index);
    void setDropTargetIndex(int index);
    void setCollapsed(bool collapsed, bool animate = true);
    void toggleCollapsed();
    bool isCollapsed() const { return collapsed; }
    int getCollapsedHeight() const { return 24; }
    int getExpandedHeight() const { return 222; }
    // The cell at a sequence index, null when out of range (for the page's tests and pictures).
    FilmThumbnailItem* itemAt(int index) const { return getThumbnailItem(index); }

Q_SIGNALS:
    void thumbnailDoubleClicked(int index);
    void moveImageRequested(int fromIndex, int toIndex);
    void dragStarted(int index);
    void dragMoved(QPoint globalPos, int index);
    void dragDropped(QPoint globalPos, int index);
    void collapsedChanged(bool collapsed);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Wheel events over the cells reach the scroll area first: the strip takes them there.
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onThumbnailHovered(int index, bool entered);

private:
    void setupUI();
    void layoutThumbnails();
    void rebuildGridFromItems();
    void resizeContent(int count);
    void updateCountLabel();
    void updateItemStates();
    void ensureThumbnailVisible(int index);
    void scrollToLeft();
    void scrollToRight();
    FilmThumbnailItem* getThumbnailItem(int index) const;
    QGridLayout* makeGrid();

    QWidget* header = nullptr;
    QPushButton* collapseButton = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* countLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* content = nullptr;
    QGridLayout* grid = nullptr;
    QList<FilmThumbnailItem*> items;
    QList<QPixmap> thumbnails;
    int pageFirstIndex = -1;
    int pageLastIndex = -1;
    int imagesPerPage = 4;
    int hoverIndex = -1;
    int dragSourceIndex = -1;
    int dropTargetIndex = -1;
    bool dragging = false;
    QPoint pressPosition;
    bool collapsed = true;
    QPropertyAnimation* heightAnimation = nullptr;
};
