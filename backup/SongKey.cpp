/*
 * Share id, else link, converted from GBK to UTF-8.
 */
#include "backup/SongKey.h"

#include "platform/codepage/CodePage.h"

namespace backup {

std::string SongKey(const SongRow& row) {
    return codepage::Utf8FromGbk(row.shareId.empty() ? row.link : row.shareId);
}

}  // namespace backup
