// AIPromptDrawObj: the common part of the AI prompt tools on one MPR view (box, points,
// scribbles): the active flag with its cursor, the mapping of a widget position to a voxel, the
// plane and slice of the view, and the rule that input held for a later send never outlives
// the slice it was drawn on.
//
// Held input (points, strokes) remembers the plane and slice it was drawn on and is mapped to
// voxels when it is drawn. When the view moves to another slice or plane while input is held,
// the tool sends it at once for the slice where it was drawn (sendHeldInput), so paging,
// panning or zooming between the input and the send never moves the prompt.
#pragma once

#include "MprToolDrawObj.h"

#include <QList>
#include <QMetaObject>
#include <QPointF>

class AIPromptDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit AIPromptDrawObj(QObject* plugin);
    ~AIPromptDrawObj() override;

    void setMprView(MPRView* view) override;
    bool isActive() const { return active; }

    // The view's plane mode (0 axial, 1 coronal, 2 sagittal) and current slice index.
    int viewPlane() const;
    int viewSlice() const;
    // The voxel under a widget position: window -> MPR image -> patient -> continuous index,
    // rounded half away from zero. `wholePixels` first cuts the position to whole pixels. False
    // when a step fails or there is no view.
    bool widgetToVoxel(const QPointF& position, bool wholePixels, int voxel[3]) const;
    // The in-plane voxel coordinates of a plane: (x, y), (x, z) or (y, z).
    static void inPlane(int plane, const int voxel[3], int& u, int& v);

protected:
    // Stores the flag and sets the view's cursor (cross when on).
    void setActiveFlag(bool on);
    // Whether input is held for a later send, and the plane and slice it was drawn on.
    virtual bool holdsInput() const { return false; }
    virtual void sendHeldInput() {}
    int heldPlane = -1;
    int heldSlice = -1;
    // Sends held input first when it was drawn on another plane or slice than `plane`/`slice`.
    void sendHeldInputIfElsewhere(int plane, int slice);

    bool active = false;

private:
    void viewMoved();
    QList<QMetaObject::Connection> viewConnections;
};
