// Fixtures of the series-to-volume tests: CT series written through DCMTK's dcmdata API with a
// known geometry (orientation, spacing, stacking step, missing slices, several acquisitions),
// optionally compressed with DCMTK's and GDCM's tools, and the checks that a volume puts every
// voxel on the patient point and value of the slice pixel it came from.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vtkSmartPointer.h>

#include <functional>
#include <memory>

class DBDataset;
class VolumeLoadWorker;
class vtkImageData;

namespace seriestest {

enum class Compression { None, JpegLossless, JpegLs, Rle, Jpeg2000Lossless };

struct SeriesSpec
{
    int columns = 12;
    int rows = 10;
    int slices = 8;
    // PixelSpacing: distance between columns (along a row) and between rows.
    double columnSpacing = 0.7;
    double rowSpacing = 0.9;
    double rowDirection[3] = {1, 0, 0};
    double columnDirection[3] = {0, 1, 0};
    double origin[3] = {-40.0, -55.0, 20.0};
    // Step between neighbouring slices; when stepAlongNormal it is sliceSpacing × the normal.
    bool stepAlongNormal = true;
    double sliceSpacing = 2.5;
    double sliceStep[3] = {0, 0, 2.5};
    double sliceThickness = 2.5;
    // Slice indices (0 .. slices - 1) that are not written.
    QList<int> missing;
    // AcquisitionNumbers; each acquisition covers the same positions.
    QList<int> acquisitions{1};
    bool isSigned = true;
    double rescaleIntercept = 0.0;
    // Stored value of pixel (x, y) of slice k of acquisition a (index into `acquisitions`).
    std::function<int(int x, int y, int k, int a)> value;
    bool writeSliceLocation = true;
    bool writeInstanceNumber = true;
    Compression compression = Compression::None;
    // The order of the returned file list: shuffled with this seed, or stack order when 0.
    unsigned shuffleSeed = 7;
    // Orientation text as written (empty: from the directions with full precision).
    QString orientationText;
};

struct Series
{
    QString folder;
    QStringList files; // in the order of shuffleSeed
    SeriesSpec spec;
};

// The default value pattern: distinct for every pixel, slice and acquisition.
int defaultValue(int x, int y, int k, int a);

// Rotates the row and column directions of `spec` by `degrees` about `axis` (unit vector).
void rotate(SeriesSpec& spec, const double axis[3], double degrees);

// Writes the series into a new folder `name` under the test's working folder. Empty files
// list (and a failure message in `message`) when writing or compressing fails.
Series writeSeries(const QString& name, const SeriesSpec& spec, QString* message = nullptr);

// Patient position of pixel (x, y) of slice k (slice index before dropping missing ones).
void truePoint(const SeriesSpec& spec, int x, int y, int k, double out[3]);

// The volume holds slices `sliceIndices` of acquisition `acquisition` (an index into
// spec.acquisitions), in that order, each voxel on its true patient point (within
// `tolerance` mm) with its true modality value.
::testing::AssertionResult volumeMatches(vtkImageData* volume, const SeriesSpec& spec,
                                         const QList<int>& sliceIndices, int acquisition = 0,
                                         double tolerance = 1e-3);
// All written slices of acquisition 0 in stack order.
QList<int> writtenSlices(const SeriesSpec& spec);

// Every voxel of `a` lies on a voxel of `b` (within `tolerance` voxels) with the same value.
::testing::AssertionResult samePatientGeometry(vtkImageData* a, vtkImageData* b, double tolerance = 1e-3);

// Runs dcm2niix on `folder` (uncompressed output); the path of the NIfTI file, empty on failure.
QString convertWithDcm2niix(const QString& folder, const QString& outputFolder, QString* message = nullptr);

// What a receiver on the test's thread saw of one load.
struct LoadOutcome
{
    LoadOutcome();
    ~LoadOutcome();
    LoadOutcome(LoadOutcome&&) noexcept;
    LoadOutcome& operator=(LoadOutcome&&) noexcept;

    bool finished = false; // loadingFinished arrived
    QStringList failures;  // loadingFailed texts
    QStringList warnings;  // loadingWarning texts
    QStringList messages;  // progressMessage texts
    // Names of every signal but progressUpdated, in the order they arrived.
    QStringList order;
    vtkSmartPointer<vtkImageData> volume;        // volumeDataReady
    vtkSmartPointer<vtkImageData> datasetVolume; // volumeAndDatasetReady
    std::unique_ptr<DBDataset> dataset;          // volumeAndDatasetReady (owned by the receiver)
    bool nullDatasetAnnounced = false;
    QList<vtkSmartPointer<vtkImageData>> list; // volumeListReady
};

// Runs `worker` (taken over) on a thread of its own with loadVolume, or loadVolumeFromFile when
// `volumeFile`, waits for loadingFinished (up to `timeoutMs`), ends the thread and deletes the
// worker. The receiver takes its own reference to every volume it is handed.
LoadOutcome runWorker(VolumeLoadWorker* worker, bool volumeFile = false, int timeoutMs = 300000);

// The text of the log files written so far (the test program initialises the logger into its
// own folder).
QString logText();

} // namespace seriestest
