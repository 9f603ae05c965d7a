/*
 * Asks how a number of staged images should become series: under which name and type, merged or
 * one by one, and whether they leave the staging area afterwards. The dialog creates nothing
 * itself; it receives only the image count, and its owner reads the choices through the getters
 * once it is accepted. Changes to the merge and removal options lead to updatePreview, which
 * describes the outcome from the current state of the widgets.
 */
#include "SeriesCreationDialog.h"

#include "foundation/GlobalStyles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The seven colours fill %1 to %7 in the order of the arg() list, and several markers are used
// more than once, so reordering the list recolours unrelated widgets. The preview rule matches by
// object name and depends on the name given in setupUI.
QString dialogSheet()
{
    using namespace GlobalStyles;
    return QStringLiteral(
               "QDialog { background-color: %1; }"
               "QLabel { color: white; }"
               "QLineEdit { background-color: %2; color: white; border: 1px solid %3; border-radius: 4px;"
               " padding: 5px; }"
               "QGroupBox { color: white; border: 1px solid %3; border-radius: 4px; margin-top: 12px;"
               " padding-top: 8px; }"
               "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
               "QRadioButton, QCheckBox { color: white; spacing: 6px; }"
               "QRadioButton::indicator:checked { background-color: %4; border: 2px solid %3;"
               " border-radius: 7px; width: 10px; height: 10px; }"
               "QCheckBox::indicator:checked { background-color: %4; border: 1px solid %4;"
               " image: url(:/icons/check.png); }"
               "QComboBox { background-color: %1; color: white; border: 1px solid %5; border-radius: 4px;"
               " padding: 4px 8px; }"
               "QComboBox:hover { border-color: %4; }"
               "QComboBox QAbstractItemView { background-color: %1; color: white;"
               " selection-background-color: %4; }"
               "QLabel#seriesCreationPreview { background-color: %6; color: %7; font-size: 12px;"
               " padding: 8px; border-radius: 4px; }"
               "QPushButton { background-color: %2; color: white; border: 1px solid %3; border-radius: 4px;"
               " padding: 6px 16px; min-width: 80px; }"
               "QPushButton:hover { background-color: %3; }"
               "QPushButton:pressed { background-color: %6; }")
        .arg(COLOR_BG_PANEL, COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_ACCENT_BLUE, COLOR_BORDER_DARK,
             COLOR_BG_SIDEBAR, COLOR_TEXT_LIGHT);
}

} // namespace

SeriesCreationDialog::SeriesCreationDialog(int imageCount, QWidget* parent)
    : QDialog(parent), m_imageCount(imageCount)
{
    // The count is stored before this point because setupUI writes it into several texts. It is
    // shown as given, without a range check.
    setWindowTitle(QStringLiteral("从暂存图像创建序列"));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setModal(true);
    resize(480, 380);
    setupUI();
}

SeriesCreationDialog::~SeriesCreationDialog() = default;

void SeriesCreationDialog::setupUI()
{
    setStyleSheet(dialogSheet());
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* header = new QLabel(QStringLiteral("已选中: <b>%1</b> 张图像").arg(m_imageCount), this);
    header->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 14px; }"));
    layout->addWidget(header);

    auto* nameForm = new QFormLayout;
    nameForm->setSpacing(10);
    // The quotes make "Screenshot_" literal; without them letters such as "s" and "h" would be
    // replaced by seconds and hours. The time part is taken once, when the dialog is built.
    m_nameEdit = new QLineEdit(
        QDateTime::currentDateTime().toString(QStringLiteral("'Screenshot_'yyyyMMdd_hhmmss")), this);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &SeriesCreationDialog::onSeriesNameChanged);
    nameForm->addRow(QStringLiteral("序列名称:"), m_nameEdit);
    layout->addLayout(nameForm);

    auto* mergeGroup = new QGroupBox(QStringLiteral("创建方式"), this);
    auto* mergeLayout = new QVBoxLayout(mergeGroup);
    m_mergeRadio = new QRadioButton(QStringLiteral("合并为1个序列 (%1张图像)").arg(m_imageCount), mergeGroup);
    m_separateRadio =
        new QRadioButton(QStringLiteral("每张单独创建 (共%1个序列)").arg(m_imageCount), mergeGroup);
    // Checked before the signal is connected, so no preview update runs while the later widgets
    // are still missing.
    m_mergeRadio->setChecked(true);
    mergeLayout->addWidget(m_mergeRadio);
    mergeLayout->addWidget(m_separateRadio);
    layout->addWidget(mergeGroup);
    // The two radio buttons share a parent and exclude each other, so choosing either one toggles
    // this one. A single connection covers both directions.
    connect(m_mergeRadio, &QRadioButton::toggled, this, &SeriesCreationDialog::onMergeOptionChanged);

    auto* typeForm = new QFormLayout;
    typeForm->setSpacing(10);
    m_typeCombo = new QComboBox(this);
    // The second argument is the code that getSeriesType returns, so the visible text can be
    // reworded without changing the result.
    m_typeCombo->addItem(QStringLiteral("SC - Secondary Capture (二次采集)"), QStringLiteral("SC"));
    m_typeCombo->addItem(QStringLiteral("OT - Other (其他)"), QStringLiteral("OT"));
    m_typeCombo->setCurrentIndex(0);
    typeForm->addRow(QStringLiteral("序列类型:"), m_typeCombo);
    layout->addLayout(typeForm);

    auto* afterGroup = new QGroupBox(QStringLiteral("转换后操作"), this);
    auto* afterLayout = new QVBoxLayout(afterGroup);
    m_removeCheck = new QCheckBox(QStringLiteral("从暂存区移除"), afterGroup);
    m_removeCheck->setChecked(true);
    afterLayout->addWidget(m_removeCheck);
    layout->addWidget(afterGroup);
    connect(m_removeCheck, &QCheckBox::toggled, this, &SeriesCreationDialog::updatePreview);

    m_previewLabel = new QLabel(this);
    m_previewLabel->setObjectName(QStringLiteral("seriesCreationPreview"));
    m_previewLabel->setWordWrap(true);
    layout->addWidget(m_previewLabel);
    // Needed for the first text, as the defaults were set before their signals were connected.
    updatePreview();

    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_okButton = new QPushButton(QStringLiteral("确定"), this);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
    // Both buttons just close the dialog with a result. The widgets keep their state, so the
    // getters still work after it has closed.
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Builds the text from the getters and not from signal arguments, so it can be called at any time.
// For 5 images, merging announces 1 series with 5 images, and separate creation 5 series with 1
// image each; a second line follows when the images are to be removed.
void SeriesCreationDialog::updatePreview()
{
    if (!m_previewLabel)
        return;
    QString text =
        shouldMergeToOne()
            ? QStringLiteral("将创建 <b>1</b> 个序列，包含 <b>%1</b> 张图像").arg(m_imageCount)
            : QStringLiteral("将创建 <b>%1</b> 个序列，每个序列包含 <b>1</b> 张图像").arg(m_imageCount);
    if (shouldRemoveFromStorage())
        text += QStringLiteral("<br>转换后将从暂存区移除这些图像");
    m_previewLabel->setText(text);
}

// Returns the text as typed, neither trimmed nor checked, so the caller has to expect an empty
// name.
QString SeriesCreationDialog::getSeriesName()
{
    return m_nameEdit ? m_nameEdit->text() : QString();
}

QString SeriesCreationDialog::getSeriesType()
{
    // Without a combo box the result is the same "SC" that is preselected in it.
    return m_typeCombo ? m_typeCombo->currentData(Qt::UserRole).toString() : QStringLiteral("SC");
}

bool SeriesCreationDialog::shouldMergeToOne() const
{
    // The fallback equals the initial choice, here and in shouldRemoveFromStorage, so a default
    // changed in setupUI has to be changed here too.
    return m_mergeRadio ? m_mergeRadio->isChecked() : true;
}

bool SeriesCreationDialog::shouldRemoveFromStorage() const
{
    return m_removeCheck ? m_removeCheck->isChecked() : true;
}

void SeriesCreationDialog::onMergeOptionChanged()
{
    updatePreview();
}

void SeriesCreationDialog::onSeriesNameChanged() {}
