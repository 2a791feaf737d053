#include "backup/tags/DateText.h"

#include <cstdio>

namespace tags {

std::string DateText(std::int64_t unixSeconds) {
    // Days since 1970-01-01, rounded down so that times before it fall on the day before.
    std::int64_t days = unixSeconds / 86400;
    if (unixSeconds % 86400 < 0) --days;

    // Civil date from a day count: eras of 400 years (146097 days) that start on March 1, so
    // the leap day is the last day of a year of the era.
    const std::int64_t z = days + 719468;  // days since 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;  // [0, 146096]
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // [0, 399]
    const std::int64_t dayOfYear =
        dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // [0, 365]
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;       // [0, 11]
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month =
        static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char text[40];
    std::snprintf(text, sizeof text, "%s%04lld-%02d-%02d", year < 0 ? "-" : "",
                  static_cast<long long>(year < 0 ? -year : year), month, day);
    return text;
}

}  // namespace tags
