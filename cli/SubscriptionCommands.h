#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The commands on the subscriptions file (backup/Subscriptions.h), and the users `sync` backs up.
namespace cli {

// subscribe (`subscribe` true) or unsubscribe each of `users` (UTF-8, as given): a line on `out`
// for each ("已订阅：UID", "已在订阅中：UID", "已取消订阅：UID", "未订阅：UID"). A user given
// wrongly is named on `err` and the others are still done. The exit status: the worst of
// kExitUsage (a user given wrongly) and kExitSongsFailed (the file could not be read or written,
// said on `err`).
int EditSubscriptions(bool subscribe, const std::vector<std::string>& users, std::ostream& out,
                      std::ostream& err);

// subscriptions: each subscribed user on a line of `out`, "UID<TAB>nickname<TAB>last backup"
// (the nickname empty when no backup knows it; "YYYY-MM-DD HH:MM", local time, or "从未备份"),
// from the records of `downloadFolder`'s sub-folders by user. The exit status, as for the users
// of a sync (SubscribedUsers).
int ListSubscriptions(const std::filesystem::path& downloadFolder, std::ostream& out,
                      std::ostream& err);

// The users a sync backs up.
struct SubscribedUsers {
    std::vector<std::string> uids;  // UTF-8, each once, in the file's order
    // kExitUsage when the file could not be read or has lines that name no user (each named on
    // `err`: "订阅文件 PATH 第 3 行：…"), else kExitDone.
    int status = 0;
};

// Reads the subscriptions file. With no user in it, says so on `out` ("没有订阅的用户：PATH").
SubscribedUsers ReadSubscribedUsers(std::ostream& out, std::ostream& err);

}  // namespace cli
