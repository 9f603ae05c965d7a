// The label table of label images by scalar type, label volumes, the split into masks, and the
// three side-file sources of label names in their order.
#include "LabelMapReader.h"

#include "FileTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <cmath>

using namespace filetest;

namespace {

// A single row of n voxels with 1 mm spacing, so a list of values maps directly to voxel indices.
Grid lineGrid(int n)
{
    Grid grid;
    grid.dims[0] = n;
    grid.dims[1] = 1;
    grid.dims[2] = 1;
    grid.spacing[0] = grid.spacing[1] = grid.spacing[2] = 1.0;
    return grid;
}

struct TypeCase
{
    const char* name;
    int scalarType;
    std::vector<double> values;
    // Expected labels in list order: value, count.
    std::vector<std::pair<int, qint64>> labels;
};

} // namespace

// Runs the same four voxels through the integer types, then values at the edge of what counts as a
// label. The list is ordered by voxel count; where 4 and 9 both occur once, 4 is expected first.
// Float and double images are expected to give no labels.
TEST(LabelTable, CountsLabelsByScalarTypeLargestFirst)
{
    const std::vector<double> simple = {0, 3, 3, 7};
    const std::vector<std::pair<int, qint64>> threeThenSeven = {{3, 2}, {7, 1}};
    const std::vector<TypeCase> cases = {
        {"char", VTK_SIGNED_CHAR, simple, threeThenSeven},
        {"unsigned char", VTK_UNSIGNED_CHAR, simple, threeThenSeven},
        {"short", VTK_SHORT, simple, threeThenSeven},
        {"unsigned short", VTK_UNSIGNED_SHORT, simple, threeThenSeven},
        {"int", VTK_INT, simple, threeThenSeven},
        {"unsigned int", VTK_UNSIGNED_INT, simple, threeThenSeven},
        // Negative values of signed images are not labels.
        {"short with negatives", VTK_SHORT, {-2, -2, 4, 0, 9}, {{4, 1}, {9, 1}}},
        {"int with negatives", VTK_INT, {-70000, 70000, 70000, 0}, {{70000, 2}}},
        // Unsigned int is read as signed: 2^31 and above are no labels.
        {"unsigned int from 2^31", VTK_UNSIGNED_INT, {2147483648.0, 4294967295.0, 9, 0}, {{9, 1}}},
        {"unsigned short above 32767", VTK_UNSIGNED_SHORT, {40000, 40000, 0, 1}, {{40000, 2}, {1, 1}}},
        {"float", VTK_FLOAT, simple, {}},
        {"double", VTK_DOUBLE, simple, {}},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid grid = lineGrid(int(c.values.size()));
        auto image = makeImage(grid, c.scalarType, c.values);
        // Without a side file a label is named after its value and has no valid colour.
        const QList<LabelMapLabel> labels = collectLabelMapLabels(image, grid.spacing);
        ASSERT_EQ(labels.size(), qsizetype(c.labels.size()));
        for (int i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].labelValue, c.labels[i].first);
            EXPECT_EQ(labels[i].voxelCount, c.labels[i].second);
            EXPECT_EQ(labels[i].name, QStringLiteral("Label_%1").arg(c.labels[i].first));
            EXPECT_FALSE(labels[i].color.isValid());
        }
        // Background and negative values do not count here. The int case with -70000, 70000 and 0
        // has one label, so the answer must be false.
        EXPECT_EQ(hasMultipleLabels(image), c.labels.size() >= 2);
    }
    EXPECT_FALSE(hasMultipleLabels(nullptr));
    EXPECT_TRUE(collectLabelMapLabels(nullptr, lineGrid(1).spacing).isEmpty());
}

TEST(LabelTable, VolumeIsInMillilitresOfTheGivenSpacing)
{
    Grid grid;
    grid.dims[0] = grid.dims[1] = grid.dims[2] = 20; // 8000 voxels
    auto image = makeImage(grid, VTK_SHORT, std::vector<double>(8000, 5.0));
    // Differs on purpose from the image's own spacing. 8000 voxels of 0.25 mm³ make 2000 mm³, or 2
    // ml, while the grid's 0.72 mm³ voxels would give 5.76 ml.
    const double spacing[3] = {0.5, 0.5, 1.0};
    const QList<LabelMapLabel> labels = collectLabelMapLabels(image, spacing);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_DOUBLE_EQ(labels[0].volumeMl, 2.0);
    // One value only: not a label map; a second value makes it one.
    EXPECT_FALSE(hasMultipleLabels(image));
    // One changed voxel in the far corner is enough, so a check that stops before the last voxel
    // would fail here.
    image->SetScalarComponentFromDouble(19, 19, 19, 0, 6.0);
    EXPECT_TRUE(hasMultipleLabels(image));
}

// The masks must follow the order of the request, not the order of values in the image, and keep
// spacing, origin and direction of the oblique grid.
TEST(LabelSplit, GivesOneMaskPerValueInRequestOrderOnTheLabelGrid)
{
    const Grid grid = obliqueGrid();
    std::vector<double> values(grid.dims[0] * grid.dims[1] * grid.dims[2], 0.0);
    values[voxelIndex(grid, 1, 2, 3)] = 3;
    values[voxelIndex(grid, 4, 5, 6)] = 7;
    values[voxelIndex(grid, 4, 6, 6)] = 7;
    values[voxelIndex(grid, 0, 0, 0)] = 9;
    auto image = makeImage(grid, VTK_INT, values);
    // No voxel holds 5, yet it must still get a mask, all zero, so that result m always belongs to
    // request m. Label 9 is in the image but not requested and must not appear.
    const auto masks = splitLabelMap(image, {7, 3, 5});
    ASSERT_EQ(masks.size(), 3);
    const int wanted[3] = {7, 3, 5};
    for (int m = 0; m < 3; ++m) {
        ASSERT_TRUE(masks[m]);
        EXPECT_EQ(masks[m]->GetScalarType(), VTK_UNSIGNED_CHAR);
        double spacing[3], origin[3];
        masks[m]->GetSpacing(spacing);
        masks[m]->GetOrigin(origin);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(spacing[i], grid.spacing[i]);
            EXPECT_DOUBLE_EQ(origin[i], grid.origin[i]);
        }
        for (int i = 0; i < 9; ++i)
            EXPECT_DOUBLE_EQ(masks[m]->GetDirectionMatrix()->GetData()[i], grid.direction[i]);
        // Mask voxels are 255 inside and 0 outside, compared index by index with the source
        // values.
        const auto bytes = bytesOf(masks[m]);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], values[i] == wanted[m] ? 255 : 0) << "mask " << m << " voxel " << i;
    }
    EXPECT_TRUE(splitLabelMap(image, {}).isEmpty());
    // A float image is refused with an empty list even though its values are whole numbers.
    EXPECT_TRUE(splitLabelMap(makeImage(grid, VTK_FLOAT, values), {7}).isEmpty());
}

TEST(LabelSplit, ThousandsOfLabelsEachGetExactlyTheirVoxels)
{
    // 16 x 16 x 16 voxels, each its own label in a scrambled order, a few voxels left empty; the
    // request names a value twice and one no voxel holds.
    Grid grid = lineGrid(16);
    grid.dims[1] = grid.dims[2] = 16;
    // 7919 is odd and n = 4096 is a power of two, so i * 7919 mod n takes each value once and no
    // two voxels share a label. Voxel 1 gets 3823 + 1 = 3824. Multiples of 97 are set to 0, so the
    // labels they would have had are requested below but own no voxel.
    const int n = 16 * 16 * 16;
    std::vector<double> values(n, 0.0);
    for (int i = 0; i < n; ++i)
        values[i] = i % 97 == 0 ? 0.0 : double((i * 7919) % n + 1);
    for (const int type : {VTK_SHORT, VTK_INT}) {
        SCOPED_TRACE(type);
        auto image = makeImage(grid, type, values);
        QList<int> labels;
        for (int v = 1; v <= n; ++v)
            labels << v;
        // Value 5 now appears twice and 4196 lies above the highest label. Both still need their
        // own entry, which makes 4098 masks.
        labels << 5 << n + 100;
        const auto masks = splitLabelMap(image, labels);
        ASSERT_EQ(masks.size(), labels.size());
        for (int m = 0; m < labels.size(); ++m) {
            ASSERT_TRUE(masks[m]) << m;
            const auto bytes = bytesOf(masks[m]);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(bytes[i], values[i] == labels[m] ? 255 : 0) << "mask of " << labels[m] << " voxel " << i;
        }
    }
}

namespace {

// The file is closed when the function returns, so the text is on disk before a reader opens it. A
// failed ASSERT leaves only this helper, not the calling test.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The files to place in the folder and the id-to-name map expected from them.
struct SideFileCase
{
    const char* name;
    std::vector<std::pair<const char*, QByteArray>> files;
    QMap<int, QString> names;
};

} // namespace

TEST(LabelNames, SideFilesAreTriedInOrderUntilOneNamesALabel)
{
    // Valid JSON that names no usable label: id 0 is background and the name of 4 is empty. The
    // search must go on to the next source.
    const QByteArray uselessLabelMap = R"({"format":"label_map","labels":[{"id":0,"name":"zero"},{"id":4,"name":""}]})";
    const QByteArray labelFile = "# id r g b a vis mesh name\n"
                                 "1 255 0 0 255 1 1 \"left kidney\"\n"
                                 "#2 0 255 0 255 1 1 \"commented\"\n"
                                 "3 0 0 255 \"short\"\n"
                                 "4\t0\t0\t255\t255\t1\t1\t\"tabs\"\n"
                                 "  5 1 2 3 4 5 6 \"padded liver\"  \n"
                                 "6 1 2 3 4 5 6 \"\"\n"
                                 "0 1 2 3 4 5 6 \"zero\"\n";
    // The first source that names a label wins outright and sources are not merged, so the meta
    // file of the first case has no effect. In meta files id takes precedence over labelId, as the
    // entry with 2 and 5 shows, and label serves where there is no name.
    const std::vector<SideFileCase> cases = {
        {"label_map.json names the labels",
         {{"label_map.json", R"({"labels":[{"id":1,"name":"liver","color":"#ff0000"},{"id":2,"name":"spleen"}]})"},
          {"a.meta.json", R"({"labels":[{"id":1,"name":"not used"}]})"}},
         {{1, "liver"}, {2, "spleen"}}},
        {"id 0 and empty names fall through to the meta file",
         {{"label_map.json", uselessLabelMap},
          {"seg.meta.json", R"({"labels":[{"id":2,"labelId":5,"name":"aorta"},{"labelId":3,"label":"heart"}]})"}},
         {{2, "aorta"}, {3, "heart"}}},
        {"empty labels array: segments are read",
         {{"seg.meta.json", R"({"labels":[],"segments":[{"id":8,"name":"bladder"}]})"}},
         {{8, "bladder"}}},
        {"label file lines: comments, short lines, tabs, quoted names with spaces",
         {{"label_map.json", uselessLabelMap}, {"colors.label", labelFile}},
         {{1, "left kidney"}, {5, "padded liver"}}},
        {"unparsable files leave the default names",
         {{"label_map.json", "{not json"}, {"x.meta.json", "[1,2]"}},
         {}},
    };
    for (const SideFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, since a side file of the previous one would change which source
        // is found first.
        const QString folder = freshFolder(QStringLiteral("names"));
        for (const auto& [file, text] : c.files)
            writeText(QDir(folder).filePath(QString::fromLatin1(file)), text);
        // The map itself is not created; its path only tells the reader which folder to search.
        EXPECT_EQ(readLabelMapNames(QDir(folder).filePath(QStringLiteral("map.nii.gz"))), c.names);
    }
    EXPECT_TRUE(readLabelMapNames(QString()).isEmpty());
}

// ---- hostile label maps, each in a child with a time limit ---------------------------------

#include "MaskManager.h"
#include "SegmentationViewModel.h"
#include "TestSupport.h"

#include "data/VolumeFileWriter.h"

#include <QSignalSpy>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>

// A 100³ label map holding 10⁶ labels (every voxel its own) imported as masks: refused with a
// message before any mask is made. The address space is capped at 8 GiB so that a split that
// allocates per label fails quickly instead of filling the machine. Exit code 0 as expected.
ZEROVA_TEST_CHILD(million_labels)
{
    // Set before the large allocations, and it applies to this process alone. One byte per voxel
    // for a million masks of a million voxels would need about 10¹² bytes, far beyond the cap.
    const rlimit cap{8ull << 30, 8ull << 30};
    setrlimit(RLIMIT_AS, &cap);
    Grid grid;
    grid.dims[0] = grid.dims[1] = grid.dims[2] = 100;
    std::vector<double> values(1000000);
    // Labels run from 1 to 1,000,000, which needs the int type used below and leaves no background
    // voxel.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = double(i + 1);
    auto image = makeImage(grid, VTK_INT, values);
    QList<int> labels;
    for (int i = 1; i <= 1000000; ++i)
        labels << i;

    QString why;
    // The refusal must come with a reason that states the number of labels. Exit code 1 marks a
    // failure at this step.
    const auto masks = splitLabelMap(image, labels, &why);
    std::printf("split: %lld masks, why=[%s]\n", qlonglong(masks.size()), why.toUtf8().constData());
    if (!masks.isEmpty() || !why.contains(QStringLiteral("1000000 labels")))
        return 1;

    // The second half repeats the refusal through a real file and the view model. Exit code 2
    // means the file could not be written, 3 that the import or its message was wrong, 4 that
    // masks were left behind.
    const QString path = QDir(freshFolder(QStringLiteral("million"))).filePath(QStringLiteral("labels.nii.gz"));
    if (!writeVolumeFileBySuffix(image, path))
        return 2;
    SegmentationViewModel model;
    // The spy must exist before the import, because it records only signals emitted after it is
    // connected.
    QSignalSpy status(&model, &SegmentationViewModel::statusMessage);
    const int added = model.importLabelMapAsMasks(path, labels, true);
    const QString shown = status.isEmpty() ? QString() : status.last().at(0).toString();
    std::printf("import: %d added, status=[%s]\n", added, shown.toUtf8().constData());
    if (added != 0 || !shown.startsWith(QStringLiteral("标签图导入失败")) || !shown.contains(QStringLiteral("1000000")))
        return 3;
    return model.maskManager()->maskCount() == 0 ? 0 : 4;
}

TEST(LabelSplit, AMillionLabelsAreRefusedWithAMessageAndNoAbort)
{
    // Run in a separate process so that an abort or the memory cap hits the child and not the
    // whole test program. The child has two minutes.
    const auto result = zerova::test::runChild(QStringLiteral("million_labels"), {}, {}, 120000);
    EXPECT_EQ(result.exitCode, 0) << result.stdOut.constData() << result.stdErr.right(2000).constData();
}

// Reads the names beside args[0]; prints them as "id=name" lines.
ZEROVA_TEST_CHILD(label_names)
{
    const QMap<int, QString> names = readLabelMapNames(args.value(0));
    // QMap iterates in ascending key order, so the printed lines can be compared as one string.
    for (auto it = names.begin(); it != names.end(); ++it)
        std::printf("%d=%s\n", it.key(), it.value().toUtf8().constData());
    return 0;
}

// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
// here. The reading happens in a child with a 30 second limit, so a reader that blocks fails the
// test instead of hanging it.
TEST(LabelNames, SideFilesThatAreFifosNeverBlock)
{
    struct FifoCase
    {
        const char* name;
        std::vector<const char*> fifos;
        std::vector<std::pair<const char*, QByteArray>> files;
        QByteArray expected;
    };
    const std::vector<FifoCase> cases = {
        {"label_map.json is a FIFO", {"label_map.json"}, {}, ""},
        {"every side file is a FIFO", {"label_map.json", "seg.meta.json", "colors.label"}, {}, ""},
        {"a FIFO label_map.json falls through to the meta file",
         {"label_map.json"},
         {{"seg.meta.json", R"({"labels":[{"id":2,"name":"aorta"}]})"}},
         "2=aorta\n"},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // mkfifo fails if the name already exists, so the FIFOs of the previous case have to be
        // gone.
        const QString folder = freshFolder(QStringLiteral("fifos"));
        for (const char* fifo : c.fifos)
            ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(fifo))).constData(), 0600), 0);
        for (const auto& [file, text] : c.files)
            writeText(QDir(folder).filePath(QString::fromLatin1(file)), text);
        const auto result = zerova::test::runChild(QStringLiteral("label_names"),
                                                   {QDir(folder).filePath(QStringLiteral("map.nii.gz"))}, {}, 30000);
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
        // Empty output means that no name was found. In the last case the FIFO must count as an
        // unusable source, not end the search.
        EXPECT_EQ(result.stdOut, c.expected);
    }
}

// A map of 16,384 labels (every voxel of 32 x 32 x 16 its own label) imported through the view
// model: every label becomes a mask holding exactly its one voxel.
TEST(LabelSplit, SixteenThousandLabelsImportAsOneMaskEach)
{
    Grid grid = lineGrid(32);
    grid.dims[1] = 32;
    grid.dims[2] = 16;
    // n is 16384, again a power of two, so the odd factor 7919 gives each voxel its own label. The
    // largest label, 16384, still fits the short type.
    const int n = 32 * 32 * 16;
    std::vector<double> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = double((i * 7919) % n + 1);
    auto image = makeImage(grid, VTK_SHORT, values);
    const QString path = QDir(freshFolder(QStringLiteral("many"))).filePath(QStringLiteral("labels.nii.gz"));
    ASSERT_TRUE(writeVolumeFileBySuffix(image, path));
    QList<int> labels;
    for (int v = 1; v <= n; ++v)
        labels << v;
    SegmentationViewModel model;
    // The return value is the number of masks added, and the mask count confirms that the manager
    // holds them all.
    ASSERT_EQ(model.importLabelMapAsMasks(path, labels, true), n);
    ASSERT_EQ(model.maskManager()->maskCount(), n);
    // Comparing every mask would mean 16384 x 16384 voxels, so the first two, the middle and the
    // last stand for the rest. Mask m must belong to labels[m], which is m + 1.
    for (const int m : {0, 1, n / 2, n - 1}) {
        const auto bytes = bytesOf(model.maskManager()->maskAt(m)->image);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(bytes[i], values[i] == labels[m] ? 255 : 0) << "mask " << m << " voxel " << i;
    }
}
