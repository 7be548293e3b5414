// Illustrator detection on arbitrary bytes, as they stand, behind a
// 128-byte prefix and as the PostScript section of a DOS EPS file, from a
// memory block and through a callback: results in range and alike in both
// forms, no byte past the rules read through the callback, no overrun, and
// the line reader's lines bounded and terminated.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filter/detect.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

constexpr int64_t kDosEpsSize = 30;

void le32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A host serving bytes as a file would: no position past the end. Remembers
// how far the reads went.
struct Served {
    const std::string *bytes;
    int64_t at = 0;
    int64_t reached = 0;
};

intptr_t serve(void *handle, int32_t operation, void *pointer, int32_t number) {
    auto *s = static_cast<Served *>(handle);
    const auto size = static_cast<int64_t>(s->bytes->size());
    switch (operation) {
    case ZYTIO_OPEN: return reinterpret_cast<intptr_t>(s);
    case ZYTIO_READ: {
        if (number < 0 || pointer == nullptr) return -1;
        const int64_t n = std::min<int64_t>(number, size - std::min(s->at, size));
        std::memcpy(pointer, s->bytes->data() + s->at, static_cast<size_t>(n));
        s->at += n;
        // A read at the end delivers nothing: a position looked at is no
        // byte read past the rules.
        if (n > 0) s->reached = std::max(s->reached, s->at);
        return static_cast<intptr_t>(n);
    }
    case ZYTIO_SEEK: {
        if (pointer == nullptr) return -1;
        int32_t offset;
        std::memcpy(&offset, pointer, sizeof offset);
        const int64_t base = number == ZYT_SEEK_SET ? 0 : number == ZYT_SEEK_CUR ? s->at : size;
        if (base + offset < 0 || base + offset > size) return -1;
        s->at = base + offset;
        return static_cast<intptr_t>(s->at);
    }
    case ZYTIO_CLOSE: return 0;
    default: return -1;
    }
}

void check_lines(MemHandle stream) {
    uint8_t chunk[kZytReadChunk];
    ZytLineReader reader(stream, chunk);
    if (!reader.seek(0)) return;
    char line[kZytLineBuffer + 1];
    line[kZytLineBuffer] = 'x';
    while (reader.get_line(line) == 0) {
        if (reader.length() > static_cast<size_t>(kZytLineMax) || line[reader.length()] != '\0') std::abort();
        if (line[kZytLineBuffer] != 'x') std::abort();
    }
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
    if (stream == 0) {
        GlobalFree(block);
        return;
    }
    ZytDetection d;
    const int32_t illustrator = zyt_detect(stream, &d);
    if (illustrator != d.illustrator || (illustrator != 0 && illustrator != 1)) std::abort();
    if (d.header < -1 || d.header > 1 || d.error != 0) std::abort();
    if (d.header == -1 && illustrator != 1) std::abort();
    // Where the rules leave the stream: the byte that completes a line end
    // is read, as the byte rules read it.
    const int64_t rules_end = zytSeek(stream, 0, ZYT_SEEK_CUR);
    check_lines(stream);
    zytClose(stream);
    GlobalFree(block);

    // The same bytes from a host: the same answer, and nothing read beyond
    // where the rules stopped (a DOS EPS header is read whole first).
    Served served{&bytes};
    ZytOpenDesc host{};
    host.lpData = &served;
    host.lpfnProc = &serve;
    const MemHandle from_host = zytOpen("served", &host, ZYT_READ);
    if (from_host == 0) std::abort();
    ZytDetection e;
    if (zyt_detect(from_host, &e) != illustrator || e.header != d.header || e.error != 0) std::abort();
    if (d.header == 1 && e.start != d.start) std::abort();
    const int64_t first_read = !bytes.empty() && static_cast<uint8_t>(bytes[0]) == 0xC5
                                   ? std::min<int64_t>(kDosEpsSize, static_cast<int64_t>(bytes.size()))
                                   : std::min<int64_t>(1, static_cast<int64_t>(bytes.size()));
    if (served.reached > std::max(rules_end, first_read)) std::abort();
    zytClose(from_host);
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
