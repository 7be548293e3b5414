// Typed values: arrays of 1-, 2-, 4- and 8-byte values converted between
// the stream's byte order and native order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "stream_internal.h"
#include "stream_values.h"

namespace zyt::stream {

namespace {

// Value of size bytes laid out most or least significant byte first.
uint64_t load(const uint8_t *bytes, int size, bool msb) {
    // Bytes are gathered from most significant to least, so i = 0 picks bytes[0] for msb and
    // bytes[size - 1] otherwise. 12 34 56 78 gives 0x12345678 with msb, 0x78563412 without.
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | bytes[msb ? i : size - 1 - i];
    return value;
}

// Peels bytes off the low end of value, so a size below the value's width keeps only the low
// bytes: 0x12345678 with size 2 and msb gives 56 78. A size of zero or less writes nothing.
void store(uint8_t *bytes, uint64_t value, int size, bool msb) {
    for (int i = 0; i < size; ++i) {
        bytes[msb ? size - 1 - i : i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// 16.16 fixed point of a real, saturated; the layout the reader takes.
int32_t to_fixed(float value) {
    // Scaling happens in double, where a float times 65536 is exact; 1.5 becomes 98304.
    const double scaled = std::nearbyint(static_cast<double>(value) * 65536.0);
    // NaN compares false with both limits below, so it must be caught here, before a cast whose
    // result would be undefined.
    if (std::isnan(scaled)) return 0;
    // 40000.0 scales to 2621440000, beyond int32_t, and is clamped here.
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

// Values are moved as bit patterns of their own width and never pass
// through a floating-point register, which could alter NaN payloads; only
// fixed-point reals are converted. A stream in the host's own order needs
// no conversion at all, the other order one byte swap per value.
template <typename Bits, bool kReal = false>
void from_stream(const ZytIO *io, uint8_t *dest, const uint8_t *src, int32_t count) {
    constexpr int size = sizeof(Bits);
    const size_t bytes = static_cast<size_t>(count) * size;
    // This test must come before the host-order shortcut: fixed-point reals need conversion even
    // when their bytes are already in native order.
    if (kReal && size == 4 && fixed_reals(io)) {
        const bool msb = msb_first(io);
        for (int32_t i = 0; i < count; ++i) {
            // The cast through uint32_t keeps the sign bit: 0xFFFF8000 becomes -32768, which the
            // next line turns into -0.5. Each value is fully loaded before its slot is written, so
            // dest may equal src.
            const auto fixed = static_cast<int32_t>(static_cast<uint32_t>(load(src + int64_t{i} * size, size, msb)));
            const float value = static_cast<float>(static_cast<double>(fixed) / 65536.0);
            std::memcpy(dest + int64_t{i} * size, &value, size);
        }
        return;
    }
    if (host_order(io)) {
        // memcpy on identical addresses is undefined, and read_as converts in place with dest as
        // both arguments.
        if (dest != src) std::memcpy(dest, src, bytes);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        Bits bits;
        // Copied rather than dereferenced, because src and dest may be unaligned for Bits.
        std::memcpy(&bits, src + int64_t{i} * size, size);
        bits = swapped(bits);
        std::memcpy(dest + int64_t{i} * size, &bits, size);
    }
}

// All or nothing: the raw bytes are read straight into dest and converted there, without a second
// buffer. The result is count or 0, never a partial number of values.
template <typename Bits, bool kReal = false>
int32_t read_as(MemHandle stream, uint8_t *dest, int32_t count) {
    constexpr int size = sizeof(Bits);
    // Keeps count * size within int32_t; for 8-byte values the largest count is 268435455.
    if (count <= 0 || count > INT32_MAX / size) return 0;
    const int32_t bytes = count * size;
    // After a short or failed read, whatever reached dest is left unconverted, so callers must not
    // use it when the result is 0.
    if (zytRead(stream, dest, bytes) != bytes) return 0;
    from_stream<Bits, kReal>(record_of(stream), dest, dest, count);
    return count;
}

// Values go out in pieces of this many bytes: few calls, little stack.
constexpr int kWritePiece = 512;

// Converts through a stack buffer since the caller's data is const. Byte counts are computed per
// piece, so the count limit in read_as isn't needed here.
template <typename Bits, bool kReal = false>
int32_t write_as(MemHandle stream, const uint8_t *src, int32_t count) {
    constexpr int size = sizeof(Bits);
    const ZytIO *io = record_of(stream);
    if (io == nullptr || count <= 0) return 0;
    const bool msb = msb_first(io);
    const bool fixed = kReal && size == 4 && fixed_reals(io);
    const bool native = host_order(io);
    uint8_t piece[kWritePiece];
    for (int32_t done = 0; done < count;) {
        // 512 is a multiple of each value size, so no value is split between pieces. 300 shorts go
        // out as 256 and then 44.
        const int32_t n = std::min<int32_t>(count - done, kWritePiece / size);
        for (int32_t i = 0; i < n; ++i) {
            Bits bits;
            std::memcpy(&bits, src + (int64_t{done} + i) * size, size);
            if (fixed) {
                float value;
                std::memcpy(&value, &bits, size);
                // store lays out the bytes in stream order itself, so the swap below must be
                // skipped for fixed-point values.
                store(piece + i * size, static_cast<uint32_t>(to_fixed(value)), size, msb);
                continue;
            }
            if (!native) bits = swapped(bits);
            std::memcpy(piece + i * size, &bits, size);
        }
        // A failing piece ends the call with the write's own result.
        const int32_t last = zytWrite(stream, piece, n * size);
        // Earlier pieces have already been written by then, and the result does not tell the
        // caller how many.
        if (last <= 0) return last;
        if (last != n * size) return 0;
        done += n;
    }
    return count;
}

}  // namespace

// Char returns zytRead's own result, which may differ from count; the wider kinds return count or
// 0. Long and Float share a width and differ only in kReal, which allows the fixed-point
// conversion. Double leaves it off and moves as a plain bit pattern.
int32_t read_values(MemHandle stream, ValueKind kind, void *dest, int32_t count) {
    uint8_t *bytes = static_cast<uint8_t *>(dest);
    switch (kind) {
    case ValueKind::Char: return zytRead(stream, dest, count);
    case ValueKind::Short: return read_as<uint16_t>(stream, bytes, count);
    case ValueKind::Long: return read_as<uint32_t>(stream, bytes, count);
    case ValueKind::Float: return read_as<uint32_t, true>(stream, bytes, count);
    case ValueKind::Double: return read_as<uint64_t>(stream, bytes, count);
    }
    // Reached only when kind holds a value outside the enumerators.
    return 0;
}

// Converts bytes already in memory and does no stream I/O. Char has no byte order, so io is not
// consulted for it.
void values_from_stream(const ZytIO *io, ValueKind kind, uint8_t *dest, const uint8_t *src, int32_t count) {
    switch (kind) {
    case ValueKind::Char:
        if (dest != src) std::memcpy(dest, src, static_cast<size_t>(count));
        return;
    case ValueKind::Short: return from_stream<uint16_t>(io, dest, src, count);
    case ValueKind::Long: return from_stream<uint32_t>(io, dest, src, count);
    case ValueKind::Float: return from_stream<uint32_t, true>(io, dest, src, count);
    case ValueKind::Double: return from_stream<uint64_t>(io, dest, src, count);
    }
}

// Unlike reading, a failed write can return a negative value, since write_as and the Char case
// hand on zytWrite's result.
int32_t write_values(MemHandle stream, ValueKind kind, const void *src, int32_t count) {
    const uint8_t *bytes = static_cast<const uint8_t *>(src);
    switch (kind) {
    case ValueKind::Char: return zytWrite(stream, src, count);
    case ValueKind::Short: return write_as<uint16_t>(stream, bytes, count);
    case ValueKind::Long: return write_as<uint32_t>(stream, bytes, count);
    case ValueKind::Float: return write_as<uint32_t, true>(stream, bytes, count);
    case ValueKind::Double: return write_as<uint64_t>(stream, bytes, count);
    }
    return 0;
}

}  // namespace zyt::stream

using zyt::stream::ValueKind;

extern "C" {

// The void pointer in read_values and write_values drops the element type, so in these wrappers
// the kind must match the pointer's width; a wider kind would run past the caller's array.
int32_t zytReadShort(MemHandle s, int16_t *d, int32_t n) { return read_values(s, ValueKind::Short, d, n); }
int32_t zytReadLong(MemHandle s, int32_t *d, int32_t n) { return read_values(s, ValueKind::Long, d, n); }
int32_t zytReadFloat(MemHandle s, float *d, int32_t n) { return read_values(s, ValueKind::Float, d, n); }
int32_t zytReadDouble(MemHandle s, double *d, int32_t n) { return read_values(s, ValueKind::Double, d, n); }
int32_t zytWriteChar(MemHandle s, const void *p, int32_t n) { return write_values(s, ValueKind::Char, p, n); }
int32_t zytWriteShort(MemHandle s, const int16_t *p, int32_t n) { return write_values(s, ValueKind::Short, p, n); }
int32_t zytWriteLong(MemHandle s, const int32_t *p, int32_t n) { return write_values(s, ValueKind::Long, p, n); }
int32_t zytWriteFloat(MemHandle s, const float *p, int32_t n) { return write_values(s, ValueKind::Float, p, n); }
int32_t zytWriteDouble(MemHandle s, const double *p, int32_t n) { return write_values(s, ValueKind::Double, p, n); }

// Both values are stored as given, without a range check. The result is 0 whether or not the
// handle has a record.
int32_t zytSetDataFormat(MemHandle stream, uint16_t byteOrder, uint16_t realFormat) {
    if (ZytIO *io = zyt::stream::record_of(stream)) {
        io->wByteOrder = byteOrder;
        io->wRealFormat = realFormat;
    }
    return 0;
}

// Either pointer may be null to skip that value. Without a record both outputs stay untouched
// while the result is still 0, so callers should initialize them.
int32_t zytGetDataFormat(MemHandle stream, uint16_t *byteOrder, uint16_t *realFormat) {
    if (const ZytIO *io = zyt::stream::record_of(stream)) {
        if (byteOrder != nullptr) *byteOrder = io->wByteOrder;
        if (realFormat != nullptr) *realFormat = io->wRealFormat;
    }
    return 0;
}

// value is widened to 64 bits in store, so a bytes count above 4 pads with zeros at the
// significant end: 0x12345678 with 6 gives 78 56 34 12 00 00.
void zytNativeToLE(void *dest, uint32_t value, int32_t bytes) {
    zyt::stream::store(static_cast<uint8_t *>(dest), value, bytes, false);
}

void zytNativeToBE(void *dest, uint32_t value, int32_t bytes) {
    zyt::stream::store(static_cast<uint8_t *>(dest), value, bytes, true);
}

}  // extern "C"
