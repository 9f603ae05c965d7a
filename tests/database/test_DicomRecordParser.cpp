// Header parsing into the temporary data: character sets, first values, numbers, merging and
// refusal of files without their identifiers.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "database/DicomRecordParser.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Parsed records pile up in the one DataManager of the process, so each test starts from a reset
// study database and drops its temporary records at the end. Without that, the list sizes checked
// below would count records of an earlier test.
class TempParse : public ::testing::Test
{
protected:
    void SetUp() override { resetStudyDatabase(); }
    // GoogleTest runs this after a failed ASSERT too, so a test that stops halfway leaves no
    // records to the next one.
    void TearDown() override { DataManager::instance()->clearTempData(); }

    // Three new UIDs per call keep the files of different specs from merging. A test that wants
    // records to merge copies a spec and changes single fields instead of calling this twice.
    static DicomFileSpec freshSpec()
    {
        DicomFileSpec spec;
        spec.studyUid = uniqueUid();
        spec.seriesUid = uniqueUid();
        spec.sopUid = uniqueUid();
        return spec;
    }
};

struct CharsetCase
{
    // Serves as source folder and as test name suffix, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    QByteArray characterSet;
    // Raw bytes as they go into the file; `expected` is the text they must decode to under
    // `characterSet`.
    QByteArray nameBytes;
    QString expected;
};

// TempParse is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HeaderText : public TempParse, public ::testing::WithParamInterface<CharsetCase>
{
};

TEST_P(HeaderText, IsDecodedByTheSpecificCharacterSet)
{
    const CharsetCase& c = GetParam();
    DicomFileSpec spec = freshSpec();
    spec.characterSet = c.characterSet;
    spec.patientName = c.nameBytes;
    // The same bytes in a second element show that the decoding is not special to the patient
    // name.
    spec.with(DCM_StudyDescription, c.nameBytes);
    const QString path = sourceFolder(QString::fromLatin1(c.name)) + QStringLiteral("/a.dcm");
    ASSERT_TRUE(writeDicomFile(path, spec));

    ASSERT_TRUE(DataManager::instance()->parseDicomFile(path));
    const QList<Study> studies = DataManager::instance()->getTempStudyList();
    ASSERT_EQ(studies.size(), 1);
    EXPECT_EQ(studies[0].patientName, c.expected);
    EXPECT_EQ(studies[0].studyDescription, c.expected);
    // The series record carries its own copy of the study description, which must be decoded as
    // well.
    ASSERT_EQ(DataManager::instance()->getTempSeriesList().size(), 1);
    EXPECT_EQ(DataManager::instance()->getTempSeriesList()[0].studyDescription, c.expected);
}

// Two bytes per character: D5 C5 is 张 and C8 FD is 三. GB18030 extends GBK, so the same bytes serve
// both character sets.
const QByteArray kZhangSanGb18030("\xD5\xC5\xC8\xFD");

// The declared character set decides, not the look of the bytes: C3 A9 would be é in UTF-8, but
// under ISO_IR 100 it must come out as the two characters Ã and ©. With an empty character set the
// bytes are read as GB18030, which leaves plain ASCII unchanged.
INSTANTIATE_TEST_SUITE_P(
    CharacterSets, HeaderText,
    ::testing::Values(
        CharsetCase{"utf8", "ISO_IR 192", "Zhang^\xE5\xBC\xA0\xE4\xB8\x89", QStringLiteral("Zhang^张三")},
        CharsetCase{"latin1", "ISO_IR 100", "M\xFCller^Hans", QStringLiteral("Müller^Hans")},
        CharsetCase{"utf8_bytes_read_as_latin1", "ISO_IR 100", "\xC3\xA9", QStringLiteral("Ã©")},
        CharsetCase{"gb18030", "GB18030", kZhangSanGb18030, QStringLiteral("张三")},
        CharsetCase{"gb18030_lower_case", "gb18030", kZhangSanGb18030, QStringLiteral("张三")},
        CharsetCase{"gbk", "GBK", kZhangSanGb18030, QStringLiteral("张三")},
        CharsetCase{"absent_falls_back_to_gb18030", "", kZhangSanGb18030, QStringLiteral("张三")},
        CharsetCase{"absent_plain_ascii", "", "Doe^John", QStringLiteral("Doe^John")}),
    [](const ::testing::TestParamInfo<CharsetCase>& info) { return std::string(info.param.name); });

TEST_F(TempParse, RecordsTakeFirstValuesNumbersAndFileFacts)
{
    DicomFileSpec spec = freshSpec();
    // A backslash separates the values of a DICOM element, so the file holds 0.5\0.6 here and the
    // record must keep just "0.5".
    spec.with(DCM_PixelSpacing, "0.5\\0.6")
        .with(DCM_ImagePositionPatient, "-100\\-120\\35")
        .with(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL")
        .with(DCM_WindowCenter, "40\\400")
        .with(DCM_NumberOfSeriesRelatedInstances, "12")
        .with(DCM_PatientAge, "042Y")
        .with(DCM_SeriesDescription, "Thorax")
        .with(DCM_SeriesNumber, "3");
    const QString path = sourceFolder(QStringLiteral("values")) + QStringLiteral("/v.dcm");
    ASSERT_TRUE(writeDicomFile(path, spec));

    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->parseDicomFile(path));
    // value(0) returns a default record for an empty list, so a missing record shows up as failed
    // expectations below instead of an invalid index.
    const Study study = manager->getTempStudyList().value(0);
    const Series series = manager->getTempSeriesList().value(0);
    const Images image = manager->getTempImagesList().value(0);
    EXPECT_EQ(image.pixelSpacing, QStringLiteral("0.5"));
    EXPECT_EQ(image.imagePositionPatient, QStringLiteral("-100"));
    EXPECT_EQ(image.imageType, QStringLiteral("ORIGINAL"));
    EXPECT_EQ(image.windowCenter, QStringLiteral("40"));
    EXPECT_EQ(series.numberOfSeriesRelatedInstances, 12);
    // The file does hold 042Y, so an empty age here means the parser passed over it.
    EXPECT_TRUE(study.patientAge.isEmpty()) << "Patient's Age is not read";
    EXPECT_TRUE(image.numberOfFrames.isEmpty()) << "an absent Number of Frames overwrites the default";
    EXPECT_EQ(image.imageCount, 1);
    // Rows, bits allocated and the patient id P1 are not set in this test; they come from the
    // fixture's defaults, and changing those breaks these checks.
    EXPECT_EQ(image.rows, QStringLiteral("8"));
    EXPECT_EQ(image.bitsAllocated, QStringLiteral("16"));
    // The size of the whole file on disk in bytes, kept as text, not the size of the pixel data.
    EXPECT_EQ(image.dataSize, QString::number(QFileInfo(path).size()));
    EXPECT_EQ(image.filePath, path);
    EXPECT_EQ(image.seriesDescription, QStringLiteral("Thorax"));
    EXPECT_EQ(image.seriesNumber, QStringLiteral("3"));
    EXPECT_EQ(image.studyId, QString::fromLatin1(spec.studyUid));
    EXPECT_EQ(image.patientId, QStringLiteral("P1"));
    EXPECT_TRUE(study.createTime.isValid());
    EXPECT_EQ(series.volumeFormat, QString()) << "the parser leaves the format to the writer";
}

TEST_F(TempParse, NonNumericOrAbsentRelatedInstancesGiveZero)
{
    const QString folder = sourceFolder(QStringLiteral("related"));
    DicomFileSpec text = freshSpec();
    // Text that is no number does not refuse the file; the count becomes 0, the same as for a file
    // without the element.
    text.with(DCM_NumberOfSeriesRelatedInstances, "many");
    DicomFileSpec absent = freshSpec();
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/text.dcm"), text));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/absent.dcm"), absent));
    DataManager* manager = DataManager::instance();
    ASSERT_TRUE(manager->parseDicomFile(folder + QStringLiteral("/text.dcm")));
    ASSERT_TRUE(manager->parseDicomFile(folder + QStringLiteral("/absent.dcm")));
    const QList<Series> series = manager->getTempSeriesList();
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[0].numberOfSeriesRelatedInstances, 0);
    EXPECT_EQ(series[1].numberOfSeriesRelatedInstances, 0);
}

TEST_F(TempParse, RecordsMergeByTheirKeys)
{
    const QString folder = sourceFolder(QStringLiteral("merge"));
    DicomFileSpec first = freshSpec();
    DicomFileSpec sameInstanceElsewhere = first; // same SOP instance, another path
    DicomFileSpec otherPatient = first;          // same study UID, another patient id
    otherPatient.patientId = "P2";
    // A new SOP UID makes this an image of its own; with the copied one it could merge with the
    // first file's image.
    otherPatient.sopUid = uniqueUid();
    DicomFileSpec secondImage = first;
    secondImage.sopUid = uniqueUid();
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/a.dcm"), first));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/copy/a.dcm"), sameInstanceElsewhere));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/p2.dcm"), otherPatient));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/b.dcm"), secondImage));

    DataManager* manager = DataManager::instance();
    // The order matters: a.dcm has to come before its copy for the path check at the end. The copy
    // is merged, not refused, so parsing it still returns true.
    for (const char* name : {"/a.dcm", "/copy/a.dcm", "/p2.dcm", "/b.dcm"})
        EXPECT_TRUE(manager->parseDicomFile(folder + QLatin1String(name))) << name;
    EXPECT_EQ(manager->getTempStudyList().size(), 2) << "one study per patient id and study UID";
    // The series UID alone is the key here: P2's file adds a second study but no second series.
    EXPECT_EQ(manager->getTempSeriesList().size(), 1);
    const QList<Images> images = manager->getTempImagesList();
    // Four files hold three SOP UIDs, as a.dcm and its copy share one.
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[0].filePath, folder + QStringLiteral("/a.dcm")) << "the first file of an instance stays";
}

TEST_F(TempParse, FilesWithoutIdentifiersOrNotDicomAreRefused)
{
    const QString folder = sourceFolder(QStringLiteral("refused"));
    DicomFileSpec noSop = freshSpec();
    // Each spec lacks exactly one UID, so each of the three is shown to be required by itself.
    noSop.sopUid.clear();
    DicomFileSpec noSeries = freshSpec();
    noSeries.seriesUid.clear();
    DicomFileSpec noStudy = freshSpec();
    noStudy.studyUid.clear();
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/nosop.dcm"), noSop));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/noseries.dcm"), noSeries));
    ASSERT_TRUE(writeDicomFile(folder + QStringLiteral("/nostudy.dcm"), noStudy));
    QFile text(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a DICOM file\n");
    // Closing writes the buffered text out before the parser opens the file.
    text.close();

    DataManager* manager = DataManager::instance();
    // missing.dcm is never written and stands for a file that can't be opened.
    for (const char* name : {"/nosop.dcm", "/noseries.dcm", "/nostudy.dcm", "/notes.txt", "/missing.dcm"})
        EXPECT_FALSE(manager->parseDicomFile(folder + QLatin1String(name))) << name;
    // A refused file must leave nothing behind, not even the parts it could identify: nosop.dcm
    // has valid study and series UIDs, yet adds neither record.
    EXPECT_TRUE(manager->getTempStudyList().isEmpty());
    EXPECT_TRUE(manager->getTempSeriesList().isEmpty());
    EXPECT_TRUE(manager->getTempImagesList().isEmpty());
}

TEST(DecodeDicomText, EmptyValueIsEmptyWhateverTheCharacterSet)
{
    EXPECT_TRUE(decodeDicomText(OFString(), QStringLiteral("GB18030")).isEmpty());
    // Two bytes give one character here, while the single byte E9 below gives one under ISO_IR
    // 100.
    EXPECT_EQ(decodeDicomText(OFString("\xD5\xC5"), QStringLiteral("GB18030")), QStringLiteral("张"));
    EXPECT_EQ(decodeDicomText(OFString("\xE9"), QStringLiteral("ISO_IR 100")), QStringLiteral("é"));
}

} // namespace
