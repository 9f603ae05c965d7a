/*
 * Turns mouse input on an MPR view into brush strokes on the editable mask and draws the brush
 * ring at the cursor. A press leads to beginStroke, moves to continueStroke and the release to
 * endStroke; the first two paint through paintTo, which writes the voxels, patches the overlay and
 * adds the old values to one record for the whole stroke. endStroke turns that record into the
 * undo step. Positions are kept in image pixels, and the mouse handlers return false for events
 * the stroke has taken.
 */
#include "BrushDrawObj.h"

#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "SegMaskDrawObj.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

BrushDrawObj::BrushDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

BrushDrawObj::~BrushDrawObj() = default;

bool BrushDrawObj::beginStroke(double u, double v)
{
    if (!view || !maskManager)
        return false;
    // Checked before any state changes, so a refused stroke leaves the overlay and the undo record
    // as they were.
    if (maskManager->editMaskIndex() < 0) {
        emit noEditableMaskWarning();
        return false;
    }
    if (maskOverlay)
        maskOverlay->SetDrawingMode(true);
    stroking = true;
    overwritten.clear();
    maskManager->setInterpolationAxis(interpolationAxisOfPlane(view->GetPlaneMode()));
    // The index and image pointer identify the stroke's mask. paintTo and endStroke compare them
    // with the current ones, and the stored pointer is never dereferenced.
    strokeMaskIndex = maskManager->editMaskIndex();
    strokeImage = maskManager->editMaskData();
    if (!std::isfinite(u) || !std::isfinite(v))
        return true;
    lastU = u;
    lastV = v;
    paintTo(u, v, true);
    return true;
}

void BrushDrawObj::continueStroke(double u, double v)
{
    if (!stroking || !maskManager || !std::isfinite(u) || !std::isfinite(v))
        return;
    paintTo(u, v, false);
    // The last position moves on even when paintTo painted nothing, so the next segment starts
    // here and does not bridge the skipped part.
    lastU = u;
    lastV = v;
}

void BrushDrawObj::endStroke()
{
    if (!stroking)
        return;
    stroking = false;
    // Drawing mode ends before the manager is checked, so the overlay leaves it even if the
    // manager has gone during the stroke.
    if (maskOverlay)
        maskOverlay->SetDrawingMode(false);
    if (!maskManager)
        return;
    // The step holds the voxels the stroke changed, recorded as it painted; a stroke whose mask
    // went away or changed grid meanwhile leaves no step.
    vtkImageData* image = maskManager->editMaskData();
    if (image && image == strokeImage && maskManager->editMaskIndex() == strokeMaskIndex &&
        maskforge::isMaskImage(image) && !overwritten.indices.empty())
        maskManager->pushUndoOverwrites(overwritten.indices.data(), overwritten.oldValues.data(),
                                        overwritten.indices.size());
    overwritten.clear();
    strokeImage = nullptr;
    // Sent after the undo step is stored, so listeners already find it there. It is sent even when
    // the stroke changed no voxel.
    emit maskManager->maskDataModified(maskManager->editMaskIndex());
    emit brushStrokeFinished();
}

void BrushDrawObj::paintTo(double u, double v, bool first)
{
    // The plane as the view shows it now: paging or turning the view during a stroke (the
    // wheel with the button held) paints on the shown slice, not on the one the stroke began on.
    if (!view)
        return;
    strokeMap = mprVoxelMapOf(view);
    vtkImageData* image = maskManager->editMaskData();
    // The voxel buffer is written through the view's map, so both must describe the same number of
    // voxels; otherwise the map's indices would not fit the image.
    if (!maskforge::isMaskImage(image) || std::size_t(maskforge::maskVoxelCount(image)) != strokeMap.voxelCount())
        return;
    if (image != strokeImage) // another mask became editable mid-stroke: its voxels are not this stroke's
        return;
    const std::uint8_t value = mode == 0 ? 1 : 0;
    // This list holds the voxels of this call only, for the overlay, while overwritten keeps
    // growing until the stroke ends.
    changed.clear();
    std::uint8_t* voxels = maskforge::maskVoxels(image);
    const int count = first ? paintBrushDab(strokeMap, voxels, u, v, brushSize, value, &changed, &overwritten)
                            : paintBrushSegment(strokeMap, voxels, lastU, lastV, u, v, brushSize, value, &changed,
                                                &overwritten);
    if (count == 0)
        return;
    // The voxels were written through a raw pointer, which VTK cannot notice, so the image has to
    // be marked as changed by hand.
    image->Modified();
    if (SegMaskDrawObj* overlay = maskOverlay) {
        const int index = maskManager->editMaskIndex();
        for (const auto& voxel : changed)
            overlay->IncrementalUpdate(index, voxel[0], voxel[1], voxel[2], value != 0);
        overlay->FlushIncrementalUpdates();
    }
}

bool BrushDrawObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!enabled || !view || !maskManager || event->button() != Qt::LeftButton)
        return true;
    double u = event->position().toPoint().x(), v = event->position().toPoint().y();
    if (!view->MprWindowToImage(u, v))
        u = v = std::nan("");
    if (!beginStroke(u, v))
        return true;
    return !std::isfinite(u);
}

bool BrushDrawObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!enabled || !view)
        return true;
    double u = event->position().x(), v = event->position().y();
    // Only a successful conversion moves the stored cursor; otherwise the ring stays at its last
    // good position.
    if (view->MprWindowToImage(u, v)) {
        cursorU = u;
        cursorV = v;
        cursorKnown = true;
        if (widget)
            widget->update();
    }
    if (!stroking || !maskManager)
        return true;
    continueStroke(cursorU, cursorV);
    return false;
}

bool BrushDrawObj::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!stroking)
        return true;
    // Releasing another button during a stroke is swallowed and the stroke goes on.
    if (event->button() != Qt::LeftButton)
        return false;
    endStroke();
    return false;
}

bool BrushDrawObj::enterEvent(QWidget* widget, QEvent* event)
{
    Q_UNUSED(event);
    hovering = true;
    if (widget)
        widget->update();
    return true;
}

bool BrushDrawObj::leaveEvent(QWidget* widget, QEvent* event)
{
    Q_UNUSED(event);
    hovering = false;
    if (widget)
        widget->update();
    return true;
}

bool BrushDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!enabled || !view || !hovering || !cursorKnown || !widget)
        return true;
    // The radius is in millimetres, so dividing by the pixel spacing gives image pixels: size 3 at
    // 0.5 mm spacing gives 1.5 / 0.5 = 3 pixels. A spacing of almost zero counts as 1 to avoid a
    // huge ring.
    const double r = brushSize * 0.5;
    const double sx = view->GetSlicePixelSpacingX() > 1e-6 ? view->GetSlicePixelSpacingX() : 1.0;
    const double sy = view->GetSlicePixelSpacingY() > 1e-6 ? view->GetSlicePixelSpacingY() : 1.0;
    // The centre and one point on the ring along each image axis are mapped to the window, so the
    // ring follows the zoom and may be an ellipse.
    double cx = cursorU, cy = cursorV, ex = cursorU + r / sx, ey = cursorV, fx = cursorU, fy = cursorV + r / sy;
    if (!view->MprImageToWindow(cx, cy) || !view->MprImageToWindow(ex, ey) || !view->MprImageToWindow(fx, fy))
        return true;
    // At least 2 window pixels each way, so a small brush stays visible when zoomed far out.
    const double rx = std::max(std::fabs(ex - cx), 2.0), ry = std::max(std::fabs(fy - cy), 2.0);
    const QColor colour = mode == 0 ? QColor(0, 255, 0, 180) : QColor(255, 60, 60, 180);
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(cx, cy), rx, ry);
    QPen dashed(colour, 1);
    dashed.setStyle(Qt::DashLine);
    painter.setPen(dashed);
    // The cross arms take 30 % of the radius up to 6 pixels: a radius of 10 gives 3, and from 20
    // on they stop growing.
    const double hx = std::min(0.3 * rx, 6.0), hy = std::min(0.3 * ry, 6.0);
    painter.drawLine(QPointF(cx - hx, cy), QPointF(cx + hx, cy));
    painter.drawLine(QPointF(cx, cy - hy), QPointF(cx, cy + hy));
    return true;
}
