// EditToolWidget: creates and drives the 2D mask-editing controls of the segmentation plug-in:
// the tool buttons of the edit card (one per row of the tool table placed there: brush, contour,
// 2D and 3D component picks), mask undo and redo,
// dilate and erode, 2D and 3D smoothing with strength menus, acceptance of the inter-slice
// interpolation, the brush size slider with three presets, the mask opacity slider and the
// display toggles of the MPR and 3D views.
//
// The widget lays none of them out: the side panel takes the controls through the accessors and
// re-parents them into the bottom tool dock and the property pages. Every control keeps its
// connections wherever it is placed. Because a host may destroy the dock with the buttons in it,
// every control is held through a QPointer and every use skips a control that is gone.
//
// Each control calls the view model (or its MaskManager) first and then emits one of the
// widget's notification signals. State reported back by the view model is applied with the
// controls' signals blocked, so it never calls back into the view model. Tool exclusivity comes
// only from the view model's toolChanged.
#pragma once

#include "SegmentationViewModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

class QAbstractButton;
class QAction;

class EditToolWidget : public QWidget
{
    Q_OBJECT
public:
    EditToolWidget(SegmentationViewModel* viewModel, QWidget* parent = nullptr);

    // The controls, for the side panel (null once destroyed with a host's dock).
    QPushButton* brushAddButton() const { return brushAddBtn; }
    QPushButton* brushSubButton() const { return brushSubBtn; }
    QPushButton* contourAddButton() const { return contourAddBtn; }
    QPushButton* contourSubButton() const { return contourSubBtn; }
    QSlider* brushSizeSlider() const { return brushSizeSld; }
    QLabel* brushSizeLabel() const { return brushSizeLbl; }
    QButtonGroup* brushPresetGroup() const { return presetGroup; }
    QPushButton* brushPresetSmallButton() const { return presetSmallBtn; }
    QPushButton* brushPresetMediumButton() const { return presetMediumBtn; }
    QPushButton* brushPresetLargeButton() const { return presetLargeBtn; }
    QSlider* opacitySlider() const { return opacitySld; }
    QLabel* opacityLabel() const { return opacityLbl; }
    QPushButton* saveMaskButton() const { return saveMaskBtn; }
    QPushButton* updateMaskButton() const { return updateMaskBtn; }
    QPushButton* lowPixButton() const { return lowPixBtn; }
    QPushButton* showCrossButton() const { return showCrossBtn; }
    QPushButton* crossLineButton() const { return crossLineBtn; }
    QPushButton* focusPointButton() const { return focusPointBtn; }
    QPushButton* maskUndoButton() const { return maskUndoBtn; }
    QPushButton* maskRedoButton() const { return maskRedoBtn; }
    QPushButton* dilateButton() const { return dilateBtn; }
    QPushButton* erodeButton() const { return erodeBtn; }
    QPushButton* smooth2DButton() const { return smooth2DBtn; }
    QPushButton* smooth2DMenuButton() const { return smooth2DMenuBtn; }
    QPushButton* smooth3DButton() const { return smooth3DBtn; }
    QPushButton* smooth3DMenuButton() const { return smooth3DMenuBtn; }
    QMenu* smooth2DMenu() const { return smooth2DMnu; }
    QMenu* smooth3DMenu() const { return smooth3DMnu; }
    double smooth2DStrength() const { return smooth2DStrengthValue; }
    double smooth3DStrength() const { return smooth3DStrengthValue; }
    QPushButton* keepComponentButton() const { return keepComponentBtn; }
    QPushButton* deleteComponentButton() const { return deleteComponentBtn; }
    QPushButton* pick2DEraseButton() const { return pick2DEraseBtn; }
    QPushButton* pick2DKeepButton() const { return pick2DKeepBtn; }
    QCheckBox* interpCheckBox() const { return interpBox; }
    QPushButton* acceptInterpButton() const { return acceptInterpBtn; }
    QPushButton* acceptInterpModeButton() const { return acceptInterpModeBtn; }
    QMenu* acceptInterpModeMenu() const { return acceptInterpModeMnu; }
    bool acceptAllMode() const { return acceptAll; }
    QWidget* smooth2DRow() const { return smooth2DRowWidget; }
    QWidget* smooth3DRow() const { return smooth3DRowWidget; }
    QWidget* interpRow() const { return interpRowWidget; }
    QWidget* permBar() const { return permBarWidget; }
    QWidget* opacityRow() const { return opacityRowWidget; }

    // The tool buttons, one per edit-card row of the tool table in its order (brush add, brush
    // sub, contour add, contour sub, 2D keep, 2D erase, 3D erase, 3D keep), and the tool of each
    // (the same positions); null where a button is gone.
    QList<QPushButton*> toolButtons() const;
    static QList<SegmentationViewModel::ToolType> toolButtonTools();
    // The button of `tool`; null when it has none here.
    QPushButton* toolButton(SegmentationViewModel::ToolType tool) const;

    // Every control back to its start state; signals nothing.
    void resetToolStates();
    // The editable mask's opacity on the slider, or "--" and disabled without one.
    void updateOpacityFromEditMask();
    // Checks the button of `tool` and unchecks the other tool buttons, signals blocked.
    void syncToolButtons(SegmentationViewModel::ToolType tool);

    // The slider style shared with other pages.
    static QString sliderStyleSheet();

signals:
    void brushAddTriggered();
    void brushSubTriggered();
    void contourAddTriggered();
    void contourSubTriggered();
    void pick2DEraseToggled(bool on);
    void pick2DKeepToggled(bool on);
    void deleteComponentTriggered();
    void keepLargestToggled(bool on);
    void maskUndoTriggered();
    void maskRedoTriggered();
    void dilateTriggered();
    void erodeTriggered();
    void smooth2DTriggered();
    void smooth3DTriggered();
    void acceptInterpTriggered();
    void focusPointToggled(bool on);
    void lowPixModeToggled(bool on);
    void crossLineToggled(bool on);
    void updateMaskTriggered();
    void saveMaskTriggered();
    void brushSizeChanged(int size);
    void maskOpacityChanged(int opacity);
    void interpToggled(bool on);

public slots:
    void onBrushAddClicked(bool checked);
    void onBrushSubClicked(bool checked);
    void onBrushSizeChanged(int value);
    void onBrushPresetClicked(QAbstractButton* button);
    void onContourAddClicked(bool checked);
    void onContourSubClicked(bool checked);
    void onSaveMaskClicked();
    void onUpdateMaskToVRClicked();
    void onLowPixModeToggled(bool checked);
    void onShowCrossToggled(bool checked);
    void onCrossLineToggled(bool checked);
    void onFocusPointToggled(bool checked);
    void onMaskUndoClicked();
    void onMaskRedoClicked();
    void onUpdateMaskUndoRedoState();
    void onDilateClicked();
    void onErodeClicked();
    void onSmooth2DClicked();
    void onSmooth3DClicked();
    void onSmooth2DStrengthChanged(QAction* action);
    void onSmooth3DStrengthChanged(QAction* action);
    void onKeepLargestToggled(bool checked);
    void onDeleteComponentClicked(bool checked);
    void on2DPickEraseClicked(bool checked);
    void on2DPickKeepClicked(bool checked);
    void onAcceptInterpolateClicked();
    void onAcceptInterpSliceClicked();
    void updateInterpolateButtonState(bool hasData);
    void onInterpToggleChanged(bool checked);
    void onAcceptInterpModeToggled(QAction* action);

private slots:
    void onOpacitySliderChanged(int value);

private:
    void setupUi();
    void createBrushPresets();
    void createToolButtons();
    void createDisplayButtons();
    void connectSignals();
    void connectViewModel();
    QMenu* createStrengthMenu();
    QWidget* makeSplitRow(QPushButton* main, QPushButton* arrow);
    QPushButton* makeButton(const QString& text, const QString& icon, const QString& toolTip, bool checkable,
                            const QString& style, bool fixedVertical);
    QPushButton* makeArrowButton(const QString& toolTip);
    // Pops `menu` up under the split button made of `main` and `arrow`.
    void popUpMenu(QMenu* menu, QPushButton* main, QPushButton* arrow);
    // Sets the smoothing strength of one split button (label prefix "2D" or "3D").
    void applyStrength(double strength, double& target, QPushButton* button, QMenu* menu, const QString& prefix);
    // Selects the tool (none when unchecked) with its row's status text.
    void selectTool(bool checked, SegmentationViewModel::ToolType tool);
    // A tool button was clicked: the tool's own slot where it has one, else selectTool.
    void onToolButtonClicked(SegmentationViewModel::ToolType tool, bool checked);
    static void setCheckedSilently(QAbstractButton* button, bool checked);

    SegmentationViewModel* viewModel = nullptr;
    QPointer<QPushButton> brushAddBtn, brushSubBtn, contourAddBtn, contourSubBtn;
    QPointer<QSlider> brushSizeSld;
    QPointer<QLabel> brushSizeLbl;
    QPointer<QButtonGroup> presetGroup;
    QPointer<QPushButton> presetSmallBtn, presetMediumBtn, presetLargeBtn;
    QPointer<QSlider> opacitySld;
    QPointer<QLabel> opacityLbl;
    QPointer<QPushButton> saveMaskBtn, updateMaskBtn;
    QPointer<QPushButton> lowPixBtn, showCrossBtn, crossLineBtn, focusPointBtn;
    QPointer<QPushButton> maskUndoBtn, maskRedoBtn;
    QPointer<QPushButton> dilateBtn, erodeBtn;
    QPointer<QPushButton> smooth2DBtn, smooth2DMenuBtn;
    QPointer<QPushButton> smooth3DBtn, smooth3DMenuBtn;
    QPointer<QMenu> smooth2DMnu, smooth3DMnu;
    double smooth2DStrengthValue = 1.0;
    double smooth3DStrengthValue = 1.0;
    QPointer<QPushButton> keepComponentBtn, deleteComponentBtn, pick2DEraseBtn, pick2DKeepBtn;
    // Every tool button with its tool, in the order of the tool table's edit-card rows.
    QList<QPair<SegmentationViewModel::ToolType, QPointer<QPushButton>>> toolButtonRows;
    QPointer<QCheckBox> interpBox;
    QPointer<QPushButton> acceptInterpBtn, acceptInterpModeBtn;
    QPointer<QMenu> acceptInterpModeMnu;
    bool acceptAll = true;
    QPointer<QWidget> smooth2DRowWidget, smooth3DRowWidget, interpRowWidget;
    QPointer<QWidget> permBarWidget;
    QPointer<QWidget> opacityRowWidget;
};
