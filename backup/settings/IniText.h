#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings file's INI text as this program understands it, and the edit of one value that
// leaves every other byte as it was. QSettings stays the reader of values; these follow its
// rules: lines end at "\n", "\r\n" or "\r"; ';' outside double quotes starts a comment; '\'
// escapes the byte after it; a UTF-8 byte order mark is skipped; spaces and tabs before a line
// and around a value are skipped, form feeds and vertical tabs only around a key or a section's
// name (so a line "\f[General]" is no section); the keys before any section and those in a
// section named "General" (any letter case, blanks around the name allowed) are the top-level
// ones, and of a key given there twice the last one counts. Beyond QSettings, a line whose first
// byte after spaces and tabs is '#' is a comment too, as most INI files on Linux have it.
// Pure functions, any thread.
namespace settings {

// INI text as the program reads it.
struct IniReading {
    // Why the text cannot be read at all, e.g. "不是文本文件（含零字节或无效的 UTF-8）" (UTF-8,
    // Chinese); nullopt when it can. Then nothing else is set.
    std::optional<std::string> fault;
    // Each line not understood, in order, e.g. "第 2 行不是 INI 格式（双引号未闭合）". A line is
    // understood when it is blank (also of form feeds and vertical tabs), a comment, "[section]"
    // or "key=value" (either followed by "; comment"), and neither ends inside double quotes nor
    // with a '\' escaping its end (QSettings would join the next line to it, also one added
    // later).
    std::vector<std::string> lineFaults;
    // The text for QSettings to read: each '#' comment and each line not understood emptied (its
    // line end kept), which QSettings would misread ("# a = b" as a key) or read into the next
    // line; the text itself when there are none. QSettings reads every value of it as the edit
    // below finds them.
    std::string readable;
};

// Reads `bytes`: they must be UTF-8 without zero bytes; each line is read on its own, so a line
// not understood costs only itself.
IniReading ReadIniText(std::string_view bytes);

// `value` (UTF-8) as the text after "key=" that QSettings' INI reader reads back as exactly
// `value`, a single text (never a list): in double quotes when it holds ';', ',' or '=' or
// starts or ends with a space; '"' and '\' escaped, control characters and U+FEFF as escapes, a
// leading '@' doubled; other bytes, UTF-8 beyond ASCII included, as they are.
std::string IniValue(std::string_view value);

// `bytes` (ReadIniText gives no fault) with the top-level `key` (letters, digits and '_') set to
// `value`. A line's key is compared as written, without the blanks and a byte order mark before
// it (QSettings also reads escaped spellings such as "last%5fuid", which are not recognised
// here). Only the value of the key's last top-level line changes: what stands before it and a
// comment after it stay, the comment moved back or forth by spaces to keep its column when only
// spaces stood before it. Without such a line, "key=value" is added after the last line with a
// key in the last [General] section (after its header when it has none), or, without a
// [General] section, "[General]" and the line are added at the end. An added line ends with the
// text's first line end ("\n" when it has none); so does a last line it follows that had none.
// Comments and lines not understood stay as they are; none of them is ever the key's line.
std::string WithIniValue(std::string_view bytes, std::string_view key, std::string_view value);

}  // namespace settings
