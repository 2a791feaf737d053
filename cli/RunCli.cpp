#include "cli/RunCli.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/settings/Settings.h"
#include "cli/CliArguments.h"
#include "cli/Console.h"
#include "cli/DownloadProgress.h"
#include "cli/TerminalText.h"
#include "cli/TerminalWindow.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/net/TransferPolicy.h"

namespace cli {
namespace {

namespace controls = app::controls;
namespace fs = std::filesystem;

constexpr std::string_view kProgram = "karaoke-downloader-cli";

int UsageError(std::ostream& err, const std::string& problem) {
    err << kProgram << ": " << problem << "\nTry '" << kProgram
        << " --help' for more information.\n";
    return kExitUsage;
}

// The lookup's messages that mean the UID names no user: none typed, the wrong length, or one
// the service does not know.
bool ShowedUidError(const std::vector<Text>& messages) {
    for (const Text& message : messages) {
        if (message == "请输入UID"_gbk || message == "uid错误，请重新输入"_gbk ||
            message == "uid输入错误，请重新输入！"_gbk) {
            return true;
        }
    }
    return false;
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
    return given;
}

app::ApplicationConfig ConfigFor(const CliEnvironment& env, const CliRequest& request,
                                 const settings::Values& values, const fs::path& folder) {
    app::RequestSettings requests = env.requests;
    requests.retries = values.retries;
    return app::ApplicationConfig{.serviceHost = values.serviceHost,
                                  .downloadFolder = folder,
                                  .requests = requests,
                                  .jobs = values.jobs,
                                  .writeTags = values.tags,
                                  .fetchAgain = request.force,
                                  // A listing shows every song's address as the service
                                  // gives it now.
                                  .linksFromRecord = request.command != Command::List};
}

// Everything the application's worker may touch, held together so that a run whose worker
// cannot be stopped can leave all of it behind.
struct Session {
    Session(std::ostream& err, const CliEnvironment& env, app::ApplicationConfig config)
        : console(err, env.errIsTerminal, env.terminalColumns),
          window(console),
          progress(console),
          downloadFolder(*config.downloadFolder),
          application(window, WithEvents(std::move(config), progress)) {}

    static app::ApplicationConfig WithEvents(app::ApplicationConfig config,
                                             DownloadProgress& progress) {
        config.downloadEvents = progress.Events();
        return config;
    }

    Console console;
    TerminalWindow window;
    DownloadProgress progress;
    const fs::path downloadFolder;
    app::Application application;
};

// Runs the started worker to its end; false when interrupted first.
bool WaitForWorker(Session& session, std::stop_token interrupt) {
    return session.application.WaitUntilIdle(interrupt);
}

void PrintUser(Session& session, std::ostream& out) {
    const app::AppState& state = session.application.State();
    out << "nickname: "
        << OneLine(codepage::Utf8FromGbk(session.window.EditText(controls::kNicknameBox)))
        << "\nsongs: " << state.SongCount << "\npages: " << state.LastPage << '\n';
}

void PrintSongs(Session& session, std::ostream& out, bool json) {
    const std::vector<app::SongRow> rows = session.application.Songs()->Rows();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const std::string name = codepage::Utf8FromGbk(rows[index].name);
        const std::string link = codepage::Utf8FromGbk(rows[index].link);
        if (json) {
            out << "{\"number\":" << index + 1 << ",\"name\":" << JsonString(name)
                << ",\"link\":" << JsonString(link) << "}\n";
        } else {
            out << index + 1 << '\t' << OneLine(name) << '\t' << OneLine(link) << '\n';
        }
    }
}

// Names each feed page the walk could not read, on the console; whether all were read.
bool ReportFailedPages(Session& session) {
    const app::WalkReport& walk = session.application.LastWalk();
    for (const app::FailedPage& page : walk.failedPages) {
        session.console.Line("第" + std::to_string(page.page) + "页：" +
                             OneLine(codepage::Utf8FromGbk(page.reason)));
    }
    return walk.failedPages.empty();
}

// The summary of a finished download; the exit status.
int PrintDownloadSummary(Session& session, std::ostream& out) {
    out << "下载目录：" << OneLine(session.downloadFolder.string()) << '\n'
        << OneLine(codepage::Utf8FromGbk(session.window.StatusText(controls::kStatusBar))) << '\n';
    const std::vector<DownloadProgress::Failure> failures = session.progress.Failures();
    const auto list = [&out](const char* heading,
                             const std::vector<DownloadProgress::Failure>& songs) {
        if (songs.empty()) return;
        out << heading << '\n';
        for (const DownloadProgress::Failure& song : songs) {
            out << song.number << '\t' << OneLine(song.name) << '\t' << OneLine(song.reason)
                << '\n';
        }
    };
    list("下载失败的歌曲：", failures);
    // Kept as downloaded; the summary says which carry no tags and why.
    list("未写入标签的歌曲：", session.progress.Untagged());
    // A folder that could not be made fails the run even without a song to put in it, and so
    // does a record that could not be saved (the status line above says why).
    std::error_code error;
    const bool folderReady = fs::is_directory(session.downloadFolder, error);
    const bool recorded = session.application.LastDownload().recordProblem.empty();
    return failures.empty() && folderReady && recorded ? kExitDone : kExitSongsFailed;
}

// The command after the arguments have been read; the exit status.
int RunCommand(Session& session, const CliRequest& request, std::ostream& out,
               std::stop_token interrupt) {
    TerminalWindow& window = session.window;
    Console& console = session.console;
    app::Application& application = session.application;

    window.SetEditText(controls::kUidBox, codepage::GbkFromUtf8(request.uid));
    application.OnQueryUserClicked();
    if (!WaitForWorker(session, interrupt)) return kExitInterrupted;
    if (application.LastLookup() == app::LookupOutcome::Unreachable) {
        if (application.LastLookupCertificateFailed()) {
            console.Line(std::string(kProgram) +
                         ": 服务器的证书未通过验证。若服务使用私有的证书颁发机构，用 --ca-file "
                         "FILE 信任它；或用 --insecure 接受任何证书（不安全）");
        }
        return kExitUnreachable;
    }
    if (ShowedUidError(window.Messages())) return kExitUsage;
    if (request.command == Command::Lookup) {
        PrintUser(session, out);
        return kExitDone;
    }

    window.SetStatusListener([&console](const Text& status) {
        const std::string text = codepage::Utf8FromGbk(status);
        console.live() ? console.Live(text) : console.Line(text);
    });
    application.OnParseSongsClicked();
    if (!WaitForWorker(session, interrupt)) return kExitInterrupted;
    window.SetStatusListener({});
    console.ClearLive();
    const bool allPagesRead = ReportFailedPages(session);
    if (request.command == Command::List) {
        PrintSongs(session, out, request.json);
        const bool allSongsResolved = application.LastWalk().unresolved == 0;
        return allPagesRead && allSongsResolved ? kExitDone : kExitSongsFailed;
    }

    if (interrupt.stop_requested()) return kExitInterrupted;
    session.progress.Begin(*application.Songs());
    application.OnDownloadSongsClicked();
    if (!WaitForWorker(session, interrupt)) return kExitInterrupted;
    console.ClearLive();
    const int status = PrintDownloadSummary(session, out);
    return allPagesRead ? status : kExitSongsFailed;
}

// Flushes the output; a result that could not be written fails the run.
int Finish(std::ostream& out, std::ostream& err, int status) {
    if (!out.flush()) {
        err << kProgram << ": the output could not be written\n";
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

    const settings::Loaded loaded =
        settings::Load(OverridesOf(*request, env), env.defaultServiceHost);
    for (const settings::Problem& problem : loaded.problems) {
        if (problem.source == settings::Source::CommandLine) {
            return UsageError(err, problem.message);
        }
        err << problem.message << '\n';
    }
    if (loaded.caFileProblem) {
        err << kProgram << ": " << loaded.caFileProblem->message
            << "\n无法验证服务器的证书：请给出一个含 PEM 证书的 --ca-file，或用 --insecure\n";
        return Finish(out, err, kExitUnreachable);
    }
    const settings::Values& values = loaded.values;
    net::SetTrustPolicy({.verifyAlways = !values.insecure, .extraCaFile = values.caFile.string()});
    const fs::path folder = values.downloadFolder.value_or(env.currentDirectory / "K歌歌曲");

    com::ApartmentScope apartment;
    auto session = std::make_unique<Session>(err, env, ConfigFor(env, *request, values, folder));
    const int status = RunCommand(*session, *request, out, env.interrupt);
    if (status == kExitInterrupted) {
        const bool workerEnded = session->application.Shutdown();
        session->console.Close(std::string(kProgram) + ": interrupted");
        if (!workerEnded) {
            // A worker outlasted the grace although its requests were aborted: its session stays
            // alive, silenced, for the process to end without waiting for it.
            static_cast<void>(session.release());
        }
    }
    return Finish(out, err, status);
}

}  // namespace cli
