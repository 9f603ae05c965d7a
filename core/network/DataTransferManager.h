// DataTransferManager: owns the viewer's network side for the life of the main window.
//
// initialize() makes sure the study database exists (on the calling GUI thread, before any
// network thread could create it elsewhere), creates the storage-server manager and the client
// manager, writes their events to the log and starts the storage server with the AE title and
// port of the settings. The main window publishes the object as the application property
// "dataTransferManager" and reloads the database on transferCompleted.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMetaType>
#include <QObject>

class NetworkClientManager;
class NetworkServiceManager;

class ZEROVACORE_EXPORT DataTransferManager : public QObject
{
    Q_OBJECT
public:
    explicit DataTransferManager(QObject* parent = nullptr);
    ~DataTransferManager() override;

    void initialize();
    // Null before initialize().
    NetworkServiceManager* networkServiceManager() const;
    NetworkClientManager* networkClientManager() const;

    bool isConnected() const;
    void startTransfer();
    void stopTransfer();

Q_SIGNALS:
    void transferCompleted();

private Q_SLOTS:
    void onTransferCompleted();

private:
    bool m_connected = false;
    NetworkServiceManager* m_serviceManager = nullptr;
    NetworkClientManager* m_clientManager = nullptr;
};

Q_DECLARE_METATYPE(DataTransferManager*)
