// karaoke-downloader: the main window with the application logic behind it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/DefaultServiceHost.h"
#include "backup/Subscriptions.h"
#include "backup/settings/Settings.h"
#include "gui/Display.h"
#include "gui/MainWindow.h"
#include "gui/QtTranslations.h"
#include "gui/WindowBinding.h"
#include "gui/WindowSizeSetting.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/net/TransferPolicy.h"

namespace {

std::optional<std::filesystem::path> MusicFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty()) return std::nullopt;
    return std::filesystem::path(music.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    if (!ui::DisplayAvailable()) {
        std::fprintf(stderr,
                     "karaoke-downloader: no display to show the window on; start it in a "
                     "desktop session (DISPLAY or WAYLAND_DISPLAY set) or under xvfb-run\n");
        return 1;
    }
    QApplication application(argc, argv);
    // Desktops match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("karaoke-downloader"));
    ui::InstallQtTranslations();
    com::ApartmentScope apartment;

    const settings::Loaded loaded = settings::Load({}, backup::DefaultServiceHost());
    const settings::Values& values = loaded.values;
    // Every certificate is verified unless the settings say otherwise; an unusable CA file is
    // left out (the system's authorities still apply) and named below.
    net::SetTrustPolicy({.verifyAlways = !values.insecure,
                         .extraCaFile = loaded.caFileProblem ? "" : values.caFile.string()});

    ui::MainWindow window;
    backup::RequestSettings requests;
    requests.retries = values.retries;
    app::Application logic(
        window.Ops(),
        app::ApplicationConfig{
            .serviceHost = values.serviceHost,
            .downloadFolder = values.downloadFolder,
            .musicDirectory = MusicFolder(),
            // A value that cannot be saved is named; the settings file is then left as it was.
            .userFound =
                [&window](const std::string& uid) {
                    if (std::string whyNot; !settings::SaveLastUid(uid, &whyNot)) {
                        window.Ops().ShowMessage(codepage::GbkFromUtf8(whyNot));
                    }
                },
            .folderChosen =
                [&window](const std::filesystem::path& folder) {
                    if (std::string whyNot; !settings::SaveDownloadFolder(folder, &whyNot)) {
                        window.Ops().ShowMessage(codepage::GbkFromUtf8(whyNot));
                    }
                },
            .requests = requests,
            .jobs = values.jobs,
            .writeTags = values.tags,
            .postedTimes = values.mtime,
            .writeCover = values.cover,
            .writeInfo = values.infoJson,
            .playlist = values.playlist,
            .subscriptionsFile = backup::SubscriptionsFilePath(),
            .fullWalk = values.fullWalk,
        });
    bool workersEnded = true;
    window.SetHandlers(app::HandlersFor(logic, &workersEnded));
    window.Ops().SetEditText(app::controls::kUidBox, codepage::GbkFromUtf8(values.lastUid));
    // The folder the next download will use, from the start.
    window.Ops().SetEditText(app::controls::kFolderBox,
                             codepage::GbkFromUtf8(logic.NextDownloadFolder().string()));
    if (values.insecure) {
        window.Ops().SetStatusText(
            app::controls::kStatusBar,
            "警告：不检查服务器的证书（insecure=true）；网络路径上的任何人都能改动下载的内容"_gbk);
    }
    ui::RestoreWindowSize(window, values.windowSize);
    window.show();
    // Settings that could not be used are named once the window stands.
    QTimer::singleShot(0, &window, [&] {
        std::vector<settings::Problem> problems = loaded.problems;
        if (loaded.caFileProblem) problems.push_back(*loaded.caFileProblem);
        // One message for them all, naming the file.
        if (!problems.empty()) {
            window.Ops().ShowMessage(codepage::GbkFromUtf8(settings::ProblemsMessage(problems)));
        }
    });
    const int status = application.exec();
    // The window is gone: a size that cannot be saved is named on standard error.
    if (std::string whyNot; !ui::SaveWindowSize(
            window,
            values.windowSize.value_or(settings::WindowSize{
                .width = ui::MainWindow::kClientWidth, .height = ui::MainWindow::kClientHeight}),
            &whyNot)) {
        std::fprintf(stderr, "karaoke-downloader: %s\n", whyNot.c_str());
    }
    if (!workersEnded) {
        // A worker did not end within the grace time although its requests were aborted; the
        // process ends now instead of waiting for it (partial downloads are kept for resuming).
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;  // ~Application releases the globals
}
