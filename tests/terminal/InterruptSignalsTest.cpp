// Ctrl-C, SIGTERM and SIGHUP reach the command as a stop request, and SIGPIPE never ends it. Each
// case runs in a fresh child process (death-test style "threadsafe"), because the signals are
// blocked or ignored process-wide.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/terminal/InterruptSignals.h"

namespace {

// Waits until `token` is stopped, without a time limit.
void WaitForStop(std::stop_token token) {
    // The predicate never holds, so the stop_token overload of wait returns only when a stop is
    // requested. Nothing else notifies these local objects.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, token, [] { return false; });
}

class InterruptSignalsTest : public ::testing::Test {
protected:
    // The "threadsafe" style runs each death test in a freshly started copy of the test binary.
    // Each child therefore begins with default signal handling rather than whatever an earlier
    // case left behind.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterruptSignalsTest, TheFirstSignalStopsTheTokenAndTheProcessLivesOn) {
    // Each signal gets its own child. Exit code 7 means the token was stopped and Received named
    // exactly that signal; any other outcome exits with 1.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                terminal::InterruptSignals signals(std::chrono::hours(1), "program: stopped\n");
                ::kill(::getpid(), signal);
                WaitForStop(signals.Token());
                std::_Exit(signals.Received() == signal ? 7 : 1);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

TEST_F(InterruptSignalsTest, ASecondSignalEndsTheProcessAtOnce) {
    // The second SIGINT must end the child with status 130 (128 plus SIGINT's 2) and print the
    // message to stderr. If it did not end the child, pause would wait forever.
    EXPECT_EXIT(
        {
            terminal::InterruptSignals signals(std::chrono::hours(1), "program: stopped\n");
            ::kill(::getpid(), SIGINT);
            WaitForStop(signals.Token());
            ::kill(::getpid(), SIGINT);
            for (;;) ::pause();
        },
        ::testing::ExitedWithCode(130), "stopped");
}

TEST_F(InterruptSignalsTest, ACommandThatDoesNotEndInTimeIsEnded) {
    struct Case {
        int signal;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                terminal::InterruptSignals signals(std::chrono::milliseconds(0),
                                                   "program: stopped\n");
                ::kill(::getpid(), c.signal);
                for (;;) ::pause();
            },
            ::testing::ExitedWithCode(c.status), "stopped");
    }
}

// After SIGPIPE the child must still be running. A write to a pipe whose read end is closed must
// then fail with EPIPE, and no stop may have been requested.
TEST_F(InterruptSignalsTest, SigpipeLeavesTheWriterAnErrorInsteadOfEndingTheProcess) {
    EXPECT_EXIT(
        {
            terminal::InterruptSignals signals(std::chrono::hours(1), "program: stopped\n");
            ::kill(::getpid(), SIGPIPE);
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(1);
            ::close(ends[0]);
            const bool refused = ::write(ends[1], "x", 1) == -1 && errno == EPIPE;
            std::_Exit(refused && !signals.Token().stop_requested() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
