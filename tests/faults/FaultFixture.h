#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/FakeKaraokeService.h"

namespace faulttest {

// Whether the process's resident memory tells what the program holds: AddressSanitizer keeps
// freed blocks in quarantine and shadows every byte, so under it the figure says little.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryMeasurable = false;
#else
inline constexpr bool kMemoryMeasurable = true;
#endif
#else
inline constexpr bool kMemoryMeasurable = true;
#endif

// What one run of the command line came to.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
    // How far the process's resident memory rose, at its highest during the run, above where it
    // stood when the run began (bytes).
    std::int64_t memoryRise = 0;
};

// The command line run as a user runs it, against one fake service on loopback for the whole
// test program, in a fresh current directory for every test. The service is named and its
// certificate's authority trusted through the command line's options (so certificates are
// verified, as by default); the settings file is looked for in a folder of the test program's
// own.
class FaultFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static fake::Service& Service();
    // The folder XDG_CONFIG_HOME points into ("config"), holding the test authority's
    // certificate ("authority.pem").
    static std::filesystem::path SettingsHome();
    // "--service-host <host> --ca-file <authority>", with `host` the fake service's when empty.
    static std::vector<std::string> ServiceOptions(const std::string& host = {});

    // Runs cli::RunCli in this process (standard error a pipe, the quick request bounds of the
    // application tests) in the test's current directory. A run still going after `guard` is a
    // hang: the test fails and the run is interrupted; should even that not end it, the test
    // program ends.
    RunResult Run(const std::vector<std::string>& args, std::chrono::milliseconds guard);

    std::filesystem::path currentDirectory_;
};

// The files under `folder` that are not hidden (the songs), by name, with their bytes; not the
// cover a folder of one user's songs gets.
std::map<std::string, std::string> VisibleFiles(const std::filesystem::path& folder);
// The names of the hidden files in `folder` (the download record, kept partial files).
std::set<std::string> HiddenFiles(const std::filesystem::path& folder);
// Every line of `text` (split at "\n").
std::vector<std::string> Lines(const std::string& text);
// Whether a line of `text` starts with `prefix`.
bool HasLineStarting(const std::string& text, const std::string& prefix);

}  // namespace faulttest
