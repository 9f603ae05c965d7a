// ContourRoiDrawObj: a closed contour on one MPR view whose inside is added to (mode 0) or
// removed from (mode 1) the editable mask on the view's slice.
#pragma once

#include "MprToolDrawObj.h"

class ContourRoiDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit ContourRoiDrawObj(QObject* plugin);
    ~ContourRoiDrawObj() override;

    // Set by the plug-in object.
    bool enabled = false;
    int mode = 0; // 0 add, 1 subtract

signals:
    void contourFinished(int sliceNum);
    void noEditableMaskWarning();
};
