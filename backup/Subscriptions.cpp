#include "backup/Subscriptions.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "backup/FeedText.h"
#include "backup/UidInput.h"
#include "backup/UserListFile.h"
#include "backup/settings/SettingChecks.h"
#include "backup/settings/Settings.h"
#include "platform/files/ReplaceFile.h"
#include "text/core/Utf8.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "subscriptions.txt";

// The file's bytes: empty when it is missing; nullopt with `*problem` when it cannot be used.
std::optional<std::string> FileBytes(const fs::path& file, std::string* problem) {
    const std::string named = "订阅文件 " + settings::Shown(file.string());
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return std::string();
    if (!error && !fs::is_regular_file(status)) {
        *problem = named + " 不是普通文件";
        return std::nullopt;
    }
    std::ifstream in;
    if (!error) {
        in.open(file, std::ios::binary);
        if (!in) error = std::make_error_code(std::errc::permission_denied);
    }
    if (error) {
        *problem = named + " 无法读取：" + settings::SystemErrorReason(error);
        return std::nullopt;
    }
    std::string bytes = ReadUserListBytes(in);
    if (bytes.size() > kMaxUserListBytes) {
        *problem = named + " 大于 1 MiB";
        return std::nullopt;
    }
    if (!text::IsUtf8(bytes)) {
        *problem = named + " 不是 UTF-8 文本";
        return std::nullopt;
    }
    return bytes;
}

// The UID a line names, or nullopt when it names none that may be looked up.
std::optional<std::string> UidOfLine(std::string_view line) {
    UidInput read = ReadUidInput(line);
    if (!read.problem.empty() || read.uid.size() != kUidBytes || !IsSendableUid(read.uid)) {
        return std::nullopt;
    }
    return std::move(read.uid);
}

// The bytes of the line holding `text` (a view into `bytes`), its line end included.
std::pair<std::size_t, std::size_t> WholeLine(std::string_view bytes, std::string_view text) {
    const auto at = static_cast<std::size_t>(text.data() - bytes.data());
    const std::size_t before = bytes.rfind('\n', at);
    // A byte order mark before the first line stays.
    std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    if (start == 0 && bytes.starts_with("\xEF\xBB\xBF")) start = 3;
    const std::size_t after = bytes.find('\n', at);
    const std::size_t end = after == std::string_view::npos ? bytes.size() : after + 1;
    return {start, end};
}

// Edits take turns: each reads the file, changes it and puts the result in place.
std::mutex editTurn;

// Reads `file`, lets `edit` change its bytes (false: nothing to change) and puts them in place.
template <typename Edit>
SubscriptionEdit EditFile(const fs::path& file, Edit edit) {
    SubscriptionEdit result;
    const std::lock_guard turn(editTurn);
    std::optional<std::string> bytes = FileBytes(file, &result.problem);
    if (!bytes) {
        result.problem += "；文件未改动";
        return result;
    }
    if (!edit(*bytes)) return result;
    if (!settings::MakeConfigFolder(file.parent_path())) {
        result.problem = "无法建立文件夹 " + settings::Shown(file.parent_path().string());
        return result;
    }
    if (const std::error_code error = settings::ReplaceFile(file, *bytes)) {
        result.problem = "订阅文件 " + settings::Shown(file.string()) + " 无法写入：" +
                         settings::SystemErrorReason(error);
        return result;
    }
    result.changed = true;
    return result;
}

}  // namespace

fs::path SubscriptionsFilePath() {
    const fs::path settingsFile = settings::SettingsFilePath();
    return settingsFile.empty() ? fs::path() : settingsFile.parent_path() / kFileName;
}

Subscriptions ReadSubscriptions(const fs::path& file) {
    Subscriptions read;
    const std::optional<std::string> bytes = FileBytes(file, &read.problem);
    if (!bytes) return read;
    std::set<std::string> seen;
    for (const UserListLine& line : UserListLines(*bytes)) {
        if (std::optional<std::string> uid = UidOfLine(line.text)) {
            if (seen.insert(*uid).second) read.uids.push_back(std::move(*uid));
        } else {
            read.badLines.push_back({.number = line.number, .text = std::string(line.text)});
        }
    }
    return read;
}

SubscriptionEdit SubscribeUser(const fs::path& file, std::string_view uid) {
    return EditFile(file, [uid](std::string& bytes) {
        const std::vector<UserListLine> lines = UserListLines(bytes);
        if (std::any_of(lines.begin(), lines.end(),
                        [uid](const UserListLine& line) { return UidOfLine(line.text) == uid; })) {
            return false;
        }
        // The new line ends as the file's lines do.
        const std::size_t firstEnd = bytes.find('\n');
        const bool crlf =
            firstEnd != std::string::npos && firstEnd > 0 && bytes[firstEnd - 1] == '\r';
        const std::string_view lineEnd = crlf ? "\r\n" : "\n";
        if (!bytes.empty() && bytes.back() != '\n') bytes += lineEnd;
        bytes.append(uid).append(lineEnd);
        return true;
    });
}

SubscriptionEdit UnsubscribeUser(const fs::path& file, std::string_view uid) {
    return EditFile(file, [uid](std::string& bytes) {
        std::vector<std::pair<std::size_t, std::size_t>> gone;
        for (const UserListLine& line : UserListLines(bytes)) {
            if (UidOfLine(line.text) == uid) gone.push_back(WholeLine(bytes, line.text));
        }
        // From the last, so the earlier lines' places stay.
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            bytes.erase(it->first, it->second - it->first);
        }
        return !gone.empty();
    });
}

}  // namespace backup
