// Pulling series from archives into the study database: C-MOVE into our storage server (run by
// the transfer manager) and C-GET, from dcmqrscp and Orthanc on loopback; failures that must be
// reported as failures with what did arrive kept; peers that stop answering; hostile UIDs; and
// the request workers run on threads the way the main window runs them.
#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"
#include "RetrievePeers.h"
#include "StuckRetrievePeer.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "database/ImageStorePath.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/DataTransferManager.h"
#include "network/NetworkClientManager.h"
#include "network/NetworkRequestWorkers.h"
#include "network/NetworkServiceManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <functional>
#include <optional>
#include <tuple>
#include <memory>

using namespace zerova::test;

namespace {

// The series UIDs below are built by appending to this one, so the CT series is
// "1.2.826.0.1.3680043.2.1125.700.1.1". retrieve() works out the study from that prefix, so a new
// series has to start with the UID of the study it is written into.
const QByteArray kStudy = "1.2.826.0.1.3680043.2.1125.700.1";
const QByteArray kCt = kStudy + ".1";      // three CT images
const QByteArray kMixed = kStudy + ".2";   // CT, DX and US in one series
const QByteArray kGap = kStudy + ".3";     // three images, one gone from dcmqrscp's disk
const QByteArray kLong = kStudy + ".4";    // forty images, to freeze a peer in the middle
// One image whose Orthanc attachment is deleted, in a study of its own (a peer that reads its
// files to answer a query fails the whole study's query).
const QByteArray kLostStudy = "1.2.826.0.1.3680043.2.1125.700.2";
const QByteArray kLost = kLostStudy + ".5";
const QByteArray kSecond = kStudy + ".6";  // two images, the second of two moves

// What the whole suite shares: both peers and the manager that runs our storage server. Starting
// these is slow, so they are made once and each test only clears the database and the store.
struct Peers
{
    RetrievePeer qr;
    RetrievePeer orthanc;
    DataTransferManager* transfer = nullptr;
    // Picked before either peer starts, because both are told at start-up that ZEROVA listens
    // here. It cannot change afterwards without restarting them.
    int storagePort = 0;
};
Peers* g_peers = nullptr;

QString sourceFolder()
{
    return testRoot() + QStringLiteral("/retrieve-source");
}

QString storeRoot()
{
    return DataManager::getDatabaseRootPath();
}

// Searches all levels but matches only names ending in .dcm. A file planted under a bare series
// UID is therefore not counted, which the refused-store cases rely on.
QStringList storeFiles()
{
    QStringList files;
    QDirIterator it(storeRoot(), {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// Goes through DataManager, as the program does, while imageRows() counts the table's rows
// directly. Comparing both shows that the rows exist and that the program can see them.
int listed(const QByteArray& series)
{
    return int(DataManager::instance()->getImagesList(QString::fromLatin1(series)).size());
}

int imageRows(const QByteArray& series)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM Images WHERE SeriesId = ?"), {QString::fromLatin1(series)})
        .toInt();
}

// A file that cannot be loaded gives an empty string, so the caller's comparison fails instead of
// the helper stopping the test.
QString sopClassOf(const QString& path)
{
    DcmFileFormat file;
    OFString value;
    if (file.loadFile(QFile::encodeName(path).constData()).good())
        file.getDataset()->findAndGetOFString(DCM_SOPClassUID, value);
    return QString::fromLatin1(value.c_str());
}

// One retrieval on the process-wide client with what it reported.
struct Outcome
{
    bool ok = false;
    QString error;
    QList<QPair<int, int>> progress;
    qint64 elapsedMs = 0;
};

// Blocks until the C-GET or C-MOVE is over and gathers what the client signalled meanwhile. If
// several errors are signalled the last one is kept; progress reports are kept in order.
Outcome retrieve(bool get, const RetrievePeer& peer, const QByteArray& series, const QString& destination = {})
{
    // For example kLost, "...700.2.5", starts with kLostStudy and is asked for in that study,
    // while kCt, "...700.1.1", falls through to kStudy.
    const QString study = QString::fromLatin1(series.startsWith(kLostStudy) ? kLostStudy : kStudy);
    NetworkClientManager* client = NetworkClientManager::instance();
    Outcome outcome;
    // Owns the four connections below. It is declared after the outcome, so it is destroyed first,
    // and the process-wide client cannot call lambdas whose captured variables are gone.
    QObject context;
    const auto onProgress = [&](int done, int total) { outcome.progress.append({done, total}); };
    const auto onError = [&](const QString& error) { outcome.error = error; };
    QObject::connect(client, &NetworkClientManager::moveProgressUpdated, &context, onProgress);
    QObject::connect(client, &NetworkClientManager::getProgressUpdated, &context, onProgress);
    QObject::connect(client, &NetworkClientManager::moveError, &context, onError);
    QObject::connect(client, &NetworkClientManager::getError, &context, onError);
    QElapsedTimer timer;
    timer.start();
    if (get) {
        outcome.ok = client->getSeries(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port,
                                       QString::fromLatin1(series), study);
    } else {
        // A move names who shall receive the images. By default that is our own storage server,
        // known to both peers as ZEROVA; a test passes another title to provoke an unknown
        // destination.
        outcome.ok = client->moveSeries(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port,
                                        QString::fromLatin1(series), study,
                                        destination.isEmpty() ? QStringLiteral("ZEROVA") : destination);
    }
    outcome.elapsedMs = timer.elapsed();
    return outcome;
}

class Retrieve : public ::testing::Test
{
protected:
    // The order matters: the port and AE title are configured before the transfer manager is
    // initialised, the manager before the peers that send to it, and the source files are written
    // before the peers take them in.
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        DataManager::instance();
        GlobalConfig* config = GlobalConfig::instance();
        config->setLocalAETitle(QStringLiteral("ZEROVA"));
        config->setThumbnailGenerationEnabled(false);
        g_peers = new Peers;
        g_peers->storagePort = freePort();
        config->setStoragePort(g_peers->storagePort);
        g_peers->transfer = new DataTransferManager;
        g_peers->transfer->initialize();
        // The request workers look the manager up through this property of the application.
        // WorkersReportThroughTheirSignals takes it away for a moment to see what they do without
        // it.
        qApp->setProperty("dataTransferManager", QVariant::fromValue(g_peers->transfer));

        const QString folder = sourceFolder();
        // Files left by an earlier run would otherwise lie among the new ones.
        QDir(folder).removeRecursively();
        // Written only into the CT series. The worker test reads these values back: the study date
        // 20240105 is its filter, sex, birth date, time, institution and physician come from the
        // study query, and Acme from the series query.
        const QList<QPair<DcmTagKey, QByteArray>> details = {
            {DCM_PatientSex, "F"},         {DCM_PatientAge, "044Y"},          {DCM_PatientBirthDate, "19800101"},
            {DCM_StudyTime, "101500"},     {DCM_InstitutionName, "Hospital"}, {DCM_ReferringPhysicianName, "Ref^Doc"},
            {DCM_Manufacturer, "Acme"},    {DCM_StudyDate, "20240105"},       {DCM_SeriesNumber, "1"}};
        QStringList all = writeRetrieveSeries(folder, kStudy, kCt, 3, UID_CTImageStorage, "CT", false, 16, details);
        // The mixed series: one CT, one DX and one US instance with distinct SOP instance UIDs.
        const auto mixedOne = [&](const char* sopClass, const QByteArray& modality, int number) {
            DicomFileSpec spec;
            spec.studyUid = kStudy;
            spec.seriesUid = kMixed;
            spec.sopUid = kMixed + "." + QByteArray::number(number);
            spec.instanceNumber = QByteArray::number(number);
            spec.modality = modality;
            spec.with(DCM_SOPClassUID, sopClass);
            const QString path = folder + QStringLiteral("/mixed_%1.dcm").arg(number);
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
            // cannot be used in a lambda that returns the path.
            EXPECT_TRUE(writeDicomFile(path, spec));
            return path;
        };
        all << mixedOne(UID_CTImageStorage, "CT", 1) << mixedOne(UID_DigitalXRayImageStorageForPresentation, "DX", 2)
            << mixedOne(UID_UltrasoundImageStorage, "US", 3);
        // The paths are kept apart as well as added to the common list, because the second of the
        // three files is removed at the end of this function.
        const QStringList gap = writeRetrieveSeries(folder, kStudy, kGap, 3);
        all += gap;
        all += writeRetrieveSeries(folder, kStudy, kLong, 40, UID_CTImageStorage, "CT", false, 64);
        all += writeRetrieveSeries(folder, kStudy, kSecond, 2);
        // Deliberately left out of the common list: it is uploaded to Orthanc separately, so that
        // the attachments it adds can be told from those already there.
        const QStringList lost = writeRetrieveSeries(folder, kLostStudy, kLost, 1);

        ASSERT_TRUE(g_peers->orthanc.startOrthanc(testRoot() + QStringLiteral("/orthanc-retrieve"), all,
                                                  QStringLiteral("ZEROVA"), g_peers->storagePort))
            << g_peers->orthanc.process.output().constData();
        // The lost series' attachments are the files its upload adds; they go before any pull.
        const QStringList before = g_peers->orthanc.orthancAttachments();
        ASSERT_TRUE(g_peers->orthanc.storeInOrthanc(lost));
        // Whatever was not in the listing taken before the upload belongs to the lost series. Only
        // the files go; Orthanc still has the instance in its index and so accepts a request for
        // it.
        for (const QString& attachment : g_peers->orthanc.orthancAttachments()) {
            if (!before.contains(attachment))
                QFile::remove(attachment);
        }
        // dcmqrscp has to be started while all three files of the gap series still exist. Were the
        // second removed earlier, it would not be indexed and the peer would have nothing to
        // report as failed.
        ASSERT_TRUE(g_peers->qr.startDcmqrscp(testRoot() + QStringLiteral("/qr-retrieve"), all,
                                              QStringLiteral("ZEROVA"), g_peers->storagePort))
            << g_peers->qr.process.output().constData();
        // Indexed, then gone from disk.
        ASSERT_TRUE(QFile::remove(gap[1]));
    }

    static void TearDownTestSuite()
    {
        // Cleared before the manager is deleted, so that nobody can fetch a dangling pointer from
        // the application.
        qApp->setProperty("dataTransferManager", QVariant());
        delete g_peers->transfer;
        delete g_peers;
        g_peers = nullptr;
    }

    // Tests with several rounds also call this themselves at the start of each round, so it has to
    // leave the same clean state however often it runs. It needs both peers alive and fails the
    // test otherwise.
    void SetUp() override
    {
        ASSERT_TRUE(g_peers && g_peers->qr.process.running() && g_peers->orthanc.process.running());
        // The client is one object for the whole process, so limits shortened by one test would
        // carry over into the next.
        NetworkClientManager::instance()->setRetrieveTimeoutSeconds(NetworkClientManager::kRetrieveTimeoutSeconds);
        NetworkClientManager::instance()->setNoProgressSeconds(0);
        resetStudyDatabase();
        const QDir store(storeRoot());
        // Rows and files are cleared together, so that counts of either start at zero. Entries
        // whose names start with "database" or "temp_database" stay, because the study database
        // itself lives in this folder.
        for (const QFileInfo& entry : store.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.absoluteFilePath()).removeRecursively();
            else if (!entry.fileName().startsWith(QStringLiteral("database")) &&
                     !entry.fileName().startsWith(QStringLiteral("temp_database")))
                QFile::remove(entry.absoluteFilePath());
        }
    }

    static RetrievePeer& qr() { return g_peers->qr; }
    static RetrievePeer& orthanc() { return g_peers->orthanc; }
};

} // namespace

// Four rounds, two peers times two ways of pulling. Each starts from an empty store, so the three
// images found cannot be left over from the round before.
TEST_F(Retrieve, MoveAndGetBringTheWholeSeriesFromBothPeers)
{
    for (RetrievePeer* peer : {&qr(), &orthanc()}) {
        for (const bool get : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(peer->aeTitle, get ? "C-GET" : "C-MOVE").toStdString());
            SetUp();
            const Outcome outcome = retrieve(get, *peer, kCt);
            ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
            // Listed by the database the moment success is reported, rows written, files filed.
            EXPECT_EQ(listed(kCt), 3);
            EXPECT_EQ(imageRows(kCt), 3);
            const QString folder = storeRoot() + QStringLiteral("/%1/%2").arg(QString::fromLatin1(kStudy),
                                                                               QString::fromLatin1(kCt));
            EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files).size(), 3);
            // Hidden files are asked for explicitly, because a partly written file whose name
            // starts with a dot would otherwise not be listed.
            EXPECT_EQ(QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".part")).size(), 0);
            // Fatal, because last() on an empty list is not allowed. The final report must be (3,
            // 3); for C-MOVE the number of reports before it is left open.
            ASSERT_FALSE(outcome.progress.isEmpty());
            EXPECT_EQ(outcome.progress.last(), qMakePair(3, 3));
            if (get) // one report per stored instance
                EXPECT_EQ(outcome.progress.size(), 3);
        }
    }
}

TEST_F(Retrieve, GetBringsCtDxAndUsInstancesOfOneSeries)
{
    for (RetrievePeer* peer : {&qr(), &orthanc()}) {
        SCOPED_TRACE(peer->aeTitle.toStdString());
        SetUp();
        const Outcome outcome = retrieve(true, *peer, kMixed);
        ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
        QStringList classes;
        // The class is read from the file the database points to, so this also proves that the
        // three paths lead to readable files of different kinds.
        for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(kMixed)))
            classes.append(sopClassOf(image.filePath));
        classes.sort();
        // This is text order, not the order of storing: the UIDs continue after a common prefix
        // with 1.1 for DX, 2 for CT and 6.1 for US.
        EXPECT_EQ(classes, (QStringList{QString::fromLatin1(UID_DigitalXRayImageStorageForPresentation),
                                        QString::fromLatin1(UID_CTImageStorage),
                                        QString::fromLatin1(UID_UltrasoundImageStorage)}));
    }
}

TEST_F(Retrieve, FailuresAreReportedAndWhatArrivedIsKept)
{
    // One row per way of failing. Each names a peer, a direction and the series, then the texts
    // the error has to hold and how many images must survive.
    struct Case
    {
        const char* name;
        RetrievePeer* peer;
        bool get;
        QByteArray series;
        QString destination;
        bool plantFile;         // a file where the series folder goes
        QStringList inMessage;  // texts the error must hold
        int keptImages;         // listed by the database afterwards
    };
    // In the first row dcmqrscp has three images indexed but only two on disk, so the message must
    // hold status 0xb000 and say two completed and one failed, and two images stay listed. With an
    // unknown destination nothing is sent, and when our store refuses, all three CT images fail.
    const QList<Case> cases = {
        {"file gone from dcmqrscp, C-MOVE", &qr(), false, kGap, {}, false,
         {QStringLiteral("0xb000"), QStringLiteral("部分成功"), QStringLiteral("完成 2 个，失败 1 个")}, 2},
        {"file gone from dcmqrscp, C-GET", &qr(), true, kGap, {}, false, {QStringLiteral("失败 1 个")}, 2},
        {"Orthanc attachment deleted, C-MOVE", &orthanc(), false, kLost, {}, false, {QStringLiteral("C-MOVE")}, 0},
        {"Orthanc attachment deleted, C-GET", &orthanc(), true, kLost, {}, false, {QStringLiteral("C-GET")}, 0},
        {"unknown destination, dcmqrscp", &qr(), false, kCt, QStringLiteral("NOBODY"), false,
         {QStringLiteral("0xa801"), QStringLiteral("移动目标未知")}, 0},
        {"unknown destination, Orthanc", &orthanc(), false, kCt, QStringLiteral("NOBODY"), false,
         {QStringLiteral("C-MOVE操作失败")}, 0},
        {"our store refuses, C-MOVE", &qr(), false, kCt, {}, true, {QStringLiteral("失败 3 个")}, 0},
        {"our store refuses, C-GET", &orthanc(), true, kCt, {}, true, {QStringLiteral("C-GET")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The same study/series path under which a successful pull files its images. A plain file
        // with that name makes it impossible to create the series folder.
        const QString planted = storeRoot() + QStringLiteral("/%1/%2").arg(QString::fromLatin1(kStudy),
                                                                            QString::fromLatin1(c.series));
        if (c.plantFile) {
            // Creates only the study folder, the parent of the planted file. The QFile closes at
            // the end of this block, so its content is on disk before the retrieval starts.
            QDir().mkpath(QFileInfo(planted).absolutePath());
            QFile file(planted);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        }
        const Outcome outcome = retrieve(c.get, *c.peer, c.series, c.destination);
        EXPECT_FALSE(outcome.ok);
        for (const QString& text : c.inMessage)
            EXPECT_TRUE(outcome.error.contains(text)) << outcome.error.toStdString() << " lacks " << text.toStdString();
        // Polled for up to ten seconds instead of read once, so that images listed shortly after
        // the retrieval returns still count.
        EXPECT_TRUE(waitFor([&] { return listed(c.series) == c.keptImages; }, 10000)) << listed(c.series);
        if (c.plantFile) {
            // The refusal must leave the obstacle as it was: neither replaced by a folder nor
            // joined by images filed elsewhere in the store.
            EXPECT_TRUE(QFileInfo(planted).isFile());
            EXPECT_TRUE(storeFiles().isEmpty());
        }
    }
}

TEST_F(Retrieve, PeersThatStopAnsweringEndInErrors)
{
    NetworkClientManager* client = NetworkClientManager::instance();
    client->setRetrieveTimeoutSeconds(3);
    const qint64 pid = orthanc().process.pid();
    for (const bool get : {true, false}) {
        SCOPED_TRACE(get ? "C-GET" : "C-MOVE");
        SetUp();
        // SetUp() has just put the default back, so the three seconds are set again in each round.
        // The value from the last round stays in force for the silent listener further down.
        client->setRetrieveTimeoutSeconds(3);
        // Makes the stop happen once, whichever of the three signals comes first. It is also
        // checked afterwards, since an error without a freeze would have some other cause.
        bool frozen = false;
        // Frozen from inside the exchange, on its own thread, at the first instance.
        const auto freeze = [&](int, int) {
            if (!frozen) {
                frozen = true;
                ::kill(pid_t(pid), SIGSTOP);
            }
        };
        // The connection must be direct. This thread is busy inside retrieve(), so a queued call
        // would wait until the exchange was over and freeze nothing.
        const QMetaObject::Connection a =
            QObject::connect(client, &NetworkClientManager::getProgressUpdated, client, freeze, Qt::DirectConnection);
        const QMetaObject::Connection b =
            QObject::connect(client, &NetworkClientManager::moveProgressUpdated, client, freeze, Qt::DirectConnection);
        // In a C-MOVE the images reach our storage server rather than the client, so the first
        // incoming storage request is used as a trigger too.
        const QMetaObject::Connection c = QObject::connect(
            g_peers->transfer->networkServiceManager(), &NetworkServiceManager::storageRequestReceived, client,
            [&](const QString&) { freeze(0, 0); }, Qt::DirectConnection);
        const Outcome outcome = retrieve(get, orthanc(), kLong);
        // The lambdas refer to variables of this round, so they are disconnected before the peer
        // is woken and before those variables go out of scope.
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(c);
        ::kill(pid_t(pid), SIGCONT);
        EXPECT_TRUE(frozen);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.error.isEmpty());
        // A generous ceiling over the three-second timeout. It shows that the call ends by itself,
        // not exactly when.
        EXPECT_LT(outcome.elapsedMs, 40000);
        // Fewer than all forty images shows that the series really was interrupted in the middle.
        EXPECT_LT(listed(kLong), 40);
        // Fatal, because the next round and later tests use the same Orthanc process and need it
        // answering again.
        ASSERT_TRUE(waitForEcho(orthanc().aeTitle, orthanc().port, 20000));
        // The condition never becomes true, so this simply waits two seconds.
        waitFor([] { return false; }, 2000); // what the resumed peer still sends ends here
    }

    // A listener that accepts connections and never says a word.
    QTcpServer silent;
    // Port 0 lets the system choose a free one. The system completes incoming connections on a
    // listening socket by itself, so the client connects and then waits for an association answer
    // that never comes.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    for (const bool get : {false, true}) {
        RetrievePeer nobody;
        // The title and port are all that retrieve() reads from a peer, so no process has to stand
        // behind this one.
        nobody.aeTitle = QStringLiteral("SILENT");
        nobody.port = silent.serverPort();
        const Outcome outcome = retrieve(get, nobody, kCt);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.error.isEmpty());
        EXPECT_LT(outcome.elapsedMs, 40000);
    }
}

TEST_F(Retrieve, GetOfHostileUidsWritesNothingOutsideTheStore)
{
    DicomFileSpec spec;
    // Joined unchecked to the store root, a UID like this would climb three folders up and write
    // outside the store.
    spec.studyUid = "../../../hostile-study";
    spec.seriesUid = "../../../hostile-series";
    spec.sopUid = "../../../../hostile-instance";
    const QString path = sourceFolder() + QStringLiteral("/hostile.dcm");
    ASSERT_TRUE(writeDicomFile(path, spec));
    ASSERT_TRUE(orthanc().storeInOrthanc({path}));

    const QString outside = QFileInfo(storeRoot() + QStringLiteral("/..")).absoluteFilePath();
    // The names lying beside the store are recorded before the pull, so that anything new there
    // shows up in the comparison.
    const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    NetworkClientManager* client = NetworkClientManager::instance();
    // Calls the client directly, because retrieve() can only ask for one of the two fixture
    // studies.
    const bool ok = client->getSeries(orthanc().aeTitle, QStringLiteral("127.0.0.1"), orthanc().port,
                                      QString::fromLatin1(spec.seriesUid), QString::fromLatin1(spec.studyUid));
    // The pull must succeed: such an instance is not refused but filed under a path that takes
    // nothing from its UIDs. The checks below want exactly one file, inside the store, without
    // "hostile" anywhere in its path.
    EXPECT_TRUE(ok);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    const QStringList stored = storeFiles();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(ImageStorePath::isInside(storeRoot(), stored[0]));
    EXPECT_FALSE(stored[0].contains(QStringLiteral("hostile")));
}

namespace {

// Runs `worker` on a new thread the way the main window does: `start` when the thread starts,
// the thread quits on `finished`, thread and worker deleted after it finished.
template <typename Worker, typename Finished>
QThread* startOnThread(Worker* worker, Finished finished, const std::function<void(Worker*)>& start)
{
    auto* thread = new QThread;
    // Done before the thread starts, so that the work runs over there and not on the caller's
    // thread.
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, [worker, start] { start(worker); });
    // The thread object belongs to the caller's thread, so a signal sent by the worker reaches
    // quit() through the caller's event loop. Callers must keep that loop turning, as waitFor()
    // does, or the thread never ends.
    QObject::connect(worker, finished, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // The thread object deletes itself once it has finished, so the returned pointer must not be
    // kept for later use.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

} // namespace

TEST_F(Retrieve, WorkersReportThroughTheirSignals)
{
    using Records = QList<QMap<QString, QString>>;
    // The study query without the transfer manager published.
    {
        qApp->setProperty("dataTransferManager", QVariant());
        QueryStudiesWorker worker;
        QList<std::tuple<bool, Records, QString>> finished;
        QObject::connect(&worker, &QueryStudiesWorker::queryStudiesFinished,
                         [&](bool ok, const Records& records, const QString& message) {
                             finished.append({ok, records, message});
                         });
        worker.performQueryStudies(orthanc().aeTitle, QStringLiteral("127.0.0.1"), orthanc().port);
        // Put back before the first assertion. A fatal one leaves the test at once, and later
        // tests would then run without the manager.
        qApp->setProperty("dataTransferManager", QVariant::fromValue(g_peers->transfer));
        // No waiting is needed: the worker lives on this thread, so its signal has been handled by
        // the time the call returns.
        ASSERT_EQ(finished.size(), 1);
        EXPECT_FALSE(std::get<0>(finished[0]));
        EXPECT_TRUE(std::get<1>(finished[0]).isEmpty());
        EXPECT_EQ(std::get<2>(finished[0]), QStringLiteral("无法获取网络管理器"));
    }
    // With it: the records carry what the tables show.
    {
        auto* worker = new QueryStudiesWorker;
        Records studies;
        bool done = false;
        // With the application as context the lambda runs on the main thread, the one that polls
        // below, so these locals need no lock. It is connected before the thread starts, so the
        // report cannot be missed.
        QObject::connect(worker, &QueryStudiesWorker::queryStudiesFinished, qApp,
                         [&](bool ok, const Records& records, const QString&) {
                             done = true;
                             EXPECT_TRUE(ok);
                             studies = records;
                         });
        startOnThread<QueryStudiesWorker>(worker, &QueryStudiesWorker::queryStudiesFinished,
                                          [](QueryStudiesWorker* w) {
                                              w->performQueryStudiesWithFilters(
                                                  QStringLiteral("ORTHANC"), QStringLiteral("127.0.0.1"),
                                                  g_peers->orthanc.port, QString(), QStringLiteral("20240105"));
                                          });
        ASSERT_TRUE(waitFor([&] { return done; }, 30000));
        // Only the study holding the CT series was written with the filter date 20240105.
        ASSERT_EQ(studies.size(), 1);
        const auto& study = studies[0];
        EXPECT_EQ(study.value(QStringLiteral("PatientSex")), QStringLiteral("F"));
        EXPECT_EQ(study.value(QStringLiteral("PatientBirthDate")), QStringLiteral("19800101"));
        EXPECT_EQ(study.value(QStringLiteral("StudyTime")), QStringLiteral("101500"));
        EXPECT_EQ(study.value(QStringLiteral("InstitutionName")), QStringLiteral("Hospital"));
        EXPECT_EQ(study.value(QStringLiteral("ReferringPhysician")), QStringLiteral("Ref^Doc"));
    }
    // Series queries: an answer with the manufacturer, and a failure with its reason.
    for (const int port : {orthanc().port, freePort()}) {
        auto* worker = new SeriesQueryWorker;
        // Stays empty until the worker reports, which tells "no answer yet" from an answer that
        // says failure. The second port is a free one where nobody listens.
        std::optional<std::tuple<bool, Records, QString>> result;
        QObject::connect(worker, &SeriesQueryWorker::queryFinished, qApp,
                         [&](bool ok, const Records& records, const QString& message) {
                             result = std::make_tuple(ok, records, message);
                         });
        startOnThread<SeriesQueryWorker>(worker, &SeriesQueryWorker::queryFinished, [port](SeriesQueryWorker* w) {
            w->querySeries(QStringLiteral("ORTHANC"), QStringLiteral("127.0.0.1"), port, QString::fromLatin1(kStudy));
        });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 30000));
        const auto& [ok, records, message] = *result;
        if (port == orthanc().port) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(message, QStringLiteral("序列查询成功"));
            // The study holds several series and their order in the answer is not fixed, so the CT
            // series is looked up by its UID. Reaching the end means it was missing, and the
            // iterator may not be read then.
            const auto ct = std::find_if(records.begin(), records.end(), [](const auto& r) {
                return r.value(QStringLiteral("SeriesInstanceUID")) == QString::fromLatin1(kCt);
            });
            ASSERT_NE(ct, records.end());
            EXPECT_EQ(ct->value(QStringLiteral("Manufacturer")), QStringLiteral("Acme"));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(records.isEmpty());
            // Only the start is compared, because the reason for the failed connection follows it.
            EXPECT_TRUE(message.startsWith(QStringLiteral("序列查询失败"))) << message.toStdString();
        }
    }
    // A connection test that cannot reach its peer: one error line, then the same reason.
    {
        EchoTestWorker worker;
        QStringList errors;
        std::optional<std::pair<bool, QString>> result;
        QObject::connect(&worker, &EchoTestWorker::logError, [&](const QString& e) { errors.append(e); });
        QObject::connect(&worker, &EchoTestWorker::echoTestFinished,
                         [&](bool ok, const QString& message) { result = std::make_pair(ok, message); });
        worker.performEchoTest(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), freePort());
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->first);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], result->second);
    }
    // Two moves at once, on the shared client: both end.
    {
        QStringList finishedOrder;
        int succeeded = 0;
        for (const QByteArray& series : {kCt, kSecond}) {
            auto* worker = new MoveSeriesWorker(qr().aeTitle, QStringLiteral("127.0.0.1"), qr().port,
                                                QString::fromLatin1(series), QString::fromLatin1(kStudy),
                                                QStringLiteral("ZEROVA"));
            // Both reports are delivered on the main thread one after the other, so the list and
            // the counter are safe to share although two workers run at once.
            QObject::connect(worker, &MoveSeriesWorker::moveFinished, qApp,
                             [&](bool ok, const QString& uid, const QString&) {
                                 finishedOrder.append(uid);
                                 succeeded += ok ? 1 : 0;
                             });
            startOnThread<MoveSeriesWorker>(worker, &MoveSeriesWorker::moveFinished,
                                            [](MoveSeriesWorker* w) { w->startMove(); });
        }
        ASSERT_TRUE(waitFor([&] { return finishedOrder.size() == 2; }, 60000));
        EXPECT_EQ(succeeded, 2);
        // Each series has exactly its own number of images, three and two, so neither move lost
        // images to the other.
        EXPECT_EQ(listed(kCt), 3);
        EXPECT_EQ(listed(kSecond), 2);
    }
}

namespace {

// A pull of one series run by its worker on a thread of its own, as the main window runs it.
struct WorkerPull
{
    std::optional<std::pair<bool, QString>> result;
    qint64 elapsedMs = 0;
    QElapsedTimer timer;
    QObject context; // what the worker reports after this object is gone is dropped

    // Returns at once; the outcome appears in `result` when the event loop delivers the worker's
    // report. The lambda holds a pointer to this object, which therefore has to stay in place
    // while the pull runs.
    void start(bool get, const QString& aeTitle, int port, const QByteArray& series)
    {
        timer.start();
        const auto finished = [this](bool ok, const QString&, const QString& message) {
            result = std::make_pair(ok, message);
            // Taken when the report is handled on the test's thread, so it covers starting the
            // thread and the whole request.
            elapsedMs = timer.elapsed();
        };
        const QString host = QStringLiteral("127.0.0.1");
        if (get) {
            auto* worker = new GetSeriesWorker(aeTitle, host, port, QString::fromLatin1(series), QString::fromLatin1(kStudy));
            QObject::connect(worker, &GetSeriesWorker::getFinished, &context, finished);
            startOnThread<GetSeriesWorker>(worker, &GetSeriesWorker::getFinished, [](GetSeriesWorker* w) { w->startGet(); });
        } else {
            auto* worker = new MoveSeriesWorker(aeTitle, host, port, QString::fromLatin1(series),
                                                QString::fromLatin1(kStudy), QStringLiteral("ZEROVA"));
            QObject::connect(worker, &MoveSeriesWorker::moveFinished, &context, finished);
            startOnThread<MoveSeriesWorker>(worker, &MoveSeriesWorker::moveFinished,
                                            [](MoveSeriesWorker* w) { w->startMove(); });
        }
    }
};

} // namespace

TEST_F(Retrieve, APullStuckOnPendingEndsAfterItsBoundAndHoldsNoOtherPullUp)
{
    constexpr int kBound = 6;
    for (const bool get : {false, true}) {
        SCOPED_TRACE(get ? "C-GET" : "C-MOVE");
        SetUp();
        // Set after SetUp(), which puts this limit back to 0.
        NetworkClientManager::instance()->setNoProgressSeconds(kBound);
        StuckRetrievePeer stuckPeer;
        ASSERT_TRUE(stuckPeer.start());
        WorkerPull stuck;
        stuck.start(get, QStringLiteral("STUCK"), stuckPeer.port(), kStudy + ".9");
        // Two pending answers prove that the first pull is well inside its exchange before the
        // second one starts.
        ASSERT_TRUE(waitFor([&] { return stuckPeer.pendingSent() >= 2; }, 10000));

        // Another pull from dcmqrscp on the same shared client runs at once and finishes while
        // the first is still stuck.
        WorkerPull other;
        other.start(get, qr().aeTitle, qr().port, kCt);
        ASSERT_TRUE(waitFor([&] { return other.result.has_value(); }, 30000));
        EXPECT_TRUE(other.result->first) << other.result->second.toStdString();
        EXPECT_EQ(listed(kCt), 3);
        // This is the real test of independence. Had the second pull queued behind the stuck one,
        // it could not have finished while the first was still without a result.
        EXPECT_FALSE(stuck.result.has_value());

        // The stuck pull ends with its reason once nothing has moved for the bound.
        ASSERT_TRUE(waitFor([&] { return stuck.result.has_value(); }, (kBound + 20) * 1000));
        EXPECT_FALSE(stuck.result->first);
        const QString& message = stuck.result->second;
        // For a move this gives "C-MOVE操作失败: 超过 6 秒没有进展". Only the beginning is compared, so more
        // detail may follow.
        const QString expected = QStringLiteral("%1操作失败: 超过 %2 秒没有进展").arg(get ? "C-GET" : "C-MOVE").arg(kBound);
        EXPECT_TRUE(message.startsWith(expected)) << message.toStdString();
        // With a bound of 6 the pull has to last at least 6000 ms, so it was not given up early,
        // and less than 21000 ms, which leaves time for cancelling and closing.
        EXPECT_GE(stuck.elapsedMs, kBound * 1000);
        EXPECT_LT(stuck.elapsedMs, (kBound + 15) * 1000);
        // Ended the DICOM way first: the peer was asked to cancel (and, ignoring it, was cut).
        EXPECT_TRUE(stuckPeer.cancelSeen());
        // No request may still be running when this round's peer and pulls are destroyed and the
        // next round resets the database.
        EXPECT_TRUE(NetworkClientManager::waitForRequests(5000));
    }
    NetworkClientManager::instance()->setNoProgressSeconds(0);
}
