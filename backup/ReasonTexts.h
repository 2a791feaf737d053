#pragma once

#include <string_view>
#include <system_error>

#include "platform/net/TransferPolicy.h"
#include "text/core/Text.h"

// The reasons that come from below the program, as a person reads them: the transport's
// failures, the file system's errors and the tag writer's reasons, each in Chinese; libcurl's and
// the tag writer's technical words, where they help a person or a bug report, in parentheses
// after it. The system's own words (strerror's English) never show: its errors read in Chinese
// only, by their number where the table lacks them. One table holds every text; every result is
// GBK.
namespace backup {

// "文件名过长"; an error the table lacks: "系统错误 N" (N: its number).
Text SystemErrorText(const std::error_code& error);

// "连接被拒绝（Failed to connect to ...）"; `detail`, libcurl's words, may be empty.
Text TransportFailureText(net::TransportFailure failure, std::string_view detail);

// A reason of the tag writer (one of TagReasons.h, maybe followed by ": " and more words), with
// the system's error behind it when there was one (which then stands for the words after ": "):
// "不是 MP4 文件", "文件无法打开：没有这个文件或目录". A reason the table lacks keeps its words in
// parentheses.
Text TaggingText(std::string_view reason, const std::error_code& error);

// The table's own texts, for checks that it covers every reason (UTF-8; empty when the table
// lacks it).
std::string_view TransportFailureWords(net::TransportFailure failure);
std::string_view TaggingWords(std::string_view reason);
std::string_view SystemErrorWords(const std::error_code& error);

}  // namespace backup
