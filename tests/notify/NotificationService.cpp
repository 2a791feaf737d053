/*
 * Runs the fake notification service as a child process and reads its standard output through a
 * pipe, one line at a time. The constructor spawns the program with its stdout on the pipe's write
 * end, then blocks for the first line and records whether it was "ready". NextNotice reads each
 * later line as the JSON object of one Notify call. The destructor sends SIGTERM, reaps the child,
 * then closes the read end. BusEnvironment reads DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR when
 * it is built and writes them back when it is destroyed, so a test may change them through Set in
 * between.
 */
#include "tests/notify/NotificationService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

// The child receives this environment, so it sees whatever bus address a test last set with
// BusEnvironment::Set.
extern char** environ;

namespace {

// An unset variable gives nullopt, while a variable set to the empty string gives an empty string.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// nullopt removes the variable rather than setting it empty; the 1 overwrites any value already
// there.
void SetVariable(const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

}  // namespace

NotificationService::NotificationService(const std::vector<std::string>& arguments) {
    int out[2];
    // Both ends are close-on-exec, so the child keeps only the write end that dup2 puts on its
    // stdout. If the pipe fails, pid_ stays -1 and output_ stays null, so ready() is false and
    // NextNotice gives nullopt.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{FAKE_NOTIFICATION_SERVICE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the buffers of words, so words must stay alive until posix_spawn returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn does no PATH search, so argv[0] must be a usable path to the program.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    // The parent has already closed its copy of the write end, so getline reaches end of file when
    // the child exits instead of blocking forever.
    output_ = ::fdopen(out[0], "r");
    // If the child cannot register on the bus, it exits without printing, NextLine gives nullopt
    // and ready_ is false.
    ready_ = NextLine() == "ready";
}

NotificationService::~NotificationService() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_) std::fclose(output_);
}

// Strips at most one trailing newline, so "ready\n" (length 6) becomes "ready". End of file or a
// read error gives nullopt. getline allocates the buffer, which is freed on every path.
std::optional<std::string> NotificationService::NextLine() {
    if (!output_) return std::nullopt;
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = ::getline(&line, &capacity, output_);
    std::optional<std::string> result;
    if (length > 0) result = std::string(line, line[length - 1] == '\n' ? length - 1 : length);
    std::free(line);
    return result;
}

std::optional<ReceivedNotice> NotificationService::NextNotice() {
    const std::optional<std::string> line = NextLine();
    if (!line) return std::nullopt;
    // A line that is not a JSON object parses to an empty object. Each field then falls back:
    // strings to "", replacesId to -1, expireTimeout to 0 and actions to -1.
    const QJsonObject call = QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    const auto text = [&call](const char* name) { return call[name].toString().toStdString(); };
    return ReceivedNotice{
        .appName = text("app_name"),
        .icon = text("app_icon"),
        .title = text("summary"),
        .body = text("body"),
        .desktopEntry = call["hints"].toObject()["desktop-entry"].toString().toStdString(),
        .replacesId = call["replaces_id"].toInteger(-1),
        .expireTimeout = call["expire_timeout"].toInt(),
        .actions = call["actions"].isArray() ? call["actions"].toArray().size() : -1,
    };
}

// An unset bus address is stored as "". On destruction, both an unset address and an empty one end
// up removed.
BusEnvironment::BusEnvironment()
    : busAddress_(Variable("DBUS_SESSION_BUS_ADDRESS").value_or("")),
      runtimeDirectory_(Variable("XDG_RUNTIME_DIR")) {}

BusEnvironment::~BusEnvironment() {
    Set(busAddress_.empty() ? std::nullopt : std::optional(busAddress_), runtimeDirectory_);
}

void BusEnvironment::Set(const std::optional<std::string>& busAddress,
                         const std::optional<std::string>& runtimeDirectory) {
    SetVariable("DBUS_SESSION_BUS_ADDRESS", busAddress);
    SetVariable("XDG_RUNTIME_DIR", runtimeDirectory);
}
