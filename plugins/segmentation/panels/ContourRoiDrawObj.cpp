/*
 * Lets the user draw a freehand outline with the left button and writes its interior into the
 * editable mask. A press starts the point list, moves extend it, and the release passes it to
 * fillContour, which rasterizes it in widget pixels, maps it to voxels, records the overwritten
 * values and announces the change. Mode 0 fills with 1 and any other mode with 0; a double click
 * discards the outline.
 */
#include "ContourRoiDrawObj.h"

#include "ContourFill.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MprVoxelMap.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstring>

ContourRoiDrawObj::ContourRoiDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

ContourRoiDrawObj::~ContourRoiDrawObj() = default;

void ContourRoiDrawObj::fillContour(const std::vector<QPoint>& points, int value)
{
    if (points.size() < 3 || !view || !maskManager)
        return;
    vtkImageData* image = maskManager->editMaskData();
    if (!maskforge::isMaskImage(image))
        return;
    const MprVoxelMap map = mprVoxelMapOf(view);
    // The fill addresses the mask through the map, so both must describe the same number of
    // voxels.
    if (!map.isValid() || std::size_t(maskforge::maskVoxelCount(image)) != map.voxelCount())
        return;
    std::uint8_t* voxels = maskforge::maskVoxels(image);
    const std::vector<std::uint8_t> raster = rasterizeContour(points, view->width(), view->height());
    // The undo step is what the fill overwrote: the voxels of one plane, never a copy of the mask.
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> oldValues;
    // The raster is in widget pixels, so the view size passed here must be the one it was made
    // with. Modified() tells VTK that the voxels changed and is skipped when the fill wrote
    // nothing.
    if (fillContourIntoMask(map, raster, view->width(), view->height(), voxels, std::uint8_t(value ? 1 : 0),
                            &indices, &oldValues) > 0)
        image->Modified();
    // Recorded before it is announced, as every recorded change: the announcement then says
    // where the fill wrote (the slices read again) and by how many voxels.
    maskManager->pushUndoOverwrites(indices.data(), oldValues.data(), indices.size());
    emit maskManager->maskDataModified(maskManager->editMaskIndex());
}

bool ContourRoiDrawObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    // One-shot: the first press after a double click, with whatever button, is swallowed and
    // starts no outline.
    if (skipNextPress) {
        skipNextPress = false;
        return true;
    }
    if (!enabled || !view || event->button() != Qt::LeftButton)
        return true;
    drawing = true;
    contourPoints.clear();
    if (maskManager)
        maskManager->setInterpolationAxis(interpolationAxisOfPlane(view->GetPlaneMode()));
    contourPoints.push_back(event->position().toPoint());
    return false;
}

bool ContourRoiDrawObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!enabled || !drawing || !view)
        return true;
    contourPoints.push_back(event->position().toPoint());
    updateView();
    return false;
}

bool ContourRoiDrawObj::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    // Tests drawing rather than enabled, so a stroke still ends properly if the tool is disabled
    // midway. After a double click drawing is already false, and the release that follows does
    // nothing.
    if (event->button() != Qt::LeftButton || !drawing)
        return true;
    drawing = false;
    if (contourPoints.size() >= 3) {
        if (maskManager && maskManager->editMaskIndex() >= 0)
            fillContour(contourPoints, mode == 0 ? 1 : 0);
        else
            emit noEditableMaskWarning();
    }
    // Cleared before the repaint, so paintEvent finds no outline to draw. contourFinished follows
    // even when the stroke was too short to fill.
    contourPoints.clear();
    updateView();
    emit contourFinished(view ? view->GetCurSliceNum() : 0);
    return false;
}

bool ContourRoiDrawObj::mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    Q_UNUSED(event);
    if (!enabled)
        return true;
    drawing = false;
    skipNextPress = true;
    contourPoints.clear();
    updateView();
    return true;
}

bool ContourRoiDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    // Two points already give a visible line, although a fill needs three. drawPolygon joins the
    // last point to the first, so the preview appears closed while drawing.
    if (!enabled || contourPoints.size() < 2 || !widget)
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(mode == 0 ? QColor(0, 255, 0) : QColor(255, 0, 0), 2));
    painter.drawPolygon(contourPoints.data(), int(contourPoints.size()));
    return true;
}
