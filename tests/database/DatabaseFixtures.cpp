/*
 * Builds the material the study database tests run on: small synthetic DICOM files made with
 * DCMTK, and access to the rows behind DataManager. The helpers execSql and scalar carry
 * resetStudyDatabase and rowCount, so these all work on the connection that DataManager hands out.
 * The sqlite helper instead starts the external sqlite3 tool through runProgram and so looks at a
 * database file from a separate process. Since sourceFolder empties its folder on every call, a
 * test calls it before writing files there, not between writes.
 */
#include "DatabaseFixtures.h"

#include "TestSupport.h"

#include "database/DataManager.h"
#include "database/ZipDicomImporter.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <atomic>
#include <vector>

namespace zerova::test {

namespace {

// Skips an empty value, so clearing a field of the spec leaves the element out of the file instead
// of writing it with zero length.
void put(DcmDataset* dataset, const DcmTagKey& tag, const QByteArray& value)
{
    if (!value.isEmpty())
        dataset->putAndInsertOFStringArray(tag, OFString(value.constData(), size_t(value.size())));
}

} // namespace

bool writeDicomFile(const QString& path, const DicomFileSpec& spec)
{
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    put(dataset, DCM_SpecificCharacterSet, spec.characterSet);
    // The class is CT whatever spec.modality says, so changing the modality alone gives a file
    // whose Modality and SOP class disagree.
    put(dataset, DCM_SOPClassUID, UID_CTImageStorage);
    put(dataset, DCM_SOPInstanceUID, spec.sopUid);
    put(dataset, DCM_StudyInstanceUID, spec.studyUid);
    put(dataset, DCM_SeriesInstanceUID, spec.seriesUid);
    put(dataset, DCM_PatientID, spec.patientId);
    put(dataset, DCM_PatientName, spec.patientName);
    put(dataset, DCM_Modality, spec.modality);
    put(dataset, DCM_InstanceNumber, spec.instanceNumber);
    // An extra with the same tag replaces an element put above, but the image description set
    // further down replaces an extra. An extra with an empty value is skipped and so cannot remove
    // an element.
    for (const auto& [tag, value] : spec.extra)
        put(dataset, tag, value);

    const int samples = spec.colour ? 3 : 1;
    dataset->putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
    dataset->putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(samples));
    dataset->putAndInsertString(DCM_PhotometricInterpretation, spec.colour ? "RGB" : "MONOCHROME2");
    // Counts samples, not bytes: the default 8 x 8 picture has 64 grey words or 192 colour bytes.
    const size_t count = size_t(spec.rows) * size_t(spec.columns) * size_t(samples);
    if (spec.colour) {
        // Zero means interleaved samples (RGBRGB), which is how the loop below lays them out.
        dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
        dataset->putAndInsertUint16(DCM_BitsStored, 8);
        dataset->putAndInsertUint16(DCM_HighBit, 7);
        dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // Left half red, right half blue.
        std::vector<Uint8> pixels(count);
        for (int r = 0; r < spec.rows; ++r) {
            for (int c = 0; c < spec.columns; ++c) {
                Uint8* p = &pixels[(size_t(r) * size_t(spec.columns) + size_t(c)) * 3];
                const bool left = c < spec.columns / 2;
                p[0] = left ? 255 : 0;
                p[1] = 0;
                p[2] = left ? 0 : 255;
            }
        }
        if (spec.withPixelData)
            dataset->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(count));
    } else {
        dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
        dataset->putAndInsertUint16(DCM_BitsStored, 16);
        dataset->putAndInsertUint16(DCM_HighBit, 15);
        dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // Left half dark, right half bright, a little ramp down the rows: a sheared or
        // transposed picture shows at once.
        std::vector<Uint16> pixels(count);
        // With 8 columns, row 3 holds 103 in columns 0 to 3 and 3003 in columns 4 to 7. The ramp
        // restarts every 50 rows, so the halves stay within 100 to 149 and 3000 to 3049.
        for (int r = 0; r < spec.rows; ++r) {
            for (int c = 0; c < spec.columns; ++c)
                pixels[size_t(r) * size_t(spec.columns) + size_t(c)] =
                    Uint16((c < spec.columns / 2 ? 100 : 3000) + r % 50);
        }
        if (spec.withPixelData)
            dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(count));
    }
    // The result is not looked at here: if the folder cannot be made, saveFile fails and the
    // function returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

QByteArray uniqueUid()
{
    // The process id keeps test programs running side by side apart, and the atomic counter keeps
    // threads of one program apart. Process 4711 gets ...9.4711.1 first, then ...9.4711.2.
    static std::atomic<int> counter{0};
    return QByteArray("1.2.826.0.1.3680043.2.1125.9.") +
           QByteArray::number(QCoreApplication::applicationPid()) + "." + QByteArray::number(++counter);
}

bool runProgram(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    // Error text arrives in the same stream as normal output, so sqlite can show the tool's own
    // message when it fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not be started. On this path `output` is left untouched,
    // whereas a nonzero exit code still delivers the output.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString sqlite(const QString& database, const QString& sql)
{
    QByteArray output;
    if (!runProgram(QStringLiteral("sqlite3"), {database, sql}, &output))
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(output));
    return QString::fromUtf8(output).trimmed();
}

QString logText(const QString& folder)
{
    QString text;
    // Does not descend into subfolders, and the order of the files is not defined, so the joined
    // text should be searched rather than compared as a whole.
    QDirIterator it(folder + QStringLiteral("/logs"), QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

void resetStudyDatabase()
{
    DataManager* manager = DataManager::instance();
    execSql(QStringLiteral("DELETE FROM Study"));
    execSql(QStringLiteral("DELETE FROM Series"));
    execSql(QStringLiteral("DELETE FROM Images"));
    // Comes after the deletes, so that the manager reloads from tables already emptied.
    manager->loadDatabase();
    manager->clearTempData();
}

int rowCount(const QString& table)
{
    // A table name cannot be a bound value, hence the text substitution. A failed query gives an
    // empty string and so 0, which looks the same as an empty table.
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
}

QString scalar(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(DataManager::instance()->getDatabase());
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    // A failed statement, a result without rows and a NULL in the first column all come back as an
    // empty string.
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

bool execSql(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(DataManager::instance()->getDatabase());
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

QString sourceFolder(const QString& name)
{
    const QString folder = testRoot() + QStringLiteral("/sources/") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QStringList dicomFilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Directory order depends on the file system; sorting lets tests address files by index.
    files.sort();
    return files;
}

QString passwordTheQuickCheckRefuses(const QString& zipPath)
{
    // The limit ends the search for an archive whose check accepts everything; otherwise one of
    // the first candidates is normally refused.
    for (int i = 0; i < 4096; ++i) {
        const QString candidate = QStringLiteral("wrong-%1").arg(i);
        if (!ZipDicomImporter::verifyPassword(zipPath, candidate))
            return candidate;
    }
    return {}; // the check passes everything (no archive, or an entry it cannot check quickly)
}

} // namespace zerova::test
