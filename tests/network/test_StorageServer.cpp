// The storage server against DCMTK's own tools: what it stores and where, what it refuses,
// and how it copes with peers that abort, die, stay silent, and with a stop or a busy port.
#include "StorageServerFixture.h"
#include "TestSupport.h"

#include "data/DicomCodecs.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "network/DataTransferManager.h"
#include "network/DicomScpService.h"
#include "network/NetworkClientManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

using namespace zerova::test;

namespace {

QString transferSyntaxOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return QString();
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// The decoded pixel values of a file.
QByteArray pixelsOf(const QString& path)
{
    DicomCodecs::registerDecoders();
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return QByteArray();
    DcmDataset* dataset = file.getDataset();
    if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return QByteArray();
    const Uint16* values = nullptr;
    unsigned long count = 0;
    if (dataset->findAndGetUint16Array(DCM_PixelData, values, &count).bad())
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(values), int(count * 2));
}

// Every file DCMTK's storescp stored in `folder`, keyed by its SOP instance UID.
QMap<QString, QByteArray> filesByInstance(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) {
        DcmFileFormat file;
        OFString uid;
        if (file.loadFile(QFile::encodeName(info.filePath()).constData()).good() &&
            file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, uid).good()) {
            QFile content(info.filePath());
            if (content.open(QIODevice::ReadOnly))
                files.insert(QString::fromLatin1(uid.c_str()), content.readAll());
        }
    }
    return files;
}

struct Proposal
{
    const char* name;
    QStringList storescuOptions;
    bool compressJpegLs;
    const char* expectedSyntax;
};

} // namespace

class StorageProposals : public StorageServerFixture, public ::testing::WithParamInterface<Proposal>
{
};

TEST_P(StorageProposals, StoresEachInstanceInTheSyntaxItCameInWhereTheDatabaseFindsIt)
{
    const Proposal& proposal = GetParam();
    const QString folder = sourceFolder(QString::fromLatin1(proposal.name));
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    QStringList files = writeSeries(folder, 2, study, series, 32);
    if (proposal.compressJpegLs) {
        QStringList compressed;
        for (const QString& file : files) {
            const QString target = file + QStringLiteral(".jls");
            ASSERT_TRUE(runTool(QStringLiteral("dcmcjpls"), {file, target}));
            compressed.append(target);
        }
        std::swap(files, compressed);
        for (int i = 0; i < files.size(); ++i)
            ASSERT_EQ(pixelsOf(files[i]), pixelsOf(compressed[i])); // the codec round trip itself
    }

    QByteArray output;
    ASSERT_TRUE(storescu(proposal.storescuOptions, files, &output)) << output.constData();
    ASSERT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(series)).size() == 2; },
                        10000));

    for (int i = 1; i <= 2; ++i) {
        const QString stored = storeRoot() + QStringLiteral("/%1/%2/%2.%3.dcm")
                                                 .arg(QString::fromLatin1(study), QString::fromLatin1(series))
                                                 .arg(i);
        ASSERT_TRUE(QFileInfo::exists(stored)) << stored.toStdString();
        EXPECT_EQ(transferSyntaxOf(stored), QString::fromLatin1(proposal.expectedSyntax));
        EXPECT_EQ(pixelsOf(stored), pixelsOf(files[i - 1]));
        EXPECT_TRUE(storedPaths.contains(stored));
    }
    EXPECT_EQ(storedPaths.size(), 2);
    EXPECT_EQ(sqliteCount(QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId='%1'").arg(QString::fromLatin1(series))), 2);

    // Byte for byte what DCMTK's own receiver stores when it keeps the data set as it came, sent
    // the same files by the same sender; only the implementation version name in the file meta
    // information differs: ours is the one the toolkit's streamed receive into a file writes.
    const QString reference = sourceFolder(QStringLiteral("storescp-") + QString::fromLatin1(proposal.name));
    const int referencePort = freePort();
    {
        PeerProcess storescp;
        ASSERT_TRUE(storescp.start(QStringLiteral("storescp"),
                                   {QStringLiteral("-B"), QStringLiteral("+xa"), QStringLiteral("-aet"),
                                    QString::fromLatin1(kAeTitle), QStringLiteral("-od"), reference,
                                    QString::number(referencePort)}));
        ASSERT_TRUE(waitForEcho(QString::fromLatin1(kAeTitle), referencePort, 10000));
        ASSERT_TRUE(runTool(QStringLiteral("storescu"),
                            QStringList{QStringLiteral("-aec"), QString::fromLatin1(kAeTitle)} +
                                proposal.storescuOptions +
                                QStringList{QStringLiteral("127.0.0.1"), QString::number(referencePort)} + files,
                            &output))
            << output.constData();
    }
    const QMap<QString, QByteArray> theirs = filesByInstance(reference);
    ASSERT_EQ(theirs.size(), 2);
    for (int i = 1; i <= 2; ++i) {
        const QString instance = QString::fromLatin1(series) + QStringLiteral(".%1").arg(i);
        QFile ours(storeRoot() + QStringLiteral("/%1/%2/%3.dcm")
                                     .arg(QString::fromLatin1(study), QString::fromLatin1(series), instance));
        ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
        QByteArray bytes = ours.readAll();
        const QByteArray streamedName(OFFIS_DTK_IMPLEMENTATION_VERSION_NAME2);
        const qsizetype at = bytes.indexOf(streamedName);
        ASSERT_TRUE(at > 132 && at < 512) << "no streamed-receive version name in the file meta information";
        bytes.replace(at, streamedName.size(), OFFIS_DTK_IMPLEMENTATION_VERSION_NAME);
        ASSERT_TRUE(theirs.contains(instance)) << instance.toStdString();
        EXPECT_EQ(bytes.size(), theirs.value(instance).size());
        EXPECT_TRUE(bytes == theirs.value(instance)) << "stored bytes differ from storescp -B: " << instance.toStdString();
    }
    EXPECT_TRUE(waitFor([&] { return transfersCompleted == 1; }, 5000));
    EXPECT_EQ(associationsStarted, 1);
    // No temporary file is left beside the stored ones.
    for (const QString& file : filesBelow(storeRoot()))
        EXPECT_FALSE(file.endsWith(QStringLiteral(".part"))) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Syntaxes, StorageProposals,
    ::testing::Values(Proposal{"default", {}, false, UID_LittleEndianExplicitTransferSyntax},
                      Proposal{"implicit", {QStringLiteral("-xi")}, false, UID_LittleEndianImplicitTransferSyntax},
                      Proposal{"jpegls", {QStringLiteral("-xt")}, true, UID_JPEGLSLosslessTransferSyntax}),
    [](const ::testing::TestParamInfo<Proposal>& info) { return std::string(info.param.name); });

using StorageServer = StorageServerFixture;

TEST_F(StorageServer, AnswersEchoAbortsFindAndRefusesAnotherCalledAeTitleWhileGoingOn)
{
    LogCapture log;
    QByteArray output;
    EXPECT_TRUE(runTool(QStringLiteral("echoscu"), {QStringLiteral("-aec"), QString::fromLatin1(kAeTitle),
                                                    QStringLiteral("127.0.0.1"), QString::number(port)}));

    // A C-FIND is not served: its context is refused, the peer gives up and the server goes on.
    runTool(QStringLiteral("findscu"),
                         {QStringLiteral("-S"), QStringLiteral("-aec"), QString::fromLatin1(kAeTitle),
                          QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
                          QStringLiteral("StudyInstanceUID"), QStringLiteral("127.0.0.1"), QString::number(port)},
                         &output);
    EXPECT_TRUE(output.contains("No Acceptable Presentation Contexts")) << output.constData();

    // Another called AE title is rejected and logged.
    EXPECT_FALSE(runTool(QStringLiteral("echoscu"), {QStringLiteral("-aec"), QStringLiteral("SOMEONE_ELSE"),
                                                     QStringLiteral("127.0.0.1"), QString::number(port)},
                         &output));
    EXPECT_TRUE(output.contains("Called AE Title Not Recognized")) << output.constData();
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("SOMEONE_ELSE")); }, 5000));

    const QByteArray series = uniqueUid();
    EXPECT_TRUE(storescu({}, writeSeries(sourceFolder(QStringLiteral("after")), 1, uniqueUid(), series)));
    EXPECT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(series)).size() == 1; },
                        10000));
    EXPECT_TRUE(waitFor([&] { return transfersCompleted == 3; }, 5000)) << transfersCompleted; // echo, find, store
    EXPECT_EQ(manager->getStorageConnectionCount(), 0);
}

TEST_F(StorageServer, HostileUidsNeverLeadOutsideTheStore)
{
    const QString outside = testRoot() + QStringLiteral("/outside");
    QDir(outside).removeRecursively();
    QDir().mkpath(outside);
    const QByteArray planted = uniqueUid();
    // A link in the store that points out of it.
    ASSERT_TRUE(QFile::link(outside, storeRoot() + QLatin1Char('/') + QString::fromLatin1(planted)));

    struct Case { QByteArray study, series, sop; bool stored; };
    const QList<Case> cases = {
        {"../../x", "../../y", "../../z", true},
        {QFile::encodeName(outside) + "/abs", "1.2.3", QFile::encodeName(outside) + "/abs.dcm", true},
        {QByteArray(65, '1'), "1.2.4", "1.2.4.1", true},
        {"", "", uniqueUid(), false}, // no study or series UID: refused
        {planted, "1.2.5", "1.2.5.1", false},
    };
    int expectedStored = 0;
    for (int i = 0; i < cases.size(); ++i) {
        DicomFileSpec spec;
        spec.studyUid = cases[i].study;
        spec.seriesUid = cases[i].series;
        spec.sopUid = cases[i].sop;
        const QString file = sourceFolder(QStringLiteral("hostile%1").arg(i)) + QStringLiteral("/f.dcm");
        ASSERT_TRUE(writeDicomFile(file, spec));
        QByteArray output;
        storescu({}, {file}, &output);
        if (cases[i].stored) {
            ++expectedStored;
            EXPECT_TRUE(waitFor([&] { return storedPaths.size() == expectedStored; }, 5000))
                << "case " << i << ": " << output.constData();
        }
    }
    EXPECT_TRUE(filesBelow(outside).isEmpty()) << filesBelow(outside).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(storedPaths.size(), expectedStored);
    for (const QString& path : std::as_const(storedPaths)) {
        EXPECT_TRUE(QFileInfo(path).canonicalFilePath().startsWith(QFileInfo(storeRoot()).canonicalFilePath() + '/'));
    }
    // The instance without study and series UIDs is nowhere in the store.
    const QString sop = QString::fromLatin1(cases[3].sop);
    EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/%1/%1/%1.dcm").arg(sop)));
}

TEST_F(StorageServer, WhatWasStoredBeforeAnAbortOrAKilledSenderStays)
{
    // storescu aborts its association after sending.
    const QByteArray abortedSeries = uniqueUid();
    const QStringList aborted = writeSeries(sourceFolder(QStringLiteral("aborted")), 3, uniqueUid(), abortedSeries);
    storescu({QStringLiteral("--abort")}, aborted);
    EXPECT_TRUE(waitFor(
        [&] { return DataManager::instance()->getImagesList(QString::fromLatin1(abortedSeries)).size() == 3; }, 10000));

    // A sender killed in the middle of a long series.
    const QByteArray killedSeries = uniqueUid();
    const QStringList many = writeSeries(sourceFolder(QStringLiteral("killed")), 600, uniqueUid(), killedSeries, 128);
    PeerProcess sender;
    ASSERT_TRUE(sender.start(QStringLiteral("storescu"), storescuArguments({}, many)));
    const auto storedOfKilled = [&] {
        return std::count_if(storedPaths.begin(), storedPaths.end(),
                             [&](const QString& p) { return p.contains(QString::fromLatin1(killedSeries)); });
    };
    ASSERT_TRUE(waitFor([&] { return storedOfKilled() >= 3; }, 20000));
    sender.stop();
    EXPECT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == 0; }, 10000));
    // The stored notices reach this thread queued: once the files on disk, the notices and the
    // database rows of the killed series agree, nothing is in flight any more.
    const auto onDisk = [&] {
        const QStringList files = filesBelow(storeRoot());
        return std::count_if(files.begin(), files.end(), [&](const QString& f) {
            return f.contains(QString::fromLatin1(killedSeries)) && f.endsWith(QStringLiteral(".dcm"));
        });
    };
    long storedNow = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            storedNow = storedOfKilled();
            return onDisk() == storedNow
                && DataManager::instance()->getImagesList(QString::fromLatin1(killedSeries)).size() == storedNow;
        },
        10000));
    EXPECT_GE(storedNow, 3);
    EXPECT_LT(storedNow, 600);
    for (const QString& path : std::as_const(storedPaths)) {
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_FALSE(pixelsOf(path).isEmpty()) << path.toStdString(); // whole files only
    }
    EXPECT_EQ(sqliteCount(QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId='%1'")
                              .arg(QString::fromLatin1(killedSeries))),
              int(storedNow));
    EXPECT_TRUE(waitForEcho(QString::fromLatin1(kAeTitle), port, 5000)); // still serving
}

namespace {

// An association that is acknowledged and then says nothing.
struct SilentAssociation
{
    T_ASC_Network* network = nullptr;
    T_ASC_Association* association = nullptr;

    bool open(int port)
    {
        if (ASC_initializeNetwork(NET_REQUESTOR, 0, 5, &network).bad())
            return false;
        T_ASC_Parameters* params = nullptr;
        ASC_createAssociationParameters(&params, 16384);
        ASC_setAPTitles(params, "SILENT", "ZEROVA", nullptr);
        ASC_setPresentationAddresses(params, "localhost", QStringLiteral("127.0.0.1:%1").arg(port).toLatin1().constData());
        const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
        ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, syntaxes, 1);
        return ASC_requestAssociation(network, params, &association).good();
    }
    ~SilentAssociation()
    {
        if (association) {
            ASC_abortAssociation(association);
            ASC_destroyAssociation(&association);
        }
        if (network)
            ASC_dropNetwork(&network);
    }
};

} // namespace

TEST_F(StorageServer, FourSendersBesideASilentConnectionAndASilentAssociation)
{
    startServer(3); // idle associations are dropped after 3 s here
    QTcpSocket silentConnection;
    silentConnection.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(silentConnection.waitForConnected(5000));
    SilentAssociation silent;
    ASSERT_TRUE(silent.open(port));
    ASSERT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == 1; }, 5000));

    QList<QByteArray> series;
    std::vector<std::unique_ptr<PeerProcess>> senders;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 4; ++i) {
        series.append(uniqueUid());
        const QStringList files = writeSeries(sourceFolder(QStringLiteral("sender%1").arg(i)), 10, uniqueUid(), series.last());
        senders.push_back(std::make_unique<PeerProcess>());
        ASSERT_TRUE(senders.back()->start(QStringLiteral("storescu"), storescuArguments({}, files)));
    }
    ASSERT_TRUE(waitFor([&] { return storedPaths.size() == 40; }, 20000)) << storedPaths.size();
    EXPECT_LT(timer.elapsed(), 15000);
    for (const QByteArray& uid : series)
        EXPECT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(uid)).size() == 10; },
                            10000));
    // The silent association is dropped once idle; the server keeps serving.
    EXPECT_TRUE(waitFor([&] { return manager->getStorageConnectionCount() == 0; }, 10000));
    EXPECT_TRUE(waitForEcho(QString::fromLatin1(kAeTitle), port, 5000));
}

TEST_F(StorageServer, AStopEndsTheServerWithinSecondsWhilePeersStaySilent)
{
    QTcpSocket silentConnection;
    silentConnection.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(silentConnection.waitForConnected(5000));
    SilentAssociation silent;
    ASSERT_TRUE(silent.open(port));
    // A sender in the middle of a series as well.
    const QStringList many = writeSeries(sourceFolder(QStringLiteral("stopped")), 300, uniqueUid(), uniqueUid(), 256);
    PeerProcess sender;
    ASSERT_TRUE(sender.start(QStringLiteral("storescu"), storescuArguments({}, many)));
    ASSERT_TRUE(waitFor([&] { return storedPaths.size() >= 2; }, 20000));

    int stoppedSignals = 0;
    QObject::connect(manager.get(), &NetworkServiceManager::storageServiceStopped, [&] {
        ++stoppedSignals;
        // Receivers may call back into the manager: the signal comes outside its lock.
        EXPECT_GE(manager->getStorageReceivedCount(), 0);
    });
    QElapsedTimer timer;
    timer.start();
    manager->stopStorageService();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(manager->isStorageServiceRunning());
    EXPECT_EQ(stoppedSignals, 1);
    EXPECT_FALSE(waitForEcho(QString::fromLatin1(kAeTitle), port, 500));
    // Every file the server reported is whole.
    QCoreApplication::processEvents();
    for (const QString& path : std::as_const(storedPaths))
        EXPECT_FALSE(pixelsOf(path).isEmpty()) << path.toStdString();
}

TEST_F(StorageServer, APortThatCannotBeOpenedIsReportedAndKept)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    manager->stopStorageService();
    LogCapture log;
    EXPECT_FALSE(manager->startStorageService(occupant.serverPort()));
    EXPECT_TRUE(waitFor([&] { return !serviceErrors.isEmpty(); }, 5000));
    EXPECT_TRUE(serviceErrors.value(0).startsWith(QStringLiteral("初始化网络失败: "))) << serviceErrors.value(0).toStdString();
    EXPECT_FALSE(manager->isStorageServiceRunning());
    EXPECT_EQ(manager->getLastStorageError(), serviceErrors.value(0));
    EXPECT_TRUE(log.contains(QStringLiteral("初始化网络失败")));
}

// Those told of stored files hear of every file of an association, in the order it was sent,
// before they hear that its transfer ended, and the database lists them all by then or soon.
TEST_F(StorageServer, EveryStoredFileIsToldInOrderBeforeTheTransferEnds)
{
    const QByteArray series = uniqueUid();
    const QStringList sent = writeSeries(sourceFolder(QStringLiteral("order")), 40, uniqueUid(), series);
    QStringList events;
    QObject::connect(manager.get(), &NetworkServiceManager::storageRequestReceived,
                     [&](const QString& path) { events.append(QFileInfo(path).fileName()); });
    QObject::connect(manager.get(), &NetworkServiceManager::transferCompleted,
                     [&] { events.append(QStringLiteral("transfer completed")); });
    ASSERT_TRUE(storescu({}, sent));
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("transfer completed")); }, 10000));
    waitFor([] { return false; }, 300);
    QStringList expected;
    for (int i = 1; i <= 40; ++i)
        expected << QString::fromLatin1(series + "." + QByteArray::number(i) + ".dcm");
    expected << QStringLiteral("transfer completed");
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(series)).size() == 40; },
                        10000));
}

TEST_F(StorageServer, SeriesCompletedFollowsTheLastFileOfASeriesOnce)
{
    startServer(60, 1);
    const QByteArray series = uniqueUid();
    ASSERT_TRUE(storescu({}, writeSeries(sourceFolder(QStringLiteral("complete")), 3, uniqueUid(), series)));
    EXPECT_TRUE(waitFor([&] { return !completedSeries.isEmpty(); }, 6000));
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(completedSeries, QStringList{QString::fromLatin1(series)});
}

TEST_F(StorageServer, StartWhileRunningChangesNothingAndOnlyTheFirstManagerIsProcessWide)
{
    NetworkServiceManager* processWide = NetworkServiceManager::instance();
    EXPECT_NE(processWide, manager.get());
    EXPECT_TRUE(manager->startStorageService(port + 1));
    EXPECT_TRUE(waitForEcho(QString::fromLatin1(kAeTitle), port, 5000));
    QObject parent;
    auto* second = new NetworkServiceManager(&parent);
    EXPECT_EQ(NetworkServiceManager::instance(), processWide);
    EXPECT_NE(second, processWide);
    EXPECT_FALSE(processWide->isStorageServiceRunning());
    second->stopStorageService(); // no thread: nothing happens
}

TEST_F(StorageServer, TransferManagerStartsTheConfiguredServerAndReportsEachAssociation)
{
    manager.reset();
    const int configured = freePort();
    ASSERT_TRUE(GlobalConfig::instance()->setStoragePort(configured));
    {
        DataTransferManager unused; // never initialised: nothing to stop
        EXPECT_EQ(unused.networkServiceManager(), nullptr);
    }
    LogCapture log;
    DataTransferManager transfer;
    int completed = 0;
    QObject::connect(&transfer, &DataTransferManager::transferCompleted, [&] { ++completed; });
    transfer.initialize();
    ASSERT_NE(transfer.networkClientManager(), nullptr);
    ASSERT_TRUE(transfer.networkServiceManager()->isStorageServiceRunning());
    const QByteArray series = uniqueUid();
    const QStringList files = writeSeries(sourceFolder(QStringLiteral("transfer")), 2, uniqueUid(), series);
    const QStringList arguments = QStringList{QStringLiteral("-aec"), QString::fromLatin1(kAeTitle),
                                              QStringLiteral("127.0.0.1"), QString::number(configured)} + files;
    ASSERT_TRUE(runTool(QStringLiteral("storescu"), arguments));
    EXPECT_TRUE(waitFor([&] { return completed == 1; }, 5000));
    // Each file reached the database once.
    EXPECT_TRUE(waitFor([&] { return DataManager::instance()->getImagesList(QString::fromLatin1(series)).size() == 2; }, 5000));
    const QStringList lines = log.lines();
    // Each received file is named to the user once by its name in the store, not its whole path.
    const QList<Images> stored = DataManager::instance()->getImagesList(QString::fromLatin1(series));
    for (const Images& image : stored) {
        const QString name = QFileInfo(image.filePath).fileName();
        EXPECT_EQ(lines.filter(QStringLiteral("处理C-MOVE接收到的DICOM文件: ") + name).size(), 1)
            << name.toStdString();
    }
    EXPECT_TRUE(
        lines.filter(QStringLiteral("处理C-MOVE接收到的DICOM文件")).filter(QStringLiteral("/")).isEmpty());

    // A failed connection test is logged for the user.
    EXPECT_FALSE(transfer.networkClientManager()->testEchoConnection(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"),
                                                                     freePort()));
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("连接测试失败: ")); }, 2000));
}
