#pragma once

#include <string_view>

namespace backup {

// The karaoke service's web host the program talks to when no setting names one ("host" or
// "host:port"), fixed at build time through the CMake cache variable KARAOKE_SERVICE_HOST.
std::string_view DefaultServiceHost();

}  // namespace backup
