// BottomToolDock: the segmentation plug-in's tool strip that a host places under its view
// container (the host re-parents it into its own page). Created by the side panel.
#pragma once

#include <QWidget>

class SegmentationViewModel;

class BottomToolDock : public QWidget
{
    Q_OBJECT
public:
    explicit BottomToolDock(SegmentationViewModel* model, QWidget* parent = nullptr);
    ~BottomToolDock() override;

    SegmentationViewModel* getViewModel() const { return model; }

private:
    SegmentationViewModel* model = nullptr;
};
