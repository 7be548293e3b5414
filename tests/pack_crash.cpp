// zyt cfb pack puts its output in place as every writer does: crashing or
// losing the power before any of its calls leaves the old or the new
// compound file whole, and the new one keeps the old one's owner and mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "fault_driver.h"
#include "test_util.h"

namespace {

int pack(const std::string &dir, const std::string &out) {
    std::vector<std::string> words{"cfb", "pack", dir, out};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return zyt_cfb(static_cast<int>(words.size()), argv.data());
}

struct Tree {
    TempDir dir;
    std::string in = dir.file("in");
    std::string out = dir.file("out.cfb");
    Tree() {
        std::filesystem::create_directories(in + "/Sub");
        write_file(in + "/small", "a small stream");
        write_file(in + "/Sub/big", std::string(70000, 'b'));
    }
};

TEST(PackCrash, OutputIsTheOldOrTheNewFileWhole) {
    Tree t;
    ASSERT_EQ(pack(t.in, t.out), 0);
    const std::string fresh = read_file(t.out);
    ASSERT_EQ(pack(t.in, t.out), 0);
    ASSERT_EQ(read_file(t.out), fresh) << "pack is not repeatable; the test needs it";
    const std::string old = "an older output";
    const unsigned long runs = for_each_crash(
        zyt::sys::kEveryFile,
        [&] {
            for (const auto &e : std::filesystem::directory_iterator(t.dir.path()))
                if (e.path().filename() != "in") std::filesystem::remove(e.path());
            write_file(t.out, old);
        },
        [&] { return pack(t.in, t.out) == 0; },
        [&](const CrashRun &run) {
            const std::string now = read_file(t.out);
            const std::string where = "died before call " + std::to_string(run.nth) + (run.power_loss ? ", power lost" : "");
            if (run.nth == 0) {
                EXPECT_TRUE(now == fresh) << where;
            } else {
                EXPECT_TRUE(now == old || now == fresh) << where << ": " << now.size() << " bytes";
            }
            for (const auto &e : std::filesystem::directory_iterator(t.dir.path())) {
                const std::string name = e.path().filename();
                EXPECT_TRUE(name == "in" || name == "out.cfb" || (run.nth != 0 && name.rfind(".out.cfb.", 0) == 0))
                    << where << ": " << name << " left behind";
            }
        });
    EXPECT_GT(runs, 20u);
}

TEST(PackCrash, KeepsTheOutputsOwnerAndMode) {
    Tree t;
    write_file(t.out, "old");
    ASSERT_EQ(chmod(t.out.c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(t.out.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(pack(t.in, t.out), 0);
    struct stat st {};
    ASSERT_EQ(stat(t.out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_NE(read_file(t.out), "old");

    // A new output gets what the umask allows.
    const std::string fresh = t.dir.file("new.cfb");
    const mode_t mask = umask(027);
    const int status = pack(t.in, fresh);
    umask(mask);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A file with other names would keep the old contents under them: pack
// refuses rather than tear a compound file in place.
TEST(PackCrash, RefusesAnOutputWithOtherNames) {
    Tree t;
    write_file(t.out, "old");
    ASSERT_EQ(link(t.out.c_str(), t.dir.file("other").c_str()), 0);
    EXPECT_EQ(pack(t.in, t.out), 1);
    EXPECT_EQ(read_file(t.out), "old");
    EXPECT_EQ(read_file(t.dir.file("other")), "old");
}

}  // namespace
