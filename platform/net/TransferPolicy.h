#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/ConnectionPool.h"

// What the program as a whole decides about every transfer, over what each request routine sets
// for itself: which certificates to trust (process-wide), and the bounds and outcome of the
// transfers one thread makes (a scope on that thread). The request routines know nothing of
// either, so used alone they keep their own documented behaviour.
namespace net {

// Which certificates the process trusts. The default leaves every request's own choice.
struct TrustPolicy {
    // Every transfer verifies the certificate chain and the host name, whatever the request asks.
    bool verifyAlways = false;
    // A PEM file of further authorities trusted besides the system's store; empty for none.
    std::string extraCaFile;
};

// Whether libcurl's account of a failed handshake says the peer speaks no TLS at all (so no
// certificate was refused).
bool SpeaksNoTls(std::string_view failure);

// The schemes a transfer of `url` may be redirected to: "http,https", but only "https" from an
// https address when certificates are checked (a redirect to http would drop the protection).
const char* RedirectProtocols(std::string_view url, bool verifying);

// Sets the process-wide policy; a front end calls it once at start, before its first request.
// Thread-safe; transfers already running keep the policy they started with.
void SetTrustPolicy(TrustPolicy policy);
TrustPolicy CurrentTrustPolicy();

// Bounds a thread puts on its transfers; a zero field leaves the request's own value.
struct TransferLimits {
    // From the start of the transfer to the end of its body, whatever the server does.
    std::chrono::milliseconds deadline{0};
    // The transfer fails when fewer bytes a second than this arrive on average over `window`.
    std::uint32_t lowSpeedBytesPerSecond = 0;
    std::chrono::milliseconds lowSpeedWindow{0};
    // A body growing beyond this ends the transfer as failed (the smaller of this and the
    // request's own cap applies).
    std::size_t maxBodyBytes = 0;
    // Connections, TLS sessions and DNS answers shared with the run's other transfers; null
    // for a transfer of its own.
    std::shared_ptr<const ConnectionPool> pool;
};

// What made a transfer fail, told apart as far as a person can act on it: the transport's own
// codes (libcurl's) as the program's front ends explain them.
enum class TransportFailure {
    None,                  // the transfer did not fail in the transport
    NameNotResolved,       // the host name has no address
    NotConnected,          // no connection could be made (refused, unreachable)
    TimedOut,              // a deadline, the low-speed bound or a stall ended it
    TlsFailed,             // the TLS handshake failed (not over a refused certificate)
    CertificateRefused,    // the peer's certificate or host name was refused
    ConnectionLost,        // the connection broke while sending or receiving
    NothingReceived,       // the server closed the connection without a byte of answer
    BodyCut,               // the body ended before the length it announced
    TooManyRedirects,      // more redirects than allowed
    RedirectRefused,       // a redirect to a scheme that is not allowed (file:, plain http)
    BodyTooLarge,          // the body passed its size cap
    BadContentEncoding,    // the body's content coding could not be decoded
    UnaskedContentCoding,  // a body in a content coding that was not asked for
    RangeMisfit,           // a partial answer that does not fit the kept bytes
    EndedEarly,            // a partial answer ended cleanly before the whole body was in
    OutOfMemory,           // the transport ran out of memory
    Other,                 // any other failure of the transport
};

// Every TransportFailure but None, for tables that must cover them all.
inline constexpr TransportFailure kTransportFailures[] = {
    TransportFailure::NameNotResolved,   TransportFailure::NotConnected,
    TransportFailure::TimedOut,          TransportFailure::TlsFailed,
    TransportFailure::CertificateRefused, TransportFailure::ConnectionLost,
    TransportFailure::NothingReceived,   TransportFailure::BodyCut,
    TransportFailure::TooManyRedirects,  TransportFailure::RedirectRefused,
    TransportFailure::BodyTooLarge,      TransportFailure::BadContentEncoding,
    TransportFailure::UnaskedContentCoding, TransportFailure::RangeMisfit,
    TransportFailure::EndedEarly,        TransportFailure::OutOfMemory,
    TransportFailure::Other,
};

// How the last transfer of a scope ended, for the caller's retry and its message.
struct TransferReport {
    bool started = false;            // a transfer was made under the scope
    bool answered = false;           // a final response's headers came
    int status = 0;                  // its status; 0 when none came
    bool failed = false;             // it ended with an error (time-out, cut body, too large, ...)
    bool timedOut = false;           // a stall, the low-speed bound or the deadline ended it
    bool tooLarge = false;           // the body passed the size cap
    bool certificateFailed = false;  // the peer's certificate or host name was refused
    TransportFailure failure = TransportFailure::None;  // what failed, when `failed`
    std::string error;               // libcurl's reason, English; empty when none
    std::string headers;             // the final response's header block, as received
};

// While it lives, every transfer the constructing thread starts takes `limits` and reports how it
// ended. Scopes nest; the innermost applies. Lives and dies on one thread.
class TransferScope {
public:
    explicit TransferScope(TransferLimits limits);
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    const TransferLimits& Limits() const { return limits_; }
    // The last transfer that ended under this scope (all false when none).
    const TransferReport& LastReport() const { return report_; }
    void Record(TransferReport report) { report_ = std::move(report); }
    // Forgets the last report, before a new request.
    void Clear() { report_ = {}; }

    // The calling thread's innermost scope, or null.
    static TransferScope* Current();

private:
    TransferLimits limits_;
    TransferReport report_;
    TransferScope* outer_;
};

}  // namespace net
