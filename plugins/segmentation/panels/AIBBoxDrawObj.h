// AIBBoxDrawObj: the box prompt of the AI segmentation on one MPR view; reports the plane, the
// slice and two opposite corners in slice-image pixels.
#pragma once

#include "MprToolDrawObj.h"

class AIBBoxDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit AIBBoxDrawObj(QObject* plugin);
    ~AIBBoxDrawObj() override;

    void setActive(bool active);
    bool isActive() const { return active; }

signals:
    void bboxSelected(int plane, int sliceIndex, int u1, int v1, int u2, int v2);

private:
    bool active = false;
};
