#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/SongList.h"

namespace backup {

// Song numbers as a list shows them (from 1), first to last, both ends included.
struct NumberRange {
    int first = 1;
    int last = 1;
    friend bool operator==(const NumberRange&, const NumberRange&) = default;
};

// Which of a user's listed songs to work on. A song must pass every filter given; no filter
// chooses every song.
struct SongChoice {
    std::vector<NumberRange> numbers;  // empty: any number
    std::string titleHolding;          // UTF-8; empty: any title
    std::optional<std::string> since;  // "YYYY-MM-DD": posted on that day or later
    std::optional<std::string> until;  // "YYYY-MM-DD": posted on that day or earlier

    bool ChoosesAll() const { return numbers.empty() && titleHolding.empty() && !since && !until; }
};

// Reads "1-3,7": numbers and ranges of numbers from 1, separated by commas. nullopt when the
// text is anything else (empty, 0, a range running backwards, not a number, beyond 999999).
std::optional<std::vector<NumberRange>> ParseNumberRanges(std::string_view text);

// Whether `text` is a calendar date written "YYYY-MM-DD" (a year from 1000).
bool IsCalendarDate(std::string_view text);

// The rows of `rows` (indexes from 0, ascending) that `choice` chooses. A title is matched
// after its decoding, ignoring case and compatibility forms (full-width letters). A date filter
// compares the UTC day the song was posted, as its date tag carries it; a song without a date
// passes no date filter.
std::vector<int> ChooseSongs(const SongChoice& choice, const std::vector<SongRow>& rows);

}  // namespace backup
