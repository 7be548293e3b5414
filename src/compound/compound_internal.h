// Shared pieces of the compound-document layer: limits, the state that all
// records of one file share, chain walks and table growth.
#ifndef ZYT_COMPOUND_INTERNAL_H
#define ZYT_COMPOUND_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/sys_io.h"
#include "../stream/zytio.h"
#include "zyt/compound.h"
#include "zyt/stream.h"

namespace zyt::compound {

constexpr uint32_t kSector = 512;
constexpr uint32_t kMiniSector = 64;
constexpr uint32_t kEntriesPerSector = kSector / 4;  // table entries per sector
constexpr uint32_t kDirPerSector = kSector / 128;    // directory entries per sector
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kHeaderDIFAT = 109;
constexpr uint32_t kDIFATPerSector = kEntriesPerSector - 1;
constexpr int32_t kStaging = 4096;
constexpr int32_t kBufferSize = ZYT_IOBUF_SIZE;
constexpr uint32_t kMaxName = 31;

// Stream positions are signed 32-bit, so no sector can start at or beyond
// 2^31: this many table sectors describe every sector a file can have.
constexpr uint32_t kMaxTableSectors = 32767;
constexpr uint32_t kMaxSector = kMaxTableSectors * kEntriesPerSector;

constexpr char kHeaderFormat[] = "8c16c5s10c8l";
constexpr char kEntryWriteFormat[] = "64C1S2C3L16C1L2D2L2C2C";
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

inline bool sector_ok(uint32_t s) { return s < kMaxSector; }
inline int32_t sector_offset(uint32_t s) { return static_cast<int32_t>((s + 1) * kSector); }

// A table cell holds nothing but its array's address.
using Cell = uint32_t **;

// Where a stream's sequential reads or rewrites left its chain: sector of
// chain link number `ordinal`. Lives in the DocIOStruct.
struct Cursor {
    uint32_t start;
    uint32_t unit;
    uint32_t ordinal;
    uint32_t sector;
    uint32_t valid;
};

struct DocIO {
    MemHandle hRecord;
    Cursor cursor;
};

// The writer's own bookkeeping allocates through the fault seam, as memory
// handles do, so that a failure there is seen like any other.
template <class T>
struct SysAllocator {
    using value_type = T;
    SysAllocator() = default;
    template <class U>
    SysAllocator(const SysAllocator<U> &) {}
    T *allocate(size_t n) {
        void *p = n <= SIZE_MAX / sizeof(T) ? zyt::sys::malloc(n * sizeof(T)) : nullptr;
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { std::free(p); }
    template <class U>
    bool operator==(const SysAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const SysAllocator<U> &) const { return false; }
};
template <class T>
using SysVector = std::vector<T, SysAllocator<T>>;

// A name as written: UTF-16 code units.
using Name = std::basic_string<char16_t, std::char_traits<char16_t>, SysAllocator<char16_t>>;

// A written entry's place among its siblings: its parent's entry, then
// its name in directory order (compare_names, with the upper-casing done
// once, when the key is made). Names equal in that order are one name.
struct SiblingKey {
    uint32_t parent;
    Name folded;
};
struct SiblingLess {
    bool operator()(const SiblingKey &a, const SiblingKey &b) const {
        if (a.parent != b.parent) return a.parent < b.parent;
        if (a.folded.size() != b.folded.size()) return a.folded.size() < b.folded.size();
        return a.folded < b.folded;
    }
};

// Regular chain of a stream being written.
struct Tail {
    uint32_t last = ZYT_FREESECT;
    uint32_t sectors = 0;
};

// An entry as read, its name from the 64-byte field: up to its first 0,
// at most 32 units.
struct DirSlot {
    DirEntry entry;
    std::u16string name;
};

// Directory sectors read from one block of the chain, as on disk: the
// first `entries` 128-byte records are readable, nothing past them is kept.
struct DirBlock {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t entries = 0;
    bool tried = false;
};

// The entries of one sibling tree in search (pre-order) order, and their
// ranks in that order sorted by a hash of the upper-cased name, then rank:
// the first entry of a name in search order is found by bisection.
struct Children {
    std::vector<uint32_t> order;
    std::vector<uint32_t> hashes;  // ascending
    std::vector<uint32_t> byName;  // the rank each hash is of
};

// A storage opened: its entry and the node of the storage it was opened
// from (0 for the root).
struct PathNode {
    uint32_t entry;
    uint32_t up;
};

// State of one open file, shared by every record through lpHeader (which
// points at `header`, the first member of DocShared).
struct DocState {
    // Reading.
    uint32_t fileSectors = 0;                // sectors the file holds after the header
    uint32_t fileTail = 0;                   // bytes of the last one when it is partial, else 0
    uint64_t miniHeld = 0;                   // bytes of the mini stream the file holds
    bool dirMapped = false;
    std::vector<uint32_t> dirChain;          // directory sectors in chain order
    std::vector<DirBlock> dirBlocks;         // per block of the chain, read when first needed
    std::unordered_map<uint32_t, Children> children;  // tree root -> its entries
    size_t childrenKept = 0;                 // entries in `children`
    size_t childrenListed = 0;               // entries ever listed into `children`
    std::vector<uint32_t> treeMarks;         // marks of the tree walks
    uint32_t treeMark = 0;
    std::vector<PathNode> paths;             // node 0 (made with the first): none
    std::unordered_map<uint64_t, uint32_t> pathIndex;        // (up, entry) -> node
    bool miniMapped = false;
    uint32_t miniMappedStart = ZYT_FREESECT;
    std::vector<uint32_t> miniChain;         // sectors of the mini stream
    uint32_t sectorShift = 9;                // 9: 512-byte sectors; 12: 4,096
    uint32_t fatEntries = 0;                 // entries of the FAT and MiniFAT as read
    uint32_t miniFatEntries = 0;
    uint32_t walkMark = 0;                   // marks of the chain checks
    std::vector<uint32_t> fatMarks, miniFatMarks;
    // Writing.
    bool failed = false;                     // a write, seek or allocation failed: the commit fails
    uint32_t entryCapacity = 0;
    uint32_t fatCapacity = 0;                // allocated entries (>= logical)
    uint32_t miniFatCapacity = 0;
    std::map<SiblingKey, uint32_t, SiblingLess, SysAllocator<std::pair<const SiblingKey, uint32_t>>> siblings;
    SysVector<Name> names;                   // entry -> its name
    SysVector<Tail> tails;                   // entry -> its regular chain
    uint32_t miniFirstFree = 0;              // no free mini sector below this
    SysVector<uint32_t> miniStream;          // written mini stream's sectors
};

struct DocShared {
    DocHeader header;
    DocState *state;
};

// A record of a file being written (storages and streams alike).
inline bool written_file(const ZytIO *io) { return io->lpEntries != nullptr && io->hFile != 0; }

// A read record over a FILE (opened by name or attached) owns its window;
// frees it.
inline void free_own_window(ZytIO *io) {
    if (!written_file(io) && io->fp != nullptr && io->hBuf != 0) {
        GlobalFree(io->hBuf);
        io->hBuf = 0;
    }
}

// A record copied for a storage or stream reads through a window of its
// own over a FILE; a memory stream's block is shared. false: no memory.
inline bool own_window(ZytIO *copy) {
    if (copy->dwNext != -1) empty_window(copy, kBufferSize - 1);
    if (copy->fp == nullptr) return true;
    copy->hBuf = GlobalAlloc(ZYT_GMEM_FLAGS, kBufferSize);
    return copy->hBuf != 0;
}

inline DocState *state_of(const ZytIO *io) {
    return io->lpHeader != nullptr ? reinterpret_cast<DocShared *>(io->lpHeader)->state : nullptr;
}
// Marks the file failed when ok is false; returns ok.
inline bool noted(DocState &st, bool ok) {
    if (!ok) st.failed = true;
    return ok;
}
DocHeader *new_shared_header();
void delete_shared_header(DocHeader *header);
// Frees and clears what a root record owns: the header and shared state,
// the tables and the in-memory directory.
void free_root_tables(ZytIO *io);

// A new record holding a byte copy of *from; 0 when out of memory.
MemHandle copy_record(const ZytIO *from);

// Tables: arrays of sector numbers from zytPtrGlobalAlloc behind a cell.
Cell new_table(uint32_t entries, uint32_t fill);
void free_table(Cell &cell);
inline uint32_t *table_of(Cell cell) { return cell != nullptr ? *cell : nullptr; }
inline uint32_t table_entries(uint32_t sectors) { return sectors * kEntriesPerSector; }
// Grows a written table by whole blocks of 128 FREESECT entries until it
// covers index; `sectors` is the header count to raise. false: no memory.
bool grow_table(Cell cell, uint32_t &sectors, uint32_t &capacity, uint32_t index);
// The written FAT covers index, grown when it must be. false: no memory.
bool grow_fat(DocState &st, DocHeader &h, Cell fat, uint32_t index);

// Entries of a table array of this layer; 0 for any other array.
uint32_t listed_entries(const uint32_t *array);
// Links of the chain from start, ENDOFCHAIN ending it: false when the chain
// loops, breaks off or leaves the table. entries 0: a caller's array of
// unknown length, of which only the entries the chain names are read.
bool chain_extent(const uint32_t *table, uint32_t entries, uint32_t start, uint32_t &links);

// Follows `steps` links from sector s; false when the chain leaves the
// table (entries) before that.
inline bool chain_step(const uint32_t *table, uint32_t entries, uint32_t &s, uint32_t steps) {
    for (uint32_t i = 0; i < steps; ++i) {
        if (s >= entries) return false;
        s = table[s];
    }
    return s < entries;
}

// The sector of chain link `ordinal` (unit-sized links from start), taking
// the walk up from the cursor when it lies on the way.
inline bool locate(const uint32_t *table, uint32_t entries, uint32_t start, uint32_t unit, uint32_t ordinal,
                   Cursor *cursor, uint32_t &sector) {
    if (ordinal >= entries) return false;  // longer than the table: it loops
    uint32_t s = start, from = 0;
    if (cursor != nullptr && cursor->valid && cursor->start == start && cursor->unit == unit &&
        cursor->ordinal <= ordinal) {
        s = cursor->sector;
        from = cursor->ordinal;
    }
    if (!chain_step(table, entries, s, ordinal - from)) return false;
    sector = s;
    return true;
}

inline void remember(Cursor *cursor, uint32_t start, uint32_t unit, uint32_t ordinal, uint32_t sector) {
    if (cursor != nullptr) *cursor = Cursor{start, unit, ordinal, sector, 1};
}

// The cursor of a compound stream's record; null when it has none.
inline Cursor *cursor_of(const ZytIO *io) {
    return io->hDocIO != 0 ? &static_cast<DocIO *>(GlobalLock(io->hDocIO))->cursor : nullptr;
}

// Finds the entry called name below the storage record: 0 when found (the
// record then describes the entry), nonzero otherwise.
int32_t FindDirEntry(MemHandle storage, const char *name, uint8_t type);

// Writer pieces used across files.
int32_t WriteToFAT(DocHeader *header, Cell cell, uint32_t index, uint32_t value);
int32_t file_tell(MemHandle file);
// The sector the file stream stands at (its end, between operations).
inline uint32_t sector_here(MemHandle file) { return static_cast<uint32_t>(file_tell(file) / kSector - 1); }
bool write_zeros(MemHandle file, int32_t count);

// FAT and DIFAT sizing of the commit: f FAT blocks in memory, the first FAT
// sector at `first`. T FAT sectors, D DIFAT sectors.
struct FatLayout {
    uint32_t fatSectors;
    uint32_t difatSectors;
};
FatLayout fat_layout(uint32_t f, uint32_t first);
// DIFAT sectors that n FAT sectors need.
uint32_t difat_needed(uint32_t n);

}  // namespace zyt::compound

#endif
