/*
 * An HTTP request component, driven by member name through Invoke. A caller opens a request, may
 * add credentials and headers, and then Send runs one synchronous transfer. The answer is kept for
 * Status, StatusText, GetAllResponseHeaders and ResponseBody. Timeouts, proxy, ignore flags,
 * redirects and the cookie jar outlast each Open, while method, URL, headers, credentials and the
 * last response are reset by it. Texts cross between the caller's UTF-16 and the wire's bytes
 * through the ANSI code page.
 */
#include "platform/com/httprequest/HttpRequestComponent.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/com/ComponentRegistry.h"
#include "platform/com/Dispatch.h"
#include "platform/net/Transfer.h"
#include "platform/net/WinHttpApi.h"
#include "text/core/AsciiCase.h"

namespace com {
namespace {

using std::chrono::milliseconds;

// Option numbers, flag bits and setting values as the object's callers pass them. Option put
// accepts only bits inside kKnownIgnoreFlags, and Send acts on the two named ignore flags.
constexpr int kOptionSslErrorIgnoreFlags = 4;
constexpr int kOptionEnableRedirects = 6;
constexpr std::uint32_t kIgnoreUnknownCa = 0x0100;
constexpr std::uint32_t kIgnoreCnInvalid = 0x1000;
constexpr std::uint32_t kKnownIgnoreFlags = 0x0100 | 0x0200 | 0x1000 | 0x2000;
constexpr int kProxyDefault = 0;
constexpr int kProxyDirect = 1;
constexpr int kProxyNamed = 2;
constexpr int kCredentialsForServer = 0;
constexpr int kCredentialsForProxy = 1;
constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)";

// Texts on the wire are in the ANSI code page, as the object's callers hand them over.
std::string Narrow(const std::u16string& wide) {
    // A text the code page cannot encode becomes empty rather than failing the call; Widen does
    // the same for bytes it cannot decode.
    return codepage::Encode(wide, codepage::kAnsi).value_or(std::string());
}
std::u16string Widen(std::string_view bytes) {
    return codepage::Decode(bytes, codepage::kAnsi).value_or(std::u16string());
}

// A time-out argument as a limit: 0 and -1 are none; nullopt when not acceptable.
std::optional<milliseconds> Limit(std::optional<double> value) {
    // Accepts values from -1 to INT_MAX. Anything at or below 0 means no limit, and fractions are
    // dropped, so 1500.9 gives 1500 ms and -0.5 gives no limit.
    if (!value || std::isnan(*value) || *value < -1 || *value > INT_MAX) return std::nullopt;
    return milliseconds(*value <= 0 ? 0 : static_cast<long long>(*value));
}

milliseconds Wider(milliseconds a, milliseconds b) {
    // Merges two limits into one: no limit if either has none, otherwise the longer, so 5000 and
    // 20000 give 20000.
    return a.count() == 0 || b.count() == 0 ? milliseconds(0) : std::max(a, b);
}

// The parts of an answer that are kept after a successful Send.
struct Response {
    int status = 0;
    std::string reason;
    std::string headers;  // every header line after the status line, the empty one included
    ByteSet body;
};

class HttpRequest : public Dispatch {
public:
    std::optional<Variant> Invoke(std::string_view member, InvokeKind kind,
                                  std::span<const Variant> args) override {
        // Read is true for a property get and for a method call, so the response members answer
        // either way.
        const bool call = kind == InvokeKind::Method;
        const bool read = kind == InvokeKind::PropertyGet || call;
        // Abort is the one member another thread may call: it touches nothing but abort_.
        if (call && IsMember(member, "Abort")) {
            abort_.request_stop();
            return Variant{};
        }
        if (call && IsMember(member, "SetTimeouts")) return SetTimeouts(args);
        if (call && IsMember(member, "SetProxy")) return SetProxy(args);
        if (call && IsMember(member, "Open")) return Open(args);
        if (call && IsMember(member, "SetCredentials")) return SetCredentials(args);
        if (call && IsMember(member, "SetRequestHeader")) return SetRequestHeader(args);
        if (call && IsMember(member, "Send")) return Send(args);
        // Option takes any kind of call and sorts out get from put itself.
        if (IsMember(member, "Option")) return Option(kind, args);
        // Response members exist only after a Send that succeeded; before that, or after a failed
        // Send, they are unknown names.
        if (read && response_) {
            if (IsMember(member, "ResponseBody")) return Variant{response_->body};
            if (IsMember(member, "GetAllResponseHeaders"))
                return Variant{Widen(response_->headers)};
            if (IsMember(member, "Status")) return Variant{static_cast<double>(response_->status)};
            if (IsMember(member, "StatusText")) return Variant{Widen(response_->reason)};
        }
        return std::nullopt;
    }

private:
    std::optional<Variant> SetTimeouts(std::span<const Variant> args) {
        const auto resolve = Limit(NumberArg(args, 0));
        const auto connect = Limit(NumberArg(args, 1));
        const auto send = Limit(NumberArg(args, 2));
        const auto receive = Limit(NumberArg(args, 3));
        // All four arguments must be valid, or none of them is applied.
        if (!resolve || !connect || !send || !receive) return std::nullopt;
        // Resolve and connect share one connect limit; send and receive share one limit on a
        // stalled transfer.
        connectTimeout_ = Wider(*resolve, *connect);
        stallTimeout_ = Wider(*send, *receive);
        return Variant{};
    }

    std::optional<Variant> SetProxy(std::span<const Variant> args) {
        const auto setting = NumberArg(args, 0);
        if (!setting) return std::nullopt;
        // Default and direct both mean no proxy, and the server argument is then not read.
        if (*setting == kProxyDefault || *setting == kProxyDirect) {
            proxy_.clear();
            return Variant{};
        }
        const auto server = StringArg(args, 1);
        // Only the named setting with an address that passes IsProxyAddress is kept; any other
        // setting number fails.
        if (*setting != kProxyNamed || !server || !net::IsProxyAddress(Narrow(*server))) {
            return std::nullopt;
        }
        proxy_ = Narrow(*server);
        return Variant{};
    }

    std::optional<Variant> Open(std::span<const Variant> args) {
        const auto method = StringArg(args, 0);
        const auto url = StringArg(args, 1);
        // Only synchronous use is modelled.
        if (!method || !url || BoolArg(args, 2).value_or(false)) return std::nullopt;
        const std::string methodName = Narrow(*method);
        const auto parts = net::winhttp::CrackUrl(*url);
        // The method must pass the header-name check, and the URL must crack into parts.
        if (!net::IsHeaderName(methodName) || !parts) return std::nullopt;
        const std::string host = Narrow(parts->hostName);
        // An empty path becomes "/" and extraInfo follows it; the whole target is then sent as
        // UTF-8 with its high bytes escaped.
        std::u16string target = parts->urlPath.empty() ? u"/" : parts->urlPath;
        target += parts->extraInfo;
        const std::string path =
            net::EscapeHighBytes(codepage::Encode(target, codepage::kUtf8).value_or(""));
        // Any byte at or below space, or DEL, left after escaping makes Open fail.
        const bool unusable = std::any_of(path.begin(), path.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        });
        if (!net::IsHostName(host) || unusable) return std::nullopt;
        method_ = methodName;
        url_ = std::string(parts->secure ? "https://" : "http://") + host + ":" +
               std::to_string(parts->port) + path;
        // A new Open starts a fresh request: headers, credentials and the last response are
        // dropped, while settings and cookies stay.
        headers_.clear();
        serverUser_.reset();
        proxyUser_.reset();
        response_.reset();
        opened_ = true;
        return Variant{};
    }

    std::optional<Variant> SetCredentials(std::span<const Variant> args) {
        const auto user = StringArg(args, 0);
        const auto password = StringArg(args, 1);
        const auto target = NumberArg(args, 2);
        // Credentials need an open request, and the next Open drops them.
        if (!opened_ || !user || !password || !target) return std::nullopt;
        const std::string name = Narrow(*user);
        const std::string secret = Narrow(*password);
        // A colon in the user name is refused, and both the name and the password must pass the
        // header-value check.
        if (name.find(':') != std::string::npos || !net::IsHeaderValue(name) ||
            !net::IsHeaderValue(secret)) {
            return std::nullopt;
        }
        // 0 means the server and 1 the proxy; any other target fails.
        if (*target == kCredentialsForServer) {
            serverUser_.emplace(name, secret);
        } else if (*target == kCredentialsForProxy) {
            proxyUser_.emplace(name, secret);
        } else {
            return std::nullopt;
        }
        return Variant{};
    }

    std::optional<Variant> SetRequestHeader(std::span<const Variant> args) {
        const auto name = StringArg(args, 0);
        const auto value = StringArg(args, 1);
        if (!opened_ || !name || !value) return std::nullopt;
        const std::string headerName = Narrow(*name);
        const std::string headerValue = Narrow(*value);
        if (!net::IsHeaderName(headerName) || !net::IsHeaderValue(headerValue)) {
            return std::nullopt;
        }
        // A header set again replaces the earlier value; an empty value removes it.
        std::erase_if(headers_, [&](const auto& header) {
            return text::EqualsIgnoringAsciiCase(header.first, headerName);
        });
        // The new header goes to the end, so setting a header again moves it after the others.
        if (!headerValue.empty()) headers_.emplace_back(headerName, headerValue);
        return Variant{};
    }

    std::optional<Variant> Send(std::span<const Variant> args) {
        if (!opened_) return std::nullopt;
        ByteSet body;
        // No argument or Empty sends no body, and bytes go as they are. Anything else is converted
        // to text and sent in the ANSI code page, so the number 42 goes as the two bytes "42".
        if (!args.empty()) {
            if (const auto* bytes = std::get_if<ByteSet>(&args[0])) {
                body = *bytes;
            } else if (!std::holds_alternative<std::monostate>(args[0])) {
                const auto text = StringArg(args, 0);
                if (!text) return std::nullopt;
                body = ToBytes(Text(Narrow(*text)));
            }
        }
        net::TransferRequest request;
        request.url = url_;
        request.method = method_;
        for (const auto& [name, value] : headers_) request.headers.push_back(name + ": " + value);
        request.body = std::move(body);
        request.followRedirects = followRedirects_;
        // Each of the two flags turns off one check; the other known flags are stored but change
        // nothing here.
        request.verifyPeer = !(ignoreFlags_ & kIgnoreUnknownCa);
        request.verifyHost = !(ignoreFlags_ & kIgnoreCnInvalid);
        request.proxy = proxy_;
        if (proxyUser_) std::tie(request.proxyUser, request.proxyPassword) = *proxyUser_;
        if (serverUser_) std::tie(request.serverUser, request.serverPassword) = *serverUser_;
        request.userAgent = kUserAgent;
        // The same jar goes with every Send of this object.
        request.cookies = cookies_;
        request.connectTimeout = connectTimeout_;
        request.stallTimeout = stallTimeout_;
        request.stop = abort_.get_token();

        // Cleared first, so a failed Send leaves no earlier answer readable.
        response_.reset();
        net::Transfer transfer(std::move(request));
        // A failure to send, or to receive the response head, yields nullopt with no response
        // kept.
        if (!transfer.Send() || !transfer.ReceiveResponse()) return std::nullopt;
        Response response;
        response.body = transfer.TakeRest();
        // A body that broke off is an error of Send, not a shorter page.
        if (transfer.Failed()) return std::nullopt;
        response.status = transfer.StatusCode();
        response.reason = transfer.Reason();
        const std::string& headers = transfer.ResponseHeaders();
        // The status line is dropped: "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" keeps "A: b\r\n\r\n". With
        // no line break at all, the headers are empty.
        const auto firstLineEnd = headers.find("\r\n");
        response.headers =
            firstLineEnd == std::string::npos ? "" : headers.substr(firstLineEnd + 2);
        response_ = std::move(response);
        return Variant{};
    }

    std::optional<Variant> Option(InvokeKind kind, std::span<const Variant> args) {
        const auto number = NumberArg(args, 0);
        if (!number) return std::nullopt;
        if (kind == InvokeKind::PropertyGet) {
            // Flags read back as a number and redirects as a boolean; any other option number
            // fails.
            if (*number == kOptionSslErrorIgnoreFlags) return Variant{double(ignoreFlags_)};
            if (*number == kOptionEnableRedirects) return Variant{followRedirects_};
            return std::nullopt;
        }
        // A method call of Option is refused.
        if (kind != InvokeKind::PropertyPut) return std::nullopt;
        if (*number == kOptionSslErrorIgnoreFlags) {
            const auto flags = NumberArg(args, 1);
            // Flags must lie in 0..0xFFFF with no bit outside kKnownIgnoreFlags. A fraction is cut
            // off by the cast, so 256.7 stores 256.
            if (!flags || *flags < 0 || *flags > 0xFFFF ||
                (static_cast<std::uint32_t>(*flags) & ~kKnownIgnoreFlags)) {
                return std::nullopt;
            }
            ignoreFlags_ = static_cast<std::uint32_t>(*flags);
            return Variant{};
        }
        if (*number == kOptionEnableRedirects) {
            const auto enable = BoolArg(args, 1);
            if (!enable) return std::nullopt;
            followRedirects_ = *enable;
            return Variant{};
        }
        return std::nullopt;
    }

    // Settings that last for the object's life.
    milliseconds connectTimeout_{60000};
    // Connecting may take 60 s and a transfer may stall for 30 s until SetTimeouts changes them; 0
    // means no limit.
    milliseconds stallTimeout_{30000};
    std::string proxy_;
    std::uint32_t ignoreFlags_ = 0;
    bool followRedirects_ = true;
    // One jar per object, kept across Open calls.
    std::shared_ptr<net::CookieJar> cookies_ = net::CookieJar::Create();

    // The request being prepared since Open.
    bool opened_ = false;
    std::string method_;
    std::string url_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::pair<std::string, std::string>> serverUser_;
    std::optional<std::pair<std::string, std::string>> proxyUser_;

    std::optional<Response> response_;  // the last Send's answer
    std::stop_source abort_;            // once aborted, every transfer of this object fails
};

}  // namespace

void RegisterHttpRequestComponent() {
    // Each creation makes a new object with its own settings, cookies and stop source.
    RegisterComponent("WinHttp.WinHttpRequest.5.1", [] { return std::make_shared<HttpRequest>(); });
}

}  // namespace com
