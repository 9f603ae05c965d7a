// Dlg_VRSetting: the advanced volume-rendering dialog of the 3D view ("VR高级设置").
//
// Three tabs act at once on the render widget of the 3D view given to setVr3d: "渲染模板"
// (named presets of the preset store, shown as picture buttons per category; save the current
// look, load one with a click, delete one from its context menu), "参数调整" (the opacity and
// colour curve editors over the volume's scalar range, the VR mode, the sampling distance and
// the four lighting coefficients) and "三维切片" (buttons that show the view container's MPR
// planes in the 3D view; the container's views are handed over with setMprViews). Nothing is
// buffered: OK only closes the dialog. "复位" and "恢复默认" bring back the default rendering
// with the lighting and transfer function the view had when the dialog was attached.
#pragma once

#include "foundation/ZerovaCoreExport.h"
#include "view3d/MPRView.h"
#include "view3d/View3DWidget.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

struct EditorGrayRange;
class QComboBox;
class QDoubleSpinBox;
class QGrayToColorWidget;
class QGrayToOpacityWidget;
class QLabel;
class QPoint;
class QPushButton;
class QScrollArea;
class QSlider;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class VRTemplateManager;
class VRTransferFunction;
class View3DWidgetBase;

class ZEROVACORE_EXPORT Dlg_VRSetting : public QDialog
{
    Q_OBJECT
public:
    explicit Dlg_VRSetting(QWidget* parent = nullptr);
    // The same with the preset store in `templateRoot` + "/template" and "/template_pic" (an
    // empty root: the store's default place).
    Dlg_VRSetting(QWidget* parent, const QString& templateRoot);
    ~Dlg_VRSetting() override;

    // Attaches the dialog to a 3D view (null is ignored) and fills the controls from it.
    void setVr3d(View3DWidget* view);
    // The MPR views of the plane buttons: 横断面 (axial), 矢状面 (sagittal), 冠状面 (coronal);
    // any may be null. Not owned.
    void setMprViews(MPRView* axial, MPRView* sagittal, MPRView* coronal);

    // Widgets and store reached by hosts and tests.
    QGrayToOpacityWidget* GetOpacityEditor() const { return opacityEditor; }
    QGrayToColorWidget* GetColorEditor() const { return colorEditor; }
    VRTemplateManager* GetTemplateManager() const { return templateManager; }
    QTabWidget* GetTabWidget() const { return tabWidget; }

public Q_SLOTS:
    void onOpacityFunctionChanged();
    void onColorFunctionChanged();
    void onAmbientChanged(double value);
    void onDiffuseChanged(double value);
    void onSpecularChanged(double value);
    void onSpecularPowerChanged(double value);
    void onVRModeChanged(int index);
    void onQualityChanged(int value);
    void onResetClicked();
    void onSaveTemplateClicked();
    void onTemplateItemClicked(int row);
    void onCategoryTreeClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUI(const QString& templateRoot);
    QWidget* createTemplateTabWidget();
    QWidget* createParameterTabWidget();
    QWidget* create3DSliceTabWidget();
    void initFromView3D();
    void loadTemplateCategories();
    void displayTemplatesForCategory(const QString& category);
    void loadTemplate(const QString& templateName, const QString& category);
    void deleteTemplate(const QString& templateName, const QString& category);
    void showTemplateContextMenu(const QPoint& globalPos, const QString& templateName, const QString& category);
    void on3DSliceButtonClicked();
    void updateTransferFunctionDisplay();
    void syncSliceButtonStates();

    // The attached render widget, or null.
    View3DWidgetBase* renderWidget() const;
    // The four lighting spin boxes show these values (signals blocked).
    void showLighting(double ambient, double diffuse, double specular, double specularPower);
    void applyLighting(double ambient, double diffuse, double specular, double specularPower);
    MPRView* viewOfButton(const QToolButton* button) const;
    // The attached widget, its main function and the editors' grey range; false when one of
    // them (or the volume's image) is missing.
    bool editTarget(View3DWidgetBase*& widget, VRTransferFunction*& tf, EditorGrayRange& range) const;
    // Runs a change on the attached widget and re-renders; nothing without one.
    void withWidget(const std::function<void(View3DWidgetBase*)>& change);

    // Guarded: the views may be closed while the dialog stays open.
    QPointer<View3DWidget> vr3d;
    QPointer<MPRView> axialMprView;
    QPointer<MPRView> sagittalMprView;
    QPointer<MPRView> coronalMprView;
    QGrayToOpacityWidget* opacityEditor = nullptr;
    QGrayToColorWidget* colorEditor = nullptr;
    QDoubleSpinBox* ambientSpin = nullptr;
    QDoubleSpinBox* diffuseSpin = nullptr;
    QDoubleSpinBox* specularSpin = nullptr;
    QDoubleSpinBox* specularPowerSpin = nullptr;
    QComboBox* vrModeCombo = nullptr;
    QSlider* qualitySlider = nullptr;
    QLabel* qualityLabel = nullptr;
    QPushButton* resetButton = nullptr;
    VRTransferFunction* savedTransferFunction = nullptr;
    double savedAmbient = 0.1;
    double savedDiffuse = 0.9;
    double savedSpecular = 0.35;
    double savedSpecularPower = 128.0;
    QTabWidget* tabWidget = nullptr;
    QTreeWidget* categoryTree = nullptr;
    QScrollArea* templateScrollArea = nullptr;
    QWidget* templateContainer = nullptr;
    QPushButton* saveTemplateButton = nullptr;
    QPushButton* restoreDefaultButton = nullptr;
    VRTemplateManager* templateManager = nullptr;
    QList<QString> categories;
    QToolButton* axialButton = nullptr;
    QToolButton* sagittalButton = nullptr;
    QToolButton* coronalButton = nullptr;
};
