// Lookups served from parsed profiles give exactly what a scan of the file
// gives, whoever changed the file and however little.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "profile/profile_cache.h"
#include "test_util.h"
#include "zyt/profile.h"

namespace {

using zyt_profile::profile_cache_counts;
using zyt_profile::set_profile_cache;

const char *const kSections[] = {"A", "a", "B", "[A]", " A ", "C", "\"B\"", "Nope"};
const char *const kKeys[] = {"k", "K", "k ", "x", "=k", "y", "[B]", "z", nullptr};

// A profile with every kind of line the reader tells apart, in random
// order, with random line ends.
std::string random_profile(std::mt19937 &random) {
    static const std::string kLines[] = {
        "[A]", "[a]", "[B]", "A", " [A]", "[A] ; c", "\"A\"", "[C]", "k=1", "K=2", "k = 3", "k", "x=\"q\"",
        "x=\"\"", "=k=4", "y=a;b", "y= v ", ";k=5", "  k=6", "", "; comment", "z=" + std::string(300, 'v'),
        std::string(255, 'p') + "k=7", ";" + std::string(300, 'c') + "k=8", std::string("k=9\0x=1", 7), "[B]x=1",
    };
    static const char *const kEnds[] = {"\n", "\r\n", "\r"};
    std::string text;
    const int lines = static_cast<int>(random() % 30);
    for (int i = 0; i < lines; ++i) {
        text += kLines[random() % std::size(kLines)];
        if (i + 1 < lines || random() % 2 == 0) text += kEnds[random() % 3];
    }
    return text;
}

// What a call leaves: its result and the whole buffer.
std::string answer(const char *section, const char *key, uint32_t size, const std::string &file) {
    std::string buffer(size, '\x55');
    const int32_t n = GetPrivateProfileString(section, key, "dflt", buffer.data(), size, file.c_str());
    return std::to_string(n) + ":" + buffer;
}

// Every question about file, asked through parsed profiles and by scans.
void expect_same_answers(const std::string &file, std::mt19937 &random, const std::string &context) {
    for (const char *section : kSections) {
        for (const char *key : kKeys) {
            const uint32_t size = 1 + static_cast<uint32_t>(random() % 40);
            set_profile_cache(true);
            const std::string served = answer(section, key, size, file);
            const std::string again = answer(section, key, size, file);
            set_profile_cache(false);
            const std::string scanned = answer(section, key, size, file);
            set_profile_cache(true);
            ASSERT_EQ(served, scanned) << context << ": [" << section << "] " << (key != nullptr ? key : "(keys)")
                                       << " size " << size << " in\n" << read_file(file);
            ASSERT_EQ(again, scanned) << context;
        }
    }
}

// Changes the file from another process: new content written over it,
// through the toolkit's writer, or replaced by a new file.
void edit_elsewhere(const std::string &file, std::mt19937 &random) {
    const unsigned how = random() % 3;
    const std::string text = random_profile(random);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (how == 0) {
            write_file(file, text);
        } else if (how == 1) {
            WritePrivateProfileString(kSections[random() % 3], "k", "set", file.c_str());
        } else {
            write_file(file + ".new", text);
            if (std::rename((file + ".new").c_str(), file.c_str()) != 0) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProfileCache, SameAnswersAsScanningTheFile) {
    std::mt19937 random(20261224);
    TempDir dir;
    const std::string file = dir.file("p.ini");
    for (int round = 0; round < 150; ++round) {
        const std::string context = "round " + std::to_string(round);
        switch (round % 4) {
        case 0:
            write_file(file, random_profile(random));
            break;
        case 1:
            WritePrivateProfileString(kSections[random() % std::size(kSections)], "k", "w", file.c_str());
            break;
        case 2:
            WritePrivateProfileString(kSections[random() % std::size(kSections)], "x", nullptr, file.c_str());
            break;
        default:
            edit_elsewhere(file, random);
            break;
        }
        expect_same_answers(file, random, context);
        if (HasFatalFailure()) return;
    }
}

// Profiles that have settled are kept; an edit by another process, even
// one that keeps the size and comes within the same tick of the clock, is
// seen at the next call.
TEST(ProfileCache, KeptProfilesNeverServeAStaleValue) {
    std::mt19937 random(7);
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(dir.file("p" + std::to_string(i) + ".ini"));
        write_file(files.back(), "[A]\nk=0\n" + random_profile(random));
    }
    write_file(dir.file("same.ini"), "[A]\nk=0\nx=1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    char buffer[16];
    for (const std::string &file : files) expect_same_answers(file, random, file);
    const auto before = profile_cache_counts();
    for (const std::string &file : files) GetPrivateProfileString("A", "k", "", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(profile_cache_counts().kept - before.kept, files.size()) << "settled profiles were not kept";

    // Threads sharing the kept profiles, indexing their sections at once,
    // each in an order of its own.
    constexpr size_t kSectionCount = std::size(kSections);
    constexpr size_t kKeyCount = std::size(kKeys);
    const auto slot = [&](size_t f, size_t s, size_t k) { return (f * kSectionCount + s) * kKeyCount + k; };
    std::vector<std::string> expected(files.size() * kSectionCount * kKeyCount);
    set_profile_cache(false);
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t s = 0; s < kSectionCount; ++s)
            for (size_t k = 0; k < kKeyCount; ++k) expected[slot(f, s, k)] = answer(kSections[s], kKeys[k], 40, files[f]);
    set_profile_cache(true);
    zyt_profile::forget_parsed_profiles();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 3; ++pass)
                for (size_t f = 0; f < files.size(); ++f)
                    for (size_t i = 0; i < kSectionCount; ++i)
                        for (size_t k = 0; k < kKeyCount; ++k) {
                            const size_t s = (i + t) % kSectionCount;
                            if (answer(kSections[s], kKeys[k], 40, files[f]) != expected[slot(f, s, k)]) ++wrong;
                        }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    const std::string same = dir.file("same.ini");
    EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, same.c_str()), 0);
    for (int value = 1; value <= 9; ++value) {
        // The same size each time, and right after the last change.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            write_file(same, "[A]\nk=" + std::to_string(value) + "\nx=1\n");
            _exit(0);
        }
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        EXPECT_EQ(GetPrivateProfileInt("A", "k", -1, same.c_str()), value);
        // Through the toolkit in this process, too.
        WritePrivateProfileString("A", "x", std::to_string(value).c_str(), same.c_str());
        EXPECT_EQ(GetPrivateProfileInt("A", "x", -1, same.c_str()), value);
    }
    for (const std::string &file : files) {
        edit_elsewhere(file, random);
        expect_same_answers(file, random, file + " after an edit");
    }
}

// Lookups from several threads while another thread keeps rewriting the
// profile: every answer is one the profile held.
TEST(ProfileCache, ThreadsShareParsedProfiles) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    std::string body;
    for (int i = 0; i < 200; ++i) body += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    write_file(file, "[A]\nk=0\n" + body);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const int32_t k = GetPrivateProfileInt("A", "k", -1, file.c_str());
                const int32_t last = GetPrivateProfileInt("A", "key199", -1, file.c_str());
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
