#include "backup/UserListFile.h"

#include "backup/UidInput.h"

namespace backup {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string ReadUserListBytes(std::istream& in) {
    std::string bytes(kMaxUserListBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::vector<UserListLine> UserListLines(std::string_view bytes) {
    std::vector<UserListLine> lines;
    // Editors may start the file with a byte order mark.
    std::string_view rest = bytes;
    if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        // Blanks around the line go, a CR before its LF among them.
        const std::string_view line = TrimmedUidInput(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.starts_with('#')) continue;
        lines.push_back({.number = number, .text = line});
    }
    return lines;
}

}  // namespace backup
