// The lines a download ends with, as both front ends show them.
#include <gtest/gtest.h>

#include <string>

#include "backup/DownloadSummary.h"
#include "backup/FolderDownload.h"
#include "platform/codepage/CodePage.h"

namespace {

std::string Utf8(const Text& text) { return codepage::Utf8FromGbk(text); }
Text Gbk(const std::string& utf8) { return codepage::GbkFromUtf8(utf8); }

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
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(backup::ResultLine(c.report)), c.line) << c.name;
    }
}

TEST(DownloadSummaryTest, TheStopLineSaysWhatWasDoneBeforeTheStop) {
    EXPECT_EQ(Utf8(backup::StopLine({.downloaded = 3, .present = 1, .failed = 2})),
              "已停止：完成 3 首，已有 1 首，失败 2 首");
    EXPECT_EQ(Utf8(backup::StopLine({.present = 1, .changed = 1, .untagged = 4})),
              "已停止：完成 0 首，已有 1 首，失败 0 首；1 首已改动，保留");
}

}  // namespace
