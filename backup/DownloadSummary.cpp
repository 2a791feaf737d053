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
    return counts;
}

}  // namespace

Text StopLine(const DownloadReport& report) { return "已停止："_gbk + Counts(report); }

Text ResultLine(const DownloadReport& report) {
    Text line = "下载结束："_gbk + Counts(report);
    if (report.untagged > 0) {
        line += "；"_gbk + text::FromInt(report.untagged) + " 首未写入标签"_gbk;
    }
    if (!report.recordProblem.empty()) line += "；下载记录无法保存："_gbk + report.recordProblem;
    if (!report.recordSetAside.empty()) line += "；"_gbk + report.recordSetAside;
    return line;
}

}  // namespace backup
