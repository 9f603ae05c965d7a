// The dialogs of the mask table: the label-map import dialog's filter, check states, "反选",
// swatches, volume texts and its "提示" box; the Boolean dialog's initial choice and button
// state; and the eye button's picture.
#include "MaskListTestSupport.h"

#include "BooleanOperationDialog.h"
#include "EyeButton.h"
#include "LabelMapImportDialog.h"
#include "MaskManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

using namespace masklisttest;

namespace {

// Constructs each dialog or button directly, then compares what its child widgets report with
// expected values. The label helper makes the input records, and ImportDialogView reads the import
// dialog's table, spin box, buttons and count text live, so a reading taken after a click or
// filter change shows the new state. The hint test alone runs a dialog with exec, so it needs a
// ModalScript to press the buttons from the event loop. The eye test paints into a transparent
// image and judges single pixels and ink counts.
LabelMapLabel label(int value, const char* name, double ml, QColor color = {})
{
    LabelMapLabel l;
    l.labelValue = value;
    l.name = QString::fromUtf8(name);
    l.color = color;
    l.volumeMl = ml;
    // Counts voxels as if each were 1 mm³, so 1.0 mL gives 1000; the cast drops any fraction.
    l.voxelCount = qint64(ml * 1000);
    return l;
}

// Finds the controls by type, so the pointers belong to the dialog and the view must not outlive
// it. The tests read the table as column 0 check box, 1 swatch, 2 value, 3 name and 4 volume.
struct ImportDialogView
{
    explicit ImportDialogView(LabelMapImportDialog& dialog)
        : dialog(dialog), table(dialog.findChild<QTableWidget*>()), spin(dialog.findChild<QDoubleSpinBox*>())
    {
    }
    QStringList values() const
    {
        QStringList out;
        for (int row = 0; row < table->rowCount(); ++row)
            out << table->item(row, 2)->text();
        return out;
    }
    QList<bool> checks() const
    {
        QList<bool> out;
        for (int row = 0; row < table->rowCount(); ++row)
            out << qobject_cast<QCheckBox*>(table->cellWidget(row, 0))->isChecked();
        return out;
    }
    void setChecked(int row, bool on) { qobject_cast<QCheckBox*>(table->cellWidget(row, 0))->setChecked(on); }
    // Matches the exact caption and returns null when no button carries it; callers use the result
    // directly, so a changed caption must be changed in the tests too.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Searches by prefix because the text grows a "已过滤" part once the filter is used; an empty
    // string means no such label was found.
    QString countText() const
    {
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("检测到")))
                return l->text();
        return {};
    }
    LabelMapImportDialog& dialog;
    QTableWidget* table;
    QDoubleSpinBox* spin;
};

} // namespace

TEST(LabelMapImportDialogTable, FilterKeepsCheckStatesByValueAndInvertFlipsThem)
{
    // Largest first, as the view model sorts them.
    const QList<LabelMapLabel> labels = {label(5, "liver", 1234.0), label(10, "spleen", 35.4),
                                         label(7, "gland", 1.0), label(3, "nodule", 0.35, QColor(200, 0, 0))};
    LabelMapImportDialog dialog(labels, QStringLiteral("<i>organs.nii.gz"));
    ImportDialogView view(dialog);
    // Stops the test here if either control is absent, since the lines below dereference both.
    ASSERT_TRUE(view.table && view.spin);

    // All listed although the filter reads 1.0; below 1 mL unchecked.
    EXPECT_DOUBLE_EQ(view.spin->value(), 1.0);
    EXPECT_EQ(view.values(), QStringList({"Label 5", "Label 10", "Label 7", "Label 3"}));
    // Gland, at exactly 1.0 mL, starts checked, so the limit for the initial check is inclusive.
    EXPECT_EQ(view.checks(), QList<bool>({true, true, true, false}));
    EXPECT_EQ(view.countText(), QStringLiteral("检测到 4 个标签"));
    QStringList volumes, names;
    for (int row = 0; row < 4; ++row) {
        volumes << view.table->item(row, 4)->text();
        names << view.table->item(row, 3)->text();
    }
    // Three formats are covered: 1234 mL turns into litres, values from 1 mL keep one decimal, and
    // 0.35 mL keeps two.
    EXPECT_EQ(volumes, QStringList({"1.2L", "35.4mL", "1.0mL", "0.35mL"}));
    EXPECT_EQ(names, QStringList({"liver", "spleen", "gland", "nodule"}));
    // The selection comes back in row order, largest volume first, and not sorted by label value.
    EXPECT_EQ(dialog.selectedLabelValues(), QList<int>({5, 10, 7}));

    // Filter at 2: label 7 is hidden and its state forgotten; a changed state survives.
    view.setChecked(1, false);
    // setValue signals the change synchronously, so the rows can be read on the next line without
    // running the event loop.
    view.spin->setValue(2.0);
    EXPECT_EQ(view.values(), QStringList({"Label 5", "Label 10"}));
    EXPECT_EQ(view.checks(), QList<bool>({true, false}));
    EXPECT_EQ(view.countText(), QStringLiteral("检测到 4 个标签（已过滤，显示 2 个）"));
    view.setChecked(0, false);
    view.spin->setValue(0.0);
    EXPECT_EQ(view.values(), QStringList({"Label 5", "Label 10", "Label 7", "Label 3"}));
    // Rows 0 and 1 are labels 5 and 10 under both filters, because the hidden labels are the
    // smaller ones at the end. Both were unchecked by hand and stay so, while 7 and 3 return with
    // the states their volumes give.
    EXPECT_EQ(view.checks(), QList<bool>({false, false, true, false}));
    // Once the filter has been changed the count keeps its filtered form, even at 0 where nothing
    // is hidden.
    EXPECT_EQ(view.countText(), QStringLiteral("检测到 4 个标签（已过滤，显示 4 个）"));
    // A label of exactly the filter value is shown.
    view.spin->setValue(35.4);
    EXPECT_EQ(view.values(), QStringList({"Label 5", "Label 10"}));
    view.spin->setValue(0.0);

    // "反选" on checked, checked, unchecked, unchecked; then "全选".
    view.setChecked(0, true);
    view.setChecked(1, true);
    view.setChecked(2, false);
    // Row 3 is not set above: label 3 is unchecked because it came back from the filter that way.
    // Inverting all four rows therefore gives false, false, true, true.
    view.button(QStringLiteral("反选"))->click();
    EXPECT_EQ(view.checks(), QList<bool>({false, false, true, true}));
    EXPECT_EQ(dialog.selectedLabelValues(), QList<int>({7, 3}));
    view.button(QStringLiteral("全选"))->click();
    EXPECT_EQ(view.checks(), QList<bool>({true, true, true, true}));

    // Append by default; the radio buttons are exclusive.
    EXPECT_FALSE(dialog.isReplaceMode());
    // Relies on child order: the first radio button is append and the last is replace.
    dialog.findChildren<QRadioButton*>().last()->click();
    EXPECT_TRUE(dialog.isReplaceMode());
    EXPECT_FALSE(dialog.findChildren<QRadioButton*>().first()->isChecked());

    // The file name is shown as written.
    bool plainFileLabel = false;
    // Both conditions must hold on the same label: the full text with its tag intact, and
    // PlainText, because QLabel's default AutoText could render the tag as italics.
    for (QLabel* l : dialog.findChildren<QLabel*>())
        plainFileLabel = plainFileLabel || (l->text() == QStringLiteral("文件: <i>organs.nii.gz") &&
                                            l->textFormat() == Qt::PlainText);
    EXPECT_TRUE(plainFileLabel);
}

TEST(LabelMapImportDialogTable, SwatchesUseTheLabelColourOrAHueFromTheValue)
{
    struct Case { LabelMapLabel label; int hue; };
    // The expected hues fit value × 37 modulo 360: 5 gives 185, and 10 gives 370 − 360 = 10.
    const Case cases[] = {{label(5, "", 1), 185}, {label(10, "", 1), 10}, {label(0, "", 1), 0}};
    for (const Case& c : cases) {
        const QColor color = LabelMapImportDialog::swatchColor(c.label);
        EXPECT_EQ(color.hslHue(), c.hue) << c.label.labelValue;
        EXPECT_EQ(color.hslSaturation(), 180);
        EXPECT_EQ(color.lightness(), 160);
    }
    // A valid colour in the label is returned unchanged and the hue rule is not applied.
    EXPECT_EQ(LabelMapImportDialog::swatchColor(label(5, "", 1, QColor(1, 2, 3))), QColor(1, 2, 3));
    LabelMapImportDialog dialog({label(5, "a", 3.0), label(10, "b", 2.0)}, QStringLiteral("x.nii"));
    auto* swatch = qobject_cast<QLabel*>(dialog.findChild<QTableWidget*>()->cellWidget(0, 1));
    ASSERT_TRUE(swatch);
    EXPECT_EQ(swatch->size(), QSize(16, 16));
    // The comparison label has another name and volume than the one in the table, so the swatch
    // colour may depend on neither.
    EXPECT_TRUE(swatch->styleSheet().contains(LabelMapImportDialog::swatchColor(label(5, "", 1)).name()));
}

TEST(LabelMapImportDialogTable, ImportWithNothingCheckedShowsTheHintAndStaysOpen)
{
    LabelMapImportDialog dialog({label(4, "tiny", 0.2), label(9, "small", 0.5)}, QStringLiteral("x.nii"));
    ImportDialogView view(dialog);
    // Makes a step that accepts just the dialog under test and posts the action with a zero timer.
    // The step has to return before the click runs, because that click opens another modal window
    // which the script must be free to answer.
    const auto onDialog = [&view](const std::function<void()>& act) {
        return [&view, act](QWidget* w) {
            if (w != &view.dialog)
                return false;
            QTimer::singleShot(0, &view.dialog, act);
            return true;
        };
    };
    ModalScript script;
    // Both labels are below 1 mL and start unchecked, so the first import brings up the hint. The
    // third step can succeed only if the same dialog is still open after the box closes; it then
    // checks row 1, label 9.
    script.then(onDialog([&view] { view.button(QStringLiteral("导入选中标签"))->click(); }))
        .answerBox(QMessageBox::Ok)
        .then(onDialog([&view] {
            view.setChecked(1, true);
            view.button(QStringLiteral("导入选中标签"))->click();
        }));
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(dialog.selectedLabelValues(), QList<int>({9}));
    EXPECT_EQ(script.boxes, QStringList({QStringLiteral("提示|请至少选择一个标签进行导入。")}));
}

TEST(BooleanDialogChoice, InitialChoiceFollowsTheEditableMask)
{
    struct Case { int masks; int edit; int a; int b; bool enabled; };
    // With an editable mask, A is that mask and B the first other one: edit 2 gives 2 and 0, edit
    // 0 gives 0 and 1. Without one, or with a single mask, both sides fall on 0 and the buttons
    // are disabled; no masks gives -1 on both.
    const Case cases[] = {
        {3, 2, 2, 0, true}, {3, 0, 0, 1, true}, {3, -1, 0, 0, false}, {1, 0, 0, 0, false}, {0, -1, -1, -1, false},
    };
    for (const Case& c : cases) {
        SegmentationViewModel model;
        const filetest::Grid grid = cubeGrid();
        auto image = filetest::makeImage(grid, VTK_UNSIGNED_CHAR);
        // The red channel tells the masks apart: mask 1 gets 16, which the combo text below shows
        // as #1000ff.
        for (int i = 0; i < c.masks; ++i)
            model.maskManager()->addMaskFromImage(QStringLiteral("m%1").arg(i), image, QColor(16 * i, 0, 255));
        model.maskManager()->setEditMask(c.edit);
        BooleanOperationDialog dialog(&model);
        EXPECT_EQ(dialog.choiceA(), c.a) << c.masks << " " << c.edit;
        EXPECT_EQ(dialog.choiceB(), c.b) << c.masks << " " << c.edit;
        const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        // Exactly three push buttons are expected, all of them operations, so adding another
        // button to the dialog breaks this count.
        ASSERT_EQ(buttons.size(), 3);
        for (QPushButton* button : buttons)
            EXPECT_EQ(button->isEnabled(), c.enabled) << button->text().toStdString();
        if (c.masks == 3) {
            auto* comboB = dialog.findChildren<QComboBox*>().last();
            EXPECT_EQ(comboB->itemText(1), QStringLiteral("[#1000ff] m1"));
            // The same mask on both sides disables the operations; another enables them.
            comboB->setCurrentIndex(comboB->findData(dialog.choiceA()));
            for (QPushButton* button : buttons)
                EXPECT_FALSE(button->isEnabled());
            // Adding one modulo 3 picks a different mask for any A: 2 wraps to 0, and 0 gives 1.
            comboB->setCurrentIndex(comboB->findData((dialog.choiceA() + 1) % 3));
            for (QPushButton* button : buttons)
                EXPECT_TRUE(button->isEnabled());
        }
    }
}

TEST(EyeButtonPicture, GreenWhenVisibleGreyAndStruckThroughWhenHiddenWithoutFrame)
{
    struct Case { bool visible; QColor eye; bool struck; };
    for (const Case& c : {Case{true, QColor(46, 204, 113), false}, Case{false, QColor(120, 120, 120), true}}) {
        EyeButton eye(c.visible);
        EXPECT_EQ(eye.size(), QSize(28, 28));
        EXPECT_EQ(eye.sizeHint(), QSize(28, 28));
        EXPECT_EQ(eye.minimumSizeHint(), QSize(20, 20));
        EXPECT_TRUE(eye.isFlat());
        EXPECT_EQ(eye.focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(eye.toolTip(), c.visible ? QStringLiteral("点击隐藏") : QStringLiteral("点击显示"));
        QImage image(28, 28, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves unpainted pixels transparent, which the
        // ink checks below depend on.
        eye.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // QColor built from a QRgb ignores the alpha, hence the separate alpha reader.
        const auto rgb = [&image](int x, int y) { return QColor(image.pixel(x, y)); };
        const auto alpha = [&image](int x, int y) { return qAlpha(image.pixel(x, y)); };
        // The outline crosses x = 14 at y = 14 - 5.25 (top); the pupil fills the centre (here
        // a pixel clear of the strike).
        EXPECT_EQ(rgb(14, 8).rgb(), c.eye.rgb()) << c.visible;
        EXPECT_EQ(rgb(14, 11).rgb(), c.eye.rgb()) << c.visible;
        // The strike runs from (-9, -6) to (9, 6): through (-6, -4) and (6, 4) beside the pupil.
        const QColor red(231, 76, 60);
        // The offsets are from the centre (14, 14), so (-6, -4) is pixel (8, 10) and (6, 4) is
        // pixel (20, 18).
        EXPECT_EQ(rgb(8, 10).rgb() == red.rgb(), c.struck) << c.visible;
        EXPECT_EQ(rgb(20, 18).rgb() == red.rgb(), c.struck) << c.visible;
        // Nothing at the border: no frame or bevel.
        int borderInk = 0;
        // Alpha is never negative, so a zero sum means that every sampled border pixel is fully
        // transparent.
        for (int i = 0; i < 28; ++i)
            borderInk += alpha(i, 0) + alpha(i, 27) + alpha(0, i) + alpha(27, i) + alpha(i, 1) + alpha(1, i);
        EXPECT_EQ(borderInk, 0) << c.visible;
        int eyeInk = 0, strikeInk = 0;
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 28; ++x) {
                const QColor p = rgb(x, y);
                // Eye ink must be opaque and exact, which leaves out antialiased edges. Strike ink
                // uses loose limits to include blended pixels; neither eye colour passes them,
                // with red at 46 and 120.
                eyeInk += alpha(x, y) == 255 && p.rgb() == c.eye.rgb();
                strikeInk += alpha(x, y) > 0 && p.red() > 200 && p.green() < 120;
            }
        EXPECT_GT(eyeInk, 30);
        EXPECT_EQ(strikeInk > 10, c.struck);
    }
}
