// Opening storages of a compound file: header check, the DIFAT, FAT and
// MiniFAT, and the directory search.
//
// The directory is read once per file: its chain is mapped on the first
// search, each entry is read the first time a search reaches it, and the
// children of a storage are indexed by name on the first search there. The
// answer is the one a pre-order walk of the sibling tree gives (the first
// entry visited whose name matches), but found in constant time.
#include <algorithm>
#include <cstring>

#include "compound_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::compound {
namespace {

bool seek_to(MemHandle h, int32_t offset) { return zytSeek(h, offset, ZYT_SEEK_SET) == offset; }

Cell GetDIFList(MemHandle stream, const DocHeader &header) {
    const uint32_t count = header.dwFATSectors;
    if (count > kMaxTableSectors) return nullptr;
    Cell cell = new_table(count, 0);
    if (cell == nullptr) return nullptr;
    uint32_t *difat = *cell;
    const uint32_t inHeader = std::min(count, kHeaderDIFAT);
    uint32_t counted = 0;
    if (inHeader > 0 && zytReadLong(stream, reinterpret_cast<int32_t *>(difat), static_cast<int32_t>(inHeader)) ==
                            static_cast<int32_t>(inHeader))
        counted = inHeader;
    uint32_t s = header.dwDIFATStart;
    // Each DIFAT sector adds at least one entry, so this ends after at most
    // count / 127 + 1 sectors whatever the header claims.
    for (uint32_t d = 0; d < header.dwDIFATSectors && counted < count; ++d) {
        const uint32_t want = std::min(count - counted, kDIFATPerSector);
        if (!sector_ok(s) || !seek_to(stream, sector_offset(s)) ||
            zytReadLong(stream, reinterpret_cast<int32_t *>(difat + counted), static_cast<int32_t>(want)) !=
                static_cast<int32_t>(want)) {
            free_table(cell);
            return nullptr;
        }
        counted += want;
        int32_t next = 0;
        if (zytReadLong(stream, &next, 1) != 1) break;
        s = static_cast<uint32_t>(next);
    }
    return cell;
}

Cell GetFATList(MemHandle stream, Cell difat, uint32_t count) {
    if (count > kMaxTableSectors) return nullptr;
    Cell cell = new_table(table_entries(count), 0);
    if (cell == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = (*difat)[i];
        if (!sector_ok(s) || !seek_to(stream, sector_offset(s)) ||
            zytReadLong(stream, reinterpret_cast<int32_t *>(*cell + i * kEntriesPerSector), kEntriesPerSector) !=
                static_cast<int32_t>(kEntriesPerSector)) {
            free_table(cell);
            return nullptr;
        }
    }
    return cell;
}

Cell GetMiniFATList(MemHandle stream, Cell fat, uint32_t fatEntries, uint32_t first, uint32_t count) {
    if (count == 0 || count > kMaxTableSectors) return nullptr;
    Cell cell = new_table(table_entries(count), 0);
    if (cell == nullptr) return nullptr;
    uint32_t s = first;
    for (uint32_t k = 0; k < count; ++k) {
        if (!sector_ok(s) || !seek_to(stream, sector_offset(s)) ||
            zytReadLong(stream, reinterpret_cast<int32_t *>(*cell + k * kEntriesPerSector), kEntriesPerSector) !=
                static_cast<int32_t>(kEntriesPerSector) ||
            (k + 1 < count && s >= fatEntries)) {
            free_table(cell);
            return nullptr;
        }
        if (k + 1 < count) s = (*fat)[s];
    }
    return cell;
}

// The directory chain, walked once. It stops where the FAT cannot be
// followed further or where it would come back to a sector already seen.
void map_directory(DocState &st, const ZytIO &io) {
    st.dirMapped = true;
    const uint32_t entries = table_entries(io.lpHeader->dwFATSectors);
    const uint32_t *fat = table_of(io.lpFAT);
    std::vector<bool> seen(entries);
    uint32_t s = io.lpHeader->dwDirStart;
    while (sector_ok(s) && !(s < entries && seen[s])) {
        st.dirChain.push_back(s);
        if (s >= entries) break;
        seen[s] = true;
        s = fat[s];
    }
}

// Entry i as read through handle, or null when it cannot be read or its
// name length is out of range (such an entry and its subtree are skipped).
const DirEntry *entry_at(DocState &st, MemHandle handle, uint32_t i) {
    if (i == ZYT_FREESECT || i / kDirPerSector >= st.dirChain.size()) return nullptr;
    auto [slot, fresh] = st.dirCache.try_emplace(i);
    DirSlot &d = slot->second;
    if (!fresh) return d.ok ? &d.entry : nullptr;
    const int32_t offset =
        sector_offset(st.dirChain[i / kDirPerSector]) + static_cast<int32_t>((i % kDirPerSector) * 128);
    DirEntry &e = d.entry;
    std::memset(&e, 0, sizeof e);
    if (!seek_to(handle, offset) || zytReadStruct(handle, kEntryReadFormat, &e, 1) != 1 || e.wNameLength > 64)
        return nullptr;
    for (uint32_t p = 0; p < e.wNameLength; p += 2) e.abName[p / 2] = e.abName[p];
    d.ok = true;
    return &e;
}

// Pre-order walk of the sibling tree from start: the node, its left
// subtree, its right subtree. Each entry is visited once, so a looping or
// degenerate tree of any shape ends, and the explicit stack stays within
// twice the number of entries. visit returns true to stop; the result is
// the entry it stopped at, or FREESECT.
template <class Visit>
uint32_t walk(DocState &st, MemHandle handle, uint32_t start, Visit visit) {
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> pending{start};
    while (!pending.empty()) {
        const uint32_t i = pending.back();
        pending.pop_back();
        if (i == ZYT_FREESECT || !seen.insert(i).second) continue;
        const DirEntry *e = entry_at(st, handle, i);
        if (e == nullptr) continue;
        if (visit(i, *e)) return i;
        const uint32_t left = e->dwLeft, right = e->dwRight;
        pending.push_back(right);
        pending.push_back(left);
    }
    return ZYT_FREESECT;
}

const Children &children_of(DocState &st, MemHandle handle, uint32_t start) {
    if (!st.dirMapped) map_directory(st, *zytio_of(handle));
    auto [slot, fresh] = st.children.try_emplace(start);
    if (fresh) {
        try {
            walk(st, handle, start, [&kids = slot->second](uint32_t i, const DirEntry &e) {
                kids.order.push_back(i);
                kids.byName.try_emplace(fold_name(entry_name(e)), i);
                return false;
            });
        } catch (...) {
            st.children.erase(slot);
            throw;
        }
    }
    return slot->second;
}

uint32_t search(DocState &st, MemHandle handle, uint32_t start, const char *name, uint8_t type) {
    if (!st.dirMapped) map_directory(st, *zytio_of(handle));
    const std::string key = fold_name(name != nullptr ? name : "");
    if (type == ZYT_DOC_ROOT)
        return walk(st, handle, start, [&](uint32_t, const DirEntry &e) {
            return e.bType == ZYT_DOC_ROOT || fold_name(entry_name(e)) == key;
        });
    const Children &kids = children_of(st, handle, start);
    const auto hit = kids.byName.find(key);
    return hit != kids.byName.end() ? hit->second : ZYT_FREESECT;
}

}  // namespace

int32_t FindDirEntry(MemHandle storage, const char *name, uint8_t type) {
    ZytIO *io = zytio_of(storage);
    DocState *st = io != nullptr ? state_of(io) : nullptr;
    if (st == nullptr) return 1;
    io->bDocMode = 0;
    int32_t result = 1;
    try {
        const uint32_t found = search(*st, storage, io->dwChild, name, type);
        if (found != ZYT_FREESECT) {
            const DirEntry &e = st->dirCache.at(found).entry;
            if (io->bRoot) {
                io->dwMiniStart = e.dwStart;
                io->dwMiniSize = e.dwSize;
            }
            io->dwChild = e.dwChild;
            io->dwStart = e.dwStart;
            io->dwSize = e.dwSize;
            result = 0;
        }
    } catch (const std::exception &) {
        result = 1;
    }
    io->bDocMode = 1;
    return result;
}

}  // namespace zyt::compound

using namespace zyt::compound;

namespace {

void free_record(ZytIO *copy, MemHandle handle) {
    if (copy->bRoot) free_root_tables(copy);
    free_own_window(copy);
    GlobalFree(handle);
}

MemHandle open_storage(MemHandle parent, ZytIO *p, const char *name) {
    DocHeader h{};
    zytSeek(parent, 0, ZYT_SEEK_SET);
    zytReadStruct(parent, kHeaderFormat, &h, 1);
    if (std::memcmp(h.abSignature, kSignature, sizeof kSignature) != 0 || p->bInStorage != 0 ||
        h.wByteOrder != 0xFFFE || h.wSectorShift != 9 || h.wMiniSectorShift != 6 || h.dwMiniCutoff != kMiniCutoff)
        return 0;
    const MemHandle handle = copy_record(p);
    if (handle == 0) return 0;
    ZytIO *copy = zytio_of(handle);
    copy->bRoot = 0;
    if (!own_window(copy)) {
        GlobalFree(handle);
        return 0;
    }
    copy->bDocMode = 1;
    copy->bInStorage = 0;
    uint8_t type = ZYT_DOC_STORAGE;
    if (p->lpFAT == nullptr) {
        type = ZYT_DOC_ROOT;
        copy->bRoot = 1;
        copy->lpFAT = copy->lpMiniFAT = copy->lpDIFAT = nullptr;
        copy->lpEntries = nullptr;
        copy->lpEntryCount = nullptr;
        copy->lpHeader = new_shared_header();
        if (copy->lpHeader == nullptr) {
            copy->bRoot = 0;
            free_record(copy, handle);
            return 0;
        }
        *copy->lpHeader = h;
        Cell difat = GetDIFList(parent, h);
        if (difat != nullptr) copy->lpFAT = GetFATList(parent, difat, h.dwFATSectors);
        if (copy->lpFAT != nullptr)
            copy->lpMiniFAT = GetMiniFATList(parent, copy->lpFAT, table_entries(h.dwFATSectors), h.dwMiniFATStart,
                                             h.dwMiniFATSectors);
        free_table(difat);
        if (copy->lpMiniFAT == nullptr) {
            free_record(copy, handle);
            return 0;
        }
    }
    if (FindDirEntry(handle, name, type) != 0) {
        free_record(copy, handle);
        return 0;
    }
    return handle;
}

}  // namespace

extern "C" {

int32_t zytStorageChild(MemHandle storage, uint32_t n, DirEntry *entry) {
    ZytIO *io = zytio_of(storage);
    DocState *st = io != nullptr ? state_of(io) : nullptr;
    if (st == nullptr || io->bDocMode == 0 || io->bInStorage != 0 || io->lpFAT == nullptr) return -1;
    io->bDocMode = 0;
    int32_t result = -1;
    try {
        const Children &kids = children_of(*st, storage, io->dwChild);
        if (n < kids.order.size() && kids.order[n] <= INT32_MAX) {
            result = static_cast<int32_t>(kids.order[n]);
            if (entry != nullptr) *entry = st->dirCache.at(kids.order[n]).entry;
        }
    } catch (const std::exception &) {
        result = -1;
    }
    io->bDocMode = 1;
    return result;
}

MemHandle zytOpenStorage(MemHandle parent, const char *name) {
    ZytIO *p = zytio_of(parent);
    // A file being written (its stream or a storage of it) is not read: its
    // storages share the file's window, and reading would move the file.
    if (p == nullptr || p->lpEntries != nullptr) return 0;
    const int32_t saved = p->bDocMode;
    p->bDocMode = 0;
    const MemHandle handle = open_storage(parent, p, name);
    p->bDocMode = saved;
    return handle;
}

}  // extern "C"
