#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

namespace terminal {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) as a stop request, with no work in a
// signal handler: the constructor blocks the three signals in the calling thread, and so in
// every thread started after it (they inherit the mask), and a thread of its own takes them with
// sigwait.
//
// The first signal triggers Token(). A second one, or the program not ending within `grace`
// after the first, ends the process at once with 128 + the first signal's number (130, 143,
// 129), after writing `endedLine` (a whole line, its "\n" included) on standard error.
//
// SIGPIPE is ignored for the whole process: a write to a closed pipe or socket (standard output
// read by a program that has ended, say) fails with EPIPE for the writer to handle, instead of
// ending the process in the middle of a download.
//
// Construct it first thing in main, before any other thread starts; one per process. The
// watching thread lives until the process ends.
class InterruptSignals {
public:
    InterruptSignals(std::chrono::milliseconds grace, std::string endedLine);
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    std::stop_token Token() const;
    // The first signal taken; 0 while none.
    int Received() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the watching thread
};

}  // namespace terminal
