// PeerConfigDialog: the modal dialog in which one remote DICOM peer is entered or changed
// (name, AE title, host, port), with a connection test whose outcome shows in a status line.
//
// OK is enabled only while the name is not empty, the AE title is a usable one and the host is
// an address or a host name (PeerFieldRules); a line under the fields says what is missing. A
// test is never required before OK. While a test runs the dialog is disabled; the test's thread
// has no parent, so the dialog may be destroyed meanwhile and the late result is dropped.
#pragma once

#include "foundation/PeerConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

class ZEROVACORE_EXPORT PeerConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PeerConfigDialog(QWidget* parent = nullptr);

    PeerConfig getPeerConfig() const;
    void setPeerConfig(const PeerConfig& peer);

public Q_SLOTS:
    void testConnection();
    void onEchoCompleted(bool success, QString message);

private:
    void setupUI();
    void updateOkButton();

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_aeTitleEdit = nullptr;
    QLineEdit* m_hostEdit = nullptr;
    QSpinBox* m_portSpin = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
    QPushButton* m_testButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_testReasonLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
};
