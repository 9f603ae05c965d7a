// Mask folders under attack: a process killed at random instants of a single save that renames a
// mask, of the removal of the last masks and of a series deletion (each judged by reopening with
// the real load code), damaged and mixed folders (nothing is ever swept away; what cannot be used
// is set aside under a name that says why and reported), long names, and the leftovers a kill
// can leave beside a folder, resolved at start-up.
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "WorkstationTestSupport.h"

#include "database/DataManager.h"
#include "storage/MaskFolderStore.h"
#include "storage/QuorvelDataManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <unistd.h>

using namespace zerova::test;

namespace {

// The series UID doubles as the name of the mask folder below a store's root, which is why
// listings of a root are compared with it. Parent and child processes share it through this
// constant.
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1125.66.1";

// The same name gives the same path again, emptied, so a test that loops over cases starts each
// one without the files of the case before.
QString freshRoot(const QString& name)
{
    const QString root = testRoot() + QStringLiteral("/safety-") + name;
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return root;
}

QJsonObject description(const QString& name, const QString& color = QStringLiteral("#ff0000"))
{
    return QJsonObject{{"name", name}, {"visible", true}, {"color", color}, {"status", "active"}};
}

// Voxels where x + y is divisible by 3 are 0, the others hold the label. With the default size the
// volume is 12 x 12 x 6 and 576 of its 864 voxels are set. The label is stored in a byte and wraps
// at 256: 257 becomes 1.
vtkSmartPointer<vtkImageData> labelled(int label, int size = 12)
{
    return makeMask(size, size, size / 2, [label](int x, int y, int) { return (x + y) % 3 ? label : 0; });
}

// Names and images run in parallel: index i of both is mask i. The smart pointers own the images
// for as long as the set lives.
struct Set
{
    QStringList names;
    QList<vtkSmartPointer<vtkImageData>> images;

    // The tag keeps the voxels of different sets apart: tag 3 gives labels 193, 194 and so on, tag
    // 4 gives 257, 258, stored as 1, 2. Tags that differ by a multiple of 4 give equal voxels, so
    // sets to be told apart need other tags.
    static Set make(int count, int tag)
    {
        Set set;
        for (int i = 0; i < count; ++i) {
            set.names.append(QStringLiteral("organ-%1").arg(i));
            set.images.append(labelled(tag * 64 + i + 1));
        }
        return set;
    }
    // The raw pointers are borrowed from the set, which must outlive the list. Such a list must
    // not go to release(), which would drop references that the smart pointers still count on.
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
};

// For lists that a load returned: each image comes with a reference that the caller has to give
// back. The list is cleared so that no dangling pointers stay in it.
void release(MaskVolumeList& list)
{
    for (auto& pair : list)
        pair.second->Delete();
    list.clear();
}

// Hidden entries are included, so that a temporary file or folder starting with a dot would also
// show up as a leftover. Sorting by name makes the result comparable with a fixed list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The set used by the rename kill test: three masks, mask 1 saved singly under two names in turn.
const Set& renameBase()
{
    // Built on first use in each process. Parent and child compute the same voxels (labels 65, 66
    // and 67), so the parent can check what the child wrote without any exchange of data.
    static const Set set = Set::make(3, 1);
    return set;
}
const vtkSmartPointer<vtkImageData>& renamedImage()
{
    // Label 200 occurs nowhere in renameBase(), so the voxels alone tell which of the two
    // alternating saves produced a file.
    static const vtkSmartPointer<vtkImageData> image = labelled(200);
    return image;
}

const Set& thirty()
{
    // Twelve masks with labels 129 to 140. The tests compare with names.size() instead of a
    // literal, so the count can change here alone; a larger set takes longer to save and remove,
    // which shifts where the kills fall.
    static const Set set = Set::make(12, 2);
    return set;
}

// Says "ready" and waits for the parent's go: the parent's random moment then counts from the
// start of the child's loop, not from whenever a loaded parent happened to read "ready" (by
// then a busy child could be past the first steps every time).
void announceReady()
{
    std::fputs("ready\n", stdout);
    // Output to a pipe is buffered in blocks; without the flush the word would stay in the child
    // and the parent would wait its 20 seconds in vain.
    std::fflush(stdout);
    char go = 0;
    // Only an interrupted read is repeated. A byte, the end of input or another error ends the
    // wait.
    while (::read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
    }
}

// Starts the child, waits for its "ready", lets it work for a random moment and kills it.
void runAndKill(const QString& child, const QStringList& args, QRandomGenerator& random, int maxMicros)
{
    // The ASSERT macros leave only this function, so callers have to check HasFatalFailure()
    // before they judge the folder.
    QProcess process;
    // The child is this same test program, started with the name of the child body to run; that
    // way it uses the same store code and the same constants.
    process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--zerova-child"), child} + args);
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    // The output is collected across reads because the word can arrive in pieces. A child that
    // ends early or stays silent is caught by the time limit and the check below.
    while (!out.contains("ready") && wait.elapsed() < 20000) {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("ready")) << process.readAllStandardError().constData();
    process.write("g");
    // Makes sure the go byte has really been written to the pipe before the random delay starts;
    // otherwise QProcess could still hold it in its buffer while the parent sleeps.
    ASSERT_TRUE(process.waitForBytesWritten(10000));
    // Half of the kills fall into the first moments of the child's loop, the others anywhere.
    QThread::usleep(random.bounded(0, random.bounded(2) ? maxMicros : std::min(maxMicros, 3000)));
    ::kill(pid_t(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(10000));
    // The children loop until a store operation fails and then return 2. A normal exit therefore
    // means a failed save or removal, not a kill, and must not count as a round.
    ASSERT_EQ(process.exitStatus(), QProcess::CrashExit) << "the child stopped on its own";
}

// Rounds of each kill test. A round continues with whatever the round before left on disk, so
// damage that builds up over several kills would show as well.
constexpr int kKills = 150;

// ---- a gzip stream of stored blocks, for hand-made NIfTI files ----

quint32 crc32(const QByteArray& data)
{
    // The bitwise form without a table, fast enough for a few hundred bytes. The register starts
    // with all bits set and is inverted at the end, as gzip's checksum requires.
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the constant
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Stored blocks hold the data uncompressed, so no compressor is needed. One block has a 16-bit
// length, which limits the data to 65535 bytes; the header passed here has 352.
QByteArray gzipStored(const QByteArray& data)
{
    // The length is given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out.append(char(1)); // last block, stored
    // The length is followed by its complement, low byte first: 352 is 0x0160 and gives 60 01,
    // then 9f fe.
    const quint16 len = quint16(data.size());
    const quint16 nlen = quint16(~len);
    out.append(char(len & 0xff)).append(char(len >> 8)).append(char(nlen & 0xff)).append(char(nlen >> 8));
    out.append(data);
    const quint32 crc = crc32(data);
    const quint32 size = quint32(data.size());
    // The trailer is the checksum and then the uncompressed size, both low byte first; a reader
    // checks the data against them.
    for (int k = 0; k < 4; ++k)
        out.append(char((crc >> (8 * k)) & 0xff));
    for (int k = 0; k < 4; ++k)
        out.append(char((size >> (8 * k)) & 0xff));
    return out;
}

// A NIfTI-1 header (no voxels) declaring an 8-bit volume of nx x ny x nz.
QByteArray niftiHeader(qint16 nx, qint16 ny, qint16 nz)
{
    // 348 bytes of header and 4 bytes of extension flags, all zero, so fields that are not set
    // below read as 0.
    QByteArray header(352, '\0');
    auto put32 = [&](int offset, qint32 v) { std::memcpy(header.data() + offset, &v, 4); };
    auto put16 = [&](int offset, qint16 v) { std::memcpy(header.data() + offset, &v, 2); };
    auto putF = [&](int offset, float v) { std::memcpy(header.data() + offset, &v, 4); };
    // The header's own size comes first. Numbers are copied in the machine's byte order, which a
    // NIfTI reader recognises from such fields.
    put32(0, 348);
    // The first entry is the number of dimensions, the next three are the sizes and the unused
    // ones are 1.
    const qint16 dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        put16(40 + 2 * i, dims[i]);
    put16(70, 2); // DT_UINT8
    // Bits per voxel, which have to agree with the data type set before.
    put16(72, 8);
    for (int i = 0; i < 8; ++i)
        putF(76 + 4 * i, 1.0f);
    // Where the voxels would begin: directly after these 352 bytes.
    putF(108, 352.0f);
    std::memcpy(header.data() + 344, "n+1\0", 4);
    return header;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so a planted file is either whole or reported.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// ---- kills at random instants, judged by reopening ----

// Saves mask 1 singly, alternately as "spleen" (its first voxels) and "renamed" (other voxels).
ZEROVA_TEST_CHILD(renameMaskOne)
{
    MaskFolderStore store(args.value(0));
    // One complete save before the ready signal: a store that cannot save at all ends the child
    // here and is not mistaken for an effect of the kill. It also leaves the name "renamed", so
    // round 0 of the loop, which writes the first name, is already a real rename.
    if (store.saveOne(kSeries, 1, QStringLiteral("renamed"), renamedImage(), description(QStringLiteral("renamed")))
            .isEmpty())
        return 2;
    announceReady();
    for (int round = 0;; ++round) {
        const bool renamed = round % 2 == 1;
        const QString name = renamed ? QStringLiteral("renamed") : renameBase().names.at(1);
        vtkImageData* image = renamed ? renamedImage().Get() : renameBase().images.at(1).Get();
        if (store.saveOne(kSeries, 1, name, image, description(name)).isEmpty())
            return 2;
    }
}

// The folder is filled once and then passes through all rounds. A rename replaces both the mask
// file and its entry in the side file, so the dangerous moments lie between those steps: two files
// for index 1, none, or a name with the other voxels.
TEST(MaskFolderSafety, KilledWhileSavingOneMaskUnderANewNameEveryReopenHasEachIndexOnce)
{
    const QString root = freshRoot("rename");
    {
        MaskFolderStore store(root);
        ASSERT_EQ(store.saveAll(kSeries, renameBase().volumes(), renameBase().descriptions()).size(), 3);
    }
    // A fixed seed repeats the same sequence of delays in every run; where a kill lands in the
    // child's work still varies with the machine.
    QRandomGenerator random(6601);
    int renamedSeen = 0;
    for (int round = 0; round < kKills; ++round) {
        runAndKill(QStringLiteral("renameMaskOne"), {root}, random, 8000);
        // runAndKill can only leave itself on a failed ASSERT, so the test has to stop here on its
        // own.
        if (HasFatalFailure())
            return;
        MaskFolderStore store(root);
        MaskLoadReport report;
        MaskVolumeList loaded = store.load(kSeries, &report);
        ASSERT_EQ(loaded.size(), 3) << "round " << round;
        // The streamed text is evaluated only when the check fails, so first() is not reached with
        // an empty list.
        EXPECT_TRUE(report.setAside.isEmpty()) << "round " << round << ": " << report.setAside.first().file.toStdString();
        // The child writes index 1 alone; masks 0 and 2 have to stay as they were through every
        // kill.
        EXPECT_EQ(voxelBytes(loaded.at(0).second), voxelBytes(renameBase().images.at(0)));
        EXPECT_EQ(voxelBytes(loaded.at(2).second), voxelBytes(renameBase().images.at(2)));
        // Name (from the side file) and voxels (from the mask file) always belong together.
        const bool renamed = loaded.at(1).first == QLatin1String("renamed");
        EXPECT_TRUE(renamed || loaded.at(1).first == renameBase().names.at(1)) << loaded.at(1).first.toStdString();
        // The expected voxels are chosen by the name that was loaded, so an old name with new
        // voxels fails, and so does the reverse.
        EXPECT_EQ(voxelBytes(loaded.at(1).second),
                  voxelBytes(renamed ? renamedImage().Get() : renameBase().images.at(1).Get()))
            << "round " << round;
        renamedSeen += renamed;
        release(loaded);
        // After reopening, the root holds the series folder and nothing beside it, whatever the
        // stopped save had begun.
        EXPECT_EQ(entries(root), QStringList{kSeries}) << "round " << round;
        // Stops at the first bad round: the folder is carried on, so later rounds would repeat the
        // same failure.
        if (HasFailure())
            return;
    }
    // Both names must have turned up. A count of 0 or 150 would mean that every kill found the
    // same state, and the rounds would then say little about renames.
    EXPECT_GT(renamedSeen, 0);
    EXPECT_LT(renamedSeen, kKills);
}

// Saves thirty masks and removes them again, over and over.
ZEROVA_TEST_CHILD(saveAndRemoveThirty)
{
    MaskFolderStore store(args.value(0));
    announceReady();
    // "removeFirst": the loop starts with the removal, else with the save.
    for (bool save = args.value(1) != QLatin1String("removeFirst");; save = !save) {
        // saveAll returns the names of the files it wrote, so a shorter list is a failed save. A
        // removal may find no folder, because the kill before can have left none; it has to report
        // success then as well, or the child would end by itself.
        if (save ? store.saveAll(kSeries, thirty().volumes(), thirty().descriptions()).size() != thirty().names.size()
                 : !store.remove(kSeries))
            return 2;
    }
}

// Either result is right after a kill, as long as it is a whole one: the complete set with its
// voxels, or nothing. A part of the set would mean that the removal or the save shows its
// intermediate steps.
TEST(MaskFolderSafety, KilledWhileRemovingTheLastMasksEveryReopenHasAllOrNone)
{
    const QString root = freshRoot("remove");
    {
        MaskFolderStore store(root);
        ASSERT_EQ(store.saveAll(kSeries, thirty().volumes(), thirty().descriptions()).size(), thirty().names.size());
    }
    QRandomGenerator random(6602);
    int none = 0, all = 0;
    for (int round = 0; round < kKills; ++round) {
        // Odd rounds start with the removal and even ones with the save. As half of the delays
        // stay below 3 ms, both operations get kills in their first moments, not just the one that
        // would come first.
        runAndKill(QStringLiteral("saveAndRemoveThirty"), {root, round % 2 ? "removeFirst" : "saveFirst"}, random, 40000);
        if (HasFatalFailure())
            return;
        MaskFolderStore store(root);
        MaskLoadReport report;
        MaskVolumeList loaded = store.load(kSeries, &report);
        // The comparison of voxels runs only when the sizes agree, so at(i) stays within the
        // loaded list.
        const bool complete = loaded.size() == thirty().names.size() && [&] {
            for (int i = 0; i < thirty().names.size(); ++i)
                if (voxelBytes(loaded.at(i).second) != voxelBytes(thirty().images.at(i)))
                    return false;
            return true;
        }();
        EXPECT_TRUE(loaded.isEmpty() || complete) << "round " << round << ": " << loaded.size() << " masks";
        EXPECT_TRUE(report.setAside.isEmpty()) << "round " << round;
        none += loaded.isEmpty();
        all += complete;
        release(loaded);
        store.purge(kSeries);
        // Looked at after purge(), since files of a stopped removal may lie beside the folder
        // until then. What may remain is the series folder itself or nothing.
        const QStringList left = entries(root);
        EXPECT_TRUE(left.isEmpty() || left == QStringList{kSeries}) << left.join(' ').toStdString();
        if (HasFailure())
            return;
    }
    // Both outcomes have to occur; otherwise the kills did not reach one of the two operations at
    // all.
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

// ---- the series' row with its masks (the real database of this test process) ----

class MaskRows : public ::testing::Test
{
protected:
    // The database and the segments folder are shared by all tests of this process, so each test
    // starts from a reset database with one series row and no masks.
    void SetUp() override
    {
        manager = QuorvelDataManager::instance();
        ASSERT_TRUE(manager->ensureSchema());
        resetStudyDatabase();
        Series series;
        series.studyId = QStringLiteral("9.66");
        series.seriesId = kSeries;
        series.patientId = QStringLiteral("P66");
        series.modality = QStringLiteral("CT");
        ASSERT_TRUE(DataManager::instance()->importSeriesToDatabase(series));
        manager->deleteMaskFiles(kSeries);
        // A retired folder stands for a removal to be finished. One left by an earlier test would
        // be resolved during the next and change its result, so it is cleared by hand.
        QDir(manager->getMaskFolderPath(kSeries) + QStringLiteral("_del")).removeRecursively();
    }

    // The row as the work page leaves it after a complete save.
    static void recordSaved(QuorvelDataManager* manager, const Set& set, const QStringList& files)
    {
        // The whole object is read, changed and written back, so other keys that the row holds are
        // kept.
        QJsonObject data = manager->getSegData(kSeries);
        data.insert(QStringLiteral("masks"), set.descriptions());
        data.insert(QStringLiteral("maskFiles"), QJsonArray::fromStringList(files));
        manager->setSegData(kSeries, data);
        manager->setSegStatus(kSeries, QuorvelDataManager::InProgress);
    }

    // The process-wide instance, borrowed and not deleted by the fixture.
    QuorvelDataManager* manager = nullptr;
};

// Saves thirty masks with their row and deletes them, over and over, as the pages do.
ZEROVA_TEST_CHILD(saveAndDeleteWithRow)
{
    // No folder is passed in: the child works on the database and mask folder of its own instance,
    // which have to be the parent's for the parent to judge the result.
    QuorvelDataManager* manager = QuorvelDataManager::instance();
    const auto save = [manager] {
        // Files first, row second. A kill in between leaves masks that the row does not name yet,
        // which the test accepts; the opposite order could leave a row naming masks that do not
        // exist.
        const QStringList files = manager->saveMasksAtomic(kSeries, thirty().volumes(), thirty().descriptions());
        QJsonObject data = manager->getSegData(kSeries);
        data.insert(QStringLiteral("masks"), thirty().descriptions());
        data.insert(QStringLiteral("maskFiles"), QJsonArray::fromStringList(files));
        manager->setSegData(kSeries, data);
        // The row is committed on the status thread; the set counts as saved once it is, so
        // that a save lasts as long as the removal, which waits for its cleared row.
        manager->waitForStatusWrites();
        return files.size() == thirty().names.size();
    };
    announceReady();
    for (bool saving = args.value(0) != QLatin1String("removeFirst");; saving = !saving) {
        // A failed operation ends the child with 2, which runAndKill reports as a child that
        // stopped on its own.
        if (saving ? !save() : !manager->deleteMaskFiles(kSeries))
            return 2;
    }
}

// Checks one direction only: when no masks load, the row must not name any. Masks whose row is
// still behind are allowed, because the save writes the row after the files.
TEST_F(MaskRows, KilledWhileDeletingMasksTheRowNeverNamesMasksThatAreGone)
{
    ASSERT_EQ(manager->saveMasksAtomic(kSeries, thirty().volumes(), thirty().descriptions()).size(), thirty().names.size());
    QRandomGenerator random(6603);
    int none = 0, all = 0;
    for (int round = 0; round < kKills; ++round) {
        runAndKill(QStringLiteral("saveAndDeleteWithRow"), {round % 2 ? "removeFirst" : "saveFirst"}, random, 40000);
        if (HasFatalFailure())
            return;
        MaskVolumeList loaded = manager->loadMasks(kSeries);
        // Counting is enough here, as the test of the store alone compares the voxels.
        const bool complete = loaded.size() == thirty().names.size();
        EXPECT_TRUE(loaded.isEmpty() || complete) << "round " << round << ": " << loaded.size() << " masks";
        // An absent list and an empty one are both accepted for "masks", while "maskFiles" has to
        // be gone altogether.
        if (loaded.isEmpty()) {
            const QJsonObject data = manager->getSegData(kSeries);
            EXPECT_TRUE(data.value(QStringLiteral("masks")).toArray().isEmpty()) << "round " << round;
            EXPECT_FALSE(data.contains(QStringLiteral("maskFiles"))) << "round " << round;
        }
        none += loaded.isEmpty();
        all += complete;
        release(loaded);
        if (HasFailure())
            return;
    }
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

// What each leftover beside a folder means, resolved at start-up (recoverMaskFolders).
TEST_F(MaskRows, LeftoversOfAStoppedChangeAreResolvedAtStartUpByFixedRules)
{
    // The two sets differ in size, so the number of masks loaded tells which one survived: 2 is
    // the earlier set, 3 the later one.
    const Set before = Set::make(2, 3);
    const Set after = Set::make(3, 4);
    // The four flags say which folders exist when recovery starts: the series folder itself, then
    // those ending in _new, _old and _del.
    struct Case
    {
        const char* name;
        bool folder, staging, aside, retired;
        int expectCount;  // masks the next load gives
        bool rowForgotten; // the row no longer names masks
    };
    // Only _del, the mark of a removal under way, makes the row forget its masks. With _new alone
    // no masks load either, but the row keeps what it says.
    const Case cases[] = {
        {"a set never published (_new) goes", true, true, false, false, 2, false},
        {"_new alone: nothing was published", false, true, false, false, 0, false},
        {"_old without the folder comes back", false, true, true, false, 2, false},
        {"_old beside the new folder goes", true, false, true, false, 3, false},
        {"_del: the removal is finished and the row forgets", false, false, false, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->deleteMaskFiles(kSeries);
        const QString folder = manager->getMaskFolderPath(kSeries);
        // With both the folder and _old present, the change had gone through, so the folder holds
        // the later set; in the other cases it is the earlier one.
        const Set& published = (c.folder && c.aside) ? after : before;
        ASSERT_EQ(manager->saveMasksAtomic(kSeries, published.volumes(), published.descriptions()).size(),
                  published.names.size());
        // The row names masks before every recovery, so an empty list afterwards can only come
        // from the recovery itself. The file name is a placeholder, as these checks do not read
        // it.
        recordSaved(manager, published, {QStringLiteral("x")});
        if (c.aside)
            ASSERT_TRUE(QDir().mkpath(folder + "_old") &&
                        QFile::copy(folder + "/mask_0_organ-0.nii.gz", folder + "_old/mask_0_organ-0.nii.gz"));
        // For _old without the folder, the partial copy made above is dropped first, because a
        // rename cannot replace a directory that has files in it. The complete folder then takes
        // its place.
        if (c.aside && !c.folder) {
            QDir(folder + "_old").removeRecursively();
            ASSERT_TRUE(QDir().rename(folder, folder + "_old"));
        }
        if (c.retired)
            ASSERT_TRUE(QDir().rename(folder, folder + "_del"));
        if (!c.folder && !c.aside && !c.retired)
            ASSERT_TRUE(QDir(folder).removeRecursively());
        // The staging folder holds one unusable file. Publishing it by mistake would change the
        // number of masks loaded.
        if (c.staging)
            ASSERT_TRUE(QDir().mkpath(folder + "_new") && writeFile(folder + "_new/mask_0_half.nii.gz", "half"));

        // Each case plants at least one leftover, so a result of 0 would mean that recovery
        // overlooked it.
        EXPECT_GT(manager->recoverMaskFolders(), 0);
        // Filtering by the UID as a substring also catches the names with suffixes, while folders
        // of other series do not disturb the check.
        const QStringList ours = entries(manager->getSegmentsRootPath()).filter(QString(kSeries));
        EXPECT_EQ(ours, c.expectCount ? QStringList{kSeries} : QStringList()) << "no leftover stays";
        MaskVolumeList loaded = manager->loadMasks(kSeries);
        EXPECT_EQ(loaded.size(), c.expectCount);
        release(loaded);
        const QJsonObject data = manager->getSegData(kSeries);
        EXPECT_EQ(data.value(QStringLiteral("masks")).toArray().isEmpty(), c.rowForgotten);
    }
}

// ---- damaged and mixed folders: nothing is swept away ----

TEST(MaskFolderSafety, DamagedAndMixedFoldersKeepEveryFileThroughOpenAndFullSave)
{
    // Each case adds files to a folder that the store itself saved with indices 0 and 1, so a
    // planted index 2 is a further mask and a second index 1 is a conflict.
    struct Case
    {
        const char* name;
        // Files to plant in the folder of a saved set of two (mask_0_organ-0, mask_1_organ-1).
        std::function<void(const QString& folder)> plant;
        int expectLoaded;
        QStringList expectAside; // reason words of the files set aside
    };
    const QString good = freshRoot("damaged-source");
    MaskFolderStore source(good);
    // The temporary set lives until the end of this statement, long enough for its borrowed
    // pointers to be saved.
    ASSERT_EQ(source.saveAll(kSeries, Set::make(3, 5).volumes(), {}).size(), 3);
    const QByteArray valid = fileBytes(source.folderPath(kSeries) + "/mask_2_organ-2.nii.gz");
    ASSERT_GT(valid.size(), 100);
    // The header declares 30000 x 30000 x 30000 bytes, about 27 TB, in a file of 375 bytes. The
    // load has to reject it as unreadable instead of trying to provide that memory.
    const QByteArray huge = gzipStored(niftiHeader(30000, 30000, 30000));
    ASSERT_LT(huge.size(), 400);

    const Case cases[] = {
        {"truncated", [&](const QString& f) { writeFile(f + "/mask_2_cut.nii.gz", valid.left(valid.size() / 2)); }, 2,
         {"unreadable"}},
        {"not gzip", [&](const QString& f) { writeFile(f + "/mask_2_text.nii.gz", QByteArray(300, 'x')); }, 2,
         {"unreadable"}},
        {"empty", [&](const QString& f) { writeFile(f + "/mask_2_empty.nii.gz", QByteArray()); }, 2, {"unreadable"}},
        {"huge declared size", [&](const QString& f) { writeFile(f + "/mask_2_huge.nii.gz", huge); }, 2,
         {"unreadable"}},
        {"legacy .mha beside .nii.gz",
         [&](const QString&) {}, 3, {}},
        {"second file for one index",
         [&](const QString& f) { writeFile(f + "/mask_1_older.nii.gz", valid); }, 2, {"duplicate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = freshRoot("damaged");
        MaskFolderStore store(root);
        const Set set = Set::make(2, 6);
        ASSERT_EQ(store.saveAll(kSeries, set.volumes(), set.descriptions()).size(), 2);
        const QString folder = store.folderPath(kSeries);
        c.plant(folder);
        // Chosen by the start of the case's name, as its plant function does nothing; renaming the
        // case would leave the .mha file out and break the expected count of 3.
        if (QLatin1String(c.name).startsWith(QLatin1String("legacy")))
            ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(labelled(77), folder + "/mask_2_old.mha"));
        // Taken before the first open, because opening already renames files that it sets aside.
        QMap<QString, QByteArray> original;
        for (const QString& file : QDir(folder).entryList(QDir::Files))
            original.insert(file, fileBytes(folder + "/" + file));

        // Open, then a full save of what was opened (what the work page does).
        MaskLoadReport report;
        MaskVolumeList loaded = store.load(kSeries, &report);
        EXPECT_EQ(loaded.size(), c.expectLoaded);
        QStringList reasons;
        // The new name keeps the whole old one in front and ends with the reason:
        // mask_2_cut.nii.gz becomes a name that starts with "mask_2_cut.nii.gz." and ends with
        // ".unreadable".
        for (const auto& aside : report.setAside) {
            reasons << aside.reason;
            EXPECT_TRUE(aside.keptAs.startsWith(aside.file + ".")) << aside.keptAs.toStdString();
            EXPECT_TRUE(aside.keptAs.endsWith("." + aside.reason));
        }
        EXPECT_EQ(reasons, c.expectAside);
        QJsonArray descriptions;
        for (const auto& pair : loaded)
            descriptions.append(description(pair.first));
        // Saves only what was loaded, as the page would. The files set aside are not in this list,
        // so it is up to the store to carry them over.
        ASSERT_EQ(store.saveAll(kSeries, loaded, descriptions).size(), loaded.size());
        release(loaded);

        // Every original file is still there: as a mask of the new set (same voxels when it was
        // loaded), or under its set-aside name with its bytes unchanged.
        for (auto it = original.begin(); it != original.end(); ++it) {
            // The prefix is mask_1_organ and not mask_1_, so that the planted mask_1_older.nii.gz
            // is still checked.
            if (it.key() == QLatin1String("mask_meta.json") || it.key().startsWith(QLatin1String("mask_0_")) ||
                it.key().startsWith(QLatin1String("mask_1_organ")))
                continue; // rewritten by the save
            const auto aside = std::find_if(report.setAside.begin(), report.setAside.end(),
                                            [&](const auto& a) { return a.file == it.key(); });
            if (aside != report.setAside.end()) {
                EXPECT_EQ(fileBytes(folder + "/" + aside->keptAs), it.value()) << it.key().toStdString();
            } else {
                // A legacy mask: loaded and now written as .nii.gz under its index.
                MaskVolumeList again = store.load(kSeries);
                // Only the legacy case gets here, hence the fixed count, name and voxels. Its name
                // comes from the file name mask_2_old.mha, as no description was saved for it at
                // first.
                ASSERT_EQ(again.size(), 3);
                EXPECT_EQ(again.at(2).first, QStringLiteral("old"));
                EXPECT_EQ(voxelBytes(again.at(2).second), voxelBytes(labelled(77)));
                release(again);
                EXPECT_TRUE(QFileInfo::exists(folder + "/mask_2_old.nii.gz"));
                EXPECT_FALSE(QFileInfo::exists(folder + "/" + it.key())) << "rewritten as .nii.gz";
            }
        }
        // Set-aside files are never read as masks and survive further saves.
        MaskLoadReport second;
        // A file is reported once: under its new name it no longer looks like a mask, so the
        // second open finds nothing to set aside.
        MaskVolumeList reopened = store.load(kSeries, &second);
        EXPECT_TRUE(second.setAside.isEmpty());
        release(reopened);
        // A single save takes another path through the store than a full one, so the set-aside
        // files are checked after it too.
        ASSERT_FALSE(store.saveOne(kSeries, 0, QStringLiteral("again"), set.images.at(0), {}).isEmpty());
        for (const auto& aside : report.setAside)
            EXPECT_TRUE(QFileInfo::exists(folder + "/" + aside.keptAs)) << aside.keptAs.toStdString();
    }
}

// The folder is made by hand with two .mha files and no side file. Saving index 0 has to replace
// the old file of that index and leave index 1 alone, although both are in the old format.
TEST(MaskFolderSafety, ALegacyMaskOfAnotherIndexSurvivesASingleSaveAndTheNextFullSave)
{
    MaskFolderStore store(freshRoot("legacy-single"));
    const QString folder = store.folderPath(kSeries);
    QDir().mkpath(folder);
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(labelled(11), folder + "/mask_0_first.mha"));
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(labelled(22), folder + "/mask_1_second.mha"));
    ASSERT_FALSE(store.saveOne(kSeries, 0, QStringLiteral("first"), labelled(33), {}).isEmpty());
    MaskVolumeList loaded = store.load(kSeries);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(voxelBytes(loaded.at(0).second), voxelBytes(labelled(33)));
    EXPECT_EQ(loaded.at(1).first, QStringLiteral("second"));
    EXPECT_EQ(voxelBytes(loaded.at(1).second), voxelBytes(labelled(22)));
    // Left in place, the old file would be a second one for index 0 beside the new .nii.gz.
    EXPECT_FALSE(QFileInfo::exists(folder + "/mask_0_first.mha"));
    ASSERT_EQ(store.saveAll(kSeries, loaded, {}).size(), 2);
    release(loaded);
    // The full save brings the second mask to .nii.gz as well. With empty descriptions the folder
    // is expected to hold the two masks and no side file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"mask_0_first.nii.gz", "mask_1_second.nii.gz"}));
}

TEST(MaskFolderSafety, AnyNameSavesWithABoundedUniqueFileNameAndComesBackWhole)
{
    const QString longName = QString(250, QLatin1Char('l'));
    // Differs from longName in the last character alone, which lies far beyond the length bound,
    // so cutting by itself would give both the same name.
    const QString otherLong = QString(249, QLatin1Char('l')) + QLatin1Char('m');
    const QString chinese = QString(120, QChar(0x809D)); // 肝 x 120: 360 bytes in UTF-8
    MaskFolderStore store(freshRoot("long"));
    // These own the images while the list below borrows them, so that list is not released at the
    // end.
    const auto a = labelled(1), b = labelled(2), c = labelled(3);
    const MaskVolumeList held{{longName, a.Get()}, {otherLong, b.Get()}, {chinese, c.Get()}};
    const QJsonArray descriptions{description(longName), description(otherLong), description(chinese)};
    const QStringList files = store.saveAll(kSeries, held, descriptions);
    ASSERT_EQ(files.size(), 3);
    for (const QString& file : files)
        EXPECT_LT(file.toUtf8().size(), 100) << file.toStdString();
    // A Chinese name keeps its characters in the file name, cut to the bound between characters.
    EXPECT_TRUE(files.at(2).startsWith(QStringLiteral("mask_2_肝肝"))) << files.at(2).toStdString();
    // mid(7) drops "mask_0_" and "mask_1_"; otherwise the index would already make the two names
    // differ.
    EXPECT_NE(files.at(0).mid(7), files.at(1).mid(7)) << "two long names keep different name parts";
    EXPECT_FALSE(store.saveOne(kSeries, 0, longName, a.Get(), description(longName)).isEmpty());
    MaskVolumeList loaded = store.load(kSeries);
    ASSERT_EQ(loaded.size(), 3);
    // The file names have fewer than 100 bytes and cannot hold 250 characters, so the full names
    // must come from the saved descriptions.
    EXPECT_EQ(loaded.at(0).first, longName);
    EXPECT_EQ(loaded.at(1).first, otherLong);
    EXPECT_EQ(loaded.at(2).first, chinese);
    release(loaded);
}

// ---- what the store did not write, special files and names at the file system's limits ----

namespace {

// Plants a FIFO, a device-like special file and foreign entries; returns false where the file
// system refuses FIFOs (the special-file cases are then skipped).
bool makeFifo(const QString& path)
{
    // mkfifo also fails when the path exists, so a case that replaces a file has to remove it
    // first.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Opens the series' masks in a child process (a FIFO opened for reading would block for good)
// and prints their names and voxel sums.
ZEROVA_TEST_CHILD(loadMasksAndPrint)
{
    MaskFolderStore store(args.value(0));
    MaskLoadReport report;
    MaskVolumeList loaded = store.load(kSeries, &report);
    for (const auto& pair : loaded) {
        qint64 sum = 0;
        // Plain char may be signed; without the cast voxels above 127 would count as negative.
        for (const char c : voxelBytes(pair.second))
            sum += static_cast<unsigned char>(c);
        // One line per mask, "mask <name> <sum>", and below one per set-aside file with the reason
        // first. The parent splits the lines by these prefixes, so both sides have to change
        // together.
        std::printf("mask %s %lld\n", pair.first.toUtf8().constData(), static_cast<long long>(sum));
    }
    for (const auto& aside : report.setAside)
        std::printf("aside %s %s\n", aside.reason.toUtf8().constData(), aside.keptAs.toUtf8().constData());
    std::fflush(stdout);
    release(loaded);
    return 0;
}

} // namespace

TEST(MaskFolderSafety, AFullSaveCarriesOverEverythingTheStoreDidNotWrite)
{
    MaskFolderStore store(freshRoot("foreign"));
    const Set set = Set::make(2, 7);
    ASSERT_EQ(store.saveAll(kSeries, set.volumes(), set.descriptions()).size(), 2);
    const QString folder = store.folderPath(kSeries);
    // An uncompressed mask, notes, a hidden file, a subfolder with a file, a link and a FIFO.
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(labelled(9), folder + "/mask_5_plain.nii"));
    const QByteArray plain = fileBytes(folder + "/mask_5_plain.nii");
    ASSERT_TRUE(writeFile(folder + "/notes.txt", "liver: check segment 7\n"));
    ASSERT_TRUE(writeFile(folder + "/.reviewer", "anna\n"));
    ASSERT_TRUE(QDir().mkpath(folder + "/drafts/old"));
    ASSERT_TRUE(writeFile(folder + "/drafts/old/draft.txt", "draft\n"));
    // The target is relative, so the link still points to the notes beside it when the folder's
    // contents are carried over to a new folder of that name.
    ASSERT_TRUE(QFile::link(QStringLiteral("notes.txt"), folder + "/notes-link"));
    const bool fifo = makeFifo(folder + "/pipe");

    // The full save runs again after the single one, so what a save carried over has to survive
    // being carried over once more.
    for (const char* step : {"full save", "single save", "second full save"}) {
        SCOPED_TRACE(step);
        if (QLatin1String(step) == QLatin1String("single save")) {
            ASSERT_FALSE(store.saveOne(kSeries, 1, QStringLiteral("changed"), labelled(40), description("changed")).isEmpty());
        } else {
            MaskVolumeList loaded = store.load(kSeries);
            ASSERT_EQ(loaded.size(), 2);
            ASSERT_EQ(store.saveAll(kSeries, loaded, {}).size(), 2);
            release(loaded);
        }
        EXPECT_EQ(fileBytes(folder + "/mask_5_plain.nii"), plain);
        EXPECT_EQ(fileBytes(folder + "/notes.txt"), QByteArray("liver: check segment 7\n"));
        EXPECT_EQ(fileBytes(folder + "/.reviewer"), QByteArray("anna\n"));
        EXPECT_EQ(fileBytes(folder + "/drafts/old/draft.txt"), QByteArray("draft\n"));
        EXPECT_EQ(QFileInfo(folder + "/notes-link").symLinkTarget(), QFileInfo(folder + "/notes.txt").absoluteFilePath());
        // Only its presence is checked, since reading from a pipe without a writer would block the
        // test.
        if (fifo)
            EXPECT_TRUE(QFileInfo(folder + "/pipe").exists());
    }
}

TEST(MaskFolderSafety, SpecialFilesAndUnreadableFilesNeverHideOrBlockAReadableMask)
{
    struct Case
    {
        const char* name;
        std::function<bool(const QString& folder, const QByteArray& valid)> plant; // false: not possible here
        QStringList expectMasks;                                                   // "name sum" lines
        QStringList expectAsideReasons;
    };
    // Mask 0 of the set below: its voxel sum identifies it.
    const auto sumOf = [](vtkImageData* image) {
        qint64 sum = 0;
        for (const char c : voxelBytes(image))
            sum += static_cast<unsigned char>(c);
        return sum;
    };
    // Tag 8 gives labels 513 and 514, stored as 1 and 2. With 576 set voxels each, the expected
    // lines are "organ-0 576" and "organ-1 1152".
    const Set set = Set::make(2, 8);
    const QString m0 = QStringLiteral("organ-0 %1").arg(sumOf(set.images.at(0)));
    const QString m1 = QStringLiteral("organ-1 %1").arg(sumOf(set.images.at(1)));
    // Pipes are passed over without being reported, so their cases expect no reasons. In the last
    // case mask 0 keeps its name and voxels through the readable copy, while the damaged file is
    // set aside.
    const Case cases[] = {
        {"mask_meta.json is a FIFO",
         [](const QString& f, const QByteArray&) {
             QFile::remove(f + "/mask_meta.json");
             return makeFifo(f + "/mask_meta.json");
         },
         {m0, m1}, {}},
        {"a FIFO with a mask name", [](const QString& f, const QByteArray&) { return makeFifo(f + "/mask_2_pipe.nii.gz"); },
         {m0, m1}, {}},
        {"the file the side file names is unreadable, an older copy reads",
         [](const QString& f, const QByteArray& valid) {
             // mask_0_organ-0.nii.gz is the preferred name: damage it, plant a readable copy.
             return QFile::rename(f + "/mask_0_organ-0.nii.gz", f + "/mask_0_copy.nii.gz") &&
                    writeFile(f + "/mask_0_organ-0.nii.gz", valid.left(valid.size() / 2));
         },
         {m0, m1}, {"unreadable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = freshRoot("special");
        MaskFolderStore store(root);
        ASSERT_EQ(store.saveAll(kSeries, set.volumes(), set.descriptions()).size(), 2);
        const QString folder = store.folderPath(kSeries);
        // The bytes of mask 0 are read before plant runs, so a case can rename or damage that file
        // and still use them.
        if (!c.plant(folder, fileBytes(folder + "/mask_0_organ-0.nii.gz"))) {
            ADD_FAILURE() << "could not plant the case";
            continue;
        }
        // Opened in a child with a limit of 20 seconds, so an open that blocks on a pipe fails
        // this case instead of hanging the whole test program.
        const ChildResult child = runChild(QStringLiteral("loadMasksAndPrint"), {root}, {}, 20000);
        ASSERT_EQ(child.exitCode, 0) << "the opening blocked or failed: " << child.stdErr.right(2000).constData();
        QStringList masks, reasons;
        // Of a set-aside line only the first word, the reason, is kept; the rest is the new file
        // name.
        for (const QByteArray& line : child.stdOut.split('\n')) {
            if (line.startsWith("mask "))
                masks << QString::fromUtf8(line.mid(5));
            else if (line.startsWith("aside "))
                reasons << QString::fromUtf8(line.mid(6)).section(QLatin1Char(' '), 0, 0);
        }
        EXPECT_EQ(masks, c.expectMasks);
        EXPECT_EQ(reasons, c.expectAsideReasons);
    }
}

TEST(MaskFolderSafety, AnUnreadableMaskWithAVeryLongNameIsSetAsideUnderAFittingNameAndKept)
{
    MaskFolderStore store(freshRoot("long-aside"));
    const Set set = Set::make(1, 9);
    ASSERT_EQ(store.saveAll(kSeries, set.volumes(), set.descriptions()).size(), 1);
    const QString folder = store.folderPath(kSeries);
    struct Planted
    {
        QString file;
        QByteArray bytes;
    };
    // 245 and 255 bytes: "<file>.unreadable" would pass the file system's 255.
    QList<Planted> planted;
    for (const int length : {245, 255}) {
        // The length also serves as the mask index, so the two files do not compete for one index.
        // The name is made too long on purpose and then cut: for 245, 238 characters stay and the
        // 7 of ".nii.gz" complete it.
        QString file = QStringLiteral("mask_%1_").arg(length) + QString(length, QLatin1Char('x'));
        file = file.left(length - 7) + QStringLiteral(".nii.gz");
        ASSERT_EQ(file.toUtf8().size(), length);
        planted.append({file, QByteArray("not a mask ") + QByteArray::number(length)});
        ASSERT_TRUE(writeFile(folder + "/" + file, planted.last().bytes)) << length;
    }
    // A Chinese name of 3-byte characters, cut between characters.
    const QString chinese = QStringLiteral("mask_7_") + QString(80, QChar(0x809D)) + QStringLiteral(".nii.gz");
    // 7 + 80 * 3 + 7 = 254 bytes, so here too the added reason would pass the limit, and a cut at
    // a fixed byte could split a character.
    planted.append({chinese, QByteArray("not a mask either")});
    ASSERT_TRUE(writeFile(folder + "/" + chinese, planted.last().bytes));

    MaskLoadReport report;
    MaskVolumeList loaded = store.load(kSeries, &report);
    ASSERT_EQ(loaded.size(), 1);
    ASSERT_EQ(report.setAside.size(), planted.size());
    for (const auto& aside : report.setAside) {
        EXPECT_EQ(aside.reason, QStringLiteral("unreadable"));
        EXPECT_LE(aside.keptAs.toUtf8().size(), 255) << aside.keptAs.toStdString();
        EXPECT_TRUE(aside.keptAs.endsWith(QStringLiteral(".unreadable")));
        // The name is shortened at its end, so its first 12 characters still show which mask it
        // was, for instance "mask_245_xxx".
        EXPECT_TRUE(aside.keptAs.startsWith(aside.file.left(12))) << aside.keptAs.toStdString();
    }
    ASSERT_EQ(store.saveAll(kSeries, loaded, {}).size(), 1);
    release(loaded);
    for (const Planted& p : planted) {
        // The report links the old name to the new one. It is searched by file name, so the order
        // in which the store lists its entries does not matter.
        const auto aside = std::find_if(report.setAside.begin(), report.setAside.end(),
                                        [&](const auto& a) { return a.file == p.file; });
        ASSERT_NE(aside, report.setAside.end()) << p.file.toStdString();
        EXPECT_EQ(fileBytes(folder + "/" + aside->keptAs), p.bytes) << "kept through the full save";
    }
}

TEST(MaskFolderSafety, UpperCaseSuffixesKeepTheMaskNameThroughAReSave)
{
    MaskFolderStore store(freshRoot("upper"));
    const QString folder = store.folderPath(kSeries);
    QDir().mkpath(folder);
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(labelled(12), folder + "/mask_0_Liver.nii.gz"));
    // The prefix is in upper case as well, so the whole pattern has to be matched without regard
    // to case while "Liver" keeps its spelling.
    ASSERT_TRUE(QFile::rename(folder + "/mask_0_Liver.nii.gz", folder + "/MASK_0_Liver.NII.GZ"));
    ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(labelled(13), folder + "/mask_1_Spleen.MHA"));
    // The second pass reads what the first one saved. No descriptions are passed, so a suffix left
    // in the name by the first open would be written into the new file name and show up here.
    for (const char* step : {"first open", "after a full save"}) {
        SCOPED_TRACE(step);
        MaskVolumeList loaded = store.load(kSeries);
        ASSERT_EQ(loaded.size(), 2);
        EXPECT_EQ(loaded.at(0).first, QStringLiteral("Liver"));
        EXPECT_EQ(loaded.at(1).first, QStringLiteral("Spleen"));
        EXPECT_EQ(voxelBytes(loaded.at(0).second), voxelBytes(labelled(12)));
        ASSERT_EQ(store.saveAll(kSeries, loaded, {}).size(), 2);
        release(loaded);
    }
}

TEST(MaskFolderSafety, AMillionCharacterNameIsShortenedToABoundedFileName)
{
    // Three million bytes in UTF-8, given directly to the naming function, so no file has to be
    // created.
    const QString huge(1000000, QChar(0x809D));
    const QString file = MaskFolderStore::maskFileName(3, huge);
    EXPECT_LT(file.toUtf8().size(), 100);
    EXPECT_TRUE(file.startsWith(QStringLiteral("mask_3_肝肝")));
    // The names differ after a million equal characters, so the distinguishing part has to be
    // computed from the whole name and not from the piece that is kept.
    EXPECT_NE(file, MaskFolderStore::maskFileName(3, huge + QLatin1Char('x'))) << "the hash tells them apart";
}
