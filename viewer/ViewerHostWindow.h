// ViewerHostWindow: a lean host of the data, 2D and 3D pages that the page tests drive (the
// program itself runs ZerovaApp with its main window, core/app). It shows the
// data management page; opening a series in 2D there (a double click) shows the one 2D page and
// loads the series into it, whose exit leads back and whose 3D button opens the 3D page;
// opening a series in 3D there shows a new 3D page loading its files, and
// leaving that page (or a load that ends with nothing to show) returns to the data page. A
// tool bar takes the user back to the data page, since a 3D page without hosted modules has no
// exit of its own. Opening a series on film shows the one film printer page loading it; its
// exit leads back to the data page.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

class DataManagementPage;
class FilmPrinterPage;
class QAction;
class QStackedWidget;
class Viewer2DPage;
#include "viewer3d/Viewer3DPage.h"

class ViewerHostWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ViewerHostWindow(QWidget* parent = nullptr);
    ~ViewerHostWindow() override;

    DataManagementPage* dataPage() const { return m_dataPage; }
    Viewer3DPage* viewerPage() const { return m_viewerPage; }
    Viewer2DPage* viewer2DPage() const { return m_viewer2DPage; }
    FilmPrinterPage* filmPage() const { return m_filmPage; }
    QWidget* currentPage() const;
    QAction* dataPageAction() const { return m_dataPageAction; }

    void open3DViewer(const QStringList& files);
    void open2DViewer(const QString& seriesId);
    void openFilmPrinter(const QString& seriesId);
    void returnToDataPage();

private:
    QStackedWidget* m_pages = nullptr;
    DataManagementPage* m_dataPage = nullptr;
    Viewer2DPage* m_viewer2DPage = nullptr;
    FilmPrinterPage* m_filmPage = nullptr;
    QPointer<Viewer3DPage> m_viewerPage;
    QAction* m_dataPageAction = nullptr;
};
