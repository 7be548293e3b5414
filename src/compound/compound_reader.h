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

// Reads n bytes at a file offset through a record whose document mode is
// off: straight into dest with one positioned read when the record's file
// was opened read-only by name, otherwise through the record's window.
// Bytes delivered.
int32_t read_bytes(MemHandle record, int32_t offset, void *dest, int32_t n);

// The regular sectors of the mini stream that starts at start, mapped once.
const std::vector<uint32_t> &mini_chain(DocState &st, const uint32_t *fat, uint32_t start);

// The bytes a record opened on its entry reads: the entry's size, cut to
// what the entry's chain holds.
uint32_t readable_size(const ZytIO &io);

// The name as the directory compares it: each unit upper-cased.
std::u16string name_key(std::u16string_view name);
// Each byte one code unit.
std::u16string widen(const char *name);

// Finds the child called name of the storage record (the root entry for
// ZYT_DOC_ROOT): 0 when found, the record then describing that entry.
int32_t find_entry(MemHandle storage, std::u16string_view name, uint8_t type);

// The n-th child of a storage in search order: its entry number, or -1.
int32_t child_at(MemHandle storage, uint32_t n, const DirSlot **slot);
// The entry as read, or null.
const DirSlot *slot_at(const DocState &st, uint32_t index);

// Storages and streams opened by name, given as UTF-16.
MemHandle open_storage(MemHandle parent, std::u16string_view name);
MemHandle open_stream(MemHandle storage, std::u16string_view name);

}  // namespace zyt::compound

#endif
