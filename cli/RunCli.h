#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/RequestRetry.h"

namespace cli {

// What a sync brought one subscribed user.
struct SyncedUser {
    std::string uid;       // UTF-8, as the subscriptions file gives it
    std::string nickname;  // UTF-8; empty unless the lookup found the user
    int downloaded = 0;    // songs fetched in this run
    // Songs this run found the service no longer lists, whose files the folder keeps (not those
    // an earlier run found: backup::DownloadReport::newlyGone).
    int gone = 0;
};

// What a finished sync brought, user by user in the subscriptions' order: for a notice of new
// songs.
struct SyncReport {
    std::vector<SyncedUser> users;
};

// What the command line runs in, apart from its arguments.
struct CliEnvironment {
    // The service's web host when neither the command line, the environment nor the settings
    // file names one ("host" or "host:port"): the shipped program passes the host fixed at build
    // time (backup::DefaultServiceHost()).
    std::string defaultServiceHost;
    // The folder "K歌歌曲" is made in by default and a relative "-o DIR" starts from: the
    // process's current directory.
    std::filesystem::path currentDirectory;
    // Standard error is a terminal of this many columns: progress as a bar drawn in place.
    // Otherwise progress comes as plain lines.
    bool errIsTerminal = false;
    int terminalColumns = 80;
    // Triggered from any thread to stop the command as Ctrl-C does.
    std::stop_token interrupt;
    // Bounds and retries of the requests (the settings' retries replace the number).
    backup::RequestSettings requests;
    // Standard input, which "--batch-file -" reads; null: none (it reads as empty).
    std::istream* input = nullptr;
    // Told what a sync brought once it has ended, before RunCli returns (not after a stop, nor
    // with --no-notify); empty: nobody is told. Called on the calling thread.
    std::function<void(const SyncReport&)> onSynced;
};

// The program's name, which heads its messages.
inline constexpr std::string_view kProgram = "karaoke-downloader-cli";

inline constexpr int kExitDone = 0;
// Also: feed pages failed, a download's walk listed fewer songs than the lookup counted, the
// download record could not be saved, the output could not be written.
inline constexpr int kExitSongsFailed = 1;
inline constexpr int kExitUsage = 2;        // bad usage or a bad UID
inline constexpr int kExitUnreachable = 3;  // the service could not be used (a CA file too)
inline constexpr int kExitInterrupted = 130;

// Runs one command line of karaoke-downloader-cli (`args` without the program's name) on the
// engine's lookup, walk and download, on the calling thread: results go to `out`, the
// messages the window would show and progress to `err`, all UTF-8. Returns the exit status. The
// settings (backup/settings) fill in what the command line leaves out, and the process-wide trust
// policy of the transport is set from them: certificates are verified unless --insecure.
//
// An interrupt stops the running action (its requests and transfers aborted, a download's
// partial file kept for the next run to resume) and returns kExitInterrupted once they have
// ended.
//
// Thread: any; it needs no component apartment of its own (one is entered for the run).
int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
           const CliEnvironment& env);

}  // namespace cli
