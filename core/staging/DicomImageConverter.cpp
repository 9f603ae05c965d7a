/*
 * Writes single images as DICOM files and reads back the patient and study attributes that such
 * files should share with their source. Each of the two writers, one for signed 16-bit frames and
 * one for colour images, has a short form that fills in placeholder identity and forwards to the
 * full form. The full form checks its input, makes the folder, fills a dataset with the common
 * attributes first and the pixels after, and saves it through a temporary file. Failures,
 * exceptions included, are logged and returned as false, and the new instance UID is handed out
 * only after a successful save. No state is shared between calls.
 */
#include "DicomImageConverter.h"

#include "DicomStagingValues.h"
#include "data/DicomCharset.h"
#include "foundation/LogManager.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTime>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using Values = DicomImageConverter::SourceAttributes;
namespace V = DicomStagingValues;

void logAt(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

// What the two no-source writers put in place of empty identity fields.
struct Placeholders
{
    QString patientName;
    QString patientId;
    QString studyDescription;
};

// The identity of a file without a known source: the caller's four texts, placeholders for the
// empty ones, patient sex "O".
Values placeholderIdentity(const QString& studyInstanceUID, const QString& patientName,
                           const QString& patientId, const QString& studyDescription,
                           const Placeholders& placeholders)
{
    Values values;
    // Passed on even when empty: putIdentity creates a study UID if this one gives no usable text.
    // The dates are not set here, so the study is dated with the current time.
    values.studyInstanceUID = studyInstanceUID;
    values.patientName = patientName.isEmpty() ? placeholders.patientName : patientName;
    values.patientId = patientId.isEmpty() ? placeholders.patientId : patientId;
    values.studyDescription = studyDescription.isEmpty() ? placeholders.studyDescription : studyDescription;
    values.patientSex = QStringLiteral("O");
    values.studyId = QStringLiteral("1");
    return values;
}

void put(DcmDataset* dataset, const DcmTagKey& tag, const QString& value)
{
    // The bytes are UTF-8 to match the character set that putIdentity declares; changing one
    // without the other would garble names. The dataset copies the text, so the temporary array
    // may go.
    dataset->putAndInsertString(tag, value.toUtf8().constData());
}

void put(DcmDataset* dataset, const DcmTagKey& tag, const char* value)
{
    // For literals and UID constants; the text must be ASCII or UTF-8 for the same reason as
    // above.
    dataset->putAndInsertString(tag, value);
}

void putNumber(DcmDataset* dataset, const DcmTagKey& tag, int value)
{
    // Decimal text works for both kinds of element used here: string ones such as Instance Number
    // and binary 16-bit ones such as Rows.
    put(dataset, tag, QByteArray::number(value).constData());
}

// The attributes every staged file carries: SOP common, patient, study, series, equipment and
// the general image's numbers and times.
void putIdentity(DcmDataset* dataset, const char* sopClass, const QString& sopInstanceUID,
                 const Values& source, const QString& modality, const QString& seriesInstanceUID,
                 int seriesNumber, int instanceNumber, const QString& seriesDescription)
{
    // Read once and reused for the creation and series times, and for the study time when the
    // source has none, so that these agree with each other.
    const QDate firstDate = QDate::currentDate();
    const QTime firstTime = QTime::currentTime();
    const QString nowDate = firstDate.toString(QStringLiteral("yyyyMMdd"));
    const QString nowTime = firstTime.toString(QStringLiteral("hhmmss"));

    // Declares UTF-8, the encoding in which put() writes every QString.
    put(dataset, DCM_SpecificCharacterSet, "ISO_IR 192");
    put(dataset, DCM_SOPClassUID, sopClass);
    put(dataset, DCM_SOPInstanceUID, sopInstanceUID);
    put(dataset, DCM_InstanceCreationDate, nowDate);
    put(dataset, DCM_InstanceCreationTime, nowTime);

    // The limits passed here and below follow the DICOM value types: 64 characters for long
    // strings and 16 for short ones such as the accession number.
    put(dataset, DCM_PatientName, V::shortText(source.patientName, 64));
    put(dataset, DCM_PatientID, V::shortText(source.patientId, 64));
    put(dataset, DCM_PatientBirthDate, V::dateText(source.patientBirthDate));
    put(dataset, DCM_PatientSex, V::sexCode(source.patientSex));

    // A study UID is mandatory, so one is made when the source has none that is usable. Two calls
    // without one therefore end up in two different studies; pass the same UID to keep files
    // together.
    QString studyUID = V::uidText(source.studyInstanceUID);
    if (studyUID.isEmpty())
        studyUID = DicomImageConverter::generateUID();
    const QString studyDate = V::dateText(source.studyDate);
    const QString studyTime = V::timeText(source.studyTime);
    // Date and time are taken as a pair, and the date decides. A source time of "101500" without a
    // date is dropped and both become the current ones; a source date without a time is kept with
    // an empty time, never mixed with the current one.
    const bool sourceStudyTime = !studyDate.isEmpty();
    put(dataset, DCM_StudyInstanceUID, studyUID);
    put(dataset, DCM_StudyDate, sourceStudyTime ? studyDate : nowDate);
    put(dataset, DCM_StudyTime, sourceStudyTime ? studyTime : nowTime);
    put(dataset, DCM_ReferringPhysicianName, V::shortText(source.referringPhysicianName, 64));
    put(dataset, DCM_AccessionNumber, V::shortText(source.accessionNumber, 16));
    put(dataset, DCM_StudyID, V::shortText(source.studyId, 16));
    put(dataset, DCM_StudyDescription, V::shortText(source.studyDescription, 64));

    put(dataset, DCM_Modality, modality);
    // Must not be empty here; both writers create a UID beforehand when the caller gives none.
    put(dataset, DCM_SeriesInstanceUID, seriesInstanceUID);
    putNumber(dataset, DCM_SeriesNumber, seriesNumber);
    put(dataset, DCM_SeriesDescription, V::shortText(seriesDescription, 64));
    // Written empty on purpose, as is the manufacturer below: DICOM wants such attributes present
    // even when their value is unknown.
    put(dataset, DCM_Laterality, "");
    put(dataset, DCM_SeriesDate, nowDate);
    put(dataset, DCM_SeriesTime, nowTime);
    put(dataset, DCM_Manufacturer, "");

    putNumber(dataset, DCM_InstanceNumber, instanceNumber);
    put(dataset, DCM_ContentDate, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    put(dataset, DCM_ContentTime, QTime::currentTime().toString(QStringLiteral("hhmmss")));
}

// Creates the folder of `filePath` when missing; logs and returns false when it cannot.
bool ensureFolder(const QString& filePath)
{
    // mkpath also creates missing parent folders.
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QDir(folder).exists() || QDir().mkpath(folder))
        return true;
    logAt(LogManager::Warning, QStringLiteral("[DicomImageConverter] 无法创建目录: %1").arg(folder));
    return false;
}

// Saves through a temporary file in the target's folder, renamed over the target once complete.
// On failure `error` holds the reason.
bool saveReplacing(DcmFileFormat& file, const QString& filePath, E_TransferSyntax syntax, QString& error)
{
    const QFileInfo target(filePath);
    // The temporary file lies beside the target so that the rename stays within one file system.
    // Its name ends in ".part", so a listing of "*.dcm" does not pick up a file that is still
    // being written.
    QTemporaryFile temporary(target.absolutePath() + QLatin1Char('/') + target.fileName() +
                             QStringLiteral(".XXXXXX.part"));
    if (!temporary.open()) {
        error = temporary.errorString();
        return false;
    }
    // The real name exists only after open() has replaced the X characters. The handle is then
    // closed because DCMTK opens the file again by its path.
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    // The file's meta header is built anew from the dataset, so the SOP class and instance UIDs
    // must already be in it when this is called.
    const OFCondition status =
        file.saveFile(QFile::encodeName(temporaryPath).constData(), syntax, EET_UndefinedLength, EGL_recalcGL,
                      EPD_noChange, 0, 0, EWM_createNewMeta);
    // On this and the next failure the temporary file still has automatic removal on, so its
    // destructor deletes it and an existing target keeps its old content.
    if (status.bad()) {
        error = QString::fromLocal8Bit(status.text());
        return false;
    }
    // On POSIX systems this replaces an existing target in one step, so a reader sees either the
    // old file or the complete new one. QFile::rename would refuse a target that exists.
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The file now bears the target's name, so nothing is left under the temporary one for the
    // destructor to delete.
    temporary.setAutoRemove(false);
    return true;
}

// Runs `body` and turns an exception into the writers' log line and a false result.
template <typename Body> bool guarded(Body body)
{
    // Building the dataset or the pixel buffer can throw, for instance when memory runs out. The
    // caller then sees the same false as for a failed save.
    try {
        return body();
    } catch (const std::exception& e) {
        logAt(LogManager::Warning,
              QStringLiteral("[DicomImageConverter] 异常: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        logAt(LogManager::Warning, QStringLiteral("[DicomImageConverter] 未知异常"));
    }
    return false;
}

// The plane of a raw frame, each text valid or empty.
struct Plane
{
    QString position;
    QString orientation;
    QString spacing;
    // Decides whether a CT frame can be stored as a CT image. An incomplete plane is not
    // discarded: the parts that are present are still written, each on its own.
    bool complete() const { return !position.isEmpty() && !orientation.isEmpty() && !spacing.isEmpty(); }
};

} // namespace

bool DicomImageConverter::saveAsRawDicomFile(
    const QList<short>& pixelData, int width, int height, double windowWidth, double windowCenter,
    const QString& imagePosition, const QString& imageOrientation, const QString& pixelSpacing,
    double sliceThickness, const QString& modality, const QString& filePath, const QString& seriesInstanceUID,
    int seriesNumber, int instanceNumber, const QString& seriesDescription, const QString& studyInstanceUID,
    const QString& patientName, const QString& patientId, const QString& studyDescription)
{
    // The full form does all checks and writing. This form passes no place for the instance UID,
    // so its callers do not learn it.
    const Values identity =
        placeholderIdentity(studyInstanceUID, patientName, patientId, studyDescription,
                            {QStringLiteral("DERIVED_SERIES"), QStringLiteral("DERIVED_PATIENT"),
                             QStringLiteral("Derived Image Study")});
    return saveAsRawDicomFile(pixelData, width, height, windowWidth, windowCenter, imagePosition,
                              imageOrientation, pixelSpacing, sliceThickness, modality, filePath,
                              seriesInstanceUID, seriesNumber, instanceNumber, seriesDescription, identity);
}

bool DicomImageConverter::saveAsRawDicomFile(const QList<short>& pixelData, int width, int height,
                                             double windowWidth, double windowCenter,
                                             const QString& imagePosition, const QString& imageOrientation,
                                             const QString& pixelSpacing, double sliceThickness,
                                             const QString& modality, const QString& filePath,
                                             const QString& seriesInstanceUID, int seriesNumber,
                                             int instanceNumber, const QString& seriesDescription,
                                             const SourceAttributes& source, QString* sopInstanceUID)
{
    // Rows and Columns are unsigned 16-bit elements in DICOM, hence the upper limit of 65535.
    if (pixelData.isEmpty() || width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        logAt(LogManager::Warning, QStringLiteral("[DicomImageConverter] 无效的像素数据或尺寸"));
        return false;
    }
    // Widened before multiplying: 65535 x 65535 is 4294836225, more than a 32-bit int can hold.
    // The exact match also guarantees that the pixel element agrees with the rows and columns
    // written below.
    const qint64 expected = qint64(width) * height;
    if (pixelData.size() != expected) {
        logAt(LogManager::Warning, QStringLiteral("[DicomImageConverter] 像素数据大小不匹配: 期望%1, 实际%2")
                                       .arg(expected)
                                       .arg(pixelData.size()));
        return false;
    }
    if (!ensureFolder(filePath))
        return false;

    // The body may capture by reference because guarded() runs it at once and does not keep it.
    return guarded([&] {
        // Each text must yield the stated number of values: three for the position, six for the
        // orientation and two for the spacing.
        const Plane plane{V::decimalList(imagePosition, 3), V::decimalList(imageOrientation, 6),
                          V::decimalList(pixelSpacing, 2, true)};
        // This code goes into the file and takes part in choosing the class; the success message
        // shows the caller's own text instead.
        const QString code = V::modalityCode(modality);
        // CT Image Storage needs the plane; a frame without it, and every frame whose class needs
        // acquisition attributes a staged slice cannot supply, is a Secondary Capture.
        const bool ct = code == QLatin1String("CT") && plane.complete();
        const QString uid = generateUID();
        // With an empty series UID each call starts a series of its own, so frames that belong
        // together need the same UID from the caller.
        const QString series = seriesInstanceUID.isEmpty() ? generateUID() : seriesInstanceUID;

        DcmFileFormat file;
        DcmDataset* dataset = file.getDataset();
        // The class depends on the plane but the modality does not: a "CT" frame without pixel
        // spacing is stored as a Secondary Capture whose modality is still CT.
        putIdentity(dataset, ct ? UID_CTImageStorage : UID_SecondaryCaptureImageStorage, uid, source, code,
                    series, seriesNumber, instanceNumber, seriesDescription);

        putNumber(dataset, DCM_Columns, width);
        putNumber(dataset, DCM_Rows, height);
        put(dataset, DCM_SamplesPerPixel, "1");
        put(dataset, DCM_PhotometricInterpretation, "MONOCHROME2");
        put(dataset, DCM_BitsAllocated, "16");
        put(dataset, DCM_BitsStored, "16");
        put(dataset, DCM_HighBit, "15");
        put(dataset, DCM_PixelRepresentation, "1");
        // The cast only satisfies the parameter type and keeps the bits: -1000 is passed as 64536
        // (0xFC18), and the pixel representation of 1 above makes readers take it as -1000 again.
        // The length counts 16-bit values, not bytes.
        dataset->putAndInsertUint16Array(DCM_PixelData,
                                         reinterpret_cast<const Uint16*>(pixelData.constData()),
                                         static_cast<unsigned long>(pixelData.size()));

        // A window narrower than one value is not a valid VOI window.
        const QString windowWidthText = V::decimalText(std::max(windowWidth, 1.0), "%.2f");
        const QString windowCenterText = V::decimalText(windowCenter, "%.2f");
        // Width and centre mean something only together, so both are written or neither is.
        if (!windowWidthText.isEmpty() && !windowCenterText.isEmpty()) {
            put(dataset, DCM_WindowWidth, windowWidthText);
            put(dataset, DCM_WindowCenter, windowCenterText);
        }
        // Position, orientation and spacing are added independently of the class, so a Secondary
        // Capture also keeps whatever geometry is known.
        if (!plane.position.isEmpty())
            put(dataset, DCM_ImagePositionPatient, plane.position);
        if (!plane.orientation.isEmpty())
            put(dataset, DCM_ImageOrientationPatient, plane.orientation);
        if (!plane.spacing.isEmpty()) {
            put(dataset, DCM_PixelSpacing, plane.spacing);
            qDebug().noquote() << "[DicomImageConverter] 保存PixelSpacing:" << plane.spacing;
        }
        // A thickness of zero or less counts as unknown. A CT image then carries the attribute
        // empty, because its class requires it to be present; a Secondary Capture leaves it out.
        if (sliceThickness > 0.0)
            put(dataset, DCM_SliceThickness, V::decimalText(sliceThickness, "%.4f"));
        else if (ct)
            put(dataset, DCM_SliceThickness, "");
        // Position and orientation refer to a coordinate system, so a frame with either needs this
        // UID. The source's own is preferred, which keeps the slice aligned with the original
        // images; otherwise it is obtained from the series UID, the same input for all frames of
        // one series.
        if (!plane.position.isEmpty() || !plane.orientation.isEmpty())
            put(dataset, DCM_FrameOfReferenceUID,
                V::uidText(source.frameOfReferenceUID).isEmpty() ? frameOfReferenceUID(series)
                                                                 : V::uidText(source.frameOfReferenceUID));
        // A CT image names its kind in the third value; a staged slice is a tomographic plane.
        put(dataset, DCM_ImageType, ct ? "DERIVED\\SECONDARY\\AXIAL" : "DERIVED\\SECONDARY");
        put(dataset, DCM_DerivationDescription, "Reconstructed from original series");

        if (ct) {
            // The stored values are the values the window applies to: identity rescale (HU).
            put(dataset, DCM_RescaleIntercept, "0");
            put(dataset, DCM_RescaleSlope, "1");
            // This and the three attributes below are required in a CT image but may be empty, and
            // nothing passed to this method supplies them.
            put(dataset, DCM_KVP, "");
            put(dataset, DCM_AcquisitionNumber, "");
            put(dataset, DCM_PositionReferenceIndicator, "");
            put(dataset, DCM_PatientPosition, "");
        } else {
            // Conversion Type is mandatory for a Secondary Capture; WSD is the DICOM term for an
            // image made on a workstation.
            put(dataset, DCM_ConversionType, "WSD");
            put(dataset, DCM_PatientOrientation, V::patientOrientation(plane.orientation));
        }

        QString error;
        if (!saveReplacing(file, filePath, EXS_LittleEndianImplicit, error)) {
            logAt(LogManager::Warning,
                  QStringLiteral("[DicomImageConverter] 原始数据DICOM保存失败: %1, 错误: %2")
                      .arg(filePath, error));
            return false;
        }
        // Set only here, so after a failure the caller's string is unchanged. A null pointer means
        // the caller does not want the UID.
        if (sopInstanceUID)
            *sopInstanceUID = uid;
        logAt(LogManager::Info,
              QStringLiteral("[DicomImageConverter] 原始数据DICOM保存成功: %1 (Modality=%2, %3x%4)")
                  .arg(filePath, modality)
                  .arg(width)
                  .arg(height));
        return true;
    });
}

bool DicomImageConverter::saveAsSecondaryCaptureFile(const QImage& image, const QString& filePath,
                                                     const QString& seriesInstanceUID, int seriesNumber,
                                                     int instanceNumber, const QString& seriesDescription,
                                                     const QString& studyInstanceUID,
                                                     const QString& patientName, const QString& patientId,
                                                     const QString& studyDescription)
{
    // As with the raw frames, only the identity is prepared here. The placeholder texts differ, so
    // a screenshot without patient data can be told from a derived frame without it.
    const Values identity =
        placeholderIdentity(studyInstanceUID, patientName, patientId, studyDescription,
                            {QStringLiteral("SCREENSHOT"), QStringLiteral("SCREENSHOT_PATIENT"),
                             QStringLiteral("Screenshot Study")});
    return saveAsSecondaryCaptureFile(image, filePath, seriesInstanceUID, seriesNumber, instanceNumber,
                                      seriesDescription, identity);
}

bool DicomImageConverter::saveAsSecondaryCaptureFile(const QImage& image, const QString& filePath,
                                                     const QString& seriesInstanceUID, int seriesNumber,
                                                     int instanceNumber, const QString& seriesDescription,
                                                     const SourceAttributes& source, QString* sopInstanceUID)
{
    // Checked before the folder is made, so a null image leaves no trace on disk.
    if (image.isNull()) {
        logAt(LogManager::Warning, QStringLiteral("[DicomImageConverter] 图像为空，无法转换"));
        return false;
    }
    if (!ensureFolder(filePath))
        return false;

    return guarded([&] {
        // Brings any input format to three bytes per pixel in the order red, green, blue, which
        // the pixel attributes below describe; an alpha channel is lost.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        const QString uid = generateUID();
        const QString series = seriesInstanceUID.isEmpty() ? generateUID() : seriesInstanceUID;

        DcmFileFormat file;
        DcmDataset* dataset = file.getDataset();
        // A picture of the screen is filed under modality OT (other), whatever the modality of the
        // series it shows.
        putIdentity(dataset, UID_SecondaryCaptureImageStorage, uid, source, QStringLiteral("OT"), series,
                    seriesNumber, instanceNumber, seriesDescription);
        put(dataset, DCM_ConversionType, "WSD");
        // Left empty, since the image alone does not tell how its rows and columns lie in the
        // patient.
        put(dataset, DCM_PatientOrientation, "");

        putNumber(dataset, DCM_Columns, rgb.width());
        putNumber(dataset, DCM_Rows, rgb.height());
        put(dataset, DCM_SamplesPerPixel, "3");
        put(dataset, DCM_PhotometricInterpretation, "RGB");
        put(dataset, DCM_BitsAllocated, "8");
        put(dataset, DCM_BitsStored, "8");
        put(dataset, DCM_HighBit, "7");
        put(dataset, DCM_PixelRepresentation, "0");
        // Zero means that the colours are interleaved pixel by pixel, as they are in the converted
        // image.
        put(dataset, DCM_PlanarConfiguration, "0");

        // Rows packed without the scan lines' padding.
        const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
        // QImage aligns the lines it allocates to four bytes. At a width of 5 a line holds 15
        // bytes of colour but takes up 16, so row y is copied to offset 15 * y; copying the image
        // as one block would shift each later row.
        std::vector<Uint8> pixels(std::size_t(rowBytes) * std::size_t(rgb.height()));
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(pixels.data() + std::size_t(y) * std::size_t(rowBytes), rgb.constScanLine(y),
                        std::size_t(rowBytes));
        // The dataset takes its own copy, so the buffer need only live until this call returns.
        // The length is in bytes here.
        dataset->putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                                        static_cast<unsigned long>(pixels.size()));

        QString error;
        if (!saveReplacing(file, filePath, EXS_LittleEndianExplicit, error)) {
            logAt(
                LogManager::Warning,
                QStringLiteral("[DicomImageConverter] DICOM文件保存失败: %1, 错误: %2").arg(filePath, error));
            return false;
        }
        // As in the raw writer, the UID is reported only for a file that has been saved.
        if (sopInstanceUID)
            *sopInstanceUID = uid;
        logAt(LogManager::Info, QStringLiteral("[DicomImageConverter] DICOM文件保存成功: %1").arg(filePath));
        return true;
    });
}

DicomImageConverter::SourceAttributes DicomImageConverter::readSourceAttributes(const QString& dicomFilePath,
                                                                                bool* ok)
{
    // Returned as it stands when the file cannot be loaded; `ok` lets the caller tell that from a
    // readable file whose attributes are empty.
    SourceAttributes values;
    DcmFileFormat file;
    // Patient and study attributes lie before the pixels: large values are not read.
    const OFCondition status =
        file.loadFile(QFile::encodeName(dicomFilePath).constData(), EXS_Unknown, EGL_noChange, 4096);
    if (ok)
        *ok = status.good();
    if (status.bad())
        return values;
    DcmDataset* dataset = file.getDataset();
    // Fetched before any text, because the bytes of names and descriptions can be decoded only
    // with the character sets the file declares.
    const QByteArray characterSets = DicomCharset::characterSetsOf(dataset);
    // A missing or empty element gives an empty text, not an error. The results are Unicode
    // strings, so the writers can store them as UTF-8 whatever encoding the source used.
    auto text = [&](const DcmTagKey& tag, bool personName = false) {
        const char* value = nullptr;
        if (dataset->findAndGetString(tag, value).bad() || !value)
            return QString();
        return DicomCharset::decode(QByteArray(value), characterSets, personName).trimmed();
    };
    // Decoded as a person name, like the referring physician below: DICOM splits these into
    // component groups, which matter when a value switches between character sets.
    values.patientName = text(DCM_PatientName, true);
    values.patientId = text(DCM_PatientID);
    values.patientBirthDate = text(DCM_PatientBirthDate);
    values.patientSex = text(DCM_PatientSex);
    values.studyInstanceUID = text(DCM_StudyInstanceUID);
    values.studyDate = text(DCM_StudyDate);
    values.studyTime = text(DCM_StudyTime);
    values.studyId = text(DCM_StudyID);
    values.accessionNumber = text(DCM_AccessionNumber);
    values.studyDescription = text(DCM_StudyDescription);
    values.referringPhysicianName = text(DCM_ReferringPhysicianName, true);
    // Passed back through the source attributes, this lets a saved frame share the coordinate
    // system of the original images.
    values.frameOfReferenceUID = text(DCM_FrameOfReferenceUID);
    return values;
}
