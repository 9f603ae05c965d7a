/*
 * Builds DICOM inputs for tests and reads results back. writeCtFile creates a file in-process with
 * DCMTK, while makeProfileFixture has a Python script fill a folder. After the code under test has
 * run, readValue fetches single elements, bytesOf gives the whole file, and runTool captures what
 * an external program prints. The helpers share no state, and failures come back as false or an
 * empty result rather than as exceptions.
 */
#include "AnonymizeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <vector>

namespace zerova::test {

bool writeCtFile(const QString& path, const QString& uid, const TagValues& values)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    // For a uid of "1.2" the study becomes 1.2.1, the series 1.2.2 and the SOP instance 1.2.3, so
    // files written with the same uid share all three.
    const QByteArray base = uid.toLatin1();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, (base + ".3").constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, (base + ".1").constData());
    ds->putAndInsertString(DCM_SeriesInstanceUID, (base + ".2").constData());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "Doe^John");
    ds->putAndInsertString(DCM_PatientID, "PID-001");
    ds->putAndInsertUint16(DCM_Rows, 8);
    ds->putAndInsertUint16(DCM_Columns, 8);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // One value per pixel of the 8 x 8 image; the largest, 63 * 31 = 1953, fits the 12 stored
    // bits.
    std::vector<Uint16> pixels(64);
    for (int i = 0; i < 64; ++i)
        pixels[i] = Uint16(i * 31);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), 64);
    // Applied last so that a caller's value replaces a default set above, such as the patient
    // name.
    for (const auto& [key, value] : values) {
        // Private elements unknown to the dictionary go in as LO.
        DcmTag tag(key);
        if (tag.getEVR() == EVR_UNKNOWN || tag.getEVR() == EVR_UN)
            tag.setVR(DcmVR(EVR_LO));
        ds->putAndInsertString(tag, value.constData());
    }
    return file.saveFile(OFFilename(QFile::encodeName(path).constData()), EXS_LittleEndianExplicit).good();
}

QByteArray readValue(const QString& path, const DcmTagKey& key, bool* present)
{
    DcmFileFormat file;
    if (present)
        *present = false;
    if (file.loadFile(OFFilename(QFile::encodeName(path).constData())).bad())
        return {};
    // Group 0002 elements live in the file meta header, not in the dataset, so the key's group
    // picks where to look.
    DcmItem* item = key.getGroup() == 0x0002 ? static_cast<DcmItem*>(file.getMetaInfo()) : file.getDataset();
    OFString value;
    if (item->findAndGetOFStringArray(key, value).bad()) {
        // An element can exist without being readable as a string, a sequence for example; present
        // is then true although the result is empty.
        if (present)
            *present = item->tagExists(key);
        return {};
    }
    if (present)
        *present = true;
    return QByteArray(value.c_str(), int(value.length()));
}

QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    // waitForFinished also returns false when the program could not be started, so that case gives
    // an empty result too, as does a run beyond 60 seconds.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

bool makeProfileFixture(const QString& folder)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ZEROVA_SOURCE_DIR "/tests/anonymize/make_anon_fixture.py"), folder});
    const bool ok = process.waitForFinished(60000) && process.exitCode() == 0;
    if (!ok)
        qWarning("fixture script failed: %s", process.readAllStandardError().constData());
    return ok;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString freshFolder(const QString& name)
{
    const QString path = QDir::currentPath() + QLatin1Char('/') + name;
    // Clears what an earlier run left under this name, so tests that use the same name would
    // delete each other's files.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

} // namespace zerova::test
