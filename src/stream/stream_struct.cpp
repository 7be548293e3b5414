// Structure format strings: records packed field after field in the
// stream, aligned by fixed rules in memory. The layout comes from the
// format alone, never from the host's own structure layout.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "stream_internal.h"
#include "stream_values.h"

namespace {

using namespace zyt::stream;

// Repeat counts are short decimal numbers; a longer one makes the format
// invalid (and keeps count x size far inside 64 bits).
constexpr int kMaxCountDigits = 9;
// Unions nested deeper than this make the format invalid.
constexpr int kMaxUnionNesting = 32;

struct Field {
    int size;
    int align;
    ValueKind kind;
};

// The field letters; null for anything else.
const Field *field_of(char c) {
    static constexpr Field kChar{1, 1, ValueKind::Char}, kShort{2, 2, ValueKind::Short},
        kLong{4, 4, ValueKind::Long}, kFloat{4, 4, ValueKind::Float}, kDouble{8, 8, ValueKind::Double};
    switch (c) {
    case 'C': case 'c': return &kChar;
    case 'S': case 's': return &kShort;
    case 'L': case 'l': return &kLong;
    case 'F': case 'f': return &kFloat;
    case 'D': case 'd': return &kDouble;
    default: return nullptr;
    }
}

int64_t align_up(int64_t offset, int align) { return (offset + align - 1) / align * align; }

enum class Count { Absent, Present, TooLong };

// Reads an optional repeat count at p and leaves p on the character after it.
Count read_count(const char *&p, int64_t &count) {
    count = 1;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return Count::Absent;
    count = 0;
    for (int digits = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
        if (digits == kMaxCountDigits) return Count::TooLong;
        count = count * 10 + (*p - '0');
    }
    return Count::Present;
}

struct UnionScan {
    const char *end;  // the closing ')' or the format's end
    int64_t size;
    bool valid;
};

// Each alternative is laid out from offset 0; the union is as large as the
// largest one. Nested unions are kept on a bounded stack.
UnionScan scan_union(const char *text) {
    int64_t offset[kMaxUnionNesting] = {};
    int64_t largest[kMaxUnionNesting] = {};
    int depth = 0;
    const char *p = text + 1;
    while (*p != '\0') {
        int64_t count;
        if (read_count(p, count) == Count::TooLong) return {p, 0, false};
        if (*p == '\0') break;
        if (const Field *field = field_of(*p)) {
            offset[depth] = align_up(offset[depth], field->align) + count * field->size;
        } else if (*p == '{') {
            offset[depth] = align_up(offset[depth], GetPadWidth(p));
        } else if (*p == '(') {
            if (depth + 1 == kMaxUnionNesting) return {p, 0, false};
            offset[depth] = align_up(offset[depth], GetPadWidth(p));
            ++depth;
            offset[depth] = largest[depth] = 0;
        } else if (*p == '|') {
            largest[depth] = std::max(largest[depth], offset[depth]);
            offset[depth] = 0;
        } else if (*p == ')') {
            const int64_t size = std::max(largest[depth], offset[depth]);
            if (depth == 0) return {p, size, size <= kMaxPosition};
            --depth;
            offset[depth] += size;
        }
        if (offset[depth] > kMaxPosition) return {p, 0, false};
        ++p;
    }
    int64_t size = std::max(largest[depth], offset[depth]);
    while (depth > 0) {
        --depth;
        offset[depth] += size;
        size = std::max(largest[depth], offset[depth]);
    }
    return {p, size, size <= kMaxPosition};
}

// What a walk does to memory and the stream. The direct sink performs each
// step at once; the recording sink keeps the steps of one record as a
// program that later calls replay without parsing the format again.
struct DirectSink {
    MemHandle stream;
    uint8_t *dest;        // reading
    const uint8_t *src;   // writing

    void zero(int64_t offset, int64_t length) { std::memset(dest + offset, 0, static_cast<size_t>(length)); }
    int32_t transfer(ValueKind kind, int32_t count, int64_t offset) {
        return dest != nullptr ? read_values(stream, kind, dest + offset, count)
                               : write_values(stream, kind, src + offset, count);
    }
};

struct Step {
    int32_t offset;       // from the record's start in memory
    int32_t count;        // values to transfer, or bytes to zero
    int32_t packed;       // a transfer's offset in the record's stream bytes
    bool transfer;
    ValueKind kind;
};

// A compiled record has at most this many steps; longer ones keep the
// plain walk.
constexpr int kMaxSteps = 64;

struct RecordingSink {
    Step *steps;
    int *used;  // kMaxSteps + 1 once the record did not fit

    void add(const Step &step) {
        if (*used < kMaxSteps) steps[*used] = step;
        if (*used <= kMaxSteps) ++*used;
    }
    void zero(int64_t offset, int64_t length) {
        add({static_cast<int32_t>(offset), static_cast<int32_t>(length), 0, false, ValueKind::Char});
    }
    int32_t transfer(ValueKind kind, int32_t count, int64_t offset) {
        add({static_cast<int32_t>(offset), count, 0, true, kind});
        return 1;
    }
};

// One pass over the records of a format, reading into memory or writing
// from it.
template <typename Sink>
class Walk {
public:
    Walk(Sink sink, bool reading) : sink_(sink), reading_(reading) {}

    int32_t run(const char *format, int32_t count) {
        if (count <= 0) return 0;
        const int record_align = GetPadWidth(format);
        for (int32_t i = 0; i < count && last_ > 0 && !stopped_; ++i) {
            const int64_t start = offset_;
            transfers_ = 0;
            record(format);
            if (!stopped_) pad_to(record_align, true);
            // A record that moves nothing and takes no memory repeats as is.
            if (transfers_ == 0 && offset_ == start) break;
        }
        if (last_ <= 0) return last_;
        return invalid_ || stopped_ ? 0 : count;
    }

    int64_t offset() const { return offset_; }
    int widest() const { return widest_; }
    bool invalid() const { return invalid_; }
    bool stopped() const { return stopped_; }

private:
    void pad_to(int align, bool zero) {
        widest_ = std::max(widest_, align);
        const int64_t aligned = align_up(offset_, align);
        if (aligned > kMaxPosition) {
            stopped_ = true;
            return;
        }
        if (zero && reading_ && aligned > offset_) sink_.zero(offset_, aligned - offset_);
        offset_ = aligned;
    }

    void field(const Field &field, int64_t count) {
        // The one padding byte before a short is never written.
        pad_to(field.align, field.align != 2);
        const int64_t bytes = count * field.size;
        if (stopped_ || offset_ + bytes > kMaxPosition) {
            stopped_ = true;
            return;
        }
        if (!skipping_ && count > 0) {
            last_ = sink_.transfer(field.kind, static_cast<int32_t>(count), offset_);
            ++transfers_;
        }
        offset_ += bytes;
    }

    void record(const char *format) {
        skipping_ = false;
        for (const char *p = format; *p != '\0' && !stopped_ && last_ > 0; ++p) {
            int64_t count;
            if (read_count(p, count) == Count::TooLong) {
                stopped_ = true;
                return;
            }
            if (*p == '\0') {  // a count with nothing after it
                invalid_ = true;
                return;
            }
            if (const Field *f = field_of(*p)) {
                field(*f, count);
                continue;
            }
            switch (*p) {
            case '[': skipping_ = true; break;
            case ']': skipping_ = false; break;
            case '{': pad_to(GetPadWidth(p), true); break;
            case '}':
            case '|': break;
            case '(':
                // Unions cannot be written. The writer still passes over
                // the union's memory as the reader does: its alternatives
                // overlap, and sending each would read past the record.
                if (!reading_) invalid_ = true;
                if (!union_field(p)) return;
                break;
            case ')':
            case 'P':
            case 'p':
                if (!reading_) invalid_ = true;
                break;
            default: invalid_ = true; break;
            }
        }
    }

    // Reserves a union's memory and leaves p on its ')'; false when the
    // record ends with it.
    bool union_field(const char *&p) {
        pad_to(GetPadWidth(p), true);
        const UnionScan scan = scan_union(p);
        if (!scan.valid || offset_ + scan.size > kMaxPosition) {
            stopped_ = true;
            return false;
        }
        offset_ += scan.size;
        p = scan.end;
        return *p != '\0';
    }

    Sink sink_;
    bool reading_;
    int64_t offset_ = 0;
    int32_t last_ = 1;
    int transfers_ = 0;
    int widest_ = 1;
    bool skipping_ = false;
    bool invalid_ = false;
    bool stopped_ = false;  // invalid past repair: nothing further is transferred
};

// The conversions of one record in compiled form: runs of bytes (fields
// next to each other in memory and in the stream merged), swaps of runs of
// 2-, 4- or 8-byte values, and zeroed padding. Each runs over many records
// at once through a kernel of fixed shape picked when the format is
// compiled, so no call has a length known only at run time.
enum class OpKind : uint8_t { Copy, Swap2, Swap4, Swap8, Zero };

// out and in are the op's bytes in the first record; n records of size
// bytes in memory and packed bytes in the stream; count bytes or values.
using Kernel = void (*)(uint8_t *out, const uint8_t *in, int32_t n, int32_t size, int32_t packed, int32_t count);

struct Op {
    Kernel run;
    int32_t out;    // from the record's start in memory
    int32_t in;     // from the record's start in the stream
    int32_t count;  // bytes (copies, zeros) or values (swaps)
    OpKind kind;
};

template <int kBytes>
void copy_fixed(uint8_t *out, const uint8_t *in, int32_t n, int32_t size, int32_t packed, int32_t) {
    for (int32_t k = 0; k < n; ++k, out += size, in += packed) std::memcpy(out, in, kBytes);
}

// Runs past the fixed kernels, up to this many bytes, go in 16-byte
// pieces, the last overlapping the one before; longer ones are left to
// memcpy, for which the call no longer matters.
constexpr int32_t kPieceCopyMax = 256;

void copy_run(uint8_t *out, const uint8_t *in, int32_t n, int32_t size, int32_t packed, int32_t count) {
    if (count > kPieceCopyMax) {
        for (int32_t k = 0; k < n; ++k, out += size, in += packed) std::memcpy(out, in, static_cast<size_t>(count));
        return;
    }
    for (int32_t k = 0; k < n; ++k, out += size, in += packed) {
        for (int32_t i = 0; i + 16 < count; i += 16) std::memcpy(out + i, in + i, 16);
        std::memcpy(out + count - 16, in + count - 16, 16);
    }
}

// Spelled out value by value: at -O2 a loop over a few values is kept as
// a loop through memory. All loads come before the stores, so in and out
// may be the same bytes.
template <typename Bits, int... kI>
[[gnu::always_inline]] inline void swap_values(uint8_t *out, const uint8_t *in, std::integer_sequence<int, kI...>) {
    Bits values[sizeof...(kI)];
    ((std::memcpy(&values[kI], in + kI * sizeof(Bits), sizeof(Bits)), values[kI] = swapped(values[kI])), ...);
    (std::memcpy(out + kI * sizeof(Bits), &values[kI], sizeof(Bits)), ...);
}

template <typename Bits, int kCount>
void swap_fixed(uint8_t *out, const uint8_t *in, int32_t n, int32_t size, int32_t packed, int32_t) {
    for (int32_t k = 0; k < n; ++k, out += size, in += packed)
        swap_values<Bits>(out, in, std::make_integer_sequence<int, kCount>());
}

template <typename Bits>
void swap_run(uint8_t *out, const uint8_t *in, int32_t n, int32_t size, int32_t packed, int32_t count) {
    for (int32_t k = 0; k < n; ++k, out += size, in += packed)
        for (int32_t i = 0; i < count; ++i) {
            Bits bits;
            std::memcpy(&bits, in + int64_t{i} * sizeof(Bits), sizeof(Bits));
            bits = swapped(bits);
            std::memcpy(out + int64_t{i} * sizeof(Bits), &bits, sizeof(Bits));
        }
}

template <int kBytes>
void zero_fixed(uint8_t *out, const uint8_t *, int32_t n, int32_t size, int32_t, int32_t) {
    for (int32_t k = 0; k < n; ++k, out += size) std::memset(out, 0, kBytes);
}

void zero_run(uint8_t *out, const uint8_t *, int32_t n, int32_t size, int32_t, int32_t count) {
    for (int32_t k = 0; k < n; ++k, out += size) std::memset(out, 0, static_cast<size_t>(count));
}

constexpr int kFixedCopies = 16;
constexpr int kFixedSwaps = 8;
constexpr int kFixedZeros = 8;

template <int... kI>
constexpr std::array<Kernel, sizeof...(kI)> copies(std::integer_sequence<int, kI...>) {
    return {copy_fixed<kI + 1>...};
}
template <typename Bits, int... kI>
constexpr std::array<Kernel, sizeof...(kI)> swaps(std::integer_sequence<int, kI...>) {
    return {swap_fixed<Bits, kI + 1>...};
}
template <int... kI>
constexpr std::array<Kernel, sizeof...(kI)> zeros(std::integer_sequence<int, kI...>) {
    return {zero_fixed<kI + 1>...};
}

Kernel kernel_of(OpKind kind, int32_t count) {
    static constexpr auto kCopies = copies(std::make_integer_sequence<int, kFixedCopies>());
    static constexpr auto kSwaps2 = swaps<uint16_t>(std::make_integer_sequence<int, kFixedSwaps>());
    static constexpr auto kSwaps4 = swaps<uint32_t>(std::make_integer_sequence<int, kFixedSwaps>());
    static constexpr auto kSwaps8 = swaps<uint64_t>(std::make_integer_sequence<int, kFixedSwaps>());
    static constexpr auto kZeros = zeros(std::make_integer_sequence<int, kFixedZeros>());
    switch (kind) {
    case OpKind::Copy: return count <= kFixedCopies ? kCopies[count - 1] : copy_run;
    case OpKind::Swap2: return count <= kFixedSwaps ? kSwaps2[count - 1] : swap_run<uint16_t>;
    case OpKind::Swap4: return count <= kFixedSwaps ? kSwaps4[count - 1] : swap_run<uint32_t>;
    case OpKind::Swap8: return count <= kFixedSwaps ? kSwaps8[count - 1] : swap_run<uint64_t>;
    case OpKind::Zero: return count <= kFixedZeros ? kZeros[count - 1] : zero_run;
    }
    return nullptr;
}

int32_t unit_of(OpKind kind) {
    return kind == OpKind::Swap2 ? 2 : kind == OpKind::Swap4 ? 4 : kind == OpKind::Swap8 ? 8 : 1;
}

// The ops of one record for a stream that swaps or does not; merged where
// a step continues the previous op in memory and in the stream.
struct Ops {
    Op ops[kMaxSteps];
    int used = 0;
    bool in_place = false;  // memory layout is the stream's: convert where read

    const Op *begin() const { return ops; }
    const Op *end() const { return ops + used; }
};

// A format compiled to the steps of one record. Every record of a call has
// the same layout when the record's memory size is a multiple of every
// alignment in it; formats for which that fails, or which stop the walk,
// keep the plain walk. Plain data only: a module holding thread-local
// objects with destructors could not be unloaded.
struct Program {
    Step steps[kMaxSteps];
    int used = 0;
    int32_t size = 0;     // memory bytes of a record
    int32_t packed = 0;   // stream bytes of a record
    int32_t align = 1;    // record alignment
    bool invalid = false;
    bool uniform = false;
    bool reals = false;   // has a 4-byte real, which fixed-point streams convert
    Ops native, swapping;

    const Step *begin() const { return steps; }
    const Step *end() const { return steps + used; }
};

void build_ops(const Program &program, bool swap, Ops &ops) {
    ops.used = 0;
    for (const Step &step : program) {
        Op op{nullptr, step.offset, step.packed, step.count, OpKind::Zero};
        if (step.transfer) {
            const int value = value_size(step.kind);
            op.kind = !swap || value == 1 ? OpKind::Copy
                      : value == 2        ? OpKind::Swap2
                      : value == 4        ? OpKind::Swap4
                                          : OpKind::Swap8;
            if (op.kind == OpKind::Copy) op.count = step.count * value;
        }
        if (op.count <= 0) continue;
        if (ops.used > 0) {
            Op &last = ops.ops[ops.used - 1];
            const int32_t extent = last.count * unit_of(last.kind);
            if (last.kind == op.kind && last.out + extent == op.out &&
                (op.kind == OpKind::Zero || last.in + extent == op.in)) {
                last.count += op.count;
                continue;
            }
        }
        ops.ops[ops.used++] = op;
    }
    ops.in_place = program.size == program.packed;
    for (Op &op : std::span(ops.ops, static_cast<size_t>(ops.used))) {
        op.run = kernel_of(op.kind, op.count);
        if (op.kind == OpKind::Zero || op.in != op.out) ops.in_place = false;
    }
}

void compile(const char *format, bool reading, Program &program) {
    program.used = 0;
    Walk<RecordingSink> walk(RecordingSink{program.steps, &program.used}, reading);
    walk.run(format, 1);
    bool transfers = false;
    int64_t packed = 0;
    program.reals = false;
    if (program.used <= kMaxSteps) {
        for (Step &step : std::span(program.steps, static_cast<size_t>(program.used))) {
            if (!step.transfer) continue;
            transfers = true;
            if (step.kind == ValueKind::Float) program.reals = true;
            step.packed = static_cast<int32_t>(std::min<int64_t>(packed, kMaxPosition));
            packed += int64_t{step.count} * value_size(step.kind);
        }
    }
    program.size = static_cast<int32_t>(walk.offset());
    program.packed = static_cast<int32_t>(std::min<int64_t>(packed, kMaxPosition));
    program.align = GetPadWidth(format);
    program.invalid = walk.invalid();
    program.uniform = program.used <= kMaxSteps && transfers && !walk.stopped() && program.size % walk.widest() == 0;
    if (program.uniform && reading) {
        build_ops(program, false, program.native);
        build_ops(program, true, program.swapping);
    }
}

// The last formats compiled on this thread: hosts read the same few
// record formats over and over, one record per call.
constexpr int kCachedFormats = 8;
constexpr size_t kCachedFormatLength = 255;

struct CachedProgram {
    char format[kCachedFormatLength + 1];
    size_t length;
    bool reading;
    Program program;
};

thread_local CachedProgram t_cache[kCachedFormats];
thread_local int t_next;

// The compiled program of format, or null when it keeps the plain walk.
const Program *program_for(const char *format, bool reading) {
    const size_t length = std::strlen(format);
    if (length == 0 || length > kCachedFormatLength) return nullptr;
    for (const CachedProgram &entry : t_cache)
        if (entry.length == length && entry.reading == reading && std::memcmp(entry.format, format, length) == 0)
            return entry.program.uniform ? &entry.program : nullptr;
    CachedProgram &entry = t_cache[t_next];
    t_next = (t_next + 1) % kCachedFormats;
    compile(format, reading, entry.program);
    std::memcpy(entry.format, format, length);
    entry.length = length;
    entry.reading = reading;
    return entry.program.uniform ? &entry.program : nullptr;
}

// The bytes a read may take straight from the window; 0 when the stream
// is not served by one (callbacks, compound streams).
int32_t window_bytes(const ZytIO *io) {
    if (io == nullptr || is_callback(io) || io->bDocMode != 0) return 0;
    return io->iLast - io->iPos + 1;
}

// How a stream's values become native ones: by the ops, or (fixed-point
// reals) step by step through the typed conversion.
struct Conversion {
    const ZytIO *io;
    const Program *program;
    const Ops *ops;  // null: step by step
};

Conversion conversion_of(const ZytIO *io, const Program &program) {
    const bool swap = io != nullptr && !host_order(io);
    const bool by_steps = io != nullptr && program.reals && fixed_reals(io);
    return {io, &program, by_steps ? nullptr : swap ? &program.swapping : &program.native};
}

// n records from the stream bytes at in into dest.
void convert_records(const Conversion &c, uint8_t *dest, const uint8_t *in, int32_t n) {
    const int32_t size = c.program->size;
    const int32_t packed = c.program->packed;
    if (c.ops != nullptr) {
        for (const Op &op : *c.ops) op.run(dest + op.out, in + op.in, n, size, packed, op.count);
        return;
    }
    for (const Step &step : *c.program) {
        uint8_t *out = dest + step.offset;
        if (!step.transfer) {
            for (int32_t k = 0; k < n; ++k) std::memset(out + int64_t{k} * size, 0, static_cast<size_t>(step.count));
            continue;
        }
        for (int32_t k = 0; k < n; ++k)
            values_from_stream(c.io, step.kind, out + int64_t{k} * size, in + step.packed + int64_t{k} * packed,
                               step.count);
    }
}

// n records read straight into dest, whose layout is the stream's,
// converted where they lie.
void convert_in_place(const Conversion &c, uint8_t *dest, int32_t n) {
    for (const Op &op : *c.ops)
        if (op.kind != OpKind::Copy) op.run(dest + op.out, dest + op.in, n, c.program->size, c.program->packed, op.count);
}

// Large reads of a file opened read-only take many records per read, into
// a scratch block: one system call for many windows. Such a file can always
// go back to where a short read began, so what the read does not cover is
// read again field by field with the plain rules.
constexpr int32_t kChunkBytes = 256 << 10;

bool chunks_fit(const ZytIO *io, int64_t bytes) {
    return bytes > int64_t{kWindowSize} && io->fp != nullptr && is_read_only_mode(io->dwMode) &&
           !is_standard(io->fp) && !is_callback(io) && io->bDocMode == 0;
}

class Scratch {
public:
    ~Scratch() { std::free(block_); }
    uint8_t *get(size_t size) {
        if (block_ == nullptr) block_ = static_cast<uint8_t *>(std::malloc(size));
        return block_;
    }

private:
    uint8_t *block_ = nullptr;
};

int32_t replay_read(MemHandle stream, const Program &program, uint8_t *dest, int32_t count) {
    ZytIO *io = record_of(stream);
    DirectSink direct{stream, dest, nullptr};
    const Conversion conversion = conversion_of(io, program);
    const bool in_place = conversion.ops != nullptr && conversion.ops->in_place;
    bool chunks = io != nullptr && program.packed > 0 && chunks_fit(io, int64_t{count} * program.packed);
    Scratch scratch;
    for (int32_t i = 0; i < count;) {
        if (chunks && int64_t{count - i} * program.packed > int64_t{kWindowSize} &&
            window_bytes(io) < program.packed) {
            // Records laid out in memory as in the stream are read straight
            // into the caller's memory, all at once, and converted there.
            const int32_t n = in_place ? count - i : std::min(count - i, std::max(1, kChunkBytes / program.packed));
            const int32_t want = n * program.packed;
            uint8_t *out = dest + int64_t{i} * program.size;
            uint8_t *block = in_place ? out
                                      : scratch.get(static_cast<size_t>(
                                            std::min<int64_t>(int64_t{count} * program.packed, kChunkBytes + program.packed)));
            const int32_t start = zytSeek(stream, 0, ZYT_SEEK_CUR);
            const int32_t got = block != nullptr && start >= 0 ? zytRead(stream, block, want) : -1;
            const int32_t full = got > 0 ? got / program.packed : 0;
            if (full > 0) {
                if (in_place) convert_in_place(conversion, out, full);
                else convert_records(conversion, out, block, full);
            }
            i += full;
            if (got != want) {
                // What the read did not bring in whole is read again.
                chunks = false;
                if (start < 0 || zytSeek(stream, start + full * program.packed, ZYT_SEEK_SET) < 0) return -1;
            }
            continue;
        }
        // Every record wholly in the window: no call per field.
        const int32_t whole = program.packed > 0 ? window_bytes(io) / program.packed : 0;
        if (whole > 0) {
            const int32_t n = std::min(whole, count - i);
            convert_records(conversion, dest + int64_t{i} * program.size, block_data(io->hBuf) + io->iPos, n);
            io->iPos += n * program.packed;
            i += n;
            continue;
        }
        uint8_t *record = dest + int64_t{i} * program.size;
        for (const Step &step : program) {
            if (!step.transfer) {
                direct.zero(int64_t{i} * program.size + step.offset, step.count);
                continue;
            }
            const int32_t last = direct.transfer(step.kind, step.count, int64_t{i} * program.size + step.offset);
            if (last > 0) continue;
            // The record ends here; the padding that ends it is still
            // written, as the plain walk writes it.
            const int64_t end = step.offset + int64_t{step.count} * value_size(step.kind);
            const int64_t aligned = align_up(end, program.align);
            if (aligned > end) std::memset(record + end, 0, static_cast<size_t>(aligned - end));
            return last;
        }
        ++i;
    }
    return program.invalid ? 0 : count;
}

int32_t replay_write(MemHandle stream, const Program &program, const uint8_t *src, int32_t count) {
    DirectSink direct{stream, nullptr, src};
    for (int32_t i = 0; i < count; ++i)
        for (const Step &step : program) {
            if (!step.transfer) continue;
            const int32_t last = direct.transfer(step.kind, step.count, int64_t{i} * program.size + step.offset);
            if (last <= 0) return last;
        }
    return program.invalid ? 0 : count;
}

// Compiled when the whole call's memory stays inside the position bound,
// else the plain walk with its own checks.
const Program *fast_program(const char *format, bool reading, int32_t count) {
    if (count <= 0 || !zyt::stream::g_struct_programs) return nullptr;
    const Program *program = program_for(format, reading);
    if (program == nullptr || int64_t{program->size} * count > kMaxPosition) return nullptr;
    return program;
}

}  // namespace

extern "C" {

int32_t GetPadWidth(const char *text) {
    if (text == nullptr) return 1;
    int depth = (*text == '{' || *text == '(') ? 0 : 1;
    int width = 1;
    for (const char *p = text; *p != '\0' && width < 8; ++p) {
        if (*p == '{' || *p == '(') {
            ++depth;
        } else if (*p == '}' || *p == ')') {
            if (--depth == 0) break;
        } else if (const Field *field = field_of(*p)) {
            width = std::max(width, field->align);
        }
    }
    return width;
}

const char *GetUnionSize(const char *text, int32_t *size) {
    if (text == nullptr) return nullptr;
    if (*text == '\0') {
        if (size != nullptr) *size = -1;
        return text;
    }
    const UnionScan scan = scan_union(text);
    if (size != nullptr) *size = scan.valid ? static_cast<int32_t>(scan.size) : -1;
    return scan.end;
}

int32_t zytReadStruct(MemHandle stream, const char *format, void *dest, int32_t count) {
    if (format == nullptr || dest == nullptr) return 0;
    auto *out = static_cast<uint8_t *>(dest);
    if (const Program *program = fast_program(format, true, count)) return replay_read(stream, *program, out, count);
    return Walk<DirectSink>(DirectSink{stream, out, nullptr}, true).run(format, count);
}

int32_t zytWriteStruct(MemHandle stream, const char *format, const void *src, int32_t count) {
    if (format == nullptr || src == nullptr) return 0;
    auto *in = static_cast<const uint8_t *>(src);
    if (const Program *program = fast_program(format, false, count)) return replay_write(stream, *program, in, count);
    return Walk<DirectSink>(DirectSink{stream, nullptr, in}, false).run(format, count);
}

}  // extern "C"
