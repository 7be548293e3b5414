// Illustrator detection and the line reader, over memory streams.
#include <gtest/gtest.h>

#include <cstring>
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
    explicit MemoryInput(const std::string &data) : block_(host_block(data)) {
        data_ = GlobalLock(block_);
        ZytOpenDesc desc{};
        desc.lpData = &data_;
        desc.dwDataSize = static_cast<int32_t>(GlobalSize(block_));
        stream_ = zytOpen(nullptr, &desc, ZYT_READ);
    }
    ~MemoryInput() {
        if (stream_ != 0) zytClose(stream_);
        GlobalFree(block_);
    }
    MemHandle stream() const { return stream_; }
    int32_t position() const { return zytSeek(stream_, 0, ZYT_SEEK_CUR); }

private:
    MemHandle block_;
    void *data_ = nullptr;
    MemHandle stream_ = 0;
};

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A DOS EPS binary header followed by text at offset 30.
std::string dos_eps(uint32_t offset, uint32_t length, const std::string &text, uint32_t magic = 0xC6D3D0C5u) {
    std::string s = le32(magic) + le32(offset) + le32(length) + le32(0) + le32(0) + le32(0) + le32(0);
    s += std::string("\xFF\xFF", 2);
    return s + text;
}

const std::string kPs = "%!PS-Adobe-3.0\n";

TEST(Detection, HeaderFormsAndMarks) {
    const std::string prefix = std::string(1, '\0') + std::string(127, 'p');
    const std::string ai_text = kPs + "%%Creator: Adobe Illustrator(TM) 5.0\n%%EndComments\n";
    const std::string long_first = std::string(256, 'x') + "%!PS-Adobe\n%%Creator: Adobe Illustrator\n";
    struct Case {
        const char *what;
        std::string input;
        int32_t illustrator;
        int32_t header;
        int32_t start;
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
        {"DOS EPS, section past the end", dos_eps(5000, 10, ai_text), 0, 0, 5000},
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
        if (c.header == 1) {
            EXPECT_EQ(d.start, c.start) << c.what;
        }
        EXPECT_EQ(d.error, 0) << c.what;

        MemoryInput again(c.input);
        int32_t error = -5;
        EXPECT_EQ(zytisAiFile(again.stream(), &error), c.illustrator) << c.what;
        EXPECT_EQ(error, 0) << c.what;
    }
}

TEST(Detection, StopsWhereTheScanEnds) {
    {
        MemoryInput input(kPs + "%%EndSetup\n%%Creator: Adobe Illustrator\n");
        int32_t error = 0;
        EXPECT_EQ(zytisAiFile(input.stream(), &error), 0);
        EXPECT_EQ(input.position(), static_cast<int32_t>(kPs.size() + 11));
    }
    {
        MemoryInput input(kPs + "%%Creator: Adobe Illustrator\r\n%%EndSetup\n");
        int32_t error = 0;
        EXPECT_EQ(zytisAiFile(input.stream(), &error), 1);
        EXPECT_EQ(input.position(), static_cast<int32_t>(kPs.size() + 30));
    }
    {
        // The header check alone leaves the stream after the first line.
        MemoryInput input(kPs + "next\n");
        std::vector<uint8_t> chunk(kZytReadChunk);
        ZytLineReader reader(input.stream(), chunk.data());
        int32_t start = -1;
        EXPECT_EQ(zyt_check_header(reader, &start), 1);
        reader.sync();
        EXPECT_EQ(input.position(), static_cast<int32_t>(kPs.size()));
    }
}

// The line rules read one byte at a time, as a reference.
std::vector<std::string> reference_lines(const std::string &data, size_t *end_position) {
    std::vector<std::string> lines;
    size_t i = 0;
    for (;;) {
        std::string line;
        bool ended = false;
        while (i < data.size()) {
            const char c = data[i++];
            if (c == '\r' || c == '\n') {
                if (i < data.size() && (data[i] == '\r' || data[i] == '\n')) ++i;
                ended = true;
                break;
            }
            if (line.size() < static_cast<size_t>(kZytLineMax)) line.push_back(c);
        }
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
        EXPECT_EQ(reader.length(), std::strlen(line));
        lines.emplace_back(line);
    }
    const std::vector<std::string> expected = {"a", "b", "c", "d", "e", "", "f", "g", std::string(255, 'L')};
    EXPECT_EQ(lines, expected);
}

TEST(LineReader, MatchesTheByteRulesAcrossChunks) {
    std::mt19937 random(7);
    const char alphabet[] = {'\r', '\n', 'a', 'b', ' ', '%'};
    for (int round = 0; round < 40; ++round) {
        std::string data;
        const size_t size = random() % (3 * kZytReadChunk);
        // Long runs of text between line ends put them at every offset of a chunk.
        while (data.size() < size) {
            const size_t run = random() % 2 == 0 ? random() % 4 : random() % 600;
            data.append(run, alphabet[2 + random() % 4]);
            data.push_back(alphabet[random() % 2]);
            if (random() % 3 == 0) data.push_back(alphabet[random() % 2]);
        }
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
