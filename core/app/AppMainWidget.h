// AppMainWidget: the viewer's main window.
//
// A frameless top-level widget: a dark title bar (logo, seven navigation buttons, clock, close
// button) above a stack of seven pages: data management, network data, 2D viewer, 3D viewer,
// film printer, settings and about. Pages are entered through the buttons or through their
// own request signals; the buttons of pages other than data management and about are shown
// while their page was entered through a signal and hidden again by the page's return. The 3D
// page is made anew whenever it is entered with new files ("dicom3DFilePaths", an application
// property) and deleted whenever it is left, so it is appended after the about page then.
//
// The window has no system frame: a left press in the 4-pixel border or on the title bar asks
// the window system to resize or move it (startSystemResize/startSystemMove); where the window
// system refuses (no window manager), the window follows the mouse itself. It asks before the
// program is closed and before the film page is left.
//
// It creates the network transfer manager (published as the application property
// "dataTransferManager") and runs the network page's DICOM requests on worker threads, one
// thread per request (AppMainWidgetNetwork.cpp). Every request thread is kept until it finished
// and is waited for when the window goes; a thread is never terminated nor destroyed running. A
// study or series query result is shown only when it answers the latest request of its kind.
//
// GUI thread only.
#pragma once

#include "data/LoaderRun.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class AboutPage;
class DataManagementPage;
class DataTransferManager;
class DataTransferPage;
class FilmPrinterPage;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QThread;
class QTimer;
class QVBoxLayout;
class QueryStudiesWorker;
class SeriesQueryWorker;
class SettingsPage;
class Viewer2DPage;
class Viewer3DPage;

class ZEROVACORE_EXPORT AppMainWidget : public QWidget
{
    Q_OBJECT
public:
    enum ResizeRegion { None = 0, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

    explicit AppMainWidget(QWidget* parent = nullptr);
    ~AppMainWidget() override;

    // Window sizes for a primary screen of `screen` pixels.
    static QSize normalSizeFor(const QSize& screen);
    static QSize minimumSizeFor(const QSize& screen);
    static constexpr int kResizeBorder = 4;
    // The Windows hit-test code of a region (0 for None).
    static int hitTestCode(ResizeRegion region);
    static Qt::CursorShape cursorFor(ResizeRegion region);
    // The region of `pos` (window coordinates) in a window of `size`.
    static ResizeRegion regionAt(const QPoint& pos, const QSize& size);

    // For the host and tests: the pages and the frame's parts.
    QStackedWidget* pages() const { return pageStack; }
    QWidget* titleBarWidget() const { return titleBar; }
    QList<QPushButton*> navigationButtons() const;
    DataManagementPage* dataPage() const { return dataManagementPage; }
    DataTransferPage* networkPage() const { return dataTransferPage; }
    Viewer2DPage* viewer2D() const { return viewer2DPage; }
    Viewer3DPage* viewer3D() const { return viewer3DPage; }
    FilmPrinterPage* filmPage() const { return filmPrinterPage; }
    SettingsPage* settings() const { return settingsPage; }
    AboutPage* about() const { return aboutPage; }
    DataTransferManager* transferManager() const { return dataTransferManager; }
    // Requests whose end has not reached the window yet (their results come before it).
    int runningRequestCount() const;

public Q_SLOTS:
    void switchToPage(int index);
    void updateButtonStyles(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onDataManagement();
    void onDataTransfer();
    void on2DViewer();
    void on3DViewer();
    void onFilmPrinter();
    void onSettings();
    void onAbout();
    void onSettingsReturn();
    void onFilmPrinterReturn();
    void onDataTransferReturn();
    void on2DViewerReturn();
    void on3DViewerReturn();
    void onOpen2DViewer(QString seriesId);
    void onOpenFilmPrinter(QString seriesId);
    void on3DViewerWithData(QStringList dicomFilePaths);

    // Network request dispatch (AppMainWidgetNetwork.cpp).
    void onTestConnectionRequested(QString peerAeTitle, QString peerIp, int peerPort);
    void onQueryStudiesRequested(QString peerAeTitle, QString peerIp, int peerPort);
    void onQueryStudiesRequestedWithFilters(QString peerAeTitle, QString peerIp, int peerPort, QString modality,
                                            QString dateRange);
    void onQueryStudiesFinished(bool success, QList<QMap<QString, QString>> results, QString message);
    void onQuerySeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString studyInstanceUID);
    void onQuerySeriesFinished(bool success, QList<QMap<QString, QString>> results, QString message);
    void onMoveSeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString seriesInstanceUID,
                               QString studyInstanceUID, QString localAeTitle);
    void onMoveSeriesFinished(bool success, QString seriesUid, QString message);
    void onMoveProgressUpdated(int processed, int total);
    void onGetSeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString seriesInstanceUID,
                              QString studyInstanceUID, QString localAeTitle);
    void onGetSeriesFinished(bool success, QString seriesUid, QString message);
    void onTransferCompleted();

private:
    void setupTitleBar();
    void setupPages();
    void setupConnections();
    void updateDateTime();
    ResizeRegion getResizeRegion(const QPoint& pos) const;
    // Shows `page` when it is in the stack and marks its button.
    void showPage(QWidget* page);
    void create3DPage();
    void remove3DPage();
    // The frame's mouse path: true when the event was used.
    bool framePress(const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button);
    bool frameMove(const QPoint& pos, const QPoint& globalPos, Qt::MouseButtons buttons);
    void frameRelease();
    // Launches `run`'s thread (kept until it finished; the destructor waits for it); with
    // `detach` the run goes on alone and is freed at its end.
    void startRequestRun(LoaderRun& run, bool detach);
    void reloadDatabaseView();
    void waitForRequestThreads();

    QVBoxLayout* mainLayout = nullptr;
    QWidget* titleBar = nullptr;
    QHBoxLayout* titleLayout = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* dateTimeLabel = nullptr;
    QPushButton* closeButton = nullptr;
    QTimer* clockTimer = nullptr;
    QStackedWidget* pageStack = nullptr;
    QPushButton* dataManagementButton = nullptr;
    QPushButton* dataTransferButton = nullptr;
    QPushButton* viewer2DButton = nullptr;
    QPushButton* viewer3DButton = nullptr;
    QPushButton* filmPrinterButton = nullptr;
    QPushButton* settingsButton = nullptr;
    QPushButton* aboutButton = nullptr;
    DataManagementPage* dataManagementPage = nullptr;
    DataTransferPage* dataTransferPage = nullptr;
    Viewer2DPage* viewer2DPage = nullptr;
    Viewer3DPage* viewer3DPage = nullptr;
    FilmPrinterPage* filmPrinterPage = nullptr;
    SettingsPage* settingsPage = nullptr;
    AboutPage* aboutPage = nullptr;
    DataTransferManager* dataTransferManager = nullptr;
    // The latest study and series query; a result of an older one is dropped.
    LoaderRun studyQueryRun{QStringLiteral("StudyQuery"), QStringLiteral("AppMainWidget")};
    LoaderRun seriesQueryRun{QStringLiteral("SeriesQuery"), QStringLiteral("AppMainWidget")};
    bool dragging = false;
    QPoint dragPosition;
    ResizeRegion resizeRegion = None;

    // Every request thread until it finished.
    QList<QPointer<QThread>> requestThreads;
    // Set when the window goes: results still arriving are dropped.
    bool closing = false;
    QPointer<QObject> filteredWindow;
};
