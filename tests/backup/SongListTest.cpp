/*
 * Tests for SongList: appending GBK song rows, reading them back by index or by range, changing a
 * row's state, progress or link, clearing, and the changes the list tells its subscribers. The
 * helpers build rows from UTF-8 names and turn the GBK text back into UTF-8, so expectations can
 * be written as plain literals. Heard keeps every change a listener was told, in order. A
 * table-driven test applies one change to a fresh three-row list and checks both what was told and
 * the states left behind. Other tests cover the replay a new subscriber hears, ending a
 * subscription, and ordering under many threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/SongList.h"
#include "platform/codepage/CodePage.h"

namespace {

using backup::SongList;
using backup::SongListChange;
using backup::SongRow;
using Kind = SongListChange::Kind;

// The list stores GBK Text, so each Chinese state in these tests is written as UTF-8 and converted
// here.
Text Gbk(const std::string& utf8) { return codepage::GbkFromUtf8(utf8); }

SongRow Song(const std::string& name) {
    return SongRow{.name = Gbk(name), .link = Text("https://m/" + name), .state = Gbk("等待下载")};
}

// Turns each row's GBK name back into UTF-8 so whole lists compare against string literals.
std::vector<std::string> Names(const std::vector<SongRow>& rows) {
    std::vector<std::string> names;
    for (const SongRow& row : rows) names.push_back(codepage::Utf8FromGbk(row.name));
    return names;
}

// Same as Names, for the state text of every row the list holds.
std::vector<std::string> States(const SongList& list) {
    std::vector<std::string> states;
    for (const SongRow& row : list.Rows()) states.push_back(codepage::Utf8FromGbk(row.state));
    return states;
}

// Every change a listener hears, in order.
struct Heard {
    // Guards changes because in the threaded test the listener can be called from other threads.
    // The tests read changes without the lock only after every call that could add to it has
    // returned.
    std::mutex mutex;
    std::vector<SongListChange> changes;
    SongList::Listener Listener() {
        return [this](const SongListChange& change) {
            std::lock_guard lock(mutex);
            changes.push_back(change);
        };
    }
};

// Append returns the index of its first row: 0 for "a" and "b", then 2 (the current size) for an
// empty append, and still 2 for "c". Range bounds outside the rows are clamped rather than
// failing, so (1, 5) gives "b" and "c" and (-1, 1) gives "a". Row answers empty for 3 and for -1.
TEST(SongListTest, RowsKeepTheOrderTheyWereAppendedIn) {
    SongList list;
    EXPECT_EQ(list.Append({Song("a"), Song("b")}), 0);
    EXPECT_EQ(list.Append({}), 2);
    EXPECT_EQ(list.Append({Song("c")}), 2);
    EXPECT_EQ(list.Size(), 3);
    EXPECT_EQ(Names(list.Rows()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Names(list.Rows(1, 5)), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(Names(list.Rows(3, 1)), std::vector<std::string>{});
    EXPECT_EQ(Names(list.Rows(-1, 1)), std::vector<std::string>{"a"});
    ASSERT_TRUE(list.Row(2));
    EXPECT_EQ(list.Row(2)->link, Text("https://m/c"));
    EXPECT_FALSE(list.Row(3));
    EXPECT_FALSE(list.Row(-1));
}

TEST(SongListTest, EachChangeUpdatesTheRowsAndIsTold) {
    struct Case {
        const char* name;
        // The one step applied to the list; told is the exact sequence of changes heard from it.
        std::function<void(SongList&)> change;
        std::vector<SongListChange> told;
        std::vector<std::string> states;
        // -1 is a row's percent when it shows no progress, which is what every case that leaves
        // progress alone expects.
        int percentOfRow1 = -1;
    } cases[] = {
        {"append",
         [](SongList& list) { list.Append({Song("d")}); },
         {{Kind::Appended, {3}}},
         {"等待下载", "等待下载", "等待下载", "等待下载"}},
        {"state of several rows",
         [](SongList& list) {
             // One Changed notice names both rows rather than one notice per row.
             list.SetState({0, 2}, Gbk("下载失败"));
         },
         {{Kind::Changed, {0, 2}}},
         {"下载失败", "等待下载", "下载失败"}},
        {"rows out of range are skipped",
         [](SongList& list) {
             // -1 and 3 fall outside the three rows and are dropped, so only row 1 is changed and
             // told.
             list.SetState({-1, 1, 3}, Gbk("下载失败"));
         },
         {{Kind::Changed, {1}}},
         {"等待下载", "下载失败", "等待下载"}},
        {"no row in range: nothing to tell",
         [](SongList& list) { list.SetState({7}, Gbk("下载失败")); },
         {},
         {"等待下载", "等待下载", "等待下载"}},
        {"progress",
         [](SongList& list) { list.SetProgress(1, 37); },
         {{Kind::Changed, {1}}},
         {"等待下载", "37%", "等待下载"},
         37},
        {"progress beyond the whole",
         [](SongList& list) { list.SetProgress(1, 140); },
         {{Kind::Changed, {1}}},
         {"等待下载", "100%", "等待下载"},
         100},
        {"a song's end ends its progress",
         [](SongList& list) {
             // The end state replaces the "50%" text and puts row 1's percent back to -1 (the
             // default expectation). The Ended change keeps the rows in the order given, {1, 0}.
             list.SetProgress(1, 50);
             list.EndSong({1, 0}, Gbk("下载完成"));
         },
         {{Kind::Changed, {1}}, {Kind::Ended, {1, 0}}},
         {"下载完成", "下载完成", "等待下载"}},
        {"a row a later walk gives its link",
         [](SongList& list) {
             // Resolve on row 1 is told as Resolved and sets its state back to waiting after the
             // failure. Resolve on row 5, outside the list, tells nothing.
             list.SetState({1}, Gbk("解析失败"));
             list.Resolve(1, Gbk("https://a/b.m4a"));
             list.Resolve(5, Gbk("https://a/c.m4a"));
         },
         {{Kind::Changed, {1}}, {Kind::Resolved, {1}}},
         {"等待下载", "等待下载", "等待下载"}},
        {"clear", [](SongList& list) { list.Clear(); }, {{Kind::Cleared, {}}}, {}},
        {"append after clear starts at the top",
         [](SongList& list) {
             // After Clear, the next Append reports and tells index 0 again.
             list.Clear();
             list.Append({Song("e")});
         },
         {{Kind::Cleared, {}}, {Kind::Appended, {0}}},
         {"等待下载"}},
    };
    for (const Case& c : cases) {
        SongList list;
        list.Append({Song("a"), Song("b"), Song("c")});
        Heard heard;
        // Subscribing tells the rows already there as an Appended change. Clearing that inside the
        // initializer lets the subscription stay const while heard starts empty for the case's
        // change.
        const SongList::Subscription subscription = [&] {
            auto subscribed = list.Subscribe(heard.Listener());
            heard.changes.clear();  // the rows there before
            return subscribed;
        }();
        c.change(list);
        EXPECT_EQ(heard.changes, c.told) << c.name;
        EXPECT_EQ(States(list), c.states) << c.name;
        // Only cases that leave a second row can check its percent; the clear case leaves none.
        if (list.Size() > 1) {
            EXPECT_EQ(list.Row(1)->percent, c.percentOfRow1) << c.name;
        }
    }
}

TEST(SongListTest, AListenerHearsTheRowsThereAndNothingAfterItsSubscriptionEnds) {
    SongList list;
    Heard early;
    SongList::Subscription first = list.Subscribe(early.Listener());
    // Subscribing to an empty list tells nothing at all, not even an empty Appended change.
    EXPECT_TRUE(early.changes.empty()) << "an empty list tells nothing";
    list.Append({Song("a"), Song("b")});

    Heard late;
    SongList::Subscription second = list.Subscribe(late.Listener());
    // The late subscriber first hears the rows already there as one Appended change covering {0,
    // 1}.
    EXPECT_EQ(late.changes, (std::vector<SongListChange>{{Kind::Appended, {0, 1}}}));

    // Moving the subscription keeps early subscribed through moved. Resetting the moved-from first
    // must not end it, so early still hears the progress to 5, but not the progress to 6 made
    // after moved.Reset().
    SongList::Subscription moved = std::move(first);
    first.Reset();  // moved from: holds nothing
    list.SetProgress(0, 5);
    moved.Reset();
    list.SetProgress(0, 6);
    EXPECT_EQ(early.changes,
              (std::vector<SongListChange>{{Kind::Appended, {0, 1}}, {Kind::Changed, {0}}}));
    // late hears its replay and both progress changes: 3 in all.
    EXPECT_EQ(late.changes.size(), 3u);
}

// Four threads each raise their own row's progress and then end it, while a fifth appends 200 rows
// and reads them all between appends.
TEST(SongListTest, ChangesFromManyThreadsAreToldInTheOrderTheyWereMade) {
    constexpr int kThreads = 4;
    constexpr int kSteps = 200;
    SongList list;
    std::vector<SongRow> rows;
    for (int i = 0; i < kThreads; ++i) rows.push_back(Song(std::to_string(i)));
    list.Append(std::move(rows));

    // What the listener reads at each change is what the list holds once every earlier change
    // was made: a row's percent only grows, and reads never tear. The listener is called one
    // call at a time, so it needs no lock of its own: a call that finds another under way says so.
    std::vector<int> lastSeen(kThreads, -1);
    bool inOrder = true;
    int appendedSeen = 0;
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    SongList::Subscription subscription = list.Subscribe([&](const SongListChange& change) {
        // inside counts the listener calls under way; finding it non-zero on entry means two calls
        // overlapped.
        if (inside.fetch_add(1) != 0) overlapped = true;
        // Another thread's change, were it told at once, would come meanwhile.
        std::this_thread::yield();
        if (change.kind == Kind::Appended) {
            appendedSeen += static_cast<int>(change.rows.size());
        } else {
            for (int row : change.rows) {
                // The listener reads the list back during its own call, and the test needs that to
                // complete while other threads keep changing the list.
                const int percent = list.Row(row)->percent;
                // -1 is allowed because EndSong resets the percent. Any other drop means a later
                // percent was told before an earlier one.
                if (percent < lastSeen[row] && percent != -1) inOrder = false;
                lastSeen[row] = percent;
            }
        }
        inside.fetch_sub(1);
    });
    // Subscribing told the four rows already there, so the count restarts to hold only the 200
    // appends that follow.
    appendedSeen = 0;
    {
        // jthreads join when this block ends, so every change has been made and told before the
        // checks after it.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&list, t] {
                // With kSteps 200, step * 100 / kSteps gives 0, 0, 1, 1, ..., 100. Each percent
                // comes twice and never falls, so any drop the listener sees is an ordering fault.
                for (int step = 0; step <= kSteps; ++step) list.SetProgress(t, step * 100 / kSteps);
                list.EndSong({t}, Gbk("下载完成"));
            });
        }
        threads.emplace_back([&list] {
            for (int step = 0; step < kSteps; ++step) {
                list.Append({Song("more")});
                // Reads every row while the other threads are changing them.
                static_cast<void>(list.Rows());
            }
        });
    }
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(appendedSeen, kSteps);
    // The 4 starting rows plus the 200 appended ones.
    EXPECT_EQ(list.Size(), kThreads + kSteps);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(codepage::Utf8FromGbk(list.Row(t)->state), "下载完成");
        // Each ended song's percent is back to -1, after its last "100%" change.
        EXPECT_EQ(list.Row(t)->percent, -1);
    }
}

}  // namespace
