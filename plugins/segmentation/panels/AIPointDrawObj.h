// AIPointDrawObj: the point prompt of the AI segmentation on one MPR view. Left clicks add
// positive points, right clicks negative ones; 1200 ms after the last click (or at once through
// emitPromptNow) the points are sent together as one prompt, as in-plane voxel positions of the
// slice they were clicked on.
#pragma once

#include "AIPromptDrawObj.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QTimer>

class AIPointDrawObj : public AIPromptDrawObj
{
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 1200;

    struct PointRecord {
        QPointF voxel;  // in-plane voxel position (whole numbers)
        QPointF widget; // where the click was, for the marker
        int sliceIndex = 0;
    };

    explicit AIPointDrawObj(QObject* plugin);
    ~AIPointDrawObj() override;

    // Off also clears the points.
    void setActive(bool active);
    bool hasPoints() const { return !clickOrder.isEmpty(); }
    const QList<PointRecord>& positivePoints() const { return positive; }
    const QList<PointRecord>& negativePoints() const { return negative; }
    QTimer* debounceTimer() { return &timer; }

    // Sends the held points now (for the slice they were clicked on) and clears them.
    void emitPromptNow();
    // Drops the point added last and holds back the send until the next click or Return.
    void removeLastPoint();
    void clearPoints();

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

signals:
    void pointClicked(int plane, int u, int v, int sliceIndex, bool isPositive);
    void pointPromptReady(int plane, int sliceIndex, QList<QPointF> posPts, QList<QPointF> negPts);

protected:
    bool holdsInput() const override { return hasPoints(); }
    void sendHeldInput() override { emitPromptNow(); }

private:
    QTimer timer;
    QByteArray clickOrder; // 1 positive, 0 negative, one entry per point
    QList<PointRecord> positive;
    QList<PointRecord> negative;
};
