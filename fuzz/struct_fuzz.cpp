// Structure formats over a memory stream, format and data from the input.
// The record array is exactly as large as the format lays it out (worked
// out here from the layout rules alone), so any access past it is caught;
// the result is a record count, 0 or -1; a record array read in full
// writes back exactly the bytes it came from; and the compiled form of the
// format (merged runs, swaps over many records) reads and writes what the
// plain walk over the format does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "stream/stream_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

constexpr size_t kMaxFormat = 48;
constexpr size_t kMaxDigits = 3;

bool bounded(const std::string &format) {
    size_t run = 0;
    for (char c : format) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > kMaxDigits) return false;
    }
    return true;
}

bool writable(const std::string &format) { return format.find_first_of("()pP") == std::string::npos; }

int field_size(char c) {
    switch (c) {
    case 'C': case 'c': return 1;
    case 'S': case 's': return 2;
    case 'L': case 'l': case 'F': case 'f': return 4;
    case 'D': case 'd': return 8;
    default: return 0;
    }
}

int64_t align_up(int64_t offset, int64_t align) { return (offset + align - 1) / align * align; }

// Memory bytes that records records of format may take: the running offset
// after the last record's padding, or where a broken union stops the walk,
// or where a transfer that ends the data leaves it padded to the record
// alignment, whichever is furthest.
int64_t layout_size(const char *format, int32_t records) {
    const int record_align = GetPadWidth(format);
    int64_t offset = 0;
    int64_t furthest = 0;
    for (int32_t r = 0; r < records; ++r) {
        for (const char *p = format; *p != '\0'; ++p) {
            int64_t count = 1;
            if (*p >= '0' && *p <= '9') {
                count = 0;
                while (*p >= '0' && *p <= '9') count = count * 10 + (*p++ - '0');
                if (*p == '\0') break;  // a count at the end ends the record
            }
            if (const int size = field_size(*p)) {
                offset = align_up(offset, size) + count * size;
                furthest = std::max(furthest, align_up(offset, record_align));
            } else if (*p == '{') {
                offset = align_up(offset, GetPadWidth(p));
            } else if (*p == '(') {
                offset = align_up(offset, GetPadWidth(p));
                int32_t union_size = 0;
                p = GetUnionSize(p, &union_size);
                if (union_size < 0) return std::max(furthest, offset);  // a broken union ends the walk
                offset += union_size;
                if (*p == '\0') break;
            }
        }
        offset = align_up(offset, record_align);
    }
    return std::max(furthest, offset);
}

// The same call by the plain walk over the format, nothing compiled.
template <class Call>
int32_t walked(Call call) {
    zyt::stream::g_struct_programs = false;
    const int32_t result = call();
    zyt::stream::g_struct_programs = true;
    return result;
}

struct Block {
    explicit Block(uint32_t size) : data(GlobalLock(GlobalAlloc(ZYT_GMEM_FLAGS, size))) {}
    ~Block() { GlobalFree(GlobalHandle(data)); }
    void *data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 2) return 0;
    // Mostly a record or three; sometimes many, for the runs over records.
    const int32_t records = input[0] < 240 ? 1 + input[0] % 3 : 16 * (input[0] - 239);
    const uint16_t order = input[1] & 1;
    const uint16_t reals = (input[1] >> 1) & 1;
    const uint8_t *rest = input + 2;
    size = size - 2;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(rest, 0, size < kMaxFormat ? size : kMaxFormat));
    if (nul == nullptr) return 0;
    const std::string format(reinterpret_cast<const char *>(rest), static_cast<size_t>(nul - rest));
    if (!bounded(format)) return 0;
    const uint8_t *data = nul + 1;
    const size_t length = size - format.size() - 1;

    const int64_t layout = layout_size(format.c_str(), records);
    if (layout > (int64_t{1} << 24)) return 0;
    // Exactly the layout, so that the sanitizer sees a byte past it.
    std::unique_ptr<uint8_t[]> memory(new uint8_t[static_cast<size_t>(layout) + (layout == 0)]);
    std::memset(memory.get(), 0x5A, static_cast<size_t>(layout));

    // The stream's data, then the terminator a memory stream expects.
    Block in(static_cast<uint32_t>(length + 1));
    std::memcpy(in.data, data, length);
    static_cast<uint8_t *>(in.data)[length] = 0xFF;
    ZytOpenDesc desc{};
    desc.lpData = &in.data;
    desc.dwDataSize = static_cast<int32_t>(length + 1);
    const MemHandle stream = zytOpen(nullptr, &desc, ZYT_READ);
    if (stream == 0) std::abort();
    zytSetDataFormat(stream, order, reals);
    const int32_t result = zytReadStruct(stream, format.c_str(), memory.get(), records);
    if (result != records && result != 0 && result != -1) std::abort();
    const int32_t consumed = zytSeek(stream, 0, ZYT_SEEK_CUR);
    if (consumed < 0 || static_cast<size_t>(consumed) > length) std::abort();
    const bool data_left = static_cast<size_t>(consumed) < length;

    std::unique_ptr<uint8_t[]> plain(new uint8_t[static_cast<size_t>(layout) + (layout == 0)]);
    std::memset(plain.get(), 0x5A, static_cast<size_t>(layout));
    zytClose(stream);
    ZytOpenDesc again_desc{};  // the first open may have changed desc
    again_desc.lpData = &in.data;
    again_desc.dwDataSize = static_cast<int32_t>(length + 1);
    const MemHandle again = zytOpen(nullptr, &again_desc, ZYT_READ);
    if (again == 0) std::abort();
    zytSetDataFormat(again, order, reals);
    if (walked([&] { return zytReadStruct(again, format.c_str(), plain.get(), records); }) != result ||
        zytSeek(again, 0, ZYT_SEEK_CUR) != consumed ||
        std::memcmp(plain.get(), memory.get(), static_cast<size_t>(layout)) != 0)
        std::abort();
    zytClose(again);

    // Written back from the same exact array, a record array read in full
    // gives the same bytes (fixed-point reals are rounded, so IEEE only).
    Block out(16);
    ZytOpenDesc out_desc{};
    out_desc.lpData = &out.data;
    out_desc.dwDataSize = 16;
    // Room for all the records at the first step: growing by small steps
    // copies the block once a step, which thousands of records make slow.
    out_desc.dwGrow = static_cast<int32_t>(4096 + layout);
    const MemHandle sink = zytOpen(nullptr, &out_desc, ZYT_CREATE | ZYT_WRITE);
    zytSetDataFormat(sink, order, reals);
    const int32_t written = zytWriteStruct(sink, format.c_str(), memory.get(), records);
    const int32_t produced = zytSeek(sink, 0, ZYT_SEEK_CUR);
    if (written != records && written != 0 && written != -1) std::abort();
    if (result == records && data_left && writable(format) && reals == ZYT_REAL_IEEE) {
        if (written != records || produced != consumed) std::abort();
        if (std::memcmp(out.data, data, static_cast<size_t>(consumed)) != 0) std::abort();
    }

    Block out2(16);
    out_desc.lpData = &out2.data;
    const MemHandle sink2 = zytOpen(nullptr, &out_desc, ZYT_CREATE | ZYT_WRITE);
    zytSetDataFormat(sink2, order, reals);
    if (walked([&] { return zytWriteStruct(sink2, format.c_str(), memory.get(), records); }) != written ||
        zytSeek(sink2, 0, ZYT_SEEK_CUR) != produced ||
        (produced > 0 && std::memcmp(out.data, out2.data, static_cast<size_t>(produced)) != 0))
        std::abort();
    zytClose(sink2);
    zytClose(sink);
    return 0;
}
