#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/SongChoice.h"

namespace cli {

enum class Command {
    Help,
    Version,
    Lookup,
    List,
    Download,
    Subscribe,
    Unsubscribe,
    Subscriptions,
    Sync,
};

// What the command line asks for.
struct CliRequest {
    Command command = Command::Help;
    std::vector<std::string> uids;         // UTF-8, UIDs or addresses exactly as given
    std::optional<std::string> batchFile;  // --batch-file FILE: more UIDs, one a line; "-": stdin
    bool byUser = false;                   // download --by-user: a sub-folder per user
    backup::SongChoice choice;             // list, download: --items, --match, --since, --until
    bool playlist = false;                 // download --playlist
    bool json = false;                     // list: JSON lines instead of columns
    std::optional<std::string> outputFolder;  // list, download, sync, subscriptions: -o DIR
    std::optional<int> retries;               // --retries N: further tries, 0 to 10
    std::optional<int> jobs;                  // -j N: requests at once, 1 to 8
    std::optional<std::string> serviceHost;   // --service-host HOST, as given
    std::optional<std::string> caFile;        // --ca-file FILE, as given
    bool insecure = false;                    // --insecure
    bool force = false;                       // download --force: fetch every song again
    bool full = false;                        // list, download --full: read every feed page
    bool noTags = false;                      // download --no-tags
    bool noMtime = false;                     // download --no-mtime: files keep the write time
    bool noCover = false;                     // download --no-cover: no cover.jpg/cover.png
    bool writeInfoJson = false;               // download --write-info-json
    bool verbose = false;                     // download --verbose: name every song in the summary
    bool noNotify = false;                    // sync --no-notify: no desktop notice after it
};

// Reads the arguments (without the program's name). "-h"/"--help" or "-V"/"--version" anywhere
// before "--" wins over everything else. Otherwise: a command, its UIDs (at least one, unless
// --batch-file gives them; none for subscriptions and sync) and its options in any order; "--" ends
// the options. On bad usage: nullopt and, in `*problem` (not null), what is wrong, as one line in
// Chinese (UTF-8).
std::optional<CliRequest> ParseArguments(std::span<const std::string> args, std::string* problem);

// The text of --help (UTF-8, ends with a line break).
std::string_view HelpText();

}  // namespace cli
