#pragma once

#include <functional>

namespace net {

// Where a transfer stands while its caller waits on it.
enum class TransferPhase {
    Connecting,      // making the connection (name, TCP, TLS), or waiting for a pooled one
    AwaitingAnswer,  // the request is sent; the answer has not begun
};

// While it lives, tells `observer` the phases of every transfer the constructing thread
// drives, on that thread. Observers nest: an inner one hides the outer one until it ends.
// Not copyable; destroy it on the thread that made it.
class ScopedPhaseObserver {
public:
    explicit ScopedPhaseObserver(std::function<void(TransferPhase)> observer);
    ~ScopedPhaseObserver();
    ScopedPhaseObserver(const ScopedPhaseObserver&) = delete;
    ScopedPhaseObserver& operator=(const ScopedPhaseObserver&) = delete;

private:
    std::function<void(TransferPhase)> observer_;
    const std::function<void(TransferPhase)>* outer_;
};

// Tells the calling thread's observer, if any, that one of its transfers is at `phase`.
void ReportTransferPhase(TransferPhase phase);

}  // namespace net
