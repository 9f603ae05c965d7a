/*
 * Runs one extraction synchronously inside run() and hands back the label volume through a signal
 * and a getter. The seed and vesselness settings are plain fields, so they must be set before the
 * run starts; only the cancel flag is atomic and may change from another thread meanwhile. The
 * flag is not reset, so a cancelled worker stays cancelled.
 */
#include "cpr/CoronaryExtractionWorker.h"

#include "cpr/CoronaryExtractionSimple.h"
#include "cpr/HessianVesselFilter.h"
#include "cpr/ToolkitSizes.h"

#include <vtkImageData.h>

#include <omp.h>

#include <algorithm>
#include <new>

CoronaryExtractionWorker::CoronaryExtractionWorker(vtkSmartPointer<vtkImageData> image, QObject* parent)
    : QObject(parent), image(std::move(image))
{
}

CoronaryExtractionWorker::~CoronaryExtractionWorker() = default;

void CoronaryExtractionWorker::setSeedPoint(const double point[3])
{
    hasSeed = true;
    for (int a = 0; a < 3; ++a)
        seed[a] = point[a];
}

void CoronaryExtractionWorker::setUseVesselness(bool use, std::int16_t hu, float threshold)
{
    useVesselness = use;
    huThreshold = hu;
    vesselnessThreshold = threshold;
}

void CoronaryExtractionWorker::cancel()
{
    cancelled = true;
}

bool CoronaryExtractionWorker::isCancelled() const
{
    return cancelled;
}

void CoronaryExtractionWorker::run()
{
    // Clearing first means that labels() is empty after a failed or cancelled run instead of
    // showing an earlier result.
    result.clear();
    bool ok = false;
    // Leave one processor to the GUI thread: the OpenMP team size is per calling thread.
    omp_set_num_threads(std::max(1, std::min(omp_get_max_threads(), omp_get_num_procs() - 1)));
    if (image && image->GetScalarType() == VTK_SHORT && image->GetNumberOfScalarComponents() == 1 &&
        !cancelled) {
        int dims[3];
        image->GetDimensions(dims);
        const std::size_t n = toolkit::pixelCount(dims[0], dims[1], dims[2]);
        try {
            std::vector<std::uint8_t> labels(n, 0);
            std::vector<float> vesselness;
            CoronaryExtractionSimple extraction;
            // The vesselness map takes the first part of the progress.
            int from = 0, span = 100;
            if (useVesselness) {
                emit progressChanged(0);
                // The extraction keeps only a raw pointer to this buffer, so the vector must
                // outlive the calls below.
                vesselness.resize(n);
                HessianVesselFilter().ComputeVesselnessCoronary(
                    static_cast<const std::int16_t*>(image->GetScalarPointer()), vesselness.data(), dims,
                    huThreshold);
                extraction.vesselnessMap = vesselness.data();
                extraction.vesselnessThreshold = vesselnessThreshold;
                from = 40;
                span = 60;
            }
            // Starting at -1 lets a first value of 0 through, and repeated values are not emitted.
            // With the map computed, 50 percent of the extraction shows as 40 + 50 * 60 / 100 =
            // 70.
            int last = -1;
            extraction.progress = [&](int percent) {
                const int overall = from + percent * span / 100;
                if (overall != last) {
                    last = overall;
                    emit progressChanged(overall);
                }
                return !cancelled.load();
            };
            // Catches a cancel that arrived while the vesselness was being computed.
            if (!cancelled) {
                ok = hasSeed ? extraction.OperateCoronaryExtraction(image, labels.data(), seed)
                             : extraction.OperateCoronaryExtractionAuto(image, labels.data());
            }
            // A cancel after the last progress step still discards the labels. The swap hands them
            // over without copying the volume.
            if (ok && !cancelled)
                result.swap(labels);
            else
                ok = false;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    emit finished(ok);
}
