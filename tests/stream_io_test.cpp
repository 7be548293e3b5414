#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "platform/sys_io.h"
#include "stream_fixtures.h"
#include "test_util.h"

namespace {

// Bytes of the file as the system holds them now (stdio buffers pushed).
long file_size(MemHandle stream, const std::string &path) {
    // This empties only the FILE's buffer, not the stream's own window, so bytes still waiting
    // there do not count in the result.
    std::fflush(record(stream).fp);
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

std::string pattern(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
}

class FileStream : public ::testing::Test {
protected:
    // Rewrites the file first, whatever the mode, so a test starts from known content.
    MemHandle open(const std::string &content, int32_t mode) {
        write_file(path, content);
        return zytOpen(path.c_str(), nullptr, mode);
    }
    // Must stay declared before path, whose initializer calls dir.file.
    TempDir dir;
    std::string path = dir.file("data");
};

TEST_F(FileStream, ReadsAcrossWindowsAndStopsAtTheEnd) {
    const std::string content = pattern(30000);
    const MemHandle s = open(content, ZYT_READ);
    std::vector<char> got(content.size() + 10);
    EXPECT_EQ(zytRead(s, got.data(), 5), 5);
    // iLast is the index of the last valid byte in the window, so a full window gives its size
    // minus one and an empty one gives -1.
    EXPECT_EQ(record(s).iLast, ZYT_IOBUF_SIZE - 1);
    EXPECT_EQ(record(s).dwNext, ZYT_IOBUF_SIZE);
    // Asks for more than is left: 30000 minus the 5 bytes already read. The short count is not an
    // error.
    EXPECT_EQ(zytRead(s, got.data() + 5, 30000), 29995);
    EXPECT_EQ(std::string(got.data(), content.size()), content);
    EXPECT_EQ(record(s).dwBufStart, 30000);  // the refill that found nothing
    EXPECT_EQ(record(s).iLast, -1);
    EXPECT_EQ(zytRead(s, got.data(), 1), 0);
    EXPECT_EQ(zytRead(s, got.data(), 0), 0);
    EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_CUR), 30000);
    EXPECT_EQ(record(s).nError, 0);
    zytClose(s);
}

TEST_F(FileStream, SeekBoundsOfAReadOnlyFile) {
    const MemHandle s = open(pattern(1000), ZYT_READ);
    char byte;
    // The offset equal to the size is a legal position, where reads yield 0; 1001 in the table
    // below is the first one refused.
    EXPECT_EQ(zytSeek(s, 1000, ZYT_SEEK_SET), 1000);
    EXPECT_EQ(zytRead(s, &byte, 1), 0);
    EXPECT_EQ(record(s).nError, 0);
    EXPECT_EQ(zytSeek(s, 998, ZYT_SEEK_SET), 998);
    EXPECT_EQ(zytSeek(s, 1, ZYT_SEEK_CUR), 999);
    EXPECT_EQ(zytRead(s, &byte, 1), 1);
    // Index 999 gives 999 % 23 = 10, the letter k.
    EXPECT_EQ(byte, pattern(1000)[999]);
    EXPECT_EQ(zytSeek(s, -10, ZYT_SEEK_END), 990);
    // After the seek the window starts at the target itself, not at a multiple of the window size.
    EXPECT_EQ(record(s).dwBufStart, 990);

    // The position is 990 at this point, so -2000 would lead to -1010, and INT32_MAX added to it
    // no longer fits in 32 bits.
    struct Bad {
        int32_t offset, origin;
    } bad[] = {{1001, ZYT_SEEK_SET}, {-1, ZYT_SEEK_SET}, {-2000, ZYT_SEEK_CUR}, {0, 3}, {-5000, ZYT_SEEK_END},
               {INT32_MAX, ZYT_SEEK_CUR}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.offset);
        // The flag stays set once raised; clearing it makes each case prove that it sets the flag
        // itself.
        record(s).nError = 0;
        EXPECT_EQ(zytSeek(s, b.offset, b.origin), -1);
        EXPECT_EQ(record(s).nError, -1);
    }
    zytClose(s);
}

TEST_F(FileStream, WritesBackFullWindowsOnly) {
    const MemHandle s = open("", ZYT_CREATE | ZYT_WRITE);
    const std::string content = pattern(ZYT_IOBUF_SIZE + 1);
    EXPECT_EQ(zytWrite(s, content.data(), ZYT_IOBUF_SIZE), ZYT_IOBUF_SIZE);
    EXPECT_EQ(file_size(s, path), 0);  // the full window waits for the next byte
    EXPECT_EQ(zytWrite(s, content.data() + ZYT_IOBUF_SIZE, 1), 1);
    EXPECT_EQ(file_size(s, path), ZYT_IOBUF_SIZE);
    EXPECT_EQ(record(s).dwBufStart, ZYT_IOBUF_SIZE);
    // One byte more than this has been accepted, but dwLength covers only what was written back;
    // the last byte reaches the file at the close.
    EXPECT_EQ(record(s).dwLength, ZYT_IOBUF_SIZE);
    EXPECT_EQ(zytClose(s), 0);
    EXPECT_EQ(read_file(path), content);
}

// A large write that passes a 64 KiB boundary of the file goes out in one
// write ending there, when what is left fits the window; else the window
// is written back with the whole windows after it.
TEST_F(FileStream, LargeWritesEndOnA64KiBBoundary) {
    constexpr int32_t W = ZYT_IOBUF_SIZE;
    struct Case {
        int32_t first, second;  // the second write is the one looked at
        int32_t start, last;    // window start and last index after it
    };
    const Case cases[] = {
        {512, 65536, 65536, 511},          // the compound file's case: the header, then data
        {0, 65536, 65536, -1},             // ends on the boundary: nothing left for the window
        {20000, 50000, 65536, 4463},       // from inside a window that is not the first
        {1000, 80000, 1000 + W - 1000 + 5 * W, 80000 + 1000 - 6 * W - 1},  // too much left: whole windows
        {100, 200, 0, 299},                // small: the window only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        const MemHandle s = open("", ZYT_CREATE | ZYT_WRITE);
        const std::string content = pattern(static_cast<size_t>(c.first + c.second));
        ASSERT_EQ(zytWrite(s, content.data(), c.first), c.first);
        zyt::sys::count_only(zyt::sys::kWrite);
        ASSERT_EQ(zytWrite(s, content.data() + c.first, c.second), c.second);
        const unsigned long calls = zyt::sys::calls();
        zyt::sys::reset();
        EXPECT_EQ(calls, c.start > 0 ? 1u : 0u);
        EXPECT_EQ(record(s).dwBufStart, c.start);
        EXPECT_EQ(record(s).iLast, c.last);
        EXPECT_EQ(record(s).iPos, c.last + 1);
        EXPECT_EQ(file_size(s, path), c.start);
        EXPECT_EQ(zytClose(s), 0);
        EXPECT_EQ(read_file(path), content);
    }
}

TEST_F(FileStream, ReadBackInsideTheWindowTouchesNoFile) {
    const MemHandle s = open("", ZYT_CREATE | ZYT_WRITE);
    EXPECT_EQ(zytWrite(s, "hello world", 11), 11);
    EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_CUR), 11);
    EXPECT_EQ(record(s).bDirty, 1);  // telling writes nothing back
    EXPECT_EQ(zytSeek(s, 6, ZYT_SEEK_SET), 6);
    char text[6] = {};
    EXPECT_EQ(zytRead(s, text, 5), 5);
    EXPECT_STREQ(text, "world");
    // Neither the seek back nor the read wrote anything: the pending bytes were served from the
    // window itself.
    EXPECT_EQ(file_size(s, path), 0);
    EXPECT_EQ(zytClose(s), 0);
    EXPECT_EQ(read_file(path), "hello world");
}

TEST_F(FileStream, OverwriteWritesTheWholeWindowBack) {
    const std::string content = pattern(20000);
    const MemHandle s = open(content, ZYT_READWRITE);
    EXPECT_EQ(zytSeek(s, 15000, ZYT_SEEK_SET), 15000);
    char got[100];
    // Loads the window that also covers 15010, so the next seek stays inside it and the write
    // changes ten bytes among loaded ones.
    EXPECT_EQ(zytRead(s, got, 100), 100);
    EXPECT_EQ(zytSeek(s, 15010, ZYT_SEEK_SET), 15010);
    EXPECT_EQ(zytWrite(s, "0123456789", 10), 10);
    // Leaving the window writes all of it back at its own offset.
    EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_SET), 0);
    EXPECT_EQ(record(s).bDirty, 0);
    EXPECT_EQ(zytClose(s), 0);
    std::string expected = content;
    expected.replace(15010, 10, "0123456789");
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(FileStream, SeekPastTheEndOfAWritableFileLeavesAGap) {
    const MemHandle s = open("ab", ZYT_READWRITE);
    EXPECT_EQ(zytSeek(s, 5, ZYT_SEEK_SET), 5);
    EXPECT_EQ(zytWrite(s, "z", 1), 1);
    // The end includes the byte just written: offset 5 plus one.
    EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_END), 6);
    EXPECT_EQ(zytClose(s), 0);
    // The skipped offsets 2 to 4 read as zeros. The explicit length is needed because the text
    // contains null characters.
    EXPECT_EQ(read_file(path), std::string("ab\0\0\0z", 6));
}

TEST_F(FileStream, FailedWriteBackIsRememberedAndStopsWrites) {
    // Opened "r": every write-back fails.
    const MemHandle s = open("abc", ZYT_READ);
    const std::string block = pattern(ZYT_IOBUF_SIZE + 1);
    // The first bytes fill the window without touching the file; the one extra byte forces the
    // write-back, which is where the call fails.
    EXPECT_EQ(zytWrite(s, block.data(), ZYT_IOBUF_SIZE + 1), -1);
    EXPECT_EQ(record(s).nError, -1);
    // The window is still full; with the flag set a write gives up at once.
    EXPECT_EQ(zytWrite(s, "x", 1), 0);
    EXPECT_EQ(FlushZytIO(s), -1);
    EXPECT_EQ(zytClose(s), -1);
    EXPECT_EQ(read_file(path), "abc");
}

TEST_F(FileStream, FillAndFlushDirectly) {
    const MemHandle s = open(pattern(100), ZYT_READWRITE);
    EXPECT_EQ(FlushZytIO(s), 0);  // nothing pending
    EXPECT_EQ(FillZytIOBuf(s), 100);
    // The first refill reached the end, so this one finds nothing and leaves an empty window at
    // 100, where the write below then lands.
    EXPECT_EQ(FillZytIOBuf(s), 0);
    EXPECT_EQ(record(s).dwBufStart, 100);
    EXPECT_EQ(zytWrite(s, "xyz", 3), 3);
    EXPECT_EQ(FlushZytIO(s), 3);
    // A flush moves the window past the bytes it wrote, 100 + 3, and leaves it empty.
    EXPECT_EQ(record(s).dwBufStart, 103);
    EXPECT_EQ(record(s).iLast, -1);
    EXPECT_EQ(record(s).dwLength, 103);
    zytClose(s);
    // Here handle 0 gives -1, unlike zytRead and zytWrite, which return 0 for it.
    EXPECT_EQ(FillZytIOBuf(0), -1);
    EXPECT_EQ(FlushZytIO(0), -1);
}

// A request of a window's worth or more goes to the caller in one read and
// leaves the window empty behind it: nothing the caller took is copied
// through the window, and what follows is read where the request ended.
TEST_F(FileStream, LargeReadsGoStraightToTheCaller) {
    constexpr int32_t W = ZYT_IOBUF_SIZE;
    const std::string content = pattern(200000);
    const MemHandle s = open(content, ZYT_READ);
    // Room for every count asked, the last one past the end included: the
    // kernel may check the whole destination, not just what it fills.
    std::vector<char> got(content.size() + 100000);
    struct Expect {
        int32_t count, result, start, last;  // window start and last index after the call
    };
    const Expect steps[] = {
        {100, 100, 0, W - 1},                            // small: one window
        {2 * W, 2 * W, 2 * W + 100, -1},                 // the window's rest, then the remainder straight
        {W - 1, W - 1, 2 * W + 100, W - 1},              // short of a window: a window again
        {65536, 65536, 3 * W + 99 + 65536, -1},          // one byte from it, the rest straight
        {100000, 200000 - (3 * W + 99 + 65536), 200000, -1},  // past the end
    };
    int32_t at = 0;
    for (const Expect &e : steps) {
        SCOPED_TRACE(e.count);
        ASSERT_EQ(zytRead(s, got.data() + at, e.count), e.result);
        at += e.result;
        EXPECT_EQ(record(s).dwBufStart + record(s).iPos, at);
        EXPECT_EQ(record(s).dwBufStart, e.start);
        EXPECT_EQ(record(s).iLast, e.last);
    }
    EXPECT_EQ(std::string(got.data(), content.size()), content);
    EXPECT_EQ(zytRead(s, got.data(), 1), 0);
    zytClose(s);
}

// Random reads, writes and seeks on a read-write stream against a plain
// byte string: whatever the window does, the bytes must agree.
void check_against_model(MemHandle s, std::string model, uint32_t seed, bool writes = true) {
    // The fixed seed makes a run repeatable, so a failing step number can be reached again. An
    // ASSERT leaves only this function, and the callers still go on to close the stream.
    std::mt19937 random(seed);
    int64_t pos = 0;
    std::vector<char> buffer(40000);
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const bool large = random() % 4 == 0;
        // About one operation in four may cover several windows; the others stay below 300 bytes
        // and mostly work inside one.
        const int32_t count = static_cast<int32_t>(random() % (large ? 40000 : 300));
        uint32_t operation = random() % 5;
        if (!writes && operation == 2) operation = 0;
        switch (operation) {
        case 0:
        case 1: {
            // The position may lie past the end after a seek: a model of 100 bytes and position
            // 150 give -50, which the clamp turns into 0.
            const int32_t expected = static_cast<int32_t>(std::clamp<int64_t>(int64_t(model.size()) - pos, 0, count));
            ASSERT_EQ(zytRead(s, buffer.data(), count), expected);
            if (expected > 0) {
                ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(expected)),
                          model.substr(static_cast<size_t>(pos), static_cast<size_t>(expected)));
            }
            pos += expected;
            break;
        }
        case 2: {
            for (int32_t i = 0; i < count; ++i) buffer[static_cast<size_t>(i)] = static_cast<char>(random());
            ASSERT_EQ(zytWrite(s, buffer.data(), count), count);
            // Models the gap: with 10 bytes, position 15 and count 5, the string grows to 20 and
            // indices 10 to 14 become zero.
            if (pos + count > int64_t(model.size())) model.resize(static_cast<size_t>(pos + count), '\0');
            model.replace(static_cast<size_t>(pos), static_cast<size_t>(count), buffer.data(), static_cast<size_t>(count));
            pos += count;
            break;
        }
        case 3: {
            // A writable stream may be sent up to 99 bytes past the end. Without writes the
            // largest target is the size itself, since a read-only file refuses anything beyond.
            const int32_t target = static_cast<int32_t>(random() % (model.size() + (writes ? 100 : 1)));
            ASSERT_EQ(zytSeek(s, target, ZYT_SEEK_SET), target);
            pos = target;
            break;
        }
        default: {
            const int32_t back = static_cast<int32_t>(random() % (model.size() + 1));
            ASSERT_EQ(zytSeek(s, -back, ZYT_SEEK_END), int32_t(model.size()) - back);
            pos = int64_t(model.size()) - back;
            break;
        }
        }
        // Asking for the position after each step catches a drift at once, before it shows up as
        // wrong bytes.
        ASSERT_EQ(zytSeek(s, 0, ZYT_SEEK_CUR), pos);
    }
    ASSERT_EQ(zytSeek(s, 0, ZYT_SEEK_SET), 0);
    // One byte larger than the model, so a stream holding too much data returns a larger count and
    // fails.
    std::vector<char> all(model.size() + 1);
    ASSERT_EQ(zytRead(s, all.data(), static_cast<int32_t>(all.size())), static_cast<int32_t>(model.size()));
    EXPECT_EQ(std::string(all.data(), model.size()), model);
}

TEST_F(FileStream, RandomOperationsMatchAPlainModel) {
    const std::string content = pattern(50000);
    const MemHandle s = open(content, ZYT_READWRITE);
    check_against_model(s, content, 7);
    EXPECT_EQ(record(s).nError, 0);
    zytClose(s);
}

TEST_F(FileStream, RandomReadsAndSeeksMatchAPlainModel) {
    const std::string content = pattern(70000);
    const MemHandle s = open(content, ZYT_READ);
    check_against_model(s, content, 5, false);
    EXPECT_EQ(record(s).nError, 0);
    zytClose(s);
}

TEST(MemoryStream, RandomOperationsMatchAPlainModel) {
    CallerBlock block(1000);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_READWRITE, 5000);
    // Starts with an empty model because the stream is created anew. The random bytes can include
    // 0xFF, which must count as data here and not as the end.
    check_against_model(s, "", 11);
    zytClose(s);
}

TEST(StreamHandleZero, EveryOperationRefuses) {
    // A read from handle 0 returns the same 0 as a read at the end of data; only the seek tells
    // the caller that something is wrong.
    char byte = 0;
    EXPECT_EQ(zytRead(0, &byte, 1), 0);
    EXPECT_EQ(zytWrite(0, &byte, 1), 0);
    EXPECT_EQ(zytSeek(0, 0, ZYT_SEEK_SET), -1);
}

TEST(MemoryStream, SeekInsideAndBeyondTheData) {
    ReadableBlock mem("abcdef");
    const MemHandle s = mem.stream;
    EXPECT_EQ(record(s).dwNext, -1);
    // For six bytes this is 5, the index of the last one, not the count.
    EXPECT_EQ(record(s).dwLength, 5);
    EXPECT_EQ(zytSeek(s, 5, ZYT_SEEK_SET), 5);
    // A read-only memory stream is bounded by the index of its last byte.
    EXPECT_EQ(zytSeek(s, 6, ZYT_SEEK_SET), -1);
    EXPECT_EQ(record(s).nError, -1);
    // The end is counted from the size: 6 - 2 = 4, while 6 - 7 falls before the start and is
    // refused.
    EXPECT_EQ(zytSeek(s, -2, ZYT_SEEK_END), 4);
    EXPECT_EQ(zytSeek(s, -7, ZYT_SEEK_END), -1);
    char text[8] = {};
    EXPECT_EQ(zytRead(s, text, 8), 2);
    EXPECT_STREQ(text, "ef");
    EXPECT_EQ(FillZytIOBuf(s), 0);
}

TEST(MemoryStream, ReadOnlySeekFromTheEndNeverMovesTheBlock) {
    ReadableBlock mem("abc");
    void *before = mem.block.data;
    const uint32_t size = mem.block.size();
    // Unlike an absolute seek, this one may pass the end of a read-only stream: 3 + 50 = 53. The
    // position only moves, the block does not grow, and reading there gives 0 without an error.
    EXPECT_EQ(zytSeek(mem.stream, 50, ZYT_SEEK_END), 53);
    EXPECT_EQ(mem.block.data, before);
    EXPECT_EQ(mem.block.size(), size);
    char byte;
    EXPECT_EQ(zytRead(mem.stream, &byte, 1), 0);
    EXPECT_EQ(record(mem.stream).nError, 0);
}

TEST(MemoryStream, SeekPastTheBlockGrowsIt) {
    CallerBlock block(100);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 256);
    void *before = block.data;
    EXPECT_EQ(zytSeek(s, 50, ZYT_SEEK_SET), 50);
    EXPECT_EQ(record(s).iLast, -1);  // the data does not move with the position
    EXPECT_EQ(zytSeek(s, 500, ZYT_SEEK_SET), 500);
    // The new size is the target plus the growth step plus one: 500 + 256 + 1. iMax is the last
    // index of the block, one less.
    EXPECT_EQ(block.size(), 757u);
    EXPECT_NE(block.data, before);
    EXPECT_EQ(record(s).iMax, 756);
    EXPECT_EQ(zytWrite(s, "x", 1), 1);
    EXPECT_EQ(record(s).iLast, 500);
    // Past the end from the end: grows as an absolute seek would.
    EXPECT_EQ(zytSeek(s, 1000, ZYT_SEEK_END), 1501);
    EXPECT_EQ(block.size(), 1501u + 256 + 1);
    // Growth past 2^31 - 1 fails instead of wrapping.
    EXPECT_EQ(zytSeek(s, INT32_MAX - 100, ZYT_SEEK_SET), -1);
    EXPECT_EQ(record(s).nError, -1);
    EXPECT_EQ(zytClose(s), 0);
    EXPECT_EQ(static_cast<uint8_t *>(block.data)[500], 'x');
    // The end byte goes after the last byte written, not at the current position of 1501.
    EXPECT_EQ(static_cast<uint8_t *>(block.data)[501], 0xFF);
}

TEST(MemoryStream, FlushGrowsByOneStep) {
    CallerBlock block(10);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 6);
    // On a memory stream a flush has no file to write to; it enlarges the block by dwGrow, here
    // from 10 to 16 bytes.
    EXPECT_EQ(FlushZytIO(s), 1);
    EXPECT_EQ(block.size(), 16u);
    EXPECT_EQ(record(s).iMax, 15);
    zytClose(s);
}

TEST(MemoryStream, WriteOverAndPastReadData) {
    CallerBlock block(16, std::string("abc\xFF", 4));
    const MemHandle s = block.open(ZYT_READWRITE, 4);
    // Opening replaced the block size of 16 with the length of the data before the 0xFF.
    EXPECT_EQ(block.desc.dwDataSize, 3);
    EXPECT_EQ(zytSeek(s, 2, ZYT_SEEK_SET), 2);
    EXPECT_EQ(zytWrite(s, "XYZ", 3), 3);
    EXPECT_EQ(zytClose(s), 0);
    // The write covers c and the old end byte, so the data is now five bytes long with a new 0xFF
    // at index 5. Index 6 still holds the block's initial zero.
    EXPECT_EQ(block.bytes(7), std::string("abXYZ\xFF\0", 7));
}

}  // namespace
