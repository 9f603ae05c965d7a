// The volume loading worker on real threads: signal order and texts, progress counts, the
// failures of the scan and the load, stopping at every phase and before the start, a worker
// destroyed while the processor builds or before its volume reached the receiver, the slice
// order, connections by signature text, and volume files.
#include "SeriesFixtures.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/VolumeFileReader.h"
#include "data/VolumeLoadWorker.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <memory>

using namespace seriestest;

// Reaches the worker's private slice sorting.
struct VolumeLoadWorkerTestAccess
{
    // sortSlices reorders the list in place, so a caller that still needs the old order passes a
    // copy, as sortedFileIndices does by taking its list by value.
    static void sort(QList<VolumeLoadWorker::SliceMetadata>& records)
    {
        VolumeLoadWorker::sortSlices(records);
    }
    // Gives the thread itself, so that a test can block until the processor has ended instead of
    // guessing at its timing.
    static QThread* processorThread(VolumeLoadWorker* worker) { return worker->processorThread; }
};

// Re-emits the worker's signals on the test's thread, where QSignalSpy may record them.
class WorkerRelay : public QObject
{
    Q_OBJECT
public:
    // Connects in the constructor, before a Harness moves the worker to its thread. The queued
    // type is spelled out for that reason: delivery goes through the event loop of the relay's
    // thread wherever the worker emits from. A call once queued also stays in the relay's queue
    // when the worker is deleted, which the lifetime tests depend on.
    explicit WorkerRelay(VolumeLoadWorker* worker)
    {
        connect(worker, &VolumeLoadWorker::progressUpdated, this, &WorkerRelay::progressUpdated,
                Qt::QueuedConnection);
        connect(worker, &VolumeLoadWorker::progressMessage, this, &WorkerRelay::progressMessage,
                Qt::QueuedConnection);
        connect(worker, &VolumeLoadWorker::loadingFinished, this, &WorkerRelay::loadingFinished,
                Qt::QueuedConnection);
        connect(worker, &VolumeLoadWorker::loadingFailed, this, &WorkerRelay::loadingFailed,
                Qt::QueuedConnection);
        connect(worker, &VolumeLoadWorker::volumeDataReady, this, &WorkerRelay::volumeDataReady,
                Qt::QueuedConnection);
        connect(worker, &VolumeLoadWorker::volumeAndDatasetReady, this, &WorkerRelay::volumeAndDatasetReady,
                Qt::QueuedConnection);
        connect(worker, &VolumeLoadWorker::volumeListReady, this, &WorkerRelay::volumeListReady,
                Qt::QueuedConnection);
        // One ordered record of every signal but progress.
        connect(this, &WorkerRelay::progressMessage, this, [this] { order << "progressMessage"; });
        // These lambdas are connected before a spy or a test's own slot can be, and Qt calls slots
        // in the order of connection. When a spy on loadingFinished wakes the test, the name is
        // therefore already in `order`.
        connect(this, &WorkerRelay::loadingFinished, this, [this] { order << "loadingFinished"; });
        connect(this, &WorkerRelay::loadingFailed, this, [this] { order << "loadingFailed"; });
        connect(this, &WorkerRelay::volumeDataReady, this, [this] { order << "volumeDataReady"; });
        // A volume file comes with a null dataset, which is stored as an empty pointer. The size
        // of `datasets` thus counts deliveries of this signal, not datasets that exist.
        connect(this, &WorkerRelay::volumeAndDatasetReady, this, [this](vtkImageData*, DBDataset* dataset) {
            order << "volumeAndDatasetReady";
            datasets.emplace_back(dataset); // the receiver owns it
        });
        connect(this, &WorkerRelay::volumeListReady, this, [this] { order << "volumeListReady"; });
    }

    QStringList order;
    // Owns every dataset delivered, until the relay goes. One whose signal was still queued when
    // the relay died would have no owner, so ~Harness empties the queue first.
    std::vector<std::unique_ptr<DBDataset>> datasets;

Q_SIGNALS:
    void progressUpdated(int loadedCount, int totalCount);
    void progressMessage(QString message);
    void loadingFinished();
    void loadingFailed(QString errorMessage);
    void volumeDataReady(vtkImageData* volumeData);
    void volumeAndDatasetReady(vtkImageData* volumeData, DBDataset* dataset);
    void volumeListReady(QList<vtkImageData*> volumeList);
};

// A receiver that connects by signature text, as the annotation workstation does.
class TextReceiver : public QObject
{
    Q_OBJECT
public:
    DBVolume volume;
    std::unique_ptr<DBDataset> dataset;
    int finished = 0;

public Q_SLOTS:
    // Takes over the dataset and frees the one from an earlier call. The volume is handed to
    // `volume`, which has to keep it alive after the worker is deleted.
    void onVolumeAndDataset(vtkImageData* data, DBDataset* reference)
    {
        volume.SetVolumeData(data);
        dataset.reset(reference);
    }
    void onFinished() { ++finished; }
};

namespace {

// The first four are the phase announcements in the order a DICOM load sends them; kCancelled is
// the failure text of a stopped one. They are more than expected values: the stop tests compare
// incoming messages with them to choose their moment, so a text that differs from the worker's by
// one character means that the stop is not triggered at all.
const QString kScanning = QStringLiteral("正在扫描图像序列...");
const QString kSorting = QStringLiteral("正在排序图像...");
const QString kLoading = QStringLiteral("正在加载图像数据...");
const QString kBuilding = QStringLiteral("正在构建3D体积...");
const QString kCancelled = QStringLiteral("用户取消加载");

// One worker on its own thread, its signals relayed to the test's thread.
class Harness
{
public:
    // The relay is built on the test's thread and stays there, while the worker moves away.
    // `volumeFile` picks the slot that the thread's start calls; it has to fit the worker's
    // constructor, since a worker made from a path has no file list for loadVolume.
    explicit Harness(VolumeLoadWorker* w, bool volumeFile = false) : worker(w), relay(w)
    {
        worker->moveToThread(&thread);
        // The worker already belongs to `thread` when this signal is sent, so the load runs there
        // and not on the test's thread.
        QObject::connect(&thread, &QThread::started, worker,
                         volumeFile ? &VolumeLoadWorker::loadVolumeFromFile : &VolumeLoadWorker::loadVolume);
        // The QThread object itself lives on the test's thread, so a default connection would
        // queue quit() until that thread handles events. Called directly, it ends the worker's
        // event loop even while the test is blocked on a semaphore.
        QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &thread, &QThread::quit,
                         Qt::DirectConnection);
    }
    // May follow an explicit destroyWorker(): quitting a finished thread and deleting a null
    // pointer both do nothing. The events are handled while the relay still exists, so datasets
    // still in its queue find their owner.
    ~Harness()
    {
        destroyWorker();
        QCoreApplication::processEvents();
    }

    // Starts the thread and waits until loadingFinished reached the test's thread.
    bool run(int timeoutMs = 300000)
    {
        // The spy exists before the thread starts, so a very quick load can't finish unnoticed.
        // Waiting runs the event loop, and queued calls from one thread arrive in the order they
        // were posted: what the worker's thread sent before loadingFinished has been delivered
        // when this returns true. False means the time ran out, by default after 300000 ms, five
        // minutes.
        QSignalSpy finished(&relay, &WorkerRelay::loadingFinished);
        thread.start();
        return finished.wait(timeoutMs);
    }

    // Ends the worker's thread and deletes the worker (on the test's thread).
    void destroyWorker()
    {
        // quit() does not interrupt a slot that is running; wait() blocks until it has returned
        // and the thread has ended. Only then may the worker be deleted from this thread, as
        // nothing of it is executing on its own any more. No events are handled here, so signals
        // already queued to the relay stay queued until the caller processes them.
        thread.quit();
        thread.wait();
        delete worker;
        worker = nullptr;
    }

    // Declared first and so destroyed last, after the relay. A QThread must not be destroyed while
    // it runs, which the destructor's call of destroyWorker() rules out.
    QThread thread;
    VolumeLoadWorker* worker;
    WorkerRelay relay;
};

QStringList strings(const QSignalSpy& spy)
{
    // Takes the first argument of each recorded emission, in order of arrival. Comparing the whole
    // list checks the number of emissions along with their texts.
    QStringList list;
    for (const auto& arguments : spy)
        list << arguments.at(0).toString();
    return list;
}

Series smallSeries(const QString& name, int slices = 6)
{
    // Everything but the slice count keeps the defaults of SeriesSpec. Each test passes a name of
    // its own, so that no test finds the files of another.
    SeriesSpec spec;
    spec.slices = slices;
    return writeSeries(name, spec);
}

// Writes `source`'s data set without preamble and "DICM" (a bare data set file).
QString withoutPreamble(const QString& source, const QString& target)
{
    // Saving the data set instead of the file object is what leaves out the preamble and the file
    // meta header. The transfer syntax is then no longer recorded in the file, and a reader has to
    // work it out from the bytes. An empty string reports that reading or writing failed.
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(source).constData()).bad())
        return QString();
    if (file.getDataset()->saveFile(QFile::encodeName(target).constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    return target;
}

} // namespace

// ---- a whole load ----

TEST(WorkerLifecycle, SignalsArriveInTheirOrderWithTheirTexts)
{
    const Series series = smallSeries(QStringLiteral("order"));
    ASSERT_EQ(series.files.size(), 6);
    Harness h(new VolumeLoadWorker(series.files));
    // The spies watch the relay and not the worker, so they record on the thread that later reads
    // them.
    QSignalSpy messages(&h.relay, &WorkerRelay::progressMessage);
    QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
    QSignalSpy volumes(&h.relay, &WorkerRelay::volumeDataReady);
    QSignalSpy lists(&h.relay, &WorkerRelay::volumeListReady);
    ASSERT_TRUE(h.run());

    EXPECT_EQ(strings(messages), (QStringList{kScanning, kSorting, kLoading, kBuilding}));
    EXPECT_EQ(failures.size(), 0);
    EXPECT_EQ(lists.size(), 0);
    // The volume goes out twice, first together with its dataset and then alone, and
    // loadingFinished comes after both. A receiver may thus take loadingFinished as the end of
    // everything the load hands out.
    EXPECT_EQ(h.relay.order,
              (QStringList{"progressMessage", "progressMessage", "progressMessage", "progressMessage",
                           "volumeAndDatasetReady", "volumeDataReady", "loadingFinished"}));
    ASSERT_EQ(volumes.size(), 1);
    // The spy stored a bare pointer, which keeps nothing alive. `held` takes its reference while
    // the worker still exists, so the count of 1 checked at the end can be only its own.
    DBVolume held(qvariant_cast<vtkImageData*>(volumes.first().at(0)), nullptr);
    h.destroyWorker();
    QCoreApplication::processEvents();
    // The reference copy is the first slice of the sorted stack, whatever the file order.
    ASSERT_EQ(h.relay.datasets.size(), 1u);
    EXPECT_TRUE(h.relay.datasets.front()->filePath.endsWith(QStringLiteral("IM0_0000.dcm")));
    EXPECT_EQ(h.relay.datasets.front()->GetPatientID(), QStringLiteral("S1"));
    EXPECT_TRUE(volumeMatches(held.GetVolumeData(), series.spec, writtenSlices(series.spec)));
    // The worker and its processor let go of the volume: the holder keeps the only reference.
    EXPECT_EQ(held.GetVolumeData()->GetReferenceCount(), 1);
}

TEST(WorkerLifecycle, ReportsProgressEveryTwentiethOfTheFiles)
{
    struct Event
    {
        // True when the signal was sent from a thread other than the worker's. The relay can't
        // tell this, as its queued calls all arrive on the test's thread; hence the direct
        // connections below.
        bool onProcessor;
        QString message;
        int loaded;
        int total;
    };
    // 45 files give a step of 2, with the last file off the step; 10 files would give a step of 0,
    // which has to be raised to 1.
    for (const int count : {45, 10}) {
        const Series series = smallSeries(QStringLiteral("progress%1").arg(count), count);
        Harness h(new VolumeLoadWorker(series.files));
        // The direct slots run on whichever thread emits, and the worker and its processor both
        // report progress. The mutex keeps their additions to `events` apart.
        QMutex mutex;
        std::vector<Event> events;
        QThread* workerThread = &h.thread;
        QObject::connect(
            h.worker, &VolumeLoadWorker::progressUpdated, h.worker,
            [&](int loaded, int total) {
                QMutexLocker lock(&mutex);
                events.push_back({QThread::currentThread() != workerThread, QString(), loaded, total});
            },
            Qt::DirectConnection);
        QObject::connect(
            h.worker, &VolumeLoadWorker::progressMessage, h.worker,
            [&](const QString& text) {
                QMutexLocker lock(&mutex);
                events.push_back({false, text, 0, 0});
            },
            Qt::DirectConnection);
        ASSERT_TRUE(h.run());
        // `events` is read below without the mutex, so the worker has to be gone first.
        h.destroyWorker();

        QList<int> scanned, loaded, stacked;
        QString phase;
        for (const Event& e : events) {
            // Only message entries carry a text. Each one sets the phase to which the worker's
            // progress entries after it are counted.
            if (!e.message.isEmpty()) {
                phase = e.message;
                continue;
            }
            EXPECT_EQ(e.total, count);
            // The emitting thread is tested before the phase, because the processor takes in
            // slices while the worker is still loading. Sorted by phase alone, its counts would
            // mix with those of the loading.
            if (e.onProcessor)
                stacked << e.loaded;
            else if (phase == kScanning)
                scanned << e.loaded;
            else if (phase == kLoading)
                loaded << e.loaded;
            else
                ADD_FAILURE() << "progress during " << phase.toStdString();
        }
        QList<int> expected, every;
        // For 45 files the step is 45 / 20 = 2, which expects 2, 4, ... 44 and then 45 through the
        // second condition: 23 reports. For 10 files the step is 1 and every file is reported. The
        // processor follows no step; it reports each slice.
        const int step = std::max(1, count / 20);
        for (int i = 1; i <= count; ++i) {
            every << i;
            if (i % step == 0 || i == count)
                expected << i;
        }
        EXPECT_EQ(scanned, expected) << count << " files";
        EXPECT_EQ(loaded, expected) << count << " files";
        EXPECT_EQ(stacked, every) << count << " files";
    }
}

// ---- failures ----

struct FailureCase
{
    const char* name;
    // A function and not a list, because the table is evaluated when the tests are registered. The
    // files are written only when the case runs.
    std::function<QStringList()> files;
    QString failure;
    // Empty when the case expects nothing particular in the log; the check is then skipped.
    QString logLine;
};

// Named in test output by its case name (the default would dump its bytes).
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class WorkerFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(WorkerFailure, EndsWithItsMessageAndOneFinish)
{
    const FailureCase& c = GetParam();
    // The log grows across the whole test program, and two cases of this table fail in similar
    // ways. Searching only what was added after this point keeps an earlier case's line from
    // passing for this one's.
    const qsizetype logBefore = logText().size();
    Harness h(new VolumeLoadWorker(c.files()));
    QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
    QSignalSpy finishes(&h.relay, &WorkerRelay::loadingFinished);
    QSignalSpy volumes(&h.relay, &WorkerRelay::volumeDataReady);
    ASSERT_TRUE(h.run());
    h.destroyWorker();
    QCoreApplication::processEvents();
    EXPECT_EQ(strings(failures), QStringList{c.failure});
    EXPECT_EQ(finishes.size(), 1);
    EXPECT_EQ(volumes.size(), 0);
    // Only the last two entries are compared, because the cases fail at different phases and so
    // have different numbers of messages before them.
    EXPECT_EQ(h.relay.order.mid(h.relay.order.size() - 2), (QStringList{"loadingFailed", "loadingFinished"}));
    if (!c.logLine.isEmpty())
        EXPECT_TRUE(logText().mid(logBefore).contains(c.logLine)) << c.logLine.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerFailure,
    ::testing::Values(
        FailureCase{"NoFiles", [] { return QStringList(); }, QStringLiteral("未指定任何DICOM文件"),
                    QString()},
        FailureCase{"OneFile", [] { return QStringList{smallSeries(QStringLiteral("one"), 1).files}; },
                    QStringLiteral("扫描到的有效DICOM文件少于2个，无法构建3D体积"),
                    QStringLiteral("[VolumeLoadWorker] Insufficient files: 1 (need >=2)")},
        FailureCase{"FilesThatAreNotDicom",
                    [] {
                        // `f` is closed and its text written out at the end of each pass, so the
                        // files are complete before the worker opens them. None counts as valid,
                        // hence the 0 in the log line.
                        QStringList files;
                        for (int i = 0; i < 3; ++i) {
                            const QString path =
                                QDir::current().absoluteFilePath(QStringLiteral("text%1.dcm").arg(i));
                            QFile f(path);
                            f.open(QIODevice::WriteOnly);
                            f.write("not a DICOM file");
                            files << path;
                        }
                        return files;
                    },
                    QStringLiteral("扫描到的有效DICOM文件少于2个，无法构建3D体积"),
                    QStringLiteral("[VolumeLoadWorker] Insufficient files: 0 (need >=2)")},
        FailureCase{"TwoOfThreeWithoutPreamble",
                    [] {
                        // This case gets past the scan and fails in the load, as its texts show:
                        // they speak of loaded files and of slices. One file is left as it was
                        // written and two lose their preamble, so a single slice remains where two
                        // are needed.
                        const Series s = smallSeries(QStringLiteral("bare"), 3);
                        QStringList files{s.files[0]};
                        for (int i = 1; i < 3; ++i)
                            files << withoutPreamble(s.files[i], s.folder + QStringLiteral("/bare%1").arg(i));
                        return files;
                    },
                    QStringLiteral("加载的有效DICOM文件少于2个，无法构建3D体积"),
                    QStringLiteral("[VolumeLoadWorker] Insufficient slices: 1")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerLifecycle, AVolumeFileWorkerStartedAsDicomLoadHasNoFiles)
{
    // The path need not exist, because loadVolume looks at the file list, which this constructor
    // leaves empty. The load ends with the same message as an empty list of DICOM files.
    Harness h(new VolumeLoadWorker(QStringLiteral("/nowhere/volume.nii.gz"), false));
    QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(strings(failures), QStringList{QStringLiteral("未指定任何DICOM文件")});
}

// ---- stopping ----

TEST(WorkerLifecycle, StopBeforeTheStartEndsBothKindsOfLoad)
{
    const Series series = smallSeries(QStringLiteral("stopfirst"));
    // The two loads report an early stop differently: the DICOM load with the usual cancel text,
    // the volume file load with an English one of its own.
    for (const bool volumeFile : {false, true}) {
        auto* worker = volumeFile ? new VolumeLoadWorker(QStringLiteral("/nowhere/volume.nii"), false)
                                  : new VolumeLoadWorker(series.files);
        Harness h(worker, volumeFile);
        // Called from the test's thread before the worker's thread runs. The request has to
        // survive the start, so neither load may reset it on entry. The missing volume file is no
        // obstacle: the stop is expected to be noticed before any attempt to read.
        h.worker->stopLoading();
        QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
        QSignalSpy finishes(&h.relay, &WorkerRelay::loadingFinished);
        ASSERT_TRUE(h.run());
        QCoreApplication::processEvents();
        EXPECT_EQ(strings(failures),
                  QStringList{volumeFile ? QStringLiteral("Loading stopped before starting") : kCancelled});
        EXPECT_EQ(finishes.size(), 1);
    }
}

struct StopCase
{
    const char* name;
    // The announcement during which the stop is made. `failure` is the one text the load must then
    // end with.
    QString phase;
    QString failure;
};

// Named in test output by its case name (the default would dump its bytes).
void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class WorkerStop : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(WorkerStop, EndsTheLoadAtThatPhase)
{
    const StopCase& c = GetParam();
    // Each case writes its own 12 slices under its own name, so the cases can run alone or in any
    // order.
    const Series series = smallSeries(QStringLiteral("stop_") + QString::fromLatin1(c.name), 12);
    Harness h(new VolumeLoadWorker(series.files));
    // The slot calls stopLoading() inside the emission, so the request is in place before the
    // worker does the first step of the announced phase. A queued slot would reach it only after
    // the load had returned to the event loop.
    VolumeLoadWorker* worker = h.worker;
    // Runs on the worker's thread as the phase begins.
    QObject::connect(
        worker, &VolumeLoadWorker::progressMessage, worker,
        [worker, &c](const QString& text) {
            if (text == c.phase)
                worker->stopLoading();
        },
        Qt::DirectConnection);
    QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
    QSignalSpy finishes(&h.relay, &WorkerRelay::loadingFinished);
    QSignalSpy volumes(&h.relay, &WorkerRelay::volumeDataReady);
    ASSERT_TRUE(h.run());
    // The worker is removed and the queue emptied before counting, so that a second
    // loadingFinished or a late volume would still be seen.
    h.destroyWorker();
    QCoreApplication::processEvents();
    EXPECT_EQ(strings(failures), QStringList{c.failure});
    EXPECT_EQ(finishes.size(), 1);
    EXPECT_EQ(volumes.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerStop,
                         ::testing::Values(StopCase{"Scanning", kScanning, kCancelled},
                                           StopCase{"Sorting", kSorting, kCancelled},
                                           StopCase{"Loading", kLoading, kCancelled},
                                           // Every file is decoded; the build never begins, and the stop is
                                           // told as the user's, not as a failure of the series.
                                           StopCase{"Building", kBuilding, kCancelled}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerLifecycle, AStopThatEndedTheProcessorBeforeTheBuildStillFinishesTheLoad)
{
    const Series series = smallSeries(QStringLiteral("stopbeforebuild"), 4);
    Harness h(new VolumeLoadWorker(series.files));
    VolumeLoadWorker* worker = h.worker;
    // The processor has ended (and announced it) before the worker listens for its end.
    QObject::connect(
        worker, &VolumeLoadWorker::progressMessage, worker,
        [worker](const QString& text) {
            // Waiting here holds up the worker inside its own emission until the processor's
            // thread is over. The worker continues with an end that has already been signalled,
            // and must notice it by state and not by waiting for the signal.
            if (text == kBuilding) {
                worker->stopLoading();
                VolumeLoadWorkerTestAccess::processorThread(worker)->wait();
            }
        },
        Qt::DirectConnection);
    QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
    QSignalSpy finishes(&h.relay, &WorkerRelay::loadingFinished);
    // A worker that missed the processor's end would wait for good, so the limit is one minute
    // here in place of the usual five.
    ASSERT_TRUE(h.run(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(strings(failures), QStringList{kCancelled});
    EXPECT_EQ(finishes.size(), 1);
}

TEST(WorkerLifecycle, StopInTheMiddleOfTheLoadingDropsTheDecodedImages)
{
    // With 20 files the step is 20 / 20 = 1, so a report with a count of 5 does occur. With 40
    // files the step would be 2 and the reports would go from 4 to 6, past the condition below.
    const Series series = smallSeries(QStringLiteral("stopmid"), 20);
    Harness h(new VolumeLoadWorker(series.files));
    VolumeLoadWorker* worker = h.worker;
    QThread* workerThread = &h.thread;
    bool loadingPhase = false;
    QObject::connect(
        worker, &VolumeLoadWorker::progressMessage, worker,
        [&loadingPhase](const QString& text) { loadingPhase = text == kLoading; }, Qt::DirectConnection);
    QObject::connect(
        worker, &VolumeLoadWorker::progressUpdated, worker,
        [&](int loaded, int) {
            // The scan also reaches a count of 5, which is why the phase is checked. The thread is
            // tested first for a reason: `loadingPhase` is a plain bool written on the worker's
            // thread, and the short circuit keeps the processor's thread from reading it.
            if (QThread::currentThread() == workerThread && loadingPhase && loaded == 5)
                worker->stopLoading();
        },
        Qt::DirectConnection);
    QSignalSpy failures(&h.relay, &WorkerRelay::loadingFailed);
    QSignalSpy volumes(&h.relay, &WorkerRelay::volumeDataReady);
    ASSERT_TRUE(h.run());
    h.destroyWorker();
    QCoreApplication::processEvents();
    EXPECT_EQ(strings(failures), QStringList{kCancelled});
    EXPECT_EQ(volumes.size(), 0);
}

// ---- lifetime of what is handed out ----

TEST(WorkerLifecycle, AVolumeQueuedToTheReceiverOutlivesTheWorker)
{
    const Series series = smallSeries(QStringLiteral("outlive"), 8);
    Harness h(new VolumeLoadWorker(series.files));
    // Blocking on a semaphore runs no event loop, unlike Harness::run(). The load can finish
    // completely while its signals still wait in the relay's queue.
    QSemaphore finished;
    QObject::connect(
        h.worker, &VolumeLoadWorker::loadingFinished, h.worker, [&finished] { finished.release(); },
        Qt::DirectConnection);
    DBVolume held;
    QObject::connect(&h.relay, &WorkerRelay::volumeDataReady, &h.relay,
                     [&held](vtkImageData* volume) { held.SetVolumeData(volume); });

    h.thread.start();
    ASSERT_TRUE(finished.tryAcquire(1, 300000));
    // The worker goes before the test's thread has taken any of its queued signals.
    h.destroyWorker();
    // Shows that nothing has been delivered yet. Without this check the test could pass on a
    // volume that was received while the worker still lived.
    EXPECT_EQ(held.GetVolumeData(), nullptr);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_NE(held.GetVolumeData(), nullptr);
    EXPECT_TRUE(volumeMatches(held.GetVolumeData(), series.spec, writtenSlices(series.spec)));
    EXPECT_EQ(held.GetVolumeData()->GetReferenceCount(), 1);
    EXPECT_EQ(h.relay.datasets.size(), 1u);
}

// A large load reuses the memory of a volume freed before it (kept for the next load), where
// the earlier series' samples still lie: none of them may show in what the next load gives.
TEST(WorkerLifecycle, AVolumeInTheMemoryOfAnEarlierOneHoldsOnlyItsOwnSeries)
{
    SeriesSpec earlier;
    earlier.columns = 256;
    earlier.rows = 256;
    earlier.slices = 72; // 9 MiB of 16-bit samples: large enough to be kept for reuse
    earlier.shuffleSeed = 0;
    // These samples lie between 3000 and 3006, those of the later series between 0 and 999. A
    // value of 3000 or more in a later volume can therefore come only from the earlier one.
    earlier.value = [](int x, int y, int k, int) { return 3000 + (x + y + k) % 7; };
    // The one volume a load of `files` gives, held by `held` alone.
    const auto load = [](const QStringList& files, DBVolume& held) {
        // The volume passes to `held` before the worker is destroyed, and the events are handled
        // afterwards, so no other holder is left when this returns. The block of memory then
        // depends on `held` alone.
        Harness h(new VolumeLoadWorker(files));
        QSignalSpy volumes(&h.relay, &WorkerRelay::volumeDataReady);
        ASSERT_TRUE(h.run());
        ASSERT_EQ(volumes.size(), 1);
        held.SetVolumeData(qvariant_cast<vtkImageData*>(volumes.first().at(0)));
        h.destroyWorker();
        QCoreApplication::processEvents();
        ASSERT_NE(held.GetVolumeData(), nullptr);
    };
    const Series first = writeSeries(QStringLiteral("reuse_first"), earlier);
    // Kept only to compare addresses; it is not read through once the volume has gone.
    const void* firstMemory = nullptr;
    {
        DBVolume held;
        // An ASSERT inside the lambda returns from the lambda and not from the test. This wrapper
        // stops the test as well, before a null volume is used.
        ASSERT_NO_FATAL_FAILURE(load(first.files, held));
        ASSERT_TRUE(volumeMatches(held.GetVolumeData(), first.spec, writtenSlices(first.spec)));
        firstMemory = held.GetVolumeData()->GetScalarPointer();
    } // the volume goes, its memory is kept

    struct Case
    {
        const char* name;
        bool truncateLastSlice; // its slot in the reused block is then never written
    };
    for (const Case& c : {Case{"last slice damaged", true}, Case{"whole", false}}) {
        SCOPED_TRACE(c.name);
        SeriesSpec later = earlier;
        later.value = [](int x, int y, int k, int) { return (x * 3 + y + 11 * k) % 1000; };
        const Series second = writeSeries(QStringLiteral("reuse_%1").arg(c.truncateLastSlice), later);
        if (c.truncateLastSlice) {
            // Cuts 5000 bytes off the end of the last file, which must belong to the last slice
            // because slices.removeLast() below takes that one out of the expected list. The load
            // still has to succeed, with the other 71 of the 72 slices.
            QFile last(second.files.last());
            ASSERT_TRUE(last.resize(last.size() - 5000));
        }
        // Freed at the end of each pass, so that the block is available again for the next load.
        // The second pass compares its address with that of the very first volume.
        DBVolume held;
        ASSERT_NO_FATAL_FAILURE(load(second.files, held));
        vtkImageData* volume = held.GetVolumeData();
        QList<int> slices = writtenSlices(later);
        if (c.truncateLastSlice) {
            slices.removeLast();
        } else {
            EXPECT_EQ(volume->GetScalarPointer(), firstMemory) << "the earlier volume's memory was reused";
        }
        EXPECT_TRUE(volumeMatches(volume, later, slices));
        const auto* values = static_cast<const short*>(volume->GetScalarPointer());
        const vtkIdType count = volume->GetNumberOfPoints();
        // `values` was cast without a check, so the type is asserted before count_if reads through
        // the pointer. The count runs over every point, including those of a slice that was not
        // written.
        ASSERT_EQ(volume->GetScalarType(), VTK_SHORT);
        EXPECT_EQ(std::count_if(values, values + count, [](short v) { return v >= 3000; }), 0)
            << "no sample of the earlier series";
    }
}

TEST(WorkerLifecycle, AWorkerDestroyedWhileTheVolumeIsBuiltLeavesNothingBehind)
{
    SeriesSpec spec;
    spec.columns = 128;
    spec.rows = 128;
    spec.slices = 40;
    spec.shuffleSeed = 3;
    const Series series = writeSeries(QStringLiteral("midbuild"), spec);
    ASSERT_EQ(series.files.size(), 40);
    Harness h(new VolumeLoadWorker(series.files));
    // Released from the worker's thread as the build is announced. The test then destroys the
    // worker at once, with the load still under way.
    QSemaphore building;
    QObject::connect(
        h.worker, &VolumeLoadWorker::progressMessage, h.worker,
        [&building](const QString& text) {
            if (text == kBuilding)
                building.release();
        },
        Qt::DirectConnection);
    DBVolume held;
    QObject::connect(&h.relay, &WorkerRelay::volumeDataReady, &h.relay,
                     [&held](vtkImageData* volume) { held.SetVolumeData(volume); });
    h.thread.start();
    ASSERT_TRUE(building.tryAcquire(1, 300000));
    h.destroyWorker();
    // Delivers what was queued while `held` still exists. It is declared after `h` and so
    // destroyed before it, and the destructor of `h` handles events once more.
    QCoreApplication::processEvents();
    // Whatever reached the receiver before the worker went is whole.
    if (held.GetVolumeData())
        EXPECT_TRUE(volumeMatches(held.GetVolumeData(), spec, writtenSlices(spec)));
}

TEST(WorkerLifecycle, AReceiverConnectedBySignatureTextGetsTheVolumeAcrossThreads)
{
    const Series series = smallSeries(QStringLiteral("bytext"));
    auto* worker = new VolumeLoadWorker(series.files);
    QThread thread;
    TextReceiver receiver;
    worker->moveToThread(&thread);
    // The leading 1 and 2 are what the SLOT and SIGNAL macros put before a signature, so both
    // spellings can be combined. A wrong signature is found only at run time, by a false return,
    // which is why each connection is asserted.
    ASSERT_TRUE(QObject::connect(&thread, SIGNAL(started()), worker, "1loadVolume()"));
    // Worker and receiver live on different threads, so this default connection queues the call.
    // Both pointer types must be ones that Qt's meta-object system can store in an event, or the
    // slot would not be reached.
    ASSERT_TRUE(QObject::connect(worker, "2volumeAndDatasetReady(vtkImageData*, DBDataset*)", &receiver,
                                 SLOT(onVolumeAndDataset(vtkImageData*, DBDataset*))));
    ASSERT_TRUE(QObject::connect(worker, "2loadingFinished()", &receiver, SLOT(onFinished())));
    // Needed directly here: the test's thread blocks in thread.wait() below and handles no events,
    // so a queued quit() would not be carried out.
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &thread, &QThread::quit,
                     Qt::DirectConnection);
    thread.start();
    ASSERT_TRUE(thread.wait(300000));
    // Deleted with the receiver's calls still queued; the volume and dataset have to outlast it
    // until the events are handled.
    delete worker;
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.finished, 1);
    ASSERT_NE(receiver.volume.GetVolumeData(), nullptr);
    ASSERT_TRUE(receiver.dataset);
    EXPECT_TRUE(volumeMatches(receiver.volume.GetVolumeData(), series.spec, writtenSlices(series.spec)));
}

// ---- slice order ----

namespace {

VolumeLoadWorker::SliceMetadata record(int fileIndex, double z, int instance = -1, double location = 0.0)
{
    VolumeLoadWorker::SliceMetadata r;
    r.fileIndex = fileIndex;
    r.imagePosition[2] = z;
    // A z of 0 puts the whole position at the origin, the case in which positions tell nothing.
    // Other records share an x of 12, so they differ in z alone. The default instance of -1 stands
    // for a missing InstanceNumber.
    r.imagePosition[0] = z == 0.0 ? 0.0 : 12.0;
    r.instanceNumber = instance;
    r.sliceLocation = location;
    return r;
}

QList<int> sortedFileIndices(QList<VolumeLoadWorker::SliceMetadata> records)
{
    // Sorts the copy and returns the original index found at each place of the stack. For z of 9,
    // 6, 3 and 1 that is 3, 2, 1, 0: the file given last comes first.
    VolumeLoadWorkerTestAccess::sort(records);
    QList<int> indices;
    for (const auto& r : records)
        indices << r.fileIndex;
    return indices;
}

} // namespace

// Each case makes the earlier criteria equal so that the next one decides. In the third, files 1
// and 2 share the location 2 and keep their order in the list, although file 1 has the higher z
// (5.004 against 5.002): positions within the tolerance have no say, and the sort has to be
// stable.
TEST(SliceOrder, FollowsPositionThenInstanceThenLocationThenFileOrder)
{
    // Reverse stacking order.
    EXPECT_EQ(sortedFileIndices({record(0, 9), record(1, 6), record(2, 3), record(3, 1)}),
              (QList<int>{3, 2, 1, 0}));
    // 0.005 mm apart counts as one position: InstanceNumber decides.
    EXPECT_EQ(sortedFileIndices({record(0, 5.0, 3), record(1, 5.005, 1), record(2, 5.003, 2)}),
              (QList<int>{1, 2, 0}));
    // Without InstanceNumbers: SliceLocation, then the order in the list.
    EXPECT_EQ(sortedFileIndices({record(0, 5.0, -1, 7), record(1, 5.004, -1, 2), record(2, 5.002, -1, 2)}),
              (QList<int>{1, 2, 0}));
    // Positions all at the origin: SliceLocation.
    EXPECT_EQ(sortedFileIndices({record(0, 0, -1, 3), record(1, 0, -1, 1), record(2, 0, -1, 2)}),
              (QList<int>{1, 2, 0}));
}

TEST(SliceOrder, UsesTheFirstFilesNormal)
{
    // First file without ImageOrientationPatient (the default rows and columns): normal (0, 0, 1).
    QList<VolumeLoadWorker::SliceMetadata> records;
    const double zs[] = {5, 1, 3};
    for (int i = 0; i < 3; ++i) {
        VolumeLoadWorker::SliceMetadata r;
        r.fileIndex = i;
        r.imagePosition[0] = -3.0 * i; // moves against x, which only a sagittal normal would see
        r.imagePosition[2] = zs[i];
        if (i > 0) {
            // Rows (0, 1, 0) and columns (0, 0, -1) give the normal (-1, 0, 0). Along it the x
            // values 0, -3 and -6 become 0, 3 and 6, for an order of 0, 1, 2. Along the first
            // file's (0, 0, 1) the z values 5, 1 and 3 give 1, 2, 0, so the expected list shows
            // whose normal was used.
            const double sagittal[6] = {0, 1, 0, 0, 0, -1};
            std::copy(sagittal, sagittal + 6, r.imageOrientation);
        }
        records << r;
    }
    EXPECT_EQ(sortedFileIndices(records), (QList<int>{1, 2, 0}));
}

// ---- volume files ----

TEST(VolumeFileLoad, HandsOutTheVolumeWithoutDatasetAndAgreesWithTheSeries)
{
    const Series series = smallSeries(QStringLiteral("asfile"), 7);
    QString message;
    const QString nifti = convertWithDcm2niix(
        series.folder, QDir::current().absoluteFilePath(QStringLiteral("nifti/asfile")), &message);
    // Stops with the converter's own message, since without a converted file there is nothing to
    // compare.
    ASSERT_FALSE(nifti.isEmpty()) << message.toStdString();
    // The extension test ignores case.
    const QString upper = nifti.left(nifti.size() - 4) + QStringLiteral(".NII");
    ASSERT_TRUE(QFile::rename(nifti, upper));

    Harness h(new VolumeLoadWorker(upper, true), true);
    QSignalSpy progress(&h.relay, &WorkerRelay::progressUpdated);
    QSignalSpy withDataset(&h.relay, &WorkerRelay::volumeAndDatasetReady);
    QSignalSpy volumes(&h.relay, &WorkerRelay::volumeDataReady);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.relay.order, (QStringList{"progressMessage", "volumeAndDatasetReady", "volumeDataReady",
                                          "loadingFinished"}));
    // The file counts as one unit of work: 0 of 1 at the start and 1 of 1 at the end, in place of
    // a count of slices.
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress[0], (QList<QVariant>{0, 1}));
    EXPECT_EQ(progress[1], (QList<QVariant>{1, 1}));
    ASSERT_EQ(withDataset.size(), 1);
    // No DICOM file stands behind the volume, so receivers of this signal have to accept a null
    // dataset.
    EXPECT_EQ(qvariant_cast<DBDataset*>(withDataset[0][1]), nullptr);
    DBVolume held(qvariant_cast<vtkImageData*>(volumes[0][0]), nullptr);
    h.destroyWorker();
    QCoreApplication::processEvents();

    // Loads the same slices again as DICOM. The two volumes are compared by their geometry in the
    // patient, as a converter may store rows or slices in another order.
    LoadOutcome dicom = runWorker(new VolumeLoadWorker(series.files));
    ASSERT_TRUE(dicom.volume);
    EXPECT_TRUE(samePatientGeometry(dicom.volume, held.GetVolumeData()));
    EXPECT_EQ(held.GetVolumeData()->GetReferenceCount(), 1);
}

TEST(VolumeFileLoad, AnotherExtensionFailsWithThePath)
{
    const Series series = smallSeries(QStringLiteral("wrongext"), 2);
    // The file exists and is a proper DICOM file, so it is the extension that makes it fail. The
    // message has to name the path as it was given.
    LoadOutcome outcome = runWorker(new VolumeLoadWorker(series.files.first(), true), true);
    EXPECT_EQ(outcome.failures,
              QStringList{QStringLiteral("Failed to read volume file: %1").arg(series.files.first())});
    EXPECT_EQ(outcome.order, (QStringList{"progressMessage", "loadingFailed", "loadingFinished"}));
}

#include "test_VolumeLoadWorker.moc"
