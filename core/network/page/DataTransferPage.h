// DataTransferPage: the network data page. The user picks a configured peer, queries its
// studies with a modality and a time filter, opens a study's series, pulls a series into the
// study database (C-MOVE or C-GET, by the retrieve-protocol setting) and looks at the pulled
// images, from where a series opens in the 2D viewer.
//
// The page does no networking: every request leaves it as a signal with the peer's AE title,
// address and port; the main window runs it on a worker thread and hands results back through
// the public handlers. Retrieval progress and errors come straight from the process-wide
// client. While a pull runs the page is locked; it is released by handleSeriesRetrieveCompleted
// or by the client's moveError/getError.
//
// Thumbnails of the image table are asked of the page's loader tagged with the filling they
// belong to, so a picture of an earlier filling never lands in the current table.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class AsyncImageLoader;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class QVBoxLayout;
class TableColumnFit;

enum SeriesPullState : int {
    NotPulled = 0,
    Pulling = 1,
    Pulled = 2,
};

class ZEROVACORE_EXPORT DataTransferPage : public QWidget
{
    Q_OBJECT
public:
    explicit DataTransferPage(QWidget* parent = nullptr);
    ~DataTransferPage() override;

    void loadPeerList();
    void updateStatus(const QString& text);
    void clearAllRetrievedData();
    void enableQueryStudiesButton();
    void disableQueryStudiesButton();
    void handleQueryResults(const QList<QMap<QString, QString>>& results);
    void handleSeriesQueryResults(const QList<QMap<QString, QString>>& results);
    void handleSeriesRetrieveCompleted(const QString& seriesInstanceUID);

    // The state of a series (NotPulled when the page holds none); reading inserts nothing.
    SeriesPullState pullState(const QString& seriesInstanceUID) const;
    bool isPullLocked() const { return pullLocked; }
    // The date range text a study query would send now.
    QString currentDateRange() const;

Q_SIGNALS:
    void switchToDataManagementPage();
    void testConnectionRequested(QString peerAeTitle, QString peerIp, int peerPort);
    void queryStudiesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString modality,
                               QString dateRange);
    void querySeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString studyInstanceUID);
    void moveSeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString seriesInstanceUID,
                             QString studyInstanceUID, QString localAeTitle);
    void getSeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString seriesInstanceUID,
                            QString studyInstanceUID, QString localAeTitle);
    void moveProgressUpdated(int processed, int total);
    void open2DViewerRequested(QString seriesInstanceUID);

private Q_SLOTS:
    void setupUI();
    void onExitButtonClicked();
    void onTestConnectionClicked();
    void onPeerSelectionChanged(int index);
    void onShowDetailsButtonToggled(bool checked);
    void onQueryStudiesClicked();
    void onTimeRangeChanged(int index);
    void onStudyItemClicked(int row, int column);
    void onLocalFilterChanged();
    void onClearLocalFilter();
    void onSeriesItemClicked(int row, int column);
    void onSeriesTableDoubleClicked(QTableWidgetItem* item);
    void onImagesTableDoubleClicked(QTableWidgetItem* item);
    void disablePageInteraction();
    void enablePageInteraction();
    void handleMoveError(QString error);
    void handleGetError(QString error);
    void onMoveProgressUpdated(int processed, int total);
    void onGetProgressUpdated(int processed, int total);
    void onThumbnailLoaded(QPixmap pixmap, int row, int col, QObject* receiver);
    void onDataUpdated();
    void onImageDataUpdated();

private:
    // The peer fields; false (after the "输入错误" warning) when they are incomplete.
    bool readPeer(QString* aeTitle, QString* ip, int* port);
    // The instance UID of a row (its vertical header item); empty, with the status set to
    // `noItemText` or `emptyText`, when the row has none.
    QString rowUid(QTableWidget* table, int row, const QString& noItemText, const QString& emptyText);
    void appendStudyRow(const QMap<QString, QString>& record);
    void setPageControlsEnabled(bool enabled);
    void clearDates();
    void buildLeftPanel();
    QWidget* buildRightSide();

    QHBoxLayout* mainLayout = nullptr;
    QGroupBox* leftPanel = nullptr;
    QVBoxLayout* leftLayout = nullptr;
    QPushButton* exitButton = nullptr;
    QPushButton* testButton = nullptr;
    QPushButton* queryButton = nullptr;
    QToolButton* detailsButton = nullptr;
    QComboBox* peerCombo = nullptr;
    QLabel* aeTitleLabel = nullptr;
    QLineEdit* aeTitleEdit = nullptr;
    QLabel* ipLabel = nullptr;
    QLineEdit* ipEdit = nullptr;
    QLabel* portLabel = nullptr;
    QLineEdit* portEdit = nullptr;
    QComboBox* modalityCombo = nullptr;
    QComboBox* timeRangeCombo = nullptr;
    QLabel* startDateLabel = nullptr;
    QDateEdit* startDateEdit = nullptr;
    QLabel* endDateLabel = nullptr;
    QDateEdit* endDateEdit = nullptr;
    QPushButton* clearDatesButton = nullptr;
    QVBoxLayout* rightLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollContent = nullptr;
    QVBoxLayout* scrollLayout = nullptr;
    QWidget* filterBar = nullptr;
    QHBoxLayout* filterLayout = nullptr;
    QLineEdit* filterEdit = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* clearFilterButton = nullptr;
    QGroupBox* studyGroup = nullptr;
    QTableWidget* studyTable = nullptr;
    QGroupBox* seriesGroup = nullptr;
    QTableWidget* seriesTable = nullptr;
    QGroupBox* imageGroup = nullptr;
    QTableWidget* imageTable = nullptr;
    QGroupBox* statusGroup = nullptr;
    QHBoxLayout* statusLayout = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    bool pullLocked = false;
    QList<QMap<QString, QString>> studyResults;
    AsyncImageLoader* imageLoader = nullptr;
    QMap<QString, SeriesPullState> pullStates;
    // The receiver tag of the current image table filling's thumbnail requests.
    QPointer<QObject> thumbnailTag;
    // Column widths of the three tables: sized to their contents, the description (studies,
    // series) or the file path (images) taking the width left over.
    TableColumnFit* studyColumns = nullptr;
    TableColumnFit* seriesColumns = nullptr;
    TableColumnFit* imageColumns = nullptr;
};
