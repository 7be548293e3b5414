#include "zyt/resource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_beside.h"
#include "test_util.h"

namespace {

// Works in dir until the scope ends.
class ScopedCwd {
public:
    // The current directory is opened before the body changes it, and a descriptor still leads
    // back there if its path is renamed.
    explicit ScopedCwd(const std::string &dir) : saved_(open(".", O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() {
        if (saved_ >= 0 && fchdir(saved_) == 0) close(saved_);
    }
    // A copy would own the same descriptor and go back and close it a second time.
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    int saved_;
};

const std::string kMarker("\xFF\x0F\xFE\xEE\xAA\xAF\xF1\xFF", 8);

// Most significant byte first: 0x14 becomes 00 00 00 14. The braces build a string of exactly four
// characters, so zero bytes are kept.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string header(uint32_t type, uint32_t id, uint32_t length) {
    return be32(type) + be32(id) + be32(length) + be32(0);
}
// The span counts header and data but not the trailer's own 12 bytes, so stepping back by it from
// the marker lands on the header.
std::string trailer(uint32_t span) { return kMarker + be32(span); }
// A record as zytAddResource lays it down.
std::string record(uint32_t type, uint32_t id, const std::string &data) {
    return header(type, id, static_cast<uint32_t>(data.size())) + data + trailer(static_cast<uint32_t>(16 + data.size()));
}

// Takes data by value because ZytResource wants a writable pointer; the record borrows this copy
// until the call returns.
int32_t add(const std::string &path, uint32_t type, uint32_t id, std::string data) {
    ZytResource r{type, id, static_cast<uint32_t>(data.size()), data.data()};
    return zytAddResource(path.c_str(), &r);
}

// Loads (type, id) as its data; "<none>" when not found.
std::string load(const std::string &path, uint32_t type, uint32_t id) {
    ZytResource *r = zytLoadResource(path.c_str(), type, id);
    if (r == nullptr) return "<none>";
    EXPECT_EQ(r->type, type);
    EXPECT_EQ(r->identifier, id);
    // Built from the length rather than a terminator, so zeros inside the data survive, and copied
    // before the resource is freed.
    std::string data(static_cast<const char *>(r->data), r->length);
    zytFreeResource(r);
    return data;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
Pairs list(const std::string &path, uint32_t type, uint32_t id) {
    Pairs pairs;
    ResListEntry *l = zytListResource(path.c_str(), type, id);
    if (l == nullptr) return pairs;
    // The list ends at an entry whose type and identifier are both zero; one zero alone does not
    // end it.
    for (const ResListEntry *e = l; e->type != 0 || e->identifier != 0; ++e) pairs.emplace_back(e->type, e->identifier);
    zytFreeResList(l);
    return pairs;
}

TEST(ResourceFile, RecordBytesOnANewFile) {
    TempDir dir;
    const std::string path = dir.file("new.res");
    ASSERT_EQ(add(path, 3, 5, std::string("abc\0", 4)), 0);
    // Four data bytes after a 16-byte header make the span 20, which is 0x14.
    EXPECT_EQ(read_file(path), header(3, 5, 4) + std::string("abc\0", 4) + trailer(0x14));

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // expected mode stays 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

    // zytWriteResource lays down the same complete record.
    const std::string other = dir.file("write.res");
    write_file(other, "body");
    // The literal's own terminator is the fourth byte, which makes this the same record as the one
    // added above.
    ZytResource r{3, 5, 4, const_cast<char *>("abc")};
    ASSERT_EQ(zytWriteResource(other.c_str(), &r), 0);
    EXPECT_EQ(read_file(other), "body" + read_file(path));

    // A record without data is still 16 + 12 = 28 bytes, and it loads as an empty string rather
    // than as not found.
    ASSERT_EQ(add(path, 2, 9, ""), 0);
    EXPECT_EQ(read_file(path).size(), 32u + 28u);
    EXPECT_EQ(load(path, 2, 9), "");
}

TEST(ResourceFile, NewestMatchingRecordWins) {
    TempDir dir;
    const std::string path = dir.file("chain.flt");
    write_file(path, "module bytes");
    ASSERT_EQ(add(path, 3, 1, "first"), 0);
    ASSERT_EQ(add(path, 3, 2, "second"), 0);
    ASSERT_EQ(add(path, 3, 1, "third"), 0);
    // The walk starts at the end of the file, so the third record hides the first, while the
    // second is still reached through its link.
    EXPECT_EQ(load(path, 3, 1), "third");
    EXPECT_EQ(load(path, 3, 2), "second");
    EXPECT_EQ(load(path, 2, 1), "<none>");
    EXPECT_EQ(load(dir.file("missing"), 3, 1), "<none>");
    EXPECT_EQ(read_file(path).substr(0, 12), "module bytes");
}

TEST(ResourceFile, ListsTheFinalRun) {
    TempDir dir;
    // The run is 16 + 2 + 16 + 1 = 35 bytes, and the one trailer spans all of them.
    const std::string path = dir.file("run.res");
    // Two records back to back under one trailer.
    const std::string run = header(1, 7, 2) + "xy" + header(3, 2, 1) + "z";
    write_file(path, "prefix" + run + trailer(static_cast<uint32_t>(run.size())));
    // 0xFFFFFFFF matches any type or any identifier, so each half of the pair can filter alone.
    const struct {
        uint32_t type, id;
        Pairs want;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, {{1, 7}, {3, 2}}},
        {3, 0xFFFFFFFFu, {{3, 2}}},
        {0xFFFFFFFFu, 7, {{1, 7}}},
        {2, 0xFFFFFFFFu, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(list(path, c.type, c.id), c.want) << c.type << "/" << c.id;
    // The chain sees only the run's first record.
    EXPECT_EQ(load(path, 1, 7), "xy");

    // Both records and their shared trailer go in one cut of 35 + 12 = 47 bytes.
    ASSERT_EQ(zytRemoveResources(path.c_str()), 0);
    EXPECT_EQ(read_file(path), "prefix");
    EXPECT_TRUE(list(path, 0xFFFFFFFFu, 0xFFFFFFFFu).empty());
}

TEST(ResourceFile, RemovalPeelsAddedRecordsOneAtATime) {
    TempDir dir;
    const std::string path = dir.file("peel.res");
    write_file(path, "keep");
    ASSERT_EQ(add(path, 1, 1, "a"), 0);
    ASSERT_EQ(add(path, 4, 2, "bb"), 0);
    // Each add writes its own trailer, so the final run is the newest record alone and the older
    // one is not listed.
    EXPECT_EQ(list(path, 0xFFFFFFFFu, 0xFFFFFFFFu), (Pairs{{4, 2}}));
    ASSERT_EQ(zytRemoveResources(path.c_str()), 0);
    EXPECT_EQ(read_file(path), "keep" + record(1, 1, "a"));
    ASSERT_EQ(zytRemoveResources(path.c_str()), 0);
    // With no run left to cut, removal still succeeds and changes nothing.
    ASSERT_EQ(zytRemoveResources(path.c_str()), 0);
    EXPECT_EQ(read_file(path), "keep");
}

// Anyone who can read a resource file can lock it: a lock held for good
// fails an add or a removal after the bounded wait, with the file as it was,
// and once the lock goes both work again.
TEST(ResourceFile, ALockHeldForGoodFailsWritersInBoundedTime) {
    TempDir dir;
    const std::string path = dir.file("held.res");
    write_file(path, "keep");
    ASSERT_EQ(add(path, 1, 1, "a"), 0);
    const std::string before = read_file(path);
    LockHolder holder(path, LOCK_SH);
    ASSERT_TRUE(holder.locked());
    zyt::platform::set_lock_wait(200);
    errno = 0;
    EXPECT_EQ(add(path, 2, 2, "b"), 1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    errno = 0;
    EXPECT_EQ(zytRemoveResources(path.c_str()), 1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(read_file(path), before);
    EXPECT_TRUE(holder.release());
    EXPECT_EQ(add(path, 2, 2, "b"), 0);
    EXPECT_EQ(zytRemoveResources(path.c_str()), 0);
    zyt::platform::set_lock_wait(zyt::platform::kLockWaitMilliseconds);
    EXPECT_EQ(read_file(path), before);
}

// Removing from a name that is not there fails and makes nothing; adding
// may create the file, but only under the name given.
TEST(ResourceFile, MissingFiles) {
    TempDir dir;
    const std::string missing = dir.file("typo.eps");
    // Cleared first, so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(zytRemoveResources(missing.c_str()), 1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(access(missing.c_str(), F_OK), -1);
    EXPECT_EQ(zytRemoveResources(dir.file("no/such/dir").c_str()), 1);
    // Adding may create a file but not the directories leading to it.
    EXPECT_EQ(add(dir.file("no/such/dir"), 1, 1, "a"), 1);
    EXPECT_EQ(zytRemoveResources(nullptr), 1);

    // A directory is refused by both writers and left alone.
    errno = 0;
    EXPECT_EQ(add(dir.path(), 1, 1, "a"), 1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(zytRemoveResources(dir.path().c_str()), 1);

    // The name that removal refused above is accepted here, because an add creates its file.
    ASSERT_EQ(add(missing, 1, 1, "a"), 0);
    EXPECT_EQ(read_file(missing), record(1, 1, "a"));
}

// Both writers follow links as the replacing writers do: a link to nothing
// makes the file it names, and in a sticky directory anyone may write, a
// link another user planted leads nowhere, whatever the kernel's own rule.
TEST(ResourceFile, LinksAreFollowedAsByEveryWriter) {
    TempDir dir;
    const std::string real = dir.file("real.res");
    const std::string link = dir.file("link.res");
    ASSERT_EQ(symlink("real.res", link.c_str()), 0);
    ASSERT_EQ(add(link, 1, 1, "a"), 0);
    EXPECT_EQ(read_file(real), record(1, 1, "a"));
    EXPECT_EQ(zytRemoveResources(link.c_str()), 0);
    EXPECT_EQ(read_file(real), "");

    if (geteuid() != 0) GTEST_SKIP() << "needs a second owner for the planted link";
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(add(real, 2, 2, "victim"), 0);
    const std::string before = read_file(real);
    const std::string planted = shared + "/planted.res";
    ASSERT_EQ(symlink(real.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), 4321, 4321), 0);
    errno = 0;
    EXPECT_EQ(add(planted, 1, 1, "a"), 1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(zytRemoveResources(planted.c_str()), 1);
    EXPECT_EQ(read_file(real), before);
    // The caller's own link there is followed.
    ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
    EXPECT_EQ(zytRemoveResources(planted.c_str()), 0);
    EXPECT_EQ(read_file(real), "");
}

// A writer waiting for the lock while the file's maker fails and removes it
// must not append to the removed file and call that done.
TEST(ResourceFile, AppendWaitingOnARemovedFileGoesToTheName) {
    TempDir dir;
    const std::string path = dir.file("new.res");
    const int maker = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(maker, 0);
    ASSERT_EQ(flock(maker, LOCK_EX), 0);
    struct stat made {};
    ASSERT_EQ(fstat(maker, &made), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(maker);  // the lock stays the parent's
        _exit(add(path, 1, 7, "kept") == 0 ? 0 : 1);
    }
    // Once the child holds the file open to append (not the maker's copy it
    // inherited), the maker gives up on it.
    bool open_in_child = false;
    for (int wait = 0; wait < 5000 && !open_in_child; ++wait) {
        const std::string proc = "/proc/" + std::to_string(child);
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
            struct stat st {};
            if (stat(entry.path().c_str(), &st) != 0 || st.st_ino != made.st_ino || st.st_dev != made.st_dev) continue;
            const std::string info = read_file(proc + "/fdinfo/" + entry.path().filename().string());
            unsigned flags = 0;
            const size_t at = info.find("flags:");
            if (at != std::string::npos && std::sscanf(info.c_str() + at, "flags: %o", &flags) == 1 && (flags & O_APPEND))
                open_in_child = true;
        }
        if (!open_in_child) usleep(1000);
    }
    EXPECT_TRUE(open_in_child);
    ASSERT_EQ(unlink(path.c_str()), 0);
    close(maker);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(load(path, 1, 7), "kept");
}

// Each area is damaged in one way; walks stop there, read nothing outside
// the file, and keep what lies before the damage. Removal cuts only a run
// whose records fill its span exactly.
TEST(ResourceFile, DamagedAreasEndWalksCleanly) {
    const std::string good = record(3, 1, "ok");
    // Each row gives the bytes, what loading (3, 1) returns, how many records are listed and the
    // size left by removal. In the row short of its span, the record takes 18 of 20 bytes: it
    // loads and is listed, but all 3 + 32 bytes stay. In the huge length row, 0xFFFFFFF0 + 16
    // wraps to 0 in 32 bits, so a bounds check on that sum would let it through.
    const struct {
        const char *what;
        std::string bytes;
        const char *load31;
        size_t listed;
        size_t after_removal;
    } cases[] = {
        {"empty file", "", "<none>", 0, 0},
        {"shorter than a trailer", kMarker, "<none>", 0, 8},
        {"marker without resources", std::string(20, 'x') + trailer(4), "<none>", 0, 32},
        {"a span over bytes that hold no record", std::string(3000, 'x') + trailer(3000), "<none>", 0, 3012},
        {"a span over zero bytes", std::string(3000, '\0') + trailer(3000), "<none>", 0, 3012},
        {"span before the file", trailer(1000), "<none>", 0, 12},
        {"span of zero loops on itself", good + trailer(0), "<none>", 0, good.size() + 12},
        {"span shorter than a header", good + "abcd" + trailer(4), "<none>", 0, good.size() + 16},
        {"length past the trailer", good + header(3, 1, 99) + trailer(16), "<none>", 0, good.size() + 28},
        {"huge length", header(3, 1, 0xFFFFFFF0u) + trailer(16), "<none>", 0, 28},
        {"records short of the span", "pre" + header(3, 1, 2) + "ok" + "zz" + trailer(20), "ok", 1, 3 + 32},
        {"broken link to an older record", good + "junk" + record(2, 2, "new"), "<none>", 1, good.size() + 4},
        {"run ends in a damaged header", header(1, 1, 0) + header(2, 2, 50) + trailer(32), "<none>", 1, 44},
        {"intact record behind junk", "junk" + good, "ok", 1, 4},
        {"reserved word is not read", be32(3) + be32(1) + be32(2) + be32(0xFFFFFFFFu) + "ok" + trailer(18), "ok", 1, 0},
    };
    TempDir dir;
    for (const auto &c : cases) {
        const std::string path = dir.file("damaged");
        write_file(path, c.bytes);
        EXPECT_EQ(load(path, 3, 1), c.load31) << c.what;
        EXPECT_EQ(list(path, 0xFFFFFFFFu, 0xFFFFFFFFu).size(), c.listed) << c.what;
        // Damage is not reported as an error: removal returns 0 whether it cut a run or found none
        // it could cut.
        ASSERT_EQ(zytRemoveResources(path.c_str()), 0) << c.what;
        const std::string left = read_file(path);
        EXPECT_EQ(left.size(), c.after_removal) << c.what;
        // What is left must be the beginning of the original bytes, so removal may shorten the
        // file but not rewrite it.
        EXPECT_EQ(left, c.bytes.substr(0, left.size())) << c.what;
    }
}

TEST(ResourceFile, BadRecordsAreRefused) {
    TempDir dir;
    const std::string path = dir.file("refuse.res");
    // The length promises four bytes that the null pointer cannot supply. Refusal gives -1, unlike
    // the 1 returned when a file cannot be opened.
    ZytResource no_data{1, 1, 4, nullptr};
    EXPECT_EQ(zytAddResource(path.c_str(), nullptr), -1);
    EXPECT_EQ(zytAddResource(path.c_str(), &no_data), -1);
    EXPECT_EQ(zytWriteResource(path.c_str(), &no_data), -1);
    EXPECT_EQ(read_file(path), "");  // refused before the file was touched
}

// A write that runs out of room must not leave half a record behind.
TEST(ResourceFile, FailedWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir.file("full.res");
    const std::string before = "existing" + record(3, 1, "old");
    write_file(path, before);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The file holds 8 + 31 = 39 bytes and may grow to 79, but the new record needs 128. The write
    // therefore stops partway, and the part already written has to be taken back. Lowering the
    // soft limit alone allows it to be raised again.
    small.rlim_cur = before.size() + 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = add(path, 3, 2, std::string(100, 'd'));
    // Limit and handler are restored before the checks, so that nothing the test runner writes is
    // subject to them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(load(path, 3, 1), "old");
}

// Readers search the list; writers open only the name they were given, so
// a name that is not in the current directory never changes a program or
// library that happens to carry it.
TEST(ResourceFile, OnlyReadersSearch) {
    TempDir dir;
    const std::string bin = dir.file("bin");
    const std::string here = dir.file("here");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    const std::string tool = bin + "/mytool";
    const std::string before = "program" + record(3, 1, "x");
    write_file(tool, before);
    // PATH holds just the directory with the tool, and the library path leads nowhere, so a search
    // has one place to succeed.
    ScopedEnv path("PATH", bin.c_str());
    ScopedEnv lib("LD_LIBRARY_PATH", "/nonexistent");
    // Declared after dir, so the old directory is restored before the temporary one is destroyed.
    ScopedCwd cwd(here);

    EXPECT_EQ(load("mytool", 3, 1), "x");
    EXPECT_EQ(list("mytool", 0xFFFFFFFFu, 0xFFFFFFFFu), (Pairs{{3, 1}}));
    errno = 0;
    // The same name that both readers found is reported as absent, and the check below shows that
    // no file was made for it.
    EXPECT_EQ(zytRemoveResources("mytool"), 1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_file(tool), before);
    EXPECT_EQ(access("mytool", F_OK), -1);

    // Adding creates the file under the name given, here.
    EXPECT_EQ(add("mytool", 3, 2, "y"), 0);
    EXPECT_EQ(read_file(tool), before);
    EXPECT_EQ(read_file(here + "/mytool"), record(3, 2, "y"));

    // A reader's failure reports the name as given, not the last directory.
    errno = 0;
    EXPECT_EQ(zytPathOpen("absent", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(zytPathOpen(nullptr, O_RDONLY), -1);
    // With the local copy gone, the one in bin is all that is left: opening for writing must fail,
    // and opening for reading must find it by searching.
    unlink("mytool");
    EXPECT_EQ(zytPathOpen("mytool", O_RDWR), -1);
    const int found = zytPathOpen("mytool", O_RDONLY);
    EXPECT_GE(found, 0);
    if (found >= 0) close(found);
}

TEST(ResourceFile, DescriptorsAreCloseOnExec) {
    TempDir dir;
    write_file(dir.file("f"), "x");
    const int fd = zytPathOpen(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// An append-only file takes appends and nothing else: the record must be
// written with O_APPEND.
TEST(ResourceFile, AppendsToAnAppendOnlyFile) {
    TempDir dir;
    const std::string path = dir.file("append-only");
    write_file(path, "body");
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int flags = 0;
        // The flag is added to those the file already has, since setting replaces the whole set.
        // Both steps depend on the file system and on privilege, so a failure skips the test.
        const bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        close(fd);
        if (!set) GTEST_SKIP() << "cannot make a file append-only here";
    }
    // Result and content are kept and checked at the end, because a check that returned early
    // would leave the flag set, and an append-only file cannot be deleted.
    const int32_t result = add(path, 3, 1, "data");
    const std::string content = read_file(path);
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(content, "body" + record(3, 1, "data"));
}

TEST(ResourceFile, TypeNames) {
    const struct {
        const char *name;
        uint32_t type;
    } rows[] = {{"DIALOG", 1}, {"IMAGE", 2}, {"TEXT", 4}, {"STRINGTABLE", 3}};
    // The order of rows matters: STRINGTABLE stands last although its number is 3.
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_STREQ(ResTypes[i].name, rows[i].name) << i;  // the exported table's order
        EXPECT_EQ(ResTypes[i].type, rows[i].type) << i;
        EXPECT_EQ(String2ResType(rows[i].name), rows[i].type);
        EXPECT_STREQ(ResType2String(rows[i].type), rows[i].name);
    }
    // Names are matched by case, and 0 stands for a name that is not known.
    EXPECT_EQ(String2ResType("stringtable"), 0u);
    EXPECT_EQ(String2ResType(nullptr), 0u);
    EXPECT_STREQ(ResType2String(0), "** Invalid Type **");
    EXPECT_STREQ(ResType2String(5), "** Invalid Type **");

    ZytResource *r = zytCreateResource(4, 77);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 4u);
    EXPECT_EQ(r->identifier, 77u);
    EXPECT_EQ(r->length, 0u);
    EXPECT_EQ(r->data, nullptr);
    // Freeing returns 0 for a resource without data and for null alike.
    EXPECT_EQ(zytFreeResource(r), 0);
    EXPECT_EQ(zytFreeResource(nullptr), 0);
}

}  // namespace
