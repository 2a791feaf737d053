/*
 * Supports the fault tests. One fake service and one temporary settings home serve the whole test
 * program, set up once per suite, and each test gets a fresh temporary current directory. Run
 * executes cli::RunCli on a separate thread under a time guard, and records the status, both
 * output streams, the elapsed time and the rise in peak resident memory. The suite statics must
 * exist before Service, SettingsHome, ServiceOptions or Run are used, so SetUpTestSuite has to run
 * first. The free helpers read a folder's visible and hidden files and split output into lines.
 */
#include "tests/faults/FaultFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>

#include "cli/RunCli.h"
#include "tests/app/QuickRequests.h"

namespace faulttest {
namespace {

namespace fs = std::filesystem;

// Shared by every test in the suite. service is null outside the span from SetUpTestSuite to
// TearDownTestSuite.
std::unique_ptr<fake::Service> service;
fs::path settingsHome;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::int64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            // A line reads like "VmHWM:    2048 kB". strtoll skips the blanks after the colon and
            // stops at " kB", giving 2048 * 1024 = 2097152 bytes.
            return std::strtoll(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
        }
    }
    // Reached when the file cannot be opened or the field is absent, since the loop then ends
    // without a match.
    return 0;
}

// Sets the high-water mark of resident memory back to the memory resident now.
void ResetMemoryPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

void FaultFixture::SetUpTestSuite() {
    service = std::make_unique<fake::Service>();
    std::string pattern = (fs::temp_directory_path() / "fault-home-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so pattern holds the created folder's path
    // afterwards. A failed ASSERT only returns from this function.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    settingsHome = pattern;
    // This is the file ServiceOptions passes as --ca-file, so it must be written before any run.
    std::ofstream(settingsHome / "authority.pem") << service->AuthorityPem();
    // No setting of the tester's own is read or written.
    ::setenv("XDG_CONFIG_HOME", (settingsHome / "config").c_str(), 1);
    ::unsetenv("KARAOKE_SERVICE_HOST");
    ::unsetenv("KARAOKE_CA_FILE");
}

void FaultFixture::TearDownTestSuite() {
    service.reset();
    fs::remove_all(settingsHome);
}

fake::Service& FaultFixture::Service() { return *service; }

fs::path FaultFixture::SettingsHome() { return settingsHome; }

// An empty host means the fake service's own host. A non-empty one lets a test aim the command at
// another peer, such as a NotTlsPeer's Host(), while still trusting the test authority.
std::vector<std::string> FaultFixture::ServiceOptions(const std::string& host) {
    return {"--service-host", host.empty() ? service->Host() : host, "--ca-file",
            (settingsHome / "authority.pem").string()};
}

// Run passes this folder as the command's current directory, so relative paths in a test resolve
// inside it.
void FaultFixture::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "fault-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    currentDirectory_ = pattern;
}

void FaultFixture::TearDown() { fs::remove_all(currentDirectory_); }

RunResult FaultFixture::Run(const std::vector<std::string>& args, std::chrono::milliseconds guard) {
    // Owned jointly with the running command, which may outlive this call when it hangs.
    struct Command {
        std::vector<std::string> args;
        std::ostringstream out;
        std::ostringstream err;
        std::stop_source interrupt;
        std::promise<int> status;
    };
    auto command = std::make_shared<Command>();
    command->args = args;
    std::future<int> status = command->status.get_future();
    // Copied so the thread never reads the fixture's member.
    const fs::path directory = currentDirectory_;

    // The peak is reset before the baseline is read, so memoryRise is this run's high point minus
    // the resident size at the start. For example, 100 MiB before and a peak of 130 MiB gives a
    // rise of 30 MiB.
    ResetMemoryPeak();
    const std::int64_t residentBefore = StatusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::thread runner([command, directory] {
        command->status.set_value(cli::RunCli(command->args, command->out, command->err,
                                              cli::CliEnvironment{
                                                  .defaultServiceHost = "karaoke.example.invalid",
                                                  .currentDirectory = directory,
                                                  .interrupt = command->interrupt.get_token(),
                                                  .requests = apptest::QuickRequests(),
                                              }));
    });
    // On a timeout the test fails and the command is asked to stop, then given ten more seconds.
    // If it still runs, the process ends with _Exit, because join would block forever and
    // destroying a joinable thread would terminate the program.
    if (status.wait_for(guard) != std::future_status::ready) {
        ADD_FAILURE() << "the command was still running after " << guard.count() << " ms";
        command->interrupt.request_stop();
        if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "the command hangs even after an interrupt\n");
            std::_Exit(EXIT_FAILURE);
        }
    }
    runner.join();
    RunResult result;
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // took also includes any time spent waiting past the guard.
    result.memoryRise = StatusBytes("VmHWM") - residentBefore;
    result.status = status.get();
    result.out = command->out.str();
    result.err = command->err.str();
    return result;
}

std::map<std::string, std::string> VisibleFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // Passing an error_code makes a missing folder yield an empty map instead of throwing. Only
    // the folder's direct entries are read.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The user's avatar, which a folder of one user's songs gets beside them.
        if (name.starts_with(".") || name == "cover.png") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

std::set<std::string> HiddenFiles(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) names.insert(name);
    }
    return names;
}

// A final "\n" adds no empty line: "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Lines drops the newlines, so a prefix can match only within one line.
bool HasLineStarting(const std::string& text, const std::string& prefix) {
    for (const std::string& line : Lines(text)) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace faulttest
