// Painting of the 3D page's MPR views while a volume is handed over: held quiet while they are
// set up and painted in one pass, and the 3D view's first frame held until they have painted.
// Internal to the library.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

class MainView;
class MPRView;
class QWidget;
class View3DWidgetBase;

// Releases a held 3D view once each given view has painted (or after `fallbackMs`), then
// deletes itself: a view shown for the first time paints only with the window's next update,
// which would otherwise also wait for the 3D view's frame.
class ReleaseAfterPaints : public QObject
{
public:
    ReleaseAfterPaints(QPointer<View3DWidgetBase> held, const QList<QWidget*>& views, int fallbackMs, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();

    QPointer<View3DWidgetBase> m_held;
    QSet<QObject*> m_waiting;
    bool m_released = false;
};

// Keeps the three MPR views from painting while they are set up, and then paints them in one
// pass: each synchronous repaint is a window update of its own, with its own flush to the
// screen.
class QuietMprViews
{
public:
    explicit QuietMprViews(MainView* views);
    // Without paintNow the views paint from the event loop.
    ~QuietMprViews() { resume(); }
    QuietMprViews(const QuietMprViews&) = delete;
    QuietMprViews& operator=(const QuietMprViews&) = delete;

    // Lets the views paint again and paints them now: one repaint of their region when they
    // share a parent, else one each.
    void paintNow();

private:
    void resume();

    QList<QPointer<MPRView>> m_views;
};

// Fits each MPR view to its area and paints them (in one pass).
void fitAndPaintMprViews(MainView* views);
// Whether the MPR views painted their picture synchronously in a window on the screen and are
// still fitted to their areas: then a further fit would change nothing.
bool mprViewsPaintedFitted(MainView* views);
