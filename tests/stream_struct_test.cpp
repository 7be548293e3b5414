#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stream/stream_internal.h"
#include "stream_fixtures.h"
#include "test_util.h"

namespace {

std::string counting(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i + 1);
    return text;
}

int32_t stream_position(MemHandle s) { return zytSeek(s, 0, ZYT_SEEK_CUR); }

// Where a read leaves memory: untouched (0xAA), zeroed, or filled.
struct Probe {
    size_t offset;
    size_t width;    // of the field as memory holds it: 1, 2, 4 or 8
    uint64_t value;  // the field as the host reads it
};

struct Layout {
    const char *format;
    int32_t records;
    int32_t result;
    int32_t stream_bytes;
    size_t memory_bytes;  // bytes that change or are passed over
    std::vector<Probe> probes;
};

// The stream holds 1, 2, 3, ... and is read least significant byte first:
// a long from bytes 1 2 3 4 holds 0x04030201 on every host.
const Layout kLayouts[] = {
    // DOS EPS header: 7 longs, a short, two zero bytes.
    {"7L1S", 1, 1, 30, 32, {{0, 4, 0x04030201}, {24, 4, 0x1C1B1A19}, {28, 2, 0x1E1D}, {30, 1, 0}, {31, 1, 0}}},
    {"8c16c5s10c8l", 3, 3, 228, 228, {{0, 1, 1}, {24, 2, 0x1A19}, {34, 1, 35}, {44, 4, 0x302F2E2D}, {76, 1, 77}}},
    // Directory entry: zero padding at 100-103 and 130-135.
    {"64C1S2C3L16C1L2D2L2C", 1, 1, 126, 136,
     {{64, 2, 0x4241}, {66, 1, 67}, {68, 4, 0x48474645}, {96, 4, 0x64636261}, {100, 1, 0}, {103, 1, 0},
      {104, 8, 0x6C6B6A6968676665}, {128, 1, 125}, {130, 1, 0}, {135, 1, 0}}},
    // Skipped shorts keep their memory; the long is aligned with zeros.
    {"C[2S]L", 1, 1, 5, 12,
     {{0, 1, 1}, {1, 1, 0xAA}, {2, 1, 0xAA}, {5, 1, 0xAA}, {6, 1, 0}, {7, 1, 0}, {8, 4, 0x05040302}}},
    // A union is laid out, never read.
    {"C(S|2L)C", 1, 1, 2, 16,
     {{0, 1, 1}, {1, 1, 0}, {4, 1, 0xAA}, {11, 1, 0xAA}, {12, 1, 2}, {13, 1, 0}, {15, 1, 0}}},
    {"{LC}S", 1, 1, 7, 8, {{0, 4, 0x04030201}, {4, 1, 5}, {5, 1, 0xAA}, {6, 2, 0x0706}}},
    // Only the leading group sets the record alignment.
    {"(C)L", 2, 2, 8, 16, {{0, 1, 0xAA}, {4, 4, 0x04030201}, {8, 1, 0xAA}, {12, 4, 0x08070605}}},
    {"8C16C5S10C8L", 1, 1, 76, 76, {{72, 4, 0x4C4B4A49}}},  // letters in either case
    {"2c 2c", 1, 0, 4, 4, {{0, 1, 1}, {3, 1, 4}}},         // a blank: invalid, fields still read
    {"2C3", 1, 0, 2, 2, {{1, 1, 2}}},                      // a count at the very end
    {"2C0L2C", 1, 1, 4, 8,                                 // a zero count lays out nothing
     {{2, 1, 0}, {3, 1, 0}, {4, 1, 3}, {6, 1, 0}, {7, 1, 0}}},
    {"2C1234567890C2C", 3, 0, 2, 2, {{1, 1, 2}, {2, 1, 0xAA}}},  // too many digits: nothing after it
};

template <typename T>
uint64_t host_value(const uint8_t *bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint64_t field_at(const std::vector<uint8_t> &memory, const Probe &probe) {
    const uint8_t *bytes = memory.data() + probe.offset;
    switch (probe.width) {
    case 1: return bytes[0];
    case 2: return host_value<uint16_t>(bytes);
    case 4: return host_value<uint32_t>(bytes);
    default: return host_value<uint64_t>(bytes);
    }
}

TEST(ReadStruct, LayoutsAndResults) {
    for (const Layout &c : kLayouts) {
        SCOPED_TRACE(c.format);
        ReadableBlock mem(counting(400));
        std::vector<uint8_t> memory(400, 0xAA);
        EXPECT_EQ(zytReadStruct(mem.stream, c.format, memory.data(), c.records), c.result);
        EXPECT_EQ(stream_position(mem.stream), c.stream_bytes);
        for (const Probe &probe : c.probes)
            EXPECT_EQ(field_at(memory, probe), probe.value) << "offset " << probe.offset;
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
        // Unions cannot be written: the union's memory is passed over, as
        // its alternatives overlap and would each be read.
        {"C(S|2L)C", 0, 2},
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

// A record that ends right before an unreadable page: nothing past the
// format's own layout may be read, whatever the format holds.
TEST(WriteStruct, NeverReadsPastTheRecord) {
    const long page = sysconf(_SC_PAGESIZE);
    auto *pages = static_cast<uint8_t *>(
        mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, static_cast<size_t>(page), PROT_NONE), 0);
    struct Case {
        const char *format;
        size_t record;  // memory bytes the format lays out
        int32_t result;
        int32_t stream_bytes;
    } cases[] = {
        {"(L|L|L|L)", 4, 0, 0},
        {"C(S|2L)C", 13, 0, 2},
        {"L(L|2L|4L)", 20, 0, 4},
        {"2L", 8, 1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        uint8_t *source = pages + page - c.record;
        std::memset(source, 0x5A, c.record);
        CallerBlock block(16);
        const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 64);
        for (int32_t records = 1; records <= 2; ++records) {  // compiled and walked alike
            EXPECT_EQ(zytWriteStruct(s, c.format, source, 1), c.result);
            EXPECT_EQ(stream_position(s), c.stream_bytes * records);
        }
        zytClose(s);
    }
    munmap(pages, static_cast<size_t>(2 * page));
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

// Formats run compiled or by the plain walk give the same results, memory
// and stream bytes, over memory blocks and over files whose window ends
// inside records.
namespace {

std::string random_format(std::mt19937 &rng) {
    static constexpr char kItems[] = "CSLFDCSLFDcsl[]{}(|)P ";
    std::string format;
    const int items = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < items; ++i) {
        if (rng() % 3 == 0) format += std::to_string(rng() % 12);
        format += kItems[rng() % (sizeof kItems - 1)];
    }
    return format;
}

struct Outcome {
    int32_t result;
    int32_t position;
    std::vector<uint8_t> memory;
    bool operator==(const Outcome &) const = default;
};

// open() gives a stream that the call closes.
template <typename Open>
Outcome read_with(bool compiled, Open open, const std::string &format, int32_t records, int calls) {
    zyt::stream::g_struct_programs = compiled;
    const MemHandle s = open();
    // No record of these formats takes more than 800 bytes of memory.
    Outcome out{0, 0, std::vector<uint8_t>(std::max<size_t>(size_t{800} * records, 1 << 16), 0xAA)};
    for (int i = 0; i < calls; ++i) out.result = zytReadStruct(s, format.c_str(), out.memory.data(), records);
    out.position = stream_position(s);
    zytClose(s);
    zyt::stream::g_struct_programs = true;
    return out;
}

}  // namespace

TEST(ReadStruct, CompiledFormatsMatchThePlainWalk) {
    std::mt19937 rng(20261224);
    TempDir dir;
    const std::string path = dir.path() + "/data";
    std::string data(40000, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    write_file(path, data);
    for (int round = 0; round < 3000; ++round) {
        const std::string format = random_format(rng);
        // Now and then calls of many records, which read files in large
        // pieces, and end short inside one.
        const bool many = round % 20 == 0;
        const int32_t records = many ? 500 + static_cast<int32_t>(rng() % 3000) : 1 + static_cast<int32_t>(rng() % 5);
        const int calls = many ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 40);
        const uint16_t order = rng() % 2 ? ZYT_MSB_FIRST : ZYT_LSB_FIRST;
        const uint16_t reals = rng() % 4 == 0 ? ZYT_REAL_FIXED : ZYT_REAL_IEEE;
        const size_t length = rng() % 300;
        SCOPED_TRACE(format + " x" + std::to_string(records) + " calls " + std::to_string(calls));
        std::optional<CallerBlock> block;  // each open takes a fresh descriptor
        auto from_block = [&] {
            block.reset();
            block.emplace(static_cast<uint32_t>(length) + 8, data.substr(0, length) + '\xFF');
            const MemHandle s = block->open(ZYT_READ);
            zytSetDataFormat(s, order, reals);
            return s;
        };
        auto from_file = [&] {
            const MemHandle s = zytOpen(path.c_str(), nullptr, ZYT_READ);
            zytSetDataFormat(s, order, reals);
            zytSeek(s, static_cast<int32_t>(12288 - length % 64), ZYT_SEEK_SET);
            return s;
        };
        ASSERT_EQ(read_with(true, from_block, format, records, calls), read_with(false, from_block, format, records, calls));
        ASSERT_EQ(read_with(true, from_file, format, records, calls), read_with(false, from_file, format, records, calls));
    }
}

TEST(WriteStruct, CompiledFormatsMatchThePlainWalk) {
    std::mt19937 rng(7);
    std::vector<uint8_t> source(1 << 16);
    for (uint8_t &b : source) b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 3000; ++round) {
        const std::string format = random_format(rng);
        const int32_t records = 1 + static_cast<int32_t>(rng() % 5);
        const uint16_t order = rng() % 2 ? ZYT_MSB_FIRST : ZYT_LSB_FIRST;
        const uint16_t reals = rng() % 4 == 0 ? ZYT_REAL_FIXED : ZYT_REAL_IEEE;
        SCOPED_TRACE(format);
        std::string written[2];
        int32_t results[2];
        for (int compiled = 0; compiled < 2; ++compiled) {
            zyt::stream::g_struct_programs = compiled != 0;
            CallerBlock block(16);
            const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 64);
            zytSetDataFormat(s, order, reals);
            for (int i = 0; i < 3; ++i) results[compiled] = zytWriteStruct(s, format.c_str(), source.data(), records);
            const int32_t end = stream_position(s);
            zytClose(s);
            written[compiled] = block.bytes(static_cast<size_t>(end));
        }
        zyt::stream::g_struct_programs = true;
        ASSERT_EQ(results[0], results[1]);
        ASSERT_EQ(written[0], written[1]);
    }
}

// Formats of plain fields whose neighbours merge into long runs (bytes
// with shorts and longs where no swap is needed, long runs of one kind),
// half of them laid out in memory exactly as in the stream, read into
// memory at every alignment, compiled and by the plain walk: the same
// results, memory and positions, also where a file ends inside a record.
namespace {

std::string run_format(std::mt19937 &rng, bool no_padding) {
    static constexpr char kLetters[] = "CSLFD";
    static constexpr int kAlign[] = {1, 2, 4, 4, 8};
    std::string format;
    int64_t offset = 0;
    int widest = 1;
    const int items = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < items; ++i) {
        const int kind = static_cast<int>(rng() % 5);
        const int align = kAlign[kind];
        if (no_padding && offset % align != 0) {
            format += std::to_string(align - offset % align) + "C";
            offset += align - offset % align;
        }
        // Mostly short runs; now and then long ones (past the fixed
        // kernels and the piecewise copies).
        const int count = rng() % 8 == 0 ? 17 + static_cast<int>(rng() % 300) : static_cast<int>(rng() % 18);
        format += std::to_string(count) + (rng() % 2 ? kLetters[kind] : static_cast<char>(kLetters[kind] + 32));
        offset = (offset + align - 1) / align * align + int64_t{count} * align;
        widest = std::max(widest, align);
    }
    if (no_padding && offset % widest != 0) format += std::to_string(widest - offset % widest) + "C";
    return format;
}

}  // namespace

TEST(ReadStruct, MergedRunsMatchThePlainWalkAtEveryAlignment) {
    std::mt19937 rng(241);
    TempDir dir;
    const std::string path = dir.path() + "/data";
    std::string data(300000, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    write_file(path, data);
    for (int round = 0; round < 600; ++round) {
        const std::string format = run_format(rng, round % 2 == 0);
        const bool many = round % 4 == 0;
        const int32_t records = many ? 40 + static_cast<int32_t>(rng() % 200) : 1 + static_cast<int32_t>(rng() % 6);
        const int calls = 1 + static_cast<int>(rng() % 4);
        const uint16_t order = rng() % 2 ? ZYT_MSB_FIRST : ZYT_LSB_FIRST;
        const uint16_t reals = rng() % 6 == 0 ? ZYT_REAL_FIXED : ZYT_REAL_IEEE;
        const size_t misalign = rng() % 8;
        // A file that ends inside the call's records now and then.
        const int32_t skip = static_cast<int32_t>(rng() % 4 == 0 ? data.size() - rng() % 60000 : rng() % 5000);
        SCOPED_TRACE(format + " x" + std::to_string(records) + " calls " + std::to_string(calls) + " at +" +
                     std::to_string(misalign) + " from " + std::to_string(skip));
        Outcome outcomes[2][2];
        for (int compiled = 0; compiled < 2; ++compiled) {
            zyt::stream::g_struct_programs = compiled != 0;
            for (int from_file = 0; from_file < 2; ++from_file) {
                std::optional<CallerBlock> block;
                MemHandle s;
                if (from_file != 0) {
                    s = zytOpen(path.c_str(), nullptr, ZYT_READ);
                } else {
                    block.emplace(static_cast<uint32_t>(data.size()) + 8, data + '\xFF');
                    s = block->open(ZYT_READ);
                }
                zytSetDataFormat(s, order, reals);
                zytSeek(s, skip, ZYT_SEEK_SET);
                Outcome &out = outcomes[compiled][from_file];
                out.memory.assign(size_t{2600 * 8} * records + 8, 0xAA);
                for (int i = 0; i < calls; ++i)
                    out.result = zytReadStruct(s, format.c_str(), out.memory.data() + misalign, records);
                out.position = stream_position(s);
                zytClose(s);
            }
        }
        zyt::stream::g_struct_programs = true;
        ASSERT_EQ(outcomes[1][0], outcomes[0][0]) << "memory block";
        ASSERT_EQ(outcomes[1][1], outcomes[0][1]) << "file";
    }
}
