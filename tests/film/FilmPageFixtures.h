// Fixtures of the film printer page tests: CT series written with the toolkit and imported into
// the process's study database, a shown page, and message boxes answered by a timer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QPixmap>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>

class DBDataset;
class DBSlicer;
class FilmPrinterPage;

namespace filmpagetest {

struct FilmSeries
{
    QString seriesId;
    QString studyId;
    QStringList files; // in the order of the database's image records
};

// Writes `count` CT slices (`size` x `size`, signed, window 400/40 in the files) of an
// abdomen-like phantom into a fresh folder and imports them. Slice k carries k + 1 bright
// marks along the top edge, so every slice looks different. Empty on failure.
FilmSeries makeFilmSeries(const QString& name, int count, int size = 96, const QByteArray& studyUid = {});

// The file paths of the film's images in order.
QStringList filmPaths(const DBSlicer* film);

// A page shown at 1600 x 1000; with a series id, opened on it and loaded (null when the load
// does not end).
std::unique_ptr<FilmPrinterPage> shownPage(const QString& seriesId = {});

// Waits (pumping events) until the page's load has finished.
bool waitLoaded(FilmPrinterPage* page, int timeoutMs = 30000);

// Answers every modal message box that shows up while it lives: records its title and text and
// presses the button with the given role (Yes, No or Ok), or the one whose text is `buttonText`.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(int standardButton, const QString& buttonText = {});
    ~BoxAnswerer();
    QStringList titles;
    QStringList texts;
    QStringList defaults; // text of the default button of each box

private:
    QTimer timer;
};

} // namespace filmpagetest

// The page's private steps the tests drive directly (the panels' own tests cover how the user
// reaches them).
#include "film/FilmPrinterPage.h"
#include "film/PrintImageInfo.h"

class FilmPrinterPageTestAccess
{
public:
    static QPixmap thumbnail(DBDataset* dataset) { return FilmPrinterPage::renderFilmThumbnail(dataset); }
    static void switchToPage(FilmPrinterPage* page, int number) { page->switchToPage(number); }
    static void batchAdd(FilmPrinterPage* page, const QList<DBDataset*>& datasets)
    {
        page->onBatchAddImagesRequested(datasets);
    }
    static void seriesDrop(FilmPrinterPage* page, const QPoint& globalPos, DBDataset* dataset)
    {
        page->onSeriesDragDropped(globalPos, dataset);
    }
    static void thumbnailDragMoved(FilmPrinterPage* page, const QPoint& globalPos, int target)
    {
        page->onThumbnailDragMoved(globalPos, target);
    }
    static void deletePage(FilmPrinterPage* page, int pageIndex) { page->onDeletePageRequested(pageIndex); }
    static void movePage(FilmPrinterPage* page, int from, int to) { page->onMovePageRequested(from, to); }
    static void localPrint(FilmPrinterPage* page) { page->executeLocalPrint(); }
    static void preview(FilmPrinterPage* page) { page->onPreviewRequested(); }
    static void remotePrint(FilmPrinterPage* page, const QString& name) { page->executeRemotePrint(name); }
    static void configurePrinters(FilmPrinterPage* page) { page->onConfigPrinterRequested(); }
};
