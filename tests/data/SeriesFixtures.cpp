/*
 * Writes synthetic CT series to disk and checks what loading code makes of them. The geometry in a
 * SeriesSpec is the shared reference: writeSeries stamps positions from truePoint into the files,
 * and volumeMatches later compares voxel positions against the same function, with stored values
 * coming from the same pattern. runWorker drives a loader on its own thread and gathers its
 * signals into a LoadOutcome on the calling thread. A static registration points the logger at a
 * local folder before tests run, which is where logText reads from. External command-line programs
 * do the compressing and the NIfTI conversion.
 */
#include "SeriesFixtures.h"

#include "data/DBDataset.h"
#include "data/VolumeLoadWorker.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <vtkImageData.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace seriestest {

namespace {

// A UID has at most 64 characters, so the buffer has room to spare, and the QString copies the
// text before the buffer goes out of scope.
QString uid()
{
    char buffer[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT));
}

QByteArray number(double value)
{
    // DS values hold at most 16 characters.
    QByteArray text = QByteArray::number(value, 'g', 10);
    // Ten digits overrun only with a three-digit exponent: -1.234567891e-100 has 17 characters,
    // and eight digits bring it down to 15.
    if (text.size() > 16)
        text = QByteArray::number(value, 'g', 8);
    return text;
}

// The backslash is DICOM's separator between the values of one element, so {0.9, 0.7} becomes
// 0.9\0.7.
QByteArray decimals(const double* values, int count)
{
    QByteArrayList parts;
    for (int i = 0; i < count; ++i)
        parts << number(values[i]);
    return parts.join('\\');
}

// The order of the operands sets the sign: row (1,0,0) with column (0,1,0) gives (0,0,1), and
// swapping them would reverse the stack. out must not be the same array as a or b, because it is
// written while they are still being read.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void step(const SeriesSpec& spec, double out[3])
{
    if (!spec.stepAlongNormal) {
        std::copy(spec.sliceStep, spec.sliceStep + 3, out);
        return;
    }
    // The normal has length 1 only if the row and column directions are perpendicular unit
    // vectors; otherwise the distance between slices is no longer sliceSpacing. With the default
    // directions and 2.5 the step is (0, 0, 2.5).
    double normal[3];
    cross(spec.rowDirection, spec.columnDirection, normal);
    for (int i = 0; i < 3; ++i)
        out[i] = normal[i] * spec.sliceSpacing;
}

bool runTool(const QString& program, const QStringList& arguments, QString* message)
{
    QProcess process;
    // Merging the channels puts the tool's error output into the text that readAll returns for the
    // message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to five minutes. The result is also false when the program could not be started, so
    // a tool that is not installed counts as a failure here.
    const bool finished = process.waitForFinished(300000);
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // The three-argument form of arg fills all places in one pass, so a percent sign in a path or
    // in the tool's output is not taken for a placeholder.
    if (!ok && message)
        *message =
            QStringLiteral("%1 %2 failed: %3")
                .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    return ok;
}

bool compress(const QString& source, const QString& target, Compression compression, QString* message)
{
    switch (compression) {
    // QFile::copy does not overwrite, so this relies on the target folder having been emptied
    // beforehand.
    case Compression::None: return QFile::copy(source, target);
    case Compression::JpegLossless:
        return runTool(QStringLiteral("dcmcjpeg"), {"+el", source, target}, message);
    case Compression::JpegLs: return runTool(QStringLiteral("dcmcjpls"), {source, target}, message);
    case Compression::Rle: return runTool(QStringLiteral("dcmcrle"), {source, target}, message);
    case Compression::Jpeg2000Lossless:
        return runTool(QStringLiteral("gdcmconv"), {"--j2k", source, target}, message);
    }
    return false;
}

} // namespace

// Values stay distinct while columns are at most 13 and the slices and acquisitions do not
// overlap. In the default 12 × 10 × 8 series a slice spans 128, below the 211 between slices, and
// the whole stack spans 1605, below the 5000 between acquisitions. With 14 columns, pixel (13, 0)
// would equal pixel (0, 1).
int defaultValue(int x, int y, int k, int a)
{
    return x + 13 * y + 211 * k - 700 + 5000 * a;
}

// Builds the axis-angle rotation matrix, which is a pure rotation only for an axis of length 1. By
// 90 degrees about (0,0,1), row (1,0,0) becomes (0,1,0) and column (0,1,0) becomes (-1,0,0).
// origin and sliceStep stay as they are, so the stacking direction turns along only when
// stepAlongNormal is set.
void rotate(SeriesSpec& spec, const double axis[3], double degrees)
{
    const double t = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t), C = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    const double m[3][3] = {{c + x * x * C, x * y * C - z * s, x * z * C + y * s},
                            {y * x * C + z * s, c + y * y * C, y * z * C - x * s},
                            {z * x * C - y * s, z * y * C + x * s, c + z * z * C}};
    auto apply = [&m](double v[3]) {
        // The input is copied first because v is overwritten component by component.
        const double in[3] = {v[0], v[1], v[2]};
        for (int r = 0; r < 3; ++r)
            v[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
    };
    apply(spec.rowDirection);
    apply(spec.columnDirection);
}

// x counts columns and so moves along the row direction by columnSpacing; y moves along the column
// direction by rowSpacing. With the defaults, pixel (2, 3) of slice 1 lies at (-38.6, -52.3,
// 22.5).
void truePoint(const SeriesSpec& spec, int x, int y, int k, double out[3])
{
    double s[3];
    step(spec, s);
    for (int i = 0; i < 3; ++i)
        out[i] = spec.origin[i] + k * s[i] + x * spec.columnSpacing * spec.rowDirection[i] +
                 y * spec.rowSpacing * spec.columnDirection[i];
}

// Uses the same test on missing as writeSeries, so the list agrees with the files of one
// acquisition. With 8 slices and slice 3 missing it is 0, 1, 2, 4, 5, 6, 7.
QList<int> writtenSlices(const SeriesSpec& spec)
{
    QList<int> slices;
    for (int k = 0; k < spec.slices; ++k) {
        if (!spec.missing.contains(k))
            slices.append(k);
    }
    return slices;
}

// Each image is first saved uncompressed in a side folder and then copied or compressed into the
// series folder under the same name. The target folder is emptied first, so files from an earlier
// run cannot join the series.
Series writeSeries(const QString& name, const SeriesSpec& spec, QString* message)
{
    Series series;
    series.spec = spec;
    series.folder = QDir::current().absoluteFilePath(QStringLiteral("series/") + name);
    QDir(series.folder).removeRecursively();
    QDir().mkpath(series.folder);
    const QString plainFolder = series.folder + QStringLiteral(".plain");
    QDir().mkpath(plainFolder);

    const auto value = spec.value ? spec.value : std::function<int(int, int, int, int)>(defaultValue);
    // One study, series and frame of reference UID covers all acquisitions; only the SOP instance
    // UID is new for each file.
    const QString study = uid(), seriesUid = uid(), frame = uid();
    double normal[3];
    cross(spec.rowDirection, spec.columnDirection, normal);
    const double orientation[6] = {spec.rowDirection[0],    spec.rowDirection[1],    spec.rowDirection[2],
                                   spec.columnDirection[0], spec.columnDirection[1], spec.columnDirection[2]};
    // An explicit text changes only what the files say. Positions, slice locations and truePoint
    // keep using the numeric directions, so a rounded text can differ slightly from the real
    // stacking.
    const QByteArray orientationText =
        spec.orientationText.isEmpty() ? decimals(orientation, 6) : spec.orientationText.toLatin1();

    QStringList files;
    int instance = 0;
    for (int a = 0; a < spec.acquisitions.size(); ++a) {
        for (int k = 0; k < spec.slices; ++k) {
            // Counted before the skip, so a missing slice leaves a gap in the instance numbers.
            // With 8 slices and slice 3 missing, slice 4 is still number 5, and a second
            // acquisition starts at 9.
            ++instance;
            if (spec.missing.contains(k))
                continue;
            DcmFileFormat file;
            DcmDataset* ds = file.getDataset();
            const QByteArray sop = uid().toLatin1();
            ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
            ds->putAndInsertString(DCM_SOPInstanceUID, sop.constData());
            ds->putAndInsertString(DCM_StudyInstanceUID, study.toLatin1().constData());
            ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
            ds->putAndInsertString(DCM_FrameOfReferenceUID, frame.toLatin1().constData());
            ds->putAndInsertString(DCM_Modality, "CT");
            ds->putAndInsertString(DCM_Manufacturer, "Test");
            ds->putAndInsertString(DCM_PatientName, "Series^Test");
            ds->putAndInsertString(DCM_PatientID, "S1");
            ds->putAndInsertString(DCM_StudyDate, "20240101");
            ds->putAndInsertString(DCM_SeriesNumber, "3");
            if (spec.writeInstanceNumber)
                ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(instance).constData());
            // The file carries the number from the list, while the pixel pattern below receives
            // the index a.
            ds->putAndInsertString(DCM_AcquisitionNumber,
                                   QByteArray::number(spec.acquisitions[a]).constData());
            // Image position is the centre of pixel (0, 0). It does not depend on a, so
            // acquisitions coincide in space.
            double position[3];
            truePoint(spec, 0, 0, k, position);
            ds->putAndInsertString(DCM_ImagePositionPatient, decimals(position, 3).constData());
            ds->putAndInsertString(DCM_ImageOrientationPatient, orientationText.constData());
            if (spec.writeSliceLocation) {
                // The position projected on the slice normal; slice 1 of the default series gives
                // 22.5.
                const double location =
                    position[0] * normal[0] + position[1] * normal[1] + position[2] * normal[2];
                ds->putAndInsertString(DCM_SliceLocation, number(location).constData());
            }
            // PixelSpacing holds the distance between rows first, then the distance between
            // columns.
            const double spacing[2] = {spec.rowSpacing, spec.columnSpacing};
            ds->putAndInsertString(DCM_PixelSpacing, decimals(spacing, 2).constData());
            ds->putAndInsertString(DCM_SliceThickness, number(spec.sliceThickness).constData());
            // With the slope fixed at 1, the modality value is the stored value plus this
            // intercept, which is the sum volumeMatches expects.
            ds->putAndInsertString(DCM_RescaleIntercept, number(spec.rescaleIntercept).constData());
            ds->putAndInsertString(DCM_RescaleSlope, "1");
            ds->putAndInsertString(DCM_RescaleType, "HU");
            ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
            ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
            ds->putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
            ds->putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
            ds->putAndInsertUint16(DCM_BitsAllocated, 16);
            ds->putAndInsertUint16(DCM_BitsStored, 16);
            ds->putAndInsertUint16(DCM_HighBit, 15);
            ds->putAndInsertUint16(DCM_PixelRepresentation, spec.isSigned ? 1 : 0);
            std::vector<Uint16> pixels(std::size_t(spec.rows) * std::size_t(spec.columns));
            // Rows are laid out one after another, and the mask keeps the low 16 bits. A value of
            // -700 is stored as 64836, which reads back as -700 when PixelRepresentation is 1.
            for (int y = 0; y < spec.rows; ++y)
                for (int x = 0; x < spec.columns; ++x)
                    pixels[std::size_t(y) * spec.columns + x] = Uint16(value(x, y, k, a) & 0xFFFF);
            ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());

            // The zero-padded slice number makes name order follow stack order within an
            // acquisition, as in IM0_0004.dcm.
            const QString fileName = QStringLiteral("IM%1_%2.dcm").arg(a).arg(k, 4, 10, QLatin1Char('0'));
            const QString plain = plainFolder + QLatin1Char('/') + fileName;
            if (file.saveFile(QFile::encodeName(plain).constData(), EXS_LittleEndianExplicit).bad()) {
                if (message)
                    *message = QStringLiteral("cannot write %1").arg(plain);
                return Series();
            }
            const QString target = series.folder + QLatin1Char('/') + fileName;
            if (!compress(plain, target, spec.compression, message))
                return Series();
            files << target;
        }
    }
    QDir(plainFolder).removeRecursively();
    // A fixed seed gives a repeatable order from run to run. With 0 the list stays acquisition by
    // acquisition, each in slice order.
    if (spec.shuffleSeed != 0) {
        std::mt19937 generator(spec.shuffleSeed);
        std::shuffle(files.begin(), files.end(), generator);
    }
    series.files = files;
    return series;
}

::testing::AssertionResult volumeMatches(vtkImageData* volume, const SeriesSpec& spec,
                                         const QList<int>& sliceIndices, int acquisition, double tolerance)
{
    if (!volume)
        return ::testing::AssertionFailure() << "no volume";
    int dims[3];
    volume->GetDimensions(dims);
    // Checked before the loops because they use dims[2] to index sliceIndices.
    if (dims[0] != spec.columns || dims[1] != spec.rows || dims[2] != sliceIndices.size())
        return ::testing::AssertionFailure()
               << "dimensions " << dims[0] << "x" << dims[1] << "x" << dims[2] << ", expected "
               << spec.columns << "x" << spec.rows << "x" << sliceIndices.size();
    const auto value = spec.value ? spec.value : std::function<int(int, int, int, int)>(defaultValue);
    for (int k = 0; k < dims[2]; ++k) {
        for (int y = 0; y < dims[1]; ++y) {
            for (int x = 0; x < dims[0]; ++x) {
                double expected[3], actual[3];
                // k counts slices in the volume, sliceIndices[k] slices in the spec. If slice 3 is
                // missing, volume slice 3 is held against the position and values of slice 4.
                truePoint(spec, x, y, sliceIndices[k], expected);
                const int ijk[3] = {x, y, k};
                volume->TransformIndexToPhysicalPoint(ijk, actual);
                for (int i = 0; i < 3; ++i) {
                    if (std::abs(expected[i] - actual[i]) > tolerance)
                        return ::testing::AssertionFailure()
                               << "voxel (" << x << "," << y << "," << k << ") lies at (" << actual[0] << ","
                               << actual[1] << "," << actual[2] << "), expected (" << expected[0] << ","
                               << expected[1] << "," << expected[2] << ")";
                }
                std::int64_t stored = value(x, y, sliceIndices[k], acquisition);
                // Repeats the 16-bit storage of writeSeries and then reads it back by sign: 40000
                // becomes -25536 in a signed series and stays 40000 in an unsigned one.
                stored = spec.isSigned ? std::int64_t(std::int16_t(stored & 0xFFFF)) : (stored & 0xFFFF);
                const double modality = double(stored) + spec.rescaleIntercept;
                const double held = volume->GetScalarComponentAsDouble(x, y, k, 0);
                // The tolerance covers positions only; values have to be exactly equal.
                if (held != modality)
                    return ::testing::AssertionFailure() << "voxel (" << x << "," << y << "," << k
                                                         << ") holds " << held << ", expected " << modality;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult samePatientGeometry(vtkImageData* a, vtkImageData* b, double tolerance)
{
    if (!a || !b)
        return ::testing::AssertionFailure() << "missing image";
    // Only the total is compared, because the two images may order or flip their axes differently:
    // 12 × 10 × 8 and 8 × 10 × 12 both hold 960 voxels.
    if (a->GetNumberOfPoints() != b->GetNumberOfPoints())
        return ::testing::AssertionFailure()
               << "voxel counts differ: " << a->GetNumberOfPoints() << " and " << b->GetNumberOfPoints();
    int da[3], db[3];
    a->GetDimensions(da);
    b->GetDimensions(db);
    for (int k = 0; k < da[2]; ++k) {
        for (int j = 0; j < da[1]; ++j) {
            for (int i = 0; i < da[0]; ++i) {
                const int ijk[3] = {i, j, k};
                double p[3], c[3];
                // Goes from an index in a to a patient point and from there to a fractional index
                // in b, so origin, spacing and direction of both images take part.
                a->TransformIndexToPhysicalPoint(ijk, p);
                b->TransformPhysicalPointToContinuousIndex(p, c);
                int m[3];
                for (int r = 0; r < 3; ++r) {
                    m[r] = int(std::lround(c[r]));
                    // An index of 4.9996 rounds to 5 and passes a tolerance of 0.001, while 4.99
                    // does not. The range check must come before the voxel of b is read below.
                    if (std::abs(c[r] - m[r]) > tolerance || m[r] < 0 || m[r] >= db[r])
                        return ::testing::AssertionFailure()
                               << "voxel (" << i << "," << j << "," << k << ") at (" << p[0] << "," << p[1]
                               << "," << p[2] << ") falls on (" << c[0] << "," << c[1] << "," << c[2]
                               << ") of the other image";
                }
                const double va = a->GetScalarComponentAsDouble(i, j, k, 0);
                const double vb = b->GetScalarComponentAsDouble(m[0], m[1], m[2], 0);
                if (va != vb)
                    return ::testing::AssertionFailure() << "value " << va << " != " << vb << " at voxel ("
                                                         << i << "," << j << "," << k << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

QString convertWithDcm2niix(const QString& folder, const QString& outputFolder, QString* message)
{
    // Emptying the folder first ensures that a converted.nii found afterwards comes from this run.
    QDir(outputFolder).removeRecursively();
    QDir().mkpath(outputFolder);
    if (!runTool(QStringLiteral("dcm2niix"),
                 {"-z", "n", "-b", "n", "-f", "converted", "-o", outputFolder, folder}, message))
        return QString();
    const QString path = outputFolder + QStringLiteral("/converted.nii");
    // A successful exit is not enough: the output must also exist under exactly this name.
    return QFileInfo::exists(path) ? path : QString();
}

// These members are defined here, where DBDataset is a complete type, because the unique_ptr in
// LoadOutcome needs that to delete it; the header only declares the class.
LoadOutcome::LoadOutcome() = default;
LoadOutcome::~LoadOutcome() = default;
LoadOutcome::LoadOutcome(LoadOutcome&&) noexcept = default;
LoadOutcome& LoadOutcome::operator=(LoadOutcome&&) noexcept = default;

// The worker must have no parent and belong to the calling thread, or it cannot be moved. The
// receiver stays on the calling thread, so signals emitted by the worker's thread are queued to
// it, and outcome is changed on the calling thread alone, in the order the signals were sent.
LoadOutcome runWorker(VolumeLoadWorker* worker, bool volumeFile, int timeoutMs)
{
    LoadOutcome outcome;
    QThread thread;
    QObject receiver;
    QEventLoop loop;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker,
                     volumeFile ? &VolumeLoadWorker::loadVolumeFromFile : &VolumeLoadWorker::loadVolume);
    // The QThread object belongs to the calling thread, so a default connection would queue this
    // call there. The direct one asks the thread to end from within the emitting thread, and its
    // event loop stops once the load has returned.
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &thread, &QThread::quit,
                     Qt::DirectConnection);

    QObject::connect(worker, &VolumeLoadWorker::progressMessage, &receiver, [&](const QString& text) {
        outcome.messages << text;
        outcome.order << QStringLiteral("progressMessage");
    });
    QObject::connect(worker, &VolumeLoadWorker::loadingFailed, &receiver, [&](const QString& text) {
        outcome.failures << text;
        outcome.order << QStringLiteral("loadingFailed");
    });
    QObject::connect(worker, &VolumeLoadWorker::loadingWarning, &receiver, [&](const QString& text) {
        outcome.warnings << text;
        outcome.order << QStringLiteral("loadingWarning");
    });
    QObject::connect(worker, &VolumeLoadWorker::volumeAndDatasetReady, &receiver,
                     [&](vtkImageData* volume, DBDataset* dataset) {
                         // Storing the raw pointer in a smart pointer adds a reference, so the
                         // volume outlives the worker. The dataset is taken over outright, and the
                         // flag tells a signal with a null dataset from no signal at all.
                         outcome.datasetVolume = volume;
                         outcome.dataset.reset(dataset);
                         outcome.nullDatasetAnnounced = dataset == nullptr;
                         outcome.order << QStringLiteral("volumeAndDatasetReady");
                     });
    QObject::connect(worker, &VolumeLoadWorker::volumeDataReady, &receiver, [&](vtkImageData* volume) {
        outcome.volume = volume;
        outcome.order << QStringLiteral("volumeDataReady");
    });
    QObject::connect(worker, &VolumeLoadWorker::volumeListReady, &receiver,
                     [&](const QList<vtkImageData*>& list) {
                         for (vtkImageData* volume : list)
                             outcome.list.append(volume);
                         outcome.order << QStringLiteral("volumeListReady");
                     });
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &receiver, [&] {
        outcome.finished = true;
        outcome.order << QStringLiteral("loadingFinished");
        loop.quit();
    });

    // On a time-out the loop ends with finished still false. If the load ends first, destroying
    // the loop cancels the timer.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // After a time-out the load may still be running, so it is asked to stop. The wait below has
    // no limit, which means this function returns only once the load itself has returned.
    if (!outcome.finished)
        worker->stopLoading();
    // Repeated here for a load that never announced its end; a second quit does no harm.
    thread.quit();
    thread.wait();
    // Deleting from this thread is allowed only because the worker's thread has ended. Signals
    // already queued are still delivered afterwards, so a late loadingFinished can set finished
    // even after a time-out.
    delete worker;
    // Deliver what is still queued (and the worker's deferred release of its references).
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return outcome;
}

QString logText()
{
    const QString folder = LogManager::instance()->logDirectory();
    // An empty path would make QDir list the current folder instead.
    if (folder.isEmpty())
        return QString();
    QString text;
    // Files are joined in name order, and one that cannot be opened is left out.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

namespace {

// Log lines of the code under test go to this program's own folder, where the tests read them.
class LogEnvironment : public ::testing::Environment
{
public:
    // Googletest calls this before the first test, so the folder is resolved against the working
    // folder at that moment.
    void SetUp() override
    {
        LogManager::instance()->initialize(QDir::current().absoluteFilePath(QStringLiteral("logs")));
    }
};

// The initialiser runs before main and so registers the environment ahead of RUN_ALL_TESTS.
// Googletest owns the object and deletes it, so it must not be deleted here.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

} // namespace seriestest
