/*
 * Builds a foldable side column of page thumbnails and turns mouse actions on them into requests
 * for its owner. setPageCount grows or shrinks the thumbnail list, and the position in that list
 * doubles as the page index used by selection, picture updates and dragging. Thumbnail signals
 * arrive in the private slots, which update currentPage or the drag state, push the marks back
 * into the thumbnails and emit a signal outward. Nothing is reordered or deleted here in answer to
 * a drag or a delete request; the receiver has to do that and then call the setters again.
 */
#include "FilmPageNavigator.h"

#include "FilmPageThumbnail.h"

#include "foundation/GlobalStyles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The header's getCollapsedWidth and getExpandedWidth return the same two numbers as literals, so
// change both places together.
constexpr int kCollapsedWidth = 15;
constexpr int kExpandedWidth = 115;
} // namespace

FilmPageNavigator::FilmPageNavigator(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    setMouseTracking(true);
    // The order matters: setupConnections connects widthAnimation, which setupUI creates.
    setupUI();
    setupConnections();
}

void FilmPageNavigator::setupUI()
{
    setStyleSheet(QStringLiteral("FilmPageNavigator { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* mainLayout = new QHBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    auto styled = [](QWidget* w) {
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->setAutoFillBackground(true);
    };

    toggleStrip = new QWidget(this);
    toggleStrip->setObjectName(QStringLiteral("toggleStrip"));
    styled(toggleStrip);
    // The strip is as wide as the folded navigator, so it still fills the widget and stays
    // clickable when the content column has no room left.
    toggleStrip->setFixedWidth(kCollapsedWidth);
    toggleStrip->setCursor(Qt::PointingHandCursor);
    toggleStrip->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border-right: 1px solid %2; }")
                                   .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK));
    auto* stripLayout = new QVBoxLayout(toggleStrip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(0);
    collapseIcon = new QLabel(toggleStrip);
    collapseIcon->setAlignment(Qt::AlignCenter);
    collapseIcon->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 12px; font-weight: bold; padding: 8px 0; }"));
    stripLayout->addStretch();
    stripLayout->addWidget(collapseIcon, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    stripLayout->addStretch();
    // The strip is a plain QWidget without a click signal, so its mouse presses are caught in
    // eventFilter.
    toggleStrip->installEventFilter(this);

    auto* contentColumn = new QWidget(this);
    styled(contentColumn);
    contentColumn->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* contentLayout = new QVBoxLayout(contentColumn);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    headerBar = new QWidget(contentColumn);
    styled(headerBar);
    headerBar->setFixedHeight(24);
    headerBar->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* headerLayout = new QHBoxLayout(headerBar);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    headerLayout->setSpacing(4);
    headerTitle = new QLabel(QStringLiteral("页面预览"), headerBar);
    headerTitle->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; font-size: 11px; font-weight: bold; }"));
    headerLayout->addWidget(headerTitle);
    headerLayout->addStretch();

    scrollArea = new QScrollArea(contentColumn);
    // The container grows with the viewport, so the empty space under the last thumbnail belongs
    // to it; getThumbnailAt relies on this to offer the end position there.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background-color: %1; }QScrollBar:vertical {  width: 10px;  "
                       "background-color: %1;  border-radius: 5px;}QScrollBar::handle:vertical {  background-color: "
                       "%2;  border-radius: 5px;  min-height: 30px;}QScrollBar::handle:vertical:hover {  "
                       "background-color: %3;}QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {  height: "
                       "0px;}")
            .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT, GlobalStyles::COLOR_BORDER_DARK));

    thumbnailContainer = new QWidget;
    styled(thumbnailContainer);
    thumbnailContainer->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    thumbnailLayout = new QVBoxLayout(thumbnailContainer);
    thumbnailLayout->setContentsMargins(10, 10, 10, 10);
    thumbnailLayout->setSpacing(8);
    thumbnailLayout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scrollArea->setWidget(thumbnailContainer);

    contentLayout->addWidget(headerBar);
    contentLayout->addWidget(scrollArea, 1);
    mainLayout->addWidget(toggleStrip);
    mainLayout->addWidget(contentColumn, 1);

    widthAnimation = new QPropertyAnimation(this, "minimumWidth", this);
    widthAnimation->setDuration(200);
    // Needs collapseIcon to exist; the label has no text until this call.
    updateCollapseIcon();
    setFixedWidth(kExpandedWidth);
}

void FilmPageNavigator::setupConnections()
{
    connect(widthAnimation, &QPropertyAnimation::finished, this, &FilmPageNavigator::onAnimationFinished);
}

// A press of any mouse button on the strip folds or unfolds the column. Returning true consumes
// the press; other events take the normal path.
bool FilmPageNavigator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == toggleStrip && event->type() == QEvent::MouseButtonPress) {
        toggleCollapsed();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Left empty on purpose of drawing nothing extra: WA_StyledBackground makes Qt paint the style
// sheet background before this handler, and the child widgets paint themselves.
void FilmPageNavigator::paintEvent(QPaintEvent*)
{
}

// Setting the state it already has does nothing and emits nothing. The new state is stored first
// because updateCollapseIcon and the target width are both derived from it.
void FilmPageNavigator::setCollapsed(bool value, bool animate)
{
    if (value == collapsed)
        return;
    collapsed = value;
    updateCollapseIcon();
    const int target = collapsed ? kCollapsedWidth : kExpandedWidth;
    if (animate && widthAnimation) {
        // Stopping first and starting from the present width lets a fold be reversed halfway: at
        // 60 px on the way to 15, a new toggle runs from 60 to 115 without a jump.
        widthAnimation->stop();
        widthAnimation->setStartValue(width());
        widthAnimation->setEndValue(target);
        widthAnimation->start();
    } else {
        setFixedWidth(target);
    }
    // Content is hidden or shown at once, not when the animation ends, and collapsedChanged also
    // goes out while the width may still be moving.
    headerBar->setVisible(!collapsed);
    scrollArea->setVisible(!collapsed);
    Q_EMIT collapsedChanged(collapsed);
}

void FilmPageNavigator::toggleCollapsed()
{
    setCollapsed(!collapsed, true);
}

void FilmPageNavigator::updateCollapseIcon()
{
    collapseIcon->setText(collapsed ? QStringLiteral(">") : QStringLiteral("<"));
}

// Adds or removes thumbnails at the end, so the surviving ones keep their index and picture. A
// negative count is taken as 0, and an unchanged count returns before anything is touched.
void FilmPageNavigator::setPageCount(int count)
{
    const int n = std::max(count, 0);
    if (n == pageCount)
        return;
    // Painting is held back on all three levels while the list changes, to avoid flicker. The
    // calls at the end undo this, so a return added in between would leave the column frozen.
    setUpdatesEnabled(false);
    scrollArea->setUpdatesEnabled(false);
    thumbnailContainer->setUpdatesEnabled(false);

    QList<FilmPageThumbnail*> created;
    for (int i = thumbnails.size(); i < n; ++i) {
        auto* thumbnail = new FilmPageThumbnail(i, this);
        thumbnail->hide();
        connect(thumbnail, &FilmPageThumbnail::clicked, this, &FilmPageNavigator::onThumbnailClicked);
        connect(thumbnail, &FilmPageThumbnail::deleteRequested, this, &FilmPageNavigator::onDeletePageRequested);
        connect(thumbnail, &FilmPageThumbnail::dragStarted, this, &FilmPageNavigator::onThumbnailDragStarted);
        connect(thumbnail, &FilmPageThumbnail::dragMoved, this, &FilmPageNavigator::onThumbnailDragMoved);
        connect(thumbnail, &FilmPageThumbnail::dragDropped, this, &FilmPageNavigator::onThumbnailDragDropped);
        thumbnailLayout->addWidget(thumbnail); // re-parents it into the container
        thumbnails.append(thumbnail);
        created.append(thumbnail);
    }
    for (FilmPageThumbnail* thumbnail : std::as_const(created))
        thumbnail->show();
    // Going from 5 pages to 3 removes thumbnails 4 and 3, in that order; 0 to 2 stay as they are.
    while (thumbnails.size() > n) {
        FilmPageThumbnail* thumbnail = thumbnails.takeLast();
        thumbnailLayout->removeWidget(thumbnail);
        thumbnail->setParent(nullptr);
        thumbnail->hide();
        // Deferred deletion, since the count may shrink while this thumbnail is still inside the
        // event handler that emitted deleteRequested.
        thumbnail->deleteLater();
    }
    pageCount = n;
    updateThumbnailSelection();

    thumbnailContainer->setUpdatesEnabled(true);
    scrollArea->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
}

// An index outside the page range is ignored. No signal is emitted, so a receiver of pageSelected
// can call this without starting a loop.
void FilmPageNavigator::setCurrentPage(int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= pageCount)
        return;
    currentPage = pageIndex;
    updateThumbnailSelection();
}

// A picture for a page without a thumbnail is dropped silently, because getThumbnail returns null
// outside the list.
void FilmPageNavigator::updatePageThumbnail(int pageIndex, const QPixmap& pixmap)
{
    if (FilmPageThumbnail* thumbnail = getThumbnail(pageIndex))
        thumbnail->setPixmap(pixmap);
}

FilmPageThumbnail* FilmPageNavigator::getThumbnail(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= thumbnails.size())
        return nullptr;
    return thumbnails.at(pageIndex);
}

// The drag state is reset as well, because its indexes refer to thumbnails that are gone.
void FilmPageNavigator::clearPages()
{
    for (FilmPageThumbnail* thumbnail : std::as_const(thumbnails)) {
        thumbnailLayout->removeWidget(thumbnail);
        delete thumbnail;
    }
    thumbnails.clear();
    pageCount = 0;
    dragging = false;
    dragSourceIndex = -1;
    dropTargetIndex = -1;
}

void FilmPageNavigator::updateThumbnailSelection()
{
    for (int i = 0; i < thumbnails.size(); ++i)
        thumbnails.at(i)->setSelected(i == currentPage);
}

// dropTargetIndex is a gap between pages, not a page, so two neighbours mark it. With 4 pages,
// target 2 draws a line on top of thumbnail 2 and at the bottom of thumbnail 1; target 0 marks
// just the top of thumbnail 0, and target 4 just the bottom of thumbnail 3.
void FilmPageNavigator::updateThumbnailDragStates()
{
    for (int i = 0; i < thumbnails.size(); ++i) {
        FilmPageThumbnail* thumbnail = thumbnails.at(i);
        thumbnail->setDragSource(i == dragSourceIndex);
        if (dropTargetIndex >= 0 && i == dropTargetIndex)
            thumbnail->setDropTarget(true, false);
        else if (dropTargetIndex >= 0 && i + 1 == dropTargetIndex)
            thumbnail->setDropTarget(true, true);
        else
            thumbnail->setDropTarget(false, false);
    }
}

void FilmPageNavigator::setDragSourceIndex(int index)
{
    dragSourceIndex = index;
    updateThumbnailDragStates();
}

void FilmPageNavigator::setDropTargetIndex(int index)
{
    dropTargetIndex = index;
    updateThumbnailDragStates();
}

// Marks the page, scrolls it into view with a 50 px margin, then reports it. The signal is sent
// even if the page was already current.
void FilmPageNavigator::onThumbnailClicked(int pageIndex)
{
    if (pageIndex >= 0) {
        if (pageIndex < pageCount) {
            currentPage = pageIndex;
            updateThumbnailSelection();
        }
        if (pageIndex < thumbnails.size())
            scrollArea->ensureWidgetVisible(thumbnails.at(pageIndex), 50, 50);
    }
    Q_EMIT pageSelected(pageIndex);
}

void FilmPageNavigator::onDeletePageRequested(int pageIndex)
{
    Q_EMIT deletePageRequested(pageIndex);
}

void FilmPageNavigator::onAnimationFinished()
{
}

// Turns a screen position into an insertion position, or -1 if there is none. The upper half of
// thumbnail i gives i, the lower half i + 1: with a top of 10 and a height of 84, y = 51 gives 0
// and y = 52 gives 1. The spacing between two thumbnails gives -1.
int FilmPageNavigator::getThumbnailAt(const QPoint& globalPos) const
{
    if (!thumbnailContainer)
        return -1;
    const QPoint p = thumbnailContainer->mapFromGlobal(globalPos);
    for (int i = 0; i < thumbnails.size(); ++i) {
        const QRect g = thumbnails.at(i)->geometry();
        if (g.contains(p))
            return p.y() < g.top() + g.height() / 2 ? i : i + 1;
    }
    if (thumbnails.isEmpty())
        return -1;
    const QRect last = thumbnails.last()->geometry();
    // Below the last thumbnail but still in the container means "append"; x is not checked here.
    if (p.y() > last.bottom() && p.y() <= thumbnailContainer->height())
        return int(thumbnails.size());
    return -1;
}

void FilmPageNavigator::onThumbnailDragStarted(int pageIndex)
{
    if (collapsed)
        return;
    dragging = true;
    setDragSourceIndex(pageIndex);
}

// The index argument is unused, as the source was stored at the start of the drag. A position of
// -1 clears the insertion line.
void FilmPageNavigator::onThumbnailDragMoved(int, QPoint globalPos)
{
    if (collapsed || !dragging)
        return;
    setDropTargetIndex(getThumbnailAt(globalPos));
}

void FilmPageNavigator::onThumbnailDragDropped(int, QPoint globalPos)
{
    if (collapsed || !dragging)
        return;
    const int target = getThumbnailAt(globalPos);
    const int source = dragSourceIndex;
    // Positions source and source + 1 are the gaps on either side of the dragged page, so dropping
    // there changes nothing. For source 2, targets 2 and 3 are skipped, while 0 and 4 are
    // requested.
    if (target >= 0 && target != source && target != source + 1)
        Q_EMIT movePageRequested(source, target);
    // The fields are cleared directly instead of through their setters, so the thumbnails are
    // refreshed once.
    dragging = false;
    dragSourceIndex = -1;
    dropTargetIndex = -1;
    updateThumbnailDragStates();
}
