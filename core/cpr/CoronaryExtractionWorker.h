// CoronaryExtractionWorker: runs a coronary extraction on a thread of its own. Move it to a
// QThread, connect the thread's started() to run(); progressChanged reports 0 to 100 and
// finished(ok) ends the run (ok false also after cancel() or a failed extraction). The image is
// shared with the caller, who must not change it while the run lasts; the label volume (aorta
// 2, coronary arteries 1, nx * ny * nz bytes) belongs to the worker and is read after finished.
//
// With useVesselness the worker first computes the coronary vesselness preset of the CT volume
// (voxels below vesselnessHuThreshold score 0) and lets the coronary growth follow it.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QObject>

#include <vtkSmartPointer.h>

#include <atomic>
#include <cstdint>
#include <vector>

class vtkImageData;

class ZEROVACORE_EXPORT CoronaryExtractionWorker : public QObject
{
    Q_OBJECT

public:
    explicit CoronaryExtractionWorker(vtkSmartPointer<vtkImageData> image, QObject* parent = nullptr);
    ~CoronaryExtractionWorker() override;

    // A seed in the aorta (mm); without one the seed is searched for.
    void setSeedPoint(const double point[3]);
    void setUseVesselness(bool use, std::int16_t huThreshold = 100, float vesselnessThreshold = 0.04f);

    // Thread-safe: the run stops at its next step and finishes with false.
    void cancel();
    bool isCancelled() const;

    const std::vector<std::uint8_t>& labels() const { return result; }

public slots:
    void run();

signals:
    void progressChanged(int percent);
    void finished(bool ok);

private:
    vtkSmartPointer<vtkImageData> image;
    bool hasSeed = false;
    double seed[3] = {0, 0, 0};
    bool useVesselness = false;
    std::int16_t huThreshold = 100;
    float vesselnessThreshold = 0.04f;
    std::atomic<bool> cancelled{false};
    std::vector<std::uint8_t> result;
};
