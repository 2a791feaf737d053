#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/core/Text.h"

// Conversions between byte code pages and UTF-16, standing where the system's multi-byte
// conversion functions stood. The ANSI code page (0) is GB18030 here, and so is code page 936:
// every byte sequence of GBK (code page 936 on Chinese Windows) reads as it did there, 0x80 alone
// as the euro sign included, and the characters GBK lacks (emoji, Hangul, rare Han characters)
// are kept as four-byte sequences, each two lead/trail pairs (a lead byte 0x81-0xFE and a digit
// 0x30-0x39), so double-byte stepping stays aligned. Thread-safe; every call uses its own
// converter. Each conversion costs time linear in its input, however much of it does not convert.
namespace codepage {

inline constexpr unsigned kAnsi = 0;
inline constexpr unsigned kGbk = 936;
inline constexpr unsigned kUtf8 = 65001;

// Bytes in `codePage` to UTF-16 code units. Where no character can be read (an invalid sequence,
// or one cut off at the end), its first byte becomes U+FFFD (UTF-8) or "?" (GB18030; 0x80 alone
// becomes U+20AC) and reading goes on at the next byte. Empty when the code page is not
// supported: the conversion is refused.
std::optional<std::u16string> Decode(std::string_view bytes, unsigned codePage);

// How many bytes at the start of `bytes` Decode reads as the first `units` code units of its
// result: all of them when the result is shorter, and not the bytes of a surrogate pair that
// `units` cuts in two. Empty when the code page is not supported.
std::optional<std::size_t> DecodedLength(std::string_view bytes, std::size_t units,
                                         unsigned codePage);

// UTF-16 code units to bytes in `codePage`. A lone surrogate becomes "?" (U+FFFD in UTF-8), as
// do the two dozen private-use characters GB18030 has no bytes for; every other character is
// kept (U+20AC becomes A2 E3). Empty when the code page is not supported.
std::optional<std::string> Encode(std::u16string_view units, unsigned codePage);

// The edges: UTF-8 from Qt, terminals and file names to the program's texts and back. Invalid
// UTF-8 comes in as U+FFFD (which GB18030 holds) and goes out as EF BF BD.
Text GbkFromUtf8(std::string_view utf8);
std::string Utf8FromGbk(const Text& gbk);

// Texts to UTF-16 and back through the ANSI code page, as texts handed to components travel.
std::u16string WideFromText(const Text& text);
Text TextFromWide(std::u16string_view units);

}  // namespace codepage

// A text (GB18030, GBK for the characters GBK has) from a UTF-8 source literal: "信息："_gbk.
Text operator""_gbk(const char* utf8, std::size_t length);
