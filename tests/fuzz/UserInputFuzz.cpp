// What the operator types or a batch file holds, read as a user and as a choice of songs
// (backup/UidInput.h, backup/SongChoice.h), from any bytes.
// Input: the whole input is the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/SongChoice.h"
#include "backup/UidInput.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsView(data, size);

    const backup::UidInput read = backup::ReadUidInput(text);
    if (read.problem.empty()) {
        // An empty UID always passes, since an empty view is found at position 0; a non-empty one
        // must appear verbatim in the input, so reading may trim but never rewrite.
        fuzz::Require(text.find(read.uid) != std::string_view::npos,
                      "a UID that is not part of what was typed");
        if (!read.uid.empty()) {
            for (const char edge : {read.uid.front(), read.uid.back()}) {
                fuzz::Require(std::string_view(" \t\r\n").find(edge) == std::string_view::npos,
                              "a UID with the spaces around it");
            }
        }
    } else {
        fuzz::Require(read.uid.empty(), "a UID beside a problem");
        // A problem is expected only where the text holds uid=, so text without that marker must
        // always read cleanly.
        fuzz::Require(text.find("uid=") != std::string_view::npos, "a problem without uid=");
    }
    if (backup::IsSendableUid(read.uid)) {
        // Each of these characters would end or alter a query value, for example "a&b" would split
        // into two parameters, so a UID holding one must never count as sendable.
        fuzz::Require(read.uid.find_first_of(" \t\r\n&#%/?=") == std::string::npos,
                      "a sendable UID that would change its address");
    }

    if (const auto ranges = backup::ParseNumberRanges(text)) {
        fuzz::Require(!ranges->empty(), "no range from a list that was read");
        for (const backup::NumberRange& range : *ranges) {
            // Bounds run from 1 to 999999 with first no greater than last, so a parsed "5-3" may
            // not come back with first 5 and last 3.
            fuzz::Require(range.first >= 1 && range.first <= range.last && range.last <= 999999,
                          "a range out of order or out of bounds");
        }
    }
    if (backup::IsCalendarDate(text)) {
        // Only the shape is checked: exactly ten characters with dashes at positions 4 and 7.
        fuzz::Require(text.size() == 10 && text[4] == '-' && text[7] == '-',
                      "a date not written YYYY-MM-DD");
    }
    return 0;
}
