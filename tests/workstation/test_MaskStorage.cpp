// Mask folders: round trips (names, voxels, geometry as nibabel reads them), index order, single
// saves, legacy files beside current ones, the folder states a killed save can leave, kills at random moments, writes
// failing midway, and series ids that try to leave the segments root.
#include "TestSupport.h"
#include "WorkstationTestSupport.h"

#include "storage/MaskFolderStore.h"
#include "storage/QuorvelDataManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace zerova::test;

namespace {

// Tests that use this id each open a store on a root of their own, so one id can serve them
// without their folders meeting. The child processes use it too, which lets the parent load what a
// child has saved.
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1125.77.1";

// Deletes what an earlier run or loop pass left under this name, so a caller always starts from an
// empty folder. Calling it again with the same name wipes the root handed out before, so a store
// still open on that root loses its data.
QString freshRoot(const QString& name)
{
    const QString root = testRoot() + QStringLiteral("/segments-") + name;
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return root;
}

// Has all four keys filled, so that a later save passing only some of them can show which values
// are kept from here.
QJsonObject description(const QString& name)
{
    return QJsonObject{{"name", name}, {"visible", true}, {"color", "#ff0000"}, {"status", "active"}};
}

// A named set of masks whose voxels tell them apart: mask i of set `tag` is filled with
// (tag * 16 + i + 1) inside a box and 0 outside.
struct MaskSet
{
    // Entry i of names belongs to entry i of images, and the position doubles as the mask's index
    // in the file names.
    QStringList names;
    QList<vtkSmartPointer<vtkImageData>> images;

    // Deterministic, so a parent and a child process that build the same set get equal voxels
    // without exchanging them.
    static MaskSet make(int tag, const QStringList& names, int size = 24)
    {
        MaskSet set;
        set.names = names;
        for (int i = 0; i < names.size(); ++i) {
            // The sum must stay within 255 to fit a voxel. Set 1 gives 17, 18 and 19, set 2 gives
            // 33 and 34, so a mask from the wrong set or the wrong place fails the voxel
            // comparison.
            const unsigned char label = static_cast<unsigned char>(tag * 16 + i + 1);
            // The box starts at x = i + 1 and ends at x = 19, so masks of one set differ in shape
            // as well as in label. From i = 19 on the box would be empty, and so would any box in
            // a volume of size 3 or less.
            set.images.append(makeMask(size, size, size / 2, [label, i](int x, int y, int z) {
                return (x > i && y > 2 && z > 1 && x < 20) ? label : 0;
            }));
        }
        return set;
    }
    // The list borrows the images: the set keeps the references and must outlive the list. Passing
    // such a list to release() would drop references that the smart pointers still count on.
    MaskVolumeList volumes() const
    {
        MaskVolumeList list;
        for (int i = 0; i < names.size(); ++i)
            list.append({names.at(i), images.at(i).Get()});
        return list;
    }
    QJsonArray descriptions() const
    {
        QJsonArray array;
        for (const QString& name : names)
            array.append(description(name));
        return array;
    }
    // Whether a loaded list is exactly this set (names, order and voxels).
    bool matches(const MaskVolumeList& loaded) const
    {
        if (loaded.size() != names.size())
            return false;
        // The sizes were compared first, so indexing both lists with i stays in range. Order
        // counts: the same masks in another sequence do not match.
        for (int i = 0; i < names.size(); ++i) {
            if (loaded.at(i).first != names.at(i) || voxelBytes(loaded.at(i).second) != voxelBytes(images.at(i)))
                return false;
        }
        return true;
    }
};

// For lists returned by load(), whose volumes the caller owns and must Delete. Clearing the list
// leaves no dangling pointers behind, and an empty list is fine.
void release(MaskVolumeList& list)
{
    for (auto& pair : list)
        pair.second->Delete();
    list.clear();
}

// The loaded names, releasing the volumes.
QStringList loadedNames(MaskFolderStore& store, const QString& series)
{
    MaskVolumeList loaded = store.load(series);
    QStringList names;
    for (const auto& pair : loaded)
        names.append(pair.first);
    release(loaded);
    return names;
}

// A snapshot of file names and bytes. The map is keyed by name, so two snapshots compare with ==
// whatever order the directory lists its files in. Subfolders are not entered.
QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        contents.insert(name, fileBytes(folder + QLatin1Char('/') + name));
    return contents;
}

// Hidden entries are included and the result is sorted, so comparing it with a list of one series
// id also proves that no staging or set-aside folder was left next to it.
QStringList rootEntries(const QString& root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Built on first use and shared for the rest of the process. Its three names fix the file names
// that later tests spell out, such as mask_1_spleen.nii.gz, so renaming or reordering them breaks
// those tests.
const MaskSet& setA()
{
    static const MaskSet set = MaskSet::make(1, {"liver", "spleen", "kidney"});
    return set;
}

const MaskSet& setB()
{
    static const MaskSet set = MaskSet::make(2, {"tumour", "vessel"});
    return set;
}

} // namespace

// ---- round trips ----

TEST(MaskStorage, RoundTripKeepsNamesVoxelsAndGeometryAsNibabelReadsThem)
{
    QuorvelDataManager* manager = QuorvelDataManager::instance();
    const QString series = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.2");
    const QStringList names{QStringLiteral("肝脏"), QStringLiteral("liver-2"), QStringLiteral("a b")};
    QList<vtkSmartPointer<vtkImageData>> images;
    MaskVolumeList volumes;
    QJsonArray meta;
    for (int k = 0; k < 3; ++k) {
        // The pattern differs along each axis, so swapped or reversed axes would show up in the
        // voxels, and k shifts it so that the three masks differ. The sides 9, 7 and 5 are unequal
        // for the same reason.
        images.append(makeMask(9, 7, 5, [k](int x, int y, int z) { return (x + 2 * y + 3 * z + k) % 5; }));
        volumes.append({names.at(k), images.last().Get()});
        meta.append(description(names.at(k)));
    }

    const QStringList written = manager->saveMasksAtomic(series, volumes, meta);
    // Names keep their letters of any script on disk; spaces and punctuation go.
    EXPECT_EQ(written, (QStringList{"mask_0_肝脏.nii.gz", "mask_1_liver-2.nii.gz", "mask_2_ab.nii.gz"}));
    const QString folder = manager->getMaskFolderPath(series);
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(manager->getSegmentsRootPath()).absoluteFilePath());
    EXPECT_EQ(manager->loadMaskMeta(series), meta);

    MaskVolumeList loaded = manager->loadMasks(series);
    ASSERT_EQ(loaded.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // The third name comes back as "a b" although its file is called mask_2_ab.nii.gz, so with
        // a side file present the name is read from there and not from the file name.
        EXPECT_EQ(loaded.at(k).first, names.at(k));
        EXPECT_EQ(voxelBytes(loaded.at(k).second), voxelBytes(images.at(k)));
        double spacing[3], origin[3];
        loaded.at(k).second->GetSpacing(spacing);
        loaded.at(k).second->GetOrigin(origin);
        EXPECT_DOUBLE_EQ(spacing[1], 0.75);
        EXPECT_NEAR(origin[0], 10.0, 1e-4);
        EXPECT_NEAR(origin[1], -20.0, 1e-4);
    }
    release(loaded);

    // An independent reader: voxel (3, 2, 1) and the sum, and the affine in RAS.
    const QString script = QStringLiteral(
        "import sys, json, nibabel as nib, numpy as np\n"
        "out = []\n"
        "for p in sys.argv[1:]:\n"
        "    img = nib.load(p); d = np.asarray(img.dataobj)\n"
        "    out.append({'shape': list(d.shape), 'affine': img.affine.tolist(), 'sum': int(d.astype(np.int64).sum()),\n"
        "                'v': int(d[3, 2, 1]), 'dtype': str(d.dtype)})\n"
        "print(json.dumps(out))\n");
    QStringList arguments{QStringLiteral("-c"), script};
    for (const QString& file : written)
        arguments.append(folder + QLatin1Char('/') + file);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), arguments);
    // False on a timeout and also when the interpreter could not be started. A failing script, for
    // instance one that cannot import nibabel, gets past this line and is caught by the exit code
    // below, with its error text.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(read.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject r = read.at(k).toObject();
        EXPECT_EQ(r.value("shape").toArray(), (QJsonArray{9, 7, 5}));
        EXPECT_EQ(r.value("dtype").toString(), QStringLiteral("uint8"));
        // The formula of makeMask above at x = 3, y = 2, z = 1: 3 + 4 + 3 + k = 10 + k, which
        // modulo 5 leaves k, so the three files must give 0, 1 and 2.
        EXPECT_EQ(r.value("v").toInt(), (3 + 4 + 3 + k) % 5);
        const QByteArray bytes = voxelBytes(images.at(k));
        long long sum = 0;
        // char may be signed; without the cast a voxel above 127 would count as negative and the
        // sum would differ from the one Python takes over uint8.
        for (char c : bytes)
            sum += static_cast<unsigned char>(c);
        EXPECT_EQ(r.value("sum").toInteger(), sum);
        const QJsonArray affine = r.value("affine").toArray();
        // RAS points x and y the opposite way from the loaded geometry: origin 10 becomes -10, -20
        // becomes 20, and the spacing 0.75 becomes -0.75. The z axis keeps its sign, so 2 and 30
        // stay positive.
        const double expected[3][4] = {{-0.5, 0, 0, -10}, {0, -0.75, 0, 20}, {0, 0, 2, 30}};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(affine.at(row).toArray().at(col).toDouble(), expected[row][col], 1e-4)
                    << "row " << row << " col " << col;
    }
}

// Twelve masks bring in two-digit indices. Sorted as text, mask_10_m10 would come before
// mask_1_m1, because '0' sorts before '_', so a load that relied on the directory's order would
// fail here.
TEST(MaskStorage, TwelveMasksLoadInTheOrderOfTheirIndexNumbers)
{
    MaskFolderStore store(freshRoot("twelve"));
    QList<vtkSmartPointer<vtkImageData>> images;
    MaskVolumeList volumes;
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        names.append(QStringLiteral("m%1").arg(i));
        // Each volume holds one constant value, i + 1, so reading its first voxel is enough to
        // tell which mask was loaded.
        images.append(makeMask(4, 4, 2, [i](int, int, int) { return static_cast<unsigned char>(i + 1); }));
        volumes.append({names.last(), images.last().Get()});
    }
    ASSERT_EQ(store.saveAll(kSeries, volumes, {}).size(), 12);
    EXPECT_TRUE(QFileInfo::exists(store.folderPath(kSeries) + "/mask_10_m10.nii.gz"));

    MaskVolumeList loaded = store.load(kSeries);
    ASSERT_EQ(loaded.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(loaded.at(i).first, names.at(i));
        EXPECT_EQ(static_cast<unsigned char*>(loaded.at(i).second->GetScalarPointer())[0], i + 1);
    }
    release(loaded);
}

TEST(MaskStorage, WithoutDescriptionsTheFolderHasNoSideFileAndNamesComeFromFiles)
{
    MaskFolderStore store(freshRoot("nometa"));
    const MaskSet set = MaskSet::make(3, {QStringLiteral("肝脏"), QStringLiteral("liver-2")});
    ASSERT_EQ(store.saveAll(kSeries, set.volumes(), set.descriptions()).size(), 2);
    // The first save put a side file in the folder. Saving again without descriptions has to drop
    // it, or the old descriptions would be attached to the new masks.
    ASSERT_EQ(store.saveAll(kSeries, set.volumes(), QJsonArray()).size(), 2);
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(kSeries) + "/mask_meta.json"));
    EXPECT_TRUE(store.loadMeta(kSeries).isEmpty());
    // Without a side file the names come from the file names, which keep the name's letters.
    EXPECT_EQ(loadedNames(store, kSeries), (QStringList{"肝脏", "liver-2"}));
}

// Eleven masks are needed so that indices 1 and 10 both exist. Their file names share the
// beginning "mask_1", and a replacement that matched on that alone would delete mask_10 as well.
TEST(MaskStorage, SingleSaveReplacesOnlyItsOwnIndexAndMergesItsDescription)
{
    MaskFolderStore store(freshRoot("single"));
    QStringList names;
    for (int i = 0; i < 11; ++i)
        names.append(i == 1 ? QStringLiteral("old") : QStringLiteral("n%1").arg(i));
    const MaskSet set = MaskSet::make(4, names);
    ASSERT_EQ(store.saveAll(kSeries, set.volumes(), set.descriptions()).size(), 11);
    const QString folder = store.folderPath(kSeries);
    const QByteArray tenBefore = fileBytes(folder + "/mask_10_n10.nii.gz");

    auto replacement = makeMask(24, 24, 12, [](int x, int, int) { return x % 2 ? 9 : 0; });
    // The description passed in has just a color. The name comes from the argument and the status
    // from the stored entry, which shows that the save merges keys and does not replace the whole
    // object. The file name loses the space that the side file keeps.
    EXPECT_EQ(store.saveOne(kSeries, 1, QStringLiteral("新名 x"), replacement, QJsonObject{{"color", "#00ff00"}}),
              QStringLiteral("mask_1_新名x.nii.gz"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/mask_1_old.nii.gz"));
    EXPECT_EQ(fileBytes(folder + "/mask_10_n10.nii.gz"), tenBefore);
    EXPECT_TRUE(QDir(folder).entryList({"*.tmp"}, QDir::Files).isEmpty());

    const QJsonArray meta = store.loadMeta(kSeries);
    ASSERT_EQ(meta.size(), 11);
    EXPECT_EQ(meta.at(1).toObject().value("name").toString(), QStringLiteral("新名 x"));
    EXPECT_EQ(meta.at(1).toObject().value("color").toString(), QStringLiteral("#00ff00"));
    EXPECT_EQ(meta.at(1).toObject().value("status").toString(), QStringLiteral("active")); // kept
    EXPECT_EQ(meta.at(10).toObject().value("name").toString(), QStringLiteral("n10"));

    // An index past the side file's end pads it with empty descriptions.
    EXPECT_FALSE(store.saveOne(kSeries, 13, QStringLiteral("late"), replacement, {}).isEmpty());
    const QJsonArray padded = store.loadMeta(kSeries);
    ASSERT_EQ(padded.size(), 14);
    EXPECT_TRUE(padded.at(12).toObject().isEmpty());

    MaskVolumeList loaded = store.load(kSeries);
    // The padded entries 11 and 12 have no mask files and yield no masks: eleven files plus the
    // new one make 12. Position in the loaded list and index part ways here, as index 13 sits at
    // position 11.
    ASSERT_EQ(loaded.size(), 12);
    EXPECT_EQ(loaded.at(1).first, QStringLiteral("新名 x"));
    EXPECT_EQ(voxelBytes(loaded.at(1).second), voxelBytes(replacement));
    EXPECT_EQ(loaded.at(11).first, QStringLiteral("late"));
    release(loaded);
}

TEST(MaskStorage, LegacyMetaImageMasksLoadBesideNiftiMasks)
{
    MaskFolderStore store(freshRoot("legacy"));
    const QString folder = store.folderPath(kSeries);
    // The folder is made by hand because the store's own saves write .nii.gz files, and this test
    // needs one holding just a .mha file.
    QDir().mkpath(folder);
    auto legacy = makeMask(6, 5, 4, [](int x, int y, int z) { return static_cast<unsigned char>((x + y + z) % 3); });
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(legacy, folder + "/mask_0_old_liver.mha"));
    MaskVolumeList loaded = store.load(kSeries);
    ASSERT_EQ(loaded.size(), 1);
    // The folder has no side file, so the name is everything after the index and its underscore,
    // without the extension. Further underscores belong to the name.
    EXPECT_EQ(loaded.at(0).first, QStringLiteral("old_liver"));
    EXPECT_EQ(voxelBytes(loaded.at(0).second), voxelBytes(legacy));
    release(loaded);

    // A newer version's file of another index does not hide the older one's.
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(legacy, folder + "/mask_1_new.nii.gz"));
    // Files of both formats are merged into one list by index: 0 from the .mha file, 1 from the
    // .nii.gz file.
    EXPECT_EQ(loadedNames(store, kSeries), (QStringList{"old_liver", "new"}));
    EXPECT_EQ(QuorvelDataManager::loadMaskFromFile(folder + "/unknown.xyz"), nullptr);
}

// ---- failures and interrupted saves ----

TEST(MaskStorage, ANullVolumeFailsTheSaveAndKeepsThePreviousSet)
{
    MaskFolderStore store(freshRoot("null"));
    ASSERT_EQ(store.saveAll(kSeries, setA().volumes(), setA().descriptions()).size(), 3);
    const auto before = folderContents(store.folderPath(kSeries));
    MaskVolumeList withHole = setB().volumes();
    // The hole is in the second place, so a valid mask comes before it. The root is checked
    // afterwards to show that nothing written for that first mask stays behind.
    withHole[1].second = nullptr;
    EXPECT_TRUE(store.saveAll(kSeries, withHole, setB().descriptions()).isEmpty());
    EXPECT_EQ(folderContents(store.folderPath(kSeries)), before);
    EXPECT_EQ(rootEntries(store.root()), QStringList{kSeries});
}

// A save takes the file of an unchanged mask over (linked, under the name of the mask's new
// place) only while the folder still holds that very file: one rewritten in place, replaced,
// removed, turned into a link, of the older format, or named by a path fails the save and leaves
// the folder as it was. A load gives each mask's file identity, none for the older format.
TEST(MaskStorage, AKeptMaskFileIsTakenOverOnlyWhileItIsTheFileThatWasRead)
{
    // lstat looks at the entry itself and does not follow a link, so a link reports its own inode
    // and not its target's. A path that cannot be examined gives 0.
    const auto inodeOf = [](const QString& path) -> quint64 {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
    };
    struct Row
    {
        const char* name;
        // Runs after the load has recorded file and identity and before the save. It may change
        // the folder, the record passed to the save, or both.
        std::function<void(const QString& folder, KeptMaskFile& kept)> spoil; // null: the save works
    };
    const Row rows[] = {
        {"unchanged", nullptr},
        {"rewritten in place with the same size",
         [](const QString& folder, KeptMaskFile&) {
             QThread::msleep(20); // a later modification time on any file system
             QFile file(folder + "/mask_1_spleen.nii.gz");
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             const QByteArray bytes = file.readAll();
             ASSERT_TRUE(file.seek(bytes.size() - 1));
             // Flipping the lowest bit of the last byte changes the content but neither the size
             // nor the inode, so a check of those two alone would accept the file. The file is
             // closed, and the byte flushed, when the lambda returns.
             file.write(QByteArray(1, char(bytes.back() ^ 1)));
         }},
        {"replaced by another file of that name",
         [](const QString& folder, KeptMaskFile&) {
             ASSERT_TRUE(QFile::remove(folder + "/mask_1_spleen.nii.gz"));
             ASSERT_TRUE(QFile::copy(folder + "/mask_0_liver.nii.gz", folder + "/mask_1_spleen.nii.gz"));
         }},
        {"removed", [](const QString& folder,
                       KeptMaskFile&) { ASSERT_TRUE(QFile::remove(folder + "/mask_1_spleen.nii.gz")); }},
        {"a link in its place",
         [](const QString& folder, KeptMaskFile&) {
             // The link leads to the very file that was read, with its content and inode
             // untouched. A check that followed links would find everything in order, so the entry
             // itself has to be examined.
             ASSERT_TRUE(QFile::rename(folder + "/mask_1_spleen.nii.gz", folder + "/elsewhere.bin"));
             ASSERT_TRUE(QFile::link(folder + "/elsewhere.bin", folder + "/mask_1_spleen.nii.gz"));
         }},
        {"named by a path",
         [](const QString&, KeptMaskFile& kept) { kept.file = "../" + QFileInfo(kept.file).fileName(); }},
        {"no identity taken", [](const QString&, KeptMaskFile& kept) { kept.identity = MaskFileIdentity(); }},
        {"of the older format",
         [](const QString& folder, KeptMaskFile& kept) {
             ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(setA().images[1], folder + "/mask_5_old.mha"));
             kept.file = "mask_5_old.mha";
             // The size is set to that of the .mha file, so a size mismatch cannot be what makes
             // the save refuse it. The other parts of the identity remain the spleen's.
             kept.identity.size = QFileInfo(folder + "/mask_5_old.mha").size();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MaskFolderStore store(freshRoot("kept"));
        ASSERT_EQ(store.saveAll(kSeries, setA().volumes(), setA().descriptions()).size(), 3);
        const QString folder = store.folderPath(kSeries);
        MaskLoadReport report;
        // The report's files and identities run parallel to the loaded masks: entry i of each
        // describes mask i.
        MaskVolumeList loaded = store.load(kSeries, &report);
        ASSERT_EQ(report.identities.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(report.identities[i], store.identify(kSeries, report.files[i])) << i;
        release(loaded);
        KeptMaskFile kept{report.files[1], report.identities[1]}; // the spleen
        const quint64 spleenInode = inodeOf(folder + "/mask_1_spleen.nii.gz");
        // An ASSERT inside a lambda returns from the lambda alone. This wrapper ends the test as
        // well, so a row whose preparation failed does not go on to report misleading results.
        if (row.spoil)
            ASSERT_NO_FATAL_FAILURE(row.spoil(folder, kept));
        // Taken after the spoiling, since a refused save must leave the folder as it found it,
        // changes included.
        const auto before = folderContents(folder);

        // The spleen moves up to the first place, a new mask follows it; the spleen has no image.
        const MaskSet next = MaskSet::make(3, {"spleen", "new"});
        MaskVolumeList masks = next.volumes();
        masks[0].second = nullptr;
        // The last argument maps an index in the new set to the file to take over. Index 0 is
        // listed there, which is why its null volume is accepted, while a null volume without such
        // an entry fails the save.
        const QStringList written = store.saveAll(kSeries, masks, next.descriptions(), {{0, kept}});
        if (row.spoil) {
            EXPECT_TRUE(written.isEmpty());
            EXPECT_EQ(folderContents(folder), before);
            EXPECT_FALSE(QFileInfo::exists(folder + "_new"));
            continue;
        }
        ASSERT_EQ(written, (QStringList{"mask_0_spleen.nii.gz", "mask_1_new.nii.gz"}));
        // The same inode under a new name proves that the file was linked and not compressed and
        // written again.
        EXPECT_EQ(inodeOf(folder + "/mask_0_spleen.nii.gz"), spleenInode);
        EXPECT_EQ(QDir(folder).entryList({"*.nii.gz"}, QDir::Files, QDir::Name), written);
        MaskVolumeList after = store.load(kSeries);
        ASSERT_EQ(after.size(), 2);
        // Compared with set A, since the spleen image of the new set was left out of the save. A's
        // spleen has label 18 and the unused one 49, so a mix-up would show.
        EXPECT_EQ(voxelBytes(after[0].second), voxelBytes(setA().images[1]));
        EXPECT_EQ(voxelBytes(after[1].second), voxelBytes(next.images[1]));
        release(after);
    }

    // A mask of the older format is read without an identity: the next save writes it anew.
    MaskFolderStore store(freshRoot("kept-legacy"));
    const QString folder = store.folderPath(kSeries);
    QDir().mkpath(folder);
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(setA().images[0], folder + "/mask_0_old.mha"));
    MaskLoadReport report;
    MaskVolumeList loaded = store.load(kSeries, &report);
    // The older format still gets an entry in the list, though an invalid one, so positions keep
    // matching those of the loaded masks.
    ASSERT_EQ(report.identities.size(), 1);
    EXPECT_FALSE(report.identities[0].valid());
    release(loaded);
}

// The states a kill can leave and what loading and the next save make of each.
TEST(MaskStorage, EveryFolderStateAKillCanLeaveReopensAsOneCompleteSet)
{
    struct Case
    {
        const char* name;
        bool final;   // the published folder holds set A
        bool aside;   // "<folder>_old" holds set A
        bool staging; // "<folder>_new" holds part of set B
        bool tmp;     // a ".tmp" file of a single save in the published folder
        bool expectA; // what loading gives: set A, or nothing
    };
    // The rows follow a save through its steps: new set written to "_new", published folder
    // renamed to "_old", "_new" renamed into place, "_old" deleted. The last row belongs to a
    // single save, which writes a ".tmp" file inside the published folder.
    const Case cases[] = {
        {"staging only", false, false, true, false, false},
        {"staging and old aside", false, true, true, false, true},
        {"old aside only", false, true, false, false, true},
        {"new in place, old not yet deleted", true, true, false, false, true},
        {"published and staging", true, false, true, false, true},
        {"stale tmp of a single save", true, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskFolderStore store(freshRoot("states"));
        const QString folder = store.folderPath(kSeries);
        ASSERT_EQ(store.saveAll(kSeries, setA().volumes(), setA().descriptions()).size(), 3);
        const auto published = folderContents(folder);
        // With a published folder present, "_old" gets just one of the three masks. A load that
        // preferred it would return one mask and fail the comparison with set A.
        if (c.aside && c.final)
            ASSERT_TRUE(QDir().mkpath(folder + "_old") && QFile::copy(folder + "/mask_0_liver.nii.gz", folder + "_old/mask_0_liver.nii.gz"));
        else if (c.aside)
            ASSERT_TRUE(QDir().rename(folder, folder + "_old"));
        else if (!c.final)
            ASSERT_TRUE(QDir(folder).removeRecursively());
        // Set B is saved under a separate root and one of its two files copied over, which
        // imitates a staging folder cut off halfway. Loading it would give a set that is neither A
        // nor B.
        if (c.staging) {
            MaskFolderStore scratch(freshRoot("scratch"));
            ASSERT_EQ(scratch.saveAll(kSeries, setB().volumes(), {}).size(), 2);
            ASSERT_TRUE(QDir().mkpath(folder + "_new"));
            ASSERT_TRUE(QFile::copy(scratch.folderPath(kSeries) + "/mask_0_tumour.nii.gz", folder + "_new/mask_0_tumour.nii.gz"));
        }
        if (c.tmp) {
            QFile tmp(folder + "/mask_1_spleen.nii.gz.tmp");
            ASSERT_TRUE(tmp.open(QIODevice::WriteOnly));
            tmp.write("half a gzip stream");
        }

        MaskVolumeList loaded = store.load(kSeries);
        // With nothing but staging on disk an empty list is the right answer: an unfinished set
        // must not be offered as a result.
        EXPECT_EQ(c.expectA ? setA().matches(loaded) : loaded.isEmpty(), true);
        release(loaded);
        // Loading does the repair itself: "_old" is renamed back when no folder is published and
        // deleted when one is. Either way it is gone after the first load.
        EXPECT_FALSE(QFileInfo::exists(folder + "_old"));
        if (c.expectA && !c.tmp)
            EXPECT_EQ(folderContents(folder), published);
        if (c.tmp) {
            // A map returns its keys sorted by name, and they include the side file. The stale
            // ".tmp" file was added after the snapshot, so equality means that the store does not
            // count it as published.
            QStringList expected = published.keys();
            EXPECT_EQ(store.publishedFiles(kSeries), expected);
        }

        // Whatever the state was, the next full save must succeed and clear away leftovers, so
        // that the root ends up with the series folder alone.
        ASSERT_EQ(store.saveAll(kSeries, setB().volumes(), setB().descriptions()).size(), 2);
        MaskVolumeList after = store.load(kSeries);
        EXPECT_TRUE(setB().matches(after));
        release(after);
        EXPECT_EQ(rootEntries(store.root()), QStringList{kSeries});
    }
}

// A child saves set A and set B in turn until it is killed.
ZEROVA_TEST_CHILD(alternateMaskSets)
{
    MaskFolderStore store(args.value(0));
    for (int round = 0;; ++round) {
        const MaskSet& set = round % 2 ? setB() : setA();
        // A failed save ends the child with code 2. The parent tells this from its own kill,
        // because QProcess reports a normal exit here and a crash exit for a signal.
        if (store.saveAll(kSeries, set.volumes(), set.descriptions()).isEmpty())
            return 2;
        // Sent once set A is completely saved. A kill before that, in the first round, could leave
        // no complete set at all, and the parent would have nothing to find. The flush is needed
        // because output to a pipe is buffered.
        if (round == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

// Set A, then set C: A's spleen taken over from its file into the first place and a new mask.
const MaskSet& setC()
{
    static const MaskSet set = [] {
        MaskSet c;
        c.names = QStringList{"spleen", "tumour"};
        // Reuses the image objects of sets A and B, so the labels are 18 and 33 and do not follow
        // the rule of MaskSet::make. The spleen must be A's, because its file is taken over from
        // A.
        c.images = {setA().images[1], setB().images[0]};
        return c;
    }();
    return set;
}

// Even rounds write set A in full, odd rounds write set C with the spleen taken over from A's
// file. The order matters: an odd round needs the files of the even round before it.
ZEROVA_TEST_CHILD(alternateWithKeptFile)
{
    MaskFolderStore store(args.value(0));
    for (int round = 0;; ++round) {
        if (round % 2 == 0) {
            if (store.saveAll(kSeries, setA().volumes(), setA().descriptions()).isEmpty())
                return 2;
        } else {
            const QString spleen = MaskFolderStore::maskFileName(1, QStringLiteral("spleen"));
            MaskVolumeList masks = setC().volumes();
            masks[0].second = nullptr;
            // The identity is taken anew in each odd round, because the set A save just before
            // wrote a new spleen file and an identity from an earlier round would be refused.
            // Index 1 in the file name is the spleen's place in A; key 0 is its place in C.
            if (store
                    .saveAll(kSeries, masks, setC().descriptions(),
                             {{0, {spleen, store.identify(kSeries, spleen)}}})
                    .isEmpty())
                return 2;
        }
        // Reported after round 1, so both kinds of save have succeeded once before the parent may
        // kill.
        if (round == 1) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

// Starts the child, lets it save for a random time, kills it and loads what is left; the result
// must be exactly set A or the given second set. The root is shared by all twelve rounds, so each
// child starts on the folder its predecessor's kill and the repairing load left.
void killWhileSaving(const char* childName, const MaskSet& second)
{
    SCOPED_TRACE(childName);
    const QString root = freshRoot("kills");
    // The fixed seed repeats the same delays in each run. Where in a save a kill lands still
    // depends on the machine's speed.
    QRandomGenerator random(20261212);
    int sawA = 0, sawB = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--zerova-child"), QString::fromLatin1(childName), root});
        ASSERT_TRUE(child.waitForStarted(10000));
        QElapsedTimer wait;
        wait.start();
        while (!child.readAllStandardOutput().contains("ready") && wait.elapsed() < 20000)
            child.waitForReadyRead(100);
        // In microseconds: from 2 ms to just under 120 ms.
        QThread::usleep(random.bounded(2000, 120000));
        ::kill(pid_t(child.processId()), SIGKILL);
        // The child must be gone before the folder is opened, or its last save and the repair done
        // by load() could work on the same folders at once.
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child stopped on its own: round " << round;

        MaskFolderStore store(root);
        MaskVolumeList loaded = store.load(kSeries);
        const bool a = setA().matches(loaded), b = second.matches(loaded);
        EXPECT_TRUE(a || b) << "round " << round << ": " << loaded.size() << " masks";
        sawA += a;
        sawB += b;
        release(loaded);
    }
    EXPECT_GT(sawA + sawB, 0);
}

// The second set has to fit the child: B for the one that writes both sets in full, C for the one
// that takes over the spleen file. With the wrong pairing, a kill after an odd round would look
// like a damaged folder.
TEST(MaskStorage, KilledAtRandomMomentsWhileSavingEveryReopenYieldsOneCompleteSet)
{
    // Sets written whole, and sets that take a file over from the previous one.
    for (const char* child : {"alternateMaskSets", "alternateWithKeptFile"})
        killWhileSaving(child,
                        QString::fromLatin1(child) == QLatin1String("alternateMaskSets") ? setB() : setC());
}

// A child whose files may not grow past a limit saves a set that cannot fit.
ZEROVA_TEST_CHILD(saveUnderFileSizeLimit)
{
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
    // The limit applies to each file and not to the total: 65536 bytes, as both the soft and the
    // hard limit.
    const rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    MaskFolderStore store(args.value(0));
    // 64 * 64 * 64 makes 262144 voxels, four times the limit in bytes. Noise is used because an
    // even mask of that size would compress to far less and fit.
    auto noise = makeNoiseMask(64, 64, 64, 7);
    auto small = makeMask(8, 8, 8, [](int x, int, int) { return x % 2; });
    QJsonArray descriptions;
    MaskVolumeList masks;
    if (args.value(1) == QLatin1String("masks")) {
        // The small mask comes first, so the failure strikes when one file of the new set has
        // already been written.
        masks = {{QStringLiteral("first"), small.Get()}, {QStringLiteral("noise"), noise.Get()}};
        descriptions = {description("first"), description("noise")};
    } else {
        // Masks that fit and a side file that does not.
        masks = {{QStringLiteral("first"), small.Get()}};
        // 200 * 1024 = 204800 characters, about three times the limit, so the mask file is
        // complete when the side file fails.
        descriptions = {QJsonObject{{"name", "first"}, {"note", QString(200 * 1024, QLatin1Char('x'))}}};
    }
    // The exit code is turned round: 0 means that the save failed as expected, 1 that it claimed
    // success. Code 3 above means that the limit could not be set.
    return store.saveAll(kSeries, masks, descriptions).isEmpty() ? 0 : 1;
}

// The limit is set in a child because it holds for the whole process and, with the hard limit
// lowered too, an ordinary process could not raise it again for the tests that follow.
TEST(MaskStorage, AWriteFailingMidwayLeavesThePreviousSetByteIdentical)
{
    for (const char* mode : {"masks", "meta"}) {
        SCOPED_TRACE(mode);
        const QString root = freshRoot(QStringLiteral("fsize-") + mode);
        MaskFolderStore store(root);
        ASSERT_EQ(store.saveAll(kSeries, setA().volumes(), setA().descriptions()).size(), 3);
        const auto before = folderContents(store.folderPath(kSeries));
        const ChildResult result = runChild(QStringLiteral("saveUnderFileSizeLimit"), {root, QLatin1String(mode)});
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
        EXPECT_EQ(folderContents(store.folderPath(kSeries)), before);
        EXPECT_EQ(rootEntries(root), QStringList{kSeries});
    }
}

// ---- series ids from outside ----

TEST(MaskStorage, HostileSeriesIdsTouchNothingOutsideTheSegmentsRoot)
{
    const QString base = testRoot() + QStringLiteral("/hostile");
    QDir(base).removeRecursively();
    // Two levels lie between the base and the root, so "../../outside" in the list below would
    // reach the folder with the sentinel file, and "../x" would create an entry beside the
    // segments folder. The listings taken of both levels would reveal either.
    const QString root = base + QStringLiteral("/database/segments");
    QDir().mkpath(root);
    QDir().mkpath(base + "/outside");
    QFile sentinel(base + "/outside/keep.txt");
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.write("keep");
    sentinel.close();
    const QStringList baseBefore = rootEntries(base);
    const QStringList databaseBefore = rootEntries(base + "/database");

    MaskFolderStore store(root);
    // The 65 digits are one more than the 64 characters DICOM allows for a UID. The last id has
    // the prefix of an accepted kind of identifier but continues with a path.
    const QStringList hostile{QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("../../outside"),
                              base + QStringLiteral("/outside"), QStringLiteral("a/b"), QString(65, QLatin1Char('1')),
                              QStringLiteral("NONDICOM_../../x")};
    for (const QString& id : hostile) {
        SCOPED_TRACE(id.toStdString());
        const QString folder = store.folderPath(id);
        ASSERT_FALSE(folder.isEmpty());
        // The folder must be a direct child of the root, under a substitute name beginning with
        // "uid_". The id is still usable: saving, loading and removing work under that name.
        EXPECT_EQ(QFileInfo(folder).absolutePath(), root);
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("uid_")));
        EXPECT_EQ(store.saveAll(id, setB().volumes(), setB().descriptions()).size(), 2);
        EXPECT_FALSE(store.saveOne(id, 0, QStringLiteral("x"), setB().images.at(0), {}).isEmpty());
        MaskVolumeList loaded = store.load(id);
        // The single save replaced index 0 of the two masks just saved, so the count stays at two.
        EXPECT_EQ(loaded.size(), 2);
        release(loaded);
        EXPECT_TRUE(store.remove(id));
        EXPECT_TRUE(QFileInfo::exists(root));
    }
    EXPECT_TRUE(rootEntries(root).isEmpty());
    EXPECT_EQ(rootEntries(base), baseBefore);
    EXPECT_EQ(rootEntries(base + "/database"), databaseBefore);
    EXPECT_EQ(fileBytes(base + "/outside/keep.txt"), QByteArray("keep"));

    // A valid UID whose folder was replaced by a link out of the root is refused.
    const QString planted = QStringLiteral("1.2.3.4");
    ASSERT_TRUE(QFile::link(base + "/outside", root + "/" + planted));
    // An empty path is how the store signals refusal, and saving and removing must refuse as well.
    // The name itself is valid, so it is the link on disk that has to be noticed.
    EXPECT_TRUE(store.folderPath(planted).isEmpty());
    EXPECT_TRUE(store.saveAll(planted, setB().volumes(), {}).isEmpty());
    EXPECT_FALSE(store.remove(planted));
    EXPECT_EQ(QDir(base + "/outside").entryList(QDir::Files), QStringList{"keep.txt"});

    // Real identifiers keep their own names.
    EXPECT_EQ(MaskFolderStore::folderName(QStringLiteral("1.2.840.113619.2.55.3")), QStringLiteral("1.2.840.113619.2.55.3"));
    EXPECT_EQ(MaskFolderStore::folderName(QStringLiteral("NONDICOM_0123456789abcdef_20261212101010")),
              QStringLiteral("NONDICOM_0123456789abcdef_20261212101010"));
}
