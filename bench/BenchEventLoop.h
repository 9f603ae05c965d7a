// The GUI benchmarks' wait: the application's event loop run until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace benchloop {

// Runs the event loop until `done`, for at most `limitMs`, sleeping while there is nothing to do
// (as the application's own loop does; a polling loop would take a core from the work waited for).
template <typename Done> bool runEventsUntil(Done done, int limitMs)
{
    QTimer tick;
    tick.start(20);
    QElapsedTimer patience;
    patience.start();
    while (!done() && patience.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace benchloop
