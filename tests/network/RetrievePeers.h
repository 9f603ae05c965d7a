// Archives to retrieve from, as child processes on 127.0.0.1 and free ports: dcmqrscp with our
// AE in its host table (files indexed in place by dcmqridx) and Orthanc with our AE among its
// modalities, no storage cache, loaded with storescu. Stopped by PID when the object goes.
#pragma once

#include "NetworkTestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace zerova::test {

struct RetrievePeer
{
    QString aeTitle;
    int port = 0;
    int httpPort = 0;  // Orthanc only
    QString folder;    // the peer's working folder
    PeerProcess process;

    // dcmqrscp serving `files` (indexed where they lie); moves go to `ourAe` on `ourPort`.
    bool startDcmqrscp(const QString& folder, const QStringList& files, const QString& ourAe, int ourPort);
    // Orthanc loaded with `files`.
    bool startOrthanc(const QString& folder, const QStringList& files, const QString& ourAe, int ourPort);
    // Stores further files in the running Orthanc.
    bool storeInOrthanc(const QStringList& files) const;
    // Orthanc's attachment files on disk.
    QStringList orthancAttachments() const;
};

// `count` instances of one series in `folder`: SOP class `sopClass`, modality `modality`,
// instance numbers 1..count; colour images when `colour`. Their paths.
QStringList writeRetrieveSeries(const QString& folder, const QByteArray& studyUid, const QByteArray& seriesUid,
                                int count, const char* sopClass = "1.2.840.10008.5.1.4.1.1.2",
                                const QByteArray& modality = "CT", bool colour = false, int size = 16,
                                const QList<QPair<DcmTagKey, QByteArray>>& extra = {});

} // namespace zerova::test
