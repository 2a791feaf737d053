#include "platform/codepage/IconvConverter.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace codepage {

namespace {

// glibc loads a charset's conversion module when a descriptor needs it and unloads it soon after
// the last one closes, so conversions on several threads would load and unload it again and again.
// One descriptor per pair of names stays open for the life of the process (never closed on
// purpose), and each module is loaded once.
void KeepLoaded(const char* to, const char* from) {
    static std::mutex mutex;
    // Never destroyed, so the descriptors stay reachable until the process ends.
    static auto& kept = *new std::map<std::pair<std::string, std::string>, iconv_t>;
    const std::lock_guard lock(mutex);
    if (kept.contains({to, from})) return;
    const iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1))
        kept.emplace(std::pair<std::string, std::string>(to, from), cd);
}

}  // namespace

std::optional<IconvConverter> IconvConverter::Open(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    KeepLoaded(to, from);
    return IconvConverter(Descriptor(cd), to, from);
}

IconvConverter* IconvConverter::OfThisThread(const char* to, const char* from) {
    thread_local std::map<std::pair<std::string, std::string>, IconvConverter> open;
    auto found = open.find({to, from});
    if (found == open.end()) {
        std::optional<IconvConverter> opened = Open(to, from);
        // Not kept when it failed: a name iconv knows may fail for want of memory.
        if (!opened) return nullptr;
        found =
            open.emplace(std::pair<std::string, std::string>(to, from), *std::move(opened)).first;
    } else {
        iconv(found->second.cd_.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return &found->second;
}

std::size_t IconvConverter::InputFor(std::string_view input, std::size_t outputBytes,
                                     std::size_t replacementBytes) {
    // An output buffer of exactly the room allowed: iconv stops before the first character that
    // does not fit, with the input just past the last one it wrote.
    std::string scratch(outputBytes, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* dst = scratch.data();
    std::size_t dstLeft = scratch.size();
    while (inLeft > 0) {
        const std::size_t rc = iconv(cd_.get(), &in, &inLeft, &dst, &dstLeft);
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) break;
        if (dstLeft < replacementBytes) break;
        dst += replacementBytes;
        dstLeft -= replacementBytes;
        ++in;
        --inLeft;
    }
    return input.size() - inLeft;
}

const std::bitset<256>& IconvConverter::DeadBytes() const {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::bitset<256>> found;  // nodes stay put
    static const std::bitset<256> kNone;
    const std::lock_guard lock(mutex);
    if (const auto known = found.find({to_, from_}); known != found.end()) return known->second;
    // A descriptor of its own: this one may be in the middle of a conversion, in a shift state.
    // Without one, no byte is known to be dead (the conversion only gets slower).
    const auto probe = Open(to_.c_str(), from_.c_str());
    if (!probe) return kNone;
    std::bitset<256>& dead = found[{to_, from_}];
    for (unsigned byte = 0; byte < 256; ++byte) {
        char in = static_cast<char>(byte);
        char* inPtr = &in;
        std::size_t inLeft = 1;
        char buffer[16];
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        iconv(probe->cd_.get(), nullptr, nullptr, nullptr, nullptr);
        const std::size_t rc = iconv(probe->cd_.get(), &inPtr, &inLeft, &dst, &dstLeft);
        if (rc == static_cast<std::size_t>(-1) && errno == EILSEQ) dead.set(byte);
    }
    return dead;
}

}  // namespace codepage
