// Closing storages; for the root of a file being written, the commit: the
// directory, the MiniFAT, the FAT and the DIFAT appended at the file's end,
// then the header over the placeholder sector.
#include <algorithm>
#include <array>
#include <cstring>

#include "compound_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::compound {

uint32_t difat_needed(uint32_t n) {
    return n > kHeaderDIFAT ? (n - kHeaderDIFAT + kDIFATPerSector - 1) / kDIFATPerSector : 0;
}

// T = F + F/128 + 1, and with more than 109 FAT sectors the DIFAT sectors
// the entries beyond the header need (not one more when they fill their
// last sector exactly), T grown by 1 + D/128 for them. For very large files
// T is raised until it covers the FAT that describes all sectors, its own
// and the DIFAT's included, so that the FAT never outgrows its sectors.
FatLayout fat_layout(uint32_t f, uint32_t first) {
    uint32_t t = f + f / kEntriesPerSector + 1;
    uint32_t d = 0;
    if (t > kHeaderDIFAT) {
        d = difat_needed(t);
        t += 1 + d / kEntriesPerSector;
        d = std::max(d, difat_needed(t));
    }
    for (;;) {
        const uint64_t end = uint64_t{first} + t + d;
        const uint32_t n = std::max<uint32_t>(f, static_cast<uint32_t>((end + kEntriesPerSector - 1) / kEntriesPerSector));
        if (n <= t) break;
        t = n;
        d = difat_needed(t);
    }
    return {t, d};
}

int32_t WriteToFAT(DocHeader *header, Cell cell, uint32_t index, uint32_t value) {
    if (!grow_fat(*reinterpret_cast<DocShared *>(header)->state, *header, cell, index)) return 0;
    (*cell)[index] = value;
    return 1;
}

namespace {

bool write_longs(MemHandle file, const uint32_t *values, uint32_t count) {
    return zytWriteLong(file, reinterpret_cast<const int32_t *>(values), static_cast<int32_t>(count)) ==
           static_cast<int32_t>(count);
}

// Appends sector to a chain of the commit (directory, MiniFAT) whose last
// sector is last; the first becomes *start.
bool link(DocHeader *h, Cell fat, uint32_t *start, uint32_t &last, uint32_t sector) {
    if (*start == ZYT_FREESECT) {
        *start = sector;
    } else if (!WriteToFAT(h, fat, last, sector)) {
        return false;
    }
    last = sector;
    return WriteToFAT(h, fat, sector, ZYT_ENDOFCHAIN) != 0;
}

// Links the run [first, last) of one storage's children (in directory
// order) into a balanced tree and returns its root. The nodes of the one
// level that is not full, when there is one, are red, all others black:
// no red node has a red child, and every path down meets the same number
// of black nodes.
uint32_t link_tree(DirEntry *table, const uint32_t *order, uint32_t first, uint32_t last, uint32_t depth,
                   uint32_t redDepth) {
    if (first == last) return ZYT_FREESECT;
    const uint32_t mid = first + (last - first) / 2;
    DirEntry &e = table[order[mid]];
    e.dwLeft = link_tree(table, order, first, mid, depth + 1, redDepth);
    e.dwRight = link_tree(table, order, mid + 1, last, depth + 1, redDepth);
    e.bColour = depth == redDepth ? 0 : 1;
    return order[mid];
}

// Every storage's children become one tree; the root entry is black.
bool link_trees(const ZytIO *io) {
    const DocState &st = *state_of(io);
    auto *table = static_cast<DirEntry *>(*io->lpEntries);
    SysVector<uint32_t> order;
    try {
        order.reserve(st.siblings.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const auto &sibling : st.siblings) order.push_back(sibling.second);
    table[0].bColour = 1;
    uint32_t first = 0;
    for (auto run = st.siblings.begin(); run != st.siblings.end();) {
        const uint32_t parent = run->first.parent;
        uint32_t n = 0;
        for (; run != st.siblings.end() && run->first.parent == parent; ++run) ++n;
        uint32_t redDepth = 0;  // the first level that n nodes cannot fill
        while ((uint64_t{2} << redDepth) - 1 <= n) ++redDepth;
        table[parent].dwChild = link_tree(table, order.data(), first, first + n, 0, redDepth);
        first += n;
    }
    return true;
}

// The entry as the file holds it: the name in UTF-16, the chains of
// storages and of empty streams and mini streams as the format has them.
DirEntry entry_on_disk(const DirEntry &e, const Name &name) {
    DirEntry wide = e;
    std::memset(wide.abName, 0, sizeof wide.abName);
    for (size_t c = 0; c < name.size(); ++c) {
        wide.abName[2 * c] = static_cast<uint8_t>(name[c]);
        wide.abName[2 * c + 1] = static_cast<uint8_t>(name[c] >> 8);
    }
    wide.wNameLength = static_cast<uint16_t>((name.size() + 1) * 2);
    if (wide.bType == ZYT_DOC_STORAGE) {
        wide.dwStart = wide.dwSize = 0;
    } else if (wide.dwStart == ZYT_FREESECT) {
        // No data (a root without a mini stream, an empty stream): an empty
        // chain, not a broken one.
        wide.dwStart = ZYT_ENDOFCHAIN;
    }
    return wide;
}

// The unused entry: no name, no type, no links.
DirEntry empty_entry() {
    DirEntry e{};
    e.dwLeft = e.dwRight = e.dwChild = ZYT_FREESECT;
    return e;
}

bool write_directory(const ZytIO *io) {
    const MemHandle file = io->hFile;
    DocHeader *h = io->lpHeader;
    const DocState &st = *state_of(io);
    const auto *table = static_cast<const DirEntry *>(*io->lpEntries);
    const uint32_t count = *io->lpEntryCount;
    if (st.names.size() < count) return false;
    const DirEntry unused = empty_entry();
    uint32_t last = ZYT_FREESECT;
    for (uint32_t i = 0; i < count; i += kDirPerSector) {
        const uint32_t sector = sector_here(file);
        for (uint32_t k = i; k < i + kDirPerSector; ++k) {
            const DirEntry e = k < count ? entry_on_disk(table[k], st.names[k]) : unused;
            if (zytWriteStruct(file, kEntryWriteFormat, &e, 1) != 1) return false;
        }
        if (!link(h, io->lpFAT, &h->dwDirStart, last, sector)) return false;
    }
    return true;
}

// The MiniFAT, when there is a mini stream for it to describe.
bool write_minifat(const ZytIO *io) {
    const MemHandle file = io->hFile;
    DocHeader *h = io->lpHeader;
    const auto *root = static_cast<const DirEntry *>(*io->lpEntries);
    if (root->dwSize == 0) {
        h->dwMiniFATStart = ZYT_ENDOFCHAIN;
        h->dwMiniFATSectors = 0;
        return true;
    }
    uint32_t last = ZYT_FREESECT;
    for (uint32_t m = 0; m < h->dwMiniFATSectors; ++m) {
        const uint32_t sector = sector_here(file);
        if (!write_longs(file, *io->lpMiniFAT + m * kEntriesPerSector, kEntriesPerSector) ||
            !link(h, io->lpFAT, &h->dwMiniFATStart, last, sector))
            return false;
    }
    return true;
}

int32_t commit(ZytIO *io) {
    const MemHandle file = io->hFile;
    DocHeader *h = io->lpHeader;
    DocState *st = state_of(io);
    if (file == 0 || h == nullptr || st == nullptr || io->lpFAT == nullptr || io->lpMiniFAT == nullptr ||
        io->lpEntries == nullptr || io->lpEntryCount == nullptr || *io->lpEntryCount == 0)
        return -1;
    // A file whose streams did not all reach it gets no header: no reader
    // takes it for a compound file that lists what it cannot deliver.
    if (st->failed || zytio_of(file)->nError != 0) return -1;
    if (!link_trees(io) || !write_directory(io) || !write_minifat(io)) return -1;

    const uint32_t first = sector_here(file);
    const FatLayout layout = fat_layout(h->dwFATSectors, first);
    const uint32_t t = layout.fatSectors, d = layout.difatSectors;
    io->lpDIFAT = new_table(kHeaderDIFAT + kEntriesPerSector * d, ZYT_FREESECT);
    if (io->lpDIFAT == nullptr) return -1;
    uint32_t *difat = *io->lpDIFAT;
    for (uint32_t j = 0; j < t; ++j) {
        difat[j] = first + j;
        if (!WriteToFAT(h, io->lpFAT, first + j, ZYT_FATSECT)) return -1;
    }
    for (uint32_t k = 0; k < d; ++k)
        if (!WriteToFAT(h, io->lpFAT, first + t + k, ZYT_DIFSECT)) return -1;

    const uint32_t n = h->dwFATSectors;  // fat_layout keeps n <= t
    for (uint32_t k = 0; k < n; ++k)
        if (!write_longs(file, *io->lpFAT + k * kEntriesPerSector, kEntriesPerSector)) return -1;
    static const auto kFree = [] {
        std::array<uint32_t, kEntriesPerSector> free;
        free.fill(ZYT_FREESECT);
        return free;
    }();
    for (uint32_t k = n; k < t; ++k)
        if (!write_longs(file, kFree.data(), kEntriesPerSector)) return -1;

    // The DIFAT sectors follow the FAT's, each linked to the next.
    if (d > 0) {
        h->dwDIFATStart = first + t;
        h->dwDIFATSectors = d;
    }
    for (uint32_t k = 0; k < d; ++k) {
        const uint32_t next = k + 1 < d ? first + t + k + 1 : ZYT_ENDOFCHAIN;
        if (!write_longs(file, difat + kHeaderDIFAT + kDIFATPerSector * k, kDIFATPerSector) ||
            !write_longs(file, &next, 1))
            return -1;
    }

    // The header counts every sector marked FATSECT and listed in the
    // DIFAT; the unused slots of its DIFAT array are free.
    h->dwFATSectors = t;
    if (FlushZytIO(file) == -1 || zytSeek(file, 0, ZYT_SEEK_SET) != 0 ||
        zytWriteStruct(file, kHeaderFormat, h, 1) != 1 || !write_longs(file, difat, kHeaderDIFAT) ||
        FlushZytIO(file) == -1)
        return -1;
    // A write-back that failed (a flush, or one of the data's) may leave
    // only the error flag.
    return zytio_of(file)->nError != 0 ? -1 : 0;
}

void release_root(ZytIO *io) {
    if (io->hFile != 0) {
        // The file record carries the same cells: it must not keep them.
        ZytIO *file = zytio_of(io->hFile);
        if (file != nullptr && file->lpHeader == io->lpHeader) {
            file->lpHeader = nullptr;
            file->lpFAT = file->lpMiniFAT = file->lpDIFAT = nullptr;
            file->lpEntries = nullptr;
            file->lpEntryCount = nullptr;
        }
    }
    free_root_tables(io);
}

}  // namespace
}  // namespace zyt::compound

using namespace zyt::compound;

extern "C" {

int32_t zytCloseStorage(MemHandle storage) {
    ZytIO *io = zytio_of(storage);
    if (io == nullptr) return -1;
    const int32_t result = written_file(io) && io->bRoot ? commit(io) : 0;
    free_own_window(io);
    if (io->bRoot) release_root(io);
    GlobalFree(storage);
    return result;
}

}  // extern "C"
