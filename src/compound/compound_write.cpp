// Writing stream data: the 4,096-byte staging buffer, regular sectors
// appended at the file's end, in-place rewrites, and placement in the mini
// stream at close.
//
// The ends of chains are remembered instead of walked to: each stream's
// last regular sector (DocState::tails), the mini stream's sectors
// (DocState::miniStream) and the lowest mini sector that may be free. Mini
// sectors are never freed, so the used ones are always a prefix.
//
// The file stream's window is left to do its work: seeks that stay inside
// it and a position already at the file's end cost no flush, so placing
// many small streams in the mini stream (which usually ends the file)
// touches the file only when the window fills.
#include <algorithm>
#include <cstring>
#include <new>

#include "compound_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::compound {

int32_t file_tell(MemHandle file) { return zytSeek(file, 0, ZYT_SEEK_CUR); }

int32_t file_end(MemHandle file) {
    const ZytIO *f = zytio_of(file);
    return std::max(f->dwLength, f->dwBufStart + f->iLast + 1);
}

bool write_zeros(MemHandle file, int32_t count) {
    static const uint8_t zeros[kSector] = {};
    while (count > 0) {
        const int32_t n = std::min<int32_t>(count, kSector);
        if (zytWrite(file, zeros, n) != n) return false;
        count -= n;
    }
    return true;
}

bool grow_fat(DocState &st, DocHeader &h, Cell fat, uint32_t index) {
    return index < table_entries(h.dwFATSectors) || grow_table(fat, h.dwFATSectors, st.fatCapacity, index);
}

namespace {

bool write_record(const ZytIO *io) {
    return io != nullptr && written_file(io) && io->bInStorage != 0 && io->hStaging != 0 && state_of(io) != nullptr;
}

uint8_t *staging_of(const ZytIO *io) { return *static_cast<uint8_t **>(GlobalLock(io->hStaging)); }
DirEntry &entry_of(const ZytIO *io) { return static_cast<DirEntry *>(*io->lpEntries)[io->dwEntry]; }

int32_t held_bytes(const ZytIO *io) { return std::max({io->iPos, io->iLast, 0}); }

bool grow_minifat(DocState &st, DocHeader &h, Cell minifat, uint32_t index) {
    return index < table_entries(h.dwMiniFATSectors) ||
           grow_table(minifat, h.dwMiniFATSectors, st.miniFatCapacity, index);
}

// The root entry holds the mini stream: entry 0, the first made and the
// only root, whatever the caller called it (a search for "Root Entry" would
// lose every small stream of a root called otherwise).
DirEntry *root_entry(const ZytIO *io) {
    auto *table = static_cast<DirEntry *>(*io->lpEntries);
    return *io->lpEntryCount > 0 && table[0].bType == ZYT_DOC_ROOT ? &table[0] : nullptr;
}

// Links sector (covered by the FAT) to the end of the mini stream's chain.
// Out of memory it throws before anything changes.
uint32_t extend_mini_stream(const ZytIO *io, DocState &st, uint32_t sector) {
    st.miniStream.push_back(sector);
    (*io->lpFAT)[st.miniStream[st.miniStream.size() - 2]] = sector;
    (*io->lpFAT)[sector] = ZYT_ENDOFCHAIN;
    return sector;
}

// Sector of the stream's chain that holds byte pos (already written).
bool rewrite_sector(const ZytIO *io, const DocState &st, uint32_t pos, uint32_t &sector) {
    const uint32_t ordinal = pos / kSector;
    if (io->dwEntry >= st.tails.size() || ordinal >= st.tails[io->dwEntry].sectors) return false;
    Cursor *cursor = cursor_of(io);
    if (!locate(table_of(io->lpFAT), table_entries(io->lpHeader->dwFATSectors), io->dwStart, kSector, ordinal,
                cursor, sector))
        return false;
    remember(cursor, io->dwStart, kSector, ordinal, sector);
    return true;
}

bool rewrite_in_place(const ZytIO *io, uint32_t sector, uint32_t off, const uint8_t *src, int32_t n) {
    const MemHandle file = io->hFile;
    const int32_t told = file_tell(file);
    const int32_t at = sector_offset(sector) + static_cast<int32_t>(off);
    return told >= 0 && FlushZytIO(file) != -1 && zytSeek(file, at, ZYT_SEEK_SET) == at &&
           zytWrite(file, src, n) == n && FlushZytIO(file) != -1 && zytSeek(file, told, ZYT_SEEK_SET) == told;
}

// Appends bytes (whole sectors) from src to the file's end in one write and
// links the sectors, which follow one another there, to the stream's
// chain. False, with nothing linked, when the write or the FAT's growth
// failed.
bool append_sectors(ZytIO *io, DocState &st, const uint8_t *src, int32_t bytes) {
    const MemHandle file = io->hFile;
    const uint32_t first = sector_here(file);
    const uint32_t count = static_cast<uint32_t>(bytes) / kSector;
    const uint32_t last = first + count - 1;
    if (!noted(st, grow_fat(st, *io->lpHeader, io->lpFAT, last) && zytWrite(file, src, bytes) == bytes))
        return false;
    uint32_t *fat = *io->lpFAT;
    DirEntry &e = entry_of(io);
    Tail &tail = st.tails[io->dwEntry];
    if (e.dwStart == ZYT_FREESECT) {
        e.dwStart = io->dwStart = first;
    } else {
        fat[tail.last] = first;
    }
    for (uint32_t s = first; s < last; ++s) fat[s] = s + 1;
    fat[last] = ZYT_ENDOFCHAIN;
    tail.last = last;
    tail.sectors += count;
    return true;
}

// The staging buffer after its bytes went to sectors: zero (past the held
// bytes it is zero already), and standing at the end of the stream's chain.
void empty_staging(ZytIO *io, uint8_t *staging) {
    std::memset(staging, 0, static_cast<size_t>(held_bytes(io)));
    io->iPos = io->iLast = 0;
    io->dwBufStart = static_cast<int32_t>(state_of(io)->tails[io->dwEntry].sectors * kSector);
}

}  // namespace

}  // namespace zyt::compound

using namespace zyt::compound;

extern "C" {

int32_t closeStream(MemHandle record) {
    ZytIO *io = zytio_of(record);
    if (write_record(io)) {
        uint8_t *staging = staging_of(io);
        const int32_t held = held_bytes(io);
        std::memset(staging + held, 0, static_cast<size_t>(kStaging - held));
        if (entry_of(io).dwSize >= kMiniCutoff) zytDocWriteToFAT(record);
        else zytDocWriteToMiniFAT(record);
        zytPtrGlobalFree(staging);
        GlobalFree(io->hStaging);
        io->hStaging = 0;
        io->hDocIO = 0;
    } else if (io != nullptr) {
        free_own_window(io);
    }
    return 1;
}

int32_t docWrite(MemHandle record, const void *buffer, int32_t count) {
    ZytIO *io = zytio_of(record);
    if (!write_record(io) || buffer == nullptr || count <= 0) return 0;
    DocState &st = *state_of(io);
    // Positions stay below 2^31.
    count = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(count), INT32_MAX - io->dwPos));
    const auto *src = static_cast<const uint8_t *>(buffer);
    uint8_t *staging = staging_of(io);
    int32_t total = 0;
    while (count > 0) {
        int32_t n;
        if (io->dwPos == static_cast<uint32_t>(io->dwBufStart) && count >= kStaging) {
            // Whole staging buffers' worth go straight from the caller's
            // memory, as the buffer would have sent them one by one; what
            // the buffer held there is overwritten by them.
            n = count / kStaging * kStaging;
            if (!append_sectors(io, st, src, n)) return 0;
            empty_staging(io, staging);
            io->dwPos += static_cast<uint32_t>(n);
        } else if (io->dwPos >= static_cast<uint32_t>(io->dwBufStart)) {
            io->iPos = static_cast<int32_t>(io->dwPos - static_cast<uint32_t>(io->dwBufStart));
            if (io->iPos >= io->iMax && zytDocWriteToFAT(record) != io->iMax) return 0;
            n = std::min(io->iMax - io->iPos, count);
            std::memcpy(staging + io->iPos, src, static_cast<size_t>(n));
            io->dwPos += static_cast<uint32_t>(n);
            io->iPos += n;
            if (io->iPos > io->iLast) io->iLast = io->iPos;
            if (io->iPos >= io->iMax && zytDocWriteToFAT(record) != io->iMax) return 0;
        } else {
            uint32_t sector = 0;
            const uint32_t off = io->dwPos % kSector;
            n = std::min<int32_t>(static_cast<int32_t>(kSector - off), count);
            n = std::min<int32_t>(n, io->dwBufStart - static_cast<int32_t>(io->dwPos));
            if (!noted(st, rewrite_sector(io, st, io->dwPos, sector) && rewrite_in_place(io, sector, off, src, n)))
                return total;
            io->dwPos += static_cast<uint32_t>(n);
        }
        DirEntry &e = entry_of(io);
        if (io->dwPos > e.dwSize) e.dwSize = io->dwPos;
        count -= n;
        total += n;
        src += n;
        if (io->dwPos > io->dwSize) io->dwSize = io->dwPos;
        io->bDirty = 1;
    }
    return total;
}

int32_t zytDocWriteToFAT(MemHandle record) {
    ZytIO *io = zytio_of(record);
    if (!write_record(io)) return 0;
    const int32_t held = held_bytes(io);
    // The last sector is completed with the staging buffer's zero bytes.
    const int32_t whole = (held + static_cast<int32_t>(kSector) - 1) / static_cast<int32_t>(kSector) *
                          static_cast<int32_t>(kSector);
    uint8_t *staging = staging_of(io);
    if (whole > 0 && !append_sectors(io, *state_of(io), staging, whole)) return 0;
    empty_staging(io, staging);
    return whole;
}

}  // extern "C"

namespace {

// Places the staging buffer's bytes in the mini stream: false when a write,
// a seek or the tables' growth failed. Out of memory for the map of the
// mini stream's sectors it throws.
bool place_in_mini_stream(ZytIO *io, DocState &st, int32_t &written) {
    DocHeader &h = *io->lpHeader;
    const MemHandle file = io->hFile;
    const int32_t held = held_bytes(io);
    if (held == 0) return true;  // an empty stream needs no mini stream
    DirEntry *root = root_entry(io);
    if (root == nullptr) return false;
    uint32_t i = 0, s = 0;
    if (root->dwStart == ZYT_FREESECT) {
        // The file's first small stream creates the mini stream.
        s = sector_here(file);
        if (!grow_fat(st, h, io->lpFAT, s)) return false;
        st.miniStream.assign(1, s);
        root->dwStart = s;
        (*io->lpFAT)[s] = ZYT_ENDOFCHAIN;
        if (!write_zeros(file, kSector) || zytSeek(file, sector_offset(s), ZYT_SEEK_SET) != sector_offset(s))
            return false;
    } else {
        const uint32_t *minifat = *io->lpMiniFAT;
        const uint32_t entries = table_entries(h.dwMiniFATSectors);
        i = st.miniFirstFree;
        while (i < entries && minifat[i] != ZYT_FREESECT) ++i;
        if (i >= entries && !grow_minifat(st, h, io->lpMiniFAT, i)) return false;
        st.miniFirstFree = i;
        const uint32_t link = i / (kSector / kMiniSector);
        if (link > st.miniStream.size()) return false;
        if (link == st.miniStream.size()) {
            const uint32_t fresh = sector_here(file);
            if (!grow_fat(st, h, io->lpFAT, fresh)) return false;
            extend_mini_stream(io, st, fresh);
            if (!write_zeros(file, kSector)) return false;
        }
        s = st.miniStream[link];
        const int32_t at = sector_offset(s) + static_cast<int32_t>((i % (kSector / kMiniSector)) * kMiniSector);
        if (zytSeek(file, at, ZYT_SEEK_SET) != at) return false;
    }
    uint8_t *staging = staging_of(io);
    DirEntry &e = entry_of(io);
    uint32_t last = e.dwStart != ZYT_FREESECT ? zytGetEndSect(e.dwStart, *io->lpMiniFAT) : ZYT_FREESECT;
    for (int32_t piece = 0; piece < held; piece += kMiniSector) {
        const uint32_t cur = sector_here(file);
        if (!grow_fat(st, h, io->lpFAT, cur)) return false;
        if ((*io->lpFAT)[cur] == ZYT_FREESECT) {
            // Past the last sector: the mini stream grows here.
            s = extend_mini_stream(io, st, cur);
        } else if (cur != s) {
            // Into other data: the mini stream continues at the file's end.
            const int32_t told = zytSeek(file, 0, ZYT_SEEK_END);
            if (told < 0) return false;
            const uint32_t end = static_cast<uint32_t>(told / kSector - 1);
            if (!grow_fat(st, h, io->lpFAT, end) || (*io->lpFAT)[end] != ZYT_FREESECT) return false;
            s = extend_mini_stream(io, st, end);
        }
        if (!grow_minifat(st, h, io->lpMiniFAT, i)) return false;
        if (zytWrite(file, staging + piece, kMiniSector) != static_cast<int32_t>(kMiniSector)) return false;
        uint32_t *minifat = *io->lpMiniFAT;
        if (e.dwStart == ZYT_FREESECT) {
            e.dwStart = io->dwStart = i;
        } else if (last < table_entries(h.dwMiniFATSectors)) {
            minifat[last] = i;
        }
        minifat[i] = ZYT_ENDOFCHAIN;
        last = i;
        root->dwSize += kMiniSector;
        ++i;
        st.miniFirstFree = i;
        written += kMiniSector;
    }
    std::memset(staging, 0, static_cast<size_t>(held));  // the rest is zero already
    io->iPos = 0;
    int32_t here = file_tell(file);
    if (here % static_cast<int32_t>(kSector) != 0) {
        if (!write_zeros(file, static_cast<int32_t>(kSector) - here % static_cast<int32_t>(kSector))) return false;
        here = file_tell(file);
    }
    return here == file_end(file) || zytSeek(file, 0, ZYT_SEEK_END) >= 0;
}

}  // namespace

extern "C" {

int32_t zytDocWriteToMiniFAT(MemHandle record) {
    ZytIO *io = zytio_of(record);
    if (!write_record(io)) return 0;
    DocState &st = *state_of(io);
    int32_t written = 0;
    try {
        noted(st, place_in_mini_stream(io, st, written));
    } catch (const std::bad_alloc &) {
        noted(st, false);
    }
    return written;
}

int32_t docClose(MemHandle record) {
    ZytIO *io = zytio_of(record);
    if (io == nullptr) return -1;
    const int32_t result = io->bInStorage != 0 ? closeStream(record) : -1;
    GlobalFree(record);
    return result;
}

}  // extern "C"
