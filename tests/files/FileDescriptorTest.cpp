/*
 * Checks that files::FileDescriptor closes what it holds exactly once. A move leaves the source
 * empty, and Close or reset ends the hold. Assigning a new descriptor closes the old one. Each
 * test opens /dev/null to get real descriptors.
 */
#include <gtest/gtest.h>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"

namespace {

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// fcntl with F_GETFD returns -1 for any number that no open file bears.
bool IsOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

TEST(FileDescriptorTest, ClosesItsDescriptorOnceWhoeverHoldsItLast) {
    const int number = OpenNull();
    ASSERT_GE(number, 0);
    int reused = -1;
    {
        files::FileDescriptor first(number);
        files::FileDescriptor second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), number);
        EXPECT_FALSE(second.Close());
        EXPECT_FALSE(second);
        EXPECT_FALSE(IsOpen(number));
        // The lowest free number is given out next: a second close would end this file.
        reused = OpenNull();
        // If this fails, the check after the block proves nothing, because the destructors would
        // have no reused number to close by mistake.
        ASSERT_EQ(reused, number);
    }
    // Both objects were destroyed at the end of the block, and the reused number is still open, so
    // neither object closed the number again.
    EXPECT_TRUE(IsOpen(reused));
    ::close(reused);
}

TEST(FileDescriptorTest, TakingAnotherDescriptorClosesTheOneHeld) {
    const int a = OpenNull();
    const int b = OpenNull();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    files::FileDescriptor holder(a);
    // Move-assigning drops a, the descriptor held before.
    holder = files::FileDescriptor(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_EQ(holder.get(), b);
    holder.reset();
    EXPECT_FALSE(IsOpen(b));
    EXPECT_FALSE(holder.Close());
}

}  // namespace
