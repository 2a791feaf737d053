/*
 * Moves work onto the thread that owns context_, which is the thread that constructed this object.
 * Post gathers work in posted_ under mutex_ and schedules one timer-driven RunPosted for each
 * batch. Run queues a single call that first drains the batch, then runs the work and wakes the
 * waiters on changed_. Close sets closed_ under the same mutex, drops the batch and wakes
 * everyone, and each path checks closed_ before acting.
 */
#include "gui/WindowThreadCall.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace ui {

WindowThreadCall::WindowThreadCall() : context_(std::make_unique<QObject>()) {}

WindowThreadCall::~WindowThreadCall() { Close(); }

void WindowThreadCall::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Posted work that has not run yet is dropped here.
        posted_.clear();
    }
    changed_.notify_all();
}

bool WindowThreadCall::OnWindowThread() const {
    return QThread::currentThread() == context_->thread();
}

void WindowThreadCall::Post(std::function<void()> work) {
    if (OnWindowThread()) {
        // Nothing posted earlier may act after this.
        RunPosted();
        return work();
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        posted_.push_back(std::move(work));
        // Only the first Post of a batch schedules a run; later ones join it.
        if (postedScheduled_) return;
        postedScheduled_ = true;
    }
    // Timers are started on the thread that owns them.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] { QTimer::singleShot(kPostIntervalMs, context_.get(), [this] { RunPosted(); }); },
        Qt::QueuedConnection);
}

void WindowThreadCall::RunPosted() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Reset before the swap, so a Post arriving after this schedules a fresh run.
        postedScheduled_ = false;
        if (closed_) return;
        batch.swap(posted_);
    }
    for (std::function<void()>& work : batch) work();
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
            RunPosted();
            // The work gets mutex_ so it records its result under the lock that isDone is read
            // under.
            work(mutex_);
            changed_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || isDone(); });
    // isDone is checked again: work that finished before Close still reports true.
    return isDone();
}

}  // namespace ui
