#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/settings/SettingChecks.h"

// Run-time settings, one home for both front ends.
//
// Each value is taken from the first of these that gives it: the command line (Overrides), the
// environment (only KARAOKE_SERVICE_HOST and KARAOKE_CA_FILE), the settings file, the default.
// A value that is given but bad is reported (Loaded::problems) and the next source is used;
// only a bad CA file stops the program (Loaded::caFileProblem).
//
// The settings file is $XDG_CONFIG_HOME/karaoke-downloader/karaoke-downloader.conf
// (~/.config/... when XDG_CONFIG_HOME is unset, empty or not absolute): INI, UTF-8, read and
// written through QSettings. Its keys, in [General] or before any section:
//
//   service_host=HOST[:PORT]  the service's web host: no scheme, no path
//                             (default: the build's KARAOKE_SERVICE_HOST)
//   ca_file=/path/ca.pem      PEM certificates trusted beside the system's (default, or empty:
//                             none)
//   insecure=false            true: accept any certificate (default false)
//   download_folder=/path     where songs go; absolute or starting with "~/" (default: the
//                             front end's own)
//   jobs=4                    requests to the service at once, 1 to 8 (default 4)
//   retries=3                 retries of a failed request, 0 to 10 (default 3)
//   tags=true                 write title, artist and cover into the songs (default true)
//   mtime=true                give each song file its posted time as its modification time
//                             (default true; false: the time it was written)
//   cover=true                write the user's avatar as "cover.jpg"/"cover.png" into a folder
//                             of one user's songs (default true)
//   playlist=false            true: write "<nickname>.m3u8" of the user's songs after a
//                             download (default false)
//   info_json=false           true: write "<song>.info.json" beside each song, what the
//                             service said of it (default false)
//   full_walk=false           true: every walk reads all of the user's feed pages, also when
//                             the download folder holds the user's songs (default false)
//   last_uid=UID              the UID last looked up (written by the program)
//   window_size=WxH           the main window's size, e.g. 1024x600 (written by the program)
//
// true/false may also be 1/0; any other value (yes, on, ...) is named as bad. Comment lines start
// with ';' or '#'. A value holding a comma must stand in double quotes ("/music/a,b"), or
// QSettings reads it as a list. QSettings keeps files it read cached and reads one again only when
// its size or its time stamp (in milliseconds) changed. A file with '#' comments or lines not
// understood is read through a temporary copy without them (IniText.h), in the temporary folder.
//
// Saving a value edits the file rather than rewriting it (IniText.h): only that key's line
// changes, or one line is added; every other line, comment, blank line and line end stays as it
// was. The edited file replaces the old one in one step (ReplaceFile.h), keeping its mode and a
// symbolic link standing at its name.
//
// Threads: every function here may be called from any thread, also at the same time; none needs
// a QCoreApplication. Saves in this process take turns; a reader never sees half a file. Saves
// from two processes at the same moment may lose one of the two values, never the file. Load
// and SettingsFilePath read the environment: do not change it (setenv) while they run.
namespace settings {

// The environment variables Load reads.
inline constexpr std::string_view kServiceHostVariable = "KARAOKE_SERVICE_HOST";
inline constexpr std::string_view kCaFileVariable = "KARAOKE_CA_FILE";

inline constexpr int kMinJobs = 1, kMaxJobs = 8, kDefaultJobs = 4;
inline constexpr int kMinRetries = 0, kMaxRetries = 10, kDefaultRetries = 3;

// `jobs` brought within kMinJobs..kMaxJobs, for whoever starts that many requests at once.
constexpr int ClampJobs(int jobs) { return std::clamp(jobs, kMinJobs, kMaxJobs); }

// The settings in force.
struct Values {
    std::string serviceHost;       // "host" or "host:port" (IsServiceHost)
    std::filesystem::path caFile;  // empty: the system's trust store only
    bool insecure = false;
    std::optional<std::filesystem::path> downloadFolder;  // nullopt: the front end's default
    int jobs = kDefaultJobs;
    int retries = kDefaultRetries;
    bool tags = true;
    bool mtime = true;
    bool cover = true;
    bool playlist = false;
    bool infoJson = false;
    bool fullWalk = false;
    std::string lastUid;                   // empty: none remembered
    std::optional<WindowSize> windowSize;  // nullopt: the window's default size
};

// What the command line gave; nullopt: not given. Texts are taken as typed (UTF-8) and checked
// here like the settings file's, with the same messages.
struct Overrides {
    std::optional<std::string> serviceHost;
    std::optional<std::filesystem::path> caFile;  // an empty path: no CA file
    std::optional<bool> insecure;
    std::optional<std::filesystem::path> downloadFolder;  // relative: from the current directory
    std::optional<std::string> jobs;
    std::optional<std::string> retries;
    std::optional<bool> tags;
    std::optional<bool> mtime;
    std::optional<bool> cover;
    std::optional<bool> playlist;
    std::optional<bool> infoJson;
    std::optional<bool> fullWalk;
};

enum class Source { CommandLine, Environment, File };

// One bad setting or settings file.
struct Problem {
    // The setting's key ("jobs"); for an unknown key in the file, that key; empty when the
    // settings file as a whole cannot be used, or a line of it is not understood.
    std::string setting;
    Source source = Source::File;
    // UTF-8, one line, Chinese: the setting, its value, where it came from, what is wrong and
    // what is used instead, e.g. "设置 jobs 无效（12，来自命令行）：应为 1 到 8 之间的整数；
    // 使用设置文件中的值 6".
    std::string message;
    // The message without what is used instead, for a front end that stops on the problem
    // rather than going on; empty for a problem that replaces no value.
    std::string complaint;
};

struct Loaded {
    Values values;
    // Settings that were bad and replaced by the next source; the program may go on. In the
    // order: the file as a whole or its lines not understood, unknown keys, then service_host ...
    // last_uid as in Values.
    std::vector<Problem> problems;
    // Set when the CA file asked for (by the first source that names one) cannot be used:
    // missing, not a regular file, unreadable or without a PEM certificate; or a relative path
    // in the settings file. values.caFile then still holds that path. The program must not go
    // on (the command line exits with status 3).
    std::optional<Problem> caFileProblem;
};

// Reads the environment and the settings file and settles every value. `buildDefaultHost` is
// the build-time service host (the CMake cache variable KARAOKE_SERVICE_HOST) and must satisfy
// IsServiceHost. A missing settings file is no problem; one that cannot be read (binary, not
// UTF-8, larger than 64 KiB, not a regular file) is reported once and ignored as a whole. A line
// that is neither blank, "key=value", "[section]" nor a comment is reported with its number
// ("设置文件 PATH 第 2 行不是 INI 格式（…）；忽略这一行") and ignored alone. Never changes a
// file; makes none but the temporary copy above.
Loaded Load(const Overrides& given, std::string_view buildDefaultHost);

// Write one value into the settings file, making the file and its folders (mode 0700) when
// missing. False, with the file left untouched and `*whyNot` (when not null) set to a one-line
// UTF-8 Chinese message naming the value or the file, when the value is bad (SaveLastUid: not
// IsRememberedUid; SaveDownloadFolder: empty or not UTF-8), when the existing file cannot be
// edited (what Load would ignore as a whole: not UTF-8, too large, not a regular file, ...; made
// read-only; or spelling the key in another way QSettings reads too, so that the edited line
// would not be the one read), or when it cannot be written. For example:
//   设置文件 PATH 不是文本文件（含零字节或无效的 UTF-8）；未保存 last_uid，文件未改动
// Lines not understood stay as they are, as comments do. A relative folder is saved as an
// absolute path from the current directory.
bool SaveLastUid(std::string_view uid, std::string* whyNot = nullptr);
bool SaveDownloadFolder(const std::filesystem::path& folder, std::string* whyNot = nullptr);
// SaveWindowSize refuses a size ParseWindowSize would not read back.
bool SaveWindowSize(WindowSize size, std::string* whyNot = nullptr);

// $XDG_CONFIG_HOME/karaoke-downloader/karaoke-downloader.conf, or under $HOME/.config (the
// account's home folder when HOME is unset or empty). Empty when no home folder is known.
std::filesystem::path SettingsFilePath();

// Makes `folder` and its missing parents, each new one with mode 0700 (as XDG asks); false
// when it could not be made. For the settings file's folder and the files kept beside it.
bool MakeConfigFolder(const std::filesystem::path& folder);

// `problems` as one message for the operator (UTF-8): a first line naming the settings file,
// then each problem's message on a line of its own. Empty when there are none.
std::string ProblemsMessage(const std::vector<Problem>& problems);

}  // namespace settings
