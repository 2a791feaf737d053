#include "platform/net/TransferPolicy.h"

#include <mutex>
#include <utility>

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

TrustPolicy CurrentTrustPolicy() {
    std::lock_guard lock(trustMutex);
    return trustPolicy;
}

TransferScope::TransferScope(TransferLimits limits) : limits_(limits), outer_(currentScope) {
    currentScope = this;
}

TransferScope::~TransferScope() { currentScope = outer_; }

TransferScope* TransferScope::Current() { return currentScope; }

}  // namespace net
