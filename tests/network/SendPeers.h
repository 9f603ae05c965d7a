// Receivers of the send tests: DICOM files made for sending, storescp (plain, slow, CT only),
// dcmqrscp with a small per-study quota, and Orthanc, each a child process on 127.0.0.1 and a
// free port, stopped by PID when the test ends.
#pragma once

#include "NetworkTestSupport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace zerova::test {

// The pixel data and the SOP Instance UID of a DICOM file; empty when it does not load.
QByteArray pixelsOf(const QString& path);
QByteArray sopOf(const QString& path);

// `count` images of one series in a fresh folder; `sides` gives each image's rows/columns.
QStringList makeSeries(const QString& name, int count, const QByteArray& modality = "CT", QList<int> sides = {});

struct Receiver
{
    QString aeTitle = QStringLiteral("STORESCP");
    int port = 0;
    QString folder;
    PeerProcess process;

    // Files the peer holds, by SOP Instance UID.
    QMap<QByteArray, QString> received() const;
};

bool startStorescp(Receiver& peer, const QString& name, const QStringList& extra = {});
// Accepts CT Image Storage (and echo) only.
bool startCtOnlyStorescp(Receiver& peer);
// dcmqrscp whose AE keeps at most 16 kB per study: a 128x128 16-bit image does not fit.
bool startQuotaPeer(Receiver& peer);

// Orthanc as a receiver; what it holds is read over its HTTP interface.
struct OrthancReceiver
{
    QString aeTitle = QStringLiteral("ORTHANC");
    int port = 0;
    int httpPort = 0;
    PeerProcess process;

    bool start(const QString& name);
    // The SOP Instance UIDs it stores, sorted; empty when HTTP does not answer.
    QStringList sopInstanceUids() const;
};

// The body of an HTTP GET on 127.0.0.1, or empty when the answer is not 200.
QByteArray httpGet(int port, const QByteArray& path);

} // namespace zerova::test
