// ImageStorageViewerDialog: the large, paged view of the staging area.
//
// Works on its own copy of the staged images: sixteen thumbnails a page (4 x 4), any number
// selected, deletion after a question, moves of one selected image (context menu), and, in the
// order-adjusting mode, reordering by dragging a thumbnail over the others. "转为序列" asks and
// then hands the whole current list on (convertToSeriesRequested) and accepts; "完成" accepts,
// after which the opener takes getReorderedImages(). Any other way out discards the changes.
#pragma once

#include "ImageStorageWidget.h"
#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QSet>

class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;

class ZEROVACORE_EXPORT ImageStorageViewerDialog : public QDialog
{
    Q_OBJECT
public:
    ImageStorageViewerDialog(const QList<ImageStorageWidget::StoredImage>& images, QWidget* parent = nullptr);
    ~ImageStorageViewerDialog() override;

    QList<ImageStorageWidget::StoredImage> getReorderedImages() const { return m_storedImages; }
    // Every position deleted since the dialog opened: batch after batch, each batch descending,
    // each position counted in the list as it stood before its batch.
    QList<int> getDeletedIndices() const { return m_deletedIndices; }

    // The thumbnail picture of a staged image at edge `edge` (covering, centred). Raw slices are
    // windowed and drawn with their pixel aspect (a spacing of 0 or less counts as 1).
    static QPixmap thumbnailPicture(const ImageStorageWidget::StoredImage& image, int edge);

Q_SIGNALS:
    // newOrder is always 0 ... n-1: the dialog's list itself is the new order.
    void orderChanged(QList<int> newOrder);
    void imagesDeleted(QList<int> indices);
    void convertToSeriesRequested(QList<ImageStorageWidget::StoredImage> images);

public Q_SLOTS:
    void onThumbnailClicked(int index);
    void onThumbnailRightClicked(int index, QPoint globalPos);
    void onDeleteSelected();
    void onConvertToSeries();
    void onAdjustOrder();
    void onPagePrevious();
    void onPageNext();
    void onMoveUp();
    void onMoveDown();
    void onMoveToFirst();
    void onMoveToLast();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUI();
    void setupThumbnailGrid();
    void createContextMenu();
    void applyStyles();
    void updateThumbnails();
    void updateThumbnailAfterMove(int from, int to);
    void updatePageInfo();
    void updateSelectionInfo();
    void selectThumbnail(int index, bool selected);
    void clearSelection();
    QString getThumbnailStyle(bool selected) const;
    void moveImage(int from, int to);
    // The one selected position for a move, or -1 after telling the user to pick one image.
    int singleSelectionForMove();
    void renderPage(bool restyle);
    void startDrag(int index);
    void endDrag();
    void handleDrop(int index);
    void updateDragPreview(const QPoint& globalPos);
    QLabel* findThumbnailAt(const QPoint& globalPos);
    void restyleLabels();
    void emitOrderChanged();
    int edge() const { return m_thumbnailEdge - 2; }

    QList<ImageStorageWidget::StoredImage> m_storedImages;
    QSet<int> m_selectedIndices;
    QList<int> m_deletedIndices;
    int m_currentPage = 0;
    int m_totalPages = 1;
    QGridLayout* m_gridLayout = nullptr;
    QList<QLabel*> m_thumbnailLabels;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_prevPageButton = nullptr;
    QPushButton* m_nextPageButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_convertButton = nullptr;
    QPushButton* m_adjustOrderButton = nullptr;
    QPushButton* m_doneButton = nullptr;
    QMenu* m_contextMenu = nullptr;
    bool m_isAdjustingOrder = false;
    int m_dragSourceIndex = -1;
    bool m_isDragging = false;
    QPoint m_dragStartPos;
    QLabel* m_dragPreview = nullptr;
    QPixmap m_dragPixmap;
    int m_dropTargetIndex = -1;
    int m_thumbnailEdge = 120;
    int m_gridSpacing = 8;
};
