#include "ReceivedInstanceStore.h"

#include "database/ImageStorePath.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QString uidOf(DcmDataset& dataset, const DcmTagKey& tag, const QString& fallback)
{
    OFString value;
    if (dataset.findAndGetOFString(tag, value).good() && !value.empty())
        return QString::fromLatin1(value.c_str()).trimmed();
    return fallback;
}

} // namespace

ReceivedInstanceStore::Result ReceivedInstanceStore::store(const QString& root, DcmDataset* received,
                                                           const QString& affectedSopInstanceUid,
                                                           E_TransferSyntax transferSyntax)
{
    std::unique_ptr<DcmDataset> owned(received);
    DcmDataset& dataset = *received;
    Result result;
    result.studyUid = uidOf(dataset, DCM_StudyInstanceUID, affectedSopInstanceUid);
    result.seriesUid = uidOf(dataset, DCM_SeriesInstanceUID, affectedSopInstanceUid);
    result.sopInstanceUid = uidOf(dataset, DCM_SOPInstanceUID, affectedSopInstanceUid);
    result.filePath = ImageStorePath::dicomFilePath(root, result.studyUid, result.seriesUid, result.sopInstanceUid);
    if (result.filePath.isEmpty()) {
        result.failure = Failure::NoIdentifier;
        return result;
    }
    result.seriesFolder = QFileInfo(result.filePath).absolutePath();
    // A new folder is checked before it is created (a planted link would lead mkpath out); the
    // folder of every file is checked once it exists. The second and later files of a series
    // find their folder in place and need only the second check.
    const bool folderExists = QFileInfo(result.seriesFolder).isDir();
    if (!folderExists && !ImageStorePath::isInside(root, result.filePath)) {
        result.failure = Failure::OutsideStore;
        return result;
    }
    if (!folderExists && (!QDir().mkpath(result.seriesFolder) || !QFileInfo(result.seriesFolder).isDir())) {
        result.failure = Failure::FolderFailed;
        return result;
    }
    if (!ImageStorePath::isInside(root, result.filePath)) {
        result.failure = Failure::OutsideStore;
        return result;
    }

    const QString temporary = result.seriesFolder + QStringLiteral("/.") + QFileInfo(result.filePath).fileName() +
                              QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    DcmFileFormat file(owned.release(), OFFalse); // the file takes the data set over
    const OFCondition written = file.saveFile(temporaryName.constData(), transferSyntax, EET_ExplicitLength,
                                              EGL_recalcGL, EPD_noChange, 0, 0, EWM_createNewMeta);
    if (written.bad()) {
        std::remove(temporaryName.constData());
        result.failure = Failure::WriteFailed;
        result.error = QString::fromLocal8Bit(written.text());
        return result;
    }
    if (std::rename(temporaryName.constData(), QFile::encodeName(result.filePath).constData()) != 0) {
        std::remove(temporaryName.constData());
        result.failure = Failure::WriteFailed;
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    return result;
}
