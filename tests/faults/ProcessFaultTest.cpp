// The built command line as a child process, meeting what befalls a process rather than a
// request: a disk that fills during a download or at the record's save, SIGINT, SIGTERM and
// SIGHUP during a download, SIGPIPE, sent or met at a closed standard output, and other
// downloads into the same folder at the same time.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/DownloadRecord.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/FolderLock.h"
#include "tests/faults/FaultFixture.h"

extern char** environ;

namespace faulttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How a child process ended.
struct Ended {
    bool exited = false;  // by exit (status), else by a signal (signal)
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// The built karaoke-downloader-cli as a child process in `directory`, its standard output and
// error read into strings. Its signals start as a fresh process's would (none blocked, none
// ignored), whatever the test program's are.
class CliProcess {
public:
    struct Options {
        // The largest file the process may write (RLIMIT_FSIZE), with SIGXFSZ ignored so a write
        // beyond it fails with EFBIG instead of ending the process.
        std::optional<rlim_t> fileSizeLimit;
        // Standard output a pipe whose reading end is closed before the program starts.
        bool outputClosed = false;
    };

    CliProcess(const std::vector<std::string>& args, const fs::path& directory, Options options) {
        std::vector<std::string> argv = {KARAOKE_CLI_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        const std::string folder = directory.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
            if (options.fileSizeLimit) {
                const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);
            }
            const int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (::chdir(folder.c_str()) == 0) ::execve(pointers[0], pointers.data(), environ);
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        if (options.outputClosed) {
            ::close(out[0]);
            out[0] = -1;
        }
        reader_ = std::thread([this, out = out[0], err = err[0]] { Drain(out, err); });
    }

    ~CliProcess() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    bool Started() const { return pid_ > 0; }
    // Whether standard error has held `text` so far.
    bool ErrHas(const std::string& text) {
        std::lock_guard lock(mutex_);
        return result_.err.find(text) != std::string::npos;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    bool Running() {
        if (ended_) return false;
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == 0) return true;
        Record(got == pid_ ? status : 0);
        return false;
    }

    // Waits for the process to end, at most `guard` (then it is killed, and the result says
    // it was ended by SIGKILL).
    Ended Wait(std::chrono::milliseconds guard) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (Running()) {
            ADD_FAILURE() << "the program was still running after " << guard.count() << " ms";
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            Record(status);
        }
        reader_.join();
        return result_;
    }

private:
    void Record(int status) {
        ended_ = true;
        result_.exited = WIFEXITED(status);
        result_.status = result_.exited ? WEXITSTATUS(status) : -1;
        result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    // Reads both pipes to their ends.
    void Drain(int out, int err) {
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        std::string* into[2] = {&result_.out, &result_.err};
        char buffer[4096];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (::poll(fds, 2, 100) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    std::lock_guard lock(mutex_);
                    into[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    std::mutex mutex_;  // guards result_'s output while the reader runs
    Ended result_;
    std::thread reader_;
};

const std::string kWaiting = "另一个下载正在使用此目录，等待中…";

class ProcessFaultTest : public FaultFixture {
protected:
    void SetUp() override {
        FaultFixture::SetUp();
        static int serial = 0;
        ++serial;
        char uid[17];
        std::snprintf(uid, sizeof uid, "%016x", 0xfb000 + serial);
        uid_ = uid;
        prefix_ = "q" + std::to_string(serial) + "n";
    }

    // Two songs: "先到", small, and "大", `bytes` generated bytes that stall after their first
    // piece when `stall`.
    void AddUser(std::uint64_t bytes, bool stall) {
        fake::User user{.nickname = "进程"_gbk};
        user.songs = {
            fake::Song{.title = "先到"_gbk, .shareId = prefix_ + "1", .media = "first song"},
            fake::Song{.title = "大"_gbk,
                       .shareId = prefix_ + "2",
                       .generatedMediaBytes = bytes,
                       .stall = stall},
        };
        Service().AddUser(uid_, std::move(user));
    }

    std::vector<std::string> Args(std::vector<std::string> args) const {
        for (const std::string& option : ServiceOptions()) args.push_back(option);
        return args;
    }

    fs::path Folder() const { return currentDirectory_ / "K歌歌曲"; }
    std::string Partial() const { return "." + prefix_ + "2.m4a.part"; }

    // Waits until the first song is in place and the second song's kept partial file has bytes
    // (its download is under way); false when that does not come within a generous time.
    bool WaitForPartialBytes(CliProcess& process) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && process.Running()) {
            std::error_code error;
            const bool secondStarted = fs::file_size(Folder() / Partial(), error) > 0 && !error;
            if (secondStarted && fs::exists(Folder() / "先到1.m4a", error)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Only the first song under a song's name; hidden, only the record and the second song's
    // kept partial file.
    void ExpectOnlyTheFirstSong() const {
        EXPECT_EQ(VisibleFiles(Folder()),
                  (std::map<std::string, std::string>{{"先到1.m4a", "first song"}}));
        for (const std::string& name : HiddenFiles(Folder())) {
            EXPECT_TRUE(name == ".karaoke-downloads.json" || name == ".karaoke-downloads.lock" ||
                        name == Partial() || name == Partial() + ".meta")
                << name;
        }
    }

    std::string uid_;
    std::string prefix_;
};

TEST_F(ProcessFaultTest, ADiskThatFillsFailsTheSongAndNothingElse) {
    AddUser(4'000'000, false);
    CliProcess process(Args({"download", uid_, "--no-tags", "-j1"}), currentDirectory_,
                       {.fileSizeLimit = 1'000'000});
    ASSERT_TRUE(process.Started());
    const Ended ended = process.Wait(60s);
    SCOPED_TRACE("standard error:\n" + ended.err);
    EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal;
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("[2/2] 大  下载失败：文件无法写入"), std::string::npos);
    EXPECT_NE(ended.out.find("下载结束：完成 1 首，已有 0 首，失败 1 首"), std::string::npos)
        << ended.out;
    ExpectOnlyTheFirstSong();
}

TEST_F(ProcessFaultTest, ASignalDuringADownloadStopsItCleanlyWithItsOwnStatus) {
    struct Case {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    AddUser(50'000'000, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        fs::remove_all(Folder());
        CliProcess process(Args({"download", uid_, "--no-tags"}), currentDirectory_, {});
        ASSERT_TRUE(process.Started());
        ASSERT_TRUE(WaitForPartialBytes(process)) << "the second song never started";
        process.Signal(c.signal);
        const Ended ended = process.Wait(10s);
        EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal;
        EXPECT_EQ(ended.status, c.status);
        EXPECT_EQ(ended.out, "") << "no summary for a stopped run";
        // What was done (the first song may be still ending) comes before the last line.
        EXPECT_NE(ended.err.find("\n已停止：完成 "), std::string::npos) << ended.err;
        EXPECT_TRUE(ended.err.ends_with("失败 0 首\nkaraoke-downloader-cli: 已中断\n")) << ended.err;
        ExpectOnlyTheFirstSong();
    }
}

TEST_F(ProcessFaultTest, SigpipeNeverEndsTheProgram) {
    AddUser(50'000'000, true);
    CliProcess process(Args({"download", uid_, "--no-tags"}), currentDirectory_, {});
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(WaitForPartialBytes(process));
    process.Signal(SIGPIPE);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(process.Running()) << "SIGPIPE ended the download";
    process.Signal(SIGTERM);
    const Ended ended = process.Wait(10s);
    EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal;
    EXPECT_EQ(ended.status, 143);
    ExpectOnlyTheFirstSong();
}

TEST_F(ProcessFaultTest, AClosedStandardOutputFailsTheRunAfterTheWorkIsDone) {
    AddUser(100'000, false);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool downloads;
    } cases[] = {
        {"list", {"list", uid_}, false},
        {"download", {"download", uid_, "--no-tags"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Folder());
        CliProcess process(Args(c.args), currentDirectory_, {.outputClosed = true});
        ASSERT_TRUE(process.Started());
        const Ended ended = process.Wait(30s);
        EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal;
        EXPECT_EQ(ended.status, 1);
        EXPECT_NE(ended.err.find("karaoke-downloader-cli: 结果无法写入标准输出\n"),
                  std::string::npos)
            << ended.err;
        if (c.downloads) {
            std::string second(100'000, '\0');
            for (std::size_t i = 0; i < second.size(); ++i) second[i] = fake::GeneratedByte(i);
            EXPECT_EQ(VisibleFiles(Folder()),
                      (std::map<std::string, std::string>{{"先到1.m4a", "first song"},
                                                          {"大1.m4a", second}}));
        }
    }
}

// Three downloads into one folder at once, two of one user and one of another, started while
// a fourth holds the folder: each says it waits, they then take turns, and every song ends in the
// folder once, under its own name, and in the record.
TEST_F(ProcessFaultTest, DownloadsIntoOneFolderAtOnceTakeTurnsAndLoseNoSong) {
    const std::string other = "1" + uid_.substr(1);
    std::map<std::string, std::string> expected;
    const auto songsOf = [&](const std::string& uid, const std::string& title) {
        fake::User user{.nickname = Text("x")};
        for (int n = 1; n <= 6; ++n) {
            const std::string id = prefix_ + title + std::to_string(n);
            user.songs.push_back(
                {.title = Text(title + std::to_string(n)), .shareId = id, .media = id + " media"});
            expected[title + std::to_string(n) + "1.m4a"] = id + " media";
        }
        Service().AddUser(uid, std::move(user));
    };
    songsOf(uid_, "a");
    songsOf(other, "b");
    fs::create_directories(Folder());
    std::optional<files::FolderLock> holder =
        files::FolderLock::Acquire(Folder() / backup::kFolderLockName, {});
    ASSERT_TRUE(holder->held());

    CliProcess runs[] = {
        {Args({"download", uid_, "--no-tags"}), currentDirectory_, {}},
        {Args({"download", other, "--no-tags"}), currentDirectory_, {}},
        {Args({"download", uid_, "--no-tags"}), currentDirectory_, {}},
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (CliProcess& run : runs) {
        while (!run.ErrHas(kWaiting) && run.Running() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(run.ErrHas(kWaiting));
    }
    EXPECT_TRUE(VisibleFiles(Folder()).empty()) << "a song was written while the folder was held";
    holder.reset();

    int fetched = 0;
    int found = 0;
    for (CliProcess& run : runs) {
        const Ended ended = run.Wait(60s);
        SCOPED_TRACE("standard error:\n" + ended.err);
        EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal;
        EXPECT_EQ(ended.status, 0);
        fetched += ended.out.find("下载结束：完成 6 首，已有 0 首，失败 0 首") != std::string::npos;
        found += ended.out.find("下载结束：完成 0 首，已有 6 首，失败 0 首") != std::string::npos;
    }
    // Of the same user's two, the second to run finds every song there.
    EXPECT_EQ(fetched, 2);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(VisibleFiles(Folder()), expected);
    const backup::DownloadRecord record = backup::DownloadRecord::Load(Folder());
    EXPECT_EQ(record.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const std::optional<backup::DownloadRecord::Entry> owner = record.OwnerOf(name);
        EXPECT_TRUE(owner && record.PresenceOf(*owner) == backup::DownloadRecord::Presence::Whole)
            << name;
    }
}

TEST_F(ProcessFaultTest, AnInterruptEndsTheWaitForTheFolder) {
    AddUser(1000, false);
    fs::create_directories(Folder());
    const files::FolderLock other =
        files::FolderLock::Acquire(Folder() / backup::kFolderLockName, {});
    ASSERT_TRUE(other.held());
    const int before = Service().MediaRequests();
    CliProcess process(Args({"download", uid_, "--no-tags"}), currentDirectory_, {});
    ASSERT_TRUE(process.Started());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!process.ErrHas(kWaiting) && process.Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(process.ErrHas(kWaiting));
    process.Signal(SIGINT);
    const Ended ended = process.Wait(10s);
    EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal;
    EXPECT_EQ(ended.status, 130);
    EXPECT_EQ(Service().MediaRequests(), before);
    EXPECT_TRUE(VisibleFiles(Folder()).empty());
    EXPECT_EQ(HiddenFiles(Folder()), std::set<std::string>{".karaoke-downloads.lock"});
}

// A record that cannot be written fails the run, and the songs that could not be recorded,
// tagged and so of another size than the server's, are taken back by the next run.
TEST_F(ProcessFaultTest, ARecordTheDiskCannotTakeFailsTheRunAndTheNextRunAdoptsItsSongs) {
    std::ifstream in(fs::path(KARAOKE_TAG_FIXTURES) / "plain.m4a", std::ios::binary);
    const std::string mp4(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(mp4.empty());
    Service().AddUser(
        uid_, fake::User{.nickname = "进程"_gbk,
                         .songs = {{.title = Text("x"), .shareId = prefix_ + "1", .media = mp4},
                                   {.title = Text("y"), .shareId = prefix_ + "2", .media = mp4}}});
    // A record of many songs from before, larger than a file may grow: the songs still fit.
    constexpr rlim_t kLimit = 64 * 1024;
    fs::create_directories(Folder());
    {
        backup::DownloadRecord earlier(Folder());
        for (int n = 0; n < 2000; ++n) {
            const std::string id = "earlier" + std::to_string(n);
            ASSERT_TRUE(earlier.Put({.shareId = id, .fileName = id + ".m4a", .size = 1}));
        }
        ASSERT_TRUE(earlier.Save());
    }
    ASSERT_GT(fs::file_size(Folder() / backup::kDownloadRecordName), kLimit);

    CliProcess full(Args({"download", uid_}), currentDirectory_, {.fileSizeLimit = kLimit});
    ASSERT_TRUE(full.Started());
    const Ended failed = full.Wait(60s);
    {
        SCOPED_TRACE("standard error:\n" + failed.err);
        EXPECT_TRUE(failed.exited) << "ended by signal " << failed.signal;
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.out.find("下载结束：完成 2 首，已有 0 首，失败 0 首；下载记录无法保存："
                                  "文件超过大小限制"),
                  std::string::npos)
            << failed.out;
    }
    const std::map<std::string, std::string> songs = VisibleFiles(Folder());
    ASSERT_EQ(songs.size(), 2u);
    for (const auto& [name, bytes] : songs) EXPECT_NE(bytes.size(), mp4.size()) << "not tagged";
    EXPECT_FALSE(backup::DownloadRecord::Load(Folder()).Find(prefix_ + "1"));

    CliProcess next(Args({"download", uid_}), currentDirectory_, {});
    ASSERT_TRUE(next.Started());
    const Ended adopted = next.Wait(60s);
    SCOPED_TRACE("standard error:\n" + adopted.err);
    EXPECT_EQ(adopted.status, 0);
    EXPECT_NE(adopted.out.find("下载结束：完成 0 首，已有 2 首，失败 0 首\n"), std::string::npos)
        << adopted.out;
    EXPECT_EQ(VisibleFiles(Folder()), songs);
    const backup::DownloadRecord record = backup::DownloadRecord::Load(Folder());
    EXPECT_EQ(record.size(), 2002u);
    for (const std::string& id : {prefix_ + "1", prefix_ + "2"}) {
        const auto entry = record.Find(id);
        EXPECT_TRUE(entry && record.PresenceOf(*entry) == backup::DownloadRecord::Presence::Whole)
            << id;
    }
}

}  // namespace
}  // namespace faulttest
