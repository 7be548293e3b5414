// Profile writers under failing system calls: every failure is reported,
// and the profile holds its whole old or its whole new content, with no
// temporary file left beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_driver.h"
#include "test_util.h"
#include "zyt/profile.h"

namespace {

// Every call but the removal of a temporary, whose failure leaves it
// behind whatever the writer does.
constexpr unsigned kFaultCalls = zyt::sys::kEveryFile & ~zyt::sys::kUnlink;

constexpr char kOld[] = "; settings\r\n[Opts]\r\nMode=2\r\nName=x\n[Other]\r\nk=1\r\n";

struct Call {
    const char *name;
    const char *section;
    const char *key;
    const char *value;
    const char *after;  // the new content of kOld
};

const Call kCalls[] = {
    {"set", "Opts", "Mode", "3", "; settings\r\n[Opts]\r\nMode=3\r\nName=x\n[Other]\r\nk=1\r\n"},
    {"add", "Opts", "Size", "long value to make it grow",
     "; settings\r\n[Opts]\r\nMode=2\r\nName=x\nSize=long value to make it grow\r\n[Other]\r\nk=1\r\n"},
    {"delete key", "Opts", "Mode", nullptr, "; settings\r\n[Opts]\r\nName=x\n[Other]\r\nk=1\r\n"},
    {"delete section", "Opts", nullptr, nullptr, "; settings\r\n[Other]\r\nk=1\r\n"},
};

std::set<std::string> entries_of(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Runs the writer from inside dir, so that the default profile is there.
class InDirectory {
public:
    explicit InDirectory(const std::string &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// Drives one call over every fault. old is the content before (null: no
// file); names are what the directory must hold afterwards. With
// sticky_torn, a sticky fault may leave any content, as an in-place
// rewrite cannot write the old content back on a disk that keeps failing.
void drive(const Call &call, const std::string &dir, const std::string &file, const char *old,
           const std::set<std::string> &names, const std::function<bool()> &write, bool sticky_torn = false) {
    const auto setup = [&] {
        if (old != nullptr) write_file(file, old);
        else std::filesystem::remove(file);
    };
    const auto verify = [&](const FaultRun &run, bool ok) {
        const bool exists = std::filesystem::exists(file);
        const std::string now = exists ? read_file(file) : "";
        const std::string label = std::string(call.name) + ", failing call " + std::to_string(run.nth) +
                                  (run.sticky ? " and later" : "") + ", errno " + std::to_string(run.error);
        if (ok) {
            EXPECT_TRUE(exists && now == call.after) << label << ": reported success without the new content";
        } else if (!(run.sticky && sticky_torn)) {
            const bool whole_old = old != nullptr ? exists && now == old : !exists;
            EXPECT_TRUE(whole_old || (exists && now == call.after)) << label << ": the profile holds\n" << now;
        }
        std::set<std::string> left = entries_of(dir);
        if (old == nullptr && !exists) left.insert(std::filesystem::path(file).filename());
        EXPECT_EQ(left, names) << label << ": files left behind";
    };
    const unsigned long runs = for_each_fault(kFaultCalls, setup, write, verify);
    EXPECT_GT(runs, 6u) << call.name << ": the writer made no checked call";
}

// Every call on kOld in a fresh directory; with a second name the profile
// is rewritten in place, and a failure there writes the old content back.
void drive_calls(bool second_name) {
    for (const Call &call : kCalls) {
        TempDir dir;
        const std::string file = dir.file("p.ini");
        std::set<std::string> names{"p.ini"};
        if (second_name) {
            write_file(file, kOld);
            ASSERT_EQ(link(file.c_str(), dir.file("q.ini").c_str()), 0);
            names.insert("q.ini");
        }
        drive(call, dir.path(), file, kOld, names,
              [&] { return WritePrivateProfileString(call.section, call.key, call.value, file.c_str()) == 1; },
              second_name);
        EXPECT_EQ(std::filesystem::hard_link_count(file), second_name ? 2u : 1u);
    }
}

TEST(ProfileFault, WritePrivateProfileString) { drive_calls(false); }

TEST(ProfileFault, InPlaceRewrite) { drive_calls(true); }

TEST(ProfileFault, WriteProfileString) {
    for (const Call &call : kCalls) {
        TempDir dir;
        InDirectory here(dir.path());
        ScopedEnv no_inidir("INIDIR", nullptr);
        drive(call, dir.path(), dir.file("ZYT.INI"), kOld, {"ZYT.INI"},
              [&] { return WriteProfileString(call.section, call.key, call.value) == 1; });
    }
}

TEST(ProfileFault, NewProfile) {
    const Call create{"create", "[Opts]", "Mode", "3", "\n[Opts]\nMode=3\n"};
    TempDir dir;
    const std::string file = dir.file("new.ini");
    drive(create, dir.path(), file, nullptr, {"new.ini"},
          [&] { return WritePrivateProfileString(create.section, create.key, create.value, file.c_str()) == 1; });
}

// A real size limit, as a full disk: the rewrite of a 2,336-byte profile
// cannot complete; it says so and leaves the profile as it was.
TEST(ProfileFault, FileSizeLimit) {
    std::string before = "; module settings\n[IM_Filter]\nDefault=Opts\n[Opts]\n";
    const std::string tail = "Mode=2\nColors=256\nFonts=32\n[Other]\nk=1\n";
    while (before.size() + tail.size() < 2336) {
        const size_t room = 2336 - before.size() - tail.size();
        before += room > 40 ? "; " + std::string(37, 'c') + "\n" : std::string(room - 1, ';') + "\n";
    }
    before += tail;
    ASSERT_EQ(before.size(), 2336u);
    TempDir dir;
    const std::string file = dir.file("p.ini");
    for (const char *value : {"3", "a longer mode value than before"}) {
        write_file(file, before);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{2048, 2048};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(77);
            _exit(WritePrivateProfileString("Opts", "Mode", value, file.c_str()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file-size limit here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not reported";
        EXPECT_TRUE(read_file(file) == before) << "the profile changed";
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"p.ini"});
    }
}

// A read that fails part way through a profile gives the default, never
// what the part read so far holds: a key found only in a later part, or a
// list of the section's keys cut short.
TEST(ProfileFault, FailedReadGivesTheDefault) {
    TempDir dir;
    std::string text = "[S]\n";
    std::string keys;
    // Built by appends: gcc 12 warns falsely about the operator+ form at -O3.
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        text.append("k").append(n).append("=v").append(n).append("\n");
        keys.append("k").append(n).push_back('\0');
    }
    int file_number = 0;
    std::string file;
    std::vector<char> buffer(64 * 1024);
    // A fresh name each time, so that no parsed copy of an earlier run is
    // used instead of reading.
    const auto setup = [&] {
        file = dir.file(std::string("p").append(std::to_string(++file_number)).append(".ini"));
        write_file(file, text);
    };
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "the keys of a section" : "a key in the last part");
        const unsigned long runs = for_each_fault(
            zyt::sys::kRead | zyt::sys::kOpen, setup,
            [&] {
                const int32_t n = GetPrivateProfileString("S", list ? nullptr : "k2999", "none", buffer.data(),
                                                          static_cast<uint32_t>(buffer.size()), file.c_str());
                if (!list) return n == 5 && std::string(buffer.data()) == "v2999";
                return static_cast<size_t>(n) + 1 >= keys.size() && std::memcmp(buffer.data(), keys.data(), keys.size()) == 0;
            },
            [&](const FaultRun &run, bool ok) {
                if (run.nth == 0 || ok) return;
                EXPECT_STREQ(buffer.data(), "none") << "read " << run.nth << " failed";
            });
        EXPECT_GT(runs, 2u);
    }
}

}  // namespace
