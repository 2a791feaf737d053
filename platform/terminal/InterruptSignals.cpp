/*
 * Turns the three stop signals into a stop request without running anything in a signal handler.
 * The constructor ignores SIGPIPE, blocks SIGINT, SIGTERM and SIGHUP in the calling thread, then
 * starts a detached thread that takes them with sigwait. That thread and the object share State
 * through a shared_ptr, so the thread keeps it alive after the object is gone. On the first signal
 * the thread records its number and triggers the stop source. It then waits up to the grace period
 * for a second signal, writes the ended line and calls _exit.
 */
#include "platform/terminal/InterruptSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace terminal {

// received is atomic because the watching thread writes it while other threads read it through
// Received.
struct InterruptSignals::State {
    std::stop_source source;
    std::atomic<int> received{0};
};

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Waits for one of `signals` for at most `limit`; false when none came in time.
bool WaitFor(const sigset_t& signals, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out again on each round, so a wait cut short by EINTR does not
        // restart the whole limit.
        if (left.count() <= 0) return false;
        const timespec timeout{.tv_sec = static_cast<time_t>(left.count() / 1000000000),
                               .tv_nsec = static_cast<long>(left.count() % 1000000000)};
        if (sigtimedwait(&signals, nullptr, &timeout) > 0) return true;
        // Any other failure ends the wait as if no signal came, including the EAGAIN of a timeout.
        if (errno != EINTR) return false;
    }
}

}  // namespace

InterruptSignals::InterruptSignals(std::chrono::milliseconds grace, std::string endedLine)
    : state_(std::make_shared<State>()) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    const sigset_t signals = StopSignals();
    // The block comes before the thread starts, so the new thread inherits the mask that sigwait
    // needs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([state = state_, signals, grace, endedLine = std::move(endedLine)] {
        int signal = 0;
        // sigwait returns an error number rather than setting errno; the loop repeats until a
        // signal is taken.
        while (sigwait(&signals, &signal) != 0) {
        }
        state->received = signal;
        state->source.request_stop();
        // A second signal and a spent grace period end the process the same way.
        WaitFor(signals, grace);
        [[maybe_unused]] const ssize_t written =
            ::write(STDERR_FILENO, endedLine.data(), endedLine.size());
        ::_exit(128 + signal);
    }).detach();
}

std::stop_token InterruptSignals::Token() const { return state_->source.get_token(); }

int InterruptSignals::Received() const { return state_->received; }

}  // namespace terminal
