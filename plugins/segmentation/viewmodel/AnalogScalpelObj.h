// AnalogScalpelObj: the lasso scalpel of the 3D view ("AnalogScalpelObj" in the view's draw
// objects). Bound to a View3DWidget, it draws one lasso and cuts the 3D view's mask inside it
// (delete mode) or outside it (keep mode). This is the object's frame: binding and mode; the
// lasso and the cut are added by the drawing tools.
#pragma once

#include "view2d/ImageDrawObj.h"

class View3DWidget;

class AnalogScalpelObj : public ImageDrawObj
{
    Q_OBJECT
public:
    AnalogScalpelObj();
    ~AnalogScalpelObj() override;

    // Binds the scalpel to a 3D view and gives the view the knife cursor.
    void setViewWidget(View3DWidget* view);
    View3DWidget* viewWidget() const { return m_view; }
    // True: the lasso's inside is deleted; false: only the inside is kept.
    void setDeleteMode(bool deleteInside);
    bool deleteMode() const { return m_deleteMode; }

private:
    View3DWidget* m_view = nullptr;
    bool m_deleteMode = true;
};
