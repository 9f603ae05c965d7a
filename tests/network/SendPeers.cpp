/*
 * Makes DICOM series to send and runs the servers that receive them, then reads back what arrived.
 * The storescp and dcmqrscp peers share one struct, whose folder is searched for stored files,
 * while Orthanc is asked over HTTP. The start functions create a fresh folder under the test root,
 * choose free ports and return true only after the server has answered, so a test can send
 * straight away. Names passed in become folder names, so two peers of the same kind running
 * together need different ones.
 */
#include "SendPeers.h"

#include "../database/DatabaseFixtures.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace zerova::test {

QByteArray pixelsOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    const Uint8* data = nullptr;
    unsigned long count = 0;
    if (file.getDataset()->findAndGetUint8Array(DCM_PixelData, data, &count).bad() || !data)
        return {};
    // The pointer belongs to the dataset inside the local file object, so the bytes are copied
    // before that object goes.
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
}

QByteArray sopOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    // A file that does not load and one without the element both leave the string empty.
    if (file.loadFile(QFile::encodeName(path).constData()).good())
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QByteArray(uid.c_str());
}

QStringList makeSeries(const QString& name, int count, const QByteArray& modality, QList<int> sides)
{
    const QString folder = testRoot() + QStringLiteral("/source-") + name;
    QDir(folder).removeRecursively();
    const QByteArray study = uniqueUid();
    const QByteArray series = study + ".1";
    QStringList files;
    for (int i = 0; i < count; ++i) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = series + "." + QByteArray::number(i + 1);
        spec.modality = modality;
        spec.instanceNumber = QByteArray::number(i + 1);
        // An image without an entry in the list gets a side of 8 plus its index. With sides {64}
        // and three images the sides are 64, 9 and 10; with no list they are 8, 9 and 10, so the
        // images of a series differ in size.
        spec.rows = spec.columns = sides.value(i, 8 + i);
        // Only MR changes the SOP class here; for any other modality it stays whatever
        // DicomFileSpec gives.
        if (modality == "MR")
            spec.with(DCM_SOPClassUID, UID_MRImageStorage);
        const QString path = folder + QStringLiteral("/%1.dcm").arg(i + 1);
        if (!writeDicomFile(path, spec))
            return {};
        files.append(path);
    }
    return files;
}

QMap<QByteArray, QString> Receiver::received() const
{
    QMap<QByteArray, QString> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray uid = sopOf(path);
        // Files that yield no SOP Instance UID are left out. If two files carry the same UID the
        // later one replaces the earlier, so the size of the map counts distinct instances, not
        // files.
        if (!uid.isEmpty())
            files.insert(uid, path);
    }
    return files;
}

bool startStorescp(Receiver& peer, const QString& name, const QStringList& extra)
{
    peer.folder = testRoot() + QStringLiteral("/peer-") + name;
    QDir(peer.folder).removeRecursively();
    QDir().mkpath(peer.folder);
    peer.port = freePort();
    // The AE title is taken from the struct, so a caller who wants another one sets it before the
    // call. Extra options must stand before the port, which storescp takes as its positional
    // argument.
    QStringList arguments{QStringLiteral("-od"), peer.folder, QStringLiteral("-aet"), peer.aeTitle};
    arguments << extra << QString::number(peer.port);
    if (!peer.process.start(QStringLiteral("storescp"), arguments, peer.folder))
        return false;
    return waitForEcho(peer.aeTitle, peer.port, 10000);
}

bool startCtOnlyStorescp(Receiver& peer)
{
    const QString config = testRoot() + QStringLiteral("/ct-only.cfg");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The profile leads to the context list, which leads to the transfer syntaxes, so the names
    // must match across the sections. Verification has to stay in the list: startStorescp waits
    // for an echo, and would report failure if the peer refused it.
    file.write("[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = LocalEndianExplicit\n"
               "TransferSyntax2 = OppositeEndianExplicit\nTransferSyntax3 = LittleEndianImplicit\n"
               "[[PresentationContexts]]\n[CtOnly]\nPresentationContext1 = CTImageStorage\\Uncompressed\n"
               "PresentationContext2 = VerificationSOPClass\\Uncompressed\n"
               "[[Profiles]]\n[Default]\nPresentationContexts = CtOnly\n");
    // Closing writes out the buffered text before storescp reads the file.
    file.close();
    return startStorescp(peer, QStringLiteral("ct-only"), {QStringLiteral("-xf"), config, QStringLiteral("Default")});
}

bool startQuotaPeer(Receiver& peer)
{
    peer.aeTitle = QStringLiteral("QUOTA");
    peer.folder = testRoot() + QStringLiteral("/peer-quota");
    QDir(peer.folder).removeRecursively();
    QDir().mkpath(peer.folder + QStringLiteral("/db"));
    peer.port = freePort();
    QFile config(peer.folder + QStringLiteral("/dcmqrscp.cfg"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // The pair in the AETable line allows 10 studies of at most 16 kB each. A 128x128 image with
    // 16 bits per pixel has 32768 bytes of pixel data, twice the limit, while an 8x8 one has 128.
    // The AE name must equal the title set above, since the echo below calls it. The HostTable can
    // be empty because this peer only receives.
    config.write(QStringLiteral("NetworkTCPPort = %1\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                "AETable BEGIN\nQUOTA %2/db RW (10, 16kb) ANY\nAETable END\n")
                     .arg(peer.port)
                     .arg(peer.folder)
                     .toUtf8());
    config.close();
    if (!peer.process.start(QStringLiteral("dcmqrscp"), {QStringLiteral("-c"), config.fileName()}, peer.folder))
        return false;
    return waitForEcho(peer.aeTitle, peer.port, 10000);
}

QByteArray httpGet(int port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(1000))
        return {};
    socket.write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    if (!answer.startsWith("HTTP/1.0 200") && !answer.startsWith("HTTP/1.1 200"))
        return {};
    // The body starts after the blank line that ends the headers. In "HTTP/1.0 200 OK", blank
    // line, "[]" the separator is at 15 and the body at 19. An empty body looks the same to the
    // caller as a failed request.
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : answer.mid(body + 4);
}

bool OrthancReceiver::start(const QString& name)
{
    const QString folder = testRoot() + QStringLiteral("/orthanc-") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/storage"));
    port = freePort();
    httpPort = freePort();
    QFile config(folder + QStringLiteral("/orthanc.json"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // The markers are filled by number, not by place in the text: the AE title is the last
    // argument although %4 stands before %2. Both uses of %1 are replaced at once, so storage and
    // index share one folder.
    config.write(QStringLiteral(R"({
  "Name": "zerova-send-test",
  "StorageDirectory": "%1/storage",
  "IndexDirectory": "%1/storage",
  "DicomAet": "%4",
  "DicomPort": %2,
  "HttpPort": %3,
  "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false,
  "Plugins": []
})")
                     .arg(folder)
                     .arg(port)
                     .arg(httpPort)
                     .arg(aeTitle)
                     .toUtf8());
    config.close();
    if (!process.start(QStringLiteral("Orthanc"), {config.fileName()}, folder))
        return false;
    // The HTTP interface is polled because sopInstanceUids depends on it.
    return waitFor([&] { return !httpGet(httpPort, "/system").isEmpty(); }, 20000);
}

QStringList OrthancReceiver::sopInstanceUids() const
{
    // With "expand" Orthanc returns whole instance objects instead of bare identifiers, so one
    // request gives all the UIDs. A failed request parses to an empty array, so an empty result
    // does not prove that Orthanc holds nothing.
    const QJsonArray instances = QJsonDocument::fromJson(httpGet(httpPort, "/instances?expand")).array();
    QStringList uids;
    for (const QJsonValue& instance : instances)
        uids.append(instance.toObject().value(QStringLiteral("MainDicomTags")).toObject()
                        .value(QStringLiteral("SOPInstanceUID")).toString());
    uids.sort();
    return uids;
}

} // namespace zerova::test
