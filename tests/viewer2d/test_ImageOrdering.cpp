// Image ordering of the 2D page: the record orders with their tie-breaks, and the order of a
// loaded stack, on real files for the position orders (sagittal and oblique stacks).
#include "DatabaseFixtures.h"

#include "viewer2d/ImageLoadWorker.h"
#include "viewer2d/ImageOrdering.h"

#include "data/DBDataset.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <memory>

using namespace zerova::test;

namespace {

Images record(const QString& instance, const QString& path)
{
    Images r;
    r.instanceNumber = instance;
    r.filePath = path;
    return r;
}

QStringList paths(const QList<Images>& records)
{
    QStringList out;
    for (const Images& r : records)
        out << r.filePath;
    return out;
}

TEST(ImageOrdering, InstanceNumbersNumericFirstThenText)
{
    QList<Images> records = {record("10", "a"), record("2", "b"), record("x", "c"), record("", "d")};
    sortImageRecords(records, SortInstanceNumber, {});
    EXPECT_EQ(paths(records), QStringList({"b", "a", "d", "c"}));
}

TEST(ImageOrdering, KeyedOrdersAndTheirTieBreaks)
{
    struct Case
    {
        const char* name;
        ImageSortMode mode;
        double keyA;
        double keyB;
        QStringList expected; // records: "A" instance 2, "B" instance 1
    };
    const Case cases[] = {
        {"locations 0.0005 apart: by instance number", SortSliceLocation, 0.0, 0.0005, {"B", "A"}},
        {"locations 0.002 apart: smaller first", SortSliceLocation, 0.0, 0.002, {"A", "B"}},
        {"positions 0.0005 apart: by instance number", SortImagePosition, 5.0, 5.0005, {"B", "A"}},
        {"positions 0.002 apart: smaller first", SortImagePosition, 5.0, 5.002, {"A", "B"}},
    };
    for (const Case& c : cases) {
        QList<Images> records = {record("2", "A"), record("1", "B")};
        ImageOrderKeys keys;
        keys.sliceLocation = {{"A", c.keyA}, {"B", c.keyB}};
        keys.imagePosition = {{"A", c.keyA}, {"B", c.keyB}};
        sortImageRecords(records, c.mode, keys);
        EXPECT_EQ(paths(records), c.expected) << c.name;
    }
    // A record without a loaded image counts as slice location 0.0; a missing position falls
    // back to the instance number; equal or missing times too.
    QList<Images> records = {record("1", "A"), record("2", "B")};
    ImageOrderKeys keys;
    keys.sliceLocation = {{"A", 5.0}};
    sortImageRecords(records, SortSliceLocation, keys);
    EXPECT_EQ(paths(records), QStringList({"B", "A"}));
    records = {record("2", "A"), record("1", "B")};
    keys.acquisitionTime = {{"A", "093000"}, {"B", "101500"}};
    sortImageRecords(records, SortAcquisitionTime, keys);
    EXPECT_EQ(paths(records), QStringList({"A", "B"}));
    keys.acquisitionTime = {{"A", "093000"}};
    sortImageRecords(records, SortAcquisitionTime, keys);
    EXPECT_EQ(paths(records), QStringList({"B", "A"}));
    // File names by path, the same on every machine.
    records = {record("1", "/d/IMG3"), record("2", "/d/IMG1"), record("3", "/d/IMG2")};
    sortImageRecords(records, SortFileName, {});
    EXPECT_EQ(paths(records), QStringList({"/d/IMG1", "/d/IMG2", "/d/IMG3"}));
}

// Images of one plane moving along its normal; positions listed out of spatial order.
std::vector<std::unique_ptr<DBDataset>> planeStack(const QString& name, const QByteArray& orientation,
                                                   const QList<QByteArray>& positions, const QList<double>& locations)
{
    std::vector<std::unique_ptr<DBDataset>> images;
    const QString folder = sourceFolder(name);
    for (int i = 0; i < positions.size(); ++i) {
        DicomFileSpec spec;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i + 1);
        spec.with(DCM_ImagePositionPatient, positions.at(i)).with(DCM_ImageOrientationPatient, orientation);
        spec.with(DCM_SliceLocation, QByteArray::number(locations.at(i)));
        const QString path = folder + QStringLiteral("/%1.dcm").arg(i);
        EXPECT_TRUE(writeDicomFile(path, spec));
        images.emplace_back(parseImageFile(path));
        EXPECT_NE(images.back(), nullptr);
    }
    return images;
}

TEST(ImageOrdering, PositionsAlongTheSliceNormal)
{
    // Sagittal: the normal of rows (0,1,0) and columns (0,0,-1) is (-1,0,0); the stack moves
    // along x, while z (and the slice location, here constant) say nothing.
    auto sagittal = planeStack("sagittal", "0\\1\\0\\0\\0\\-1", {"30\\0\\50", "10\\0\\50", "20\\0\\50"}, {7, 7, 7});
    // Oblique: normal (0, -0.6, 0.8) for rows (1,0,0) and columns (0,0.8,0.6); along it the
    // images lie at 1.6, 0 and 0.9, while z alone would put them at 0.5, 0 and 0.9.
    auto oblique = planeStack("oblique", "1\\0\\0\\0\\0.8\\0.6",
                              {"0\\-2\\0.5", "0\\0\\0", "0\\-0.3\\0.9"}, {2, 0, 1});
    struct Case
    {
        const char* name;
        const std::vector<std::unique_ptr<DBDataset>>* stack;
        QList<int> expected;
    };
    for (const Case& c : {Case{"sagittal", &sagittal, {0, 2, 1}}, Case{"oblique", &oblique, {1, 2, 0}}}) {
        QList<DBDataset*> images;
        QList<Images> records;
        for (const auto& image : *c.stack) {
            images << image.get();
            records << record(QString::number(records.size() + 1), image->filePath);
        }
        EXPECT_EQ(stackSortOrder(images, SortImagePosition), c.expected) << c.name;
        sortImageRecords(records, SortImagePosition, readImageOrderKeys(images, SortImagePosition));
        QStringList expectedPaths;
        for (int i : c.expected)
            expectedPaths << images.at(i)->filePath;
        EXPECT_EQ(paths(records), expectedPaths) << c.name;
    }
    // Reverse keeps nulls last and turns the images round.
    QList<DBDataset*> withNull = {sagittal[0].get(), nullptr, sagittal[1].get(), sagittal[2].get()};
    EXPECT_EQ(stackSortOrder(withNull, SortReverse), QList<int>({3, 2, 0, 1}));
    // File names in a stack: by path, not by any hash.
    EXPECT_EQ(stackSortOrder({sagittal[2].get(), sagittal[0].get(), sagittal[1].get()}, SortFileName),
              QList<int>({1, 2, 0}));
}

} // namespace
