// Opening storages of a compound file: header check, the DIFAT, FAT and
// MiniFAT, and the directory search.
//
// The directory is read once per file: its chain is mapped on the first
// search, each entry is read the first time a search reaches it, and the
// children of a storage are indexed by name on the first search there. The
// answer is the one a pre-order walk of the sibling tree gives (the first
// entry visited whose name matches), but found in constant time.
//
// Every count the header gives is held against the sectors the file has,
// and every chain is walked once with marks, so a loop or a lie ends the
// walk where it starts: the open is refused, or the stream reads short.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "../stream/stream_internal.h"
#include "compound_reader.h"
#include "compound_utf.h"
#include "platform/sys_io.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::compound {

namespace {

uint32_t get_le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Table entries from little-endian bytes read in place.
void to_host(uint32_t *table, uint32_t count) {
    if constexpr (std::endian::native == std::endian::little) return;
    auto *bytes = reinterpret_cast<uint8_t *>(table);
    for (uint32_t i = 0; i < count; ++i) table[i] = get_le32(bytes + 4 * i);
}

// Sectors after the header sector that the file holds, a partial last one
// included; the most that file offsets allow when the length is unknown.
uint32_t file_sectors(MemHandle stream, uint32_t shift) {
    const uint32_t most = static_cast<uint32_t>((uint64_t{INT32_MAX} >> shift) - 1);
    const int32_t length = zytSeek(stream, 0, ZYT_SEEK_END);
    if (length < 0) return most;
    const uint64_t size = uint64_t{1} << shift;
    if (static_cast<uint64_t>(length) <= size) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(most, (length - size + size - 1) >> shift));
}

// Marks for one walk over a table of `entries`: a fresh mark value per
// walk, so no walk clears what the one before it left.
uint32_t next_mark(DocState &st, std::vector<uint32_t> &marks, uint32_t entries) {
    if (marks.size() != entries) marks.assign(entries, 0);
    if (++st.walkMark == 0) {
        std::fill(marks.begin(), marks.end(), 0);
        st.walkMark = 1;
    }
    return st.walkMark;
}

// Walks the chain from start for at most `wanted` links, each below
// `limit` and inside the table, handing each sector to visit; stops before
// a sector already passed. Runs of neighbouring sectors are checked by
// index, and links that keep rising cannot come back, so the marks are
// set only from the first link that falls (most chains never do). Links
// walked.
template <class Visit>
uint32_t walk_chain(DocState &st, std::vector<uint32_t> &marks, const uint32_t *table, uint32_t entries,
                    uint32_t limit, uint32_t start, uint32_t wanted, Visit visit) {
    if (table == nullptr) return 0;
    limit = std::min(limit, entries);
    uint32_t links = 0, mark = 0;
    uint32_t s = start;
    while (links < wanted && s < limit) {
        if (mark != 0) {
            if (marks[s] == mark) break;
            marks[s] = mark;
        }
        visit(s);
        ++links;
        // Neighbours: no link of the run can come back to the run.
        if (mark == 0 && links < wanted && s + 1 < limit) {
            const uint32_t run = neighbour_run(table, s, std::min(wanted - links, limit - s - 1));
            for (uint32_t k = 0; k < run; ++k) visit(++s);
            links += run;
        }
        if (links == wanted) break;
        const uint32_t next = table[s];
        if (mark == 0 && next <= s && next < limit) {
            mark = next_mark(st, marks, entries);
            for (uint32_t r = start, k = 0; k < links; ++k, r = table[r]) marks[r] = mark;
        }
        s = next;
    }
    return links;
}

// Reads count sectors named by list[0..count) into table, each holding
// per entries; runs of neighbouring sectors in one read.
bool read_sectors(MemHandle stream, const DocState &st, const uint32_t *list, uint32_t count, uint32_t limit,
                  uint32_t *table) {
    const uint32_t bytes = sector_bytes(st);
    for (uint32_t i = 0; i < count;) {
        uint32_t n = 1;
        while (i + n < count && list[i + n] == list[i] + n && n < (1u << 20) / bytes) ++n;
        int32_t offset = 0;
        if (list[i] >= limit || list[i] + n > limit || !file_offset(st, list[i], 0, offset)) return false;
        const auto want = static_cast<int32_t>(n * bytes);
        if (read_bytes(stream, offset, table + uint64_t{i} * (bytes / 4), want) != want) return false;
        i += n;
    }
    return true;
}

// The FAT sectors the header and the DIFAT chain list: count of them, or
// none when the chain is shorter, loops or leaves the file.
bool read_difat(MemHandle stream, DocState &st, const DocHeader &h, uint32_t limit, std::vector<uint32_t> &difat) {
    const uint32_t count = h.dwFATSectors;
    const uint32_t perSector = sector_bytes(st) / 4 - 1;
    difat.assign(count, 0);
    uint8_t head[kHeaderDIFAT * 4];
    const uint32_t inHeader = std::min(count, kHeaderDIFAT);
    if (read_bytes(stream, 76, head, sizeof head) != static_cast<int32_t>(sizeof head)) return false;
    for (uint32_t i = 0; i < inHeader; ++i) difat[i] = get_le32(head + 4 * i);
    uint32_t counted = inHeader;
    std::vector<bool> seen;
    std::vector<uint32_t> sector(perSector + 1);
    uint32_t s = h.dwDIFATStart;
    for (uint32_t d = 0; d < h.dwDIFATSectors && counted < count; ++d) {
        int32_t offset = 0;
        if (s >= limit || !file_offset(st, s, 0, offset)) return false;
        if (seen.empty()) seen.resize(limit);
        if (seen[s]) return false;
        seen[s] = true;
        const auto want = static_cast<int32_t>(sector_bytes(st));
        if (read_bytes(stream, offset, sector.data(), want) != want) return false;
        to_host(sector.data(), perSector + 1);
        const uint32_t take = std::min(count - counted, perSector);
        std::copy_n(sector.begin(), take, difat.begin() + counted);
        counted += take;
        s = sector[perSector];
    }
    return counted == count;
}

Cell load_fat(MemHandle stream, DocState &st, const DocHeader &h, uint32_t limit) {
    if (h.dwFATSectors == 0 || h.dwFATSectors > limit) return nullptr;
    std::vector<uint32_t> difat;
    if (!read_difat(stream, st, h, limit, difat)) return nullptr;
    const uint32_t entries = h.dwFATSectors * (sector_bytes(st) / 4);
    Cell cell = new_table(entries, 0);
    if (cell == nullptr) return nullptr;
    if (!read_sectors(stream, st, difat.data(), h.dwFATSectors, limit, *cell)) {
        free_table(cell);
        return nullptr;
    }
    to_host(*cell, entries);
    st.fatEntries = entries;
    return cell;
}

// No MiniFAT at all (no count, no first sector) is a file without small
// streams; a count with a chain that cannot hold it is damage.
Cell load_minifat(MemHandle stream, DocState &st, const DocHeader &h, const uint32_t *fat, uint32_t limit) {
    const uint32_t count = h.dwMiniFATSectors;
    if (count == 0)
        return h.dwMiniFATStart == ZYT_ENDOFCHAIN || h.dwMiniFATStart == ZYT_FREESECT ? new_table(0, 0) : nullptr;
    if (count > limit) return nullptr;
    std::vector<uint32_t> chain;
    chain.reserve(count);
    walk_chain(st, st.fatMarks, fat, st.fatEntries, limit, h.dwMiniFATStart, count,
               [&](uint32_t s) { chain.push_back(s); });
    if (chain.size() < count) return nullptr;
    const uint32_t entries = count * (sector_bytes(st) / 4);
    Cell cell = new_table(entries, 0);
    if (cell == nullptr) return nullptr;
    if (!read_sectors(stream, st, chain.data(), count, limit, *cell)) {
        free_table(cell);
        return nullptr;
    }
    to_host(*cell, entries);
    st.miniFatEntries = entries;
    return cell;
}

// The directory chain, walked once. It stops where the FAT cannot be
// followed further or where it would come back to a sector already seen.
void map_directory(DocState &st, const ZytIO &io) {
    st.dirMapped = true;
    walk_chain(st, st.fatMarks, table_of(io.lpFAT), st.fatEntries, st.fatEntries, io.lpHeader->dwDirStart, UINT32_MAX,
               [&](uint32_t s) { st.dirChain.push_back(s); });
}

// A 128-byte directory entry as the structure reader would leave it: the
// numbers in host order, the two times as host-order 8-byte values.
void parse_entry(const uint8_t *raw, DirEntry &e) {
    std::memcpy(e.abName, raw, 64);
    e.wNameLength = static_cast<uint16_t>(raw[64] | raw[65] << 8);
    e.bType = raw[66];
    e.bColour = raw[67];
    e.dwLeft = get_le32(raw + 68);
    e.dwRight = get_le32(raw + 72);
    e.dwChild = get_le32(raw + 76);
    std::memcpy(e.abClassId, raw + 80, 16);
    e.dwState = get_le32(raw + 96);
    const uint64_t created = get_le32(raw + 100) | uint64_t{get_le32(raw + 104)} << 32;
    const uint64_t modified = get_le32(raw + 108) | uint64_t{get_le32(raw + 112)} << 32;
    std::memcpy(e.abCreated, &created, 8);
    std::memcpy(e.abModified, &modified, 8);
    e.dwStart = get_le32(raw + 116);
    e.dwSize = get_le32(raw + 120);
    e.abSizeHigh[0] = raw[124];
    e.abSizeHigh[1] = raw[125];
}

// The name as the 64-byte field holds it, whatever the length field says;
// the 8-bit form (units above 0xFF as '?') replaces the field.
void take_name(DirSlot &d) {
    DirEntry &e = d.entry;
    d.name.clear();
    for (uint32_t k = 0; k < 32; ++k) {
        const auto unit = static_cast<char16_t>(e.abName[2 * k] | e.abName[2 * k + 1] << 8);
        if (unit == 0) break;
        d.name.push_back(unit);
    }
    std::memset(e.abName, 0, sizeof e.abName);
    for (size_t k = 0; k < d.name.size(); ++k)
        e.abName[k] = static_cast<uint8_t>(d.name[k] <= 0xFF ? d.name[k] : u'?');
}

// Reads the directory sector holding entry i, with the sectors that follow
// it in the file (up to 64 KiB), and keeps every entry of them not yet
// kept; an entry that cannot be read is kept as unreadable.
void load_entries(DocState &st, MemHandle handle, uint32_t i) {
    const uint32_t bytes = sector_bytes(st), perSector = bytes / 128;
    const size_t first = i / perSector;
    size_t count = 1;
    while (first + count < st.dirChain.size() && count * bytes < 65536 &&
           st.dirChain[first + count] == st.dirChain[first] + count)
        ++count;
    std::vector<uint8_t> raw(count * bytes);
    int32_t offset = 0, got = 0;
    if (file_offset(st, st.dirChain[first], 0, offset) && int64_t{offset} + raw.size() <= INT32_MAX)
        got = read_bytes(handle, offset, raw.data(), static_cast<int32_t>(raw.size()));
    for (size_t k = 0; k < count * perSector; ++k) {
        const auto index = static_cast<uint32_t>(first * perSector + k);
        auto [slot, fresh] = st.dirCache.try_emplace(index);
        if (!fresh) continue;
        DirSlot &d = slot->second;
        DirEntry &e = d.entry;
        std::memset(&e, 0, sizeof e);
        // Bytes 126 and 127 are not used.
        if (static_cast<int64_t>(k) * 128 + 126 > got) continue;
        parse_entry(raw.data() + k * 128, e);
        take_name(d);
        // Version 4 keeps 64-bit sizes; one past 32 bits is more than any
        // stream position reaches, and the chain then bounds it.
        if (st.sectorShift == 12 && (e.abSizeHigh[0] | e.abSizeHigh[1]) != 0) e.dwSize = UINT32_MAX;
        d.ok = true;
    }
}

// Entry i as read through handle, or null when it cannot be read (such an
// entry and its subtree are skipped).
const DirSlot *entry_at(DocState &st, MemHandle handle, uint32_t i) {
    if (i == ZYT_FREESECT || i / (sector_bytes(st) / 128) >= st.dirChain.size()) return nullptr;
    auto slot = st.dirCache.find(i);
    if (slot == st.dirCache.end()) {
        load_entries(st, handle, i);
        slot = st.dirCache.find(i);
    }
    return slot != st.dirCache.end() && slot->second.ok ? &slot->second : nullptr;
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
        const DirSlot *d = entry_at(st, handle, i);
        if (d == nullptr) continue;
        if (visit(i, *d)) return i;
        const uint32_t left = d->entry.dwLeft, right = d->entry.dwRight;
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
            walk(st, handle, start, [&kids = slot->second](uint32_t i, const DirSlot &d) {
                kids.order.push_back(i);
                kids.byName.try_emplace(name_key(d.name), i);
                return false;
            });
        } catch (...) {
            st.children.erase(slot);
            throw;
        }
    }
    return slot->second;
}

uint32_t search(DocState &st, MemHandle handle, uint32_t start, std::u16string_view name, uint8_t type) {
    if (!st.dirMapped) map_directory(st, *zytio_of(handle));
    const std::u16string key = name_key(name);
    if (type == ZYT_DOC_ROOT)
        return walk(st, handle, start, [&](uint32_t, const DirSlot &d) {
            return d.entry.bType == ZYT_DOC_ROOT || name_key(d.name) == key;
        });
    const Children &kids = children_of(st, handle, start);
    const auto hit = kids.byName.find(key);
    return hit != kids.byName.end() ? hit->second : ZYT_FREESECT;
}

bool header_ok(const DocHeader &h) {
    return std::memcmp(h.abSignature, kSignature, sizeof kSignature) == 0 && h.wByteOrder == 0xFFFE &&
           (h.wSectorShift == 9 || h.wSectorShift == 12) && h.wMiniSectorShift == 6 && h.dwMiniCutoff == kMiniCutoff;
}

void free_record(ZytIO *copy, MemHandle handle) {
    if (copy->bRoot) free_root_tables(copy);
    free_own_window(copy);
    GlobalFree(handle);
}

// Header copy and tables of a root record being opened; false when the
// file's header or tables are damaged.
bool load_root(MemHandle parent, ZytIO *copy, const DocHeader &h) {
    copy->lpHeader = new_shared_header();
    if (copy->lpHeader == nullptr) return false;
    *copy->lpHeader = h;
    DocState &st = *state_of(copy);
    st.sectorShift = h.wSectorShift;
    const uint32_t limit = file_sectors(parent, st.sectorShift);
    copy->lpFAT = load_fat(parent, st, h, limit);
    if (copy->lpFAT == nullptr) return false;
    copy->lpMiniFAT = load_minifat(parent, st, h, *copy->lpFAT, limit);
    return copy->lpMiniFAT != nullptr;
}

MemHandle open_in(MemHandle parent, ZytIO *p, std::u16string_view name) {
    DocHeader h{};
    zytSeek(parent, 0, ZYT_SEEK_SET);
    zytReadStruct(parent, kHeaderFormat, &h, 1);
    if (!header_ok(h) || p->bInStorage != 0) return 0;
    // A document-mode seek would grow a writable block under the records
    // that share its address.
    if (p->dwNext == -1 && stream::is_writable_mode(p->dwMode)) return 0;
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
        copy->lpHeader = nullptr;
        if (!load_root(parent, copy, h)) {
            free_record(copy, handle);
            return 0;
        }
    }
    if (find_entry(handle, name, type) != 0) {
        free_record(copy, handle);
        return 0;
    }
    return handle;
}

}  // namespace

bool reads_directly(const ZytIO *io) {
    return io->fp != nullptr && io->lpfnProc == nullptr && io->dwNext != -1 && stream::is_read_only_mode(io->dwMode) &&
           !stream::is_standard(io->fp);
}

int32_t read_bytes(MemHandle record, int32_t offset, void *dest, int32_t n) {
    ZytIO *io = zytio_of(record);
    if (io == nullptr || n <= 0 || offset < 0) return 0;
    if (reads_directly(io)) {
        const int fd = fileno(io->fp);
        auto *out = static_cast<uint8_t *>(dest);
        int32_t total = 0;
        while (total < n) {
            const ssize_t got = zyt::sys::pread(fd, out + total, static_cast<size_t>(n - total), off_t{offset} + total);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && total == 0) return -1;  // an error, not the end
            if (got <= 0) break;
            total += static_cast<int32_t>(got);
        }
        return total;
    }
    if (zytSeek(record, offset, ZYT_SEEK_SET) != offset) return 0;
    const int32_t got = zytRead(record, dest, n);
    return got > 0 ? got : got < 0 ? -1 : 0;
}

const std::vector<uint32_t> &mini_chain(DocState &st, const uint32_t *fat, uint32_t start) {
    if (!st.miniMapped || st.miniMappedStart != start) {
        st.miniChain.clear();
        st.miniMapped = true;
        st.miniMappedStart = start;
        walk_chain(st, st.fatMarks, fat, st.fatEntries, st.fatEntries, start, UINT32_MAX,
                   [&](uint32_t s) { st.miniChain.push_back(s); });
    }
    return st.miniChain;
}

std::u16string name_key(std::u16string_view name) { return upper_cased(std::u16string(name)); }

std::u16string widen(const char *name) {
    std::u16string out;
    if (name != nullptr)
        for (const char *p = name; *p != '\0'; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

// No more than the entry's chain holds. A regular stream whose chain holds
// less than the cutoff reads nothing, as its bytes cannot be told from a
// small stream's.
uint32_t readable_size(const ZytIO &io) {
    DocState *state = state_of(&io);
    if (state == nullptr) return 0;
    DocState &st = *state;
    const uint32_t size = std::min<uint32_t>(io.dwSize, INT32_MAX);
    const bool mini = size < kMiniCutoff;
    const uint32_t unit = mini ? kMiniSector : sector_bytes(st);
    const uint32_t wanted = static_cast<uint32_t>((uint64_t{size} + unit - 1) / unit);
    uint32_t links;
    if (mini) {
        const uint64_t miniSectors =
            uint64_t{mini_chain(st, table_of(io.lpFAT), io.dwMiniStart).size()} * (sector_bytes(st) / kMiniSector);
        links = walk_chain(st, st.miniFatMarks, table_of(io.lpMiniFAT), st.miniFatEntries,
                           static_cast<uint32_t>(std::min<uint64_t>(miniSectors, UINT32_MAX)), io.dwStart, wanted,
                           [](uint32_t) {});
    } else {
        links = walk_chain(st, st.fatMarks, table_of(io.lpFAT), st.fatEntries,
                           static_cast<uint32_t>((uint64_t{INT32_MAX} >> st.sectorShift) - 1), io.dwStart, wanted,
                           [](uint32_t) {});
    }
    uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{links} * unit));
    if (!mini && bytes < kMiniCutoff) bytes = 0;
    return bytes;
}

int32_t find_entry(MemHandle storage, std::u16string_view name, uint8_t type) {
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
            io->dwEntry = found;
            io->dwSize = readable_size(*io);
            result = 0;
        }
    } catch (const std::exception &) {
        result = 1;
    }
    io->bDocMode = 1;
    return result;
}

int32_t FindDirEntry(MemHandle storage, const char *name, uint8_t type) {
    try {
        return find_entry(storage, widen(name), type);
    } catch (const std::exception &) {
        return 1;
    }
}

const DirSlot *slot_at(const DocState &st, uint32_t index) {
    const auto it = st.dirCache.find(index);
    return it != st.dirCache.end() && it->second.ok ? &it->second : nullptr;
}

int32_t child_at(MemHandle storage, uint32_t n, const DirSlot **slot) {
    ZytIO *io = zytio_of(storage);
    DocState *st = io != nullptr ? state_of(io) : nullptr;
    if (st == nullptr || io->bDocMode == 0 || io->bInStorage != 0 || io->lpFAT == nullptr || written_file(io))
        return -1;
    io->bDocMode = 0;
    int32_t result = -1;
    try {
        const Children &kids = children_of(*st, storage, io->dwChild);
        if (n < kids.order.size() && kids.order[n] <= INT32_MAX) {
            result = static_cast<int32_t>(kids.order[n]);
            if (slot != nullptr) *slot = slot_at(*st, kids.order[n]);
        }
    } catch (const std::exception &) {
        result = -1;
    }
    io->bDocMode = 1;
    return result;
}

MemHandle open_storage(MemHandle parent, std::u16string_view name) {
    ZytIO *p = zytio_of(parent);
    // A file being written (its stream or a storage of it) is not read: its
    // storages share the file's window, and reading would move the file.
    if (p == nullptr || p->lpEntries != nullptr) return 0;
    const int32_t saved = p->bDocMode;
    p->bDocMode = 0;
    const MemHandle handle = open_in(parent, p, name);
    p->bDocMode = saved;
    return handle;
}

}  // namespace zyt::compound

using namespace zyt::compound;

extern "C" {

int32_t zytStorageChild(MemHandle storage, uint32_t n, DirEntry *entry) {
    const DirSlot *slot = nullptr;
    const int32_t index = child_at(storage, n, &slot);
    if (index >= 0 && entry != nullptr && slot != nullptr) *entry = slot->entry;
    return index;
}

MemHandle zytOpenStorage(MemHandle parent, const char *name) {
    try {
        return open_storage(parent, widen(name));
    } catch (const std::exception &) {
        return 0;
    }
}

}  // extern "C"
