// The download record (backup/DownloadRecord.h) read from any bytes: the bytes are the
// record file of a fresh temporary folder; Load, Put and Save, then a second Load must read back
// exactly what was saved. The folder goes with everything in it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "backup/DownloadRecord.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFolder folder;
    const std::filesystem::path file = folder.path() / backup::kDownloadRecordName;
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fuzz::Fail("cannot write the record file");
    }

    std::string problem;
    backup::DownloadRecord record = backup::DownloadRecord::Load(folder.path(), &problem);
    if (!problem.empty()) {
        fuzz::Require(record.size() == 0, "a record set aside is not empty");
        fuzz::Require(!std::filesystem::exists(file), "a record set aside is still in place");
    }

    const backup::DownloadRecord::Entry entry{.shareId = "fuzz-share-id",
                                              .fileName = "fuzz 歌曲.m4a",
                                              .link = "https://media.example.invalid/a.m4a",
                                              .size = 1234};
    fuzz::Require(record.Put(entry), "a valid entry refused");
    fuzz::Require(!record.Put({.shareId = "x", .fileName = "../escape", .size = 1}),
                  "a file name outside the folder taken");
    std::error_code error;
    fuzz::Require(record.Save(&error), "Save failed");

    std::string again;
    const backup::DownloadRecord reread = backup::DownloadRecord::Load(folder.path(), &again);
    fuzz::Require(again.empty(), "a saved record does not load");
    fuzz::Require(reread.size() == record.size(), "a saved record reads back with other songs");
    fuzz::Require(reread.Find(entry.shareId) == entry, "the entry put does not read back");
    fuzz::Require(reread.OwnerOf(entry.fileName) == entry, "the file's owner does not read back");
    return 0;
}
