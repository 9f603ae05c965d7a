// The mask algorithms against scipy.ndimage on random odd-sized masks of 1s and 255s: one
// Python run computes every reference of the table.
#include "MaskTestSupport.h"

#include "MaskComponents.h"
#include "MaskMorphology.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>

using namespace masktest;

namespace {

// The name keys the references and names the .in and .out files, so it must be unique: a duplicate
// would overwrite another case's input and reference.
struct Case
{
    std::string name;
    std::string op; // dilate, erode, fill, label, largest
    int mask;       // index into the masks below
    int axis;       // -1: whole volume; else the slice's axis
    int slice;
    int kernel;
};

// What Python was given for a case and what it gave back. Label cases fill labels and count, the
// other ops fill output; dims become w, h, 1 for a slice.
struct Reference
{
    int dims[3];
    std::vector<std::uint8_t> input; // the volume, or the slice for 2D cases
    std::vector<std::uint8_t> output;
    std::vector<int> labels;
    int count = -1;
};

class ScipyReference : public testing::Test
{
protected:
    // Builds the table, writes every input, runs Python once, then reads every result back. The
    // table holds 64 cases: 7 on mask 3, and 19 on each of masks 0 to 2 (7 whole-volume, 12 on
    // slices).
    static void SetUpTestSuite()
    {
        masks = {randomMask(17, 13, 11, 0.35, 1), randomMask(9, 23, 7, 0.62, 2),
                 randomMask(21, 19, 5, 0.5, 3)};
        // A volume the whole-volume passes cut into many ranges of rows and voxels, and blocks of
        // slices, each with a short last one.
        masks.push_back(randomMask(131, 97, 45, 0.5, 4));
        for (const char* op : {"dilate", "erode"})
            for (int k : {3, 5})
                cases.push_back({std::string("m3_") + op + std::to_string(k), op, 3, -1, -1, k});
        // run() passes no kernel to these ops; the 3 still goes into the last column of cases.txt.
        for (const char* op : {"fill", "label", "largest"})
            cases.push_back({std::string("m3_") + op, op, 3, -1, -1, 3});
        for (int m = 0; m < 3; ++m) {
            const std::string p = "m" + std::to_string(m) + "_";
            for (int k : {3, 5}) {
                cases.push_back({p + "dilate" + std::to_string(k), "dilate", m, -1, -1, k});
                cases.push_back({p + "erode" + std::to_string(k), "erode", m, -1, -1, k});
            }
            for (const char* op : {"fill", "label", "largest"})
                cases.push_back({p + op, op, m, -1, -1, 3});
            // All three slice numbers are below 5, the smallest extent of masks 0 to 2, so each
            // lies inside its volume. The name carries the axis alone, which is enough while an
            // axis has one slice.
            for (auto [axis, slice] : {std::pair{2, 3}, std::pair{1, 4}, std::pair{0, 2}})
                for (const char* op : {"dilate", "erode", "fill", "largest"})
                    cases.push_back({p + op + "_a" + std::to_string(axis), op, m, axis, slice, 3});
        }
        folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder->isValid());
        QFile list(folder->filePath("cases.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        for (const Case& c : cases) {
            Reference ref;
            vtkImageData* mask = masks[std::size_t(c.mask)];
            mask->GetDimensions(ref.dims);
            if (c.axis < 0) {
                ref.input = bytes(mask);
            } else {
                int w = 0, h = 0;
                // w and h are known only after the call, so the buffer starts at the whole
                // volume's size (17 x 13 x 11 = 2431 bytes for mask 0) and is then cut to w * h.
                ref.input.resize(std::size_t(ref.dims[0] * ref.dims[1] * ref.dims[2]));
                ASSERT_TRUE(extractMaskSlice(mask, c.slice, c.axis, ref.input.data(), w, h));
                ref.input.resize(std::size_t(w * h));
                ref.dims[0] = w;
                ref.dims[1] = h;
                ref.dims[2] = 1;
            }
            QFile in(folder->filePath(QString::fromStdString(c.name + ".in")));
            ASSERT_TRUE(in.open(QIODevice::WriteOnly));
            in.write(reinterpret_cast<const char*>(ref.input.data()), qint64(ref.input.size()));
            // The .in file is bare voxels, so the shape has to travel in this line. Spaces
            // separate its fields: a name or op must hold none.
            list.write(QString::asprintf("%s %s %d %d %d %d\n", c.name.c_str(), c.op.c_str(), ref.dims[0],
                                         ref.dims[1], ref.dims[2], c.kernel)
                           .toUtf8());
            references[c.name] = ref;
        }
        // Buffered lines must be in the file before Python starts; each .in file was closed as its
        // QFile left scope.
        list.close();
        QProcess python;
        python.start("/usr/bin/python3", {MASK_REFERENCE_SCRIPT, folder->path()});
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        for (const Case& c : cases) {
            Reference& ref = references[c.name];
            QFile out(folder->filePath(QString::fromStdString(c.name + ".out")));
            ASSERT_TRUE(out.open(QIODevice::ReadOnly));
            const QByteArray data = out.readAll();
            if (c.op == "label") {
                ref.labels.resize(ref.input.size());
                // One 4-byte int per voxel, then the region count: 2431 voxels give 2432 * 4 =
                // 9728 bytes. The copies below rely on this size and on the machine's own byte
                // order.
                ASSERT_EQ(std::size_t(data.size()), (ref.labels.size() + 1) * 4);
                std::memcpy(ref.labels.data(), data.constData(), ref.labels.size() * 4);
                std::memcpy(&ref.count, data.constData() + ref.labels.size() * 4, 4);
            } else {
                ref.output.assign(data.begin(), data.end());
            }
        }
    }
    // Empties the shared statics after the last test; destroying the QTemporaryDir also deletes
    // the exchanged files.
    static void TearDownTestSuite()
    {
        masks.clear();
        cases.clear();
        references.clear();
        folder.reset();
    }

    static std::vector<Image> masks;
    static std::vector<Case> cases;
    static std::map<std::string, Reference> references;
    static std::unique_ptr<QTemporaryDir> folder;
};

std::vector<Image> ScipyReference::masks;
std::vector<Case> ScipyReference::cases;
std::map<std::string, Reference> ScipyReference::references;
std::unique_ptr<QTemporaryDir> ScipyReference::folder;

vtkImageData* run(const Case& c, vtkImageData* mask)
{
    // Axis 2, 1, 0 becomes plane 0, 1, 2; the whole volume stays -1.
    const int plane = c.axis < 0 ? -1 : 2 - c.axis;
    if (c.op == "dilate")
        return dilateMask(mask, c.kernel, plane, c.slice);
    if (c.op == "erode")
        return erodeMask(mask, c.kernel, plane, c.slice);
    if (c.op == "fill")
        return fillMaskHoles(mask, plane, c.slice);
    // Every remaining op lands here, so label cases must be handled before run() is called, and a
    // new op needs its own branch above.
    return keepLargestMaskComponent(mask, plane, c.slice);
}

TEST_F(ScipyReference, everyCaseAgreesWithScipyNdimage)
{
    ASSERT_FALSE(cases.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference& ref = references[c.name];
        vtkImageData* mask = masks[std::size_t(c.mask)];
        if (c.op == "label") {
            std::vector<int> labels;
            EXPECT_EQ(labelComponents3D(mask, labels), ref.count);
            EXPECT_EQ(labels, ref.labels) << "regions are numbered in raster order, as scipy does";
            continue;
        }
        Image result = adopt(run(c, mask));
        ASSERT_TRUE(result);
        std::vector<std::uint8_t> got = bytes(result);
        // The result is a whole volume but the reference one slice, so the same slice is cut out;
        // got, sized for the volume, has room for it.
        if (c.axis >= 0) {
            int w = 0, h = 0;
            ASSERT_TRUE(extractMaskSlice(result, c.slice, c.axis, got.data(), w, h));
            got.resize(std::size_t(w * h));
        }
        // Fatal, because the loop below indexes the reference up to got's size.
        ASSERT_EQ(got.size(), ref.output.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // An input of 255 must stay 255 whatever the reference holds there; an input of 0
            // takes the reference's byte.
            if (c.op == "fill") {
                // Holes become 1, set voxels keep their own byte.
                const std::uint8_t expected = ref.input[i] ? ref.input[i] : ref.output[i];
                ASSERT_EQ(got[i], expected) << "voxel " << i;
            } else {
                ASSERT_EQ(got[i], ref.output[i]) << "voxel " << i;
            }
        }
    }
}

} // namespace
