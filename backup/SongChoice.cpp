/*
 * Parses the user's song filters and applies them. ParseNumberRanges and IsCalendarDate check the
 * text forms. ChooseSongs keeps each row whose 1-based number, decoded title and posting day all
 * pass. Posting days are compared as text, which orders correctly only for the form IsCalendarDate
 * accepts.
 */
#include "backup/SongChoice.h"

#include <algorithm>
#include <charconv>

#include <QString>

#include "backup/tags/DateText.h"
#include "platform/codepage/CodePage.h"

namespace backup {
namespace {

constexpr int kLargestNumber = 999999;

std::optional<int> SongNumber(std::string_view text) {
    // Anything over six characters is rejected before conversion, so from_chars cannot overflow
    // int. Leading zeros are allowed: "000001" is 1.
    if (text.empty() || text.size() > 6) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    // Zero is refused because numbers start at 1.
    if (number < 1 || number > kLargestNumber) return std::nullopt;
    return number;
}

bool PostedWithin(const SongRow& row, const SongChoice& choice) {
    if (!choice.since && !choice.until) return true;
    // When a date filter is set, a row without a posting time fails it.
    if (!row.posted) return false;
    const std::string day = tags::DateText(*row.posted);
    // Both are "YYYY-MM-DD" with four-digit years, which sort as the days they name.
    return (!choice.since || day >= *choice.since) && (!choice.until || day <= *choice.until);
}

}  // namespace

std::optional<std::vector<NumberRange>> ParseNumberRanges(std::string_view text) {
    std::vector<NumberRange> ranges;
    while (true) {
        // Each comma-separated part is one number or one range. "1-3,7" gives {1,3} and {7,7}. An
        // empty part, as in "1,,2" or "1,", fails in SongNumber.
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const std::size_t dash = part.find('-');
        const std::optional<int> first = SongNumber(part.substr(0, dash));
        // With no dash, a single number is a one-song range. "3-" and "1-2-3" fail, since "" and
        // "2-3" are not numbers.
        const std::optional<int> last =
            dash == std::string_view::npos ? first : SongNumber(part.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        ranges.push_back({*first, *last});
        if (comma == std::string_view::npos) return ranges;
        text.remove_prefix(comma + 1);
    }
}

bool IsCalendarDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int year = 0, month = 0, day = 0;
    const auto read = [text](std::size_t at, std::size_t length, int& into) {
        const char* end = text.data() + at + length;
        // The digit check comes first because from_chars would accept a leading "-".
        return std::all_of(text.data() + at, end, [](char c) { return c >= '0' && c <= '9'; }) &&
               std::from_chars(text.data() + at, end, into).ptr == end;
    };
    if (!read(0, 4, year) || !read(5, 2, month) || !read(8, 2, day)) return false;
    if (year < 1000 || month < 1 || month > 12 || day < 1) return false;
    // Gregorian rule: 2000 is a leap year and 1900 is not, so "2024-02-29" passes and "2023-02-29"
    // fails.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::vector<int> ChooseSongs(const SongChoice& choice, const std::vector<SongRow>& rows) {
    // Compatibility forms compare as their plain letters: "ｙｅｓ" holds "yes".
    const auto comparable = [](const QString& text) {
        // NFKC folds compatibility forms, such as full-width letters, into their plain letters.
        return text.normalized(QString::NormalizationForm_KC);
    };
    const QString holding = comparable(QString::fromUtf8(choice.titleHolding));
    std::vector<int> chosen;
    for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
        const SongRow& row = rows[index];
        // Ranges count from 1, as the list shows songs, while `chosen` holds indexes from 0.
        const int number = index + 1;
        const bool numbered =
            choice.numbers.empty() ||
            std::any_of(choice.numbers.begin(), choice.numbers.end(),
                        [number](NumberRange r) { return number >= r.first && number <= r.last; });
        const bool titled =
            holding.isEmpty() || comparable(QString::fromStdString(codepage::Utf8FromGbk(row.name)))
                                     .contains(holding, Qt::CaseInsensitive);
        if (numbered && titled && PostedWithin(row, choice)) chosen.push_back(index);
    }
    return chosen;
}

}  // namespace backup
