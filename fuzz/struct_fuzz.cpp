// Structure formats over a memory stream, format and data from the input:
// no access outside the record array the format lays out, a sane result,
// and a fully read record array writes back exactly the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

constexpr size_t kMaxFormat = 48;
constexpr size_t kMaxDigits = 3;      // keeps every layout inside kArray
constexpr size_t kArray = 1 << 20;

// Repeat counts of at most kMaxDigits digits bound the layout:
// 48 items x 999 x 8 bytes, unions included, stays below kArray.
bool bounded(const std::string &format) {
    size_t run = 0;
    for (char c : format) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > kMaxDigits) return false;
    }
    return true;
}

bool writable(const std::string &format) { return format.find_first_of("()pP") == std::string::npos; }

struct Block {
    explicit Block(uint32_t size) : data(GlobalLock(GlobalAlloc(ZYT_GMEM_FLAGS, size))) {}
    ~Block() { GlobalFree(GlobalHandle(data)); }
    void *data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 2) return 0;
    const int32_t records = 1 + input[0] % 3;
    const uint16_t order = input[1] & 1;
    const uint8_t *rest = input + 2;
    size = size - 2;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(rest, 0, size < kMaxFormat ? size : kMaxFormat));
    if (nul == nullptr) return 0;
    const std::string format(reinterpret_cast<const char *>(rest), static_cast<size_t>(nul - rest));
    if (!bounded(format)) return 0;
    const uint8_t *data = nul + 1;
    const size_t length = size - format.size() - 1;

    // The stream's data, then the terminator a memory stream expects.
    Block in(static_cast<uint32_t>(length + 1));
    std::memcpy(in.data, data, length);
    static_cast<uint8_t *>(in.data)[length] = 0xFF;
    ZytOpenDesc desc{};
    desc.lpData = &in.data;
    desc.dwDataSize = static_cast<int32_t>(length + 1);
    const MemHandle stream = zytOpen(nullptr, &desc, ZYT_READ);
    if (stream == 0) std::abort();
    zytSetDataFormat(stream, order, ZYT_REAL_IEEE);

    std::vector<uint8_t> memory(kArray, 0x5A);
    const int32_t result = zytReadStruct(stream, format.c_str(), memory.data(), records);
    if (result != records && result != 0 && result != -1) std::abort();
    const int32_t consumed = zytSeek(stream, 0, ZYT_SEEK_CUR);
    if (consumed < 0 || static_cast<size_t>(consumed) > length) std::abort();
    const bool data_left = static_cast<size_t>(consumed) < length;
    zytClose(stream);

    // Written back, a record array read in full gives the same bytes.
    Block out(16);
    ZytOpenDesc out_desc{};
    out_desc.lpData = &out.data;
    out_desc.dwDataSize = 16;
    out_desc.dwGrow = 4096;
    const MemHandle sink = zytOpen(nullptr, &out_desc, ZYT_CREATE | ZYT_WRITE);
    zytSetDataFormat(sink, order, ZYT_REAL_IEEE);
    const int32_t written = zytWriteStruct(sink, format.c_str(), memory.data(), records);
    const int32_t produced = zytSeek(sink, 0, ZYT_SEEK_CUR);
    if (result == records && data_left && writable(format)) {
        if (written != records || produced != consumed) std::abort();
        if (std::memcmp(out.data, data, static_cast<size_t>(consumed)) != 0) std::abort();
    }
    zytClose(sink);
    return 0;
}
