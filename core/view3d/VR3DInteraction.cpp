/*
 * Turns mouse drags into pan, zoom and window/level changes, chosen by button and mode. A press
 * sets the button's held flag, restarts its move counter and records m_lastPos; after a short
 * run-up, each move applies the step from m_lastPos and stores the current point there. A release
 * clears the flag and counter. A true result leaves the event to the camera interaction as well.
 */
#include "VR3DInteraction.h"

#include "View3DWidgetBase.h"

#include "foundation/LogManager.h"

#include <QMouseEvent>

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>

VR3DInteraction::VR3DInteraction(QObject* /*parent*/) {}

VR3DInteraction::~VR3DInteraction() = default;

bool VR3DInteraction::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (!event || !m_renderWidget)
        return true;
    switch (event->button()) {
    case Qt::LeftButton: return handleLeftMousePress(event);
    case Qt::RightButton: return handleRightMousePress(event);
    case Qt::MiddleButton: return handleMiddleMousePress(event);
    default: return true;
    }
}

bool VR3DInteraction::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!event || !m_renderWidget)
        return true;
    // Qt reports no button on a move event, hence the held flags. Left wins over right, and right
    // over middle; all three share m_lastPos, so a second press restarts the step from its own
    // point.
    if (m_leftHeld)
        return handleLeftMouseMove(event);
    if (m_rightHeld)
        return handleRightMouseMove(event);
    if (m_middleHeld)
        return handleMiddleMouseMove(event);
    return true;
}

bool VR3DInteraction::mouseReleaseEvent(QWidget*, QMouseEvent* event)
{
    // m_renderWidget isn't tested here, so the held flags are cleared even when it is null.
    if (!event)
        return true;
    switch (event->button()) {
    case Qt::LeftButton: return handleLeftMouseRelease(event);
    case Qt::RightButton: return handleRightMouseRelease(event);
    case Qt::MiddleButton: return handleMiddleMouseRelease(event);
    default: return true;
    }
}

bool VR3DInteraction::handleLeftMousePress(QMouseEvent* event)
{
    m_leftHeld = true;
    m_leftMoveCount = 1;
    m_lastPos = event->position().toPoint();
    return m_leftMode == LeftCamera;
}

bool VR3DInteraction::handleLeftMouseMove(QMouseEvent* event)
{
    const bool toCamera = m_leftMode == LeftCamera;
    // The press sets the count to 1 and the first two moves raise it to 3. m_lastPos still holds
    // the press point, so the third move applies the whole distance so far.
    if (m_leftMoveCount < 3) {
        ++m_leftMoveCount;
        return toCamera;
    }
    const QPoint now = event->position().toPoint();
    switch (m_leftMode) {
    case LeftPan: performPan(m_lastPos, now); break;
    case LeftZoom: performZoom(m_lastPos, now); break;
    case LeftWindow: performWindowLevel(m_lastPos, now); break;
    case LeftCamera: break;
    }
    m_lastPos = now;
    Q_EMIT leftMousePressedAndMoved();
    // Mode 0 leaves the drag to the camera interaction, which rotates the volume.
    return toCamera;
}

bool VR3DInteraction::handleLeftMouseRelease(QMouseEvent*)
{
    m_leftHeld = false;
    m_leftMoveCount = 0;
    return true;
}

bool VR3DInteraction::handleRightMousePress(QMouseEvent* event)
{
    m_rightHeld = true;
    m_rightMoveCount = 1;
    m_lastPos = event->position().toPoint();
    return true;
}

bool VR3DInteraction::handleRightMouseMove(QMouseEvent* event)
{
    // Same run-up as the left button, but each path returns false, even in RightNone, which still
    // emits the signal.
    if (m_rightMoveCount < 3) {
        ++m_rightMoveCount;
        return false;
    }
    const QPoint now = event->position().toPoint();
    switch (m_rightMode) {
    case RightWindow: performWindowLevel(m_lastPos, now); break;
    case RightZoom: performZoom(m_lastPos, now); break;
    case RightPan: performPan(m_lastPos, now); break;
    case RightNone: break;
    }
    m_lastPos = now;
    Q_EMIT rightMousePressedAndMoved();
    return false;
}

bool VR3DInteraction::handleRightMouseRelease(QMouseEvent*)
{
    m_rightHeld = false;
    m_rightMoveCount = 0;
    return true;
}

bool VR3DInteraction::handleMiddleMousePress(QMouseEvent* event)
{
    m_middleHeld = true;
    m_middleMoveCount = 1;
    m_lastPos = event->position().toPoint();
    return false;
}

bool VR3DInteraction::handleMiddleMouseMove(QMouseEvent* event)
{
    // Just one move is skipped here; the second is already measured from the press point.
    if (m_middleMoveCount == 1) {
        m_middleMoveCount = 2;
        return false;
    }
    const QPoint now = event->position().toPoint();
    if (m_middleMode == MiddlePan)
        performPan(m_lastPos, now);
    m_lastPos = now;
    Q_EMIT midMousePressedAndMoved();
    return false;
}

bool VR3DInteraction::handleMiddleMouseRelease(QMouseEvent*)
{
    m_middleHeld = false;
    m_middleMoveCount = 0;
    return true;
}

void VR3DInteraction::performPan(const QPoint& last, const QPoint& now)
{
    vtkRenderer* renderer = m_renderWidget ? m_renderWidget->GetRenderer() : nullptr;
    vtkCamera* camera = renderer ? renderer->GetActiveCamera() : nullptr;
    if (!camera)
        return;
    LogManager::instance()->log(LogManager::Debug,
                                QStringLiteral("[VR3DInteraction::performPan] Pan operation - Projection:")
                                    + (camera->GetParallelProjection() ? QStringLiteral("Orthographic")
                                                                       : QStringLiteral("Perspective")),
                                false);
    double focal[3];
    // The focal point is projected to get its display depth: a pixel alone stands for a whole line
    // in the scene, and the depth picks the point on it.
    camera->GetFocalPoint(focal);
    renderer->SetWorldPoint(focal[0], focal[1], focal[2], 1.0);
    renderer->WorldToDisplay();
    double display[3];
    renderer->GetDisplayPoint(display);

    auto toWorld = [renderer](double x, double y, double z, double out[3]) {
        renderer->SetDisplayPoint(x, y, z);
        renderer->DisplayToWorld();
        double world[4];
        renderer->GetWorldPoint(world);
        // World points come back homogeneous and need dividing by w; a zero w counts as 1 to avoid
        // a division by zero.
        const double w = world[3] != 0.0 ? world[3] : 1.0;
        for (int i = 0; i < 3; ++i)
            out[i] = world[i] / w;
    };
    const double dx = double(float(now.x() - last.x()) * m_panSensitivity);
    const double dy = double(float(now.y() - last.y()) * m_panSensitivity);
    double shifted[3];
    double original[3];
    // dy is subtracted because widget y grows downwards and display y upwards. Without a drag both
    // conversions get the same input, so the motion is exactly zero.
    toWorld(display[0] + dx, display[1] - dy, display[2], shifted);
    toWorld(display[0], display[1], display[2], original);
    const double motion[3] = {original[0] - shifted[0], original[1] - shifted[1], original[2] - shifted[2]};
    double position[3];
    camera->GetPosition(position);
    // Focal point and position move by the same vector, which keeps the viewing direction and
    // distance.
    camera->SetFocalPoint(focal[0] + motion[0], focal[1] + motion[1], focal[2] + motion[2]);
    camera->SetPosition(position[0] + motion[0], position[1] + motion[1], position[2] + motion[2]);
    m_renderWidget->updateVTK();
}

void VR3DInteraction::performZoom(const QPoint& last, const QPoint& now)
{
    vtkRenderer* renderer = m_renderWidget ? m_renderWidget->GetRenderer() : nullptr;
    vtkCamera* camera = renderer ? renderer->GetActiveCamera() : nullptr;
    if (!camera)
        return;
    const double w = m_renderWidget->width();
    const double h = m_renderWidget->height();
    const double diagonal = std::sqrt(w * w + h * h);
    if (!(diagonal > 0.0))
        return;
    // An 800 × 600 widget has a diagonal of 1000, so at sensitivity 1 dragging up 100 pixels gives
    // 100 / 1000 · 3 + 1 = 1.3.
    double k = double(last.y() - now.y()) / diagonal * 3.0 * m_zoomSensitivity + 1.0;
    // A long downward step would give a factor of zero or below (a flipped or infinite scale).
    k = std::max(k, kMinimumZoomFactor);
    if (camera->GetParallelProjection()) {
        // Dolly doesn't change the image size in a parallel projection, so the scale is divided
        // instead; a factor above 1 enlarges in both branches.
        camera->SetParallelScale(camera->GetParallelScale() / k);
    } else {
        camera->Dolly(k);
        // Dolly changes the camera's distance, so the near and far planes are fitted again;
        // otherwise they could cut into the volume.
        renderer->ResetCameraClippingRange();
    }
    m_renderWidget->updateVTK();
}

void VR3DInteraction::performWindowLevel(const QPoint& last, const QPoint& now)
{
    if (!m_renderWidget || m_renderWidget->width() <= 0 || m_renderWidget->height() <= 0)
        return;
    // At sensitivity 1, 50 pixels down in a view 500 high gives 0.1 and passes 54.
    const double v = double(now.y() - last.y()) / m_renderWidget->height();
    if (std::fabs(v) > 0.0001)
        m_renderWidget->MoveTransferFunctionCenter(v * 540.0 * m_windowSensitivity);
    // At sensitivity 1, 20 pixels right in a view 400 wide gives 0.05 and passes 1 − 0.48 = 0.52.
    const double u = double(now.x() - last.x()) / m_renderWidget->width();
    if (std::fabs(u) > 0.0001)
        m_renderWidget->MoveTransferFunctionWidth(1.0 - u * 9.6 * m_windowSensitivity);
    m_renderWidget->updateVTK();
}
