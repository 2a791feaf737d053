/*
 * Runs the command-line program in-process against one fake karaoke service that every test in a
 * suite shares, and captures its output as strings. SetUpTestSuite starts the service and
 * registers the fixed users the tests name by UID. It also points the environment at the service
 * and at a certificate in a temporary settings folder, and TearDownTestSuite undoes this. SetUp
 * gives each test a fresh current directory, which Run passes on and FilesIn reads back.
 */
#include "tests/cli/CliFixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/codepage/CodePage.h"
#include "tests/app/QuickRequests.h"

namespace clitest {
namespace {

// Created in SetUpTestSuite and released in TearDownTestSuite; Service() dereferences it, so it
// can only be used between the two.
std::unique_ptr<fake::Service> service;
// Holds the settings folder and the test authority's certificate, for the whole test program.
std::filesystem::path settingsHome;

fake::Song NamedSong(const std::string& title, const std::string& shareId,
                     const std::string& media) {
    return fake::Song{.title = codepage::GbkFromUtf8(title), .shareId = shareId, .media = media};
}

// "第N首" with share id <prefix>n<N> and media "media <N>".
fake::User Numbered(const char* nickname, int songs, const std::string& prefix) {
    fake::User user{.nickname = codepage::GbkFromUtf8(nickname)};
    // Zero songs leaves the list empty, as kNoSongs needs; with 10 songs and prefix "c10", the
    // third song is 第3首 with share id c10n3 and Media("media 3").
    for (int n = 1; n <= songs; ++n) {
        user.songs.push_back(NamedSong("第" + std::to_string(n) + "首",
                                       prefix + "n" + std::to_string(n),
                                       Media("media " + std::to_string(n))));
    }
    return user;
}

}  // namespace

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms for at most 60 seconds; the final call decides the result, so a condition
    // met right at the deadline still counts.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The length 5 is given so that the leading NUL byte is kept instead of ending the string; values
// built here all start with these five bytes.
std::string Media(const std::string& text) { return std::string("\0m4a\xff", 5) + text; }

void CliFixture::SetUpTestSuite() {
    service = std::make_unique<fake::Service>();
    service->AddUser(kNoSongs, Numbered("没有歌", 0, "c0"));
    service->AddUser(kTenSongs, Numbered("十首", 10, "c10"));
    service->AddUser(kTwentyFive, Numbered("小明 K歌", 25, "c25"));

    fake::User someFail{.nickname = codepage::GbkFromUtf8("有失败")};
    someFail.songs = {
        NamedSong("好歌", "cf1", Media("good one")),
        NamedSong("无链接", "cf2", Media("never fetched")),
        NamedSong("缺失", "cf3", ""),
        NamedSong("本地", "cf4", Media("never fetched")),
        NamedSong("又一首", "cf5", Media("good two")),
    };
    // songs[1] is the second song, whose play page offers no link; songs[3], the fourth, gets a
    // file URL instead of an http one; the third has empty media.
    someFail.songs[1].play = fake::PlayPage::NoLink;
    someFail.songs[3].link = "file:///etc/passwd";
    service->AddUser(kSomeFail, std::move(someFail));

    fake::User oddNames{.nickname = codepage::GbkFromUtf8("怪\x1b[31m名")};
    oddNames.songs = {
        NamedSong("tab\there \"q\" back\\slash", "ce1", Media("odd one")),
        NamedSong("歌\x1b]0;title\x07尾", "ce2", Media("odd two")),
    };
    service->AddUser(kOddNames, std::move(oddNames));

    fake::User stalls{.nickname = codepage::GbkFromUtf8("卡住")};
    // The second song is 50,000,000 generated bytes and stalls, so a download of it cannot finish
    // on its own.
    stalls.songs = {NamedSong("先到", "c5a", Media("first")),
                    fake::Song{.title = codepage::GbkFromUtf8("卡住"),
                               .shareId = "c5b",
                               .generatedMediaBytes = 50'000'000,
                               .stall = true}};
    service->AddUser(kStalls, std::move(stalls));

    fake::User dated{.nickname = codepage::GbkFromUtf8("日期")};
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kJanuary5 = 1704412800;  // 2024-01-05 00:00:00 UTC
    // Song 3 falls on the last second of 2024-02-10, and song 6 comes one second after song 5, so
    // date filters meet both edges of a day.
    const std::pair<const char*, std::int64_t> datedSongs[] = {
        {"月亮代表我的心", kJanuary5 + 10},
        {"Yesterday", kJanuary5 + 36 * kDay},
        {"月亮代表我的心", kJanuary5 + 37 * kDay - 1},
        {"Hello", kJanuary5 + 56 * kDay},
        {"YESTERDAY 重唱", kJanuary5 + 57 * kDay},
        {"月亮代表我的心", kJanuary5 + 57 * kDay + 1},
    };
    for (const auto& [title, posted] : datedSongs) {
        // Numbers run from 1 in list order, giving share ids d6n1 to d6n6 and media "dated 1" to
        // "dated 6".
        const std::string number = std::to_string(dated.songs.size() + 1);
        dated.songs.push_back(NamedSong(title, "d6n" + number, Media("dated " + number)));
        dated.songs.back().posted = posted;
    }
    service->AddUser(kDated, std::move(dated));

    fake::User noName{.nickname = codepage::GbkFromUtf8("//**")};
    noName.songs = {NamedSong("甲", "d0a", Media("a")), NamedSong("乙", "d0b", Media("b"))};
    service->AddUser(kNoName, std::move(noName));

    // The command line finds the service and trusts its certificate as a user would set it up,
    // and never reads or writes the tester's own settings.
    std::string pattern = (std::filesystem::temp_directory_path() / "cli-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer; if it fails, the assertion
    // returns from this function before any environment is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    settingsHome = pattern;
    // The certificate is written before KARAOKE_CA_FILE names it, and setenv's third argument
    // overwrites any value already set.
    std::ofstream(settingsHome / "authority.pem") << service->AuthorityPem();
    ::setenv("XDG_CONFIG_HOME", (settingsHome / "config").c_str(), 1);
    ::setenv("KARAOKE_SERVICE_HOST", service->Host().c_str(), 1);
    ::setenv("KARAOKE_CA_FILE", (settingsHome / "authority.pem").c_str(), 1);
}

void CliFixture::TearDownTestSuite() {
    service.reset();
    ::unsetenv("KARAOKE_SERVICE_HOST");
    ::unsetenv("KARAOKE_CA_FILE");
    std::filesystem::remove_all(settingsHome);
}

std::filesystem::path CliFixture::SettingsHome() { return settingsHome; }

fake::Service& CliFixture::Service() { return *service; }

// Each test gets its own empty current directory, so download folders made in one test never carry
// over into the next.
void CliFixture::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cli-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    currentDirectory_ = pattern;
}

void CliFixture::TearDown() { std::filesystem::remove_all(currentDirectory_); }

CliResult CliFixture::Run(const std::vector<std::string>& args, std::stop_token interrupt,
                          bool terminal, int columns) {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream input(standardInput_);
    // The default host is a reserved .invalid name, and the service is named through
    // KARAOKE_SERVICE_HOST from SetUpTestSuite; onSynced keeps only the latest report.
    const int status =
        cli::RunCli(args, out, err,
                    cli::CliEnvironment{
                        .defaultServiceHost = "karaoke.example.invalid",
                        .currentDirectory = currentDirectory_,
                        .errIsTerminal = terminal,
                        .terminalColumns = columns,
                        .interrupt = interrupt,
                        .requests = apptest::QuickRequests(),
                        .input = &input,
                        .onSynced = [this](const cli::SyncReport& report) { synced_ = report; },
                    });
    return CliResult{.status = status, .out = out.str(), .err = err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line ends at each '\n' and text after the last one is dropped, so "a\nb" gives only "a"
    // and an empty string gives no lines.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Skips directories, hidden names such as the download record, and cover.png; keys are
        // paths relative to folder, such as "K歌歌曲/第3首1.m4a".
        if (!entry.is_regular_file() || name.starts_with(".") || name == "cover.png") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

}  // namespace clitest
