#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What the fuzz targets share: cutting one input into fields, a fresh folder per input, a check
// that a step's time stays linear in its input, and a way to report a broken promise. Nothing
// here keeps state from one input to the next.
namespace fuzz {

// Ends the run with `what` on standard error: libFuzzer keeps the input as a crash, the replay
// test fails. For results that break the contract written at the function's declaration.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool condition, const char* what) {
    if (!condition) Fail(what);
}

inline std::string_view AsView(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input's fields, separated by the byte 0x1E (the ASCII record separator), so that seeds stay
// readable. Always `count` fields: missing ones are empty and the last takes the rest, separators
// included.
inline std::vector<std::string_view> Fields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const std::size_t end = input.find('\x1e');
        if (end == std::string_view::npos) break;
        fields.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    fields.push_back(input);
    fields.resize(count);
    return fields;
}

// The first byte of a field as a number, 0 for an empty field.
inline int Number(std::string_view field) {
    return field.empty() ? 0 : static_cast<unsigned char>(field.front());
}

// Whether `bytes` is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
inline bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A folder made for one input and removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "karaoke-fuzz-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) Fail("no temporary folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (std::filesystem::exists(path_, ignored)) Fail("temporary folder left behind");
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs `step` and fails when it took more processor time (of this thread) than a generous linear
// bound on `inputBytes`: 20 ms plus 1 µs a byte, some twenty times what a linear conversion costs
// under the sanitizers. A step whose cost grows with the square of its input passes that bound
// from a few kilobytes on (the corpora hold inputs of 64 KiB for that). Processor time, not wall
// time, so that a busy machine does not make a slow step of a fast one; and a step over the bound
// is timed up to twice more, failing only when every timing is over, since a page fault storm, a
// signal handler or the sanitizer's allocator emptying its quarantine inside the step (seen after
// half a million inputs, at 1.5 GB) can still charge tens of milliseconds to one run.
template <typename Step>
void WithinLinearTime(const char* what, std::size_t inputBytes, Step&& step) {
    const auto seconds = [&] {
        timespec start{};
        timespec end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        step();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        return static_cast<double>(end.tv_sec - start.tv_sec) +
               static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    };
    const double bound = 0.020 + 1e-6 * static_cast<double>(inputBytes);
    if (seconds() <= bound || seconds() <= bound) return;
    const double again = seconds();
    if (again <= bound) return;
    std::fprintf(stderr, "fuzz target: %s took %.3f s for %zu bytes (bound %.3f s)\n", what, again,
                 inputBytes, bound);
    Fail("time not linear in the input");
}

}  // namespace fuzz
