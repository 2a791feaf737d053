// The settings file's edit (backup/settings/IniText.h) on any bytes, the file being the user's:
// a file the program reads is edited into one it still reads, with as many lines not understood,
// in which QSettings reads the saved value back exactly (unless the file spelled the key in
// another way QSettings reads too) and every other key as before; editing again with the same
// value changes nothing. What the program gives QSettings of both files is read through real
// QSettings in a fresh temporary folder. Input: two fields separated by 0x1E
// (FuzzSupport.h): the value and the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "backup/settings/IniText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr const char* kKey = "last_uid";

std::unique_ptr<QSettings> Written(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << settings::ReadIniText(bytes).readable;
    return std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> fields = fuzz::Fields(fuzz::AsView(data, size), 2);
    const std::string_view value = fields[0];
    const std::string before(fields[1]);
    // The program saves UTF-8 values without zero bytes into files it accepts.
    const settings::IniReading reading = settings::ReadIniText(before);
    if (!fuzz::IsUtf8(value) || value.find('\0') != std::string_view::npos || reading.fault) {
        return 0;
    }
    const std::string after = settings::WithIniValue(before, kKey, value);
    const settings::IniReading edited = settings::ReadIniText(after);
    fuzz::Require(!edited.fault, "a file the program reads edited into one it does not");
    fuzz::Require(edited.lineFaults.size() == reading.lineFaults.size(),
                  "the edit made or mended a line not understood");
    fuzz::Require(settings::WithIniValue(after, kKey, value) == after,
                  "saving the same value again changed the file");

    const fuzz::ScratchFolder folder;
    const auto old = Written(folder.path() / "before.conf", before);
    const auto now = Written(folder.path() / "after.conf", after);
    fuzz::Require(old->status() == QSettings::NoError && now->status() == QSettings::NoError,
                  "QSettings refused what the program gave it");
    const QVariant saved = now->value(QString::fromLatin1(kKey));
    // Compared as UTF-8: QString::fromUtf8 would drop a U+FEFF at the value's start.
    const bool readBack =
        saved.typeId() == QMetaType::QString && saved.toString().toStdString() == value;
    // The edit knows the key's plain spellings; where the file spells it otherwise too
    // ("last%5fuid"), such a line may hide the edited one, and the save checks the new file with
    // QSettings before it takes the old one's place.
    if (!readBack) {
        fuzz::Require(old->contains(QString::fromLatin1(kKey)),
                      "QSettings reads another value than the one added");
        return 0;
    }
    QStringList keys = old->allKeys();
    if (!keys.contains(QString::fromLatin1(kKey))) keys.append(QString::fromLatin1(kKey));
    keys.sort();
    QStringList keysNow = now->allKeys();
    keysNow.sort();
    fuzz::Require(keys == keysNow, "the edit added or lost a key");
    for (const QString& key : old->allKeys()) {
        // QSettings asks for "/last_uid" as for "last_uid": slashes at the ends and doubled ones
        // do not count when a key is looked up.
        if (key.split(u'/', Qt::SkipEmptyParts).join(u'/') != QString::fromLatin1(kKey)) {
            fuzz::Require(old->value(key) == now->value(key), "the edit changed another key");
        }
    }
    return 0;
}
