// The fault seam itself: the right call fails, with the right error, once or
// for good.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/sys_io.h"
#include "test_util.h"

namespace sys = zyt::sys;

TEST(SysIo, FailsTheNthCallOfTheArmedKinds) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // Writes are counted from 1 within the scope: the first passes, the second fails, the
        // third passes. The count of 3 at the end shows that the fsync between them was left out.
        sys::FaultScope scope(2, sys::kWrite, ENOSPC);
        EXPECT_EQ(sys::write(fd, "a", 1), 1);
        EXPECT_EQ(sys::fsync(fd) == 0 || errno == EINVAL, true);  // not armed, not counted
        // The fsync may have left EINVAL behind; clearing it proves that ENOSPC comes from the
        // failed write.
        errno = 0;
        EXPECT_EQ(sys::write(fd, "b", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(sys::write(fd, "c", 1), 1);  // one-off
        EXPECT_TRUE(sys::fired());
        EXPECT_EQ(sys::calls(), 3u);
    }
    {
        // The last argument keeps the fault on: malloc is the first allocation and fails, and
        // calloc, the second of the same kind, fails as well.
        sys::FaultScope scope(1, sys::kAlloc, ENOMEM, true);
        EXPECT_EQ(sys::malloc(8), nullptr);
        EXPECT_EQ(sys::calloc(1, 8), nullptr);
    }
    void *block = sys::malloc(8);
    EXPECT_NE(block, nullptr);
    std::free(block);
    // The end of the scope disarms the fault and also clears the fired flag.
    EXPECT_FALSE(sys::fired());
    EXPECT_EQ(sys::close(fd), 0);
}

TEST(SysIo, FailedClosesStillRelease) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // The descriptor must really be released although an error is reported. A caller should
        // not retry a failed close, since the number may by then belong to another file.
        sys::FaultScope scope(1, sys::kClose, EIO);
        EXPECT_EQ(sys::close(fds[0]), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // gone all the same
    ::close(fds[1]);
}

// Skips the entries . and .. but counts a hidden name such as .x, so that hidden leftovers show. A
// directory that cannot be opened counts as 0.
size_t entries(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.');
        ::closedir(d);
    }
    return n;
}

// Each kind of call the seam covers fails when armed, with the error given.
TEST(SysIo, EveryKindOfFileCallCanFail) {
    TempDir dir;
    const std::string file = dir.file("f");
    write_file(file, "abc");
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte;
    DIR *listing = ::opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    std::FILE *fp = std::fopen(file.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    const struct {
        const char *name;
        unsigned op;
        std::function<bool()> call;  // true when it failed
    } calls[] = {
        {"open", sys::kOpen, [&] { return sys::open(file.c_str(), O_RDONLY) < 0; }},
        {"openat", sys::kOpen, [&] { return sys::openat(AT_FDCWD, file.c_str(), O_RDONLY) < 0; }},
        {"fopen", sys::kOpen, [&] { return sys::fopen(file.c_str(), "r") == nullptr; }},
        {"read", sys::kRead, [&] { return sys::read(fd, &byte, 1) < 0; }},
        {"pread", sys::kRead, [&] { return sys::pread(fd, &byte, 1, 0) < 0; }},
        {"preadv", sys::kRead, [&] {
             iovec part{&byte, 1};
             return sys::preadv(fd, &part, 1, 0) < 0;
         }},
        {"fread", sys::kRead, [&] { return sys::fread(&byte, 1, 1, fp) == 0 && std::ferror(fp) != 0; }},
        {"getline", sys::kRead, [&] {
             // The fread entry before this one leaves the error flag set on fp; without clearing
             // it the ferror check below would hold whatever getline did.
             std::clearerr(fp);
             char *line = nullptr;
             size_t capacity = 0;
             const bool failed = sys::getline(&line, &capacity, fp) < 0 && std::ferror(fp) != 0;
             // getline may allocate the buffer even when it fails.
             std::free(line);
             return failed;
         }},
        {"fchmod", sys::kAttr, [&] { return sys::fchmod(fd, 0600) < 0; }},
        {"fchown", sys::kAttr, [&] { return sys::fchown(fd, getuid(), getgid()) < 0; }},
        {"flistxattr", sys::kAttr, [&] { return sys::flistxattr(fd, nullptr, 0) < 0; }},
        {"fgetxattr", sys::kAttr, [&] { return sys::fgetxattr(fd, "user.x", nullptr, 0) < 0; }},
        {"fsetxattr", sys::kAttr, [&] { return sys::fsetxattr(fd, "user.x", "1", 1, 0) < 0; }},
        {"fremovexattr", sys::kAttr, [&] { return sys::fremovexattr(fd, "user.x") < 0; }},
        {"unlink", sys::kUnlink, [&] { return sys::unlink(file.c_str()) < 0; }},
        {"readdir", sys::kReaddir, [&] { return sys::readdir(listing) == nullptr; }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        sys::FaultScope scope(1, c.op, EIO);
        // Some entries would fail on their own, such as reading the attribute user.x that was
        // never set, and readdir returns null at the end of a listing too. Only errno being EIO
        // shows that the seam caused it.
        errno = 0;
        EXPECT_TRUE(c.call());
        EXPECT_EQ(errno, EIO);
        EXPECT_TRUE(sys::fired());
    }
    EXPECT_EQ(read_file(file), "abc");  // the failed unlink removed nothing
    std::fclose(fp);
    ::closedir(listing);
    ::close(fd);
}

// Runs body in a child armed to die before the nth call of the kinds in
// ops; returns the child's exit status.
int crash_child(unsigned long nth, unsigned ops, bool power_loss, const std::function<void()> &body) {
    const pid_t child = fork();
    if (child == 0) {
        // Armed after the fork, so only the child can crash and the parent's calls stay
        // unaffected.
        sys::crash_before(nth, ops, power_loss);
        body();
        // Reached when body made fewer than nth armed calls: the power loss then comes after the
        // whole body, which the tests below get by passing 100.
        if (power_loss) sys::power_off();
        // _exit keeps the child from running the parent's exit handlers and writing out its copy
        // of unflushed stdio buffers.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SysIo, CrashStopsBeforeTheNthCall) {
    TempDir dir;
    const std::string file = dir.file("f");
    const auto body = [&] {
        const int fd = sys::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        sys::write(fd, "one", 3);
        sys::write(fd, "two", 3);
        sys::close(fd);
    };
    // The child stops before its second write, so only the first is in the file. With 3 the two
    // writes never reach the limit and the body runs to its end; O_TRUNC clears the earlier
    // result.
    EXPECT_EQ(crash_child(2, sys::kWrite, false, body), sys::kCrashStatus);
    EXPECT_EQ(read_file(file), "one");
    EXPECT_EQ(crash_child(3, sys::kWrite, false, body), 0);
    EXPECT_EQ(read_file(file), "onetwo");
}

// A power loss takes back writes, truncations, creations, renames and
// removals that no sync of the file or its directory made durable.
TEST(SysIo, PowerLossKeepsOnlyWhatWasSynced) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    const auto setup = [&] {
        for (const std::string &name : {a, b, c}) ::unlink(name.c_str());
        write_file(a, "old a");
        write_file(b, "old b");
    };
    // Unsynced: a rewritten, b renamed over by a new file c, a removed.
    setup();
    EXPECT_EQ(crash_child(100, sys::kEveryFile, true, [&] {
                  const int fa = sys::open(a.c_str(), O_RDWR | O_CLOEXEC);
                  sys::pwrite(fa, "NEW", 3, 0);
                  sys::ftruncate(fa, 3);
                  sys::close(fa);
                  const int fc = sys::open(c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                  sys::write(fc, "c", 1);
                  // This makes the content of c durable but not its name: that needs a sync of the
                  // directory, which this run leaves out, so the rename and the removal are undone
                  // as well.
                  sys::fsync(fc);
                  sys::close(fc);
                  sys::rename(c.c_str(), b.c_str());
                  sys::unlink(a.c_str());
              }),
              0);
    EXPECT_EQ(read_file(a), "old a");
    EXPECT_EQ(read_file(b), "old b");
    EXPECT_NE(access(c.c_str(), F_OK), 0) << "its name was never made durable";
    EXPECT_EQ(entries(dir.path()), 2u) << "nothing of the bookkeeping is left";

    // Synced: the same with the file and the directory synced.
    setup();
    EXPECT_EQ(crash_child(100, sys::kEveryFile, true, [&] {
                  const int fc = sys::open(c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                  sys::write(fc, "c", 1);
                  sys::fsync(fc);
                  sys::close(fc);
                  sys::rename(c.c_str(), b.c_str());
                  // Syncing the directory after the rename makes the new entry durable, so b keeps
                  // the content of c. The two entries left are a and b.
                  const int d = sys::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                  sys::fsync(d);
                  sys::close(d);
              }),
              0);
    EXPECT_EQ(read_file(b), "c");
    EXPECT_EQ(entries(dir.path()), 2u);
}
