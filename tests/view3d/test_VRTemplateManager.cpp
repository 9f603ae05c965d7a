// The volume-rendering preset store: the exact file text, reading back with its quantisation,
// malformed lines, scanning and ordering, replacing, deleting with pictures, the choice of the
// store's folder, and names that would leave the store.
#include "view3d/VRTemplateManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives every test its own scratch folder with a program folder inside it, and a manager rooted at
// that program folder. Because the root lies one level below the scratch folder, a test can place
// files beside the program folder and check that the store never touches them.
class PresetStore : public ::testing::Test
{
protected:
    // Initialize runs here over a store without presets, so the manager's lists start empty. Tests
    // that write files by hand must call Initialize again before the category and name getters
    // show them. A failed assertion here makes gtest skip the test body, so the body can use
    // manager unchecked.
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        program = scratch.filePath(QStringLiteral("program"));
        ASSERT_TRUE(QDir().mkpath(program));
        manager = std::make_unique<VRTemplateManager>(program);
        manager->Initialize();
    }

    // Builds the path by hand instead of asking the manager, so the layout
    // templateDir/category/name.cfg is itself under test. The names are joined unchecked; a caller
    // passing a name with separators would get a path elsewhere.
    QString presetPath(const QString& category, const QString& name) const
    {
        return manager->templateDir + QLatin1Char('/') + category + QLatin1Char('/') + name +
               QStringLiteral(".cfg");
    }
    void writeFile(const QString& path, const QByteArray& bytes)
    {
        // QFile::open does not create missing parent folders, so they are made first. This is also
        // how tests create categories without going through CreateCategory.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed assertion leaves just this helper, not the calling test, which carries on and
        // fails later at its own checks. WriteOnly truncates, so writing to the same path again
        // replaces the old content. The file is flushed and closed when the helper returns, before
        // the manager reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened and an empty file both read as empty bytes. Comparing with
        // non-empty text therefore also proves that the file exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Every file and folder below the scratch folder, with the contents of files.
    QMap<QString, QByteArray> snapshot() const
    {
        // The map sorts by path, so two snapshots compare equal whatever order the file system
        // lists entries in. The iterator is not told to follow links, so it does not walk into
        // linked folders.
        QMap<QString, QByteArray> entries;
        QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries.insert(path, QFileInfo(path).isFile() ? readFile(path) : QByteArray("<dir>"));
        }
        return entries;
    }
    // Sets just the two names; the other fields keep the defaults of VRTemplate. The expected text
    // in the first test shows those defaults as written: ambient 0.1, diffuse 0.9, specular 0.35
    // and power 128.
    VRTemplate preset(const QString& category, const QString& name) const
    {
        VRTemplate result;
        result.category = category;
        result.name = name;
        return result;
    }

    // Declared before manager so that it is destroyed after it: the manager is gone by the time
    // the folder is removed from disk.
    QTemporaryDir scratch;
    QString program;
    std::unique_ptr<VRTemplateManager> manager;
};

} // namespace

TEST_F(PresetStore, APresetIsWrittenAsElevenExactLines)
{
    VRTemplate bone = preset(QStringLiteral("默认"), QStringLiteral("骨骼"));
    VRTransferCurves curves;
    curves.opacityPoints = {{-1000.0, 0.0}, {300.0, 0.8}};
    // Values chosen to show the rounding on writing: 120.7 is cut to 120, and 0.5 * 255 = 127.5 is
    // cut to 127, not rounded up to 128.
    curves.colorPoints = {{120.7, 1.0, 0.5, 0.0}};
    bone.transferFunction = curves;
    ASSERT_TRUE(manager->SaveTemplate(bone));
    // The whole file is compared byte for byte, which fixes the key order, the mixed case of the
    // keys and the final newline. There is no image line because the preset has no picture.
    EXPECT_EQ(readFile(presetPath(QStringLiteral("默认"), QStringLiteral("骨骼"))),
              QByteArray("[setup]\n"
                         "type1=CT\n"
                         "type2=VR\n"
                         "ambient=0.1\n"
                         "Diffuse=0.9\n"
                         "Specular=0.35\n"
                         "SpecularPower=128\n"
                         "VrPrecision=1.0\n"
                         "OpacityPoint0=-1000,0\n"
                         "OpacityPoint1=300,0.8\n"
                         "ColorPoint0=120,RGB(255,127,0)\n"));

    // Saving does not list it; the next scan does.
    EXPECT_TRUE(manager->GetTemplateNames(QStringLiteral("默认")).isEmpty());
    manager->Initialize();
    EXPECT_EQ(manager->GetTemplateNames(QStringLiteral("默认")), QList<QString>{QStringLiteral("骨骼")});

    // Reading back: colour points lose their fraction and are quantised to 1/255.
    const std::unique_ptr<VRTemplate> read =
        manager->LoadTemplate(QStringLiteral("默认"), QStringLiteral("骨骼"));
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    // The same holds for the size checks that come before indexing into the point lists.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, QStringLiteral("骨骼"));
    EXPECT_EQ(read->category, QStringLiteral("默认"));
    EXPECT_TRUE(read->imagePath.isEmpty());
    EXPECT_DOUBLE_EQ(read->specular, 0.35);
    EXPECT_DOUBLE_EQ(read->specularPower, 128.0);
    ASSERT_TRUE(read->transferFunction);
    ASSERT_EQ(read->transferFunction->opacityPoints.size(), 2);
    EXPECT_DOUBLE_EQ(read->transferFunction->opacityPoints[1].x, 300.0);
    EXPECT_DOUBLE_EQ(read->transferFunction->opacityPoints[1].opacity, 0.8);
    ASSERT_EQ(read->transferFunction->colorPoints.size(), 1);
    const VRCurveColorPoint color = read->transferFunction->colorPoints[0];
    EXPECT_DOUBLE_EQ(color.x, 120.0);
    EXPECT_DOUBLE_EQ(color.r, 1.0);
    // The file holds 127, so the component comes back as 127/255, about 0.498, and not as the 0.5
    // that was saved. Saving and loading a colour is not an exact round trip.
    EXPECT_DOUBLE_EQ(color.g, 127.0 / 255.0);
    EXPECT_DOUBLE_EQ(color.b, 0.0);
}

TEST_F(PresetStore, ThePictureIsStoredByFileNameAndResolvedInThePictureFolder)
{
    VRTemplate withPicture = preset(QStringLiteral("CT"), QStringLiteral("Lung"));
    // This folder is not part of the store and no such picture is written anywhere in the test.
    // Saving keeps just Lung.png, and loading joins that name to pictureDir without requiring the
    // file to exist.
    withPicture.imagePath = QStringLiteral("/somewhere/else/Lung.png");
    withPicture.ambient = 0.25;
    withPicture.specularPower = 12.5;
    ASSERT_TRUE(manager->SaveTemplate(withPicture));
    const QByteArray text = readFile(presetPath(QStringLiteral("CT"), QStringLiteral("Lung")));
    EXPECT_TRUE(text.startsWith("[setup]\ntype1=CT\ntype2=VR\nimage=Lung.png\nambient=0.25\n"))
        << text.constData();
    // VrPrecision is the last line here because a preset without a transfer function writes no
    // point lines.
    EXPECT_TRUE(text.endsWith("SpecularPower=12.5\nVrPrecision=1.0\n")) << text.constData();

    const std::unique_ptr<VRTemplate> read =
        manager->LoadTemplate(QStringLiteral("CT"), QStringLiteral("Lung"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->imagePath, manager->pictureDir + QStringLiteral("/Lung.png"));
    EXPECT_DOUBLE_EQ(read->ambient, 0.25);
    ASSERT_TRUE(read->transferFunction); // reading always yields curves, here empty ones
    EXPECT_TRUE(read->transferFunction->opacityPoints.isEmpty());
}

TEST_F(PresetStore, MalformedLinesAreSkippedAndLooseSpacingIsRead)
{
    // The file is loaded without a new scan: LoadTemplate goes to the disk, not to the scanned
    // lists. One opacity line and one colour line survive, so the number in a key such as
    // OpacityPoint9 is neither an index nor required to start at 0. The unknown section header
    // does not stop the lines after it from being read.
    writeFile(presetPath(QStringLiteral("MR"), QStringLiteral("odd")),
              "# a comment\n"
              "[another section]\n"
              "no equals sign\n"
              "OpacityPoint7=5\n"             // one part
              "OpacityPoint0=1,2,3\n"         // three parts
              "OpacityPoint9 = 10 , 0.5 \r\n" // spaces and a carriage return
              "ColorPoint0=10,rgb(1,2,3)\n"   // lower-case rgb
              "ColorPoint1=10,RGB(1,2)\n"     // two components
              "ColorPoint2=10 RGB(1,2,3)\n"   // no comma
              "ColorPoint3=-20, RGB( 51 , 102 ,255 )\n"
              "  Diffuse = 0.5  \n"
              "diffuse=0.7\n"                    // keys are compared with case
              "Specular=abc\n"                   // not a number: 0
              "image=../../outside/secret.png\n" // only the file name is kept
              "Unknown=1\n");
    const std::unique_ptr<VRTemplate> read =
        manager->LoadTemplate(QStringLiteral("MR"), QStringLiteral("odd"));
    ASSERT_TRUE(read);
    // ambient and SpecularPower are absent from the file and keep their defaults, while Specular
    // is present but unreadable and becomes 0 instead of its default 0.35. Diffuse stays 0.5
    // because the lower-case key on the later line does not match.
    EXPECT_DOUBLE_EQ(read->ambient, 0.1);
    EXPECT_DOUBLE_EQ(read->diffuse, 0.5);
    EXPECT_DOUBLE_EQ(read->specular, 0.0);
    EXPECT_DOUBLE_EQ(read->specularPower, 128.0);
    EXPECT_EQ(read->imagePath, manager->pictureDir + QStringLiteral("/secret.png"));
    ASSERT_TRUE(read->transferFunction);
    ASSERT_EQ(read->transferFunction->opacityPoints.size(), 1);
    EXPECT_DOUBLE_EQ(read->transferFunction->opacityPoints[0].x, 10.0);
    EXPECT_DOUBLE_EQ(read->transferFunction->opacityPoints[0].opacity, 0.5);
    ASSERT_EQ(read->transferFunction->colorPoints.size(), 1);
    EXPECT_DOUBLE_EQ(read->transferFunction->colorPoints[0].x, -20.0);
    // Components are divided by 255: 102 / 255 = 0.4 and 255 / 255 = 1.
    EXPECT_DOUBLE_EQ(read->transferFunction->colorPoints[0].g, 0.4);
    EXPECT_DOUBLE_EQ(read->transferFunction->colorPoints[0].b, 1.0);

    // Three values that leave no usable file name: a parent-folder reference, nothing, and a path
    // ending in a slash. Each must give an empty path rather than pictureDir itself or its parent.
    // The preset still loads, so an image line alone is enough to count as a preset.
    for (const char* picture : {"image=..", "image=", "image=dir/"}) {
        writeFile(presetPath(QStringLiteral("MR"), QStringLiteral("pic")), picture);
        const std::unique_ptr<VRTemplate> odd =
            manager->LoadTemplate(QStringLiteral("MR"), QStringLiteral("pic"));
        ASSERT_TRUE(odd);
        EXPECT_TRUE(odd->imagePath.isEmpty()) << picture;
    }
    EXPECT_FALSE(manager->LoadTemplate(QStringLiteral("MR"), QStringLiteral("missing")));
}

TEST_F(PresetStore, TheScanListsCategoriesInOrderAndNamesIgnoringCase)
{
    // Written out of order and in mixed case. Ignoring case gives A, b, Bb, c; plain character
    // order would put Bb before b.
    for (const char* name : {"b", "A", "c", "Bb"})
        writeFile(presetPath(QStringLiteral("CT"), QString::fromLatin1(name)), "[setup]\n");
    // An empty file is still listed, because the scan goes by file name and does not judge the
    // content. Loading such a file is a different matter: the zero-byte case further down is
    // refused.
    writeFile(presetPath(QStringLiteral("Abdomen"), QStringLiteral("x")), "");
    // From here to the hidden file come entries the scan must pass over: another suffix, the
    // suffix in capitals, a preset one folder too deep, one directly in the store's root, and a
    // name starting with a dot.
    writeFile(manager->templateDir + QStringLiteral("/CT/notes.txt"), "");
    writeFile(manager->templateDir + QStringLiteral("/CT/UPPER.CFG"), "");
    writeFile(manager->templateDir + QStringLiteral("/CT/deeper/y.cfg"), "");
    writeFile(manager->templateDir + QStringLiteral("/loose.cfg"), "");
    writeFile(manager->templateDir + QStringLiteral("/CT/.hidden.cfg"), "");
    QDir().mkpath(manager->templateDir + QStringLiteral("/Empty"));
    // A created category shows up at once, without a scan. The next scan drops it again, as it
    // drops Empty, because a folder without presets is not listed.
    EXPECT_TRUE(manager->CreateCategory(QStringLiteral("New")));
    EXPECT_TRUE(manager->GetCategories().contains(QStringLiteral("New")));

    manager->Initialize();
    EXPECT_EQ(manager->GetCategories(), (QList<QString>{QStringLiteral("Abdomen"), QStringLiteral("CT")}));
    EXPECT_EQ(manager->GetTemplateNames(QStringLiteral("CT")),
              (QList<QString>{QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("Bb"),
                              QStringLiteral("c")}));
    EXPECT_TRUE(manager->GetTemplateNames(QStringLiteral("Empty")).isEmpty());
    EXPECT_TRUE(manager->CreateCategory(QStringLiteral("CT"))); // exists: the map stays as it is
    EXPECT_EQ(manager->GetTemplateNames(QStringLiteral("CT")).size(), 4);

    // Deleting removes the folder together with the preset in it and updates the list without a
    // new scan. A second attempt returns false since the folder is gone.
    EXPECT_TRUE(manager->DeleteCategory(QStringLiteral("Abdomen")));
    EXPECT_FALSE(QFileInfo::exists(manager->templateDir + QStringLiteral("/Abdomen")));
    EXPECT_EQ(manager->GetCategories(), QList<QString>{QStringLiteral("CT")});
    EXPECT_FALSE(manager->DeleteCategory(QStringLiteral("Abdomen")));
}

TEST_F(PresetStore, SavingReplacesTheOldFileWholeAndLeavesNoTemporaryFiles)
{
    VRTemplate first = preset(QStringLiteral("CT"), QStringLiteral("Soft"));
    VRTransferCurves many;
    // The first version is made much longer than the second. If the new text were written over the
    // old without cutting it off, OpacityPoint lines would remain at the end.
    for (int i = 0; i < 50; ++i)
        many.opacityPoints.append({double(i), 0.5});
    first.transferFunction = many;
    ASSERT_TRUE(manager->SaveTemplate(first));
    VRTemplate second = preset(QStringLiteral("CT"), QStringLiteral("Soft"));
    second.diffuse = 0.75;
    ASSERT_TRUE(manager->SaveTemplate(second));

    const QByteArray text = readFile(presetPath(QStringLiteral("CT"), QStringLiteral("Soft")));
    EXPECT_TRUE(text.contains("Diffuse=0.75\n"));
    EXPECT_FALSE(text.contains("OpacityPoint"));
    // Hidden files are included in the listing so that a temporary file with a leading dot left
    // behind by saving would be noticed.
    EXPECT_EQ(QDir(manager->templateDir + QStringLiteral("/CT")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Soft.cfg")});

    // A category that is a file cannot take presets; nothing is written.
    writeFile(manager->templateDir + QStringLiteral("/Blocked"), "x");
    EXPECT_FALSE(manager->SaveTemplate(preset(QStringLiteral("Blocked"), QStringLiteral("Any"))));
    EXPECT_FALSE(manager->CreateCategory(QStringLiteral("Blocked")));
    EXPECT_EQ(readFile(manager->templateDir + QStringLiteral("/Blocked")), QByteArray("x"));
}

TEST_F(PresetStore, DeletingAPresetKeepsAPictureThatAnotherPresetStillNames)
{
    const QString picture = manager->pictureDir + QStringLiteral("/Bone.png");
    // Two presets in different categories name the same picture, so the check for other users has
    // to look across categories and not just in the folder of the deleted preset.
    for (const char* category : {"CT", "MR"}) {
        VRTemplate bone = preset(QString::fromLatin1(category), QStringLiteral("Bone"));
        bone.imagePath = picture;
        ASSERT_TRUE(manager->SaveTemplate(bone));
    }
    writeFile(picture, "png");
    manager->Initialize();

    EXPECT_FALSE(manager->DeleteTemplate(QStringLiteral("CT"), QStringLiteral("Missing")));
    ASSERT_TRUE(manager->DeleteTemplateAndPicture(QStringLiteral("CT"), QStringLiteral("Bone")));
    EXPECT_FALSE(QFileInfo::exists(presetPath(QStringLiteral("CT"), QStringLiteral("Bone"))));
    EXPECT_TRUE(QFileInfo::exists(picture));
    EXPECT_EQ(manager->GetCategories(), QList<QString>{QStringLiteral("MR")}); // rescanned

    // With the MR preset gone nothing names the picture any more, so this time it is deleted too,
    // and the last category disappears from the list.
    ASSERT_TRUE(manager->DeleteTemplateAndPicture(QStringLiteral("MR"), QStringLiteral("Bone")));
    EXPECT_FALSE(QFileInfo::exists(picture));
    EXPECT_TRUE(manager->GetCategories().isEmpty());
    EXPECT_FALSE(manager->DeleteTemplateAndPicture(QStringLiteral("MR"), QStringLiteral("Bone")));
}

TEST_F(PresetStore, NamesThatWouldLeaveTheStoreAreRefusedAndNothingOutsideChanges)
{
    writeFile(program + QStringLiteral("/keep.txt"), "program file");
    // A real file that a refused name could reach: the category ../../outside with the name
    // secret, joined to the template folder, leads exactly here. Without it, loading or deleting
    // would fail merely because nothing was there.
    writeFile(scratch.filePath(QStringLiteral("outside/secret.cfg")), "secret");
    writeFile(presetPath(QStringLiteral("CT"), QStringLiteral("Good")), "[setup]\n");
    manager->Initialize();
    // Taken after the setup files are in place and compared once after the loop, so a change made
    // by one of the refused calls shows up, inside the store or beside it.
    const auto before = snapshot();

    const QString refused[] = {QString(),
                               QStringLiteral(".."),
                               QStringLiteral("."),
                               QStringLiteral("../outside"),
                               QStringLiteral("../../outside"),
                               QStringLiteral("a/b"),
                               QStringLiteral("a\\b"),
                               QStringLiteral(".hidden"),
                               QStringLiteral("x..y"),
                               QStringLiteral("tab\there"),
                               QStringLiteral("line\nbreak"),
                               QStringLiteral("/etc")};
    // Each bad string is tried both as a category and as a preset name, since either one becomes
    // part of the path. The other argument is always acceptable, so the refusal must come from the
    // bad one.
    for (const QString& bad : refused) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(VRTemplateManager::IsValidName(bad));
        EXPECT_FALSE(manager->DeleteCategory(bad));
        EXPECT_FALSE(manager->CreateCategory(bad));
        EXPECT_FALSE(manager->SaveTemplate(preset(bad, QStringLiteral("Name"))));
        EXPECT_FALSE(manager->SaveTemplate(preset(QStringLiteral("CT"), bad)));
        EXPECT_FALSE(manager->DeleteTemplate(bad, QStringLiteral("secret")));
        EXPECT_FALSE(manager->DeleteTemplate(QStringLiteral("CT"), bad));
        EXPECT_FALSE(manager->LoadTemplate(bad, QStringLiteral("secret")));
        EXPECT_FALSE(manager->LoadTemplate(QStringLiteral("CT"), bad));
    }
    EXPECT_EQ(snapshot(), before);
    // A single dot inside a name, spaces, brackets and non-Latin letters are accepted; a leading
    // dot or two dots in a row are not.
    for (const char* good : {"默认", "Bone CT", "a.b", "x-y_z (2)"})
        EXPECT_TRUE(VRTemplateManager::IsValidName(QString::fromUtf8(good))) << good;

    // A category folder that links out of the store is neither listed nor followed.
    ASSERT_TRUE(QFile::link(scratch.filePath(QStringLiteral("outside")),
                            manager->templateDir + QStringLiteral("/Linked")));
    manager->Initialize();
    EXPECT_FALSE(manager->GetCategories().contains(QStringLiteral("Linked")));
    EXPECT_FALSE(manager->LoadTemplate(QStringLiteral("Linked"), QStringLiteral("secret")));
    EXPECT_FALSE(manager->DeleteTemplate(QStringLiteral("Linked"), QStringLiteral("secret")));
    EXPECT_FALSE(manager->DeleteCategory(QStringLiteral("Linked")));
    EXPECT_EQ(readFile(scratch.filePath(QStringLiteral("outside/secret.cfg"))), QByteArray("secret"));
}

TEST(PresetStoreFolder, BesideTheProgramWhenWritableElseInTheUserDataFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    EXPECT_EQ(VRTemplateManager::ChooseRootFolder(scratch.path()), scratch.path());

    // Opening this file works only if the first call left no template_pic folder behind. A plain
    // file of that name then prevents the folder from being made, so the choice moves to the user
    // data folder although scratch itself is writable.
    QFile blocker(scratch.filePath(QStringLiteral("template_pic")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(dataFolder.isEmpty());
    EXPECT_EQ(VRTemplateManager::ChooseRootFolder(scratch.path()), dataFolder);

    const VRTemplateManager fromProgram;
    // The expected folder is worked out through the same function, so the test holds whether or
    // not the folder of the test program is writable.
    const QString programFolder = VRTemplateManager::ChooseRootFolder(QCoreApplication::applicationDirPath());
    EXPECT_EQ(fromProgram.templateDir, programFolder + QStringLiteral("/template"));
    EXPECT_EQ(fromProgram.pictureDir, programFolder + QStringLiteral("/template_pic"));
    EXPECT_TRUE(fromProgram.GetCategories().isEmpty()); // nothing is read before Initialize
}

// ---- damaged and hostile preset files -----------------------------------------------------

#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <random>

// Loads preset args[1] of category args[2] from the store in args[0] and its picture; the exit
// code says what happened: 0 refused with a reason, 1 loaded, 2 refused without a reason.
ZEROVA_TEST_CHILD(load_preset)
{
    VRTemplateManager manager(args.value(0));
    manager.Initialize();
    QString why;
    const std::unique_ptr<VRTemplate> preset = manager.LoadTemplate(args.value(2), args.value(1), &why);
    // The picture is loaded for its side effects and the result is dropped: if opening it blocked,
    // the child would run into its time limit. The point count printed below is read back by the
    // test of the point bound.
    if (preset) {
        (void)manager.LoadPicture(*preset);
        std::printf("loaded ambient=%g points=%lld\n", preset->ambient,
                    preset->transferFunction ? qlonglong(preset->transferFunction->opacityPoints.size()) : -1LL);
        return 1;
    }
    std::printf("refused: %s\n", why.toUtf8().constData());
    // Expecting exit code 0 therefore demands both a refusal and an explanation; a refusal that
    // leaves why empty gives 2 and fails the test.
    return why.isEmpty() ? 2 : 0;
}

TEST_F(PresetStore, HostilePresetFilesAreRefusedInATimeLimitedChild)
{
    const QByteArray good = "[setup]\ntype1=CT\ntype2=VR\nambient=0.2\nDiffuse=0.9\nSpecular=0.35\n"
                            "SpecularPower=128\nVrPrecision=1.0\nOpacityPoint0=-1000,0\nOpacityPoint1=300,0.8\n"
                            "ColorPoint0=120,RGB(255,127,0)\n";
    QByteArray random(4096, '\0');
    // The fixed seed gives the same 4096 bytes on every run, so a failure can be repeated.
    std::mt19937 generator(68);
    for (char& c : random)
        c = char(generator());
    const QString outside = scratch.filePath(QStringLiteral("outside.cfg"));
    writeFile(outside, good);

    // Each text case changes one thing in the good preset, which itself loads, so a refusal can be
    // traced to that change. Values that are not finite are refused, unlike the unreadable
    // Specular=abc above, which reads as 0. Points out of order are no reason to refuse.
    const struct {
        const char* name;
        QByteArray bytes;    // the file's content, unless special
        const char* special; // "fifo", "link"
        int expected;
    } cases[] = {
        {"good", good, nullptr, 1},
        {"nan ambient", QByteArray(good).replace("ambient=0.2", "ambient=nan"), nullptr, 0},
        {"inf power", QByteArray(good).replace("SpecularPower=128", "SpecularPower=inf"), nullptr, 0},
        {"-inf diffuse", QByteArray(good).replace("Diffuse=0.9", "Diffuse=-inf"), nullptr, 0},
        {"nan point", QByteArray(good).replace("300,0.8", "nan,0.8"), nullptr, 0},
        {"random bytes", random, nullptr, 0},
        {"zero bytes", QByteArray(), nullptr, 0},
        {"text without a preset line", QByteArray("hello\nworld=1\n"), nullptr, 0},
        {"infinite colour", QByteArray(good).replace("RGB(255,127,0)", "RGB(255,inf,0)"), nullptr, 0},
        {"unsorted points", QByteArray(good) + "OpacityPoint2=-2000,0.3\nColorPoint1=-3000,RGB(1,2,3)\n",
         nullptr, 1},
        {"fifo", QByteArray(), "fifo", 0},
        {"link out of the store", QByteArray(), "link", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets its own file, p0, p1 and so on, so a pipe or link from one case is never
        // in the way of another. The descriptive name appears just in failure messages.
        const QString name = QStringLiteral("p%1").arg(n++);
        const QString path = presetPath(QStringLiteral("hostile"), name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Opening a named pipe for reading normally waits until someone opens it for writing, and
        // nobody does here. A loader that simply opened the path would hang, which is why the load
        // runs in a child process. The link case points to a valid preset, so its content cannot
        // be the reason for refusal.
        if (c.special && QByteArray(c.special) == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (c.special && QByteArray(c.special) == "link")
            ASSERT_TRUE(QFile::link(outside, path));
        else
            writeFile(path, c.bytes);
        // The child builds its own manager and needs the root folder, not the template folder.
        // "/template" has 9 characters, so chopping 9 turns program/template into program.
        const auto result = zerova::test::runChild(QStringLiteral("load_preset"),
                                                   {manager->templateDir.chopped(9), name, QStringLiteral("hostile")},
                                                   {}, 30000);
        EXPECT_EQ(result.exitCode, c.expected) << c.name << ": " << result.stdOut.constData();
    }
}

TEST_F(PresetStore, LightingBeyondItsRangeIsHeldToIt)
{
    // Finite values outside the range are moved to the nearest bound instead of being refused: 7
    // becomes 1, -2 becomes 0, and 1e308 becomes 1 for Specular but 256 for SpecularPower. The
    // bounds are hit exactly, so plain equality is enough.
    writeFile(presetPath(QStringLiteral("c"), QStringLiteral("wide")),
              "ambient=7\nDiffuse=-2\nSpecular=1e308\nSpecularPower=1e308\n");
    const auto preset = manager->LoadTemplate(QStringLiteral("c"), QStringLiteral("wide"));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->ambient, 1.0);
    EXPECT_EQ(preset->diffuse, 0.0);
    EXPECT_EQ(preset->specular, 1.0);
    EXPECT_EQ(preset->specularPower, 256.0);
}

TEST_F(PresetStore, APictureThatIsAFifoIsNeverOpened)
{
    const QString fifo = manager->pictureDir + QStringLiteral("/pipe.png");
    // Creating the pipe needs pictureDir to exist already; the fixture makes just the program
    // folder, so the manager has created it by now.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeFile(presetPath(QStringLiteral("c"), QStringLiteral("piped")), "ambient=0.1\nimage=pipe.png\n");
    const auto result = zerova::test::runChild(QStringLiteral("load_preset"),
                                               {manager->templateDir.chopped(9), QStringLiteral("piped"), QStringLiteral("c")},
                                               {}, 30000);
    // The preset itself must still load: a picture that cannot be used does not make its preset
    // fail.
    EXPECT_EQ(result.exitCode, 1) << result.stdOut.constData();
}

// A preset of points at the bound (every list full, written with long numbers) loads; one more
// opacity or colour point is refused.
TEST_F(PresetStore, APresetAtThePointBoundLoadsAndOneMorePointIsRefused)
{
    auto presetOf = [](int opacities, int colours) {
        QByteArray text = "[setup]\nambient=0.1\n";
        // The appended digit lengthens the exponent: i = 3 gives -1.23457e+063, that is -1.23457
        // times ten to the 63rd. The values are huge but finite, so they are not refused as
        // infinite.
        for (int i = 0; i < opacities; ++i)
            text += "OpacityPoint" + QByteArray::number(i) + "=-1.23457e+06" + QByteArray::number(i % 10) +
                    ",0.123457\n";
        for (int j = 0; j < colours; ++j)
            text += "ColorPoint" + QByteArray::number(j) + '=' + QByteArray::number(-1000000000 + j) +
                    ",RGB(255,255,255)\n";
        return text;
    };
    const struct
    {
        const char* name;
        int opacities;
        int colours;
        int expected;
    } cases[] = {
        {"full", kMaxTransferPoints, kMaxTransferPoints, 1},
        {"one opacity point too many", kMaxTransferPoints + 1, 2, 0},
        {"one colour point too many", 2, kMaxTransferPoints + 1, 0},
    };
    for (const auto& c : cases) {
        const QByteArray text = presetOf(c.opacities, c.colours);
        // Keeps the size limit out of the picture: a refusal below must come from the number of
        // points, and the full preset must fit within the allowed bytes.
        ASSERT_LE(text.size(), VRTemplateManager::kMaxPresetBytes) << c.name;
        writeFile(presetPath(QStringLiteral("c"), QString::fromLatin1(c.name)), text);
        const auto result = zerova::test::runChild(
            QStringLiteral("load_preset"),
            {manager->templateDir.chopped(9), QString::fromLatin1(c.name), QStringLiteral("c")}, {}, 60000);
        EXPECT_EQ(result.exitCode, c.expected) << c.name << ": " << result.stdOut.constData();
        if (c.expected == 1)
            EXPECT_TRUE(result.stdOut.contains("points=" + QByteArray::number(c.opacities)))
                << result.stdOut.constData();
    }
}

// Presets far beyond the bounds are refused before they are parsed (by size) or as soon as a
// list passes the bound, in a child with a time limit: a million points, a 50 MB file of
// comments with a valid preset line, a file that is one byte too large.
TEST_F(PresetStore, HugePresetsAreRefusedInATimeLimitedChild)
{
    QByteArray million = "[setup]\nambient=0.1\n";
    million.reserve(40 * 1000000);
    // The counter is 64 bits wide because i * 7919 reaches about 7.9 billion, beyond 32 bits. The
    // remainder scatters the positions: i = 1 gives 7919 and i = 127 gives 5710, so the points are
    // far from sorted.
    for (qint64 i = 0; i < 1000000; ++i)
        million += "OpacityPoint" + QByteArray::number(i) + '=' + QByteArray::number((i * 7919) % 1000003) +
                   ",0.5\n";
    QByteArray fifty = "ambient=0.1\n";
    fifty += QByteArray(50 * 1024 * 1024, '#');
    // Breaks the block of # into comment lines of at most 99 characters. The first break is at
    // 100, past the 12 bytes of the ambient line, which stays intact.
    for (qsizetype at = 100; at < fifty.size(); at += 100)
        fifty[at] = '\n';
    QByteArray oneTooMany = "ambient=0.1\n";
    // The ambient line is 12 bytes, so kMaxPresetBytes - 12 + 1 newlines bring the total to
    // exactly one byte over the limit. The padding is blank lines, which leaves the size as the
    // reason for refusal.
    oneTooMany += QByteArray(VRTemplateManager::kMaxPresetBytes - oneTooMany.size() + 1, '\n');
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"million", million}, {"fifty megabytes", fifty}, {"one byte too large", oneTooMany}};
    for (const auto& c : cases) {
        writeFile(presetPath(QStringLiteral("c"), QString::fromLatin1(c.name)), c.bytes);
        const auto result = zerova::test::runChild(
            QStringLiteral("load_preset"),
            {manager->templateDir.chopped(9), QString::fromLatin1(c.name), QStringLiteral("c")}, {}, 30000);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.stdOut.constData();
    }
}
