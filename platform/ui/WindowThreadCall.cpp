/*
 * Runs work on the thread that owns the QObject context, which is the thread that constructed this
 * object, by queuing lambdas to it. Other threads can either post work or wait for its result.
 * mutex_ and changed_ guard closed_ and are shared with the queued lambdas. Once Close runs,
 * queued lambdas do nothing and waiting callers are released.
 */
#include "platform/ui/WindowThreadCall.h"

#include <QMetaObject>
#include <QThread>

namespace ui {

WindowThreadCall::WindowThreadCall() : context_(std::make_unique<QObject>()) {}

WindowThreadCall::~WindowThreadCall() { Close(); }

void WindowThreadCall::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool WindowThreadCall::OnWindowThread() const {
    return QThread::currentThread() == context_->thread();
}

void WindowThreadCall::Post(std::function<void()> work) {
    // Called from the window thread itself, the work runs at once instead of being queued.
    if (OnWindowThread()) return work();
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    QMetaObject::invokeMethod(
        context_.get(),
        [this, work = std::move(work)] {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
            }
            work();
        },
        Qt::QueuedConnection);
}

bool WindowThreadCall::Run(std::function<void(std::mutex&)> work, std::function<bool()> isDone) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
    }
    QMetaObject::invokeMethod(
        context_.get(),
        [this, work = std::move(work)]() mutable {
            {
                // The caller has been released with its fallback: acting now would do what
                // nobody waits for any more.
                std::lock_guard lock(mutex_);
                if (closed_) return;
            }
            // work gets mutex_ so it can update what isDone reads under that same lock before the
            // waiter is notified.
            work(mutex_);
            changed_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // The wait ends when isDone reports the work finished or when Close releases it, whichever
    // comes first.
    changed_.wait(lock, [&] { return closed_ || isDone(); });
    // After a Close the result still tells whether the work had finished before it.
    return isDone();
}

}  // namespace ui
