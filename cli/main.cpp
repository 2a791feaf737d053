// karaoke-downloader-cli: the downloader's lookup, walk and download from a terminal.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "backup/DefaultServiceHost.h"
#include "cli/RunCli.h"
#include "cli/SyncNotification.h"
#include "platform/codepage/CodePage.h"
#include "platform/terminal/InterruptSignals.h"
#include "platform/terminal/Terminal.h"

namespace {

// How long a stopped command may take to end (a download's stop is prompt; a lookup may wait in
// a request) before the process ends without it.
constexpr std::chrono::seconds kStopGrace(3);

// The desktop's notice of what a sync brought, when it brought anything.
void NoticeOfSync(const cli::SyncReport& report) {
    std::vector<backup::UserChanges> changes;
    for (const cli::SyncedUser& user : report.users) {
        changes.push_back({.nickname = codepage::GbkFromUtf8(user.nickname),
                           .uid = codepage::GbkFromUtf8(user.uid),
                           .newSongs = user.downloaded,
                           .goneSongs = user.gone});
    }
    static_cast<void>(cli::NotifyNewSongs(changes));
}

}  // namespace

int main(int argc, char** argv) {
    // First, before any other thread exists: every later thread inherits the blocked signals.
    terminal::InterruptSignals signals(kStopGrace, "karaoke-downloader-cli: 已停止\n");

    const std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code error;
    const bool onTerminal = terminal::ErrorIsTerminal();
    const int status =
        cli::RunCli(args, std::cout, std::cerr,
                    cli::CliEnvironment{
                        .defaultServiceHost = std::string(backup::DefaultServiceHost()),
                        .currentDirectory = std::filesystem::current_path(error),
                        .errIsTerminal = onTerminal,
                        .terminalColumns = onTerminal ? terminal::ErrorColumns() : 80,
                        .interrupt = signals.Token(),
                        .input = &std::cin,
                        .onSynced = NoticeOfSync,
                    });
    if (status == cli::kExitInterrupted && signals.Received() != 0) {
        // The transfers are aborted and their partial files kept for resuming; the process ends
        // as the signal's, without tearing anything down.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(128 + signals.Received());
    }
    return status;
}
