// Fuzzer-made compound files opened from memory: the whole storage tree is
// walked and every stream read three ways (whole, in pieces of sizes the
// input picks, and after seeks); all three agree, no stream yields more
// bytes than its entry states (nor a small stream more than the mini stream
// the root declares), no storage lists an entry of its own path, the heap
// the open file holds stays within a bound of the file's size, and every
// walk ends. The structural check of zyt cfb runs on the same bytes: its
// counts agree with its findings, and where it finds no error the reader
// opens the file and reads every stream it reaches at its stated size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include "cfb_check.h"
#include "zyt/compound.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

constexpr int kMaxDepth = 16;
constexpr size_t kMaxChildren = 4096;
constexpr uint32_t kMiniCutoff = 4096;

// What the walk may find the heap holding beyond what it held before the
// file was opened: tables and the directory in proportion to the file, and
// a fixed part per open handle.
struct Heap {
    size_t before = 0, bound = 0, peak = 0;
    void check() {
        const size_t now = __sanitizer_get_current_allocated_bytes();
        if (now > before) peak = std::max(peak, now - before);
        if (now > before + bound) std::abort();
    }
};
Heap heap;

// The mini stream's size as the root entry states it, read from the bytes
// (the reader reports 0 for a storage), where the root is the first entry
// of the directory's first sector (a damaged file may name another one).
uint64_t declared_mini_size(const uint8_t *data, size_t size) {
    if (size < 512) return UINT64_MAX;
    const unsigned shift = data[0x1E] | unsigned{data[0x1F]} << 8;
    if (shift != 9 && shift != 12) return UINT64_MAX;
    const uint32_t first = data[0x30] | uint32_t{data[0x31]} << 8 | uint32_t{data[0x32]} << 16 | uint32_t{data[0x33]} << 24;
    const uint64_t at = (uint64_t{first} + 1) << shift;
    if (at + 128 > size) return UINT64_MAX;
    uint64_t v = 0;
    for (int i = shift == 9 ? 3 : 7; i >= 0; --i) v = v << 8 | data[at + 120 + static_cast<unsigned>(i)];
    return v;
}
uint64_t mini_size = UINT64_MAX;

struct Picks {  // sizes and offsets taken from the input's first bytes
    const uint8_t *data;
    size_t size;
    size_t next = 0;
    uint32_t take(uint32_t bound) {
        if (size == 0 || bound == 0) return 0;
        const uint32_t v = (uint32_t{data[next % size]} << 8) | data[(next + 1) % size];
        next += 2;
        return v % bound;
    }
};

struct Child {
    std::string name;  // as the open calls take it
    uint32_t entry;
    bool utf8;
    uint8_t type;
    uint32_t size;
    uint32_t stated;  // the size the entry states (its low 32 bits)
};

bool sound = false;  // the check found no error in the file

MemHandle open_stream(MemHandle storage, const Child &c) {
    return c.utf8 ? zytOpenStreamU8(storage, c.name.c_str()) : zytOpenStream(storage, c.name.c_str());
}

std::string read_whole(MemHandle s, uint32_t bound) {
    std::string bytes;
    char chunk[4096];
    int32_t n;
    while ((n = zytRead(s, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > bound) std::abort();  // more than the entry holds
    }
    return bytes;
}

void check_stream(MemHandle storage, const Child &c, Picks &picks) {
    const MemHandle whole = open_stream(storage, c);
    if (whole == 0) return;
    ZytEntryInfo info;
    if (zytEntryInfo(whole, &info) != 0) std::abort();
    // Only the name decides which entry opens: it may be an earlier entry
    // of that name, or one of another type.
    if (info.dwEntry != c.entry) {
        zytCloseStream(whole);
        return;
    }
    const std::string bytes = read_whole(whole, c.size);
    heap.check();
    zytCloseStream(whole);
    if (c.size < kMiniCutoff && bytes.size() > mini_size) std::abort();
    if (sound && (c.size != c.stated || bytes.size() != c.stated)) std::abort();

    const MemHandle pieces = open_stream(storage, c);
    if (pieces == 0) std::abort();  // opened once, opens again
    std::string again;
    std::vector<char> chunk(8192);
    for (int rounds = 0; rounds < 64 && again.size() < bytes.size(); ++rounds) {
        const int32_t want = 1 + static_cast<int32_t>(picks.take(8192));
        const int32_t n = zytRead(pieces, chunk.data(), want);
        if (n <= 0) break;
        again.append(chunk.data(), static_cast<size_t>(n));
    }
    if (again.size() < bytes.size()) again += read_whole(pieces, c.size);
    if (again != bytes) std::abort();

    for (int i = 0; i < 8 && !bytes.empty(); ++i) {
        const uint32_t at = picks.take(static_cast<uint32_t>(bytes.size()));
        const int32_t want = 1 + static_cast<int32_t>(picks.take(2000));
        if (zytSeek(pieces, static_cast<int32_t>(at), ZYT_SEEK_SET) != static_cast<int32_t>(at)) std::abort();
        const int32_t n = zytRead(pieces, chunk.data(), want);
        const std::string expected = bytes.substr(at, static_cast<size_t>(want));
        // A read after a seek gives the same bytes as the whole read.
        if (n < 0 || static_cast<size_t>(n) > expected.size() ||
            std::memcmp(chunk.data(), expected.data(), static_cast<size_t>(n)) != 0)
            std::abort();
    }
    zytCloseStream(pieces);
}

std::vector<Child> children(MemHandle storage) {
    std::vector<Child> list;
    for (uint32_t n = 0; n < kMaxChildren; ++n) {
        DirEntry e;
        const int32_t number = zytStorageChild(storage, n, &e);
        ZytEntryInfo info;
        // Both listings name the same entry, or both end.
        if (zytStorageChildInfo(storage, n, &info) != number) std::abort();
        if (number < 0) break;
        list.push_back({info.szName, info.dwEntry, true, info.bType,
                        info.abSize[0] | uint32_t{info.abSize[1]} << 8 | uint32_t{info.abSize[2]} << 16 |
                            uint32_t{info.abSize[3]} << 24,
                        e.dwSize});
    }
    return list;
}

// Each entry once: damaged files may share subtrees, which a plain walk
// would visit again and again. No storage lists an entry of its own path.
void walk(MemHandle storage, int depth, Picks &picks, std::unordered_set<uint32_t> &seen,
          std::vector<uint32_t> &path) {
    if (depth > kMaxDepth) return;
    for (const Child &c : children(storage)) {
        if (std::find(path.begin(), path.end(), c.entry) != path.end()) std::abort();
        if (!seen.insert(c.entry).second) continue;
        if (c.type == ZYT_DOC_STREAM) {
            check_stream(storage, c, picks);
            continue;
        }
        const MemHandle sub = c.utf8 ? zytOpenStorageU8(storage, c.name.c_str()) : zytOpenStorage(storage, c.name.c_str());
        heap.check();
        if (sub != 0) {
            ZytEntryInfo info;
            if (zytEntryInfo(sub, &info) != 0) std::abort();
            path.push_back(info.dwEntry);
            walk(sub, depth + 1, picks, seen, path);
            path.pop_back();
            zytCloseStorage(sub);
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
    heap.before = __sanitizer_get_current_allocated_bytes();
    heap.bound = 64 * size + (4u << 20);
    heap.peak = 0;
    mini_size = declared_mini_size(data, size);
    ZytOpenDesc desc{};
    desc.lpData = &block;
    desc.dwDataSize = static_cast<int32_t>(size + 1);
    const CompoundSummary summary = inspect_compound(std::span<const uint8_t>(data, size));
    // At most 100 findings shown, then one that counts the rest.
    const size_t shown = std::min<size_t>(summary.findings.size(), 100);
    uint64_t errors = 0, warnings = 0;
    for (size_t i = 0; i < shown; ++i) (summary.findings[i].error ? errors : warnings) += 1;
    if (summary.findings.size() > 101 || summary.errors < errors || summary.warnings < warnings ||
        (summary.findings.size() <= 100 && (summary.errors != errors || summary.warnings != warnings)))
        std::abort();
    sound = summary.signature && summary.errors == 0;
    const MemHandle file = zytOpen(nullptr, &desc, ZYT_READ);
    if (sound && file == 0) std::abort();
    if (file != 0) {
        const MemHandle root = zytOpenStorage(file, "Root Entry");
        if (sound && root == 0) std::abort();
        if (root != 0) {
            Picks picks{data, std::min<size_t>(size, 64)};
            std::unordered_set<uint32_t> seen;
            ZytEntryInfo info;
            if (zytEntryInfo(root, &info) != 0) std::abort();
            if (info.dwEntry != 0) mini_size = UINT64_MAX;
            std::vector<uint32_t> path{info.dwEntry};
            walk(root, 0, picks, seen, path);
            heap.check();
            if (zytOpenStream(root, "no such stream at all") != 0) std::abort();
            zytCloseStorage(root);
        }
        zytClose(file);
    }
    zytPtrGlobalFree(block);
    if (std::getenv("ZYT_FUZZ_HEAP") != nullptr) std::fprintf(stderr, "heap %zu of %zu bytes: %zu\n", heap.peak, size, heap.peak / (size + 1));
    return 0;
}
