/*
 * Tests ReadUidInput, which turns what a user typed or pasted into a UID or a problem message, and
 * IsSendableUid, which decides whether a UID's characters can go into an address as they stand.
 * Both tests are tables of input and expected result.
 */
#include <string>

#include <gtest/gtest.h>

#include "backup/UidInput.h"

namespace backup {
namespace {

// Blanks around the text are trimmed, the full-width U+3000 space included. A uid= value ends at
// "&", "#", a blank or share text that follows directly. share_uid= does not count, so such text
// is taken whole as typed. An empty value after uid= is a problem even when a space or "&"
// follows, and two uid= are a problem even when both hold the same UID.
TEST(UidInputTest, TheUidIsTakenFromAPastedAddressOrAsTyped) {
    const std::string uid = "639e9b852d2e3d8a";
    struct Case {
        const char* label;
        std::string typed;
        std::string uid;
        std::string problem;
    } cases[] = {
        {"a UID", uid, uid, ""},
        {"a UID with spaces, tabs and line breaks around it", " \t" + uid + "\r\n", uid, ""},
        {"full-width spaces around it", "\u3000" + uid + "\u3000", uid, ""},
        {"a page's address", "https://node.example/personal?uid=" + uid, uid, ""},
        {"the address with more parameters",
         "https://node.example/personal?uid=" + uid + "&lang=zh_CN", uid, ""},
        {"the address with a fragment", "https://node.example/p?uid=" + uid + "#songs", uid, ""},
        {"uid= after another parameter", "https://node.example/p?a=1&uid=" + uid + "&b=2", uid, ""},
        {"a share message around the address",
         "快来听我唱歌！https://node.example/personal?uid=" + uid + "&s=1 复制打开", uid, ""},
        {"a share message going on right after the address",
         "https://node.example/personal?uid=" + uid + "复制打开", uid, ""},
        {"a share message going on after a space", "看看 https://n.example/p?uid=" + uid + " 好听",
         uid, ""},
        {"uid= followed by a space", "https://node.example/p?uid= " + uid, "",
         "地址中 uid= 后面没有 UID"},
        {"a pasted address with a line break after it", "https://node.example/p?uid=" + uid + "\n",
         uid, ""},
        {"the text itself starting with uid=", "uid=" + uid, uid, ""},
        // Taken as it is: the length check that follows names it.
        {"a UID of the wrong length in an address", "https://node.example/p?uid=abc", "abc", ""},
        {"share_uid= is no uid parameter", "https://node.example/p?share_uid=" + uid,
         "https://node.example/p?share_uid=" + uid, ""},
        {"text without uid= is taken as typed", "abc def", "abc def", ""},
        {"empty", "", "", ""},
        {"only spaces", "  \t\n", "", ""},
        {"uid= with nothing after it", "https://node.example/p?uid=", "",
         "地址中 uid= 后面没有 UID"},
        {"uid= followed by &", "https://node.example/p?uid=&x=1", "", "地址中 uid= 后面没有 UID"},
        {"two uid=", "https://node.example/p?uid=" + uid + "&uid=" + uid, "",
         "地址中有不止一个 uid=，无法确定是哪位用户；请只给出一位用户的地址"},
    };
    for (const Case& c : cases) {
        const UidInput read = ReadUidInput(c.typed);
        EXPECT_EQ(read.uid, c.uid) << c.label;
        EXPECT_EQ(read.problem, c.problem) << c.label;
    }
}

// Letters, digits and "-", "_", ".", "~" pass. A space, a tab, DEL, "#", "&", "%", "/" or
// non-ASCII text fails. The 15-character UID passing shows this checks characters only, not
// length.
TEST(UidInputTest, OnlyCharactersThatStandInAnAddressAsTheyAreCanBeSent) {
    EXPECT_TRUE(IsSendableUid("639e9b852d2e3d8a"));
    EXPECT_TRUE(IsSendableUid("A-b_c.d~0123456"));
    for (const std::string uid :
         {"01234567 9abcdef", "01234567\t9abcdef", "0123456789abcde\x7f", "0123456#89abcdef",
          "0123456&89abcdef", "0123456%2089abcd", "0123456/89abcdef", "八个双字节字符串"}) {
        EXPECT_FALSE(IsSendableUid(uid)) << uid;
    }
}

}  // namespace
}  // namespace backup
