// BrushDrawObj: the brush on one MPR view; paints into (mode 0) or erases from (mode 1) the
// editable mask with a round brush of `brushSize` pixels, feeding the view's mask overlay.
#pragma once

#include "MprToolDrawObj.h"

class SegMaskDrawObj;

class BrushDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit BrushDrawObj(QObject* plugin);
    ~BrushDrawObj() override;

    // Set by the plug-in object.
    bool enabled = false;
    int mode = 0; // 0 add, 1 subtract
    int brushSize = 10;
    SegMaskDrawObj* maskOverlay = nullptr; // the view's overlay (not owned)

signals:
    void brushStrokeFinished();
    void noEditableMaskWarning();
};
