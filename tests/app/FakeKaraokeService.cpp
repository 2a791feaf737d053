/*
 * Serves a loopback HTTPS imitation of the karaoke site, built from users the tests add: a JSONP
 * homepage feed in pages of ten, play pages that embed a media link, PNG avatars and media files.
 * Every request first passes a pre-routing hook that records its client address and port. Each
 * route then sleeps for the set answer delay and logs the request under mutex_. Misbehave then
 * gets a chance to replace the answer with a configured fault. Users, faults, counters and ended_
 * are shared with the server's request threads behind mutex_. The destructor sets ended_ and wakes
 * ending_, so stalled or dripping answers give up before the server stops.
 */
#include "tests/app/FakeKaraokeService.h"

#include <cstdio>
#include <thread>

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace fake {
namespace {

// Songs per feed page; page p covers songs (p - 1) * 10 through p * 10 - 1.
constexpr int kSongsPerPage = 10;

// A GBK text as a JSON string body: quotes, backslashes and control bytes escaped.
std::string JsonEscape(const Text& text) {
    std::string out;
    for (char c : text.view()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Form-style percent-encoding as the feed carries its strings: a space is "+".
std::string PercentEncode(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Unreserved characters pass as they are; '+' and every other byte are written as %XX,
        // e.g. GBK byte 0xB5 as "%B5".
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
            (byte >= 'A' && byte <= 'Z') || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out += escape;
        }
    }
    return out;
}

// JSON-escaped first, then percent-encoded, then quoted. For example, a"b becomes a\"b and then
// "a%5C%22b".
std::string FeedString(const Text& text) { return "\"" + PercentEncode(JsonEscape(text)) + "\""; }

std::string FormatCount(double count) {
    char number[64];
    // %.17g gives a double enough digits to round-trip and writes a whole count like 25 as "25",
    // with no decimal point.
    std::snprintf(number, sizeof number, "%.17g", count);
    return number;
}

// The CRC-32 of gzip's trailer (the reflected polynomial 0xEDB88320), bit by bit: the bodies
// are small.
std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is xored in only on a set bit.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `bytes` as a gzip member (RFC 1952). Qt's qCompress makes a zlib stream behind a four-byte
// length; its deflate data, between the two-byte zlib header and the Adler-32, is what gzip
// wraps.
std::string Gzip(const std::string& bytes) {
    const QByteArray zlib = qCompress(reinterpret_cast<const uchar*>(bytes.data()),
                                      static_cast<qsizetype>(bytes.size()));
    // Skips qCompress's four-byte length and two-byte zlib header (six bytes) and drops the
    // four-byte Adler-32 at the end, ten bytes in all.
    const std::string deflated(zlib.constData() + 6, static_cast<std::size_t>(zlib.size()) - 10);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflated;
    // The trailer holds the CRC-32 and then the input size, each written least significant byte
    // first.
    const auto little = [&out](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    little(Crc32(bytes));
    little(static_cast<std::uint32_t>(bytes.size()));
    return out;
}

// Resets the loopback connection between the service's port `serverPort` and the client port
// `clientPort` of this process: connecting a TCP socket to AF_UNSPEC aborts it with a RST and
// leaves the descriptor open for the server to close as usual.
void ResetConnection(int serverPort, int clientPort) {
    // Scans this process's own descriptors, because the server and the client under test run in
    // one process.
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors) return;
    const auto portOf = [](int fd, bool peer) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                             : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // Yields -1 for a failed lookup or a non-IPv4 socket, so such descriptors never match a
        // port.
        return got == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
    };
    while (const dirent* entry = ::readdir(descriptors)) {
        const int fd = std::atoi(entry->d_name);
        // Entries "." and ".." parse as 0 and, like descriptors 0 to 2, are skipped. The server
        // side is the socket whose local port is the service's and whose peer is the client port;
        // only the first match is reset.
        if (fd <= 2 || portOf(fd, false) != serverPort || portOf(fd, true) != clientPort) continue;
        sockaddr none{};
        none.sa_family = AF_UNSPEC;
        ::connect(fd, &none, sizeof none);
        break;
    }
    ::closedir(descriptors);
}

}  // namespace

std::string AvatarPng() {
    // A 64 by 64 gradient: red grows with x and green with y by 4 per pixel, so x = 63 gives 252,
    // within 0..255.
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor(x * 4, y * 4, 160));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toStdString();
}

// A byte that depends only on its offset, so a test can check any sampled position of a generated
// body without storing the body.
char GeneratedByte(std::uint64_t offset) { return static_cast<char>((offset * 131 + 7) % 251); }

Service::Service(const std::string& certificateName)
    : certificate_(
          {.commonName = certificateName,
           .addresses = certificateName == "127.0.0.1" ? std::vector<std::string>{certificateName}
                                                       : std::vector<std::string>{},
           .hostNames = certificateName == "127.0.0.1" ? std::vector<std::string>{}
                                                       : std::vector<std::string>{certificateName},
           .issuer = &authority_}),
      server_(testsupport::HttpServer::Secure(certificate_)) {
    httplib::Server& routes = server_->routes();
    // Answers leave at once, as from a real server, instead of waiting for the client's ACK.
    routes.set_tcp_nodelay(true);
    // A connection carries as many requests as its client sends, as on a real server (nginx
    // allows 1000), not cpp-httplib's 5, so how many connections a client opens shows.
    routes.set_keep_alive_max_count(1000);
    // Records each client as address:port and returns Unhandled so the routes below still answer;
    // Connections counts the distinct entries.
    routes.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        clients_.insert(request.remote_addr + ":" + std::to_string(request.remote_port));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    routes.Get("/cgi/fcgi-bin/kg_ugc_get_homepage",
               [this](const httplib::Request& request, httplib::Response& response) {
                   Delay();
                   const std::string uid = request.get_param_value("share_uid");
                   const std::string start = request.get_param_value("start");
                   {
                       std::lock_guard lock(mutex_);
                       // Feed requests are logged as "start/uid", e.g. "2/0000000000000a25" for
                       // page 2; FeedRequestsSince reads this list.
                       feedRequests_.push_back(start + "/" + uid);
                       // A change queued by ChangeUserAtPage replaces the user when that page is
                       // requested, once, and is then removed.
                       const auto change = changesAtPage_.find({uid, std::atoi(start.c_str())});
                       if (change != changesAtPage_.end()) {
                           users_[uid] = std::move(change->second);
                           changesAtPage_.erase(change);
                       }
                   }
                   // Built after the lock is released, because FeedPage locks mutex_ itself.
                   const std::string page = FeedPage(uid, std::atoi(start.c_str()));
                   if (Misbehave("feed/" + uid + "/" + start, request, page, response)) return;
                   response.set_content(page, "application/javascript");
               });
    routes.Get("/play", [this](const httplib::Request& request, httplib::Response& response) {
        Delay();
        const std::string shareId = request.get_param_value("s");
        {
            std::lock_guard lock(mutex_);
            playRequests_.push_back(shareId);
        }
        const std::optional<std::string> page = PlayPageOf(shareId);
        // An unknown share id reaches Misbehave with an empty body; without a fault for it, the
        // 404 below applies.
        if (Misbehave("play/" + shareId, request, page.value_or(""), response)) return;
        if (!page) {
            response.status = 404;
            return;
        }
        response.set_content(*page, "text/html; charset=utf-8");
    });
    // The PNG is made once, when the route is set up, and captured by the handler.
    routes.Get(R"(/avatar/(\w+)\.png)", [this, png = AvatarPng()](const httplib::Request& request,
                                                                  httplib::Response& response) {
        Delay();
        if (Misbehave("avatar/" + std::string(request.matches[1]), request, png, response)) {
            return;
        }
        response.set_content(png, "image/png");
    });
    routes.Get(R"(/media/(\w+)\.m4a)", [this](const httplib::Request& request,
                                              httplib::Response& response) {
        Delay();
        const std::string shareId = request.matches[1];
        std::string whole;
        {
            std::lock_guard lock(mutex_);
            ++mediaRequests_;
            mediaRanges_.push_back(request.get_header_value("Range"));
            for (const auto& [uid, user] : users_) {
                for (const Song& song : user.songs) {
                    if (song.shareId != shareId) continue;
                    whole = song.media;
                    if (!song.etag.empty()) response.set_header("ETag", song.etag);
                }
            }
        }
        if (Misbehave("media/" + shareId, request, whole, response)) return;
        std::lock_guard lock(mutex_);
        for (const auto& [uid, user] : users_) {
            for (const Song& song : user.songs) {
                if (song.shareId != shareId) continue;
                const std::string type = song.contentType.empty() ? "audio/mp4" : song.contentType;
                // A generated song is streamed by a content provider with a declared length, in
                // pieces of at most 64 KiB.
                if (song.generatedMediaBytes > 0) {
                    response.set_content_provider(
                        song.generatedMediaBytes, type,
                        [this, stall = song.stall](std::size_t offset, std::size_t length,
                                                   httplib::DataSink& sink) {
                            // A stalling song sends its first piece, then holds every later one
                            // until the service ends, and then aborts the answer.
                            if (stall && offset > 0) {
                                std::unique_lock lock(mutex_);
                                ending_.wait(lock, [this] { return ended_; });
                                return false;
                            }
                            std::string piece(std::min<std::size_t>(length, 64 * 1024), '\0');
                            for (std::size_t i = 0; i < piece.size(); ++i) {
                                piece[i] = GeneratedByte(offset + i);
                            }
                            return sink.write(piece.data(), piece.size());
                        });
                    return;
                }
                // A song with empty media and no generated size falls through to the 404.
                if (song.media.empty()) break;
                response.set_content(song.media, type);
                return;
            }
        }
        response.status = 404;
        response.set_content("no such song", "text/plain");
    });
    server_->Start();
    port_ = server_->port();
}

Service::~Service() {
    {
        // ended_ is set and waiters are woken before the server is reset, so providers blocked on
        // ending_ return and the server can stop.
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ending_.notify_all();
    server_.reset();
}

std::string Service::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Service::MediaAddress(const std::string& shareId) const {
    return "https://" + Host() + "/media/" + shareId + ".m4a";
}

void Service::AddUser(const std::string& uid, User user) {
    std::lock_guard lock(mutex_);
    users_[uid] = std::move(user);
}

void Service::ChangeUserAtPage(const std::string& uid, int page, User user) {
    std::lock_guard lock(mutex_);
    // A later change for the same UID and page replaces the earlier one.
    changesAtPage_.insert_or_assign({uid, page}, std::move(user));
}

void Service::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

std::vector<std::string> Service::FeedRequests() const {
    std::lock_guard lock(mutex_);
    return feedRequests_;
}

std::vector<std::string> Service::PlayRequests() const {
    std::lock_guard lock(mutex_);
    return playRequests_;
}

int Service::MediaRequests() const {
    std::lock_guard lock(mutex_);
    return mediaRequests_;
}

std::vector<std::string> Service::MediaRanges() const {
    std::lock_guard lock(mutex_);
    return mediaRanges_;
}

void Service::SetFault(const std::string& resource, Fault fault) {
    std::lock_guard lock(mutex_);
    // Setting a fault starts its answer count again at zero.
    faults_[resource] = FaultState{.fault = std::move(fault)};
}

int Service::Connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(clients_.size());
}

int Service::Answers(const std::string& resource) const {
    std::lock_guard lock(mutex_);
    const auto found = faults_.find(resource);
    return found == faults_.end() ? 0 : found->second.answers;
}

bool Service::Misbehave(const std::string& resource, const httplib::Request& request,
                        const std::string& body, httplib::Response& response) {
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        const auto found = faults_.find(resource);
        if (found == faults_.end()) return false;
        FaultState& state = found->second;
        // answers counts every request for the resource, faulty or not. A negative failures
        // misbehaves forever; otherwise only the first `failures` answers misbehave, e.g. with
        // failures = 1 the second request is answered normally.
        const int answer = state.answers++;
        if (state.fault.failures >= 0 && answer >= state.fault.failures) return false;
        fault = state.fault;
    }
    // The first kind of fault that is set wins, in this order: body, invalid bytes, oversized
    // body, gzip, redirect, drip, stall or reset, cut, and last a bare status.
    if (fault.body) {
        response.set_content(*fault.body, "text/html");
    } else if (fault.invalidBytes) {
        // One MiB of 0xFF bytes under an HTML type.
        response.set_content(std::string(std::size_t{1} << 20, '\xFF'), "text/html");
    } else if (fault.oversizedBytes > 0) {
        response.set_chunked_content_provider(
            "text/html",
            [left = fault.oversizedBytes](std::size_t, httplib::DataSink& sink) mutable {
                static const std::string piece(64 * 1024, ' ');
                const auto length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
                if (!sink.write(piece.data(), length)) return false;
                left -= length;
                if (left == 0) sink.done();
                return true;
            });
    } else if (fault.gzip) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(Gzip(body), "application/octet-stream");
    } else if (fault.redirectLoop || !fault.redirectTo.empty()) {
        response.status = 302;
        // A redirect loop points back at the same target on this host, so every hop leads to
        // itself.
        response.set_header("Location", fault.redirectLoop ? "https://" + Host() + request.target
                                                           : fault.redirectTo);
    } else if (fault.drip) {
        response.set_chunked_content_provider(
            "text/html",
            [this, interval = fault.dripInterval](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                // One byte per interval until the service ends, which makes the provider give up.
                if (ending_.wait_for(lock, interval, [this] { return ended_; })) return false;
                lock.unlock();
                return sink.write("x", 1);
            });
    } else if (fault.stallAfterBytes >= 0 || fault.resetAfterBytes >= 0) {
        const bool stall = fault.stallAfterBytes >= 0;
        // cut is clamped to the body size; only the first `cut` bytes are ever sent, although the
        // declared length is the whole body.
        const auto cut = std::min<std::size_t>(
            static_cast<std::size_t>(stall ? fault.stallAfterBytes : fault.resetAfterBytes),
            body.size());
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [this, stall, piece = body.substr(0, cut), client = request.remote_port](
                std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0 && !piece.empty() && !sink.write(piece.data(), piece.size())) {
                    return false;
                }
                std::unique_lock lock(mutex_);
                if (!stall) {
                    // The bytes leave before the reset, so it comes in the middle of the body.
                    ending_.wait_for(lock, std::chrono::milliseconds(50),
                                     [this] { return ended_; });
                    lock.unlock();
                    // Aborts the connection from the server side while the client still expects
                    // the rest of the declared body.
                    ResetConnection(port_, client);
                    return false;
                }
                // A stall holds the connection without sending until the service ends or the
                // client goes away, checking every 50 ms.
                while (!ending_.wait_for(lock, std::chrono::milliseconds(50),
                                         [this] { return ended_; })) {
                    if (!sink.is_writable()) break;
                }
                return false;
            });
    } else if (fault.cutAfterBytes >= 0) {
        const auto cut =
            std::min<std::size_t>(static_cast<std::size_t>(fault.cutAfterBytes), body.size());
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [piece = body.substr(0, cut)](std::size_t offset, std::size_t,
                                                                    httplib::DataSink& sink) {
                                          // Sends only the first bytes and returns false, which
                                          // ends the answer short of its declared length.
                                          if (offset == 0 && !piece.empty())
                                              sink.write(piece.data(), piece.size());
                                          return false;
                                      });
    } else {
        // The plain fallback: the fault's status, with Retry-After when one is given.
        response.status = fault.status;
        if (!fault.retryAfter.empty()) response.set_header("Retry-After", fault.retryAfter);
        response.set_content("misbehaving on purpose", "text/plain");
    }
    return true;
}

std::optional<std::string> Service::PlayPageOf(const std::string& shareId) const {
    std::lock_guard lock(mutex_);
    for (const auto& [uid, user] : users_) {
        for (const Song& song : user.songs) {
            // A song listed without a share id is found by an empty s parameter, matching the
            // empty shareid the feed gives it.
            if ((song.listedWithoutShareId ? "" : song.shareId) != shareId) continue;
            if (song.play == PlayPage::Missing) return std::nullopt;
            // UpperCaseLink names the key PLAYURL, NoLink leaves the key out, and Missing gives no
            // page, which the route turns into a 404.
            const std::string key = song.play == PlayPage::UpperCaseLink ? "PLAYURL" : "playurl";
            // The link defaults to the song's own media address on this host.
            const std::string link = song.link.value_or(MediaAddress(song.shareId));
            std::string data = R"({"detail":{"ksong_mid":"003x","playurl_video":"",)";
            if (song.play != PlayPage::NoLink) data += "\"" + key + "\":\"" + link + "\",";
            data += R"("kg_nick":"x"}})";
            return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>song</title>"
                   "</head><body><div id=\"app\"></div><script>window.__DATA__ = " +
                   data + ";</script></body></html>";
        }
    }
    return std::nullopt;
}

void Service::Delay() const {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

std::string Service::FeedPage(const std::string& uid, int page) const {
    std::lock_guard lock(mutex_);
    std::string json;
    const auto found = users_.find(uid);
    // An unknown UID gets code 1000 with an empty data object.
    if (found == users_.end()) {
        json = R"({"code":1000,"msg":"user+not+found","data":{}})";
    } else {
        const User& user = found->second;
        json = R"({"code":0,"data":{"nickname":)" + FeedString(user.nickname) +
               R"(,"head_img_url":")" +
               (user.avatar ? "https://" + Host() + "/avatar/" + uid + ".png" : "") +
               R"(","ugc_total_count":)" +
               FormatCount(user.reportedCount.value_or(static_cast<double>(user.songs.size()))) +
               R"(,"ugclist":[)";
        // Pages count from 1; page 0 and pages past the end hold no songs.
        const int first = (page - 1) * kSongsPerPage;
        // For example, page 3 of the 25-song user covers songs 20 to 24, since first is 20 and the
        // loop stops at the list's end.
        for (int i = first;
             page >= 1 && i < first + kSongsPerPage && i < static_cast<int>(user.songs.size());
             ++i) {
            const Song& song = user.songs[i];
            if (i > first) json += ",";
            // rawTitles percent-encodes the title bytes without JSON escaping.
            const std::string title =
                user.rawTitles ? "\"" + PercentEncode(std::string(song.title.view())) + "\""
                               : FeedString(song.title);
            // feedMembers is appended percent-encoded right after the score.
            json += R"({"title":)" + title + R"(,"shareid":")" +
                    (song.listedWithoutShareId ? "" : song.shareId) + R"(","time":)" +
                    std::to_string(song.posted) + R"(,"score":0)" +
                    PercentEncode(song.feedMembers) + "}";
        }
        json += "]}}";
    }
    // The JSON is wrapped in a fixed JSONP callback.
    return "jsonp_callback_01(" + json + ")";
}

}  // namespace fake
