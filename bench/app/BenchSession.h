#pragma once

// What the application's benchmarks share: the real window on the offscreen platform with the
// application bound to it, pointed at a fake service; temporary program folders; songs the fake
// service serves; and the process's CPU time and resident memory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <sys/types.h>

#include <QApplication>

#include "app/Application.h"
#include "gui/MainWindow.h"
#include "tests/app/FakeKaraokeService.h"

namespace appbench {

// The process's QApplication on the offscreen platform, made on first use (on the thread that
// becomes the window's thread).
QApplication& Qt();

// The CPU time of the whole process (every thread: the program's and the fake service's), in
// seconds.
double CpuSeconds();
// The CPU time of the calling thread alone (the window's thread, called there), in seconds.
double ThreadCpuSeconds();
// The ids of the process's threads now.
std::set<pid_t> ThreadIds();
// The CPU time the threads `ids` have used so far, in seconds; one that has ended counts nothing.
double ThreadsCpuSeconds(const std::set<pid_t>& ids);
// Seconds since `since`.
double SecondsSince(std::chrono::steady_clock::time_point since);

// Resident memory from /proc/self/status, in MiB: now (VmRSS) and the high-water mark (VmHWM)
// since the last ResetPeakMemory.
double ResidentMiB();
double PeakResidentMiB();
// Lowers the high-water mark to what is resident now.
void ResetPeakMemory();
// getrusage's ru_maxrss: the high-water mark since the process began (never reset), in MiB.
double LifetimePeakMiB();

// A folder under the system's temporary folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A real .m4a (the tag tests' plain.m4a: media data first, movie box last) grown to `bytes` by
// filler after the audio, so its chunk offsets hold and it takes tags as a downloaded song does.
std::string M4aSong(std::size_t bytes);

// A user of `count` songs "歌<n>" with share ids <prefix><n>, each serving `media`.
fake::User Songs(int count, const std::string& prefix, const std::string& media);

// The main window, shown unless `shown` is false, with an application on it as the program has
// one, in `programFolder` against `service`; the handlers are called as the window's buttons
// call them, and the window's event loop is served until each action ends. Window's thread.
class Session {
public:
    // `config`'s serviceHost and programDirectory are filled in.
    Session(const fake::Service& service, const std::filesystem::path& programFolder,
            app::ApplicationConfig config = {}, bool shown = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void LookUp(const std::string& uid);
    void Walk();
    void Download();
    app::Application& App() { return *app_; }
    // The song list's rows.
    int Rows();
    // The download folder (after a download).
    std::filesystem::path SongFolder() const;

private:
    // Serves the window's event loop (through which the workers reach the window) until no
    // action runs; the action's end wakes the loop.
    void ServeUntilIdle();

    QApplication& qt_ = Qt();  // before the window
    std::filesystem::path programFolder_;
    ui::MainWindow window_;
    std::unique_ptr<app::Application> app_;
};

}  // namespace appbench
