// FilmPrintJob's print files: one 8-bit grey DICOM file per image of the page, rendered by the
// toolkit with the cell's window, mirroring and polarity, in a private folder of the job.
//
// Each job writes into its own owner-only folder under "<per-user cache>/printTemp", holding a
// lock file while the job lives; the folder goes with the job. Folders whose lock no living
// process holds (left by a crashed run) are removed when the next job makes its folder.
#include "FilmPrintJob.h"

#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "data/DicomCodecs.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

// The sweep and the job itself must use the same name, or the sweep would take living jobs'
// folders for abandoned ones.
const char* const kLockName = ".job.lock";

void logLine(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, QStringLiteral("[FilmPrintJob] ") + message, false);
}

// Uses the lock as the sign of life: if it can be taken, no running job holds the folder. A folder
// with no lock file counts as abandoned too, since tryLock then succeeds by creating one.
void removeAbandonedJobFolders(const QString& root)
{
    const QDir dir(root);
    const QStringList entries = dir.entryList({QStringLiteral("job-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString folder = dir.filePath(entry);
        QLockFile lock(folder + QLatin1Char('/') + QLatin1String(kLockName));
        lock.setStaleLockTime(0);   // stale only when its process is gone
        if (!lock.tryLock(0))
            continue;                // a living job owns it
        // Released before the removal, because Windows does not delete a file that is still held
        // open.
        lock.unlock();
        if (QDir(folder).removeRecursively())
            logLine(LogManager::Info, QStringLiteral("removed the print folder of an ended run: %1").arg(folder));
    }
}

} // namespace

QString FilmPrintJob::printTempRoot()
{
    // The application name keeps programs apart, so one does not sweep another's folders. An empty
    // name is replaced, as it would drop that level from the path.
    QString appName = QCoreApplication::applicationName();
    if (appName.isEmpty())
        appName = QStringLiteral("Zerova");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + appName
        + QStringLiteral("/printTemp");
}

QString FilmPrintJob::printFolder() const { return jobFolder ? jobFolder->path() : QString(); }

// Keeps the present folder while it exists on disk, and builds a new one on first use or after
// something outside has deleted it. The members are replaced only at the end, so a failure on the
// way leaves them as they were.
bool FilmPrintJob::ensurePrintFolder()
{
    if (jobFolder && jobFolder->isValid() && QDir(jobFolder->path()).exists())
        return true;
    const QString root = printTempRoot();
    if (!QDir().mkpath(root)) {
        logLine(LogManager::Warning, QStringLiteral("cannot create the print folder root %1").arg(root));
        return false;
    }
    // The print files below this folder carry patient names and IDs.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Runs before this job's own folder is made, so the sweep cannot meet it.
    removeAbandonedJobFolders(root);
    // QTemporaryDir creates the folder readable and writable by its owner only.
    auto folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/job-XXXXXX"));
    if (!folder->isValid()) {
        logLine(LogManager::Warning, QStringLiteral("cannot create a print folder under %1").arg(root));
        return false;
    }
    auto lock = std::make_unique<QLockFile>(folder->path() + QLatin1Char('/') + QLatin1String(kLockName));
    lock->setStaleLockTime(0);
    lock->tryLock(0);
    // The old lock goes first: assigning jobFolder destroys the former QTemporaryDir, which
    // deletes its directory, and a lock file held open could block that on Windows.
    jobLock.reset();
    jobLock = std::move(lock);
    jobFolder = std::move(folder);
    return true;
}

// Starts afresh each time: the cleanup deletes the previous files and their folder, so paths
// returned by an earlier call are no longer valid. If the second of four images fails, the result
// is print_0, print_2 and print_3 with skippedImages at 1.
QList<QString> FilmPrintJob::createTempDicomFiles()
{
    cleanupTempFiles();
    skippedImages = 0;
    if (!ensurePrintFolder()) {
        skippedImages = int(images.size());
        return {};
    }
    // At most one file per cell of the page's layout.
    const int capacity = LayoutTemplateManager::getTemplate(layoutFormat).totalCells;
    const int n = std::min(int(images.size()), capacity);
    for (int i = 0; i < n; ++i) {
        Q_EMIT progressChanged(i + 1, n, QStringLiteral("正在创建临时文件 %1/%2").arg(i + 1).arg(n));
        const QString path = createSingleDicomFile(images[i], i);
        if (path.isEmpty())
            ++skippedImages;
        else
            tempFiles.append(path);
    }
    if (skippedImages > 0)
        logLine(LogManager::Warning, QStringLiteral("%1 of %2 images got no print file").arg(skippedImages).arg(n));
    return tempFiles;
}

// Renders the image again from its source file at full resolution, not at the size of its cell,
// and writes it under its zero-based page index. An empty result means no file, which
// createTempDicomFiles counts as skipped.
QString FilmPrintJob::createSingleDicomFile(const PrintImageInfo& info, int index)
{
    if (!info.dataset || !ensurePrintFolder())
        return {};
    const QString path = jobFolder->path() + QStringLiteral("/print_%1.dcm").arg(index);
    // Has to come before DicomImage opens the file, which can decompress pixel data only with
    // codecs that are registered.
    DicomCodecs::registerDecoders();
    auto source = std::make_unique<DicomImage>(QFile::encodeName(info.dataset->filePath).constData(), 0UL);
    if (source->getStatus() != EIS_Normal) {
        logLine(LogManager::Warning, QStringLiteral("cannot render %1 for printing: %2")
                                         .arg(info.dataset->filePath,
                                              QString::fromLatin1(DicomImage::getString(source->getStatus()))));
        return {};
    }
    // Colour sources print as their luminance.
    if (!source->isMonochrome()) {
        std::unique_ptr<DicomImage> grey(source->createMonochromeImage());
        if (!grey || grey->getStatus() != EIS_Normal)
            return {};
        source = std::move(grey);
    }
    DicomImage& image = *source;
    // Linear windowing needs a width of at least 1. Below that the file's first stored window
    // applies, and without one the full range of pixel values. Centre 40 and width 400 map values
    // up to -160 to black and those above 239 to white.
    if (info.windowWidth >= 1.0)
        image.setWindow(info.windowCenter, info.windowWidth);
    else if (image.getWindowCount() > 0)
        image.setWindow(0);
    else
        image.setMinMaxWindow();
    if (info.flipH || info.flipV)
        image.flipImage(info.flipH ? 1 : 0, info.flipV ? 1 : 0);
    // Swaps black and white in the rendered output, so the pixels themselves are inverted and the
    // file can stay MONOCHROME2.
    if (info.inversion)
        image.setPolarity(EPP_Reverse);
    const unsigned long width = image.getWidth();
    const unsigned long height = image.getHeight();
    // Window, mirroring and polarity must be set by now, as this call applies them. It renders the
    // first frame only. The buffer belongs to the image, so source has to live until the pixels
    // are copied into the dataset.
    const void* pixels = image.getOutputData(8, 0, 0);
    // Rows and Columns are 16-bit attributes; a larger side would be cut off by the casts below
    // and no longer match the pixel data.
    if (!pixels || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
        return {};

    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    const QByteArray name = info.dataset->GetPatientName().toUtf8();
    const QByteArray patientId = info.dataset->GetPatientID().toUtf8();
    // From here the first failing step stops the chain: later steps are skipped and cond carries
    // its error to the check at the end.
    OFCondition cond = data->putAndInsertString(DCM_SOPClassUID, UID_RETIRED_HardcopyGrayscaleImageStorage);
    if (cond.good()) cond = data->putAndInsertString(DCM_SOPInstanceUID, uid);
    // Declares UTF-8 and must match the toUtf8 calls above, or names outside ASCII would be
    // misread.
    if (cond.good()) cond = data->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    if (cond.good()) cond = data->putAndInsertString(DCM_PatientName, name.constData());
    if (cond.good()) cond = data->putAndInsertString(DCM_PatientID, patientId.constData());
    if (cond.good()) cond = data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    if (cond.good()) cond = data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    if (cond.good()) cond = data->putAndInsertUint16(DCM_Rows, Uint16(height));
    if (cond.good()) cond = data->putAndInsertUint16(DCM_Columns, Uint16(width));
    if (cond.good()) cond = data->putAndInsertUint16(DCM_BitsAllocated, 8);
    if (cond.good()) cond = data->putAndInsertUint16(DCM_BitsStored, 8);
    // The high bit is one less than the bits stored: 8 - 1 = 7.
    if (cond.good()) cond = data->putAndInsertUint16(DCM_HighBit, 7);
    if (cond.good()) cond = data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // One byte per pixel, so 512 x 512 gives 262144 bytes; the dataset takes its own copy.
    if (cond.good())
        cond = data->putAndInsertUint8Array(DCM_PixelData, static_cast<const Uint8*>(pixels), width * height);
    // The new meta header takes its class and instance UIDs from the dataset, so both must have
    // been inserted.
    if (cond.good())
        cond = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                             EGL_recalcGL, EPD_withoutPadding, 0, 0, EWM_createNewMeta);
    if (cond.bad()) {
        logLine(LogManager::Warning, QStringLiteral("cannot write the print file %1: %2")
                                         .arg(path, QString::fromLocal8Bit(cond.text())));
        // A failed save can leave a partial file behind.
        QFile::remove(path);
        return {};
    }
    return path;
}

// Can be called repeatedly, also when nothing was created; the destructor and createTempDicomFiles
// both rely on that. Releasing the lock before the folder lets QTemporaryDir remove the directory
// with the lock file no longer open.
void FilmPrintJob::cleanupTempFiles()
{
    for (const QString& path : std::as_const(tempFiles))
        QFile::remove(path);
    tempFiles.clear();
    // The job's folder goes with its files.
    jobLock.reset();
    jobFolder.reset();
}
