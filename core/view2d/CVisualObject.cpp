/*
 * Passes widget events to two sets of drawable objects and keeps the view's active flag. Each
 * handler runs QWidget's version first, then hands routeToManagers a small call that is tried on
 * the annotation set and, if that returns true, on the draw-object set. The handlers drop the
 * final result, so consuming an event only stops the other set from seeing it. Gaining focus
 * activates the view.
 */
#include "CVisualObject.h"

#include <QCloseEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QWheelEvent>

CVisualObject::CVisualObject(QWidget* parent)
    : QWidget(parent)
{
    m_drawObjManager.SetOwnerWidget(this);
    m_annObjManager.SetOwnerWidget(this);
    setFocusPolicy(Qt::ClickFocus);
}

CVisualObject::~CVisualObject() = default;

void CVisualObject::ViewWiCcChanged(int, int) {}

void CVisualObject::SetLinkWiCcChanged(bool link)
{
    m_linkWiCc = link;
}

bool CVisualObject::IsLinkWiCcChanged()
{
    return m_linkWiCc;
}

void CVisualObject::ResetView() {}

void CVisualObject::SetActived(bool active)
{
    // Repeated focus events stop here, so they neither repaint nor emit the signal again.
    if (active == m_actived)
        return;
    m_actived = active;
    update();
    if (active)
        Q_EMIT EmitWindowActived();
}

bool CVisualObject::IsActived() const
{
    return m_actived;
}

void CVisualObject::SetInteractionType(WindowInteractionType type)
{
    m_interactionType = type;
}

// The set is a member of the view, so callers must not delete it or keep the pointer beyond the
// view's life. Routing also goes through this virtual getter: an override redirects events, and a
// null result skips the set.
DrawObjManager* CVisualObject::GetDrawObjManager()
{
    return &m_drawObjManager;
}

DrawObjManager* CVisualObject::GetAnnObjManager()
{
    return &m_annObjManager;
}

void CVisualObject::mousePressEvent(QMouseEvent* event)
{
    // QWidget's handler ignores mouse events by default, so running it after the managers would
    // undo an accept made by one of their objects.
    QWidget::mousePressEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->mousePressEvent(event); });
}

void CVisualObject::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->mouseReleaseEvent(event); });
}

void CVisualObject::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->mouseDoubleClickEvent(event); });
}

void CVisualObject::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->mouseMoveEvent(event); });
}

void CVisualObject::wheelEvent(QWheelEvent* event)
{
    QWidget::wheelEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->wheelEvent(event); });
}

void CVisualObject::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->keyPressEvent(event); });
}

void CVisualObject::keyReleaseEvent(QKeyEvent* event)
{
    QWidget::keyReleaseEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->keyReleaseEvent(event); });
}

void CVisualObject::focusInEvent(QFocusEvent* event)
{
    // Set before routing, so objects handling the focus event already find the view active.
    SetActived(true);
    QWidget::focusInEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->focusInEvent(event); });
}

// Losing focus leaves the active flag set; it is cleared only through SetActived(false), so the
// view stays active while focus is in a menu or dialog.
void CVisualObject::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->focusOutEvent(event); });
}

void CVisualObject::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->enterEvent(event); });
}

void CVisualObject::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->leaveEvent(event); });
}

// Annotations paint first, so draw objects land on top of them where they overlap. An annotation
// that returned false here would keep the whole draw-object set from painting.
void CVisualObject::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->paintEvent(event); });
}

void CVisualObject::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->moveEvent(event); });
}

void CVisualObject::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->resizeEvent(event); });
}

void CVisualObject::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    routeToManagers([event](DrawObjManager* m) { return m->closeEvent(event); });
}
