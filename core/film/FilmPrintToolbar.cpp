/*
 * Builds the film page's side panel in code and translates between its widgets and the signals its
 * owner listens to. User input reaches a slot that updates the kept state (page, layout format,
 * window, inversion, title) and then emits; values pushed in by the owner go through the setters,
 * several of which block widget signals so that the change is not reported back as user input.
 * Film size, printer and copies are not kept separately but read from their widgets on demand.
 * setupUI must finish before setupConnections, which needs the widgets and so also leaves the
 * starting values unreported.
 */
#include "FilmPrintToolbar.h"

#include "LayoutTemplate.h"

#include "foundation/GlobalStyles.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using WindowPair = std::pair<double, double>;

// Columns come before the comma and rows after it, as setLayout writes them. The doubled backslash
// is a single character in the text.
const QString kDefaultLayout = QStringLiteral("STANDARD\\2,2");

// The toolbar's own window presets; the cell menu keeps a different list.
struct WindowPreset {
    const char* name;
    // False gives the combo entry no item data, which makes onWindowPresetChanged leave the window
    // as it is.
    bool hasData;
    double width;
    double center;
};
// The order matters: the slider slots select index 0 as the manual entry, and setupUI starts at
// index 1. New presets belong after these two. Each row gives width before center.
const WindowPreset kWindowPresets[] = {
    {"手动调整", false, 0, 0}, {"默认", true, 400, 40},   {"肺窗", true, 1500, -600},
    {"骨窗", true, 2000, 300},   {"腹部", true, 400, 40},   {"脑窗", true, 80, 40},
    {"纵隔", true, 350, 50},     {"全范围", true, 0, 0},
};

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, where a plain cast would cut off the
// fraction.
int roundHalfAway(double v)
{
    return int(std::lround(v));
}

} // namespace

FilmPrintToolbar::FilmPrintToolbar(QWidget* parent)
    : QWidget(parent)
    , layoutFormat(kDefaultLayout)
{
    // Lets the pair travel inside a QVariant as the item data of the window presets.
    qRegisterMetaType<WindowPair>();
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the colour set in setupUI would not show.
    setAttribute(Qt::WA_StyledBackground, true);
    setupUI();
    setupConnections();
}

FilmPrintToolbar::~FilmPrintToolbar() = default;

// Adds the group to mainLayout at once, so the order of the calls is the order on screen, and
// mainLayout must exist before the first one. Callers cast the group's layout to QVBoxLayout, so
// that type must stay.
QGroupBox* FilmPrintToolbar::makeGroup(const QString& title, const QString& style)
{
    auto* group = new QGroupBox(title, this);
    group->setStyleSheet(style);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    layout->setContentsMargins(10, 10, 10, 10);
    mainLayout->addWidget(group);
    return group;
}

// Needs viewGroup and viewButtonLayout to be set already. The tip text doubles as the object name,
// so changing the wording also changes the name a lookup would use.
QPushButton* FilmPrintToolbar::makeViewButton(const QString& tip, const QString& icon, bool checkable,
                                              bool checked)
{
    auto* button = new QPushButton(viewGroup);
    button->setObjectName(tip);
    button->setToolTip(tip);
    button->setIcon(GlobalStyles::createDisabledIcon(icon));
    button->setCheckable(checkable);
    // The checked argument counts for checkable buttons only; for the reset button it has no
    // effect.
    if (checkable)
        button->setChecked(checked);
    button->setStyleSheet(GlobalStyles::darkButtonStyle());
    viewButtonLayout->addWidget(button, 0, Qt::AlignCenter);
    return button;
}

void FilmPrintToolbar::setupUI()
{
    using GlobalStyles::getScaledSize;
    const int H = getScaledSize(36, 32);

    setObjectName(QStringLiteral("filmPrintToolbar"));
    // The id selector limits the rule to the toolbar itself, so child widgets do not inherit it.
    // It has to match the object name set above.
    setStyleSheet(QStringLiteral("#filmPrintToolbar { background-color: %1; border: none; }")
                      .arg(GlobalStyles::COLOR_BG_SIDEBAR));

    groupStyle = QStringLiteral("QGroupBox {    background-color: %1;    border: none;    margin-top: %2px;    "
                                "padding: 5px;    padding-top: 5px;    color: white;    font-size: %3px;    "
                                "font-weight: bold;}QGroupBox::title {    subcontrol-origin: margin;    "
                                "subcontrol-position: top left;    left: 10px;    top: 3px;    padding: 0 5px;}")
                     .arg(GlobalStyles::COLOR_BG_SIDEBAR)
                     .arg(getScaledSize(18, 15))
                     .arg(getScaledSize(14, 12));
    QString firstGroupStyle = groupStyle;
    firstGroupStyle.replace(QStringLiteral("margin-top: 15px;"), QStringLiteral("margin-top: 0px;"));
    // The second part repeats the QComboBox rule with a scaled font size. Of two equal rules the
    // later one wins, so the fixed 13px in the first part gives way to it.
    comboStyle = QStringLiteral("QComboBox {    background-color: %1;    color: white;    border: 1px solid %2;    "
                                "border-radius: 6px;    padding: 8px 12px;    font-size: 13px;}QComboBox:hover {    "
                                "border: 1px solid %3;}QComboBox::drop-down {    border: none;    width: 20px;}"
                                "QComboBox QAbstractItemView {    background-color: %1;    color: white;    "
                                "selection-background-color: %3;    border: 1px solid %2;}")
                     .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE)
                 + QStringLiteral("QComboBox { font-size: %1px; }").arg(getScaledSize(13, 11));
    spinStyle = QStringLiteral("QSpinBox {    background-color: %1;    color: white;    border: 1px solid %2;    "
                               "border-radius: 6px;    padding: 6px;    font-size: 13px;}QSpinBox:focus {    "
                               "border: 1px solid %3;}QSpinBox::up-button, QSpinBox::down-button {    width: 16px;}")
                    .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE);
    // Same idea within one declaration list: the later, scaled font-size overrides the 13px before
    // it.
    labelStyle = QStringLiteral("color: %1; font-size: 13px;").arg(GlobalStyles::COLOR_TEXT_LIGHT)
                 + QStringLiteral(" font-size: %1px;").arg(getScaledSize(13, 11));
    const QString pageLabelStyle = labelStyle + QStringLiteral(" font-weight: bold;");
    sliderStyleSheet = GlobalStyles::sliderStyle() + QStringLiteral("QSlider { background: transparent; }");
    const QString smallText = GlobalStyles::smallDarkButtonStyle();
    const QString darkButton = GlobalStyles::darkButtonStyle();

    // Passing the toolbar as parent installs the layout, and makeGroup adds to it, so this has to
    // come before the first group.
    mainLayout = new QVBoxLayout(this);
    const int outer = getScaledSize(15, 12);
    mainLayout->setSpacing(outer);
    mainLayout->setContentsMargins(outer, outer, outer, outer);

    // 1. Page and film.
    pageGroup = makeGroup(QStringLiteral("页面与胶片"), firstGroupStyle);
    // Valid because makeGroup gives each group a QVBoxLayout.
    auto* pageGroupLayout = static_cast<QVBoxLayout*>(pageGroup->layout());
    auto* pageRow = new QHBoxLayout;
    pageRow->setSpacing(5);
    prevPageButton = new QPushButton(QStringLiteral("<"), pageGroup);
    prevPageButton->setObjectName(QStringLiteral("prevPageButton"));
    prevPageButton->setStyleSheet(smallText);
    prevPageButton->setFixedWidth(getScaledSize(32, 28));
    prevPageButton->setToolTip(QStringLiteral("上一页"));
    pageLabel = new QLabel(QStringLiteral("1/1"), pageGroup);
    pageLabel->setObjectName(QStringLiteral("pageLabel"));
    pageLabel->setStyleSheet(pageLabelStyle);
    pageLabel->setAlignment(Qt::AlignCenter);
    pageLabel->setMinimumWidth(getScaledSize(60, 50));
    nextPageButton = new QPushButton(QStringLiteral(">"), pageGroup);
    nextPageButton->setObjectName(QStringLiteral("nextPageButton"));
    nextPageButton->setStyleSheet(smallText);
    nextPageButton->setFixedWidth(getScaledSize(32, 28));
    nextPageButton->setToolTip(QStringLiteral("下一页"));
    pageRow->addWidget(prevPageButton);
    pageRow->addWidget(pageLabel, 1);
    pageRow->addWidget(nextPageButton);
    pageGroupLayout->addLayout(pageRow);

    auto* filmRow = new QHBoxLayout;
    filmRow->setSpacing(8);
    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->setSpacing(2);
    auto* sizeLabel = new QLabel(QStringLiteral("胶片尺寸"), pageGroup);
    sizeLabel->setStyleSheet(labelStyle);
    filmSizeCombo = new QComboBox(pageGroup);
    filmSizeCombo->setObjectName(QStringLiteral("filmSizeCombo"));
    filmSizeCombo->setStyleSheet(comboStyle);
    filmSizeCombo->setMinimumHeight(H);
    // The enum's number is stored as item data, and getFilmSize casts it back. As the loop starts
    // at 0, index and number are the same here.
    for (int s = 0; s <= 7; ++s)
        filmSizeCombo->addItem(FilmSizeHelper::toDisplayName(FilmSize(s)), s);
    // Selects FilmSize(5). No signal reaches the toolbar, because nothing is connected yet.
    filmSizeCombo->setCurrentIndex(5);
    sizeColumn->addWidget(sizeLabel);
    sizeColumn->addWidget(filmSizeCombo);
    auto* orientationColumn = new QVBoxLayout;
    orientationColumn->setSpacing(2);
    auto* orientationLabel = new QLabel(QStringLiteral("方向"), pageGroup);
    orientationLabel->setStyleSheet(labelStyle);
    auto* orientationRow = new QHBoxLayout;
    orientationRow->setSpacing(3);
    portraitButton = new QPushButton(QStringLiteral("纵"), pageGroup);
    portraitButton->setObjectName(QStringLiteral("portraitButton"));
    landscapeButton = new QPushButton(QStringLiteral("横"), pageGroup);
    landscapeButton->setObjectName(QStringLiteral("landscapeButton"));
    for (QPushButton* b : {portraitButton, landscapeButton}) {
        b->setCheckable(true);
        b->setStyleSheet(darkButton);
        orientationRow->addWidget(b);
    }
    portraitButton->setChecked(true);
    orientationGroup = new QButtonGroup(this);
    // Exactly one of the two stays checked, so isHorizontal only has to look at the landscape
    // button.
    orientationGroup->setExclusive(true);
    orientationGroup->addButton(portraitButton, 0);
    orientationGroup->addButton(landscapeButton, 1);
    orientationColumn->addWidget(orientationLabel);
    orientationColumn->addLayout(orientationRow);
    filmRow->addLayout(sizeColumn, 1);
    filmRow->addLayout(orientationColumn);
    pageGroupLayout->addLayout(filmRow);

    // 2. Layout.
    layoutGroup = makeGroup(QStringLiteral("布局设置"), groupStyle);
    auto* layoutRow = new QHBoxLayout;
    layoutRow->setSpacing(6);
    layoutCombo = new QComboBox(layoutGroup);
    layoutCombo->setObjectName(QStringLiteral("layoutCombo"));
    layoutCombo->setStyleSheet(comboStyle);
    layoutCombo->setMinimumHeight(H);
    const QList<LayoutTemplate> templates = LayoutTemplateManager::getAllTemplates();
    const LayoutFormat passes[3] = {LayoutFormat::Standard, LayoutFormat::Row, LayoutFormat::Col};
    // One pass per kind of layout groups the entries as standard, row and column, whatever order
    // the templates come in. Within a kind the template order is kept.
    for (int p = 0; p < 3; ++p) {
        // Separators take up combo indices of their own and carry no data, so a combo index is not
        // a template index. onLayoutComboChanged relies on the missing data to skip them.
        if (p > 0)
            layoutCombo->insertSeparator(layoutCombo->count());
        for (const LayoutTemplate& t : templates)
            if (t.format == passes[p])
                layoutCombo->addItem(t.displayName, t.formatString);
    }
    // Chosen by position, while layoutFormat is set from kDefaultLayout below. Anyone reordering
    // the standard templates has to keep the two naming the same layout.
    layoutCombo->setCurrentIndex(3);
    applyLayoutToAllButton = new QPushButton(QStringLiteral("应用到全部"), layoutGroup);
    applyLayoutToAllButton->setObjectName(QStringLiteral("applyLayoutToAllButton"));
    applyLayoutToAllButton->setStyleSheet(smallText);
    applyLayoutToAllButton->setMinimumHeight(H);
    applyLayoutToAllButton->setToolTip(QStringLiteral("将当前布局应用到所有页面"));
    layoutRow->addWidget(layoutCombo, 1);
    layoutRow->addWidget(applyLayoutToAllButton);
    static_cast<QVBoxLayout*>(layoutGroup->layout())->addLayout(layoutRow);
    layoutFormat = kDefaultLayout;

    // 3. Window.
    windowGroup = makeGroup(QStringLiteral("窗宽窗位"), groupStyle);
    auto* windowLayout = static_cast<QVBoxLayout*>(windowGroup->layout());
    windowLayout->setSpacing(6);
    windowPresetCombo = new QComboBox(windowGroup);
    windowPresetCombo->setObjectName(QStringLiteral("windowPresetCombo"));
    windowPresetCombo->setStyleSheet(comboStyle);
    windowPresetCombo->setMinimumHeight(H);
    for (const WindowPreset& preset : kWindowPresets) {
        // An entry added without data returns an invalid QVariant, which does not convert to a
        // pair; that is how the slot recognises it.
        if (preset.hasData)
            windowPresetCombo->addItem(QString::fromUtf8(preset.name),
                                       QVariant::fromValue(WindowPair(preset.width, preset.center)));
        else
            windowPresetCombo->addItem(QString::fromUtf8(preset.name));
    }
    // Index 1 is the 400/40 entry, the same values the two sliders below start with.
    windowPresetCombo->setCurrentIndex(1);
    windowLayout->addWidget(windowPresetCombo);
    // slider and valueLabel are references to the member pointers, so the lambda creates the
    // widgets and fills the members in one go. The name also picks the object names: any text
    // other than "WW:" gets those of the center row.
    auto makeSliderRow = [&](const QString& name, int min, int max, int value, QSlider*& slider, QLabel*& valueLabel) {
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        auto* label = new QLabel(name, windowGroup);
        label->setStyleSheet(labelStyle);
        label->setFixedWidth(getScaledSize(30, 25));
        slider = new QSlider(Qt::Horizontal, windowGroup);
        slider->setObjectName(name == QStringLiteral("WW:") ? QStringLiteral("windowWidthSlider")
                                                            : QStringLiteral("windowCenterSlider"));
        // The range has to come before the value. A new slider runs from 0 to 99 and would cut a
        // start value of 400 down to 99.
        slider->setRange(min, max);
        slider->setValue(value);
        slider->setStyleSheet(sliderStyleSheet);
        valueLabel = new QLabel(QString::number(value), windowGroup);
        valueLabel->setObjectName(name == QStringLiteral("WW:") ? QStringLiteral("windowWidthLabel")
                                                                : QStringLiteral("windowCenterLabel"));
        valueLabel->setStyleSheet(labelStyle);
        valueLabel->setFixedWidth(getScaledSize(40, 35));
        valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label);
        row->addWidget(slider, 1);
        row->addWidget(valueLabel);
        windowLayout->addLayout(row);
    };
    // The width starts at 1, so dragging cannot produce an empty window, while the center may be
    // negative.
    makeSliderRow(QStringLiteral("WW:"), 1, 4000, 400, windowWidthSlider, windowWidthLabel);
    makeSliderRow(QStringLiteral("WC:"), -2000, 2000, 40, windowCenterSlider, windowCenterLabel);
    applyWindowToAllButton = new QPushButton(QStringLiteral("应用到全部"), windowGroup);
    applyWindowToAllButton->setObjectName(QStringLiteral("applyWindowToAllButton"));
    applyWindowToAllButton->setStyleSheet(smallText);
    applyWindowToAllButton->setMinimumHeight(H);
    windowLayout->addWidget(applyWindowToAllButton);

    // 4. View operations.
    viewGroup = makeGroup(QStringLiteral("视图操作"), groupStyle);
    // Created before the buttons, because makeViewButton adds each one to it.
    viewButtonLayout = new QHBoxLayout;
    viewButtonLayout->setSpacing(5);
    viewButtonLayout->setContentsMargins(0, 0, 0, 0);
    showTitleButton = makeViewButton(QStringLiteral("显示标题"), QStringLiteral(":/imageviewer2d/image/annotation_info.png"),
                                     true, true);
    inversionButton = makeViewButton(QStringLiteral("负片"), QStringLiteral(":/imageviewer2d/image/invert.png"), true, false);
    resetButton = makeViewButton(QStringLiteral("复位"), QStringLiteral(":/imageviewer2d/image/reset_view.png"), false, false);
    adjustOrderButton = makeViewButton(QStringLiteral("调整顺序"), QStringLiteral(":/imageviewer2d/image/drag_drop.png"),
                                       true, false);
    static_cast<QVBoxLayout*>(viewGroup->layout())->addLayout(viewButtonLayout);

    // 5. Print settings.
    printGroup = makeGroup(QStringLiteral("打印设置"), groupStyle);
    auto* printLayout = static_cast<QVBoxLayout*>(printGroup->layout());
    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(5);
    auto* targetLabel = new QLabel(QStringLiteral("目标:"), printGroup);
    targetLabel->setStyleSheet(labelStyle);
    targetLabel->setFixedWidth(getScaledSize(35, 30));
    printTargetCombo = new QComboBox(printGroup);
    printTargetCombo->setObjectName(QStringLiteral("printTargetCombo"));
    printTargetCombo->setStyleSheet(comboStyle);
    printTargetCombo->setMinimumHeight(H);
    // Index 0 with empty data stands for the local printer. isLocalPrint, getSelectedPrinter and
    // onPrintClicked depend on that position, and setPrinterList puts the same entry back first.
    printTargetCombo->addItem(QStringLiteral("本地打印机"), QString());
    targetRow->addWidget(targetLabel);
    targetRow->addWidget(printTargetCombo, 1);
    printLayout->addLayout(targetRow);
    auto* copiesRow = new QHBoxLayout;
    copiesRow->setSpacing(5);
    auto* copiesLabel = new QLabel(QStringLiteral("份数:"), printGroup);
    copiesLabel->setStyleSheet(labelStyle);
    copiesLabel->setFixedWidth(getScaledSize(35, 30));
    copiesSpinBox = new QSpinBox(printGroup);
    copiesSpinBox->setObjectName(QStringLiteral("copiesSpinBox"));
    copiesSpinBox->setStyleSheet(spinStyle);
    copiesSpinBox->setRange(1, 99);
    copiesSpinBox->setValue(1);
    copiesSpinBox->setMinimumHeight(H);
    copiesRow->addWidget(copiesLabel);
    copiesRow->addWidget(copiesSpinBox, 1);
    printLayout->addLayout(copiesRow);
    configPrinterButton = new QPushButton(QStringLiteral("配置打印机"), printGroup);
    configPrinterButton->setObjectName(QStringLiteral("configPrinterButton"));
    configPrinterButton->setStyleSheet(smallText);
    configPrinterButton->setMinimumHeight(H);
    printLayout->addWidget(configPrinterButton);

    // 6. Action row.
    auto* actionRow = new QWidget(this);
    actionRow->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto* actionLayout = new QHBoxLayout(actionRow);
    actionLayout->setSpacing(5);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    previewButton = new QPushButton(QStringLiteral("预览"), actionRow);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    printButton = new QPushButton(actionRow);
    printButton->setObjectName(QStringLiteral("printButton"));
    printButton->setToolTip(QStringLiteral("打印"));
    printButton->setIcon(GlobalStyles::createDisabledIcon(QStringLiteral(":/datatransfer/image/print.png")));
    // The icon takes 70 percent of the button height: H = 36 gives 25.2, rounded to 25.
    const int iconSide = roundHalfAway(H * 0.7);
    printButton->setIconSize(QSize(iconSide, iconSide));
    clearAllButton = new QPushButton(QStringLiteral("清空全部"), actionRow);
    clearAllButton->setObjectName(QStringLiteral("clearAllButton"));
    for (QPushButton* b : {previewButton, printButton, clearAllButton}) {
        b->setStyleSheet(smallText);
        b->setMinimumHeight(H);
        actionLayout->addWidget(b, 1);
    }
    mainLayout->addWidget(actionRow);

    // 7. Exit.
    exitButton = new QPushButton(QStringLiteral("退出"), this);
    exitButton->setObjectName(QStringLiteral("exitButton"));
    exitButton->setStyleSheet(smallText);
    mainLayout->addWidget(exitButton);

    // Brings the label and the two arrows in line with the starting page, so the arrows are not
    // left enabled when there is nowhere to go.
    updatePageControls();
}

// The signal chosen decides whether a setter echoes. clicked comes from a click only, so
// setChecked in the setters stays silent, while currentIndexChanged, valueChanged and toggled also
// fire for changes made in code, unless the setter blocks them.
void FilmPrintToolbar::setupConnections()
{
    connect(prevPageButton, &QPushButton::clicked, this, &FilmPrintToolbar::onPrevPageClicked);
    connect(nextPageButton, &QPushButton::clicked, this, &FilmPrintToolbar::onNextPageClicked);
    connect(filmSizeCombo, &QComboBox::currentIndexChanged, this, &FilmPrintToolbar::onFilmSizeChanged);
    connect(landscapeButton, &QPushButton::clicked, this, &FilmPrintToolbar::onOrientationChanged);
    connect(portraitButton, &QPushButton::clicked, this, &FilmPrintToolbar::onOrientationChanged);
    connect(layoutCombo, &QComboBox::currentIndexChanged, this, &FilmPrintToolbar::onLayoutComboChanged);
    connect(applyLayoutToAllButton, &QPushButton::clicked, this,
            [this] { Q_EMIT applyToAllRequested(layoutCombo->currentData().toString()); });
    connect(windowPresetCombo, &QComboBox::currentIndexChanged, this, &FilmPrintToolbar::onWindowPresetChanged);
    connect(windowWidthSlider, &QSlider::valueChanged, this, &FilmPrintToolbar::onWindowWidthChanged);
    connect(windowCenterSlider, &QSlider::valueChanged, this, &FilmPrintToolbar::onWindowCenterChanged);
    connect(applyWindowToAllButton, &QPushButton::clicked, this, &FilmPrintToolbar::applyWindowToAllRequested);
    connect(showTitleButton, &QPushButton::clicked, this, &FilmPrintToolbar::onShowTitleChanged);
    connect(inversionButton, &QPushButton::clicked, this, &FilmPrintToolbar::onInversionClicked);
    connect(resetButton, &QPushButton::clicked, this, &FilmPrintToolbar::onResetClicked);
    connect(adjustOrderButton, &QPushButton::toggled, this, &FilmPrintToolbar::adjustOrderModeChanged);
    connect(printTargetCombo, &QComboBox::currentIndexChanged, this, &FilmPrintToolbar::onPrintTargetChanged);
    connect(previewButton, &QPushButton::clicked, this, &FilmPrintToolbar::onPreviewClicked);
    connect(printButton, &QPushButton::clicked, this, &FilmPrintToolbar::onPrintClicked);
    connect(configPrinterButton, &QPushButton::clicked, this, &FilmPrintToolbar::onConfigPrinterClicked);
    connect(clearAllButton, &QPushButton::clicked, this, &FilmPrintToolbar::onClearAllClicked);
    connect(exitButton, &QPushButton::clicked, this, &FilmPrintToolbar::onExitClicked);
}

// ---- getters ---------------------------------------------------------------------------------

int FilmPrintToolbar::getRows() const
{
    // Read from the combo's current entry, not from layoutFormat. The two can differ after
    // setLayoutFormat was given a format the list does not hold.
    return LayoutTemplateManager::getTemplate(layoutCombo->currentData().toString()).rows;
}

int FilmPrintToolbar::getCols() const
{
    return LayoutTemplateManager::getTemplate(layoutCombo->currentData().toString()).cols;
}

FilmSize FilmPrintToolbar::getFilmSize() const
{
    // The inverse of the cast in setupUI, where each entry stored its enum number.
    return FilmSize(filmSizeCombo->currentData().toInt());
}

bool FilmPrintToolbar::isHorizontal() const
{
    return landscapeButton->isChecked();
}

int FilmPrintToolbar::getCopies() const
{
    return copiesSpinBox->value();
}

bool FilmPrintToolbar::isLocalPrint() const
{
    return printTargetCombo->currentIndex() == 0;
}

QString FilmPrintToolbar::getSelectedPrinter() const
{
    // Covers both the local printer at index 0 and a combo with no selection, which reports -1.
    if (printTargetCombo->currentIndex() <= 0)
        return QString();
    return printTargetCombo->currentData().toString();
}

// ---- setters ---------------------------------------------------------------------------------

void FilmPrintToolbar::setLayout(int rows, int cols)
{
    // The arguments swap places: 2 rows and 3 columns become STANDARD\3,2.
    setLayoutFormat(QStringLiteral("STANDARD\\%1,%2").arg(cols).arg(rows));
}

void FilmPrintToolbar::setLayoutFormat(const QString& format)
{
    // Stored even if the list has no such entry; in that case the combo keeps its old selection.
    layoutFormat = format;
    const int index = layoutCombo->findData(format, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return;
    // Otherwise onLayoutComboChanged would run and send the owner's own layout back to it as a
    // user's choice.
    const QSignalBlocker blocker(layoutCombo);
    layoutCombo->setCurrentIndex(index);
}

void FilmPrintToolbar::setFilmSize(FilmSize size)
{
    // An unknown size leaves the selection alone. Signals are not blocked here, so a real change
    // also emits filmSizeChanged with the current orientation.
    const int index = filmSizeCombo->findData(int(size));
    if (index >= 0)
        filmSizeCombo->setCurrentIndex(index);
}

void FilmPrintToolbar::setHorizontal(bool horizontal)
{
    // Both calls are needed. In an exclusive group the checked button cannot be unchecked
    // directly, so going to portrait works only through the second call, which checks the other
    // button and thereby releases this one.
    landscapeButton->setChecked(horizontal);
    portraitButton->setChecked(!horizontal);
}

void FilmPrintToolbar::setInversion(bool inv)
{
    inversion = inv;
    // setChecked does not raise clicked, so inversionChanged is not emitted and the owner gets no
    // echo of its own value.
    inversionButton->setChecked(inv);
}

void FilmPrintToolbar::setShowTitle(bool show)
{
    showTitle = show;
    showTitleButton->setChecked(show);
}

void FilmPrintToolbar::setAdjustOrderMode(bool enabled)
{
    // This button is connected through toggled, which setChecked does raise; without the blocker
    // the owner would be told about its own change.
    const QSignalBlocker blocker(adjustOrderButton);
    adjustOrderButton->setChecked(enabled);
}

void FilmPrintToolbar::setCurrentPage(int page)
{
    // Pages count from 1, and a page outside 1..totalPages is ignored, not clamped. Raise the
    // total first when moving to a newly added page.
    if (page < 1 || page > totalPages)
        return;
    currentPage = page;
    updatePageControls();
}

void FilmPrintToolbar::setTotalPages(int pages)
{
    // A film without pages reads as the empty toolbar did, not as the last film's count.
    totalPages = std::max(1, pages);
    // A film shrinking from 5 pages to 3 while page 5 is shown moves to page 3. pageChanged is not
    // emitted for this; only the two arrow slots emit it.
    if (currentPage > totalPages)
        currentPage = totalPages;
    updatePageControls();
}

void FilmPrintToolbar::updatePageControls()
{
    pageLabel->setText(QStringLiteral("%1/%2").arg(currentPage).arg(totalPages));
    // On the first page the back arrow is off and on the last page the forward arrow is, so with
    // 1/1 both are.
    prevPageButton->setEnabled(currentPage > 1);
    nextPageButton->setEnabled(currentPage < totalPages);
}

void FilmPrintToolbar::setWindowWidth(double ww)
{
    // The exact value is kept for windowChanged, while slider and label show it without its
    // fraction: 399.9 reads 399. A width of 5000 leaves the slider at its end, 4000, but label and
    // member still say 5000.
    windowWidth = ww;
    const int value = int(ww);
    {
        // Unblocked, the slider would call onWindowWidthChanged, which would replace the exact
        // width by the slider's whole number, switch the preset to manual and emit windowChanged.
        const QSignalBlocker blocker(windowWidthSlider);
        windowWidthSlider->setValue(value);
    }
    windowWidthLabel->setText(QString::number(value));
}

void FilmPrintToolbar::setWindowCenter(double wc)
{
    windowCenter = wc;
    // The cast cuts toward zero, so -600.5 is shown as -600; the member keeps the half.
    const int value = int(wc);
    {
        // Guards the exact center from onWindowCenterChanged in the same way as for the width.
        const QSignalBlocker blocker(windowCenterSlider);
        windowCenterSlider->setValue(value);
    }
    windowCenterLabel->setText(QString::number(value));
}

void FilmPrintToolbar::setPrintEnabled(bool enabled)
{
    printButton->setEnabled(enabled);
}

void FilmPrintToolbar::setPrinterList(const QList<QString>& names)
{
    printerNames = names;
    // Clearing and refilling moves the current index several times; the blocker keeps these
    // passing states from the slot.
    const QSignalBlocker blocker(printTargetCombo);
    printTargetCombo->clear();
    printTargetCombo->addItem(QStringLiteral("本地打印机"), QString());
    for (const QString& name : names)
        printTargetCombo->addItem(name, name);
    // The earlier choice is not carried over, even if its name is in the new list. A caller who
    // wants it back has to call setSelectedPrinter afterwards.
    printTargetCombo->setCurrentIndex(0);
}

void FilmPrintToolbar::setSelectedPrinter(const QString& name)
{
    // An empty name means the local printer, whose entry has empty data.
    if (name.isEmpty()) {
        printTargetCombo->setCurrentIndex(0);
        return;
    }
    // Takes the first entry with this name. If none matches, the loop runs out and the selection
    // stays as it was.
    for (int i = 0; i < printTargetCombo->count(); ++i) {
        if (printTargetCombo->itemData(i).toString() == name) {
            printTargetCombo->setCurrentIndex(i);
            return;
        }
    }
}

// ---- slots -----------------------------------------------------------------------------------

void FilmPrintToolbar::emitFilmSize()
{
    // Size and orientation go out together, so a listener gets the full pair whichever of the two
    // was changed.
    Q_EMIT filmSizeChanged(getFilmSize(), landscapeButton->isChecked());
}

void FilmPrintToolbar::onFilmSizeChanged(int)
{
    emitFilmSize();
}

void FilmPrintToolbar::onOrientationChanged()
{
    // clicked also comes when the button already checked is pressed again, so listeners can
    // receive the same values twice.
    emitFilmSize();
}

void FilmPrintToolbar::onLayoutComboChanged(int index)
{
    const QString format = layoutCombo->itemData(index).toString();
    // Separators have no data, and neither has the index -1 of an empty combo, so both end here
    // without touching layoutFormat.
    if (format.isEmpty())
        return;
    layoutFormat = format;
    const LayoutTemplate layout = LayoutTemplateManager::getTemplate(format);
    // A standard grid sends two signals: choosing STANDARD\3,2 emits layoutChanged(2, 3) first and
    // then layoutFormatChanged. Row and column layouts have no single row and column count, so
    // they send only the second.
    if (layout.format == LayoutFormat::Standard && layout.cols > 0 && layout.rows > 0)
        Q_EMIT layoutChanged(layout.rows, layout.cols);
    Q_EMIT layoutFormatChanged(format);
}

void FilmPrintToolbar::onPrintTargetChanged(int)
{
    // The local printer at index 0 has nothing to configure here, so the button is enabled for the
    // other entries only.
    configPrinterButton->setEnabled(printTargetCombo->currentIndex() != 0);
}

void FilmPrintToolbar::onPrintClicked()
{
    if (printTargetCombo->currentIndex() == 0) {
        Q_EMIT localPrintRequested();
        return;
    }
    const QString name = printTargetCombo->currentData().toString();
    // An entry without a name, or no selection at all, falls back to local printing, so
    // remotePrintRequested always carries a name.
    if (name.isEmpty())
        Q_EMIT localPrintRequested();
    else
        Q_EMIT remotePrintRequested(name);
}

void FilmPrintToolbar::onPreviewClicked()
{
    Q_EMIT previewRequested();
}

void FilmPrintToolbar::onConfigPrinterClicked()
{
    Q_EMIT configPrinterRequested();
}

void FilmPrintToolbar::onShowTitleChanged(bool)
{
    // The button has already switched when clicked arrives, so its state is the new value and the
    // slot's argument is not needed.
    showTitle = showTitleButton->isChecked();
    Q_EMIT showTitleChanged(showTitle);
}

void FilmPrintToolbar::onInversionClicked()
{
    inversion = inversionButton->isChecked();
    Q_EMIT inversionChanged(inversion);
}

void FilmPrintToolbar::onResetClicked()
{
    Q_EMIT resetRequested();
}

void FilmPrintToolbar::onExitClicked()
{
    Q_EMIT exitRequested();
}

void FilmPrintToolbar::onPrevPageClicked()
{
    if (currentPage <= 1)
        return;
    // The state and label change before the signal, so a slot that reads the toolbar sees the new
    // page. The guard above keeps the target at 1 or more, which setCurrentPage accepts.
    setCurrentPage(currentPage - 1);
    Q_EMIT pageChanged(currentPage);
}

void FilmPrintToolbar::onNextPageClicked()
{
    if (currentPage >= totalPages)
        return;
    setCurrentPage(currentPage + 1);
    Q_EMIT pageChanged(currentPage);
}

void FilmPrintToolbar::onWindowPresetChanged(int index)
{
    // The manual entry gives an invalid variant here and returns at the next check, leaving
    // sliders and window as they are.
    const QVariant data = windowPresetCombo->itemData(index);
    if (!data.canConvert<WindowPair>())
        return;
    const WindowPair window = data.value<WindowPair>();
    // Only an exact (0, 0) is the no-op entry; a NaN compares unequal and counts as a window.
    if (window.first == 0.0 && window.second == 0.0)
        return;
    // The setters block the slider signals, so the combo stays on the chosen preset instead of
    // jumping to manual. The listener gets one windowChanged with both values, such as (1500,
    // -600), and not one for each slider.
    setWindowWidth(window.first);
    setWindowCenter(window.second);
    Q_EMIT windowChanged(window.first, window.second);
}

void FilmPrintToolbar::onWindowWidthChanged(int value)
{
    // Only the width takes the slider's whole number. The center goes out as last set, so a
    // fractional 40.5 from setWindowCenter is still exact in the signal.
    windowWidth = value;
    windowWidthLabel->setText(QString::number(value));
    {
        const QSignalBlocker blocker(windowPresetCombo);
        // Once a slider moves, the values no longer belong to a preset, so the combo shows the
        // manual entry.
        windowPresetCombo->setCurrentIndex(0);
    }
    Q_EMIT windowChanged(windowWidth, windowCenter);
}

void FilmPrintToolbar::onWindowCenterChanged(int value)
{
    // The mirror case of the width slot: here the width keeps its exact value.
    windowCenter = value;
    windowCenterLabel->setText(QString::number(value));
    {
        const QSignalBlocker blocker(windowPresetCombo);
        windowPresetCombo->setCurrentIndex(0);
    }
    Q_EMIT windowChanged(windowWidth, windowCenter);
}

void FilmPrintToolbar::onClearAllClicked()
{
    Q_EMIT clearAllRequested();
}

// ---- responsive view buttons ----------------------------------------------------------------

void FilmPrintToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateViewButtonLayout();
}

void FilmPrintToolbar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repeated on show, so the buttons have their sizes even when no resize event comes with it.
    updateViewButtonLayout();
}

void FilmPrintToolbar::updateViewButtonLayout()
{
    if (!showTitleButton || !inversionButton || !resetButton || !adjustOrderButton)
        return;
    const int w = width();
    // At such a width the toolbar has no usable size yet; the buttons keep what they have until
    // the next resize or show.
    if (w <= 40)
        return;
    // Integer division shares the remaining width among the four buttons: 300 gives 234 / 4 = 58,
    // and 200 gives 134 / 4 = 33.
    const int per = (w - 66) / 4;
    int size = std::min(per, GlobalStyles::getScaledSize(52, 42));
    // Applied after the upper limit, so the minimum has the last word. A width of 50 gives -4
    // above, which is lifted to the minimum here and never reaches setFixedSize.
    size = std::max(size, GlobalStyles::getScaledSize(28, 24));
    // A button of 52 gets an icon of 33.8, rounded to 34.
    const int icon = roundHalfAway(size * 0.65);
    for (QPushButton* b : {showTitleButton, inversionButton, resetButton, adjustOrderButton}) {
        b->setFixedSize(size, size);
        b->setIconSize(QSize(icon, icon));
    }
    // The orientation buttons follow the same size. setupUI creates them before the four tested at
    // the top, so they exist whenever this point is reached.
    portraitButton->setFixedSize(size, size);
    landscapeButton->setFixedSize(size, size);
}
