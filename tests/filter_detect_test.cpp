// Illustrator detection and the line reader, over memory streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filter/detect.h"
#include "filter_host.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

// A read stream over a copy of data; owns the block.
class MemoryInput {
public:
    // host_block adds one 0xFF byte after the data, so even an empty string gives a block to lock
    // and a stream to open. lpData receives the address of data_, not the pointer it holds, so
    // data_ is a member and that address stays valid as long as the stream.
    explicit MemoryInput(const std::string &data) : block_(host_block(data)) {
        data_ = GlobalLock(block_);
        ZytOpenDesc desc{};
        desc.lpData = &data_;
        desc.dwDataSize = static_cast<int32_t>(GlobalSize(block_));
        stream_ = zytOpen(nullptr, &desc, ZYT_READ);
    }
    // The stream reads from the block's memory, so it is closed before the block goes.
    ~MemoryInput() {
        if (stream_ != 0) zytClose(stream_);
        GlobalFree(block_);
    }
    MemHandle stream() const { return stream_; }
    // A seek of 0 from the current place moves nothing and returns the offset where the stream
    // stands.
    int32_t position() const { return zytSeek(stream_, 0, ZYT_SEEK_CUR); }

private:
    MemHandle block_;
    void *data_ = nullptr;
    MemHandle stream_ = 0;
};

// A callback-served input over bytes made on demand: every read reaches
// this host, which remembers how far the reads went.
class ServedInput {
public:
    using Bytes = std::function<int(int64_t)>; // the byte at an offset, -1 past the end
    // bytes_ and seekable_ are set in the initialiser list because zytOpen may already call proc.
    // The object's own address is the callback's handle, so the object has to stay where it is
    // while the stream is open.
    explicit ServedInput(Bytes bytes, bool seekable = true) : bytes_(std::move(bytes)), seekable_(seekable) {
        ZytOpenDesc desc{};
        desc.lpData = this;
        desc.lpfnProc = &proc;
        stream_ = zytOpen("served", &desc, ZYT_READ);
    }
    // The lambda holds its own copy of data, so the caller's string may be a temporary. The cast
    // to uint8_t keeps high bytes positive: 0xC5 is served as 197, where a signed char would give
    // -59 and look like the end.
    explicit ServedInput(const std::string &data, bool seekable = true)
        : ServedInput(
              [data](int64_t at) { return at < static_cast<int64_t>(data.size()) ? uint8_t(data[size_t(at)]) : -1; },
              seekable) {}
    ~ServedInput() {
        if (stream_ != 0) zytClose(stream_);
    }
    MemHandle stream() const { return stream_; }
    int64_t reached() const { return reached_; } // end of the furthest byte served

private:
    // On open, handle is the lpData of the descriptor; the value returned there comes back as
    // handle in the later calls. Here both are the same object.
    static intptr_t proc(void *handle, int32_t operation, void *pointer, int32_t number) {
        auto *self = static_cast<ServedInput *>(handle);
        switch (operation) {
        case ZYTIO_OPEN:
            return reinterpret_cast<intptr_t>(self);
        case ZYTIO_READ: {
            auto *out = static_cast<uint8_t *>(pointer);
            int32_t n = 0;
            // A byte is asked for only while n is below number, so nothing beyond the request is
            // generated. With 5 bytes left and 8 wanted, the result is 5, and the next read
            // returns 0.
            for (int c; n < number && (c = self->bytes_(self->position_)) >= 0; ++n, ++self->position_)
                out[n] = static_cast<uint8_t>(c);
            // This is a high-water mark: seeking back and reading again does not lower it, and a
            // seek alone does not raise it.
            self->reached_ = std::max(self->reached_, self->position_);
            return n;
        }
        case ZYTIO_SEEK: {
            // For a seek, pointer leads to a 32-bit offset and number tells where to count from.
            // Copying the bytes out avoids relying on the pointer's alignment.
            int32_t offset;
            std::memcpy(&offset, pointer, sizeof offset);
            // The input is made on demand and has no known length, so a seek from the end cannot
            // be answered.
            if (!self->seekable_ || number == ZYT_SEEK_END) return -1;
            // The sum is taken in 64 bits and cannot overflow near the 32-bit limit. The test
            // below probes the byte before the target: in a 10-byte input, target 10 finds byte 9
            // and is accepted, while 11 finds nothing and is refused.
            const int64_t target = (number == ZYT_SEEK_CUR ? self->position_ : 0) + offset;
            // Like a stream of the toolkit's own, nothing past the end.
            if (target < 0 || (target > 0 && self->bytes_(target - 1) < 0)) return -1;
            self->position_ = target;
            return static_cast<intptr_t>(target);
        }
        case ZYTIO_CLOSE:
            return 0;
        default:
            return -1;
        }
    }
    Bytes bytes_;
    bool seekable_;
    // Both offsets are 64 bits wide because the endless input is served close to INT32_MAX, and a
    // reader that ran past it must still be measured correctly.
    int64_t position_ = 0;
    int64_t reached_ = 0;
    MemHandle stream_ = 0;
};

// The lowest byte comes first, whatever the machine's own order: 30 becomes 1E 00 00 00, and
// 0xC6D3D0C5 becomes C5 D0 D3 C6.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A DOS EPS binary header followed by text at offset 30.
std::string dos_eps(uint32_t offset, uint32_t length, const std::string &text, uint32_t magic = 0xC6D3D0C5u) {
    // Seven words of 4 bytes and the two bytes after them make 30. The text lands at 30 whatever
    // offset the header claims, which lets a test point the header elsewhere.
    std::string s = le32(magic) + le32(offset) + le32(length) + le32(0) + le32(0) + le32(0) + le32(0);
    s += std::string("\xFF\xFF", 2);
    return s + text;
}

// Its 15 characters, line end included, enter the offsets computed in the tests below.
const std::string kPs = "%!PS-Adobe-3.0\n";

TEST(Detection, HeaderFormsAndMarks) {
    // One zero byte and 127 others make 128, so whatever is appended starts at offset 128.
    const std::string prefix = std::string(1, '\0') + std::string(127, 'p');
    const std::string ai_text = kPs + "%%Creator: Adobe Illustrator(TM) 5.0\n%%EndComments\n";
    // The mark begins after 256 characters, beyond the 255 that a line keeps, so it is cut away
    // with the rest of the line.
    const std::string long_first = std::string(256, 'x') + "%!PS-Adobe\n%%Creator: Adobe Illustrator\n";
    struct Case {
        const char *what;
        std::string input;
        int32_t illustrator;
        // 1 stands for a PostScript first line and 0 for none. -1 is a DOS EPS header without a
        // usable section, which still counts as Illustrator.
        int32_t header;
        uint32_t start;
    } cases[] = {
        {"creator line", ai_text, 1, 1, 0},
        {"EndSetup before any mark", kPs + "%%EndSetup\n%%Creator: Adobe Illustrator\n", 0, 1, 0},
        {"underscore mark before setup", kPs + "Adobe_Illustrator_AI5 begin\n%%BeginSetup\nx\n", 0, 1, 0},
        {"underscore mark inside setup", kPs + "%%BeginSetup\nAdobe_Illustrator_AI5 begin\n", 1, 1, 0},
        {"setup and mark on one line", kPs + "%%BeginSetup Adobe_Illustrator\n", 1, 1, 0},
        {"resource comment", kPs + "%%Title: x\n%%DocumentProcSets: Adobe_Illustrator_AI3\n", 1, 1, 0},
        {"resource word without mark", kPs + "%%BeginProcSet: other\n", 0, 1, 0},
        {"procset line outside setup", kPs + "%%BeginResource: procset Adobe_Illustrator_AI5\n", 1, 1, 0},
        {"upper-case PostScript mark", "%!PS-ADOBE-2.0\nAdobe Illustrator\n", 1, 1, 0},
        {"other capitalisation", "%!Ps-Adobe-2.0\nAdobe Illustrator\n", 0, 0, 0},
        {"128-byte prefix", prefix + ai_text, 1, 1, 128},
        {"128-byte prefix, plain text", prefix + kPs + "%%EndSetup\n", 0, 1, 128},
        {"DOS EPS", dos_eps(30, 60, ai_text), 1, 1, 30},
        {"DOS EPS, plain PostScript", dos_eps(30, 20, kPs + "%%EndSetup\n"), 0, 1, 30},
        {"DOS EPS, no section length", dos_eps(30, 0xFFFFFFFEu, "junk"), 1, -1, 0},
        {"DOS EPS, offset 0", dos_eps(0, 10, kPs), 1, -1, 0},
        {"DOS EPS, length 0", dos_eps(30, 0, kPs), 1, -1, 0},
        // The stream cannot go past its end: the line is the one after the header.
        {"DOS EPS, section past the end", dos_eps(5000, 10, ai_text), 1, 1, 5000},
        {"DOS EPS, section past the end, text after the header", dos_eps(5000, 10, "junk\n" + ai_text), 0, 0, 5000},
        // Offsets past the position bound stay what the header says.
        {"DOS EPS, section at 2^31", dos_eps(0x80000000u, 10, ai_text), 1, 1, 0x80000000u},
        {"DOS EPS, section at 2^32 - 1", dos_eps(0xFFFFFFFFu, 10, kPs + "%%EndSetup\n"), 0, 1, 0xFFFFFFFFu},
        {"C5 without the magic", "\xC5 %!PS-Adobe\nAdobe Illustrator\n", 1, 1, 0},
        {"short DOS EPS header", std::string("\xC5\xD0\xD3\xC6", 4), 0, 0, 0},
        {"empty input", "", 0, 0, 0},
        {"other first byte", "x%!PS-Adobe\nAdobe Illustrator\n", 0, 0, 0},
        {"mark after character 255", long_first, 0, 0, 0},
        {"mark in a last line without line end", kPs + "%%Creator: Adobe Illustrator", 0, 1, 0},
        {"CR line ends", "%!PS-Adobe\r%%Creator: Adobe Illustrator\r", 1, 1, 0},
        {"mark cut off a long line", kPs + std::string(250, 'y') + "Adobe Illustrator\n", 0, 1, 0},
        // A line is a terminated text: a zero byte ends what the tests see.
        {"mark after a zero byte", kPs + std::string("x\0Adobe Illustrator\n", 20) + "%%EndSetup\n", 0, 1, 0},
        {"end of setup after a zero byte", kPs + std::string("\0%%EndSetup\n", 12) + "Adobe Illustrator\n", 1, 1,
         0},
        {"PostScript mark after a zero byte", std::string("%x\0%!PS-Adobe\nAdobe Illustrator\n", 32), 0, 0, 0},
    };
    for (const Case &c : cases) {
        MemoryInput input(c.input);
        ASSERT_NE(input.stream(), 0) << c.what;
        ZytDetection d;
        EXPECT_EQ(zyt_detect(input.stream(), &d), c.illustrator) << c.what;
        EXPECT_EQ(d.header, c.header) << c.what;
        // The start is compared only where a PostScript header was found; the table's 0 in the
        // other rows is a filler.
        if (c.header == 1) {
            EXPECT_EQ(d.start, c.start) << c.what;
        }
        // An input that is not Illustrator, or is empty, is an ordinary answer and not an error.
        EXPECT_EQ(d.error, 0) << c.what;

        // Detection moves the stream, so the exported call gets a fresh one.
        MemoryInput again(c.input);
        // The odd starting value shows that zytisAiFile writes the error itself, even when it is
        // 0.
        int32_t error = -5;
        EXPECT_EQ(zytisAiFile(again.stream(), &error), c.illustrator) << c.what;
        EXPECT_EQ(error, 0) << c.what;

        // The same through a callback, which reads exactly.
        ServedInput served(c.input);
        ZytDetection exact;
        EXPECT_EQ(zyt_detect(served.stream(), &exact), c.illustrator) << c.what << ", served";
        EXPECT_EQ(exact.header, c.header) << c.what << ", served";
        if (c.header == 1) {
            EXPECT_EQ(exact.start, c.start) << c.what << ", served";
        }
    }
}

TEST(Detection, WhereTheFirstLineWasRead) {
    const std::string prefix = std::string(1, '\0') + std::string(127, 'p');
    struct Case {
        const char *what;
        std::string input;
        // This is where the line was really read, not where the header says the section is: a
        // claimed offset of 5000 still gives 30, the place after the header. -1 means that no
        // first line was read.
        int64_t first_line;
    } cases[] = {
        {"plain", kPs, 0},
        {"128-byte prefix", prefix + kPs, 128},
        {"DOS EPS", dos_eps(40, 20, "0123456789" + kPs), 40},
        {"DOS EPS, section past the end", dos_eps(5000, 10, kPs), 30},
        {"DOS EPS, section at 2^31", dos_eps(0x80000000u, 10, kPs), 30},
        {"DOS EPS, section at 2^32 - 1", dos_eps(0xFFFFFFFFu, 10, kPs), 30},
        {"DOS EPS, no usable section", dos_eps(0, 10, kPs), -1},
        {"other first byte", "x" + kPs, -1},
    };
    for (const Case &c : cases) {
        MemoryInput input(c.input);
        ZytDetection d;
        zyt_detect(input.stream(), &d);
        EXPECT_EQ(d.first_line, c.first_line) << c.what;
    }
}

TEST(Detection, ThroughACallbackNothingPastWhatTheRulesRead) {
    const std::string creator = kPs + "%%Creator: Adobe Illustrator\n";
    struct Case {
        const char *what;
        // These are exactly the bytes the rules need. In the CR LF case they stop at the CR, so
        // the reader may not fetch the LF to complete the pair before it answers.
        std::string input;
        std::string tail; // never to be read
        int32_t illustrator;
    } cases[] = {
        {"end of setup", kPs + "%%EndSetup\n", "%%Creator: Adobe Illustrator\n", 0},
        {"end of setup, CR LF", kPs + "%%EndSetup\r", "\n%%Creator: Adobe Illustrator\n", 0},
        {"a hit", creator, "more\n", 1},
        {"not PostScript", "x", "%!PS-Adobe\n", 0},
        {"first line not PostScript", "%x\n", "%%Creator: Adobe Illustrator\n", 0},
        {"DOS EPS, no section length", dos_eps(30, 0xFFFFFFFEu, ""), kPs, 1},
        {"DOS EPS, offset 0", dos_eps(0, 10, ""), kPs, 1},
        {"DOS EPS, length 0", dos_eps(30, 0, ""), kPs, 1},
        {"DOS EPS", dos_eps(30, 60, creator), "more\n", 1},
    };
    for (const Case &c : cases) {
        // The stream alone decides: nothing tells the detection that a host
        // serves it, whether it comes through the toolkit's own call or the
        // exported one.
        ServedInput served(c.input + c.tail);
        ZytDetection d;
        EXPECT_EQ(zyt_detect(served.stream(), &d), c.illustrator) << c.what;
        // Equality fails in both directions, for a read ahead into the tail and for a scan that
        // stopped too early.
        EXPECT_EQ(served.reached(), static_cast<int64_t>(c.input.size())) << c.what;

        // A second input is needed because the first one's reached mark and position are already
        // used up.
        ServedInput again(c.input + c.tail);
        int32_t error = -5;
        EXPECT_EQ(zytisAiFile(again.stream(), &error), c.illustrator) << c.what << ", exported";
        EXPECT_EQ(error, 0) << c.what << ", exported";
        EXPECT_EQ(again.reached(), static_cast<int64_t>(c.input.size())) << c.what << ", exported";
    }
}

TEST(Detection, WhereTheSeekFailsTheLineFollowsWhereTheStreamStands) {
    const std::string ai_text = kPs + "%%Creator: Adobe Illustrator(TM) 5.0\n";
    struct Case {
        const char *what;
        std::string input;
        int32_t illustrator;
    } cases[] = {
        // The section right after the header is where the stream stands.
        {"DOS EPS, section after the header", dos_eps(30, 60, ai_text), 1},
        // The first byte, already read, needs no seek back.
        {"PostScript from the start", ai_text, 1},
        {"DOS EPS, section elsewhere", dos_eps(60, 60, "junk\n" + ai_text), 0},
    };
    for (const Case &c : cases) {
        // With false, proc refuses even a seek that only asks for the position. In the last case
        // the header names 60 but the stream stands at 30, so the first line is "junk" and the
        // answer is 0.
        ServedInput served(c.input, false);
        ZytDetection d;
        EXPECT_EQ(zyt_detect(served.stream(), &d), c.illustrator) << c.what;
    }
}

TEST(Detection, AnEndlessCallbackInputStopsAtThePositionBound) {
    // A DOS EPS header sends the scan close to the bound; lines follow
    // without end, and past the bound every line would be a hit.
    constexpr int64_t kBound = INT32_MAX;
    // The section starts 1000 bytes before the bound, so the scan soon meets it without reading
    // two gigabytes.
    const std::string header = dos_eps(static_cast<uint32_t>(kBound - 1000), 100, "");
    const std::string line = "%%Comment\n", hit = "%%Creator: Adobe Illustrator\n";
    ServedInput served([&](int64_t at) -> int {
        if (at < static_cast<int64_t>(header.size())) return uint8_t(header[size_t(at)]);
        // The gap between header and section reads as zero bytes rather than as the end, so the
        // seek into the section succeeds.
        if (at < kBound - 1000) return 0;
        const int64_t from = at - (kBound - 1000);
        if (from < static_cast<int64_t>(kPs.size())) return kPs[size_t(from)];
        // Up to the bound the lines decide nothing; from the bound on they would give a hit, so a
        // result of 1 would betray a scan that went too far.
        const std::string &text = at < kBound ? line : hit;
        // The pattern repeats without end. After the 15 bytes of kPs it is entered at index 5, so
        // a stray "ment" line comes before the whole ones.
        return text[size_t(from % static_cast<int64_t>(text.size()))];
    });
    ZytDetection d;
    EXPECT_EQ(zyt_detect(served.stream(), &d), 0);
    EXPECT_EQ(d.header, 1);
    EXPECT_LE(served.reached(), kBound);
}

TEST(Detection, AnEndlessFileStopsAtThePositionBound) {
    // The device yields zero bytes without a line end, so the very first line would never finish
    // if the position had no bound.
    const MemHandle stream = zytOpen("/dev/zero", nullptr, ZYT_READ);
    ASSERT_NE(stream, 0u);
    ZytDetection d;
    EXPECT_EQ(zyt_detect(stream, &d), 0);
    EXPECT_EQ(d.header, 0);
    zytClose(stream);
}

TEST(Detection, StopsWhereTheScanEnds) {
    {
        MemoryInput input(kPs + "%%EndSetup\n%%Creator: Adobe Illustrator\n");
        int32_t error = 0;
        EXPECT_EQ(zytisAiFile(input.stream(), &error), 0);
        // "%%EndSetup" and its line end take 11 bytes, so the stream stands at 15 + 11 = 26,
        // before the creator line.
        EXPECT_EQ(input.position(), static_cast<int32_t>(kPs.size() + 11));
    }
    {
        MemoryInput input(kPs + "%%Creator: Adobe Illustrator\r\n%%EndSetup\n");
        int32_t error = 0;
        EXPECT_EQ(zytisAiFile(input.stream(), &error), 1);
        // The creator line has 28 characters, and CR LF counts as one line end of 2 bytes: 15 + 30
        // = 45.
        EXPECT_EQ(input.position(), static_cast<int32_t>(kPs.size() + 30));
    }
    {
        // The header check alone leaves the stream after the first line.
        MemoryInput input(kPs + "next\n");
        std::vector<uint8_t> chunk(kZytReadChunk);
        ZytLineReader reader(input.stream(), chunk.data());
        uint32_t start = 1;
        EXPECT_EQ(zyt_check_header(reader, &start), 1);
        // sync puts the stream at the end of the lines taken, so it has to come before the
        // position is read.
        reader.sync();
        EXPECT_EQ(input.position(), static_cast<int32_t>(kPs.size()));
    }
}

// The line rules read one byte at a time, as a reference.
std::vector<std::string> reference_lines(const std::string &data, size_t *end_position) {
    // Serves as the expected result for the chunked reader, so a change of the line rules has to
    // be made here as well.
    std::vector<std::string> lines;
    size_t i = 0;
    for (;;) {
        std::string line;
        bool ended = false;
        while (i < data.size()) {
            const char c = data[i++];
            if (c == '\r' || c == '\n') {
                // Any two line-end characters in a row form one end, also two equal ones. "\n\n"
                // ends a single line, while "\r\n\r\n" ends two, the second of them empty.
                if (i < data.size() && (data[i] == '\r' || data[i] == '\n')) ++i;
                ended = true;
                break;
            }
            // Characters beyond the limit are consumed but dropped, so the rest of a long line
            // does not turn into a line of its own.
            if (line.size() < static_cast<size_t>(kZytLineMax)) line.push_back(c);
        }
        // Text without a line end is not returned as a line, yet i has moved over it and the end
        // position includes it.
        if (!ended) break;
        lines.push_back(line);
    }
    *end_position = i;
    return lines;
}

TEST(LineReader, LineEndsCutsAndTheLastLine) {
    const std::string data =
        "a\r\nb\n\nc\r\rd\n\re\r\n\r\nf\n" + std::string("g\0h\n", 4) + std::string(300, 'L') + "\nlast";
    MemoryInput input(data);
    std::vector<uint8_t> chunk(kZytReadChunk);
    ZytLineReader reader(input.stream(), chunk.data());
    char line[kZytLineBuffer];
    std::vector<std::string> lines;
    while (reader.get_line(line) == 0) {
        // A zero byte ends the line for length() too: "g\0h" has length 1.
        EXPECT_EQ(reader.length(), std::strlen(line));
        lines.emplace_back(line);
    }
    // CR LF, LF LF, CR CR and LF CR after a to d each count once. The second CR LF after e gives
    // the empty line, 300 L are cut to 255, and "last" is missing because no line end follows it.
    const std::vector<std::string> expected = {"a", "b", "c", "d", "e", "", "f", "g", std::string(255, 'L')};
    EXPECT_EQ(lines, expected);
}

TEST(LineReader, MatchesTheByteRulesAcrossChunks) {
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    // The first two entries are the line ends and the others text, which the index arithmetic
    // below relies on. There is no zero byte, as the reference has no rule for one.
    const char alphabet[] = {'\r', '\n', 'a', 'b', ' ', '%'};
    for (int round = 0; round < 40; ++round) {
        std::string data;
        const size_t size = random() % (3 * kZytReadChunk);
        // Long runs of text between line ends put them at every offset of a chunk.
        while (data.size() < size) {
            // Half of the runs have 0 to 3 characters and crowd the line ends together; the others
            // go up to 599, well past the 255 kept.
            const size_t run = random() % 2 == 0 ? random() % 4 : random() % 600;
            data.append(run, alphabet[2 + random() % 4]);
            data.push_back(alphabet[random() % 2]);
            if (random() % 3 == 0) data.push_back(alphabet[random() % 2]);
        }
        // About half of the rounds end in an unfinished line, which must not be returned but must
        // still be passed over.
        if (random() % 2 == 0) data += "tail";
        size_t end_position = 0;
        const std::vector<std::string> expected = reference_lines(data, &end_position);

        MemoryInput input(data);
        std::vector<uint8_t> chunk(kZytReadChunk);
        ZytLineReader reader(input.stream(), chunk.data());
        char line[kZytLineBuffer];
        std::vector<std::string> lines;
        while (reader.get_line(line) == 0) lines.emplace_back(line);
        reader.sync();
        ASSERT_EQ(lines, expected) << "round " << round;
        EXPECT_EQ(input.position(), static_cast<int32_t>(end_position)) << "round " << round;
    }
}

}  // namespace
