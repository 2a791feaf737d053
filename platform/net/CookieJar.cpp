/*
 * Keeps the cookie lines that transfers share and merges back what each transfer changed. Parse
 * turns a line into a key and an expired flag. Lines hands out the unexpired lines. Update
 * compares a transfer's loaded and held lines by key and replaces, appends or erases jar lines
 * under the mutex, so cookies the transfer left alone keep other transfers' changes.
 */
#include "platform/net/CookieJar.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <set>
#include <string_view>

#include "text/core/AsciiCase.h"

namespace net {
namespace {

constexpr std::string_view kHttpOnlyMark = "#HttpOnly_";

struct Cookie {
    std::string key;  // what libcurl tells cookies apart by: domain, tail match, path and name
    bool expired = false;
};

Cookie Parse(std::string_view line, std::time_t now) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    // Comment or malformed lines with fewer than seven fields are keyed by their whole text and
    // never count as expired.
    if (fields.size() < 7) return {std::string(line)};
    std::string_view domain = fields[0];
    if (domain.starts_with(kHttpOnlyMark)) domain.remove_prefix(kHttpOnlyMark.size());
    Cookie cookie;
    cookie.key = text::ToLowerAscii(domain);
    for (std::size_t i : {1, 2, 5}) (cookie.key += '\t') += fields[i];
    long long expiry = 0;
    std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expiry);
    // An expiry of 0, which is also what an unparsable field leaves, marks a session cookie that
    // never expires here; an expiry of 100 at now 100 is already expired.
    cookie.expired = expiry != 0 && expiry <= now;
    return cookie;
}

}  // namespace

std::shared_ptr<CookieJar> CookieJar::Create() {
    return std::shared_ptr<CookieJar>(new CookieJar());
}

std::shared_ptr<CookieJar> CookieJar::Process() {
    static const std::shared_ptr<CookieJar> jar = Create();
    return jar;
}

std::vector<std::string> CookieJar::Lines() const {
    const std::time_t now = std::time(nullptr);
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(lines_.size());
    for (const std::string& line : lines_) {
        // Expired lines are only hidden here; they stay in lines_, and only Update removes lines.
        if (!Parse(line, now).expired) lines.push_back(line);
    }
    return lines;
}

void CookieJar::Update(const std::vector<std::string>& loaded,
                       const std::vector<std::string>& held) {
    const std::time_t now = std::time(nullptr);
    std::map<std::string, const std::string*> before;
    // Built before locking, because it reads only the caller's vector; with duplicate keys the
    // later line wins.
    for (const std::string& line : loaded) before[Parse(line, now).key] = &line;

    std::lock_guard lock(mutex_);
    auto positionOf = [&](const std::string& key) {
        return std::find_if(lines_.begin(), lines_.end(),
                            [&](const std::string& line) { return Parse(line, now).key == key; });
    };
    auto erase = [&](const std::string& key) {
        const auto at = positionOf(key);
        if (at != lines_.end()) lines_.erase(at);
    };
    std::set<std::string> kept;
    for (const std::string& line : held) {
        const Cookie cookie = Parse(line, now);
        if (cookie.expired) {
            // Deleted by the server (set again with a past date), even when this transfer never
            // had it: another transfer may have added it meanwhile.
            erase(cookie.key);
            continue;
        }
        kept.insert(cookie.key);
        const auto was = before.find(cookie.key);
        // Lines are compared whole, so a new value or expiry counts as a change.
        if (was != before.end() && *was->second == line) continue;  // untouched by the transfer
        const auto at = positionOf(cookie.key);
        if (at != lines_.end()) {
            *at = line;
        } else {
            lines_.push_back(line);
        }
    }
    // The transfer loaded this cookie but no longer holds it, so its engine dropped it.
    for (const auto& [key, line] : before) {
        if (!kept.contains(key)) erase(key);
    }
}

}  // namespace net
