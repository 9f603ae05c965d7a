// The mask table on a real view model and mask manager: row marks, volume texts, button
// states, name versus volume clicks, the eye, the delete button's short and long press, the
// colour dialog, and voxel counts taken once per change of a mask.
#include "MaskListTestSupport.h"

#include "EyeButton.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MaskVoxelCounts.h"
#include "TestSupport.h"
#include "foundation/BackgroundPool.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

using namespace masklisttest;

namespace {

using MaskList = MaskListFixture;

int rowWithMark(QTableWidget* table)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0) && table->item(row, 0)->text().endsWith(QStringLiteral(" [编辑中]")))
            return row;
    return -1;
}

} // namespace

TEST_F(MaskList, RowsCarryTheMarksAndVolumeTexts)
{
    struct Case { const char* name; int voxels; const char* text; };
    const Case cases[] = {
        {"full", 100000, "100 ml"}, {"almost", 99960, "100.0 ml"}, {"medium", 35400, "35.4 ml"},
        {"small", 350, "0.35 ml"},  {"empty", 0, "0.00 ml"},
    };
    for (const Case& c : cases)
        addMask(QString::fromLatin1(c.name), c.voxels);
    masks()->markMaskSaved(1);
    masks()->setEditMask(2);
    // A mask whose image is gone shows no volume.
    masks()->maskAt(4)->image = nullptr;
    emit masks()->maskChanged(4);

    QTableWidget* table = list->table();
    ASSERT_EQ(table->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(cell(row, 2), row == 4 ? QStringLiteral("--") : QString::fromUtf8(cases[row].text)) << row;
    EXPECT_EQ(cell(0, 0), QStringLiteral("* full"));
    EXPECT_EQ(cell(1, 0), QStringLiteral("almost"));
    EXPECT_EQ(cell(2, 0), QStringLiteral("* medium [编辑中]"));
    EXPECT_EQ(table->item(0, 0)->foreground().color(), QColor(QStringLiteral("#F39C12")));
    EXPECT_NE(table->item(1, 0)->foreground().color(), QColor(QStringLiteral("#F39C12")));
    EXPECT_EQ(table->item(2, 0)->font().weight(), QFont::Bold);
    EXPECT_NE(table->item(0, 0)->font().weight(), QFont::Bold);
    for (int column : {0, 2}) {
        EXPECT_EQ(table->item(2, column)->background().color(), QColor(QStringLiteral("#2A3550")));
        EXPECT_EQ(table->item(0, column)->background().style(), Qt::NoBrush);
    }
    EXPECT_EQ(table->item(2, 2)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(table->currentRow(), 2);
    EXPECT_TRUE(table->item(2, 0)->isSelected());
    // The swatch carries the mask colour, the eye its visibility.
    const QColor c = masks()->maskAt(3)->color;
    EXPECT_TRUE(qobject_cast<QPushButton*>(cellWidget(3, 1))->styleSheet().contains(
        QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue())));
    EXPECT_TRUE(qobject_cast<EyeButton*>(cellWidget(3, 3))->isMaskVisible());
}

TEST_F(MaskList, ButtonStatesFollowTheMaskCountAndSelection)
{
    struct Expect { bool del, exp, boolean; const char* tip; };
    const auto check = [this](const Expect& e, int masksNow) {
        EXPECT_EQ(list->deleteButton()->isEnabled(), e.del) << masksNow;
        EXPECT_EQ(list->exportButton()->isEnabled(), e.exp) << masksNow;
        EXPECT_EQ(list->booleanButton()->isEnabled(), e.boolean) << masksNow;
        EXPECT_EQ(list->booleanButton()->toolTip(), QString::fromUtf8(e.tip)) << masksNow;
        EXPECT_TRUE(list->newButton()->isEnabled());
        EXPECT_TRUE(list->importButton()->isEnabled());
    };
    EXPECT_EQ(list->table()->rowCount(), 0);
    check({false, false, false, "至少需要2个Mask"}, 0);
    model->createMask(); // editable, so its row is selected
    check({true, true, false, "至少需要2个Mask"}, 1);
    addMask(QStringLiteral("second"), 10);
    check({true, true, true, "Mask间布尔运算"}, 2);
    masks()->setMaskVisible(0, false); // no editable mask left: nothing selected
    check({false, false, true, "Mask间布尔运算"}, 2);
    clickCell(1, 2);
    check({true, true, true, "Mask间布尔运算"}, 2);
    EXPECT_EQ(list->deleteButton()->toolTip(), QStringLiteral("单击删除选中Mask，长按删除全部Mask"));
    EXPECT_EQ(list->exportButton()->toolTip(), QStringLiteral("导出选中的 Mask 到 NIfTI/MHA 文件"));
}

TEST_F(MaskList, NameClickMakesAMaskEditableAndOtherCellsOnlySelect)
{
    addMask(QStringLiteral("a"), 5);
    addMask(QStringLiteral("b"), 5);
    addMask(QStringLiteral("c"), 5);
    QSignalSpy edits(model.get(), &SegmentationViewModel::editMaskChanged);
    clickCell(1, 0);
    EXPECT_EQ(masks()->editMaskIndex(), 1);
    EXPECT_EQ(rowWithMark(list->table()), 1);
    EXPECT_EQ(list->table()->currentRow(), 1);
    EXPECT_EQ(edits.count(), 1);

    clickCell(2, 2);
    EXPECT_EQ(masks()->editMaskIndex(), 1);
    EXPECT_EQ(rowWithMark(list->table()), 1);
    EXPECT_EQ(list->table()->currentRow(), 2);
    EXPECT_EQ(edits.count(), 1);
    EXPECT_TRUE(list->deleteButton()->isEnabled());
}

TEST_F(MaskList, HidingTheEditableMaskTellsTheUserAndEndsEditing)
{
    addMask(QStringLiteral("liver"), 5);
    addMask(QStringLiteral("spleen"), 5);
    masks()->setEditMask(0);
    QSignalSpy status(model.get(), &SegmentationViewModel::statusMessage);

    qobject_cast<EyeButton*>(cellWidget(1, 3))->click(); // not the editable one
    EXPECT_EQ(status.count(), 0);
    EXPECT_FALSE(masks()->maskAt(1)->visible);

    qobject_cast<EyeButton*>(cellWidget(0, 3))->click();
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.first().first().toString(),
              QStringLiteral("已隐藏编辑中的Mask“liver”，编辑已取消。点击其他Mask可继续编辑"));
    EXPECT_FALSE(masks()->maskAt(0)->visible);
    EXPECT_EQ(masks()->editMaskIndex(), -1);
    EXPECT_EQ(rowWithMark(list->table()), -1);
    // The rebuilt row shows the new state; a second click shows the mask again.
    auto* eye = qobject_cast<EyeButton*>(cellWidget(0, 3));
    ASSERT_TRUE(eye);
    EXPECT_FALSE(eye->isMaskVisible());
    EXPECT_EQ(eye->toolTip(), QStringLiteral("点击显示"));
    eye->click();
    EXPECT_TRUE(masks()->maskAt(0)->visible);
    EXPECT_EQ(status.count(), 1);
}

TEST_F(MaskList, ShortPressDeletesTheRowAndLongPressDeletesAll)
{
    addMask(QStringLiteral("liver"), 5);
    addMask(QStringLiteral("spleen"), 5);
    addMask(QStringLiteral("kidney"), 5);
    masks()->markMaskSaved(1);
    QPushButton* del = list->deleteButton();

    // Short press on an unsaved mask, answered No, then on a saved one, answered Yes.
    {
        ModalScript script;
        script.answerBox(QMessageBox::No).answerBox(QMessageBox::Yes);
        clickCell(0, 2);
        QTest::mouseClick(del, Qt::LeftButton);
        clickCell(1, 2);
        QTest::mouseClick(del, Qt::LeftButton);
        ASSERT_TRUE(script.finished());
        EXPECT_EQ(script.boxes, QStringList({QStringLiteral("删除Mask|确定要删除Mask \"liver\" 吗？"),
                                             QStringLiteral("删除Mask|Mask \"spleen\" 已保存到磁盘，删除后数据将"
                                                            "丢失。\n确定要删除吗？")}));
        ASSERT_EQ(masks()->maskCount(), 2);
        EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("liver"));
        EXPECT_EQ(masks()->maskAt(1)->name, QStringLiteral("kidney"));
    }
    // Held for 800 ms: one question for all masks; the release deletes nothing more.
    {
        ModalScript script;
        script.answerBox(QMessageBox::No).answerBox(QMessageBox::Yes);
        clickCell(0, 2);
        QTest::mousePress(del, Qt::LeftButton);
        QTest::qWait(950);
        QTest::mouseRelease(del, Qt::LeftButton);
        EXPECT_EQ(masks()->maskCount(), 2); // answered No
        QTest::mousePress(del, Qt::LeftButton);
        QTest::qWait(950);
        QTest::mouseRelease(del, Qt::LeftButton);
        QTest::qWait(50);
        ASSERT_TRUE(script.finished());
        const QString all = QStringLiteral("删除全部Mask|确定要删除全部 2 个Mask吗？\n此操作不可撤销，所有标注数据将丢失。");
        EXPECT_EQ(script.boxes, QStringList({all, all}));
        EXPECT_EQ(masks()->maskCount(), 0);
    }
    // With no masks a long press asks nothing.
    {
        ModalScript script;
        script.answerBox(QMessageBox::Yes);
        list->deleteButton()->setEnabled(true);
        QTest::mousePress(del, Qt::LeftButton);
        QTest::qWait(950);
        QTest::mouseRelease(del, Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_FALSE(script.finished());
        EXPECT_TRUE(script.boxes.isEmpty());
    }
}

TEST_F(MaskList, ColourDialogChoiceIsStoredAndCancelKeepsTheColour)
{
    addMask(QStringLiteral("liver"), 5);
    addMask(QStringLiteral("spleen"), 5);
    masks()->markAllMasksSaved();
    const QColor before = masks()->maskAt(0)->color;
    {
        ModalScript script;
        script.chooseColor(QColor());
        qobject_cast<QPushButton*>(cellWidget(1, 1))->click();
        ASSERT_TRUE(script.finished());
        EXPECT_TRUE(masks()->maskAt(1)->saved);
    }
    ModalScript script;
    script.chooseColor(QColor(10, 200, 30));
    qobject_cast<QPushButton*>(cellWidget(1, 1))->click();
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(masks()->maskAt(1)->color, QColor(10, 200, 30));
    EXPECT_EQ(masks()->maskAt(0)->color, before);
    EXPECT_TRUE(qobject_cast<QPushButton*>(cellWidget(1, 1))->styleSheet().contains(QStringLiteral("rgb(10,200,30)")));
    EXPECT_EQ(cell(1, 0), QStringLiteral("* spleen"));
}

TEST_F(MaskList, ANewEmptyMaskShowsNoVolumeWithoutReadingItsVoxels)
{
    addMask(QStringLiteral("liver"), 2000);
    const int start = list->voxelCountsTaken();
    list->newButton()->click();
    ASSERT_EQ(list->table()->rowCount(), 2);
    EXPECT_EQ(cell(1, 2), QStringLiteral("0.00 ml"));
    EXPECT_EQ(list->voxelCountsTaken(), start);
    // Once written, its voxels are counted as any mask's: after the notice, or when the image
    // was marked modified.
    std::memset(maskforge::maskVoxels(masks()->maskAt(1)->image), 1, 3000);
    emit masks()->maskDataModified(1);
    EXPECT_EQ(cell(1, 2), QStringLiteral("3.0 ml"));
    EXPECT_EQ(list->voxelCountsTaken(), start + 1);
    // The notice alone is enough, even with the image's modification time unchanged.
    list->newButton()->click();
    std::memset(maskforge::maskVoxels(masks()->maskAt(2)->image), 1, 1000);
    emit masks()->maskDataModified(2);
    EXPECT_EQ(cell(2, 2), QStringLiteral("1.0 ml"));
    list->newButton()->click();
    std::memset(maskforge::maskVoxels(masks()->maskAt(3)->image), 1, 5000);
    masks()->maskAt(3)->image->Modified();
    emit masks()->maskChanged(3);
    EXPECT_EQ(cell(3, 2), QStringLiteral("5.0 ml"));
}

// A whole study's mask is counted on the background pool, not in the GUI thread's handlers: its row
// shows "--" until the count is in, then its volume. A count that comes in for voxels changed
// meanwhile is not shown: the mask is counted again.
TEST_F(MaskList, AStudysMaskIsCountedOffTheGuiThreadAndAStaleCountIsNotShown)
{
    filetest::Grid large = cubeGrid();
    large.dims[0] = 256;
    large.dims[1] = 256;
    large.dims[2] = 80; // 5.2 MB, 1 mm³ voxels: 1000 voxels make 1 ml
    build(large);
    {
        zerova::test::PoolHold hold(BackgroundPool::instance(), 60000);
        addMask(QStringLiteral("liver"), 300000);
        ASSERT_EQ(list->table()->rowCount(), 1);
        EXPECT_EQ(cell(0, 2), QStringLiteral("--")) << "the GUI thread counted the mask itself";
        // Written while the count of its older voxels waits for a thread.
        vtkImageData* image = masks()->maskAt(0)->image;
        std::memset(maskforge::maskVoxels(image), 1, 400000);
        image->Modified();
        emit masks()->maskDataModified(0);
        EXPECT_EQ(cell(0, 2), QStringLiteral("--"));
        hold.release();
        ASSERT_FALSE(hold.letGoByWatchdog()) << "the list waited for the pool";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(0, 2) != QStringLiteral("--"); }, 20000));
    EXPECT_EQ(cell(0, 2), MaskListWidget::volumeText(400.0));
    // What the count read besides stays with the mask: the facts of its voxels as they are now.
    {
        const MaskEntry* liver = masks()->maskAt(0);
        const maskforge::MaskFacts whole = maskforge::factsOfMask(liver->image);
        ASSERT_TRUE(liver->knownFactsHold());
        EXPECT_EQ(liver->known.setVoxels, 400000);
        EXPECT_EQ(liver->known.zSlices, whole.zSlices);
        const auto corners = [](const maskforge::VoxelBounds& b) {
            return std::array<int, 6>{b.x0, b.x1, b.y0, b.y1, b.z0, b.z1};
        };
        EXPECT_EQ(corners(liver->known.extent), corners(whole.extent));
    }
    // A second mask while nothing holds the pool: its count comes in as well.
    addMask(QStringLiteral("spleen"), 123000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(1, 2) != QStringLiteral("--"); }, 20000));
    EXPECT_EQ(cell(1, 2), MaskListWidget::volumeText(123.0));
    EXPECT_EQ(cell(0, 2), MaskListWidget::volumeText(400.0));
    // The list closed while a count waits: the count still runs, and its answer finds nobody.
    {
        zerova::test::PoolHold hold(BackgroundPool::instance(), 60000);
        addMask(QStringLiteral("kidney"), 50000);
        EXPECT_EQ(cell(2, 2), QStringLiteral("--"));
        list.reset();
        hold.release();
        ASSERT_FALSE(hold.letGoByWatchdog());
    }
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

TEST_F(MaskList, AfterEveryChangeTheTableShowsWhatANewOneShowsAndKeepsItsRowButtons)
{
    addMask(QStringLiteral("liver"), 2000);
    addMask(QStringLiteral("spleen"), 500);
    addMask(QStringLiteral("kidney"), 0);
    // What a list made now shows of the same masks: every cell's texts, marks, colours, the
    // buttons' states and the selection.
    const auto shown = [](MaskListWidget& widget) {
        QTableWidget* table = widget.table();
        QStringList out{QStringLiteral("rows %1").arg(table->rowCount())};
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column : {0, 2}) {
                const QTableWidgetItem* item = table->item(row, column);
                if (!item) {
                    out << QStringLiteral("%1,%2 none").arg(row).arg(column);
                    continue;
                }
                out << QStringLiteral("%1,%2 \"%3\" bold %4 fg %5 bg %6/%7 align %8 flags %9 selected %10")
                           .arg(row).arg(column).arg(item->text())
                           .arg(item->font().weight() == QFont::Bold)
                           .arg(item->foreground().color().name()).arg(item->background().color().name())
                           .arg(int(item->background().style())).arg(item->textAlignment())
                           .arg(int(item->flags())).arg(item->isSelected());
            }
            const auto* swatch = qobject_cast<QPushButton*>(table->cellWidget(row, 1));
            const auto* eye = qobject_cast<EyeButton*>(table->cellWidget(row, 3));
            out << QStringLiteral("%1 swatch %2 eye %3 %4")
                       .arg(row)
                       .arg(swatch ? swatch->styleSheet() : QStringLiteral("none"))
                       .arg(eye ? int(eye->isMaskVisible()) : -1)
                       .arg(eye ? eye->toolTip() : QString());
        }
        return out.join(QLatin1Char('\n')).toStdString();
    };
    struct Change
    {
        const char* what;
        std::function<void()> make;
        int rowsKept; // rows whose buttons stay the same objects
    };
    const Change changes[] = {
        {"an edit mask chosen", [&] { masks()->setEditMask(1); }, 3},
        {"saved", [&] { masks()->markMaskSaved(0); }, 3},
        {"colour", [&] { masks()->setMaskColor(2, QColor(10, 200, 30)); }, 3},
        {"hidden", [&] { masks()->setMaskVisible(1, false); }, 3},
        {"shown again", [&] { masks()->setMaskVisible(1, true); }, 3},
        {"voxels written", [&] {
             std::memset(maskforge::maskVoxels(masks()->maskAt(2)->image), 1, 4000);
             emit masks()->maskDataModified(2);
         }, 3},
        {"a new mask", [&] { model->createMask(); }, 3},
        {"the first removed", [&] { model->deleteMask(0); }, 3},
        {"every mask saved", [&] { masks()->markAllMasksSaved(); }, 3},
        {"the edit mask ended", [&] { masks()->setEditMask(-1); }, 3},
    };
    QTableWidget* table = list->table();
    for (const Change& change : changes) {
        std::vector<QWidget*> before;
        for (int row = 0; row < table->rowCount(); ++row)
            before.insert(before.end(), {table->cellWidget(row, 1), table->cellWidget(row, 3)});
        change.make();
        MaskListWidget fresh(model.get());
        emit model->maskListChanged(); // fills the new list (and this one again)
        EXPECT_EQ(shown(*list), shown(fresh)) << change.what;
        for (int row = 0; row < change.rowsKept; ++row) {
            EXPECT_EQ(table->cellWidget(row, 1), before[std::size_t(2 * row)]) << change.what << " row " << row;
            EXPECT_EQ(table->cellWidget(row, 3), before[std::size_t(2 * row + 1)]) << change.what << " row " << row;
        }
    }
    // The kept buttons answer for their rows: the eye hides the mask now in row 0.
    qobject_cast<EyeButton*>(table->cellWidget(0, 3))->click();
    EXPECT_FALSE(masks()->maskAt(0)->visible);
    EXPECT_FALSE(qobject_cast<EyeButton*>(table->cellWidget(0, 3))->isMaskVisible());
    EXPECT_EQ(table->cellWidget(0, 3)->toolTip(), QStringLiteral("点击显示"));
}

TEST_F(MaskList, VoxelsAreCountedOncePerChangeOfAMask)
{
    for (int i = 0; i < 4; ++i)
        addMask(QStringLiteral("m%1").arg(i), 1000 * (i + 1));
    QApplication::processEvents();
    const int start = list->voxelCountsTaken();
    // Colour, visibility and selection changes rebuild the table without counting again.
    masks()->setMaskColor(2, Qt::blue);
    masks()->setMaskVisible(3, false);
    clickCell(1, 0);
    EXPECT_EQ(list->voxelCountsTaken(), start);

    // A stroke on mask 2: its count alone is taken again, at once; the rebuild 500 ms later
    // counts nothing.
    std::memset(maskforge::maskVoxels(masks()->maskAt(2)->image), 1, 4000);
    emit masks()->maskDataModified(2);
    EXPECT_EQ(list->voxelCountsTaken(), start + 1);
    EXPECT_EQ(cell(2, 2), QStringLiteral("4.0 ml"));
    QTest::qWait(650);
    EXPECT_EQ(list->voxelCountsTaken(), start + 1);

    // Removing a mask moves the later rows up with their counts.
    model->deleteMask(0);
    EXPECT_EQ(list->voxelCountsTaken(), start + 1);
    EXPECT_EQ(cell(0, 2), QStringLiteral("2.0 ml"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("4.0 ml"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("4.0 ml"));
    // An image replaced without notice is still counted afresh.
    masks()->maskAt(0)->image = filetest::makeImage(grid, VTK_UNSIGNED_CHAR);
    emit masks()->maskChanged(0);
    EXPECT_EQ(cell(0, 2), QStringLiteral("0.00 ml"));
}

namespace {

// Sets voxels of the editable mask (flat indices) to `value` as the brush does: in place,
// recorded voxel by voxel as one undo step (an index listed `twice` is listed again after its
// first entry), announced when `announce`.
void writeRecorded(MaskManager* m, int first, int count, std::uint8_t value, bool announce = true, bool twice = false)
{
    std::uint8_t* voxels = maskforge::maskVoxels(m->editMaskData());
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> old;
    for (int i = first; i < first + count; ++i) {
        indices.push_back(i);
        old.push_back(voxels[i]);
        voxels[i] = value;
        if (twice) { // listed again with its former value: counted once
            indices.push_back(i);
            old.push_back(old.back());
        }
    }
    m->editMaskData()->Modified();
    m->pushUndoOverwrites(indices.data(), old.data(), indices.size());
    if (announce)
        emit m->maskDataModified(m->editMaskIndex());
}

} // namespace

// After every kind of change of the editable mask its volume reads as a count of all its voxels
// would give; a change recorded voxel by voxel or as a step (brush, eraser, a merge, undo, redo)
// is counted from its record without reading the mask, any other change by reading it again.
TEST_F(MaskList, VolumesAfterEveryKindOfChangeEqualAFullCount)
{
    addMask(QStringLiteral("liver"), 300);
    addMask(QStringLiteral("other"), 500);
    masks()->setEditMask(0);
    QApplication::processEvents();
    struct Change
    {
        const char* name;
        std::function<void(MaskManager*)> apply;
        bool readAgain;
    };
    const std::vector<Change> changes = {
        {"brush stroke", [](MaskManager* m) { writeRecorded(m, 1000, 50, 1); }, false},
        {"eraser stroke", [](MaskManager* m) { writeRecorded(m, 0, 20, 0); }, false},
        {"a stroke listing voxels twice", [](MaskManager* m) { writeRecorded(m, 2000, 10, 1, true, true); },
         false},
        {"stroke over set voxels", [](MaskManager* m) { writeRecorded(m, 1000, 10, 1); }, false},
        {"merge of an image",
         [&](MaskManager* m) {
             auto image = filetest::makeImage(grid, VTK_UNSIGNED_CHAR);
             std::memset(maskforge::maskVoxels(image), 1, 20);         // 20..29 new, 0..19 erased before
             std::memset(maskforge::maskVoxels(image) + 5000, 1, 10); // new
             ASSERT_TRUE(m->mergeIntoEditMask(image));
         },
         false},
        {"undo", [](MaskManager* m) { ASSERT_TRUE(m->undo()); }, false},
        {"redo", [](MaskManager* m) { ASSERT_TRUE(m->redo()); }, false},
        {"write announced without a record",
         [](MaskManager* m) {
             std::memset(maskforge::maskVoxels(m->editMaskData()) + 3000, 1, 10);
             emit m->maskDataModified(m->editMaskIndex());
         },
         true},
        {"recorded write, then an unrecorded one, one notice",
         [](MaskManager* m) {
             writeRecorded(m, 4000, 10, 1, false);
             std::memset(maskforge::maskVoxels(m->editMaskData()) + 4100, 1, 10);
             m->editMaskData()->Modified();
             emit m->maskDataModified(m->editMaskIndex());
         },
         true},
        {"two recorded writes, one notice",
         [](MaskManager* m) {
             writeRecorded(m, 6000, 30, 1, false);
             writeRecorded(m, 6010, 5, 0);
         },
         false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const int taken = list->voxelCountsTaken();
        change.apply(masks());
        const std::vector<unsigned char> voxels = voxelsOf(0);
        const qint64 set = maskforge::countSetVoxels(voxels.data(), qint64(voxels.size()));
        // 1 mm³ voxels: below 1 ml the volume reads in hundredths of a millilitre.
        ASSERT_LT(set, 1000);
        EXPECT_EQ(cell(0, 2), QStringLiteral("%1 ml").arg(double(set) / 1000.0, 0, 'f', 2));
        EXPECT_EQ(cell(1, 2), QStringLiteral("0.50 ml"));
        EXPECT_EQ(list->voxelCountsTaken() - taken, change.readAgain ? 1 : 0);
    }
}

// Large masks are counted in runs shared with helpers: every size around the runs' edges counts
// exactly what a plain count gives.
TEST(MaskVoxelCounting, EverySizeAroundTheRunEdgesCountsExactly)
{
    constexpr qint64 kRun = qint64(1) << 18;
    std::vector<std::uint8_t> voxels(std::size_t(40 * kRun + 37));
    unsigned state = 777;
    for (std::uint8_t& v : voxels) {
        state = state * 1103515245u + 12345u;
        v = (state >> 16) % 7 == 0 ? std::uint8_t(state >> 24 | 1) : 0;
    }
    for (const qint64 n : {qint64(0), qint64(15), 16 * kRun - 1, 16 * kRun, 16 * kRun + 1, 33 * kRun + 5,
                           qint64(voxels.size())}) {
        const qint64 plain =
            std::count_if(voxels.begin(), voxels.begin() + n, [](std::uint8_t v) { return v != 0; });
        EXPECT_EQ(maskforge::countSetVoxels(voxels.data(), n), plain) << n;
    }
}
