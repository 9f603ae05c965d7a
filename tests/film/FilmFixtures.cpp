/*
 * Builds synthetic DICOM images, launches a loopback `dcmprscp` print server and reads back what
 * that server stored, so a test can compare the film it sent with the film that arrived.
 * `PrintServer` writes its configuration and starts the process; `printer()` then supplies the
 * matching connection details, and after a print `readStore` walks the `db` folder beneath the
 * same directory. The remaining helpers run external programs and load PNM or DICOM pixels for
 * comparison. Failures are reported through return values or the `ready` flag, so callers have to
 * check them before relying on the results.
 */
#include "FilmFixtures.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QProcess>
#include <QTcpServer>

namespace filmtest {

// Fills one dataset with the common identity attributes, then lets `spec.kind` choose the pixel
// format and its matching attributes. The result reflects the final save, so an unwritable path
// gives false.
bool writeImage(const QString& path, const ImageSpec& spec)
{
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    char uid[100];
    // ISO_IR 192 declares UTF-8, which is what `toUtf8()` produces for the patient name below.
    // Changing one without the other would garble non-ASCII names.
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d->putAndInsertString(DCM_SOPClassUID, spec.kind == Kind::Rgb ? UID_SecondaryCaptureImageStorage
                                                                   : UID_CTImageStorage);
    // The one `uid` buffer can be reused for all three identifiers because each insert copies the
    // string into the dataset.
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    d->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    d->putAndInsertString(DCM_Modality, spec.kind == Kind::Rgb ? "OT" : "CT");
    d->putAndInsertString(DCM_PatientName, spec.patientName.toUtf8().constData());
    d->putAndInsertString(DCM_PatientID, spec.patientId.toUtf8().constData());
    d->putAndInsertString(DCM_StudyDate, "20240305");
    d->putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
    d->putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
    // A spacing of zero or less leaves the attribute out, giving an image without a physical pixel
    // size. Otherwise the same number serves for rows and columns: 0.5 is written as `0.5\0.5`.
    if (spec.spacing > 0) {
        const QByteArray s = QByteArray::number(spec.spacing) + '\\' + QByteArray::number(spec.spacing);
        d->putAndInsertString(DCM_PixelSpacing, s.constData());
    }
    const size_t count = size_t(spec.rows) * size_t(spec.columns);
    // The slopes differ per axis, so a flipped or transposed picture doesn't match the original:
    // one step right adds 7, one step down adds 13. A flat image yields 0 everywhere, leaving
    // `spec.base` to set the level.
    auto value = [&](int x, int y) { return spec.flat ? 0 : (x * 7 + y * 13); };
    switch (spec.kind) {
    case Kind::SignedCT: {
        d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        d->putAndInsertUint16(DCM_BitsAllocated, 16);
        d->putAndInsertUint16(DCM_BitsStored, 16);
        d->putAndInsertUint16(DCM_HighBit, 15);
        d->putAndInsertUint16(DCM_PixelRepresentation, 1);
        d->putAndInsertString(DCM_RescaleIntercept, "-1024");
        d->putAndInsertString(DCM_RescaleSlope, "1");
        d->putAndInsertString(DCM_WindowCenter, "40");
        d->putAndInsertString(DCM_WindowWidth, "400");
        // With `base` 0 the stored values run from -500 to 1495. At x=10, y=20 the pattern gives
        // 330, times 5 is 1650, minus 500 is 1150, which the -1024 intercept turns into 126. A
        // flat image stores `base` - 500 in every pixel.
        std::vector<Sint16> px(count);
        for (int y = 0; y < spec.rows; ++y)
            for (int x = 0; x < spec.columns; ++x)
                px[size_t(y) * spec.columns + x] = Sint16(((value(x, y) * 5) % 2000) - 500 + spec.base);
        // The cast only reinterprets the bits, so -500 travels as 65036. The pixel representation
        // of 1 set above is what makes readers take it as signed again.
        d->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(px.data()), count);
        break;
    }
    case Kind::Unsigned8:
    case Kind::Monochrome1: {
        d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        d->putAndInsertString(DCM_PhotometricInterpretation,
                              spec.kind == Kind::Monochrome1 ? "MONOCHROME1" : "MONOCHROME2");
        d->putAndInsertUint16(DCM_BitsAllocated, 8);
        d->putAndInsertUint16(DCM_BitsStored, 8);
        d->putAndInsertUint16(DCM_HighBit, 7);
        d->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // Both 8-bit kinds store identical bytes and differ only in the photometric
        // interpretation, which reverses their displayed brightness. Values wrap at 256: a pattern
        // value of 330 with `base` 0 is stored as 74.
        std::vector<Uint8> px(count);
        for (int y = 0; y < spec.rows; ++y)
            for (int x = 0; x < spec.columns; ++x)
                px[size_t(y) * spec.columns + x] = Uint8((value(x, y) + spec.base) % 256);
        d->putAndInsertUint8Array(DCM_PixelData, px.data(), count);
        break;
    }
    case Kind::Rgb: {
        d->putAndInsertUint16(DCM_SamplesPerPixel, 3);
        d->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        d->putAndInsertUint16(DCM_BitsAllocated, 8);
        d->putAndInsertUint16(DCM_BitsStored, 8);
        d->putAndInsertUint16(DCM_HighBit, 7);
        d->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::vector<Uint8> px(count * 3);
        for (int y = 0; y < spec.rows; ++y)
            for (int x = 0; x < spec.columns; ++x) {
                // Planar configuration 0 means the samples are interleaved as R, G, B per pixel.
                // In an image 4 columns wide, x=1, y=2 starts at (2 * 4 + 1) * 3 = 27. `spec.flat`
                // has no effect here, and `spec.base` shifts red alone.
                const size_t i = (size_t(y) * spec.columns + x) * 3;
                px[i] = Uint8((x * 5 + spec.base) % 256);
                px[i + 1] = Uint8((y * 3) % 256);
                px[i + 2] = Uint8((x + y) % 256);
            }
        d->putAndInsertUint8Array(DCM_PixelData, px.data(), count * 3);
        break;
    }
    }
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Accepts binary PGM (P5) and PPM (P6) with a maximum value of 255. `out` may already hold new
// dimensions when this returns false, so its content counts only on success.
bool readPnm(const QString& path, Gray& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    int pos = 0;
    // Returns the next header word, skipping white space and `#` comments before it. At the end of
    // the data it returns an empty array, which `toInt()` turns into 0, so a truncated header
    // fails the 255 check below.
    auto token = [&]() {
        while (pos < all.size()) {
            if (all[pos] == '#') {
                while (pos < all.size() && all[pos] != '\n')
                    ++pos;
            } else if (isspace(uchar(all[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        const int start = pos;
        while (pos < all.size() && !isspace(uchar(all[pos])))
            ++pos;
        return all.mid(start, pos - start);
    };
    const QByteArray magic = token();
    if (magic != "P5" && magic != "P6")
        return false;
    out.channels = magic == "P6" ? 3 : 1;
    out.width = token().toInt();
    out.height = token().toInt();
    const int maxValue = token().toInt();
    // Exactly one byte is skipped, since a pixel value such as 10 or 32 looks like white space and
    // a further skip would shift the image.
    ++pos; // the single white space after the header
    const size_t n = size_t(out.width) * out.height * out.channels;
    if (maxValue != 255 || all.size() - pos < qsizetype(n))
        return false;
    out.pixels.assign(all.constData() + pos, all.constData() + pos + n);
    return true;
}

// Returns the exit code, or -1 when the program can't start, times out or crashes. The timeout
// applies to starting and finishing separately. `output` receives stdout and stderr together, and
// stays untouched if the start or the wait fails.
int run(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Returns an empty array if the file can't be loaded or has no pixel data. `rows` and `columns`
// may be null, and are filled in before the pixels are looked up.
QByteArray pixelBytes(const QString& path, int* rows, int* columns)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    DcmDataset* d = file.getDataset();
    Uint16 r = 0;
    Uint16 c = 0;
    d->findAndGetUint16(DCM_Rows, r);
    d->findAndGetUint16(DCM_Columns, c);
    if (rows)
        *rows = r;
    if (columns)
        *columns = c;
    const Uint8* data = nullptr;
    unsigned long length = 0;
    if (d->findAndGetUint8Array(DCM_PixelData, data, &length).bad() || !data)
        return {};
    // The bytes are copied because `data` points into `file`, which is destroyed on return.
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(length));
}

int freePort()
{
    return zerova::test::unusedListenPort();
}

bool waitForPort(int port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // A refused connection fails at once, hence the pause between attempts. The limit is tested
    // only before each attempt, so the wait can overrun it by roughly 250 ms.
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

const char* const kPrinterAe = "TESTPRINTER";

PrintServer::PrintServer(const QString& folder) : dir(folder), port(freePort())
{
    QDir().mkpath(dir + QStringLiteral("/db"));
    QDir().mkpath(dir + QStringLiteral("/spool"));
    QFile cfg(dir + QStringLiteral("/prscp.cfg"));
    cfg.open(QIODevice::WriteOnly);
    // `%1` and `%2` are replaced in one call, then `%3` by the port. Each doubled backslash
    // reaches the file as a single one, separating alternative values.
    cfg.write(QStringLiteral(
                  "[[GENERAL]]\n[DATABASE]\nDirectory = %1/db\n[PRINT]\nDirectory = %1/spool\n"
                  "DetailedLog = false\nBinaryLog = false\nDeletePrintJobs = false\n"
                  "[[COMMUNICATION]]\n[TESTPRINTER]\nAetitle = %2\nDescription = loopback\n"
                  "Hostname = localhost\nPort = %3\nType = LOCALPRINTER\nBorderDensity = BLACK\\WHITE\n"
                  "DisplayFormat = 1,1\\1,2\\2,1\\2,2\\2,3\\3,2\\3,3\\3,4\\4,3\\4,4\\4,5\\5,4\n"
                  "EmptyImageDensity = BLACK\\WHITE\nFilmDestination = MAGAZINE\\PROCESSOR\n"
                  "FilmSizeID = 10INX12IN\\14INX17IN\\24CMX30CM\n"
                  "MagnificationType = REPLICATE\\BILINEAR\\CUBIC\nMaxDensity = 320\nMaxPDU = 32768\n"
                  "MediumType = PAPER\\BLUE FILM\nMinDensity = 20\nPresentationLUTMatchRequired = false\n"
                  "PresentationLUTinFilmSession = false\nResolutionID = STANDARD\\HIGH\n"
                  "Supports12Bit = true\nSupportsPresentationLUT = true\nSupportsImageSize = false\n"
                  "SupportsDecimateCrop = false\nSupportsTrim = false\n")
                  .arg(dir, QString::fromLatin1(kPrinterAe))
                  .arg(port)
                  .toUtf8());
    // Closing flushes the configuration to disk before the server process is started to read it.
    cfg.close();
    // Its message dump goes to a file: a pipe nobody reads while a print blocks the test's
    // thread would fill up and stall the printer.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir + QStringLiteral("/prscp.log"));
    process.setWorkingDirectory(dir);
    // The name after `-p` selects the `[TESTPRINTER]` section written above, so the two must stay
    // identical.
    process.start(QStringLiteral("dcmprscp"), {QStringLiteral("-c"), dir + QStringLiteral("/prscp.cfg"),
                                               QStringLiteral("-p"), QStringLiteral("TESTPRINTER"),
                                               QStringLiteral("+d")});
    // Nothing is thrown on failure; `ready` stays false if the process doesn't start or its port
    // never accepts a connection.
    ready = process.waitForStarted(5000) && waitForPort(port);
}

PrintServer::~PrintServer()
{
    // Asks the server to exit first and kills it only after three seconds. The folder is left in
    // place, so its store and log outlive the object.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Rereads the whole file on each call, so it can be used while the server is still running. An
// unreadable log gives an empty string.
QString PrintServer::log()
{
    QFile file(dir + QStringLiteral("/prscp.log"));
    logText = file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    return logText;
}

PrinterConfig PrintServer::printer() const
{
    // Name, AE title and port repeat what the constructor wrote to the configuration.
    return {QStringLiteral("TESTPRINTER"), QString::fromLatin1(kPrinterAe), QStringLiteral("127.0.0.1"), port};
}

namespace {

// Multiple values come back joined by backslashes, and a missing element gives an empty string.
QString elementText(DcmItem* item, const DcmTagKey& key)
{
    OFString value;
    item->findAndGetOFStringArray(key, value);
    return QString::fromLatin1(value.c_str());
}

} // namespace

// Adds to `prints` without clearing it, so reading the same store twice into one list duplicates
// entries. `imageMeans` and `images` are keyed by SOP instance UID, the same kind of identifier
// `StoredBox::imageUid` holds, which lets a box be matched to its picture.
void readStore(const QString& dir, QList<StoredPrint>& prints, std::map<QString, double>& imageMeans,
               std::map<QString, Gray>* images)
{
    QDirIterator it(dir + QStringLiteral("/db"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        DcmFileFormat file;
        if (file.loadFile(QFile::encodeName(path).constData()).bad())
            continue;
        DcmDataset* d = file.getDataset();
        const QString sopClass = elementText(d, DCM_SOPClassUID);
        if (sopClass == QLatin1String(UID_RETIRED_StoredPrintStorage)) {
            StoredPrint sp;
            DcmItem* film = nullptr;
            if (d->findAndGetSequenceItem(DCM_RETIRED_FilmBoxContentSequence, film, 0).good()) {
                sp.displayFormat = elementText(film, DCM_ImageDisplayFormat);
                sp.orientation = elementText(film, DCM_FilmOrientation);
                sp.sizeId = elementText(film, DCM_FilmSizeID);
                sp.magnification = elementText(film, DCM_MagnificationType);
                sp.border = elementText(film, DCM_BorderDensity);
                sp.resolution = elementText(film, DCM_RequestedResolutionID);
            }
            DcmItem* box = nullptr;
            // The item count isn't known beforehand; the loop ends when asking for item `i` fails.
            for (int i = 0; d->findAndGetSequenceItem(DCM_RETIRED_ImageBoxContentSequence, box, i).good(); ++i) {
                StoredBox b;
                Uint16 pos = 0;
                box->findAndGetUint16(DCM_ImageBoxPosition, pos);
                b.position = pos;
                DcmItem* ref = nullptr;
                if (box->findAndGetSequenceItem(DCM_ReferencedImageSequence, ref, 0).good())
                    b.imageUid = elementText(ref, DCM_ReferencedSOPInstanceUID);
                sp.boxes.append(b);
            }
            prints.append(sp);
        } else if (sopClass == QLatin1String(UID_RETIRED_HardcopyGrayscaleImageStorage)) {
            const Uint16* px16 = nullptr;
            const Uint8* px8 = nullptr;
            unsigned long n = 0;
            Uint16 bits = 8;
            d->findAndGetUint16(DCM_BitsAllocated, bits);
            double sum = 0;
            // Dividing by 16 brings 12-bit samples onto the 8-bit scale, so 2048 counts as 128 and
            // means from both depths are comparable.
            if (bits == 16 && d->findAndGetUint16Array(DCM_PixelData, px16, &n).good() && n > 0) {
                for (unsigned long i = 0; i < n; ++i)
                    sum += px16[i] / 16.0;
            } else if (d->findAndGetUint8Array(DCM_PixelData, px8, &n).good() && n > 0) {
                for (unsigned long i = 0; i < n; ++i)
                    sum += px8[i];
            }
            // A mean of -1 marks an image without readable pixels, as no real mean is negative.
            imageMeans[elementText(d, DCM_SOPInstanceUID)] = n ? sum / double(n) : -1;
            // `px8` is still null after the 16-bit branch, so only 8-bit images are copied into
            // `images`; the others contribute just their mean.
            if (images && px8 && n > 0) {
                Gray g;
                Uint16 rows = 0, columns = 0;
                d->findAndGetUint16(DCM_Rows, rows);
                d->findAndGetUint16(DCM_Columns, columns);
                g.width = columns;
                g.height = rows;
                g.pixels.assign(px8, px8 + n);
                (*images)[elementText(d, DCM_SOPInstanceUID)] = g;
            }
        }
    }
}


} // namespace filmtest
