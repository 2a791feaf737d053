/*
 * Integration tests for loading and saving the program's INI settings file against the real file
 * system and environment. The fixture gives each test a fresh temporary root holding HOME and
 * XDG_CONFIG_HOME, and puts the environment back afterwards. Load is checked for merging the
 * command line overrides, environment variables, settings file and defaults in that order, for
 * reporting each bad value as a Problem before falling to the next source, and for keeping CA file
 * problems apart in caFileProblem. The Save functions are checked for changing only their key's
 * line, keeping modes and links, refusing bad values and unusable files, and surviving QSettings'
 * cache and concurrent threads without a QCoreApplication.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QCoreApplication>

#include "backup/settings/Settings.h"
#include "tests/support/Certificate.h"

namespace fs = std::filesystem;

namespace {

// Passed to every Load, so it shows up in expected renders and messages whenever no source gives a
// valid host.
constexpr const char* kDefaultHost = "karaoke.example.invalid";

// Every test runs with XDG_CONFIG_HOME and HOME in a temporary folder and without
// KARAOKE_SERVICE_HOST and KARAOKE_CA_FILE, so the tester's own settings are never read or
// written; the variables are put back afterwards.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable
        // string and root_ is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* name :
             {"XDG_CONFIG_HOME", "HOME", "KARAOKE_SERVICE_HOST", "KARAOKE_CA_FILE"}) {
            const char* value = std::getenv(name);
            // nullopt records that the variable was unset, so TearDown unsets it rather than
            // setting it to an empty value.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::unsetenv("KARAOKE_SERVICE_HOST");
        ::unsetenv("KARAOKE_CA_FILE");
        // Each test starts with a config home named "config" that does not exist yet; tests that
        // need a file make it through WriteSettings.
        UseConfigHome("config");
    }

    void TearDown() override {
        std::error_code ignored;
        for (const fs::path& folder : frozen_) {
            // The immutable attribute and the owner's permissions are restored first, since
            // remove_all cannot delete a frozen folder or anything inside it.
            SetImmutable(folder, false);
            fs::permissions(folder, fs::perms::owner_all, ignored);
        }
        // The error_code overloads swallow cleanup failures so TearDown never throws.
        fs::remove_all(root_, ignored);
        // Folders outside root_, such as the one under /dev/shm, are not reached by the removal of
        // root_.
        for (const fs::path& folder : elsewhere_) fs::remove_all(folder, ignored);
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // Points XDG_CONFIG_HOME at a new folder (not made) under the test's root. QSettings keeps
    // each file it read cached by path and reads it again only when its size or its time stamp
    // (in milliseconds) changed, so every case of a table gets a settings file of its own.
    void UseConfigHome(const std::string& name) {
        // SettingsFile and Expand both read configHome_, so they follow each switch made here.
        configHome_ = root_ / name;
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    }

    fs::path SettingsFile() const {
        // The same path SettingsFilePath is expected to return, as the first test checks; tests
        // use it to write and read the file directly.
        return configHome_ / "karaoke-downloader" / "karaoke-downloader.conf";
    }

    void WriteSettings(const std::string& bytes) {
        // create_directories makes configHome_ and the program's folder together, so a config home
        // just named by UseConfigHome works.
        fs::create_directories(SettingsFile().parent_path());
        WriteFile(SettingsFile(), bytes);
    }

    static void WriteFile(const fs::path& path, const std::string& bytes) {
        // Binary mode keeps CR and NUL bytes exactly as given, which the CRLF and binary-file
        // cases depend on; the temporary stream is flushed and closed at the end of the statement.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A real certificate (or its key) in PEM under the test's root.
    fs::path WritePem(const std::string& name, bool keyOnly = false) {
        // A new certificate on each call; only its certificate or its key is written, as PEM
        // through an in-memory BIO.
        testsupport::SelfSignedCertificate certificate;
        // The unique_ptr frees the memory BIO on every path out of this function.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (keyOnly) {
            PEM_write_bio_PrivateKey(bio.get(), certificate.key(), nullptr, nullptr, 0, nullptr,
                                     nullptr);
        } else {
            PEM_write_bio_X509(bio.get(), certificate.certificate());
        }
        char* data = nullptr;
        // BIO_get_mem_data only points data at the BIO's own buffer, so the bytes are copied into
        // a string before the BIO is freed at the end of the scope.
        const long size = BIO_get_mem_data(bio.get(), &data);
        const fs::path path = root_ / name;
        WriteFile(path, std::string(data, static_cast<std::size_t>(size)));
        return path;
    }

    // Makes `folder` refuse new entries, even to root (which the tests may run as): its mode
    // first, then the file system's immutable attribute. False when neither works here.
    bool Freeze(const fs::path& folder) {
        // Recorded before trying, so TearDown undoes the change even if freezing fails partway.
        frozen_.push_back(folder);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        // For an ordinary user dropping the write bit is enough; root ignores mode bits, and only
        // then is the immutable attribute tried.
        if (::access(folder.c_str(), W_OK) != 0) return true;
        // Success needs both the flag to be set and write access to be denied afterwards; false
        // makes the calling test skip.
        return SetImmutable(folder, true) && ::access(folder.c_str(), W_OK) != 0;
    }

    static bool SetImmutable(const fs::path& folder, bool on) {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (descriptor < 0) return false;
        int flags = 0;
        // The flags are read first so that only FS_IMMUTABLE_FL changes and every other attribute
        // is written back as it was.
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(descriptor);
        return done;
    }

    // "{root}" in `text` replaced by the test's root folder, "{file}" by the settings file.
    std::string Expand(std::string text) const {
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"{root}", root_.string()},
              {"{file}", SettingsFile().string()}}) {
            // Every occurrence of each mark is replaced, and "{root}" is handled before "{file}".
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    }

    static std::string Render(const settings::Values& values) {
        std::ostringstream out;
        // Flattens Values into one line so a whole case compares in one EXPECT_EQ; booleans print
        // as 1 or 0 and an unset download folder as "-".
        out << "host=" << values.serviceHost << " ca=" << values.caFile.string()
            << " insecure=" << values.insecure
            << " folder=" << (values.downloadFolder ? values.downloadFolder->string() : "-")
            << " jobs=" << values.jobs << " retries=" << values.retries << " tags=" << values.tags
            << " playlist=" << values.playlist << " uid=" << values.lastUid;
        return out.str();
    }

    // Only the messages are kept; the setting and source fields are checked on their own in
    // ProblemsTellTheSettingAndWhereItCameFrom.
    static std::vector<std::string> Messages(const settings::Loaded& loaded) {
        std::vector<std::string> messages;
        for (const settings::Problem& problem : loaded.problems) {
            messages.push_back(problem.message);
        }
        return messages;
    }

    // nullopt unsets the variable rather than setting it empty, since an empty KARAOKE_CA_FILE is
    // a case of its own that hides the file's value.
    static void SetEnvironment(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    // The unique temporary folder under which each test writes; removed in TearDown.
    fs::path root_;
    fs::path configHome_;
    // The original values of the four variables SetUp changes, keyed by name; nullopt for one that
    // was unset.
    std::map<std::string, std::optional<std::string>> saved_;
    // Every folder passed to Freeze, unfrozen in TearDown so that it can be removed.
    std::vector<fs::path> frozen_;
    std::vector<fs::path> elsewhere_;  // temporary folders outside root_, removed at the end
};

TEST_F(SettingsTest, SettingsFileLivesUnderTheXdgConfigFolder) {
    struct Case {
        const char* label;
        std::optional<std::string> xdg;
        std::string expected;
    } cases[] = {
        {"absolute XDG_CONFIG_HOME", "{root}/xdg", "{root}/xdg"},
        {"unset", std::nullopt, "{root}/home/.config"},
        {"empty", "", "{root}/home/.config"},
        {"relative, which XDG says to ignore", "xdg", "{root}/home/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Expand makes "{root}/xdg" absolute, while "xdg" stays relative and must be ignored.
        SetEnvironment("XDG_CONFIG_HOME", c.xdg ? std::optional(Expand(*c.xdg)) : std::nullopt);
        // HOME was set to {root}/home in SetUp, so every fallback is {root}/home/.config.
        EXPECT_EQ(settings::SettingsFilePath(),
                  fs::path(Expand(c.expected)) / "karaoke-downloader" / "karaoke-downloader.conf");
    }
}

TEST_F(SettingsTest, EachValueComesFromTheFirstSourceThatGivesIt) {
    // One certificate file per source, so the CA path in the render shows which source won.
    for (const char* name : {"cli.pem", "env.pem", "file.pem"}) WritePem(name);
    // The home folder must exist for "~/../file.pem" to lead to {root}/file.pem through it.
    fs::create_directories(root_ / "home");
    // Every overridable value is given here; last_uid has no override and still comes from the
    // file in the first case.
    const settings::Overrides commandLine{.serviceHost = "cli.example:1",
                                          .caFile = root_ / "cli.pem",
                                          .insecure = false,
                                          .downloadFolder = root_ / "cli-songs",
                                          .jobs = "2",
                                          .retries = "0",
                                          .tags = true};
    // The file gives every value, each different from the command line's and the environment's.
    const std::string file =
        "[General]\nservice_host=file.example:3\nca_file={root}/file.pem\ninsecure=true\n"
        "download_folder={root}/file-songs\njobs=6\nretries=7\ntags=false\n"
        "last_uid=0123456789abcdef\n";
    struct Case {
        const char* label;
        settings::Overrides given;
        std::optional<std::string> hostVariable;
        std::optional<std::string> caVariable;
        std::optional<std::string> file;
        std::string expected;
    } cases[] = {
        {"command line over everything", commandLine, "env.example:2", "{root}/env.pem", file,
         "host=cli.example:1 ca={root}/cli.pem insecure=0 folder={root}/cli-songs jobs=2 "
         "retries=0 tags=1 playlist=0 uid=0123456789abcdef"},
        {"environment over the file",
         {},
         "env.example:2",
         "{root}/env.pem",
         file,
         "host=env.example:2 ca={root}/env.pem insecure=1 folder={root}/file-songs jobs=6 "
         "retries=7 tags=0 playlist=0 uid=0123456789abcdef"},
        {"file over the defaults",
         {},
         std::nullopt,
         std::nullopt,
         file,
         "host=file.example:3 ca={root}/file.pem insecure=1 folder={root}/file-songs jobs=6 "
         "retries=7 tags=0 playlist=0 uid=0123456789abcdef"},
        {"defaults without a file",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid="},
        {"each value from its own source",
         {.jobs = "8", .tags = false, .playlist = true},
         "env.example:2",
         std::nullopt,
         "retries=10\nca_file=~/../file.pem\ndownload_folder=~/songs\n",
         "host=env.example:2 ca={root}/home/../file.pem insecure=0 folder={root}/home/songs "
         "jobs=8 retries=10 tags=0 playlist=1 uid="},
        {"empty CA file on the command line hides the others",
         {.caFile = fs::path()},
         std::nullopt,
         "{root}/env.pem",
         file,
         "host=file.example:3 ca= insecure=1 folder={root}/file-songs jobs=6 retries=7 tags=0 "
         "playlist=0 "
         "uid=0123456789abcdef"},
        {"empty CA variable hides the file's",
         {},
         std::nullopt,
         "",
         file,
         "host=file.example:3 ca= insecure=1 folder={root}/file-songs jobs=6 retries=7 tags=0 "
         "playlist=0 "
         "uid=0123456789abcdef"},
        {"keys without a section, CRLF, spaces around '=', 1 and 0 and any case for true and false",
         {},
         std::nullopt,
         std::nullopt,
         "; written by hand\r\njobs = 5\r\ninsecure = TRUE\ntags=0\nplaylist=1\n\n[General]\n"
         "retries=1\n",
         "host=karaoke.example.invalid ca= insecure=1 folder=- jobs=5 retries=1 tags=0 playlist=1 "
         "uid="},
    };
    // Each case gets its own numbered config home; the fourth has no file, and config4 is checked
    // after the loop.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseConfigHome("config" + std::to_string(++round));
        if (c.file) WriteSettings(Expand(*c.file));
        SetEnvironment("KARAOKE_SERVICE_HOST", c.hostVariable);
        SetEnvironment("KARAOKE_CA_FILE",
                       c.caVariable ? std::optional(Expand(*c.caVariable)) : std::nullopt);
        // Cases show the merge key by key: in "each value from its own source" jobs, tags and
        // playlist come from the command line, the host from the environment, retries, CA and
        // folder from a file without a section, and insecure from the default, with "~" expanded
        // from HOME.
        const settings::Loaded loaded = settings::Load(c.given, kDefaultHost);
        EXPECT_EQ(Render(loaded.values), Expand(c.expected));
        EXPECT_EQ(Messages(loaded), std::vector<std::string>());
        // The streamed message is evaluated only when the expectation fails, that is, only when
        // caFileProblem holds a value.
        EXPECT_FALSE(loaded.caFileProblem) << loaded.caFileProblem->message;
    }
    // The fourth case wrote no file, and Load alone must not create the settings folder.
    EXPECT_FALSE(fs::exists(root_ / "config4")) << "Load made the settings folder";
}

TEST_F(SettingsTest, BadValuesAreReportedAndTheNextSourceIsUsed) {
    // A regular file standing where a folder is expected, both as the folder itself and as a
    // parent of one.
    WriteFile(root_ / "a-file", "not a folder");
    // Exists so the file's download_folder is accepted when the command line's value is refused.
    fs::create_directories(root_ / "songs");
    struct Case {
        const char* label;
        settings::Overrides given;
        std::optional<std::string> hostVariable;
        std::optional<std::string> file;
        std::string expected;
        std::vector<std::string> messages;
    } cases[] = {
        {"binary settings file",
         {},
         std::nullopt,
         std::string("jobs=5\n\x00\x01\x02\xFF\xFE", 12),
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 不是文本文件（含零字节或无效的 UTF-8）；忽略其中的设置"}},
        {"settings file in another code page",
         {},
         std::nullopt,
         "jobs=5\ndownload_folder=/home/\xB8\xE8\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 不是文本文件（含零字节或无效的 UTF-8）；忽略其中的设置"}},
        {"a line that is not INI costs only itself",
         {},
         std::nullopt,
         "jobs=5\nthis is not ini\nretries=2\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=5 retries=2 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 第 2 行不是 INI 格式（应为 键=值、[节名] 或以 ; 或 # 开头的注释）；"
          "忽略这一行"}},
        {"comments with '#', which QSettings alone reads as keys or joins to the next line",
         {},
         std::nullopt,
         "# 我的设置\n# jobs = 2\njobs=5\n  # say \"hi\\\ndownload_folder={root}/songs\n",
         "host=karaoke.example.invalid ca= insecure=0 folder={root}/songs jobs=5 retries=3 tags=1 "
         "playlist=0 uid=",
         {}},
        {"a section without its bracket",
         {},
         std::nullopt,
         "\r\n[General\r\njobs=5\r\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=5 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 第 2 行不是 INI 格式（应为 键=值、[节名] 或以 ; 或 # 开头的注释）；"
          "忽略这一行"}},
        {"old Mac line ends",
         {},
         std::nullopt,
         "not ini\rjobs=5\rnot ini either\r",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=5 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 第 1 行不是 INI 格式（应为 键=值、[节名] 或以 ; 或 # 开头的注释）；"
          "忽略这一行",
          "设置文件 {file} 第 3 行不是 INI 格式（应为 键=值、[节名] 或以 ; 或 # 开头的注释）；"
          "忽略这一行"}},
        {"a double quote left open, which QSettings reads on into the next line",
         {},
         std::nullopt,
         "service_host=\"a.example\njobs=5\ntags=\"false\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=5 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 第 1 行不是 INI 格式（双引号未闭合）；忽略这一行",
          "设置文件 {file} 第 3 行不是 INI 格式（双引号未闭合）；忽略这一行"}},
        {"a huge settings file",
         {},
         std::nullopt,
         "jobs=5\n" + std::string(70000, ';'),
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件 {file} 过大（超过 64 KiB）；忽略其中的设置"}},
        {"host with a path in the file",
         {},
         std::nullopt,
         "service_host=x/y\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 service_host 无效（x/y，来自设置文件）：不能带路径；使用默认值 "
          "karaoke.example.invalid"}},
        {"port 0 on the command line",
         {.serviceHost = "x:0"},
         "env.example",
         std::nullopt,
         "host=env.example ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 uid=",
         {"设置 service_host 无效（x:0，来自命令行）：端口应为 1 到 65535；使用环境变量 "
          "KARAOKE_SERVICE_HOST 的值 env.example"}},
        {"port out of range in the environment",
         {},
         "x:70000",
         "service_host=file.example\n",
         "host=file.example ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 uid=",
         {"设置 service_host 无效（x:70000，来自环境变量 KARAOKE_SERVICE_HOST）：端口应为 1 到 "
          "65535；使用设置文件中的值 file.example"}},
        {"bad host at every level",
         {.serviceHost = "a b"},
         "https://x",
         "service_host=\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 service_host 无效（a b，来自命令行）：不能含空白；使用默认值 "
          "karaoke.example.invalid",
          "设置 service_host 无效（https://x，来自环境变量 KARAOKE_SERVICE_HOST）：不能带协议（如 "
          "https://）；使用默认值 karaoke.example.invalid",
          "设置 service_host 无效（“”，来自设置文件）：不能为空；使用默认值 "
          "karaoke.example.invalid"}},
        {"an escaped tab shown as such",
         {},
         std::nullopt,
         "service_host=\"a\\tb\"\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 service_host 无效（a\\x09b，来自设置文件）：不能含空白；使用默认值 "
          "karaoke.example.invalid"}},
        {"a comma, which QSettings reads as a list",
         {},
         std::nullopt,
         "service_host=a,b\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 service_host "
          "无效（a,b，来自设置文件）：含有逗号（含逗号的值须放在双引号中）；使用默认值 "
          "karaoke.example.invalid"}},
        {"jobs out of range and not a number",
         {.jobs = "9"},
         std::nullopt,
         "jobs=abc\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 jobs 无效（9，来自命令行）：应为 1 到 8 之间的整数；使用默认值 4",
          "设置 jobs 无效（abc，来自设置文件）：应为 1 到 8 之间的整数；使用默认值 4"}},
        {"jobs 0 on the command line, the file's used",
         {.jobs = "0"},
         std::nullopt,
         "jobs=6\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=6 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 jobs 无效（0，来自命令行）：应为 1 到 8 之间的整数；使用设置文件中的值 6"}},
        {"retries out of range",
         {.retries = "-1"},
         std::nullopt,
         "retries=11\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 retries 无效（-1，来自命令行）：应为 0 到 10 之间的整数；使用默认值 3",
          "设置 retries 无效（11，来自设置文件）：应为 0 到 10 之间的整数；使用默认值 3"}},
        {"retries not a whole number",
         {},
         std::nullopt,
         "retries=2.5\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 retries 无效（2.5，来自设置文件）：应为 0 到 10 之间的整数；使用默认值 3"}},
        {"insecure and tags not booleans",
         {},
         std::nullopt,
         "insecure=maybe\ntags=2\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 insecure 无效（maybe，来自设置文件）：应为 true 或 false；使用默认值 false",
          "设置 tags 无效（2，来自设置文件）：应为 true 或 false；使用默认值 true"}},
        {"mtime and cover not booleans",
         {},
         std::nullopt,
         "mtime=yes\ncover=off\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 mtime 无效（yes，来自设置文件）：应为 true 或 false；使用默认值 true",
          "设置 cover 无效（off，来自设置文件）：应为 true 或 false；使用默认值 true"}},
        {"download folder that is a file",
         {.downloadFolder = fs::path("{root}/a-file")},
         std::nullopt,
         "download_folder={root}/songs\n",
         "host=karaoke.example.invalid ca= insecure=0 folder={root}/songs jobs=4 retries=3 tags=1 "
         "playlist=0 "
         "uid=",
         {"设置 download_folder 无效（{root}/a-file，来自命令行）：不是文件夹；使用设置文件中的值 "
          "{root}/songs"}},
        {"download folder below a file",
         {.downloadFolder = fs::path("{root}/a-file/songs")},
         std::nullopt,
         std::nullopt,
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 download_folder 无效（{root}/a-file/songs，来自命令行）：路径中的 {root}/a-file "
          "不是文件夹；使用默认的下载文件夹"}},
        {"relative download folder in the file",
         {},
         std::nullopt,
         "download_folder=songs\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 download_folder 无效（songs，来自设置文件）：应为绝对路径（或以 ~/ "
          "开头）；使用默认的下载文件夹"}},
        {"unknown keys",
         {},
         std::nullopt,
         "job=5\n[Window]\ngeometry=1\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置文件中的 Window/geometry 不是已知的设置；忽略",
          "设置文件中的 job 不是已知的设置；忽略"}},
        {"last UID with a space",
         {},
         std::nullopt,
         "last_uid=a b\n",
         "host=karaoke.example.invalid ca= insecure=0 folder=- jobs=4 retries=3 tags=1 playlist=0 "
         "uid=",
         {"设置 last_uid 无效（a b，来自设置文件）：应为 1 到 64 个可打印的 ASCII "
          "字符，不含空格；不使用"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseConfigHome("config" + std::to_string(++round));
        if (c.file) WriteSettings(Expand(*c.file));
        SetEnvironment("KARAOKE_SERVICE_HOST", c.hostVariable);
        settings::Overrides given = c.given;
        // The table holds "{root}" as text inside a path, so it is expanded here for each case.
        if (given.downloadFolder) given.downloadFolder = Expand(given.downloadFolder->string());
        std::vector<std::string> expected;
        for (const std::string& message : c.messages) expected.push_back(Expand(message));
        // Twice: QSettings reports a file's format error only to the first reader.
        for (int load = 0; load < 2; ++load) {
            const settings::Loaded loaded = settings::Load(given, kDefaultHost);
            // Both loads must give the same values and the same messages, so the format errors
            // have to be found by Load on every call, not only on the first read of the file.
            EXPECT_EQ(Render(loaded.values), Expand(c.expected));
            // A whole-file fault such as binary bytes, invalid UTF-8 or more than 64 KiB (70000
            // bytes here) discards every setting in it, while a line that is not INI costs only
            // that line; a lone CR counts as a line end when numbering lines.
            EXPECT_EQ(Messages(loaded), expected);
            EXPECT_FALSE(loaded.caFileProblem);
        }
    }
}

TEST_F(SettingsTest, ProblemsTellTheSettingAndWhereItCameFrom) {
    WriteSettings("jobs=x\nsurprise=1\n");
    const settings::Loaded loaded = settings::Load({.retries = "x"}, kDefaultHost);
    // The expected order is the unknown key first, then jobs from the file, then retries from the
    // command line.
    ASSERT_EQ(loaded.problems.size(), 3u);
    EXPECT_EQ(loaded.problems[0].setting, "surprise");
    EXPECT_EQ(loaded.problems[0].source, settings::Source::File);
    EXPECT_EQ(loaded.problems[1].setting, "jobs");
    EXPECT_EQ(loaded.problems[1].source, settings::Source::File);
    EXPECT_EQ(loaded.problems[2].setting, "retries");
    EXPECT_EQ(loaded.problems[2].source, settings::Source::CommandLine);

    UseConfigHome("broken");
    // A lone control byte makes the whole file unusable; that problem names no setting, so its
    // setting field is empty.
    WriteSettings("\x01");
    const settings::Loaded broken = settings::Load({}, kDefaultHost);
    ASSERT_EQ(broken.problems.size(), 1u);
    EXPECT_EQ(broken.problems[0].setting, "");
    EXPECT_EQ(broken.problems[0].source, settings::Source::File);
}

TEST_F(SettingsTest, FullWalkIsASwitchTheCommandLineTurnsOn) {
    const struct {
        const char* file;
        std::optional<bool> given;
        bool expected;
        std::size_t problems;
    } cases[] = {
        {"", std::nullopt, false, 0},
        {"full_walk=true\n", std::nullopt, true, 0},
        {"full_walk=0\n", true, true, 0},
        {"full_walk=yes\n", std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // All rounds reuse one file, but its sizes of 0, 15, 12 and 14 bytes all differ, so
        // QSettings' size check always sees the change.
        WriteSettings(c.file);
        const settings::Loaded loaded = settings::Load({.fullWalk = c.given}, kDefaultHost);
        // true from the command line wins over the file's 0; with nothing given the file decides,
        // and its refused "yes" gives one problem and false.
        EXPECT_EQ(loaded.values.fullWalk, c.expected);
        ASSERT_EQ(loaded.problems.size(), c.problems);
        if (c.problems > 0) EXPECT_EQ(loaded.problems[0].setting, "full_walk");
    }
}

TEST_F(SettingsTest, ACaFileThatCannotBeUsedStopsTheProgram) {
    const fs::path good = WritePem("good.pem");
    const fs::path key = WritePem("key.pem", /*keyOnly=*/true);
    const std::string pem = Read(good);
    // Half of the PEM text cuts the certificate body and drops its end line, so the file must
    // count as holding no certificate.
    WriteFile(root_ / "cut.pem", pem.substr(0, pem.size() / 2));
    WriteFile(root_ / "note.txt", "just text\n");
    WriteFile(root_ / "empty.pem", "");
    fs::create_directories(root_ / "home");
    // A copy under HOME for the "~/" case.
    fs::copy_file(good, root_ / "home" / "mine.pem");
    struct Case {
        const char* label;
        std::optional<std::string> commandLine;
        std::optional<std::string> variable;
        std::optional<std::string> file;
        std::string expected;  // values.caFile
        std::string message;   // of caFileProblem; empty: none
    } cases[] = {
        {"good one", "{root}/good.pem", std::nullopt, std::nullopt, "{root}/good.pem", ""},
        {"missing", std::nullopt, "{root}/missing.pem", std::nullopt, "{root}/missing.pem",
         "CA 文件 {root}/missing.pem 不存在（设置 ca_file，来自环境变量 KARAOKE_CA_FILE）"},
        {"a folder", "{root}", std::nullopt, std::nullopt, "{root}",
         "CA 文件 {root} 不是普通文件（设置 ca_file，来自命令行）"},
        {"text", std::nullopt, std::nullopt, "ca_file={root}/note.txt\n", "{root}/note.txt",
         "CA 文件 {root}/note.txt 不含 PEM 证书（-----BEGIN CERTIFICATE-----）（设置 "
         "ca_file，来自设置文件）"},
        {"empty file", "{root}/empty.pem", std::nullopt, std::nullopt, "{root}/empty.pem",
         "CA 文件 {root}/empty.pem 不含 PEM 证书（-----BEGIN CERTIFICATE-----）（设置 "
         "ca_file，来自命令行）"},
        {"a key, no certificate", "{root}/key.pem", std::nullopt, std::nullopt, "{root}/key.pem",
         "CA 文件 {root}/key.pem 不含 PEM 证书（-----BEGIN CERTIFICATE-----）（设置 "
         "ca_file，来自命令行）"},
        {"half a certificate", "{root}/cut.pem", std::nullopt, std::nullopt, "{root}/cut.pem",
         "CA 文件 {root}/cut.pem 不含 PEM 证书（-----BEGIN CERTIFICATE-----）（设置 "
         "ca_file，来自命令行）"},
        {"relative in the file", std::nullopt, std::nullopt, "ca_file=good.pem\n", "good.pem",
         "设置 ca_file 无效（good.pem，来自设置文件）：应为绝对路径（或以 ~/ 开头）"},
        {"a list in the file", std::nullopt, std::nullopt, "ca_file={root}/a,{root}/b\n",
         "{root}/a,{root}/b",
         "设置 ca_file "
         "无效（{root}/a,{root}/b，来自设置文件）：含有逗号（含逗号的值须放在双引号中）"},
        {"under the home folder", std::nullopt, std::nullopt, "ca_file=~/mine.pem\n",
         "{root}/home/mine.pem", ""},
        {"good one before a missing one", "{root}/good.pem", "{root}/missing.pem", std::nullopt,
         "{root}/good.pem", ""},
        {"missing one before a good one", std::nullopt, "{root}/missing.pem",
         "ca_file={root}/good.pem\n", "{root}/missing.pem",
         "CA 文件 {root}/missing.pem 不存在（设置 ca_file，来自环境变量 KARAOKE_CA_FILE）"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseConfigHome("config" + std::to_string(++round));
        if (c.file) WriteSettings(Expand(*c.file));
        SetEnvironment("KARAOKE_CA_FILE",
                       c.variable ? std::optional(Expand(*c.variable)) : std::nullopt);
        settings::Overrides given;
        if (c.commandLine) given.caFile = Expand(*c.commandLine);
        const settings::Loaded loaded = settings::Load(given, kDefaultHost);
        // Unlike the other settings, an unusable CA file is never replaced by a later source:
        // values.caFile keeps the first path given and caFileProblem names it, as the case with a
        // missing file before a good one shows.
        EXPECT_EQ(loaded.values.caFile, fs::path(Expand(c.expected)));
        EXPECT_EQ(loaded.caFileProblem ? loaded.caFileProblem->message : "", Expand(c.message));
        if (loaded.caFileProblem) {
            EXPECT_EQ(loaded.caFileProblem->setting, "ca_file");
        }
        // CA file problems never appear in the general problems list.
        EXPECT_EQ(Messages(loaded), std::vector<std::string>());
    }
}

TEST_F(SettingsTest, DownloadFolderWhereNothingCanBeWrittenIsNotGiven) {
    fs::create_directories(root_ / "locked");
    // Skips rather than fails where neither mode bits nor the immutable attribute can deny
    // writing.
    if (!Freeze(root_ / "locked")) GTEST_SKIP() << "no way to make a read-only folder here";
    struct Case {
        std::string folder;
        std::string message;
    } cases[] = {
        {"{root}/locked",
         "设置 download_folder 无效（{root}/locked，来自命令行）：不可写入；使用默认的下载文件夹"},
        {"{root}/locked/new/songs",
         "设置 download_folder 无效（{root}/locked/new/songs，来自命令行）：无法在 {root}/locked "
         "中建立（不可写入）；使用默认的下载文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const settings::Loaded loaded =
            settings::Load({.downloadFolder = Expand(c.folder)}, kDefaultHost);
        // No other source gives a folder, so the refused one leaves the download folder unset.
        EXPECT_FALSE(loaded.values.downloadFolder);
        EXPECT_EQ(Messages(loaded), std::vector<std::string>{Expand(c.message)});
    }
    // A folder that does not exist yet but can be made is fine.
    const settings::Loaded fresh =
        settings::Load({.downloadFolder = root_ / "new" / "songs"}, kDefaultHost);
    // A folder whose nearest existing parent is writable is accepted even though it does not exist
    // yet.
    EXPECT_EQ(fresh.values.downloadFolder, root_ / "new" / "songs");
    EXPECT_TRUE(fresh.problems.empty());
}

TEST_F(SettingsTest, SavedValuesAreReadBackAndOtherKeysKept) {
    // A config home two levels deep that does not exist, so the save has to create every parent.
    UseConfigHome("not/made/yet");
    const fs::path folder = root_ / "K歌歌曲, \"2024\"";  // a comma and quotes need quoting
    ASSERT_TRUE(settings::SaveLastUid("0123456789abcdef"));
    ASSERT_TRUE(settings::SaveDownloadFolder(folder));
    // Both created folders get mode 0700, owner only.
    EXPECT_EQ(fs::status(configHome_ / "karaoke-downloader").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(fs::status(configHome_).permissions() & fs::perms::all, fs::perms::owner_all);

    settings::Loaded loaded = settings::Load({}, kDefaultHost);
    EXPECT_EQ(loaded.values.lastUid, "0123456789abcdef");
    EXPECT_EQ(loaded.values.downloadFolder, folder);
    EXPECT_EQ(Messages(loaded), std::vector<std::string>());

    ASSERT_TRUE(settings::SaveLastUid("fedcba9876543210"));
    loaded = settings::Load({}, kDefaultHost);
    EXPECT_EQ(loaded.values.lastUid, "fedcba9876543210");
    EXPECT_EQ(loaded.values.downloadFolder, folder);

    // A file written by hand keeps its other keys, also the unknown ones.
    UseConfigHome("by-hand");
    WriteSettings("; mine\n[General]\njobs=6\nservice_host=own.example:8443\nlater=1\n");
    // A relative folder is saved resolved against the working directory: a relative value in the
    // file is refused on load, yet this one loads as current_path()/relative/songs without a
    // problem.
    ASSERT_TRUE(settings::SaveDownloadFolder("relative/songs"));
    loaded = settings::Load({}, kDefaultHost);
    EXPECT_EQ(loaded.values.jobs, 6);
    EXPECT_EQ(loaded.values.serviceHost, "own.example:8443");
    EXPECT_EQ(loaded.values.downloadFolder, fs::current_path() / "relative/songs");
    // Only the unknown key later is reported; the hand-written comment and the other keys survived
    // the save.
    EXPECT_EQ(Messages(loaded),
              std::vector<std::string>{"设置文件中的 later 不是已知的设置；忽略"});
    const std::string text = Read(SettingsFile());
    EXPECT_NE(text.find("[General]"), std::string::npos) << text;
    EXPECT_NE(text.find("download_folder="), std::string::npos) << text;
}

TEST_F(SettingsTest, TheWindowSizeIsSavedReadBackAndABadOneIsNamedAndNotUsed) {
    UseConfigHome("window");
    // With no settings file there is no window size.
    EXPECT_FALSE(settings::Load({}, kDefaultHost).values.windowSize);
    ASSERT_TRUE(settings::SaveWindowSize({1024, 600}));
    settings::Loaded loaded = settings::Load({}, kDefaultHost);
    EXPECT_EQ(loaded.values.windowSize, (settings::WindowSize{1024, 600}));
    EXPECT_EQ(Messages(loaded), std::vector<std::string>());
    // A save into a new file writes only the [General] header and the one key.
    EXPECT_EQ(Read(SettingsFile()), "[General]\nwindow_size=1024x600\n");

    std::string whyNot;
    // 20000 is above 16384, so nothing is written and whyNot says why; the file keeps 1024x600.
    EXPECT_FALSE(settings::SaveWindowSize({20000, 600}, &whyNot));
    EXPECT_EQ(
        whyNot,
        "设置 window_size 无效（20000x600）：应为 宽x高，各为 100 到 16384 之间的整数；未保存");
    EXPECT_EQ(Read(SettingsFile()), "[General]\nwindow_size=1024x600\n");

    for (const char* bad : {"big", "50x50", "1024x600x1"}) {
        SCOPED_TRACE(bad);
        // One file is rewritten each round; the three bad values differ in length, so each rewrite
        // changes the file's size.
        WriteSettings(std::string("window_size=") + bad + "\n");
        loaded = settings::Load({}, kDefaultHost);
        EXPECT_FALSE(loaded.values.windowSize);
        EXPECT_EQ(Messages(loaded),
                  std::vector<std::string>{"设置 window_size 无效（" + std::string(bad) +
                                           "，来自设置文件）：应为 宽x高，各为 100 到 16384 "
                                           "之间的整数；使用默认大小"});
    }
}

TEST_F(SettingsTest, SavingChangesOnlyTheSavedKeysLine) {
    // The README's own example, with its comments after the values.
    const std::string readme =
        "; my settings\n"
        "\n"
        "[General]\n"
        "service_host=karaoke.example.com   ; \"host\" or \"host:port\": no scheme, no path\n"
        "jobs=4                             ; requests to the service at once, 1 to 8\n"
        "last_uid=...                       ; written by the window\n"
        "\n"
        "; the end\n";
    // CRLF line ends with a second section after [General], where a new key has to go before
    // [Window].
    const std::string windows = "[General]\r\njobs=4\r\n\r\n[Window]\r\ngeometry=1\r\n";
    enum class Key { Uid, Folder };
    struct Case {
        const char* label;
        std::optional<std::string> before;  // nullopt: no file
        Key key;
        std::string value;  // "{root}" is the test's root folder
        std::string after;
    } cases[] = {
        {"comments, blank lines and trailing comments", readme, Key::Uid, "0123456789abcdef",
         "; my settings\n"
         "\n"
         "[General]\n"
         "service_host=karaoke.example.com   ; \"host\" or \"host:port\": no scheme, no path\n"
         "jobs=4                             ; requests to the service at once, 1 to 8\n"
         "last_uid=0123456789abcdef          ; written by the window\n"
         "\n"
         "; the end\n"},
        {"Windows line ends, the key added under [General]", windows, Key::Uid, "u1",
         "[General]\r\njobs=4\r\nlast_uid=u1\r\n\r\n[Window]\r\ngeometry=1\r\n"},
        {"Windows line ends, the key's line edited", "jobs=4\r\nlast_uid=old\r\n", Key::Uid, "u2",
         "jobs=4\r\nlast_uid=u2\r\n"},
        {"the key twice: the last one, which is read", "last_uid=a\njobs=2\nlast_uid=b\n", Key::Uid,
         "u3", "last_uid=a\njobs=2\nlast_uid=u3\n"},
        {"no [General] section", "jobs=4\n[Window]\ngeometry=1\n", Key::Uid, "u4",
         "jobs=4\n[Window]\ngeometry=1\n[General]\nlast_uid=u4\n"},
        {"the key in another section only", "[General]\njobs=4\n[Window]\nlast_uid=x\n", Key::Uid,
         "u5", "[General]\njobs=4\nlast_uid=u5\n[Window]\nlast_uid=x\n"},
        {"an empty file", "", Key::Uid, "u6", "[General]\nlast_uid=u6\n"},
        {"no file at all", std::nullopt, Key::Uid, "u7", "[General]\nlast_uid=u7\n"},
        {"a last line without its line end", "[General]\njobs=4", Key::Uid, "u8",
         "[General]\njobs=4\nlast_uid=u8\n"},
        {"a folder holding what QSettings escapes", "download_folder=/old ; where songs go\n",
         Key::Folder, "{root}/我的 \"歌\";a,b=c\\d ",
         "download_folder=\"{root}/我的 \\\"歌\\\";a,b=c\\\\d \" ; where songs go\n"},
        {"a value starting with what marks a typed one", "", Key::Uid, "@Variant(x)",
         "[General]\nlast_uid=@@Variant(x)\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseConfigHome("config" + std::to_string(++round));
        // A new file must come out 0600; an existing one must keep the mode it had before the
        // save.
        fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;  // of a new file
        if (c.before) {
            WriteSettings(*c.before);
            // 0640 differs from the mode a new file gets, so a save that replaced the file with a
            // new one would be caught by the mode check.
            fs::permissions(SettingsFile(),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            mode = fs::status(SettingsFile()).permissions();
        }
        const std::string value = Expand(c.value);
        std::string whyNot;
        ASSERT_TRUE(c.key == Key::Uid ? settings::SaveLastUid(value, &whyNot)
                                      : settings::SaveDownloadFolder(value, &whyNot))
            << whyNot;
        // In the first case the trailing comment stays at its column: "last_uid=..." is 12 bytes
        // plus 23 spaces, reaching column 35, and the 25-byte new line keeps 10 spaces to reach
        // the same column.
        EXPECT_EQ(Read(SettingsFile()), Expand(c.after));
        EXPECT_EQ(fs::status(SettingsFile()).permissions(), mode);
        const settings::Values values = settings::Load({}, kDefaultHost).values;
        if (c.key == Key::Uid) {
            EXPECT_EQ(values.lastUid, value);
        } else {
            // Each saved value must read back through Load exactly; the quoted folder with its
            // escapes and the doubled @ both have to come back unchanged.
            EXPECT_EQ(values.downloadFolder, fs::path(value));
        }
        // Only the file itself is left in its folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(SettingsFile().parent_path()),
                                fs::directory_iterator()),
                  1);
    }
}

TEST_F(SettingsTest, WhatTheWindowSavesGoesIntoAFileWithCommentsAndLinesNotUnderstood) {
    fs::create_directories(root_ / "songs");
    // The fourth line is not INI and the fifth has an unclosed quote; a save must keep both lines
    // untouched.
    WriteSettings("# 我的设置\n[General]\njobs=5\nwhat is this\nlast_uid=\"old\n");
    std::string whyNot;
    ASSERT_TRUE(settings::SaveLastUid("0123456789abcdef", &whyNot)) << whyNot;
    ASSERT_TRUE(settings::SaveDownloadFolder(root_ / "songs", &whyNot)) << whyNot;
    ASSERT_TRUE(settings::SaveWindowSize({1024, 600}, &whyNot)) << whyNot;
    // The new keys go right after the last good line of [General], in the order saved, ahead of
    // the lines that are not understood.
    EXPECT_EQ(Read(SettingsFile()), Expand("# 我的设置\n[General]\njobs=5\n"
                                           "last_uid=0123456789abcdef\n"
                                           "download_folder={root}/songs\n"
                                           "window_size=1024x600\n"
                                           "what is this\nlast_uid=\"old\n"));
    const settings::Loaded loaded = settings::Load({}, kDefaultHost);
    EXPECT_EQ(loaded.values.jobs, 5);
    EXPECT_EQ(loaded.values.lastUid, "0123456789abcdef");
    EXPECT_EQ(loaded.values.downloadFolder, root_ / "songs");
    EXPECT_EQ(loaded.values.windowSize, (settings::WindowSize{1024, 600}));
    const std::string notIni =
        "不是 INI 格式（应为 键=值、[节名] 或以 ; 或 # 开头的注释）；忽略这一行";
    // The two bad lines were the fourth and fifth; three inserted keys move them to seventh and
    // eighth.
    EXPECT_EQ(Messages(loaded), (std::vector<std::string>{
                                    Expand("设置文件 {file} 第 7 行" + notIni),
                                    Expand("设置文件 {file} 第 8 行不是 INI 格式（双引号未闭合）；"
                                           "忽略这一行")}));
}

// Such a file is read through a copy in the temporary folder; without one, it is named, never
// misread, and left as it is.
TEST_F(SettingsTest, AFileWithCommentsThatCannotBeCopiedIsNamedAndLeftAlone) {
    const char* oldTemporary = std::getenv("TMPDIR");
    const std::optional<std::string> restore =
        oldTemporary ? std::optional<std::string>(oldTemporary) : std::nullopt;
    ::setenv("TMPDIR", (root_ / "no-such-folder").c_str(), 1);
    WriteSettings("# jobs = 2\njobs=5\n");
    const settings::Loaded loaded = settings::Load({}, kDefaultHost);
    std::string whyNot;
    const bool saved = settings::SaveLastUid("0123456789abcdef", &whyNot);
    // Put back right after the two calls, so later tests in the process see the original TMPDIR.
    SetEnvironment("TMPDIR", restore);
    // The file's jobs=5 is not used; the default 4 is.
    EXPECT_EQ(loaded.values.jobs, 4);
    EXPECT_EQ(Messages(loaded),
              std::vector<std::string>{
                  Expand("设置文件 {file} 无法读取（无法建立临时文件）；忽略其中的设置")});
    EXPECT_FALSE(saved);
    EXPECT_EQ(whyNot, Expand("设置文件 {file} 改动后无法读取（无法建立临时文件）；未保存 "
                             "last_uid，文件未改动"));
    EXPECT_EQ(Read(SettingsFile()), "# jobs = 2\njobs=5\n");
    // With TMPDIR back, the unchanged file loads its jobs=5.
    EXPECT_EQ(settings::Load({}, kDefaultHost).values.jobs, 5);
}

TEST_F(SettingsTest, ASettingsFileKeptElsewhereThroughALinkIsEditedThere) {
    fs::create_directories(root_ / "dotfiles");
    fs::create_directories(SettingsFile().parent_path());
    const fs::path kept = root_ / "dotfiles" / "karaoke.conf";
    WriteFile(kept, "; from my dotfiles\njobs=2\n");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the link's folder: {root}/config/karaoke-downloader, two
    // levels up, gives {root}/dotfiles.
    fs::create_symlink("../../dotfiles/karaoke.conf", SettingsFile());

    ASSERT_TRUE(settings::SaveLastUid("0123456789abcdef"));
    // The save writes through the link: the link stays a link, and the target keeps its 0640 mode.
    EXPECT_TRUE(fs::is_symlink(SettingsFile()));
    EXPECT_EQ(Read(kept), "; from my dotfiles\njobs=2\n[General]\nlast_uid=0123456789abcdef\n");
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(settings::Load({}, kDefaultHost).values.lastUid, "0123456789abcdef");

    // A link whose file is not there yet: the file is made where it points.
    UseConfigHome("dangling");
    fs::create_directories(SettingsFile().parent_path());
    // A dangling absolute link; the save has to create the file at its target.
    fs::create_symlink(root_ / "dotfiles" / "new.conf", SettingsFile());
    ASSERT_TRUE(settings::SaveLastUid("fedcba9876543210"));
    EXPECT_TRUE(fs::is_symlink(SettingsFile()));
    EXPECT_EQ(Read(root_ / "dotfiles" / "new.conf"), "[General]\nlast_uid=fedcba9876543210\n");
    // dotfiles must hold exactly karaoke.conf and new.conf, so no temporary file was left beside
    // either target.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "dotfiles"), fs::directory_iterator()),
              2);
}

TEST_F(SettingsTest, EverySaveIsSeenByTheNextLoad) {
    // Values of one size saved quickly one after the other: QSettings keeps a file it read
    // until its size or its time stamp in milliseconds changes. On tmpfs a save takes less than
    // one tick of the file system's clock, so two saves in a row get the same time stamp.
    if (fs::is_directory("/dev/shm")) {
        std::string pattern = "/dev/shm/settings-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Recorded in elsewhere_ because it lies outside root_.
        elsewhere_.push_back(pattern);
        // Set directly, since UseConfigHome only names folders under root_.
        configHome_ = pattern;
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    }
    WriteSettings("jobs=5\n");
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // round % 10 gives uid0 to uid9, all four bytes, so each save leaves the file the same
        // size; two rounds in a row never save the same value, yet a stale cached file would give
        // the previous one.
        const std::string uid = "uid" + std::to_string(round % 10);
        ASSERT_TRUE(settings::SaveLastUid(uid));
        ASSERT_EQ(settings::Load({}, kDefaultHost).values.lastUid, uid);
    }
}

TEST_F(SettingsTest, SavingRefusesBadValuesAndLeavesAnUnusableFileAlone) {
    struct BadValue {
        bool folder;
        std::string value;
        std::string message;
    } badValues[] = {
        {false, "",
         "设置 last_uid 无效（“”）：应为 1 到 64 个可打印的 ASCII 字符，不含空格；未保存"},
        {false, "a b",
         "设置 last_uid 无效（a b）：应为 1 到 64 个可打印的 ASCII 字符，不含空格；未保存"},
        {false, std::string(65, 'u'),
         "设置 last_uid 无效（" + std::string(65, 'u') +
             "）：应为 1 到 64 个可打印的 ASCII 字符，不含空格；未保存"},
        {true, "", "设置 download_folder 无效（“”）：不能为空；未保存"},
        {true, "{root}/bad\xFFname",
         "设置 download_folder 无效（{root}/bad\\xFFname）：不是有效的 UTF-8 路径；未保存"},
    };
    for (const BadValue& c : badValues) {
        SCOPED_TRACE(c.value);
        std::string whyNot;
        EXPECT_FALSE(c.folder ? settings::SaveDownloadFolder(Expand(c.value), &whyNot)
                              : settings::SaveLastUid(c.value, &whyNot));
        EXPECT_EQ(whyNot, Expand(c.message));
    }
    // None of the refused saves created the config home.
    EXPECT_FALSE(fs::exists(configHome_));

    struct Case {
        const char* label;
        std::string bytes;
        std::string fault;
    } cases[] = {
        {"binary", std::string("\x00\x01jobs=5", 8), "不是文本文件（含零字节或无效的 UTF-8）"},
        {"not UTF-8", "; 我的设置 in GBK: \xCE\xD2\njobs=5\n",
         "不是文本文件（含零字节或无效的 UTF-8）"},
        {"too large", std::string(70000, ';'), "过大（超过 64 KiB）"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseConfigHome("config" + std::to_string(++round));
        WriteSettings(c.bytes);
        std::string whyNot;
        EXPECT_FALSE(settings::SaveLastUid("0123456789abcdef", &whyNot));
        EXPECT_EQ(whyNot, Expand("设置文件 {file} " + c.fault + "；未保存 last_uid，文件未改动"));
        EXPECT_FALSE(settings::SaveDownloadFolder(root_, &whyNot));
        EXPECT_EQ(whyNot,
                  Expand("设置文件 {file} " + c.fault + "；未保存 download_folder，文件未改动"));
        // Both saves are refused and the unusable file keeps its exact bytes.
        EXPECT_EQ(Read(SettingsFile()), c.bytes);
    }

    // QSettings also reads "last%5fuid" as last_uid, and the later line would hide the edited one.
    UseConfigHome("another-spelling");
    WriteSettings("last_uid=a\nlast%5fuid=c\n");
    std::string hidden;
    EXPECT_FALSE(settings::SaveLastUid("0123456789abcdef", &hidden));
    EXPECT_EQ(hidden, Expand("设置文件 {file} 中另有 last_uid 的写法，改动后读不出新值；未保存 "
                             "last_uid，文件未改动"));
    EXPECT_EQ(Read(SettingsFile()), "last_uid=a\nlast%5fuid=c\n");
    // A refused save leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(SettingsFile().parent_path()),
                            fs::directory_iterator()),
              1);

    UseConfigHome("folder-in-the-way");
    // A folder sits at the settings file's path, which both saving and loading must refuse.
    fs::create_directories(SettingsFile());
    std::string whyNot;
    EXPECT_FALSE(settings::SaveLastUid("0123456789abcdef", &whyNot));
    EXPECT_EQ(whyNot, Expand("设置文件 {file} 不是普通文件；未保存 last_uid，文件未改动"));
    const settings::Loaded loaded = settings::Load({}, kDefaultHost);
    EXPECT_EQ(Messages(loaded),
              std::vector<std::string>{Expand("设置文件 {file} 不是普通文件；忽略其中的设置")});

    // A file its owner made read-only stays as it is, also when the program runs as root.
    UseConfigHome("read-only");
    WriteSettings("jobs=5\n");
    // Owner-read only; root ignores mode bits, so the save itself has to honour them.
    fs::permissions(SettingsFile(), fs::perms::owner_read);
    EXPECT_FALSE(settings::SaveLastUid("0123456789abcdef", &whyNot));
    EXPECT_EQ(whyNot, Expand("设置文件 {file} 无法写入：没有访问权限；未保存 last_uid"));
    EXPECT_EQ(Read(SettingsFile()), "jobs=5\n");

    UseConfigHome("locked");
    fs::create_directories(SettingsFile().parent_path());
    // A skip here ends the test, but every check above has already run.
    if (!Freeze(SettingsFile().parent_path())) GTEST_SKIP() << "no way to make a read-only folder";
    EXPECT_FALSE(settings::SaveLastUid("0123456789abcdef", &whyNot));
    // Only the start and end of the message are fixed; the middle depends on how the frozen folder
    // refuses the write.
    EXPECT_TRUE(whyNot.starts_with(Expand("设置文件 {file} 无法写入：")) &&
                whyNot.ends_with("；未保存 last_uid"))
        << whyNot;
    // Nothing was created in the frozen folder.
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(SettingsTest, LoadsAndSavesFromManyThreadsWithoutAnApplication) {
    // No QCoreApplication exists, so loading and saving have to work without one.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    WriteSettings("jobs=5\n");
    constexpr int kRounds = 40;
    std::atomic<int> badLoads = 0;
    std::atomic<int> failedSaves = 0;
    std::vector<std::thread> threads;
    // One writer thread per key and two reader threads, all running at once.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!settings::SaveLastUid("uid" + std::to_string(i))) ++failedSaves;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!settings::SaveDownloadFolder(root_ / ("songs" + std::to_string(i)))) {
                ++failedSaves;
            }
        }
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const settings::Loaded loaded = settings::Load({}, kDefaultHost);
                // A reader must never see a partly written file or lose jobs=5 while the two
                // writers rewrite their own keys.
                if (!loaded.problems.empty() || loaded.values.jobs != 5) ++badLoads;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(badLoads, 0);
    const settings::Loaded loaded = settings::Load({}, kDefaultHost);
    // Each writer's last value survives, so no save dropped the key the other thread had just
    // written.
    EXPECT_EQ(loaded.values.lastUid, "uid" + std::to_string(kRounds - 1));
    EXPECT_EQ(loaded.values.downloadFolder, root_ / ("songs" + std::to_string(kRounds - 1)));
    EXPECT_EQ(loaded.values.jobs, 5);
}

}  // namespace
