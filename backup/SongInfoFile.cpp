/*
 * Builds the JSON info file kept beside a song. SongInfoFileName names it after the song file,
 * DigestSongFile adds the song's size and SHA-256, SongInfoJson renders it, and PutSongInfo writes
 * it in one step. MayPutSongInfo is the check made before writing, so a file at the name that is
 * not this program's info file for the same song is left alone.
 */
#include "backup/SongInfoFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "platform/files/FileDigest.h"
#include "platform/files/FileNameLimit.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PutFile.h"
#include "text/core/Utf8.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSongSuffix = ".m4a";
constexpr std::string_view kInfoSuffix = ".info.json";
// An info file of this program's is a few kilobytes; anything much larger is not one.
constexpr qint64 kMaxOwnInfoBytes = 1 << 20;

QString Q(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

std::string SongInfoFileName(std::string_view songFile) {
    std::string_view stem = songFile;
    // Only a trailing ".m4a" is dropped: "abc1.m4a" gives "abc1.info.json", while "abc1.mp3" gives
    // "abc1.mp3.info.json".
    if (stem.ends_with(kSongSuffix)) stem.remove_suffix(kSongSuffix.size());
    // A song's name of the full 255 bytes leaves no room for the longer suffix: its end gives way.
    stem = text::Utf8Prefix(stem, files::kMaxFileNameBytes - kInfoSuffix.size());
    return std::string(stem) + std::string(kInfoSuffix);
}

std::string SongInfoJson(const SongInfo& info) {
    QJsonObject object;
    object.insert("uid", Q(info.uid));
    object.insert("nickname", Q(info.nickname));
    object.insert("title", Q(info.title));
    object.insert("shareid", Q(info.shareId));
    object.insert("posted", info.posted ? QJsonValue(static_cast<qint64>(*info.posted))
                                        : QJsonValue(QJsonValue::Null));
    object.insert("play_page", Q(info.playPage));
    object.insert("media_url", Q(info.mediaUrl));
    object.insert("file", Q(info.file));
    object.insert("size", static_cast<qint64>(info.size));
    object.insert("sha256", Q(info.sha256));
    object.insert("downloaded", Q(info.downloaded));
    // Compact output has no newline after the closing brace, so the last byte of head is that '}'.
    const QByteArray head = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The feed's element goes in as its own text: a JSON object of Qt's would sort its members.
    std::string json(head.constData(), static_cast<std::size_t>(head.size()) - 1);  // without '}'
    json += ",\"feed_item\":";
    // The feed's text is copied unparsed, and an empty one becomes null, ending the text as
    // ...,"feed_item":null}.
    json += info.feedItem.empty() ? std::string("null") : info.feedItem;
    json += "}\n";
    return json;
}

std::string InfoTimeNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

bool DigestSongFile(const fs::path& path, SongInfo* info, std::error_code* error) {
    const std::optional<files::FileStatus> status = files::StatusAt(path);
    std::optional<std::string> digest = files::FileSha256Hex(path, error);
    // info changes only when both the status and the hash were obtained, so on failure it keeps
    // its old size and sha256.
    if (!status || !digest) return false;
    info->size = status->size;
    info->sha256 = std::move(*digest);
    return true;
}

bool MayPutSongInfo(const fs::path& path, std::string_view songFile, bool replaceOwn) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A missing name may come back with the error set as well, so not_found is tested before the
    // error.
    if (status.type() == fs::file_type::not_found) return true;
    if (error) return false;
    // A link is never read through, and PutSongInfo replaces the link itself.
    if (fs::is_symlink(status)) return true;
    if (!replaceOwn || !fs::is_regular_file(status)) return false;
    QFile file(QString::fromStdString(path.string()));
    // QFile::size works on the unopened file, so an oversized file is refused before any of it is
    // read.
    if (file.size() > kMaxOwnInfoBytes || !file.open(QIODevice::ReadOnly)) return false;
    // Text that is not a JSON object yields an empty object, and its missing members fail the test
    // below.
    const QJsonObject own = QJsonDocument::fromJson(file.readAll()).object();
    return own.value("sha256").isString() && own.value("file").toString().toStdString() == songFile;
}

std::error_code PutSongInfo(const fs::path& path, std::string_view json) {
    return files::PutFile(path, json, {.link = files::LinkAtName::Replace});
}

}  // namespace backup
