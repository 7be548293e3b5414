// Line reads on arbitrary data: never past the caller's buffer, always
// progressing, and the same lines whether a stream is scanned through its
// window or served a byte at a time by a callback.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

// One input is opened twice, as a memory block and through serve() over a Source, and both streams
// are read in lockstep with the same buffer size. Any difference in result, text or position
// aborts. Source.pos is the callback stream's real read position, so the loop can compare it
// directly with the block stream's.
struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

intptr_t serve(void *handle, int32_t operation, void *pointer, int32_t number) {
    Source *source = static_cast<Source *>(handle);
    switch (operation) {
    case ZYTIO_OPEN: return reinterpret_cast<intptr_t>(source);
    case ZYTIO_READ: {
        // pos never passes size, so the subtraction cannot wrap; with size 10 and pos 8, a request
        // for 5 copies 2.
        const size_t n = number < 0 ? 0 : std::min(static_cast<size_t>(number), source->size - source->pos);
        std::memcpy(pointer, source->data + source->pos, n);
        source->pos += n;
        return static_cast<intptr_t>(n);
    }
    case ZYTIO_SEEK: {
        const int64_t base = number == ZYT_SEEK_CUR ? static_cast<int64_t>(source->pos) : 0;
        // The offset comes through pointer and the origin in number. From pos 5, an offset of -2
        // gives 3, while -6 returns -1 and leaves pos alone.
        const int64_t target = base + *static_cast<int32_t *>(pointer);
        if (number == ZYT_SEEK_END || target < 0 || target > static_cast<int64_t>(source->size)) return -1;
        source->pos = static_cast<size_t>(target);
        return static_cast<intptr_t>(target);
    }
    default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 1) return 0;
    // Ranges from 1 to 64: byte 63 gives 64, byte 64 gives 1.
    const int32_t max = 1 + input[0] % 64;
    const uint8_t *data = input + 1;
    const size_t length = size - 1;

    void *block = GlobalLock(GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(length + 1)));
    std::memcpy(block, data, length);
    static_cast<uint8_t *>(block)[length] = 0xFF;
    ZytOpenDesc desc{};
    desc.lpData = &block;
    desc.dwDataSize = static_cast<int32_t>(length + 1);
    const MemHandle windowed = zytOpen(nullptr, &desc, ZYT_READ);
    Source source{data, length, 0};
    ZytOpenDesc served_desc{};
    served_desc.lpData = &source;
    served_desc.lpfnProc = &serve;
    const MemHandle served = zytOpen(nullptr, &served_desc, ZYT_READ);
    if (windowed == 0 || served == 0) std::abort();

    const int32_t format = zytGetLineFormat(windowed);
    // Detecting the format must leave the position at 0, or the first line would be lost.
    if (format < -1 || format > 2 || zytSeek(windowed, 0, ZYT_SEEK_CUR) != 0) std::abort();
    if (zytGetLineFormat(served) != format) std::abort();

    // Buffers of exactly max bytes: any write past them is caught.
    std::vector<char> a(static_cast<size_t>(max)), b(static_cast<size_t>(max));
    for (size_t calls = 0;; ++calls) {
        if (calls > length + 1) std::abort();  // every call consumes a byte or ends
        const int32_t got_a = zytReadLine(windowed, a.data(), max);
        const int32_t got_b = zytReadLine(served, b.data(), max);
        if (got_a != got_b || got_a > max || got_a < -1) std::abort();
        // A negative result may still leave text, so its length comes from the terminator; a
        // result of max has none.
        const size_t stored = got_a < 0 ? std::strlen(a.data()) : static_cast<size_t>(got_a);
        if (got_a >= 0 && got_a < max && a[static_cast<size_t>(got_a)] != '\0') std::abort();
        if (std::memcmp(a.data(), b.data(), stored) != 0) std::abort();
        if (zytSeek(windowed, 0, ZYT_SEEK_CUR) != static_cast<int32_t>(source.pos)) std::abort();
        if (got_a < 0) break;
    }
    zytClose(served);
    zytClose(windowed);
    // Only the locked pointer was kept, so the handle is recovered from it, after the stream over
    // the block is closed.
    GlobalFree(GlobalHandle(block));
    return 0;
}
