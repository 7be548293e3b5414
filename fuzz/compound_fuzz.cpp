// Opens fuzzer-made compound files from memory, walks the whole storage
// tree and reads every stream, in pieces and after seeks.
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "zyt/compound.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

void read_stream(MemHandle storage, const char *name, bool utf8 = false) {
    const MemHandle s = utf8 ? zytOpenStreamU8(storage, name) : zytOpenStream(storage, name);
    if (s == 0) return;
    ZytEntryInfo info;
    zytEntryInfo(s, &info);
    char chunk[1000];
    int32_t n, total = 0;
    while ((n = zytRead(s, chunk, sizeof chunk)) > 0) total += n;
    zytSeek(s, total / 2, ZYT_SEEK_SET);
    zytRead(s, chunk, 77);
    zytSeek(s, 10, ZYT_SEEK_END);
    zytRead(s, chunk, sizeof chunk);
    zytCloseStream(s);
}

void walk(MemHandle storage, int depth, std::unordered_set<int32_t> &seen) {
    if (depth > 16) return;
    DirEntry e;
    for (uint32_t n = 0;; ++n) {
        const int32_t number = zytStorageChild(storage, n, &e);
        if (number < 0) break;
        if (!seen.insert(number).second) continue;
        char name[65];
        std::memcpy(name, e.abName, 64);
        name[64] = '\0';
        ZytEntryInfo info;
        if (zytStorageChildInfo(storage, n, &info) != number) __builtin_trap();
        if (e.bType == ZYT_DOC_STREAM) {
            read_stream(storage, name);
            read_stream(storage, info.szName, true);
        } else {
            const MemHandle sub = zytOpenStorage(storage, name);
            if (sub != 0) {
                walk(sub, depth + 1, seen);
                zytCloseStorage(sub);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 22)) return 0;
    // A memory stream opens its block up to the one terminator byte after
    // the data.
    void *block = zytPtrGlobalAlloc(static_cast<uint32_t>(size + 1));
    if (block == nullptr) return 0;
    if (size > 0) std::memcpy(block, data, size);
    static_cast<uint8_t *>(block)[size] = 0xFF;
    ZytOpenDesc desc{};
    desc.lpData = &block;
    desc.dwDataSize = static_cast<int32_t>(size + 1);
    const MemHandle file = zytOpen(nullptr, &desc, ZYT_READ);
    if (file != 0) {
        const MemHandle root = zytOpenStorage(file, "Root Entry");
        if (root != 0) {
            std::unordered_set<int32_t> seen;
            walk(root, 0, seen);
            read_stream(root, "missing");
            zytCloseStorage(root);
        }
        zytClose(file);
    }
    zytPtrGlobalFree(block);
    return 0;
}
