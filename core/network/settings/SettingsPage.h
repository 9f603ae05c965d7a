// SettingsPage: the viewer's page for the local DICOM node (AE title, storage port, retrieval
// protocol, the machine's address) and the list of remote peers.
//
// Peer edits stay in the table as pending rows until OK stores the whole table or Cancel drops
// them. A row's state lives only in its column-0 item (Qt::UserRole: "", "temporary",
// "modified" or "deleted"), next to the name as typed and the values last stored; the name
// cell shows the state as a suffix and a background colour, but a stored name is never read
// back from the cell, so a peer whose real name ends like a marker stays an ordinary peer.
//
// OK checks the local AE title and every pending peer first and writes nothing when one is
// unusable; a write that fails is reported and leaves the marks in place. When the AE title
// or the port changed, OK asks for a restart and, on "是", ends the event loop with 1001 (the
// storage server reads both only when it starts). Each row's "测试连接" runs a C-ECHO on a
// thread of its own while the page is disabled.
#pragma once

#include "foundation/PeerConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

class ZEROVACORE_EXPORT SettingsPage : public QWidget
{
    Q_OBJECT
public:
    // The exit code with which OK ends the event loop when the user agrees to a restart.
    static constexpr int kRestartExitCode = 1001;

    explicit SettingsPage(QWidget* parent = nullptr);

Q_SIGNALS:
    void switchToDataManagementPage();

public Q_SLOTS:
    void onOkButtonClicked();
    void onCancelButtonClicked();
    void onAddPeerClicked();
    void onEditPeerClicked();
    void onRemovePeerClicked();
    void onRestorePeerClicked();
    void testPeerConnection();

private:
    void setupUI();
    QWidget* buildDicomTab();
    void loadSettings();
    bool saveSettings();
    QString getLocalIPAddress() const;
    void updatePeerButtonState();

    // Rows of the peer table.
    int selectedRow() const;
    void appendPeerRow(const PeerConfig& peer, const QString& state);
    void showPeerRow(int row, const PeerConfig& peer, const QString& state);
    PeerConfig rowPeer(int row) const;
    PeerConfig rowStoredPeer(int row) const;
    QString rowState(int row) const;
    // Why the page cannot be stored (names the field or row); empty when it can.
    QString inputProblem() const;
    // `message` is the client's reason when the test failed.
    void onRowTestFinished(QPushButton* button, bool success, const QString& message);

    QTabWidget* m_tabWidget = nullptr;
    QLineEdit* m_aeTitleEdit = nullptr;
    QSpinBox* m_portSpin = nullptr;
    QComboBox* m_protocolCombo = nullptr;
    QLineEdit* m_localIpEdit = nullptr;
    QTableWidget* m_peerTable = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
