#pragma once

#include <optional>
#include <string>
#include <string_view>

// The settings file's INI text as this program understands it, and the edit of one value that
// leaves every other byte as it was. QSettings stays the reader; these follow its rules: lines
// end at "\n", "\r\n" or "\r"; ';' outside double quotes starts a comment; '\' escapes the byte
// after it; a UTF-8 byte order mark is skipped; spaces and tabs before a line and around a value
// are skipped, form feeds and vertical tabs only around a key or a section's name (so a line
// "\f[General]" is no section); the keys before any section and those in a section named
// "General" (any letter case, blanks around the name allowed) are the top-level ones, and of a
// key given there twice the last one counts. Pure functions, any thread.
namespace settings {

// Why `bytes` is not INI text the program reads and edits; nullopt when it is. It must be UTF-8
// without zero bytes, and each line blank (also of form feeds and vertical tabs), a "; comment",
// "[section]" or "key=value" (either followed by "; comment"); no line may end inside double
// quotes or with a '\' escaping its end (QSettings would join the next line to it, also one added
// later), and '#' does not start a comment (QSettings would take "# a = b" for a key).
// The reason is a UTF-8 Chinese phrase, e.g. "第 2 行不是 INI 格式（注释须以 ; 开头）".
std::optional<std::string> IniFault(std::string_view bytes);

// `value` (UTF-8) as the text after "key=" that QSettings' INI reader reads back as exactly
// `value`, a single text (never a list): in double quotes when it holds ';', ',' or '=' or
// starts or ends with a space; '"' and '\' escaped, control characters and U+FEFF as escapes, a
// leading '@' doubled; other bytes, UTF-8 beyond ASCII included, as they are.
std::string IniValue(std::string_view value);

// `bytes` (IniFault gives nullopt) with the top-level `key` (letters, digits and '_') set to
// `value`. A line's key is compared as written, without the blanks and a byte order mark before
// it (QSettings also reads escaped spellings such as "last%5fuid", which are not recognised
// here). Only the value of the key's last top-level line changes: what stands before it and a
// comment after it stay, the comment moved back or forth by spaces to keep its column when only
// spaces stood before it. Without such a line, "key=value" is added after the last line with a
// key in the last [General] section (after its header when it has none), or, without a
// [General] section, "[General]" and the line are added at the end. An added line ends with the
// text's first line end ("\n" when it has none); so does a last line it follows that had none.
std::string WithIniValue(std::string_view bytes, std::string_view key, std::string_view value);

}  // namespace settings
