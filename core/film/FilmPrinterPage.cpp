// Interim body of the film printer page: the interface only.
#include "FilmPrinterPage.h"

#include "data/DBSlicer.h"

#include <QPrinter>

FilmPrinterPage::FilmPrinterPage(QWidget* parent)
    : QWidget(parent)
{
}

FilmPrinterPage::~FilmPrinterPage() = default;

void FilmPrinterPage::loadSeries(const QString&)
{
}

void FilmPrinterPage::loadDatasets(DBSlicer*)
{
}

void FilmPrinterPage::loadDatasetsFromDataManager()
{
}

void FilmPrinterPage::setViewMode(FilmPrinterPage::ViewMode)
{
}

void FilmPrinterPage::togglePreviewExpanded()
{
}

void FilmPrinterPage::toggleSeriesSelectionMode()
{
}

void FilmPrinterPage::setPrinterList(const QList<QString>&)
{
}

void FilmPrinterPage::onLayoutChanged(int, int)
{
}

void FilmPrinterPage::onFilmSizeChanged(FilmSize, bool)
{
}

void FilmPrinterPage::onLocalPrintRequested()
{
}

void FilmPrinterPage::onRemotePrintRequested(QString)
{
}

void FilmPrinterPage::onConfigPrinterRequested()
{
}

void FilmPrinterPage::onShowTitleChanged(bool)
{
}

void FilmPrinterPage::onInversionChanged(bool)
{
}

void FilmPrinterPage::onResetRequested()
{
}

void FilmPrinterPage::onExitRequested()
{
}

void FilmPrinterPage::onAdjustOrderModeChanged(bool)
{
}

void FilmPrinterPage::onWindowChanged(double, double)
{
}

void FilmPrinterPage::onApplyWindowToAllRequested()
{
}

void FilmPrinterPage::onPreviewRequested()
{
}

void FilmPrinterPage::onPrintPreviewPaintRequested(QPrinter*)
{
}

void FilmPrinterPage::onPageChanged(int)
{
}

void FilmPrinterPage::onStartIndexChanged(int)
{
}

void FilmPrinterPage::onViewActivated(SlicerView*)
{
}

void FilmPrinterPage::onImageOrderChanged(int, int)
{
}

void FilmPrinterPage::onImageDeleted(int)
{
}

void FilmPrinterPage::onImageInserted(int, const QPixmap&)
{
}

void FilmPrinterPage::onViewDoubleClicked(SlicerView*)
{
}

void FilmPrinterPage::onSelectionChanged(int)
{
}

void FilmPrinterPage::onAllImagesCleared()
{
}

void FilmPrinterPage::onClearCurrentPageRequested()
{
}

void FilmPrinterPage::onClearAllImagesRequested()
{
}

void FilmPrinterPage::onDeletePageRequested(int)
{
}

void FilmPrinterPage::onMovePageRequested(int, int)
{
}

void FilmPrinterPage::onImageLoaded(int, int, DBDataset*)
{
}

void FilmPrinterPage::onPriorityImagesLoaded(int)
{
}

void FilmPrinterPage::onAllImagesLoaded(int)
{
}

void FilmPrinterPage::onLoadingProgressChanged(int, int, int)
{
}

void FilmPrinterPage::onLoadingStatusChanged(int, bool)
{
}

void FilmPrinterPage::onLoadingError(int, const QString&)
{
}

void FilmPrinterPage::onThumbnailLoadBatch()
{
}

void FilmPrinterPage::onStudySelected(QString)
{
}

void FilmPrinterPage::onSwitchToPreviewModeRequested()
{
}

void FilmPrinterPage::onBatchAddImagesRequested(QList<DBDataset*>)
{
}

void FilmPrinterPage::onSeriesSelectionCountChanged(int)
{
}

void FilmPrinterPage::onAddAllImagesRequested()
{
}

void FilmPrinterPage::onAddWithSkipRequested(int)
{
}

void FilmPrinterPage::onSeriesDragStarted(int, const QPixmap&)
{
}

void FilmPrinterPage::onSeriesDragMoved(const QPoint&)
{
}

void FilmPrinterPage::onSeriesDragDropped(const QPoint&, DBDataset*)
{
}

void FilmPrinterPage::setupUI()
{
}

void FilmPrinterPage::setupConnections()
{
}

void FilmPrinterPage::applyViewMode(ViewMode)
{
}

void FilmPrinterPage::initAsyncLoader()
{
}

void FilmPrinterPage::cleanupAsyncLoader()
{
}

void FilmPrinterPage::startAsyncLoadSeries(const QString&)
{
}

void FilmPrinterPage::setInitialStudyAndSeriesIfNeeded()
{
}

void FilmPrinterPage::setUIEnabledDuringLoading(bool)
{
}

bool FilmPrinterPage::isCurrentLoad(int) const
{
    return false;
}

void FilmPrinterPage::releaseFilmList()
{
}

void FilmPrinterPage::reportSkippedFiles()
{
}

void FilmPrinterPage::updatePageDisplay()
{
}

void FilmPrinterPage::switchToPage(int)
{
}

int FilmPrinterPage::calculateTotalPages() const
{
    return 0;
}

void FilmPrinterPage::highlightCurrentPage()
{
}

void FilmPrinterPage::highlightPage(int)
{
}

QPixmap FilmPrinterPage::generatePageThumbnail(int)
{
    return {};
}

QPixmap FilmPrinterPage::generateSingleThumbnail(DBDataset*, int, int)
{
    return {};
}

QPixmap FilmPrinterPage::renderFilmThumbnail(DBDataset*)
{
    return {};
}

void FilmPrinterPage::schedulePageThumbnailUpdate(int)
{
}

void FilmPrinterPage::updatePageNavigatorThumbnails()
{
}

void FilmPrinterPage::onPageThumbnailTick()
{
}

void FilmPrinterPage::startAsyncThumbnailLoad()
{
}

void FilmPrinterPage::processThumbnailBatch()
{
}

void FilmPrinterPage::stopThumbnailLoad()
{
}

void FilmPrinterPage::updateThumbnailStrip()
{
}

void FilmPrinterPage::setupThumbnailStrip()
{
}

int FilmPrinterPage::pageOfImage(int) const
{
    return 0;
}

void FilmPrinterPage::insertImageToLayout(DBDataset*, int)
{
}

void FilmPrinterPage::appendImage(DBDataset*)
{
}

bool FilmPrinterPage::isImageAlreadyInLayout(DBDataset*)
{
    return false;
}

bool FilmPrinterPage::showDuplicateConfirmDialog()
{
    return false;
}

bool FilmPrinterPage::showBatchDuplicateConfirmDialog(int, int)
{
    return false;
}

bool FilmPrinterPage::addImageList(const QList<DBDataset*>&)
{
    return false;
}

void FilmPrinterPage::onThumbnailDoubleClicked(int)
{
}

void FilmPrinterPage::onThumbnailMoveImageRequested(int, int)
{
}

void FilmPrinterPage::onThumbnailDragStarted(int)
{
}

void FilmPrinterPage::onThumbnailDragMoved(const QPoint&, int)
{
}

void FilmPrinterPage::onThumbnailDragDropped(const QPoint&, int)
{
}

void FilmPrinterPage::handleCrossPageDrop(int, int)
{
}

void FilmPrinterPage::loadPrinterConfig()
{
}

void FilmPrinterPage::executeLocalPrint()
{
}

void FilmPrinterPage::executeRemotePrint(const QString&)
{
}

void FilmPrinterPage::renderLocalPrint(QPaintDevice*, const QList<PrintImageInfo>&) const
{
}
