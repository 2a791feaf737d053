/*
 * Keeps one process-wide trust policy behind a mutex and handed out as copies, and a per-thread
 * chain of transfer scopes linked through each scope's outer pointer; the redirect-scheme and
 * handshake-failure helpers hold no state.
 */
#include "platform/net/TransferPolicy.h"

#include <mutex>
#include <utility>

#include "text/core/AsciiCase.h"

namespace net {
namespace {

std::mutex trustMutex;
TrustPolicy trustPolicy;

thread_local TransferScope* currentScope = nullptr;

}  // namespace

void SetTrustPolicy(TrustPolicy policy) {
    std::lock_guard lock(trustMutex);
    trustPolicy = std::move(policy);
}

const char* RedirectProtocols(std::string_view url, bool verifying) {
    const bool secure = text::StartsWithIgnoringAsciiCase(url, "https://");
    return verifying && secure ? "https" : "http,https";
}

bool SpeaksNoTls(std::string_view failure) {
    for (std::string_view sign : {"wrong version number", "packet length too long",
                                  "unexpected eof", "record layer failure", "http request"}) {
        if (failure.find(sign) != std::string_view::npos) return true;
    }
    return false;
}

TrustPolicy CurrentTrustPolicy() {
    std::lock_guard lock(trustMutex);
    return trustPolicy;
}

// Construction pushes this scope and destruction restores the outer one, so scopes must end in
// reverse order of creation on the thread that made them.
TransferScope::TransferScope(TransferLimits limits) : limits_(limits), outer_(currentScope) {
    currentScope = this;
}

TransferScope::~TransferScope() { currentScope = outer_; }

TransferScope* TransferScope::Current() { return currentScope; }

}  // namespace net
