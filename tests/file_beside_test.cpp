// Every writer that replaces a file does it one way: the new file keeps the
// old one's owner, group, mode and extended attributes, or, where it cannot,
// the file is rewritten in place; symbolic links are followed alike.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "fault_driver.h"
#include "platform/file_beside.h"
#include "stream_fixtures.h"
#include "test_util.h"
#include "zyt/profile.h"
#include "zyt/resource.h"
#include "zyt/stream.h"

namespace {

struct Writer {
    const char *name;
    // Writes new contents to path; true when it reported success.
    std::function<bool(const TempDir &, const std::string &path)> write;
    const char *contents;  // what path holds afterwards
    size_t files;          // in the directory afterwards, the written one among them
};

const std::string &table_file(const TempDir &dir) {
    static std::string file;
    file = dir.file("t.res");
    write_file(dir.file("t.txt"), "1|Hi|\n");
    ZytResource *table = zytCompileStringTable(dir.file("t.txt").c_str(), 9);
    zytAddResource(file.c_str(), table);
    zytFreeResource(table);
    return file;
}

const Writer kWriters[] = {
    {"profile",
     [](const TempDir &, const std::string &path) { return WritePrivateProfileString("S", "k", "2", path.c_str()) == 1; },
     "[S]\nk=2\n", 1},
    {"zytCopy",
     [](const TempDir &dir, const std::string &path) {
         write_file(dir.file("source"), "copied\n");
         return zytCopy(dir.file("source").c_str(), path.c_str()) == 0;
     },
     "copied\n", 2},
    {"strip",
     [](const TempDir &dir, const std::string &path) {
         // The output is base.S_9: path ends so.
         const std::string base = path.substr(0, path.size() - 4);
         CapturedStdout quiet;
         zytStripStringTable(table_file(dir).c_str(), base.c_str(), 9, 0);
         return !quiet.finish().empty();
     },
     "    1|Hi|\n", 3},
};

constexpr char kOld[] = "[S]\nk=1\n";

bool user_attributes_here(const std::string &path) {
    return setxattr(path.c_str(), "user.zyt-probe", "1", 1, 0) == 0 && removexattr(path.c_str(), "user.zyt-probe") == 0;
}

TEST(FileBeside, NewFileKeepsOwnerModeAndAttributes) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        write_file(path, kOld);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
        }
        // setuid and setgid survive the change of owner.
        ASSERT_EQ(chmod(path.c_str(), root ? 06640 : 0640), 0);
        const bool attributes = user_attributes_here(path);
        if (attributes) {
            ASSERT_EQ(setxattr(path.c_str(), "user.origin", "kept", 4, 0), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        ASSERT_TRUE(w.write(dir, path));
        EXPECT_EQ(read_file(path), w.contents);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (attributes) {
            char value[16] = {};
            EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 4);
            EXPECT_STREQ(value, "kept");
        }
    }
}

// The kernel drops a file's capabilities when it is written: copied before
// the data, they would be lost.
TEST(FileBeside, CapabilitiesSurviveTheNewContents) {
    // revision 2, cap_net_raw permitted and effective
    const std::string caps("\x01\0\0\x02\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        write_file(path, kOld);
        if (setxattr(path.c_str(), "security.capability", caps.data(), caps.size(), 0) != 0)
            GTEST_SKIP() << "cannot give file capabilities here: " << std::strerror(errno);
        ASSERT_TRUE(w.write(dir, path));
        EXPECT_EQ(read_file(path), w.contents);
        char got[64];
        const ssize_t n = getxattr(path.c_str(), "security.capability", got, sizeof got);
        EXPECT_EQ(std::string(got, static_cast<size_t>(std::max<ssize_t>(n, 0))), caps);
    }
}

TEST(FileBeside, NewTargetGetsWhatTheUmaskAllows) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        const mode_t mask = umask(027);
        const bool ok = w.write(dir, path);
        umask(mask);
        ASSERT_TRUE(ok);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// Under a default ACL the kernel ignores the umask; a new target must come
// out as a plain create with 0666 makes it, access list included.
TEST(FileBeside, NewTargetUnderADefaultAclIsMadeAsACreateWould) {
    auto entry = [](unsigned tag, unsigned perm, uint32_t id) {
        const unsigned char bytes[8] = {static_cast<unsigned char>(tag), 0, static_cast<unsigned char>(perm), 0,
                                        static_cast<unsigned char>(id),      static_cast<unsigned char>(id >> 8),
                                        static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        return std::string(reinterpret_cast<const char *>(bytes), 8);
    };
    // owner rwx, user 4321 rwx, group r-x, mask rwx, other r--
    const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 7, ~0u) + entry(0x02, 7, 4321) +
                            entry(0x04, 5, ~0u) + entry(0x10, 7, ~0u) + entry(0x20, 4, ~0u);
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        if (setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        const std::string path = dir.file("out.S_9");
        const mode_t mask = umask(027);
        const int plain = open(dir.file("plain").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        const bool ok = w.write(dir, path);
        umask(mask);
        ASSERT_GE(plain, 0);
        close(plain);
        ASSERT_TRUE(ok);
        struct stat want {}, got {};
        ASSERT_EQ(stat(dir.file("plain").c_str(), &want), 0);
        ASSERT_EQ(stat(path.c_str(), &got), 0);
        EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
        EXPECT_EQ(got.st_mode & 07777, 0664u);
        char a[256], b[256];
        const ssize_t na = getxattr(dir.file("plain").c_str(), "system.posix_acl_access", a, sizeof a);
        const ssize_t nb = getxattr(path.c_str(), "system.posix_acl_access", b, sizeof b);
        ASSERT_GT(na, 0);
        EXPECT_EQ(std::string(b, static_cast<size_t>(std::max<ssize_t>(nb, 0))), std::string(a, static_cast<size_t>(na)));
    }
}

// Where the new file cannot be made like the old one, the old file is
// rewritten in place: same file, new contents, owner and mode untouched.
TEST(FileBeside, AttributesThatCannotBeKeptMeanWritingInPlace) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        write_file(path, kOld);
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        bool ok;
        {
            zyt::sys::FaultScope no_attributes(1, zyt::sys::kAttr, EPERM, true);
            ok = w.write(dir, path);
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(read_file(path), w.contents);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0604u);
        EXPECT_EQ(entries_in(dir.path()), w.files);
    }
}

// A file mounted over its name cannot be renamed over: it is written in
// place, as the file the mount shows.
TEST(FileBeside, FileMountedOnItsNameIsWrittenInPlace) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        const std::string shown = dir.file("shown");
        write_file(path, "");
        write_file(shown, kOld);
        if (mount(shown.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
        struct Unmount {
            const std::string &path;
            ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
        } unmount{path};
        EXPECT_TRUE(w.write(dir, path));
        EXPECT_EQ(read_file(shown), w.contents);
    }
}

TEST(FileBeside, LinksAreFollowed) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        // A chain of two links, one of them relative to its own directory.
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
        write_file(dir.file("sub/real"), kOld);
        ASSERT_EQ(symlink("middle", path.c_str()), 0);
        ASSERT_EQ(symlink("sub/real", dir.file("middle").c_str()), 0);
        ASSERT_TRUE(w.write(dir, path));
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(read_file(dir.file("sub/real")), w.contents);
        EXPECT_EQ(entries_in(dir.file("sub")), 1u);
    }
}

TEST(FileBeside, LinkToNothingMakesTheFileItNames) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("out.S_9");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
        ASSERT_EQ(symlink("sub/made", path.c_str()), 0);
        ASSERT_TRUE(w.write(dir, path));
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // What the writer makes of no file at all.
        TempDir plain;
        ASSERT_TRUE(w.write(plain, plain.file("out.S_9")));
        EXPECT_EQ(read_file(dir.file("sub/made")), read_file(plain.file("out.S_9")));
    }
}

// In a sticky directory that anyone may write, a link another user planted
// aims nowhere: the writer fails and the file it names stays as it was.
TEST(FileBeside, PlantedLinkInASharedDirectoryIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second owner for the link";
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string shared = dir.file("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const std::string victim = dir.file("victim");
        write_file(victim, kOld);
        const std::string path = shared + "/out.S_9";
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        ASSERT_EQ(lchown(path.c_str(), 4321, 4321), 0);
        EXPECT_FALSE(w.write(dir, path));
        EXPECT_EQ(read_file(victim), kOld);
        // The caller's own link there is followed.
        ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
        EXPECT_TRUE(w.write(dir, path));
        EXPECT_EQ(read_file(victim), w.contents);
    }
}

// Until commit the new contents are the owner's alone, whatever the old
// file lets others do; an access list comes with them but its mask holds
// it back. The temporary stays writable by name (pack opens it again) even
// for a read-only old file.
TEST(FileBeside, OnlyTheOwnerReadsTheNewFileBeforeCommit) {
    for (const mode_t mode : {mode_t{0644}, mode_t{0444}, mode_t{02775}}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir.file("target");
        write_file(path, "old");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // user 4321 may read, mask r-x
        const std::string acl("\x02\0\0\0"
                              "\x01\0\x06\0\xff\xff\xff\xff"
                              "\x02\0\x04\0\xe1\x10\0\0"
                              "\x04\0\x05\0\xff\xff\xff\xff"
                              "\x10\0\x05\0\xff\xff\xff\xff"
                              "\x20\0\x04\0\xff\xff\xff\xff",
                              44);
        const bool acls = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        char old_acl[64] = {};
        const ssize_t old_size = acls ? getxattr(path.c_str(), "system.posix_acl_access", old_acl, sizeof old_acl) : 0;
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        zyt::platform::Replacement replacement;
        ASSERT_EQ(replacement.begin(path, zyt::platform::Fallback::kRefuse), zyt::platform::Replacement::Start::kReady);
        struct stat temp {};
        ASSERT_EQ(fstat(replacement.fd(), &temp), 0);
        EXPECT_EQ(temp.st_mode & 07777, 0600u);
        const std::string again = "/proc/self/fd/" + std::to_string(replacement.fd());
        const int reopened = open(again.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(reopened, 0) << std::strerror(errno);
        if (reopened >= 0) close(reopened);
        ASSERT_TRUE(replacement.write("new") && replacement.commit());

        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        if (acls) {
            char got[64];
            const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", got, sizeof got);
            ASSERT_GT(n, 0);
            ASSERT_GT(old_size, 0);
            EXPECT_EQ(std::string(got, static_cast<size_t>(n)), std::string(old_acl, static_cast<size_t>(old_size)));
        }
    }
}

// A planted link to a device would be written in place, not replaced: the
// link rule must hold there too.
TEST(FileBeside, PlantedLinkToADeviceIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second owner for the link";
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string shared = dir.file("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const std::string path = shared + "/out.S_9";
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        ASSERT_EQ(lchown(path.c_str(), 4321, 4321), 0);
        EXPECT_FALSE(w.write(dir, path));
    }
}

TEST(FileBeside, ReplacementFailuresLeaveNothingBehind) {
    TempDir dir;
    const std::string path = dir.file("target");
    const unsigned long runs = for_each_fault(
        zyt::sys::kEveryFile & ~zyt::sys::kUnlink, [&] { write_file(path, "old"); },
        [&] {
            zyt::platform::Trouble trouble;
            const bool ok = zyt::platform::replace_with(path, "new contents", zyt::platform::Fallback::kRefuse, trouble);
            if (!ok) {
                EXPECT_NE(trouble.reason, nullptr);
            }
            return ok;
        },
        [&](const FaultRun &run, bool ok) {
            const std::string now = read_file(path);
            if (ok) {
                EXPECT_EQ(now, "new contents");
            } else {
                EXPECT_TRUE(now == "old" || now == "new contents") << "call " << run.nth;
            }
            EXPECT_EQ(entries_in(dir.path()), 1u) << "call " << run.nth;
        });
    EXPECT_GT(runs, 6u);
}

}  // namespace
