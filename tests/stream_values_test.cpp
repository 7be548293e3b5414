/*
 * Checks the typed read and write calls of memory streams: values written or read must match
 * literal bytes under the byte order and real format set on the stream. Sink holds the writing
 * side, ReadableBlock the reading side, and the format belongs to one stream, so each side sets
 * its own before values move. Other tests pin the return values of short reads, full blocks and
 * null handles. The last one covers the native-to-order store helpers, which work on plain arrays
 * without a stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stream_fixtures.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string text;
    // Appending one char at a time keeps zero bytes, which building from a C string would cut off.
    for (int b : list) text += static_cast<char>(b);
    return text;
}

// A growable memory stream for writing, read back through its block.
struct Sink {
    Sink() { stream = block.open(ZYT_CREATE | ZYT_WRITE, 64); }
    ~Sink() {
        if (stream != 0) zytClose(stream);
    }
    // iLast is the index of the last valid byte, so the count is one more; an empty stream has -1
    // and gives an empty string.
    std::string written() { return block.bytes(static_cast<size_t>(record(stream).iLast + 1)); }
    // The block must outlive the stream: the destructor body closes the stream before the members
    // are destroyed.
    CallerBlock block{16};
    MemHandle stream = 0;
};

TEST(TypedValues, ShortsAndLongsInBothOrders) {
    for (uint16_t order : {ZYT_LSB_FIRST, ZYT_MSB_FIRST}) {
        SCOPED_TRACE(order);
        const bool msb = order == ZYT_MSB_FIRST;
        ReadableBlock mem(bytes({0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
        zytSetDataFormat(mem.stream, order, ZYT_REAL_IEEE);
        int16_t s;
        int32_t l;
        EXPECT_EQ(zytReadShort(mem.stream, &s, 1), 1);
        EXPECT_EQ(static_cast<uint16_t>(s), msb ? 0x3412 : 0x1234);
        EXPECT_EQ(zytReadLong(mem.stream, &l, 1), 1);
        EXPECT_EQ(static_cast<uint32_t>(l), msb ? 0x12345678u : 0x78563412u);

        Sink sink;
        zytSetDataFormat(sink.stream, order, ZYT_REAL_IEEE);
        EXPECT_EQ(zytWriteShort(sink.stream, &s, 1), 1);
        EXPECT_EQ(zytWriteLong(sink.stream, &l, 1), 1);
        // Writing back the values just read must restore the input in both orders, so one
        // expectation serves both.
        EXPECT_EQ(sink.written(), bytes({0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
    }
}

TEST(TypedValues, DoublesAndFloats) {
    const double one = 1.0;
    const float values[2] = {1.5f, -0.25f};
    for (uint16_t order : {ZYT_LSB_FIRST, ZYT_MSB_FIRST}) {
        SCOPED_TRACE(order);
        Sink sink;
        zytSetDataFormat(sink.stream, order, 7);  // anything but 1 means IEEE
        EXPECT_EQ(zytWriteDouble(sink.stream, &one, 1), 1);
        EXPECT_EQ(zytWriteFloat(sink.stream, values, 2), 2);
        const std::string out = sink.written();
        ASSERT_EQ(out.size(), 16u);
        // 1.0 is 0x3FF0000000000000 as an IEEE double, so 3F F0 comes first or, reversed, last.
        EXPECT_EQ(out.substr(0, 8), order == ZYT_MSB_FIRST ? bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})
                                                          : bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
        ReadableBlock mem(out);
        zytSetDataFormat(mem.stream, order, 0);
        double d;
        float f[2];
        EXPECT_EQ(zytReadDouble(mem.stream, &d, 1), 1);
        EXPECT_EQ(zytReadFloat(mem.stream, f, 2), 2);
        EXPECT_EQ(d, 1.0);
        EXPECT_EQ(f[0], 1.5f);
        EXPECT_EQ(f[1], -0.25f);
    }
}

TEST(TypedValues, FixedPointRealsReadAndWriteBack) {
    // Fixed-point reals are 32-bit integers scaled by 65536: 0x00018000 is 98304, or 1.5, and
    // 0xFFFE8000 is -98304, or -1.5.
    ReadableBlock mem(bytes({0x00, 0x01, 0x80, 0x00, 0xFF, 0xFE, 0x80, 0x00}));
    zytSetDataFormat(mem.stream, ZYT_MSB_FIRST, ZYT_REAL_FIXED);
    float f[2];
    EXPECT_EQ(zytReadFloat(mem.stream, f, 2), 2);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -1.5f);

    Sink sink;
    zytSetDataFormat(sink.stream, ZYT_MSB_FIRST, ZYT_REAL_FIXED);
    const float out[3] = {1.5f, -1.5f, 1e9f};  // the last saturates
    EXPECT_EQ(zytWriteFloat(sink.stream, out, 3), 3);
    EXPECT_EQ(sink.written(), bytes({0x00, 0x01, 0x80, 0x00, 0xFF, 0xFE, 0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(TypedValues, ShortReadsReportZeroAndConsume) {
    ReadableBlock mem("12345");
    int16_t s[3] = {};
    EXPECT_EQ(zytReadShort(mem.stream, s, 0), 0);
    EXPECT_EQ(zytSeek(mem.stream, 0, ZYT_SEEK_CUR), 0);
    // Three shorts need six bytes and only five are there: the result is 0, yet the position moves
    // to 5.
    EXPECT_EQ(zytReadShort(mem.stream, s, 3), 0);
    EXPECT_EQ(zytSeek(mem.stream, 0, ZYT_SEEK_CUR), 5);
    EXPECT_EQ(std::memcmp(s, "12345", 5), 0);  // left unconverted
    char c[4];
    EXPECT_EQ(zytReadChar(mem.stream, c, 4), 0);
    int32_t l;
    EXPECT_EQ(zytReadLong(0, &l, 1), 0);
    EXPECT_EQ(zytReadLong(mem.stream, &l, INT32_MAX), 0);
}

TEST(TypedValues, FailingWriteStopsTheWriter) {
    CallerBlock block(4);
    const MemHandle s = block.open(ZYT_CREATE | ZYT_WRITE, 0);
    const int32_t values[3] = {1, 2, 3};
    // With a growth step of 0 the four-byte block takes the first value and cannot grow for the
    // second.
    EXPECT_EQ(zytWriteLong(s, values, 3), -1);
    EXPECT_EQ(record(s).iLast, 3);  // the first value is in
    EXPECT_EQ(zytWriteShort(s, reinterpret_cast<const int16_t *>(values), 1), 0);  // error flag set
    EXPECT_EQ(zytWriteLong(0, values, 1), 0);
    zytClose(s);
}

TEST(TypedValues, DataFormatSettings) {
    ReadableBlock mem("x");
    uint16_t order = 9, real = 9;
    // The starting 9s show that the call really stores both settings.
    EXPECT_EQ(zytGetDataFormat(mem.stream, &order, &real), 0);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(real, 0);
    EXPECT_EQ(zytSetDataFormat(mem.stream, 1, 1), 0);
    zytGetDataFormat(mem.stream, &order, &real);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(real, 1);
    EXPECT_EQ(zytSetDataFormat(0, 1, 1), 0);
    EXPECT_EQ(zytGetDataFormat(0, &order, &real), 0);
}

TEST(NativeTo, StoresInTheGivenOrder) {
    uint8_t out[6];
    std::memset(out, 0xAA, sizeof out);
    zytNativeToBE(out, 0x1234, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 5), bytes({0, 0, 0x12, 0x34, 0xAA}));
    zytNativeToLE(out, 0x1234, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), bytes({0x34, 0x12, 0x12}));  // only two bytes
    // A count above four pads with zeros on the high-order side, which is the end in little-endian
    // order.
    zytNativeToLE(out, 0x11223344u, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), bytes({0x44, 0x33, 0x22, 0x11, 0, 0}));
    std::memset(out, 0xAA, sizeof out);
    zytNativeToBE(out, 5, 0);
    EXPECT_EQ(out[0], 0xAA);
}

}  // namespace
