// SegComponentPickDrawObj: picks a voxel of the editable mask on one MPR view for the component
// tools; reports voxel indices and the view's volume axis.
#pragma once

#include "MprToolDrawObj.h"

class SegComponentPickDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit SegComponentPickDrawObj(QObject* plugin);
    ~SegComponentPickDrawObj() override;

    bool enabled = false; // set by the plug-in object

signals:
    void componentSeedPicked(int x, int y, int z, int sliceAxis);
};
