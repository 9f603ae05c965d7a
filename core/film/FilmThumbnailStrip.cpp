/*
 * Keeps two lists in step by index, the pixmaps and the cell widgets, and turns mouse input over
 * the cells into signals. Adding, inserting and setting go through layoutThumbnails, which builds
 * new cells; removals keep the surviving cells and place them in a new grid. Page range, hover,
 * drag source and drop target are stored as plain indices, which updateItemStates copies onto the
 * cells. A drag runs through press, move and release and ends in signals only: the lists change
 * when a list method is called.
 */
#include "FilmThumbnailStrip.h"

#include "FilmThumbnailItem.h"

#include "foundation/GlobalStyles.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>

namespace {
constexpr int kCollapsedHeight = 24;
constexpr int kExpandedHeight = 222;
// The expanded height is the header plus this area: 24 + 198 = 222. Change the three together,
// along with the getters in the header that repeat 24 and 222.
constexpr int kCellAreaHeight = 198;
constexpr int kRows = 3;
constexpr int kDragThreshold = 10;
constexpr int kEdgeScrollZone = 30;
constexpr int kScrollStep = 50;
} // namespace

FilmThumbnailStrip::FilmThumbnailStrip(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
    connect(collapseButton, &QPushButton::clicked, this, &FilmThumbnailStrip::toggleCollapsed);
    // The collapsed look is set by hand here: collapsed starts out true, so setCollapsed(true)
    // would return at once without doing anything.
    scrollArea->hide();
    setFixedHeight(kCollapsedHeight);
}

FilmThumbnailStrip::~FilmThumbnailStrip()
{
    delete heightAnimation;
}

void FilmThumbnailStrip::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    setMouseTracking(true);

    header = new QWidget(this);
    header->setFixedHeight(kCollapsedHeight);
    header->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    headerLayout->setSpacing(8);
    collapseButton = new QPushButton(QStringLiteral("▲"), header);
    collapseButton->setFixedSize(20, 20);
    collapseButton->setCursor(Qt::PointingHandCursor);
    collapseButton->setStyleSheet(
        QStringLiteral("QPushButton {  background-color: transparent;  border: none;  color: #ffffff;  font-size: 12px;  "
                       "font-weight: bold;}QPushButton:hover {  background-color: rgba(255, 255, 255, 0.1);  "
                       "border-radius: 3px;}"));
    titleLabel = new QLabel(QStringLiteral("图像列表"), header);
    titleLabel->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; font-size: 11px; font-weight: bold; }"));
    countLabel = new QLabel(QStringLiteral("(0)"), header);
    countLabel->setStyleSheet(QStringLiteral("QLabel { color: #aaaaaa; font-size: 11px; }"));
    headerLayout->addWidget(collapseButton);
    headerLayout->addWidget(titleLabel);
    headerLayout->addWidget(countLabel);
    headerLayout->addStretch();
    mainLayout->addWidget(header);

    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background-color: %1; }QScrollBar:horizontal {  height: 10px;  "
                       "background-color: %1;  border-radius: 5px;}QScrollBar::handle:horizontal {  background-color: "
                       "%2;  min-width: 40px;  border-radius: 5px;}QScrollBar::handle:horizontal:hover {  "
                       "background-color: %3;}QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {  "
                       "width: 0px;}")
            .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT, GlobalStyles::COLOR_BORDER_DARK));
    mainLayout->addWidget(scrollArea, 1);

    // Created without a parent because setWidget makes the scroll area its owner. The cells are
    // children of this widget, so their geometry is in its coordinates.
    content = new QWidget;
    content->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    content->setMouseTracking(true);
    scrollArea->setWidget(content);
    scrollArea->viewport()->setMouseTracking(true);
    scrollArea->viewport()->installEventFilter(this);
}

bool FilmThumbnailStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scrollArea->viewport() && event->type() == QEvent::Wheel) {
        // Handled here and then swallowed, so that the scroll area doesn't also act on the same
        // wheel turn.
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- list operations -------------------------------------------------------------------------

void FilmThumbnailStrip::updateCountLabel()
{
    countLabel->setText(QStringLiteral("(%1)").arg(thumbnails.size()));
}

// Requires that content has no layout, since a widget holds only one: callers delete the old grid
// first. The margins and spacing are built into the arithmetic of resizeContent and must change
// with it.
QGridLayout* FilmThumbnailStrip::makeGrid()
{
    auto* layout = new QGridLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return layout;
}

void FilmThumbnailStrip::resizeContent(int count)
{
    // Rounds up to whole columns. A column takes 60 px plus 4 px spacing; the 8 is both 6 px
    // margins less the spacing that the last column lacks. Seven cells give (7 + 2) / 3 = 3
    // columns and 3 * 64 + 8 = 200 px.
    const int w = ((count + 2) / kRows) * 64 + 8;
    content->setMinimumSize(w, kCellAreaHeight);
    content->setFixedSize(w, kCellAreaHeight);
}

void FilmThumbnailStrip::layoutThumbnails()
{
    // Deleting a layout doesn't delete the widgets in it, so the cells are deleted separately.
    // Pointers to cells obtained before this call are invalid afterwards.
    delete grid;
    grid = nullptr;
    qDeleteAll(items);
    items.clear();
    if (thumbnails.isEmpty()) {
        content->setMinimumWidth(scrollArea->width());
        return;
    }
    grid = makeGrid();
    for (int i = 0; i < thumbnails.size(); ++i) {
        auto* item = new FilmThumbnailItem(content);
        const QPixmap& pixmap = thumbnails.at(i);
        if (!pixmap.isNull())
            item->setPixmap(pixmap);
        item->setIndex(i);
        // Row is the remainder and column the quotient, so cells run downwards first: index 7
        // lands in row 1, column 2.
        grid->addWidget(item, i % kRows, i / kRows);
        items.append(item);
        connect(item, &FilmThumbnailItem::hovered, this, &FilmThumbnailStrip::onThumbnailHovered);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        item->show();
    }
    resizeContent(int(thumbnails.size()));
    grid->activate(); // cells get their places now: hit tests may follow at once
    updateItemStates();
}

// Reuses the cell widgets left after a removal, so their pictures need no new scaling. Each cell
// gets a new number, because the index it reports through hovered must match its place in items.
// Callers run updateItemStates themselves afterwards.
void FilmThumbnailStrip::rebuildGridFromItems()
{
    delete grid;
    grid = nullptr;
    if (items.isEmpty())
        return;
    grid = makeGrid();
    for (int i = 0; i < items.size(); ++i) {
        items.at(i)->setIndex(i);
        grid->addWidget(items.at(i), i % kRows, i / kRows);
    }
    resizeContent(int(items.size()));
    grid->activate();
}

void FilmThumbnailStrip::setThumbnails(const QList<QPixmap>& pixmaps)
{
    clearThumbnails();
    thumbnails = pixmaps;
    updateCountLabel();
    layoutThumbnails();
}

void FilmThumbnailStrip::addThumbnail(const QPixmap& pixmap)
{
    thumbnails.append(pixmap);
    updateCountLabel();
    layoutThumbnails();
}

void FilmThumbnailStrip::insertThumbnail(int index, const QPixmap& pixmap)
{
    // An index equal to the size is a valid insert at the end; anything outside 0 to size is
    // appended instead of rejected.
    if (index < 0 || index > thumbnails.size())
        thumbnails.append(pixmap);
    else
        thumbnails.insert(index, pixmap);
    updateCountLabel();
    layoutThumbnails();
}

void FilmThumbnailStrip::updateThumbnail(int index, const QPixmap& pixmap)
{
    // Grows the list with empty entries until the index exists: index 5 in a list of 3 appends
    // three. Only this case rebuilds the cells; a negative index skips it and returns below.
    if (index >= thumbnails.size()) {
        while (thumbnails.size() <= index)
            thumbnails.append(QPixmap());
        updateCountLabel();
        layoutThumbnails();
    }
    if (index < 0)
        return;
    thumbnails[index] = pixmap;
    if (FilmThumbnailItem* item = getThumbnailItem(index))
        item->setPixmap(pixmap);
}

void FilmThumbnailStrip::removeThumbnail(int index)
{
    if (index < 0 || index >= thumbnails.size())
        return;
    thumbnails.removeAt(index);
    if (index < items.size())
        delete items.takeAt(index);
    updateCountLabel();
    if (grid && !items.isEmpty())
        rebuildGridFromItems();
    updateItemStates();
}

void FilmThumbnailStrip::removeThumbnails(int start, int count)
{
    if (start < 0 || count < 1 || start >= thumbnails.size())
        return;
    setUpdatesEnabled(false);
    // Clips the range to the end of the list: start 8, count 5 in a list of 10 leaves 2.
    // Subtracting start, rather than adding it to count, also avoids overflow for a huge count.
    count = std::min(count, int(thumbnails.size()) - start);
    // Runs backwards so that each removal leaves the indices still to be visited unchanged.
    for (int i = start + count - 1; i >= start; --i) {
        thumbnails.removeAt(i);
        if (i < items.size())
            delete items.takeAt(i);
    }
    updateCountLabel();
    if (grid) {
        delete grid;
        grid = nullptr;
        if (!items.isEmpty())
            rebuildGridFromItems();
    }
    setUpdatesEnabled(true);
    updateItemStates();
}

void FilmThumbnailStrip::reorderThumbnail(int fromIndex, int toIndex)
{
    const int n = int(thumbnails.size());
    if (fromIndex < 0 || fromIndex >= n || toIndex < 0 || toIndex >= n || fromIndex == toIndex)
        return;
    // toIndex is the position after the move: moving 0 to 3 in A B C D E gives B C D A E. The cell
    // widgets stay in their places, so the grid isn't touched.
    thumbnails.move(fromIndex, toIndex);
    for (int i = 0; i < items.size() && i < n; ++i) {
        FilmThumbnailItem* item = items.at(i);
        item->setPixmap(thumbnails.at(i));
        item->setIndex(i);
    }
}

void FilmThumbnailStrip::reserveThumbnails(int count)
{
    clearThumbnails();
    for (int i = 0; i < count; ++i)
        thumbnails.append(QPixmap());
    // A negative count reserves nothing and shows as 0.
    countLabel->setText(QStringLiteral("(%1)").arg(std::max(count, 0)));
    layoutThumbnails();
}

// Also forgets every index mark, since the cells they pointed to are gone. Resetting
// dragSourceIndex stops a drag under way as well: the move and release handlers both check it
// before emitting anything. The grid object stays until the next layoutThumbnails deletes it.
void FilmThumbnailStrip::clearThumbnails()
{
    thumbnails.clear();
    qDeleteAll(items);
    items.clear();
    pageFirstIndex = -1;
    pageLastIndex = -1;
    hoverIndex = -1;
    dragSourceIndex = -1;
    dropTargetIndex = -1;
    countLabel->setText(QStringLiteral("(0)"));
}

QPixmap FilmThumbnailStrip::getThumbnail(int index) const
{
    if (index < 0 || index >= thumbnails.size())
        return QPixmap();
    return thumbnails.at(index);
}

QRect FilmThumbnailStrip::getThumbnailRect(int index) const
{
    FilmThumbnailItem* item = getThumbnailItem(index);
    if (!item)
        return QRect();
    return QRect(item->mapToGlobal(QPoint(0, 0)), item->size());
}

int FilmThumbnailStrip::getThumbnailAt(const QPoint& globalPos) const
{
    // Mapping into content takes the scroll offset into account. A point in the gap between two
    // cells belongs to neither and gives -1.
    const QPoint p = content->mapFromGlobal(globalPos);
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i)->geometry().contains(p))
            return i;
    return -1;
}

FilmThumbnailItem* FilmThumbnailStrip::getThumbnailItem(int index) const
{
    if (index < 0 || index >= items.size())
        return nullptr;
    return items.at(index);
}

// The range is inclusive at both ends and is kept even while there are no cells; layoutThumbnails
// applies it once they exist.
void FilmThumbnailStrip::highlightCurrentPage(int firstIndex, int lastIndex)
{
    pageFirstIndex = firstIndex;
    pageLastIndex = lastIndex;
    updateItemStates();
}

void FilmThumbnailStrip::setImagesPerPage(int count)
{
    imagesPerPage = count;
}

void FilmThumbnailStrip::setDragSourceIndex(int index)
{
    // This is the same field the mouse handlers use, so a call while the button is down replaces
    // the source of that drag.
    dragSourceIndex = index;
    updateItemStates();
}

void FilmThumbnailStrip::setDropTargetIndex(int index)
{
    dropTargetIndex = index;
    updateItemStates();
}

// Marks belong to positions, not to pictures: after an edit the same indices stay marked until
// they are set again. An index of -1 matches no cell, and so does the page range -1 to -1.
void FilmThumbnailStrip::updateItemStates()
{
    for (int i = 0; i < items.size(); ++i) {
        FilmThumbnailItem* item = items.at(i);
        item->setCurrentPage(pageFirstIndex <= i && i <= pageLastIndex);
        item->setDragSource(i == dragSourceIndex);
        item->setDropTarget(i == dropTargetIndex);
        item->setHover(i == hoverIndex);
    }
}

void FilmThumbnailStrip::onThumbnailHovered(int index, bool entered)
{
    if (entered)
        hoverIndex = index;
    else if (hoverIndex == index)
        hoverIndex = -1;
    updateItemStates();
}

void FilmThumbnailStrip::ensureThumbnailVisible(int index)
{
    if (FilmThumbnailItem* item = getThumbnailItem(index))
        scrollArea->ensureWidgetVisible(item, 50, 50);
}

void FilmThumbnailStrip::scrollToLeft()
{
    QScrollBar* bar = scrollArea->horizontalScrollBar();
    // The scroll bar clamps the value to its range, so stepping past either end is harmless.
    bar->setValue(bar->value() - kScrollStep);
}

void FilmThumbnailStrip::scrollToRight()
{
    QScrollBar* bar = scrollArea->horizontalScrollBar();
    bar->setValue(bar->value() + kScrollStep);
}

// ---- collapse --------------------------------------------------------------------------------

void FilmThumbnailStrip::setCollapsed(bool value, bool animate)
{
    if (value == collapsed)
        return;
    collapsed = value;
    collapseButton->setText(collapsed ? QStringLiteral("▲") : QStringLiteral("▼"));
    scrollArea->setVisible(!collapsed);
    const int target = collapsed ? kCollapsedHeight : kExpandedHeight;
    if (!animate) {
        setFixedHeight(target);
    } else {
        // A fixed height means equal minimum and maximum, so both must be animated together;
        // moving one alone would leave the other holding the old height. The minimum's animation
        // is kept and reused, the maximum's is created per run and deletes itself when it stops.
        if (!heightAnimation) {
            heightAnimation = new QPropertyAnimation(this, "minimumHeight");
            heightAnimation->setDuration(200);
        }
        heightAnimation->stop();
        heightAnimation->setStartValue(height());
        heightAnimation->setEndValue(target);
        auto* maxAnimation = new QPropertyAnimation(this, "maximumHeight", this);
        maxAnimation->setDuration(200);
        maxAnimation->setStartValue(height());
        maxAnimation->setEndValue(target);
        heightAnimation->start(QAbstractAnimation::KeepWhenStopped);
        maxAnimation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // With animation this is emitted as the movement starts, so a receiver that reads height()
    // here doesn't get the final value yet.
    Q_EMIT collapsedChanged(collapsed);
}

void FilmThumbnailStrip::toggleCollapsed()
{
    setCollapsed(!collapsed, true);
}

void FilmThumbnailStrip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (collapsed) {
        setFixedHeight(kCollapsedHeight);
        scrollArea->hide();
    }
}

// ---- mouse -----------------------------------------------------------------------------------

void FilmThumbnailStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || collapsed) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int cell = getThumbnailAt(event->globalPosition().toPoint());
    if (cell < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Only remembers a possible source. No mark is shown and nothing is emitted until the pointer
    // has moved far enough, so a plain click starts no drag.
    dragSourceIndex = cell;
    pressPosition = event->position().toPoint();
    dragging = false;
    event->accept();
}

void FilmThumbnailStrip::mouseMoveEvent(QMouseEvent* event)
{
    if (collapsed || !(event->buttons() & Qt::LeftButton) || dragSourceIndex < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!dragging) {
        // The distance is |dx| + |dy| and must exceed 10: a move by (6, 4) doesn't start a drag,
        // (6, 5) does.
        if ((pos - pressPosition).manhattanLength() > kDragThreshold) {
            dragging = true;
            Q_EMIT dragStarted(dragSourceIndex);
            setCursor(Qt::DragMoveCursor);
        }
    }
    if (dragging) {
        const QPoint globalPos = event->globalPosition().toPoint();
        dropTargetIndex = getThumbnailAt(globalPos);
        updateItemStates();
        Q_EMIT dragMoved(globalPos, dropTargetIndex);
        // Each move event within 30 px of a side scrolls one 50 px step, so scrolling stops while
        // the pointer rests.
        if (pos.x() < kEdgeScrollZone)
            scrollToLeft();
        else if (pos.x() > scrollArea->width() - kEdgeScrollZone)
            scrollToRight();
    }
    event->accept();
}

void FilmThumbnailStrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (dragging && dragSourceIndex >= 0) {
        const QPoint globalPos = event->globalPosition().toPoint();
        const int cell = getThumbnailAt(globalPos);
        // Copied before emitting, because a slot run by dragDropped may call back into the strip
        // and reset dragSourceIndex.
        const int source = dragSourceIndex;
        // Emitted for every finished drag, with cell -1 when the drop hit no cell, so that a
        // receiver can use the global position. The reorder request follows only for a different
        // cell.
        Q_EMIT dragDropped(globalPos, cell);
        if (cell >= 0 && cell != source)
            Q_EMIT moveImageRequested(source, cell);
    }
    // Runs after a plain click too, so the source remembered by the press doesn't outlive the
    // button.
    dragging = false;
    dragSourceIndex = -1;
    dropTargetIndex = -1;
    setCursor(Qt::ArrowCursor);
    updateItemStates();
    event->accept();
}

void FilmThumbnailStrip::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (collapsed) {
        setCollapsed(false, true);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const int cell = getThumbnailAt(event->globalPosition().toPoint());
        if (cell >= 0)
            Q_EMIT thumbnailDoubleClicked(cell);
    }
    event->accept();
}

void FilmThumbnailStrip::wheelEvent(QWheelEvent* event)
{
    if (collapsed) {
        QWidget::wheelEvent(event);
        return;
    }
    const QPoint delta = event->angleDelta();
    QScrollBar* bar = scrollArea->horizontalScrollBar();
    // The larger axis wins, and a tie goes to the horizontal one. A delta of 120 on a vertical
    // wheel lowers the bar value by 120, which scrolls towards the first cells.
    if (std::abs(delta.y()) > std::abs(delta.x()))
        bar->setValue(bar->value() - delta.y());
    else
        bar->setValue(bar->value() - delta.x());
    event->accept();
}
