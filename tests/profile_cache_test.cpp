// Lookups served from kept profiles give what the file holds, whoever
// changed it and however little.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "profile/profile_cache.h"
#include "test_util.h"
#include "zyt/profile.h"

namespace {

using zyt_profile::profile_cache_counts;

// A child that edits a profile in place through a shared mapping, one
// byte at a time as the parent asks, and keeps the mapping (and so its
// dirty page) between edits: neither size nor times need change.
class MappedEditor {
public:
    MappedEditor(const std::string &file, size_t offset) {
        int ask[2];
        int told[2];
        if (pipe(ask) != 0 || pipe(told) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(ask[1]);
            close(told[0]);
            const int fd = open(file.c_str(), O_RDWR);
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0) _exit(1);
            void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) _exit(1);
            char c;
            while (read(ask[0], &c, 1) == 1) {
                static_cast<char *>(map)[offset] = c;
                if (write(told[1], &c, 1) != 1) _exit(1);
            }
            _exit(0);
        }
        close(ask[0]);
        close(told[1]);
        ask_ = ask[1];
        told_ = told[0];
    }
    ~MappedEditor() {
        close(ask_);
        close(told_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    bool put(char c) {
        char done;
        return write(ask_, &c, 1) == 1 && read(told_, &done, 1) == 1 && done == c;
    }

private:
    pid_t child_ = -1;
    int ask_ = -1;
    int told_ = -1;
};

TEST(ProfileCache, EditThroughASharedMappingIsSeen) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    write_file(file, "[A]\nk=0\nx=1\n");
    MappedEditor editor(file, 6);
    ASSERT_TRUE(editor.put('1'));
    // Settled: times that once moved are far behind by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, file.c_str()), 1);
    const auto before = profile_cache_counts();
    EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, file.c_str()), 1);
    EXPECT_EQ(profile_cache_counts().kept - before.kept, 1u) << "an unchanged profile was not served from its copy";
    for (const char c : {'2', '3', '9'}) {
        ASSERT_TRUE(editor.put(c));
        EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, file.c_str()), c - '0');
        EXPECT_EQ(GetPrivateProfileInt("A", "x", -1, file.c_str()), 1);
    }
}

// Same size, same moment: edits by another process, through the toolkit
// in this one, and a new file renamed over the name are all seen at once.
TEST(ProfileCache, EveryKindOfChangeIsSeen) {
    TempDir dir;
    const std::string same = dir.file("same.ini");
    write_file(same, "[A]\nk=0\nx=1\n");
    EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, same.c_str()), 0);
    for (int value = 1; value <= 9; ++value) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            write_file(same, "[A]\nk=" + std::to_string(value) + "\nx=1\n");
            _exit(0);
        }
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, same.c_str()), value);
        WritePrivateProfileString("A", "x", std::to_string(value).c_str(), same.c_str());
        EXPECT_EQ(GetPrivateProfileInt("A", "x", -1, same.c_str()), value);
        write_file(same + ".new", "[A]\nk=" + std::to_string(10 - value) + "\nx=1\n");
        ASSERT_EQ(std::rename((same + ".new").c_str(), same.c_str()), 0);
        EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, same.c_str()), 10 - value);
    }
    // Gone, and back under INIDIR: the name is looked for afresh each time.
    std::filesystem::create_directory(dir.file("inidir"));
    write_file(dir.file("inidir/same.ini"), "[A]\nk=42\n");
    ScopedEnv env("INIDIR", dir.file("inidir").c_str());
    std::filesystem::remove(same);
    EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, same.c_str()), -1);
    EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, "same.ini"), 42);
}

// Threads sharing kept profiles, indexing their sections at once, while
// another thread keeps rewriting one: every answer is one the profile held.
TEST(ProfileCache, ThreadsShareParsedProfiles) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    std::string body;
    for (int i = 0; i < 200; ++i) body += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    write_file(file, "[A]\nk=0\n" + body + "[B]\n" + body);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const char *section = t % 2 == 0 ? "A" : "B";
            while (!stop.load()) {
                const int32_t k = GetPrivateProfileInt("A", "k", -1, file.c_str());
                const int32_t last = GetPrivateProfileInt(section, "key199", -1, file.c_str());
                if (k < 0 || k > 1 || last != 199) ++bad;
            }
        });
    }
    for (int round = 0; round < 50; ++round) WritePrivateProfileString("A", "k", std::to_string(round % 2).c_str(), file.c_str());
    stop = true;
    for (std::thread &reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
