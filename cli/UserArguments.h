#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The users a command works on.
struct UserArguments {
    std::vector<std::string> users;  // UTF-8, each as given, in order, each user once
    std::string problem;             // UTF-8, one line; empty when `users` may be used
};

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
