// InterruptibleWorker: a worker object whose "interruptionRequested" property may be set from
// one thread while a load polls it on another.
//
// The folder loaders and the ZIP extraction read the property "interruptionRequested" of the
// controller they were given (true = stop). A dynamic property of a plain QObject is not safe to
// set while another thread reads it; this class declares the property itself, backed by an
// atomic flag, so setProperty("interruptionRequested", true) from the GUI thread and the reads
// on the worker thread never race. Load workers derive from it (or use it as the controller).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QObject>

#include <atomic>

class ZEROVACORE_EXPORT InterruptibleWorker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool interruptionRequested READ isInterruptionRequested WRITE setInterruptionRequested)
public:
    explicit InterruptibleWorker(QObject* parent = nullptr);
    ~InterruptibleWorker() override;

    bool isInterruptionRequested() const;
    // May be called from any thread.
    void setInterruptionRequested(bool requested);

private:
    std::atomic<bool> interruption{false};
};
