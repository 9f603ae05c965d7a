// Hand-over of an object between threads through a queued Qt call (the mask copy of an
// interpolation run to the worker, the run's result back). The event queue orders the sender's
// writes before the receiver's reads, but Qt is not built with ThreadSanitizer, which therefore
// cannot see that order; builds with the sanitizer are told here. No code in any other build.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

#if defined(__SANITIZE_THREAD__)
#define MASKFORGE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MASKFORGE_TSAN 1
#endif
#endif

#ifdef MASKFORGE_TSAN
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace maskforge {

// The sender calls handOffRelease(object) after its last write to `object` and before queueing
// the call that passes it; the receiver calls handOffAcquire(object) before its first access.
inline void handOffRelease(const void* object)
{
#ifdef MASKFORGE_TSAN
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

inline void handOffAcquire(const void* object)
{
#ifdef MASKFORGE_TSAN
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// Posting a queued call: the copies Qt makes of its arguments (and of a queued functor) are
// read on the receiving thread in the order the queue gives, so the sanitizer leaves the
// accesses made while this object lives untracked.
class QueuedCallPosting
{
public:
#ifdef MASKFORGE_TSAN
    QueuedCallPosting() { __tsan_ignore_thread_begin(); }
    ~QueuedCallPosting() { __tsan_ignore_thread_end(); }
#else
    QueuedCallPosting() = default;
#endif
    QueuedCallPosting(const QueuedCallPosting&) = delete;
    QueuedCallPosting& operator=(const QueuedCallPosting&) = delete;
};

// Runs `deliver(owner)` on the application's thread once it gets there, if the owner still lives
// then. For work done on another thread whose owner lives on the application's thread and may be
// deleted meanwhile: only that thread can tell, so the call goes through the application object,
// which outlives every task, and the owner is looked up there through a weak pointer (the owner
// holds the shared pointer and is its only holder).
template <class Owner, class Deliver>
void deliverWhileAlive(const std::weak_ptr<Owner*>& owner, Deliver deliver)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return; // the program is ending: no one is left to take it
    QMetaObject::invokeMethod(
        application,
        [owner, deliver]() mutable {
            if (const std::shared_ptr<Owner*> alive = owner.lock())
                deliver(**alive);
        },
        Qt::QueuedConnection);
}

} // namespace maskforge
