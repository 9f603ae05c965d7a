// AISegDecodeWorker: the whole-volume organ extraction. The volume is brought into the network's
// orientation, resampled to an isotropic grid, normalised and cut into overlapping patches; the
// patches run side by side on threads with a single-threaded session each, their outputs are
// blended with a Gaussian weight, and the voted labels go back onto the volume's own grid.
//
// Before anything large is allocated the extraction estimates its peak memory and runs only as
// many threads as fit into the available memory; when not even one fits it refuses with the
// figures. A model whose tensors differ from the organ network's is refused before any work.
#include "AISegDecodeWorker.h"

#include "AISegEngine.h"
#include "OrganExtraction.h"
#include "OrtPoolAllocator.h"
#include "OrtObjects.h"

#include "SystemMemory.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace {

// extractOrgan runs one request from start to end on its calling thread: it checks engine, model
// and volume, plans the patches, settles the thread count and then turns the scalars into labels
// stage by stage. Large buffers are released once the next stage has its result, which keeps the
// peak near the estimate. The shared buffers belong to extractOrgan; inferPatches only borrows
// them through PatchInference, so they must outlive that call. Cancellation is polled between
// stages and before each patch. A successful run ends with organLabelMapReady followed by
// batchPropagationDone, a refused or cancelled one with inferenceFailed.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// Kept free for the rest of the program while an extraction runs.
constexpr double kReserveBytes = 512.0 * 1024.0 * 1024.0;
// Rows of the accumulation are guarded by this many locks, so that threads accumulating
// different rows do not wait for each other.
constexpr int kStripes = 1024;

// Batch, channel, z, y, x. With x last, a patch row is contiguous, which the row-wise memcpy in
// inferPatches relies on.
const std::vector<int64_t> kInputShape{1, 1, organ::kPatchZ, organ::kPatchY, organ::kPatchX};
// Classes come before the spatial axes, so the score of class c for a voxel lies c * kPatchVoxels
// floats behind that of class 0.
const std::vector<int64_t> kOutputShape{1, organ::kClasses, organ::kPatchZ, organ::kPatchY, organ::kPatchX};

// Negative dimensions are printed as "?", so {-1, 1, 96} becomes "[?,1,96]".
QString shapeText(const std::vector<int64_t>& shape)
{
    QStringList parts;
    for (int64_t d : shape)
        parts << (d < 0 ? QStringLiteral("?") : QString::number(d));
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The rank must match exactly, while a negative declared dimension is dynamic and fits any size:
// {-1, 4} fits {1, 4}, but {2, 4} and {1, 1, 4} do not.
bool shapeFits(const std::vector<int64_t>& declared, const std::vector<int64_t>& wanted)
{
    if (declared.size() != wanted.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (declared[i] >= 0 && declared[i] != wanted[i])
            return false;
    return true;
}

// Empty when the session has the organ network's tensors, else the reason.
QString modelProblem(const ort::Session& session)
{
    // The names are compared because inferPatches binds its tensors by exactly these two. Only the
    // first input and output are looked at.
    const auto inputs = session.inputNames();
    const auto outputs = session.outputNames();
    if (inputs.empty() || outputs.empty() || inputs[0] != "input" || outputs[0] != "output")
        return QStringLiteral("OrganSeg model has unexpected tensors (expected \"input\" and \"output\")");
    // Index 0 exists here, since empty name lists have already returned.
    const auto in = session.inputShape(0);
    const auto out = session.outputShape(0);
    if (!shapeFits(in, kInputShape) || !shapeFits(out, kOutputShape))
        return QStringLiteral("OrganSeg model has unexpected shapes: input %1, output %2 (expected %3 and %4)")
            .arg(shapeText(in), shapeText(out), shapeText(kInputShape), shapeText(kOutputShape));
    return {};
}

// Fills a fresh buffer with zeros on `threads` threads: the first touch of gigabytes of new
// memory is paid page by page in the kernel, and the patch threads are idle at this point anyway.
void zeroOnThreads(organ::LargeBuffer& buffer, int threads)
{
    // 2^19 floats of 4 bytes each. The chunks do not overlap, so the threads need no lock.
    constexpr std::ptrdiff_t kChunk = std::ptrdiff_t(1) << 19; // 2 MiB of floats
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(buffer.size());
    float* data = buffer.data();
#pragma omp parallel for num_threads(threads) schedule(static)
    // The last chunk is cut at count: 1,200,000 floats give chunks starting at 0, 524288 and
    // 1048576, the last one ending at 1,200,000 instead of 1,572,864.
    for (std::ptrdiff_t begin = 0; begin < count; begin += kChunk)
        std::fill(data + begin, data + std::min(begin + kChunk, count), 0.0f);
}

QString gb(double bytes)
{
    return QString::number(bytes / kGiB, 'f', 2);
}

} // namespace

// Everything the patch threads share. The accumulation and weight buffers are written under the
// stripe locks, the counters and the first error under `mutex`.
struct AISegDecodeWorker::PatchInference {
    quint64 reqId = 0;
    // Borrowed from locals of extractOrgan and only read by the patch threads, so reading needs no
    // lock.
    const std::vector<organ::Patch>* patches = nullptr;
    const std::vector<float>* volume = nullptr;
    // Size of the resampled grid as x, y, z. The volume, the weights and each class block of the
    // accumulation use the index (z * dims[1] + y) * dims[0] + x.
    int dims[3] = {0, 0, 0};
    float* accumulation = nullptr;
    float* weight = nullptr;
    QString modelPath;
    std::shared_ptr<const ort::Env> env;
    int threads = 1;
    const QElapsedTimer* timer = nullptr;

    QMutex mutex;
    // Patches whose model run succeeded. Skipped and failed ones are not counted, so the value can
    // stay below the number of patches.
    int done = 0;
    bool firstPatchLogged = false;
    QString firstError;
    std::unique_ptr<std::mutex[]> stripes{new std::mutex[kStripes]};

    // The caller must hold `mutex`. Later messages are dropped, so the failure text of
    // extractOrgan names the error that was noted first.
    void noteError(const QString& message)
    {
        if (firstError.isEmpty())
            firstError = message;
    }
};

// Each thread builds its own session and buffers, then takes patch indices from a shared loop.
// Exceptions from setup and from runs are caught inside the region, because OpenMP does not let
// one leave it; they are noted in `run` and show up to the caller only as a lower count and
// firstError.
int AISegDecodeWorker::inferPatches(PatchInference& run)
{
    const organ::GaussianWeights gauss;
    const int total = static_cast<int>(run.patches->size());
    // The cast comes first so that the product is formed in size_t: 1500 x 1500 x 1000 is 2.25
    // billion voxels, more than an int holds.
    const size_t voxels = size_t(run.dims[0]) * run.dims[1] * run.dims[2];
    // The sessions' working tensors come from the pool: touched once per thread, not per patch,
    // and in huge pages.
    const ort::PoolAllocator::Scope pool(*run.env);

#pragma omp parallel num_threads(run.threads)
    {
        // Everything a thread needs is set up once and serves all of its patches: the session,
        // the input and output buffers and the tensors over them. The model writes each patch's
        // output into the same buffer, so after the first patch a run touches no fresh memory
        // (a runtime-allocated output of 758 MB per run costs more in page faults than the model).
        std::unique_ptr<ort::Session> session;
        // Optional because it is created inside the try block but has to live as long as the
        // tensors used by the patch loop.
        std::optional<ort::MemoryInfo> memory;
        std::unique_ptr<organ::LargeBuffer> input, output;
        // Declared after the buffers they point into, so they are destroyed before them. Keep this
        // order.
        std::vector<ort::Value> inputs, outputs;
        try {
            ort::SessionOptions options;
            // The parallelism comes from the patches. With 8 patch threads, sessions of 8 threads
            // each would put 64 threads on the same cores.
            options.setIntraOpThreads(1);
            options.setGraphOptimizationLevel(ort::kGraphOptimizationAll);
            // Severity 3 is "error" in ONNX Runtime, so the warnings that each thread's session
            // would repeat stay out of the log.
            options.setLogSeverityLevel(3);
            // Must come before the session is constructed, which reads the options once.
            pool.apply(options);
            // Loaded from the model path again for each thread. This is the cost that sessionBytes
            // in extractOrgan budgets for.
            session = std::make_unique<ort::Session>(run.env, run.modelPath, options);
            memory.emplace(ort::MemoryInfo::cpu());
            input = std::make_unique<organ::LargeBuffer>(organ::kPatchVoxels);
            output = std::make_unique<organ::LargeBuffer>(size_t(organ::kClasses) * organ::kPatchVoxels);
            inputs.push_back(ort::Value::tensor(*memory, input->data(), input->size(), kInputShape));
            outputs.push_back(ort::Value::outputTensor(*memory, output->data(), output->size(), kOutputShape));
        } catch (const std::exception& e) {
            QMutexLocker lock(&run.mutex);
            qWarning().noquote() << "[doExtractOrgan] Session creation failed:" << QString::fromUtf8(e.what());
            run.noteError(QString::fromUtf8(e.what()));
            // The session may already exist when a later buffer allocation throws. Dropping it
            // lets the single null check in the patch loop cover that case as well.
            session.reset();
        }
        // Private to the thread and reused for each row, so no allocation happens in the blending
        // loops.
        std::vector<float> rowWeight(organ::kPatchX);

#pragma omp for schedule(dynamic, 1)
        for (int p = 0; p < total; ++p) {
            // An OpenMP loop cannot be left with break, so after a cancel the remaining indices
            // are run through without work. A patch already inside the model is finished first.
            if (!session || cancelRequested.load())
                continue;
            const organ::Patch& patch = (*run.patches)[size_t(p)];
            try {
                // Patch bounds are half-open, so the differences are the voxel counts that really
                // lie inside the volume.
                const int nz = patch.z1 - patch.z0, ny = patch.y1 - patch.y0, nx = patch.x1 - patch.x0;
                // Only a patch cut off by the volume's end leaves padding to clear.
                if (nz < organ::kPatchZ || ny < organ::kPatchY || nx < organ::kPatchX)
                    std::fill(input->data(), input->data() + organ::kPatchVoxels, 0.0f);
                for (int dz = 0; dz < nz; ++dz)
                    for (int dy = 0; dy < ny; ++dy) {
                        // Start of the row in the resampled volume. With dims 200 x 150 x 100 and
                        // a row starting at x=10, y=20, z=5 the offset is (5 * 150 + 20) * 200 +
                        // 10 = 154010.
                        const float* src = run.volume->data() +
                                           (size_t(patch.z0 + dz) * run.dims[1] + size_t(patch.y0 + dy)) * run.dims[0] + patch.x0;
                        // The destination steps by the full patch size even when the row is
                        // shorter. The rest of such a row keeps the zeros filled in above.
                        std::memcpy(input->data() + (size_t(dz) * organ::kPatchY + dy) * organ::kPatchX, src,
                                    sizeof(float) * size_t(nx));
                    }
                session->runInto({"input"}, inputs, {"output"}, outputs);
                const float* out = output->data();

                int done = 0;
                {
                    QMutexLocker lock(&run.mutex);
                    // Counting and emitting under the same lock makes the progress values leave in
                    // rising order, whichever thread finishes first. The signal is emitted from a
                    // patch thread while the mutex is held, so a directly connected slot would run
                    // there and hold up the other threads.
                    done = ++run.done;
                    emit organExtractProgress(run.reqId, done, total);
                    if (done % 10 == 0)
                        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Progress: %1/%2 patches done (elapsed=%3s)")
                                                 .arg(done)
                                                 .arg(total)
                                                 .arg(run.timer->elapsed() / 1000.0, 0, 'f', 1);
                    if (!run.firstPatchLogged) {
                        run.firstPatchLogged = true;
                        // Taken over the whole input buffer, so for a patch cut off by the
                        // volume's end the zero padding counts in the range.
                        const auto [lo, hi] = std::minmax_element(input->data(), input->data() + organ::kPatchVoxels);
                        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Patch#1 input range: [%1, %2], pos=(%3,%4,%5)")
                                                 .arg(*lo, 0, 'f', 4)
                                                 .arg(*hi, 0, 'f', 4)
                                                 .arg(patch.x0)
                                                 .arg(patch.y0)
                                                 .arg(patch.z0);
                    }
                }
                for (int dz = 0; dz < nz; ++dz)
                    for (int dy = 0; dy < ny; ++dy) {
                        // Row number in the whole volume, not in the patch. Overlapping patches
                        // compute the same number for a shared row and therefore meet at the same
                        // lock.
                        const size_t row = size_t(patch.z0 + dz) * run.dims[1] + size_t(patch.y0 + dy);
                        const size_t v0 = row * run.dims[0] + patch.x0;
                        const size_t o0 = (size_t(dz) * organ::kPatchY + dy) * organ::kPatchX;
                        // Computed before the lock is taken, to keep the locked part short.
                        for (int dx = 0; dx < nx; ++dx)
                            rowWeight[size_t(dx)] = gauss.at(dz, dy, dx);
                        // One lock covers the row's weights and its scores in each class. Rows 5
                        // and 1029 share a stripe, which costs at most some waiting; a thread
                        // holds only one stripe at a time, so the stripes cannot deadlock.
                        std::lock_guard<std::mutex> lock(run.stripes[row % kStripes]);
                        for (int dx = 0; dx < nx; ++dx)
                            run.weight[v0 + dx] += rowWeight[size_t(dx)];
                        for (int c = 0; c < organ::kClasses; ++c) {
                            // The two buffers have different class strides: the accumulation steps
                            // by the volume's voxels, the output by the patch's.
                            float* acc = run.accumulation + size_t(c) * voxels + v0;
                            const float* o = out + size_t(c) * organ::kPatchVoxels + o0;
                            // Adds weighted scores without dividing. A voxel scored 2 with weight
                            // 1 in one patch and 4 with weight 0.5 in another ends with 1 * 2 +
                            // 0.5 * 4 = 4 here and 1.5 in the weights; both sums go to
                            // organ::vote.
                            for (int dx = 0; dx < nx; ++dx)
                                acc[dx] += rowWeight[size_t(dx)] * o[dx];
                        }
                    }
            } catch (const std::exception& e) {
                // A patch whose run throws has added neither scores nor weights, since both follow
                // the run. The remaining patches go on.
                QMutexLocker lock(&run.mutex);
                qWarning().noquote() << "[doExtractOrgan] ONNX error:" << QString::fromUtf8(e.what());
                run.noteError(QString::fromUtf8(e.what()));
            }
        }
        // Released by the thread that created it, while the pool scope opened before the region
        // still exists.
        try {
            session.reset();
        } catch (const std::exception& e) {
            qWarning().noquote() << "[doExtractOrgan] Session cleanup:" << QString::fromUtf8(e.what());
        } catch (...) {
            qWarning().noquote() << "[doExtractOrgan] Session cleanup: unknown error";
        }
    }
    // Read without the mutex: the end of the parallel region has joined the threads, and the
    // blending of each counted patch is complete.
    return run.done;
}

void AISegDecodeWorker::extractOrgan(quint64 reqId, float targetSpacing)
{
    QElapsedTimer timer;
    timer.start();
    // Reset before any check, so that a refused run reads as 0 threads and 0 seconds instead of
    // showing the figures of the previous one.
    organThreadsUsed = 0;
    organInferenceNs = 0;
    // Taken before the checks and held as a local, so its counted reference keeps the volume alive
    // until the function returns.
    const Context context = takeContext(reqId);
    auto fail = [&](const QString& reason) {
        qWarning().noquote() << "[doExtractOrgan]" << reason;
        emit inferenceFailed(reqId, reason);
    };
    // Sends the signal itself, so a caller that gets true must return without reporting anything
    // more.
    auto cancelled = [&] {
        if (!cancelRequested.load())
            return false;
        emit inferenceFailed(reqId, QStringLiteral("Cancelled"));
        return true;
    };
    if (!engine)
        return fail(QStringLiteral("Engine not set"));
    // Used only to check that a model is loaded and has the right tensors. The patch threads open
    // their own sessions from organModelPath.
    const std::shared_ptr<ort::Session> organSession = engine->session(engine->organSeg);
    if (!organSession)
        return fail(QStringLiteral("OrganSeg model not loaded"));
    vtkImageData* image = context.volume;
    if (!image)
        return fail(QStringLiteral("Propagate context not set"));
    const QString problem = modelProblem(*organSession);
    if (!problem.isEmpty())
        return fail(problem);
    const QString modelPath = engine->organModelPath;

    int dims[3];
    double spacing[3], origin[3];
    image->GetDimensions(dims);
    image->GetSpacing(spacing);
    image->GetOrigin(origin);
    qInfo().noquote() << QStringLiteral("[doExtractOrgan] Volume: %1×%2×%3 voxels, spacing=(%4, %5, %6) mm, origin=(%7, %8, %9)")
                             .arg(dims[0]).arg(dims[1]).arg(dims[2])
                             .arg(spacing[0], 0, 'f', 3).arg(spacing[1], 0, 'f', 3).arg(spacing[2], 0, 'f', 3)
                             .arg(origin[0], 0, 'f', 1).arg(origin[1], 0, 'f', 1).arg(origin[2], 0, 'f', 1);
    // Guards the copy below against an array shorter than the dimensions claim. The cast makes the
    // product 64-bit.
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!scalars || scalars->GetNumberOfTuples() < vtkIdType(dims[0]) * dims[1] * dims[2])
        return fail(QStringLiteral("Volume has no scalar data"));

    double direction[9];
    vtkMatrix3x3* matrix = image->GetDirectionMatrix();
    // Stored row by row, so the direction of array axis c sits at c, c + 3 and c + 6; the log
    // below reads its columns that way. Without a matrix the identity is used.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            direction[3 * r + c] = matrix ? matrix->GetElement(r, c) : (r == c ? 1.0 : 0.0);
    qInfo().noquote() << QStringLiteral("[doExtractOrgan] DirectionMatrix cols: X=[%1,%2,%3] Y=[%4,%5,%6] Z=[%7,%8,%9]")
                             .arg(direction[0], 0, 'f', 4).arg(direction[3], 0, 'f', 4).arg(direction[6], 0, 'f', 4)
                             .arg(direction[1], 0, 'f', 4).arg(direction[4], 0, 'f', 4).arg(direction[7], 0, 'f', 4)
                             .arg(direction[2], 0, 'f', 4).arg(direction[5], 0, 'f', 4).arg(direction[8], 0, 'f', 4);
    const organ::Orientation orientation = organ::orientationFor(direction);
    static const char* const kAxisNames[3] = {"X", "Y", "Z"};
    for (int m = 0; m < 3; ++m)
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Model axis %1 <- array axis %2%3")
                                 .arg(QLatin1String(kAxisNames[m]), QLatin1String(kAxisNames[orientation.axis[m]]),
                                      orientation.flip[m] ? QStringLiteral(" (flipped)") : QString());
    // A negative first value marks a stage and is not a patch count: -1 before the volume is
    // copied and resampled, -2 once it is resampled. Real counts start with the 0 sent before
    // inference.
    emit organExtractProgress(reqId, -1, 0);

    int modelDims[3], target[3];
    double modelSpacing[3];
    organ::modelGeometry(orientation, dims, spacing, modelDims, modelSpacing);
    if (!organ::targetGrid(modelDims, modelSpacing, targetSpacing, target))
        return fail(QStringLiteral("Invalid target spacing %1 mm").arg(double(targetSpacing)));
    // Planned before the memory check because the number of patches caps the number of threads.
    const std::vector<organ::Patch> patches = organ::planPatches(target);

    // Memory first: the shared buffers, then as many patch threads as fit.
    const double sessionBytes = 2.0 * double(QFileInfo(modelPath).size()) + 64.0 * 1024.0 * 1024.0;
    // sessionBytes allows twice the model file plus 64 MiB for a session: a 100 MiB file is
    // budgeted at 264 MiB.
    const organ::MemoryEstimate estimate = organ::estimateMemory(modelDims, target, sessionBytes);
    // A limit of 0 means the OpenMP maximum, and more threads than patches are pointless: 16
    // available threads and 6 patches give 6. The lower bound of 1 holds even for an empty plan.
    const int wanted = std::max(1, std::min<int>(organThreadLimit > 0 ? organThreadLimit.load() : omp_get_max_threads(),
                                                 static_cast<int>(patches.size())));
    // Can become negative when less than the reserve is free. The messages below therefore add the
    // reserve back, and the refusal also clamps at zero.
    const double available = double(SystemMemory::availableBytes()) - kReserveBytes;
    const int threads = organ::threadsThatFit(estimate, available, wanted);
    qInfo().noquote() << QStringLiteral("[doExtractOrgan] Memory estimate: %1 GB shared + %2 GB per thread, %3 GB available, %4 of %5 threads")
                             .arg(gb(estimate.shared), gb(estimate.perThread), gb(available + kReserveBytes))
                             .arg(threads).arg(wanted);
    if (threads < 1)
        return fail(QStringLiteral("Not enough memory: organ extraction at %1 mm needs about %2 GB, %3 GB available")
                        .arg(double(targetSpacing), 0, 'f', 1)
                        .arg(gb(estimate.total(1)), gb(std::max(0.0, available + kReserveBytes))));

    try {
        std::vector<float> raw;
        organ::copyToModelOrder(image, orientation, raw);
        double sum = 0.0;
        // Starting from the first value and not from 0 keeps a range such as 100 to 200 from being
        // reported as 0 to 200.
        float lo = raw.empty() ? 0.0f : raw[0], hi = lo;
        for (float v : raw) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Raw data: type=%1, min=%2, max=%3, mean=%4")
                                 .arg(QLatin1String(scalars->GetDataTypeAsString()))
                                 .arg(lo, 0, 'f', 1).arg(hi, 0, 'f', 1)
                                 .arg(raw.empty() ? 0.0 : sum / double(raw.size()), 0, 'f', 2);
        // Only a hint in the log; the run goes on. The narrower range is tested first because it
        // lies inside the second: 0 to 255 gets the first message, -80 to 300 the second. Air in
        // CT is near -1000 HU, so a full CT range triggers neither.
        if (lo >= 0.0f && hi <= 255.0f)
            qWarning().noquote() << "[doExtractOrgan] ⚠ WARNING: Raw data range [0,255] suggests 8-bit non-HU data! Model expects CT HU values.";
        else if (lo >= -100.0f && hi <= 500.0f)
            qWarning().noquote() << "[doExtractOrgan] ⚠ WARNING: Raw data range suggests already-windowed data, not raw HU!";
        if (cancelled())
            return;

        std::vector<float> resampled;
        if (!organ::resample(raw, modelDims, resampled, target, &cancelRequested)) {
            cancelled();
            return;
        }
        // Swapping with an empty vector returns the memory; clear() would keep the capacity
        // allocated through the inference.
        std::vector<float>().swap(raw);
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Tricubic resampled full HU to %1mm: %2×%3×%4")
                                 .arg(double(targetSpacing), 0, 'f', 1).arg(target[0]).arg(target[1]).arg(target[2]);
        emit organExtractProgress(reqId, -2, 0);

        float nlo = 0.0f, nhi = 0.0f;
        double nmean = 0.0;
        // Works in place: `resampled` is what the patches read afterwards. The three figures serve
        // the log only.
        organ::normalise(resampled, nlo, nhi, nmean);
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] After nnU-Net norm (clip[%1,%2], globalMean=%3, globalStd=%4): [%5, %6], mean=%7")
                                 .arg(organ::kClipLow, 0, 'f', 0).arg(organ::kClipHigh, 0, 'f', 0)
                                 .arg(organ::kMean, 0, 'f', 1).arg(organ::kStd, 0, 'f', 1)
                                 .arg(nlo, 0, 'f', 3).arg(nhi, 0, 'f', 3).arg(nmean, 0, 'f', 3);
        if (cancelled())
            return;

        const size_t voxels = size_t(target[0]) * target[1] * target[2];
        // Huge-page buffers: zeroing gigabytes of small pages costs seconds of page faults alone.
        auto accumulation = std::make_unique<organ::LargeBuffer>(size_t(organ::kClasses) * voxels);
        zeroOnThreads(*accumulation, threads);
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Float accumulation buffer: %1 GB").arg(gb(estimate.accumulation));
        auto weight = std::make_unique<organ::LargeBuffer>(voxels);
        // Holds one value per voxel instead of one per class, so it is cleared on this thread
        // alone.
        std::fill(weight->data(), weight->data() + weight->size(), 0.0f);

        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Starting ONNX inference: %1 patches, %2 OpenMP threads (inter-patch parallel)")
                                 .arg(patches.size()).arg(threads);
        emit organExtractProgress(reqId, 0, static_cast<int>(patches.size()));

        PatchInference run;
        run.reqId = reqId;
        run.patches = &patches;
        run.volume = &resampled;
        std::copy(target, target + 3, run.dims);
        run.accumulation = accumulation->data();
        run.weight = weight->data();
        run.modelPath = modelPath;
        run.env = engine->env;
        run.threads = threads;
        run.timer = &timer;
        organThreadsUsed = threads;
        QElapsedTimer inference;
        inference.start();
        const int done = inferPatches(run);
        organInferenceNs = inference.nsecsElapsed();
        // Must come before the test for zero patches, or a cancel before the first patch finished
        // would be reported as a failed inference.
        if (cancelled())
            return;
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Patches: %1/%2 active, time=%3ms")
                                 .arg(done).arg(patches.size()).arg(timer.elapsed());
        // Only a run without a single inferred patch ends here; with 39 of 40 done the extraction
        // continues. firstError needs no lock any more, as the patch threads have ended.
        if (done == 0)
            return fail(QStringLiteral("No patch could be inferred%1")
                            .arg(run.firstError.isEmpty() ? QString() : QStringLiteral(": ") + run.firstError));

        std::vector<uint8_t> votes(voxels);
        organ::vote(accumulation->data(), weight->data(), voxels, votes.data());
        // Released before the label volumes are built. At 200 x 200 x 200 voxels the accumulation
        // alone takes 32 MB for each class.
        accumulation.reset();
        weight.reset();
        std::vector<float>().swap(resampled);

        // Indexed directly by label, so it relies on the vote returning labels below kClasses.
        // Label 0 is the background and is left out of the entries.
        std::vector<size_t> counts(organ::kClasses, 0);
        for (uint8_t label : votes)
            ++counts[label];
        QStringList entries;
        for (int c = 1; c < organ::kClasses; ++c)
            if (counts[size_t(c)] > 0)
                entries << QStringLiteral("c%1:%2").arg(c).arg(counts[size_t(c)]);
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] LabelMap stats: %1 non-bg classes, bg=%2 voxels → %3")
                                 .arg(entries.size()).arg(counts[0]).arg(entries.join(QLatin1Char(' ')));

        std::vector<uint8_t> modelLabels, labels;
        // The way back reverses the way in: first from the target grid to the model-ordered volume
        // size, then labelsToVolumeOrder undoes the axis swaps and flips.
        organ::mapBack(votes, target, modelDims, modelLabels);
        std::vector<uint8_t>().swap(votes);
        if (cancelled())
            return;
        organ::labelsToVolumeOrder(modelLabels, orientation, dims, labels);
        qInfo().noquote() << "[doExtractOrgan] Label map returned to the volume's orientation";

        // Takes over size, spacing, origin and direction, so label voxel (i, j, k) covers the same
        // place as voxel (i, j, k) of the source.
        auto result = vtkSmartPointer<vtkImageData>::New();
        result->SetDimensions(dims);
        result->SetSpacing(spacing);
        result->SetOrigin(origin);
        if (matrix)
            result->SetDirectionMatrix(matrix);
        result->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::memcpy(result->GetScalarPointer(), labels.data(), labels.size());
        // Counted here, off the GUI thread, for the organ list and the count of organs found.
        organ::attachLabelCounts(result, organ::countLabels(labels));
        emit organLabelMapReady(reqId, result);
        emit batchPropagationDone(reqId, 1, 1);
        qInfo().noquote() << QStringLiteral("[doExtractOrgan] Done: label map %1×%2×%3 in %4ms")
                                 .arg(dims[0]).arg(dims[1]).arg(dims[2]).arg(timer.elapsed());
    } catch (const std::bad_alloc&) {
        // Unwinding has already freed the buffers of the try block by now. Allocation failures
        // inside the patch threads do not arrive here; inferPatches notes them instead.
        fail(QStringLiteral("Not enough memory for organ extraction at %1 mm (estimated %2 GB)")
                 .arg(double(targetSpacing), 0, 'f', 1)
                 .arg(gb(estimate.total(threads))));
    }
}
