#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The users a command works on.
struct UserArguments {
    std::vector<std::string> users;  // UTF-8, each as given, in order, each user once
    std::string problem;             // UTF-8, one line; empty when `users` may be used
};

// Why the user a line of a user list (UTF-8, trimmed) gives is no user's, in a few words (UTF-8):
// "“12345”不是 UID（UID 为 16 个字符）"; empty when the line names a UID that may be looked up.
// The UID is shown cut to a few words: a line may be long.
std::string UserLineFault(std::string_view line);

// The UIDs (or addresses holding them) given on the command line, then those of `batchFile`:
// one a line, as editors save them (a UTF-8 byte order mark at the start dropped, lines ending
// in LF or CR LF, blanks around a line dropped), blank lines and lines whose first character is
// "#" skipped whatever follows; "-" reads `input` (null: nothing). A user given twice, in any
// form, is kept the first time. A relative batch file is read from `currentDirectory`.
// Problems: a batch file that cannot be read, is larger than backup::kMaxUserListBytes, is not
// UTF-8, lists no UID, or has a line that names no UID that may be looked up ("family.txt 第 3
// 行：…", "标准输入 第 3 行：…"). UIDs given on the command line are checked when their turn comes.
UserArguments GatherUsers(const std::vector<std::string>& given,
                          const std::optional<std::string>& batchFile,
                          const std::filesystem::path& currentDirectory, std::istream* input);

}  // namespace cli
