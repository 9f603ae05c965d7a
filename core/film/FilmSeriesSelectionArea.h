// FilmSeriesSelectionArea: the film page's panel for picking images of one study: a series
// selector with the study's series (database series first, then temporary ones), a label with
// the shown series' name and image count, a grid of 100 x 100 thumbnails of its images (three a
// row, rendered one every 50 ms at each image's own window), and a bar with the selection count,
// "全选", "清空" and "添加 ▼" (add the selected images, all images, every 2nd, 3rd or 4th).
//
// Ownership: every DBDataset this panel hands out (batchAddRequested, imageDragDropped and the
// getters) is new, loaded from the image file without its pixel data; the receiver owns it and
// deletes the ones it does not keep. The panel keeps none.
//
// The panel follows DataManager::dataUpdated. A thumbnail rendering scheduled for an earlier
// showing never draws into a later one.
//
// Threads: GUI thread only.
#pragma once

#include "database/Images.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <utility>

class DBDataset;
class FilmSelectableThumbnail;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class SeriesSelectorWidget;

class ZEROVACORE_EXPORT FilmSeriesSelectionArea : public QWidget
{
    Q_OBJECT
public:
    explicit FilmSeriesSelectionArea(QWidget* parent = nullptr);
    ~FilmSeriesSelectionArea() override;

    void loadStudy(const QString& studyId, const QString& seriesId = QString());
    QList<DBDataset*> getSelectedImages();
    QList<DBDataset*> getAllImagesInCurrentSeries();
    QList<DBDataset*> getImagesWithSkip(int skipCount);
    void clearSelection();
    void clearAll();

    QString getStudyId() const { return studyId; }
    QString getCurrentSeriesId() const { return currentSeriesId; }
    int getThumbnailCount() const { return thumbnails.size(); }
    FilmSelectableThumbnail* getThumbnailWidget(int index) const;
    // Thumbnail indices of the selection, ascending.
    QList<int> getSelectedIndices() const;
    SeriesSelectorWidget* getSeriesSelector() const { return seriesSelector; }

Q_SIGNALS:
    void batchAddRequested(QList<DBDataset*> datasets);
    void addAllRequested();
    void addWithSkipRequested(int skipCount);
    void selectionCountChanged(int count);
    void imageDragStarted(int index, QPixmap preview);
    void imageDragMoved(QPoint globalPos);
    void imageDragDropped(QPoint globalPos, DBDataset* dataset);
    void imagesDragRequested(QList<DBDataset*> datasets);

private Q_SLOTS:
    void onSeriesSelected(QString seriesId);
    void onThumbnailClicked(int index, Qt::KeyboardModifiers modifiers);
    void onThumbnailDoubleClicked(int index);
    void onAddSelectedToLayout();
    void onClearSelection();
    void onSelectAllInCurrentSeries();
    void onThumbnailLoaded(int index, QPixmap pixmap);
    void onAddAllToLayout();
    void onAddWithSkip(int skipCount);
    void onThumbnailDragStarted(int index);
    void onThumbnailDragMoved(QPoint globalPos);
    void onThumbnailDragDropped(QPoint globalPos);
    void onDataUpdated();

private:
    void setupUI();
    void setupConnections();
    void loadSeriesList();
    void loadThumbnailsForSeries(const QString& seriesId);
    void reserveThumbnailWidgets(int count);
    void loadThumbnailsAsync();
    void clearThumbnails();
    void rebuildSelection();
    void updateSelectionLabel();
    QList<Images> currentSeriesImages() const;

    SeriesSelectorWidget* seriesSelector = nullptr;
    QLabel* seriesLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* gridContainer = nullptr;
    QGridLayout* gridLayout = nullptr;
    QWidget* bottomBar = nullptr;
    QLabel* selectionLabel = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* addButton = nullptr;
    QMenu* addMenu = nullptr;
    QString studyId;
    QString currentSeriesId;
    QString pendingSeriesId;
    QList<FilmSelectableThumbnail*> thumbnails;
    QList<Images> shownImages;
    QList<std::pair<QString, int>> selection;
    int dragSourceIndex = -1;
    QPixmap dragPreview;
    // Counts the showings; a rendering scheduled for an earlier showing is dropped.
    quint64 showingNumber = 0;
};
