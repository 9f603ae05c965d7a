// What the storage server acknowledges is stored and listed: a server killed in the middle of a
// transfer lists every acknowledged instance after its restart, a full disk is answered with
// failure statuses and leaves no empty file, instances without their UIDs are refused, peers
// that connect and say nothing hold no sender up, and only the services it offers are accepted.
//
// The killed and the full-disk servers run in a child process of this program (the test
// StorageServerChild.Serve, which does nothing unless told a port by the environment), each
// in a working folder of its own, so they can be killed and started again.
#include "StorageServerFixture.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "network/NetworkServiceManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>

#include <memory>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace zerova::test;

namespace {

constexpr char kChildPortVariable[] = "ZEROVA_STORAGE_CHILD_PORT";
constexpr char kChildFolderVariable[] = "ZEROVA_STORAGE_CHILD_FOLDER";
constexpr char kAe[] = "ZEROVA";

// A storage server in a child process working in `folder` (its store is folder/database).
class ChildServer
{
public:
    ChildServer(const QString& folder, int port, const QStringList& environment = {})
        : m_folder(folder), m_port(port), m_environment(environment)
    {
    }
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setWorkingDirectory(m_folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildPortVariable), QString::number(m_port));
        env.insert(QString::fromLatin1(kChildFolderVariable), m_folder);
        for (const QString& entry : m_environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        m_process->setProcessEnvironment(env);
        m_process->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--gtest_filter=StorageServerChild.Serve")});
        return m_process->waitForStarted(10000) && waitForEcho(QString::fromLatin1(kAe), m_port, 20000);
    }
    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(10000);
        }
        m_process.reset();
    }
    ~ChildServer() { kill(); }
    QString store() const { return m_folder + QStringLiteral("/database"); }
    int rows(const QString& where = QString()) const
    {
        const QString text = sqlite(store() + QStringLiteral("/database.sqlite"),
                                    QStringLiteral("SELECT COUNT(*) FROM Images ") + where);
        bool ok = false;
        const int count = text.toInt(&ok);
        return ok ? count : -1;
    }
    QStringList listedFiles() const
    {
        return sqlite(store() + QStringLiteral("/database.sqlite"), QStringLiteral("SELECT filePath FROM Images"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_folder;
    int m_port;
    QStringList m_environment; // "NAME=value" entries the child gets beside ours
    std::unique_ptr<QProcess> m_process;
};

// The SOP Instance UIDs that storescu (run with -v) saw acknowledged with success, in order:
// it sends the files in order and waits for each answer.
int acknowledgedCount(const QByteArray& output)
{
    return int(output.count("Received Store Response (Success)"));
}

// The files storescu reports acknowledged, by the order of its "Sending file" and response
// lines (verbose output, one association).
QSet<QString> acknowledgedFiles(const QByteArray& output)
{
    QSet<QString> acknowledged;
    QString sending;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype at = line.indexOf("Sending file: ");
        if (at >= 0)
            sending = QString::fromLocal8Bit(line.mid(at + 14)).trimmed();
        else if (line.contains("Received Store Response (Success)") && !sending.isEmpty())
            acknowledged.insert(sending);
    }
    return acknowledged;
}

QStringList seriesFiles(const QString& folder, int count, const QByteArray& series, int size)
{
    QStringList paths;
    const QByteArray study = uniqueUid();
    for (int i = 1; i <= count; ++i) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = series + "." + QByteArray::number(i);
        spec.instanceNumber = QByteArray::number(i);
        spec.rows = spec.columns = size;
        const QString path = folder + QStringLiteral("/img%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(writeDicomFile(path, spec));
        paths.append(path);
    }
    return paths;
}

QStringList storescuArguments(int port, const QStringList& files)
{
    return QStringList{QStringLiteral("-v"), QStringLiteral("-aec"), QString::fromLatin1(kAe),
                       QStringLiteral("127.0.0.1"), QString::number(port)} + files;
}

QStringList regularFilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

// The child's side: a storage server on the given port until it is killed.
TEST(StorageServerChild, Serve)
{
    const int port = qEnvironmentVariableIntValue(kChildPortVariable);
    if (port <= 0)
        GTEST_SKIP() << "runs only as the storage server of another test";
    // The store is the one below the folder the parent chose (the test root is inherited).
    ASSERT_TRUE(QDir::setCurrent(qEnvironmentVariable(kChildFolderVariable)));
    DataManager::instance();
    GlobalConfig::instance()->setLocalAETitle(QString::fromLatin1(kAe));
    GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
    NetworkServiceManager manager;
    manager.setStorageAeTitle(QString::fromLatin1(kAe));
    ASSERT_TRUE(manager.startStorageService(port));
    QEventLoop loop;
    loop.exec(); // until killed
}

namespace {

// `senders` storescu at once, each sending `perSender` files of a series of its own, into a
// server killed while files keep arriving; after its restart every instance a sender saw
// acknowledged is listed, and nothing half-written is left.
void killMidTransferAndRestart(const QString& name, int senders, int perSender)
{
    const QString folder = testRoot() + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const int port = freePort();
    ChildServer server(folder, port);
    ASSERT_TRUE(server.start());

    std::vector<QByteArray> series;
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int s = 0; s < senders; ++s) {
        series.push_back(uniqueUid());
        const QStringList files =
            seriesFiles(sourceFolder(name + QString::number(s)), perSender, series.back(), 64);
        peers.push_back(std::make_unique<PeerProcess>());
        ASSERT_TRUE(peers.back()->start(QStringLiteral("storescu"), storescuArguments(port, files)));
    }
    // Killed while files keep arriving. A file is in the store a moment before its answer is
    // sent: one per sender may still be unacknowledged.
    ASSERT_TRUE(waitFor([&] { return dicomFilesBelow(server.store()).size() >= 60 + senders; }, 60000));
    server.kill();
    std::vector<int> acknowledged;
    int total = 0;
    for (const auto& peer : peers) {
        ASSERT_TRUE(waitFor([&] { return !peer->running(); }, 20000));
        acknowledged.push_back(acknowledgedCount(peer->output()));
        total += acknowledged.back();
    }
    ASSERT_GE(total, 60);
    ASSERT_LT(total, senders * perSender);

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(waitFor([&] { return server.rows() >= total; }, 30000))
        << server.rows() << " rows for " << total << " acknowledged";
    for (int s = 0; s < senders; ++s) {
        for (int i = 1; i <= acknowledged[s]; ++i) {
            EXPECT_EQ(server.rows(QStringLiteral("WHERE sopInstanceUid='%1.%2'").arg(QString::fromLatin1(series[s])).arg(i)),
                      1)
                << "sender " << s << ", instance " << i;
        }
    }
    // Nothing half-written is left, listed or not.
    for (const QString& file : regularFilesBelow(server.store()))
        EXPECT_FALSE(file.contains(QStringLiteral(".part"))) << file.toStdString();
    server.kill();
}

} // namespace

TEST(StorageDurability, AServerKilledMidTransferListsEveryAcknowledgedInstanceAfterItsRestart)
{
    killMidTransferAndRestart(QStringLiteral("killed-server"), 1, 400);
}

// Senders at once share the flushes of their files; each acknowledgement still waits for its own.
TEST(StorageDurability, AServerKilledWhileManySendAtOnceListsEveryAcknowledgedInstanceAfterItsRestart)
{
    killMidTransferAndRestart(QStringLiteral("killed-busy-server"), 6, 150);
}

TEST(StorageDurability, AFullDiskIsAnsweredWithFailuresAndLeavesNoEmptyFileListed)
{
    // A small tmpfs as the child's store; without the right to mount one this cannot be shown.
    const QString folder = testRoot() + QStringLiteral("/full-disk");
    QDir(folder).removeRecursively();
    const QString store = folder + QStringLiteral("/database");
    QDir().mkpath(store);
    if (::mount("tmpfs", QFile::encodeName(store).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(store)};

    const int port = freePort();
    ChildServer server(folder, port);
    ASSERT_TRUE(server.start());
    // The disk is filled up to a few files' room.
    const QString filler = store + QStringLiteral("/filler");
    {
        QFile fill(filler);
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    QFile(filler).resize(QFileInfo(filler).size() - 96 * 1024);

    const QByteArray series = uniqueUid();
    const QStringList files = seriesFiles(sourceFolder(QStringLiteral("full-disk")), 40, series, 48);
    QByteArray output;
    // --no-halt: storescu goes on after a refused instance.
    runTool(QStringLiteral("storescu"), QStringList{QStringLiteral("--no-halt")} + storescuArguments(port, files),
            &output);
    const int acknowledged = acknowledgedCount(output);
    const int refused = int(output.count("Received Store Response (Error")) +
                        int(output.count("Received Store Response (Failed")) +
                        int(output.count("Received Store Response (Refused"));
    EXPECT_GT(refused, 0) << output.constData();
    EXPECT_GT(acknowledged, 0) << output.constData();
    EXPECT_TRUE(output.contains("Refused: OutOfResources")) << output.constData();
    EXPECT_EQ(acknowledged + refused, files.size()) << output.constData();
    // Every file in the store is whole; nothing is empty or half-written.
    for (const QString& file : regularFilesBelow(store)) {
        if (!file.endsWith(QStringLiteral(".dcm")))
            continue;
        EXPECT_GT(QFileInfo(file).size(), 48 * 48 * 2) << file.toStdString();
    }

    // With room again (and after a restart) every acknowledged instance is listed, and no row
    // names an empty or missing file.
    QFile::remove(filler);
    server.kill();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(waitFor([&] { return server.rows() >= acknowledged; }, 30000)) << server.rows();
    // Not always the first ones: while the database's own files come and go on the full disk, an
    // instance may be refused and a later one find room again.
    const QSet<QString> stored = acknowledgedFiles(output);
    EXPECT_EQ(stored.size(), acknowledged) << output.constData();
    for (int i = 1; i <= files.size(); ++i) {
        const bool wasAcknowledged = stored.contains(files.at(i - 1));
        EXPECT_EQ(server.rows(QStringLiteral("WHERE sopInstanceUid='%1.%2'").arg(QString::fromLatin1(series)).arg(i)),
                  wasAcknowledged ? 1 : 0)
            << "instance " << i << (wasAcknowledged ? " (acknowledged)" : " (refused)");
    }
    for (const QString& listed : server.listedFiles())
        EXPECT_GT(QFileInfo(listed).size(), 0) << listed.toStdString();
    server.kill();
}

using StorageTruth = StorageServerFixture;

TEST_F(StorageTruth, InstancesWithoutTheirUidsAreRefusedAndNothingIsStored)
{
    struct Case { QByteArray study, series; };
    const QList<Case> cases = {{"", uniqueUid()}, {uniqueUid(), ""}, {"", ""}};
    for (int i = 0; i < cases.size(); ++i) {
        DicomFileSpec spec;
        spec.studyUid = cases[i].study;
        spec.seriesUid = cases[i].series;
        spec.sopUid = uniqueUid();
        const QString file = sourceFolder(QStringLiteral("no-uid%1").arg(i)) + QStringLiteral("/f.dcm");
        ASSERT_TRUE(writeDicomFile(file, spec));
        QByteArray output;
        storescu({QStringLiteral("-v")}, {file}, &output);
        EXPECT_FALSE(output.contains("Received Store Response (Success)")) << "case " << i << ": " << output.constData();
        EXPECT_TRUE(output.contains("Received Store Response (")) << "case " << i << ": " << output.constData();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(storedPaths.isEmpty());
    EXPECT_TRUE(dicomFilesBelow(storeRoot()).isEmpty()) << dicomFilesBelow(storeRoot()).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(sqliteCount(QStringLiteral("SELECT COUNT(*) FROM Images")), 0);
}

TEST_F(StorageTruth, ConnectionsThatSayNothingHoldNoSenderUp)
{
    // Many connections that never send an association request, then a real sender.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    const QByteArray series = uniqueUid();
    QByteArray output;
    ASSERT_TRUE(storescu({}, writeSeries(sourceFolder(QStringLiteral("beside-silent")), 5, uniqueUid(), series), &output))
        << output.constData();
    // The sender was served while the silent connections were still waiting for their time-out:
    // one after the other, they would all have been dropped before its turn came.
    QCoreApplication::processEvents();
    const auto open = std::count_if(silent.begin(), silent.end(), [](const std::unique_ptr<QTcpSocket>& s) {
        s->waitForReadyRead(0);
        return s->state() == QAbstractSocket::ConnectedState;
    });
    EXPECT_GT(open, 20);
    EXPECT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(series)).size() == 5; },
                        10000));
}

TEST_F(StorageTruth, OnlyVerificationAndStorageContextsAreAccepted)
{
    T_ASC_Network* network = nullptr;
    ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 5, &network).good());
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, 16384);
    ASC_setAPTitles(params, "PROBE", kAeTitle, nullptr);
    ASC_setPresentationAddresses(params, "localhost", QStringLiteral("127.0.0.1:%1").arg(port).toLatin1().constData());
    const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, syntaxes, 1);
    ASC_addPresentationContext(params, 3, UID_CTImageStorage, syntaxes, 1);
    ASC_addPresentationContext(params, 5, UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes, 1);
    ASC_addPresentationContext(params, 7, "1.2.3.4.5.6.7", syntaxes, 1);
    T_ASC_Association* association = nullptr;
    ASSERT_TRUE(ASC_requestAssociation(network, params, &association).good());
    EXPECT_EQ(ASC_countAcceptedPresentationContexts(association->params), 2);
    EXPECT_NE(ASC_findAcceptedPresentationContextID(association, UID_CTImageStorage), 0);
    EXPECT_EQ(ASC_findAcceptedPresentationContextID(association, UID_FINDStudyRootQueryRetrieveInformationModel), 0);
    EXPECT_EQ(ASC_findAcceptedPresentationContextID(association, "1.2.3.4.5.6.7"), 0);
    ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
    ASC_dropNetwork(&network);
}

TEST_F(StorageTruth, WhatThePeerSendsIsLoggedWithControlBytesEscapedAndStoredFilesAreOwnerOnly)
{
    LogCapture log;
    QByteArray output;
    const QByteArray series = uniqueUid();
    ASSERT_TRUE(storescu({QStringLiteral("-aet"), QStringLiteral("EVIL\x1b[2J")},
                         writeSeries(sourceFolder(QStringLiteral("escaped")), 1, uniqueUid(), series), &output))
        << output.constData();
    ASSERT_TRUE(waitFor([&] { return storedPaths.size() == 1; }, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("EVIL\\x1b[2J")));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(storedPaths.first()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(storeRoot() + QStringLiteral("/database.sqlite")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

namespace {

// `count` CT images of one new study and series in `folder`, named img0001.dcm on; instance i
// has the SOP Instance UID "<series>.<i>".
QStringList seriesFilesOf(const QString& folder, int count, const QByteArray& study, const QByteArray& series,
                          int size)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = series + "." + QByteArray::number(i);
        spec.instanceNumber = QByteArray::number(i);
        spec.rows = spec.columns = size;
        const QString path = folder + QStringLiteral("/img%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(writeDicomFile(path, spec));
        paths.append(path);
    }
    return paths;
}

// An association to our server at `port` proposing verification; null when it was not
// accepted (`condition` tells why, `reject` how when it was rejected).
T_ASC_Association* requestVerification(T_ASC_Network* network, int port, OFCondition* condition,
                                       T_ASC_RejectParameters* reject)
{
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, 16384);
    ASC_setAPTitles(params, "PROBE", kAe, nullptr);
    ASC_setPresentationAddresses(params, "localhost", QStringLiteral("127.0.0.1:%1").arg(port).toLatin1().constData());
    const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, syntaxes, 1);
    T_ASC_Association* association = nullptr;
    *condition = ASC_requestAssociation(network, params, &association);
    if (condition->good())
        return association;
    if (*condition == DUL_ASSOCIATIONREJECTED && association)
        ASC_getRejectParameters(association->params, reject);
    if (association) {
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
    } else {
        ASC_destroyAssociationParameters(&params);
    }
    return nullptr;
}

} // namespace

TEST(StorageDurability, ADatabaseLockedByAnotherProcessDelaysTheRowsOfAcknowledgedInstancesButLosesNone)
{
    const QString folder = testRoot() + QStringLiteral("/locked-database");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const int port = freePort();
    ChildServer server(folder, port);
    ASSERT_TRUE(server.start());
    const QString database = server.store() + QStringLiteral("/database.sqlite");
    ASSERT_TRUE(QFileInfo::exists(database));

    // Another process holds a write transaction on the same database for longer than the
    // server's wait for a lock, while the whole transfer is received.
    const QString marker = folder + QStringLiteral("/locked");
    PeerProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("printf 'BEGIN IMMEDIATE;\\nCREATE TABLE IF NOT EXISTS held(x);\\n"
                                             ".shell touch %1\\n.shell sleep 12\\nCOMMIT;\\n' | sqlite3 %2")
                                  .arg(marker, database)}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 10000));

    const QByteArray series = uniqueUid();
    const QStringList files =
        seriesFilesOf(sourceFolder(QStringLiteral("locked-database")), 60, uniqueUid(), series, 32);
    QByteArray output;
    ASSERT_TRUE(runTool(QStringLiteral("storescu"), storescuArguments(port, files), &output)) << output.constData();
    ASSERT_EQ(acknowledgedCount(output), files.size()) << output.constData();
    // Still locked: no row could have been written yet.
    ASSERT_TRUE(holder.running());
    EXPECT_EQ(server.rows(), 0);

    // Once the lock is gone every acknowledged instance gets its row, without a restart.
    ASSERT_TRUE(waitFor([&] { return !holder.running(); }, 30000));
    EXPECT_TRUE(waitFor([&] { return server.rows() == files.size(); }, 60000)) << server.rows();
    for (int i = 1; i <= files.size(); ++i)
        EXPECT_EQ(server.rows(QStringLiteral("WHERE sopInstanceUid='%1.%2'").arg(QString::fromLatin1(series)).arg(i)), 1)
            << "instance " << i;
    server.kill();
}

TEST_F(StorageTruth, AFailedImportLeavesTheFilesAnotherProcessStoredInTheSameStore)
{
    // A storage server in another process on this process's working folder: one store, one
    // database.
    const QString workingFolder = QFileInfo(storeRoot()).absolutePath();
    const int childPort = freePort();
    ChildServer other(workingFolder, childPort);
    ASSERT_TRUE(other.start());

    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    const int count = 300;
    const QStringList files = seriesFilesOf(sourceFolder(QStringLiteral("two-processes")), count + 1, study, series, 48);
    PeerProcess sender;
    ASSERT_TRUE(sender.start(QStringLiteral("storescu"), ::storescuArguments(childPort, files.mid(0, count))));
    ASSERT_TRUE(waitFor([&] { return other.rows() >= 40; }, 60000)) << other.rows();

    // Meanwhile this process imports the same instances and one more, whose file is gone by the
    // time it is copied: the import fails and removes the copies it made.
    DataManager* data = DataManager::instance();
    data->clearTempData();
    for (const QString& file : files)
        ASSERT_TRUE(data->parseDicomFile(file)) << file.toStdString();
    ASSERT_TRUE(QFile::remove(files.last()));
    EXPECT_FALSE(data->importDicomFilesToDatabase());
    data->clearTempData();
    EXPECT_TRUE(sender.running()) << "the import did not overlap the transfer";

    ASSERT_TRUE(waitFor([&] { return !sender.running(); }, 120000));
    ASSERT_EQ(acknowledgedCount(sender.output()), count);
    EXPECT_TRUE(waitFor([&] { return other.rows() == count; }, 60000)) << other.rows();
    for (int i = 1; i <= count; ++i) {
        const QString sop = QStringLiteral("%1.%2").arg(QString::fromLatin1(series)).arg(i);
        EXPECT_EQ(other.rows(QStringLiteral("WHERE sopInstanceUid='%1'").arg(sop)), 1) << "instance " << i;
    }
    // Every instance the other process acknowledged is listed and its file is whole.
    QStringList missing;
    for (const QString& listed : other.listedFiles()) {
        if (QFileInfo(listed).size() <= 48 * 48 * 2)
            missing.append(listed);
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " listed files gone, first "
                                   << missing.value(0).toStdString();
    EXPECT_EQ(dicomFilesBelow(storeRoot()).size(), count);
    other.kill();
}

TEST(StorageDurability, AssociationsBeyondTheSettingAreRefusedForNowAndAcceptedAgainWhenOneEnds)
{
    const QString folder = testRoot() + QStringLiteral("/association-cap");
    QDir(folder).removeRecursively();
    // The child's own settings, with the cap at 2.
    const QString configHome = folder + QStringLiteral("/config");
    const QString application = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Zerova")
                                                                              : QCoreApplication::applicationName();
    QDir().mkpath(configHome + QLatin1Char('/') + application);
    {
        QFile config(configHome + QLatin1Char('/') + application + QStringLiteral("/config.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[dicom]\nmaxAssociations=2\n");
    }
    const int port = freePort();
    ChildServer server(folder, port, {QStringLiteral("XDG_CONFIG_HOME=") + configHome});
    ASSERT_TRUE(server.start());

    T_ASC_Network* network = nullptr;
    ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &network).good());
    OFCondition condition;
    T_ASC_RejectParameters reject{};
    T_ASC_Association* first = requestVerification(network, port, &condition, &reject);
    ASSERT_NE(first, nullptr) << condition.text();
    T_ASC_Association* second = requestVerification(network, port, &condition, &reject);
    ASSERT_NE(second, nullptr) << condition.text();

    // A third while both are open: rejected transiently, the local limit exceeded.
    T_ASC_Association* third = requestVerification(network, port, &condition, &reject);
    EXPECT_EQ(third, nullptr);
    EXPECT_TRUE(condition == DUL_ASSOCIATIONREJECTED) << condition.text();
    EXPECT_EQ(reject.result, ASC_RESULT_REJECTEDTRANSIENT);
    EXPECT_EQ(reject.source, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED);
    EXPECT_EQ(reject.reason, ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
    if (third) {
        ASC_releaseAssociation(third);
        ASC_destroyAssociation(&third);
    }
    // The two open ones still work.
    DIC_US status = 0;
    EXPECT_TRUE(DIMSE_echoUser(first, 1, DIMSE_BLOCKING, 5, &status, nullptr).good());
    EXPECT_TRUE(DIMSE_echoUser(second, 1, DIMSE_BLOCKING, 5, &status, nullptr).good());

    // Once one has been released its place is free at once.
    ASSERT_TRUE(ASC_releaseAssociation(first).good());
    ASC_destroyAssociation(&first);
    T_ASC_Association* next = requestVerification(network, port, &condition, &reject);
    EXPECT_NE(next, nullptr) << condition.text();
    if (next) {
        EXPECT_TRUE(DIMSE_echoUser(next, 2, DIMSE_BLOCKING, 5, &status, nullptr).good());
        ASC_releaseAssociation(next);
        ASC_destroyAssociation(&next);
    }
    ASC_releaseAssociation(second);
    ASC_destroyAssociation(&second);
    ASC_dropNetwork(&network);
    server.kill();
}
