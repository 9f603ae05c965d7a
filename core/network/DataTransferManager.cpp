/*
 * Ties the storage server and the DICOM client to the log and to whoever listens for finished
 * transfers. Initialization creates both managers once, connects their signals, and then starts
 * the server with the AE title and port from the settings. Server events become log lines, except
 * a completed transfer, which is passed on as this object's own signal. The accessors return null
 * until initialization has run.
 */
#include "DataTransferManager.h"

#include "NetworkClientManager.h"
#include "NetworkServiceManager.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

} // namespace

DataTransferManager::DataTransferManager(QObject* parent) : QObject(parent)
{
    // Registers the pointer type by name at run time; the declaration macro in the header works at
    // compile time.
    qRegisterMetaType<DataTransferManager*>("DataTransferManager*");
}

DataTransferManager::~DataTransferManager()
{
    // Null when initialize() was never called. The service is stopped before its manager is
    // deleted, and deleting a child here also takes it off the QObject parent's list, so the base
    // destructor does not delete it again.
    if (m_serviceManager) {
        m_serviceManager->stopStorageService();
        delete m_serviceManager;
        m_serviceManager = nullptr;
    }
    delete m_clientManager;
    m_clientManager = nullptr;
}

void DataTransferManager::initialize()
{
    // The storage server hands every file to the study database by a queued call: the database
    // must exist, on this (the GUI) thread, before the first file arrives. Its construction
    // also makes the process-wide service manager, which never runs a server, so the one made
    // below is a second one.
    DataManager::instance();

    // A repeated call keeps the existing manager; connecting again would log every event twice.
    if (!m_serviceManager) {
        m_serviceManager = new NetworkServiceManager(this);
        connect(m_serviceManager, &NetworkServiceManager::storageServiceStarted, this,
                [] { log(LogManager::Info, QStringLiteral("存储服务已启动")); });
        connect(m_serviceManager, &NetworkServiceManager::storageServiceStopped, this,
                [] { log(LogManager::Info, QStringLiteral("存储服务已停止")); });
        // A server that cannot listen (port in use, a privileged port) is the user's to know.
        connect(m_serviceManager, &NetworkServiceManager::storageServiceError, this, [](const QString& error) {
            log(LogManager::Error, QStringLiteral("存储服务错误: %1").arg(error), true);
        });
        connect(m_serviceManager, &NetworkServiceManager::associationStarted, this,
                [](const QString& peerAeTitle, const QString& peerIp) {
                    // Both values go in with one arg() call, so a peer title such as "A%2" is kept
                    // as it is; chained calls would put the address into it.
                    log(LogManager::Info, QStringLiteral("与 %1 (%2) 建立连接").arg(peerAeTitle, peerIp));
                });
        connect(m_serviceManager, &NetworkServiceManager::associationReleased, this, [](const QString& peerAeTitle) {
            log(LogManager::Info, QStringLiteral("与 %1 的连接已释放").arg(peerAeTitle));
        });
        connect(m_serviceManager, &NetworkServiceManager::seriesCompleted, this, [](const QString& seriesUid) {
            log(LogManager::Info, QStringLiteral("系列 %1 接收完成").arg(seriesUid));
        });
        connect(m_serviceManager, &NetworkServiceManager::transferCompleted, this,
                &DataTransferManager::onTransferCompleted);
    }
    if (!m_clientManager) {
        m_clientManager = new NetworkClientManager(this);
        connect(m_clientManager, &NetworkClientManager::echoCompleted, this,
                [](bool success, const QString& message) {
                    if (success)
                        log(LogManager::Info, QStringLiteral("连接测试成功: %1").arg(message), true);
                    else
                        log(LogManager::Error, QStringLiteral("连接测试失败: %1").arg(message), true);
                });
    }

    // Reached on every call, after the connections are made, so signals emitted during the start
    // already have their receivers.
    GlobalConfig* config = GlobalConfig::instance();
    m_serviceManager->setStorageAeTitle(config->getLocalAETitle());
    m_serviceManager->startStorageService(config->getStoragePort());
}

NetworkServiceManager* DataTransferManager::networkServiceManager() const { return m_serviceManager; }
NetworkClientManager* DataTransferManager::networkClientManager() const { return m_clientManager; }
// Reflects the last startTransfer() or stopTransfer() call, not the state of the storage server.
bool DataTransferManager::isConnected() const { return m_connected; }
void DataTransferManager::startTransfer() { m_connected = true; }
void DataTransferManager::stopTransfer() { m_connected = false; }

void DataTransferManager::onTransferCompleted()
{
    Q_EMIT transferCompleted();
}
