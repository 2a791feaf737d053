#include "backup/settings/Settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

#include "backup/settings/IniText.h"
#include "platform/files/Directory.h"
#include "platform/files/KnownFolders.h"
#include "platform/files/ReplaceFile.h"
#include "text/core/Utf8.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kServiceHostKey = "service_host";
constexpr std::string_view kCaFileKey = "ca_file";
constexpr std::string_view kInsecureKey = "insecure";
constexpr std::string_view kDownloadFolderKey = "download_folder";
constexpr std::string_view kJobsKey = "jobs";
constexpr std::string_view kRetriesKey = "retries";
constexpr std::string_view kTagsKey = "tags";
constexpr std::string_view kMtimeKey = "mtime";
constexpr std::string_view kCoverKey = "cover";
constexpr std::string_view kPlaylistKey = "playlist";
constexpr std::string_view kInfoJsonKey = "info_json";
constexpr std::string_view kFullWalkKey = "full_walk";
constexpr std::string_view kLastUidKey = "last_uid";
constexpr std::string_view kWindowSizeKey = "window_size";
constexpr std::array kKeys = {kServiceHostKey, kCaFileKey,    kInsecureKey, kDownloadFolderKey,
                              kJobsKey,        kRetriesKey,   kTagsKey,     kMtimeKey,
                              kCoverKey,       kPlaylistKey,  kInfoJsonKey, kFullWalkKey,
                              kLastUidKey,     kWindowSizeKey};

constexpr std::size_t kMaxFileSize = 64 << 10;

constexpr const char* kUidRule = "应为 1 到 64 个可打印的 ASCII 字符，不含空格";
const std::string kWindowSizeRule = "应为 宽x高，各为 " + std::to_string(kMinWindowSide) + " 到 " +
                                    std::to_string(kMaxWindowSide) + " 之间的整数";

// One setting's value as one source gave it.
struct Given {
    Source source;
    std::string origin;  // the source in messages: "命令行", "环境变量 X", "设置文件"
    std::string text;
    std::string fault;  // set when the file holds no single text for the key (a list, ...)
};

constexpr const char* kCommandLine = "命令行";
constexpr const char* kSettingsFile = "设置文件";

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A path as the settings file holds it: absolute, or "~" / "~/..." under the home folder.
std::optional<fs::path> FilePath(std::string_view text, std::string* reason) {
    if (text == "~" || text.starts_with("~/")) {
        const fs::path home = files::HomeFolder();
        if (home.empty()) {
            *reason = "找不到主文件夹，无法展开 ~";
            return std::nullopt;
        }
        return text.size() <= 2 ? home : home / text.substr(2);
    }
    if (!text.starts_with('/')) {
        *reason = "应为绝对路径（或以 ~/ 开头）";
        return std::nullopt;
    }
    return fs::path(text);
}

// The settings file's bytes after checking that the program can read and edit them, or why not
// (a phrase to follow "设置文件 PATH "). A missing file reads as nullopt bytes and no fault.
struct Checked {
    std::optional<std::string> bytes;
    IniReading reading;  // of `bytes`
    std::string fault;
};

Checked ReadChecked(const fs::path& file) {
    // QSettings names files in UTF-8: other bytes would lead it to another file.
    if (!text::IsUtf8(file.string())) return {.fault = "的路径不是有效的 UTF-8"};
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) return {};
    if (!fs::is_regular_file(status)) return {.fault = "不是普通文件"};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {.fault = "无法读取：" +
                         SystemErrorReason(std::error_code(errno, std::generic_category()))};
    }
    std::string bytes(kMaxFileSize + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return {.fault = "无法读取"};
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxFileSize) return {.fault = "过大（超过 64 KiB）"};
    // Checked here rather than left to QSettings: it keeps a parsed file cached and reports a
    // format error only to the first reader, and it misreads '#' comments and broken lines.
    IniReading reading = ReadIniText(bytes);
    if (reading.fault) return {.fault = std::move(*reading.fault)};
    return {.bytes = std::move(bytes), .reading = std::move(reading)};
}

// QSettings reading settings text as the program reads it (IniReading::readable): the file
// holding the text itself, or, where QSettings would misread that (a '#' comment, a line not
// understood), a private temporary copy of the readable text, which lasts as long as the reader.
class IniReader {
public:
    IniReader(const fs::path& file, std::string_view bytes, const IniReading& reading) {
        QString name = ToQString(file.string());
        if (reading.readable != bytes) {
            // Not QDir::tempPath(), which is empty (the root folder) when TMPDIR names no folder.
            std::error_code error;
            const fs::path folder = fs::temp_directory_path(error);
            if (error) return;
            copy_.setFileTemplate(ToQString((folder / "karaoke-downloader-XXXXXX.conf").string()));
            const auto size = static_cast<qint64>(reading.readable.size());
            if (!copy_.open() || copy_.write(reading.readable.data(), size) != size ||
                !copy_.flush()) {
                return;
            }
            name = copy_.fileName();
        }
        settings_ = std::make_unique<QSettings>(name, QSettings::IniFormat);
    }

    // Null when the copy could not be made.
    QSettings* get() const { return settings_.get(); }

private:
    QTemporaryFile copy_;
    std::unique_ptr<QSettings> settings_;
};

constexpr const char* kNoCopy = "无法读取（无法建立临时文件）";

// The settings file opened through QSettings after checking that it can be used, or why not
// (as ReadChecked), with the faults of its lines that are not understood. A missing file opens as
// an empty one.
struct Opened {
    std::unique_ptr<IniReader> reader;
    std::vector<std::string> lineFaults;
    std::string fault;
};

Opened OpenChecked(const fs::path& file) {
    Checked checked = ReadChecked(file);
    if (!checked.fault.empty()) return {.fault = std::move(checked.fault)};
    auto reader = std::make_unique<IniReader>(file, checked.bytes.value_or(""), checked.reading);
    if (!reader->get()) return {.fault = kNoCopy};
    reader->get()->allKeys();  // parses every section, so that status() covers the whole file
    switch (reader->get()->status()) {
        case QSettings::NoError:
            return {.reader = std::move(reader),
                    .lineFaults = std::move(checked.reading.lineFaults)};
        case QSettings::FormatError:
            return {.fault = "不是 INI 格式"};
        case QSettings::AccessError:
            break;
    }
    return {.fault = "无法读取"};
}

// The known keys' values in the file; unknown keys become problems.
std::vector<std::pair<std::string, Given>> ReadEntries(QSettings& settings,
                                                       std::vector<Problem>* problems) {
    std::vector<std::pair<std::string, Given>> entries;
    for (const QString& qkey : settings.allKeys()) {
        const std::string key = qkey.toStdString();
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
            problems->push_back(
                {.setting = key,
                 .source = Source::File,
                 .message = "设置文件中的 " + Shown(key) + " 不是已知的设置；忽略"});
            continue;
        }
        const QVariant value = settings.value(qkey);
        Given given{.source = Source::File, .origin = kSettingsFile};
        if (value.typeId() == QMetaType::QString) {
            given.text = value.toString().toStdString();
        } else if (value.typeId() == QMetaType::QStringList ||
                   value.typeId() == QMetaType::QVariantList) {
            given.text = value.toStringList().join(u',').toStdString();
            given.fault = "含有逗号（含逗号的值须放在双引号中）";
        } else {
            given.text = value.toString().toStdString();
            given.fault = "不是文本";
        }
        entries.emplace_back(key, std::move(given));
    }
    return entries;
}

// How a message names the value `given` holds when it is used instead of a bad one.
std::string UsedPhrase(const Given& given) {
    const char* joint = given.source == Source::Environment ? " 的值 " : "中的值 ";
    return "使用" + given.origin + joint + Shown(given.text);
}

// The first of `given` (in order of precedence) whose value `parse` accepts, or nullopt when
// none does: the caller's default holds, which `fallback` tells in a message ("使用默认值 4").
// Every bad value before the one used becomes a problem naming what was used instead.
// `parse(given, &reason)` returns the value or nullopt with the reason.
template <typename Parse>
auto Settle(std::string_view key, const std::vector<Given>& given, Parse parse,
            const std::string& fallback, std::vector<Problem>* problems)
    -> decltype(parse(given.front(), nullptr)) {
    decltype(parse(given.front(), nullptr)) value;
    std::vector<std::pair<const Given*, std::string>> bad;
    std::string used = fallback;
    for (const Given& one : given) {
        std::string reason = one.fault;
        if (reason.empty()) {
            value = parse(one, &reason);
            if (value) {
                used = UsedPhrase(one);
                break;
            }
        }
        bad.emplace_back(&one, std::move(reason));
    }
    for (const auto& [one, reason] : bad) {
        const std::string complaint = "设置 " + std::string(key) + " 无效（" + Shown(one->text) +
                                      "，来自" + one->origin + "）：" + reason;
        problems->push_back({.setting = std::string(key),
                             .source = one->source,
                             .message = complaint + "；" + used,
                             .complaint = complaint});
    }
    return value;
}

// The settings given for `key`: from the command line, the environment variable (when
// `variable` is not empty), then the file.
std::vector<Given> Sources(std::string_view key, const std::optional<std::string>& commandLine,
                           std::string_view variable,
                           const std::vector<std::pair<std::string, Given>>& file) {
    std::vector<Given> given;
    if (commandLine) given.push_back({Source::CommandLine, kCommandLine, *commandLine, {}});
    if (!variable.empty()) {
        if (const char* text = std::getenv(std::string(variable).c_str())) {
            given.push_back({Source::Environment, "环境变量 " + std::string(variable), text, {}});
        }
    }
    for (const auto& [name, entry] : file) {
        if (name == key) given.push_back(entry);
    }
    return given;
}

std::optional<std::string> AsText(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return path->string();
}

std::optional<std::string> AsText(std::optional<bool> flag) {
    if (!flag) return std::nullopt;
    return *flag ? "true" : "false";
}

std::optional<Problem> SettleCaFile(const Overrides& overrides,
                                    const std::vector<std::pair<std::string, Given>>& file,
                                    fs::path* caFile) {
    const std::vector<Given> given =
        Sources(kCaFileKey, AsText(overrides.caFile), kCaFileVariable, file);
    // Only the first source that names a CA file counts: trust is never widened by another.
    if (given.empty() || (given.front().fault.empty() && given.front().text.empty())) {
        return std::nullopt;
    }
    const Given& chosen = given.front();
    std::string reason = chosen.fault;
    std::optional<fs::path> path;
    if (reason.empty()) {
        path = chosen.source == Source::File ? FilePath(chosen.text, &reason)
                                             : std::optional<fs::path>(chosen.text);
    }
    if (path) {
        *caFile = *path;
        if (auto fault = CaFileFault(*path)) {
            return Problem{.setting = std::string(kCaFileKey),
                           .source = chosen.source,
                           .message = "CA 文件 " + Shown(path->string()) + " " + *fault +
                                      "（设置 ca_file，来自" + chosen.origin + "）"};
        }
        return std::nullopt;
    }
    *caFile = chosen.text;
    return Problem{.setting = std::string(kCaFileKey),
                   .source = chosen.source,
                   .message = "设置 ca_file 无效（" + Shown(chosen.text) + "，来自" +
                              chosen.origin + "）：" + reason};
}

}  // namespace

bool MakeConfigFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return true;
    const fs::path parent = folder.parent_path();
    if (parent != folder && !parent.empty() && !MakeConfigFolder(parent)) return false;
    return files::MakePrivateDirectory(folder) || fs::is_directory(folder, error);
}

namespace {

// Saves take turns: each reads the file, edits one line and puts the result in place, so two at
// once would lose one's line.
std::mutex saveTurn;

bool SaveValue(std::string_view key, std::string_view value, std::string* whyNot) {
    const fs::path file = SettingsFilePath();
    const std::string unsaved = "；未保存 " + std::string(key);
    if (file.empty()) {
        *whyNot = "找不到主文件夹，无处存放设置文件" + unsaved;
        return false;
    }
    if (!MakeConfigFolder(file.parent_path())) {
        *whyNot = "无法建立设置文件夹 " + Shown(file.parent_path().string()) + unsaved;
        return false;
    }
    const std::lock_guard turn(saveTurn);
    const Checked checked = ReadChecked(file);
    if (!checked.fault.empty()) {
        *whyNot =
            "设置文件 " + Shown(file.string()) + " " + checked.fault + unsaved + "，文件未改动";
        return false;
    }
    const std::string edited = WithIniValue(checked.bytes.value_or(""), key, value);
    if (edited == checked.bytes) return true;
    // The edit knows the plain spellings of a key; QSettings also reads others ("last%5Fuid"),
    // and a later line so spelled would hide the saved one. The new file is put in place only
    // when the program's reader reads the value back from it.
    bool copied = true;
    const auto readsBack = [&](const fs::path& written) {
        const IniReader reader(written, edited, ReadIniText(edited));
        copied = reader.get() != nullptr;
        if (!copied) return false;
        const QVariant read = reader.get()->value(ToQString(key));
        return reader.get()->status() == QSettings::NoError &&
               read.typeId() == QMetaType::QString && read.toString().toStdString() == value;
    };
    if (const std::error_code error = ReplaceFile(file, edited, readsBack)) {
        std::string why = " 无法写入：" + SystemErrorReason(error) + unsaved;
        if (error == std::errc::operation_canceled) {
            why = copied ? " 中另有 " + std::string(key) + " 的写法，改动后读不出新值"
                         : std::string(" 改动后") + kNoCopy;
            why += unsaved + "，文件未改动";
        }
        *whyNot = "设置文件 " + Shown(file.string()) + why;
        return false;
    }
    return true;
}

}  // namespace

Loaded Load(const Overrides& given, std::string_view buildDefaultHost) {
    Loaded loaded;
    std::vector<Problem>& problems = loaded.problems;
    std::vector<std::pair<std::string, Given>> file;
    if (const fs::path path = SettingsFilePath(); !path.empty()) {
        Opened opened = OpenChecked(path);
        if (opened.reader) {
            for (const std::string& fault : opened.lineFaults) {
                problems.push_back(
                    {.setting = {},
                     .source = Source::File,
                     .message = "设置文件 " + Shown(path.string()) + " " + fault + "；忽略这一行"});
            }
            file = ReadEntries(*opened.reader->get(), &problems);
        } else {
            problems.insert(problems.begin(), {.setting = {},
                                               .source = Source::File,
                                               .message = "设置文件 " + Shown(path.string()) + " " +
                                                          opened.fault + "；忽略其中的设置"});
        }
    }
    Values& values = loaded.values;

    const auto host = Settle(
        kServiceHostKey, Sources(kServiceHostKey, given.serviceHost, kServiceHostVariable, file),
        [](const Given& one, std::string* reason) -> std::optional<std::string> {
            if (auto fault = ServiceHostFault(one.text)) {
                *reason = std::move(*fault);
                return std::nullopt;
            }
            return one.text;
        },
        "使用默认值 " + Shown(buildDefaultHost), &problems);
    values.serviceHost = host ? *host : std::string(buildDefaultHost);

    loaded.caFileProblem = SettleCaFile(given, file, &values.caFile);

    const auto switchValue = [](const Given& one, std::string* reason) {
        const std::optional<bool> value = ParseSwitch(one.text);
        if (!value) *reason = "应为 true 或 false";
        return value;
    };
    values.insecure = Settle(kInsecureKey, Sources(kInsecureKey, AsText(given.insecure), {}, file),
                             switchValue, "使用默认值 false", &problems)
                          .value_or(false);

    std::vector<Given> folders =
        Sources(kDownloadFolderKey, AsText(given.downloadFolder), {}, file);
    std::erase_if(folders, [](const Given& one) { return one.fault.empty() && one.text.empty(); });
    values.downloadFolder = Settle(
        kDownloadFolderKey, folders,
        [](const Given& one, std::string* reason) -> std::optional<fs::path> {
            std::optional<fs::path> folder = one.source == Source::File
                                                 ? FilePath(one.text, reason)
                                                 : std::optional<fs::path>(one.text);
            if (!folder) return std::nullopt;
            if (auto fault = DownloadFolderFault(*folder)) {
                *reason = std::move(*fault);
                return std::nullopt;
            }
            return folder;
        },
        "使用默认的下载文件夹", &problems);

    const auto count = [](int low, int high) {
        return [low, high](const Given& one, std::string* reason) {
            const std::optional<int> value = ParseCount(one.text, low, high);
            if (!value) {
                *reason =
                    "应为 " + std::to_string(low) + " 到 " + std::to_string(high) + " 之间的整数";
            }
            return value;
        };
    };
    values.jobs =
        Settle(kJobsKey, Sources(kJobsKey, given.jobs, {}, file), count(kMinJobs, kMaxJobs),
               "使用默认值 " + std::to_string(kDefaultJobs), &problems)
            .value_or(kDefaultJobs);
    values.retries = Settle(kRetriesKey, Sources(kRetriesKey, given.retries, {}, file),
                            count(kMinRetries, kMaxRetries),
                            "使用默认值 " + std::to_string(kDefaultRetries), &problems)
                         .value_or(kDefaultRetries);

    values.tags = Settle(kTagsKey, Sources(kTagsKey, AsText(given.tags), {}, file), switchValue,
                         "使用默认值 true", &problems)
                      .value_or(true);
    values.mtime = Settle(kMtimeKey, Sources(kMtimeKey, AsText(given.mtime), {}, file), switchValue,
                          "使用默认值 true", &problems)
                       .value_or(true);
    values.cover = Settle(kCoverKey, Sources(kCoverKey, AsText(given.cover), {}, file), switchValue,
                          "使用默认值 true", &problems)
                       .value_or(true);
    values.playlist = Settle(kPlaylistKey, Sources(kPlaylistKey, AsText(given.playlist), {}, file),
                             switchValue, "使用默认值 false", &problems)
                          .value_or(false);
    values.infoJson = Settle(kInfoJsonKey, Sources(kInfoJsonKey, AsText(given.infoJson), {}, file),
                             switchValue, "使用默认值 false", &problems)
                          .value_or(false);
    values.fullWalk = Settle(kFullWalkKey, Sources(kFullWalkKey, AsText(given.fullWalk), {}, file),
                             switchValue, "使用默认值 false", &problems)
                          .value_or(false);

    values.lastUid = Settle(
                         kLastUidKey, Sources(kLastUidKey, std::nullopt, {}, file),
                         [](const Given& one, std::string* reason) -> std::optional<std::string> {
                             if (IsRememberedUid(one.text)) return one.text;
                             *reason = kUidRule;
                             return std::nullopt;
                         },
                         "不使用", &problems)
                         .value_or(std::string());

    values.windowSize = Settle(
        kWindowSizeKey, Sources(kWindowSizeKey, std::nullopt, {}, file),
        [](const Given& one, std::string* reason) {
            const std::optional<WindowSize> size = ParseWindowSize(one.text);
            if (!size) *reason = kWindowSizeRule;
            return size;
        },
        "使用默认大小", &problems);
    return loaded;
}

bool SaveLastUid(std::string_view uid, std::string* whyNot) {
    std::string scratch;
    if (!whyNot) whyNot = &scratch;
    if (!IsRememberedUid(uid)) {
        *whyNot = "设置 last_uid 无效（" + Shown(uid) + "）：" + kUidRule + "；未保存";
        return false;
    }
    return SaveValue(kLastUidKey, uid, whyNot);
}

bool SaveDownloadFolder(const fs::path& folder, std::string* whyNot) {
    std::string scratch;
    if (!whyNot) whyNot = &scratch;
    std::error_code error;
    const fs::path absolute = folder.empty() ? fs::path() : fs::absolute(folder, error);
    if (absolute.empty() || error || !text::IsUtf8(absolute.string())) {
        *whyNot = "设置 download_folder 无效（" + Shown(folder.string()) + "）：" +
                  (folder.empty() ? "不能为空" : "不是有效的 UTF-8 路径") + "；未保存";
        return false;
    }
    return SaveValue(kDownloadFolderKey, absolute.string(), whyNot);
}

bool SaveWindowSize(WindowSize size, std::string* whyNot) {
    std::string scratch;
    if (!whyNot) whyNot = &scratch;
    const std::string text = WindowSizeText(size);
    if (!ParseWindowSize(text)) {
        *whyNot = "设置 window_size 无效（" + text + "）：" + kWindowSizeRule + "；未保存";
        return false;
    }
    return SaveValue(kWindowSizeKey, text, whyNot);
}

fs::path SettingsFilePath() {
    fs::path configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        configHome = xdg;
    } else if (fs::path home = files::HomeFolder(); !home.empty()) {
        configHome = home / ".config";
    } else {
        return {};
    }
    return configHome / "karaoke-downloader" / "karaoke-downloader.conf";
}

std::string ProblemsMessage(const std::vector<Problem>& problems) {
    if (problems.empty()) return {};
    std::string message = "设置有误（设置文件：" + SettingsFilePath().string() + "）：";
    for (const Problem& problem : problems) message += "\n" + problem.message;
    return message;
}

}  // namespace settings
