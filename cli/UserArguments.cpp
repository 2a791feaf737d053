/*
 * Gathers the users a command works on from its arguments and an optional batch list, then drops
 * repeats. BatchBytes gets the list's bytes from a file under the current directory, or from the
 * given stream for "-". GatherUsers checks the bytes' size and encoding, then checks each line
 * with UserLineFault. It stops at the first problem and leaves that problem's text in the result.
 * Repeats are matched by the UID that ReadUidInput extracts, or by the raw text when it extracts
 * none.
 */
#include "cli/UserArguments.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>

#include "backup/FeedText.h"
#include "backup/ReasonTexts.h"
#include "backup/UidInput.h"
#include "backup/UserListFile.h"
#include "cli/TerminalText.h"
#include "platform/codepage/CodePage.h"
#include "text/core/Utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The batch file's bytes, or why they could not be had.
std::optional<std::string> BatchBytes(const std::string& name, const fs::path& currentDirectory,
                                      std::istream* input, std::string* problem) {
    // With a null stream the bytes are empty rather than an error; an empty list then yields the
    // "no UID" problem.
    if (name == "-") return input ? backup::ReadUserListBytes(*input) : std::string();
    const fs::path path = currentDirectory / name;
    std::error_code error;
    // A path that does not exist fails here already, with the system's own error.
    const fs::file_status status = fs::status(path, error);
    // A directory is reported as one, rather than being left to the open or the read.
    if (!error && fs::is_directory(status)) error = std::make_error_code(std::errc::is_a_directory);
    std::ifstream file;
    if (!error) {
        file.open(path, std::ios::binary);
        // The stream gives no cause for a failed open, so this failure is reported as permission
        // denied.
        if (!file) error = std::make_error_code(std::errc::permission_denied);
    }
    // The system's error text is converted from GBK so that the whole problem is UTF-8.
    if (error) {
        *problem = "无法读取批处理文件“" + name + "”：" +
                   codepage::Utf8FromGbk(backup::SystemErrorText(error));
        return std::nullopt;
    }
    return backup::ReadUserListBytes(file);
}

}  // namespace

std::string UserLineFault(std::string_view line) {
    const backup::UidInput read = backup::ReadUidInput(line);
    if (!read.problem.empty()) return read.problem;
    // The UID is cut to 40 display columns, and "…" marks a cut, so a long junk line yields a
    // short message.
    constexpr int kShownColumns = 40;
    std::string shown = FitWidth(read.uid, kShownColumns);
    if (shown.size() < read.uid.size()) shown += "…";
    shown = "“" + OneLine(shown) + "”";
    // The length is counted in bytes, against backup::kUidBytes.
    if (read.uid.size() != backup::kUidBytes) {
        return shown + "不是 UID（UID 为 " + std::to_string(backup::kUidBytes) + " 个字符）";
    }
    if (!backup::IsSendableUid(read.uid)) return shown + "中有 UID 里不会有的字符";
    return {};
}

UserArguments GatherUsers(const std::vector<std::string>& given,
                          const std::optional<std::string>& batchFile,
                          const fs::path& currentDirectory, std::istream* input) {
    UserArguments result;
    std::vector<std::string> all = given;
    if (batchFile) {
        const std::optional<std::string> bytes =
            BatchBytes(*batchFile, currentDirectory, input, &result.problem);
        // BatchBytes has already written the problem.
        if (!bytes) return result;
        // `name` prefixes messages about the whole list; `lineName`, unquoted, prefixes messages
        // about one line.
        const std::string name = *batchFile == "-" ? "标准输入" : "批处理文件“" + *batchFile + "”";
        if (bytes->size() > backup::kMaxUserListBytes) {
            result.problem = name + "大于 1 MiB";
            return result;
        }
        if (!text::IsUtf8(*bytes)) {
            result.problem = name + "不是 UTF-8 文本";
            return result;
        }
        std::size_t listed = 0;
        const std::string lineName = *batchFile == "-" ? "标准输入" : *batchFile;
        for (const backup::UserListLine& line : backup::UserListLines(*bytes)) {
            // The first bad line ends the gathering, and no users are returned.
            if (const std::string fault = UserLineFault(line.text); !fault.empty()) {
                result.problem = lineName + " 第 " + std::to_string(line.number) + " 行：" + fault;
                return result;
            }
            all.emplace_back(line.text);
            ++listed;
        }
        // Only batch lines count here: a list of only comments or blanks is a problem even when
        // users were given on the command line.
        if (listed == 0) {
            result.problem = name + "中没有 UID";
            return result;
        }
    }
    std::set<std::string> seen;
    for (std::string& user : all) {
        const backup::UidInput read = backup::ReadUidInput(user);
        // Users are the same when their UIDs are, however they were given.
        if (seen.insert(read.problem.empty() ? read.uid : user).second) {
            result.users.push_back(std::move(user));
        }
    }
    return result;
}

}  // namespace cli
