// ScribbleDrawObj: the painted prompt of the AI segmentation on one MPR view: strokes over the
// target (positive) and over background (negative), sent as two 8-bit images of the slice.
#pragma once

#include "MprToolDrawObj.h"

#include <QImage>
#include <QList>
#include <QPolygonF>

class ScribbleDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit ScribbleDrawObj(QObject* plugin);
    ~ScribbleDrawObj() override;

    // False also clears the strokes.
    void setActive(bool active);
    bool isActive() const { return active; }
    // Adds a stroke in slice-image pixels.
    void addStroke(const QPolygonF& stroke, bool positive);
    void removeLastStroke();
    // Sends scribbleReady with the strokes drawn into slice-sized images (non-zero where
    // painted) and clears them.
    void emitScribbleNow();

    QList<QPolygonF> positiveStrokes;
    QList<QPolygonF> negativeStrokes;
    int penWidth = 3; // pixels of the slice image

signals:
    void scribbleReady(int plane, int sliceIndex, QImage posScribbleMask, QImage negScribbleMask);

private:
    QImage rasterise(const QList<QPolygonF>& strokes) const;

    bool active = false;
    QList<bool> order;
};
