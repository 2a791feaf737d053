/*
 * Tells whether text is an IPv4 or IPv6 address literal by having inet_pton parse a NUL-terminated
 * copy of it.
 */
#include "platform/net/IpLiteral.h"

#include <string>

#include <arpa/inet.h>

namespace net {

bool IsIpv4Literal(std::string_view text) {
    in_addr address;
    return ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

bool IsIpv6Literal(std::string_view text) {
    in6_addr address;
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

}  // namespace net
