#pragma once

#include "text/core/Text.h"

// The lines a download ends with, composed here once for every front end.
namespace backup {

struct DownloadReport;

// What a download a stop ended had done (GBK): "已停止：完成 a 首，已有 b 首，失败 c 首".
Text StopLine(const DownloadReport& report);

// What a download that ran to its end did (GBK): "下载结束：完成 a 首，已有 b 首，失败 c 首", then
// what else a person must know of it, each after "；": the songs the user changed and the
// download kept, those kept without tags, a record that could not be saved or was set aside.
Text ResultLine(const DownloadReport& report);

}  // namespace backup
