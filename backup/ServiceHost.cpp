/*
 * Gives the service's host name, set at build time by the KARAOKE_SERVICE_HOST macro.
 */
#include "backup/ServiceHost.h"

namespace app {

std::string_view ServiceHost() { return KARAOKE_SERVICE_HOST; }

}  // namespace app
