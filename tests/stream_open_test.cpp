/*
 * Drives the stream calls from open to close over each kind of backing: named files, standard
 * input and output, an attached FILE, a callback and a caller's memory block, then checks
 * whole-file copying and the seek helper. A typical test prepares its backing, opens a handle,
 * looks into the open stream through record(), moves data, and closes before it judges the final
 * bytes, since closing can still write data or a terminator. Descriptor 0, stdout, the working
 * directory and errno belong to the whole process, so tests that change the first three put them
 * back or move on to a neutral state.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "stream_fixtures.h"
#include "test_util.h"

namespace {

// Reads in pieces of at most 100 bytes until a call returns 0 or less. A failed read therefore
// ends the text just as the end of data does, and callers notice it only as missing text. For the
// 18 bytes of "line one\nline two\n" the first call returns 18 and the second 0.
std::string read_all(MemHandle stream) {
    std::string text;
    char chunk[100];
    int32_t n;
    while ((n = zytRead(stream, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
}

TEST(StreamOpen, FileModesChooseTheFopenMode) {
    TempDir dir;
    const std::string path = dir.file("f");
    struct Case {
        int32_t mode;
        bool opens;
        const char *after;  // file content after open, write "XY" at 0, close
    } cases[] = {
        {ZYT_READ, true, "abcdef"},        // "r": the write-back fails
        {ZYT_WRITE, true, "XY"},            // "w+"
        {ZYT_READWRITE, true, "XYcdef"},    // "r+"
        {ZYT_WRITE | ZYT_READWRITE, true, "XYcdef"},
        {ZYT_CREATE, true, "XY"},
        {ZYT_CREATE | ZYT_WRITE, true, "XY"},
        {ZYT_CREATE | ZYT_READWRITE, true, "XY"},
        {0x0004, false, "abcdef"},          // no access bit: refused
        {0x0080, false, "abcdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case needs the six bytes afresh, because the case before may have left "XY" or
        // "XYcdef".
        write_file(path, "abcdef");
        const MemHandle s = zytOpen(path.c_str(), nullptr, c.mode);
        ASSERT_EQ(s != 0, c.opens);
        if (s != 0) {
            EXPECT_EQ(record(s).bFile, 1);
            EXPECT_EQ(record(s).wLineFormat, ZYT_LINE_LF);
            // Modes that keep the old content start at its length of 6, and modes that truncate
            // start at 0.
            EXPECT_EQ(record(s).dwLength, c.mode == ZYT_READ || c.mode == ZYT_READWRITE || c.mode == 3 ? 6 : 0);
            // For ZYT_READ the failure is asserted at the close, not here. The close must also
            // come before the file is read back, so that the bytes have reached it.
            zytWrite(s, "XY", 2);
            const int32_t closed = zytClose(s);
            // A stream opened "r" cannot write back.
            EXPECT_EQ(closed, c.mode == ZYT_READ ? -1 : 0);
        }
        // Checked for refused modes as well: an open that returns 0 must leave the six bytes
        // alone.
        EXPECT_EQ(read_file(path), c.after);
    }
}

TEST(StreamOpen, MissingFileAndEmptyNameFail) {
    TempDir dir;
    EXPECT_EQ(zytOpen(dir.file("missing").c_str(), nullptr, ZYT_READ), 0u);
    EXPECT_EQ(zytOpen("", nullptr, ZYT_READ), 0u);
    EXPECT_EQ(zytOpen(nullptr, nullptr, ZYT_READ), 0u);
    // Attaching takes its source from the descriptor, so without one there is nothing to attach.
    EXPECT_EQ(zytOpen(nullptr, nullptr, ZYT_ATTACH), 0u);
    EXPECT_EQ(zytClose(0), -1);
}

// The two questions answer through the handle value with different conventions. ZYT_EXIST gives -1
// for an absent file and neither 0 nor -1 for a present one, while ZYT_DELETE gives 1 when the
// file went and 0 when it did not. A plain test against zero would take an absent file for a
// present one.
TEST(StreamOpen, ExistAndDelete) {
    TempDir dir;
    const std::string path = dir.file("f");
    write_file(path, "x");
    const MemHandle present = zytOpen(path.c_str(), nullptr, ZYT_EXIST);
    EXPECT_NE(present, 0u);
    EXPECT_NE(present, static_cast<MemHandle>(-1));
    EXPECT_EQ(zytOpen(dir.file("none").c_str(), nullptr, ZYT_EXIST), static_cast<MemHandle>(-1));
    EXPECT_EQ(zytOpen(path.c_str(), nullptr, ZYT_DELETE), 1u);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(zytOpen(path.c_str(), nullptr, ZYT_DELETE), 0u);

    // With a callback both questions go to it, with handle 0.
    Served served;
    ZytOpenDesc desc{};
    desc.lpfnProc = &Served::proc;
    // 7 is none of the answers the file system cases gave for deletion, and it comes back
    // unchanged as the result of the open.
    EXPECT_EQ(zytOpen("any", &desc, ZYT_EXIST), 7u);
    EXPECT_EQ(zytOpen("any", &desc, ZYT_DELETE), 7u);
}

// A check that waited for a FIFO's writer would never come back: run in a
// child that an alarm ends.
TEST(StreamOpen, ExistNeverWaitsAndWantsARegularFile) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0700), 0);
    write_file(dir.file("file"), "x");
    // The target is relative, so it resolves against the link's own directory and not the working
    // directory.
    ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
    const pid_t child = fork();
    if (child == 0) {
        // SIGALRM is left at its default action, which kills the child. A hang thus shows up in
        // the parent as a child that did not exit normally.
        alarm(10);
        const auto absent = [&](const std::string &name) {
            return zytOpen(name.c_str(), nullptr, ZYT_EXIST) == static_cast<MemHandle>(-1);
        };
        // The verdict travels as an exit status, because a gtest failure recorded in the child
        // would stay in the child's copy of memory.
        const bool right = absent(fifo) && absent(dir.file("dir")) && !absent(dir.file("file")) &&
                           !absent(dir.file("link")) && absent(dir.file("none"));
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, which could otherwise print the same output twice.
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the check hung";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Opening a FIFO as a stream still waits for its writer, as always.
    const pid_t writer = fork();
    // The writer has to be another process: opening either end of a FIFO blocks until the other
    // end is opened, so this open and the parent's zytOpen release each other.
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 && write(fd, "p", 1) == 1 ? 0 : 1);
    }
    const MemHandle s = zytOpen(fifo.c_str(), nullptr, ZYT_READ);
    EXPECT_NE(s, 0u);
    zytClose(s);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
}

// Positions stop at 2^31 - 1 however long the file is: it is as long as
// they reach, reads end there and a seek from its real end fails.
TEST(StreamOpen, FilePastThePositionBound) {
    TempDir dir;
    const std::string path = dir.file("big");
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    // 3 GiB is 3221225472, past the largest position 2147483647. The shift is done in off_t
    // because the value does not fit a 32-bit int.
    if (ftruncate(fd, off_t{3} << 30) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse 3 GiB file here";
    }
    close(fd);
    EXPECT_NE(zytOpen(path.c_str(), nullptr, ZYT_EXIST), static_cast<MemHandle>(-1));
    for (int32_t mode : {ZYT_READ, ZYT_READWRITE}) {
        SCOPED_TRACE(mode);
        const MemHandle s = zytOpen(path.c_str(), nullptr, mode);
        ASSERT_NE(s, 0u);
        EXPECT_EQ(record(s).dwLength, INT32_MAX);
        char text[100] = {};
        EXPECT_EQ(zytRead(s, text, 4), 4);
        EXPECT_STREQ(text, "head");
        EXPECT_EQ(zytSeek(s, 1 << 30, ZYT_SEEK_SET), 1 << 30);
        EXPECT_EQ(zytSeek(s, INT32_MAX - 10, ZYT_SEEK_SET), INT32_MAX - 10);
        // From position 2147483637 there are 10 bytes left up to 2147483647, so a request for 100
        // returns 10. The next read returns 0 and leaves nError at 0: reaching the bound counts as
        // the end of data, not as an error.
        EXPECT_EQ(zytRead(s, text, 100), 10);
        EXPECT_EQ(zytRead(s, text, 100), 0);
        EXPECT_EQ(record(s).nError, 0);
        EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_END), -1);
        // The failed seek before this must not spoil the stream, which can still go back to the
        // start.
        EXPECT_EQ(zytSeek(s, 0, ZYT_SEEK_SET), 0);
        EXPECT_EQ(zytClose(s), 0);
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Opening for update and closing must not cut the file down to the length the stream reports.
    EXPECT_EQ(info.st_size, off_t{3} << 30);
}

TEST(StreamOpen, DescriptorsCloseOnExec) {
    TempDir dir;
    write_file(dir.file("f"), "x");
    for (int32_t mode : {ZYT_READ, ZYT_READWRITE, ZYT_CREATE | ZYT_WRITE}) {
        SCOPED_TRACE(mode);
        const MemHandle s = zytOpen(dir.file("f").c_str(), nullptr, mode);
        ASSERT_NE(s, 0u);
        // The flag is read from the descriptor itself, so it covers whatever way the file was
        // opened. The three modes cover reading, updating and creating.
        const int flags = fcntl(fileno(record(s).fp), F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0);
        zytClose(s);
    }
}

TEST(StreamOpen, StandardNamesAreExact) {
    TempDir dir;
    // The name "STDOUT" is relative, so the working directory decides where the file appears.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // An upper-case spelling is an ordinary file name.
    const MemHandle s = zytOpen("STDOUT", nullptr, ZYT_CREATE | ZYT_WRITE);
    ASSERT_NE(s, 0u);
    EXPECT_NE(record(s).fp, stdout);
    zytClose(s);
    EXPECT_EQ(access(dir.file("STDOUT").c_str(), F_OK), 0);
    // The working directory is process-wide: leaving it here keeps later tests from running inside
    // this test's temporary directory.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(StreamOpen, StdoutWritesAndStaysOpen) {
    CapturedStdout captured;
    const MemHandle s = zytOpen("stdout", nullptr, ZYT_CREATE | ZYT_WRITE);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(record(s).fp, stdout);
    // The result counts the five text bytes and not the line end, although the captured output
    // shows that a "\n" was written too.
    EXPECT_EQ(zytWriteLine(s, "hello", 5), 5);
    EXPECT_EQ(zytClose(s), 0);
    // Printing after the close proves that closing the stream left stdout usable.
    std::printf("after");
    EXPECT_EQ(captured.finish(), "hello\nafter");
}

// Standard input on descriptor 0 for the life of the object.
class RedirectedStdin {
public:
    // Takes over fd, which must not be 0: the descriptor is closed once its duplicate sits on 0.
    // The initializer saves the old standard input before the body replaces it.
    explicit RedirectedStdin(int fd) : saved_(dup(0)) {
        dup2(fd, 0);
        close(fd);
        // End-of-file and error flags stay with the FILE when the descriptor beneath it changes,
        // so a flag from an earlier use could end reading at once.
        clearerr(stdin);
    }
    ~RedirectedStdin() {
        dup2(saved_, 0);
        close(saved_);
        clearerr(stdin);
    }

private:
    // An owned duplicate of the former descriptor 0, put back and closed by the destructor.
    int saved_;
};

TEST(StreamOpen, StdinFromAFile) {
    TempDir dir;
    write_file(dir.file("in"), "line one\nline two\n");
    std::FILE *in = std::fopen(dir.file("in").c_str(), "r");
    ASSERT_NE(in, nullptr);
    // RedirectedStdin closes the descriptor it gets, so it is given a duplicate, and fclose(in)
    // can then close the original without either being closed twice.
    RedirectedStdin redirect(dup(fileno(in)));
    std::fclose(in);
    const MemHandle s = zytOpen("stdin", nullptr, ZYT_READ);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(record(s).fp, stdin);
    EXPECT_EQ(read_all(s), "line one\nline two\n");
    EXPECT_EQ(zytClose(s), 0);
}

TEST(StreamOpen, UnseekableStdinFailsAtFirstRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Four bytes fit in the pipe's buffer, so this write does not wait for a reader. With the
    // write end closed next, a read of the pipe cannot wait for more data either.
    ASSERT_EQ(write(fds[1], "data", 4), 4);
    close(fds[1]);
    RedirectedStdin redirect(fds[0]);
    const MemHandle s = zytOpen("stdin", nullptr, ZYT_READ);
    ASSERT_NE(s, 0u);
    char byte;
    EXPECT_EQ(zytRead(s, &byte, 1), -1);
    EXPECT_EQ(record(s).nError, -1);
    // The failure lasts: a repeated read reports -1 again and does not hand out the waiting
    // "data".
    EXPECT_EQ(zytRead(s, &byte, 1), -1);
    zytClose(s);
}

TEST(StreamOpen, AttachedFileIsReadFromTheStartAndStaysOpen) {
    TempDir dir;
    write_file(dir.file("f"), "0123456789");
    std::FILE *fp = std::fopen(dir.file("f").c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    // Moves the FILE away from the start on purpose: a stream that went on from there would read
    // "567" instead of "012".
    std::fseek(fp, 5, SEEK_SET);
    ZytOpenDesc desc{};
    desc.fp = fp;
    const MemHandle s = zytOpen("ignored", &desc, ZYT_ATTACH);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(record(s).bAttached, 1);
    EXPECT_EQ(record(s).bFile, 0);
    EXPECT_EQ(record(s).dwLength, 10);
    char text[4] = {};
    EXPECT_EQ(zytRead(s, text, 3), 3);
    EXPECT_STREQ(text, "012");
    // Every mode bit is set: seeking past the end is allowed.
    EXPECT_EQ(zytSeek(s, 12, ZYT_SEEK_SET), 12);
    // The caller keeps ownership of an attached FILE, so this close must leave it open for the
    // fseek and fclose below.
    EXPECT_EQ(zytClose(s), 0);
    EXPECT_EQ(std::fseek(fp, 0, SEEK_SET), 0);  // still open
    std::fclose(fp);

    desc.fp = reinterpret_cast<void *>(-1);
    EXPECT_EQ(zytOpen(nullptr, &desc, ZYT_ATTACH), 0u);
    desc.fp = nullptr;
    EXPECT_EQ(zytOpen(nullptr, &desc, ZYT_ATTACH), 0u);
}

TEST(StreamOpen, CallbackStreamRoutesEverything) {
    Served served;
    served.data = "abcdef";
    const MemHandle s = served.open(ZYT_READWRITE);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(served.calls.size(), 1u);
    EXPECT_EQ(served.calls[0].operation, ZYTIO_OPEN);
    EXPECT_EQ(served.calls[0].number, ZYT_READWRITE);
    EXPECT_EQ(record(s).wLineFormat, ZYT_LINE_CRLF);
    // No buffer stands between caller and callback, so the reads, seeks and writes below each
    // appear as a call of their own, in order.
    EXPECT_EQ(record(s).hBuf, 0u);
    char text[4] = {};
    EXPECT_EQ(zytRead(s, text, 3), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(zytSeek(s, 1, ZYT_SEEK_SET), 1);
    EXPECT_EQ(zytWrite(s, "xy", 2), 2);
    EXPECT_EQ(zytClose(s), 0);
    EXPECT_EQ(served.written, "xy");
    const int32_t expected[] = {ZYTIO_OPEN, ZYTIO_READ, ZYTIO_SEEK, ZYTIO_WRITE, ZYTIO_CLOSE};
    // Must be an ASSERT: with fewer calls recorded, the loop would index past the end of the
    // vector.
    ASSERT_EQ(served.calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(served.calls[i].operation, expected[i]);
}

TEST(StreamOpen, CallbackThatOpensNothingFails) {
    Served served;
    served.open_result = 0;
    ZytOpenDesc desc{};
    desc.lpData = &served;
    desc.lpfnProc = &Served::proc;
    EXPECT_EQ(zytOpen("name", &desc, ZYT_READ), 0u);
    // One call means the refused open is not followed by a close for something that was never
    // opened.
    EXPECT_EQ(served.calls.size(), 1u);
}

TEST(StreamOpen, AttachedCallbackSkipsTheOpen) {
    Served served;
    served.data = "xyz";
    ZytOpenDesc desc{};
    desc.lpfnProc = &Served::proc;
    // With no open call to produce a handle, the caller supplies it here, whereas an ordinary open
    // starts from lpData.
    desc.hProc = &served;
    const MemHandle s = zytOpen(nullptr, &desc, ZYT_ATTACH);
    ASSERT_NE(s, 0u);
    char byte;
    EXPECT_EQ(zytRead(s, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    zytClose(s);
    ASSERT_EQ(served.calls.size(), 2u);
    EXPECT_EQ(served.calls[0].operation, ZYTIO_READ);
}

TEST(StreamMemory, ReadOpenDropsZerosAndTheTerminator) {
    struct Case {
        std::string content;
        int32_t length;  // size word afterwards
        std::string data;
    } cases[] = {
        {std::string("abc\xFF", 4), 3, "abc"},
        {"", -1, ""},
        {std::string("a\0b\xFF", 4), 3, std::string("a\0b", 3)},
        {"abc", 2, "ab"},  // no terminator: the last byte is taken for it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        CallerBlock block(32, c.content);
        const MemHandle s = block.open(ZYT_READ);
        ASSERT_NE(s, 0u);
        // Trailing zeros are dropped first and then one byte for the terminator. "abc\xFF" gives 4
        // - 1 = 3, empty content gives 0 - 1 = -1, and the zero inside "a\0b\xFF" stays because a
        // nonzero byte follows it.
        EXPECT_EQ(block.desc.dwDataSize, c.length);
        EXPECT_EQ(read_all(s), c.data);
        EXPECT_EQ(zytClose(s), 0);
        EXPECT_EQ(block.bytes(c.content.size()), c.content);  // read-only: untouched
    }
}

TEST(StreamMemory, SizeWordIsBoundedByTheBlock) {
    CallerBlock block(4, "ab\xFF");
    // Claims 1 MiB for a block of 4 bytes. Bounded to 4, the trailing zero goes and then the
    // terminator, which leaves 2.
    block.desc.dwDataSize = 1 << 20;
    const MemHandle s = block.open(ZYT_READ);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(block.desc.dwDataSize, 2);
    zytClose(s);
}

TEST(StreamMemory, CreateStartsEmptyAndCloseAppendsOneTerminator) {
    CallerBlock block(8, "previous");
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 16);
    ASSERT_NE(s, 0u);
    char byte;
    // "previous" does not count as data after a create, so there is nothing to read yet.
    EXPECT_EQ(zytRead(s, &byte, 1), 0);
    // iMax is the last valid index, not the size: 8 - 1 = 7.
    EXPECT_EQ(record(s).iMax, 7);
    EXPECT_EQ(zytWrite(s, "hello", 5), 5);
    EXPECT_EQ(zytSeek(s, 1, ZYT_SEEK_SET), 1);  // the terminator still goes after the data
    EXPECT_EQ(zytClose(s), 0);
    // The zeros after the terminator show that the tail of "previous" is gone too. This matters to
    // the reopen, which finds the end of the data by scanning back over zeros.
    EXPECT_EQ(block.bytes(8), std::string("hello\xFF\0\0", 8));

    // Reopened for reading, the block yields exactly the data.
    const MemHandle again = block.open(ZYT_READ);
    EXPECT_EQ(block.desc.dwDataSize, 5);
    EXPECT_EQ(read_all(again), "hello");
    zytClose(again);
}

TEST(StreamMemory, GrowthKeepsTheCallerPointerCurrent) {
    CallerBlock block(4);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 3);
    const std::string text = "0123456789";
    EXPECT_EQ(zytWrite(s, text.data(), 10), 10);
    EXPECT_EQ(block.size(), 10u);  // 4, 7, 10
    EXPECT_EQ(block.bytes(10), text);
    EXPECT_EQ(zytClose(s), 0);  // the terminator needs one more growth
    // The data fills all 10 bytes, so the terminator goes to index 10 after another step of 3, and
    // the two bytes left over are zero.
    EXPECT_EQ(block.size(), 13u);
    EXPECT_EQ(block.bytes(13), text + std::string("\xFF\0\0", 3));
}

TEST(StreamMemory, NoGrowthStepMeansNoRoom) {
    CallerBlock block(4);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 0);
    EXPECT_EQ(zytWrite(s, "abcd", 4), 4);
    EXPECT_EQ(zytWrite(s, "e", 1), -1);
    EXPECT_EQ(record(s).nError, -1);
    EXPECT_EQ(zytWrite(s, "e", 1), 0);  // after the failure: nothing more
    EXPECT_EQ(zytClose(s), -1);        // no room for the terminator
    EXPECT_EQ(block.size(), 4u);
    EXPECT_EQ(block.bytes(4), "abcd");
}

TEST(StreamMemory, OpenNeedsABlock) {
    ZytOpenDesc desc{};
    EXPECT_EQ(zytOpen(nullptr, &desc, ZYT_READ), 0u);
    // lpData is the address of the caller's block pointer, so a block can be absent in two ways:
    // no address at all, or an address that holds null.
    void *none = nullptr;
    desc.lpData = &none;
    EXPECT_EQ(zytOpen(nullptr, &desc, ZYT_READ), 0u);
}

TEST(StreamCopy, CopiesAndReportsShortfall) {
    TempDir dir;
    std::string content(10000, 'q');
    // As 7 is odd, the pattern runs through all 256 byte values, including 0 and 0xFF, which mean
    // something at the end of a memory stream but must pass through a file copy as plain data.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    write_file(dir.file("a"), content);
    EXPECT_EQ(zytCopy(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("b")), content);

    // A source that cannot be opened fails and touches nothing.
    EXPECT_EQ(zytCopy(dir.file("missing").c_str(), dir.file("c").c_str()), -1);
    EXPECT_EQ(access(dir.file("c").c_str(), F_OK), -1);
    EXPECT_EQ(zytCopy(dir.file("missing").c_str(), dir.file("b").c_str()), -1);
    EXPECT_EQ(read_file(dir.file("b")), content);

    // A shortfall is reported as minus the number of bytes that did not arrive, here all 10000.
    // For an empty source that would be 0, the value for success, so the case below expects -1.
    EXPECT_EQ(zytCopy(dir.file("a").c_str(), dir.file("no/such/dir").c_str()), -10000);
    // Nothing to copy, but nowhere to put it either.
    write_file(dir.file("empty"), "");
    EXPECT_EQ(zytCopy(dir.file("empty").c_str(), dir.file("no/such/dir").c_str()), -1);
}

// A stream reads no further than 2 GiB - 1: a longer source must not come
// out as a complete copy of its first 2 GiB.
TEST(StreamCopy, RefusesASourceLongerThanAStreamReads) {
    TempDir dir;
    const std::string source = dir.file("sparse");
    {
        const int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // 2^31 bytes is one more than the largest position 2147483647, which makes this the
        // shortest source that has to be refused.
        const bool sized = ftruncate(fd, off_t{1} << 31) == 0;
        close(fd);
        if (!sized) GTEST_SKIP() << "no room for a sparse file of 2 GiB here";
    }
    write_file(dir.file("out"), "old");
    // Cleared first so that a value left by an earlier call cannot pass for the EFBIG expected
    // below.
    errno = 0;
    EXPECT_EQ(zytCopy(source.c_str(), dir.file("out").c_str()), -1);
    EXPECT_EQ(errno, EFBIG);
    // The refusal has to come before the destination is opened for writing, or "old" would already
    // be lost.
    EXPECT_EQ(read_file(dir.file("out")), "old");
    EXPECT_EQ(zytCopy(source.c_str(), dir.file("new").c_str()), -1);
    EXPECT_EQ(access(dir.file("new").c_str(), F_OK), -1);
}

TEST(StreamCopy, ReplacesTheDestinationAndKeepsWhatItIs) {
    TempDir dir;
    write_file(dir.file("a"), "new content");
    // Over a longer file, through a symbolic link, keeping the permissions.
    write_file(dir.file("b"), std::string(50000, 'o'));
    ASSERT_EQ(chmod(dir.file("b").c_str(), 0640), 0);
    ASSERT_EQ(symlink("b", dir.file("link").c_str()), 0);
    EXPECT_EQ(zytCopy(dir.file("a").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("b")), "new content");
    struct stat info {};
    // lstat looks at the link itself. A copy that replaced the link by a regular file would leave
    // the right content but fail here.
    ASSERT_EQ(lstat(dir.file("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(dir.file("b").c_str(), &info), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A file with a second name is written in place: both names see it.
    ASSERT_EQ(link(dir.file("b").c_str(), dir.file("b2").c_str()), 0);
    write_file(dir.file("a"), "third");
    EXPECT_EQ(zytCopy(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    // Putting a new file in place of b would leave b2 with the former content.
    EXPECT_EQ(read_file(dir.file("b2")), "third");

    // Onto itself: nothing lost.
    EXPECT_EQ(zytCopy(dir.file("a").c_str(), dir.file("a").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("a")), "third");
    // No temporary file is left behind.
    EXPECT_EQ(entries_in(dir.path()), 4u);  // a, b, b2, link
}

TEST(StreamCopy, FailuresAreNeverReportedAsSuccess) {
    TempDir dir;
    write_file(dir.file("a"), std::string(100, 'q'));
    // A source that opens but cannot be read (a directory).
    EXPECT_LT(zytCopy(dir.path().c_str(), dir.file("b").c_str()), 0);
    // A destination whose bytes never reach the device.
    if (full_device_here()) {
        // Writes to this device fail for lack of space. With 100 bytes the error may not surface
        // until buffered data is flushed, so the result must take the flush or close into account.
        EXPECT_LT(zytCopy(dir.file("a").c_str(), "/dev/full"), 0);
    }
}

TEST(UnxSeek, TellsThePosition) {
    std::FILE *fp = std::tmpfile();
    std::fputs("abcdef", fp);
    // Returns the position reached, where fseek would return 0 for success. A target before the
    // start gives -1.
    EXPECT_EQ(unxSeek(fp, 2, SEEK_SET), 2);
    EXPECT_EQ(unxSeek(fp, 0, SEEK_END), 6);
    EXPECT_EQ(unxSeek(fp, -10, SEEK_SET), -1);
    std::fclose(fp);
}

}  // namespace
