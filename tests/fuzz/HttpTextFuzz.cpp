// The header, cookie and address helpers of the request routines (http/) and the transport's
// checks (platform/net) on any texts. Input: three fields separated by 0x1E (FuzzSupport.h), a
// header block or address, a name or marker, and a second text (received cookies, a right-hand
// marker).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/Base64.h"
#include "http/CookieText.h"
#include "http/HeaderText.h"
#include "http/WinHttpApiRequest.h"
#include "http/WinInetUrl.h"
#include "platform/net/RetryAfter.h"
#include "platform/net/Transfer.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/core/TextOps.h"

namespace {

// True when any byte of the text is an ASCII capital from 'A' to 'Z'; other bytes, high ones
// included, never count.
bool HasUpperAscii(const Text& text) {
    for (char c : text.view()) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

// Besides the size bounds, these calls only need to run without a sanitizer report; `start` is 0
// to 7 here, and its negative is tried too.
void CheckHeaderText(const Text& block, const Text& name, const Text& other, int start) {
    // (Joining and splitting again is no identity: a line that ends in a lead byte takes the
    // "\r" of the next separator as its trail byte, as every search over texts steps.)
    fuzz::Require(http::NormalizeHeaderBlock(block).size() <= block.size(),
                  "NormalizeHeaderBlock grew the block");
    for (const Text& line : text::Split(block, Text("\r\n"))) {
        const Text lineName = http::HeaderName(line);
        const Text value = http::HeaderValue(line);
        // Name and value together must leave at least one byte of the line unused, unless the line
        // is empty or neither name nor value was found.
        fuzz::Require(lineName.size() + value.size() < line.size() || line.empty() ||
                          (lineName.empty() && value.empty()),
                      "a line's name and value are longer than the line");
        // The result is not checked; the call runs only for what the sanitizers find.
        http::CapitalizeFirst(line);
    }
    http::HeaderLineValue(block, name);
    const Text left = http::TextLeftOf(block, name, start);
    fuzz::Require(left.size() <= block.size(), "TextLeftOf is longer than the text");
    const Text between = http::TextBetween(block, name, other, start);
    fuzz::Require(between.size() <= block.size(), "TextBetween is longer than the text");
    // Negative starts from -7 to 0, with case ignored; only reading out of bounds is checked.
    http::TextLeftOf(block, name, -start, text::Case::Ignore);
    http::TextBetween(block, name, other, -start, text::Case::Ignore);
}

// Here the header block doubles as the cookies already sent, and the third field as the cookies
// newly received.
void CheckCookieText(const Text& block, const Text& received) {
    http::CollectResponseCookies(block);
    Text sent = block;
    Text newer = received;
    // MergeCookies writes its result into `sent` as well as returning it, so the two must match.
    const Text merged = http::MergeCookies(&sent, &newer);
    fuzz::Require(merged == sent, "MergeCookies did not store what it returned");
    const std::vector<Text> items = text::Split(merged, Text(";"));
    for (const Text& item : items) {
        const Text name = http::CookieName(item);
        fuzz::Require(name.size() <= item.size(), "a cookie name longer than its item");
    }
    if (!items.empty()) {
        fuzz::Require(http::HasCookieNamed(items, http::CookieName(items.front())),
                      "the first item's own name is not found");
        // FindItem counts positions from 1, so the first item must be found at 1, not 0.
        fuzz::Require(http::FindItem(items, items.front()) == 1,
                      "the first item is not found first");
    }
    // Removing duplicates can only drop items, so the text never grows.
    fuzz::Require(http::RemoveDuplicateItems(block, Text("; ")).size() <= block.size(),
                  "RemoveDuplicateItems grew the text");
}

// The header block is also read as an address; the path must start with '/' whatever the input,
// even an empty one.
void CheckAddress(const Text& address) {
    const Text host = http::UrlHost(address);
    fuzz::Require(!HasUpperAscii(host), "UrlHost kept an upper-case letter");
    http::UrlHost(address, true);
    const int port = http::UrlPort(address);
    fuzz::Require(port >= 0, "UrlPort below zero");
    const Text path = http::UrlPath(address);
    fuzz::Require(!path.empty() && path.view().front() == '/', "UrlPath without its slash");
}

// These checks take the raw field bytes, before any conversion to Text.
void CheckTransportChecks(std::string_view bytes, std::string_view name) {
    if (net::IsHostName(bytes)) {
        // Bytes starting with '[' are exempt from the separator rule.
        fuzz::Require(
            bytes.find_first_of("/?#@ :\r\n") == std::string_view::npos || bytes.front() == '[',
            "IsHostName took a separator");
    }
    net::IsHeaderName(bytes);
    if (net::IsHeaderValue(bytes)) {
        fuzz::Require(bytes.find_first_of("\r\n") == std::string_view::npos,
                      "IsHeaderValue took a line break");
    }
    net::IsProxyAddress(bytes);
    const std::string escaped = net::EscapeHighBytes(bytes);
    std::size_t high = 0;
    for (char c : bytes) high += static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
    // Each byte of 0x80 or above grows by two bytes, so a 5-byte input holding two such bytes
    // escapes to 9 bytes.
    fuzz::Require(escaped.size() == bytes.size() + 2 * high, "EscapeHighBytes of the wrong size");
    for (char c : escaped) {
        fuzz::Require(static_cast<unsigned char>(c) < 0x80, "EscapeHighBytes left a high byte");
    }
    // A fixed clock makes the delay depend only on the input, so a crash replays the same way.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    if (const auto delay = net::RetryAfterDelay(bytes, now)) {
        fuzz::Require(delay->count() >= 0, "RetryAfterDelay below zero");
    }
    net::HeaderValue(bytes, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> fields = fuzz::Fields(fuzz::AsView(data, size), 3);
    const Text block(fields[0]);
    const Text name(fields[1]);
    const Text other(fields[2]);
    // The start comes from the third field's first byte, so a byte of 65 gives 1.
    const int start = fuzz::Number(fields[2]) % 8;
    CheckHeaderText(block, name, other, start);
    CheckCookieText(block, other);
    CheckAddress(block);
    CheckTransportChecks(fields[0], fields[1]);
    // The whole input is encoded, separators included, so 5 bytes give (5 + 2) / 3 * 4 = 8
    // characters and an empty input gives none.
    const Text encoded = http::Base64Encode(ByteSet(data, data + size));
    fuzz::Require(encoded.size() == (size + 2) / 3 * 4, "Base64Encode of the wrong size");
    return 0;
}
