/*
 * Forwards to files::PutFile with links at the name followed and 0600 for a file made new; accept
 * passes through unchanged.
 */
#include "platform/files/ReplaceFile.h"

#include "platform/files/PutFile.h"

namespace settings {

std::error_code ReplaceFile(const std::filesystem::path& file, std::string_view bytes,
                            const std::function<bool(const std::filesystem::path&)>& accept) {
    return files::PutFile(file, bytes, {.link = files::LinkAtName::Follow, .newMode = 0600},
                          accept);
}

}  // namespace settings
