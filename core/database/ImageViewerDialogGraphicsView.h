// GraphicsView: the picture view of ImageViewerDialog. Dragging with the left button pans (the
// dialog sets the scroll-hand drag mode); every wheel step zooms about the mouse position by
// 1.15 up or 1/1.15 down and never scrolls.
#pragma once

#include <QGraphicsView>

class GraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    GraphicsView(QGraphicsScene* scene, QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
