#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The users backed up again and again (the command line's `sync`): subscriptions.txt beside the
// settings file, in the batch file's format (UserListFile.h): one user a line, as a UID or the
// address of the user's page (or text holding it), "#" comment lines. The program adds a user as
// a bare UID on a line of its own; every other line, comment, blank line and line end stays as
// the file had it.
//
// Threads: any. Edits in this process take turns; two processes editing at the same moment may
// lose one of the two edits, never the file.
namespace backup {

// $XDG_CONFIG_HOME/karaoke-downloader/subscriptions.txt (beside the settings file); empty when no
// home folder is known.
std::filesystem::path SubscriptionsFilePath();

// A line of the file that names no user that may be looked up.
struct BadSubscriptionLine {
    int number = 0;    // from 1
    std::string text;  // UTF-8, without the blanks around it
};

struct Subscriptions {
    std::vector<std::string> uids;  // UTF-8, kUidBytes each, in the file's order, each user once
    std::vector<BadSubscriptionLine> badLines;
    // UTF-8, one line, Chinese, naming the file: why it could not be read at all (not a regular
    // file, unreadable, larger than kMaxUserListBytes, not UTF-8); uids and badLines are empty
    // then. Empty when it was read, or is missing (no subscriptions).
    std::string problem;
};

// Reads the subscriptions in `file` (following a symbolic link).
Subscriptions ReadSubscriptions(const std::filesystem::path& file);

// What an edit of the file came to.
struct SubscriptionEdit {
    // False when the file already said so: the user was subscribed (SubscribeUser) or was not
    // (UnsubscribeUser); the file is then untouched.
    bool changed = false;
    // UTF-8, one line, Chinese, naming the file: why it was not edited (what ReadSubscriptions
    // names, or the folder or the file that could not be written); the file is then as it was.
    // Empty on success.
    std::string problem;
};

// Adds `uid` (kUidBytes, IsSendableUid) to `file` on a line of its own at the end, unless a line
// names that user already (in any form). The folder and the file are made when missing (the
// folder 0700, the file 0600, as the settings'); the file is put in place in one step as the
// settings file is (settings::ReplaceFile: its mode kept, a symbolic link at its name followed).
SubscriptionEdit SubscribeUser(const std::filesystem::path& file, std::string_view uid);

// Removes every line of `file` naming `uid`'s user, in any form; written as SubscribeUser writes.
SubscriptionEdit UnsubscribeUser(const std::filesystem::path& file, std::string_view uid);

}  // namespace backup
