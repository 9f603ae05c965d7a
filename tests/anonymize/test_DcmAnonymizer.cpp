// The anonymisation engine on real files: the four levels over a fixture that holds every
// identifying attribute of the confidentiality profile at three depths (judged with dcmdump),
// rule edge cases, protected tags by number, character sets, custom rules files and DICOM
// detection.
#include "AnonymizeTestSupport.h"

#include "BatchAnonymizeWorker.h"
#include "ConfidentialityProfileTable.h"
#include "DcmAnonymizer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace zerova::test;

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// One line of a dcmdump listing: depth (indentation), tag text "(gggg,eeee)" and the line.
struct DumpLine {
    int depth;
    QString tag;
    QString text;
    QString value; // the text between [ and ], when there is one
};

QList<DumpLine> parseDump(const QByteArray& dump, bool withMeta = false)
{
    static const QRegularExpression line(QStringLiteral("^( *)(\\([0-9a-f]{4},[0-9a-f]{4}\\))"));
    static const QRegularExpression value(QStringLiteral("\\[([^\\]]*)\\]"));
    QList<DumpLine> lines;
    for (const QByteArray& raw : dump.split('\n')) {
        const QString text = QString::fromLatin1(raw);
        const auto match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString tag = match.captured(2);
        if (!withMeta && tag.startsWith(QLatin1String("(0002,")))
            continue;
        // Delimiters and length notes depend on how the writer encoded sequences, not on content.
        if (tag == QLatin1String("(fffe,e00d)") || tag == QLatin1String("(fffe,e0dd)"))
            continue;
        static const QRegularExpression lengthNote(QStringLiteral("with (explicit|undefined) length|#.*$"));
        QString content = text;
        content.remove(lengthNote);
        const auto v = value.match(text);
        lines.append({int(match.captured(1).size() / 2), tag, content.trimmed(), v.hasMatch() ? v.captured(1) : QString()});
    }
    return lines;
}

QByteArray dumpOf(const QString& path)
{
    return runTool(QStringLiteral("dcmdump"), {QStringLiteral("+L"), QStringLiteral("-q"), path});
}

QString expectedValue(const QString& action, const QByteArray& current)
{
    if (action == QLatin1String("OBSCURE_YEAR"))
        return current.size() >= 4 ? QString::fromLatin1(current.left(4)) + QStringLiteral("0101") : QString();
    return action;
}

// A JPEG-lossless file still in its syntax whose pixels, decompressed, equal the reference's.
void expectCompressedPixelsIntact(const QString& jpeg, const QString& reference)
{
    EXPECT_EQ(readValue(jpeg, DCM_TransferSyntaxUID), "1.2.840.10008.1.2.4.70");
    const QString decoded = jpeg + QStringLiteral(".raw");
    runTool(QStringLiteral("dcmdjpeg"), {jpeg, decoded});
    ASSERT_TRUE(QFileInfo::exists(decoded));
    EXPECT_EQ(readValue(decoded, DCM_PixelData), readValue(reference, DCM_PixelData));
    QFile::remove(decoded);
}

class ProfileFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        source = freshFolder(QStringLiteral("profile_fixture"));
        ASSERT_TRUE(makeProfileFixture(source));
        QFile file(source + QStringLiteral("/markers.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue& v : root.value(QStringLiteral("markers")).toArray())
            markers << v.toString();
        for (const QJsonValue& v : root.value(QStringLiteral("uids")).toArray())
            uids << v.toString();
        ASSERT_GT(markers.size(), 400); // about 150 attributes at three depths
    }

    // A copy of the fixture's DICOM files in a folder of its own.
    static QString copyFixture(const QString& name)
    {
        const QString folder = freshFolder(name);
        for (const QString& file : QDir(source).entryList({QStringLiteral("*.dcm")}, QDir::Files))
            EXPECT_TRUE(QFile::copy(source + QLatin1Char('/') + file, folder + QLatin1Char('/') + file));
        return folder;
    }

    static QString source;
    static QStringList markers;
    static QStringList uids;
};
QString ProfileFixture::source;
QStringList ProfileFixture::markers;
QStringList ProfileFixture::uids;

const QStringList kFixtureFiles = {QStringLiteral("ct_a.dcm"), QStringLiteral("ct_b.dcm"), QStringLiteral("ct_gb.dcm"),
                                   QStringLiteral("ct_jpeg.dcm")};

} // namespace

// Levels 0, 1 and 3 (without custom rules) change exactly the top-level elements of their
// tables, nothing else at any depth, and never add or remove an element.
TEST_F(ProfileFixture, RuleLevelsChangeExactlyTheirTables)
{
    for (int level : {0, 1, 3}) {
        SCOPED_TRACE(level);
        const QString folder = copyFixture(QStringLiteral("rules_level_%1").arg(level));
        DcmAnonymizer anonymizer(level);
        const auto result = anonymizer.anonymizeDirectory(folder, false);
        EXPECT_EQ(result.success, 4);
        EXPECT_EQ(result.failed, 0);
        const AnonRuleMap rules = anonymizer.getRules();
        EXPECT_EQ(rules.size(), level == 1 ? 35 : 17);
        QSet<QString> ruled;
        for (auto it = rules.constBegin(); it != rules.constEnd(); ++it)
            ruled.insert(it.key().toLower());
        for (const QString& name : kFixtureFiles) {
            SCOPED_TRACE(name.toStdString());
            const QString before = source + QLatin1Char('/') + name;
            const QString after = folder + QLatin1Char('/') + name;
            const QList<DumpLine> in = parseDump(dumpOf(before));
            const QList<DumpLine> out = parseDump(dumpOf(after));
            ASSERT_EQ(in.size(), out.size());
            for (int i = 0; i < in.size(); ++i) {
                ASSERT_EQ(in[i].tag, out[i].tag);
                if (in[i].text != out[i].text) {
                    EXPECT_EQ(in[i].depth, 0) << out[i].text.toStdString();
                    EXPECT_TRUE(ruled.contains(in[i].tag)) << out[i].text.toStdString();
                }
            }
            for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
                const qint64 number = DcmAnonymizer::tagNumber(it.key());
                const DcmTagKey key(quint16(number >> 16), quint16(number & 0xFFFF));
                bool present = false;
                const QByteArray original = readValue(before, key, &present);
                if (!present || it.key() == QLatin1String("(0008,0096)") || it.key() == QLatin1String("(0008,1049)")
                    || it.key() == QLatin1String("(0008,1062)") || it.key() == QLatin1String("(0008,1072)"))
                    continue; // absent, or a sequence: left as it is (checked by the dump above)
                EXPECT_EQ(QString::fromUtf8(readValue(after, key)), expectedValue(it.value(), original))
                    << it.key().toStdString();
            }
        }
        // Compressed data keeps its transfer syntax and, decompressed, its pixels.
        expectCompressedPixelsIntact(folder + QStringLiteral("/ct_jpeg.dcm"), source + QStringLiteral("/ct_a.dcm"));
    }
}

// Level 2 leaves no marker, no original instance UID and no private element at any depth, keeps
// references between the files consistent, and keeps compressed pixel data intact.
TEST_F(ProfileFixture, FullLevelRemovesEveryIdentifierAtEveryDepth)
{
    const QString folder = copyFixture(QStringLiteral("full_level"));
    DcmAnonymizer anonymizer(2);
    const auto result = anonymizer.anonymizeDirectory(folder, false);
    EXPECT_EQ(result.success, 4);
    EXPECT_EQ(result.failed, 0);

    QSet<QString> textMarkers;
    QSet<QString> valueMarkers;
    for (const QString& marker : markers)
        (marker.startsWith(QLatin1String("MK")) ? textMarkers : valueMarkers).insert(marker);
    for (const QString& name : kFixtureFiles) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray dump = dumpOf(folder + QLatin1Char('/') + name);
        ASSERT_FALSE(dump.isEmpty());
        for (const QString& marker : textMarkers)
            EXPECT_FALSE(dump.contains(marker.toLatin1())) << marker.toStdString();
        for (const QString& uid : uids)
            EXPECT_FALSE(dump.contains(uid.toLatin1())) << uid.toStdString();
        EXPECT_FALSE(dump.contains("1.2.826.0.1.3680043.8.498")); // the fixture's UID root
        for (const DumpLine& line : parseDump(dump, true)) {
            bool ok = false;
            const uint group = line.tag.mid(1, 4).toUInt(&ok, 16);
            EXPECT_TRUE(ok && (group & 1u) == 0) << line.text.toStdString();
            for (const QString& part : line.value.split(QLatin1Char('\\')))
                EXPECT_FALSE(valueMarkers.contains(part)) << line.text.toStdString();
            if (line.text.contains(QLatin1String(" DA [")) && !line.value.isEmpty())
                EXPECT_TRUE(line.value.endsWith(QLatin1String("0101"))) << line.text.toStdString();
        }
        EXPECT_EQ(readValue(folder + QLatin1Char('/') + name, DCM_PatientIdentityRemoved), "YES");
        EXPECT_FALSE(readValue(folder + QLatin1Char('/') + name, DCM_DeidentificationMethod).isEmpty());
        EXPECT_EQ(readValue(folder + QLatin1Char('/') + name, DCM_MediaStorageSOPInstanceUID),
                  readValue(folder + QLatin1Char('/') + name, DCM_SOPInstanceUID));
    }
    const QString a = folder + QStringLiteral("/ct_a.dcm");
    const QString b = folder + QStringLiteral("/ct_b.dcm");
    const QString jpeg = folder + QStringLiteral("/ct_jpeg.dcm");
    EXPECT_EQ(readValue(a, DCM_StudyInstanceUID), readValue(b, DCM_StudyInstanceUID));
    EXPECT_EQ(readValue(a, DCM_SeriesInstanceUID), readValue(b, DCM_SeriesInstanceUID));
    EXPECT_EQ(readValue(a, DCM_FrameOfReferenceUID), readValue(b, DCM_FrameOfReferenceUID));
    EXPECT_NE(readValue(a, DCM_SOPInstanceUID), readValue(b, DCM_SOPInstanceUID));
    // ct_b's reference to ct_a follows ct_a's new UID; the compressed copy of ct_a gets the same.
    const QByteArray bDump = dumpOf(b);
    EXPECT_TRUE(bDump.contains("[" + readValue(a, DCM_SOPInstanceUID) + "]"));
    EXPECT_EQ(readValue(jpeg, DCM_SOPInstanceUID), readValue(a, DCM_SOPInstanceUID));
    // Classes stay.
    EXPECT_EQ(readValue(a, DCM_SOPClassUID), "1.2.840.10008.5.1.4.1.1.2");

    expectCompressedPixelsIntact(jpeg, source + QStringLiteral("/ct_a.dcm"));
}

// Level 2 against a fixture made from the whole data dictionary (not from the code's tables):
// after the run no planted text, date, time or instance UID is left at any depth, in UN or
// private elements or in the meta header, except in the attributes kept on purpose below.
TEST_F(ProfileFixture, FullLevelLeavesNothingOfTheWholeDictionary)
{
    // Free-text attributes the profile keeps (none is listed in Table E.1-1, so the profile
    // retains them) and that this system keeps on purpose, with why.
    const QSet<QString> kept = {
        // Coded concepts (Code Sequence Macro): terms of coding schemes, not of persons.
        QStringLiteral("CodeValue"), QStringLiteral("CodingSchemeDesignator"), QStringLiteral("CodingSchemeVersion"),
        QStringLiteral("CodeMeaning"), QStringLiteral("LongCodeValue"), QStringLiteral("URNCodeValue"),
        QStringLiteral("MappingResourceName"),
        // Equipment make, model and software (General Equipment), not the device's identity.
        QStringLiteral("Manufacturer"), QStringLiteral("ManufacturerModelName"), QStringLiteral("SoftwareVersions"),
        QStringLiteral("SecondaryCaptureDeviceManufacturer"),
        QStringLiteral("SecondaryCaptureDeviceManufacturerModelName"),
        QStringLiteral("SecondaryCaptureDeviceSoftwareVersions"),
        // Acquisition technique names that reading the images needs.
        QStringLiteral("SequenceName"), QStringLiteral("PulseSequenceName"), QStringLiteral("ConvolutionKernel"),
        QStringLiteral("FilterType"), QStringLiteral("CollimatorGridName"), QStringLiteral("ReceiveCoilName"),
        QStringLiteral("TransmitCoilName"), QStringLiteral("Radiopharmaceutical"), QStringLiteral("ContrastBolusRoute"),
        QStringLiteral("ReconstructionMethod"), QStringLiteral("EnergyWindowName"),
        // Image geometry and display explanations, multi-frame organisation.
        QStringLiteral("PositionReferenceIndicator"), QStringLiteral("StackID"),
        QStringLiteral("DimensionIndexPrivateCreator"), QStringLiteral("FunctionalGroupPrivateCreator"),
        QStringLiteral("DimensionDescriptionLabel"), QStringLiteral("RescaleType"),
        QStringLiteral("WindowCenterWidthExplanation"), QStringLiteral("LUTExplanation"),
        // Segmentation labels (what was segmented).
        QStringLiteral("SegmentLabel"), QStringLiteral("SegmentAlgorithmName"),
        // The de-identification record itself (written by the run at the top level).
        QStringLiteral("DeidentificationMethod"),
    };
    const QString dictionary = source + QStringLiteral("/dictionary");
    QFile plantedFile(dictionary + QStringLiteral("/markers.json"));
    ASSERT_TRUE(plantedFile.open(QIODevice::ReadOnly));
    const QJsonObject planted = QJsonDocument::fromJson(plantedFile.readAll()).object();
    ASSERT_GT(planted.size(), 700); // every text and instance-UID attribute of the dictionary
    QSet<QString> plantedKeywords;
    for (auto it = planted.constBegin(); it != planted.constEnd(); ++it)
        plantedKeywords.insert(it.value().toString());
    for (const QString& keyword : kept)
        EXPECT_TRUE(plantedKeywords.contains(keyword)) << "kept list names an unknown attribute " << keyword.toStdString();
    // Attributes a level-2 run once let through.
    for (const char* keyword : {"StationAETitle", "SecondaryCaptureDeviceID", "ImagePresentationComments",
                                "ScheduledProcedureStepID", "TextString", "ContrastBolusAgent", "HumanPerformerName",
                                "HumanPerformerOrganization"})
        EXPECT_TRUE(plantedKeywords.contains(QString::fromLatin1(keyword))) << keyword;

    const QString folder = freshFolder(QStringLiteral("whole_dictionary"));
    const QString file = folder + QStringLiteral("/ct_all.dcm");
    ASSERT_TRUE(QFile::copy(dictionary + QStringLiteral("/ct_all.dcm"), file));
    const QByteArray before = bytesOf(file);
    ASSERT_TRUE(before.contains("QZUNNAME") && before.contains("QZSENDINGAE") && before.contains("19870623"));
    DcmAnonymizer anonymizer(2);
    ASSERT_TRUE(anonymizer.anonymizeFile(file));

    const QByteArray after = bytesOf(file);
    static const QRegularExpression marker(QStringLiteral("QZ[0-9]{5}"));
    QSet<QString> survivors;
    for (auto match = marker.globalMatch(QString::fromLatin1(after)); match.hasNext();) {
        const QString found = match.next().captured(0);
        const QString keyword = planted.value(found).toString();
        if (!kept.contains(keyword))
            survivors.insert(keyword);
    }
    EXPECT_TRUE(survivors.isEmpty()) << QStringList(survivors.values()).join(QLatin1Char(' ')).toStdString();
    for (const char* text : {"QZUN", "QZPRIVATE", "QZSOURCEAE", "QZSENDINGAE", "QZRECEIVINGAE", "1.2.999.5.",
                             "1.2.826.0.1.3680043.8.498"})
        EXPECT_FALSE(after.contains(text)) << text;
    for (const DumpLine& line : parseDump(dumpOf(file), true)) {
        if (line.value.isEmpty())
            continue;
        if (line.text.contains(QLatin1String(" DA [")))
            EXPECT_EQ(line.value, QStringLiteral("19870101")) << line.text.toStdString();
        if (line.text.contains(QLatin1String(" DT [")))
            EXPECT_EQ(line.value.left(8), QStringLiteral("19870101")) << line.text.toStdString();
        // Times are cleared, as the report says; only one the profile keeps with a value (its
        // action D alone) holds the dummy time.
        if (line.text.contains(QLatin1String(" TM ["))) {
            const quint32 tag = line.tag.mid(1, 4).toUInt(nullptr, 16) << 16 | line.tag.mid(6, 4).toUInt(nullptr, 16);
            const ProfileRow* row = findProfileRow(tag);
            EXPECT_TRUE(row && row->action == ProfileAction::Dummy) << line.text.toStdString();
            EXPECT_EQ(line.value, QStringLiteral("000000")) << line.text.toStdString();
        }
        EXPECT_FALSE(line.text.contains(QLatin1String(" UN "))) << line.text.toStdString();
    }
    EXPECT_EQ(readValue(file, DCM_PixelData), readValue(dictionary + QStringLiteral("/ct_all.dcm"), DCM_PixelData));
}

// A replacement outside ASCII converts the data set to UTF-8 first: pydicom reads it back as
// written, and the other texts of a GB18030 file keep their characters.
TEST_F(ProfileFixture, NonAsciiReplacementConvertsTheCharacterSet)
{
    const QString folder = copyFixture(QStringLiteral("non_ascii"));
    DcmAnonymizer anonymizer(3);
    anonymizer.applyCustomRules({{QStringLiteral("(0010,0010)"), QStringLiteral("张三")}});
    for (const QString& name : {QStringLiteral("ct_b.dcm"), QStringLiteral("ct_gb.dcm")})
        EXPECT_TRUE(anonymizer.anonymizeFile(folder + QLatin1Char('/') + name));
    const QByteArray script =
        "import json,sys,pydicom\n"
        "out={}\n"
        "for p in sys.argv[1:]:\n"
        "    d=pydicom.dcmread(p)\n"
        "    out[p.split('/')[-1]]=[str(d.PatientName), d.get('SeriesDescription',''), d.SpecificCharacterSet]\n"
        "print(json.dumps(out))\n";
    const QByteArray output = runTool(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral("-c"), QString::fromUtf8(script), folder + QStringLiteral("/ct_b.dcm"),
                                       folder + QStringLiteral("/ct_gb.dcm")});
    const QJsonObject read = QJsonDocument::fromJson(output).object();
    ASSERT_EQ(read.size(), 2) << output.toStdString();
    EXPECT_EQ(read.value(QStringLiteral("ct_b.dcm")).toArray().at(0).toString(), QStringLiteral("张三"));
    EXPECT_EQ(read.value(QStringLiteral("ct_b.dcm")).toArray().at(2).toString(), QStringLiteral("ISO_IR 192"));
    const QJsonArray gb = read.value(QStringLiteral("ct_gb.dcm")).toArray();
    EXPECT_EQ(gb.at(0).toString(), QStringLiteral("张三"));
    EXPECT_EQ(gb.at(1).toString(), QStringLiteral("胸部"));
    EXPECT_EQ(gb.at(2).toString(), QStringLiteral("ISO_IR 192"));
}

// Dates under OBSCURE_YEAR, nothing-to-do files left untouched (same inode, same bytes), and
// replacements that are always written.
TEST(DcmAnonymizerRules, DatesAndUnchangedFiles)
{
    const QString folder = freshFolder(QStringLiteral("rule_edges"));
    // Already anonymous for every basic rule.
    const TagValues anonymous = {{DCM_PatientName, "ANONYMOUS"},       {DCM_PatientID, ""},
                                 {DCM_InstitutionName, "ANONYMOUS_HOSPITAL"}, {DCM_ReferringPhysicianName, "DR_ANONYMOUS"},
                                 {DCM_PerformingPhysicianName, "DR_ANONYMOUS"}, {DCM_PatientSex, ""}};
    struct Case {
        const char* tag;
        QByteArray before;
        QByteArray after;
        bool rewritten;
    };
    const Case cases[] = {
        {"(0008,0020)", "2023", "20230101", true},     {"(0008,0020)", "20230517", "20230101", true},
        {"(0008,0020)", "202", "", true},              {"(0008,0020)", "", "", false},
        {"(0008,0020)", "20230101", "20230101", false}, {"(0008,002A)", "20230517101112", "20230101", true},
        {"(0008,0020)", "2023", "2023", false}, // no rule for the date: nothing to do at all
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.before.toStdString());
        const qint64 number = DcmAnonymizer::tagNumber(QString::fromLatin1(c.tag));
        const DcmTagKey key(quint16(number >> 16), quint16(number & 0xFFFF));
        const QString path = folder + QStringLiteral("/f%1.dcm").arg(++n);
        TagValues values = anonymous;
        values.append({key, c.before});
        ASSERT_TRUE(writeCtFile(path, QStringLiteral("1.2.3.4.%1").arg(n), values));
        const QByteArray bytes = bytesOf(path);
        const ino_t inode = inodeOf(path);
        DcmAnonymizer anonymizer(3);
        if (n < int(std::size(cases)))
            anonymizer.applyCustomRules({{QString::fromLatin1(c.tag), QStringLiteral("OBSCURE_YEAR")}});
        EXPECT_TRUE(anonymizer.anonymizeFile(path));
        EXPECT_EQ(readValue(path, key), c.after);
        EXPECT_EQ(inodeOf(path) != inode, c.rewritten);
        if (!c.rewritten)
            EXPECT_EQ(bytesOf(path), bytes);
        EXPECT_EQ(anonymizer.getSuccessFiles(), 1);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".dcmanon_tmp")));
    }

    // A custom replacement equal to the current value is still written.
    const QString same = folder + QStringLiteral("/same.dcm");
    TagValues values = anonymous;
    values.append({DCM_PatientID, "X1"});
    ASSERT_TRUE(writeCtFile(same, QStringLiteral("1.2.3.5"), values));
    const ino_t inode = inodeOf(same);
    DcmAnonymizer anonymizer(3);
    anonymizer.applyCustomRules({{QStringLiteral("(0010,0020)"), QStringLiteral("X1")}});
    EXPECT_TRUE(anonymizer.anonymizeFile(same));
    EXPECT_NE(inodeOf(same), inode);
}

// Protected tags and rule keys compare by number: no letter case lets a rule reach a UID or the
// image geometry, and a custom rule replaces the built-in rule of the same tag.
TEST(DcmAnonymizerRules, ProtectionAndRuleKeysCompareByNumber)
{
    const QString folder = freshFolder(QStringLiteral("protected"));
    const QString path = folder + QStringLiteral("/p.dcm");
    ASSERT_TRUE(writeCtFile(path, QStringLiteral("1.2.3.6"), {{DCM_SeriesDescription, "Chest"}}));
    const QByteArray study = readValue(path, DCM_StudyInstanceUID);
    DcmAnonymizer anonymizer(1);
    anonymizer.applyCustomRules({{QStringLiteral("(0020,000D)"), QString()},
                                 {QStringLiteral("(0020,000e)"), QStringLiteral("1.2")},
                                 {QStringLiteral("(0028,0010)"), QString()},
                                 {QStringLiteral("(0008,103E)"), QStringLiteral("SERIES")}});
    EXPECT_TRUE(anonymizer.anonymizeFile(path));
    EXPECT_EQ(readValue(path, DCM_StudyInstanceUID), study);
    EXPECT_EQ(readValue(path, DCM_SeriesInstanceUID), "1.2.3.6.2");
    EXPECT_EQ(readValue(path, DCM_Rows), "8");
    EXPECT_EQ(readValue(path, DCM_SeriesDescription), "SERIES");
    EXPECT_EQ(readValue(path, DCM_PatientName), "ANONYMOUS");
}

// Detection by suffix or by the preamble's "DICM", and directory runs: missing folder, a .dcm
// file that is not DICOM (a failure), links never followed out of the folder.
TEST(DcmAnonymizerFiles, DetectionAndDirectoryRuns)
{
    const QString folder = freshFolder(QStringLiteral("detect"));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    QByteArray preamble(128, '\0');
    const struct {
        QString name;
        QByteArray bytes;
        bool dicom;
    } cases[] = {
        {QStringLiteral("x.DCM"), "not dicom", true},
        {QStringLiteral("y.Dicom"), "", true},
        {QStringLiteral("plain"), preamble + "DICM", true},
        {QStringLiteral("short"), preamble.left(127) + "DICM", false},
        {QStringLiteral("other.txt"), preamble + "DICX", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DcmAnonymizer::isDicomFile(write(c.name, c.bytes)), c.dicom) << c.name.toStdString();
    EXPECT_FALSE(DcmAnonymizer::isDicomFile(folder + QStringLiteral("/missing")));

    DcmAnonymizer missing(0);
    const auto none = missing.anonymizeDirectory(folder + QStringLiteral("/nope"), true);
    EXPECT_EQ(none.success + none.failed, 0);

    const QString run = freshFolder(QStringLiteral("detect_run"));
    const QString outside = freshFolder(QStringLiteral("detect_outside"));
    ASSERT_TRUE(writeCtFile(outside + QStringLiteral("/o.dcm"), QStringLiteral("1.2.3.7")));
    const QByteArray outsideBytes = bytesOf(outside + QStringLiteral("/o.dcm"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/o.dcm"), run + QStringLiteral("/link.dcm")));
    ASSERT_TRUE(QFile::link(outside, run + QStringLiteral("/linkdir")));
    QDir().mkpath(run + QStringLiteral("/sub"));
    ASSERT_TRUE(writeCtFile(run + QStringLiteral("/sub/good.dcm"), QStringLiteral("1.2.3.8")));
    QFile bad(run + QStringLiteral("/bad.dcm"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("garbage");
    bad.close();
    DcmAnonymizer anonymizer(0);
    const auto result = anonymizer.anonymizeDirectory(run, true);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(anonymizer.getProcessedFiles(), 2);
    EXPECT_EQ(bytesOf(outside + QStringLiteral("/o.dcm")), outsideBytes);
    EXPECT_TRUE(QFileInfo(run + QStringLiteral("/link.dcm")).isSymLink());
    EXPECT_EQ(readValue(run + QStringLiteral("/sub/good.dcm"), DCM_PatientName), "ANONYMOUS");
}

// The rules file: round trip through its JSON form, and how unusable files load.
TEST(CustomAnonRules, FileRoundTripAndUnusableFiles)
{
    const QString folder = freshFolder(QStringLiteral("rules_file"));
    const QString path = folder + QStringLiteral("/deeper/custom_anon_rules.json");
    const AnonRuleMap rules = {{QStringLiteral("(0010,0010)"), QStringLiteral("张三")},
                               {QStringLiteral("(0008,0020)"), QStringLiteral("OBSCURE_YEAR")},
                               {QStringLiteral("(0010,0020)"), QString()}};
    ASSERT_TRUE(DcmAnonymizer::saveCustomRules(rules, path));
    const QByteArray text = bytesOf(path);
    EXPECT_TRUE(text.startsWith("{\n    \"base_level\": 0,\n    \"rules\": {\n        \"(0008,0020)\": \"OBSCURE_YEAR\""));
    EXPECT_TRUE(text.contains("\"version\": 1"));
    QString error;
    EXPECT_EQ(DcmAnonymizer::loadCustomRules(path, &error), rules);
    EXPECT_TRUE(error.isEmpty());

    auto writeRaw = [&](const QByteArray& bytes) {
        QFile file(folder + QStringLiteral("/raw.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    };
    const struct {
        QByteArray content;
        AnonRuleMap expected;
        bool error;
    } cases[] = {
        {R"j({"rules": {"(0010,0020)": 5, "(00G0,0010)": "X"}})j",
         {{QStringLiteral("(0010,0020)"), QString()}, {QStringLiteral("(00G0,0010)"), QStringLiteral("X")}},
         false},
        {R"j({"version": 1})j", {}, false},
        {"[1, 2]", {}, true},
        {"{\"rules\": {", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        const QString raw = writeRaw(c.content);
        EXPECT_EQ(DcmAnonymizer::loadCustomRules(raw, &error), c.expected);
        EXPECT_EQ(!error.isEmpty(), c.error);
        if (c.error)
            EXPECT_TRUE(error.contains(raw));
    }
    EXPECT_TRUE(DcmAnonymizer::loadCustomRules(folder + QStringLiteral("/missing.json"), &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    // A folder where the file should be cannot be read.
    EXPECT_TRUE(DcmAnonymizer::loadCustomRules(folder + QStringLiteral("/deeper"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // A file standing where the folder should be: saving fails and says so.
    EXPECT_FALSE(DcmAnonymizer::saveCustomRules(rules, folder + QStringLiteral("/raw.json/custom_anon_rules.json")));
}

// Loads the rules file args[0]: exit 0 when nothing was loaded and the error names the file, 1
// when rules were loaded, 2 when nothing was loaded and nothing said.
ZEROVA_TEST_CHILD(load_custom_rules)
{
    QString error;
    const AnonRuleMap rules = DcmAnonymizer::loadCustomRules(args.value(0), &error);
    if (!rules.isEmpty())
        return 1;
    return error.contains(args.value(0)) ? 0 : 2;
}

// A rules file that is no plain file of a rules file's size is refused with its error, in a
// time-limited child: a FIFO (whose open waits for a writer), a link to one, a link to an endless
// device, a file of 300 MiB; a plain rules file beside them loads.
TEST(CustomAnonRules, RulesFilesThatAreNoPlainFilesAreRefusedInATimeLimitedChild)
{
    const QString folder = freshFolder(QStringLiteral("hostile_rules"));
    const auto local = [&](const char* name) {
        return QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name));
    };
    ASSERT_TRUE(DcmAnonymizer::saveCustomRules({{QStringLiteral("(0010,0010)"), QStringLiteral("X")}},
                                               folder + QStringLiteral("/plain.json")));
    ASSERT_EQ(::mkfifo(local("pipe.json").constData(), 0600), 0);
    ASSERT_EQ(::symlink("pipe.json", local("to_pipe.json").constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", local("zero.json").constData()), 0);
    {
        QFile huge(QString::fromLocal8Bit(local("huge.json")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_GT(huge.write("{\"rules\": {\"(0010,0010)\": \""), 0);
        ASSERT_TRUE(huge.resize(300LL << 20));
    }
    const struct
    {
        const char* name;
        int expected;
    } cases[] = {
        {"plain.json", 1}, {"pipe.json", 0}, {"to_pipe.json", 0}, {"zero.json", 0}, {"huge.json", 0}};
    for (const auto& c : cases) {
        const ChildResult result =
            runChild(QStringLiteral("load_custom_rules"), {QString::fromLocal8Bit(local(c.name))}, {}, 30000);
        EXPECT_EQ(result.exitCode, c.expected) << c.name;
    }
}

// A very large rule set merges and runs: one rule per tag number whatever the letter case, and
// the merge does not rescan the rules for every custom rule (100,000 rules would not finish).
TEST(CustomAnonRules, HundredThousandRulesMergeAndApply)
{
    AnonRuleMap custom;
    for (int i = 0; i < 100000; ++i)
        custom.insert(QStringLiteral("(%1,%2)").arg(0x4000 + 2 * (i >> 16), 4, 16, QLatin1Char('0')).arg(i & 0xFFFF, 4, 16, QLatin1Char('0')),
                      QStringLiteral("X"));
    custom.insert(QStringLiteral("(0010,0020)"), QStringLiteral("PSEUDO-1"));
    custom.insert(QStringLiteral("(0008,103E)"), QStringLiteral("kept case"));
    DcmAnonymizer anonymizer(3);
    anonymizer.applyCustomRules(custom);
    EXPECT_EQ(anonymizer.getRuleCount(), 17 + 100000 + 1);

    const QString folder = freshFolder(QStringLiteral("many_rules"));
    const QString file = folder + QStringLiteral("/a.dcm");
    ASSERT_TRUE(writeCtFile(file, QStringLiteral("1.2.9.1")));
    ASSERT_TRUE(anonymizer.anonymizeFile(file));
    EXPECT_EQ(readValue(file, DCM_PatientID), "PSEUDO-1");
}

namespace {

// Runs `work` on a detached thread and waits at most `seconds`: a call that blocks (an open of a
// FIFO waiting for a writer, a read that never ends) fails the test instead of hanging it.
template <typename T>
std::optional<T> withinTime(std::function<T()> work, int seconds = 60)
{
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    std::future<T> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace

// A folder holding what is not a regular file: FIFOs (opening one for reading waits for a
// writer), a device node (a link to /dev/null where mknod is refused), a socket, links to
// devices, link loops and a link into /proc. The walk and the DICOM predicate finish, never
// follow or open them, and find exactly the DICOM files; /proc and /sys themselves are not
// walked at all.
TEST(DcmAnonymizerFiles, WalkSkipsWhatIsNotARegularFileWithoutOpeningIt)
{
    const QString folder = freshFolder(QStringLiteral("hostile"));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    ASSERT_TRUE(writeCtFile(folder + QStringLiteral("/a.dcm"), QStringLiteral("1.2.9.1")));
    ASSERT_TRUE(writeCtFile(folder + QStringLiteral("/sub/b"), QStringLiteral("1.2.9.2")));
    const auto local = [&](const QString& name) { return QFile::encodeName(folder + QLatin1Char('/') + name); };
    ASSERT_EQ(::mkfifo(local(QStringLiteral("pipe")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(local(QStringLiteral("sub/pipe.dcm")).constData(), 0600), 0);
    if (::mknod(local(QStringLiteral("null.dcm")).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        ASSERT_EQ(::symlink("/dev/null", local(QStringLiteral("null.dcm")).constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", local(QStringLiteral("zero")).constData()), 0);
    ASSERT_EQ(::symlink("/proc/kmsg", local(QStringLiteral("kmsg.dcm")).constData()), 0);
    ASSERT_EQ(::symlink("/proc", local(QStringLiteral("proc")).constData()), 0);
    ASSERT_EQ(::symlink(".", local(QStringLiteral("sub/loop")).constData()), 0);
    ASSERT_EQ(::symlink("loopB", local(QStringLiteral("loopA")).constData()), 0);
    ASSERT_EQ(::symlink("loopA", local(QStringLiteral("loopB")).constData()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = local(QStringLiteral("sock"));
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto listed = withinTime<QStringList>([folder] { return BatchAnonymizeWorker::listFiles(folder, true, true); });
    ASSERT_TRUE(listed.has_value()) << "the walk blocked";
    QStringList relative;
    for (const QString& file : *listed)
        relative << QDir(folder).relativeFilePath(file);
    relative.sort();
    EXPECT_EQ(relative, (QStringList{QStringLiteral("a.dcm"), QStringLiteral("sub/b")}));

    const auto everything = withinTime<QStringList>([folder] { return BatchAnonymizeWorker::listFiles(folder, true, false); });
    ASSERT_TRUE(everything.has_value()) << "the walk blocked";
    EXPECT_EQ(everything->size(), 2);

    for (const QString name : {QStringLiteral("pipe"), QStringLiteral("sub/pipe.dcm"), QStringLiteral("null.dcm"),
                               QStringLiteral("zero"), QStringLiteral("kmsg.dcm"), QStringLiteral("proc"),
                               QStringLiteral("sub/loop"), QStringLiteral("loopA"), QStringLiteral("sock")}) {
        const QString path = folder + QLatin1Char('/') + name;
        const auto dicom = withinTime<bool>([path] { return DcmAnonymizer::isDicomFile(path); });
        ASSERT_TRUE(dicom.has_value()) << name.toStdString() << " blocked";
        EXPECT_FALSE(*dicom) << name.toStdString();
    }
    ::close(sock);

    for (const QString root : {QStringLiteral("/proc"), QStringLiteral("/sys")}) {
        const auto pseudo = withinTime<QStringList>([root] { return BatchAnonymizeWorker::listFiles(root, true, true); });
        ASSERT_TRUE(pseudo.has_value()) << root.toStdString() << " blocked";
        EXPECT_TRUE(pseudo->isEmpty()) << root.toStdString();
    }

    // A stop request ends the walk at once, with nothing.
    EXPECT_TRUE(BatchAnonymizeWorker::listFiles(folder, true, true, [] { return true; }).isEmpty());
}

// A replacement longer than its tag's VR allows is refused with a message naming the rule, both
// from the stored custom rules (nothing is touched) and when a file's element cannot hold it (the
// file fails and stays as it was, never written with the element turned into UN). A long text
// into a VR with a long length field is written as it is.
TEST(DcmAnonymizerRules, OverlongReplacementsAreRefusedNotWrittenAsUnknown)
{
    const QString folder = freshFolder(QStringLiteral("overlong"));
    const QString path = folder + QStringLiteral("/long.dcm");
    ASSERT_TRUE(writeCtFile(path, QStringLiteral("1.2.9.5"), {{DCM_TextValue, "short text"}}));
    const QByteArray before = bytesOf(path);
    const QString huge(5 * 1024 * 1024, QLatin1Char('X'));

    EXPECT_TRUE(DcmAnonymizer::checkRuleValue(QStringLiteral("(0010,0010)"), QString(64, QLatin1Char('N'))).isEmpty());
    const QString nameProblem = DcmAnonymizer::checkRuleValue(QStringLiteral("(0010,0010)"), huge);
    EXPECT_TRUE(nameProblem.contains(QStringLiteral("(0010,0010)"))) << nameProblem.toStdString();
    EXPECT_TRUE(nameProblem.contains(QStringLiteral("PN"))) << nameProblem.toStdString();
    EXPECT_FALSE(DcmAnonymizer::checkRuleValue(QStringLiteral("(0020,0010)"), QStringLiteral("SEVENTEEN-CHARS-X")).isEmpty());
    EXPECT_TRUE(DcmAnonymizer::checkRuleValue(QStringLiteral("(0040,a160)"), huge).isEmpty()) << "UT holds it";
    EXPECT_TRUE(DcmAnonymizer::checkRuleValue(QStringLiteral("(0010,0010)"), QStringLiteral("OBSCURE_YEAR")).isEmpty());

    // Stored rules: the level-3 run refuses before any file.
    const QString rulesPath = DcmAnonymizer::getCustomRulesPath();
    ASSERT_TRUE(DcmAnonymizer::saveCustomRules({{QStringLiteral("(0010,0010)"), huge}}, rulesPath));
    {
        DcmAnonymizer anonymizer(3);
        QString error;
        EXPECT_FALSE(anonymizer.applyStoredCustomRules(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("(0010,0010)"))) << error.toStdString();
    }
    QFile::remove(rulesPath);

    // Merged directly (bypassing the check): the file's element decides, the file fails untouched.
    {
        DcmAnonymizer anonymizer(3);
        anonymizer.applyCustomRules({{QStringLiteral("(0010,0010)"), huge}});
        EXPECT_FALSE(anonymizer.anonymizeFile(path));
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(anonymizer.getSuccessFiles(), 0);
    }
    // A long text into a UT element is written whole, as UT.
    {
        const QString text(200000, QLatin1Char('T'));
        DcmAnonymizer anonymizer(3);
        anonymizer.applyCustomRules({{QStringLiteral("(0040,A160)"), text}});
        EXPECT_TRUE(anonymizer.anonymizeFile(path));
        EXPECT_EQ(readValue(path, DCM_TextValue), text.toLatin1());
        EXPECT_FALSE(runTool(QStringLiteral("dcmdump"), {path}).contains("(0040,a160) UN"));
        EXPECT_EQ(readValue(path, DCM_PatientName), "ANONYMOUS");
    }
}
