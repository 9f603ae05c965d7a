// ContextPropertyPanel: the side panel's card of the editable mask (opacity slider and value,
// the inter-slice interpolation switch) and, below it, the parameter page of the current tool,
// switched by the view model's toolChanged. The controls it shows belong to the edit tool widget,
// which creates and connects them; this panel and its pages only take them over and lay them out.
#pragma once

#include "SegmentationViewModel.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class EditToolWidget;
class QFrame;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// The page shown when the tool has no parameters (kept hidden by the panel).
class EmptyHintWidget : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyHintWidget(QWidget* parent = nullptr);
};

// Brush page: the brush size slider, its value label and the three size presets.
class BrushParamWidget : public QWidget
{
    Q_OBJECT
public:
    BrushParamWidget(SegmentationViewModel* viewModel, QWidget* parent = nullptr);
    void setSizeSlider(QWidget* slider);
    void setSizeLabel(QWidget* label);
    void setPresetButtons(QWidget* small, QWidget* medium, QWidget* large);

private:
    QVBoxLayout* column = nullptr;
    QPointer<QWidget> sizeSlider;
    QPointer<QWidget> sizeLabel;
    QHBoxLayout* sizeRow = nullptr;
    QPointer<QWidget> presetSmall, presetMedium, presetLarge;
    SegmentationViewModel* viewModel = nullptr;
};

// AI page: how to prompt with a box, points and strokes.
class AIParamWidget : public QWidget
{
    Q_OBJECT
public:
    AIParamWidget(SegmentationViewModel* viewModel, QWidget* parent = nullptr);

private:
    SegmentationViewModel* viewModel = nullptr;
};

// Contour page: how to draw an outline.
class ContourParamWidget : public QWidget
{
    Q_OBJECT
public:
    ContourParamWidget(SegmentationViewModel* viewModel, QWidget* parent = nullptr);

private:
    SegmentationViewModel* viewModel = nullptr;
};

class ContextPropertyPanel : public QWidget
{
    Q_OBJECT
public:
    ContextPropertyPanel(SegmentationViewModel* viewModel, QWidget* parent = nullptr);

    void registerPage(SegmentationViewModel::ToolType tool, QWidget* page);
    void setOpacitySlider(QWidget* slider);
    void setOpacityLabel(QLabel* label);
    void setInterpolationToggle(QWidget* toggle);
    void bindEditToolWidget(EditToolWidget* widget);

    // For the panel's layout checks and tests.
    QStackedWidget* pageStack() const { return stack; }
    QFrame* pageSeparator() const { return separator; }
    QWidget* card() const { return cardWidget; }
    // The page shown for `tool`, null when the tool has none.
    QWidget* pageFor(SegmentationViewModel::ToolType tool) const;

public slots:
    void onToolChanged(SegmentationViewModel::ToolType tool);
    void onOpacityChanged(int percent);

private:
    QWidget* cardWidget = nullptr;
    QVBoxLayout* cardColumn = nullptr;
    QHBoxLayout* opacityRow = nullptr;
    QLabel* opacityCaption = nullptr;
    QStackedWidget* stack = nullptr;
    QFrame* separator = nullptr;
    QMap<int, int> pageIndexOfTool;
    int hintPageIndex = 0;
    SegmentationViewModel* viewModel = nullptr;
    QPointer<QWidget> opacitySlider;
    QPointer<QLabel> opacityValueLabel;
};
