// "定期备份此用户": the looked-up user in the subscriptions, and when it was last backed up.
#include <algorithm>
#include <mutex>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/BackupState.h"
#include "backup/DownloadRecord.h"
#include "backup/Subscriptions.h"
#include "platform/codepage/CodePage.h"

namespace app {

// The box is checked only when the UID appears in the subscriptions file. With no subscriptions
// file the stored UID is empty and the box is disabled.
void Application::ShowSubscription(const std::string& uid) {
    bool subscribed = false;
    if (!uid.empty() && !config_.subscriptionsFile.empty()) {
        const backup::Subscriptions read = backup::ReadSubscriptions(config_.subscriptionsFile);
        subscribed = std::find(read.uids.begin(), read.uids.end(), uid) != read.uids.end();
    }
    {
        std::lock_guard lock(mutex_);
        // Read back by OnSubscribeClicked under the same lock.
        subscribableUid_ = config_.subscriptionsFile.empty() ? std::string() : uid;
    }
    window_.SetChecked(controls::kSubscribeBox, subscribed);
    window_.SetEnabled(controls::kSubscribeBox, !uid.empty() && !config_.subscriptionsFile.empty());
}

// With no record, no entry for the user, or no stored backup time, the not-yet-backed-up text is
// returned.
Text Application::LastBackupText(const std::string& uid) const {
    const std::optional<backup::DownloadRecord::UserState> state =
        backup::DownloadRecord::Peek(DownloadFolder()).User(uid);
    if (!state || !state->lastBackupNs) return "尚未备份到此文件夹"_gbk;
    return "上次备份："_gbk + codepage::GbkFromUtf8(backup::LocalMinuteText(*state->lastBackupNs));
}

void Application::OnSubscribeClicked() {
    std::string uid;
    {
        std::lock_guard lock(mutex_);
        uid = subscribableUid_;
    }
    // Empty when no user was looked up or no subscriptions file is configured.
    if (uid.empty()) return;
    const bool wanted = window_.IsChecked(controls::kSubscribeBox);
    const backup::SubscriptionEdit edit =
        wanted ? backup::SubscribeUser(config_.subscriptionsFile, uid)
               : backup::UnsubscribeUser(config_.subscriptionsFile, uid);
    // On failure the problem is shown and the box reverts to its previous state, so it keeps
    // matching the file.
    if (!edit.problem.empty()) {
        window_.ShowMessage(codepage::GbkFromUtf8(edit.problem));
        window_.SetChecked(controls::kSubscribeBox, !wanted);
    }
}

}  // namespace app
