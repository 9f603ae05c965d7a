// AnalogScalpelObj: the lasso scalpel of the 3D view ("AnalogScalpelObj" in the view's draw
// objects). Bound to a View3DWidget, it takes one lasso drawn with the left button and, on the
// release, clears the voxels of the 3D view's mask whose projection falls inside the lasso
// (delete mode) or outside it (keep mode), through the whole depth of the volume. The cut is one
// step of the 3D view's clip-mask history (none when nothing changed); afterwards the scalpel
// takes itself out of the view and is deleted from the event loop. A right press cancels it the
// same way without cutting.
//
// Voxels on or behind the camera plane of a perspective camera (clip w <= 0) have no place on
// the screen and are never changed. The lasso is kept in widget pixels and rasterised on the
// render window's physical pixels (widget size x device pixel ratio).
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QPoint>
#include <QPointer>

#include <vector>

class View3DWidget;

class AnalogScalpelObj : public ImageDrawObj
{
    Q_OBJECT
public:
    AnalogScalpelObj();
    ~AnalogScalpelObj() override;

    // Binds the scalpel to a 3D view and gives the view the knife cursor (a PNG copy where
    // Qt has no ICO reader).
    void setViewWidget(View3DWidget* view);
    View3DWidget* viewWidget() const;
    // True: the lasso's inside is deleted; false: only the inside is kept.
    void setDeleteMode(bool deleteInside);
    bool deleteMode() const { return m_deleteMode; }
    bool isDrawing() const { return m_drawing; }
    const std::vector<QPoint>& lasso() const { return m_lasso; }

    // Cuts the bound view's mask with a lasso in widget pixels; the number of cleared voxels
    // (0 also when the view, its mask, camera or volume is missing, or with fewer than two
    // vertices). Records the history step and re-renders; does not remove the scalpel.
    qint64 cut(const std::vector<QPoint>& lasso);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool paintGL(QWidget* widget) override;

private:
    // Takes the scalpel out of the view's draw objects, restores the arrow cursor and deletes
    // it from the event loop.
    void dismiss();

    QPointer<View3DWidget> m_view;
    bool m_deleteMode = true;
    bool m_drawing = false;
    std::vector<QPoint> m_lasso;
};
