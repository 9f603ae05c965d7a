// The DICOM print client against DCMTK's print SCP (dcmprscp) on loopback, configured by the
// test: layouts, sizes, orientations and film box settings read back from the stored prints and
// hardcopy images it keeps, session values from its message dump; failures (closed port,
// settings the printer lacks, a connection cut mid-image, a silent peer); the C-ECHO test.
#include "FilmFixtures.h"
#include "TestSupport.h"

#include "data/DBDataset.h"
#include "film/FilmPrintJob.h"
#include "film/FilmPrintSCU.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace filmtest;

namespace {

// Any directory left by an earlier run is deleted first, so counts of stored files start from
// zero. A name used twice within a run wipes what the first caller put there, which is why callers
// pass distinct names.
QString workDir(const QString& name)
{
    const QString d = zerova::test::testRoot() + QStringLiteral("/film-print/") + name;
    QDir(d).removeRecursively();
    QDir().mkpath(d);
    return d;
}

// Print files of flat images, image k of grey level 20 + 10 k (8-bit), so the boxes can be told
// apart on the printer's side.
struct PrintFiles {
    // The job is handed raw pointers into this list. Members are destroyed in reverse order, so
    // the job goes before the images it points to; keep this member ahead of `job`.
    std::vector<std::unique_ptr<DBDataset>> images;
    std::unique_ptr<FilmPrintJob> job;
    QList<QString> files;
};

// Writes the source images, loads them back and lets the job turn them into print files. The
// returned struct has to stay alive while the files are in use; moving it is harmless, because the
// images stay at their heap addresses.
PrintFiles makePrintFiles(const QString& dir, int count, const QString& layoutFormat, int size = 32)
{
    PrintFiles out;
    out.job = std::make_unique<FilmPrintJob>();
    out.job->setLayoutFormat(layoutFormat);
    for (int k = 0; k < count; ++k) {
        ImageSpec spec;
        spec.kind = Kind::Unsigned8;
        spec.flat = true;
        // With the 20 images of the largest layout the last level is 20 + 10 * 19 = 210. Level 250
        // is reached at k = 23, so a layout with more than 24 images would leave the 8-bit range.
        spec.base = 20 + 10 * k;
        spec.rows = size;
        spec.columns = size;
        const QString path = dir + QStringLiteral("/src_%1.dcm").arg(k);
        writeImage(path, spec);
        out.images.emplace_back(DBDataset::LoadFromFile(path));
        out.job->addImage({out.images.back().get(), 256, 127.5, false, false, false, QPoint(), 1.0});
    }
    out.files = out.job->createTempDicomFiles();
    return out;
}

// What one run of `send` left behind: the return value, the signals in the order they arrived, the
// final error text, and whether the application still carries the `activePrintHandler` property
// once the job is over.
struct Outcome {
    bool result = false;
    QStringList errors;
    QList<bool> completed;
    QList<int> steps;
    QString lastError;
    bool handlerLeft = false;
};

Outcome send(FilmPrintSCU& scu, const PrinterConfig& printer, const QList<QString>& files)
{
    // The spies are attached before `initialize`, so signals from the earliest stage are recorded
    // too.
    QSignalSpy errors(&scu, &FilmPrintSCU::errorOccurred);
    QSignalSpy completed(&scu, &FilmPrintSCU::printCompleted);
    QSignalSpy progress(&scu, &FilmPrintSCU::progressChanged);
    Outcome o;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&scu, &FilmPrintSCU::progressChanged, [&clock](int step, int, const QString&) {
        if (qEnvironmentVariableIsSet("ZEROVA_FILM_TRACE"))
            fprintf(stderr, "step %d at %lld ms\n", step, (long long)clock.elapsed());
    });
    // The chain stops at the first stage that returns false. A job refused while it is being
    // created therefore never reaches `sendPrintJob`, and the lists below hold just what was
    // emitted up to that point.
    o.result = scu.initialize(printer) && scu.createPrintJob(files) && scu.sendPrintJob();
    for (const auto& e : errors)
        o.errors << e.at(0).toString();
    for (const auto& c : completed)
        o.completed << c.at(0).toBool();
    for (const auto& p : progress)
        o.steps << p.at(0).toInt();
    o.lastError = scu.getLastError();
    o.handlerLeft = QCoreApplication::instance()->property("activePrintHandler").isValid();
    return o;
}

// One layout to print and what the printer must report for it. `format` is what the client is
// asked for, `displayFormat` what arrives at the printer; they differ for ROW and COL layouts,
// which are sent as a regular grid.
struct LayoutCase {
    const char* name;
    const char* format;
    int images;
    FilmSize size;
    bool landscape;
    const char* displayFormat;
    QList<int> positions; // ImageBoxPosition of image k (1-based)
};

TEST(FilmPrintSCU, PrintsLayoutsSizesAndSettingsOnADicomPrinter)
{
    PrintServer server(workDir(QStringLiteral("layouts")));
    ASSERT_TRUE(server.ready) << server.log().toStdString();
    // ROW\1,2 has one image above two, so it becomes a grid of 2 columns and 2 rows: the first
    // image takes box 1, the others boxes 3 and 4. COL\2,1 has two images in the left column and
    // one in the right, giving 1, 3 and 2. ROW\1,3 needs 3 columns and 2 rows, so its lower row
    // starts at box 4.
    const LayoutCase cases[] = {
        {"grid 2x2, three images", "STANDARD\\2,2", 3, FilmSize::Size14x17In, false, "STANDARD\\2,2", {1, 2, 3}},
        {"grid 4x5 (20 boxes)", "STANDARD\\4,5", 20, FilmSize::Size14x17In, false, "STANDARD\\4,5",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"row 1,2", "ROW\\1,2", 3, FilmSize::Size24x30Cm, true, "STANDARD\\2,2", {1, 3, 4}},
        {"column 2,1", "COL\\2,1", 3, FilmSize::Size10x12In, false, "STANDARD\\2,2", {1, 3, 2}},
        {"row 1,3", "ROW\\1,3", 4, FilmSize::Size14x17In, true, "STANDARD\\3,2", {1, 4, 5, 6}},
    };
    FilmPrintConfig config;
    config.magnificationType = QStringLiteral("CUBIC");
    config.borderDensity = QStringLiteral("WHITE");
    config.resolutionID = QStringLiteral("HIGH");
    // Copies, priority, medium and destination belong to the film session, not the film box, so
    // they are looked up in the server's log after the loop, while the three settings above are
    // compared per stored print.
    config.numberOfCopies = 2;
    config.printPriority = QStringLiteral("HIGH");
    config.mediumType = QStringLiteral("PAPER");
    config.filmDestination = QStringLiteral("MAGAZINE");
    // Serves both as the suffix of the file directory and as the number of prints the store must
    // hold after each case.
    int printed = 0;
    QSet<QString> seenImages;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFiles files = makePrintFiles(workDir(QStringLiteral("files%1").arg(printed)), c.images,
                                          QString::fromLatin1(c.format));
        ASSERT_EQ(files.files.size(), c.images);
        FilmPrintSCU scu;
        scu.setPrintConfig(config);
        scu.setLayoutFormat(QString::fromLatin1(c.format));
        scu.setFilmSize(c.size, c.landscape);
        const Outcome o = send(scu, server.printer(), files.files);
        ASSERT_TRUE(o.result) << o.lastError.toStdString() << server.log().toStdString();
        // Comparing whole lists also catches a step that is skipped, repeated or out of order; the
        // same goes for the single completion below.
        EXPECT_EQ(o.steps, QList<int>({1, 2, 3, 4, 5}));
        EXPECT_EQ(o.completed, QList<bool>{true});
        EXPECT_FALSE(o.handlerLeft);
        ++printed;

        // The SCP stores each printed film box with its images.
        QThread::msleep(200);
        QList<StoredPrint> prints;
        std::map<QString, double> means;
        // The store is read in full every time, so it also returns the prints of earlier cases.
        // That is why the count is compared with `printed` and the new print has to be picked out.
        readStore(server.dir, prints, means);
        ASSERT_EQ(prints.size(), printed);
        // The print of this case is the one whose images are all new.
        const StoredPrint* sp = nullptr;
        for (const StoredPrint& p : prints) {
            // A print without boxes is never taken as new; otherwise the loop below would find
            // nothing to contradict it and select it.
            bool fresh = !p.boxes.isEmpty();
            for (const StoredBox& b : p.boxes)
                fresh = fresh && !seenImages.contains(b.imageUid);
            if (fresh)
                sp = &p;
        }
        ASSERT_NE(sp, nullptr);
        // Remembering these images makes this print count as old in the next case.
        for (const StoredBox& b : sp->boxes)
            seenImages.insert(b.imageUid);
        // Boxes without an image are not expected in the store: three images on the 2x2 grid must
        // give three entries, not four.
        EXPECT_EQ(int(sp->boxes.size()), c.images);
        EXPECT_EQ(sp->displayFormat, QString::fromLatin1(c.displayFormat));
        EXPECT_EQ(sp->sizeId, FilmSizeHelper::toFilmSizeID(c.size));
        EXPECT_EQ(sp->orientation, c.landscape ? QStringLiteral("LANDSCAPE") : QStringLiteral("PORTRAIT"));
        EXPECT_EQ(sp->magnification, QStringLiteral("CUBIC"));
        EXPECT_EQ(sp->border, QStringLiteral("WHITE"));
        EXPECT_EQ(sp->resolution, QStringLiteral("HIGH"));
        // Image k lies in the box under its cell's top-left corner: order the boxes by the
        // grey level of their image, which grows with k.
        QList<QPair<double, int>> byLevel;
        for (const StoredBox& b : sp->boxes) {
            // The check has to come before the lookup, because `operator[]` on a missing image
            // would insert a mean of 0 and sort that box to the front.
            ASSERT_TRUE(means.count(b.imageUid));
            byLevel.append({means[b.imageUid], b.position});
        }
        std::sort(byLevel.begin(), byLevel.end());
        QList<int> positions;
        for (const auto& l : byLevel)
            positions << l.second;
        EXPECT_EQ(positions, c.positions);
    }
    // The log covers all cases together, so these checks show that the values reached the printer
    // at least once, not that every session carried them.
    const QString log = server.log();
    EXPECT_TRUE(log.contains(QStringLiteral("(2000,0010) IS [2]"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("(2000,0020) CS [HIGH]")));
    EXPECT_TRUE(log.contains(QStringLiteral("(2000,0030) CS [PAPER]")));
    EXPECT_TRUE(log.contains(QStringLiteral("(2000,0040) CS [MAGAZINE]")));
}

// A silent peer: accepts the connection and never answers.
class SilentPeer
{
public:
    // Listens on loopback without calling `accept`. The kernel completes the TCP handshake from
    // the backlog, so a client connects successfully and then waits for a reply that never comes.
    // The proxy below uses the same listening socket and does accept on it.
    SilentPeer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; `getsockname` then reads back which one, so
        // it has to follow the bind.
        addr.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentPeer() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

// Forwards connections to the printer, one at a time, and cuts both sides of a connection
// after `limit` bytes from its client.
class CuttingProxy
{
public:
    // The thread starts in the constructor body, when the listening socket, limit and stop flag it
    // reads are already initialised.
    CuttingProxy(int target, long limit) : peer(), targetPort(target), byteLimit(limit)
    {
        worker = std::thread([this] { serve(); });
    }
    ~CuttingProxy()
    {
        // The flag must be set before the join, or the join would never return. Both loops wake
        // from `poll` at least every 100 ms to look at it. The listening socket is closed after
        // this body, when the worker no longer uses it.
        stop = true;
        worker.join();
    }
    int port() const { return peer.port; }

private:
    void serve()
    {
        while (!stop) {
            pollfd listening{peer.fd, POLLIN, 0};
            if (::poll(&listening, 1, 100) <= 0)
                continue;
            const int client = ::accept(peer.fd, nullptr, nullptr);
            // Runs on the worker thread itself, so a second client waits in the backlog until this
            // connection has ended.
            forward(client);
        }
    }

    void forward(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(targetPort));
        ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        long forwarded = 0;
        char buffer[4096];
        while (!stop) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0)
                continue;
            // Any event counts, not just readable data: on a hang-up or error the read returns 0
            // or less, which ends the connection.
            if (fds[0].revents) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                // The limit is tested before the write, so the block that crosses it is dropped
                // and the printer never gets more than `byteLimit` bytes. With 200000 and full
                // 4096-byte blocks, 48 pass (196608) and the 49th, reaching 200704, triggers the
                // cut.
                if (n <= 0 || (forwarded += n) > byteLimit)
                    break;
                if (::write(server, buffer, size_t(n)) != n)
                    break;
            }
            if (fds[1].revents) {
                // Replies from the printer are passed back without being counted towards the
                // limit.
                const ssize_t n = ::read(server, buffer, sizeof buffer);
                if (n <= 0 || ::write(client, buffer, size_t(n)) != n)
                    break;
            }
        }
        ::close(client);
        ::close(server);
    }

    SilentPeer peer;
    int targetPort;
    long byteLimit;
    // Written by the test's thread and read by the worker, hence atomic.
    std::atomic<bool> stop{false};
    std::thread worker;
};

TEST(FilmPrintSCU, EveryFailureEndsInItsTextAndAFailedCompletion)
{
    PrintServer server(workDir(QStringLiteral("failures")));
    ASSERT_TRUE(server.ready) << server.log().toStdString();
    const QString dir = workDir(QStringLiteral("failure-files"));
    PrintFiles small = makePrintFiles(dir, 2, QStringLiteral("STANDARD\\2,1"));
    ASSERT_EQ(small.files.size(), 2);

    struct FailureCase {
        const char* name;
        // Runs after the default two-box layout is set and before the configuration is handed
        // over, so a case can override the layout, the print settings or the printer's address.
        std::function<void(FilmPrintSCU&, FilmPrintConfig&, PrinterConfig&)> setup;
        // Just the start of the message is compared, as the text may go on with details of the
        // failure. The messages say, in turn, that connecting, creating the film box or creating
        // the film session failed.
        QString textStart;
        // The step at which the job must stop: 1 for the association, 2 for the film session, 3
        // for the film box.
        int lastStep;
    };
    // Captured by reference in the table below, so it must outlive the loop over the cases.
    SilentPeer silent;
    const int closedPort = freePort();
    const FailureCase cases[] = {
        {"closed port", [&](FilmPrintSCU&, FilmPrintConfig&, PrinterConfig& p) { p.port = closedPort; },
         QStringLiteral("建立连接失败:请检查相关设置"), 1},
        {"film size the printer lacks",
         [](FilmPrintSCU& s, FilmPrintConfig&, PrinterConfig&) { s.setFilmSize(FilmSize::Size8x10In, false); },
         QStringLiteral("创建胶片盒失败: "), 3},
        {"display format the printer lacks",
         [](FilmPrintSCU& s, FilmPrintConfig&, PrinterConfig&) { s.setLayout(8, 8); },
         QStringLiteral("创建胶片盒失败: "), 3},
        {"medium the printer lacks",
         [](FilmPrintSCU&, FilmPrintConfig& c, PrinterConfig&) { c.mediumType = QStringLiteral("CLEAR FILM"); },
         QStringLiteral("创建打印会话失败: "), 2},
        {"silent peer", [&](FilmPrintSCU&, FilmPrintConfig& c, PrinterConfig& p) {
             p.port = silent.port;
             // Limits the wait for the missing reply. The outcome must be the same text and step
             // as for a closed port, although here the TCP connection itself succeeds.
             c.timeout = 3;
         },
         QStringLiteral("建立连接失败:请检查相关设置"), 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Client, configuration and printer are new for each case, so one case's changes can't
        // leak into the next; the print files are shared.
        FilmPrintSCU scu;
        FilmPrintConfig config;
        PrinterConfig printer = server.printer();
        scu.setLayout(1, 2);
        c.setup(scu, config, printer);
        scu.setPrintConfig(config);
        QElapsedTimer timer;
        timer.start();
        const Outcome o = send(scu, printer, small.files);
        // Failing is not enough: the client also has to give up within 20 seconds, which matters
        // most for the silent peer.
        EXPECT_LT(timer.elapsed(), 20000);
        EXPECT_FALSE(o.result);
        ASSERT_FALSE(o.errors.isEmpty());
        EXPECT_TRUE(o.errors.last().startsWith(c.textStart)) << o.errors.last().toStdString();
        EXPECT_EQ(o.lastError, o.errors.last());
        EXPECT_EQ(o.completed, QList<bool>{false});
        ASSERT_FALSE(o.steps.isEmpty());
        EXPECT_EQ(o.steps.last(), c.lastStep);
        EXPECT_FALSE(o.handlerLeft);
    }

    // A connection cut while an image is on its way.
    {
        // At 512 x 512 an image has 262144 pixels, more than the proxy's 200000 bytes, so the cut
        // falls inside the pixel data. The 32 x 32 images used above, with 1024 pixels, would be
        // far too small for that.
        PrintFiles big = makePrintFiles(workDir(QStringLiteral("big-files")), 2, QStringLiteral("STANDARD\\2,1"), 512);
        CuttingProxy proxy(server.port, 200000);
        FilmPrintSCU scu;
        scu.setLayout(1, 2);
        PrinterConfig printer = server.printer();
        // Only the port is redirected; the other connection settings remain those of the real
        // printer, which therefore answers normally until the cut.
        printer.port = proxy.port();
        FilmPrintConfig config;
        config.timeout = 3;
        scu.setPrintConfig(config);
        const Outcome o = send(scu, printer, big.files);
        EXPECT_FALSE(o.result);
        ASSERT_FALSE(o.errors.isEmpty());
        EXPECT_TRUE(o.errors.last().startsWith(QStringLiteral("传输图像失败 (Index "))) << o.errors.last().toStdString();
        EXPECT_EQ(o.completed, QList<bool>{false});
        EXPECT_FALSE(o.handlerLeft);
    }

    // Before the checks pass there is no completion at all.
    {
        FilmPrintSCU scu;
        QSignalSpy completed(&scu, &FilmPrintSCU::printCompleted);
        PrinterConfig bad = server.printer();
        bad.port = 0;
        // Port 0 makes the configuration invalid. The send that follows must then refuse on its
        // own account, replacing the error text with the one for a printer that isn't initialised.
        EXPECT_FALSE(scu.initialize(bad));
        EXPECT_EQ(scu.getLastError(), QStringLiteral("打印机配置无效"));
        EXPECT_FALSE(scu.sendPrintJob());
        EXPECT_EQ(scu.getLastError(), QStringLiteral("打印机未初始化"));
        EXPECT_EQ(completed.count(), 0);
    }
    // More images than the film has boxes are refused before any association.
    {
        PrintFiles three = makePrintFiles(workDir(QStringLiteral("three")), 3, QStringLiteral("STANDARD\\3,1"));
        FilmPrintSCU scu;
        scu.setLayout(1, 2);
        const Outcome o = send(scu, server.printer(), three.files);
        EXPECT_FALSE(o.result);
        // Step 1 is the association, so an empty list shows that the job was turned down before
        // connecting. Unlike the uninitialised client above, this one does report a failed
        // completion.
        EXPECT_TRUE(o.steps.isEmpty());
        EXPECT_EQ(o.completed, QList<bool>{false});
    }
}

TEST(FilmPrintSCU, EchoesPrintersAndImplicitOnlyPeersAndReportsClosedPorts)
{
    PrintServer server(workDir(QStringLiteral("echo")));
    ASSERT_TRUE(server.ready) << server.log().toStdString();
    {
        FilmPrintSCU scu;
        ASSERT_TRUE(scu.initialize(server.printer()));
        EXPECT_TRUE(scu.testConnection()) << scu.getLastError().toStdString();
    }
    {
        const int port = freePort();
        QProcess storescp;
        storescp.setWorkingDirectory(workDir(QStringLiteral("storescp")));
        // `+xi` makes `storescp` accept Implicit VR Little Endian alone, so the echo succeeds only
        // if the client proposes that transfer syntax.
        storescp.start(QStringLiteral("storescp"), {QStringLiteral("+xi"), QStringLiteral("-aet"),
                                                    QStringLiteral("IMPLICIT"), QString::number(port)});
        // A started process may not be listening yet, so the port is awaited as well. If an
        // assertion ends the test early, the `QProcess` destructor kills the server.
        ASSERT_TRUE(storescp.waitForStarted(5000) && waitForPort(port));
        FilmPrintSCU scu;
        ASSERT_TRUE(scu.initialize({QStringLiteral("IMPLICIT"), QStringLiteral("IMPLICIT"),
                                    QStringLiteral("127.0.0.1"), port}));
        EXPECT_TRUE(scu.testConnection()) << scu.getLastError().toStdString();
        storescp.terminate();
        storescp.waitForFinished(3000);
    }
    {
        FilmPrintSCU scu;
        QSignalSpy status(&scu, &FilmPrintSCU::statusChanged);
        // Initialising must succeed even though nothing listens on the port: it doesn't depend on
        // reaching the printer, and the failure shows up in `testConnection`.
        ASSERT_TRUE(scu.initialize({QStringLiteral("GONE"), QStringLiteral("GONE"), QStringLiteral("127.0.0.1"),
                                    freePort()}));
        EXPECT_FALSE(scu.testConnection());
        EXPECT_TRUE(scu.getLastError().startsWith(QStringLiteral("连接测试失败: "))) << scu.getLastError().toStdString();
    }
}

} // namespace
