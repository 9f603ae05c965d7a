// The storage handlers of a C-GET: the association object that stores each instance the peer
// sends back (CustomDcmSCU) and a stand-alone handler with the same filing (GetCallback).
//
// Instances are filed by the storage server's rules (ReceivedInstanceStore): below the database
// root, names made from the data set's UIDs by ImageStorePath, written under a temporary name
// and renamed, nothing outside the store. Each stored file goes to the client's
// getDicomFileReceived; an instance that cannot be stored is answered with 0xA700 and counted,
// and the C-GET goes on.
#pragma once

#include "NetworkClientManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scu.h>

#include <QString>
#include <QStringList>

#include <array>

class ClientCall;
class DcmFileFormat;

class NetworkClientManager::CustomDcmSCU : public DcmSCU
{
public:
    // `manager` may be null: then no signal is emitted.
    CustomDcmSCU(NetworkClientManager* manager, const QString& studyUid, const QString& seriesUid);

    OFCondition handleSTORERequest(const T_ASC_PresentationContextID presID, DcmDataset* incomingObject,
                                   OFBool& continueCGETSession, Uint16& cStoreReturnStatus) override;
    OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& continueCGETSession) override;
    // Each received part of an instance counts as progress of the call.
    void notifyRECEIVEProgress(const unsigned long byteCount) override;

    // The call whose stop request sends a C-CANCEL and whose watchdog may cut the association.
    void setCall(ClientCall* call) { m_call = call; }
    // After initNetwork: the association's connection is attached to the call.
    void watchConnections();

    int receivedCount() const { return m_receivedCount; }
    int storeFailures() const { return m_storeFailures; }
    const QStringList& storedFiles() const { return m_storedFiles; }

private:
    NetworkClientManager* m_manager;
    QString m_studyUid;
    QString m_seriesUid;
    int m_receivedCount = 0;
    int m_storeFailures = 0;
    int m_knownTotal = 0; // sub-operations of the series as the peer's last response counted them
    QStringList m_storedFiles;
    // Remaining, completed, failed and warning sub-operations of the peer's last response.
    using Counts = std::array<int, 4>;
    Counts m_lastCounts{-1, -1, -1, -1};
    ClientCall* m_call = nullptr;
    bool m_cancelSent = false;
};

class NetworkClientManager::GetCallback
{
public:
    GetCallback(NetworkClientManager* manager, const QString& studyUid, const QString& seriesUid);
    virtual ~GetCallback() = default;
    // Files `dataset` (taken over from `fileFormat` when both are given).
    virtual OFCondition handleIncomingInstance(const OFString& transferSyntaxUid, DcmFileFormat* fileFormat,
                                               DcmDataset* dataset);

private:
    NetworkClientManager* m_manager;
    QString m_studyUid;
    QString m_seriesUid;
};
