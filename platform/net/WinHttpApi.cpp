/*
 * Offers a WinHTTP-shaped session, connection and request over the libcurl-based Transfer.
 * Session::Open parses proxies and SetTimeouts sets time-outs; Connect copies those settings with
 * a host and port, and OpenRequest turns them into a TransferRequest held in an Exchange. The
 * Request setters fill that TransferRequest in until SendRequest moves it into a Transfer.
 * ReceiveResponse must then succeed before the body and header queries give anything. Wide texts
 * become GBK bytes, except the object name, which goes out as UTF-8 with high bytes
 * percent-escaped.
 */
#include "platform/net/WinHttpApi.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/net/Transfer.h"
#include "text/core/AsciiCase.h"

namespace net::winhttp {

// Settings handed down the chain: Open fills the proxies and stop token, SetTimeouts the two
// limits, and Connect copies everything into a Connection together with its host and port.
struct SessionSettings {
    std::string httpProxy;  // "host:port" or empty
    std::string httpsProxy;
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds stallTimeout{30000};
    std::stop_token stop;
    std::string host;  // set by Connect
    int port = 0;
};

// The state of one Request: the setters fill `request` until SendRequest moves it into `transfer`,
// and `received` records whether ReceiveResponse succeeded, which gates every later read.
struct Exchange {
    TransferRequest request;
    bool keepCookies = true;  // the request's own jar is made only when it is sent
    std::unique_ptr<Transfer> transfer;
    bool received = false;
};

namespace {

// A text that cannot be encoded in GBK becomes empty rather than failing here.
std::string Narrow(std::u16string_view wide) {
    return codepage::Encode(wide, codepage::kGbk).value_or(std::string());
}

std::string Utf8(std::u16string_view wide) {
    return codepage::Encode(wide, codepage::kUtf8).value_or(std::string());
}

bool IsAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

bool HasControlOrSpace(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c <= 0x20 || c == 0x7F; });
}

// Accepts one to five ASCII digits meaning 1 to 65535, so five digits also keep the sum from
// overflowing; "8080" gives 8080, while "0", "65536" and "" give nullopt.
std::optional<int> ParsePort(std::u16string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        port = port * 10 + (c - u'0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A WinHTTP time-out value as a limit; nullopt when the value is not acceptable.
std::optional<std::chrono::milliseconds> Limit(long long value) {
    // Only -1 and 0 pass among values below 1, and both become 0 (no limit); 5000 gives 5000 ms,
    // and values past INT_MAX are refused.
    if (value < -1 || value > INT_MAX) return std::nullopt;
    return std::chrono::milliseconds(value <= 0 ? 0 : value);
}

// The larger of two limits, where 0 is no limit at all.
std::chrono::milliseconds Wider(std::chrono::milliseconds a, std::chrono::milliseconds b) {
    // Example: Wider(5000, 0) is 0, and Wider(5000, 8000) is 8000.
    if (a.count() == 0 || b.count() == 0) return std::chrono::milliseconds(0);
    return std::max(a, b);
}

}  // namespace

bool CheckPlatform() { return TransportAvailable(); }

std::optional<UrlComponents> CrackUrl(std::u16string_view url) {
    UrlComponents parts;
    std::u16string_view rest;
    if (text::StartsWithIgnoringAsciiCase(url, u"http://")) {
        rest = url.substr(7);
    } else if (text::StartsWithIgnoringAsciiCase(url, u"https://")) {
        rest = url.substr(8);
        parts.secure = true;
    } else {
        return std::nullopt;
    }
    // The authority ends at the first "/", "?" or "#", or at the end of the text when none comes.
    const std::size_t authorityEnd = std::min(rest.find_first_of(u"/?#"), rest.size());
    std::u16string_view authority = rest.substr(0, authorityEnd);
    const std::u16string_view afterAuthority = rest.substr(authorityEnd);
    // Everything up to the last "@" is user information and is dropped, so it never reaches the
    // host name.
    if (const auto at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::size_t portColon = std::u16string_view::npos;
    // A bracketed IPv6 host may be followed only by ":port", and any other character after "]"
    // refuses the address; otherwise the last colon starts the port.
    if (!authority.empty() && authority.front() == u'[') {
        const auto close = authority.find(u']');
        if (close == std::u16string_view::npos) return std::nullopt;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != u':') return std::nullopt;
            portColon = close + 1;
        }
    } else {
        portColon = authority.rfind(u':');
    }
    parts.port = parts.secure ? 443 : 80;
    if (portColon != std::u16string_view::npos) {
        const auto port = ParsePort(authority.substr(portColon + 1));
        if (!port) return std::nullopt;
        parts.port = *port;
        authority = authority.substr(0, portColon);
    }
    parts.hostName = authority;
    const std::size_t extraStart =
        std::min(afterAuthority.find_first_of(u"?#"), afterAuthority.size());
    parts.urlPath = afterAuthority.substr(0, extraStart);
    parts.extraInfo = afterAuthority.substr(extraStart);
    return parts;
}

Session::Session(std::unique_ptr<SessionSettings> settings) : settings_(std::move(settings)) {}
Session::~Session() = default;

std::unique_ptr<Session> Session::Open(AccessType access, std::u16string_view proxyName,
                                       std::stop_token stop) {
    auto settings = std::make_unique<SessionSettings>();
    settings->stop = std::move(stop);
    // Entries are split by ";" or space: a bare address serves both schemes, while "http=" or
    // "https=" serves one. A later entry for a scheme replaces an earlier one, and a bad address,
    // an unknown scheme or no entry at all fails the whole Open. Other access types leave both
    // proxies empty, so transfers connect directly.
    if (access == AccessType::NamedProxy) {
        const std::string list = Narrow(proxyName);
        std::size_t at = 0;
        bool any = false;
        while (at < list.size()) {
            const std::size_t end = std::min(list.find_first_of("; ", at), list.size());
            const std::string entry = list.substr(at, end - at);
            at = end + 1;
            if (entry.empty()) continue;
            const auto equals = entry.find('=');
            const std::string scheme = equals == std::string::npos ? "" : entry.substr(0, equals);
            const std::string address =
                equals == std::string::npos ? entry : entry.substr(equals + 1);
            if (!IsProxyAddress(address)) return nullptr;
            if (scheme.empty() || scheme == "http") settings->httpProxy = address;
            if (scheme.empty() || scheme == "https") settings->httpsProxy = address;
            if (!scheme.empty() && scheme != "http" && scheme != "https") return nullptr;
            any = true;
        }
        if (!any) return nullptr;
    }
    return std::unique_ptr<Session>(new Session(std::move(settings)));
}

bool Session::SetTimeouts(long long resolve, long long connect, long long send, long long receive) {
    const auto resolveLimit = Limit(resolve);
    const auto connectLimit = Limit(connect);
    const auto sendLimit = Limit(send);
    const auto receiveLimit = Limit(receive);
    if (!resolveLimit || !connectLimit || !sendLimit || !receiveLimit) return false;
    // A transfer has one limit for resolving and connecting together and one stall limit for both
    // directions, so each takes the wider of its pair and neither phase is cut short.
    settings_->connectTimeout = Wider(*resolveLimit, *connectLimit);
    settings_->stallTimeout = Wider(*sendLimit, *receiveLimit);
    return true;
}

std::unique_ptr<Connection> Session::Connect(std::u16string_view host, int port) const {
    // The host must be ASCII and pass IsHostName; port 0 passes and means the scheme's default,
    // picked per request in OpenRequest.
    if (!IsAscii(host) || !IsHostName(Narrow(host)) || port < 0 || port > 65535) return nullptr;
    // Each Connection gets its own copy, so a later SetTimeouts on the session does not reach
    // connections already made.
    auto settings = std::make_unique<SessionSettings>(*settings_);
    settings->host = Narrow(host);
    settings->port = port;
    return std::unique_ptr<Connection>(new Connection(std::move(settings)));
}

Connection::Connection(std::unique_ptr<SessionSettings> settings)
    : settings_(std::move(settings)) {}
Connection::~Connection() = default;

std::unique_ptr<Request> Connection::OpenRequest(std::u16string_view method,
                                                 std::u16string_view objectName,
                                                 bool secure) const {
    // The method must be a header-name token, and the object name may hold no space or control
    // character, since both go into the request line.
    if (!IsAscii(method) || !IsHeaderName(Narrow(method)) || HasControlOrSpace(objectName)) {
        return nullptr;
    }
    const SessionSettings& s = *settings_;
    auto exchange = std::make_unique<Exchange>();
    TransferRequest& r = exchange->request;
    // Example: the object name "über" becomes "/%C3%BCber", and an empty name becomes "/".
    std::string target = EscapeHighBytes(Utf8(objectName));
    if (target.empty() || target.front() != '/') target.insert(0, "/");
    // The port is always written into the address, so a port-0 connection gets 443 or 80 from this
    // request's secure flag.
    const int port = s.port != 0 ? s.port : (secure ? 443 : 80);
    r.url =
        std::string(secure ? "https://" : "http://") + s.host + ":" + std::to_string(port) + target;
    r.method = Narrow(method);
    // Only the proxy for this request's scheme applies; credentials, options and headers come
    // later through the Request setters.
    r.proxy = secure ? s.httpsProxy : s.httpProxy;
    r.connectTimeout = s.connectTimeout;
    r.stallTimeout = s.stallTimeout;
    r.stop = s.stop;
    return std::unique_ptr<Request>(new Request(std::move(exchange)));
}

Request::Request(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
Request::~Request() = default;

bool Request::SetCredentials(AuthTarget target, std::u16string_view user,
                             std::u16string_view password) {
    // A user name holding ":" is refused because Basic authentication splits name and password at
    // the first colon; both parts must also be valid header values.
    const std::string name = Narrow(user);
    const std::string secret = Narrow(password);
    if (name.find(':') != std::string::npos || !IsHeaderValue(name) || !IsHeaderValue(secret)) {
        return false;
    }
    TransferRequest& r = exchange_->request;
    (target == AuthTarget::Server ? r.serverUser : r.proxyUser) = name;
    (target == AuthTarget::Server ? r.serverPassword : r.proxyPassword) = secret;
    return true;
}

bool Request::SetOption(int option, std::uint32_t value) {
    TransferRequest& r = exchange_->request;
    switch (option) {
        case kOptionSecurityFlags: {
            const std::uint32_t known = kIgnoreUnknownCa | kIgnoreCertWrongUsage |
                                        kIgnoreCertCnInvalid | kIgnoreCertDateInvalid;
            if (value & ~known) return false;
            // Only the unknown-authority and wrong-name flags change verification; the wrong-usage
            // and date flags are accepted but leave it as it is.
            r.verifyPeer = !(value & kIgnoreUnknownCa);
            r.verifyHost = !(value & kIgnoreCertCnInvalid);
            return true;
        }
        case kOptionDisableFeature:
            // Zero, or any bit beyond cookies and redirects, is refused; the accepted bits only
            // ever turn features off.
            if (value == 0 || (value & ~(kDisableCookies | kDisableRedirects))) return false;
            if (value & kDisableCookies) exchange_->keepCookies = false;
            if (value & kDisableRedirects) r.followRedirects = false;
            return true;
        case kOptionEnableFeature:
            // Revocation lists are not consulted: certificate errors are ignored anyway.
            return value == kEnableSslRevocation;
        default:
            return false;
    }
}

// Lines are split at "\r\n" and empty lines are skipped. One bad line refuses the whole block,
// adding none of it; accepted lines go after those added before.
bool Request::AddRequestHeaders(std::u16string_view block) {
    const std::string bytes = Narrow(block);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = std::min(bytes.find("\r\n", at), bytes.size());
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos || !IsHeaderName(line.substr(0, colon)) ||
            !IsHeaderValue(line.substr(colon + 1))) {
            return false;
        }
        lines.push_back(line);
    }
    auto& headers = exchange_->request.headers;
    headers.insert(headers.end(), lines.begin(), lines.end());
    return true;
}

bool Request::SendRequest(std::span<const std::uint8_t> body) {
    // A request is sent once; a second call fails without touching the running transfer.
    if (exchange_->transfer) return false;
    exchange_->request.body.assign(body.begin(), body.end());
    // Each send gets a fresh jar, so cookies carry only within this request's own redirects, never
    // from one request to another.
    if (exchange_->keepCookies) exchange_->request.cookies = CookieJar::Create();
    exchange_->transfer = std::make_unique<Transfer>(std::move(exchange_->request));
    return exchange_->transfer->Send();
}

bool Request::ReceiveResponse() {
    if (!exchange_->transfer) return false;
    exchange_->received = exchange_->transfer->ReceiveResponse();
    return exchange_->received;
}

// False only when nothing is available and the transfer failed, so 0 with true means the body
// ended whole.
bool Request::QueryDataAvailable(std::size_t* available) {
    *available = 0;
    if (!exchange_->received) return false;
    *available = exchange_->transfer->Available();
    return *available > 0 || !exchange_->transfer->Failed();
}

bool Request::ReadData(std::span<std::uint8_t> buffer, std::size_t* read) {
    *read = 0;
    if (!exchange_->received) return false;
    *read = exchange_->transfer->Read(buffer);
    // An empty buffer always succeeds; otherwise 0 bytes counts as failure only when the transfer
    // failed.
    return *read > 0 || buffer.empty() || !exchange_->transfer->Failed();
}

std::optional<std::u16string> Request::QueryRawHeaders() const {
    if (!exchange_->received) return std::nullopt;
    // The header block is decoded as GBK bytes.
    return codepage::Decode(exchange_->transfer->ResponseHeaders(), codepage::kGbk);
}

}  // namespace net::winhttp
