// BottomToolDock: the segmentation plug-in's tool strip that a host places under its view
// container (the host re-parents it into its own page and may destroy it). Five button groups
// packed at the left, each optionally followed by a 1 px divider; the side panel fills them with
// the AI prompt buttons and the edit tool widget's buttons. A group index outside 0 to 4 makes
// every operation do nothing.
#pragma once

#include <QWidget>

class QEvent;

class QHBoxLayout;
class SegmentationViewModel;

class BottomToolDock : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kGroupCount = 5;
    static constexpr int kHeight = 44;

    explicit BottomToolDock(SegmentationViewModel* model, QWidget* parent = nullptr);
    ~BottomToolDock() override;

    SegmentationViewModel* getViewModel() const { return model; }

    void addTool(int group, QWidget* widget);
    void addSeparator(int group);
    void setGroupEnabled(int group, bool enabled);
    void setGroupToolTip(int group, const QString& toolTip);

    // Group `group`'s container, null outside 0 to 4.
    QWidget* group(int group) const;
    // The main row's widgets in order (groups and dividers), for layout checks.
    QList<QWidget*> rowWidgets() const;

protected:
    // Hidden while it belongs to the widget that created it; shown once a host takes it.
    bool event(QEvent* event) override;

private:
    QWidget* creator = nullptr;
    QHBoxLayout* mainRow = nullptr;
    QWidget* groups[kGroupCount] = {};
    QHBoxLayout* groupRows[kGroupCount] = {};
    SegmentationViewModel* model = nullptr;
};
