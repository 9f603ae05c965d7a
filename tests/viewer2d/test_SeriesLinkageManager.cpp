// The series classification and linkage rules, on series written to disk and loaded back.
#include "Viewer2DFixtures.h"

#include "viewer2d/SeriesLinkageManager.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/Series.h"

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Builds a plan for count images of 16 x 16 pixels, the size the resolution test finds again in
// the log. The tests then spoil one property at a time, so a changed verdict can be put down to
// that property.
SeriesSpec stack(int count)
{
    return smallSeriesSpec(count, 16);
}

// Makes a series record in memory with no images behind it. The count is free of the image list a
// test passes along, which lets a record claim 1 instance beside five loaded images, or 0 beside a
// regular stack.
Series record(const QString& description, int count, const QString& protocol = QString())
{
    Series s;
    s.seriesId = QStringLiteral("1.2.3.") + description;
    s.studyId = QStringLiteral("1.2.3");
    s.modality = QStringLiteral("CT");
    s.seriesDescription = description;
    s.protocolName = protocol;
    s.numberOfSeriesRelatedInstances = count;
    return s;
}

} // namespace

// Writes, loads and judges one series per row. The gap rows show their sums: 0, 1, 2, 3.3 has a
// mean gap of 1.1 and 1.3 is 18 % above it, while 0, 1, 2, 3.5 has a mean of 1.167 and 1.5 is 29 %
// above it. The tolerance therefore lies between the two.
TEST(SeriesLinkageManager, StacksAreRegularInSizeOrientationSpacingAndLocation)
{
    struct Case
    {
        const char* name;
        std::function<void(SeriesSpec&)> change;
        int count;
        bool stackable;
    };
    // Two images at one location give gaps 0, 1, 1. Were the zero counted, the mean would be 0.67
    // and each gap of 1 would be 50 % off, so this row passes only if the zero gap is left out.
    // With all images at one location no gap remains, and the answer is false.
    const std::vector<Case> cases = {
        {"evenly spaced", [](SeriesSpec&) {}, 5, true},
        {"gaps 1, 1, 1.3: 18 % off the mean", [](SeriesSpec& s) { s.locations = {0, 1, 2, 3.3}; }, 4, true},
        {"gaps 1, 1, 1.5: 29 % off the mean", [](SeriesSpec& s) { s.locations = {0, 1, 2, 3.5}; }, 4, false},
        {"two images at one location", [](SeriesSpec& s) { s.locations = {0, 0, 1, 2}; }, 4, true},
        {"all at one location", [](SeriesSpec& s) { s.locations = {5, 5, 5}; }, 3, false},
        {"no slice location at all", [](SeriesSpec& s) { s.withLocation = false; }, 4, false},
        {"order of the files does not matter", [](SeriesSpec& s) { s.locations = {3, 0, 2, 1}; }, 4, true},
        {"orientation with other decimals",
         [](SeriesSpec& s) {
             // 1.0 and 1 are the same number, yet the row expects false: orientations have to
             // agree as text, not just in value.
             s.oddSlice = 2;
             s.oddOrientation = "1.0\\0\\0\\0\\1\\0";
         },
         4, false},
        {"spacing 2 % apart",
         [](SeriesSpec& s) {
             // 0.51 against 0.5 is 2 % and fails, while 0.5025 in the next row is 0.5 % and
             // passes. Spacing is thus compared as a number with a tolerance between these two.
             s.oddSlice = 3;
             s.oddSpacing = "0.51\\0.5";
         },
         4, false},
        {"spacing 0.5 % apart",
         [](SeriesSpec& s) {
             s.oddSlice = 3;
             s.oddSpacing = "0.5025\\0.5";
         },
         4, true},
        {"one slice of another size",
         [](SeriesSpec& s) {
             s.oddSlice = 2;
             s.oddSize = true;
         },
         4, false},
        {"a single image", [](SeriesSpec&) {}, 1, false},
    };
    SeriesLinkageManager manager;
    for (const Case& c : cases) {
        // Each row starts from a fresh plan, so no change leaks into the next row. Where a row
        // sets locations, the list holds exactly count values.
        SeriesSpec spec = stack(c.count);
        c.change(spec);
        const LoadedSeries series = writeAndLoadSeries(spec);
        // Stops the test if an image got lost on the way through the disk, since the verdict would
        // then be about a different stack.
        ASSERT_EQ(series.images().size(), c.count) << c.name;
        EXPECT_EQ(manager.is3DReconstructable(series.seriesUid, series.images()), c.stackable) << c.name;
    }
}

TEST(SeriesLinkageManager, ResolutionChecksNameTheFirstMismatch)
{
    SeriesSpec spec = stack(4);
    // The index counts from zero: this is the slice the log message calls Image 2, compared with
    // Image 0 as the reference.
    spec.oddSlice = 2;
    spec.oddSize = true;
    const LoadedSeries odd = writeAndLoadSeries(spec);
    SeriesLinkageManager manager;
    LogTail log;
    EXPECT_FALSE(manager.hasConsistentResolution(odd.images()));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[SeriesLinkageManager] Resolution mismatch detected: Image 0: 16x16, Image 2: 14x14")));
    // The identifier is made up here and comes back in the message, so the log names the series by
    // this argument and not by anything read from the images.
    EXPECT_FALSE(manager.is3DReconstructable(QStringLiteral("1.2.odd"), odd.images()));
    EXPECT_TRUE(log.contains(QStringLiteral("[SeriesLinkageManager] Series 1.2.odd: Resolution inconsistent, NOT "
                                            "suitable for 3D reconstruction or global linkage")));

    // A dataset that was never loaded has no usable size. It is reported as invalid, with a
    // message of its own, and not as a mismatch.
    DBDataset empty;
    EXPECT_FALSE(manager.hasConsistentResolution({&empty, odd.image(0)}));
    EXPECT_TRUE(log.contains(QStringLiteral("[SeriesLinkageManager] Invalid image resolution detected")));
    // One image or none has nothing to disagree with and counts as consistent. This alone does not
    // make a stack: a single image is still refused by is3DReconstructable.
    EXPECT_TRUE(manager.hasConsistentResolution({odd.image(0)}));
    EXPECT_TRUE(manager.hasConsistentResolution({}));
}

TEST(SeriesLinkageManager, TheTypeOfASeriesComesFromItsTextsCountAndStack)
{
    // The table below copies plain pointers to these images, so both loaded series stay in scope
    // until the end of the test.
    const LoadedSeries regular = writeAndLoadSeries(stack(5));
    SeriesSpec flat = stack(2);
    flat.withLocation = false;
    const LoadedSeries unstackable = writeAndLoadSeries(flat);
    using T = SeriesLinkageManager::SeriesType;
    // The rows show which rule wins. A count of 1 makes a screenshot even with a harmless
    // description and five stackable images. Texts come next and beat a regular stack. Only then
    // do stack and count matter: either a regular stack or a count of 2 is enough for an original
    // scan, and with neither the type is unknown.
    const struct
    {
        const char* name;
        Series series;
        QList<DBDataset*> images;
        T type;
    } cases[] = {
        {"one instance, any description", record("Axial T1", 1), regular.images(), T::Screenshot},
        {"Screening", record("Screening", 20), regular.images(), T::Screenshot},
        {"Chinese screenshot text", record("屏幕截图", 20), {}, T::Screenshot},
        {"protocol names an MPR", record("Sag T2", 20, "t1_mprage_sag"), regular.images(), T::Reconstructed},
        {"SAGITTAL", record("SAGITTAL", 20), regular.images(), T::Reconstructed},
        {"Chinese reconstruction text", record("冠状位重建", 20), {}, T::Reconstructed},
        {"a regular stack, no count", record("Chest", 0), regular.images(), T::OriginalScan},
        {"unstackable but counted", record("Chest", 2), unstackable.images(), T::OriginalScan},
        {"unstackable, uncounted", record("Chest", 0), unstackable.images(), T::UnknownType},
        {"nothing at all", record("Chest", 0), {}, T::UnknownType},
    };
    SeriesLinkageManager manager;
    for (const auto& c : cases)
        EXPECT_EQ(manager.getSeriesType(c.series, c.images), c.type) << c.name;

    EXPECT_EQ(SeriesLinkageManager::getSeriesTypeDescription(T::OriginalScan), QStringLiteral("原始扫描序列"));
    EXPECT_EQ(SeriesLinkageManager::getSeriesTypeDescription(T::Reconstructed), QStringLiteral("重建序列"));
    EXPECT_EQ(SeriesLinkageManager::getSeriesTypeDescription(T::Screenshot), QStringLiteral("截图"));
    // A number cast to the type still gets a readable text instead of an empty one.
    EXPECT_EQ(SeriesLinkageManager::getSeriesTypeDescription(T(7)), QStringLiteral("未知类型"));
}

TEST(SeriesLinkageManager, SeriesAreLinkedByModeStudyModalityAndDerivation)
{
    auto make = [](const char* id, const char* study, const char* modality, const char* description) {
        Series s;
        s.seriesId = QString::fromLatin1(id);
        s.studyId = QString::fromLatin1(study);
        s.modality = QString::fromLatin1(modality);
        s.seriesDescription = QString::fromUtf8(description);
        return s;
    };
    using M = SeriesLinkageManager::LinkageMode;
    // Two rows fix the order of the checks. The same series id links in smart mode although study
    // and modality differ, so identity is tested before both. The same id does not link under
    // LinkNone, so the mode is tested before identity. Two empty modalities are equal as text but
    // do not count as a match.
    const struct
    {
        const char* name;
        M mode;
        Series a;
        Series b;
        bool linked;
    } cases[] = {
        {"two CT of one study", M::SmartLinkage, make("1", "S", "CT", "Chest"), make("2", "S", "CT", "Abdomen"), true},
        {"CT and MR", M::SmartLinkage, make("1", "S", "CT", "Chest"), make("2", "S", "MR", "Head"), false},
        {"other study", M::SmartLinkage, make("1", "S", "CT", "Chest"), make("2", "T", "CT", "Chest"), false},
        {"same series, other study text", M::SmartLinkage, make("1", "S", "CT", ""), make("1", "T", "MR", ""), true},
        {"no modality", M::SmartLinkage, make("1", "S", "", "Chest"), make("2", "S", "", "Chest"), false},
        {"one is a reconstruction", M::SmartLinkage, make("1", "S", "CT", "Chest"),
         make("2", "S", "CT", "MPR Coronal"), false},
        {"link all", M::LinkAll, make("1", "S", "CT", ""), make("2", "T", "MR", ""), true},
        {"link none", M::LinkNone, make("1", "S", "CT", ""), make("1", "S", "CT", ""), false},
    };
    SeriesLinkageManager manager;
    // Read before the loop sets a mode, because this is the only place that sees the default.
    EXPECT_EQ(manager.getLinkageMode(), M::SmartLinkage);
    for (const auto& c : cases) {
        manager.setLinkageMode(c.mode);
        EXPECT_EQ(manager.shouldLinkSeries(c.a, c.b), c.linked) << c.name;
    }
}
