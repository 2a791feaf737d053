// What a text conversion costs per byte of input, for one mebibyte of valid text and for one
// mebibyte that does not convert (every byte invalid, or invalid bytes between valid characters):
// the code-page conversions (0, 936, 65001) both ways, FromUtf16, UrlDecode to GBK and the text
// stream's charset decoding. Invalid input must cost the same order per byte as valid input.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "platform/codepage/CodePage.h"
#include "platform/com/textstream/CharsetDecoder.h"
#include "platform/com/textstream/CharsetNames.h"
#include "text/CodePageText.h"
#include "text/UrlDecode.h"

namespace {

constexpr std::size_t kMebibyte = 1 << 20;

enum Input { kValid, kInvalid, kMixed };

// `unit` repeated up to one mebibyte (whole units only).
std::string Repeat(std::string_view unit) {
    std::string out;
    out.reserve(kMebibyte);
    while (out.size() + unit.size() <= kMebibyte) out += unit;
    return out;
}

// Bytes in `codePage`: Chinese text with ASCII, all 0xFF, or characters with an invalid byte
// (or a cut-off sequence) after each.
std::string CodePageBytes(unsigned codePage, Input input) {
    const bool utf8 = codePage == codepage::kUtf8;
    switch (input) {
        case kValid:
            return Repeat(utf8 ? "\xE6\xAD\x8C\xE6\x9B\xB2 song " : "\xB8\xE8\xC7\xFA song ");
        case kInvalid:
            return std::string(kMebibyte, '\xFF');
        case kMixed:
            return Repeat(utf8 ? "\xE6\xAD\x8C\xFF"
                                 "a\xE6\x9B"
                               : "\xB8\xE8\xFF"
                                 "a\x81");
    }
    return {};
}

// UTF-16 units: Chinese text with ASCII, all lone surrogates, or lone surrogates between
// characters.
std::u16string Units(Input input) {
    std::u16string unit = input == kValid     ? u"歌曲 song "
                          : input == kInvalid ? u"\xD800"
                                              : u"歌\xDC00"
                                                u"a\xD800";
    std::u16string out;
    while ((out.size() + unit.size()) * 2 <= kMebibyte) out += unit;
    return out;
}

constexpr const char* kInputNames[] = {"valid", "invalid", "mixed"};

void SetPerByte(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["per_byte"] = benchmark::Counter(
        static_cast<double>(bytes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Args: code page, input.
void BM_Decode(benchmark::State& state) {
    const auto codePage = static_cast<unsigned>(state.range(0));
    const std::string bytes = CodePageBytes(codePage, static_cast<Input>(state.range(1)));
    state.SetLabel(kInputNames[state.range(1)]);
    for (auto _ : state) benchmark::DoNotOptimize(codepage::Decode(bytes, codePage));
    SetPerByte(state, bytes.size());
}

void BM_Encode(benchmark::State& state) {
    const auto codePage = static_cast<unsigned>(state.range(0));
    const std::u16string units = Units(static_cast<Input>(state.range(1)));
    state.SetLabel(kInputNames[state.range(1)]);
    for (auto _ : state) benchmark::DoNotOptimize(codepage::Encode(units, codePage));
    SetPerByte(state, units.size() * 2);
}

// UTF-16 units as a ByteSet to the ANSI code page.
void BM_FromUtf16(benchmark::State& state) {
    const std::u16string units = Units(static_cast<Input>(state.range(0)));
    ByteSet bytes;
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    state.SetLabel(kInputNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(FromUtf16(bytes, codepage::kAnsi));
    SetPerByte(state, bytes.size());
}

// Percent escapes of UTF-8 to GBK: escaped Chinese text, escaped 0xFF bytes, or raw 0xFF bytes.
void BM_UrlDecodeUtf8(benchmark::State& state) {
    const auto input = static_cast<Input>(state.range(0));
    const Text text(input == kValid     ? Repeat("%E6%AD%8C%E6%9B%B2+song+")
                    : input == kInvalid ? Repeat("%FF")
                                        : std::string(kMebibyte, '\xFF'));
    state.SetLabel(input == kValid     ? "valid"
                   : input == kInvalid ? "escaped invalid"
                                       : "raw invalid");
    for (auto _ : state) benchmark::DoNotOptimize(UrlDecode(text, true));
    SetPerByte(state, text.size());
}

// Args: charset, input. The page's bytes read as text, as ReadText does.
constexpr const char* kCharsets[] = {"utf-8", "gbk", "gb18030", "unicode"};

void BM_TextStreamDecode(benchmark::State& state) {
    const char* charset = kCharsets[state.range(0)];
    const auto input = static_cast<Input>(state.range(1));
    const auto codec = com::textstream::FindCharset(charset);
    std::string bytes;
    if (codec->form != com::textstream::CharsetForm::Iconv) {
        const std::u16string units = Units(input);
        for (char16_t unit : units) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
    } else {
        bytes = CodePageBytes(state.range(0) == 0 ? codepage::kUtf8 : codepage::kGbk, input);
    }
    state.SetLabel(std::string(charset) + " " + kInputNames[state.range(1)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(com::textstream::DecodeBytes(bytes, *codec, true));
    }
    SetPerByte(state, bytes.size());
}

void CodePageArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"codepage", "input"});
    for (long codePage : {0, 936, 65001}) {
        for (long input : {kValid, kInvalid, kMixed}) b->Args({codePage, input});
    }
}

void InputArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("input");
    for (long input : {kValid, kInvalid, kMixed}) b->Arg(input);
}

void CharsetArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"charset", "input"});
    for (long charset = 0; charset < 4; ++charset) {
        for (long input : {kValid, kInvalid, kMixed}) b->Args({charset, input});
    }
}

}  // namespace

BENCHMARK(BM_Decode)->Apply(CodePageArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Apply(CodePageArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromUtf16)->Apply(InputArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UrlDecodeUtf8)->Apply(InputArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextStreamDecode)->Apply(CharsetArgs)->Unit(benchmark::kMillisecond);
