/*
 * Accepts only http and https addresses and hands them to xdg-open in a child process, which is
 * reaped on a detached thread so the caller never waits for it.
 */
#include "platform/shell/OpenAddress.h"

#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "text/core/AsciiCase.h"

extern char** environ;

namespace shell {
bool IsWebAddress(std::string_view address) {
    std::string_view rest;
    if (text::StartsWithIgnoringAsciiCase(address, "http://")) {
        rest = address.substr(7);
    } else if (text::StartsWithIgnoringAsciiCase(address, "https://")) {
        rest = address.substr(8);
    } else {
        return false;
    }
    if (rest.empty()) return false;
    // Scanning the whole address gives the same result as scanning `rest`, since neither prefix
    // holds such bytes; spaces and control bytes are refused.
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool OpenWebAddress(std::string_view address) {
    if (!IsWebAddress(address)) return false;
    std::string program = "xdg-open";
    std::string argument(address);
    // posix_spawnp needs writable argv, hence the copies; the address goes as one argument, never
    // through a shell.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    // The opener may outlive the call (some start the browser in the foreground): reap it
    // without making the caller wait.
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return true;
}

}  // namespace shell
