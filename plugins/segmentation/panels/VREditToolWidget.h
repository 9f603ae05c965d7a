// VREditToolWidget: the side panel's card of edit tools for the mask shown in the 3D view, in a
// collapsible section "渲染修改": pick erase and keep (the 3D region tools, one button per
// 3D-card row of the tool table), the scalpel's delete and keep modes, undo and redo of scalpel
// cuts, invert and reset. Each button calls one
// operation of the view model, which acts on the host's 3D view and reports through its status
// messages. A repeating 500 ms poll keeps undo and redo enabled exactly while the 3D view's cut
// history allows them. The view model is not owned and must outlive the widget.
#pragma once

#include "SegmentationViewModel.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class CollapsibleSection;
class QPushButton;

class VREditToolWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;

    explicit VREditToolWidget(SegmentationViewModel* viewModel, QWidget* parent = nullptr);
    ~VREditToolWidget() override;

    CollapsibleSection* section() const { return sectionWidget; }
    QPushButton* pickEraseButton() const { return pickEraseBtn; }
    QPushButton* pickKeepButton() const { return pickKeepBtn; }
    QPushButton* regionDeleteButton() const { return regionDeleteBtn; }
    QPushButton* regionKeepButton() const { return regionKeepBtn; }
    QPushButton* invertButton() const { return invertBtn; }
    QPushButton* resetButton() const { return resetBtn; }
    QPushButton* undoButton() const { return undoBtn; }
    QPushButton* redoButton() const { return redoBtn; }
    // The button of a tool placed on this card by the tool table; null for any other tool.
    QPushButton* toolButton(SegmentationViewModel::ToolType tool) const;
    const QTimer& pollTimer() const { return poll; }

public slots:
    void onPickEraseClicked();
    void onPickKeepClicked();
    void onDeleteSelectedRegionClicked();
    void onKeepSelectedRegionClicked();
    void onResetEditClicked();
    void onInvertEditClicked();
    void onUndoClicked();
    void onRedoClicked();
    void onUpdateMaskToVRClicked();
    void onSaveMaskClicked();
    void onUpdateUndoRedoState();

private:
    QPushButton* makeButton(const QString& toolTip, const QString& image);
    // A tool button was clicked: the tool's own slot where it has one, else the tool is chosen.
    void onToolButtonClicked(SegmentationViewModel::ToolType tool);

    QPointer<SegmentationViewModel> viewModel;
    CollapsibleSection* sectionWidget = nullptr;
    QPushButton* pickEraseBtn = nullptr;
    QPushButton* pickKeepBtn = nullptr;
    QList<QPair<SegmentationViewModel::ToolType, QPushButton*>> toolButtonRows; // in the table's order
    QPushButton* regionDeleteBtn = nullptr;
    QPushButton* regionKeepBtn = nullptr;
    QPushButton* invertBtn = nullptr;
    QPushButton* resetBtn = nullptr;
    QPushButton* undoBtn = nullptr;
    QPushButton* redoBtn = nullptr;
    QTimer poll;
};
