// AIPointDrawObj: the point prompt of the AI segmentation on one MPR view: positive and negative
// points in slice-image pixels, sent together as one prompt.
#pragma once

#include "MprToolDrawObj.h"

#include <QList>
#include <QPointF>

class AIPointDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit AIPointDrawObj(QObject* plugin);
    ~AIPointDrawObj() override;

    // False also clears the points.
    void setActive(bool active);
    bool isActive() const { return active; }
    // Adds a point of the current slice and announces it with pointClicked.
    void addPoint(const QPointF& point, bool positive);
    // Drops the point added last (positive or negative).
    void removeLastPoint();
    // Sends pointPromptReady with the points now and clears them.
    void emitPromptNow();

    QList<QPointF> positivePoints;
    QList<QPointF> negativePoints;

signals:
    void pointClicked(int plane, int u, int v, int sliceIndex, bool isPositive);
    void pointPromptReady(int plane, int sliceIndex, QList<QPointF> posPts, QList<QPointF> negPts);

private:
    int planeOfView() const;
    int sliceOfView() const;

    bool active = false;
    QList<bool> order; // true for a positive point, in the order added
};
