/*
 * Keeps the application's pages in one stacked widget and moves the user between them. The data,
 * 2D and film pages are built once in the constructor and reused, while each 3D opening with files
 * gets a new page that is discarded on return. Requests from the data page run directly; those
 * from the other pages and the tool bar wait for the event loop. Each opening method makes its
 * page current before starting the load.
 */
#include "ViewerHostWindow.h"

#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "film/FilmPrinterPage.h"
#include "foundation/GlobalStyles.h"
#include "viewer2d/Viewer2DPage.h"
#include "viewer3d/Viewer3DPage.h"

#include <QAction>
#include <QStackedWidget>
#include <QToolBar>

ViewerHostWindow::ViewerHostWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Zerova"));
    m_pages = new QStackedWidget(this);
    m_dataPage = new DataManagementPage(DataManager::instance(), m_pages);
    // The first page added to a stacked widget becomes its current one, so the window starts here.
    m_pages->addWidget(m_dataPage);
    setCentralWidget(m_pages);
    connect(m_dataPage, &DataManagementPage::switchTo3DViewerPageWithData, this, &ViewerHostWindow::open3DViewer);
    connect(m_dataPage, &DataManagementPage::open2DViewerRequested, this, &ViewerHostWindow::open2DViewer);
    m_viewer2DPage = new Viewer2DPage(m_pages);
    m_pages->addWidget(m_viewer2DPage);
    // Queued: the page emits these from inside its own handlers.
    connect(m_viewer2DPage, &Viewer2DPage::switchToDataManagementPage, this, &ViewerHostWindow::returnToDataPage,
            Qt::QueuedConnection);
    connect(m_viewer2DPage, &Viewer2DPage::switchTo3DViewPage, this, &ViewerHostWindow::open3DViewer,
            Qt::QueuedConnection);
    m_filmPage = new FilmPrinterPage(m_pages);
    m_pages->addWidget(m_filmPage);
    connect(m_dataPage, &DataManagementPage::openFilmPrinterRequested, this, &ViewerHostWindow::openFilmPrinter);
    connect(m_filmPage, &FilmPrinterPage::switchToDataManagementPage, this, &ViewerHostWindow::returnToDataPage,
            Qt::QueuedConnection);

    auto* pagesBar = addToolBar(QStringLiteral("页面"));
    pagesBar->setMovable(false);
    pagesBar->setStyleSheet(QStringLiteral("QToolBar { background-color: %1; border: none; spacing: 4px; }"
                                           "QToolButton { color: white; padding: 4px 12px; }"
                                           "QToolButton:disabled { color: rgb(120, 120, 120); }")
                                .arg(GlobalStyles::COLOR_BG_SIDEBAR));
    m_dataPageAction = pagesBar->addAction(QStringLiteral("数据管理"));
    // Set by hand because the handler below is connected after the pages are added and sees only
    // later changes.
    m_dataPageAction->setEnabled(false);
    // Queued as the page's own requests: the 3D page may be inside one of its handlers.
    connect(m_dataPageAction, &QAction::triggered, this, &ViewerHostWindow::returnToDataPage, Qt::QueuedConnection);
    connect(m_pages, &QStackedWidget::currentChanged, this,
            [this] { m_dataPageAction->setEnabled(m_pages->currentWidget() != m_dataPage); });
}

ViewerHostWindow::~ViewerHostWindow()
{
    // The 3D page stops its load and releases its plug-ins before the data page goes; the 2D
    // page stops and joins its loads.
    delete m_viewerPage.data();
    delete m_viewer2DPage;
    // The film page stops and joins its loader.
    delete m_filmPage;
}

QWidget* ViewerHostWindow::currentPage() const
{
    return m_pages->currentWidget();
}

void ViewerHostWindow::open3DViewer(const QStringList& files)
{
    // An empty list leaves the current page and any open 3D page untouched.
    if (files.isEmpty())
        return;
    // The old page stays in the stack until the event loop deletes it; the pointer moves on to the
    // new page at once.
    if (m_viewerPage)
        m_viewerPage->deleteLater();
    m_viewerPage = new Viewer3DPage(m_pages);
    m_pages->addWidget(m_viewerPage);
    // Queued: the page emits these from inside its own handlers, so it is deleted afterwards.
    connect(m_viewerPage, &Viewer3DPage::switchToDataManagementPage, this, &ViewerHostWindow::returnToDataPage,
            Qt::QueuedConnection);
    connect(m_viewerPage, &Viewer3DPage::requestReturn, this, &ViewerHostWindow::returnToDataPage,
            Qt::QueuedConnection);
    m_pages->setCurrentWidget(m_viewerPage);
    // Should the load ask to return at once, the queued connections let this call finish first.
    m_viewerPage->loadVolumeData(files);
}

void ViewerHostWindow::open2DViewer(const QString& seriesId)
{
    m_pages->setCurrentWidget(m_viewer2DPage);
    m_viewer2DPage->loadSeries(seriesId);
}

void ViewerHostWindow::openFilmPrinter(const QString& seriesId)
{
    m_pages->setCurrentWidget(m_filmPage);
    m_filmPage->loadSeries(seriesId);
}

void ViewerHostWindow::returnToDataPage()
{
    // Switching before the deletion keeps the stack from having to pick another page itself when
    // the 3D page goes.
    m_pages->setCurrentWidget(m_dataPage);
    if (m_viewerPage)
        m_viewerPage->deleteLater();
    // The pointer would otherwise turn null only at the actual deletion; cleared now, a second
    // return request finds nothing to delete.
    m_viewerPage.clear();
}
