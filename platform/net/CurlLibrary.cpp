/*
 * Runs libcurl's global initialisation once per process, whichever thread calls first.
 */
#include "platform/net/CurlLibrary.h"

#include <mutex>

#include <curl/curl.h>

namespace net {

void InitialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace net
