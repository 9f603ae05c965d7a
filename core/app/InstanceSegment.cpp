#include "InstanceSegment.h"

#include <QElapsedTimer>
#include <QSharedMemory>
#include <QThread>

namespace InstanceSegment {

void clearAbandoned(const QString& key)
{
    QSharedMemory probe(key);
    if (probe.attach(QSharedMemory::ReadWrite))
        probe.detach();
}

QSharedMemory* acquire(const QString& key)
{
    clearAbandoned(key);
    auto* segment = new QSharedMemory(key);
    if (segment->create(1, QSharedMemory::ReadWrite))
        return segment;
    if (segment->attach(QSharedMemory::ReadWrite)) {
        // A live instance holds it.
        segment->detach();
        delete segment;
        return nullptr;
    }
    // A segment that exists but can be neither created nor reached: one more try afresh.
    delete segment;
    segment = new QSharedMemory(key);
    if (segment->create(1, QSharedMemory::ReadWrite))
        return segment;
    delete segment;
    return nullptr;
}

void release(QSharedMemory*& segment)
{
    if (!segment)
        return;
    if (segment->isAttached())
        segment->detach();
    delete segment;
    segment = nullptr;
}

bool waitUntilFree(const QString& key, int timeoutMs)
{
    QSharedMemory probe(key);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!probe.attach(QSharedMemory::ReadWrite))
            return true;
        // The last detach of a segment whose holder was killed removes it, so the next
        // attempt finds it free.
        probe.detach();
        QThread::msleep(100);
    }
    return false;
}

} // namespace InstanceSegment
