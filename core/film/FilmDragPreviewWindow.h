// FilmDragPreviewWindow: the small floating window that follows the cursor while the user drags
// an image on the film page: 70 x 70, frameless, on top, never activated, centred on the cursor,
// showing the dragged picture in 60 x 60 on a dark, green-edged square. While a strip thumbnail
// is dragged over another one it also outlines the target with a green frame window and shows a
// hint "移至第 N 页" centred 5 px below the preview.
//
// The frame and the hint are tool windows of their own (a child placed below a 70 x 70 window
// would be clipped away); the frame has no parent and the hint is owned by the preview; both go
// when the preview is destroyed. The page creates one instance and drives it; the window takes
// no input and has no signals.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QLabel;

class ZEROVACORE_EXPORT FilmDragPreviewWindow : public QWidget
{
    Q_OBJECT
public:
    explicit FilmDragPreviewWindow(QWidget* parent = nullptr);
    ~FilmDragPreviewWindow() override;

    void showPreview(const QPixmap& pixmap, const QPoint& globalPos);
    void updatePosition(const QPoint& globalPos);
    void setDropTarget(const QRect& rect, int index, int page);
    void clearDropTarget();
    void hidePreview();

    bool isPreviewVisible() const { return previewVisible; }
    int getDropTargetIndex() const { return dropTargetIndex; }
    int getDropTargetPage() const { return dropTargetPage; }
    QRect getDropTargetRect() const { return dropTargetRect; }
    // The outline window of the drop target and the page hint (for the page's tests).
    QWidget* dropTargetFrameWidget() const { return dropTargetFrame; }
    QLabel* pageHintWidget() const { return pageHintLabel; }
    QLabel* previewImageWidget() const { return previewImageLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void placePageHint();

    QLabel* previewImageLabel = nullptr;
    QWidget* dropTargetFrame = nullptr;
    QLabel* pageHintLabel = nullptr;
    int dropTargetIndex = -1;
    int dropTargetPage = -1;
    QRect dropTargetRect;
    bool previewVisible = false;
};
