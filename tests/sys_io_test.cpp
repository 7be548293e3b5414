// The fault seam itself: the right call fails, with the right error, once or
// for good.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/sys_io.h"

namespace sys = zyt::sys;

TEST(SysIo, FailsTheNthCallOfTheArmedKinds) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        sys::FaultScope scope(2, sys::kWrite, ENOSPC);
        EXPECT_EQ(sys::write(fd, "a", 1), 1);
        EXPECT_EQ(sys::fsync(fd) == 0 || errno == EINVAL, true);  // not armed, not counted
        errno = 0;
        EXPECT_EQ(sys::write(fd, "b", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(sys::write(fd, "c", 1), 1);  // one-off
        EXPECT_TRUE(sys::fired());
        EXPECT_EQ(sys::calls(), 3u);
    }
    {
        sys::FaultScope scope(1, sys::kAlloc, ENOMEM, true);
        EXPECT_EQ(sys::malloc(8), nullptr);
        EXPECT_EQ(sys::calloc(1, 8), nullptr);
    }
    void *block = sys::malloc(8);
    EXPECT_NE(block, nullptr);
    std::free(block);
    EXPECT_FALSE(sys::fired());
    EXPECT_EQ(sys::close(fd), 0);
}

TEST(SysIo, FailedClosesStillRelease) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        sys::FaultScope scope(1, sys::kClose, EIO);
        EXPECT_EQ(sys::close(fds[0]), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // gone all the same
    ::close(fds[1]);
}
