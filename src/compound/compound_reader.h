// Pieces of the reading side shared by its files: the geometry of a file
// being read, reads at file offsets, chain checks and the directory.
#ifndef ZYT_COMPOUND_READER_H
#define ZYT_COMPOUND_READER_H

#include <string>
#include <string_view>

#include "compound_internal.h"

namespace zyt::compound {

inline uint32_t sector_bytes(const DocState &st) { return 1u << st.sectorShift; }

// File offset of byte `within` of sector s; false when it would lie at or
// past 2^31, where no stream position reaches.
inline bool file_offset(const DocState &st, uint32_t s, uint32_t within, int32_t &offset) {
    const uint64_t at = ((uint64_t{s} + 1) << st.sectorShift) + within;
    if (at > INT32_MAX) return false;
    offset = static_cast<int32_t>(at);
    return true;
}

// How many links from sector s, at most `most`, go each to the next sector
// of the file (table[s + i] == s + i + 1): blocks of eight at a time.
inline uint32_t neighbour_run(const uint32_t *table, uint32_t s, uint32_t most) {
    uint32_t k = 0;
    while (most - k >= 8) {
        uint32_t differ = 0;
        for (uint32_t j = 0; j < 8; ++j) differ |= table[s + k + j] ^ (s + k + j + 1);
        if (differ != 0) break;
        k += 8;
    }
    while (k < most && table[s + k] == s + k + 1) ++k;
    return k;
}

// A record over a file opened read-only by name: read_bytes reads it with
// positioned reads on the descriptor, never through the record's window.
bool reads_directly(const ZytIO *io);
// Reads n bytes at a file offset through a record whose document mode is
// off: straight into dest with one positioned read when the record's file
// was opened read-only by name, otherwise through the record's window.
// Bytes delivered.
int32_t read_bytes(MemHandle record, int32_t offset, void *dest, int32_t n);

// The regular sectors of the mini stream that starts at start, mapped once.
const std::vector<uint32_t> &mini_chain(DocState &st, const uint32_t *fat, uint32_t start);

// The bytes a record opened on its entry reads: the entry's size, cut to
// what the entry's chain holds within the file (a small stream's within
// the mini stream the root entry declares).
uint32_t readable_size(const ZytIO &io);

// The name as the directory compares it: each unit upper-cased.
std::u16string name_key(std::u16string_view name);
// Each byte one code unit.
std::u16string widen(const char *name);

// Finds the child called name of the storage record (the root entry for
// ZYT_DOC_ROOT), never an entry on the storage's own path: 0 when found,
// the record then describing that entry (a storage's record also its
// path).
int32_t find_entry(MemHandle storage, std::u16string_view name, uint8_t type);

// The n-th child of a storage in search order, the entries on the
// storage's own path left out: its entry number, with *slot filled when
// slot is not null, or -1.
int32_t child_at(MemHandle storage, uint32_t n, DirSlot *slot);
// An entry a search has read; false when it was not read.
bool slot_at(DocState &st, uint32_t index, DirSlot &slot);

// Storages and streams opened by name, given as UTF-16.
MemHandle open_storage(MemHandle parent, std::u16string_view name);
MemHandle open_stream(MemHandle storage, std::u16string_view name);

}  // namespace zyt::compound

#endif
