// Helpers of the AI engine tests.
#include "AITestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace aitest {

namespace {

// Guards logLines, since Qt calls the message handler on whichever thread logs, the decode
// worker's included.
QMutex logMutex;
// Null while no LogCapture lives. There is one list per process, so only one capture may exist at
// a time.
QStringList* logLines = nullptr;

QString scriptPath(const char* name)
{
    return QStringLiteral(ZEROVA_SOURCE_DIR "/tests/segmentation/ai/") + QLatin1String(name);
}

} // namespace

// `count` is the total the spy holds, not the number of new signals: with one signal already
// recorded, a call with 1 returns at once.
bool waitFor(QSignalSpy& spy, int count, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // QSignalSpy::wait runs the event loop and returns early on a signal. Waiting in steps of 50
    // ms lets the loop recheck the count, so the deadline can be overshot by about one step.
    while (spy.count() < count && clock.elapsed() < ms)
        spy.wait(50);
    return spy.count() >= count;
}

bool runPython(const QStringList& args, QByteArray* output)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), args);
    // waitForFinished is also false when python could not start. The exit code means something
    // only after a normal exit, so it is checked last. On failure `output` is left untouched.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::cerr << process.readAllStandardError().toStdString() << std::endl;
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

QString modelsDir()
{
    // The static initializer runs the script once per process. A failure is remembered as a null
    // string and not retried; the fixtures test for it in SetUp.
    static const QString dir = [] {
        const QString folder = zerova::test::testRoot() + QStringLiteral("/models");
        if (!runPython({scriptPath("make_test_models.py"), folder}))
            return QString();
        return folder;
    }();
    return dir;
}

QString modelPath(const QString& relative)
{
    return modelsDir() + QLatin1Char('/') + relative;
}

bool copyFile(const QString& from, const QString& to)
{
    // QFile::copy refuses to overwrite, so an old target is removed first. `from` and `to` must
    // therefore be different files.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

vtkSmartPointer<vtkImageData> makeVolume(int x, int y, int z, short background)
{
    auto volume = vtkSmartPointer<vtkImageData>::New();
    volume->SetDimensions(x, y, z);
    volume->AllocateScalars(VTK_SHORT, 1);
    auto* p = static_cast<short*>(volume->GetScalarPointer());
    // AllocateScalars does not initialise the voxels. The cast makes the whole product a size_t,
    // so a large volume does not overflow int.
    std::fill(p, p + static_cast<size_t>(x) * y * z, background);
    return volume;
}

// The box must lie inside a volume of shorts, as neither is checked. Box 10..40, 8..30, 5..25 sets
// 31 * 23 * 21 = 14973 voxels.
void fillBox(vtkImageData* volume, int x0, int x1, int y0, int y1, int z0, int z1, short value)
{
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                *static_cast<short*>(volume->GetScalarPointer(x, y, z)) = value;
}

PixelRect intersect(const PixelRect& a, const PixelRect& b)
{
    // Rectangles that do not overlap give c1 < c0 or r1 < r0, which empty() recognises. {10, 40,
    // 8, 30} with {20, 59, 0, 19} gives {20, 40, 8, 19}.
    return {std::max(a.c0, b.c0), std::min(a.c1, b.c1), std::max(a.r0, b.r0), std::min(a.r1, b.r1)};
}

int mismatches(vtkImageData* mask, int width, int height, const PixelRect& expected, int tolerance,
               bool complement)
{
    if (!mask)
        return -1;
    int dims[3];
    mask->GetDimensions(dims);
    if (dims[0] != width || dims[1] != height || dims[2] != 1 || mask->GetScalarType() != VTK_UNSIGNED_CHAR)
        return -1;
    const auto* p = static_cast<const uint8_t*>(mask->GetScalarPointer());
    // The pixels in `grown` but not in `shrunk` form the band where either value is accepted. For
    // columns 20..40 and tolerance 2 these are columns 18..21 and 39..42. A rectangle too narrow
    // to shrink has no strict interior left.
    const PixelRect grown{expected.c0 - tolerance, expected.c1 + tolerance, expected.r0 - tolerance,
                          expected.r1 + tolerance};
    const PixelRect shrunk{expected.c0 + tolerance, expected.c1 - tolerance, expected.r0 + tolerance,
                           expected.r1 - tolerance};
    int wrong = 0;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const bool inside = !expected.empty() && expected.contains(c, r);
            const bool want = complement ? !inside : inside;
            const bool got = p[r * width + c] != 0;
            // An empty rectangle must not get a band: {0, -1, 0, -1} grown by 2 would cover pixels
            // 0..1 in both directions and excuse wrong ones in the corner.
            const bool nearEdge = !expected.empty() && grown.contains(c, r) && !shrunk.contains(c, r);
            // A mask may hold only 0 and 1, so a larger value is wrong even inside the band.
            if (p[r * width + c] > 1 || (got != want && !nearEdge))
                ++wrong;
        }
    return wrong;
}

// Reads the scalars as bytes without checking their type. The -1 for null lets a test tell a
// missing mask from an all-zero one.
int countSet(vtkImageData* mask)
{
    if (!mask)
        return -1;
    const auto* p = static_cast<const uint8_t*>(mask->GetScalarPointer());
    const vtkIdType n = mask->GetNumberOfPoints();
    return static_cast<int>(std::count_if(p, p + n, [](uint8_t v) { return v != 0; }));
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&logMutex);
    // The list exists before the handler is installed, so the first message already finds it.
    logLines = new QStringList;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    // The old handler goes back first, then the list is freed under the lock. A call still inside
    // handler() on another thread either appends before the delete or finds null.
    qInstallMessageHandler(previous);
    QMutexLocker lock(&logMutex);
    delete logLines;
    logLines = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    // Returns a copy, so the caller can search it without the lock while other threads go on
    // logging.
    return logLines ? *logLines : QStringList();
}

int LogCapture::count(const QString& fragment) const
{
    const QStringList all = lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [&](const QString& l) { return l.contains(fragment); }));
}

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Messages are kept here and not passed on to the previous handler. Nothing may log while the
    // mutex is held, as it is not recursive.
    QMutexLocker lock(&logMutex);
    if (logLines)
        logLines->append(message);
}

} // namespace aitest
