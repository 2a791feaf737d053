/*
 * Checks how BytecodeCache admits and evicts entries. Find only asks for a store once it has seen
 * the same kind and text before. Entries are keyed by kind plus exact text. A byte budget drops
 * the least recently used entries first, and an entry larger than the whole budget is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/script/BytecodeCache.h"

using com::script::Bytecode;
using com::script::BytecodeCache;
using Kind = com::script::BytecodeCache::Kind;

namespace {

std::string Source(char fill) { return std::string(64, fill); }

}  // namespace

TEST(BytecodeCacheTest, ATextIsTakenInWhenItRecursAsTheSameKind) {
    BytecodeCache cache;
    // A 64-unit text and a one-unit text both go through, so admission is checked at both sizes.
    for (const std::string& source : {Source('a'), std::string("x")}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(cache.Find(Kind::Eval, source).storeWanted);  // first sighting
        const auto second = cache.Find(Kind::Eval, source);
        EXPECT_FALSE(second.bytecode);
        ASSERT_TRUE(second.storeWanted);
        cache.Store(Kind::Eval, source, Bytecode{1, 2, 3});
        const auto hit = cache.Find(Kind::Eval, source);
        ASSERT_TRUE(hit.bytecode);
        EXPECT_EQ(*hit.bytecode, (Bytecode{1, 2, 3}));
        EXPECT_FALSE(hit.storeWanted);

        EXPECT_FALSE(cache.Find(Kind::Eval, source + "x").bytecode);  // the key is the exact text
        // The same text compiled as a program is another entry.
        EXPECT_FALSE(cache.Find(Kind::Program, source).bytecode);
        EXPECT_TRUE(cache.Find(Kind::Program, source).storeWanted);
    }
}

TEST(BytecodeCacheTest, TheLeastRecentlyUsedEntriesGoFirstPastTheLimit) {
    // Each entry here counts 1 + 64 + 100 = 165, and the budget is 330, so exactly two fit and a
    // third must push one out.
    const std::size_t entry = 1 + Source('a').size() + 100;
    BytecodeCache cache(entry * 2);
    for (char fill : {'a', 'b'}) cache.Store(Kind::Program, Source(fill), Bytecode(100, 0));
    // Touching 'a' leaves 'b' as the least recent, so storing 'c' is expected to evict 'b'.
    EXPECT_TRUE(cache.Find(Kind::Program, Source('a')).bytecode);  // 'a' is now the most recent
    cache.Store(Kind::Program, Source('c'), Bytecode(100, 0));
    EXPECT_EQ(cache.EntryCount(), 2u);
    EXPECT_TRUE(cache.Find(Kind::Program, Source('a')).bytecode);
    EXPECT_FALSE(cache.Find(Kind::Program, Source('b')).bytecode);
    EXPECT_TRUE(cache.Find(Kind::Program, Source('c')).bytecode);

    // The bytecode alone is 330 units, more than the budget with its key added, so it is expected
    // not to be kept.
    cache.Store(Kind::Program, Source('d'), Bytecode(entry * 2, 0));  // larger than the cache
    EXPECT_FALSE(cache.Find(Kind::Program, Source('d')).bytecode);
}
