// Whether a series can be stacked into a volume: every rule with its reason and flags, read
// from real files, and the series looked up in the study database's lists.
#include "data/ReconstructabilityChecker.h"
#include "database/DataManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <optional>
#include <vector>

namespace {

// Describes one file of a series. The defaults give a 4 × 4 single-sample slice at the origin that
// passes the rules, so a case states only what differs. An empty optional leaves the tag out of
// the file altogether, which is not the same as writing an empty value.
struct FileSpec
{
    std::optional<int> rows = 4;
    std::optional<int> columns = 4;
    int samplesPerPixel = 1;
    // DICOM separates multiple values with a backslash: the row direction (1, 0, 0), then the
    // column direction (0, 1, 0). Kept as text so that a case can choose how the numbers are
    // written.
    std::optional<QByteArray> orientation = QByteArray("1\\0\\0\\0\\1\\0");
    std::optional<QByteArray> position = QByteArray("0\\0\\0");
    bool unreadable = false; // not a DICOM file at all
};

// Writes into a "recon" folder below the current directory and returns the absolute path, or an
// empty string when DCMTK cannot save the file. An existing file of the same name is overwritten,
// so names must differ between files used together.
QString writeFile(const QString& name, const FileSpec& spec)
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("recon"));
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    if (spec.unreadable) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("this is not DICOM");
        return path;
    }
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // The file name serves as the instance UID, which gives the images of one series different
    // values.
    ds->putAndInsertString(DCM_SOPInstanceUID, name.toLatin1().constData());
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(spec.samplesPerPixel));
    if (spec.rows)
        ds->putAndInsertUint16(DCM_Rows, Uint16(*spec.rows));
    if (spec.columns)
        ds->putAndInsertUint16(DCM_Columns, Uint16(*spec.columns));
    if (spec.orientation)
        ds->putAndInsertString(DCM_ImageOrientationPatient, spec.orientation->constData());
    if (spec.position)
        ds->putAndInsertString(DCM_ImagePositionPatient, spec.position->constData());
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    // A missing tag counts as 1 here, so the pixel buffer is not empty when rows or columns are
    // left out. The default file gets 4 × 4 × 1 = 16 zero values.
    const std::vector<Uint16> pixels(std::size_t(spec.rows.value_or(1)) * spec.columns.value_or(1) *
                                     std::size_t(spec.samplesPerPixel));
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    return path;
}

// The fields of the checker's result that each case compares. The two flags are separate from the
// verdict, because a failing series can still have passed the orientation rule.
struct Expectation
{
    bool reconstructable;
    QString reason;
    bool orientationConsistent;
    bool positionValid;
};

// One row of the table: a series, given as changes to default files, and the result it must
// produce. The order of the files matters, since some rules look at the first image and others
// name an image by its position.
struct RuleCase
{
    const char* name;
    // The files of the series, in order; each entry changes the default file.
    std::vector<std::function<void(FileSpec&)>> files;
    Expectation expected;
};

// Named in test output by its case name (the default would dump its bytes).
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// The one result shared by all passing cases: the success text with both flags set.
const Expectation kPasses{true, QStringLiteral("支持3D重建"), true, true};

// Leaves the default file as it is, for images that a case does not care about.
auto same = [](FileSpec&) {};

} // namespace

class ReconstructabilityRules : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P(ReconstructabilityRules, GiveTheReasonOfTheFirstFailingRule)
{
    const RuleCase& c = GetParam();
    QList<QString> paths;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        // A new spec for each file, so a change made for one image does not carry over to the
        // next.
        FileSpec spec;
        c.files[i](spec);
        // Case name and index together keep the cases from overwriting each other's files, for
        // example OneFile_0.dcm.
        const QString path =
            writeFile(QStringLiteral("%1_%2.dcm").arg(QString::fromLatin1(c.name)).arg(i), spec);
        ASSERT_FALSE(path.isEmpty());
        paths << path;
    }
    // Both entry points run on the same files: the detailed check here and the short form with a
    // reason below. They must agree in verdict and text.
    const auto result = ReconstructabilityChecker::checkByFilePaths(paths);
    EXPECT_EQ(result.reason, c.expected.reason);
    EXPECT_EQ(result.reconstructable, c.expected.reconstructable);
    EXPECT_EQ(result.orientationConsistent, c.expected.orientationConsistent);
    EXPECT_EQ(result.positionValid, c.expected.positionValid);

    QString reason;
    EXPECT_EQ(ReconstructabilityChecker::isReconstructable(paths, reason), c.expected.reconstructable);
    EXPECT_EQ(reason, c.expected.reason);
}

// The flags show how far the check got: both are false until the orientation rule has passed, and
// a missing position fails with the first one already true. Orientation is compared as text, so
// "1.0" differs from "1". Only some images are sampled for it: among five files, a different
// second one goes unnoticed. An unreadable file is skipped unless it is the first.
INSTANTIATE_TEST_SUITE_P(
    Table, ReconstructabilityRules,
    ::testing::Values(
        RuleCase{"NoFiles", {}, {false, QStringLiteral("无图像文件"), false, false}},
        RuleCase{"OneFile", {same}, {false, QStringLiteral("序列图像不足(需要≥2个，当前1个)"), false, false}},
        RuleCase{"ColourFirstImage",
                 {[](FileSpec& s) {
                      // This image breaks two rules, colour and missing orientation. The expected
                      // reason is the colour one, which fixes the order of the two.
                      s.samplesPerPixel = 3;
                      s.orientation.reset();
                  },
                  same},
                 {false, QStringLiteral("RGB图像不支持3D重建"), false, false}},
        RuleCase{"SecondImageNarrower",
                 {[](FileSpec& s) { s.rows = s.columns = 512; },
                  [](FileSpec& s) {
                      // Columns and rows differ so that the message shows its order: width first,
                      // "256x512". The image number in it counts from 1.
                      s.columns = 256;
                      s.rows = 512;
                  }},
                 {false, QStringLiteral("图像分辨率不一致: 第2个图像是(256x512)"), false, false}},
        RuleCase{"LaterImageWithoutRowsAndColumns",
                 {same, same,
                  [](FileSpec& s) {
                      // Missing sizes are read as 0, so the third image is reported as 0x0 and not
                      // skipped like an unreadable one.
                      s.rows.reset();
                      s.columns.reset();
                  }},
                 {false, QStringLiteral("图像分辨率不一致: 第3个图像是(0x0)"), false, false}},
        RuleCase{"UnreadableImageIsIgnored", {same, [](FileSpec& s) { s.unreadable = true; }, same}, kPasses},
        RuleCase{"OrientationWrittenDifferently",
                 {same, same, [](FileSpec& s) { s.orientation = QByteArray("1.0\\0\\0\\0\\1\\0"); }},
                 {false, QStringLiteral("ImageOrientationPatient不一致"), false, false}},
        RuleCase{
            "OrientationDiffersOnlyBetweenSamples",
            {same, [](FileSpec& s) { s.orientation = QByteArray("0\\1\\0\\0\\0\\1"); }, same, same, same},
            kPasses},
        RuleCase{"FirstImageUnreadable",
                 {[](FileSpec& s) { s.unreadable = true; }, same},
                 {false, QStringLiteral("无法读取首张DICOM文件"), false, false}},
        RuleCase{"FirstImageWithoutOrientation",
                 {[](FileSpec& s) { s.orientation.reset(); }, same},
                 {false, QStringLiteral("缺少ImageOrientationPatient"), false, false}},
        RuleCase{"EveryPositionAtTheOrigin", {same, same, same}, kPasses},
        RuleCase{"NoPositionAnywhere",
                 {[](FileSpec& s) { s.position.reset(); }, [](FileSpec& s) { s.position.reset(); }},
                 {false, QStringLiteral("缺少有效的ImagePositionPatient"), true, false}},
        RuleCase{"OnePositionIsEnough",
                 {[](FileSpec& s) { s.position.reset(); }, same, [](FileSpec& s) { s.position.reset(); }},
                 kPasses}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReconstructabilityBySeries, ReadsTheDatabaseListThenTheTemporaryOne)
{
    // The manager is one instance for the whole process, so the lists set here stay visible to
    // later tests until they are cleared at the end.
    DataManager* manager = DataManager::instance();
    auto record = [](const QString& series, const QString& path) {
        Images image;
        image.seriesId = series;
        image.filePath = path;
        return image;
    };
    FileSpec colour;
    colour.samplesPerPixel = 3;
    const QString good1 = writeFile(QStringLiteral("db_good1.dcm"), FileSpec());
    const QString good2 = writeFile(QStringLiteral("db_good2.dcm"), FileSpec());
    const QString rgb = writeFile(QStringLiteral("db_rgb.dcm"), colour);

    // The two images of series 1.2.3 are separated by one of another series, so the lookup has to
    // filter the list by series and not take a neighbouring run.
    manager->setImagesList({record("1.2.3", good1), record("9.9", rgb), record("1.2.3", good2)});
    // Series 1.2.3 appears here with colour files only. If this list were used for it, the verdict
    // would turn to false with the RGB reason.
    manager->setTempImagesList(
        {record("1.2.3", rgb), record("1.2.3", rgb), record("4.5.6", good1), record("4.5.6", good2)});

    QString reason;
    // The database list wins over the temporary one.
    EXPECT_TRUE(ReconstructabilityChecker::isReconstructable(QStringLiteral("1.2.3"), reason));
    EXPECT_EQ(reason, QStringLiteral("支持3D重建"));
    // Only in the temporary data.
    EXPECT_TRUE(ReconstructabilityChecker::isReconstructable(QStringLiteral("4.5.6"), reason));
    // One image of the database list.
    EXPECT_FALSE(ReconstructabilityChecker::isReconstructable(QStringLiteral("9.9"), reason));
    // The single image of this series is also a colour one, so the reason shows that the number of
    // images is checked before the colour.
    EXPECT_EQ(reason, QStringLiteral("序列图像不足(需要≥2个，当前1个)"));
    // Nowhere.
    const auto result = ReconstructabilityChecker::checkBySeriesId(QStringLiteral("7.7.7"));
    // A series found in neither list has its own reason, different from the one for an empty list
    // of paths.
    EXPECT_EQ(result.reason, QStringLiteral("序列无图像数据"));
    EXPECT_FALSE(result.reconstructable || result.orientationConsistent || result.positionValid);

    // Empties both lists of the shared manager. The checks above are EXPECTs, which do not end the
    // test, so this runs even after one of them has failed.
    manager->setImagesList({});
    manager->clearTempImages();
}
