/*
 * Backs the benchmarks' shared helpers: CPU time and memory read from getrusage and /proc,
 * temporary folders, fake users, and a real main window with an Application bound to it. A Session
 * puts the fake service's host and the program folder into the config before the Application is
 * made, then gives the window the application's songs. Each action calls the application's handler
 * and then serves the Qt event loop until the application is idle. Qt() must run first, on the
 * window's thread; Session's qt_ member calls it before the window is built.
 */
#include "bench/app/BenchSession.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/resource.h>
#include <QCoreApplication>
#include <QMetaObject>

#include "bench/support/GrownSong.h"
#include "platform/codepage/CodePage.h"

namespace fs = std::filesystem;

namespace appbench {
namespace {

// A "VmXXX:" line of /proc/self/status, in MiB.
double StatusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The key must start the line; the value is read from character 6 on, the length of
        // "VmRSS:" and "VmHWM:", and is in kB, so "VmRSS:   204800 kB" gives 200. No match or no
        // file gives 0.
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

double UsageSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    // User plus system time, with seconds and microseconds summed apart: 1 s 600000 µs user and 0
    // s 500000 µs system give 2.1.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

QApplication& Qt() {
    // These are static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "app_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        // Set before the QApplication is made, since Qt picks its platform when it is constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

double CpuSeconds() { return UsageSeconds(RUSAGE_SELF); }
double ThreadCpuSeconds() { return UsageSeconds(RUSAGE_THREAD); }

std::set<pid_t> ThreadIds() {
    std::set<pid_t> ids;
    std::error_code error;
    // With the error_code overload, an unreadable folder gives an empty set instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
        ids.insert(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
    }
    return ids;
}

double ThreadsCpuSeconds(const std::set<pid_t>& ids) {
    double seconds = 0;
    for (const pid_t id : ids) {
        // The first field is the time the thread has run, in nanoseconds.
        std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/schedstat");
        double nanoseconds = 0;
        // A thread that has ended has no file to read, so the read fails and it adds nothing.
        if (stat >> nanoseconds) seconds += nanoseconds / 1e9;
    }
    return seconds;
}

double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ResidentMiB() { return StatusMiB("VmRSS:"); }
double PeakResidentMiB() { return StatusMiB("VmHWM:"); }
// Writing 5 to clear_refs tells the kernel to lower VmHWM to the current resident size.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double LifetimePeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB.
    return usage.ru_maxrss / 1024.0;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "app-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so path_ takes the folder's real name; a failure
    // aborts the process.
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() { fs::remove_all(path_); }

std::string M4aSong(std::size_t bytes) {
    std::ifstream in(fs::path(KARAOKE_TAG_FIXTURES) / "plain.m4a", std::ios::binary);
    return benchsupport::GrownSong(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

fake::User Songs(int count, const std::string& prefix, const std::string& media) {
    fake::User user{.nickname = codepage::GbkFromUtf8("基准")};
    for (int n = 1; n <= count; ++n) {
        user.songs.push_back(fake::Song{.title = codepage::GbkFromUtf8("歌" + std::to_string(n)),
                                        .shareId = prefix + std::to_string(n),
                                        .media = media});
    }
    return user;
}

Session::Session(const fake::Service& service, const fs::path& programFolder,
                 app::ApplicationConfig config, bool shown)
    : programFolder_(programFolder) {
    // Whatever the application would present as a message is dropped.
    window_.Ops().SetMessagePresenter([](const Text&) {});
    if (shown) window_.show();
    config.serviceHost = service.Host();
    config.programDirectory = programFolder_;
    app_ = std::make_unique<app::Application>(window_.Ops(), std::move(config));
    window_.SetHandlers({.songs = app_->Songs()});
    QCoreApplication::processEvents();
}

Session::~Session() {
    // The window closes and the application shuts down before app_ is destroyed, ahead of the
    // window member it holds the operations of.
    window_.Ops().Close();
    app_->Shutdown();
    app_.reset();
}

void Session::LookUp(const std::string& uid) {
    window_.Ops().SetEditText("编辑框1_uid", Text(uid));
    app_->OnQueryUserClicked();
    ServeUntilIdle();
}

void Session::Walk() {
    app_->OnParseSongsClicked();
    ServeUntilIdle();
}

void Session::Download() {
    app_->OnDownloadSongsClicked();
    ServeUntilIdle();
}

int Session::Rows() { return window_.Ops().RowCount("超级列表框1"); }

fs::path Session::SongFolder() const { return programFolder_ / "K歌歌曲"; }

void Session::ServeUntilIdle() {
    // The loop sleeps until an event comes: the action's end sends one, so it is noticed at once
    // and no polling timer adds its wake-ups to the window's thread.
    std::jthread waker([this] {
        app_->WaitUntilIdle();
        // The empty functor queued to qt_ posts an event, so the WaitForMoreEvents call below
        // returns once the action ends; the jthread joins at the end of the scope.
        QMetaObject::invokeMethod(
            &qt_, [] {}, Qt::QueuedConnection);
    });
    while (app_->IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One last pass serves the events posted just before the application went idle.
    QCoreApplication::processEvents();
}

}  // namespace appbench
