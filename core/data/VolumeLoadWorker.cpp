#include "VolumeLoadWorker.h"

#include "DBDataset.h"
#include "DicomCodecs.h"
#include "DicomFileStream.h"
#include "DicomTagIndex.h"
#include "OrderedParallel.h"
#include "SharedPixelBlock.h"
#include "VolumeDataProcessor.h"
#include "VolumeFileReader.h"
#include "VolumeGeometry.h"

#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QMetaType>
#include <QScopeGuard>
#include <QThread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <vtkImageData.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long the destructor waits for the processor's thread to end.
constexpr unsigned long kProcessorWaitMs = 10000;

// Threads that read the headers, the load's own counted. The toolkit reads a global setting under a lock for every
// element it parses and looks each tag up under the dictionary's lock: each parsing thread past
// the second adds more CPU time on those locks than it saves in time.
constexpr int kScanThreads = 2;

void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, false);
}

// Drops `references` on the application thread after every event already queued to it, so a
// queued signal that carries one of these volumes reaches its receiver first.
void releaseAfterQueuedDeliveries(QList<vtkSmartPointer<vtkImageData>> references)
{
    if (references.isEmpty())
        return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [held = std::move(references)]() mutable { held.clear(); }, Qt::QueuedConnection);
}

} // namespace

void VolumeLoadWorker::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<DBDataset*>("DBDataset*");
        qRegisterMetaType<vtkImageData*>("vtkImageData*");
        qRegisterMetaType<QList<vtkImageData*>>("QList<vtkImageData*>");
    });
}

VolumeLoadWorker::VolumeLoadWorker(const QList<QString>& paths, QObject* parent)
    : QObject(parent), filePaths(paths)
{
    registerMetaTypes();
    processor = new VolumeDataProcessor;
    processorThread = new QThread;
    processorThread->setObjectName(QStringLiteral("VolumeDataProcessor"));
    processor->moveToThread(processorThread);

    connect(processorThread, &QThread::started, processor, &VolumeDataProcessor::processData);
    // Direct: the thread object lives on the creating thread, whose event loop may be blocked
    // (for instance in the destructor's wait) when the processor ends.
    connect(processor, &VolumeDataProcessor::processingFinished, processorThread, &QThread::quit,
            Qt::DirectConnection);
    // Both run on the worker's thread, which takes its reference before passing the volume on.
    connect(processor, &VolumeDataProcessor::volumeProcessed, this,
            [this](vtkImageData* volume) { onVolume(volume); });
    connect(processor, &VolumeDataProcessor::volumeAndDatasetProcessed, this,
            [this](vtkImageData* volume, DBDataset* dataset) { onVolumeAndDataset(volume, dataset); });
    connect(processor, &VolumeDataProcessor::processingWarning, this, &VolumeLoadWorker::loadingWarning);
    // Relayed on the processor's thread (the worker's thread is busy decoding); the worker is the
    // context, so the relay goes with the worker.
    const int total = int(filePaths.size());
    connect(
        processor, &VolumeDataProcessor::processingProgressUpdated, this,
        [this, total](int processed, int) {
            if (!destroying.load())
                emit progressUpdated(processed, total);
        },
        Qt::DirectConnection);
}

VolumeLoadWorker::VolumeLoadWorker(const QString& filePath, bool, QObject* parent)
    : QObject(parent), volumeFilePath(filePath)
{
    registerMetaTypes();
}

VolumeLoadWorker::~VolumeLoadWorker()
{
    destroying.store(true);
    stopRequested.store(true);
    if (processor) {
        processor->stopProcessing();
        // One still processing after the bound is left to finish; it and its thread are freed
        // once it has ended, and the application's end waits for it with a bound.
        if (ThreadStop::stopOrLeave(processorThread, processor, int(kProcessorWaitMs),
                                    QStringLiteral("[VolumeLoadWorker] Processor thread did not stop within %1 ms; "
                                                   "left to finish"))) {
            // Its thread has ended, so nothing else touches the processor any more.
            delete processorThread;
            delete processor;
        }
        processorThread = nullptr;
        processor = nullptr;
    }
    QList<vtkSmartPointer<vtkImageData>> references = handedOut;
    references.append(volumeList);
    if (volumeData)
        references.append(volumeData);
    handedOut.clear();
    volumeList.clear();
    volumeData = nullptr;
    releaseAfterQueuedDeliveries(std::move(references));
}

void VolumeLoadWorker::stopLoading()
{
    if (destroying.load())
        return;
    stopRequested.store(true);
    if (processor)
        processor->stopProcessing();
}

void VolumeLoadWorker::setMaxVolumeBytes(quint64 bytes)
{
    if (processor)
        processor->SetMaxVolumeBytes(bytes);
}

void VolumeLoadWorker::fail(const QString& message)
{
    emit loadingFailed(message);
    emit loadingFinished();
}

void VolumeLoadWorker::keep(vtkImageData* volume)
{
    if (!volume)
        return;
    for (const auto& held : handedOut) {
        if (held.GetPointer() == volume)
            return;
    }
    handedOut.append(volume);
}

void VolumeLoadWorker::onVolumeAndDataset(vtkImageData* volume, DBDataset* dataset)
{
    keep(volume);
    // The reference copy passes to the receiver here. When nobody listens, or when this never
    // runs (the worker went first), the processor still owns it and deletes it.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&VolumeLoadWorker::volumeAndDatasetReady);
    if (dataset && processor && isSignalConnected(signal) && processor->TakeReferenceDataset(dataset))
        emit volumeAndDatasetReady(volume, dataset);
}

void VolumeLoadWorker::onVolume(vtkImageData* volume)
{
    keep(volume);
    emit volumeDataReady(volume);
}

// ---------------------------------------------------------------------------------------------
// DICOM load

void VolumeLoadWorker::loadVolume()
{
    DicomCodecs::registerDecoders();
    if (filePaths.isEmpty() || !processor) {
        fail(QStringLiteral("未指定任何DICOM文件"));
        return;
    }
    const QString cancelled = QStringLiteral("用户取消加载");

    emit progressMessage(QStringLiteral("正在扫描图像序列..."));
    // The scanned data sets are held only while this load runs.
    const auto releaseScanned = qScopeGuard([this] { scannedDatasets.clear(); });
    QList<SliceMetadata> records = scanMetadata(filePaths);
    if (stopRequested.load()) {
        fail(cancelled);
        return;
    }
    if (records.size() < 2) {
        logError(QStringLiteral("[VolumeLoadWorker] Insufficient files: %1 (need >=2)").arg(records.size()));
        fail(QStringLiteral("扫描到的有效DICOM文件少于2个，无法构建3D体积"));
        return;
    }

    emit progressMessage(QStringLiteral("正在排序图像..."));
    sortSlices(records);
    const int n = int(records.size());

    emit progressMessage(QStringLiteral("正在加载图像数据..."));
    if (!processorThread->isRunning())
        processorThread->start(QThread::InheritPriority);

    const int step = std::max(1, n / 20);
    int loaded = 0;
    auto stopNow = [this, &cancelled] {
        processor->stopProcessing();
        processor->markLoadingComplete();
        fail(cancelled);
    };
    // The first slice, decoded here, gives the layout of every slot of the series' block; the
    // others are decoded on all cores straight into their slots.
    std::vector<DBDataset*> images(static_cast<std::size_t>(n), nullptr);
    std::shared_ptr<SharedPixelBlock> block;
    PixelBufferLayout wanted;
    if (stopRequested.load()) {
        stopNow();
        return;
    }
    // Each slice's data set is taken by the one helper that loads it.
    auto scannedOf = [this](const SliceMetadata& record) -> std::unique_ptr<DcmDataset> {
        const std::size_t index = std::size_t(record.fileIndex);
        if (index >= scannedDatasets.size())
            return nullptr;
        return std::move(scannedDatasets[index]);
    };
    images[0] = LoadSingleDicom(records[0].filePath, nullptr, 0, PixelBufferLayout(), scannedOf(records[0]));
    if (images[0]) {
        wanted = images[0]->GetBufferLayout();
        block = SharedPixelBlock::allocateToOverwrite(std::size_t(n) * wanted.byteLength);
        if (block && !images[0]->MoveSamplesTo(block, 0))
            block.reset();
    }
    const int consumed = OrderedParallel::runInOrder(
        n,
        [&](int i, int) {
            if (i > 0)
                images[std::size_t(i)] = LoadSingleDicom(records[i].filePath, block,
                                                         std::size_t(i) * wanted.byteLength, wanted,
                                                         scannedOf(records[i]));
        },
        [&](int i) {
            DBDataset* image = images[std::size_t(i)];
            images[std::size_t(i)] = nullptr;
            if (stopRequested.load()) {
                delete image;
                return false;
            }
            if (image) {
                processor->enqueueDataset(image);
                ++loaded;
                if (loaded % step == 0 || loaded == n)
                    emit progressUpdated(loaded, n);
            }
            return true;
        },
        [this] { return stopRequested.load(); });
    for (DBDataset* image : images)
        delete image; // decoded after a stop, never handed on
    if (consumed < n || stopRequested.load()) {
        stopNow();
        return;
    }

    if (loaded < 2) {
        logError(QStringLiteral("[VolumeLoadWorker] Insufficient slices: %1").arg(loaded));
        processor->markLoadingComplete();
        fail(QStringLiteral("加载的有效DICOM文件少于2个，无法构建3D体积"));
        return;
    }

    emit progressMessage(QStringLiteral("正在构建3D体积..."));
    connect(processor, &VolumeDataProcessor::processingFinished, this,
            &VolumeLoadWorker::onProcessingFinished, Qt::QueuedConnection);
    processor->markLoadingComplete();
    // A stop that reached the processor before the connection existed has already ended it;
    // its processingFinished then went unheard, so the completion runs from here instead.
    if (processor->hasFinished())
        QMetaObject::invokeMethod(this, &VolumeLoadWorker::onProcessingFinished, Qt::QueuedConnection);
}

void VolumeLoadWorker::onProcessingFinished()
{
    if (completionHandled)
        return;
    completionHandled = true;
    const QList<vtkImageData*> volumes =
        processor ? processor->GetProcessedVolumes() : QList<vtkImageData*>();
    volumeList.clear();
    for (vtkImageData* volume : volumes)
        volumeList.append(volume);
    if (volumes.isEmpty() && stopRequested.load()) {
        // A stop that came after the last slice was handed on ended the build: it was the
        // user's stop, not a failure of the series.
        emit loadingFailed(QStringLiteral("用户取消加载"));
    } else if (volumes.isEmpty()) {
        emit loadingFailed(QStringLiteral("处理完成但未生成体积数据"));
    } else {
        volumeData = volumes.first();
        if (!volumeData) {
            emit loadingFailed(QStringLiteral("未能生成有效的体积数据"));
        } else if (volumes.size() > 1) {
            for (vtkImageData* volume : volumes)
                keep(volume);
            emit volumeListReady(volumes);
        }
    }
    emit loadingFinished();
}

QList<VolumeLoadWorker::SliceMetadata> VolumeLoadWorker::scanMetadata(const QList<QString>& paths)
{
    QList<SliceMetadata> records;
    const int n = int(paths.size());
    const int step = std::max(1, n / 20);
    std::vector<SliceMetadata> scanned(static_cast<std::size_t>(n));
    std::vector<char> readable(static_cast<std::size_t>(n), 0);
    scannedDatasets.clear();
    scannedDatasets.resize(static_cast<std::size_t>(n));
    // The headers are read on this thread and on helpers, each taking the next file left, so
    // that this thread never sleeps until a helper has read the next file in order (a wake-up
    // per file). Progress goes out from this thread only, every twentieth of the files read,
    // in order.
    std::atomic<int> valid{0};
    int reported = 0;
    const auto reportUpTo = [&](int count) {
        for (int i = (reported / step + 1) * step; i <= count; i += step)
            emit progressUpdated(i, n);
        if (count == n && reported < n && n % step != 0)
            emit progressUpdated(n, n);
        reported = std::max(reported, count);
    };
    const std::thread::id caller = std::this_thread::get_id();
    OrderedParallel::runShared(
        n,
        [&](int i) {
            if (stopRequested.load())
                return;
            scanned[std::size_t(i)].fileIndex = i;
            if (!scanSingleMetadata(paths[i], scanned[std::size_t(i)], &scannedDatasets[std::size_t(i)]))
                return;
            readable[std::size_t(i)] = 1;
            const int count = valid.fetch_add(1, std::memory_order_relaxed) + 1;
            if (std::this_thread::get_id() == caller)
                reportUpTo(count);
        },
        kScanThreads);
    if (stopRequested.load()) {
        scannedDatasets.clear();
        return records;
    }
    for (int i = 0; i < n; ++i) {
        if (readable[std::size_t(i)])
            records.append(scanned[std::size_t(i)]);
    }
    reportUpTo(valid.load());
    return records;
}

bool VolumeLoadWorker::scanSingleMetadata(const QString& path, SliceMetadata& record)
{
    return scanSingleMetadata(path, record, nullptr);
}

bool VolumeLoadWorker::scanSingleMetadata(const QString& path, SliceMetadata& record,
                                          std::unique_ptr<DcmDataset>* kept)
{
    try {
        DcmFileFormat file;
        // Long elements (the pixel data) stay on disk. A data set kept for the load is read
        // as the load itself would read it (the toolkit's default read length).
        bool marked = false;
        const OFCondition status = DicomFileStream::load(file, QFile::encodeName(path).constData(),
                                                         kept ? DCM_MaxReadLength : 65536, &marked);
        DcmDataset* dataset = file.getDataset();
        if (status.bad() || !dataset)
            return false;
        record.filePath = path;
        const DicomTagIndex index(dataset);

        Float64 position[3];
        bool allPositions = true;
        for (unsigned long i = 0; i < 3 && allPositions; ++i)
            allPositions = index.float64(DCM_ImagePositionPatient, position[i], i);
        // Values that are not finite, and an orientation that describes no plane, count as
        // absent: they would make the sort order undefined.
        if (allPositions && VolumeGeometry::allFinite3(position))
            std::copy(position, position + 3, record.imagePosition);

        double orientation[6];
        std::copy(record.imageOrientation, record.imageOrientation + 6, orientation);
        for (unsigned long i = 0; i < 6; ++i) {
            Float64 value = 0.0;
            if (index.float64(DCM_ImageOrientationPatient, value, i))
                orientation[i] = value;
        }
        if (VolumeGeometry::orientationUsable(orientation))
            std::copy(orientation, orientation + 6, record.imageOrientation);

        Sint32 instance = 0;
        if (index.sint32(DCM_InstanceNumber, instance))
            record.instanceNumber = instance;
        Float64 location = 0.0;
        if (index.float64(DCM_SliceLocation, location) && std::isfinite(location))
            record.sliceLocation = location;
        // Only a file the load accepts (one with the DICOM marker) has its data set kept; the
        // load looks at any other again, and refuses it.
        if (kept && marked)
            kept->reset(file.getAndRemoveDataset());
        return true;
    } catch (...) {
        return false;
    }
}

void VolumeLoadWorker::sortSlices(QList<SliceMetadata>& records)
{
    if (records.isEmpty())
        return;
    const SliceMetadata& first = records.first();
    const double* r = first.imageOrientation;
    const double* c = first.imageOrientation + 3;
    double normal[3] = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2], r[0] * c[1] - r[1] * c[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (length > 0.001) {
        for (double& component : normal)
            component /= length;
    }

    bool anyPosition = false;
    for (const SliceMetadata& record : records) {
        for (const double component : record.imagePosition)
            anyPosition = anyPosition || std::abs(component) > 0.001;
    }
    const double origin[3] = {first.imagePosition[0], first.imagePosition[1], first.imagePosition[2]};
    for (SliceMetadata& record : records) {
        if (anyPosition) {
            record.sortPosition = 0.0;
            for (int i = 0; i < 3; ++i)
                record.sortPosition += normal[i] * (record.imagePosition[i] - origin[i]);
        } else {
            record.sortPosition = record.sliceLocation;
        }
    }

    // Positions closer than 0.01 to their neighbour count as one position. They are grouped
    // first, so that the order below is a proper ordering (a tolerance inside the comparison is
    // not transitive, and sorting with it is undefined).
    std::vector<SliceMetadata> sorted(records.begin(), records.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const SliceMetadata& a, const SliceMetadata& b) { return a.sortPosition < b.sortPosition; });
    std::vector<std::pair<int, SliceMetadata>> grouped;
    grouped.reserve(sorted.size());
    int group = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && std::abs(sorted[i].sortPosition - sorted[i - 1].sortPosition) > 0.01)
            ++group;
        grouped.emplace_back(group, sorted[i]);
    }
    std::stable_sort(grouped.begin(), grouped.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first)
            return x.first < y.first;
        const SliceMetadata& a = x.second;
        const SliceMetadata& b = y.second;
        if (a.instanceNumber >= 0 && b.instanceNumber >= 0 && a.instanceNumber != b.instanceNumber)
            return a.instanceNumber < b.instanceNumber;
        if (std::abs(a.sliceLocation - b.sliceLocation) > 0.01)
            return a.sliceLocation < b.sliceLocation;
        return a.fileIndex < b.fileIndex;
    });
    records.clear();
    for (const auto& entry : grouped)
        records.append(entry.second);
}

bool VolumeLoadWorker::IsDicomFile(const QString& path)
{
    // Four bytes read where they lie, without a buffered file object: this runs once per slice
    // of every load.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char marker[4] = {};
    ssize_t got = -1;
    do
        got = ::pread(fd, marker, sizeof marker, 128);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == ssize_t(sizeof marker) && std::memcmp(marker, "DICM", sizeof marker) == 0;
}

DBDataset* VolumeLoadWorker::LoadSingleDicom(const QString& path, const std::shared_ptr<SharedPixelBlock>& block,
                                             std::size_t offset, const PixelBufferLayout& wanted,
                                             std::unique_ptr<DcmDataset> scanned)
{
    // A data set from the scan comes only from a file that has the DICOM marker.
    if (!scanned && !IsDicomFile(path))
        return nullptr;
    try {
        std::unique_ptr<DcmDataset> dataset = std::move(scanned);
        if (!dataset) {
            DcmFileFormat file;
            const OFCondition status = file.loadFile(QFile::encodeName(path).constData());
            if (status.bad()) {
                logError(QStringLiteral("[VolumeLoadWorker] Failed to load: %1").arg(path));
                return nullptr;
            }
            dataset.reset(file.getAndRemoveDataset());
        }
        if (!dataset)
            return nullptr;
        // Values longer than the default read length (the pixel data) are still on disk: the
        // slice's decoding reads the pixel data straight into the slice's place when it can,
        // and the rest into memory.
        DBDataset::SliceDecode outcome;
        DBDataset* image = DBDataset::DecodeSlice(dataset.release(), path, block, offset, wanted, &outcome);
        using Result = DBDataset::SliceDecode::Result;
        if (outcome.result == Result::StatusError)
            logError(QStringLiteral("[VolumeLoadWorker] DicomImage error (status=%1): %2").arg(outcome.status).arg(path));
        else if (outcome.result == Result::DecodeFailed)
            logError(QStringLiteral("[VolumeLoadWorker] Pixel decode failed: %1").arg(path));
        return image;
    } catch (const std::exception& error) {
        logError(QStringLiteral("[VolumeLoadWorker] Exception: %1 - %2")
                     .arg(path, QString::fromLocal8Bit(error.what())));
    } catch (...) {
        logError(QStringLiteral("[VolumeLoadWorker] Unknown exception: %1").arg(path));
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Volume file load

void VolumeLoadWorker::loadVolumeFromFile()
{
    if (stopRequested.load()) {
        fail(QStringLiteral("Loading stopped before starting"));
        return;
    }
    emit progressMessage(QStringLiteral("Reading volume file..."));
    emit progressUpdated(0, 1);

    vtkSmartPointer<vtkImageData> volume;
    if (!volumeFilePath.isEmpty())
        volume = readVolumeFile(volumeFilePath);
    if (volume) {
        volumeData = volume;
        keep(volume);
        emit progressUpdated(1, 1);
        emit volumeAndDatasetReady(volume, nullptr);
        emit volumeDataReady(volume);
    } else {
        emit loadingFailed(QStringLiteral("Failed to read volume file: %1").arg(volumeFilePath));
    }
    emit loadingFinished();
}
