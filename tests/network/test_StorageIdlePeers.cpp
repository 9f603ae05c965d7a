// The storage server against peers that hold associations open and send nothing: 64 raw TCP
// connections from other loopback addresses, each sending an A-ASSOCIATE-RQ and then either
// nothing at all (not even reading the answer) or reading the answer and then nothing. Another
// peer's C-ECHO and C-STORE are still served at once, whether the flood comes from one address
// (held at the per-peer cap) or from eight (the total cap reached: the longest idle association
// gives way).
#include "StorageServerFixture.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "network/DicomScpService.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QElapsedTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

// An A-ASSOCIATE-RQ proposing verification with Implicit VR Little Endian.
QByteArray associateRequest(const char* called, const char* calling)
{
    QByteArray body("\x00\x01\x00\x00", 4);
    body += aeField(called) + aeField(calling) + QByteArray(32, '\0');
    body += pduItem(0x10, "1.2.840.10008.3.1.1.1");
    QByteArray context("\x01\x00\x00\x00", 4);
    context += pduItem(0x30, UID_VerificationSOPClass);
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

// Connections that ask for an association and then say nothing; closed when the object goes.
class IdleFlood
{
public:
    ~IdleFlood()
    {
        for (int socket : m_sockets)
            ::close(socket);
    }

    // One connection from `source` (a loopback address) to `port`: the request, and when
    // `readAnswer` the server's answer (counted as accepted or refused).
    bool open(const char* source, int port, const char* called, bool readAnswer)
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
