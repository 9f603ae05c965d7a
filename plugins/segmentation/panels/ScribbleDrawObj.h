// ScribbleDrawObj: the painted prompt of the AI segmentation on one MPR view: strokes over the
// target (left button, positive) and over background (right button, negative). 1200 ms after
// the last stroke ends (or at once through emitScribbleNow) both polarities are sent as 8-bit
// images of the slice grid (255 where painted, row r = voxel row r; a null image for a polarity
// without strokes).
//
// Every stroke point is mapped to its voxel when it is drawn, with the brush radius of the view
// at that moment (12 widget pixels), so a zoom or pan before the send changes nothing.
#pragma once

#include "AIPromptDrawObj.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QTimer>

class ScribbleDrawObj : public AIPromptDrawObj
{
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 1200;
    static constexpr double kBrushRadius = 12.0; // widget pixels

    struct StrokePoint {
        QPointF widget;  // where it was drawn
        bool mapped = false;
        int u = 0, v = 0; // in-plane voxel, when mapped
    };
    // One polarity: its points and the brush radii in slice pixels (from its first point).
    struct Strokes {
        QList<StrokePoint> points;
        int rx = 12, ry = 12;
    };

    explicit ScribbleDrawObj(QObject* plugin);
    ~ScribbleDrawObj() override;

    // Off also clears the strokes and stops the timer.
    void setActive(bool active);
    bool hasStrokes() const { return !positive.points.isEmpty() || !negative.points.isEmpty(); }
    bool isPainting() const { return painting; }
    const Strokes& positiveStrokes() const { return positive; }
    const Strokes& negativeStrokes() const { return negative; }
    QTimer* debounceTimer() { return &timer; }

    // Sends the strokes now (for the slice they were drawn on) and clears them.
    void emitScribbleNow();
    void removeLastStroke();
    void clearScribbles();
    // The strokes of one polarity on the slice grid of `plane` for a volume of `dims`; null for
    // no points.
    static QImage rasterizeStrokes(const Strokes& strokes, int plane, const int dims[3]);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

signals:
    void scribbleReady(int plane, int sliceIndex, QImage posScribbleMask, QImage negScribbleMask);

protected:
    bool holdsInput() const override { return hasStrokes(); }
    void sendHeldInput() override { emitScribbleNow(); }

private:
    void append(Strokes& strokes, const QPointF& position);

    QTimer timer;
    bool painting = false;
    bool strokePositive = true;
    Qt::MouseButton strokeButton = Qt::NoButton;
    Strokes positive;
    Strokes negative;
    QList<QPair<int, int>> strokeStarts; // list sizes before each stroke
};
