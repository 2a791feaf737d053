#include "cli/UserArguments.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>

#include "backup/ReasonTexts.h"
#include "backup/UidInput.h"
#include "platform/codepage/CodePage.h"
#include "text/core/Utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Reads at most kMaxBatchFileBytes + 1 bytes of `in`.
std::string ReadLimited(std::istream& in) {
    std::string bytes(kMaxBatchFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The batch file's bytes, or why they could not be had.
std::optional<std::string> BatchBytes(const std::string& name, const fs::path& currentDirectory,
                                      std::istream* input, std::string* problem) {
    if (name == "-") return input ? ReadLimited(*input) : std::string();
    const fs::path path = currentDirectory / name;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!error && fs::is_directory(status)) error = std::make_error_code(std::errc::is_a_directory);
    std::ifstream file;
    if (!error) {
        file.open(path, std::ios::binary);
        if (!file) error = std::make_error_code(std::errc::permission_denied);
    }
    if (error) {
        *problem = "无法读取批处理文件“" + name + "”：" +
                   codepage::Utf8FromGbk(backup::SystemErrorText(error));
        return std::nullopt;
    }
    return ReadLimited(file);
}

}  // namespace

UserArguments GatherUsers(const std::vector<std::string>& given,
                          const std::optional<std::string>& batchFile,
                          const fs::path& currentDirectory, std::istream* input) {
    UserArguments result;
    std::vector<std::string> all = given;
    if (batchFile) {
        const std::optional<std::string> bytes =
            BatchBytes(*batchFile, currentDirectory, input, &result.problem);
        if (!bytes) return result;
        const std::string name = *batchFile == "-" ? "标准输入" : "批处理文件“" + *batchFile + "”";
        if (bytes->size() > kMaxBatchFileBytes) {
            result.problem = name + "大于 1 MiB";
            return result;
        }
        if (!text::IsUtf8(*bytes)) {
            result.problem = name + "不是 UTF-8 文本";
            return result;
        }
        std::size_t listed = 0;
        std::string_view rest = *bytes;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const backup::UidInput read = backup::ReadUidInput(line);
            if ((read.uid.empty() && read.problem.empty()) || read.uid.starts_with('#')) continue;
            all.emplace_back(line);
            ++listed;
        }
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
