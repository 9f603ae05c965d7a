// SegmentationPanel: the segmentation plug-in's side panel on the view model: tool buttons,
// the mask list and the AI controls. It creates the bottom tool dock (which a host may re-parent
// into its own page, so it is held by a guarded pointer) and the AI preview drawer.
#pragma once

#include <QPointer>
#include <QWidget>

class AIPreviewDrawer;
class BottomToolDock;
class SegmentationViewModel;

class SegmentationPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentationPanel(SegmentationViewModel* model, QWidget* parent = nullptr);
    ~SegmentationPanel() override;

    // Back to no tool.
    void resetTools();

    SegmentationViewModel* getViewModel() const { return model; }
    // Null once the dock is destroyed.
    BottomToolDock* getBottomToolDock() const { return bottomToolDock; }
    AIPreviewDrawer* getAIPreviewDrawer() const { return aiPreviewDrawer; }

private:
    SegmentationViewModel* model = nullptr;
    QPointer<BottomToolDock> bottomToolDock;
    AIPreviewDrawer* aiPreviewDrawer = nullptr;
};
