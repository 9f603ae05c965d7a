// The dialog's construction, its parameter and 3D slice tabs and the curve synchronisation.
// The template tab's behaviour lies in Dlg_VRSettingTemplates.cpp.
#include "view3d/Dlg_VRSetting.h"

#include "data/DBVolume.h"
#include "foundation/GlobalStyles.h"
#include "view3d/MPRView.h"
#include "view3d/QGrayToColorWidget.h"
#include "view3d/QGrayToOpacityWidget.h"
#include "view3d/TransferEditorMapping.h"
#include "view3d/VRTemplateManager.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vtkImageData.h>

namespace {

// Set on the dialog, so it reaches every child widget through the style sheet cascade. Widgets
// given a sheet of their own, such as the plane buttons and the OK button, override these rules
// where the two conflict.
const char* const kDialogStyle =
    "QDialog { background-color: rgb(44, 46, 67); color: white; }"
    "QTabWidget::pane { border: 1px solid rgb(80, 82, 100); background-color: rgb(50, 52, 70); }"
    "QTabBar::tab { background-color: rgb(60, 62, 80); color: white; padding: 6px 16px; }"
    "QTabBar::tab:selected { background-color: rgb(80, 82, 100); }"
    "QGroupBox { color: white; border: 1px solid rgb(80, 82, 100); margin-top: 12px; padding-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; }"
    "QLabel { color: white; background: transparent; }"
    "QComboBox, QDoubleSpinBox { background-color: rgb(60, 62, 80); color: white;"
    " border: 1px solid rgb(80, 82, 100); padding: 2px; }"
    "QPushButton { background-color: rgb(60, 62, 80); color: white; border: 1px solid rgb(80, 82, 100); }"
    "QPushButton:hover { background-color: rgb(80, 82, 100); }"
    "QTreeWidget, QScrollArea { background-color: rgb(50, 52, 70); color: white; border: 1px solid rgb(80, 82, 100); }"
    "QHeaderView::section { background-color: rgb(60, 62, 80); color: white; }"
    "QSlider::groove:horizontal { height: 4px; background: rgb(80, 82, 100); }"
    "QSlider::handle:horizontal { background: rgb(255, 128, 39); width: 12px; margin: -5px 0; border-radius: 6px; }";

// The range is set before the value because a new spin box allows only 0 to 99.99: a specular
// power of 128 set first would be cut to 99.99. The box has no parent until a layout takes it.
QDoubleSpinBox* makeSpin(double minimum, double maximum, double step, double value)
{
    auto* spin = new QDoubleSpinBox;
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setValue(value);
    return spin;
}

// One arg call replaces both %1 markers, so the border and the checked background share the
// plane's colour.
QString planeButtonStyle(const char* colour)
{
    return QStringLiteral("QToolButton { background-color: rgb(60, 62, 80); color: white; border: 2px solid %1;"
                          " border-radius: 5px; padding: 10px; }"
                          "QToolButton:checked { background-color: %1; }"
                          "QToolButton:hover { background-color: rgb(80, 82, 100); }")
        .arg(QLatin1String(colour));
}

} // namespace

// Delegates with an empty template root, for which setupUI creates the template manager with its
// default constructor.
Dlg_VRSetting::Dlg_VRSetting(QWidget* parent) : Dlg_VRSetting(parent, QString()) {}

Dlg_VRSetting::Dlg_VRSetting(QWidget* parent, const QString& templateRoot) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("VR高级设置"));
    setFixedSize(800, 600);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setStyleSheet(QLatin1String(kDialogStyle) + GlobalStyles::menuStyle());
    setupUI(templateRoot);
}

Dlg_VRSetting::~Dlg_VRSetting()
{
    // These two are held by plain pointers and owned by the dialog: the saved function is its own
    // copy. The tabs and controls go with the Qt parent tree, while the 3D view and the MPR views
    // belong to others and are not deleted here.
    delete savedTransferFunction;
    delete templateManager;
}

void Dlg_VRSetting::setupUI(const QString& templateRoot)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    tabWidget = new QTabWidget(this);
    tabWidget->addTab(createTemplateTabWidget(), QStringLiteral("渲染模板"));
    tabWidget->addTab(createParameterTabWidget(), QStringLiteral("参数调整"));
    tabWidget->addTab(create3DSliceTabWidget(), QStringLiteral("三维切片"));
    tabWidget->setCurrentIndex(0);
    outer->addWidget(tabWidget);

    // The order matters: the tabs are built first, then the manager is created and initialised,
    // and only then are the categories loaded from it.
    templateManager = templateRoot.isEmpty() ? new VRTemplateManager() : new VRTemplateManager(templateRoot);
    templateManager->Initialize();
    loadTemplateCategories();
}

// Builds the tab without a parent; addTab in setupUI takes ownership. Edits go to the 3D widget at
// once through the connected slots, so the OK button only closes the dialog and has nothing left
// to apply.
QWidget* Dlg_VRSetting::createParameterTabWidget()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* curves = new QGroupBox(QStringLiteral("传递函数"));
    auto* curvesLayout = new QVBoxLayout(curves);
    opacityEditor = new QGrayToOpacityWidget;
    opacityEditor->setFixedSize(700, 150);
    colorEditor = new QGrayToColorWidget;
    colorEditor->setFixedSize(700, 60);
    curvesLayout->addWidget(opacityEditor);
    curvesLayout->addWidget(colorEditor);
    layout->addWidget(curves);

    auto* mode = new QGroupBox(QStringLiteral("渲染模式"));
    auto* modeRow = new QHBoxLayout(mode);
    modeRow->addWidget(new QLabel(QStringLiteral("VR模式:")));
    vrModeCombo = new QComboBox;
    // The item order is a contract: onVRModeChanged switches on the index, and initFromView3D uses
    // the widget's VR type as an index. A new or moved entry must be matched in both places.
    vrModeCombo->addItems({QStringLiteral("标准体渲染"), QStringLiteral("无阴影"), QStringLiteral("最大密度投影(MIP)"),
                           QStringLiteral("最小密度投影(MinIP)")});
    modeRow->addWidget(vrModeCombo);
    modeRow->addStretch();
    modeRow->addWidget(new QLabel(QStringLiteral("渲染质量:")));
    qualitySlider = new QSlider(Qt::Horizontal);
    // The slider counts tenths of the sample distance: 1 to 30 stands for 0.1 to 3.0, and the
    // starting value 10 matches the label's 1.0.
    qualitySlider->setRange(1, 30);
    qualitySlider->setValue(10);
    modeRow->addWidget(qualitySlider);
    qualityLabel = new QLabel(QStringLiteral("1.0"));
    qualityLabel->setMinimumWidth(30);
    modeRow->addWidget(qualityLabel);
    layout->addWidget(mode);

    auto* lighting = new QGroupBox(QStringLiteral("光照参数"));
    auto* grid = new QGridLayout(lighting);
    ambientSpin = makeSpin(0, 1, 0.05, 0.1);
    diffuseSpin = makeSpin(0, 1, 0.05, 0.9);
    specularSpin = makeSpin(0, 1, 0.05, 0.35);
    specularPowerSpin = makeSpin(1, 256, 1, 128);
    grid->addWidget(new QLabel(QStringLiteral("环境光:")), 0, 0);
    grid->addWidget(ambientSpin, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("漫反射:")), 0, 2);
    grid->addWidget(diffuseSpin, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("镜面反射:")), 1, 0);
    grid->addWidget(specularSpin, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("高光强度:")), 1, 2);
    grid->addWidget(specularPowerSpin, 1, 3);
    layout->addWidget(lighting);

    auto* bottom = new QHBoxLayout;
    resetButton = new QPushButton(QStringLiteral("复位"));
    resetButton->setStyleSheet(GlobalStyles::smallButtonStyle());
    bottom->addWidget(resetButton);
    bottom->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setStyleSheet(GlobalStyles::smallButtonStyle());
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    layout->addStretch();

    // Connected only after the controls have their starting values. Otherwise filling the combo
    // box, which moves its index from -1 to 0, would already call onVRModeChanged.
    connect(opacityEditor, &QGrayToOpacityWidget::TFFunctionsChanged, this, &Dlg_VRSetting::onOpacityFunctionChanged);
    connect(colorEditor, &QGrayToColorWidget::TFColorChanged, this, &Dlg_VRSetting::onColorFunctionChanged);
    connect(ambientSpin, &QDoubleSpinBox::valueChanged, this, &Dlg_VRSetting::onAmbientChanged);
    connect(diffuseSpin, &QDoubleSpinBox::valueChanged, this, &Dlg_VRSetting::onDiffuseChanged);
    connect(specularSpin, &QDoubleSpinBox::valueChanged, this, &Dlg_VRSetting::onSpecularChanged);
    connect(specularPowerSpin, &QDoubleSpinBox::valueChanged, this, &Dlg_VRSetting::onSpecularPowerChanged);
    connect(vrModeCombo, &QComboBox::currentIndexChanged, this, &Dlg_VRSetting::onVRModeChanged);
    connect(qualitySlider, &QSlider::valueChanged, this, &Dlg_VRSetting::onQualityChanged);
    connect(resetButton, &QPushButton::clicked, this, &Dlg_VRSetting::onResetClicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    return tab;
}

QWidget* Dlg_VRSetting::create3DSliceTabWidget()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("在VR视图中显示MPR切片面"));
    title->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold;"));
    layout->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setSpacing(30);
    // Captures the row by reference, so it may only be used within this function. All three
    // buttons share one slot, which tells them apart by the sender.
    const auto makeButton = [&](const QString& text, const char* colour) {
        auto* button = new QToolButton;
        button->setText(text);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumSize(100, 80);
        button->setStyleSheet(planeButtonStyle(colour));
        // Uses clicked, which only a user's action emits, so setChecked in syncSliceButtonStates
        // cannot add or remove a slice.
        connect(button, &QToolButton::clicked, this, &Dlg_VRSetting::on3DSliceButtonClicked);
        row->addWidget(button);
        return button;
    };
    axialButton = makeButton(QStringLiteral("横断面"), "rgb(0, 128, 255)");
    sagittalButton = makeButton(QStringLiteral("矢状面"), "rgb(255, 128, 0)");
    coronalButton = makeButton(QStringLiteral("冠状面"), "rgb(0, 255, 128)");
    row->addStretch();
    layout->addLayout(row);

    auto* help = new QLabel(QStringLiteral("点击上面的按钮可以在VR视图中显示对应的MPR切片面\n“横断面”对应蓝色MPR（横切面）\n"
                                           "“矢状面”对应橘色MPR（左右切面）\n“冠状面”对应绿色MPR（前后切面）"));
    help->setStyleSheet(QStringLiteral("color: rgb(180, 180, 180); font-size: 12px;"));
    layout->addWidget(help);
    layout->addStretch();
    return tab;
}

// Looked up afresh on each call instead of being stored. The result is null until a view has been
// set, so callers test it before use.
View3DWidgetBase* Dlg_VRSetting::renderWidget() const
{
    return vr3d ? vr3d->GetView3DWidgetBase() : nullptr;
}

// A null view is ignored and the former one stays. Setting a view also takes a new snapshot, so a
// later reset returns to the state found at this moment.
void Dlg_VRSetting::setVr3d(View3DWidget* view)
{
    if (!view)
        return;
    vr3d = view;
    initFromView3D();
}

// Each view may be null: its button is then skipped when the states are synchronised, and clicking
// it changes nothing in the 3D view.
void Dlg_VRSetting::setMprViews(MPRView* axial, MPRView* sagittal, MPRView* coronal)
{
    axialMprView = axial;
    sagittalMprView = sagittal;
    coronalMprView = coronal;
    syncSliceButtonStates();
}

// Only displays the values. Without the blockers each setValue could call its slot, which would
// write the value back to the widget and redraw up to four times. The boxes also round to two
// decimals, and that rounded value must not replace the widget's own.
void Dlg_VRSetting::showLighting(double ambient, double diffuse, double specular, double specularPower)
{
    const QSignalBlocker b1(ambientSpin), b2(diffuseSpin), b3(specularSpin), b4(specularPowerSpin);
    ambientSpin->setValue(ambient);
    diffuseSpin->setValue(diffuse);
    specularSpin->setValue(specular);
    specularPowerSpin->setValue(specularPower);
}

// Needs a render widget, since it does not test for null; onResetClicked checks before calling. It
// does not redraw either, so the caller finishes with updateVTK.
void Dlg_VRSetting::applyLighting(double ambient, double diffuse, double specular, double specularPower)
{
    View3DWidgetBase* widget = renderWidget();
    widget->SetAmbient(ambient);
    widget->SetDiffuse(diffuse);
    widget->SetSpecular(specular);
    widget->SetSpecularPower(specularPower);
}

// Loads the controls from the widget and keeps the lighting and transfer function that
// onResetClicked restores. Without a render widget, neither the controls nor the saved values
// change.
void Dlg_VRSetting::initFromView3D()
{
    View3DWidgetBase* widget = renderWidget();
    if (!widget)
        return;
    // The saved values come from the widget and not from the spin boxes, so a reset restores them
    // without the boxes' rounding.
    savedAmbient = widget->GetAmbient();
    savedDiffuse = widget->GetDiffuse();
    savedSpecular = widget->GetSpecular();
    savedSpecularPower = widget->GetSpecularPower();
    showLighting(savedAmbient, savedDiffuse, savedSpecular, savedSpecularPower);
    {
        const QSignalBlocker blocker(vrModeCombo);
        // Relies on the VR type's numeric values following the order of the combo box items.
        vrModeCombo->setCurrentIndex(int(widget->GetVRType()));
    }
    {
        // The slider holds whole tenths only, so a distance of 1.28 puts it at 12. Blocking its
        // signal keeps that coarser 1.2 from being written back to the widget. As onQualityChanged
        // does not run, the label is set here.
        const QSignalBlocker blocker(qualitySlider);
        const float distance = widget->GetSampleDistance();
        qualitySlider->setValue(int(distance * 10.0f));
        qualityLabel->setText(QString::number(double(distance), 'f', 1));
    }
    delete savedTransferFunction;
    // A deep copy is needed because the curve slots edit the widget's function in place; a shared
    // pointer would let those edits change the state to reset to. With no main function the saved
    // pointer becomes null.
    savedTransferFunction = widget->GetMainTransferFunction()
                                ? new VRTransferFunction(widget->GetMainTransferFunction())
                                : nullptr;
    updateTransferFunctionDisplay();
}

// Redraws both curve editors from the widget's main function, with positions taken relative to the
// volume's scalar range. Without a volume or image there is no such range, and the editors keep
// what they show.
void Dlg_VRSetting::updateTransferFunctionDisplay()
{
    View3DWidgetBase* widget = renderWidget();
    DBVolume* volume = widget ? widget->GetDBVolume() : nullptr;
    vtkImageData* image = volume ? volume->GetVolumeData() : nullptr;
    if (!image)
        return;
    double range[2];
    image->GetScalarRange(range);
    // A constant volume gives the range L … L + 1 (finite positions, no division by zero).
    const EditorGrayRange grey = TransferEditorMapping::grayRangeOf(range[0], range[1]);
    // Without a main function the editors are emptied with the range written.
    const VRTransferFunction* tf = widget->GetMainTransferFunction();
    const VRTransferCurves curves = tf ? TransferEditorMapping::curvesOf(*tf) : VRTransferCurves();
    TransferEditorMapping::fillEditors(*opacityEditor, *colorEditor, grey, tf ? &curves : nullptr);
}

// Common entry check of the two curve slots. The widget and function pointers are written even
// when it fails, but the range only on success, so callers may use the three outputs only after
// true.
bool Dlg_VRSetting::editTarget(View3DWidgetBase*& widget, VRTransferFunction*& tf, EditorGrayRange& range) const
{
    widget = renderWidget();
    DBVolume* volume = widget ? widget->GetDBVolume() : nullptr;
    tf = widget ? widget->GetMainTransferFunction() : nullptr;
    if (!volume || !volume->GetVolumeData() || !tf)
        return false;
    double scalars[2];
    volume->GetVolumeData()->GetScalarRange(scalars);
    // The same range rule as in updateTransferFunctionDisplay, so a point is read back on the
    // scale on which it was drawn.
    range = TransferEditorMapping::grayRangeOf(scalars[0], scalars[1]);
    return true;
}

// Replaces all opacity points of the widget's own function by those of the editor; the colour
// points stay. The opacity points are cleared first, as points that were moved or deleted in the
// editor would otherwise remain.
void Dlg_VRSetting::onOpacityFunctionChanged()
{
    View3DWidgetBase* widget = nullptr;
    VRTransferFunction* tf = nullptr;
    EditorGrayRange range;
    if (!editTarget(widget, tf, range))
        return;
    tf->ClearOpacity();
    for (const VRCurveOpacityPoint& p : TransferEditorMapping::opacityPointsOf(*opacityEditor, range))
        tf->AddOpacityPoint({p.x, p.opacity});
    // The function was changed in place, so the widget is told to take it over before the redraw.
    widget->UpdateTransferFunction();
    widget->updateVTK();
}

void Dlg_VRSetting::onColorFunctionChanged()
{
    View3DWidgetBase* widget = nullptr;
    VRTransferFunction* tf = nullptr;
    EditorGrayRange range;
    if (!editTarget(widget, tf, range))
        return;
    // The counterpart for colour: only the colour points are rebuilt, and the opacity curve is
    // left alone.
    tf->ClearColor();
    for (const VRCurveColorPoint& p : TransferEditorMapping::colorPointsOf(*colorEditor, range))
        tf->AddColorPoint({p.x, p.r, p.g, p.b});
    widget->UpdateTransferFunction();
    widget->updateVTK();
}

void Dlg_VRSetting::onAmbientChanged(double value)
{
    withWidget([value](View3DWidgetBase* widget) { widget->SetAmbient(value); });
}

void Dlg_VRSetting::onDiffuseChanged(double value)
{
    withWidget([value](View3DWidgetBase* widget) { widget->SetDiffuse(value); });
}

void Dlg_VRSetting::onSpecularChanged(double value)
{
    withWidget([value](View3DWidgetBase* widget) { widget->SetSpecular(value); });
}

void Dlg_VRSetting::onSpecularPowerChanged(double value)
{
    withWidget([value](View3DWidgetBase* widget) { widget->SetSpecularPower(value); });
}

// Shared path of the four lighting slots: the change is skipped when there is no render widget,
// and otherwise followed by one redraw.
void Dlg_VRSetting::withWidget(const std::function<void(View3DWidgetBase*)>& change)
{
    if (View3DWidgetBase* widget = renderWidget()) {
        change(widget);
        widget->updateVTK();
    }
}

void Dlg_VRSetting::onQualityChanged(int value)
{
    // The label follows the slider even without a render widget. A slider value of 15 shows 1.5
    // and sets a sample distance of 1.5.
    qualityLabel->setText(QString::number(value / 10.0, 'f', 1));
    View3DWidgetBase* widget = renderWidget();
    if (!widget)
        return;
    widget->SetSampleDistance(float(value) / 10.0f);
    widget->updateVTK();
}

void Dlg_VRSetting::onVRModeChanged(int index)
{
    View3DWidgetBase* widget = renderWidget();
    if (!widget)
        return;
    // An index outside 0 to 3, such as -1 for no selection, changes no mode; the controls below
    // are still refreshed from the widget.
    switch (index) {
    case 0: widget->SetDefaultVR(); break;
    case 1: widget->SetVRNoShader(); break;
    case 2: widget->SetVRMIPMax(); break;
    case 3: widget->SetVRMIPMin(); break;
    default: break;
    }
    // The default mode resets the widget's lighting: the spin boxes follow what is rendered.
    showLighting(widget->GetAmbient(), widget->GetDiffuse(), widget->GetSpecular(), widget->GetSpecularPower());
    // The mode may have installed another transfer function, so the curve editors are filled again
    // from the widget.
    updateTransferFunctionDisplay();
}

// Returns to the default mode with the lighting and function saved by initFromView3D, whichever
// mode was active when they were saved.
void Dlg_VRSetting::onResetClicked()
{
    View3DWidgetBase* widget = renderWidget();
    if (!widget)
        return;
    showLighting(savedAmbient, savedDiffuse, savedSpecular, savedSpecularPower);
    {
        // Blocked so that onVRModeChanged does not run as well and overwrite the saved lighting
        // just shown with the default mode's own.
        const QSignalBlocker blocker(vrModeCombo);
        vrModeCombo->setCurrentIndex(0);
    }
    // The default rendering first (it installs its own function and lighting), then the kept
    // lighting and function on top, so the view shows what the controls show.
    widget->SetDefaultVR();
    applyLighting(savedAmbient, savedDiffuse, savedSpecular, savedSpecularPower);
    // The widget receives a fresh copy, so later curve edits cannot alter the saved function and
    // the next reset finds it unchanged. Without a saved function the default mode's own stays in
    // place.
    if (savedTransferFunction)
        widget->SetMainTransferFunction(new VRTransferFunction(savedTransferFunction));
    // Comes after the function has been exchanged, or the editors would show the curves of the
    // default mode.
    updateTransferFunctionDisplay();
    widget->updateVTK();
}

void Dlg_VRSetting::onTemplateItemClicked(int row) { Q_UNUSED(row); }

// Single place that pairs buttons with views. It returns null for an unknown button and also for a
// plane whose view has not been set.
MPRView* Dlg_VRSetting::viewOfButton(const QToolButton* button) const
{
    if (button == axialButton)
        return axialMprView;
    if (button == sagittalButton)
        return sagittalMprView;
    if (button == coronalButton)
        return coronalMprView;
    return nullptr;
}

void Dlg_VRSetting::on3DSliceButtonClicked()
{
    // The sender is known only while a signal is being delivered; called directly, the slot would
    // normally find no button and return.
    auto* button = qobject_cast<QToolButton*>(sender());
    View3DWidgetBase* widget = renderWidget();
    if (!button || !widget)
        return;
    MPRView* view = viewOfButton(button);
    if (!view)
        return;
    // The button has already toggled when clicked arrives, so its state is the wanted one. The
    // view's flag and the widget's list are changed together, since syncSliceButtonStates compares
    // the two.
    const bool show = button->isChecked();
    view->SetShow3DMPR(show);
    if (show)
        widget->AddMPRView(view);
    else
        widget->RemoveMPR(view);
}

// The render widget decides: buttons and view flags are brought into line with the slices it
// really shows. If a slice was removed elsewhere, its button is unchecked and its view's flag
// cleared.
void Dlg_VRSetting::syncSliceButtonStates()
{
    View3DWidgetBase* widget = renderWidget();
    if (!widget)
        return;
    for (QToolButton* button : {axialButton, sagittalButton, coronalButton}) {
        MPRView* view = viewOfButton(button);
        if (!view)
            continue;
        const QSignalBlocker blocker(button);
        const bool shown = widget->IsMPRViewShown(view);
        button->setChecked(shown);
        // Calls the setter only on a difference, so a view that already agrees is left alone.
        if (view->IsShow3DMPR() != shown)
            view->SetShow3DMPR(shown);
    }
}

void Dlg_VRSetting::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Slices may have been added or removed while the dialog was hidden, so the buttons are
    // brought up to date each time it is shown.
    syncSliceButtonStates();
}
