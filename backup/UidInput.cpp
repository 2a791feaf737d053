/*
 * Reads what the operator gave for a user. The text is trimmed, a single standalone "uid="
 * parameter is searched for, and its value is cut at the first byte that cannot stand in an
 * address. Without such a parameter the trimmed text itself is taken as the UID. IsSendableUid
 * then checks the bytes before anything is sent.
 */
#include "backup/UidInput.h"

#include <algorithm>
#include <vector>

namespace backup {
namespace {

constexpr std::string_view kUidParameter = "uid=";

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view TrimmedUidInput(std::string_view text) {
    // U+3000, three bytes in UTF-8, removed as a whole unit and never byte by byte.
    constexpr std::string_view kWideSpace = "\u3000";
    constexpr std::string_view kSpaces = " \t\r\n\v\f";
    // Each pass strips at most one blank from each end, so the loop runs until neither end
    // changes. This way mixed runs such as ASCII space, full-width space, ASCII space all go.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        if (!text.empty() && kSpaces.find(text.front()) != std::string_view::npos) {
            text.remove_prefix(1);
            trimmed = true;
        } else if (text.starts_with(kWideSpace)) {
            text.remove_prefix(kWideSpace.size());
            trimmed = true;
        }
        if (!text.empty() && kSpaces.find(text.back()) != std::string_view::npos) {
            text.remove_suffix(1);
            trimmed = true;
        } else if (text.ends_with(kWideSpace)) {
            text.remove_suffix(kWideSpace.size());
            trimmed = true;
        }
    }
    return text;
}

UidInput ReadUidInput(std::string_view typed) {
    const std::string_view text = TrimmedUidInput(typed);
    std::vector<std::size_t> values;  // where each counted "uid=" parameter's value starts
    for (std::size_t at = text.find(kUidParameter); at != std::string_view::npos;
         at = text.find(kUidParameter, at + 1)) {
        // For example, in "?uid=" the "?" lets it count, while in "share_uid=" the "_" means it is
        // not counted.
        if (at == 0 || !IsNameCharacter(text[at - 1])) values.push_back(at + kUidParameter.size());
    }
    if (values.empty()) return {.uid = std::string(text)};
    if (values.size() > 1) {
        return {.problem = "地址中有不止一个 uid=，无法确定是哪位用户；请只给出一位用户的地址"};
    }
    const std::string_view rest = text.substr(values.front());
    // An address ends where a character that cannot stand in one begins: in a share message
    // the text around the address follows it directly.
    const auto end = std::find_if(rest.begin(), rest.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Non-ASCII bytes end the value, so Chinese text directly after a shared address is left
        // out.
        return c == '&' || c == '#' || byte <= 0x20 || byte >= 0x7f;
    });
    const std::string_view uid = rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
    // For example "uid=&x": the value stops at once at "&".
    if (uid.empty()) return {.problem = "地址中 uid= 后面没有 UID"};
    return {.uid = std::string(uid)};
}

bool IsSendableUid(std::string_view uid) {
    for (const char c : uid) {
        // Only the unreserved address characters pass, so the UID goes into the query unchanged.
        if (!IsNameCharacter(c) && c != '-' && c != '.' && c != '~') return false;
    }
    return true;
}

}  // namespace backup
