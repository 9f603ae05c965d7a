/*
 * Produces DICOM series with chosen patient and study texts and records them either in the study
 * database or in its temporary data, so that panels have something to list. Tests share the one
 * DataManager of the process, so resetDatabase is what separates them. Each series needs its own
 * UID, because addSeries builds the file names from it. The pixel values are matched to the window
 * in the file, which lets midGreyFraction tell a well windowed picture from one that is nearly all
 * black or white.
 */
#include "FilmPanelFixtures.h"

#include "database/DataManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <cstdint>
#include <vector>

namespace filmpaneltest {

bool writeImage(const QString& path, const ImageSpec& spec)
{
    constexpr int kSide = 64;
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    char sop[100];
    d->putAndInsertString(DCM_SOPClassUID, spec.mr ? UID_MRImageStorage : UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(sop, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, spec.studyUid.constData());
    d->putAndInsertString(DCM_SeriesInstanceUID, spec.seriesUid.constData());
    d->putAndInsertString(DCM_Modality, spec.modality.constData());
    d->putAndInsertString(DCM_PatientName, spec.patientName.constData());
    d->putAndInsertString(DCM_PatientID, spec.patientId.constData());
    d->putAndInsertString(DCM_StudyDescription, spec.studyDescription.constData());
    d->putAndInsertString(DCM_SeriesDescription, spec.seriesDescription.constData());
    d->putAndInsertString(DCM_StudyDate, spec.studyDate.constData());
    d->putAndInsertString(DCM_InstanceNumber, QByteArray::number(spec.instanceNumber).constData());
    d->putAndInsertUint16(DCM_Rows, kSide);
    d->putAndInsertUint16(DCM_Columns, kSide);
    d->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    d->putAndInsertUint16(DCM_HighBit, 15);
    d->putAndInsertUint16(DCM_PixelRepresentation, spec.mr ? 0 : 1);
    // The MR window 290/380 spans 100 to 480, just the range of the values written below. The CT
    // window 40/400 spans -160 to 240 and holds -150 to 230.
    d->putAndInsertString(DCM_WindowCenter, spec.mr ? "290" : "40");
    d->putAndInsertString(DCM_WindowWidth, spec.mr ? "380" : "400");
    std::vector<Uint16> px(std::size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Four pixels per instance number: image 5 has its bar at x = 4 to 23. The limit of 14
            // ends the bar at x = 59, inside the image, so images from 14 on have equal bars.
            const bool onBar = y >= 4 && y < 10 && x >= 4 && x < 4 + 4 * std::min(spec.instanceNumber, 14);
            int value = spec.mr ? (x + y) * 3 + 100 : (x + y) * 3 - 150;
            if (onBar)
                value = spec.mr ? 480 : 230;
            px[std::size_t(y) * kSide + x] = spec.mr ? Uint16(value) : Uint16(std::int16_t(value));
        }
    d->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

QByteArray uid()
{
    // Atomic, so that threads cannot draw the same number. The count starts anew in each process,
    // so the UIDs repeat from one run to the next.
    static std::atomic<int> counter{0};
    return "1.2.826.0.1.3680043.2.1143.52." + QByteArray::number(++counter);
}

void resetDatabase()
{
    DataManager* manager = DataManager::instance();
    QSqlDatabase db = manager->getDatabase();
    // Goes from images up to studies, so no row is left pointing to a deleted parent on the way.
    for (const char* table : {"Images", "Series", "Study"}) {
        QSqlQuery query(db);
        query.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    }
    // Temporary studies are cleared by a call of their own; the reload then brings the manager's
    // lists in line with the emptied tables.
    manager->clearTempData();
    manager->loadDatabase();
}

QStringList addSeries(const QString& folder, ImageSpec spec, int count, bool temporary)
{
    DataManager* manager = DataManager::instance();
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        // `spec` is a copy, so the caller's instance number stays as it was. Numbers start at 1.
        spec.instanceNumber = i;
        const QString path = QDir(folder).filePath(
            QStringLiteral("%1_%2.dcm").arg(QString::fromLatin1(spec.seriesUid)).arg(i, 3, 10, QLatin1Char('0')));
        // An image that cannot be written or recorded is left out, so compare the size of the
        // result with `count`.
        if (!writeImage(path, spec))
            continue;
        const bool ok = temporary ? manager->parseDicomFile(path) : manager->importDicomFileToDatabaseDirectly(path);
        if (ok)
            paths.append(path);
    }
    return paths;
}

double midGreyFraction(const QImage& image)
{
    if (image.isNull())
        return 0.0;
    // One byte per pixel makes the test below plain, but rows may be padded, so each row is
    // fetched by constScanLine.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    qint64 mid = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (line[x] > 16 && line[x] < 239)
                ++mid;
    }
    return double(mid) / double(qint64(grey.width()) * grey.height());
}

QString screenshotPath(const QString& name)
{
    // ZEROVA_OUTPUT_DIR must be a string literal, as it is joined to the text behind it at compile
    // time. `name` needs its own extension.
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

} // namespace filmpaneltest
