/*
 * Backs the interruptionRequested property with one atomic flag; the setter's release store pairs
 * with the getter's acquire load across threads.
 */
#include "InterruptibleWorker.h"

InterruptibleWorker::InterruptibleWorker(QObject* parent) : QObject(parent) {}

InterruptibleWorker::~InterruptibleWorker() = default;

bool InterruptibleWorker::isInterruptionRequested() const
{
    return interruption.load(std::memory_order_acquire);
}

void InterruptibleWorker::setInterruptionRequested(bool requested)
{
    interruption.store(requested, std::memory_order_release);
}
