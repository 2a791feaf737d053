#pragma once

#include <string_view>

namespace net {

// Whether `text` is an IPv4 address in dotted-decimal form ("192.0.2.1"), as a host name may
// hold one.
bool IsIpv4Literal(std::string_view text);

// Whether `text` is an IPv6 address in any of its textual forms ("::1", "2001:db8::7"), without
// the brackets an address wraps it in.
bool IsIpv6Literal(std::string_view text);

}  // namespace net
