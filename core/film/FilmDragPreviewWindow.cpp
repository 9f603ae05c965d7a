/*
 * Shows the dragged picture in a small window centred on the cursor, with two companion windows:
 * an outline over the drop target and a page hint below the preview. setupUI() builds all three
 * hidden. showPreview() starts a drag, updatePosition() follows the cursor, and setDropTarget()
 * and clearDropTarget() switch the companions. As the companions do not move with the preview, the
 * hint is placed again after every move, and hidePreview() hides both explicitly.
 */
#include "FilmDragPreviewWindow.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {
constexpr int kWindowSide = 70;
constexpr int kImageSide = 60;
constexpr int kHintGap = 5;

const Qt::WindowFlags kFloatingFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

// The window flags make even a widget with a parent a top-level window, which lets the hint lie
// outside the preview. Showing without activation leaves the keyboard focus where it was during
// the drag.
void makeFloating(QWidget* w)
{
    w->setWindowFlags(kFloatingFlags);
    w->setAttribute(Qt::WA_TranslucentBackground, true);
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
}

// A translucent window gets no style-sheet background from the toolkit: these two paint theirs
// themselves, so the outline and the hint are seen.
void paintStyledBackground(QWidget* w)
{
    QStyleOption option;
    // Carries the widget's rectangle, palette and state into the option, so the style draws for
    // this widget as it is now.
    option.initFrom(w);
    QPainter painter(w);
    w->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, w);
}

class DropTargetFrame : public QWidget
{
public:
    DropTargetFrame()
        : QWidget(nullptr)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override { paintStyledBackground(this); }
};

class PageHintLabel : public QLabel
{
public:
    explicit PageHintLabel(QWidget* parent)
        : QLabel(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Background first: painted after the label, it would cover the text.
        paintStyledBackground(this);
        QLabel::paintEvent(event);
    }
};
} // namespace

FilmDragPreviewWindow::FilmDragPreviewWindow(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
}

FilmDragPreviewWindow::~FilmDragPreviewWindow()
{
    // The outline window has no parent: it would stay on screen after the preview.
    delete dropTargetFrame;
    dropTargetFrame = nullptr;
}

void FilmDragPreviewWindow::setupUI()
{
    makeFloating(this);
    setFixedSize(kWindowSide, kWindowSide);

    auto* layout = new QVBoxLayout(this);
    // Margins of 5 on both sides plus the 60-pixel image fill the fixed 70 exactly.
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(0);
    previewImageLabel = new QLabel(this);
    previewImageLabel->setAlignment(Qt::AlignCenter);
    previewImageLabel->setScaledContents(true);
    previewImageLabel->setFixedSize(kImageSide, kImageSide);
    layout->addWidget(previewImageLabel, 0, Qt::AlignCenter);

    // The hint sits below the preview, outside its 70 x 70 area, so it is a tool window of its own
    // (owned by the preview, which destroys it).
    pageHintLabel = new PageHintLabel(this);
    makeFloating(pageHintLabel);
    pageHintLabel->setAlignment(Qt::AlignCenter);
    pageHintLabel->setStyleSheet(QStringLiteral("QLabel {  background-color: rgba(33, 150, 243, 0.9);  color: white;  "
                                                "border-radius: 3px;  padding: 2px 6px;  font-weight: bold;  "
                                                "font-size: 11px;}"));
    pageHintLabel->hide();

    dropTargetFrame = new DropTargetFrame;
    makeFloating(dropTargetFrame);
    dropTargetFrame->setStyleSheet(QStringLiteral("QWidget {  background-color: rgba(76, 175, 80, 0.3);  border: 3px "
                                                  "solid #4CAF50;  border-radius: 4px;}"));
    dropTargetFrame->setAttribute(Qt::WA_StyledBackground, true);
    dropTargetFrame->hide();

    hide();
}

void FilmDragPreviewWindow::showPreview(const QPixmap& pixmap, const QPoint& globalPos)
{
    // A null pixmap changes nothing: a hidden preview stays hidden, and a visible one keeps its
    // picture and position.
    if (pixmap.isNull())
        return;
    previewImageLabel->setPixmap(
        pixmap.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    previewVisible = true;
    // Half the side is 35, so a cursor at (500, 300) puts the top-left corner at (465, 265).
    move(globalPos - QPoint(width() / 2, height() / 2));
    raise();
    if (dropTargetFrame->isVisible())
        dropTargetFrame->raise();
    show();
    // Raised again after the outline, so the preview lies over it; the hint, raised last, ends on
    // top.
    raise();
    if (pageHintLabel->isVisible()) {
        placePageHint();
        pageHintLabel->raise();
    }
}

void FilmDragPreviewWindow::updatePosition(const QPoint& globalPos)
{
    // Cursor moves that arrive before showPreview() or after hidePreview() are ignored.
    if (!previewVisible)
        return;
    move(globalPos - QPoint(width() / 2, height() / 2));
    raise();
    if (dropTargetFrame->isVisible())
        dropTargetFrame->raise();
    if (pageHintLabel->isVisible()) {
        placePageHint();
        pageHintLabel->raise();
    }
}

void FilmDragPreviewWindow::setDropTarget(const QRect& rect, int index, int page)
{
    // Stored whether or not anything is shown, so the getters return exactly what was last passed
    // in.
    dropTargetRect = rect;
    dropTargetIndex = index;
    dropTargetPage = page;
    if (rect.isValid()) {
        dropTargetFrame->setGeometry(rect);
        dropTargetFrame->show();
        dropTargetFrame->raise();
    }
    // Pages count from 0 and a negative one means no hint; the text counts from 1, so page 2 reads
    // as 3.
    if (page < 0) {
        pageHintLabel->hide();
        return;
    }
    pageHintLabel->setText(QStringLiteral("移至第 %1 页").arg(page + 1));
    // The label must take its new text's size before it is placed, because centring uses its
    // width.
    pageHintLabel->adjustSize();
    placePageHint();
    pageHintLabel->show();
    pageHintLabel->raise();
}

void FilmDragPreviewWindow::placePageHint()
{
    // Centred under the preview, 5 px below its bottom edge, in screen coordinates.
    const QRect g = frameGeometry();
    // With the preview at (465, 265), the centre x is 499 and the bottom 334, so a hint 60 wide
    // goes to (469, 339).
    pageHintLabel->move(g.center().x() - pageHintLabel->width() / 2, g.bottom() + kHintGap);
}

void FilmDragPreviewWindow::clearDropTarget()
{
    // Back to the initial values: an index or page of -1 stands for no target.
    dropTargetRect = QRect();
    dropTargetIndex = -1;
    dropTargetPage = -1;
    dropTargetFrame->hide();
    pageHintLabel->hide();
}

void FilmDragPreviewWindow::hidePreview()
{
    // Cleared so that later updatePosition() calls do nothing until the next showPreview().
    previewVisible = false;
    hide();
    clearDropTarget();
}

void FilmDragPreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), QColor(0, 0, 0, 180));
    painter.setPen(QPen(QColor(76, 175, 80), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and reaches 1 pixel to either side of its path; the inset of 1 keeps the
    // whole edge inside the window.
    painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 6, 6, Qt::AbsoluteSize);
}
