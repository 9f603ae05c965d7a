/*
 * Sets up the archives that retrieve tests pull from, and writes the DICOM files that go into
 * them. Both start methods wipe a working folder, pick a free port, write a configuration that
 * names our AE title and port, launch the server and wait until it responds. They differ in when
 * the files go in: dcmqrscp gets an index built before it is launched, while Orthanc is filled
 * over the network once it is up. The ports and AE title chosen at the start are kept in the
 * object, and later calls rely on them.
 */
#include "RetrievePeers.h"

#include "../database/DatabaseFixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

namespace zerova::test {

namespace {

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

bool httpAnswers(int port)
{
    // The read loop ends when the server closes the connection, as it does after an HTTP/1.0
    // reply, or after two seconds without data. No connection or any status other than 200 counts
    // as no answer, so this can be polled while a server is starting.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("GET /system HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200");
}

} // namespace

bool RetrievePeer::startDcmqrscp(const QString& peerFolder, const QStringList& files, const QString& ourAe,
                                 int ourPort)
{
    folder = peerFolder;
    // Everything below the folder is erased, so the files to serve must lie somewhere else;
    // dcmqridx would not find them otherwise.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/db"));
    aeTitle = QStringLiteral("QRSCP");
    port = freePort();
    const QString config = folder + QStringLiteral("/dcmqrscp.cfg");
    // Each arg() fills the lowest-numbered marker left, so the chain must follow %1 to %4.
    // dcmqrscp resolves a move destination through its HostTable, so the entry must carry the AE
    // title and port on which the test listens.
    if (!writeText(config, QStringLiteral("NetworkTCPPort = %1\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                          "HostTable BEGIN\nzerova = (%2, 127.0.0.1, %3)\nHostTable END\n"
                                          "VendorTable BEGIN\nVendorTable END\n"
                                          "AETable BEGIN\nQRSCP %4/db RW (2000, 1024mb) ANY\nAETable END\n")
                                   .arg(port)
                                   .arg(ourAe)
                                   .arg(ourPort)
                                   .arg(folder)))
        return false;
    // The storage area comes first, then the files. Indexing ends before the server is launched,
    // so the two never work on the index at the same time.
    if (!runTool(QStringLiteral("dcmqridx"), QStringList{folder + QStringLiteral("/db")} + files))
        return false;
    if (!process.start(QStringLiteral("dcmqrscp"), {QStringLiteral("-c"), config}, folder))
        return false;
    return waitForEcho(aeTitle, port, 10000);
}

bool RetrievePeer::startOrthanc(const QString& peerFolder, const QStringList& files, const QString& ourAe,
                                int ourPort)
{
    folder = peerFolder;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/storage"));
    QDir().mkpath(folder + QStringLiteral("/index"));
    aeTitle = QStringLiteral("ORTHANC");
    port = freePort();
    httpPort = freePort();
    const QString config = folder + QStringLiteral("/orthanc.json");
    // Orthanc sends a C-MOVE only to a modality it knows, hence the entry with our AE title and
    // port. With a storage cache of 0 it reads attachments from disk, so a change made to those
    // files takes effect on the next retrieval.
    if (!writeText(config, QStringLiteral(R"({
  "Name": "zerova-retrieve",
  "StorageDirectory": "%1/storage",
  "IndexDirectory": "%1/index",
  "DicomAet": "ORTHANC",
  "DicomPort": %2,
  "HttpPort": %3,
  "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false,
  "MaximumStorageCacheSize": 0,
  "DicomScuTimeout": 10,
  "DicomModalities": { "zerova": [ "%4", "127.0.0.1", %5 ] },
  "Plugins": []
})")
                               .arg(folder)
                               .arg(port)
                               .arg(httpPort)
                               .arg(ourAe)
                               .arg(ourPort)))
        return false;
    if (!process.start(QStringLiteral("Orthanc"), {config}, folder))
        return false;
    // storescu needs a listening server, so the files are sent only after the HTTP interface has
    // answered.
    if (!waitFor([&] { return httpAnswers(httpPort); }, 20000))
        return false;
    return storeInOrthanc(files);
}

bool RetrievePeer::storeInOrthanc(const QStringList& files) const
{
    // An empty list is a success without running storescu, so an Orthanc can be started with
    // nothing in it.
    return files.isEmpty() ||
           runTool(QStringLiteral("storescu"),
                   QStringList{QStringLiteral("-aec"), aeTitle, QStringLiteral("127.0.0.1"), QString::number(port)} +
                       files);
}

QStringList RetrievePeer::orthancAttachments() const
{
    QStringList found;
    QDirIterator it(folder + QStringLiteral("/storage"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    // A directory walk has no fixed order; sorting makes two listings comparable.
    found.sort();
    return found;
}

QStringList writeRetrieveSeries(const QString& folder, const QByteArray& studyUid, const QByteArray& seriesUid,
                                int count, const char* sopClass, const QByteArray& modality, bool colour, int size,
                                const QList<QPair<DcmTagKey, QByteArray>>& extra)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        DicomFileSpec spec;
        spec.studyUid = studyUid;
        spec.seriesUid = seriesUid;
        spec.sopUid = seriesUid + "." + QByteArray::number(i);
        spec.instanceNumber = QByteArray::number(i);
        spec.modality = modality;
        spec.colour = colour;
        spec.rows = spec.columns = size;
        spec.with(DCM_SOPClassUID, sopClass);
        spec.extra += extra;
        const QString path = folder + QStringLiteral("/%1_%2.dcm").arg(QString::fromLatin1(seriesUid)).arg(i);
        // One failed write gives an empty list, though files written before it stay on disk.
        if (!writeDicomFile(path, spec))
            return {};
        paths.append(path);
    }
    return paths;
}

} // namespace zerova::test
