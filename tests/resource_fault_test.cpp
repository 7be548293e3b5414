// Resource writers under injected faults: after every failure the call
// reports it, the file holds its whole old or whole new content, and no
// other file is left behind.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fault_driver.h"
#include "test_util.h"
#include "zyt/resource.h"

namespace {

namespace sys = zyt::sys;

// Every call but the removal of a file the writer made, whose failure
// leaves it behind whatever the writer does.
constexpr unsigned kCalls = sys::kEveryFile & ~sys::kUnlink;
constexpr uint32_t kAny = 0xFFFFFFFFu;

// Sorted, so that two listings compare equal whatever order readdir returns the names in. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file with a module body and two added string tables.
struct Fixture {
    // Declared first because the initialisers of file and source call it; it is also destroyed
    // last.
    TempDir dir;
    std::string file = dir.file("mod.flt");
    std::string source = dir.file("strings.txt");
    std::string base_bytes;

    Fixture() {
        write_file(source, "1|Hello|\n0x10|World wide|\n3|  spaced|\n");
        write_file(file, std::string(5000, 'm'));
        // Table 9 is appended after table 7, so it is the run a removal cuts first, leaving the
        // module body and table 7.
        for (uint32_t id : {7u, 9u}) {
            ZytResource *table = zytCompileStringTable(source.c_str(), id);
            EXPECT_EQ(zytAddResource(file.c_str(), table), 0);
            zytFreeResource(table);
        }
        base_bytes = read_file(file);
    }
};

TEST(ResourceFaults, AddKeepsTheOldAreaOrAddsTheWholeRecord) {
    Fixture f;
    const std::string old_bytes = f.base_bytes;
    std::string new_bytes;
    {
        ZytResource *table = zytCompileStringTable(f.source.c_str(), 11);
        ASSERT_EQ(zytAddResource(f.file.c_str(), table), 0);
        zytFreeResource(table);
        new_bytes = read_file(f.file);
    }
    const std::vector<std::string> names = names_in(f.dir.path());
    // As unxrc adds a STRINGTABLE: compile the source (which unxrc has
    // read), then append.
    ZytResource *table = zytCompileStringTable(f.source.c_str(), 11);
    ASSERT_NE(table, nullptr);
    const unsigned long runs = for_each_fault(
        kCalls, [&] { write_file(f.file, old_bytes); }, [&] { return zytAddResource(f.file.c_str(), table) == 0; },
        [&](const FaultRun &run, bool ok) {
            const std::string now = read_file(f.file);
            EXPECT_TRUE(now == old_bytes || now == new_bytes) << "call " << run.nth << ": " << now.size() << " bytes";
            if (ok) {
                EXPECT_EQ(now, new_bytes);
            }
            EXPECT_EQ(names_in(f.dir.path()), names);
        });
    zytFreeResource(table);
    EXPECT_GT(runs, 6u);
}

// A file the add creates is there with the whole record or not at all.
TEST(ResourceFaults, AddToANewFile) {
    TempDir dir;
    const std::string file = dir.file("new.res");
    std::string data = "payload";
    ZytResource r{4, 2, static_cast<uint32_t>(data.size()), data.data()};
    for_each_fault(
        kCalls, [&] { unlink(file.c_str()); },
        [&] { return zytAddResource(file.c_str(), &r) == 0; },
        [&](const FaultRun &run, bool ok) {
            const bool present = access(file.c_str(), F_OK) == 0;
            if (present) {
                EXPECT_EQ(read_file(file).size(), 28 + data.size()) << "call " << run.nth;
            }
            if (ok) {
                EXPECT_TRUE(present);
            }
            EXPECT_EQ(names_in(dir.path()).size(), present ? 1u : 0u);
        });
}

TEST(ResourceFaults, RemovalCutsTheWholeRunOrNothing) {
    Fixture f;
    std::string without_last;
    {
        ASSERT_EQ(zytRemoveResources(f.file.c_str()), 0);
        without_last = read_file(f.file);
        ASSERT_LT(without_last.size(), f.base_bytes.size());
    }
    const std::vector<std::string> names = names_in(f.dir.path());
    for_each_fault(
        kCalls, [&] { write_file(f.file, f.base_bytes); },
        [&] { return zytRemoveResources(f.file.c_str()) == 0; },
        [&](const FaultRun &run, bool ok) {
            const std::string now = read_file(f.file);
            EXPECT_TRUE(now == f.base_bytes || now == without_last) << "call " << run.nth;
            if (ok) {
                EXPECT_EQ(now, without_last);
            }
            EXPECT_EQ(names_in(f.dir.path()), names);
        });
}

// The strip's output is replaced whole or not at all, and the line that
// adds it back is printed only when it was written.
TEST(ResourceFaults, StripWritesTheWholeSourceOrNothing) {
    Fixture f;
    const std::string base = f.dir.file("out");
    const std::string output = base + ".S_9";
    const std::string old_output = "0x0001|older|\n";
    std::string new_output;
    {
        CapturedStdout out;
        zytStripStringTable(f.file.c_str(), base.c_str(), 9, 1);
        out.finish();
        new_output = read_file(output);
        ASSERT_EQ(new_output, "0x0001|Hello|\n0x0010|World wide|\n0x0003|  spaced|\n");
    }
    for (const bool existed : {false, true}) {
        const auto setup = [&] {
            unlink(output.c_str());
            if (existed) write_file(output, old_output);
        };
        unlink(output.c_str());
        const std::vector<std::string> others = names_in(f.dir.path());
        for_each_fault(
            kCalls, setup,
            [&] {
                CapturedStdout out;
                zytStripStringTable(f.file.c_str(), base.c_str(), 9, 1);
                return !out.finish().empty();
            },
            [&](const FaultRun &run, bool ok) {
                const bool present = access(output.c_str(), F_OK) == 0;
                const std::string now = present ? read_file(output) : "<absent>";
                // A failure after the rename (the directory's sync) leaves
                // the new file, whole.
                if (ok) {
                    EXPECT_EQ(now, new_output) << "call " << run.nth;
                } else {
                    EXPECT_TRUE(now == (existed ? old_output : "<absent>") || now == new_output)
                        << "call " << run.nth << ": " << now;
                }
                std::vector<std::string> names = names_in(f.dir.path());
                std::erase(names, "out.S_9");
                EXPECT_EQ(names, others) << "call " << run.nth;
                EXPECT_EQ(read_file(f.file), f.base_bytes);
            });
    }
}

// The same on a disk that fills up (a file-size limit in a child): a large
// table is not cut at a buffer's size, and no line is printed.
TEST(ResourceFaults, StripOnAFullDisk) {
    TempDir dir;
    std::string source_text;
    // In the padded decimal form each line takes 5 + 1 + 40 + 2 = 48 bytes, so 4000 entries need
    // 192000 bytes, well over the child's limit of 65536.
    for (int i = 0; i < 4000; ++i) source_text += std::to_string(i) + "|" + std::string(40, 'a' + i % 26) + "|\n";
    write_file(dir.file("big.txt"), source_text);
    const std::string file = dir.file("big.flt");
    ZytResource *table = zytCompileStringTable(dir.file("big.txt").c_str(), 1);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(zytAddResource(file.c_str(), table), 0);
    zytFreeResource(table);
    const std::vector<std::string> names = names_in(dir.path());

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The limit is set in a child because its hard value, once lowered, could not be raised again
    // for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        // By default this signal ends the process; ignored, it lets the write fail with an error
        // that the strip has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        zytStripStringTable(file.c_str(), dir.file("big").c_str(), 1, 0);
        _exit(0);
    }
    // The parent's copy of the write end must go first, or the read loop would never see the end
    // of the pipe.
    close(pipe_fds[1]);
    std::string printed;
    char chunk[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) printed.append(chunk, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child that prints a lot cannot block on a full
    // pipe while the parent waits for it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(names_in(dir.path()), names);
}

// A read that fails while a listing or a lookup walks the area gives no
// answer (null, with errno), never the records read before it as the
// whole.
TEST(ResourceFaults, FailedReadGivesNoListing) {
    TempDir dir;
    const std::string file = dir.file("area.res");
    // One run of three records, as another writer may pack them, then two
    // added records: the listing and the chain both read several headers.
    std::string run_bytes;
    for (uint32_t id : {1u, 2u, 3u}) {
        unsigned char header[16] = {0, 0, 0, 4, 0, 0, 0, static_cast<unsigned char>(id), 0, 0, 0, 2, 0, 0, 0, 0};
        run_bytes.append(reinterpret_cast<const char *>(header), 16).append("xy");
    }
    std::string bytes = "body" + run_bytes + std::string(reinterpret_cast<const char *>(szDefKey), 8);
    bytes += std::string("\0\0\0", 3) + static_cast<char>(run_bytes.size());
    write_file(file, bytes);
    for (uint32_t id : {8u, 9u}) {
        std::string data = "data" + std::to_string(id);
        ZytResource r{4, id, static_cast<uint32_t>(data.size()), data.data()};
        ASSERT_EQ(zytAddResource(file.c_str(), &r), 0);
    }
    for_each_fault(
        sys::kRead, [] {},
        [&] {
            ResListEntry *list = zytListResource(file.c_str(), kAny, kAny);
            const bool whole = list != nullptr && list[0].identifier == 9 && list[1].type == 0;
            const bool none = list == nullptr && errno != 0;
            EXPECT_TRUE(whole || none) << "a listing cut short";
            zytFreeResList(list);
            return whole;
        },
        [](const FaultRun &, bool) {});
    for_each_fault(
        sys::kRead, [] {},
        [&] {
            // The packed run's first record: the chain reaches only it.
            ZytResource *r = zytLoadResource(file.c_str(), 4, 1);
            const bool found = r != nullptr && r->length == 2 && std::string(static_cast<char *>(r->data), 2) == "xy";
            EXPECT_TRUE(found || (r == nullptr && errno != 0)) << "a lookup cut short is not 'not there'";
            zytFreeResource(r);
            return found;
        },
        [](const FaultRun &, bool) {});
}

}  // namespace
