// AIBBoxDrawObj: the box prompt of the AI segmentation on one MPR view. A box dragged with the
// left button, at least 10 x 10 widget pixels, is sent at release with the view's plane, its
// current slice and the box's corners as in-plane voxel indices (u1 <= u2, v1 <= v2).
#pragma once

#include "AIPromptDrawObj.h"

class AIBBoxDrawObj : public AIPromptDrawObj
{
    Q_OBJECT
public:
    static constexpr int kMinimumSide = 10; // widget pixels

    explicit AIBBoxDrawObj(QObject* plugin);
    ~AIBBoxDrawObj() override;

    // Off also ends a drag.
    void setActive(bool active);
    bool isDragging() const { return dragging; }

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

signals:
    void bboxSelected(int plane, int sliceIndex, int u1, int v1, int u2, int v2);

private:
    bool dragging = false;
    int startX = 0, startY = 0, currentX = 0, currentY = 0;
};
