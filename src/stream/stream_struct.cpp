// Structure format strings: records packed field after field in the
// stream, aligned by fixed rules in memory. The layout comes from the
// format alone, never from the host's own structure layout.
#include <algorithm>
#include <cctype>
#include <cstring>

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
    switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'C': return &kChar;
    case 'S': return &kShort;
    case 'L': return &kLong;
    case 'F': return &kFloat;
    case 'D': return &kDouble;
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

// One pass over the records of a format, reading into memory or writing
// from it.
class Walk {
public:
    Walk(MemHandle stream, uint8_t *dest, const uint8_t *src) : stream_(stream), dest_(dest), src_(src) {}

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

private:
    bool reading() const { return dest_ != nullptr; }

    void pad_to(int align, bool zero) {
        const int64_t aligned = align_up(offset_, align);
        if (aligned > kMaxPosition) {
            stopped_ = true;
            return;
        }
        if (zero && reading()) std::memset(dest_ + offset_, 0, static_cast<size_t>(aligned - offset_));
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
            const int32_t n = static_cast<int32_t>(count);
            last_ = reading() ? read_values(stream_, field.kind, dest_ + offset_, n)
                              : write_values(stream_, field.kind, src_ + offset_, n);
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
            switch (std::toupper(static_cast<unsigned char>(*p))) {
            case '[': skipping_ = true; break;
            case ']': skipping_ = false; break;
            case '{': pad_to(GetPadWidth(p), true); break;
            case '}':
            case '|': break;
            case '(':
                if (!reading()) {
                    invalid_ = true;  // unions cannot be written
                    break;
                }
                if (!union_field(p)) return;
                break;
            case ')':
            case 'P':
                if (!reading()) invalid_ = true;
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

    MemHandle stream_;
    uint8_t *dest_;
    const uint8_t *src_;
    int64_t offset_ = 0;
    int32_t last_ = 1;
    int transfers_ = 0;
    bool skipping_ = false;
    bool invalid_ = false;
    bool stopped_ = false;  // invalid past repair: nothing further is transferred
};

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
    return Walk(stream, static_cast<uint8_t *>(dest), nullptr).run(format, count);
}

int32_t zytWriteStruct(MemHandle stream, const char *format, const void *src, int32_t count) {
    if (format == nullptr || src == nullptr) return 0;
    return Walk(stream, nullptr, static_cast<const uint8_t *>(src)).run(format, count);
}

}  // extern "C"
