#include "platform/net/TransferPhase.h"

#include <utility>

namespace net {
namespace {

// The calling thread's innermost observer; null when it has none.
thread_local const std::function<void(TransferPhase)>* current = nullptr;

}  // namespace

ScopedPhaseObserver::ScopedPhaseObserver(std::function<void(TransferPhase)> observer)
    : observer_(std::move(observer)), outer_(current) {
    current = &observer_;
}

ScopedPhaseObserver::~ScopedPhaseObserver() { current = outer_; }

void ReportTransferPhase(TransferPhase phase) {
    if (current && *current) (*current)(phase);
}

}  // namespace net
