#pragma once

#include <iconv.h>
#include <algorithm>
#include <bit>
#include <bitset>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// glibc's iconv behind the code pages and the text stream's charsets, with a conversion loop
// whose cost stays linear in the input however many sequences fail to convert.
namespace codepage {

// UTF-16 in the host's byte order, so that iconv reads and writes char16_t buffers directly.
inline constexpr const char* kHostUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// A growing output of `Char`s. Appending is amortized constant: the buffer doubles when full and
// never shrinks before Take.
template <typename Char>
class ConvertedText {
public:
    explicit ConvertedText(std::size_t expected) : chars_(std::max<std::size_t>(expected, 16), 0) {}

    void Put(Char c) {
        if (used_ == chars_.size()) Grow();
        chars_[used_++] = c;
    }
    void Put(std::basic_string_view<Char> s) {
        for (Char c : s) Put(c);
    }
    // What was put, in order; the object is spent.
    std::basic_string<Char> Take() && {
        chars_.resize(used_);
        return std::move(chars_);
    }

    // The free room as raw bytes, for iconv to write into; Commit takes the end it reached.
    char* FreeBegin() { return reinterpret_cast<char*>(chars_.data() + used_); }
    std::size_t FreeBytes() const { return (chars_.size() - used_) * sizeof(Char); }
    void Commit(const char* end) {
        used_ = static_cast<std::size_t>(end - reinterpret_cast<const char*>(chars_.data())) /
                sizeof(Char);
    }
    void Grow() { chars_.resize(chars_.size() * 2); }

private:
    std::basic_string<Char> chars_;
    std::size_t used_ = 0;
};

// One iconv descriptor from the charset `from` to `to`, a charset without shift states (UTF-16,
// UTF-8, GB18030), so nothing is left to flush at the end. Belongs to one thread at a time.
class IconvConverter {
public:
    // Empty when iconv does not know one of the names.
    static std::optional<IconvConverter> Open(const char* to, const char* from);
    // The calling thread's own converter between the two, opened on first use and kept until the
    // thread ends (opening one costs more than converting a short text), at its initial state;
    // null when iconv does not know one of the names. Valid until the thread's next call.
    static IconvConverter* OfThisThread(const char* to, const char* from);

    // The bytes that iconv refuses as the first byte of a sequence whatever follows them (0xFF in
    // GBK, 0x80 to 0xBF in UTF-8, ...): those it refuses alone as invalid rather than as cut off.
    // (For every charset the text stream reads, glibc refuses such a byte followed by any two
    // bytes as well.) Found once per pair of names in the process and kept; thread-safe.
    const std::bitset<256>& DeadBytes() const;

    // Converts all of `input`, appending to `out`. Where a sequence does not convert (or is cut
    // off at the end: `truncated`), `onInvalid(rest, truncated, out)` is called with the input
    // from that sequence on; it puts what stands for it and returns how many bytes of `rest` that
    // covers (at least 1). It may cover the invalid sequences that follow as well (DeadBytes says
    // which), so that a run of them costs one call into iconv: the cost stays linear in the input.
    template <typename Char, typename OnInvalid>
    void Convert(std::string_view input, ConvertedText<Char>& out, OnInvalid onInvalid);

    // How many bytes at the start of `input` convert to at most `outputBytes` bytes, in whole
    // characters, where each byte of a sequence that does not convert (or is cut off at the end)
    // stands for `replacementBytes` of output, as in a Convert whose onInvalid puts one
    // replacement per byte. Linear in the bytes counted.
    std::size_t InputFor(std::string_view input, std::size_t outputBytes,
                         std::size_t replacementBytes);

private:
    struct Close {
        void operator()(std::remove_pointer_t<iconv_t>* cd) const { iconv_close(cd); }
    };
    using Descriptor = std::unique_ptr<std::remove_pointer_t<iconv_t>, Close>;

    IconvConverter(Descriptor cd, std::string to, std::string from)
        : cd_(std::move(cd)), to_(std::move(to)), from_(std::move(from)) {}

    Descriptor cd_;
    std::string to_;
    std::string from_;
};

template <typename Char, typename OnInvalid>
void IconvConverter::Convert(std::string_view input, ConvertedText<Char>& out,
                             OnInvalid onInvalid) {
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* dst = out.FreeBegin();
        std::size_t dstLeft = out.FreeBytes();
        const std::size_t rc = iconv(cd_.get(), &in, &inLeft, &dst, &dstLeft);
        const int error = errno;
        out.Commit(dst);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) {
            out.Grow();
            continue;
        }
        const std::size_t skip = std::clamp<std::size_t>(
            onInvalid(std::string_view(in, inLeft), error == EINVAL, out), 1, inLeft);
        // The descriptor keeps its shift state (ISO-2022-JP): what follows reads as before.
        in += skip;
        inLeft -= skip;
    }
}

}  // namespace codepage
