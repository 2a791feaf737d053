#include "backup/DownloadSummary.h"

#include "backup/FolderDownload.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace backup {
namespace {

// "完成 a 首，已有 b 首，失败 c 首", and the songs the user changed, which count as present.
Text Counts(const DownloadReport& report) {
    Text counts = "完成 "_gbk + text::FromInt(report.downloaded) + " 首，已有 "_gbk +
                  text::FromInt(report.present) + " 首，失败 "_gbk + text::FromInt(report.failed) +
                  " 首"_gbk;
    if (report.changed > 0) {
        counts += "；"_gbk + text::FromInt(report.changed) + " 首已改动，保留"_gbk;
    }
    if (report.gone > 0) {
        counts += "；"_gbk + GoneText(report.gone);
    }
    return counts;
}

// "第 2、3 页解析失败"; beyond kPagesNamed pages, their count: "第 2、3、4、5、6 页等 9
// 页解析失败".
Text FailedPagesText(const std::vector<int>& pages) {
    constexpr std::size_t kPagesNamed = 5;
    Text text = "第 "_gbk;
    for (std::size_t i = 0; i < pages.size() && i < kPagesNamed; ++i) {
        text += (i == 0 ? Text() : "、"_gbk) + text::FromInt(pages[i]);
    }
    text += " 页"_gbk;
    if (pages.size() > kPagesNamed) {
        text += "等 "_gbk + text::FromInt(static_cast<long long>(pages.size())) + " 页"_gbk;
    }
    return text + "解析失败"_gbk;
}

}  // namespace

Text UnlistedText(const Unlisted& unlisted) {
    if (!unlisted.Any()) return Text();
    std::vector<Text> reasons;
    if (!unlisted.failedPages.empty()) reasons.push_back(FailedPagesText(unlisted.failedPages));
    if (unlisted.stopped) reasons.push_back("解析已停止"_gbk);
    // Every page read: the feed itself holds fewer songs than it counts.
    if (reasons.empty()) {
        reasons.push_back("服务只列出 "_gbk + text::FromInt(unlisted.listed) + " 首"_gbk);
    }
    const Text why = "（"_gbk + text::Join(reasons, "，"_gbk) + "）"_gbk;
    // A count below the songs known is wrong: how many are missing is not known then.
    const long long known = static_cast<long long>(unlisted.listed) + unlisted.recorded;
    if (known >= unlisted.counted) return "可能有歌曲未列出"_gbk + why;
    return "未列出 "_gbk + text::FromInt(unlisted.counted - known) + " 首"_gbk + why;
}

Text GoneText(int gone) {
    return "服务器上已不存在 "_gbk + text::FromInt(gone) + " 首（保留在本地）"_gbk;
}

Text StopLine(const DownloadReport& report) { return "已停止："_gbk + Counts(report); }

Text ResultLine(const DownloadReport& report, const Unlisted& unlisted) {
    Text line = "下载结束："_gbk + Counts(report);
    if (unlisted.Any()) line += "；"_gbk + UnlistedText(unlisted);
    if (report.untagged > 0) {
        line += "；"_gbk + text::FromInt(report.untagged) + " 首未写入标签"_gbk;
    }
    if (!report.recordProblem.empty()) line += "；下载记录无法保存："_gbk + report.recordProblem;
    if (!report.recordSetAside.empty()) line += "；"_gbk + report.recordSetAside;
    return line;
}

}  // namespace backup
