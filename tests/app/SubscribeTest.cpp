// "定期备份此用户": the looked-up user's subscription in the window, and its last backup.
#include <chrono>
#include <filesystem>
#include <string>

#include <QCheckBox>
#include <QTest>

#include "backup/DownloadRecord.h"
#include "tests/app/AppFixture.h"
#include "tests/support/LocalMinute.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

// Each test runs with a config whose subscriptions file lies in the program directory's config
// folder; the file itself is only written when a test or a click writes it.
class SubscribeTest : public AppFixture {
protected:
    // The base SetUp runs first, before programDirectory_ is read and before UseConfig installs
    // the config naming file_.
    void SetUp() override {
        AppFixture::SetUp();
        file_ = programDirectory_ / "config" / "subscriptions.txt";
        app::ApplicationConfig config = DefaultConfig();
        config.subscriptionsFile = file_;
        UseConfig(std::move(config));
    }

    QCheckBox* Box() { return Window().findChild<QCheckBox*>(QStringLiteral("选择框1_定期备份")); }
    // Creates the config folder first, since SetUp names the file but creates neither it nor its
    // folder.
    void WriteSubscriptions(const std::string& bytes) {
        fs::create_directories(file_.parent_path());
        testsupport::WriteFileBytes(file_, bytes);
    }
    // Returns the bytes as they stand, so tests compare the comment line and every newline
    // exactly.
    std::string Subscriptions() const { return testsupport::ReadFileBytes(file_); }

    fs::path file_;
};

TEST_F(SubscribeTest, TheBoxSubscribesTheLookedUpUserAndShowsWhetherItIs) {
    ASSERT_NE(Box(), nullptr);
    EXPECT_FALSE(Box()->isEnabled()) << "no user looked up yet";
    WriteSubscriptions("# family\n" + kTenSongs + "\n");

    LookUp(kTwentyFive);
    EXPECT_TRUE(Box()->isEnabled());
    EXPECT_FALSE(Box()->isChecked());
    QTest::mouseClick(Box(), Qt::LeftButton);
    EXPECT_TRUE(Box()->isChecked());
    // Checking the box appends the user's line after the existing lines and keeps the comment line
    // at the top.
    EXPECT_EQ(Subscriptions(), "# family\n" + kTenSongs + "\n" + kTwentyFive + "\n");

    LookUp(kTenSongs);
    EXPECT_TRUE(Box()->isChecked());
    QTest::mouseClick(Box(), Qt::LeftButton);
    EXPECT_FALSE(Box()->isChecked());
    // Unchecking removes only kTenSongs' line; the comment and kTwentyFive stay in their order.
    EXPECT_EQ(Subscriptions(), "# family\n" + kTwentyFive + "\n");

    // No user found: nobody to subscribe.
    LookUp(kUnknown);
    EXPECT_FALSE(Box()->isEnabled());
    EXPECT_FALSE(Box()->isChecked());
    EXPECT_TRUE(Messages().size() > 0);
}

TEST_F(SubscribeTest, AFileThatCannotBeWrittenIsNamedAndTheBoxGoesBack) {
    WriteSubscriptions("# family\n");
    // With the file read-only for its owner, the click's write fails, and the box must turn itself
    // back off.
    fs::permissions(file_, fs::perms::owner_read);
    LookUp(kTenSongs);
    QTest::mouseClick(Box(), Qt::LeftButton);
    // Lets events queued by the click run before the box and the messages are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(Box()->isChecked());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(Messages()[0].starts_with("订阅文件 " + file_.string() + " 无法写入："))
        << Messages()[0];
    // A failed write leaves the file's bytes as they were.
    EXPECT_EQ(Subscriptions(), "# family\n");
}

TEST_F(SubscribeTest, WithoutASubscriptionsFileTheBoxStaysOff) {
    // DefaultConfig names no subscriptions file, so the box stays disabled even though the user is
    // found.
    UseConfig(DefaultConfig());
    LookUp(kTenSongs);
    EXPECT_FALSE(Box()->isEnabled());
}

TEST_F(SubscribeTest, TheStatusBarSaysWhenTheUserWasLastBackedUpIntoTheFolder) {
    LookUp(kTenSongs);
    EXPECT_EQ(Status(), "查询完成：歌曲 10 首，共 1 页；尚未备份到此文件夹");

    // A fixed time in nanoseconds since the epoch; LocalMinute renders it in local time, so the
    // expected text holds in any time zone.
    constexpr std::int64_t kBackedUp = 1'764'585'000'000'000'000;
    // The record goes into the folder the next download would use, which is the folder the status
    // line speaks of.
    const fs::path folder = App().NextDownloadFolder();
    fs::create_directories(folder);
    backup::DownloadRecord record(folder);
    ASSERT_TRUE(record.PutUser(kTenSongs, {.nickname = "十首", .lastBackupNs = kBackedUp}));
    ASSERT_TRUE(record.Save());
    LookUp(kTenSongs);
    EXPECT_EQ(Status(),
              "查询完成：歌曲 10 首，共 1 页；上次备份：" + testsupport::LocalMinute(kBackedUp));
    // Another user's backup is not this one's.
    LookUp(kTwentyFive);
    // The record holds kTenSongs only, so kTwentyFive reads as never backed up.
    EXPECT_EQ(Status(), "查询完成：歌曲 25 首，共 3 页；尚未备份到此文件夹");
}

TEST_F(SubscribeTest, ADownloadIntoTheFolderIsTheLastBackupTheNextLookupNames) {
    // Taken before the download, because a minute boundary may pass before the lookup; the status
    // then matches either this minute or the current one.
    const auto before = std::chrono::system_clock::now();
    LookUpAndWalk(kOneSong);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    LookUp(kOneSong);
    const std::string status = Status();
    const std::string said = "查询完成：歌曲 1 首，共 1 页；上次备份：";
    ASSERT_TRUE(status.starts_with(said)) << status;
    // The minute the download ended, which is this one or the next.
    const auto ns = [](std::chrono::system_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    };
    // The prefix's size counts bytes, which matches the byte offset substr takes.
    const std::string time = status.substr(said.size());
    EXPECT_TRUE(time == testsupport::LocalMinute(ns(before)) ||
                time == testsupport::LocalMinute(ns(std::chrono::system_clock::now())))
        << time;
}

}  // namespace
}  // namespace apptest
