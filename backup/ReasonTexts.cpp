/*
 * Maps transport failures, the tag writer's reason strings and system error codes to Chinese texts
 * by linear search of three constant tables held in UTF-8. Text is converted to GBK only when it
 * is returned as Text. The *Words functions return a table's raw entry, or empty. The *Text
 * functions build on them with fallbacks: Other for transport, the error's number for the system,
 * "未知原因" for tagging. WithDetail adds the technical words in full-width parentheses.
 */
#include "backup/ReasonTexts.h"

#include <cerrno>
#include <string>
#include <utility>

#include "backup/tags/TagReasons.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace backup {
namespace {

using net::TransportFailure;

// The table: every text below is the one a person reads for that reason (UTF-8 here).
constexpr std::pair<TransportFailure, std::string_view> kTransportTexts[] = {
    {TransportFailure::NameNotResolved, "找不到服务器的地址"},
    {TransportFailure::NotConnected, "无法建立连接"},
    {TransportFailure::TimedOut, "超时"},
    {TransportFailure::TlsFailed, "TLS 握手失败"},
    {TransportFailure::CertificateRefused, "证书验证失败"},
    {TransportFailure::ConnectionLost, "连接中断"},
    {TransportFailure::NothingReceived, "服务器未回答就关闭了连接"},
    {TransportFailure::BodyCut, "回答不完整"},
    {TransportFailure::TooManyRedirects, "重定向次数过多"},
    {TransportFailure::RedirectRefused, "重定向到不允许的地址"},
    {TransportFailure::BodyTooLarge, "回答过大"},
    {TransportFailure::BadContentEncoding, "回答的内容编码无法解码"},
    {TransportFailure::UnaskedContentCoding, "回答使用了未请求的内容编码"},
    {TransportFailure::RangeMisfit, "部分回答与已下载的部分不符"},
    {TransportFailure::EndedEarly, "回答提前结束"},
    {TransportFailure::OutOfMemory, "内存不足"},
    {TransportFailure::Other, "传输出错"},
};

// The keys are the reason prefixes from TagReasons.h. TaggingWords matches them against a reason's
// text before any ": ".
constexpr std::pair<std::string_view, std::string_view> kTaggingTexts[] = {
    {tags::kNotMp4, "不是 MP4 文件"},
    {tags::kDamaged, "MP4 文件已损坏或不完整"},
    {tags::kFragmented, "分段 MP4 文件无法写入标签"},
    {tags::kCannotOpen, "文件无法打开"},
    {tags::kNotRegularFile, "不是普通文件"},
    {tags::kCannotRead, "文件无法读取"},
    {tags::kTagLibCannotRead, "TagLib 无法读取这个 MP4 文件"},
    {tags::kTagLibCannotSave, "TagLib 无法保存标签"},
    {tags::kTagLibOverwrites, "TagLib 要写入的内容远超标签本身"},
    {tags::kTagLibDamaged, "TagLib 会损坏这个 MP4 文件"},
    {tags::kCannotWrite, "写入标签的文件无法保存"},
    {tags::kOutOfMemory, "内存不足"},
    {tags::kTaggingFailed, "写入标签出错"},
    {tags::kStoppedReason, "写入标签已停止"},
};

// Turns errc values into plain ints, so they sit in one table with errno macros such as EDQUOT.
constexpr int E(std::errc error) { return static_cast<int>(error); }

// The entries under #ifdef exist only on systems that define those macros. A value is looked up
// only for the generic and system categories.
constexpr std::pair<int, std::string_view> kSystemTexts[] = {
    {E(std::errc::no_such_file_or_directory), "没有这个文件或目录"},
    {E(std::errc::permission_denied), "没有访问权限"},
    {E(std::errc::operation_not_permitted), "操作不被允许"},
    {E(std::errc::read_only_file_system), "只读的文件系统"},
    {E(std::errc::no_space_on_device), "磁盘空间不足"},
#ifdef EDQUOT
    {EDQUOT, "超出磁盘配额"},
#endif
    {E(std::errc::filename_too_long), "文件名过长"},
    {E(std::errc::file_too_large), "文件超过大小限制"},
    {E(std::errc::is_a_directory), "是一个目录"},
    {E(std::errc::not_a_directory), "路径中有一项不是目录"},
    {E(std::errc::file_exists), "已有同名文件"},
    {E(std::errc::directory_not_empty), "目录不为空"},
    {E(std::errc::too_many_symbolic_link_levels), "符号链接层数过多"},
    {E(std::errc::too_many_files_open), "打开的文件过多"},
    {E(std::errc::too_many_files_open_in_system), "系统中打开的文件过多"},
    {E(std::errc::io_error), "输入输出错误"},
    {E(std::errc::not_enough_memory), "内存不足"},
    {E(std::errc::device_or_resource_busy), "设备或资源忙"},
    {E(std::errc::text_file_busy), "文件正被执行"},
    {E(std::errc::cross_device_link), "不能跨文件系统移动"},
    {E(std::errc::invalid_argument), "参数无效"},
    {E(std::errc::resource_unavailable_try_again), "资源暂时不可用"},
    {E(std::errc::interrupted), "被信号中断"},
    {E(std::errc::no_such_device), "没有这个设备"},
    {E(std::errc::no_such_device_or_address), "没有这个设备或地址"},
#ifdef ESTALE
    {ESTALE, "网络文件系统的文件已失效"},
#endif
    {E(std::errc::no_lock_available), "没有可用的文件锁"},
    {E(std::errc::operation_not_supported), "不支持的操作"},
    {E(std::errc::value_too_large), "数值超出范围"},
    {E(std::errc::bad_file_descriptor), "文件描述符无效"},
    {E(std::errc::too_many_links), "链接过多"},
    {E(std::errc::function_not_supported), "系统不支持该功能"},
};

// Chinese words (UTF-8) with the technical words in parentheses, as GBK.
Text WithDetail(std::string_view words, std::string_view detail) {
    Text text = codepage::GbkFromUtf8(std::string(words));
    // With empty detail no parentheses are added.
    if (!detail.empty()) text += "（"_gbk + codepage::GbkFromUtf8(std::string(detail)) + "）"_gbk;
    return text;
}

}  // namespace

std::string_view TransportFailureWords(TransportFailure failure) {
    for (const auto& [key, words] : kTransportTexts) {
        if (key == failure) return words;
    }
    // A failure the table lacks gives empty words, and TransportFailureText then uses those of
    // Other.
    return {};
}

std::string_view TaggingWords(std::string_view reason) {
    // The tag writer's own words stand before a ": " that adds the system's or TagLib's.
    const std::string_view own = reason.substr(0, reason.find(": "));
    for (const auto& [key, words] : kTaggingTexts) {
        if (key == own) return words;
    }
    return {};
}

std::string_view SystemErrorWords(const std::error_code& error) {
    // A value from another category means something else, so it gets no words and later reads by
    // its number.
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return {};
    for (const auto& [value, words] : kSystemTexts) {
        if (value == error.value()) return words;
    }
    return {};
}

Text SystemErrorText(const std::error_code& error) {
    const std::string_view words = SystemErrorWords(error);
    if (!words.empty()) return codepage::GbkFromUtf8(std::string(words));
    // A number from another category is shown as that category's own value.
    return "系统错误 "_gbk + text::FromInt(error.value());
}

Text TransportFailureText(TransportFailure failure, std::string_view detail) {
    std::string_view words = TransportFailureWords(failure);
    if (words.empty()) words = TransportFailureWords(TransportFailure::Other);
    return WithDetail(words, detail);
}

Text TaggingText(std::string_view reason, const std::error_code& error) {
    const std::string_view words = TaggingWords(reason);
    // The whole unknown reason, including any ": " part, goes in parentheses.
    if (words.empty()) return WithDetail("未知原因", reason);
    // With an error, the system's text after a full-width colon replaces whatever followed ": " in
    // the reason.
    if (error) return WithDetail(words, "") + "："_gbk + SystemErrorText(error);
    // TagLib's or the library's words after the reason help a bug report.
    const std::size_t colon = reason.find(": ");
    // Skips both characters of ": ". A reason without them gets no parentheses.
    return WithDetail(words, colon == std::string_view::npos ? "" : reason.substr(colon + 2));
}

}  // namespace backup
