#pragma once

#include <cstdint>
#include <string>

namespace tags {

// The UTC calendar day of a Unix time in seconds as "YYYY-MM-DD" (proleptic Gregorian
// calendar). Every value has an answer: years before 1 are counted astronomically (0, -1, ...)
// and written with a minus sign and at least four digits ("-0001-12-31"); years past 9999 are
// written with all their digits.
std::string DateText(std::int64_t unixSeconds);

}  // namespace tags
