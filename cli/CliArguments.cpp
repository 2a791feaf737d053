#include "cli/CliArguments.h"

#include <string>
#include <vector>

#include "backup/settings/Settings.h"

namespace cli {
namespace {

std::optional<Command> CommandNamed(std::string_view name) {
    if (name == "lookup") return Command::Lookup;
    if (name == "list") return Command::List;
    if (name == "download") return Command::Download;
    return std::nullopt;
}

// A whole decimal number from `low` to `high`.
std::optional<int> NumberIn(std::string_view text, int low, int high) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high) return std::nullopt;
    return number;
}

bool StoreNumber(std::optional<int>& into, std::string_view name, int low, int high,
                 const std::string& value, std::string* problem) {
    into = NumberIn(value, low, high);
    if (into) return true;
    *problem = "option '" + std::string(name) + "' takes a number from " + std::to_string(low) +
               " to " + std::to_string(high) + ", not '" + value + "'";
    return false;
}

// An option that takes a value: "--name VALUE", "--name=VALUE", or "-xVALUE" / "-x VALUE".
struct ValueOption {
    std::string_view longName;
    std::string_view shortName;  // empty when there is none
    std::string_view what;       // what the value is, for the message when it is missing
    bool (*store)(CliRequest& request, const std::string& value, std::string* problem);
};

bool StoreDate(std::optional<std::string>& into, std::string_view name, const std::string& value,
               std::string* problem) {
    if (backup::IsCalendarDate(value)) {
        into = value;
        return true;
    }
    *problem = "option '" + std::string(name) + "' takes a date YYYY-MM-DD, not '" + value + "'";
    return false;
}

const ValueOption kValueOptions[] = {
    {"--retries", "", "a number",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreNumber(r.retries, "--retries", settings::kMinRetries, settings::kMaxRetries, v,
                            p);
     }},
    {"--jobs", "-j", "a number",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreNumber(r.jobs, "--jobs", settings::kMinJobs, settings::kMaxJobs, v, p);
     }},
    {"--service-host", "", "a host",
     [](CliRequest& r, const std::string& v, std::string*) {
         r.serviceHost = v;
         return true;
     }},
    {"--ca-file", "", "a file",
     [](CliRequest& r, const std::string& v, std::string*) {
         r.caFile = v;
         return true;
     }},
    {"--batch-file", "", "a file",
     [](CliRequest& r, const std::string& v, std::string* p) {
         if (v.empty()) *p = "option '--batch-file' needs a file";
         r.batchFile = v;
         return !v.empty();
     }},
    {"--items", "", "song numbers",
     [](CliRequest& r, const std::string& v, std::string* p) {
         const auto numbers = backup::ParseNumberRanges(v);
         if (!numbers) {
             *p = "option '--items' takes song numbers from 1 and ranges of them, such as "
                  "1-3,7, not '" +
                  v + "'";
             return false;
         }
         r.choice.numbers.insert(r.choice.numbers.end(), numbers->begin(), numbers->end());
         return true;
     }},
    {"--match", "", "a text",
     [](CliRequest& r, const std::string& v, std::string* p) {
         if (v.empty()) *p = "option '--match' needs a text";
         r.choice.titleHolding = v;
         return !v.empty();
     }},
    {"--since", "", "a date",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreDate(r.choice.since, "--since", v, p);
     }},
    {"--until", "", "a date",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreDate(r.choice.until, "--until", v, p);
     }},
};

const ValueOption* ValueOptionFor(std::string_view arg) {
    for (const ValueOption& option : kValueOptions) {
        if (arg == option.longName || arg.starts_with(std::string(option.longName) + "=")) {
            return &option;
        }
        if (!option.shortName.empty() && arg.starts_with(option.shortName) &&
            !arg.starts_with("--")) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<CliRequest> ParseArguments(std::span<const std::string> args, std::string* problem) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") return CliRequest{.command = Command::Help};
        if (arg == "-V" || arg == "--version") return CliRequest{.command = Command::Version};
    }

    CliRequest request;
    std::vector<std::string> positional;
    bool jsonGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            jsonGiven = true;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 == args.size()) {
                *problem = "option '" + arg + "' needs a folder";
                return std::nullopt;
            }
            request.outputFolder = args[++i];
        } else if (arg.starts_with("--output=")) {
            request.outputFolder = arg.substr(9);
        } else if (arg.starts_with("-o")) {
            request.outputFolder = arg.substr(2);
        } else if (const ValueOption* option = ValueOptionFor(arg)) {
            std::string value;
            if (arg == option->longName || arg == option->shortName) {
                if (i + 1 == args.size()) {
                    *problem = "option '" + std::string(option->longName) + "' needs " +
                               std::string(option->what);
                    return std::nullopt;
                }
                value = args[++i];
            } else if (!option->shortName.empty() && arg.starts_with(option->shortName) &&
                       !arg.starts_with("--")) {
                value = arg.substr(option->shortName.size());
            } else {
                value = arg.substr(option->longName.size() + 1);
            }
            if (!option->store(request, value, problem)) return std::nullopt;
        } else if (arg == "--insecure") {
            request.insecure = true;
        } else if (arg == "--force") {
            request.force = true;
        } else if (arg == "--no-tags") {
            request.noTags = true;
        } else if (arg == "--by-user") {
            request.byUser = true;
        } else if (arg == "--playlist") {
            request.playlist = true;
        } else {
            *problem = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }

    if (positional.empty()) {
        *problem = "no command given";
        return std::nullopt;
    }
    const std::optional<Command> command = CommandNamed(positional[0]);
    if (!command) {
        *problem = "unknown command '" + positional[0] + "'";
        return std::nullopt;
    }
    request.command = *command;
    if (positional.size() < 2 && !request.batchFile) {
        *problem = "'" + positional[0] + "' needs a UID";
        return std::nullopt;
    }
    request.uids.assign(positional.begin() + 1, positional.end());
    if (jsonGiven && request.command != Command::List) {
        *problem = "option '--json' belongs to 'list'";
        return std::nullopt;
    }
    request.json = jsonGiven;
    if (request.outputFolder && request.command != Command::Download) {
        *problem = "option '-o' belongs to 'download'";
        return std::nullopt;
    }
    for (const auto& [given, name] :
         {std::pair{request.force, "--force"}, std::pair{request.noTags, "--no-tags"},
          std::pair{request.byUser, "--by-user"}, std::pair{request.playlist, "--playlist"}}) {
        if (given && request.command != Command::Download) {
            *problem = std::string("option '") + name + "' belongs to 'download'";
            return std::nullopt;
        }
    }
    if (!request.choice.ChoosesAll() && request.command == Command::Lookup) {
        *problem =
            "options '--items', '--match', '--since' and '--until' belong to 'list' and "
            "'download'";
        return std::nullopt;
    }
    if (request.choice.since && request.choice.until &&
        *request.choice.since > *request.choice.until) {
        *problem = "option '--since' (" + *request.choice.since + ") is after '--until' (" +
                   *request.choice.until + ")";
        return std::nullopt;
    }
    if (request.outputFolder && request.outputFolder->empty()) {
        *problem = "option '-o' needs a folder";
        return std::nullopt;
    }
    return request;
}

std::string_view HelpText() {
    return R"help(Usage: karaoke-downloader-cli COMMAND UID... [OPTIONS]

Backs up the songs users of the karaoke service have published, with the same user lookup,
song walk and download as the karaoke-downloader window.

Commands:
  lookup UID...          show each user's nickname, song count and number of feed pages
  list UID... [--json]   list each user's songs: number, name and link, tab-separated;
                         with --json one JSON object per line
  download UID... [-o DIR]
                         download every song as an .m4a file into DIR
                         (default: "K歌歌曲" in the current directory)

A UID may also be given as the address of the user's page, or any text holding it (a share
message): the UID is then read from its "uid=" parameter. Several users are handled one after
the other, each with its own lookup, walk and download; the exit status is the worst of theirs.

Options:
  -o, --output DIR       the folder to download into (download)
      --batch-file FILE  more UIDs or addresses, one a line; blank lines and lines starting
                         with "#" are skipped; "-" reads standard input
      --by-user          put each user's songs in a sub-folder "NICKNAME (UID)" (download)
      --playlist         after the download, write "NICKNAME.m3u8" in the folder, listing the
                         user's songs there in the feed's order (download)
      --items LIST       only the songs of these numbers, as listed: 1-3,7 (list, download)
      --match TEXT       only the songs whose title holds TEXT, ignoring case (list, download)
      --since DATE       only the songs posted on DATE (YYYY-MM-DD, UTC) or later
      --until DATE       only the songs posted on DATE or earlier (list, download)
      --force            fetch every song again, also those already downloaded (download)
      --no-tags          write no title, singer, cover or date into the songs (download)
      --json             JSON lines instead of columns (list)
  -j, --jobs N           requests to the service at once, 1 to 8; default 4
      --retries N        further tries of a request that failed on the way (no answer, a
                         reset, a time-out, a cut body, 408, 429, 5xx), 0 to 10; default 3
      --service-host H   the service's web host, "host" or "host:port"
      --ca-file FILE     trust the certificate authorities in FILE (PEM) besides the system's
      --insecure         accept any certificate (anyone on the network path can then change
                         what is downloaded)
  -h, --help             show this help and exit
  -V, --version          show the version and exit

The UID is the 16 characters after "uid=" and before the next "&" in the address of the
user's page on the service. Given several filters, a song must pass all of them.

Options not given are taken from the environment (KARAOKE_SERVICE_HOST, KARAOKE_CA_FILE), then
from the settings file ~/.config/karaoke-downloader/karaoke-downloader.conf (keys service_host,
ca_file, insecure, download_folder, jobs, retries, tags, playlist), then from the defaults.

A download keeps a record (.karaoke-downloads.json) in its folder: a later download skips the
songs already there and resumes those that broke off.

Progress and messages go to standard error; on a terminal the download shows a progress bar.

Exit status:
  0    everything asked for was done
  1    some feed pages or songs failed (each is named on standard error)
  2    bad usage, or a UID that names no user
  3    the service could not be used (no answer, a TLS failure, a time-out, not 2xx)
  130  interrupted (Ctrl-C); 143 on SIGTERM, 129 on SIGHUP. The transfer under way stops at
       once; its bytes are kept in a hidden partial file that the next download continues
)help";
}

}  // namespace cli
