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

bool write_directory(const ZytIO *io) {
    const MemHandle file = io->hFile;
    DocHeader *h = io->lpHeader;
    const auto *table = static_cast<const DirEntry *>(*io->lpEntries);
    const uint32_t count = *io->lpEntryCount;
    uint32_t last = ZYT_FREESECT;
    for (uint32_t i = 0; i < count; i += kDirPerSector) {
        const uint32_t sector = sector_here(file);
        uint32_t written = 0;
        for (uint32_t k = i; k < count && k < i + kDirPerSector; ++k, ++written) {
            DirEntry wide = table[k];
            const std::string_view name = entry_name(table[k]);
            const size_t chars = std::min<size_t>(name.size(), kMaxName);
            std::memset(wide.abName, 0, sizeof wide.abName);
            for (size_t c = 0; c < chars; ++c) wide.abName[2 * c] = static_cast<uint8_t>(name[c]);
            wide.wNameLength = static_cast<uint16_t>((chars + 1) * 2);
            // Readers take a FREESECT start as a broken chain; an empty
            // stream's chain is empty.
            if (wide.bType == ZYT_DOC_STREAM && wide.dwSize == 0 && wide.dwStart == ZYT_FREESECT)
                wide.dwStart = ZYT_ENDOFCHAIN;
            if (zytWriteStruct(file, kEntryWriteFormat, &wide, 1) != 1) return false;
        }
        if (written < kDirPerSector && !write_zeros(file, static_cast<int32_t>((kDirPerSector - written) * 128)))
            return false;
        if (!link(h, io->lpFAT, &h->dwDirStart, last, sector)) return false;
    }
    return true;
}

bool write_minifat(const ZytIO *io) {
    const MemHandle file = io->hFile;
    DocHeader *h = io->lpHeader;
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
    if (file == 0 || h == nullptr || io->lpFAT == nullptr || io->lpMiniFAT == nullptr || io->lpEntries == nullptr ||
        io->lpEntryCount == nullptr)
        return -1;
    if (!write_directory(io) || !write_minifat(io)) return -1;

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
        const uint32_t next = k + 1 < d ? first + t + k + 1 : ZYT_FREESECT;
        if (!write_longs(file, difat + kHeaderDIFAT + kDIFATPerSector * k, kDIFATPerSector) ||
            !write_longs(file, &next, 1))
            return -1;
    }

    // Readers take the number of DIFAT sectors from the header's FAT count;
    // when the grown table's count would disagree with the DIFAT written for
    // T, the header counts all T sectors (the extra ones are all free).
    if (difat_needed(h->dwFATSectors) != d) h->dwFATSectors = t;
    FlushZytIO(file);
    if (zytSeek(file, 0, ZYT_SEEK_SET) != 0 || zytWriteStruct(file, kHeaderFormat, h, 1) != 1 ||
        !write_longs(file, difat, std::min(kHeaderDIFAT, t)))
        return -1;
    // A write-back that failed (this flush, or one of the data's) leaves
    // only the error flag: the seek and the writes into the window go on.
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
