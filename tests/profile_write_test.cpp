// Profile writing: what a set, a key delete and a section delete make of a
// file, and that a failed rewrite leaves the old profile as it was.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <grp.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_beside.h"
#include "profile/profile_internal.h"
#include "test_util.h"
#include "zyt/profile.h"
#include "zyt/stream.h"

namespace {

constexpr uid_t kNobody = 65534;

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

struct Rewrite {
    const char *name;
    std::string before;
    const char *section;
    const char *key;
    const char *value;
    std::string after;
};

TEST(ProfileWrite, Rewrites) {
    const std::string long_line(300, 'L');
    const std::string longer_line = "[" + std::string(5000, 'M');
    const std::string with_zero("z=a\0b", 5);
    const Rewrite cases[] = {
        {"replace", "[Opts]\nMode=2\n", "Opts", "Mode", "3", "[Opts]\nMode=3\n"},
        {"replace-commented", "[Opts]\nMode=2 ; old\nX=1\n", "opts", "MODE", "3", "[Opts]\nMODE=3\nX=1\n"},
        // The reader's key of "Mode = 2" is "Mode ", another key.
        {"spaced-key-is-another", "[Opts]\nMode = 2\n", "Opts", "Mode", "3", "[Opts]\nMode = 2\nMode=3\n"},
        {"add-before-next", "[A]\nx=1\n\n[B]\ny=2\n", "A", "k", "v", "[A]\nx=1\n\nk=v\n[B]\ny=2\n"},
        {"add-at-end", "[A]\nx=1", "A", "k", "v", "[A]\nx=1\nk=v\n"},
        {"new-section", "[A]\nx=1\n", " [Opts] ", "k", "v", "[A]\nx=1\n\n[Opts]\nk=v\n"},
        {"every-match", "[S]\nk=1\nK=2\n[T]\nk=3\n[s]\nj=1\n", "S", "k", "9",
         "[S]\nk=9\nk=9\n[T]\nk=3\n[s]\nj=1\nk=9\n"},
        {"next-header-untested", "[S]\na=1\n[S]\nb=1\n", "S", "b", "2", "[S]\na=1\nb=2\n[S]\nb=1\n"},
        {"indented-bracket", "[A]\n  [B]\nk=1\n", "A", "k", "2", "[A]\n  [B]\nk=2\n"},
        {"bare-line-starts-section", "[B]\nA\nk=1\n", "A", "k", "2", "[B]\nA\nk=2\n"},
        {"quoted-header", "[\"A\"] ; c\nk=1\n", "A", "k", "2", "[\"A\"] ; c\nk=2\n"},
        {"mixed-ends-kept", "[A]\r\nx=1\nk=1\r\ny=2\r[B]", "A", "k", "2", "[A]\r\nx=1\nk=2\r\ny=2\r[B]"},
        {"untouched-last-line-kept", "[A]\nk=1\n[B]\nx=1", "A", "k", "2", "[A]\nk=2\n[B]\nx=1"},
        {"replaced-last-line-ended", "[A]\r\nk=1", "A", "k", "2", "[A]\r\nk=2\r\n"},
        {"value-quoted-when-needed", "[A]\n", "A", "k", "v ", "[A]\nk=\"v \"\n"},
        {"quotes-kept-by-quoting", "[A]\n", "A", "k", "\"q\"", "[A]\nk=\"\"q\"\"\n"},
        {"crlf-kept", "[A]\r\nk=1\r\nj=2\r\n", "A", "k", "2", "[A]\r\nk=2\r\nj=2\r\n"},
        // A replaced line ends as the file's first line does; the others
        // keep their ends.
        {"replaced-line-takes-file-end", "[Opts]\nMode=2\r\nX=1\r\n", "Opts", "Mode", "3", "[Opts]\nMode=3\nX=1\r\n"},
        {"replaced-lines-all-take-it", "[A]\r\nk=1\rk=2\nj=3\n", "A", "k", "4", "[A]\r\nk=4\r\nk=4\r\nj=3\n"},
        // A header the reader finds through its quotes is set like any other.
        {"quotes-in-header-add", "[S\"\"]\nx=1\n[T]\n", "S\"\"", "k", "v", "[S\"\"]\nx=1\nk=v\n[T]\n"},
        {"quotes-in-header-replace", "[S\"\"]\r\nk=1\r\n", "S\"\"", "k", "2", "[S\"\"]\r\nk=2\r\n"},
        {"cr-kept", "[A]\rk=1\r", "A", "k", "2", "[A]\rk=2\r"},
        {"no-line-end-gives-crlf", "[A]", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"lone-cr-at-end", "[A]\nk=1\n\r", "A", "k", "2", "[A]\nk=2\n\r"},
        {"long-lines-whole", "[A]\n" + long_line + "\n" + longer_line + "\nk=1\n", "A", "k", "2",
         "[A]\n" + long_line + "\nk=2\n" + longer_line + "\nk=1\n"},
        {"zero-bytes-kept", "[A]\n" + with_zero + "\n" + with_zero, "A", "k", "2",
         "[A]\n" + with_zero + "\n" + with_zero + "\nk=2\n"},
        {"delete-only-key", "[A]\nk=1\n[B]\nx=1\n", "A", "k", nullptr, "[B]\nx=1\n"},
        {"delete-key-keeps-header", "[A]\nk=1\n;c\n\nk = 2\nK\n[B]\n", "A", "k", nullptr, "[A]\n;c\n\nk = 2\n[B]\n"},
        {"delete-missing-key", "[A]\nx=1\n", "A", "k", nullptr, "[A]\nx=1\n"},
        {"delete-section", "[A]\na=1\n\n[B]\nb=1\n[a]\nc=1", "A", nullptr, nullptr, "[B]\nb=1\n"},
        // Every section of the name goes, one right after another too.
        {"delete-section-every-one", "[A]\na=1\n[A]\nb=1\n[B]\nc=1\n[a]\nd=1\n", "A", nullptr, nullptr, "[B]\nc=1\n"},
        {"delete-missing-section", "; c\n[A]\na=1\n", "Z", nullptr, "ignored", "; c\n[A]\na=1\n"},
    };
    for (const Rewrite &c : cases) {
        TempDir dir;
        const std::string file = dir.file("p.ini");
        write_file(file, c.before);
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()), 1) << c.name;
        EXPECT_EQ(read_file(file), c.after) << c.name;
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"p.ini"}) << c.name;
    }
}

TEST(ProfileWrite, QuotedHeaderReadsBack) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "[S\"\"]\nx=1\n");
    ASSERT_EQ(WritePrivateProfileString("S\"\"", "k", "v", file.c_str()), 1);
    char buffer[8];
    EXPECT_EQ(GetPrivateProfileString("S\"\"", "k", "", buffer, sizeof buffer, file.c_str()), 1);
    EXPECT_STREQ(buffer, "v");
    // No such section to set in: a new header would not be found.
    errno = 0;
    EXPECT_EQ(WritePrivateProfileString("T\"\"", "k", "v", file.c_str()), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_file(file), "[S\"\"]\nx=1\nk=v\n");
}

// A process that holds the lock (a reader can) makes a writer give up
// after the bound, with nothing changed; once it lets go, writes work.
TEST(ProfileWrite, LockHeldElsewhereEndsTheWait) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "[A]\nk=1\n");
    LockHolder holder(file, LOCK_SH);
    ASSERT_TRUE(holder.locked());
    zyt::platform::set_lock_wait(200);
    errno = 0;
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", file.c_str()), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    const zyt_profile::WriteOutcome outcome = zyt_profile::write_profile("A", nullptr, nullptr, file.c_str());
    EXPECT_EQ(outcome.status, zyt_profile::WriteStatus::kFailed);
    EXPECT_EQ(outcome.error, EWOULDBLOCK);
    EXPECT_EQ(read_file(file), "[A]\nk=1\n");
    EXPECT_TRUE(holder.release());
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", file.c_str()), 1);
    zyt::platform::set_lock_wait(zyt::platform::kLockWaitMilliseconds);
    EXPECT_EQ(read_file(file), "[A]\nk=2\n");
}

TEST(ProfileWrite, MissingProfile) {
    TempDir dir;
    const std::string file = dir.file("new.ini");
    WritePrivateProfileString("[Opts]", "k", "v", file.c_str());
    EXPECT_EQ(read_file(file), "\n[Opts]\nk=v\n");
    std::filesystem::remove(file);
    WritePrivateProfileString("Opts", "k", nullptr, file.c_str());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_file(file), "");
}

TEST(ProfileWrite, RefusedCallsChangeNothing) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    const std::string before = "[A]\n;c\n\nk=1\n";
    const std::string longest_key(250, 'k');  // with "=" and the value: 255
    const std::string too_long_key = longest_key + "x";
    const std::string too_long_section(254, 's');  // with its brackets: 256
    struct Case {
        const char *section;
        const char *key;
        const char *value;
    } cases[] = {
        {"A", "", "v"},                     // would match the comment and the blank line
        {"A", "", nullptr},
        {"A", "k", "1\n[B]"},               // a line end in the value
        {"A", "k\r", "1"},
        {"[ ]", "k", "v"},                  // the section cleans to nothing
        {nullptr, "k", "v"},
        {"A", too_long_key.c_str(), "1234"},
        {too_long_section.c_str(), "k", "v"},
        // What the reader would not read back as written.
        {"A", "k", "a;b"},
        {"A", "a=b", "1"},
        {"A", " k", "1"},
        {"A", "[k", "1"},
        {"A", ";k", "1"},
        {"a\"\"b", "k", "1"},
    };
    for (const Case &c : cases) {
        write_file(file, before);
        WritePrivateProfileString(c.section, c.key, c.value, file.c_str());
        EXPECT_EQ(read_file(file), before) << (c.key != nullptr ? c.key : "(null)");
    }
    WritePrivateProfileString("A", longest_key.c_str(), "1234", file.c_str());
    EXPECT_EQ(read_file(file), before + longest_key + "=1234\n");
    WritePrivateProfileString("A", "k", "2", (dir.path() + "/" + std::string(260, 'n')).c_str());
    WritePrivateProfileString("A", "k", "2", nullptr);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"p.ini"});
}

TEST(ProfileWrite, KeepsPermissionsAndLinks) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    for (const auto mode : {0600, 0640, 0604}) {
        write_file(file, "[A]\nk=1\n");
        chmod(file.c_str(), static_cast<mode_t>(mode));
        WritePrivateProfileString("A", "k", "2", file.c_str());
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode));
        EXPECT_EQ(read_file(file), "[A]\nk=2\n");
    }
    // A new profile gets the permissions any new file gets.
    const mode_t old_mask = umask(027);
    WritePrivateProfileString("A", "k", "v", dir.file("fresh.ini").c_str());
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("fresh.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a symbolic link the file it names is replaced.
    std::filesystem::create_directory(dir.file("real"));
    write_file(dir.file("real/target.ini"), "[A]\nk=1\n");
    std::filesystem::create_symlink("real/target.ini", dir.file("link.ini"));
    WritePrivateProfileString("A", "k", "3", dir.file("link.ini").c_str());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(read_file(dir.file("real/target.ini")), "[A]\nk=3\n");
}

TEST(ProfileWrite, InidirProfileReplacedThere) {
    TempDir dir;
    write_file(dir.file("p.ini"), "[A]\nk=1\n");
    ScopedEnv env("INIDIR", dir.path().c_str());
    TempDir cwd;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    WritePrivateProfileString("A", "k", "2", "p.ini");
    std::filesystem::current_path(old);
    EXPECT_EQ(read_file(dir.file("p.ini")), "[A]\nk=2\n");
    EXPECT_TRUE(entries_of(cwd.path()).empty());
}

TEST(ProfileWrite, NotARegularFileIsLeftAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("p.ini"));
    const auto outcome = zyt_profile::write_profile("A", "k", "v", dir.file("p.ini").c_str());
    EXPECT_EQ(outcome.status, zyt_profile::WriteStatus::kFailed);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("p.ini")));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"p.ini"});
}

// Runs fn in a child process as an unprivileged user; its result is the
// child's exit status (-1 when it could not run).
template <typename Fn>
int as_nobody(Fn fn) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
        _exit(fn());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What another user may not do to a profile: read it, take its group, or
// create files in a directory that is not writable.
TEST(ProfileWrite, OtherUsersProfiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string secret = dir.file("secret.ini");
    write_file(secret, "[A]\nk=1\n");
    chmod(secret.c_str(), 0600);
    const auto write = [](const std::string &file) {
        return [file] { return static_cast<int>(zyt_profile::write_profile("A", "k", "2", file.c_str()).status); };
    };
    EXPECT_EQ(as_nobody(write(secret)), static_cast<int>(zyt_profile::WriteStatus::kFailed));
    EXPECT_EQ(read_file(secret), "[A]\nk=1\n");

    // The old group cannot be kept: its rights are not handed to another.
    const std::string shared = dir.file("shared.ini");
    write_file(shared, "[A]\nk=1\n");
    ASSERT_EQ(chown(shared.c_str(), kNobody, 0), 0);
    chmod(shared.c_str(), 0664);
    // A file of another group is written in place: nothing about who may
    // use it changes.
    EXPECT_EQ(as_nobody(write(shared)), static_cast<int>(zyt_profile::WriteStatus::kDone));
    EXPECT_EQ(read_file(shared), "[A]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, 0u);

    // Not the user's to write, though readable: refused, not replaced.
    const std::string readonly = dir.file("readonly.ini");
    write_file(readonly, "[A]\nk=1\n");
    ASSERT_EQ(chown(readonly.c_str(), kNobody, kNobody), 0);
    chmod(readonly.c_str(), 0444);
    EXPECT_EQ(as_nobody(write(readonly)), static_cast<int>(zyt_profile::WriteStatus::kFailed));
    EXPECT_EQ(read_file(readonly), "[A]\nk=1\n");

    // No temporary file can be made beside it: rewritten in place, and a
    // write that fails there leaves the old content.
    TempDir locked;
    const std::string file = locked.file("p.ini");
    write_file(file, "[A]\nk=1\n");
    chmod(file.c_str(), 0666);
    chmod(locked.path().c_str(), 0755);
    EXPECT_EQ(as_nobody(write(file)), static_cast<int>(zyt_profile::WriteStatus::kDone));
    EXPECT_EQ(read_file(file), "[A]\nk=2\n");
    const auto shrink = [&file] {
        return static_cast<int>(zyt_profile::write_profile("A", "k", nullptr, file.c_str()).status);
    };
    EXPECT_EQ(as_nobody(shrink), static_cast<int>(zyt_profile::WriteStatus::kDone));
    EXPECT_EQ(read_file(file), "");
    write_file(file, "[A]\nk=1\n");
    const auto grow_past_limit = [&file] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
        const std::string value(40, 'v');
        return static_cast<int>(zyt_profile::write_profile("A", "k", value.c_str(), file.c_str()).status);
    };
    EXPECT_EQ(as_nobody(grow_past_limit), static_cast<int>(zyt_profile::WriteStatus::kFailed));
    EXPECT_EQ(read_file(file), "[A]\nk=1\n");
    EXPECT_EQ(entries_of(locked.path()), std::vector<std::string>{"p.ini"});
    EXPECT_EQ(entries_of(dir.path()).size(), 3u);
}

// Limits: what a child process breaks before it rewrites the profile;
// false when the system does not allow it.
bool limit_file_size() {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Every positioned read at or past the second window fails with EIO, as a
// failing disk would.
bool fail_later_reads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_preadv, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),  // offset, low word
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, ZYT_IOBUF_SIZE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The rewrite fails halfway, writing the new content or reading the old:
// the failure is reported and the old profile stays as it was.
TEST(ProfileWrite, FailedRewriteKeepsOldProfile) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    std::string before = "[A]\n";
    for (int i = 0; i < 2000; ++i) before += "key" + std::to_string(i) + "=value\n";
    ASSERT_GT(before.size(), 2u * ZYT_IOBUF_SIZE);
    const struct {
        const char *name;
        bool (*limit)();
    } cases[] = {{"file-size limit", limit_file_size}, {"read error", fail_later_reads}};
    for (const auto &c : cases) {
        write_file(file, before);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!c.limit()) _exit(77);
            const auto outcome = zyt_profile::write_profile("A", "key1999", "new", file.c_str());
            _exit(outcome.status == zyt_profile::WriteStatus::kFailed ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) {
            std::printf("note: %s cannot be made here\n", c.name);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": the failure was not noticed";
        EXPECT_TRUE(read_file(file) == before) << c.name << ": the profile changed";
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"p.ini"}) << c.name;
    }
}

// A reader running beside the writer sees the whole old or the whole new
// profile, never a missing or partial one.
TEST(ProfileWrite, ReadersSeeOldOrNewWhole) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    std::string body;
    for (int i = 0; i < 3000; ++i) body += "key" + std::to_string(i) + "=value\n";
    const std::string versions[] = {"[A]\nk=0\n" + body, "[A]\nk=1\n" + body};
    write_file(file, versions[0]);
    const std::string done = dir.file("done");

    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int reads = 0;
        while (access(done.c_str(), F_OK) != 0 || reads == 0) {
            const std::string seen = read_file(file);
            if (seen != versions[0] && seen != versions[1]) _exit(1);
            ++reads;
        }
        _exit(0);
    }
    for (int round = 1; round <= 40; ++round)
        WritePrivateProfileString("A", "k", std::to_string(round % 2).c_str(), file.c_str());
    write_file(done, "");
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader saw a partial profile";
    EXPECT_EQ(read_file(file), versions[0]);
}

// After a set that reports success a lookup returns the value set, and
// after a delete the default: the writer finds sections and keys where the
// reader finds them.
TEST(ProfileWrite, LookupsSeeWhatWasWritten) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    const std::string before =
        "[B]\nOpts\nMode = 2\n  [X]\n[Opts]\nk=old\n\"Q\"\nq=1\n;" + std::string(300, ';') + "Tail=1\n[Opts]\nk=0\n";
    const struct {
        const char *section;
        const char *key;
        const char *value;
    } sets[] = {
        {"Opts", "Mode", "3"},   {"Opts", "Mode ", "4"}, {"opts", "K", "v"},     {"Opts", "Tail", "t"},
        {"Opts", "k", " lead"},  {"Opts", "k", "trail "}, {"Opts", "k", "\""},    {"Opts", "k", "\"\""},
        {"Opts", "k", "\"x\""},  {"Opts", "k", "a=b"},    {"Opts", "k", ""},      {"Opts", "[X]", "1"},
        {"Opts", "  [X]", "1"},  {"Q", "q", "2"},         {"\"Q\"", "q", "3"},    {"New", "n", "1"},
        {"Opts", "k", "x\ty"},   {"Opts", "=k", "e"},     {"Opts", "k", "a;b"},   {"Opts", " k", "1"},
    };
    char buffer[300];
    for (const auto &c : sets) {
        write_file(file, before);
        const std::string label = std::string(c.section) + "/" + c.key + "=" + c.value;
        if (WritePrivateProfileString(c.section, c.key, c.value, file.c_str()) == 1) {
            EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", buffer, sizeof buffer, file.c_str()),
                      static_cast<int32_t>(std::strlen(c.value)))
                << label;
            EXPECT_STREQ(buffer, c.value) << label;
        } else {
            EXPECT_EQ(read_file(file), before) << label;
        }
        if (WritePrivateProfileString(c.section, c.key, nullptr, file.c_str()) == 1) {
            GetPrivateProfileString(c.section, c.key, "dflt", buffer, sizeof buffer, file.c_str());
            EXPECT_STREQ(buffer, "dflt") << label << " deleted";
        }
        if (WritePrivateProfileString(c.section, nullptr, nullptr, file.c_str()) == 1) {
            GetPrivateProfileString(c.section, nullptr, "dflt", buffer, sizeof buffer, file.c_str());
            EXPECT_STREQ(buffer, "dflt") << label << " section deleted";
        }
    }
    // The common forms are all written.
    write_file(file, before);
    for (const auto &c : sets) {
        const bool odd = std::strchr(c.value, ';') != nullptr || std::strchr(" =[", c.key[0]) != nullptr;
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()), odd ? 0 : 1) << c.key << "=" << c.value;
    }
}

// A key delete that empties a section keeps its header when dropping it
// would change how a lookup reads on: a lookup passes over the bracket line
// that ends a body it is in untested, so dropping the header before such a
// line would make that lookup enter (or miss) the section the line starts.
TEST(ProfileWrite, DeletesLeaveOtherKeysReadingAsBefore) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    const struct {
        const char *before, *section, *key, *other_section, *other_key, *after;
    } cases[] = {
        // The same section follows: k reads b, not a.
        {"[Opts]\nMode=1\n[Opts]\nk=a\n[Opts]\nk=b\n", "Opts", "Mode", "Opts", "k",
         "[Opts]\n[Opts]\nk=a\n[Opts]\nk=b\n"},
        // The emptied header ends another section's body: d stays found.
        {"[P]\na=1\n[Q]\nx=1\n[P]\nd=2\n", "Q", "x", "P", "d", "[P]\na=1\n[Q]\n[P]\nd=2\n"},
        // A bare line starts the section: it is also an entry of the one
        // before, and stays.
        {"[P]\nQ\nx=1\n[R]\n", "Q", "x", "P", "Q", "[P]\nQ\n[R]\n"},
        // Nothing depends on the header: it goes, as ever.
        {"[Opts]\nMode=1\n[x]\nk=a\n[Opts]\nk=b\n", "Opts", "Mode", "Opts", "k", "[x]\nk=a\n[Opts]\nk=b\n"},
    };
    char buffer[16];
    for (const auto &c : cases) {
        write_file(file, c.before);
        GetPrivateProfileString(c.other_section, c.other_key, "dflt", buffer, sizeof buffer, file.c_str());
        const std::string value = buffer;
        ASSERT_EQ(WritePrivateProfileString(c.section, c.key, nullptr, file.c_str()), 1) << c.before;
        GetPrivateProfileString(c.section, c.key, "dflt", buffer, sizeof buffer, file.c_str());
        EXPECT_STREQ(buffer, "dflt") << c.before;
        GetPrivateProfileString(c.other_section, c.other_key, "dflt", buffer, sizeof buffer, file.c_str());
        EXPECT_EQ(buffer, value) << c.before;
        EXPECT_EQ(read_file(file), c.after) << c.before;
    }
}

// A section added after a last line that ends in a lone CR keeps that line
// and its end as they were, and its empty line stays a line of its own.
TEST(ProfileWrite, NewLinesNeverMergeWithAnOldLineEnd) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "a=1\nb=2\r");
    ASSERT_EQ(WritePrivateProfileString("S", "k", "v", file.c_str()), 1);
    EXPECT_EQ(read_file(file), "a=1\nb=2\r\r\n[S]\nk=v\n");
}

// Runs fn as a user whom the mode bits bind: in a child as nobody when
// this process is root, else here.
template <typename Fn>
int unprivileged(Fn fn) {
    return geteuid() == 0 ? as_nobody(fn) : fn();
}

TEST(ProfileWrite, ReadOnlyProfileIsRefused) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string file = dir.file("p.ini");
    write_file(file, "[A]\nk=1\n");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    }
    chmod(file.c_str(), 0444);
    for (const char *value : {"2", static_cast<const char *>(nullptr)}) {
        const int result = unprivileged([&] { return WritePrivateProfileString("A", "k", value, file.c_str()); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_file(file), "[A]\nk=1\n");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"p.ini"});
}

// No temporary file can be made beside the profile: it is rewritten in
// place, growing and shrinking.
TEST(ProfileWrite, UnwritableDirectoryRewritesInPlace) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "[A]\nk=1\n");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    }
    chmod(dir.path().c_str(), 0555);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const auto write = [&file](const char *key, const char *value) {
        return unprivileged([&] { return WritePrivateProfileString("A", key, value, file.c_str()); });
    };
    EXPECT_EQ(write("j", "a longer value"), 1);
    EXPECT_EQ(read_file(file), "[A]\nk=1\nj=a longer value\n");
    EXPECT_EQ(write("j", nullptr), 1);
    EXPECT_EQ(read_file(file), "[A]\nk=1\n");
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"p.ini"});
    chmod(dir.path().c_str(), 0700);
}

// A profile with other names or extended attributes keeps them.
TEST(ProfileWrite, KeepsOtherNamesAndAttributes) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "[A]\nk=1\n");
    ASSERT_EQ(link(file.c_str(), dir.file("other.ini").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", file.c_str()), 1);
    EXPECT_EQ(WritePrivateProfileString("A", "j", "3", file.c_str()), 1);
    EXPECT_EQ(read_file(dir.file("other.ini")), "[A]\nk=2\nj=3\n");
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(WritePrivateProfileString("A", "j", nullptr, file.c_str()), 1);
    EXPECT_EQ(read_file(dir.file("other.ini")), "[A]\nk=2\n");

    const std::string tagged = dir.file("tagged.ini");
    write_file(tagged, "[A]\nk=1\n");
    if (setxattr(tagged.c_str(), "user.zyt", "tag", 3, 0) != 0) GTEST_SKIP() << "no user attributes on this file system";
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", tagged.c_str()), 1);
    EXPECT_EQ(read_file(tagged), "[A]\nk=2\n");
    char tag[8] = {};
    EXPECT_EQ(getxattr(tagged.c_str(), "user.zyt", tag, sizeof tag), 3);
    EXPECT_STREQ(tag, "tag");
}

// Writers in many processes at once: each one's change survives. Writers
// that meet a profile being made (absent when opened, there when looked
// at again) race in a few rounds of the new-profile case.
TEST(ProfileWrite, ConcurrentWritersLoseNothing) {
    TempDir dir;
    constexpr int kWriters = 40;
    int round = 0;
    for (const bool existing : {true, false, false, false, false, false, false, false, false}) {
        const std::string file = dir.file(existing ? "p.ini" : "new" + std::to_string(round++) + ".ini");
        if (existing) write_file(file, "; shared\n[Other]\nx=1\n");
        std::vector<pid_t> children;
        for (int i = 0; i < kWriters; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const std::string key = "key" + std::to_string(i);
                _exit(WritePrivateProfileString("S", key.c_str(), std::to_string(i).c_str(), file.c_str()) == 1 ? 0 : 1);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        int found = 0;
        for (int i = 0; i < kWriters; ++i)
            found += GetPrivateProfileInt("S", ("key" + std::to_string(i)).c_str(), -1, file.c_str()) == i;
        EXPECT_EQ(found, kWriters) << (existing ? "existing" : "new") << " profile";
        EXPECT_EQ(GetPrivateProfileInt("Other", "x", 0, file.c_str()), existing ? 1 : 0);
    }
    EXPECT_EQ(entries_of(dir.path()).size(), 9u);
}

TEST(ProfileWrite, OutcomeTellsWhatChanged) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "[A]\nk=1\n[B]\n[a]\nk=2\nk=3\n");
    auto outcome = zyt_profile::write_profile("A", "k", nullptr, file.c_str());
    EXPECT_EQ(outcome.status, zyt_profile::WriteStatus::kDone);
    EXPECT_EQ(outcome.sections, 2u);
    EXPECT_EQ(outcome.lines, 3u);
    outcome = zyt_profile::write_profile("C", "k", "v", file.c_str());
    EXPECT_TRUE(outcome.appended);
    EXPECT_EQ(zyt_profile::write_profile("A", "", "v", file.c_str()).status, zyt_profile::WriteStatus::kRefused);
}

}  // namespace
