// ServerSelectionDialog: where the user picks the DICOM peer to send to and the images of one
// study to send. The opener runs it with exec() and, when it was accepted, reads the peer
// (getSelectedServer) and the checked files (getSelectedImageFiles) and queues the send itself;
// the dialog sends nothing.
//
// The peer box lists the configured peers; the first is the default. "测试连接" runs one C-ECHO
// on a ServerTestThread. The image tree shows one row per series of the study (ordered by
// series UID) with its images beneath in instance-number order (lessByInstanceNumber), check
// boxes that are tri-state on series rows, and 64 x 64 thumbnails requested lazily, at most 10
// per 10 ms tick, from an IndependentThumbnailLoader. The send type pre-checks the study, one
// series, one image or the derived series; "发送" is enabled only while a peer is chosen and at
// least one image is checked.
//
// A connection test thread has no parent and deletes itself when it is done, so closing or
// destroying the dialog while a test runs is safe and immediate; a result that arrives after the
// dialog was closed is dropped. Once hidden, accepted or rejected the dialog requests and shows
// no further thumbnails.
#pragma once

#include "foundation/PeerConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include "database/Images.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>

class DataManager;
class IndependentThumbnailLoader;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TreeCheckBoxStyle;

// One C-ECHO on a thread of its own through the process-wide client.
class ZEROVACORE_EXPORT ServerTestThread : public QThread
{
    Q_OBJECT
public:
    ServerTestThread(const QString& aeTitle, const QString& host, int port, QObject* parent = nullptr);
    ~ServerTestThread() override;

    // Test threads of the process that have not finished their run.
    static int activeCount();

Q_SIGNALS:
    void testCompleted(bool success, QString message);

protected:
    void run() override;

private:
    QString m_aeTitle;
    QString m_host;
    int m_port = 0;
    static std::atomic_int s_active;
};

class ZEROVACORE_EXPORT ServerSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    enum SendType : int { SendStudy = 0, SendSeries = 1, SendImages = 2, SendDerivedSeries = 3 };
    Q_ENUM(SendType)

    // `dataManager` must not be null: the thumbnails come through its ThumbnailManager.
    ServerSelectionDialog(const QString& studyId, SendType sendType, const QString& targetId,
                          DataManager* dataManager, QWidget* parent = nullptr);
    ~ServerSelectionDialog() override;

    // Tells how a send queued from `owner` ended, in a modal message box (an information box,
    // or a warning when `failed`) that does not hold up the caller: the box belongs to `owner`
    // and goes with it, so an owner deleted while the box is up takes the box along.
    static void showOutcome(QWidget* owner, bool failed, const QString& title, const QString& text);

    // The peer shown in the peer box; an empty record (port 104) when none is.
    PeerConfig getSelectedServer() const;
    // The file paths of the checked images, series by series in tree order; rows without a
    // file path are left out.
    QList<QString> getSelectedImageFiles() const;

    // The tree, for the openers' tests and for screenshots.
    QTreeWidget* imageTree() const { return m_imageTree; }

public Q_SLOTS:
    void populateServerList();
    void onTestConnection();
    void onServerSelectionChanged(int index);
    void onTestCompleted(bool success, const QString& message);
    void onSelectAllClicked();
    void onDeselectAllClicked();
    void populateImageList();
    void updateSelectionCount();
    void onThumbnailLoaded(const QPixmap& pixmap, int row, int col, QObject* receiver);
    void loadNextBatch();
    void accept() override;
    void reject() override;
    void onTreeItemChanged(QTreeWidgetItem* item, int column);
    void onExpandAllClicked();
    void onCollapseAllClicked();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void setupUI();
    void setupConnections();
    void selectDefaultItems();
    void updateChildCheckState(QTreeWidgetItem* item, Qt::CheckState state);
    void updateParentCheckState(QTreeWidgetItem* item);
    int getSelectedImageCount() const;
    // The closing steps shared by accept, reject and hiding: no further thumbnail requests.
    void stopThumbnails();
    // Column 2 of a series row: the arrow, its name and its current number of image rows.
    void updateSeriesRowText(QTreeWidgetItem* item);
    // Every check box of the tree set to `state`, with the handlers kept out.
    void setAllCheckStates(Qt::CheckState state);

    QComboBox* m_serverCombo = nullptr;
    QPushButton* m_testButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QList<PeerConfig> m_servers;
    bool m_serverSelected = false;
    QPointer<ServerTestThread> m_testThread;
    QString m_studyId;
    QString m_targetId;
    SendType m_sendType = SendStudy;
    DataManager* m_dataManager = nullptr;
    QTreeWidget* m_imageTree = nullptr;
    QPushButton* m_selectAllButton = nullptr;
    QPushButton* m_deselectAllButton = nullptr;
    QPushButton* m_expandAllButton = nullptr;
    QPushButton* m_collapseAllButton = nullptr;
    QLabel* m_countLabel = nullptr;
    IndependentThumbnailLoader* m_thumbnailLoader = nullptr;
    QList<Images> m_studyImages;
    QTimer* m_lazyLoadTimer = nullptr;
    int m_nextThumbnailIndex = 0;
    QMap<QString, QTreeWidgetItem*> m_seriesItems;
    QMap<int, QTreeWidgetItem*> m_imageItems;
    bool m_hidden = false;
    bool m_closing = false;
    bool m_updatingChecks = false;
    TreeCheckBoxStyle* m_checkBoxStyle = nullptr;
};
