#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Files that list users one a line: the command line's batch file, the subscriptions.
namespace backup {

// Largest user list read.
inline constexpr std::uintmax_t kMaxUserListBytes = 1 << 20;

// Reads at most kMaxUserListBytes + 1 bytes of `in`, so that a larger list can be told.
std::string ReadUserListBytes(std::istream& in);

// One line of a user list that names a user (or is meant to).
struct UserListLine {
    int number = 0;         // from 1, counting every line of the file
    std::string_view text;  // UTF-8, into the bytes read; without the blanks around it
};

// The lines of a user list, as editors save them: a UTF-8 byte order mark at the start dropped,
// lines ending in LF or CR LF, blanks around a line dropped (a CR before its LF among them),
// blank lines and lines whose first character is "#" skipped whatever follows. `bytes` must be
// UTF-8 (text::IsUtf8) and outlive the lines.
std::vector<UserListLine> UserListLines(std::string_view bytes);

}  // namespace backup
