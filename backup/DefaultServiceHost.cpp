/*
 * Returns the host fixed at build time by the KARAOKE_SERVICE_HOST macro.
 */
#include "backup/DefaultServiceHost.h"

namespace backup {

std::string_view DefaultServiceHost() { return KARAOKE_SERVICE_HOST; }

}  // namespace backup
