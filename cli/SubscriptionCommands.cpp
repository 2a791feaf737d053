/*
 * Runs the subscription commands: adding or removing users in the subscriptions file, reading it
 * for a sync, and listing each subscribed user with what the download folder's records say of
 * them. Each path first finds the file through SubscriptionsFile, which explains on `err` when
 * there is no home folder. A UID is checked by UserLineFault before ReadUidInput reads it.
 * Statuses combine with std::max, so the larger code wins: kExitUsage (2) outranks
 * kExitSongsFailed (1).
 */
#include "cli/SubscriptionCommands.h"

#include <algorithm>
#include <optional>

#include "backup/BackupState.h"
#include "backup/Subscriptions.h"
#include "backup/UidInput.h"
#include "cli/RunCli.h"
#include "cli/TerminalText.h"
#include "cli/UserArguments.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The subscriptions file, or nullopt when no home folder is known (said on `err`).
std::optional<fs::path> SubscriptionsFile(std::ostream& err) {
    fs::path file = backup::SubscriptionsFilePath();
    if (file.empty()) {
        err << kProgram << ": 找不到主文件夹，无处存放订阅文件\n";
        return std::nullopt;
    }
    return file;
}

// The UID `given` (UTF-8) names, or nullopt with why it names none on `err`.
std::optional<std::string> UidOf(const std::string& given, std::ostream& err) {
    // An empty fault means the text names a user; any other text is the reason it does not, and it
    // is flattened to one line before printing.
    if (const std::string fault = UserLineFault(given); !fault.empty()) {
        err << OneLine(fault) << '\n';
        return std::nullopt;
    }
    // Reached only once the check has passed, so the read UID is taken as it comes.
    return backup::ReadUidInput(given).uid;
}

// Names each line of the file that names no user on `err`; kExitUsage when there is one.
int ReportBadLines(const fs::path& file, const backup::Subscriptions& read, std::ostream& err) {
    // OneLine keeps a tab or stray byte in the path or the line's text from breaking the message
    // across lines.
    for (const backup::BadSubscriptionLine& line : read.badLines) {
        err << kProgram << ": 订阅文件 " << OneLine(file.string()) << " 第 " << line.number
            << " 行：" << OneLine(UserLineFault(line.text)) << '\n';
    }
    // Bad lines do not stop the read: the good UIDs still come back, alongside kExitUsage.
    return read.badLines.empty() ? kExitDone : kExitUsage;
}

}  // namespace

int EditSubscriptions(bool subscribe, const std::vector<std::string>& users, std::ostream& out,
                      std::ostream& err) {
    const std::optional<fs::path> file = SubscriptionsFile(err);
    if (!file) return kExitSongsFailed;
    int status = kExitDone;
    for (const std::string& given : users) {
        const std::optional<std::string> uid = UidOf(given, err);
        // A wrongly given user raises the status to kExitUsage and the loop goes on with the rest.
        if (!uid) {
            status = std::max(status, kExitUsage);
            continue;
        }
        const backup::SubscriptionEdit edit =
            subscribe ? backup::SubscribeUser(*file, *uid) : backup::UnsubscribeUser(*file, *uid);
        // A file problem ends the loop, and later users are not tried. Example: a bad user earlier
        // (2) and then a write failure (1) give max(2, 1) = 2.
        if (!edit.problem.empty()) {
            err << kProgram << ": " << OneLine(edit.problem) << '\n';
            // The same file fails every user alike.
            return std::max(status, kExitSongsFailed);
        }
        // `changed` tells a real edit from one already in place, so subscribing the same UID twice
        // prints the second wording the second time.
        if (subscribe) {
            out << (edit.changed ? "已订阅：" : "已在订阅中：") << *uid << '\n';
        } else {
            out << (edit.changed ? "已取消订阅：" : "未订阅：") << *uid << '\n';
        }
    }
    return status;
}

SubscribedUsers ReadSubscribedUsers(std::ostream& out, std::ostream& err) {
    SubscribedUsers users;
    const std::optional<fs::path> file = SubscriptionsFile(err);
    // Without a home folder the UID list stays empty and the status is kExitUsage.
    if (!file) {
        users.status = kExitUsage;
        return users;
    }
    backup::Subscriptions read = backup::ReadSubscriptions(*file);
    if (!read.problem.empty()) {
        err << kProgram << ": " << OneLine(read.problem) << '\n';
        users.status = kExitUsage;
        return users;
    }
    users.status = ReportBadLines(*file, read, err);
    // The note about an empty list goes to `out` and leaves the status as ReportBadLines set it.
    if (read.uids.empty()) out << "没有订阅的用户：" << OneLine(file->string()) << '\n';
    users.uids = std::move(read.uids);
    return users;
}

int ListSubscriptions(const fs::path& downloadFolder, std::ostream& out, std::ostream& err) {
    // Reading through ReadSubscribedUsers gives the same messages and status as a sync. The
    // records below never change the status.
    const SubscribedUsers users = ReadSubscribedUsers(out, err);
    for (const std::string& uid : users.uids) {
        const std::optional<backup::DownloadRecord::UserState> state =
            backup::UserStateByUser(downloadFolder, uid);
        // No record, or a record with no last-backup time, prints the never-backed-up text. The
        // nickname is empty only when there is no record.
        const bool backedUp = state && state->lastBackupNs;
        out << uid << '\t' << OneLine(state ? state->nickname : std::string()) << '\t'
            << (backedUp ? backup::LocalMinuteText(*state->lastBackupNs) : "从未备份") << '\n';
    }
    return users.status;
}

}  // namespace cli
