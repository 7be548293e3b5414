// Illustrator detection on arbitrary bytes, as they stand, behind a
// 128-byte prefix and as the PostScript section of a DOS EPS file: results
// in range, no overrun, and the line reader's lines bounded and terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filter/detect.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

void le32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void detect(const std::string &bytes) {
    // A host block: the data, then the byte that ends stream data.
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(bytes.size() + 1));
    if (block == 0) return;
    auto *data = static_cast<char *>(GlobalLock(block));
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = static_cast<char>(0xFF);
    void *address = data;
    ZytOpenDesc desc{};
    desc.lpData = &address;
    desc.dwDataSize = static_cast<int32_t>(bytes.size() + 1);
    const MemHandle stream = zytOpen(nullptr, &desc, ZYT_READ);
    if (stream != 0) {
        ZytDetection d;
        const int32_t illustrator = zyt_detect(stream, &d);
        if (illustrator != d.illustrator || (illustrator != 0 && illustrator != 1)) std::abort();
        if (d.header < -1 || d.header > 1 || d.error != 0) std::abort();
        if (d.header == -1 && illustrator != 1) std::abort();

        // Every line the reader hands out is bounded and terminated.
        uint8_t chunk[kZytReadChunk];
        ZytLineReader reader(stream, chunk);
        if (reader.seek(0)) {
            char line[kZytLineBuffer + 1];
            line[kZytLineBuffer] = 'x';
            while (reader.get_line(line) == 0) {
                if (reader.length() > static_cast<size_t>(kZytLineMax) || line[reader.length()] != '\0') std::abort();
                if (line[kZytLineBuffer] != 'x') std::abort();
            }
        }
        zytClose(stream);
    }
    GlobalFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    detect(bytes);
    detect(std::string(1, '\0') + std::string(127, ' ') + bytes);
    // The first four input bytes choose the section's length, the rest is
    // the section: lengths that lie, point past the end or are special.
    std::string eps;
    le32(eps, 0xC6D3D0C5u);
    le32(eps, 30);
    uint32_t length = static_cast<uint32_t>(size);
    if (size >= 4) std::memcpy(&length, data, 4);
    le32(eps, length);
    for (int i = 0; i < 4; ++i) le32(eps, 0);
    eps += std::string(2, '\xFF');
    detect(eps + (size >= 4 ? bytes.substr(4) : bytes));
    return 0;
}
