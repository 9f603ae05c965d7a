// VolumeLoadWorker: turns the DICOM files of one series, or one volume file (NIfTI, MetaImage,
// NRRD), into vtkImageData volumes away from the GUI thread.
//
// Use: create a worker, move it to a QThread of its own, connect the thread's started signal to
// loadVolume (DICOM) or loadVolumeFromFile (volume file), start the thread and listen to the
// signals. One worker serves one load; every load ends with exactly one loadingFinished, emitted
// last on the worker's thread (after loadingFailed when it failed or was stopped).
//
// A DICOM load scans the sorting tags of every file (on all cores), sorts the slices along the
// stack normal, then decodes the files on all cores, each straight into its place in one block
// allocated for the whole series once the first slice gave the slice layout, and hands the
// images in stack order to a VolumeDataProcessor on a second thread, which stacks them and builds
// the volumes; a series that makes one volume takes the block over without a copy. Progress and
// every signal of the load still come from the worker's thread, in order. A volume file is read
// on the worker's thread and comes without a DBDataset.
//
// Volumes handed out: the worker holds a reference to every volume it announces, and when it is
// destroyed it passes those references to the application thread, which drops them only after
// every event already queued to it: a receiver on the GUI thread therefore always gets a live
// volume, even when the worker is gone before the queued signal arrives. A receiver that keeps a
// volume takes its own reference in its slot (DBVolume does). The DBDataset of
// volumeAndDatasetReady belongs to its receiver: connect one receiver, which deletes it (with no
// receiver connected, the worker's processor deletes it).
//
// Slices whose geometry does not make one evenly spaced stack (several orientations, uneven
// gaps, a position given twice) are built as several volumes; loadingWarning tells the user.
//
// Stopping: stopLoading may be called from any thread at any time; the load ends at its next
// check (a file being decoded is finished first). No thread is ever terminated: the destructor
// stops the processor and waits for it, and a thread that does not end in time is logged and
// left to finish.
#pragma once

#include "PixelBufferLayout.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <vtkSmartPointer.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class DBDataset;
class DcmDataset;
class QThread;
class SharedPixelBlock;
class VolumeDataProcessor;
class vtkImageData;

Q_MOC_INCLUDE("data/DBDataset.h")
Q_MOC_INCLUDE(<vtkImageData.h>)

class ZEROVACORE_EXPORT VolumeLoadWorker : public QObject
{
    Q_OBJECT
public:
    // The sorting record of one DICOM file.
    struct SliceMetadata
    {
        QString filePath;
        double imagePosition[3] = {0.0, 0.0, 0.0};
        double imageOrientation[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
        std::int32_t instanceNumber = -1;
        double sliceLocation = 0.0;
        std::int32_t fileIndex = 0;
        double sortPosition = 0.0;
    };

    // A DICOM worker for `filePaths`; creates the processor and its thread (not started).
    explicit VolumeLoadWorker(const QList<QString>& filePaths, QObject* parent = nullptr);
    // A volume-file worker; the bool has no effect.
    VolumeLoadWorker(const QString& filePath, bool unused, QObject* parent = nullptr);
    ~VolumeLoadWorker() override;

    // Asks the running or next load to stop; callable from any thread.
    void stopLoading();

    // Registers DBDataset*, vtkImageData* and QList<vtkImageData*> for queued connections.
    // Called by the constructors; callers that connect before creating a worker call it first.
    static void registerMetaTypes();

    // Largest voxel block one DICOM volume may take; larger series are refused (logged) and
    // the load fails as a build without volume.
    void setMaxVolumeBytes(quint64 bytes);

public Q_SLOTS:
    void loadVolume();
    void loadVolumeFromFile();

Q_SIGNALS:
    void progressUpdated(int loadedCount, int totalCount);
    void progressMessage(QString message);
    void loadingFinished();
    void loadingFailed(QString errorMessage);
    void volumeDataReady(vtkImageData* volumeData);
    void volumeAndDatasetReady(vtkImageData* volumeData, DBDataset* dataset);
    void volumeListReady(QList<vtkImageData*> volumeList);
    // A text for the user about the load: the series was split into several volumes, or some
    // slices were left out, because their geometry does not make one evenly spaced stack.
    // Emitted on the worker's thread before loadingFinished.
    void loadingWarning(QString message);

private:
    friend struct VolumeLoadWorkerTestAccess;

    bool IsDicomFile(const QString& path);
    // Decodes one file; with a block, into `offset` of it when the slice has the layout `wanted`.
    // `scanned` is the file's data set as the scan read it (taken over; its long values still on
    // disk), so the file's header is not parsed twice; without it the file is loaded here.
    DBDataset* LoadSingleDicom(const QString& path, const std::shared_ptr<SharedPixelBlock>& block = nullptr,
                               std::size_t offset = 0, const PixelBufferLayout& wanted = PixelBufferLayout(),
                               std::unique_ptr<DcmDataset> scanned = nullptr);
    QList<SliceMetadata> scanMetadata(const QList<QString>& paths);
    bool scanSingleMetadata(const QString& path, SliceMetadata& record);
    // The same, keeping the data set read in `kept` when the file is usable.
    bool scanSingleMetadata(const QString& path, SliceMetadata& record, std::unique_ptr<DcmDataset>* kept);
    static void sortSlices(QList<SliceMetadata>& records);

    void fail(const QString& message);
    void onVolumeAndDataset(vtkImageData* volume, DBDataset* dataset);
    void onVolume(vtkImageData* volume);
    void onProcessingFinished();
    void keep(vtkImageData* volume);

    QList<QString> filePaths;
    QString volumeFilePath;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> destroying{false};
    vtkSmartPointer<vtkImageData> volumeData;
    QList<vtkSmartPointer<vtkImageData>> volumeList;
    // Every volume announced by this worker; released after pending deliveries (see above).
    QList<vtkSmartPointer<vtkImageData>> handedOut;
    // The data sets the scan read, by file index, until the load takes them or ends.
    std::vector<std::unique_ptr<DcmDataset>> scannedDatasets;
    VolumeDataProcessor* processor = nullptr;
    QThread* processorThread = nullptr;
    bool completionHandled = false;
};
