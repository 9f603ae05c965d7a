/*
 * Runs our own storage server inside the test process and records what it reports. Each test
 * starts with an emptied database and store and a new server; signals from the manager fill the
 * lists and counters that tests then compare with the files on disk and the rows in the database.
 * Files are sent by the storescu program, so they reach the server over a real association. The
 * process-wide managers are set up once per suite, and a test may call startServer again to get
 * other timeouts.
 */
#include "StorageServerFixture.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

namespace zerova::test {

void StorageServerFixture::SetUpTestSuite()
{
    LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
    DataManager::instance(); // first, on this thread: it makes the process-wide managers
    GlobalConfig::instance()->setLocalAETitle(QString::fromLatin1(kAeTitle));
    GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
}

void StorageServerFixture::SetUp()
{
    resetStudyDatabase();
    // The store's folders go; the database files beside them stay open and are emptied.
    const QDir store(storeRoot());
    for (const QFileInfo& entry : store.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // Only the link is removed. Calling removeRecursively through it would delete the contents
        // of the folder it points to.
        if (entry.isSymLink())
            QFile::remove(entry.absoluteFilePath());
        else
            QDir(entry.absoluteFilePath()).removeRecursively();
    }
    startServer();
}

void StorageServerFixture::TearDown()
{
    // The server goes before the next SetUp resets the database and deletes the store's folders.
    manager.reset();
}

void StorageServerFixture::startServer(int idleSeconds, int seriesDelaySeconds)
{
    // The old manager is destroyed before the records are cleared, which also ends its
    // connections, so nothing from the previous run can be counted in the new one.
    manager.reset();
    storedPaths.clear();
    associationsStarted = transfersCompleted = 0;
    completedSeries.clear();
    serviceErrors.clear();
    manager = std::make_unique<NetworkServiceManager>();
    manager->setStorageAeTitle(QString::fromLatin1(kAeTitle));
    manager->setStorageIdleTimeout(idleSeconds);
    manager->setSeriesCompletionDelay(seriesDelaySeconds);
    // The signals are connected before the service starts, so events from the very first
    // association are recorded.
    QObject::connect(manager.get(), &NetworkServiceManager::storageRequestReceived,
                     [this](const QString& path) { storedPaths.append(path); });
    peerAddresses.clear();
    QObject::connect(manager.get(), &NetworkServiceManager::associationStarted,
                     [this](const QString&, const QString& address) {
                         ++associationsStarted;
                         peerAddresses.append(address);
                     });
    QObject::connect(manager.get(), &NetworkServiceManager::transferCompleted, [this] { ++transfersCompleted; });
    QObject::connect(manager.get(), &NetworkServiceManager::seriesCompleted,
                     [this](const QString& uid) { completedSeries.append(uid); });
    QObject::connect(manager.get(), &NetworkServiceManager::storageServiceError,
                     [this](const QString& error) { serviceErrors.append(error); });
    // Every start picks a port anew, so arguments built by storescuArguments before a restart are
    // out of date. A failed assertion leaves only this function; a test that calls it directly
    // runs on unless it checks for a fatal failure.
    port = freePort();
    ASSERT_TRUE(manager->startStorageService(port)) << manager->getLastStorageError().toStdString();
}

QStringList StorageServerFixture::storescuArguments(const QStringList& extra, const QStringList& files) const
{
    // storescu expects options first, then host, port and files, so the order of the parts
    // matters.
    return QStringList{QStringLiteral("-aec"), QString::fromLatin1(kAeTitle)} + extra +
           QStringList{QStringLiteral("127.0.0.1"), QString::number(port)} + files;
}

bool StorageServerFixture::storescu(const QStringList& extra, const QStringList& files, QByteArray* output)
{
    return runTool(QStringLiteral("storescu"), storescuArguments(extra, files), output);
}

QStringList StorageServerFixture::writeSeries(const QString& folder, int count, const QByteArray& studyUid,
                                              const QByteArray& seriesUid, int size)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        DicomFileSpec spec;
        spec.studyUid = studyUid;
        spec.seriesUid = seriesUid;
        spec.sopUid = seriesUid + "." + QByteArray::number(i);
        spec.instanceNumber = QByteArray::number(i);
        spec.rows = spec.columns = size;
        const QString path = folder + QStringLiteral("/img%1.dcm").arg(i);
        // A failed write marks the test as failed but the loop goes on, and the returned list
        // still has `count` paths.
        EXPECT_TRUE(writeDicomFile(path, spec));
        paths.append(path);
    }
    return paths;
}

int StorageServerFixture::sqliteCount(const QString& sql) const
{
    QProcess sqlite;
    // A separate process reads the database file, so it sees only what has been committed. The
    // query must print a single integer, as SELECT COUNT(*) does: output "3" gives 3, while two
    // rows, no output, a missing program or a timeout give -1.
    sqlite.start(QStringLiteral("sqlite3"), {storeRoot() + QStringLiteral("/database.sqlite"), sql});
    if (!sqlite.waitForFinished(20000))
        return -1;
    bool ok = false;
    const int count = sqlite.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? count : -1;
}

QString StorageServerFixture::storeRoot()
{
    return DataManager::getDatabaseRootPath();
}

QStringList StorageServerFixture::filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden files are included, so a leftover whose name starts with a dot shows up in the list
    // too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

} // namespace zerova::test
