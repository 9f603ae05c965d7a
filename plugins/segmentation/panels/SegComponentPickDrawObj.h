// SegComponentPickDrawObj: picks a voxel of the editable mask on one MPR view for the component
// tools (2D erase and keep, delete and keep component). While enabled, a left press on the view
// with an editable mask is mapped to the voxel under it (the brush's mapping, so rotated planes
// name the voxel the overlay shows there) and reported with the view's slice axis (plane 0: z =
// 2, plane 1: y = 1, plane 2: x = 0); the press is consumed. Anything else passes on.
#pragma once

#include "MprToolDrawObj.h"

class SegComponentPickDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit SegComponentPickDrawObj(QObject* plugin);
    ~SegComponentPickDrawObj() override;

    bool enabled = false; // set by the plug-in object for the component tools

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;

signals:
    void componentSeedPicked(int x, int y, int z, int sliceAxis);
};
