/*
 * Maps charset labels to codecs. FindCharset trims surrounding whitespace, lowercases the name and
 * scans kLabels for an exact match, then returns a copy of the CharsetCodec stored with it. The
 * UTF-8 and UTF-16 entries carry a byte-order mark that DecodeBytes may strip; all the others
 * carry no mark. Every iconv entry names the converter that DecodeBytes opens. Many labels share
 * one codec, so the table is a list of aliases rather than of distinct charsets.
 */
#include "platform/com/textstream/CharsetNames.h"

#include <string>

#include "text/core/AsciiCase.h"

namespace com::textstream {
namespace {

// These marks are stored in the codecs so that DecodeBytes can strip them when skipMark is set.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// constexpr, so the whole table is built at compile time; each name is a string literal and lives
// as long as the program.
constexpr CharsetCodec Iconv(const char* name, std::string_view byteOrderMark = {}) {
    return {CharsetForm::Iconv, name, byteOrderMark};
}
// The UTF-16 forms have no iconv name because DecodeBytes decodes them itself. "unicode", "utf-16"
// and "ucs-2" carry only the little-endian mark, so input that starts with the big-endian mark
// keeps that mark and is still read as little-endian.
constexpr CharsetCodec kUtf16Le{CharsetForm::Utf16Le, nullptr, kUtf16LeBom};
constexpr CharsetCodec kUtf16Be{CharsetForm::Utf16Be, nullptr, kUtf16BeBom};

// name must be written in lower case, because FindCharset compares it against a lowercased copy;
// an entry with an upper-case letter could never match.
struct Label {
    std::string_view name;  // lower case
    CharsetCodec codec;
};

// Searched linearly in order and the first equal name wins, so if a label appeared twice its
// earlier row would decide. Adding a label needs only a new row.
constexpr Label kLabels[] = {
    {"utf-8", Iconv("UTF-8", kUtf8Bom)},
    {"utf8", Iconv("UTF-8", kUtf8Bom)},
    {"unicode-1-1-utf-8", Iconv("UTF-8", kUtf8Bom)},
    {"x-unicode20utf8", Iconv("UTF-8", kUtf8Bom)},
    {"unicode", kUtf16Le},
    {"utf-16", kUtf16Le},
    {"utf-16le", kUtf16Le},
    {"ucs-2", kUtf16Le},
    {"unicodefffe", kUtf16Be},
    {"utf-16be", kUtf16Be},
    {"gb2312", Iconv("CP936")},
    {"gbk", Iconv("CP936")},
    {"x-gbk", Iconv("CP936")},
    {"cp936", Iconv("CP936")},
    {"ms936", Iconv("CP936")},
    {"windows-936", Iconv("CP936")},
    {"csgb2312", Iconv("CP936")},
    {"chinese", Iconv("CP936")},
    {"iso-ir-58", Iconv("CP936")},
    {"gb_2312-80", Iconv("CP936")},
    {"gb18030", Iconv("GB18030")},
    {"big5", Iconv("CP950")},
    {"cn-big5", Iconv("CP950")},
    {"csbig5", Iconv("CP950")},
    {"x-x-big5", Iconv("CP950")},
    {"cp950", Iconv("CP950")},
    {"big5-hkscs", Iconv("BIG5-HKSCS")},
    {"shift_jis", Iconv("CP932")},
    {"shift-jis", Iconv("CP932")},
    {"sjis", Iconv("CP932")},
    {"x-sjis", Iconv("CP932")},
    {"ms_kanji", Iconv("CP932")},
    {"csshiftjis", Iconv("CP932")},
    {"windows-31j", Iconv("CP932")},
    {"cp932", Iconv("CP932")},
    {"euc-jp", Iconv("EUC-JP")},
    {"x-euc-jp", Iconv("EUC-JP")},
    {"iso-2022-jp", Iconv("ISO-2022-JP")},
    {"euc-kr", Iconv("CP949")},
    {"ks_c_5601-1987", Iconv("CP949")},
    {"korean", Iconv("CP949")},
    {"cp949", Iconv("CP949")},
    {"windows-949", Iconv("CP949")},
    {"us-ascii", Iconv("CP1252")},
    {"ascii", Iconv("CP1252")},
    {"iso-8859-1", Iconv("CP1252")},
    {"iso8859-1", Iconv("CP1252")},
    {"latin1", Iconv("CP1252")},
    {"l1", Iconv("CP1252")},
    {"windows-1250", Iconv("CP1250")},
    {"windows-1251", Iconv("CP1251")},
    {"windows-1252", Iconv("CP1252")},
    {"windows-1253", Iconv("CP1253")},
    {"windows-1254", Iconv("CP1254")},
    {"windows-1255", Iconv("CP1255")},
    {"windows-1256", Iconv("CP1256")},
    {"windows-1257", Iconv("CP1257")},
    {"windows-1258", Iconv("CP1258")},
    {"windows-874", Iconv("CP874")},
    {"tis-620", Iconv("CP874")},
    {"iso-8859-2", Iconv("ISO-8859-2")},
    {"iso-8859-3", Iconv("ISO-8859-3")},
    {"iso-8859-4", Iconv("ISO-8859-4")},
    {"iso-8859-5", Iconv("ISO-8859-5")},
    {"iso-8859-6", Iconv("ISO-8859-6")},
    {"iso-8859-7", Iconv("ISO-8859-7")},
    {"iso-8859-8", Iconv("ISO-8859-8")},
    {"iso-8859-9", Iconv("ISO-8859-9")},
    {"iso-8859-13", Iconv("ISO-8859-13")},
    {"iso-8859-15", Iconv("ISO-8859-15")},
    {"koi8-r", Iconv("KOI8-R")},
    {"koi8-u", Iconv("KOI8-U")},
    {"macintosh", Iconv("MACINTOSH")},
};

// The whitespace set used for trimming; any other character around the name stays part of it and
// makes the lookup fail.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace

// Returns nullopt for empty or all-whitespace input, because no label is empty.
std::optional<CharsetCodec> FindCharset(std::string_view name) {
    while (!name.empty() && IsSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
    // Case is folded after trimming, on a copy. Example: " GBK\n" is trimmed to "GBK", lowered to
    // "gbk", and yields the CP936 codec.
    const std::string lower = text::ToLowerAscii(name);
    for (const Label& label : kLabels) {
        if (label.name == lower) return label.codec;
    }
    return std::nullopt;
}

}  // namespace com::textstream
