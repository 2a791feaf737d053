#pragma once

#include <string>
#include <string_view>

namespace json {

// Rewrites a JSON value written with the leniency of a script literal into strict JSON with the
// same value, for JSON.parse; nothing in it is ever run. One pass, linear in the text.
//
// Read as in a script literal, and written out as strict JSON:
//   - strings in single or double quotes;
//   - inside strings, raw characters JSON forbids (tab, line breaks, other control characters),
//     kept as those characters;
//   - the script escapes: \b \f \n \r \t \v \0, \xHH, \uHHHH, octal \1 to \377, a backslash
//     before a line break (the line continues: no character), and a backslash before any other
//     character, which stands for that character (\D reads "D", \' reads "'");
//   - one trailing comma after the last element of an array or the last member of an object.
// Everything else passes unchanged, so a text that is still no JSON value (an identifier, a call,
// an unterminated string, \x or \u without their hex digits) stays no JSON and JSON.parse refuses
// it.
std::u16string StrictJsonFromLiteral(std::u16string_view text);

}  // namespace json
