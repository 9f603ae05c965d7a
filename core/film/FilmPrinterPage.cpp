// FilmPrinterPage: structure, view modes, connections and the loader thread.
#include "FilmPrinterPage.h"

#include "FilmDragPreviewWindow.h"
#include "FilmImageLoadWorker.h"
#include "FilmImageZoomDialog.h"
#include "FilmLayoutManager.h"
#include "FilmPageNavigator.h"
#include "FilmPrintConfigDialog.h"
#include "FilmPrintToolbar.h"
#include "FilmSeriesSelectionArea.h"
#include "FilmStudyListPanel.h"
#include "FilmThumbnailStrip.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "foundation/GlobalStyles.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

// The order of calls matters. setupUI creates the child widgets that setupConnections passes to
// connect, and the last lines drive those same children directly. The loader thread is launched
// from initAsyncLoader, once the page's slots have their widgets to work on.
FilmPrinterPage::FilmPrinterPage(QWidget* parent)
    : QWidget(parent)
{
    // A plain QWidget subclass does not paint the background-color of its style sheet by itself;
    // without this attribute the colour set in setupUI would not show on the page.
    setAttribute(Qt::WA_StyledBackground);
    setupUI();
    setupConnections();
    loadPrinterConfig();
    initAsyncLoader();

    // Repeating timer: once started it calls onPageThumbnailTick about 20 times a second (1000 /
    // 50) until something stops it. Creating it here does not start it.
    pageThumbnailTimer = new QTimer(this);
    pageThumbnailTimer->setSingleShot(false);
    pageThumbnailTimer->setInterval(50);
    connect(pageThumbnailTimer, &QTimer::timeout, this, &FilmPrinterPage::onPageThumbnailTick);

    // window() is evaluated now, so the preview is handed the top-level widget the page has at
    // construction. For a page built without a parent that is the page itself.
    dragPreview = new FilmDragPreviewWindow(window());

    // The look of the preview mode, set directly (the mode is already the current one).
    studyListPanel->setCollapsed(true, true);
    // These calls match what applyViewMode(PreviewMode) does. Going through setViewMode would
    // change nothing, since it returns early when the requested mode equals viewMode.
    seriesSelectionArea->hide();
    thumbnailStrip->show();
}

// Teardown runs from producer to data: first the worker, then its queued results, then thumbnail
// loading and its timer, and the film list last. Keep releaseFilmList at the end, so that slots
// run by the flush still find the list in place.
FilmPrinterPage::~FilmPrinterPage()
{
    // Comes before the flush below so that results the worker posts while it is winding down are
    // already in the queue when the queue is emptied.
    cleanupAsyncLoader();
    // Results still queued to the page carry datasets nobody else will free: take them now,
    // as results of no current load.
    loadingInProgress = false;
    // Runs the page's pending queued slot calls immediately, on this thread. It has to happen
    // inside the destructor body: afterwards the members are destroyed, and QObject discards
    // events still pending for the page, along with the pointers they carry.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    stopThumbnailLoad();
    if (pageThumbnailTimer)
        pageThumbnailTimer->stop();
    // The drag preview belongs to the top-level window, which may outlive the page.
    delete dragPreview.data();
    releaseFilmList();
}

FilmDragPreviewWindow* FilmPrinterPage::dragPreviewWindow() const
{
    return dragPreview.data();
}

// Builds four columns from left to right: toolbar, centre, series picker, study list. The centre
// stacks the page navigator and layout area above the thumbnail strip. Widgets are created with a
// parent, so Qt's parent-child ownership frees them with the page.
void FilmPrinterPage::setupUI()
{
    // The sheet cascades to the child widgets. The first rule would also give labels an opaque
    // dark box, which the QLabel rule undoes. %2 occurs twice and both places take the second
    // argument.
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }"
                                 "QLabel { background-color: transparent; }"
                                 "QGroupBox { background-color: %2; }"
                                 "QTabWidget::pane { background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));
    auto* mainLayout = new QHBoxLayout(this);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    const GlobalStyles::Resolution resolution = GlobalStyles::ScaleManager::getResolutionType();
    // Widths are 400 for ultra HD, 300 for full HD and 220 for every other resolution type,
    // RES_LOW included. The scroll area and the toolbar share this value.
    const int sideWidth = resolution == GlobalStyles::RES_ULTRA_HD ? 400
                          : resolution == GlobalStyles::RES_FULL_HD ? 300
                                                                    : 220;
    // Stays null except on RES_LOW. The later tests of this pointer decide the toolbar's parent
    // and which widget goes into the main layout.
    QScrollArea* toolbarScroll = nullptr;
    if (resolution == GlobalStyles::RES_LOW) {
        toolbarScroll = new QScrollArea(this);
        // Lets the scroll area size the toolbar to its viewport; when the toolbar's minimum height
        // exceeds the viewport, the vertical bar appears instead of the controls being squeezed.
        toolbarScroll->setWidgetResizable(true);
        toolbarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        toolbarScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        toolbarScroll->setFixedWidth(sideWidth);
        toolbarScroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        toolbarScroll->setStyleSheet(
            QStringLiteral("QScrollArea { background-color: transparent; border: none; }"
                           "QScrollBar:vertical { background-color: %1; width: 10px; border-radius: 5px; }"
                           "QScrollBar::handle:vertical { background-color: %2; border-radius: 5px; min-height: 30px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
                .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT));
    }
    // The cast gives both branches of the conditional a common type: QScrollArea* and the page's
    // own pointer do not convert to each other, but both convert to QWidget*.
    toolbar = new FilmPrintToolbar(toolbarScroll ? static_cast<QWidget*>(toolbarScroll) : this);
    toolbar->setFixedWidth(sideWidth);
    toolbar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // setWidget passes ownership of the toolbar to the scroll area, so the toolbar must not be
    // added to the main layout as well; below, the scroll area is added in its place.
    if (toolbarScroll)
        toolbarScroll->setWidget(toolbar);

    auto* centre = new QWidget(this);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setSpacing(0);
    centreLayout->setContentsMargins(0, 0, 0, 0);

    auto* upperRow = new QWidget(centre);
    auto* upperLayout = new QHBoxLayout(upperRow);
    upperLayout->setSpacing(0);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    pageNavigator = new FilmPageNavigator(upperRow);
    pageNavigator->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    layoutManager = new FilmLayoutManager(upperRow);
    layoutManager->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    upperLayout->addWidget(pageNavigator, 0);
    // Stretch 1 against the navigator's 0: extra width goes to the film cells while the navigator
    // keeps its own width.
    upperLayout->addWidget(layoutManager, 1);

    thumbnailStrip = new FilmThumbnailStrip(centre);
    thumbnailStrip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The upper row takes the spare height. When the strip is hidden, as in PreviewExpandedMode,
    // its height goes to the film as well.
    centreLayout->addWidget(upperRow, 1);
    centreLayout->addWidget(thumbnailStrip, 0);

    seriesSelectionArea = new FilmSeriesSelectionArea(this);
    seriesSelectionArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // With a Fixed policy the width follows the size hint, held between these bounds: a hint of
    // 300 gives 330, and one of 400 gives 350.
    seriesSelectionArea->setMinimumWidth(330);
    seriesSelectionArea->setMaximumWidth(350);
    seriesSelectionArea->hide();

    studyListPanel = new FilmStudyListPanel(this);
    studyListPanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    // Adds the outermost toolbar widget: the scroll area if there is one, otherwise the toolbar
    // itself.
    mainLayout->addWidget(toolbarScroll ? static_cast<QWidget*>(toolbarScroll) : toolbar, 0);
    mainLayout->addWidget(centre, 1);
    mainLayout->addWidget(seriesSelectionArea, 0);
    mainLayout->addWidget(studyListPanel, 0);
    mainLayout->setStretch(0, 0);
    mainLayout->setStretch(1, 1);
}

// Wires the children to the page and to each other. Sender and receiver live on the GUI thread, so
// these connections are direct: a slot has finished by the time the emitting call returns.
// Feedback into the toolbar does not loop, because the setters used here are silent.
void FilmPrinterPage::setupConnections()
{
    // Toolbar.
    connect(toolbar, &FilmPrintToolbar::filmSizeChanged, this, &FilmPrinterPage::onFilmSizeChanged);
    connect(toolbar, &FilmPrintToolbar::localPrintRequested, this, &FilmPrinterPage::onLocalPrintRequested);
    connect(toolbar, &FilmPrintToolbar::remotePrintRequested, this, &FilmPrinterPage::onRemotePrintRequested);
    connect(toolbar, &FilmPrintToolbar::configPrinterRequested, this, &FilmPrinterPage::onConfigPrinterRequested);
    connect(toolbar, &FilmPrintToolbar::showTitleChanged, this, &FilmPrinterPage::onShowTitleChanged);
    connect(toolbar, &FilmPrintToolbar::inversionChanged, this, &FilmPrinterPage::onInversionChanged);
    connect(toolbar, &FilmPrintToolbar::resetRequested, this, &FilmPrinterPage::onResetRequested);
    connect(toolbar, &FilmPrintToolbar::exitRequested, this, &FilmPrinterPage::onExitRequested);
    connect(toolbar, &FilmPrintToolbar::adjustOrderModeChanged, this, &FilmPrinterPage::onAdjustOrderModeChanged);
    connect(toolbar, &FilmPrintToolbar::windowChanged, this, &FilmPrinterPage::onWindowChanged);
    connect(toolbar, &FilmPrintToolbar::applyWindowToAllRequested, this,
            &FilmPrinterPage::onApplyWindowToAllRequested);
    connect(toolbar, &FilmPrintToolbar::previewRequested, this, &FilmPrinterPage::onPreviewRequested);
    connect(toolbar, &FilmPrintToolbar::clearAllRequested, this, &FilmPrinterPage::onClearAllImagesRequested);
    connect(toolbar, &FilmPrintToolbar::pageChanged, this, &FilmPrinterPage::onPageChanged);
    // The choice goes to the layout manager, and its own layoutFormatChanged, handled further
    // down, brings the format back to the toolbar. A format set elsewhere therefore reaches the
    // combo by the same route.
    connect(toolbar, &FilmPrintToolbar::layoutFormatChanged, this,
            [this](const QString& format) { layoutManager->setLayoutFormat(format); });
    connect(toolbar, &FilmPrintToolbar::applyToAllRequested, this,
            [this](const QString& format) { layoutManager->applyLayoutToAllPages(format); });

    // Layout area.
    connect(layoutManager, &FilmLayoutManager::viewActivated, this, &FilmPrinterPage::onViewActivated);
    connect(layoutManager, &FilmLayoutManager::startIndexChanged, this, &FilmPrinterPage::onStartIndexChanged);
    connect(layoutManager, &FilmLayoutManager::imageOrderChanged, this, &FilmPrinterPage::onImageOrderChanged);
    connect(layoutManager, &FilmLayoutManager::imageDeleted, this, &FilmPrinterPage::onImageDeleted);
    connect(layoutManager, &FilmLayoutManager::imageInserted, this, &FilmPrinterPage::onImageInserted);
    connect(layoutManager, &FilmLayoutManager::viewDoubleClicked, this, &FilmPrinterPage::onViewDoubleClicked);
    // The toolbar ignores page numbers above its total, so a new count must arrive before an index
    // that relies on it. With a total of 1, setCurrentPage(2) is dropped unless setTotalPages(2)
    // came first.
    connect(layoutManager, &FilmLayoutManager::pageCountChanged, this, [this](int count) {
        toolbar->setTotalPages(count);
        pageNavigator->setPageCount(count);
    });
    // Converts between two numberings: the layout manager and navigator count pages from 0, while
    // currentPageNumber and the toolbar count from 1. Index 2 is stored and shown as page 3, but
    // goes to the navigator and highlightPage as 2.
    connect(layoutManager, &FilmLayoutManager::pageIndexChanged, this, [this](int pageIndex) {
        currentPageNumber = pageIndex + 1;
        toolbar->setCurrentPage(currentPageNumber);
        pageNavigator->setCurrentPage(pageIndex);
        highlightPage(pageIndex);
    });
    connect(layoutManager, &FilmLayoutManager::layoutFormatChanged, this, [this](const QString& format) {
        toolbar->setLayoutFormat(format);
        highlightCurrentPage();
        updatePageNavigatorThumbnails();
    });
    connect(layoutManager, &FilmLayoutManager::selectionChanged, this, &FilmPrinterPage::onSelectionChanged);
    connect(layoutManager, &FilmLayoutManager::allImagesCleared, this, &FilmPrinterPage::onAllImagesCleared);
    connect(layoutManager, &FilmLayoutManager::clearCurrentPageRequested, this,
            &FilmPrinterPage::onClearCurrentPageRequested);
    connect(layoutManager, &FilmLayoutManager::clearAllImagesRequested, this,
            &FilmPrinterPage::onClearAllImagesRequested);

    // Thumbnail strip.
    connect(thumbnailStrip, &FilmThumbnailStrip::thumbnailDoubleClicked, this,
            &FilmPrinterPage::onThumbnailDoubleClicked);
    connect(thumbnailStrip, &FilmThumbnailStrip::moveImageRequested, this,
            &FilmPrinterPage::onThumbnailMoveImageRequested);
    connect(thumbnailStrip, &FilmThumbnailStrip::dragStarted, this, &FilmPrinterPage::onThumbnailDragStarted);
    connect(thumbnailStrip, &FilmThumbnailStrip::dragMoved, this, &FilmPrinterPage::onThumbnailDragMoved);
    connect(thumbnailStrip, &FilmThumbnailStrip::dragDropped, this, &FilmPrinterPage::onThumbnailDragDropped);
    // Acts on expanding only: the current page's highlight is applied again when the strip opens,
    // and collapsing needs no work.
    connect(thumbnailStrip, &FilmThumbnailStrip::collapsedChanged, this, [this](bool collapsed) {
        if (!collapsed)
            highlightCurrentPage();
    });

    // Page navigator.
    connect(pageNavigator, &FilmPageNavigator::pageSelected, this,
            [this](int pageIndex) { switchToPage(pageIndex + 1); });
    connect(pageNavigator, &FilmPageNavigator::deletePageRequested, this, &FilmPrinterPage::onDeletePageRequested);
    connect(pageNavigator, &FilmPageNavigator::movePageRequested, this, &FilmPrinterPage::onMovePageRequested);

    // Study list.
    connect(studyListPanel, &FilmStudyListPanel::studySelected, this, &FilmPrinterPage::onStudySelected);
    connect(studyListPanel, &FilmStudyListPanel::switchToPreviewModeRequested, this,
            &FilmPrinterPage::onSwitchToPreviewModeRequested);
    // The panel's own collapse control also drives the view mode: opening the panel brings up the
    // series picker, and closing it returns to the normal preview, not the expanded one.
    connect(studyListPanel, &FilmStudyListPanel::collapsedChanged, this,
            [this](bool collapsed) { setViewMode(collapsed ? PreviewMode : SeriesSelectionMode); });
    connect(studyListPanel, &FilmStudyListPanel::initialStudyCleared, this, [this] { initialSeriesId.clear(); });

    // Series image picker.
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::batchAddRequested, this,
            &FilmPrinterPage::onBatchAddImagesRequested);
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::selectionCountChanged, this,
            &FilmPrinterPage::onSeriesSelectionCountChanged);
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::addAllRequested, this,
            &FilmPrinterPage::onAddAllImagesRequested);
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::addWithSkipRequested, this,
            &FilmPrinterPage::onAddWithSkipRequested);
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::imageDragStarted, this,
            &FilmPrinterPage::onSeriesDragStarted);
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::imageDragMoved, this,
            &FilmPrinterPage::onSeriesDragMoved);
    connect(seriesSelectionArea, &FilmSeriesSelectionArea::imageDragDropped, this,
            &FilmPrinterPage::onSeriesDragDropped);
}

// ---------------------------------------------------------------------------------------------
// View modes

void FilmPrinterPage::applyViewMode(ViewMode mode)
{
    // Touches widgets only and leaves viewMode to the callers. Each case sets all three widgets,
    // so the result does not depend on the mode being left.
    switch (mode) {
    case PreviewMode:
    case PreviewExpandedMode:
        studyListPanel->setCollapsed(true, true);
        seriesSelectionArea->hide();
        // The single difference between the two preview modes: the strip is visible in PreviewMode
        // and hidden in PreviewExpandedMode.
        thumbnailStrip->setVisible(mode == PreviewMode);
        break;
    case SeriesSelectionMode:
        studyListPanel->setCollapsed(false, true);
        seriesSelectionArea->show();
        thumbnailStrip->show();
        break;
    }
}

void FilmPrinterPage::setViewMode(ViewMode mode)
{
    if (mode == viewMode)
        return;
    // Stored before the widgets change. If collapsing or opening the study panel leads back here
    // through collapsedChanged with the same mode, the test above ends the call instead of
    // applying it twice.
    viewMode = mode;
    applyViewMode(mode);
    qDebug() << "FilmPrinterPage: View mode changed to" << int(mode);
}

// Anything other than PreviewExpandedMode leads to it, so from SeriesSelectionMode the first call
// gives the expanded preview and the second gives PreviewMode; the series picker does not come
// back.
void FilmPrinterPage::togglePreviewExpanded()
{
    setViewMode(viewMode == PreviewExpandedMode ? PreviewMode : PreviewExpandedMode);
}

// Leaving series selection ends in PreviewMode even if it was entered from PreviewExpandedMode, as
// the earlier mode is not remembered.
void FilmPrinterPage::toggleSeriesSelectionMode()
{
    setViewMode(viewMode == SeriesSelectionMode ? PreviewMode : SeriesSelectionMode);
}

// Also leaves PreviewExpandedMode, which brings the thumbnail strip back.
void FilmPrinterPage::onSwitchToPreviewModeRequested()
{
    if (viewMode == PreviewMode)
        return;
    viewMode = PreviewMode;
    applyViewMode(PreviewMode);
    qDebug() << "FilmPrinterPage: View mode changed to" << int(PreviewMode);
}

void FilmPrinterPage::onExitRequested()
{
    // The page does not hide or close itself; whoever is connected to this signal does the
    // switching.
    Q_EMIT switchToDataManagementPage();
}

// ---------------------------------------------------------------------------------------------
// Loader thread

void FilmPrinterPage::initAsyncLoader()
{
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread.
    loadWorker = new FilmImageLoadWorker();
    // The worker waits for its runs on the thread; they are asked for through startLoadingRequested.
    loader.begin<FilmImageLoadWorker>(loadWorker, nullptr, nullptr, 0);
    // Queued, so the slot runs on the page's thread when its event loop gets to it, not on the
    // worker's. Results wait as posted events of the page until then, which is what lets the
    // destructor collect them.
    connect(loadWorker, &FilmImageLoadWorker::imageLoaded, this, &FilmPrinterPage::onImageLoaded,
            Qt::QueuedConnection);
    connect(loadWorker, &FilmImageLoadWorker::priorityImagesLoaded, this, &FilmPrinterPage::onPriorityImagesLoaded,
            Qt::QueuedConnection);
    connect(loadWorker, &FilmImageLoadWorker::allImagesLoaded, this, &FilmPrinterPage::onAllImagesLoaded,
            Qt::QueuedConnection);
    connect(loadWorker, &FilmImageLoadWorker::progressChanged, this, &FilmPrinterPage::onLoadingProgressChanged,
            Qt::QueuedConnection);
    connect(loadWorker, &FilmImageLoadWorker::loadingStatusChanged, this, &FilmPrinterPage::onLoadingStatusChanged,
            Qt::QueuedConnection);
    connect(loadWorker, &FilmImageLoadWorker::errorOccurred, this, &FilmPrinterPage::onLoadingError,
            Qt::QueuedConnection);
    // The opposite direction: emitting startLoadingRequested returns at once, and startLoading
    // runs later on the thread the worker lives in. A direct call would load images on the GUI
    // thread.
    connect(this, &FilmPrinterPage::startLoadingRequested, loadWorker, &FilmImageLoadWorker::startLoading,
            Qt::QueuedConnection);
    // Launched after the connections are made, so no signal from the worker can be emitted before
    // its slot is attached.
    loader.launch();
}

void FilmPrinterPage::cleanupAsyncLoader()
{
    // The run is asked to stop and waited for; one still running then (a start request that was
    // queued may have begun a new run meanwhile) is logged and freed once it has ended.
    loadWorker = nullptr;
    // The page drops its pointer without deleting the worker, since freeing it is left to the
    // loader. The argument limits the wait, so the destructor cannot hang on a long load.
    loader.stop(3000);
}
