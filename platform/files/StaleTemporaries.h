#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace files {

// Removes from `folder` (not below) the temporary files writers left there when they died before
// renaming them into place (a crash, a kill, a forced exit): names made of one of `prefixes` and
// the six letters or digits mkstemp (and PartialFile::Create) put after it, that are regular
// files of this user with no other name, last written more than `age` ago. A writer writes its
// temporary from making it to renaming it without long pauses, so `age` (far longer than any such
// pause) tells one no live writer holds. Nothing else is touched: other names, links (never
// followed), folders, other users' files, files with a second name. Returns how many went; errors
// are ignored (what cannot be removed stays).
int RemoveStaleTemporaries(const std::filesystem::path& folder,
                           const std::vector<std::string_view>& prefixes, std::chrono::seconds age);

}  // namespace files
