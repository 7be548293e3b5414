// The compound writer under failing writes, seeks, flushes, closes and
// allocations: every failure reaches the caller (the create or write that
// met it, or at the latest the commit, zytCloseStorage of the root), and a
// file reported written is whole and sound.
#include <gtest/gtest.h>

#include <cstdio>

#include "compound_check.h"
#include "compound_fixtures.h"
#include "fault_driver.h"
#include "test_util.h"

using namespace cfbtest;

namespace {

// Storages, the mini stream (a 32-byte stream among others), a stream past
// the cutoff written in pieces, and an empty storage.
const Tree &small_tree() {
    static const Tree tree{{"S/T/leaf", pattern(300, 1)}, {"S/tiny", pattern(32, 2)}, {"big", pattern(9000, 3)},
                           {"mini", pattern(100, 4)}, {"Empty/", ""}, {"S/large", pattern(4097, 5)}};
    return tree;
}

void expect_whole(const std::string &path, const Tree &tree, const FaultRun &run) {
    EXPECT_EQ(read_file_tree(path), expected(tree)) << "call " << run.nth;
    const StructureCheck check(read_file(path));
    EXPECT_TRUE(check.problems().empty()) << "call " << run.nth << ":\n" << check.report();
}

TEST(CompoundFault, EveryFailedCallOrAllocationFailsTheWrite) {
    TempDir dir;
    const std::string path = dir.file("f.cfb");
    const unsigned long runs = for_each_fault(
        zyt::sys::kAll, [&] { std::remove(path.c_str()); },
        [&] {
            CapturedStdout quiet;  // what a failed memory handle prints
            return write_file_tree(path, small_tree(), 1000) == 0;
        },
        [&](const FaultRun &run, bool ok) {
            if (run.nth != 0) {
                EXPECT_FALSE(ok) << "call " << run.nth << " failed, the write reported success";
            }
            if (ok) expect_whole(path, small_tree(), run);
        });
    EXPECT_GT(runs, 6u);
}

// The close of a small stream places it in the mini stream, which it
// creates: an allocation that fails there fails the commit, and the file
// never lists a stream it cannot deliver.
TEST(CompoundFault, AFailedAllocationWhileASmallStreamClosesFailsTheCommit) {
    TempDir dir;
    const std::string path = dir.file("c.cfb");
    MemHandle file = 0, root = 0, stream = 0;
    for_each_fault(
        zyt::sys::kAlloc,
        [&] {
            std::remove(path.c_str());
            file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
            root = zytCreateStorage(file, 0, "Root Entry");
            stream = zytCreateStream(root, "tiny");
            ASSERT_EQ(zytWrite(stream, pattern(32).data(), 32), 32);
        },
        [&] {
            CapturedStdout quiet;
            zytCloseStream(stream);
            const bool committed = zytCloseStorage(root) == 0;
            return zytClose(file) == 0 && committed;
        },
        [&](const FaultRun &run, bool ok) {
            if (run.nth != 0) {
                EXPECT_FALSE(ok) << "allocation " << run.nth;
            }
            if (ok) expect_whole(path, {{"tiny", pattern(32)}}, run);
        });
}

// A FILE over memory whose nth write or nth seek fails (counting from 1; 0
// never), or that takes no byte past `limit`: the file stream the writer is
// given, attached.
struct FaultyFile {
    std::string bytes;
    size_t pos = 0;
    unsigned long failWrite = 0, failSeek = 0, writes = 0, seeks = 0;
    size_t limit = SIZE_MAX;
    static ssize_t write(void *cookie, const char *data, size_t size) {
        auto *f = static_cast<FaultyFile *>(cookie);
        // 0, not -1: glibc miscounts a cookie write of -1.
        if (++f->writes == f->failWrite || f->pos + size > f->limit) return 0;
        if (f->bytes.size() < f->pos + size) f->bytes.resize(f->pos + size);
        f->bytes.replace(f->pos, size, data, size);
        f->pos += size;
        return static_cast<ssize_t>(size);
    }
    static ssize_t read(void *cookie, char *data, size_t size) {
        auto *f = static_cast<FaultyFile *>(cookie);
        const size_t n = f->pos < f->bytes.size() ? std::min(size, f->bytes.size() - f->pos) : 0;
        std::memcpy(data, f->bytes.data() + f->pos, n);
        f->pos += n;
        return static_cast<ssize_t>(n);
    }
    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *f = static_cast<FaultyFile *>(cookie);
        if (++f->seeks == f->failSeek) return -1;
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(f->pos)
                                                                          : static_cast<off64_t>(f->bytes.size());
        if (base + *offset < 0) return -1;
        f->pos = static_cast<size_t>(base + *offset);
        *offset = base + *offset;
        return 0;
    }
    // Writes tree through an attached unbuffered FILE: true when every call
    // reported success.
    bool write_tree(const Tree &tree) {
        std::FILE *fp = fopencookie(this, "w+", {read, write, seek, nullptr});
        std::setvbuf(fp, nullptr, _IONBF, 0);
        ZytOpenDesc desc{};
        desc.fp = fp;
        const MemHandle file = zytOpen(nullptr, &desc, ZYT_ATTACH);
        const bool ok = cfbtest::write_tree(file, tree, 1000) == 0;
        const bool closed = zytClose(file) == 0;
        std::fclose(fp);
        return ok && closed;
    }
};

TEST(CompoundFault, EveryFailedWriteOrSeekOfTheFileFailsTheWrite) {
    TempDir dir;
    // Enough data for the file stream's window to be written back a few
    // times before the commit.
    Tree tree = small_tree();
    tree.emplace_back("S/more", pattern(60000, 6));
    FaultyFile clean;
    ASSERT_TRUE(clean.write_tree(tree));
    write_file(dir.file("clean.cfb"), clean.bytes);
    expect_whole(dir.file("clean.cfb"), tree, FaultRun{0, 0, false});
    ASSERT_GT(clean.writes, 4u);
    for (unsigned long n = 1; n <= clean.writes; ++n) {
        FaultyFile f;
        f.failWrite = n;
        EXPECT_FALSE(f.write_tree(tree)) << "write " << n << " of " << clean.writes;
    }
    for (unsigned long n = 1; n <= clean.seeks; ++n) {
        FaultyFile f;
        f.failSeek = n;
        if (f.write_tree(tree)) {
            // stdio also seeks to tell a position the stream layer can do
            // without; a write that reports success must then be whole.
            write_file(dir.file("seek.cfb"), f.bytes);
            expect_whole(dir.file("seek.cfb"), tree, FaultRun{n, 0, false});
        }
    }
}

TEST(CompoundFault, AFileThatCannotTakeEveryByteFailsTheWrite) {
    // The first is written back only by the commit's flush; the second
    // fills the file stream's window while its data are written.
    for (const Tree &tree : {Tree{{"small", pattern(100)}, {"big", pattern(5000)}},
                             Tree{{"small", pattern(100)}, {"big", pattern(40000)}}}) {
        FaultyFile whole;
        ASSERT_TRUE(whole.write_tree(tree));
        const size_t size = whole.bytes.size();
        for (size_t limit : {size_t{100}, size_t{4000}, size - 512, size - 1}) {
            FaultyFile f;
            f.limit = limit;
            EXPECT_FALSE(f.write_tree(tree)) << size << " " << limit;
        }
        FaultyFile exact;
        exact.limit = size;
        EXPECT_TRUE(exact.write_tree(tree));
        EXPECT_EQ(exact.bytes, whole.bytes);
    }
}

// A read that fails part way through a stream inside a compound file is
// an error for the reader, never an early end of the stream.
TEST(CompoundFault, FailedReadIsAnErrorNotAnEnd) {
    TempDir dir;
    const std::string path = dir.file("r.cfb");
    const Tree tree{{"big", pattern(150000, 7)}, {"S/small", pattern(3000, 8)}};
    ASSERT_EQ(write_file_tree(path, tree), 0);
    for (const char *name : {"big", "S/small"}) {
        SCOPED_TRACE(name);
        const std::string data = name[0] == 'b' ? pattern(150000, 7) : pattern(3000, 8);
        const unsigned long runs = for_each_fault(
            zyt::sys::kRead, [] {},
            [&] {
                const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_READ);
                const MemHandle root = file != 0 ? zytOpenStorage(file, "Root Entry") : 0;
                const MemHandle storage = root != 0 && name[0] == 'S' ? zytOpenStorage(root, "S") : root;
                const MemHandle stream = storage != 0 ? zytOpenStream(storage, name[0] == 'S' ? "small" : "big") : 0;
                bool failed = stream == 0;
                std::string got;
                char chunk[7000];
                int32_t n = 0;
                while (!failed && (n = zytRead(stream, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
                failed = failed || n < 0;
                EXPECT_TRUE(failed || got == data) << got.size() << " of " << data.size() << " bytes read as the whole";
                if (stream != 0) zytCloseStream(stream);
                if (storage != 0 && storage != root) zytCloseStorage(storage);
                if (root != 0) zytCloseStorage(root);
                if (file != 0) zytClose(file);
                return !failed && got == data;
            },
            [](const FaultRun &, bool) {});
        EXPECT_GT(runs, 2u);
    }
}

}  // namespace
