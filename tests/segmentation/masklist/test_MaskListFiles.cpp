// Masks in and out of files through the mask table's dialogs, on an oblique volume: files
// written by nibabel become masks on the voxels nibabel wrote, label maps go through the label
// dialog, failures are shown as warnings with plain text, exports are read back by nibabel, and
// the Boolean differences equal numpy's.
#include "MaskListTestSupport.h"

#include "MaskManager.h"

#include "data/VolumeFileReader.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "BooleanOperationDialog.h"
#include "LabelMapImportDialog.h"

#include <QComboBox>

using namespace masklisttest;

namespace {

// Drives imports, exports and Boolean operations through the buttons of the mask list, while a
// ModalScript answers the windows they open. A script has to be filled before the click, because
// the click returns after the dialogs have closed, and the tests check finished() straight
// afterwards. Input voxels come from inclusive boxes painted into a flat array, which is written
// to a file and also serves as the expected result. Masks are then compared voxel by voxel, and
// exported files are read back outside the program.
struct Box
{
    int x0, x1, y0, y1, z0, z1;
};

class MaskListFiles : public MaskListFixture
{
protected:
    // An oblique grid lets a lost or swapped direction in the affine show up, which an
    // axis-aligned one could hide.
    void SetUp() override { build(obliqueFileGrid()); }

    // Voxel values with each box set to its label (later boxes win).
    std::vector<double> labelled(const std::vector<std::pair<Box, int>>& boxes) const
    {
        // Starts from background 0 and paints the boxes in list order. Bounds are inclusive, so
        // {3, 12, 4, 9, 2, 5} covers 10 × 6 × 4 = 240 voxels; they are not checked against the
        // grid.
        std::vector<double> values(std::size_t(voxels()), 0.0);
        for (const auto& [b, value] : boxes)
            for (int z = b.z0; z <= b.z1; ++z)
                for (int y = b.y0; y <= b.y1; ++y)
                    for (int x = b.x0; x <= b.x1; ++x)
                        values[std::size_t(filetest::voxelIndex(grid, x, y, z))] = value;
        return values;
    }
    // Takes the grid separately so that a test can write a file that does not fit the loaded
    // volume. It uses EXPECT because ASSERT cannot be used in a function that returns a value; the
    // path is returned even after a failed write.
    QString writeNifti(const QString& name, const std::vector<double>& values, const filetest::Grid& on,
                       const char* dtype = "uint8")
    {
        const QString path = folderPath(name);
        EXPECT_TRUE(filetest::writeNiftiWithNibabel(path, on, filetest::rasAffine(on), dtype, values)) << name.toStdString();
        return path;
    }
    QString writeNifti(const QString& name, const std::vector<double>& values, const char* dtype = "uint8")
    {
        return writeNifti(name, values, grid, dtype);
    }
    // Gives 1 where the voxel equals the label and 0 elsewhere, so one label map yields the
    // expected mask of each of its labels.
    static std::vector<unsigned char> bits(const std::vector<double>& values, int label)
    {
        std::vector<unsigned char> out(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            out[i] = values[i] == label ? 1 : 0;
        return out;
    }
    // Reduces a mask to 0 and 1, so the comparison with bits() does not depend on which non-zero
    // value the mask stores.
    static std::vector<unsigned char> nonZero(const std::vector<unsigned char>& bytes)
    {
        std::vector<unsigned char> out(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out[i] = bytes[i] != 0;
        return out;
    }
    // Clicks the volume text in column 2, since columns 1 and 3 hold the colour and eye buttons,
    // which would take the click themselves.
    void selectRow(int row) { clickCell(row, 2); }
};

// A mask with a block and one far corner voxel, so a flip or transpose shows.
const std::vector<std::pair<Box, int>> kMaskShape = {{{3, 12, 4, 9, 2, 5}, 1}, {{30, 30, 2, 2, 15, 15}, 1}};

} // namespace

TEST_F(MaskListFiles, BinaryMaskFileBecomesOneMaskOnTheVoxelsNibabelWrote)
{
    const std::vector<double> values = labelled(kMaskShape);
    writeNifti(QStringLiteral("liver.nii.gz"), values);
    ModalScript script;
    script.chooseFiles(folder, {QStringLiteral("liver.nii.gz")});
    list->importButton()->click();
    ASSERT_TRUE(script.finished());
    EXPECT_TRUE(script.boxes.isEmpty()) << script.boxes.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(masks()->maskCount(), 1);
    // Just the last suffix is dropped, so "liver.nii.gz" becomes "liver.nii".
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("liver.nii"));
    EXPECT_EQ(nonZero(voxelsOf(0)), bits(values, 1));
    // A plain import leaves no mask being edited, unlike the replacing label import in the next
    // test.
    EXPECT_EQ(masks()->editMaskIndex(), -1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("* liver.nii"));
    // The shape is a block of 240 voxels plus the corner voxel; 482 mm³ is 0.482 mL, shown with
    // two decimals.
    EXPECT_EQ(cell(0, 2), QStringLiteral("0.48 ml")); // 241 voxels of 2 mm³
}

TEST_F(MaskListFiles, LabelMapWithSideFileReplacesTheMasksWithTheCheckedLabels)
{
    // This mask must be gone at the end, which proves that replace mode was used.
    addMask(QStringLiteral("old"), 10);
    // 8 mL, 2 mL and 0.2 mL (below 1 mL: unchecked at first).
    const std::vector<double> values = labelled({{{0, 19, 0, 19, 0, 9}, 1}, {{20, 29, 0, 9, 0, 9}, 2},
                                                 {{30, 34, 20, 24, 15, 18}, 3}});
    // Box sizes at 2 mm³ per voxel: 20 × 20 × 10 = 4000 voxels make 8 mL, 10 × 10 × 10 = 1000 make
    // 2 mL, and 5 × 5 × 4 = 100 make 0.2 mL.
    writeNifti(QStringLiteral("organs.nii.gz"), values, "int16");
    // The side file lies in the same folder as the NIfTI file, and its ids are matched to the
    // voxel values to name the rows.
    QFile json(folderPath(QStringLiteral("label_map.json")));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"labels":[{"id":1,"name":"liver"},{"id":2,"name":"spleen"},{"id":3,"name":"nodule"}]})");
    // Closing flushes the buffered text, so the import reads the whole file.
    json.close();

    QStringList shown;
    ModalScript script;
    script.chooseFiles(folder, {QStringLiteral("organs.nii.gz")}).then([&shown](QWidget* w) {
        auto* dialog = qobject_cast<LabelMapImportDialog*>(w);
        if (!dialog)
            return false;
        auto* table = dialog->findChild<QTableWidget*>();
        // Reads the rows before the filter is touched, to record what the dialog lists when it
        // opens.
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 3)->text() + QLatin1Char(' ') + table->item(row, 4)->text();
        // Showing every label must not check the nodule, which is why two masks are expected below
        // and not three.
        dialog->findChild<QDoubleSpinBox*>()->setValue(0.0);
        dialog->findChildren<QRadioButton*>().last()->click();
        // The click is posted and not made here, so the step returns before the dialog closes.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("导入选中标签"))
                QTimer::singleShot(0, button, &QPushButton::click);
        return true;
    });
    const int rebuildsBefore = list->rebuildsDone();
    list->importButton()->click();
    ASSERT_TRUE(script.finished());
    // The masks the labels became, and those they replaced, went through the rows once.
    EXPECT_EQ(list->rebuildsDone() - rebuildsBefore, 1);
    EXPECT_EQ(shown, QStringList({"liver 8.0mL", "spleen 2.0mL", "nodule 0.20mL"}));
    ASSERT_EQ(masks()->maskCount(), 2);
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("liver"));
    EXPECT_EQ(masks()->maskAt(1)->name, QStringLiteral("spleen"));
    EXPECT_EQ(nonZero(voxelsOf(0)), bits(values, 1));
    EXPECT_EQ(nonZero(voxelsOf(1)), bits(values, 2));
    // After a replacing import the first new mask is the one being edited.
    EXPECT_EQ(masks()->editMaskIndex(), 0);
    EXPECT_EQ(cell(0, 0), QStringLiteral("* liver [编辑中]"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("2.0 ml"));
}

// Files chosen together are named so that their typed order is also their sorted order: the
// file dialog hands them back in either.
TEST_F(MaskListFiles, UnusableFilesGiveWarningsAndTheNextFileIsStillRead)
{
    filetest::Grid narrow = grid;
    // The boxes used in these tests reach x = 33, so a width of 20 cannot match the volume.
    narrow.dims[0] = 20;
    std::vector<double> narrowValues(std::size_t(narrow.dims[0] * narrow.dims[1] * narrow.dims[2]), 0.0);
    narrowValues[5] = 1;
    const QString wrongDims = writeNifti(QStringLiteral("a_narrow.nii.gz"), narrowValues, narrow);
    const QString truncated = writeNifti(QStringLiteral("b_cut.nii.gz"), labelled(kMaskShape));
    QFile cut(truncated);
    // ReadWrite keeps the existing content, whereas WriteOnly alone would empty the file before it
    // could be halved.
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    cut.close();
    // The good file comes last, so it is imported only if the loop goes on after both failures.
    writeNifti(QStringLiteral("c_good.nii.gz"), labelled(kMaskShape));

    ModalScript script;
    script.chooseFiles(folder, {QStringLiteral("a_narrow.nii.gz"), QStringLiteral("b_cut.nii.gz"), QStringLiteral("c_good.nii.gz")})
        .answerBox(QMessageBox::Ok)
        .answerBox(QMessageBox::Ok);
    list->importButton()->click();
    ASSERT_TRUE(script.finished());
    // The boxes appear in file order, the wrong size first and the cut file second, each with the
    // full path at the end.
    EXPECT_EQ(script.boxes,
              QStringList({QStringLiteral("维度不匹配|Mask文件维度与当前体数据不匹配，无法导入:\n") + wrongDims,
                           QStringLiteral("导入失败|无法读取Mask文件: ") + truncated}));
    EXPECT_TRUE(script.allPlainText);
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("c_good.nii"));
}

TEST_F(MaskListFiles, CancellingTheLabelDialogOfTheFirstFileStillImportsTheSecond)
{
    // Two different labels make this a label map, so the label dialog opens; the second file has
    // one label and is imported without it.
    writeNifti(QStringLiteral("a_organs.nii.gz"), labelled({{{0, 19, 0, 19, 0, 9}, 1}, {{20, 29, 0, 9, 0, 9}, 2}}));
    const std::vector<double> values = labelled(kMaskShape);
    writeNifti(QStringLiteral("b_mask.nii.gz"), values);
    ModalScript script;
    script.chooseFiles(folder, {QStringLiteral("a_organs.nii.gz"), QStringLiteral("b_mask.nii.gz")})
        .then([](QWidget* w) {
            auto* dialog = qobject_cast<LabelMapImportDialog*>(w);
            // The rejection is posted for later, so the step has returned before the dialog
            // closes. Returning false for another window leaves it to be recorded as unexpected.
            if (dialog)
                ModalScript::later(dialog, [dialog] { dialog->reject(); });
            return dialog != nullptr;
        });
    list->importButton()->click();
    ASSERT_TRUE(script.finished());
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("b_mask.nii"));
    EXPECT_EQ(nonZero(voxelsOf(0)), bits(values, 1));
}

TEST_F(MaskListFiles, ExportedNiftiHoldsTheMaskVoxelsAndTheVolumeAffine)
{
    const std::vector<double> values = labelled(kMaskShape);
    // A different mask sits in row 0, so the export is right only if it follows the selected row
    // 1.
    addMask(QStringLiteral("other"), 3);
    addMask(QStringLiteral("liver"), [&](int x, int y, int z) { return values[filetest::voxelIndex(grid, x, y, z)] != 0; });
    selectRow(1);
    ModalScript script;
    script.chooseFiles(folder, {QStringLiteral("liver.nii.gz")}, QStringLiteral("NIfTI文件 (*.nii *.nii.gz)"));
    list->exportButton()->click();
    ASSERT_TRUE(script.finished());
    EXPECT_TRUE(script.boxes.isEmpty()) << script.boxes.join(QLatin1Char('\n')).toStdString();
    const QJsonObject read = filetest::readWithNibabel(folderPath(QStringLiteral("liver.nii.gz")));
    std::vector<unsigned char> written;
    // The values must arrive in the same flat order as voxelIndex, because the two vectors are
    // compared element by element.
    for (const QJsonValue& v : read.value(QStringLiteral("values")).toArray())
        written.push_back(v.toDouble() != 0.0);
    EXPECT_EQ(written, bits(values, 1));
    const std::array<double, 16> want = filetest::rasAffine(grid);
    const QJsonArray rows = read.value(QStringLiteral("affine")).toArray();
    ASSERT_EQ(rows.size(), 4);
    // The expected matrix is stored row by row, so row 1, column 3 is element 7. The tolerance
    // allows for NIfTI headers holding the affine in single precision.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(rows[r].toArray()[c].toDouble(), want[std::size_t(r * 4 + c)], 1e-4) << r << "," << c;
}

TEST_F(MaskListFiles, ExportNamesWithoutExtensionTakeTheChosenFiltersFirst)
{
    addMask(QStringLiteral("liver"), 100);
    selectRow(0);
    struct Case { const char* filter; const char* typed; const char* file; VolumeFileFormat format; };
    // The first three names get the first pattern of the chosen filter, so "liver" becomes
    // "liver.nii" and not "liver.nii.gz". The last one already has a known extension, which wins
    // over the MHA filter.
    const Case cases[] = {
        {"NIfTI文件 (*.nii *.nii.gz)", "liver", "liver.nii", VolumeFileFormat::Nifti},
        {"MHA文件 (*.mha)", "spleen", "spleen.mha", VolumeFileFormat::MetaImage},
        {"MHD文件 (*.mhd)", "kidney", "kidney.mhd", VolumeFileFormat::MetaImage},
        {"MHA文件 (*.mha)", "kept.nii.gz", "kept.nii.gz", VolumeFileFormat::Nifti},
    };
    for (const Case& c : cases) {
        ModalScript script;
        script.chooseFiles(folder, {QString::fromUtf8(c.typed)}, QString::fromUtf8(c.filter));
        list->exportButton()->click();
        ASSERT_TRUE(script.finished()) << c.typed;
        EXPECT_TRUE(script.boxes.isEmpty()) << c.typed;
        const QString file = folderPath(QString::fromUtf8(c.file));
        // Checks the format from the file's content, so a right extension on the wrong format
        // would fail.
        EXPECT_EQ(detectVolumeFileContent(file), c.format) << c.file;
    }
    EXPECT_FALSE(QFileInfo::exists(folderPath(QStringLiteral("liver"))));
    EXPECT_FALSE(QFileInfo::exists(folderPath(QStringLiteral("spleen"))));

    // A completed name that exists is only replaced when the user agrees.
    masks()->maskAt(0)->image = filetest::makeImage(grid, VTK_UNSIGNED_CHAR);
    const QString existing = folderPath(QStringLiteral("liver.nii"));
    // Keeps up to 1 MiB of the file left by the first case. The mask's image has been swapped
    // since then, so an overwrite is expected to change these bytes.
    const QByteArray before = filetest::fileStart(existing, 1 << 20);
    // No has to come first: once Yes has replaced the file, it no longer equals the saved bytes.
    for (const int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        ModalScript script;
        script.chooseFiles(folder, {QStringLiteral("liver")}, QStringLiteral("NIfTI文件 (*.nii *.nii.gz)"))
            .answerBox(answer);
        list->exportButton()->click();
        ASSERT_TRUE(script.finished());
        EXPECT_EQ(script.boxes, QStringList({QStringLiteral("导出Mask|文件 \"%1\" 已存在，是否覆盖？").arg(existing)}));
        // One comparison covers both answers: the bytes must be unchanged after No and changed
        // after Yes.
        EXPECT_EQ(filetest::fileStart(existing, 1 << 20) == before, answer == QMessageBox::No);
    }
}

TEST_F(MaskListFiles, ExportIntoAnUnwritableFolderWarns)
{
    addMask(QStringLiteral("liver"), 100);
    selectRow(0);
    QString target = folderPath(QStringLiteral("locked"));
    QDir().mkpath(target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    QFile probe(QDir(target).filePath(QStringLiteral("probe")));
    // Being able to create the probe shows that the removed write permission has no effect for
    // this user.
    if (probe.open(QIODevice::WriteOnly)) {
        // Running with rights that ignore permissions: a "folder" that is a plain file cannot
        // take a file either.
        probe.close();
        target = probe.fileName();
    }
    // Built after the probe, because the target may have moved from the folder to the probe file
    // inside it.
    const QString path = QDir(target).filePath(QStringLiteral("liver.nii.gz"));
    ModalScript script;
    script.chooseFiles(folder, {path}, QStringLiteral("NIfTI文件 (*.nii *.nii.gz)")).answerBox(QMessageBox::Ok);
    list->exportButton()->click();
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(script.boxes, QStringList({QStringLiteral("导出失败|无法写入Mask文件: ") + path}));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Gives the write permission back, since entries in a folder cannot normally be removed
    // without it.
    QFile::setPermissions(folderPath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(MaskListFiles, AMaskNamedWithMarkupIsAskedAboutLiterally)
{
    writeNifti(QStringLiteral("<b>x.nii.gz"), labelled(kMaskShape));
    {
        // The inner scope ends this script before the next one is created, as two must not be
        // alive together.
        ModalScript script;
        script.chooseFiles(folder, {QStringLiteral("<b>x.nii.gz")});
        list->importButton()->click();
        ASSERT_TRUE(script.finished());
    }
    ASSERT_EQ(masks()->maskCount(), 1);
    selectRow(0);
    ModalScript ask;
    ask.answerBox(QMessageBox::No);
    QTest::mouseClick(list->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(ask.finished());
    // The tag must appear in the question as typed; answering No leaves the mask in place.
    EXPECT_EQ(ask.boxes, QStringList({QStringLiteral("删除Mask|确定要删除Mask \"<b>x.nii\" 吗？")}));
    EXPECT_TRUE(ask.allPlainText);
    EXPECT_EQ(masks()->maskCount(), 1);
}

TEST_F(MaskListFiles, BooleanDifferencesInBothDirectionsEqualNumpy)
{
    // The small second box touches the other mask in the single voxel (30, 25, 16), so the masks
    // overlap in two separate places.
    writeNifti(QStringLiteral("a.nii.gz"), labelled({{{2, 20, 3, 18, 1, 12}, 1}, {{30, 33, 25, 28, 16, 18}, 1}}));
    writeNifti(QStringLiteral("b.nii.gz"), labelled({{{10, 30, 10, 25, 5, 16}, 1}}));
    {
        ModalScript script;
        script.chooseFiles(folder, {QStringLiteral("a.nii.gz"), QStringLiteral("b.nii.gz")});
        list->importButton()->click();
        ASSERT_TRUE(script.finished());
    }
    ASSERT_EQ(masks()->maskCount(), 2);

    // The button computes A minus B, so the opposite direction comes from swapping the two
    // choices. Masks are picked by the index stored as combo data, and each run has its own
    // script.
    const auto difference = [this](int a, int b) {
        ModalScript run;
        run.then([a, b](QWidget* w) {
            auto* dialog = qobject_cast<BooleanOperationDialog*>(w);
            if (!dialog)
                return false;
            const QList<QComboBox*> boxes = dialog->findChildren<QComboBox*>();
            boxes[0]->setCurrentIndex(boxes[0]->findData(a));
            boxes[1]->setCurrentIndex(boxes[1]->findData(b));
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("A−B 差集"))
                    QTimer::singleShot(0, button, &QPushButton::click);
            return true;
        });
        list->booleanButton()->click();
        EXPECT_TRUE(run.finished());
    };
    difference(0, 1);
    difference(1, 0);
    // The results are appended behind the two inputs, in the order of the calls, as masks 2 and 3.
    ASSERT_EQ(masks()->maskCount(), 4);
    EXPECT_EQ(masks()->maskAt(2)->name, QStringLiteral("差集_a.nii_b.nii"));
    EXPECT_EQ(masks()->maskAt(3)->name, QStringLiteral("差集_b.nii_a.nii"));
    ASSERT_TRUE(model->exportMask(2, folderPath(QStringLiteral("amb.nii.gz"))));
    ASSERT_TRUE(model->exportMask(3, folderPath(QStringLiteral("bma.nii.gz"))));

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ZEROVA_MASKLIST_FIXTURE), QStringLiteral("difference"), folderPath(QStringLiteral("a.nii.gz")),
                  folderPath(QStringLiteral("b.nii.gz")), folderPath(QStringLiteral("amb.nii.gz")),
                  folderPath(QStringLiteral("bma.nii.gz"))});
    ASSERT_TRUE(python.waitForFinished(60000));
    const QJsonObject truth = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // If the script printed no JSON, the test stops here and shows its error output.
    ASSERT_FALSE(truth.isEmpty()) << python.readAllStandardError().toStdString();
    EXPECT_GT(truth.value(QStringLiteral("a_minus_b")).toInt(), 0);
    EXPECT_GT(truth.value(QStringLiteral("b_minus_a")).toInt(), 0);
    // By hand, the masks have 3648 + 48 = 3696 and 4032 voxels and share 792 + 1 = 793, leaving
    // 2903 and 3239. Unequal, non-zero counts ensure that swapped or empty results cannot pass as
    // equal.
    EXPECT_NE(truth.value(QStringLiteral("a_minus_b")).toInt(), truth.value(QStringLiteral("b_minus_a")).toInt());
    EXPECT_TRUE(truth.value(QStringLiteral("a_minus_b_equal")).toBool());
    EXPECT_TRUE(truth.value(QStringLiteral("b_minus_a_equal")).toBool());
}
