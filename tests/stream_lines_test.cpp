/*
 * Tests reading and writing text lines on streams, and detecting which line end a stream uses. One
 * table of inputs is read line by line over a memory, a file and a callback stream, so the three
 * kinds must give the same results. Separate tests cover a line end at the edge of the file
 * window, unusual arguments, the line end written for each format, and a write that runs out of
 * room.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_fixtures.h"
#include "test_util.h"

namespace {

struct Line {
    int32_t result;
    std::string text;
};

std::vector<Line> lines_of(MemHandle stream, int32_t max, size_t calls) {
    std::vector<Line> out;
    for (size_t i = 0; i < calls; ++i) {
        // The buffer starts full of '#', so a zero found in it was put there by the call. Without
        // a zero the text is the first max characters: for "abcd\n" with max 3, the first call
        // counts as "abc" whether or not a terminator follows.
        std::vector<char> buffer(static_cast<size_t>(max) + 1, '#');
        const int32_t n = zytReadLine(stream, buffer.data(), max);
        const char *end = static_cast<const char *>(std::memchr(buffer.data(), '\0', buffer.size()));
        out.push_back({n, std::string(buffer.data(), end != nullptr ? static_cast<size_t>(end - buffer.data())
                                                                    : static_cast<size_t>(max))});
    }
    return out;
}

struct LineCase {
    const char *name;
    std::string data;
    int32_t max;
    // One entry per call to make, since the test takes the number of calls from this list's size.
    // A result of -1 can come with text: "abc\rdef" ends with -1 and "def", because no line end
    // closed it.
    std::vector<Line> expected;
};

// In the last row the result counts 3 bytes (a, zero, b) while the text is just "a", as lines_of()
// cuts at the first zero.
const LineCase kLineCases[] = {
    {"mixed ends", "abc\r\ndef\n", 80, {{3, "abc"}, {3, "def"}, {-1, ""}}},
    {"cr alone", "abc\rdef", 80, {{3, "abc"}, {-1, "def"}}},
    {"lone lf", "\n", 80, {{0, ""}, {-1, ""}}},
    {"max reached", "abcd\n", 3, {{3, "abc"}, {1, "d"}}},
    {"max then lf", "abc\n", 3, {{3, "abc"}, {0, ""}}},
    {"cr at the very end", "ab\r", 80, {{-1, "ab"}}},
    {"cr cr lf", "a\r\r\nb\n", 80, {{1, "a"}, {0, ""}, {1, "b"}}},
    {"zero bytes kept", std::string("a\0b\n", 4), 80, {{3, "a"}}},
};

TEST(ReadLine, TableOnMemoryFileAndCallbackStreams) {
    TempDir dir;
    for (const LineCase &c : kLineCases) {
        SCOPED_TRACE(c.name);
        ReadableBlock mem(c.data);
        write_file(dir.file("t"), c.data);
        const MemHandle file = zytOpen(dir.file("t").c_str(), nullptr, ZYT_READ);
        Served served;
        served.data = c.data;
        const MemHandle callback = served.open();
        for (MemHandle s : {mem.stream, file, callback}) {
            const std::vector<Line> lines = lines_of(s, c.max, c.expected.size());
            for (size_t i = 0; i < lines.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(lines[i].result, c.expected[i].result);
                EXPECT_EQ(lines[i].text, c.expected[i].text);
            }
        }
        zytClose(file);
        zytClose(callback);
    }
}

TEST(ReadLine, CrLfSplitAcrossTheWindowEdge) {
    TempDir dir;
    // First the CR is the last byte of one window and its LF the first of the next, then both lie
    // past the edge. An LF left behind would make the following call return 0 for an empty line
    // instead of 4.
    for (size_t cr_at : {size_t{ZYT_IOBUF_SIZE - 1}, size_t{ZYT_IOBUF_SIZE}}) {
        SCOPED_TRACE(cr_at);
        std::string data(cr_at, 'x');
        data += "\r\nnext\rlast\n";
        write_file(dir.file("t"), data);
        const MemHandle s = zytOpen(dir.file("t").c_str(), nullptr, ZYT_READ);
        std::vector<char> buffer(ZYT_IOBUF_SIZE * 2);
        EXPECT_EQ(zytReadLine(s, buffer.data(), static_cast<int32_t>(buffer.size())), static_cast<int32_t>(cr_at));
        EXPECT_EQ(zytReadLine(s, buffer.data(), 100), 4);
        EXPECT_STREQ(buffer.data(), "next");
        EXPECT_EQ(zytReadLine(s, buffer.data(), 100), 4);
        EXPECT_STREQ(buffer.data(), "last");
        zytClose(s);
    }
}

TEST(ReadLine, DegenerateArguments) {
    ReadableBlock mem("abc\n");
    EXPECT_EQ(zytReadLine(mem.stream, nullptr, 10), -1);
    char byte = '#';
    // With room for 0 bytes not even a terminator is written, so the '#' survives.
    EXPECT_EQ(zytReadLine(mem.stream, &byte, 0), 0);
    EXPECT_EQ(byte, '#');
    char buffer[8];
    // A zero handle still leaves an empty string in the buffer, which was uninitialized until this
    // call.
    EXPECT_EQ(zytReadLine(0, buffer, 8), -1);
    EXPECT_STREQ(buffer, "");
}

TEST(WriteLine, LineEndFollowsTheFormat) {
    struct Case {
        uint16_t format;
        const char *written;
    } cases[] = {{ZYT_LINE_CRLF, "x\r\n"}, {ZYT_LINE_CR, "x\r"}, {ZYT_LINE_LF, "x\n"}, {0xFFFF, "x\r\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        CallerBlock block(2);
        const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 2);
        EXPECT_EQ(record(s).wLineFormat, ZYT_LINE_LF);
        EXPECT_EQ(zytSetLineFormat(s, c.format), 0);
        // The result counts the text without its line end. CR LF makes three bytes, so the block
        // of 2 must grow.
        EXPECT_EQ(zytWriteLine(s, "x", 1), 1);
        EXPECT_EQ(block.bytes(std::strlen(c.written)), c.written);
        zytClose(s);
    }
}

TEST(WriteLine, FailedLineEndIsReported) {
    CallerBlock block(2);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 0);
    zytSetLineFormat(s, ZYT_LINE_CRLF);
    EXPECT_EQ(zytWriteLine(s, "x", 1), -1);  // CR fits, LF does not
    EXPECT_EQ(block.bytes(2), "x\r");
    zytClose(s);
}

TEST(GetLineFormat, DetectsAndRewinds) {
    struct Case {
        std::string data;
        int32_t format;
    } cases[] = {{"a\r\nb", ZYT_LINE_CRLF}, {"a\rb", ZYT_LINE_CR}, {"a\r", ZYT_LINE_CR}, {"a\nb\r\n", ZYT_LINE_LF},
                 {"abc", -1}, {"", -1}};
    // The first line end decides: "a\nb\r\n" is LF although a CR LF follows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        ReadableBlock mem(c.data + "z");  // keeps a position to return to
        char byte;
        zytRead(mem.stream, &byte, 1);
        // Detection reads from the current position and rewinds to 0.
        zytSeek(mem.stream, 0, ZYT_SEEK_SET);
        EXPECT_EQ(zytGetLineFormat(mem.stream), c.data.empty() ? -1 : c.format);
        EXPECT_EQ(zytSeek(mem.stream, 0, ZYT_SEEK_CUR), 0);
    }
    EXPECT_EQ(zytGetLineFormat(0), -1);
}

}  // namespace
