/*
 * Tests the INI text helpers against QSettings. IniValue writes a value that QSettings reads back
 * exactly. WithIniValue sets one key in existing text and keeps every other line. ReadIniText
 * gives a readable copy with each line the program would misread blanked, naming those lines, or a
 * fault for the whole text. Most checks write that readable copy to a temporary file and open it
 * with QSettings in INI format, so the program and QSettings are compared on the same bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "backup/settings/IniText.h"

namespace fs = std::filesystem;

namespace {

// Whether the program reads every line of `bytes` as it stands.
bool Understood(const std::string& bytes) {
    // Text counts as understood when reading it names no fault of any kind and the readable copy
    // is the text itself, unchanged.
    const settings::IniReading reading = settings::ReadIniText(bytes);
    return !reading.fault && reading.lineFaults.empty() && reading.readable == bytes;
}

class IniTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ini-text-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }

    void TearDown() override {
        // The error_code overload keeps teardown from throwing if removal fails.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // What QSettings reads for `key` at the top level of a file holding what it is to read of
    // `bytes` (IniReading::readable). Each call uses a file of its own, as QSettings keeps the
    // files it read cached.
    QVariant ReadBack(const std::string& bytes, const char* key) {
        // ++files_ gives each call a new name (1.conf, 2.conf, ...) so no cached file is read.
        const fs::path file = root_ / (std::to_string(++files_) + ".conf");
        // Writing the readable copy rather than the raw bytes lets QSettings see exactly what the
        // program would read.
        std::ofstream(file, std::ios::binary) << settings::ReadIniText(bytes).readable;
        const QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        EXPECT_EQ(settings.status(), QSettings::NoError);
        return settings.value(QString::fromLatin1(key));
    }

    fs::path root_;
    int files_ = 0;
};

TEST_F(IniTextTest, QSettingsReadsBackEveryValueExactlyAsSaved) {
    struct Case {
        const char* label;
        std::string value;
        std::string written;  // the text after "key="
    } cases[] = {
        {"plain", "/home/me/songs", "/home/me/songs"},
        {"empty", "", ""},
        {"a space inside", "/home/me/my songs", "/home/me/my songs"},
        {"leading blanks", "  /songs", "\"  /songs\""},
        {"trailing blanks", "/songs  ", "\"/songs  \""},
        {"a semicolon, which starts a comment", "/a;b", "\"/a;b\""},
        {"a comma, which makes a list", "/a,b", "\"/a,b\""},
        {"an equals sign", "/a=b", "\"/a=b\""},
        {"double quotes", "say \"hi\"", "say \\\"hi\\\""},
        {"a backslash", "C:\\music\\", "C:\\\\music\\\\"},
        {"an escape's look-alike", "\\x41\\n", "\\\\x41\\\\n"},
        {"a tab, a line feed and a carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"a control character before hex digits",
         "\x01"
         "Af9g",
         "\\x01\\x41\\x66\\x39g"},
        {"a leading @, which marks a typed value", "@ByteArray(abc)", "@@ByteArray(abc)"},
        {"UTF-8 beyond ASCII", "/home/我/K歌歌曲 é", "/home/我/K歌歌曲 é"},
        {"U+FEFF, which QSettings drops where its decoding starts",
         "\xEF\xBB\xBF"
         "a\xEF\xBB\xBF"
         "b",
         "\\xfeff\\x61\\xfeff\\x62"},
        {"U+FEFF after an escape",
         "\r\xEF\xBB\xBF"
         "4",
         "\\r\\xfeff\\x34"},
        {"everything at once", " ;a,\"b\"=\\ 歌\t", "\" ;a,\\\"b\\\"=\\\\ 歌\\t\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string written = settings::IniValue(c.value);
        EXPECT_EQ(written, c.written);
        // Sets the key in a text that holds only a comment, then checks that the result is
        // understood and that QSettings reads back a QString equal to the value.
        const std::string file = settings::WithIniValue("; mine\n", "key", c.value);
        EXPECT_TRUE(Understood(file)) << file;
        const QVariant read = ReadBack(file, "key");
        EXPECT_EQ(read.typeId(), QMetaType::QString);
        EXPECT_EQ(read.toString().toStdString(), c.value);
    }
}

TEST_F(IniTextTest, AKeyIsReadWhereQSettingsReadsItAndTheRestStays) {
    struct Case {
        const char* label;
        std::string before;
        std::string after;  // with last_uid set to "new"
    } cases[] = {
        {"a trailing comment keeps its column", "last_uid=abc          ; written by the window\n",
         "last_uid=new          ; written by the window\n"},
        {"a longer value moves the comment along", "last_uid=a ; kept\n", "last_uid=new ; kept\n"},
        {"a comment right after the value", "last_uid=\"a\";kept\n", "last_uid=new;kept\n"},
        {"a tab before the comment stays", "last_uid=abcdef\t; kept\n", "last_uid=new\t; kept\n"},
        {"blanks around '=' and after the value", "  last_uid =  old  \n", "  last_uid =  new  \n"},
        {"an empty value", "last_uid=\n", "last_uid=new\n"},
        {"an empty value before a comment", "last_uid=   ; none yet\n",
         "last_uid=new ; none yet\n"},
        {"a quoted value holding ';'", "last_uid=\"a;b\" ; note\n", "last_uid=new   ; note\n"},
        {"the last of two, which QSettings reads",
         "last_uid=one\n[General]\nlast_uid=two\nlast_uid=three\n",
         "last_uid=one\n[General]\nlast_uid=two\nlast_uid=new\n"},
        {"the key in another section is not it", "[Window]\nlast_uid=old\n",
         "[Window]\nlast_uid=old\n[General]\nlast_uid=new\n"},
        {"[General] in another case and with blanks", "[ general ]\njobs=1\n[Window]\nx=1\n",
         "[ general ]\njobs=1\nlast_uid=new\n[Window]\nx=1\n"},
        {"[%General] is a section of its own", "[%General]\nlast_uid=old\n",
         "[%General]\nlast_uid=old\n[General]\nlast_uid=new\n"},
        {"after the last key of the last [General], not after the comments ending it",
         "[General]\njobs=1\n[Window]\nx=1\n[General]\nretries=2\n\n; window\n[Window]\ny=2\n",
         "[General]\njobs=1\n[Window]\nx=1\n[General]\nretries=2\nlast_uid=new\n\n; window\n"
         "[Window]\ny=2\n"},
        {"under a [General] holding no key", "[General]\n; nothing yet\n",
         "[General]\nlast_uid=new\n; nothing yet\n"},
        {"keys before any section, no [General]", "jobs=1\n", "jobs=1\n[General]\nlast_uid=new\n"},
        {"old Mac line ends", "jobs=1\r; end\r", "jobs=1\r; end\r[General]\rlast_uid=new\r"},
        {"mixed line ends: the first one counts", "[General]\r\njobs=1\n",
         "[General]\r\njobs=1\nlast_uid=new\r\n"},
        {"a last line without its line end", "[General]\r\njobs=1",
         "[General]\r\njobs=1\r\nlast_uid=new\r\n"},
        {"a byte order mark stays", "\xEF\xBB\xBFlast_uid=old\n", "\xEF\xBB\xBFlast_uid=new\n"},
        {"a byte order mark before a key, which QSettings drops",
         "last_uid=a\n[General]\n\xEF\xBB\xBFlast_uid=b\n",
         "last_uid=a\n[General]\n\xEF\xBB\xBFlast_uid=new\n"},
        {"only a byte order mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF[General]\nlast_uid=new\n"},
        {"a key that only starts like it", "last_uid2=x\nlast_ui=y\n",
         "last_uid2=x\nlast_ui=y\n[General]\nlast_uid=new\n"},
        {"a form feed before '[', which makes the line a key, not a section",
         "[Window]\nx=1\n\f[general]y=2\n",
         "[Window]\nx=1\n\f[general]y=2\n[General]\nlast_uid=new\n"},
        {"form feeds and vertical tabs around a key, which QSettings drops", "\v last_uid\f=old\n",
         "\v last_uid\f=new\n"},
        {"form feeds around a value, which QSettings keeps in it", "last_uid= \fold\v ; kept\n",
         "last_uid= new   ; kept\n"},
        {"a '#' comment first", "# 我的设置\njobs=2\n",
         "# 我的设置\njobs=2\n[General]\nlast_uid=new\n"},
        {"a '#' comment holding the key is no key", "[General]\n# last_uid=old\nlast_uid=old\n",
         "[General]\n# last_uid=old\nlast_uid=new\n"},
        {"a '#' comment last, without its line end", "jobs=1\n  # end",
         "jobs=1\n  # end\n[General]\nlast_uid=new\n"},
        {"a line not understood holding the key stays", "[General]\nlast_uid=\"old\n",
         "[General]\nlast_uid=new\nlast_uid=\"old\n"},
        {"a line not understood after the last key", "[General]\njobs=1\nwhat is this\n",
         "[General]\njobs=1\nlast_uid=new\nwhat is this\n"},
        {"a '\\' ending the text, which would join the added line", "jobs=1\nx=y\\",
         "jobs=1\nx=y\\\n[General]\nlast_uid=new\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const settings::IniReading before = settings::ReadIniText(c.before);
        // Every case's text must be readable as a whole before it is edited.
        ASSERT_EQ(before.fault, std::nullopt);
        const std::string after = settings::WithIniValue(c.before, "last_uid", "new");
        EXPECT_EQ(after, c.after);
        // The edit adds no misread lines: the count of faulty lines is the same as before.
        EXPECT_EQ(settings::ReadIniText(after).lineFaults.size(), before.lineFaults.size());
        EXPECT_EQ(ReadBack(after, "last_uid").toString().toStdString(), "new");
    }
}

TEST_F(IniTextTest, EachLineTheProgramWouldMisreadIsLeftOutAlone) {
    // The reason each line that is neither a key, a section nor a comment is named with, after its
    // line number.
    const std::string expected = "不是 INI 格式（应为 键=值、[节名] 或以 ; 或 # 开头的注释）";
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<std::string> lineFaults;
        std::string readable;
    } cases[] = {
        {"blank lines, comments, sections and keys",
         " \n; a\n[General]\n a = \"b;c\" ; d\n",
         {},
         " \n; a\n[General]\n a = \"b;c\" ; d\n"},
        {"a quoted '=' is not the key's end", "\"a=b\"=c\n", {}, "\"a=b\"=c\n"},
        {"an escaped quote", "a=\\\"b\n", {}, "a=\\\"b\n"},
        {"'#' in a value", "a=b # c\n", {}, "a=b # c\n"},
        {"'#' for a comment, which QSettings reads as a key", "a=1\n# b = 2\n", {}, "a=1\n\n"},
        {"'#' after blanks, holding a quote and a '\\' at its end",
         "  \t# say \"hi\\\r\nb=2\r\n",
         {},
         "\r\nb=2\r\n"},
        {"'#' first, after a byte order mark",
         "\xEF\xBB\xBF# 我的设置\na=1",
         {},
         "\xEF\xBB\xBF\na=1"},
        {"a '\\' ending the text, which joins a line added after it",
         "a=b\\",
         {"第 1 行不是 INI 格式（行尾的 \\ 会把下一行接上）"},
         ""},
        {"an escaped '\\' ending a line", "a=b\\\\\nc=d\n", {}, "a=b\\\\\nc=d\n"},
        {"a line of form feeds and vertical tabs",
         "a=1\n\f\v \t\nb=2\n",
         {},
         "a=1\n\f\v \t\nb=2\n"},
        {"a form feed before ';', which makes no comment",
         "a=1\n\f; b\n",
         {"第 2 行" + expected},
         "a=1\n\n"},
        {"a form feed before a section, which makes no section",
         "\f[General]\n",
         {"第 1 行" + expected},
         "\n"},
        {"no '=' before the comment", "a ; =1\n", {"第 1 行" + expected}, "\n"},
        {"a section not closed before the comment", "[a;]\n", {"第 1 行" + expected}, "\n"},
        {"a quote left open, which joins the next line",
         "a=\"b\nc=d\"\n",
         {"第 1 行不是 INI 格式（双引号未闭合）", "第 2 行不是 INI 格式（双引号未闭合）"},
         "\n\n"},
        {"a '\\' at the line's end, which joins the next line",
         "\r\na=b\\\r\nc=d\r\n",
         {"第 2 行不是 INI 格式（行尾的 \\ 会把下一行接上）"},
         "\r\n\r\nc=d\r\n"},
        {"each line on its own, old Mac line ends too",
         "what\ra=1\r[General\rb=2\r",
         {"第 1 行" + expected, "第 3 行" + expected},
         "\ra=1\r\rb=2\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const settings::IniReading reading = settings::ReadIniText(c.bytes);
        EXPECT_EQ(reading.fault, std::nullopt);
        EXPECT_EQ(reading.lineFaults, c.lineFaults);
        EXPECT_EQ(reading.readable, c.readable);
        // What is left is read as the program reads it.
        EXPECT_TRUE(Understood(reading.readable)) << reading.readable;
    }
    // The explicit length keeps the NUL byte, which a plain literal would end at. Invalid UTF-8 or
    // a NUL byte makes the whole text a fault, with no line faults and an empty readable copy.
    for (const std::string& bytes : {std::string("a=\xB8\xE8\n"), std::string("a=b\n\0", 5)}) {
        const settings::IniReading reading = settings::ReadIniText(bytes);
        EXPECT_EQ(reading.fault, "不是文本文件（含零字节或无效的 UTF-8）");
        EXPECT_TRUE(reading.lineFaults.empty());
        EXPECT_EQ(reading.readable, "");
    }
}

// QSettings alone would read "# a = b" as a key, lose the line after a '#' comment holding an odd
// quote, and join the lines after a '\' at a line's end; of what it is given, it reads every
// understood line.
TEST_F(IniTextTest, QSettingsReadsEveryUnderstoodLineOfWhatItIsGiven) {
    // Of these lines, the two "#" comments, "what is this", the open quote on service_host and the
    // trailing "\" on ca_file are blanked. That leaves five keys.
    const std::string bytes =
        "# 我的设置 = mine\n"
        "jobs=2\n"
        "# he said \"hi\n"
        "retries=1\n"
        "what is this\n"
        "tags=false\n"
        "service_host=\"open\n"
        "playlist=true\n"
        "ca_file=C:\\\n"
        "last_uid=u\n";
    const fs::path file = root_ / "readable.conf";
    std::ofstream(file, std::ios::binary) << settings::ReadIniText(bytes).readable;
    const QSettings read(QString::fromStdString(file.string()), QSettings::IniFormat);
    // allKeys comes back sorted, so it can be compared with a fixed list.
    EXPECT_EQ(read.allKeys(), (QStringList{"jobs", "last_uid", "playlist", "retries", "tags"}));
    EXPECT_EQ(read.status(), QSettings::NoError);
    EXPECT_EQ(read.value("jobs").toString(), "2");
    EXPECT_EQ(read.value("retries").toString(), "1");
    EXPECT_EQ(read.value("playlist").toString(), "true");
    EXPECT_EQ(read.value("last_uid").toString(), "u");
}

}  // namespace
