// Certificates are verified unless the operator says otherwise, and the settings say where the
// service is.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace clitest {
namespace {

using CliTrustTest = CliFixture;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(CliTrustTest, ACertificateIsVerifiedUnlessInsecureIsAsked) {
    fake::Service otherName("other.example");
    otherName.AddUser(kTenSongs, fake::User{.nickname = Text("n")});
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"the authority trusted through the environment", {"lookup", kTenSongs}, 0},
        {"no authority beside the system's", {"lookup", kTenSongs, "--ca-file="}, 3},
        {"no authority, but insecure", {"lookup", kTenSongs, "--ca-file=", "--insecure"}, 0},
        {"a certificate for another name",
         {"lookup", kTenSongs, "--service-host", otherName.Host()},
         3},
        {"another name, but insecure",
         {"lookup", kTenSongs, "--service-host", otherName.Host(), "--insecure"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 3) {
            EXPECT_TRUE(Has(result.err, "无法连接服务器：证书验证失败（")) << result.err;
            EXPECT_TRUE(Has(result.err, "--ca-file")) << result.err;
            EXPECT_TRUE(Has(result.err, "--insecure")) << result.err;
        }
    }
}

TEST_F(CliTrustTest, AnUnusableCaFileStopsTheRunAndNamesTheFile) {
    std::ofstream(currentDirectory_ / "not-a-certificate.pem") << "hello";
    for (const std::string name : {"missing.pem", "not-a-certificate.pem"}) {
        SCOPED_TRACE(name);
        const CliResult result = Run({"list", kTenSongs, "--ca-file", name});
        EXPECT_EQ(result.status, 3);
        EXPECT_TRUE(Has(result.err, (currentDirectory_ / name).string())) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CliTrustTest, TheServiceHostComesFromTheOptionTheEnvironmentOrTheSettingsFile) {
    const std::string host = Service().Host();
    const auto file = SettingsHome() / "config" / "karaoke-downloader" / "karaoke-downloader.conf";
    std::filesystem::create_directories(file.parent_path());
    const auto writeSettings = [&](const std::string& text) { std::ofstream(file) << text; };

    // The environment names the service; the file's host is not used.
    writeSettings("service_host=127.0.0.1:1\n");
    EXPECT_EQ(Run({"lookup", kTenSongs}).status, 0);
    // A bad option is a usage error that names the setting.
    const CliResult bad = Run({"lookup", kTenSongs, "--service-host", "https://x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(Has(bad.err, "service_host")) << bad.err;

    ::unsetenv("KARAOKE_SERVICE_HOST");
    writeSettings("service_host=" + host + "\n");
    EXPECT_EQ(Run({"lookup", kTenSongs}).status, 0);
    // A host with a path in the file is named, and the build-time default (unreachable) used.
    writeSettings("service_host=" + host + "/feed\n");
    const CliResult withPath = Run({"lookup", kTenSongs});
    EXPECT_EQ(withPath.status, 3);
    EXPECT_TRUE(Has(withPath.err, "service_host")) << withPath.err;
    EXPECT_TRUE(Has(withPath.err, "karaoke.example.invalid")) << withPath.err;
    // The option wins over the file.
    EXPECT_EQ(Run({"lookup", kTenSongs, "--service-host=" + host}).status, 0);
    ::setenv("KARAOKE_SERVICE_HOST", host.c_str(), 1);
    std::filesystem::remove(file);
}

TEST_F(CliTrustTest, SettingsProblemsComeInOneMessageThatSaysWhatThenHappens) {
    const auto file = SettingsHome() / "config" / "karaoke-downloader" / "karaoke-downloader.conf";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "jobs=12\nretries=x\ntags=yes\nplaylist=on\n";
    const CliResult bad = Run({"lookup", kTenSongs});
    EXPECT_EQ(bad.status, 0);
    // One message naming the file, a line for each bad value; "yes" and "on" are no truth values.
    EXPECT_EQ(Lines(bad.err),
              (std::vector<std::string>{
                  "设置有误（设置文件：" + file.string() + "）：",
                  "设置 jobs 无效（12，来自设置文件）：应为 1 到 8 之间的整数；使用默认值 4",
                  "设置 retries 无效（x，来自设置文件）：应为 0 到 10 之间的整数；使用默认值 3",
                  "设置 tags 无效（yes，来自设置文件）：应为 true 或 false；使用默认值 true",
                  "设置 playlist 无效（on，来自设置文件）：应为 true 或 false；使用默认值 false",
              }));

    // A bad option stops the command: its message says nothing of a value used instead.
    const CliResult option = Run({"lookup", kTenSongs, "--jobs=4", "--service-host", "https://x"});
    EXPECT_EQ(option.status, 2);
    EXPECT_TRUE(option.err.starts_with(
        "karaoke-downloader-cli: 设置 service_host 无效（https://x，来自命令行）："))
        << option.err;
    EXPECT_FALSE(Has(option.err, "使用")) << option.err;

    // Certificates not checked are never taken silently.
    const std::string warning = "karaoke-downloader-cli: 警告：不检查服务器的证书";
    std::ofstream(file) << "insecure=true\n";
    EXPECT_TRUE(Run({"lookup", kTenSongs}).err.starts_with(warning));
    std::filesystem::remove(file);
    EXPECT_TRUE(Run({"lookup", kTenSongs, "--insecure"}).err.starts_with(warning));
    EXPECT_FALSE(Has(Run({"lookup", kTenSongs}).err, warning));
}

}  // namespace
}  // namespace clitest
