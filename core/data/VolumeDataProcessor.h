// VolumeDataProcessor: the second thread of a DICOM volume load. It takes the decoded images
// that the loading worker enqueues, stacks them in a DBSlicer as they arrive and, once the
// worker marks the loading complete, builds the volumes with DBSlicerTovtkImageDataFilter.
//
// Ownership: an enqueued image belongs to the queue, then to the stack. The deep copy of the
// first image (the reference dataset) is announced with volumeAndDatasetProcessed; it passes to
// the receiver that claims it (TakeReferenceDataset), and the processor deletes it when nobody
// did. The volumes belong to the processor's filter; a receiver that keeps one takes its own
// reference.
//
// Threads: processData runs on the processor's thread; enqueueDataset, markLoadingComplete and
// stopProcessing may be called from any thread. The stack, the filter and the built volumes are
// touched only by the processor's thread until processingFinished.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>

class DBDataset;
class DBSlicer;
class DBSlicerTovtkImageDataFilter;
class vtkImageData;

Q_MOC_INCLUDE("data/DBDataset.h")
Q_MOC_INCLUDE(<vtkImageData.h>)

class ZEROVACORE_EXPORT VolumeDataProcessor : public QObject
{
    Q_OBJECT
public:
    explicit VolumeDataProcessor(QObject* parent = nullptr);
    ~VolumeDataProcessor() override;

    void enqueueDataset(DBDataset* dataset);
    void markLoadingComplete();
    void stopProcessing();

    // The volumes of the last build; read only after processingFinished.
    QList<vtkImageData*> GetProcessedVolumes() const;
    int GetQueueSize() const;

    // Claims the reference dataset announced by volumeAndDatasetProcessed: true (and the caller
    // owns `dataset` from now on) when it is the processor's unclaimed reference copy.
    bool TakeReferenceDataset(DBDataset* dataset);

    // Largest voxel block of one volume (see DBSlicerTovtkImageDataFilter).
    void SetMaxVolumeBytes(quint64 bytes);

    // processData has ended (set just before processingFinished is emitted).
    bool hasFinished() const;

public Q_SLOTS:
    void processData();

Q_SIGNALS:
    void volumeProcessed(vtkImageData* volumeData);
    void volumeAndDatasetProcessed(vtkImageData* volumeData, DBDataset* dataset);
    void processingFinished();
    void processingProgressUpdated(int processedCount, int totalCount);
    // A text for the user about the build (slices split into several volumes or left out);
    // emitted before processingFinished.
    void processingWarning(QString message);
    // Declared for receivers that listen for it; a failed build ends with processingFinished
    // and no volume.
    void processingFailed(QString errorMessage);

private:
    void ProcessSingleDataset(DBDataset* dataset);
    void TryBuildVolume();

    QList<DBDataset*> datasetQueue;
    mutable QMutex queueMutex;
    QWaitCondition queueCondition;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> loadingComplete{false};
    DBSlicer* slicer = nullptr;
    DBSlicerTovtkImageDataFilter* filter = nullptr;
    QList<vtkImageData*> processedVolumes;
    DBDataset* referenceDataset = nullptr;
    // The reference copy announced but not claimed yet (guarded by queueMutex).
    DBDataset* announcedReference = nullptr;
    int processedCount = 0;
    int totalCount = 0;
    // Touched only by the enqueueing thread: a reference copy has been made.
    bool referenceMade = false;
    std::atomic<bool> finished{false};
};
