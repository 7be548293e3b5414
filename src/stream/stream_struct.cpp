// Structure format strings: records packed field after field in the
// stream, aligned by fixed rules in memory. The layout comes from the
// format alone, never from the host's own structure layout.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>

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

    const Step *begin() const { return steps; }
    const Step *end() const { return steps + used; }
};

void compile(const char *format, bool reading, Program &program) {
    program.used = 0;
    Walk<RecordingSink> walk(RecordingSink{program.steps, &program.used}, reading);
    walk.run(format, 1);
    bool transfers = false;
    int64_t packed = 0;
    if (program.used <= kMaxSteps) {
        for (Step &step : std::span(program.steps, static_cast<size_t>(program.used))) {
            if (!step.transfer) continue;
            transfers = true;
            step.packed = static_cast<int32_t>(std::min<int64_t>(packed, kMaxPosition));
            packed += int64_t{step.count} * value_size(step.kind);
        }
    }
    program.size = static_cast<int32_t>(walk.offset());
    program.packed = static_cast<int32_t>(std::min<int64_t>(packed, kMaxPosition));
    program.align = GetPadWidth(format);
    program.invalid = walk.invalid();
    program.uniform = program.used <= kMaxSteps && transfers && !walk.stopped() && program.size % walk.widest() == 0;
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

// n records straight from the window bytes at in, one step at a time
// across all of them: each inner loop then has a fixed shape, unrolled for
// the short runs records are made of.
template <typename Bits, int kCount>
void swap_fixed(uint8_t *out, const uint8_t *in, int32_t n, int32_t size, int32_t packed) {
    for (int32_t k = 0; k < n; ++k, out += size, in += packed) {
        Bits values[kCount];
        std::memcpy(values, in, sizeof values);
        for (Bits &v : values) v = swapped(v);
        std::memcpy(out, values, sizeof values);
    }
}

template <typename Bits>
void swap_column(uint8_t *out, const uint8_t *in, int32_t count, int32_t n, int32_t size, int32_t packed) {
    switch (count) {
    case 1: return swap_fixed<Bits, 1>(out, in, n, size, packed);
    case 2: return swap_fixed<Bits, 2>(out, in, n, size, packed);
    case 3: return swap_fixed<Bits, 3>(out, in, n, size, packed);
    case 4: return swap_fixed<Bits, 4>(out, in, n, size, packed);
    default: break;
    }
    for (int32_t k = 0; k < n; ++k, out += size, in += packed)
        for (int32_t i = 0; i < count; ++i) {
            Bits bits;
            std::memcpy(&bits, in + int64_t{i} * sizeof(Bits), sizeof(Bits));
            bits = swapped(bits);
            std::memcpy(out + int64_t{i} * sizeof(Bits), &bits, sizeof(Bits));
        }
}

void records_from_window(const ZytIO *io, const Program &program, uint8_t *dest, const uint8_t *in, int32_t n,
                         bool swap, bool fixed) {
    const int32_t size = program.size;
    const int32_t packed = program.packed;
    for (const Step &step : program) {
        uint8_t *out = dest + step.offset;
        if (!step.transfer) {
            for (int32_t k = 0; k < n; ++k) std::memset(out + int64_t{k} * size, 0, static_cast<size_t>(step.count));
            continue;
        }
        const uint8_t *from = in + step.packed;
        const int value = value_size(step.kind);
        const size_t bytes = static_cast<size_t>(step.count) * value;
        if (step.kind == ValueKind::Float && fixed) {
            for (int32_t k = 0; k < n; ++k)
                values_from_stream(io, step.kind, out + int64_t{k} * size, from + int64_t{k} * packed, step.count);
        } else if (!swap || value == 1) {
            for (int32_t k = 0; k < n; ++k) std::memcpy(out + int64_t{k} * size, from + int64_t{k} * packed, bytes);
        } else if (value == 2) {
            swap_column<uint16_t>(out, from, step.count, n, size, packed);
        } else if (value == 4) {
            swap_column<uint32_t>(out, from, step.count, n, size, packed);
        } else {
            swap_column<uint64_t>(out, from, step.count, n, size, packed);
        }
    }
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
    const bool swap = io != nullptr && !host_order(io);
    const bool fixed = io != nullptr && fixed_reals(io);
    bool chunks = io != nullptr && program.packed > 0 && chunks_fit(io, int64_t{count} * program.packed);
    Scratch scratch;
    for (int32_t i = 0; i < count;) {
        if (chunks && int64_t{count - i} * program.packed > int64_t{kWindowSize} &&
            window_bytes(io) < program.packed) {
            const int32_t n = std::min(count - i, std::max(1, kChunkBytes / program.packed));
            const int32_t want = n * program.packed;
            uint8_t *block = scratch.get(static_cast<size_t>(std::min<int64_t>(int64_t{count} * program.packed, kChunkBytes + program.packed)));
            const int32_t start = zytSeek(stream, 0, ZYT_SEEK_CUR);
            const int32_t got = block != nullptr && start >= 0 ? zytRead(stream, block, want) : -1;
            const int32_t full = got > 0 ? got / program.packed : 0;
            if (full > 0) records_from_window(io, program, dest + int64_t{i} * program.size, block, full, swap, fixed);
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
            records_from_window(io, program, dest + int64_t{i} * program.size, block_data(io->hBuf) + io->iPos, n,
                                swap, fixed);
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
