// FilmPrinterPage: how a series becomes the film. The series' files go to the loader thread; the
// page appends each image as it arrives and drops (and frees) results of a replaced or
// cancelled load by their load id.
#include "FilmPrinterPage.h"

#include "FilmImageLoadWorker.h"
#include "FilmImageZoomDialog.h"
#include "FilmLayoutManager.h"
#include "FilmPageNavigator.h"
#include "FilmPrintToolbar.h"
#include "FilmSeriesSelectionArea.h"
#include "FilmStudyListPanel.h"
#include "FilmThumbnailStrip.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"
#include "database/DataManager.h"

#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Files named in the message of one load, at most; the rest are counted.
constexpr int kNamedSkippedFiles = 10;

} // namespace

// Sets the study panel and the picker to the series before its images are loaded. The database's
// series list serves to find the study that the series belongs to.
void FilmPrinterPage::loadSeries(const QString& seriesId)
{
    if (studyListPanel) {
        studyListPanel->refreshStudyList();
        DataManager* manager = DataManager::instance();
        const QList<Series> seriesList = manager ? manager->getSeriesList() : QList<Series>();
        for (const Series& series : seriesList) {
            if (series.seriesId != seriesId)
                continue;
            // Initial study and series are filled only while empty, so loading a second series
            // does not replace the source noted first.
            if (studyListPanel->getInitialStudyId().isEmpty())
                studyListPanel->setInitialStudy(series.studyId);
            if (initialSeriesId.isEmpty())
                initialSeriesId = seriesId;
            studyListPanel->setCurrentStudy(series.studyId);
            if (seriesSelectionArea)
                seriesSelectionArea->loadStudy(series.studyId, seriesId);
            break;
        }
    }
    // Runs even if the series was not in the list above: the images are looked up by series id
    // alone, among the temporary ones too.
    startAsyncLoadSeries(seriesId);
}

// Frees the film list after everything that points into it has let go. Deleting it first would
// leave the layout and the zoom dialog with dangling pointers. The member is set to null because
// other methods test it to see whether there is a film.
void FilmPrinterPage::releaseFilmList()
{
    if (!filmSlicer)
        return;
    if (layoutManager)
        layoutManager->clearDataReferences();
    if (zoomDialog)
        zoomDialog->releaseImageList(filmSlicer);
    delete filmSlicer;
    filmSlicer = nullptr;
}

void FilmPrinterPage::startAsyncLoadSeries(const QString& seriesId)
{
    DataManager* manager = DataManager::instance();
    if (!manager || seriesId.isEmpty())
        return;
    if (loadingInProgress) {
        // The stopped run's queued results carry its (now stale) id: they are dropped and freed
        // when they arrive.
        if (loadWorker)
            loadWorker->stopLoading();
        // The id may still be the worker's current one if this method returns early below. The
        // cleared flag then keeps late results of the stopped run out of the film.
        loadingInProgress = false;
    }
    // The thumbnail load belongs to the film that is about to be replaced, so it is stopped before
    // the list is freed.
    stopThumbnailLoad();

    QList<Images> images = manager->getImagesList(seriesId);
    if (images.isEmpty())
        images = manager->getTempImagesList(seriesId);
    // The film is released only after this check, so a series without images leaves the film shown
    // as it is.
    if (images.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("未找到该序列的图像数据"));
        return;
    }

    releaseFilmList();
    // Order mode belongs to the earlier film. Layout and toolbar each keep their own state and
    // have to be switched off together.
    if (layoutManager && layoutManager->isAdjustOrderMode())
        layoutManager->setAdjustOrderMode(false);
    if (toolbar)
        toolbar->setAdjustOrderMode(false);

    // The new list is given to the layout while still empty. onImageLoaded then appends to this
    // same list, one image at a time.
    filmSlicer = new DBSlicer();
    if (layoutManager) {
        layoutManager->loadDatasets(filmSlicer);
        // The new film starts on its first page, whichever page the earlier one showed.
        layoutManager->setCurrentPageIndex(0);
        layoutManager->setCurrentStartIndex(0);
    }

    QList<QString> tasks;
    // Entries without a path are left out before counting, so expectedImageCount and the strip's
    // placeholders match the tasks actually given to the worker.
    for (const Images& image : std::as_const(images))
        if (!image.filePath.isEmpty())
            tasks.append(image.filePath);
    // The earlier film is already gone at this point, so the strip has to be emptied too before
    // the user is told.
    if (tasks.isEmpty()) {
        if (thumbnailStrip)
            thumbnailStrip->clearThumbnails();
        updatePageDisplay();
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("没有有效的图像路径"));
        return;
    }

    // All of this has to be in place before the worker starts: onImageLoaded rejects images while
    // the flag is false or when their index is not below expectedImageCount.
    loadingInProgress = true;
    expectedImageCount = int(tasks.size());
    loadedImageCount = 0;
    currentPageNumber = 1;
    loadSkipped.clear();
    if (toolbar)
        toolbar->setPrintEnabled(false);
    // One placeholder per task, filled from the front as images arrive. Those left over are cut
    // off in onAllImagesLoaded.
    if (thumbnailStrip)
        thumbnailStrip->reserveThumbnails(expectedImageCount);
    updatePageDisplay();
    // The tasks must be set before the signal that starts the worker.
    loadWorker->setTasks(tasks);
    Q_EMIT startLoadingRequested(4);
}

// Tells results of the running load from those an earlier one left in the event queue. If the
// worker is at load 4, an image marked 3 is refused.
bool FilmPrinterPage::isCurrentLoad(int loadId) const
{
    return loadWorker && loadId == loadWorker->currentLoadId();
}

void FilmPrinterPage::onImageLoaded(int loadId, int index, DBDataset* dataset)
{
    // The image belongs to this page from the moment it arrives, so each refusal has to delete it.
    // Once appended it belongs to the film list.
    if (!isCurrentLoad(loadId) || !loadingInProgress || index < 0 || index >= expectedImageCount || !filmSlicer) {
        delete dataset;
        return;
    }
    // The image's place in the film: the images arrive in task order, unreadable files left
    // out, so the film position is the number appended before it. Strip, view refresh and page
    // miniature all go by that position, so the strip shows what the film holds.
    const int position = filmSlicer->GetSlicerNum();
    filmSlicer->AddSlicer(dataset);
    ++loadedImageCount;
    // The new image may open a new page, so the pages are rebuilt before the scroll range, the
    // page display and the page lookup below.
    if (layoutManager)
        layoutManager->rebuildAllPages();
    if (thumbnailStrip) {
        const QPixmap pixmap = renderFilmThumbnail(dataset);
        // If no picture could be made, the placeholder stays and the image itself remains in the
        // film.
        if (!pixmap.isNull())
            thumbnailStrip->updateThumbnail(position, pixmap);
    }
    if (layoutManager)
        layoutManager->refreshScrollBarRange();
    updatePageDisplay();
    if (layoutManager) {
        const int start = layoutManager->getCurrentStartIndex();
        const int shown = layoutManager->getPageCapacity(layoutManager->getCurrentPageIndex());
        // The views are redrawn only if the image falls on the page shown. With start 4 and a
        // capacity of 4 that is positions 4 to 7; for others a redraw would cost time and change
        // nothing visible.
        if (position >= start && position < start + shown)
            layoutManager->refreshCurrentViews();
    }
    if (layoutManager && pageNavigator && thumbnailStrip) {
        const int page = layoutManager->findPageIndexByImageIndex(position);
        if (page >= 0) {
            const QPixmap miniature = generatePageThumbnail(page);
            if (!miniature.isNull())
                pageNavigator->updatePageThumbnail(page, miniature);
        }
    }
}

void FilmPrinterPage::onPriorityImagesLoaded(int loadId)
{
    if (!isCurrentLoad(loadId) || !loadingInProgress)
        return;
    // An intermediate refresh: the load goes on afterwards, so loadingInProgress is left as it is.
    if (layoutManager) {
        layoutManager->refreshScrollBarRange();
        layoutManager->refreshCurrentViews();
    }
    updatePageDisplay();
}

void FilmPrinterPage::onLoadingProgressChanged(int loadId, int loaded, int total)
{
    Q_UNUSED(loaded);
    Q_UNUSED(total);
    if (!isCurrentLoad(loadId) || !loadingInProgress)
        return;
    updatePageDisplay();
}

void FilmPrinterPage::onLoadingStatusChanged(int loadId, bool isLoading)
{
    if (!isCurrentLoad(loadId))
        return;
    // The end status allows printing but does not clear the flag. onAllImagesLoaded does that, and
    // executeLocalPrint refuses until it has.
    if (isLoading)
        loadingInProgress = true;
    else if (toolbar)
        toolbar->setPrintEnabled(true);
}

void FilmPrinterPage::onLoadingError(int loadId, const QString& error)
{
    if (!isCurrentLoad(loadId) || !loadingInProgress)
        return;
    // Collected and not shown at once, so that a load with many unreadable files ends in one
    // message instead of a box for each.
    loadSkipped.append(error);
    qDebug() << "FilmPrinterPage: Image left out:" << error;
}

void FilmPrinterPage::onAllImagesLoaded(int loadId)
{
    if (!isCurrentLoad(loadId) || !loadingInProgress)
        return;
    // Cleared before anything else, so a repeated notification for the same load stops at the
    // check above.
    loadingInProgress = false;
    if (toolbar)
        toolbar->setPrintEnabled(true);
    if (layoutManager)
        layoutManager->rebuildAllPages();
    // Placeholders reserved for files that could not be read are at the end: the strip ends
    // with the film.
    const int filmCount = filmSlicer ? filmSlicer->GetSlicerNum() : 0;
    // With 20 tasks and 2 unreadable files the film holds 18 images, so two placeholders are
    // removed from index 18 on.
    if (thumbnailStrip && thumbnailStrip->getThumbnailCount() > filmCount)
        thumbnailStrip->removeThumbnails(filmCount, thumbnailStrip->getThumbnailCount() - filmCount);
    updatePageDisplay();
    highlightCurrentPage();
    updatePageNavigatorThumbnails();
    qDebug() << "FilmPrinterPage: All images loaded. Total:" << loadedImageCount;
    // The finished load's list is kept for the report, and the collecting one is emptied for the
    // next load.
    lastLoadSkipped = loadSkipped;
    loadSkipped.clear();
    reportSkippedFiles();
}

void FilmPrinterPage::reportSkippedFiles()
{
    if (lastLoadSkipped.isEmpty())
        return;
    QStringList names;
    for (int i = 0; i < lastLoadSkipped.size() && i < kNamedSkippedFiles; ++i)
        names << lastLoadSkipped.at(i);
    // With 12 files left out, ten are named and this line counts the other 2. The headline below
    // gives the full number.
    if (lastLoadSkipped.size() > kNamedSkippedFiles)
        names << QStringLiteral("……（另有 %1 个）").arg(lastLoadSkipped.size() - kNamedSkippedFiles);
    // Not modal: the film is usable meanwhile, and the box says once what it lacks.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"),
                                QStringLiteral("%1 个图像文件无法读取，未加入胶片：").arg(lastLoadSkipped.size()),
                                QMessageBox::Ok, this);
    box->setInformativeText(names.join(QLatin1Char('\n')));
    box->setObjectName(QStringLiteral("filmSkippedFilesBox"));
    // No code waits for the box, so it has to free itself when closed. If the page goes first, it
    // frees the box as its parent.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void FilmPrinterPage::setUIEnabledDuringLoading(bool enabled)
{
    if (toolbar)
        toolbar->setPrintEnabled(enabled);
}

void FilmPrinterPage::onStudySelected(QString studyId)
{
    if (seriesSelectionArea) {
        // The remembered series is passed on only together with the study it was noted for; for
        // another study it would not fit.
        const bool initial = studyListPanel && studyId == studyListPanel->getInitialStudyId()
                             && !initialSeriesId.isEmpty();
        seriesSelectionArea->loadStudy(studyId, initial ? initialSeriesId : QString());
    }
    qDebug() << "FilmPrinterPage: Study selected:" << studyId;
}

void FilmPrinterPage::setInitialStudyAndSeriesIfNeeded()
{
    // The first source wins: once a study is noted, images added from others leave it alone until
    // onAllImagesCleared empties it.
    if (!studyListPanel || !studyListPanel->getInitialStudyId().isEmpty())
        return;
    const QString seriesId = seriesSelectionArea ? seriesSelectionArea->getCurrentSeriesId() : QString();
    const QString studyId = seriesSelectionArea ? seriesSelectionArea->getStudyId() : QString();
    if (!studyId.isEmpty())
        studyListPanel->setInitialStudy(studyId);
    if (!seriesId.isEmpty())
        initialSeriesId = seriesId;
}

// Replaces the film with a ready-made list and takes ownership of it, as releaseFilmList deletes
// it later on.
void FilmPrinterPage::loadDatasets(DBSlicer* slicer)
{
    // A running load would go on appending to the list that replaces its own.
    if (loadingInProgress) {
        if (loadWorker)
            loadWorker->stopLoading();
        loadingInProgress = false;
        // The stopped run can no longer do this through onAllImagesLoaded, which returns early
        // while the flag is false.
        if (toolbar)
            toolbar->setPrintEnabled(true);
    }
    // The same list may be passed in again, for example after a change to it. It must not be freed
    // then, as it is about to be shown.
    if (filmSlicer && filmSlicer != slicer)
        releaseFilmList();
    if (layoutManager && layoutManager->isAdjustOrderMode())
        layoutManager->setAdjustOrderMode(false);
    if (toolbar)
        toolbar->setAdjustOrderMode(false);
    filmSlicer = slicer;
    if (layoutManager) {
        layoutManager->loadDatasets(slicer);
        layoutManager->setCurrentPageIndex(0);
        layoutManager->setCurrentStartIndex(0);
    }
    currentPageNumber = 1;
    updatePageDisplay();
    startAsyncThumbnailLoad();
    if (studyListPanel)
        studyListPanel->refreshStudyList();
}

void FilmPrinterPage::loadDatasetsFromDataManager()
{
    DataManager* manager = DataManager::instance();
    if (!manager)
        return;
    const QList<Series> seriesList = manager->getSeriesList();
    // Only the first series of the list becomes the film; the others can be reached through the
    // study panel and the picker.
    if (!seriesList.isEmpty())
        loadSeries(seriesList.first().seriesId);
    else
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("本地数据库中没有可用的序列"));
}
