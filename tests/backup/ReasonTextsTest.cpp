// The table of reasons from below the program: every transport failure, every tag writer's
// reason and the system's errors come out in Chinese, libcurl's and the tag writer's technical
// words in parentheses, the system's never.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "backup/ReasonTexts.h"
#include "backup/tags/TagReasons.h"
#include "platform/codepage/CodePage.h"

namespace {

// Technical names a Chinese text may keep as they are.
constexpr std::string_view kNames[] = {"TLS", "TagLib", "MP4"};

// The part a person reads first, before any parentheses: Chinese, holding no English word
// but the technical names above.
::testing::AssertionResult IsChinese(const std::string& text) {
    std::string words = text.substr(0, text.find("（"));
    for (std::string_view name : kNames) {
        for (std::size_t at; (at = words.find(name)) != std::string::npos;)
            words.erase(at, name.size());
    }
    bool cjk = false;
    for (unsigned char byte : words) {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
            return ::testing::AssertionFailure() << "English in '" << text << "'";
        if (byte >= 0xE4 && byte <= 0xE9) cjk = true;  // lead bytes of U+4000..U+9FFF
    }
    if (!cjk) return ::testing::AssertionFailure() << "no Chinese in '" << text << "'";
    return ::testing::AssertionSuccess();
}

std::string Utf8(const Text& text) { return codepage::Utf8FromGbk(text); }

TEST(ReasonTextsTest, EveryTransportFailureHasChineseWords) {
    // The list covers the whole enumeration, None aside.
    const int last = static_cast<int>(net::TransportFailure::Other);
    ASSERT_EQ(std::size(net::kTransportFailures), static_cast<std::size_t>(last));
    for (int value = 1; value <= last; ++value) {
        const auto failure = static_cast<net::TransportFailure>(value);
        EXPECT_EQ(net::kTransportFailures[value - 1], failure);
        const std::string_view words = backup::TransportFailureWords(failure);
        EXPECT_FALSE(words.empty()) << "transport failure " << value << " has no text";
        EXPECT_TRUE(IsChinese(std::string(words)));
    }
    EXPECT_EQ(Utf8(backup::TransportFailureText(
                  net::TransportFailure::NotConnected,
                  "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server")),
              "无法建立连接（Failed to connect to 127.0.0.1 port 9: Couldn't connect to server）");
    EXPECT_EQ(Utf8(backup::TransportFailureText(net::TransportFailure::TimedOut, "")), "超时");
}

TEST(ReasonTextsTest, EveryTaggingReasonHasChineseWords) {
    for (std::string_view reason : tags::kReasons) {
        const std::string_view words = backup::TaggingWords(reason);
        EXPECT_FALSE(words.empty()) << "'" << reason << "' has no text";
        EXPECT_TRUE(IsChinese(std::string(words)));
    }
    struct Case {
        std::string reason;
        std::error_code error;
        std::string expected;
    } cases[] = {
        {tags::kFragmented, {}, "分段 MP4 文件无法写入标签"},
        {tags::kNotMp4, {}, "不是 MP4 文件"},
        {std::string(tags::kCannotOpen) + ": No such file or directory",
         std::make_error_code(std::errc::no_such_file_or_directory),
         "文件无法打开：没有这个文件或目录"},
        {std::string(tags::kTaggingFailed) + ": vector::reserve",
         {},
         "写入标签出错（vector::reserve）"},
        // A reason the table lacks is still told, in parentheses.
        {"a reason from elsewhere", {}, "未知原因（a reason from elsewhere）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(backup::TaggingText(c.reason, c.error)), c.expected) << c.reason;
    }
}

TEST(ReasonTextsTest, SystemErrorsReadInChineseOnly) {
    struct Case {
        std::error_code error;
        std::string expected;
    } cases[] = {
        {std::make_error_code(std::errc::filename_too_long), "文件名过长"},
        {std::make_error_code(std::errc::no_space_on_device), "磁盘空间不足"},
        {std::make_error_code(std::errc::permission_denied), "没有访问权限"},
        {std::make_error_code(std::errc::read_only_file_system), "只读的文件系统"},
        {std::error_code(EDQUOT, std::generic_category()), "超出磁盘配额"},
        // As the file system's calls give them.
        {std::error_code(EACCES, std::system_category()), "没有访问权限"},
        // Errors the table lacks go by their number.
        {std::error_code(EHWPOISON, std::generic_category()),
         "系统错误 " + std::to_string(EHWPOISON)},
        {std::error_code(ERFKILL, std::system_category()), "系统错误 " + std::to_string(ERFKILL)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(backup::SystemErrorText(c.error)), c.expected) << c.error.value();
    }
    // Whatever the system says, a person reads Chinese, without the system's English.
    for (int value = 1; value < 134; ++value) {
        const std::string text =
            Utf8(backup::SystemErrorText(std::error_code(value, std::generic_category())));
        EXPECT_TRUE(IsChinese(text)) << value;
        EXPECT_EQ(text.find("（"), std::string::npos) << value << ": " << text;
    }
}

}  // namespace
