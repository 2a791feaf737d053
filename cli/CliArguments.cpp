/*
 * Turns the program's command-line words into a CliRequest, or into a Chinese message in
 * `problem`, and holds the help text. ParseArguments first looks for help or version. It then
 * reads each word as a positional, a flag, the output folder, or one of the value options in a
 * table whose store functions check the value and write it into the request. Once every word is
 * read, it names the command from the first positional and takes the rest as UIDs. Last, it
 * rejects options the command does not use. Every failure returns nullopt with `problem` set.
 */
#include "cli/CliArguments.h"

#include <string>
#include <vector>

#include "backup/settings/Settings.h"

namespace cli {
namespace {

// Matches the first positional word exactly and case-sensitively; any other word, such as
// "Download", gives nullopt.
std::optional<Command> CommandNamed(std::string_view name) {
    if (name == "lookup") return Command::Lookup;
    if (name == "list") return Command::List;
    if (name == "download") return Command::Download;
    if (name == "subscribe") return Command::Subscribe;
    if (name == "unsubscribe") return Command::Unsubscribe;
    if (name == "subscriptions") return Command::Subscriptions;
    if (name == "sync") return Command::Sync;
    return std::nullopt;
}

// Whether `command` backs songs up into the download folder.
bool Downloads(Command command) { return command == Command::Download || command == Command::Sync; }

// Whether `command` reads the service.
bool ReadsService(Command command) {
    // Every command but subscribe, unsubscribe and subscriptions counts as reading the service, so
    // only those three reject the network options checked in ParseArguments.
    return command != Command::Subscribe && command != Command::Unsubscribe &&
           command != Command::Subscriptions;
}

// A whole decimal number from `low` to `high`.
std::optional<int> NumberIn(std::string_view text, int low, int high) {
    // Limiting the text to four digits keeps the number at most 9999, so the loop cannot overflow
    // an int; a sign, a space or empty text is rejected, while leading zeros pass, so "05" gives
    // 5.
    if (text.empty() || text.size() > 4) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high) return std::nullopt;
    return number;
}

// Writes the parsed number, or nullopt, into `into`; on failure it fills `problem` with a message
// naming the option and its range.
bool StoreNumber(std::optional<int>& into, std::string_view name, int low, int high,
                 const std::string& value, std::string* problem) {
    into = NumberIn(value, low, high);
    if (into) return true;
    *problem = "选项 " + std::string(name) + " 应为 " + std::to_string(low) + " 到 " +
               std::to_string(high) + " 之间的整数，而不是“" + value + "”";
    return false;
}

// An option that takes a value: "--name VALUE", "--name=VALUE", or "-xVALUE" / "-x VALUE".
struct ValueOption {
    std::string_view longName;
    std::string_view shortName;  // empty when there is none
    std::string_view what;       // what the value is, for the message when it is missing
    // A captureless lambda converts to this plain function pointer; it checks the value, writes it
    // into the request, fills `problem` on failure and returns whether the value was accepted.
    bool (*store)(CliRequest& request, const std::string& value, std::string* problem);
};

// Accepts only text that backup::IsCalendarDate approves and stores it unchanged; otherwise it
// leaves `into` as it was and describes the expected form.
bool StoreDate(std::optional<std::string>& into, std::string_view name, const std::string& value,
               std::string* problem) {
    if (backup::IsCalendarDate(value)) {
        into = value;
        return true;
    }
    *problem = "选项 " + std::string(name) + " 应为 YYYY-MM-DD 形式的日期，而不是“" + value + "”";
    return false;
}

// ValueOptionFor returns the first entry that matches, and only --jobs has a short name, so "-j4"
// and "-j 4" both reach its store.
const ValueOption kValueOptions[] = {
    {"--retries", "", "一个数字",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreNumber(r.retries, "--retries", settings::kMinRetries, settings::kMaxRetries, v,
                            p);
     }},
    {"--jobs", "-j", "一个数字",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreNumber(r.jobs, "--jobs", settings::kMinJobs, settings::kMaxJobs, v, p);
     }},
    {"--service-host", "", "一个主机名",
     [](CliRequest& r, const std::string& v, std::string*) {
         // Host and CA file are stored as given, even when empty; only the batch file and the
         // match text below reject an empty value.
         r.serviceHost = v;
         return true;
     }},
    {"--ca-file", "", "一个文件",
     [](CliRequest& r, const std::string& v, std::string*) {
         r.caFile = v;
         return true;
     }},
    {"--batch-file", "", "一个文件",
     [](CliRequest& r, const std::string& v, std::string* p) {
         // The empty value is still stored, but the false return makes ParseArguments return
         // nullopt, so the request never reaches a caller.
         if (v.empty()) *p = "选项 --batch-file 需要一个文件";
         r.batchFile = v;
         return !v.empty();
     }},
    {"--items", "", "歌曲编号",
     [](CliRequest& r, const std::string& v, std::string* p) {
         const auto numbers = backup::ParseNumberRanges(v);
         if (!numbers) {
             *p = "选项 --items 应为从 1 起的歌曲编号或编号范围，如 1-3,7，而不是“" + v + "”";
             return false;
         }
         // Numbers append rather than replace, so "--items 1-3 --items 7" keeps the numbers from
         // both; every other value option keeps only its last value.
         r.choice.numbers.insert(r.choice.numbers.end(), numbers->begin(), numbers->end());
         return true;
     }},
    {"--match", "", "一段文字",
     [](CliRequest& r, const std::string& v, std::string* p) {
         if (v.empty()) *p = "选项 --match 需要一段文字";
         r.choice.titleHolding = v;
         return !v.empty();
     }},
    {"--since", "", "一个日期",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreDate(r.choice.since, "--since", v, p);
     }},
    {"--until", "", "一个日期",
     [](CliRequest& r, const std::string& v, std::string* p) {
         return StoreDate(r.choice.until, "--until", v, p);
     }},
};

const ValueOption* ValueOptionFor(std::string_view arg) {
    for (const ValueOption& option : kValueOptions) {
        // A long name matches exactly or when followed by "=", so "--jobs=4" matches but "--jobsx"
        // does not.
        if (arg == option.longName || arg.starts_with(std::string(option.longName) + "=")) {
            return &option;
        }
        // Short names match as a prefix, so the value may be attached, as in "-j4".
        if (!option.shortName.empty() && arg.starts_with(option.shortName) &&
            !arg.starts_with("--")) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<CliRequest> ParseArguments(std::span<const std::string> args, std::string* problem) {
    // Help and version are looked for before anything else is checked, up to a "--", so "download
    // --bogus -h" still gives Help rather than an unknown-option error.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") return CliRequest{.command = Command::Help};
        if (arg == "-V" || arg == "--version") return CliRequest{.command = Command::Version};
    }

    CliRequest request;
    std::vector<std::string> positional;
    bool jsonGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Words shorter than two characters (such as a lone "-"), words not starting with "-", and
        // everything after "--" are positional; a word like "-5" is read as an option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            jsonGiven = true;
        } else if (arg == "-o" || arg == "--output") {
            // -o or --output as the last word has no folder to take.
            if (i + 1 == args.size()) {
                *problem = "选项 " + arg + " 需要一个文件夹";
                return std::nullopt;
            }
            request.outputFolder = args[++i];
        } else if (arg.starts_with("--output=")) {
            request.outputFolder = arg.substr(9);
        } else if (arg.starts_with("-o")) {
            request.outputFolder = arg.substr(2);
        } else if (const ValueOption* option = ValueOptionFor(arg)) {
            std::string value;
            // The bare name takes the next word as its value, even one starting with "-", so
            // "--match -x" stores "-x" as the match text.
            if (arg == option->longName || arg == option->shortName) {
                if (i + 1 == args.size()) {
                    *problem = "选项 " + std::string(option->longName) + " 需要" +
                               std::string(option->what);
                    return std::nullopt;
                }
                value = args[++i];
            } else if (!option->shortName.empty() && arg.starts_with(option->shortName) &&
                       !arg.starts_with("--")) {
                // Attached short form: for "-j4" the value is "4".
                value = arg.substr(option->shortName.size());
            } else {
                // Long form with "=": the value starts after the name and the "=", so "--jobs=4"
                // gives "4" and "--jobs=" gives an empty value.
                value = arg.substr(option->longName.size() + 1);
            }
            if (!option->store(request, value, problem)) return std::nullopt;
        } else if (arg == "--insecure") {
            request.insecure = true;
        } else if (arg == "--force") {
            request.force = true;
        } else if (arg == "--full") {
            request.full = true;
        } else if (arg == "--no-tags") {
            request.noTags = true;
        } else if (arg == "--no-mtime") {
            request.noMtime = true;
        } else if (arg == "--no-cover") {
            request.noCover = true;
        } else if (arg == "--write-info-json") {
            request.writeInfoJson = true;
        } else if (arg == "--verbose") {
            request.verbose = true;
        } else if (arg == "--by-user") {
            request.byUser = true;
        } else if (arg == "--playlist") {
            request.playlist = true;
        } else if (arg == "--no-notify") {
            request.noNotify = true;
        } else {
            *problem = "未知的选项“" + arg + "”";
            return std::nullopt;
        }
    }

    // Options are checked only after every word is read, so their place against the command word
    // does not matter: "-j 2 list UID" and "list UID -j 2" parse alike.
    if (positional.empty()) {
        *problem =
            "没有给出命令（lookup、list、download、subscribe、unsubscribe、subscriptions 或 "
            "sync）";
        return std::nullopt;
    }
    const std::optional<Command> command = CommandNamed(positional[0]);
    if (!command) {
        *problem = "未知的命令“" + positional[0] + "”";
        return std::nullopt;
    }
    request.command = *command;
    // The subscribed users are the ones these work on.
    const bool takesUsers = *command != Command::Subscriptions && *command != Command::Sync;
    if (!takesUsers && (positional.size() > 1 || request.batchFile)) {
        *problem = "命令 " + positional[0] + " 不接受 UID（它处理订阅的用户）";
        return std::nullopt;
    }
    if (takesUsers && positional.size() < 2 && !request.batchFile) {
        *problem = "命令 " + positional[0] + " 需要 UID";
        return std::nullopt;
    }
    // For subscriptions and sync this leaves the list empty, since the check above allowed no
    // second positional.
    request.uids.assign(positional.begin() + 1, positional.end());
    // These checks run in a fixed order and the first one that fails sets the message, so a
    // request breaking several rules reports only one of them.
    if (jsonGiven && request.command != Command::List) {
        *problem = "选项 --json 只用于 list";
        return std::nullopt;
    }
    request.json = jsonGiven;
    // -o is refused only with lookup, subscribe and unsubscribe.
    if (request.outputFolder && request.command != Command::List && !Downloads(request.command) &&
        request.command != Command::Subscriptions) {
        *problem = "选项 -o 只用于 list、download、sync 和 subscriptions";
        return std::nullopt;
    }
    // --full is refused with lookup, subscribe, unsubscribe and subscriptions.
    if (request.full && request.command != Command::List && !Downloads(request.command)) {
        *problem = "选项 --full 只用于 list、download 和 sync";
        return std::nullopt;
    }
    // Each flag is copied into the list with its name; the first one set, in this order, is the
    // one reported when the command neither downloads nor syncs.
    for (const auto& [given, name] :
         {std::pair{request.force, "--force"}, std::pair{request.noTags, "--no-tags"},
          std::pair{request.noMtime, "--no-mtime"}, std::pair{request.noCover, "--no-cover"},
          std::pair{request.byUser, "--by-user"}, std::pair{request.playlist, "--playlist"},
          std::pair{request.writeInfoJson, "--write-info-json"}}) {
        if (given && !Downloads(request.command)) {
            *problem = std::string("选项 ") + name + " 只用于 download 和 sync";
            return std::nullopt;
        }
    }
    if (request.noNotify && request.command != Command::Sync) {
        *problem = "选项 --no-notify 只用于 sync";
        return std::nullopt;
    }
    // Unless the choice reports ChoosesAll, only list and download are accepted, even though sync
    // also downloads.
    if (!request.choice.ChoosesAll() && request.command != Command::List &&
        request.command != Command::Download) {
        *problem = "选项 --items、--match、--since 和 --until 只用于 list 和 download";
        return std::nullopt;
    }
    if (!ReadsService(request.command)) {
        // The job and retry counts are checked with has_value, so even a valid "--jobs 4" is
        // refused for subscribe, unsubscribe and subscriptions.
        for (const auto& [given, name] :
             {std::pair{request.jobs.has_value(), "--jobs"},
              std::pair{request.retries.has_value(), "--retries"},
              std::pair{request.serviceHost.has_value(), "--service-host"},
              std::pair{request.caFile.has_value(), "--ca-file"},
              std::pair{request.insecure, "--insecure"}}) {
            if (given) {
                *problem = "命令 " + positional[0] + " 不访问服务，不用选项 " + name;
                return std::nullopt;
            }
        }
    }
    // The dates are compared as strings, which orders them by day when both are zero-padded
    // YYYY-MM-DD; equal dates pass and choose that one day.
    if (request.choice.since && request.choice.until &&
        *request.choice.since > *request.choice.until) {
        *problem = "选项 --since（" + *request.choice.since + "）晚于 --until（" +
                   *request.choice.until + "）";
        return std::nullopt;
    }
    // An empty folder, as from "--output=" or an empty word after -o, is refused only here, after
    // the command checks, so -o with a wrong command reports that rule first.
    if (request.outputFolder && request.outputFolder->empty()) {
        *problem = "选项 -o 需要一个文件夹";
        return std::nullopt;
    }
    return request;
}

// The raw string literal has static storage, so the returned view stays valid for the whole
// program.
std::string_view HelpText() {
    return R"help(用法：karaoke-downloader-cli 命令 UID... [选项]

备份 K歌服务上用户发布的歌曲，与 karaoke-downloader 窗口程序使用同样的
用户查询、歌曲解析和下载。

命令：
  lookup UID...          显示每位用户的昵称、歌曲数和动态页数
  list UID... [--json]   列出每位用户的歌曲：编号、歌名和链接，以制表符分隔；
                         用 --json 时每行一个 JSON 对象
  download UID... [-o DIR]
                         把每首歌下载为 .m4a 文件，存入 DIR（默认：设置文件的
                         download_folder，未设置时为当前目录下的“K歌歌曲”）
  subscribe UID...       订阅这些用户：把 UID 加入订阅文件（见下）
  unsubscribe UID...     取消订阅：从订阅文件中删去这些用户所在的行
  subscriptions [-o DIR] 列出订阅的用户：UID、昵称和上次备份到 DIR 的时间
                         （“从未备份”），以制表符分隔
  sync [-o DIR]          备份每位订阅的用户，如同 download --by-user：各自的
                         歌曲在 DIR 的子文件夹“昵称 (UID)”中；最后汇总每位
                         用户的结果。同一文件夹的两次同步依次进行

UID 是用户主页地址中“uid=”之后、下一个“&”之前的 16 个字符。也可以直接
给出用户主页的地址，或含有该地址的任何文字（分享消息）：程序从其中的
“uid=”参数读出 UID。给出多位用户时逐一处理，每位用户各自查询、解析和
下载；退出状态取各用户中最差的一个。

选项：
  -o, --output DIR       下载到这个文件夹（download、sync）；list 按这个文件夹的
                         记录只读到没有新歌的页为止，链接取自记录；
                         subscriptions 读这个文件夹的记录
      --full             读取全部动态页，不在没有新歌的页停下（list、download、
                         sync）
      --force            重新下载每首歌，包括已下载的（download、sync）
      --no-tags          不在歌曲中写入歌名、歌手、封面和日期（download、sync）
      --no-mtime         歌曲文件的修改时间保留为下载的时间，不设为歌曲的
                         发布时间（download、sync）
      --no-cover         不在只有一位用户歌曲的文件夹中写入该用户的头像
                         cover.jpg 或 cover.png（download、sync）
      --write-info-json  在每首歌旁写入“歌曲文件名.info.json”（UTF-8 JSON）：
                         用户、歌名、分享 ID、发布时间、链接、文件大小、
                         SHA-256、下载时间和服务在动态中给出的该歌全部内容
                         （download、sync）
      --verbose          总结中逐一列出失败或未写入标签的每首歌，不把原因
                         相同的多首歌合为一行，并列出服务器上已不存在的歌曲
                         （download、sync）
      --by-user          每位用户的歌曲放在子文件夹“昵称 (UID)”中
                         （download；sync 总是如此）
      --playlist         下载后在文件夹中写入“昵称.m3u8”，按动态中的顺序
                         列出该用户在文件夹中的歌曲（download、sync）
      --no-notify        同步后不发桌面通知（sync）
      --batch-file FILE  从 FILE 读取更多 UID 或地址，每行一个；跳过空行
                         和以“#”开头的行；“-”表示从标准输入读取
      --items LIST       只要这些编号（list 所列的编号）的歌曲，如 1-3,7
      --match TEXT       只要歌名含有 TEXT 的歌曲，不区分大小写
      --since DATE       只要在 DATE（YYYY-MM-DD，UTC）当天或之后发布的歌曲
      --until DATE       只要在 DATE 当天或之前发布的歌曲
      --json             以 JSON 行代替列（list）
  -j, --jobs N           同时向服务发出的请求数，1 到 8；默认 4
      --retries N        途中失败的请求（没有回答、连接中断、超时、回答不
                         完整、408、429、5xx）再试的次数，0 到 10；默认 3
      --service-host H   服务的网站主机，“host”或“host:port”
      --ca-file FILE     除系统的证书颁发机构外，也信任 FILE（PEM）中的
      --insecure         接受任何证书（网络路径上的任何人都能改动下载的内容）
  -h, --help             显示此帮助并退出
  -V, --version          显示版本并退出

--items、--match、--since 和 --until 用于 list 和 download；同时给出几个
筛选条件时，歌曲须全部满足。

命令行未给出的选项依次取自环境变量（KARAOKE_SERVICE_HOST、
KARAOKE_CA_FILE）、设置文件
~/.config/karaoke-downloader/karaoke-downloader.conf（键：service_host、
ca_file、insecure、download_folder、jobs、retries、tags、mtime、cover、
playlist、info_json、full_walk）和默认值。full_walk=true 与 --full 相同，
mtime=false 与 --no-mtime 相同，cover=false 与 --no-cover 相同，
info_json=true 与 --write-info-json 相同。

订阅文件 ~/.config/karaoke-downloader/subscriptions.txt 与批处理文件格式
相同：每行一位用户（UID 或主页地址），“#”开头的行为注释。subscribe 和
unsubscribe 只改动所涉用户的行，其余的行和注释保持原样。没有订阅时 sync
说明这一点并以状态 0 退出；服务不认识的用户写在总结中，其余用户照常同步，
最后以状态 2 退出。

下载会在文件夹中保留一份记录（.karaoke-downloads.json）：之后的下载跳过
已在的歌曲，并续传中断的歌曲。再次下载时，若文件夹中已有该用户的歌曲，
且 7 天内读过该用户的全部动态页，只从第 1 页读到第一个没有新歌的页为止
（歌曲数须与已有的对得上，否则读完全部页）。服务上已删除的歌曲保留在
文件夹和播放列表中，总结中写明“服务器上已不存在 N 首（保留在本地）”。

进度和消息写到标准错误；在终端上下载显示进度条。

退出状态：
  0    要求的都已完成
  1    有动态页或歌曲失败，或有歌曲未能列出（每项都写在标准错误或总结中）
  2    用法错误，或 UID 不对应任何用户
  3    无法使用服务（没有回答、TLS 失败、超时、回答不是 2xx 或不是可读的数据）
  130  被中断（Ctrl-C）；SIGTERM 为 143，SIGHUP 为 129。正在进行的传输立即
       停止；已收到的字节保留在隐藏的部分文件中，下次下载从那里继续
)help";
}

}  // namespace cli
