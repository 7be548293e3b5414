#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream_fixtures.h"

namespace {

std::string counting(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i + 1);
    return text;
}

int32_t stream_position(MemHandle s) { return zytSeek(s, 0, ZYT_SEEK_CUR); }

// Where a read leaves each memory byte: untouched (0xAA), zeroed, or filled.
struct Layout {
    const char *format;
    int32_t records;
    int32_t result;
    int32_t stream_bytes;
    size_t memory_bytes;                // bytes that change or are passed over
    std::vector<std::pair<size_t, int>> probes;  // (offset, expected byte)
};

const Layout kLayouts[] = {
    // DOS EPS header: 7 longs, a short, two zero bytes.
    {"7L1S", 1, 1, 30, 32, {{0, 1}, {27, 28}, {28, 29}, {29, 30}, {30, 0}, {31, 0}}},
    {"8c16c5s10c8l", 3, 3, 228, 228, {{0, 1}, {24, 25}, {34, 35}, {44, 45}, {76, 77}}},
    // Directory entry: zero padding at 100-103 and 130-135.
    {"64C1S2C3L16C1L2D2L2C", 1, 1, 126, 136,
     {{64, 65}, {66, 67}, {68, 69}, {96, 97}, {100, 0}, {103, 0}, {104, 101}, {128, 125}, {130, 0}, {135, 0}}},
    // Skipped shorts keep their memory; the long is aligned with zeros.
    {"C[2S]L", 1, 1, 5, 12, {{0, 1}, {1, 0xAA}, {2, 0xAA}, {5, 0xAA}, {6, 0}, {7, 0}, {8, 2}, {11, 5}}},
    // A union is laid out, never read.
    {"C(S|2L)C", 1, 1, 2, 16, {{0, 1}, {1, 0}, {4, 0xAA}, {11, 0xAA}, {12, 2}, {13, 0}, {15, 0}}},
    {"{LC}S", 1, 1, 7, 8, {{0, 1}, {4, 5}, {5, 0xAA}, {6, 6}}},
    // Only the leading group sets the record alignment.
    {"(C)L", 2, 2, 8, 16, {{0, 0xAA}, {4, 1}, {8, 0xAA}, {12, 5}}},
    {"8C16C5S10C8L", 1, 1, 76, 76, {{75, 76}}},  // letters in either case
    {"2c 2c", 1, 0, 4, 4, {{0, 1}, {3, 4}}},       // a blank: invalid, fields still read
    {"2C3", 1, 0, 2, 2, {{1, 2}}},                 // a count at the very end
    {"2C0L2C", 1, 1, 4, 8, {{2, 0}, {3, 0}, {4, 3}, {6, 0}, {7, 0}}},  // a zero count lays out nothing
    {"2C1234567890C2C", 3, 0, 2, 2, {{1, 2}, {2, 0xAA}}},  // too many digits: nothing after it
};

// Probes give memory bytes as a little-endian host holds them.
TEST(ReadStruct, LayoutsAndResults) {
    for (const Layout &c : kLayouts) {
        SCOPED_TRACE(c.format);
        ReadableBlock mem(counting(400));
        std::vector<uint8_t> memory(400, 0xAA);
        EXPECT_EQ(zytReadStruct(mem.stream, c.format, memory.data(), c.records), c.result);
        EXPECT_EQ(stream_position(mem.stream), c.stream_bytes);
        for (auto [offset, byte] : c.probes) EXPECT_EQ(memory[offset], byte) << "offset " << offset;
        for (size_t i = c.memory_bytes; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xAA) << "offset " << i;
    }
}

TEST(ReadStruct, ConvertsMultiByteFieldsByTheStreamOrder) {
    ReadableBlock mem(std::string("\x01\x02\x03\x04\x05\x06", 6));
    zytSetDataFormat(mem.stream, ZYT_MSB_FIRST, ZYT_REAL_IEEE);
    struct {
        int16_t s;
        int32_t l;
    } out{};
    EXPECT_EQ(zytReadStruct(mem.stream, "SL", &out, 1), 1);
    EXPECT_EQ(out.s, 0x0102);
    EXPECT_EQ(out.l, 0x03040506);
}

TEST(ReadStruct, ShortDataEndsTheCall) {
    ReadableBlock mem("abcdef");
    std::vector<uint8_t> memory(64, 0xAA);
    // The first record reads, the second long finds two bytes.
    EXPECT_EQ(zytReadStruct(mem.stream, "L", memory.data(), 3), 0);
    EXPECT_EQ(stream_position(mem.stream), 6);
    EXPECT_EQ(memory[8], 0xAA);
    EXPECT_EQ(zytReadStruct(0, "L", memory.data(), 1), 0);
    EXPECT_EQ(zytReadStruct(mem.stream, nullptr, memory.data(), 1), 0);
    // No records asked for: none processed, which is no failure.
    EXPECT_EQ(zytReadStruct(mem.stream, "L", memory.data(), -1), 0);
    EXPECT_EQ(zytWriteStruct(mem.stream, "L", memory.data(), -1), 0);
}

TEST(ReadStruct, HugeCountsAreRefused) {
    ReadableBlock mem(counting(16));
    std::vector<uint8_t> memory(64, 0xAA);
    // Counts that would carry the memory offset past 2^31 - 1.
    for (const char *format : {"999999999D", "(999999999D|2C)", "999999999L999999999L"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(zytReadStruct(mem.stream, format, memory.data(), 1), 0);
    }
    // An empty record repeats without reading or taking memory.
    EXPECT_EQ(zytReadStruct(mem.stream, "", memory.data(), INT32_MAX), INT32_MAX);
    EXPECT_EQ(stream_position(mem.stream), 0);
    for (uint8_t byte : memory) ASSERT_EQ(byte, 0xAA);
}

TEST(WriteStruct, WritesOnlyTheFields) {
    struct Case {
        const char *format;
        int32_t result;
        size_t stream_bytes;
    } cases[] = {
        {"7L1S", 1, 30},
        {"8c16c5s10c8l", 1, 76},
        {"64C1S2C3L16C1L2D2L2C2C", 1, 128},
        {"C[2S]L", 1, 5},
        {"C(S|2L)C", 0, 12},  // unions cannot be written; the letters inside are fields
        {"2CP", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> memory(256);
        for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i);
        CallerBlock block(16);
        const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 64);
        EXPECT_EQ(zytWriteStruct(s, c.format, memory.data(), 1), c.result);
        EXPECT_EQ(stream_position(s), static_cast<int32_t>(c.stream_bytes));
        zytClose(s);
    }
}

TEST(WriteStruct, RoundTripsTheCompoundLayouts) {
    for (const char *format : {"8c16c5s10c8l", "64C1S2C3L16C1L2D2L2C"}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> source(272);
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13 + 1);
        CallerBlock block(16);
        const MemHandle out = block.open(ZYT_CREATE | ZYT_WRITE, 64);
        ASSERT_EQ(zytWriteStruct(out, format, source.data(), 2), 2);
        ASSERT_EQ(zytClose(out), 0);
        block.desc.dwDataSize = static_cast<int32_t>(block.size());
        const MemHandle in = block.open(ZYT_READ);
        std::vector<uint8_t> back(272, 0xAA);
        ASSERT_EQ(zytReadStruct(in, format, back.data(), 2), 2);
        zytClose(in);
        // Field bytes come back; padding comes back as zeros.
        const size_t record = std::strcmp(format, "8c16c5s10c8l") == 0 ? 76 : 136;
        for (size_t i = 0; i < 2 * record; ++i) {
            const size_t at = i % record;
            const bool padding = record == 136 && ((at >= 100 && at < 104) || at >= 130);
            ASSERT_EQ(back[i], padding ? 0 : source[i]) << i;
        }
    }
}

TEST(GetPadWidth, AlignmentOfFormatsAndGroups) {
    struct Case {
        const char *text;
        int32_t width;
    } cases[] = {{"", 1}, {"8c16c5s10c8l", 4}, {"7L1S", 4}, {"CS", 2}, {"cd", 8}, {"(C)L", 1},
                 {"{S{L}}D", 4}, {"C{S}D", 8}, {"f", 4}, {"C)D", 1}};
    for (const Case &c : cases) EXPECT_EQ(GetPadWidth(c.text), c.width) << c.text;
}

TEST(GetUnionSize, LargestAlternative) {
    struct Case {
        const char *text;
        int32_t size;
        size_t end;  // index of the returned position
    } cases[] = {{"(S|2L)C", 8, 5}, {"(C|S|3C)", 3, 7}, {"(C(L|D)C)", 17, 8}, {"(C|{S}L)", 8, 7},
                 {"(2D", 16, 3}, {"()", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t size = -5;
        const char *end = GetUnionSize(c.text, &size);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
    }
    // An empty text is no union: nothing past its end is looked at.
    const std::vector<char> empty(1, '\0');
    int32_t none = -5;
    EXPECT_EQ(GetUnionSize(empty.data(), &none), empty.data());
    EXPECT_EQ(none, -1);
    std::string deep(100, '(');
    int32_t size = 0;
    GetUnionSize(deep.c_str(), &size);
    EXPECT_EQ(size, -1);
}

}  // namespace
