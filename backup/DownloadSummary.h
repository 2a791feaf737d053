#pragma once

#include <vector>

#include "text/core/Text.h"

// The lines a download ends with, composed here once for every front end.
namespace backup {

struct DownloadReport;

// What the list a download took lacks of the songs the lookup counted, as its walks left it.
struct Unlisted {
    int counted = 0;  // the songs the lookup counted
    int listed = 0;   // the rows the walks listed
    // The songs the walks left unlisted as the folder holds them already: they caught up with its
    // record (WalkReport::recorded).
    int recorded = 0;
    // The feed pages no walk could read, ascending.
    std::vector<int> failedPages;
    // The walks were stopped before the feed's last page.
    bool stopped = false;

    // Whether songs may be missing: a page not read or not reached, or fewer rows than counted.
    bool Any() const {
        return !failedPages.empty() || stopped ||
               static_cast<long long>(listed) + recorded < counted;
    }
};

// What the list lacks and why (GBK), "未列出 10 首（第 2 页解析失败）", "未列出 3 首（解析已停止）"
// or, the feed read to its end, "未列出 2 首（服务只列出 23 首）"; empty when nothing is missing.
Text UnlistedText(const Unlisted& unlisted);

// "服务器上已不存在 N 首（保留在本地）" (GBK): songs of the user the folder keeps that the service
// no longer lists.
Text GoneText(int gone);

// What a download a stop ended had done (GBK): "已停止：完成 a 首，已有 b 首，失败 c 首".
Text StopLine(const DownloadReport& report);

// What a download that ran to its end did (GBK): "下载结束：完成 a 首，已有 b 首，失败 c 首", then
// what else a person must know of it, each after "；": the songs the user changed and the
// download kept, the songs gone from the service that the folder keeps ("服务器上已不存在 N 首
// （保留在本地）"), the songs its list lacks (UnlistedText), those kept without tags, a record that
// could not be saved or was set aside.
Text ResultLine(const DownloadReport& report, const Unlisted& unlisted = {});

}  // namespace backup
