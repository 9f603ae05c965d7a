// FilmPageNavigator: the collapsible column at the left of the film page with one picture per
// film page, in page order (thumbnail i always stands for page i, 0-based). A click selects a
// page, a drag up or down asks to move it (movePageRequested with the insertion position counted
// before the move, 0 .. page count), the picture's context menu asks to delete it. Folds to a
// 15 px strip (115 px expanded) with a 200 ms width animation.
//
// The navigator holds no film data and never changes the film: the page tells it the page count,
// the current page and the pictures, and acts on its requests. Thumbnails are children of the
// navigator's container and are deleted when the page count shrinks.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

class FilmPageThumbnail;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

class ZEROVACORE_EXPORT FilmPageNavigator : public QWidget
{
    Q_OBJECT
public:
    explicit FilmPageNavigator(QWidget* parent = nullptr);

    void setPageCount(int count);
    int getPageCount() const { return pageCount; }
    void setCurrentPage(int pageIndex);
    int getCurrentPage() const { return currentPage; }
    void updatePageThumbnail(int pageIndex, const QPixmap& pixmap);
    FilmPageThumbnail* getThumbnail(int pageIndex) const;
    void clearPages();
    void setCollapsed(bool collapsed, bool animate = true);
    void toggleCollapsed();
    bool isCollapsed() const { return collapsed; }
    int getCollapsedWidth() const { return 15; }
    int getExpandedWidth() const { return 115; }

Q_SIGNALS:
    void pageSelected(int pageIndex);
    void deletePageRequested(int pageIndex);
    void collapsedChanged(bool collapsed);
    void movePageRequested(int fromPageIndex, int toPageIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void onThumbnailClicked(int pageIndex);
    void onDeletePageRequested(int pageIndex);
    void onAnimationFinished();
    void onThumbnailDragStarted(int pageIndex);
    void onThumbnailDragMoved(int pageIndex, QPoint globalPos);
    void onThumbnailDragDropped(int pageIndex, QPoint globalPos);

private:
    void setupUI();
    void setupConnections();
    int getThumbnailAt(const QPoint& globalPos) const;
    void setDragSourceIndex(int index);
    void setDropTargetIndex(int index);
    void updateThumbnailSelection();
    void updateThumbnailDragStates();
    void updateCollapseIcon();

    QWidget* headerBar = nullptr;
    QWidget* toggleStrip = nullptr;
    QLabel* collapseIcon = nullptr;
    QLabel* headerTitle = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* thumbnailContainer = nullptr;
    QVBoxLayout* thumbnailLayout = nullptr;
    QPropertyAnimation* widthAnimation = nullptr;
    QList<FilmPageThumbnail*> thumbnails;
    int pageCount = 0;
    int currentPage = 0;
    bool collapsed = false;
    int dragSourceIndex = -1;
    int dropTargetIndex = -1;
    bool dragging = false;
};
