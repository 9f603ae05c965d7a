// AIPreviewDrawer: the side panel's drawer for an AI result waiting for the user's decision
// (accept, reject, refine). While refinement is on, points clicked on the MPR views are added
// to the refinement in slice-image pixels.
#pragma once

#include <QList>
#include <QPointF>
#include <QWidget>

class SegmentationViewModel;

class AIPreviewDrawer : public QWidget
{
    Q_OBJECT
public:
    explicit AIPreviewDrawer(SegmentationViewModel* model, QWidget* parent = nullptr);
    ~AIPreviewDrawer() override;

    bool isRefineActive() const { return refineActive; }
    void setRefineActive(bool active);
    void addRefinePoint(QPointF point, bool positive);

    const QList<QPointF>& getPositiveRefinePoints() const { return positiveRefinePoints; }
    const QList<QPointF>& getNegativeRefinePoints() const { return negativeRefinePoints; }

signals:
    void refinePointsChanged();

private:
    SegmentationViewModel* model = nullptr;
    bool refineActive = false;
    QList<QPointF> positiveRefinePoints;
    QList<QPointF> negativeRefinePoints;
};
