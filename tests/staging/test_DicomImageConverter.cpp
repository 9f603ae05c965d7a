// The DICOM writer of staged images: every file it writes is read back by DCMTK's tools,
// dicom3tools' validator and pydicom, for raw frames of each modality and for a capture.
#include "StagingTestSupport.h"

#include "staging/DicomImageConverter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace stagingtest;

namespace {

// Chosen to expose byte order and sign errors: as 16-bit words, low byte first, they are 01 00, ff
// ff, 00 01 and ff 7f.
const QList<short> kPixels{1, -1, 256, 32767};
const QString kPosition = QStringLiteral("-120.5\\-88\\42.25");
// Rows along +x and columns along -z, a coronal plane.
const QString kOrientation = QStringLiteral("1\\0\\0\\0\\0\\-1");
// The two spacings differ, so swapping row and column spacing would show.
const QString kSpacing = QStringLiteral("0.5\\0.75");

// The Pixel Data bytes of a file as dcmdump shows them (16-bit words turned into bytes, low
// byte first), in lower-case hexadecimal separated by spaces.
QString pixelBytes(const QString& file)
{
    // +L makes dcmdump print long values in full instead of shortening them, and +P limits the
    // output to the Pixel Data element.
    const ToolResult dump = runTool(QStringLiteral("dcmdump"), {QStringLiteral("+L"), QStringLiteral("+P"),
                                                                QStringLiteral("7fe0,0010"), file});
    const QString line = QString::fromUtf8(dump.output).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\) (O[BW]) ([0-9a-f\\\\]+)")).match(line);
    // The dump itself is returned in place of the bytes, so the failing comparison shows what the
    // tool printed.
    if (!match.hasMatch())
        return QStringLiteral("no pixel data: ") + line;
    QStringList bytes;
    for (const QString& word : match.captured(2).split(QLatin1Char('\\'))) {
        if (match.captured(1) == QLatin1String("OW")) {
            // dcmdump prints an OW word as a number, high byte first: 256 appears as "0100" and
            // becomes "00 01". OB values are single bytes already and need no swap.
            bytes << word.mid(2, 2) << word.mid(0, 2);
        } else {
            bytes << word;
        }
    }
    return bytes.join(QLatin1Char(' '));
}

// Reads all the files in one run of the Python script and returns its JSON object, whose keys are
// the file paths exactly as passed in. runTool() merges standard error into the output, so a
// warning printed there would spoil the JSON. The result would then be an empty object, and every
// value looked up in it an empty string.
QJsonObject readWithPydicom(const QStringList& files)
{
    const ToolResult result =
        runTool(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(ZEROVA_SOURCE_DIR "/tests/staging/read_staged_dicom.py")} + files);
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    return QJsonDocument::fromJson(result.output).object();
}

// One row of the modality table: the modality handed to the writer, then the SOP class and the
// modality expected in the file.
struct RawCase
{
    QString modality;
    const char* sopClass;
    QString writtenModality;
};

} // namespace

// Writes nine files into one folder and checks them in stages: seven raw frames without a source,
// one raw frame with source attributes, and one screen capture. The validators run first, then the
// pixel bytes are compared, then pydicom reads the attributes back, and finally the writer's own
// reader is checked against the sourced file. Writing uses ASSERT because the later stages need
// every file; the attribute checks use EXPECT so that one run shows all the differences.
TEST(DicomImageConverter, RawFramesAndCapturesAreValidFilesThatReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("派生/Screenshot_1")); // created by the writer
    // All nine files share this series UID and differ in instance number: 1 to 7 for the table, 8
    // for the sourced frame and 9 for the capture.
    const QString series = DicomImageConverter::generateUID();
    // Only CT, in either letter case, is expected as CT Image Storage (...1.1.2). The other
    // modalities keep their own modality value but are stored as Secondary Capture (...1.1.7), and
    // an empty modality is written as OT.
    const QList<RawCase> cases{
        {QStringLiteral("ct"), "1.2.840.10008.5.1.4.1.1.2", QStringLiteral("CT")},
        {QStringLiteral("CT"), "1.2.840.10008.5.1.4.1.1.2", QStringLiteral("CT")},
        {QStringLiteral("MR"), "1.2.840.10008.5.1.4.1.1.7", QStringLiteral("MR")},
        {QStringLiteral("XA"), "1.2.840.10008.5.1.4.1.1.7", QStringLiteral("XA")},
        {QStringLiteral("XRF"), "1.2.840.10008.5.1.4.1.1.7", QStringLiteral("XRF")},
        {QStringLiteral("US"), "1.2.840.10008.5.1.4.1.1.7", QStringLiteral("US")},
        {QString(), "1.2.840.10008.5.1.4.1.1.7", QStringLiteral("OT")},
    };
    QStringList files;
    for (int i = 0; i < cases.size(); ++i) {
        // The number is padded to five digits, so the first file is IMG_00001.dcm.
        const QString file = folder + QStringLiteral("/IMG_%1.dcm").arg(i + 1, 5, 10, QLatin1Char('0'));
        // 400 and 40 are the window width and centre, and 1.25 is the slice thickness. The empty
        // strings at the end stand for an unknown patient and study, for which the writer fills in
        // the defaults checked further down.
        ASSERT_TRUE(DicomImageConverter::saveAsRawDicomFile(
            kPixels, 2, 2, 400, 40, kPosition, kOrientation, kSpacing, 1.25, cases[i].modality, file, series,
            4321, i + 1, QStringLiteral("[截图] 肺窗"), QString(), QString(), QString(), QString()));
        files << file;
    }
    // A raw CT frame of a known source, and a capture.
    DicomImageConverter::SourceAttributes source;
    // Each field gets a value of its own, so that two attributes written into each other's place
    // would be noticed. The Chinese texts also exercise the character set.
    source.patientName = QStringLiteral("王^小明");
    source.patientId = QStringLiteral("PID-7");
    source.patientBirthDate = QStringLiteral("19750304");
    source.patientSex = QStringLiteral("F");
    source.studyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.2.1125.1");
    source.studyDate = QStringLiteral("20240105");
    source.studyTime = QStringLiteral("083000");
    source.studyId = QStringLiteral("S17");
    source.accessionNumber = QStringLiteral("ACC9");
    source.studyDescription = QStringLiteral("胸部增强");
    source.frameOfReferenceUID = QStringLiteral("1.2.826.0.1.3680043.2.1125.2");
    const QString sourced = folder + QStringLiteral("/sourced.dcm");
    QString writtenUid;
    // This overload takes the source attributes as one object and hands back the SOP Instance UID
    // it wrote. The slice thickness of 0 stands for unknown and must come out as an empty value.
    ASSERT_TRUE(DicomImageConverter::saveAsRawDicomFile(
        kPixels, 2, 2, 400, 40, kPosition, kOrientation, kSpacing, 0, QStringLiteral("CT"), sourced, series,
        4321, 8, QStringLiteral("[MPR] 冠状"), source, &writtenUid));
    QImage capture(3, 2, QImage::Format_RGB32); // scan lines padded to 12 bytes
    capture.fill(QColor(10, 20, 30));
    // The odd pixel is the last one in reading order, so padding bytes copied by mistake or a
    // swapped colour order would change the expected bytes.
    capture.setPixelColor(2, 1, QColor(200, 100, 50));
    const QString captureFile = folder + QStringLiteral("/capture.dcm");
    ASSERT_TRUE(DicomImageConverter::saveAsSecondaryCaptureFile(capture, captureFile, series, 4321, 9,
                                                                QStringLiteral("[截图] 截图"), QString(),
                                                                QString(), QString(), QString()));

    // Valid files: the toolkit's own test and the IOD validator without errors; no temporary
    // file left beside them.
    const QStringList all = files + QStringList{sourced, captureFile};
    for (const QString& file : all) {
        // dcmftest prints "yes:" before the name of a file it recognises as DICOM.
        const ToolResult test = runTool(QStringLiteral("dcmftest"), {file});
        EXPECT_TRUE(test.output.startsWith("yes:")) << test.output.constData();
        // A validator that did not run also adds a line to this list, so it cannot pass as a valid
        // file.
        EXPECT_EQ(dciodvfyErrors(file), QStringList()) << file.toStdString();
    }
    // The writer must leave no *.part file behind after a successful save.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());

    // Pixel data bytes, low byte first; the capture packs 3 x 2 pixels into 18 bytes.
    EXPECT_EQ(pixelBytes(files.first()), QStringLiteral("01 00 ff ff 00 01 ff 7f"));
    // Five pixels of 10, 20, 30 (0a 14 1e) and a last one of 200, 100, 50 (c8 64 32). Each row
    // gives 9 bytes, without the padding the image has in memory.
    EXPECT_EQ(pixelBytes(captureFile),
              QStringLiteral("0a 14 1e 0a 14 1e 0a 14 1e 0a 14 1e 0a 14 1e c8 64 32"));

    const QJsonObject read = readWithPydicom(all);
    for (int i = 0; i < cases.size(); ++i) {
        // Names the modality in a failure message, since the checks below are the same for each
        // row.
        SCOPED_TRACE(cases[i].modality.toStdString());
        const QJsonObject file = read.value(files[i]).toObject();
        EXPECT_EQ(file.value(QStringLiteral("SOPClassUID")).toString(), QLatin1String(cases[i].sopClass));
        EXPECT_EQ(file.value(QStringLiteral("Modality")).toString(), cases[i].writtenModality);
        // Implicit VR Little Endian for raw frames; the capture further down is written as
        // Explicit VR Little Endian.
        EXPECT_EQ(file.value(QStringLiteral("TransferSyntaxUID")).toString(),
                  QStringLiteral("1.2.840.10008.1.2"));
        // ISO_IR 192 declares UTF-8, which the Chinese series description needs in order to read
        // back correctly.
        EXPECT_EQ(file.value(QStringLiteral("SpecificCharacterSet")).toString(),
                  QStringLiteral("ISO_IR 192"));
        EXPECT_EQ(file.value(QStringLiteral("SeriesDescription")).toString(), QStringLiteral("[截图] 肺窗"));
        EXPECT_EQ(file.value(QStringLiteral("ImagePositionPatient")).toString(), kPosition);
        EXPECT_EQ(file.value(QStringLiteral("ImageOrientationPatient")).toString(), kOrientation);
        EXPECT_EQ(file.value(QStringLiteral("PixelSpacing")).toString(), kSpacing);
        // Numbers are written as text with a fixed count of decimals: four for the thickness and
        // two for the window.
        EXPECT_EQ(file.value(QStringLiteral("SliceThickness")).toString(), QStringLiteral("1.2500"));
        EXPECT_EQ(file.value(QStringLiteral("WindowWidth")).toString(), QStringLiteral("400.00"));
        EXPECT_EQ(file.value(QStringLiteral("WindowCenter")).toString(), QStringLiteral("40.00"));
        // From here to the study description, the values are the writer's defaults for the empty
        // strings passed in.
        EXPECT_EQ(file.value(QStringLiteral("PatientName")).toString(), QStringLiteral("DERIVED_SERIES"));
        EXPECT_EQ(file.value(QStringLiteral("PatientID")).toString(), QStringLiteral("DERIVED_PATIENT"));
        EXPECT_EQ(file.value(QStringLiteral("PatientSex")).toString(), QStringLiteral("O"));
        EXPECT_EQ(file.value(QStringLiteral("StudyDescription")).toString(),
                  QStringLiteral("Derived Image Study"));
        EXPECT_EQ(file.value(QStringLiteral("InstanceNumber")).toString(), QString::number(i + 1));
        EXPECT_EQ(file.value(QStringLiteral("SeriesInstanceUID")).toString(), series);
        // No study UID was given, so a new one under the 2.25 root is generated.
        EXPECT_TRUE(
            file.value(QStringLiteral("StudyInstanceUID")).toString().startsWith(QLatin1String("2.25.")));
        // The -1 shows that the samples are declared signed; read as unsigned it would be 65535.
        EXPECT_EQ(file.value(QStringLiteral("pixels")).toVariant().toList(),
                  (QVariantList{1, -1, 256, 32767}));
    }
    // Frames written one by one into one series share a frame of reference.
    EXPECT_EQ(read.value(files[0]).toObject().value(QStringLiteral("FrameOfReferenceUID")).toString(),
              DicomImageConverter::frameOfReferenceUID(series));
    const QJsonObject ct = read.value(files[1]).toObject();
    // Intercept 0 and slope 1 mean the stored numbers already are the CT values, with no rescaling
    // on reading.
    EXPECT_EQ(ct.value(QStringLiteral("RescaleIntercept")).toString(), QStringLiteral("0"));
    EXPECT_EQ(ct.value(QStringLiteral("RescaleSlope")).toString(), QStringLiteral("1"));

    const QJsonObject fromSource = read.value(sourced).toObject();
    EXPECT_EQ(fromSource.value(QStringLiteral("PatientName")).toString(), QStringLiteral("王^小明"));
    EXPECT_EQ(fromSource.value(QStringLiteral("PatientID")).toString(), QStringLiteral("PID-7"));
    EXPECT_EQ(fromSource.value(QStringLiteral("PatientBirthDate")).toString(), QStringLiteral("19750304"));
    EXPECT_EQ(fromSource.value(QStringLiteral("PatientSex")).toString(), QStringLiteral("F"));
    EXPECT_EQ(fromSource.value(QStringLiteral("StudyInstanceUID")).toString(), source.studyInstanceUID);
    EXPECT_EQ(fromSource.value(QStringLiteral("StudyDate")).toString(), QStringLiteral("20240105"));
    EXPECT_EQ(fromSource.value(QStringLiteral("StudyID")).toString(), QStringLiteral("S17"));
    EXPECT_EQ(fromSource.value(QStringLiteral("AccessionNumber")).toString(), QStringLiteral("ACC9"));
    EXPECT_EQ(fromSource.value(QStringLiteral("StudyDescription")).toString(), QStringLiteral("胸部增强"));
    EXPECT_EQ(fromSource.value(QStringLiteral("FrameOfReferenceUID")).toString(), source.frameOfReferenceUID);
    // The UID handed back by the writer must be the one in the file, as a caller may use it to
    // refer to the new image.
    EXPECT_EQ(fromSource.value(QStringLiteral("SOPInstanceUID")).toString(), writtenUid);
    EXPECT_EQ(fromSource.value(QStringLiteral("SliceThickness")).toString(), QString()); // type 2: empty

    const QJsonObject screen = read.value(captureFile).toObject();
    EXPECT_EQ(screen.value(QStringLiteral("SOPClassUID")).toString(),
              QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_EQ(screen.value(QStringLiteral("Modality")).toString(), QStringLiteral("OT"));
    EXPECT_EQ(screen.value(QStringLiteral("TransferSyntaxUID")).toString(),
              QStringLiteral("1.2.840.10008.1.2.1"));
    // Captures have default identity texts of their own, different from those of raw frames.
    EXPECT_EQ(screen.value(QStringLiteral("PatientName")).toString(), QStringLiteral("SCREENSHOT"));
    EXPECT_EQ(screen.value(QStringLiteral("PatientID")).toString(), QStringLiteral("SCREENSHOT_PATIENT"));
    EXPECT_EQ(screen.value(QStringLiteral("StudyDescription")).toString(),
              QStringLiteral("Screenshot Study"));

    // The identity of the sourced file reads back as the source attributes of a next derivation.
    bool ok = false;
    const DicomImageConverter::SourceAttributes again =
        DicomImageConverter::readSourceAttributes(sourced, &ok);
    // Stops here if reading failed, since the fields compared below would then mean nothing.
    ASSERT_TRUE(ok);
    EXPECT_EQ(again.patientName, source.patientName);
    EXPECT_EQ(again.studyDescription, source.studyDescription);
    EXPECT_EQ(again.frameOfReferenceUID, source.frameOfReferenceUID);
}

// Checks both forms of generated UID for syntax, repetition and length. DICOM allows at most 64
// characters and forbids leading zeros in a component, which is why the patterns spell out the
// first digit.
TEST(DicomImageConverter, UidsAreWellFormedAndNeverRepeat)
{
    // 2.25 is the root for UIDs made from a UUID. A 128-bit number has at most 39 decimal digits,
    // hence one digit and up to 38 more.
    const QRegularExpression uuidForm(QStringLiteral("^2\\.25\\.[1-9][0-9]{0,38}$"));
    // With a root given, the UID is the root, a component of 13 digits and a last component of up
    // to five digits, where a lone 0 is allowed but 07 is not.
    const QRegularExpression timedForm(QStringLiteral("^1\\.2\\.3\\.[0-9]{13}\\.(0|[1-9][0-9]{0,4})$"));
    QSet<QString> seen;
    for (int i = 0; i < 10000; ++i) {
        const QString uuid = DicomImageConverter::generateUID();
        const QString timed = DicomImageConverter::generateUID(QStringLiteral("1.2.3"));
        ASSERT_TRUE(uuidForm.match(uuid).hasMatch()) << uuid.toStdString();
        ASSERT_TRUE(timedForm.match(timed).hasMatch()) << timed.toStdString();
        seen << uuid << timed;
    }
    // The set drops duplicates, so a single repeat among the 2 x 10000 UIDs would make it smaller.
    EXPECT_EQ(seen.size(), 20000);
    const QString longRoot = QString(70, QLatin1Char('1'));
    // A root of 70 characters is cut to its first 64, the longest UID allowed.
    EXPECT_EQ(DicomImageConverter::generateUID(longRoot), longRoot.left(64));
}

// Each refused call must return false, leave no file and write its own log line, so the failures
// are all provoked first and the log is read once afterwards. The same path is then used for a
// successful save and an overwrite.
TEST(DicomImageConverter, RefusesBadInputAndUnwritableFoldersWithTheirLogLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.dcm"));
    // Fixes every argument except the pixels, the size and the path, so each call below shows just
    // what is wrong with it.
    auto raw = [&](const QList<short>& pixels, int w, int h, const QString& path) {
        return DicomImageConverter::saveAsRawDicomFile(
            pixels, w, h, 400, 40, QString(), QString(), QString(), 0, QStringLiteral("CT"), path,
            QStringLiteral("1.2.3"), 1, 1, QString(), QString(), QString(), QString(), QString());
    };
    EXPECT_FALSE(raw({}, 2, 2, file));
    // Four values cannot fill 3 x 2 pixels; the log line checked below reports 6 expected and 4
    // present.
    EXPECT_FALSE(raw(kPixels, 3, 2, file));
    EXPECT_FALSE(DicomImageConverter::saveAsSecondaryCaptureFile(QImage(), file, QStringLiteral("1.2.3"), 1,
                                                                 1, QString(), QString(), QString(),
                                                                 QString(), QString()));
    // A folder below a plain file cannot be made; /proc takes no new files, even from root.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // Only the existence of this file matters: it stands where the writer would need a folder.
    plain.close();
    EXPECT_FALSE(raw(kPixels, 2, 2, dir.filePath(QStringLiteral("plain/sub/b.dcm"))));
    EXPECT_FALSE(raw(kPixels, 2, 2, QStringLiteral("/proc/zerova-staging.dcm")));
    // The three calls refused for their input all named this path, and none may have created it.
    EXPECT_FALSE(QFile::exists(file));

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[DicomImageConverter] 无效的像素数据或尺寸")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DicomImageConverter] 像素数据大小不匹配: 期望6, 实际4")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DicomImageConverter] 图像为空，无法转换")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DicomImageConverter] 无法创建目录: ") +
                             dir.filePath(QStringLiteral("plain/sub"))));
    // The text is matched up to the label before the error, as the reason after it comes from
    // elsewhere and is left open.
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DicomImageConverter] 原始数据DICOM保存失败: /proc/zerova-staging.dcm, 错误: ")));

    // Writing over an existing file replaces it whole.
    ASSERT_TRUE(raw(kPixels, 2, 2, file));
    // Read inside a lambda so that the file is closed again before it is overwritten.
    const QByteArray first = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ASSERT_TRUE(raw({7, 7, 7, 7}, 2, 2, file));
    // Each 7 is the word 0007, low byte first; a trace of the first image's values here would mean
    // the old file was not replaced.
    EXPECT_EQ(pixelBytes(file), QStringLiteral("07 00 07 00 07 00 07 00"));
    EXPECT_NE(first.size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
}
