// The storage server against peers that hold associations open and send nothing: 64 raw TCP
// connections from other loopback addresses, each sending an A-ASSOCIATE-RQ and then either
// nothing at all (not even reading the answer) or reading the answer and then nothing. Another
// peer's C-ECHO and C-STORE are still served at once, whether the flood comes from one address
// (held at the per-peer cap) or from eight (the total cap reached: the longest idle association
// gives way). And a peer that stops in the middle of a data set.
#include "StorageServerFixture.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "network/DicomScpService.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace zerova::test;

namespace {

QByteArray pduItem(quint8 type, const QByteArray& value)
{
    QByteArray item(4, '\0');
    item[0] = char(type);
    qToBigEndian<quint16>(quint16(value.size()), item.data() + 2);
    return item + value;
}

QByteArray aeField(const char* title)
{
    QByteArray field(title);
    field.append(QByteArray(16 - field.size(), ' '));
    return field;
}

// An A-ASSOCIATE-RQ proposing `abstractSyntax` (verification unless given) with Implicit VR
// Little Endian, as presentation context 1.
QByteArray associateRequest(const char* called, const char* calling,
                            const char* abstractSyntax = UID_VerificationSOPClass)
{
    QByteArray body("\x00\x01\x00\x00", 4);
    body += aeField(called) + aeField(calling) + QByteArray(32, '\0');
    body += pduItem(0x10, "1.2.840.10008.3.1.1.1");
    QByteArray context("\x01\x00\x00\x00", 4);
    context += pduItem(0x30, abstractSyntax);
    context += pduItem(0x40, UID_LittleEndianImplicitTransferSyntax);
    body += pduItem(0x20, context);
    QByteArray maxLength(4, '\0');
    qToBigEndian<quint32>(16384, maxLength.data());
    body += pduItem(0x50, pduItem(0x51, maxLength) + pduItem(0x52, "1.2.826.0.1.3680043.2.1125.1"));
    QByteArray pdu(6, '\0');
    pdu[0] = 0x01;
    qToBigEndian<quint32>(quint32(body.size()), pdu.data() + 2);
    return pdu + body;
}

// A P-DATA-TF with one PDV of presentation context 1: `header` 0x03 for the last fragment of a
// command, 0x00 for a fragment of a data set that more fragments follow.
QByteArray dataPdu(quint8 header, const QByteArray& fragment)
{
    QByteArray pdv(4, '\0');
    qToBigEndian<quint32>(quint32(fragment.size() + 2), pdv.data());
    pdv += char(1);
    pdv += char(header);
    pdv += fragment;
    QByteArray pdu(6, '\0');
    pdu[0] = 0x04;
    qToBigEndian<quint32>(quint32(pdv.size()), pdu.data() + 2);
    return pdu + pdv;
}

// The command set of a C-STORE-RQ for a CT image with a data set, in Implicit VR Little Endian.
QByteArray storeCommand(const char* sopInstanceUid)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, UID_CTImageStorage);
    command.putAndInsertUint16(DCM_CommandField, 0x0001);
    command.putAndInsertUint16(DCM_MessageID, 1);
    command.putAndInsertUint16(DCM_Priority, 0);
    command.putAndInsertUint16(DCM_CommandDataSetType, 0x0000);
    command.putAndInsertString(DCM_AffectedSOPInstanceUID, sopInstanceUid);
    command.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianImplicit, EET_ExplicitLength);
    char bytes[1024];
    DcmOutputBufferStream stream(bytes, sizeof bytes);
    command.transferInit();
    command.write(stream, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr);
    command.transferEnd();
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    return QByteArray(static_cast<const char*>(written), int(length));
}

// Connections that ask for an association and then say nothing; closed when the object goes.
class IdleFlood
{
public:
    ~IdleFlood() { closeAll(); }

    void closeAll()
    {
        for (int socket : m_sockets)
            ::close(socket);
        m_sockets.clear();
    }

    // One connection from `source` (a loopback address) to `port`: the request (`delayMs` after
    // the connection), and when `readAnswer` the server's answer (counted as accepted or refused).
    bool open(const char* source, int port, const char* called, bool readAnswer, int delayMs = 0)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (socket < 0)
            return false;
        m_sockets.push_back(socket);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0)
            return false;
        if (delayMs > 0)
            ::usleep(useconds_t(delayMs) * 1000);
        const QByteArray request = associateRequest(called, "IDLER");
        if (::send(socket, request.constData(), size_t(request.size()), 0) != request.size())
            return false;
        if (!readAnswer)
            return true;
        timeval wait{5, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        char type = 0;
        if (::recv(socket, &type, 1, 0) != 1)
            return false;
        if (type == 0x02)
            ++accepted;
        else if (type == 0x03)
            ++refused;
        return true;
    }

    int accepted = 0;
    int refused = 0;

private:
    std::vector<int> m_sockets;
};

struct FloodCase
{
    const char* name;
    bool readAnswer; // false: the request and then nothing, the answer never read
    int addresses;   // the 64 connections come from this many loopback addresses
};

} // namespace

class StorageIdlePeers : public StorageServerFixture, public ::testing::WithParamInterface<FloodCase>
{
};

TEST_P(StorageIdlePeers, AnotherPeersEchoAndStoreSucceedAtOnce)
{
    const FloodCase& flood = GetParam();
    constexpr int kConnections = 64;
    const int perAddress = kConnections / flood.addresses;
    IdleFlood idle;
    for (int i = 0; i < kConnections; ++i) {
        const QByteArray source = "127.0.0." + QByteArray::number(2 + i / perAddress);
        ASSERT_TRUE(idle.open(source.constData(), port, kAeTitle, flood.readAnswer)) << "connection " << i;
    }
    // What the server holds for them: the per-peer cap of each address, within the total.
    const int held = qMin(flood.addresses * DicomScpService::kDefaultMaxAssociationsPerPeer,
                          DicomScpService::kDefaultMaxAssociations);
    ASSERT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == held; }, 10000))
        << manager->getStorageConnectionCount();
    if (flood.readAnswer) {
        EXPECT_EQ(idle.accepted + idle.refused, kConnections);
        EXPECT_GE(idle.accepted, held);
    }
    if (held == DicomScpService::kDefaultMaxAssociations) {
        // The server is full: the idle associations become ones that may give way.
        waitFor([] { return false; }, DicomScpService::kEvictableIdleMs + 200);
    }

    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    EXPECT_TRUE(runTool(QStringLiteral("echoscu"),
                        {QStringLiteral("-aec"), QString::fromLatin1(kAeTitle), QStringLiteral("-to"), QStringLiteral("5"),
                         QStringLiteral("127.0.0.1"), QString::number(port)},
                        &output))
        << output.constData();
    EXPECT_LT(timer.elapsed(), 2000);

    const QByteArray series = uniqueUid();
    const QStringList files = writeSeries(sourceFolder(QString::fromLatin1(flood.name)), 1, uniqueUid(), series);
    timer.restart();
    EXPECT_TRUE(storescu({QStringLiteral("-to"), QStringLiteral("5")}, files, &output)) << output.constData();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(waitFor([&] { return storedPaths.size() == 1; }, 5000));
    EXPECT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(series)).size() == 1; },
                        10000));
    // Never more open than the cap.
    EXPECT_LE(manager->getStorageConnectionCount(), DicomScpService::kDefaultMaxAssociations);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, StorageIdlePeers,
    ::testing::Values(FloodCase{"RequestOnlyFromOneAddress", false, 1}, FloodCase{"AssociatedFromOneAddress", true, 1},
                      FloodCase{"RequestOnlyFromEightAddresses", false, 8},
                      FloodCase{"AssociatedFromEightAddresses", true, 8}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

using StoragePeerAddress = StorageServerFixture;

// A peer's association is taken by the address it comes from, without asking a name server for
// that address's name (a lookup that goes unanswered held every request for seconds): an echo
// from 127.0.0.1 (named "localhost" by the system) and a request from 127.0.0.9 are reported by
// their addresses.
TEST_F(StoragePeerAddress, PeersAreReportedByTheirAddressesWithoutANameLookup)
{
    QByteArray output;
    ASSERT_TRUE(runTool(QStringLiteral("echoscu"),
                        {QStringLiteral("-aec"), QString::fromLatin1(kAeTitle), QStringLiteral("-to"),
                         QStringLiteral("5"), QStringLiteral("127.0.0.1"), QString::number(port)},
                        &output))
        << output.constData();
    IdleFlood idle;
    ASSERT_TRUE(idle.open("127.0.0.9", port, kAeTitle, true));
    EXPECT_EQ(idle.accepted, 1);
    ASSERT_TRUE(waitFor([&] { return peerAddresses.size() == 2; }, 5000))
        << peerAddresses.join(',').toStdString();
    EXPECT_EQ(peerAddresses, QStringList({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.9")}));
}

using StorageRequestReaders = StorageServerFixture;

// Connections that arrive together wake several request readers at once, and all but one of
// them find the connection they woke for taken by another. That is no failure: the server takes
// every request and logs no failed association, and no reader stays behind waiting for a
// connection to come, which held the server's stop for seconds. A request that comes a while
// after its connection is still taken.
TEST_F(StorageRequestReaders, ConnectionsArrivingTogetherAreTakenWithoutAFailureAndNoReaderHoldsTheStop)
{
    LogCapture log;
    IdleFlood burst;
    constexpr int kConnections = DicomScpService::kDefaultMaxAssociationsPerPeer;
    for (int i = 0; i < kConnections; ++i)
        ASSERT_TRUE(burst.open("127.0.0.3", port, kAeTitle, false)) << "connection " << i;
    ASSERT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == kConnections; }, 10000))
        << manager->getStorageConnectionCount();
    IdleFlood late;
    ASSERT_TRUE(late.open("127.0.0.4", port, kAeTitle, true, 300));
    EXPECT_EQ(late.accepted, 1);
    // The peers go; their associations end with them.
    burst.closeAll();
    late.closeAll();
    ASSERT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == 0; }, 10000))
        << manager->getStorageConnectionCount();

    QElapsedTimer stop;
    stop.start();
    manager.reset();
    EXPECT_LT(stop.elapsed(), 1500) << "the stop waited for request readers";
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("接收关联失败"))) << line.toStdString();
}

using StorageStall = StorageServerFixture;

// A peer that starts a data set and then sends nothing more is dropped once the idle time-out
// has passed, not before and not much later; nothing of its instance is stored, no temporary file
// stays, and another peer is served meanwhile.
TEST_F(StorageStall, APeerThatStopsInTheMiddleOfADataSetIsDroppedAfterTheIdleTimeOut)
{
    constexpr int kIdleSeconds = 2;
    startServer(kIdleSeconds);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)), 0);
    timeval wait{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const auto sendAll = [socket](const QByteArray& bytes) {
        return ::send(socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    ASSERT_TRUE(sendAll(associateRequest(kAeTitle, "STALLER", UID_CTImageStorage)));
    char head[6];
    ASSERT_EQ(::recv(socket, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
    ASSERT_EQ(head[0], 0x02) << "association not accepted";
    QByteArray rest(int(qFromBigEndian<quint32>(head + 2)), '\0');
    ASSERT_EQ(::recv(socket, rest.data(), size_t(rest.size()), MSG_WAITALL), ssize_t(rest.size()));

    const QByteArray sop = uniqueUid();
    ASSERT_TRUE(sendAll(dataPdu(0x03, storeCommand(sop.constData()))));
    // The start of a data set: (0008,0016) SOP Class UID in Implicit VR, and no more.
    QByteArray uid(UID_CTImageStorage);
    if (uid.size() % 2)
        uid += '\0';
    QByteArray start("\x08\x00\x16\x00", 4);
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(quint32(uid.size()), length.data());
    start += length + uid;
    QElapsedTimer stalled;
    stalled.start();
    ASSERT_TRUE(sendAll(dataPdu(0x00, start)));

    // Another peer is served meanwhile.
    const QByteArray series = uniqueUid();
    QByteArray output;
    EXPECT_TRUE(storescu({}, writeSeries(sourceFolder(QStringLiteral("besideStall")), 1, uniqueUid(), series), &output))
        << output.constData();
    EXPECT_TRUE(waitFor([&] { return storedPaths.size() == 1; }, 5000));

    // The server closes the connection (an abort or a plain close) once the idle time-out passed.
    QByteArray answer;
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::recv(socket, &byte, 1, 0)) > 0)
        answer += byte;
    const qint64 droppedAfter = stalled.elapsed();
    ::close(socket);
    EXPECT_TRUE(got == 0 || errno == ECONNRESET) << "the connection stayed open: " << std::strerror(errno);
    EXPECT_GE(droppedAfter, kIdleSeconds * 1000 - 200);
    EXPECT_LT(droppedAfter, kIdleSeconds * 1000 + 4000);
    EXPECT_TRUE(answer.isEmpty() || answer.at(0) == 0x07) << "only an A-ABORT may come";
    EXPECT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == 0; }, 5000));
    EXPECT_EQ(storedPaths.size(), 1);
    for (const QString& file : filesBelow(storeRoot())) {
        EXPECT_FALSE(file.contains(QString::fromLatin1(sop))) << file.toStdString();
        EXPECT_FALSE(QFileInfo(file).fileName().startsWith(QLatin1Char('.'))) << file.toStdString();
    }
}
