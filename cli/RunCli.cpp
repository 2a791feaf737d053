#include "cli/RunCli.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/AvatarFetch.h"
#include "backup/CatchUp.h"
#include "backup/FeedText.h"
#include "backup/FolderDownload.h"
#include "backup/Playlist.h"
#include "backup/ReasonTexts.h"
#include "backup/ServiceRequests.h"
#include "backup/SongChoice.h"
#include "backup/SongList.h"
#include "backup/SongWalk.h"
#include "backup/UidInput.h"
#include "backup/UserFileNames.h"
#include "backup/UserLookup.h"
#include "backup/WalkFetcher.h"
#include "backup/WalkedUser.h"
#include "backup/settings/Settings.h"
#include "cli/CliArguments.h"
#include "cli/Console.h"
#include "cli/DownloadProgress.h"
#include "cli/SubscriptionCommands.h"
#include "cli/TerminalText.h"
#include "cli/UserArguments.h"
#include "json/JsonDocument.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/net/ConnectionPool.h"
#include "platform/net/TransferPolicy.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

int UsageError(std::ostream& err, const std::string& problem) {
    err << kProgram << ": " << problem << "\n用“" << kProgram << " --help”查看用法。\n";
    return kExitUsage;
}

// The command line's options as settings overrides; folders start from the current directory.
settings::Overrides OverridesOf(const CliRequest& request, const CliEnvironment& env) {
    settings::Overrides given;
    given.serviceHost = request.serviceHost;
    // An empty --ca-file= names none, hiding the environment's and the file's.
    if (request.caFile) {
        given.caFile =
            request.caFile->empty() ? fs::path() : env.currentDirectory / *request.caFile;
    }
    if (request.insecure) given.insecure = true;
    if (request.outputFolder) given.downloadFolder = env.currentDirectory / *request.outputFolder;
    if (request.jobs) given.jobs = std::to_string(*request.jobs);
    if (request.retries) given.retries = std::to_string(*request.retries);
    if (request.noTags) given.tags = false;
    if (request.noMtime) given.mtime = false;
    if (request.noCover) given.cover = false;
    if (request.playlist) given.playlist = true;
    if (request.writeInfoJson) given.infoJson = true;
    if (request.full) given.fullWalk = true;
    return given;
}

// A status as a status bar would show it: in place on a terminal, else as a line.
void ShowStatus(Console& console, const Text& status) {
    const std::string text = codepage::Utf8FromGbk(status);
    console.live() ? console.Live(text) : console.Line(text);
}

// What every user's command shares: the console and the one pool of connections.
struct Run {
    Run(std::ostream& err, const CliEnvironment& env, const settings::Values& values)
        : console(err, env.errIsTerminal, env.terminalColumns),
          client(RequestsOf(env, values), net::ConnectionPool::Create()) {}

    static backup::RequestSettings RequestsOf(const CliEnvironment& env,
                                              const settings::Values& values) {
        backup::RequestSettings requests = env.requests;
        requests.retries = values.retries;
        return requests;
    }

    Console console;
    backup::ServiceClient client;
};

// What one user's command works with.
struct Session {
    explicit Session(Console& console) : progress(console) {}

    DownloadProgress progress;
    fs::path downloadFolder;
    backup::SongList songs;
    // The feed page the lookup read, for the walk.
    Text pageText;
    JsonDocument feed;
    // The looked-up user's avatar, the cover of the user's songs, fetched while the walk runs.
    std::optional<backup::AvatarFetch> avatar;
};

// What one user's command came to, for the summary of a run over several users.
struct UserResult {
    std::string uid;       // UTF-8, as read from what was given
    std::string nickname;  // UTF-8; empty unless the lookup found the user
    std::string outcome;   // UTF-8, one line
    int downloaded = 0;    // songs fetched
    int gone = 0;          // songs this run found gone from the service, kept in the folder
};

// A user as the output heads its results: "nickname (UID)".
std::string UserHeading(const UserResult& user) {
    return user.nickname.empty() ? OneLine(user.uid)
                                 : OneLine(user.nickname) + " (" + OneLine(user.uid) + ")";
}

void PrintUser(const backup::UserLookup& user, std::ostream& out) {
    out << "昵称：" << OneLine(codepage::Utf8FromGbk(user.nickname)) << "\n歌曲：" << user.songCount
        << " 首\n页数：" << user.lastPage << '\n';
}

// The rows `chosen` of `rows` under their own numbers; with `uid` (JSON only) each object also
// names its user.
void PrintSongs(const std::vector<backup::SongRow>& rows, const std::vector<int>& chosen,
                std::ostream& out, bool json, const std::string& uid) {
    for (const int index : chosen) {
        const std::string name = codepage::Utf8FromGbk(rows[index].name);
        const std::string link = codepage::Utf8FromGbk(rows[index].link);
        if (json) {
            out << "{\"number\":" << index + 1 << ",\"name\":" << JsonString(name)
                << ",\"link\":" << JsonString(link);
            if (!uid.empty()) out << ",\"uid\":" << JsonString(uid);
            out << "}\n";
        } else {
            out << index + 1 << '\t' << OneLine(name) << '\t' << OneLine(link) << '\n';
        }
    }
}

// Names each feed page the walk could not read, on the console; whether all were read.
bool ReportFailedPages(Console& console, const backup::WalkReport& walk) {
    for (const backup::FailedPage& page : walk.failedPages) {
        console.Line("第" + std::to_string(page.page) + "页：" +
                     OneLine(codepage::Utf8FromGbk(page.reason)));
    }
    return walk.failedPages.empty();
}

// A list of the summary: each song with its reason, under `heading`. Unless `verbose`, a reason
// that more than kNamedAtMost songs share is given once with their count instead ("100 首未写入
// 标签：不是 MP4 文件"), where the first of them stood.
void PrintSongReasons(const char* heading, const char* what,
                      const std::vector<DownloadProgress::Failure>& songs, bool verbose,
                      std::ostream& out) {
    constexpr std::size_t kNamedAtMost = 3;
    if (songs.empty()) return;
    out << heading << '\n';
    std::map<std::string, std::size_t> sharing;
    for (const DownloadProgress::Failure& song : songs) ++sharing[song.reason];
    std::set<std::string> counted;
    for (const DownloadProgress::Failure& song : songs) {
        const std::size_t count = sharing[song.reason];
        if (verbose || count <= kNamedAtMost) {
            out << song.number << '\t' << OneLine(song.name) << '\t' << OneLine(song.reason)
                << '\n';
        } else if (counted.insert(song.reason).second) {
            // The reason may say what befell the songs already.
            const std::string said = std::string(what) + "：";
            const std::string_view reason = song.reason.starts_with(said)
                                                ? std::string_view(song.reason).substr(said.size())
                                                : std::string_view(song.reason);
            out << count << " 首" << said << OneLine(reason) << '\n';
        }
    }
}

// The summary of a finished download, ending with its result line; the exit status.
int PrintDownloadSummary(Session& session, const backup::DownloadReport& report, bool verbose,
                         std::ostream& out) {
    out << "下载目录：" << OneLine(session.downloadFolder.string()) << '\n';
    const std::vector<DownloadProgress::Failure> failures = session.progress.Failures();
    PrintSongReasons("下载失败的歌曲：", "下载失败", failures, verbose, out);
    // Kept as downloaded; the summary says which carry no tags and why.
    PrintSongReasons("未写入标签的歌曲：", "未写入标签", session.progress.Untagged(), verbose, out);
    // The result line counts them; only a verbose summary names each.
    if (verbose) {
        PrintSongReasons("已改动而保留的歌曲：", "已改动，保留", session.progress.Changed(),
                         verbose, out);
        if (!report.goneSongs.empty()) out << "服务器上已不存在的歌曲：\n";
        for (const Text& file : report.goneSongs) {
            out << OneLine(codepage::Utf8FromGbk(file)) << '\n';
        }
    }
    out << OneLine(codepage::Utf8FromGbk(report.summary)) << '\n';
    // A folder that could not be made fails the run even without a song to put in it, and so
    // does a record that could not be saved (the status line above says why).
    const bool folderReady = report.folderProblem.empty();
    const bool recorded = report.recordProblem.empty();
    return failures.empty() && folderReady && recorded ? kExitDone : kExitSongsFailed;
}

// Writes the user's playlist beside the songs; the exit status it adds.
int WriteUserPlaylist(const Session& session, const UserResult& user, std::ostream& out) {
    const backup::PlaylistWrite written = backup::WritePlaylist(
        session.downloadFolder, backup::PlaylistFileName(user.nickname, user.uid),
        session.songs.Rows(), user.uid);
    if (written.error) {
        out << "播放列表无法写入：" << OneLine(written.file.string()) << "："
            << codepage::Utf8FromGbk(backup::SystemErrorText(written.error)) << '\n';
        return kExitSongsFailed;
    }
    out << "播放列表：" << OneLine(written.file.string()) << "（" << written.songs << " 首）\n";
    return kExitDone;
}

// "选中 3 首，共 100 首".
std::string ChosenLine(std::size_t chosen, std::size_t listed) {
    return "选中 " + std::to_string(chosen) + " 首，共 " + std::to_string(listed) + " 首";
}

// One user's command, `given` as typed; the exit status. `several`: other users share the run,
// so the output heads this one's results.
int RunUser(Run& run, Session& session, const CliRequest& request, const settings::Values& values,
            const fs::path& folder, const std::string& given, bool several, std::ostream& out,
            const std::stop_token& interrupt, UserResult& result) {
    Console& console = run.console;
    const backup::UidInput read = backup::ReadUidInput(given);
    result.uid = read.problem.empty() ? read.uid : given;
    if (several) console.Line("== " + OneLine(result.uid) + " ==");
    if (!read.problem.empty()) {
        console.Line(read.problem);
        result.outcome = read.problem;
        return kExitUsage;
    }
    const Text uid = codepage::GbkFromUtf8(read.uid);
    if (const Text refusal = backup::UidRefusal(uid); !refusal.empty()) {
        result.outcome = codepage::Utf8FromGbk(refusal);
        console.Line(result.outcome);
        return kExitUsage;
    }

    // On a terminal the progress line says what the lookup waits for.
    const backup::UserLookup user = backup::LookUpUser(
        run.client, values.serviceHost, uid, interrupt, session.pageText, session.feed,
        [&console](const Text& waiting) { console.Live(codepage::Utf8FromGbk(waiting)); });
    console.ClearLive();
    // A stop says how far the command got before the run's last line.
    const auto stopped = [&console](const std::string& line) {
        console.ClearLive();
        console.Line(line);
        return kExitInterrupted;
    };
    if (interrupt.stop_requested()) return stopped("查询已停止");
    for (const Text& message : user.messages) console.Line(codepage::Utf8FromGbk(message));
    if (!user.messages.empty()) result.outcome = codepage::Utf8FromGbk(user.messages.front());
    if (user.outcome == backup::LookupOutcome::Unreachable) {
        if (user.certificateFailed) {
            console.Line(std::string(kProgram) +
                         ": 服务器的证书未通过验证。若服务使用私有的证书颁发机构，用 --ca-file "
                         "FILE 信任它；或用 --insecure 接受任何证书（不安全）");
        }
        return kExitUnreachable;
    }
    if (user.outcome != backup::LookupOutcome::Found) return kExitUsage;
    result.nickname = codepage::Utf8FromGbk(user.nickname);
    result.outcome = "歌曲 " + std::to_string(user.songCount) + " 首";
    if (several) out << "== " << UserHeading(result) << " ==\n";
    session.downloadFolder =
        request.byUser ? folder / backup::UserFolderName(result.nickname, result.uid) : folder;
    const auto songUser = std::make_shared<backup::SongUser>(
        backup::SongUser{.uid = read.uid, .nickname = user.nickname});
    session.avatar.emplace(run.client, user.avatarAddress, user.avatarDeadline, songUser);
    backup::FeedPageSongs firstPage{.songs = backup::SongsOfFeed(session.feed, interrupt)};
    // One request at a time: nothing else goes to the service while the avatar is fetched.
    if (values.jobs <= 1 && !session.avatar->Wait(interrupt)) return stopped("查询已停止");
    if (request.command == Command::Lookup) {
        PrintUser(user, out);
        return kExitDone;
    }

    // A listing without a folder shows every song's address as the service gives it now; with
    // one, and for a download, the folder's record holds what it has, and the walk may stop once
    // it has caught up with it.
    const bool fromFolder =
        (request.command == Command::Download || request.outputFolder) && !request.force;
    std::optional<backup::KnownSongs> known;
    if (fromFolder && !values.fullWalk) {
        known = backup::KnownSongsIn(session.downloadFolder, read.uid, user.songCount);
    }
    const backup::WalkReport walk = backup::WalkSongs(
        {.client = &run.client,
         .serviceHost = values.serviceHost,
         .uid = uid,
         .first = 1,
         .last = user.lastPage,
         .jobs = settings::ClampJobs(values.jobs),
         .firstPage = std::move(firstPage),
         .recordFolder = fromFolder ? session.downloadFolder : fs::path(),
         .user = songUser,
         .known = std::move(known),
         .status = [&console](const Text& status) { ShowStatus(console, status); }},
        session.songs, interrupt);
    if (interrupt.stop_requested()) {
        return stopped("解析已停止：列出 " + std::to_string(session.songs.Size()) + " 首");
    }
    const Text walkSummary = backup::WalkSummary(walk, user.songCount);
    ShowStatus(console, walkSummary);
    console.ClearLive();
    result.outcome = codepage::Utf8FromGbk(walkSummary);
    const bool allPagesRead = ReportFailedPages(console, walk);
    const std::vector<backup::SongRow> rows = session.songs.Rows();
    const std::vector<int> chosen = backup::ChooseSongs(request.choice, rows);
    if (!request.choice.ChoosesAll()) {
        console.Line(ChosenLine(chosen.size(), rows.size()));
        result.outcome += "，" + ChosenLine(chosen.size(), rows.size());
    }
    const backup::WalkedUser walked{
        .uid = read.uid,
        .nickname = result.nickname,
        .readAll = walk.readAll && session.songs.Size() >= user.songCount};
    if (request.command == Command::List) {
        if (fromFolder) {
            const int gone =
                static_cast<int>(backup::GoneAfterWalk(session.downloadFolder, walked,
                                                       backup::KeysOfUser(rows, read.uid))
                                     .size());
            if (gone > 0) console.Line(codepage::Utf8FromGbk(backup::GoneText(gone)));
        }
        PrintSongs(rows, chosen, out, request.json, several ? result.uid : std::string());
        return allPagesRead && walk.unresolved == 0 ? kExitDone : kExitSongsFailed;
    }
    if (chosen.empty() && !request.choice.ChoosesAll()) {
        console.Line("没有选中的歌曲，不下载");
        return allPagesRead ? kExitDone : kExitSongsFailed;
    }

    backup::Unlisted unlisted{
        .counted = user.songCount, .listed = session.songs.Size(), .recorded = walk.recorded};
    for (const backup::FailedPage& page : walk.failedPages)
        unlisted.failedPages.push_back(page.page);
    session.progress.Begin(session.songs, static_cast<int>(chosen.size()));
    const backup::DownloadReport report = backup::DownloadSongs(
        {.folder = session.downloadFolder,
         .run = {.requests = run.client.Settings(),
                 .pool = run.client.Pool(),
                 .jobs = settings::ClampJobs(values.jobs),
                 .fetchAgain = request.force,
                 .rows = request.choice.ChoosesAll() ? std::nullopt
                                                     : std::optional<std::vector<int>>(chosen),
                 .writeTags = values.tags,
                 .postedTimes = values.mtime,
                 .writeCover = values.cover,
                 .writeInfo = values.infoJson,
                 .events = session.progress.Events(),
                 .walked = walked},
         // A song's cover and the folder's are the user's avatar, which may still be on its way.
         .ready =
             [&session, &values](std::stop_token stop) {
                 return !(values.tags || values.cover) || session.avatar->Wait(stop);
             },
         .unlisted = unlisted},
        session.songs, interrupt);
    if (interrupt.stop_requested()) return stopped(codepage::Utf8FromGbk(report.summary));
    console.ClearLive();
    result.outcome = OneLine(codepage::Utf8FromGbk(report.summary));
    result.downloaded = report.downloaded;
    result.gone = report.newlyGone;
    int exit = PrintDownloadSummary(session, report, request.verbose, out);
    // No folder was made for a download with nothing to write, nor a playlist.
    std::error_code error;
    if (values.playlist && fs::is_directory(session.downloadFolder, error)) {
        exit = std::max(exit, WriteUserPlaylist(session, result, out));
    }
    // Songs the walk could not list fail the backup, whatever was downloaded.
    return unlisted.Any() ? kExitSongsFailed : exit;
}

// How bad an exit status is, for the worst of several users'.
int Severity(int status) {
    switch (status) {
        case kExitDone:
            return 0;
        case kExitSongsFailed:
            return 1;
        case kExitUsage:
            return 2;
        default:
            return 3;
    }
}

// The closing summary of a run over several users: each user's outcome.
void PrintRunSummary(const std::vector<UserResult>& users, std::ostream& out) {
    out << "汇总：\n";
    for (const UserResult& user : users) {
        out << UserHeading(user) << "：" << OneLine(user.outcome) << '\n';
    }
}

// What a sync brought each user, for whoever is told.
SyncReport SyncReportOf(const std::vector<UserResult>& results) {
    SyncReport report;
    for (const UserResult& user : results) {
        report.users.push_back({.uid = user.uid,
                                .nickname = user.nickname,
                                .downloaded = user.downloaded,
                                .gone = user.gone});
    }
    return report;
}

// Flushes the output; a result that could not be written fails the run.
int Finish(std::ostream& out, std::ostream& err, int status) {
    if (!out.flush()) {
        err << kProgram << ": 结果无法写入标准输出\n";
        if (status == kExitDone) return kExitSongsFailed;
    }
    return status;
}

}  // namespace

int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
           const CliEnvironment& env) {
    std::string problem;
    const std::optional<CliRequest> request = ParseArguments(args, &problem);
    if (!request) return UsageError(err, problem);
    if (request->command == Command::Help) {
        out << HelpText();
        return Finish(out, err, kExitDone);
    }
    if (request->command == Command::Version) {
        out << kProgram << ' ' << KARAOKE_VERSION << '\n';
        return Finish(out, err, kExitDone);
    }

    if (request->command == Command::Subscribe || request->command == Command::Unsubscribe) {
        const UserArguments users =
            GatherUsers(request->uids, request->batchFile, env.currentDirectory, env.input);
        if (!users.problem.empty()) return UsageError(err, users.problem);
        return Finish(
            out, err,
            EditSubscriptions(request->command == Command::Subscribe, users.users, out, err));
    }

    const settings::Loaded loaded =
        settings::Load(OverridesOf(*request, env), env.defaultServiceHost);
    // A bad option stops the command, so its message says nothing of what would be used instead.
    for (const settings::Problem& problem : loaded.problems) {
        if (problem.source == settings::Source::CommandLine) {
            return UsageError(err, problem.complaint.empty() ? problem.message : problem.complaint);
        }
    }
    if (!loaded.problems.empty()) err << settings::ProblemsMessage(loaded.problems) << '\n';
    const settings::Values& values = loaded.values;
    const fs::path folder = values.downloadFolder.value_or(env.currentDirectory / "K歌歌曲");
    if (request->command == Command::Subscriptions) {
        return Finish(out, err, ListSubscriptions(folder, out, err));
    }
    if (loaded.caFileProblem) {
        err << kProgram << ": " << loaded.caFileProblem->message
            << "\n无法验证服务器的证书：请给出一个含 PEM 证书的 --ca-file，或用 --insecure\n";
        return Finish(out, err, kExitUnreachable);
    }
    // A sync is a download of every subscribed user, each into a folder of its own.
    const bool sync = request->command == Command::Sync;
    CliRequest command = *request;
    UserArguments users;
    int status = kExitDone;
    if (sync) {
        SubscribedUsers subscribed = ReadSubscribedUsers(out, err);
        if (subscribed.uids.empty()) return Finish(out, err, subscribed.status);
        users.users = std::move(subscribed.uids);
        status = subscribed.status;
        command.command = Command::Download;
        command.byUser = true;
    } else {
        users = GatherUsers(request->uids, request->batchFile, env.currentDirectory, env.input);
        if (!users.problem.empty()) return UsageError(err, users.problem);
    }
    if (values.insecure) {
        err << kProgram
            << ": 警告：不检查服务器的证书（--insecure 或 "
               "insecure=true）；网络路径上的任何人都能改动"
               "下载的内容\n";
    }
    net::SetTrustPolicy({.verifyAlways = !values.insecure, .extraCaFile = values.caFile.string()});

    com::ApartmentScope apartment;
    Run run(err, env, values);
    // A sync heads each user and sums them up even when only one is subscribed.
    const bool several = users.users.size() > 1 || sync;
    std::vector<UserResult> results;
    for (const std::string& given : users.users) {
        Session session(run.console);
        UserResult& result = results.emplace_back();
        const int userStatus = RunUser(run, session, command, values, folder, given, several, out,
                                       env.interrupt, result);
        if (userStatus == kExitInterrupted) {
            // The avatar's fetch is aborted and waited for, so nothing reports after the last
            // line.
            session.avatar.reset();
            run.console.Close(std::string(kProgram) + ": 已中断");
            return Finish(out, err, kExitInterrupted);
        }
        if (Severity(userStatus) > Severity(status)) status = userStatus;
    }
    if (several) PrintRunSummary(results, out);
    if (sync && !request->noNotify && env.onSynced) env.onSynced(SyncReportOf(results));
    return Finish(out, err, status);
}

}  // namespace cli
