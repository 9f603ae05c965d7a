/*
 * Two cooperating pieces control when views paint: one object counts first paints through an event
 * filter and then lifts the hold on a 3D view, the other switches off updates on the MPR views and
 * repaints them together. Both keep guarded pointers to the views they act on later, so a view
 * destroyed in between is skipped.
 */
#include "MprViewPainting.h"

#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidgetBase.h"

#include <QEvent>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <utility>

ReleaseAfterPaints::ReleaseAfterPaints(QPointer<View3DWidgetBase> held, const QList<QWidget*>& views, int fallbackMs,
                                       QObject* parent)
    : QObject(parent), m_held(std::move(held))
{
    for (QWidget* view : views) {
        // A hidden view gets no paint event, so waiting for it would delay the release until the
        // fallback timer.
        if (view && view->isVisible()) {
            m_waiting.insert(view);
            view->installEventFilter(this);
        }
    }
    QTimer::singleShot(fallbackMs, this, [this] { release(); });
    if (m_waiting.isEmpty())
        QTimer::singleShot(0, this, [this] { release(); });
}

bool ReleaseAfterPaints::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the view handles its paint, so the release is queued behind it. A
    // second paint of the same view finds nothing to remove and queues nothing.
    if (event->type() == QEvent::Paint && m_waiting.remove(watched) && m_waiting.isEmpty())
        QTimer::singleShot(0, this, [this] { release(); });
    return false;
}

void ReleaseAfterPaints::release()
{
    // The fallback timer and a queued release can both fire before the deferred deletion happens.
    if (m_released)
        return;
    m_released = true;
    if (m_held)
        m_held->SetRendersHeld(false);
    deleteLater();
}

QuietMprViews::QuietMprViews(MainView* views)
{
    for (int i = 0; views && i < 3; ++i) {
        MPRView* view = views->GetMPRView(i);
        // Views whose updates are already off are left out, so resume() does not switch on what
        // other code switched off.
        if (view && view->updatesEnabled()) {
            view->setUpdatesEnabled(false);
            m_views << view;
        }
    }
}

void QuietMprViews::paintNow()
{
    // The copy is needed because resume() empties m_views.
    const QList<QPointer<MPRView>> views = m_views;
    resume();
    QWidget* parent = nullptr;
    QRegion region;
    bool shared = true;
    for (const QPointer<MPRView>& view : views) {
        if (!view || !view->isVisible())
            continue;
        if (!parent)
            parent = view->parentWidget();
        shared = shared && view->parentWidget() == parent;
        region += view->geometry();
    }
    if (parent && shared) {
        parent->repaint(region);
        return;
    }
    for (const QPointer<MPRView>& view : views) {
        if (view)
            view->repaint();
    }
}

void QuietMprViews::resume()
{
    for (const QPointer<MPRView>& view : std::as_const(m_views)) {
        if (view)
            view->setUpdatesEnabled(true);
    }
    m_views.clear();
}

void fitAndPaintMprViews(MainView* views)
{
    QuietMprViews quiet(views);
    for (int i = 0; views && i < 3; ++i) {
        if (MPRView* view = views->GetMPRView(i))
            view->FitWindow();
    }
    quiet.paintNow();
}

bool mprViewsPaintedFitted(MainView* views)
{
    for (int i = 0; i < 3; ++i) {
        MPRView* view = views->GetMPRView(i);
        if (!view || !view->isVisible())
            continue;
        const QWindow* window = view->window()->windowHandle();
        if (!window || !window->isExposed() || !view->IsFittedToWindow())
            return false;
    }
    return true;
}
