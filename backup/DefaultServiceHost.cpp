#include "backup/DefaultServiceHost.h"

namespace app {

std::string_view DefaultServiceHost() { return KARAOKE_SERVICE_HOST; }

}  // namespace app
