/*
 * Turns a folder request into a directory path. The request is either a shell folder number given
 * directly or a type from 1 to 13 looked up in kCsidlOfType. FolderOf maps that number to a
 * files::KnownFolder, whose path comes back ending in a slash. SpecialFolder returns the same path
 * converted from UTF-8 to GBK, and numbers without a counterpart give an empty path.
 */
#include "imaging/SpecialFolder.h"

#include <optional>

#include "platform/codepage/CodePage.h"
#include "platform/files/KnownFolders.h"

namespace imaging {
namespace {

// The shell's folder numbers that have a counterpart here.
enum Csidl : int {
    kPrograms = 2,
    kPersonal = 5,
    kFavorites = 6,
    kStartup = 7,
    kStartMenu = 11,
    kDesktopDirectory = 16,
    kFonts = 20,
    kAppData = 26,
    kInternetCache = 32,
    kCommonAppData = 35,
    kWindows = 36,
    kSystem = 37,
};

constexpr int kTemporaryType = 11;
// Entry type - 1 holds the folder number for that type. Type 11 is answered before the lookup, so
// its -1 is never read. Types 2, 9 and 10 map to kFavorites, kWindows and kSystem, which FolderOf
// has no case for, so they give an empty path.
constexpr int kCsidlOfType[] = {kPersonal, kFavorites,     kDesktopDirectory, kFonts,   kStartMenu,
                                kPrograms, kStartup,       kAppData,          kWindows, kSystem,
                                -1,        kInternetCache, kCommonAppData};

// The folder a shell folder number stands for here; nullopt for those without a counterpart.
std::optional<files::KnownFolder> FolderOf(int csidl) {
    switch (csidl) {
        case kPersonal:
            return files::KnownFolder::Documents;
        case kDesktopDirectory:
            return files::KnownFolder::Desktop;
        case kFonts:
            return files::KnownFolder::Fonts;
        case kStartMenu:
        case kPrograms:
            return files::KnownFolder::Applications;
        case kStartup:
            return files::KnownFolder::Autostart;
        case kAppData:
            return files::KnownFolder::AppData;
        case kInternetCache:
            return files::KnownFolder::Cache;
        case kCommonAppData:
            return files::KnownFolder::SharedData;
        default:
            return std::nullopt;
    }
}

// Appends '/' only to a non-empty path that lacks one, so an empty path stays empty.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::string SpecialFolderUtf8(const SpecialFolderArgs& args) {
    int csidl = 0;
    if (args.csidl) {
        csidl = *args.csidl;
    } else {
        // Any type outside 1..13 is treated as 3, which reads entry 2, kDesktopDirectory, and so
        // gives the desktop.
        const int type = (args.type < 1 || args.type > 13) ? 3 : args.type;
        if (type == kTemporaryType) {
            return WithSlash(files::KnownFolderPath(files::KnownFolder::Temporary));
        }
        csidl = kCsidlOfType[type - 1];
    }
    const std::optional<files::KnownFolder> folder = FolderOf(csidl);
    return folder ? WithSlash(files::KnownFolderPath(*folder)) : std::string();
}

Text SpecialFolder(const SpecialFolderArgs& args) {
    return codepage::GbkFromUtf8(SpecialFolderUtf8(args));
}

}  // namespace imaging
