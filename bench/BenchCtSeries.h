// A CT series written to disk once per benchmark program, on its own or listed in the study
// database's temporary data: 512 x 512 signed 16-bit slices (a moving gradient), axial, 1 mm apart.
#pragma once

#include "BenchCtSlices.h"

#include "database/DataManager.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdint>
#include <vector>

namespace benchslices {

// Writes `slices` files "IMGnnnn.dcm" of series `seriesId` (study `studyId`, patient
// `patientId`) into `folder` and appends their paths to `files`. False when a file cannot be
// written.
inline bool writeCtSeriesFiles(const QString& folder, const QString& seriesId, const QString& studyId, int slices,
                               const QString& description, QStringList& files,
                               const QByteArray& patientId = QByteArrayLiteral("BENCH"))
{
    constexpr int kSide = kCtSide;
    std::vector<Uint16> pixels(std::size_t(kSide) * kSide);
    for (int k = 0; k < slices; ++k) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pixels[std::size_t(y) * kSide + x] = Uint16(std::int16_t((x + y + k) % 800 - 400));
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        putCtImageAttributes(ds);
        ds->putAndInsertString(DCM_PatientID, patientId.constData());
        ds->putAndInsertString(DCM_PatientName, ("Bench^" + patientId).constData());
        ds->putAndInsertString(DCM_SeriesDescription, description.toUtf8().constData());
        ds->putAndInsertString(DCM_SOPInstanceUID, QStringLiteral("%1.%2").arg(seriesId).arg(k + 1).toLatin1().constData());
        ds->putAndInsertString(DCM_SeriesInstanceUID, seriesId.toLatin1().constData());
        ds->putAndInsertString(DCM_StudyInstanceUID, studyId.toLatin1().constData());
        ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
        ds->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + QByteArray::number(k)).constData());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        const QString path = folder + QStringLiteral("/IMG%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
            return false;
        files.append(path);
    }
    return true;
}

// Writes the series into `folder` (as writeCtSeriesFiles) and lists series and images as
// temporary data. False when a file cannot be written.
inline bool writeTempCtSeries(const QTemporaryDir& folder, const QString& seriesId, const QString& studyId,
                              int slices, const QString& description, QStringList& files)
{
    if (!writeCtSeriesFiles(folder.path(), seriesId, studyId, slices, description, files))
        return false;
    Series series;
    series.seriesId = seriesId;
    series.studyId = studyId;
    series.modality = QStringLiteral("CT");
    series.seriesDescription = description;
    DataManager::instance()->addTempSeries(series);
    for (int k = 0; k < slices; ++k) {
        Images image;
        image.seriesId = seriesId;
        image.instanceNumber = QString::number(k + 1);
        image.filePath = files.at(k);
        DataManager::instance()->addTempImages(image);
    }
    return true;
}

} // namespace benchslices
