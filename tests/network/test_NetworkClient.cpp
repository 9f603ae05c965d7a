// The DICOM client against real peers: DCMTK's dcmqrscp and Orthanc, each loaded with the same
// three studies (one patient name in GB18030), queried for studies and series, and tested with
// C-ECHO; also peers that are not there or refuse.
#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/NetworkClientManager.h"
#include "network/NetworkRequestWorkers.h"
#include "network/NetworkResults.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTcpSocket>

#include <algorithm>
#include <optional>
#include <utility>

using namespace zerova::test;

namespace {

// This name goes into study B as GB18030 bytes, must come back from a query as the same text, and
// is searched for in the log output in both UTF-8 and GB18030.
const QString kGbName = QStringLiteral("张三^李四");

// The UIDs are fixed here because the tests compare query answers with them. Series UIDs follow by
// suffix: study A's two series are studyA + ".1" and studyA + ".2".
struct StudyFiles
{
    QStringList files;
    QString studyA = QStringLiteral("1.2.826.0.1.3680043.2.1125.900.1");
    QString studyB = QStringLiteral("1.2.826.0.1.3680043.2.1125.900.2");
    QString studyC = QStringLiteral("1.2.826.0.1.3680043.2.1125.900.3");
};

// Study A: CT, 2024-01-05, two series (two images and one); study B: MR, 2024-03-10, a
// GB18030 patient name; study C: CT, 2023-07-20.
const StudyFiles& studyFiles()
{
    // The lambda runs once per process, on the first call, and later calls return the same object.
    // A child process has its own static, so a call there wipes the folder and writes the files
    // again with the same content.
    static StudyFiles made = [] {
        StudyFiles s;
        const QString folder = testRoot() + QStringLiteral("/peer-source");
        QDir(folder).removeRecursively();
        // The UIDs nest, so each level stays unique: study A, series "2", image 1 gives a SOP UID
        // of studyA + ".2.1" and the file P100_2_1.dcm. The file name needs all three parts, or
        // images of one patient would overwrite each other.
        const auto add = [&](const QString& study, const QByteArray& series, int seriesNumber, int image,
                             const QByteArray& name, const QByteArray& id, const QByteArray& modality,
                             const QByteArray& date, const QByteArray& charset) {
            DicomFileSpec spec;
            spec.studyUid = study.toLatin1();
            spec.seriesUid = spec.studyUid + "." + series;
            spec.sopUid = spec.seriesUid + "." + QByteArray::number(image);
            spec.patientName = name;
            spec.patientId = id;
            spec.modality = modality;
            spec.characterSet = charset;
            spec.instanceNumber = QByteArray::number(image);
            spec.with(DCM_StudyDate, date).with(DCM_SeriesNumber, QByteArray::number(seriesNumber))
                .with(DCM_StudyDescription, "Study " + id);
            const QString path = folder + QStringLiteral("/%1_%2_%3.dcm").arg(QString::fromLatin1(id)).arg(seriesNumber).arg(image);
            EXPECT_TRUE(writeDicomFile(path, spec));
            s.files.append(path);
        };
        // The raw encoded bytes are stored together with the character set that names their
        // encoding. The other studies have ASCII names and pass an empty character set.
        QStringEncoder gb("GB18030");
        const QByteArray gbName = gb(kGbName);
        add(s.studyA, "1", 1, 1, "Zhang^San", "P100", "CT", "20240105", "");
        add(s.studyA, "1", 1, 2, "Zhang^San", "P100", "CT", "20240105", "");
        add(s.studyA, "2", 2, 1, "Zhang^San", "P100", "CT", "20240105", "");
        add(s.studyB, "1", 1, 1, gbName, "P200", "MR", "20240310", "GB18030");
        add(s.studyC, "1", 1, 1, "Li^Si", "P300", "CT", "20230720", "");
        return s;
    }();
    return made;
}

// Sorting makes the comparison independent of the order in which a peer answers, so expected lists
// must be written in ascending order. Duplicates are kept and a missing key yields an empty
// string, so a repeated or incomplete record makes the comparison fail.
QStringList uids(const QList<QMap<QString, QString>>& records, const QString& key)
{
    QStringList values;
    for (const auto& record : records)
        values.append(record.value(key));
    values.sort();
    return values;
}

// A peer loaded with the three studies.
struct Peer
{
    QString aeTitle;
    int port = 0;
    PeerProcess process;
    bool modalityFilter = true; // matches on Modalities in Study
};

// Prepares a storage area, indexes the files into it and then starts the server, so the studies
// are there before the first query. It returns false at the first step that fails, and the peer's
// title and port are already set by then.
bool startDcmqrscp(Peer& peer)
{
    const QString folder = testRoot() + QStringLiteral("/dcmqrscp");
    // A leftover index from an earlier run could add records to the answers, so the area starts
    // empty.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/db"));
    peer.aeTitle = QStringLiteral("QRSCP");
    peer.port = freePort();
    peer.modalityFilter = false; // dcmqrscp does not match on Modalities in Study
    QFile config(folder + QStringLiteral("/dcmqrscp.cfg"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // The AETable line offers the storage area under the title QRSCP with read and write access,
    // and ANY admits every calling title, which is why HostTable can stay empty. The port is
    // chosen beforehand because it is written here and used again by the queries.
    config.write(QStringLiteral("NetworkTCPPort = %1\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                "AETable BEGIN\nQRSCP %2/db RW (200, 1024mb) ANY\nAETable END\n")
                     .arg(peer.port)
                     .arg(folder)
                     .toUtf8());
    // Closing flushes the text to disk. The server reads the file by name, so this must come
    // before the start.
    config.close();
    // dcmqridx takes the storage area first and then the files to register in its index, so no
    // network transfer is needed to load this peer.
    if (!runTool(QStringLiteral("dcmqridx"), QStringList{folder + QStringLiteral("/db")} + studyFiles().files))
        return false;
    // One process per association (its single-process mode ends after the first).
    if (!peer.process.start(QStringLiteral("dcmqrscp"), {QStringLiteral("-c"), config.fileName()}, folder))
        return false;
    // A started process may not be listening yet. Waiting for a C-ECHO answer keeps the first
    // query from failing just because it came too early.
    return waitForEcho(peer.aeTitle, peer.port, 10000);
}

// True only for a 200 status line; a refused connection or another status, such as 404, gives
// false. Callers can therefore poll with it while a server is still starting.
bool httpAnswers(int port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(1000))
        return false;
    // HTTP/1.0 without keep-alive lets the server close the connection after its answer. That ends
    // the read loop below without parsing a length; otherwise it ends after two seconds without
    // data.
    socket.write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200");
}

// Unlike dcmqrscp, this peer is loaded over the network once it runs. ourPort goes only into the
// peer's configuration: queries and echoes are answered on the association the client opens, so
// they need no listener on that port.
bool startOrthanc(Peer& peer, int ourPort)
{
    const QString folder = testRoot() + QStringLiteral("/orthanc");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/storage"));
    peer.aeTitle = QStringLiteral("ORTHANC");
    peer.port = freePort();
    const int httpPort = freePort();
    QFile config(folder + QStringLiteral("/orthanc.json"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // Orthanc answers queries in its DefaultEncoding, and "Chinese" is its name for GB18030, so
    // study B's name survives the answer. The DicomModalities entry makes the caller known, since
    // Orthanc by default refuses queries from unknown titles; its title must match the local one
    // set in SetUpTestSuite.
    config.write(QStringLiteral(R"({
  "Name": "zerova-test",
  "StorageDirectory": "%1/storage",
  "IndexDirectory": "%1/storage",
  "DicomAet": "ORTHANC",
  "DicomPort": %2,
  "HttpPort": %3,
  "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false,
  "DefaultEncoding": "Chinese",
  "DicomModalities": { "zerova": [ "ZEROVA", "127.0.0.1", %4 ] },
  "Plugins": []
})")
                     .arg(folder)
                     .arg(peer.port)
                     .arg(httpPort)
                     .arg(ourPort)
                     .toUtf8());
    config.close();
    if (!peer.process.start(QStringLiteral("Orthanc"), {config.fileName()}, folder))
        return false;
    // The upload below needs a running server, so this polls the HTTP side until it answers.
    if (!waitFor([&] { return httpAnswers(httpPort, "/system"); }, 20000))
        return false;
    // Sends all five files by C-STORE. The tool's result is the result of the whole start, so a
    // failed upload stops the test before any query.
    return runTool(QStringLiteral("storescu"), QStringList{QStringLiteral("-aec"), peer.aeTitle, QStringLiteral("127.0.0.1"),
                                                           QString::number(peer.port)} +
                                                   studyFiles().files);
}

// SetUpTestSuite runs once, before the first test of the suite, and sets up the process-wide
// singletons. GoogleTest builds a new fixture for each test, so each one gets its own client and
// no signal connections carry over.
class Client : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        DataManager::instance();
        GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    }
    NetworkClientManager client;
};

// The query checks that hold for every peer.
void expectQueriesAnswered(NetworkClientManager& client, const Peer& peer)
{
    const StudyFiles& s = studyFiles();
    // The literal means "all modalities" and must not act as a filter: all three studies are
    // expected, both CT and MR. The later queries pass an empty string for the same purpose.
    QueryStudiesResult all = client.performQueryStudies(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port,
                                                        QStringLiteral("所有模态"), QString());
    // A failed ASSERT leaves only this function. The calling test carries on with its own checks
    // afterwards.
    ASSERT_TRUE(all.success) << all.message.toStdString();
    EXPECT_EQ(all.message, QStringLiteral("查询成功"));
    EXPECT_EQ(uids(all.studies, QStringLiteral("StudyInstanceUID")), (QStringList{s.studyA, s.studyB, s.studyC}));
    for (const auto& study : std::as_const(all.studies)) {
        if (study.value(QStringLiteral("StudyInstanceUID")) == s.studyB) {
            EXPECT_EQ(study.value(QStringLiteral("PatientName")), kGbName);
            EXPECT_EQ(study.value(QStringLiteral("PatientID")), QStringLiteral("P200"));
            EXPECT_EQ(study.value(QStringLiteral("StudyDate")), QStringLiteral("20240310"));
        }
    }

    // The success check is an EXPECT because the lambda returns a value, and a fatal assertion can
    // only be used where the return type is void.
    const auto studiesOf = [&](const QString& modality, const QString& dates) {
        QueryStudiesResult result =
            client.performQueryStudies(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port, modality, dates);
        EXPECT_TRUE(result.success) << result.message.toStdString();
        return uids(result.studies, QStringLiteral("StudyInstanceUID"));
    };
    // The three date forms are a closed range, a single day and a range with an open start. A is
    // 20240105, B 20240310 and C 20230720, so 2024 gives A and B, the single day gives B, and
    // "-20231231" leaves C.
    EXPECT_EQ(studiesOf(QString(), QStringLiteral("20240101-20241231")), (QStringList{s.studyA, s.studyB}));
    EXPECT_EQ(studiesOf(QString(), QStringLiteral("20240310")), QStringList{s.studyB});
    EXPECT_EQ(studiesOf(QString(), QStringLiteral("-20231231")), QStringList{s.studyC});
    if (peer.modalityFilter) {
        EXPECT_EQ(studiesOf(QStringLiteral("MR"), QString()), QStringList{s.studyB});
        // Both conditions must apply together: C is CT but from 2023, and B is from 2024 but MR,
        // so A alone remains.
        EXPECT_EQ(studiesOf(QStringLiteral("CT"), QStringLiteral("20240101-")), QStringList{s.studyA});
        // The record's "Modality" holds the study's modalities.
        QueryStudiesResult mr = client.performQueryStudies(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port,
                                                           QStringLiteral("MR"), QString());
        // This must be fatal, because the next line reads the first element.
        ASSERT_EQ(mr.studies.size(), 1);
        EXPECT_EQ(mr.studies[0].value(QStringLiteral("Modality")), QStringLiteral("MR"));
    }

    // The string starts non-empty so that the check below proves a successful query clears it,
    // rather than merely leaving it alone.
    QString failure = QStringLiteral("unchanged");
    const auto series = client.performQuerySeries(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port, s.studyA, &failure);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    // Series 1 holds two images but must appear once, which shows that the answers are at series
    // level.
    EXPECT_EQ(uids(series, QStringLiteral("SeriesInstanceUID")), (QStringList{s.studyA + ".1", s.studyA + ".2"}));
    for (const auto& record : series) {
        EXPECT_EQ(record.value(QStringLiteral("StudyInstanceUID")), s.studyA);
        EXPECT_EQ(record.value(QStringLiteral("Modality")), QStringLiteral("CT"));
    }
    EXPECT_TRUE(client.testEchoConnection(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port));
}

} // namespace

TEST(NetworkResults, FailedAndMovedFromQueryResultsHaveNoStudies)
{
    QueryStudiesResult failed(false, QStringLiteral("查询失败: x"));
    EXPECT_TRUE(failed.studies.isEmpty());
    QueryStudiesResult full(true, QStringLiteral("查询成功"));
    full.studies.append({{QStringLiteral("PatientID"), QStringLiteral("1")}});
    QueryStudiesResult moved(std::move(full));
    EXPECT_EQ(moved.studies.size(), 1);
    EXPECT_TRUE(full.studies.isEmpty()); // NOLINT(bugprone-use-after-move)
    // Move assignment is separate code from move construction, so it is checked on its own, with
    // the object filled by the step before.
    QueryStudiesResult assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.studies.size(), 1);
    EXPECT_TRUE(moved.studies.isEmpty()); // NOLINT(bugprone-use-after-move)
}

TEST_F(Client, QueriesAndEchoAgainstDcmqrscp)
{
    Peer peer;
    ASSERT_TRUE(startDcmqrscp(peer)) << peer.process.output().constData();
    expectQueriesAnswered(client, peer);
    // dcmqrscp knows only its own called AE title: the reason goes to the signal, the record
    // says only that the test failed.
    QString reason;
    // Connected before the call, because the signal is sent while the echo test runs and would
    // otherwise be missed.
    QObject::connect(&client, &NetworkClientManager::echoCompleted,
                     [&](bool, const QString& message) { reason = message; });
    // Host and port are those of the running server and only the called title differs, so the
    // rejection comes from the title.
    EchoTestResult refused = client.performEchoTest(QStringLiteral("NOT_QRSCP"), QStringLiteral("127.0.0.1"), peer.port);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, QStringLiteral("连接测试失败"));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Association Rejected: "))) << reason.toStdString();
}

TEST_F(Client, QueriesAndEchoAgainstOrthanc)
{
    Peer peer;
    ASSERT_TRUE(startOrthanc(peer, freePort())) << peer.process.output().constData();
    // modalityFilter keeps its default of true here, so this run includes the modality queries
    // that the dcmqrscp run skips.
    expectQueriesAnswered(client, peer);
}

// The client's connection test and the echo worker's are one exchange: for a peer that answers,
// one that refuses the called AE title and one that is not there, both end alike, with the same
// lines in the same order as the exchange itself reports them (from either calling address).
TEST_F(Client, ClientAndEchoWorkerRunOneConnectionTest)
{
    Peer peer;
    ASSERT_TRUE(startDcmqrscp(peer)) << peer.process.output().constData();
    const QString host = QStringLiteral("127.0.0.1");
    // messageStart is only a prefix, as the rest of a failure text is the detailed reason. The
    // full texts are compared between the three callers instead.
    const struct
    {
        const char* name;
        QString aeTitle;
        int port;
        bool ok;
        QString messageStart;
    } cases[] = {
        {"answering", peer.aeTitle, peer.port, true, QStringLiteral("连接测试成功")},
        {"refusing", QStringLiteral("NOT_QRSCP"), peer.port, false, QStringLiteral("Association Rejected: ")},
        {"absent", QStringLiteral("NOBODY"), freePort(), false, QStringLiteral("Association Request Failed: ")},
    };
    // Tagging each line as error or information lets one list comparison check kind, text and
    // order together.
    const auto mark = [](bool error, const QString& line) { return (error ? QStringLiteral("E ") : QStringLiteral("I ")) + line; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional means that no signal came, which a plain bool could not tell apart
        // from a reported failure.
        std::optional<std::pair<bool, QString>> byClient;
        const QMetaObject::Connection heard = QObject::connect(
            &client, &NetworkClientManager::echoCompleted,
            [&](bool success, const QString& message) { byClient = std::make_pair(success, message); });
        EXPECT_EQ(client.testEchoConnection(c.aeTitle, host, c.port), c.ok);
        // The client outlives this pass, while the lambda refers to a variable local to it.
        // Without the disconnect, a signal in the next pass would write to a variable that no
        // longer exists.
        QObject::disconnect(heard);

        EchoTestWorker worker;
        QStringList workerLines;
        std::optional<std::pair<bool, QString>> byWorker;
        QObject::connect(&worker, &EchoTestWorker::logInfo, [&](const QString& line) { workerLines << mark(false, line); });
        QObject::connect(&worker, &EchoTestWorker::logError, [&](const QString& line) { workerLines << mark(true, line); });
        QObject::connect(&worker, &EchoTestWorker::echoTestFinished,
                         [&](bool success, const QString& message) { byWorker = std::make_pair(success, message); });
        // Called directly on this thread. The lambdas are connected without a context object, so
        // they run inside each emit and the results are complete when the call returns.
        worker.performEchoTest(c.aeTitle, host, c.port);

        QStringList exchangeLines;
        // Runs the static exchange by itself, with a callback in place of signals, to get the
        // reference lines for the worker's.
        const EchoTestResult exchange = NetworkClientManager::runEcho(
            c.aeTitle, host, c.port, QStringLiteral("localhost:%1").arg(GlobalConfig::instance()->getStoragePort()),
            &client, [&](bool error, const QString& line) { exchangeLines << mark(error, line); });

        // These must be fatal, because reading an empty optional below would be undefined.
        ASSERT_TRUE(byClient.has_value());
        ASSERT_TRUE(byWorker.has_value());
        EXPECT_EQ(byClient->first, c.ok);
        EXPECT_EQ(byWorker->first, c.ok);
        EXPECT_EQ(exchange.success, c.ok);
        EXPECT_TRUE(byWorker->second.startsWith(c.messageStart)) << byWorker->second.toStdString();
        EXPECT_EQ(byClient->second, byWorker->second);
        EXPECT_EQ(exchange.message, byWorker->second);
        EXPECT_EQ(workerLines, exchangeLines);
        ASSERT_FALSE(workerLines.isEmpty());
        EXPECT_EQ(workerLines.first(), mark(false, QStringLiteral("开始测试连接到 %1 (%2:%3)").arg(c.aeTitle, host).arg(c.port)));
        if (c.ok) {
            // Without the opening line, the rest must be exactly these three information lines, so
            // an extra line or an error fails the comparison.
            EXPECT_EQ(workerLines.mid(1), (QStringList{mark(false, QStringLiteral("Sending Echo Request (MsgID 1)")),
                                                       mark(false, QStringLiteral("Received Echo Response (Status: 0)")),
                                                       mark(false, QStringLiteral("Received Echo Response (Success)"))}));
        } else {
            // The failure is reported once, as the last line.
            EXPECT_EQ(workerLines.filter(QRegularExpression(QStringLiteral("^E "))).size(), 1);
            EXPECT_EQ(workerLines.last(), mark(true, byWorker->second));
        }
    }
}

TEST_F(Client, AbsentOrRefusingPeersFailWithTheirReason)
{
    QList<QString> messages;
    QObject::connect(&client, &NetworkClientManager::echoCompleted,
                     [&](bool success, const QString& message) { if (!success) messages.append(message); });
    const int nobody = freePort();
    // Read before the failing call, so the later comparison does not depend on particular default
    // values.
    const Sint32 receiveTimeout = dcmSocketReceiveTimeout.get();
    const Sint32 sendTimeout = dcmSocketSendTimeout.get();
    EXPECT_FALSE(client.testEchoConnection(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), nobody));
    // Exactly one failure signal is expected, and the next line needs the element to exist.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Association Request Failed: "))) << messages[0].toStdString();
    // The process-wide socket timeouts are left as they were.
    EXPECT_EQ(dcmSocketReceiveTimeout.get(), receiveTimeout);
    EXPECT_EQ(dcmSocketSendTimeout.get(), sendTimeout);

    QueryStudiesResult studies = client.performQueryStudies(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), nobody,
                                                            QString(), QString());
    EXPECT_FALSE(studies.success);
    EXPECT_TRUE(studies.message.startsWith(QStringLiteral("查询失败: "))) << studies.message.toStdString();
    EXPECT_TRUE(studies.studies.isEmpty());

    QString failure;
    EXPECT_TRUE(client.performQuerySeries(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), nobody,
                                          QStringLiteral("1.2.3"), &failure)
                    .isEmpty());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("序列查询失败: "))) << failure.toStdString();
    // The excluded text means "not found". An unreachable peer must be told apart from one that
    // answered and had no matching series.
    EXPECT_FALSE(failure.contains(QStringLiteral("未找到")));
}

// Runs the queries in a child process whose every output line (our log's console sink and
// DCMTK's logger) is then searched for patient data.
ZEROVA_TEST_CHILD(queryPeerQuietly)
{
    // A child process shares no memory with the test, so the settings made in SetUpTestSuite do
    // not reach it and are made again. The separate log folder is the one the parent searches
    // afterwards.
    LogManager::instance()->initialize(testRoot() + QStringLiteral("/child-logs"));
    GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    NetworkClientManager client;
    const QString aeTitle = args.value(0);
    const int port = args.value(1).toInt();
    QueryStudiesResult result = client.performQueryStudies(aeTitle, QStringLiteral("127.0.0.1"), port, QString(), QString());
    // Study B is the one with the GB18030 name, and it has a single series.
    const auto series = client.performQuerySeries(aeTitle, QStringLiteral("127.0.0.1"), port, studyFiles().studyB);
    const bool names = std::any_of(result.studies.begin(), result.studies.end(),
                                   [](const auto& s) { return s.value(QStringLiteral("PatientName")) == kGbName; });
    // The exit code shows the parent that patient data really passed through this process. If the
    // queries had returned nothing, a log without names would prove nothing.
    return result.studies.size() == 3 && names && series.size() == 1 ? 0 : 1;
}

TEST_F(Client, NoLogLineHoldsAPatientsNameOrId)
{
    Peer peer;
    ASSERT_TRUE(startDcmqrscp(peer));
    const ChildResult child = runChild(QStringLiteral("queryPeerQuietly"), {peer.aeTitle, QString::number(peer.port)});
    ASSERT_EQ(child.exitCode, 0) << child.stdOut.constData() << child.stdErr.constData();
    // Gathers both console streams and the log files into one buffer, so a single search covers
    // each place a line could end up.
    QByteArray everything = child.stdOut + child.stdErr;
    QDir logs(testRoot() + QStringLiteral("/child-logs"));
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            everything += file.readAll();
    }
    EXPECT_TRUE(everything.contains(QStringLiteral("查询完成").toUtf8())); // the log was written
    QStringEncoder gb("GB18030");
    // "Zhang" alone also matches when the name is split or reformatted. The Chinese name is
    // searched in both encodings, since raw bytes from the peer could be printed undecoded. The
    // source files' names begin with the patient ID, so a logged path to one of them would fail
    // the test too.
    for (const QByteArray& secret : {QByteArray("Zhang"), QByteArray("Li^Si"), QByteArray("P100"), QByteArray("P200"),
                                     QByteArray("P300"), kGbName.toUtf8(), QByteArray(gb(kGbName))})
        EXPECT_FALSE(everything.contains(secret)) << secret.constData();
}
