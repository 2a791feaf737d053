#pragma once

#include <string>
#include <string_view>

namespace backup {

// What the operator gave for a user, read: a UID, or the address of the user's page (or a share
// message holding it) with a `uid=` query parameter.
struct UidInput {
    std::string uid;      // UTF-8: the text after "uid=" up to "&", "#", the first character
                          // that cannot stand in an address (a space, a control character,
                          // anything not ASCII) or the end; else the text as typed, without
                          // the spaces, tabs and line breaks around it
    std::string problem;  // UTF-8, one line, Chinese; empty when `uid` may be checked and used
};

// Reads `typed` (UTF-8). A "uid=" counts when it starts the text or follows a character that
// cannot be part of a longer parameter name (not an ASCII letter, digit or "_"), so "share_uid="
// is no user's page. Problems: "uid=" with nothing after it, or more than one "uid=". The UID's
// length is not checked here.
UidInput ReadUidInput(std::string_view typed);

// `typed` without the spaces, tabs, line breaks and full-width spaces around it, as
// ReadUidInput reads it.
std::string_view TrimmedUidInput(std::string_view typed);

// Whether every byte of `uid` may stand in an address as it is (ASCII letters, digits, "-",
// ".", "_", "~"); a UID with anything else names no user and is not sent.
bool IsSendableUid(std::string_view uid);

}  // namespace backup
