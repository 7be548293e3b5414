// Stream writers under failing system calls and allocations, and on a disk
// that is really full: every failure is reported, and whatever was reported
// as written is in the file for any other reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "fault_driver.h"
#include "stream_fixtures.h"
#include "test_util.h"

namespace {

// Position i holds letter (i * 7 + salt) % 26, so salt 0 gives a, h, o, v, c and the text repeats
// only after 26 bytes. Two salts that differ by less than 26 differ at every position, which lets
// the tests below tell old bytes from new ones anywhere in a file.
std::string pattern(size_t n, int salt = 0) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
    return text;
}

// Opens its own second stream, so it sees only what has left the writer's window. A read error
// ends the loop just as the end of file does; the text so far is returned and the caller's
// comparison shows what is missing.
std::string read_stream(const std::string &path) {
    const MemHandle s = zytOpen(path.c_str(), nullptr, ZYT_READ);
    if (s == 0) return "<no stream>";
    std::string text;
    char chunk[5000];
    int32_t n;
    while ((n = zytRead(s, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    zytClose(s);
    return text;
}

TEST(StreamVisibility, FlushedBytesReachEveryOtherReader) {
    TempDir dir;
    const std::string path = dir.file("out");
    const std::string copy = dir.file("copy");
    const MemHandle s = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(zytWrite(s, "0123456789", 10), 10);
    EXPECT_EQ(FlushZytIO(s), 10);
    EXPECT_EQ(read_stream(path), "0123456789");
    EXPECT_EQ(zytCopy(path.c_str(), copy.c_str()), 0);
    EXPECT_EQ(read_file(copy), "0123456789");

    // Write-backs inside a large write, a seek and a refill are there too.
    const std::string big = pattern(3 * ZYT_IOBUF_SIZE + 100);
    // The flush left an empty window at offset 10. The whole windows of this write go to the file
    // and the last 100 bytes stay in memory, hence the size of 10 plus three windows seen by the
    // other reader.
    ASSERT_EQ(zytWrite(s, big.data(), static_cast<int32_t>(big.size())), static_cast<int32_t>(big.size()));
    const std::string seen = read_stream(path);
    EXPECT_EQ(seen.size(), 10u + 3 * ZYT_IOBUF_SIZE);
    EXPECT_EQ(seen, ("0123456789" + big).substr(0, seen.size()));
    // Leaving the window forces out the 100 bytes that were still pending.
    EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_SET), 0);
    EXPECT_EQ(read_stream(path), "0123456789" + big);
    ASSERT_EQ(zytWrite(s, "ABC", 3), 3);
    // The refill first has to write back the three dirty bytes at offset 0, then loads a full
    // window from behind them. The other reader therefore finds ABC over 012 with the rest
    // unchanged.
    EXPECT_EQ(FillZytIOBuf(s), ZYT_IOBUF_SIZE);
    EXPECT_EQ(read_stream(path).substr(0, 13), "ABC3456789" + big.substr(0, 3));
    EXPECT_EQ(zytClose(s), 0);
}

TEST(StreamVisibility, AttachedFileIsPushedAtEveryWriteBack) {
    TempDir dir;
    const std::string path = dir.file("out");
    ZytOpenDesc desc{};
    desc.fp = std::fopen(path.c_str(), "w+");
    ASSERT_NE(desc.fp, nullptr);
    const MemHandle s = zytOpen(nullptr, &desc, ZYT_ATTACH);
    ASSERT_EQ(zytWrite(s, "attached", 8), 8);
    EXPECT_EQ(FlushZytIO(s), 8);
    EXPECT_EQ(read_file(path), "attached");
    EXPECT_EQ(zytClose(s), 0);
    // Closing the stream leaves the attached FILE open, so the test that opened it must close it,
    // and only after zytClose.
    std::fclose(static_cast<std::FILE *>(desc.fp));
}

// A FILE the host attached goes through stdio: a failed fwrite or fflush
// fails the write-back and sets the flag; the window waits for a retry.
TEST(StreamFault, AttachedFileReportsAFailedStdioWrite) {
    TempDir dir;
    const std::string path = dir.file("out");
    for (unsigned op : {unsigned{zyt::sys::kFwrite}, unsigned{zyt::sys::kFflush}}) {
        SCOPED_TRACE(op);
        ZytOpenDesc desc{};
        desc.fp = std::fopen(path.c_str(), "w+");
        ASSERT_NE(desc.fp, nullptr);
        const MemHandle s = zytOpen(nullptr, &desc, ZYT_ATTACH);
        ASSERT_EQ(zytWrite(s, "attached", 8), 8);
        {
            // The first call of the chosen kind fails, and only inside this block. fired() proves
            // that the flush really reached that call, so the -1 has the intended cause.
            zyt::sys::FaultScope scope(1, op, EIO);
            EXPECT_EQ(FlushZytIO(s), -1);
            EXPECT_TRUE(zyt::sys::fired());
        }
        EXPECT_EQ(record(s).nError, -1);
        EXPECT_EQ(record(s).bDirty, 1);
        // The retry works although nError is still set. When fflush was the call that failed,
        // fwrite may already have taken the eight bytes, so the retry must write them at the same
        // offset; appending would leave sixteen bytes in the file.
        EXPECT_EQ(FlushZytIO(s), 8);
        EXPECT_EQ(read_file(path), "attached");
        EXPECT_EQ(zytClose(s), 0);
        std::fclose(static_cast<std::FILE *>(desc.fp));
    }
}

// Writes content through a file stream in pieces, flushing now and then;
// confirmed is how many bytes write-backs reported as written.
struct FileWriter {
    // Returns true only if the open, each write, each flush and the close succeeded. The results
    // are reset first because one writer serves many runs; if the open fails, confirmed stays 0
    // and no bytes are claimed.
    bool run(const std::string &path, const std::string &content, int32_t mode) {
        confirmed = 0;
        flag_set_on_failure = true;
        const MemHandle s = zytOpen(path.c_str(), nullptr, mode);
        if (s == 0) return false;
        bool ok = true;
        const int32_t piece = 7000;
        for (size_t done = 0; done < content.size() && ok; done += piece) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(piece, content.size() - done));
            ok = zytWrite(s, content.data() + done, n) == n;
            // Flushes after the second, fourth and later even pieces, first at 14000 bytes. That
            // mixes explicit flushes with write-backs that a full window causes by itself.
            if (ok && (done / piece) % 2 == 1) ok = FlushZytIO(s) >= 0;
            const ZytIO &io = record(s);
            // The flag has to be looked at before zytClose, while the stream's record can still be
            // used.
            if (!ok) flag_set_on_failure = io.nError == -1;
            // Everything before the window has been written back.
            if (ok) confirmed = static_cast<size_t>(io.dwBufStart);
        }
        // If the close fails, confirmed keeps its last value, since bytes still in the window may
        // not have reached the file. Only a clean close after good writes raises it to the full
        // length.
        if (zytClose(s) != 0) return false;
        if (ok) confirmed = content.size();
        return ok;
    }
    size_t confirmed = 0;
    bool flag_set_on_failure = true;
};

TEST(StreamFault, FileStreamReportsEveryFailureAndKeepsWhatItReported) {
    TempDir dir;
    const std::string path = dir.file("out");
    const std::string content = pattern(5 * ZYT_IOBUF_SIZE + 777);
    for (int32_t mode : {ZYT_CREATE | ZYT_WRITE, ZYT_READWRITE}) {
        SCOPED_TRACE(mode);
        FileWriter writer;
        // The file is put back to 100 bytes of another salt before each run, so leftovers cannot
        // pass for written content. One writer is shared by reference between the run and the
        // check that follows it.
        const unsigned long runs = for_each_fault(
            zyt::sys::kAll, [&] { write_file(path, pattern(100, 3)); },
            [&] { return writer.run(path, content, mode); },
            [&](const FaultRun &fault, bool ok) {
                SCOPED_TRACE(testing::Message() << "call " << fault.nth << " errno " << fault.error
                                                << (fault.sticky ? " sticky" : " once"));
                EXPECT_TRUE(writer.flag_set_on_failure);
                const std::string now = read_file(path);
                // A run that claims success must have the complete content, whatever fault was set
                // up for it.
                if (ok) {
                    EXPECT_EQ(now, content);
                    return;
                }
                ASSERT_GE(now.size(), writer.confirmed);
                EXPECT_EQ(now.substr(0, writer.confirmed), content.substr(0, writer.confirmed));
            });
        // Guards against a loop that hardly injects anything, in which case the checks above would
        // pass without testing much.
        EXPECT_GT(runs, 6u);
    }
}

// A seek, refill or read whose write-back fails reports it and keeps the
// window: the bytes reach the file once the disk takes them.
TEST(StreamFault, FailedWriteBackFailsTheCallThatNeededItAndKeepsTheWindow) {
    TempDir dir;
    const std::string path = dir.file("out");
    const std::string old = pattern(30000, 5);
    struct Call {
        const char *name;
        int32_t (*run)(MemHandle);
    } calls[] = {
        {"seek", [](MemHandle s) { return zytSeek(s, 20000, ZYT_SEEK_SET); }},
        {"seek from the end", [](MemHandle s) { return zytSeek(s, 0, ZYT_SEEK_END); }},
        {"refill", [](MemHandle s) { return FillZytIOBuf(s); }},
        {"read", [](MemHandle s) {
             char text[100];
             return zytRead(s, text, sizeof text);
         }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        write_file(path, old);
        const MemHandle s = zytOpen(path.c_str(), nullptr, ZYT_READWRITE);
        ASSERT_NE(s, 0u);
        char text[10];
        // This read loads a full window at offset 0. The seek then stays inside it and the three
        // new bytes end exactly at its edge, so the window is dirty, the position is
        // ZYT_IOBUF_SIZE and the next read needs a refill.
        ASSERT_EQ(zytRead(s, text, 10), 10);
        ASSERT_EQ(zytSeek(s, ZYT_IOBUF_SIZE - 3, ZYT_SEEK_SET), ZYT_IOBUF_SIZE - 3);
        ASSERT_EQ(zytWrite(s, "new", 3), 3);
        {
            // The fault is sticky, so a second attempt within the same call cannot hide it.
            zyt::sys::FaultScope scope(1, zyt::sys::kWrite, ENOSPC, true);
            EXPECT_EQ(call.run(s), -1);
        }
        EXPECT_EQ(record(s).nError, -1);
        EXPECT_EQ(record(s).bDirty, 1);
        // The failed call must not have moved the position. The flush then writes the whole
        // window, not just the three changed bytes, which is why it returns ZYT_IOBUF_SIZE.
        EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_CUR), ZYT_IOBUF_SIZE);
        EXPECT_EQ(FlushZytIO(s), ZYT_IOBUF_SIZE);
        EXPECT_EQ(zytClose(s), 0);
        std::string expected = old;
        expected.replace(ZYT_IOBUF_SIZE - 3, 3, "new");
        EXPECT_EQ(read_file(path), expected);
    }
}

TEST(StreamFault, CloseReportsAFailedClose) {
    TempDir dir;
    const std::string path = dir.file("out");
    // The three bytes sit in the window until the close, so the first case fails the write-back
    // that zytClose does and the second fails the closing of the file itself.
    for (unsigned op : {unsigned{zyt::sys::kWrite}, unsigned{zyt::sys::kFclose}}) {
        SCOPED_TRACE(op);
        const MemHandle s = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
        ASSERT_EQ(zytWrite(s, "abc", 3), 3);
        zyt::sys::FaultScope scope(1, op, EIO);
        EXPECT_EQ(zytClose(s), -1);
        EXPECT_TRUE(zyt::sys::fired());
    }
}

TEST(StreamFault, MemoryStreamThatCannotGrowKeepsItsBlock) {
    const std::string content = pattern(3000);
    // An optional lets the setup step replace the block with a fresh 64-byte one before each run,
    // while the run and the check use the same object.
    std::optional<CallerBlock> block;
    int32_t accepted = 0;
    for_each_fault(
        zyt::sys::kAlloc, [&] { block.emplace(64); },
        [&] {
            CapturedStdout quiet;  // the allocation failure message
            accepted = 0;
            const MemHandle s = block->open(ZYT_CREATE | ZYT_WRITE, 100);
            if (s == 0) return false;
            bool ok = true;
            // Twelve writes of 250 bytes into a block of 64 with a growth step of 100 force
            // repeated reallocation, so the fault can hit at different fill levels.
            for (int32_t done = 0; done < 3000 && ok; done += 250) {
                ok = zytWrite(s, content.data() + done, 250) == 250;
                if (ok) {
                    accepted = done + 250;
                } else {
                    EXPECT_EQ(record(s).nError, -1);
                }
            }
            // The close stands first so that it also runs after a failed write; with the operands
            // swapped, the stream would stay open.
            return zytClose(s) == 0 && ok;
        },
        [&](const FaultRun &, bool ok) {
            // The caller's variable holds a live block with every byte the
            // writes accepted.
            ASSERT_NE(block->data, nullptr);
            // Must hold before bytes() is asked for that many bytes. A write that failed is not
            // counted in accepted, so nothing is claimed about its 250 bytes.
            ASSERT_GE(block->size(), static_cast<uint32_t>(accepted));
            const size_t kept = static_cast<size_t>(accepted);
            if (ok) {
                // A successful close leaves a 0xFF byte right after the data, so 3001 bytes are
                // compared.
                EXPECT_EQ(block->bytes(3001), content + '\xFF');
            } else {
                EXPECT_EQ(block->bytes(kept), content.substr(0, kept));
            }
        },
        {ENOMEM});
}

TEST(StreamFault, CopyLeavesTheWholeOldOrTheWholeNewDestination) {
    TempDir dir;
    const std::string source = dir.file("source");
    const std::string destination = dir.file("destination");
    // Length and salt both differ from the old content: the first bytes are b and c, and no
    // position agrees. A destination that mixes the two can equal neither.
    const std::string fresh = pattern(4 * ZYT_IOBUF_SIZE + 5, 1);
    const std::string old = pattern(9 * ZYT_IOBUF_SIZE, 2);
    const unsigned long runs = for_each_fault(
        (zyt::sys::kEveryFile & ~zyt::sys::kUnlink) | zyt::sys::kAlloc,
        [&] {
            write_file(source, fresh);
            write_file(destination, old);
        },
        [&] { return zytCopy(source.c_str(), destination.c_str()) == 0; },
        [&](const FaultRun &fault, bool ok) {
            SCOPED_TRACE(testing::Message() << "call " << fault.nth << " errno " << fault.error);
            // A failure after the rename (the directory's sync) leaves
            // the new file: whole all the same.
            const std::string now = read_file(destination);
            if (ok) {
                EXPECT_EQ(now, fresh);
            } else {
                EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
            }
            EXPECT_EQ(read_file(source), fresh);
            EXPECT_EQ(entries_in(dir.path()), 2u);  // no temporary file left
        });
    EXPECT_GT(runs, 6u);
}

// A destination with a second name is written in place: a failed copy
// writes its old bytes back (unless the disk keeps failing), under both
// names.
TEST(StreamFault, CopyInPlaceWritesTheOldBytesBack) {
    TempDir dir;
    const std::string source = dir.file("source");
    const std::string destination = dir.file("destination");
    const std::string fresh = pattern(4 * ZYT_IOBUF_SIZE + 5, 1);
    const std::string old = pattern(9 * ZYT_IOBUF_SIZE, 2);
    const unsigned long runs = for_each_fault(
        zyt::sys::kAllFile,
        [&] {
            // create_hard_link throws if the name exists, so the link from the previous run is
            // removed first; on the first run there is nothing to remove and that is no error.
            std::filesystem::remove(dir.file("other"));
            write_file(source, fresh);
            write_file(destination, old);
            std::filesystem::create_hard_link(destination, dir.file("other"));
        },
        [&] { return zytCopy(source.c_str(), destination.c_str()) == 0; },
        [&](const FaultRun &fault, bool ok) {
            SCOPED_TRACE(testing::Message() << "call " << fault.nth << " errno " << fault.error);
            // Reading through the other name shows that the same file was rewritten. A copy that
            // renamed a new file over the destination would leave the old bytes here and drop the
            // link count to 1.
            const std::string now = read_file(dir.file("other"));
            if (ok) {
                EXPECT_TRUE(now == fresh);
            } else if (!fault.sticky) {
                EXPECT_TRUE(now == old) << now.size() << " bytes";
            }
            EXPECT_EQ(std::filesystem::hard_link_count(destination), 2u);
        });
    EXPECT_GT(runs, 6u);
}

// Runs body in a child whose files may not grow past limit bytes, as on a
// full disk; the child's exit status is body's result.
int with_file_size_limit(rlim_t limit, int (*body)(const std::string &), const std::string &dir) {
    const pid_t child = fork();
    if (child == 0) {
        // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail with
        // EFBIG so that the error can be reported.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(100);
        // _exit skips destructors and exit handlers, so the child does not remove the parent's
        // temporary directory or flush copied stdio buffers.
        _exit(body(dir));
    }
    int status = 0;
    // The sign is tested first because waitpid with -1 would wait for any child.
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StreamFault, FullDiskIsReported) {
    TempDir dir;
    const std::string content = pattern(100000);
    write_file(dir.file("source"), content);
    write_file(dir.file("destination"), "old");
    // 1: the stream said it wrote everything; 2: the error flag was not set.
    const int stream_result = with_file_size_limit(
        30000,
        [](const std::string &where) {
            const std::string text = pattern(100000);
            const MemHandle s = zytOpen((where + "/out").c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
            if (s == 0) return 3;
            const bool wrote = zytWrite(s, text.data(), static_cast<int32_t>(text.size())) == 100000;
            // A write that accepted all 100000 bytes is still fine if the close then reports the
            // failure; only success from both is wrong under a limit of 30000.
            if (wrote) return zytClose(s) == 0 ? 1 : 0;
            const bool flagged = record(s).nError == -1;
            zytClose(s);
            return flagged ? 0 : 2;
        },
        dir.path());
    EXPECT_EQ(stream_result, 0);
    const int copy_result = with_file_size_limit(
        30000,
        [](const std::string &where) {
            return zytCopy((where + "/source").c_str(), (where + "/destination").c_str()) < 0 ? 0 : 1;
        },
        dir.path());
    EXPECT_EQ(copy_result, 0);
    EXPECT_EQ(read_file(dir.file("destination")), "old");
    // What the stream reported as written is there: whole windows only.
    const size_t cut = read_file(dir.file("out")).size();
    // The child's output may stop early, but it must be a prefix of the content and stay within
    // the limit.
    EXPECT_LE(cut, 30000u);
    EXPECT_EQ(read_file(dir.file("out")), content.substr(0, cut));
    // Source, destination and out: the failed copy left no temporary file behind.
    EXPECT_EQ(entries_in(dir.path()), 3u);

    if (full_device_here()) {
        const MemHandle s = zytOpen("/dev/full", nullptr, ZYT_READWRITE);
        ASSERT_NE(s, 0u);
        // One byte only enters the window, so the write succeeds. The device refuses the flush,
        // and since the byte is still pending, the close tries again and fails too.
        ASSERT_EQ(zytWrite(s, "x", 1), 1);
        EXPECT_EQ(FlushZytIO(s), -1);
        EXPECT_EQ(record(s).nError, -1);
        EXPECT_EQ(zytClose(s), -1);
    }
}

}  // namespace
