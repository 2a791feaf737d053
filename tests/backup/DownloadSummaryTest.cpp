// The lines a download ends with, as both front ends show them.
#include <gtest/gtest.h>

#include <string>

#include "backup/DownloadSummary.h"
#include "backup/FolderDownload.h"
#include "platform/codepage/CodePage.h"

namespace {

// Expected lines are written as UTF-8 literals in the source, so Utf8 turns ResultLine's GBK Text
// into UTF-8 before comparing. Gbk goes the other way for report fields that hold text.
std::string Utf8(const Text& text) { return codepage::Utf8FromGbk(text); }
Text Gbk(const std::string& utf8) { return codepage::GbkFromUtf8(utf8); }

// The cases fix ResultLine's order. The three counts always come first, even when zero: with only
// downloaded = 2 the line still reads "已有 0 首，失败 0 首". Then come the changed songs, the untagged
// songs, the record problem after its fixed prefix, and recordSetAside as given, each joined by
// "；".
TEST(DownloadSummaryTest, TheResultLineSaysEverythingTheDownloadCameTo) {
    struct Case {
        const char* name;
        backup::DownloadReport report;
        std::string line;
    } cases[] = {
        {"counts only",
         {.downloaded = 15, .present = 2, .failed = 1},
         "下载结束：完成 15 首，已有 2 首，失败 1 首"},
        {"songs the user changed follow the counts",
         {.downloaded = 1, .present = 3, .changed = 2, .untagged = 1},
         "下载结束：完成 1 首，已有 3 首，失败 0 首；2 首已改动，保留；1 首未写入标签"},
        {"a record that could not be saved, another set aside",
         {.downloaded = 2,
          .recordProblem = Gbk("磁盘空间不足"),
          .recordSetAside = Gbk("下载记录已改名")},
         "下载结束：完成 2 首，已有 0 首，失败 0 "
         "首；下载记录无法保存：磁盘空间不足；下载记录已改名"},
    };
    // The case name streamed after the check is what tells which case failed, since every
    // iteration checks the same expression.
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(backup::ResultLine(c.report)), c.line) << c.name;
    }
}

// The unlisted number is counted minus listed, so 25 counted and 15 listed give 10. A negative or
// fully listed count yields no text. With nine failed pages only the first five are named and the
// total of 9 is added. When listed exceeds counted the number cannot be told, so the text only
// says songs may be missing.
TEST(DownloadSummaryTest, SongsTheWalksDidNotListAreCountedWithWhy) {
    struct Case {
        const char* name;
        backup::Unlisted unlisted;
        std::string text;
    } cases[] = {
        {"every song listed", {.counted = 25, .listed = 25}, ""},
        {"a bogus negative count", {.counted = -5, .listed = 0}, ""},
        {"a page that failed",
         {.counted = 25, .listed = 15, .failedPages = {2}},
         "未列出 10 首（第 2 页解析失败）"},
        {"many pages that failed: the first five named",
         {.counted = 100, .listed = 10, .failedPages = {2, 3, 4, 5, 6, 7, 8, 9, 10}},
         "未列出 90 首（第 2、3、4、5、6 页等 9 页解析失败）"},
        {"a stopped walk",
         {.counted = 15, .listed = 10, .stopped = true},
         "未列出 5 首（解析已停止）"},
        {"both",
         {.counted = 25, .listed = 5, .failedPages = {2}, .stopped = true},
         "未列出 20 首（第 2 页解析失败，解析已停止）"},
        {"a count the feed does not reach",
         {.counted = 12, .listed = 10},
         "未列出 2 首（服务只列出 10 首）"},
        {"a page that failed under a count too low to tell how many",
         {.counted = 10, .listed = 12, .failedPages = {2}},
         "可能有歌曲未列出（第 2 页解析失败）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(backup::UnlistedText(c.unlisted)), c.text) << c.name;
        // Any() must agree with whether the text is empty, so a caller can test Any() without
        // formatting the text.
        EXPECT_EQ(c.unlisted.Any(), !c.text.empty()) << c.name;
    }
    // In the result line right after the counts, before what the songs on disk lack.
    EXPECT_EQ(Utf8(backup::ResultLine({.downloaded = 15, .changed = 1, .untagged = 15},
                                      {.counted = 25, .listed = 15, .failedPages = {2}})),
              "下载结束：完成 15 首，已有 0 首，失败 0 首；1 首已改动，保留；未列出 10 首（第 2 "
              "页解析失败）；15 首未写入标签");
}

// StopLine shares ResultLine's counts and its changed clause but leaves out the untagged clause:
// untagged = 4 does not appear while changed = 1 does.
TEST(DownloadSummaryTest, TheStopLineSaysWhatWasDoneBeforeTheStop) {
    EXPECT_EQ(Utf8(backup::StopLine({.downloaded = 3, .present = 1, .failed = 2})),
              "已停止：完成 3 首，已有 1 首，失败 2 首");
    EXPECT_EQ(Utf8(backup::StopLine({.present = 1, .changed = 1, .untagged = 4})),
              "已停止：完成 0 首，已有 1 首，失败 0 首；1 首已改动，保留");
}

}  // namespace
