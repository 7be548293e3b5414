// Opening storages of a compound file: header check, the DIFAT, FAT and
// MiniFAT, and the directory search.
//
// The directory is read once per file: its chain is mapped on the first
// search, each block of it is read the first time a search reaches an
// entry there, and the children of a storage are listed and sorted by the
// hash of their names on the first search there. The answer is the one a
// pre-order walk of the sibling tree gives (the first entry visited whose
// name matches), found by bisection.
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
// included (tail: its bytes, else 0); the most that file offsets allow when
// the length is unknown.
uint32_t file_sectors(MemHandle stream, uint32_t shift, uint32_t &tail) {
    const uint32_t most = static_cast<uint32_t>((uint64_t{INT32_MAX} >> shift) - 1);
    tail = 0;
    const int32_t length = zytSeek(stream, 0, ZYT_SEEK_END);
    if (length < 0) return most;
    const uint64_t size = uint64_t{1} << shift;
    if (static_cast<uint64_t>(length) <= size) return 0;
    const uint64_t sectors = (length - size + size - 1) >> shift;
    if (sectors > most) return most;
    tail = static_cast<uint32_t>((length - size) & (size - 1));
    return static_cast<uint32_t>(sectors);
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

// Directory sectors are read and kept in blocks of this many bytes.
constexpr uint32_t kBlockBytes = 65536;
// Times the directory's entries that the children lists of one file may
// take in all (a sound file takes once at most).
constexpr size_t kListBudget = 8;

uint32_t per_sector(const DocState &st) { return sector_bytes(st) / 128; }
uint32_t block_sectors(const DocState &st) { return kBlockBytes >> st.sectorShift; }
// Entries the directory chain holds: at most the file's size over 128.
size_t dir_entries(const DocState &st) { return st.dirChain.size() * per_sector(st); }

// The directory chain, walked once. It stops where the FAT cannot be
// followed further, where it would leave the file or where it would come
// back to a sector already seen: the directory is never larger than the
// file.
void map_directory(DocState &st, const ZytIO &io) {
    st.dirMapped = true;
    walk_chain(st, st.fatMarks, table_of(io.lpFAT), st.fatEntries, st.fileSectors, io.lpHeader->dwDirStart,
               UINT32_MAX, [&](uint32_t s) { st.dirChain.push_back(s); });
    st.dirBlocks.resize((st.dirChain.size() + block_sectors(st) - 1) / block_sectors(st));
}

// Reads block b of the directory chain, runs of neighbouring sectors in one
// piece. Only what arrived is kept; an entry needs its first 126 bytes (the
// last two are not used).
void read_block(DocState &st, MemHandle handle, size_t b) {
    DirBlock &block = st.dirBlocks[b];
    const uint32_t bytes = sector_bytes(st);
    const size_t first = b * block_sectors(st);
    const size_t count = std::min<size_t>(block_sectors(st), st.dirChain.size() - first);
    auto raw = std::make_unique<uint8_t[]>(count * bytes);
    // A block that cannot be read is not tried again: what a search finds
    // does not change between calls.
    block.tried = true;
    size_t got = 0;
    for (size_t i = 0; i < count;) {
        size_t n = 1;
        while (i + n < count && st.dirChain[first + i + n] == st.dirChain[first + i] + n) ++n;
        int32_t offset = 0;
        if (!file_offset(st, st.dirChain[first + i], 0, offset) || int64_t{offset} + int64_t(n * bytes) > INT32_MAX)
            break;
        const auto want = static_cast<int32_t>(n * bytes);
        const int32_t read = read_bytes(handle, offset, raw.get() + i * bytes, want);
        got = i * bytes + static_cast<size_t>(read);
        if (read < want) break;
        i += n;
    }
    const size_t entries = got >= 126 ? (got - 126) / 128 + 1 : 0;
    if (entries == 0) return;
    if (entries * 128 < count * bytes) {
        auto kept = std::make_unique<uint8_t[]>(entries * 128);
        std::memcpy(kept.get(), raw.get(), std::min(got, entries * 128));
        if (got < entries * 128) std::memset(kept.get() + got, 0, entries * 128 - got);
        raw = std::move(kept);
    }
    block.bytes = std::move(raw);
    block.entries = static_cast<uint32_t>(entries);
}

// The 128 bytes of entry i as the file holds them, read with its block
// when load is set; null when it cannot be read (such an entry and its
// subtree are skipped).
const uint8_t *raw_entry(DocState &st, MemHandle handle, uint32_t i, bool load) {
    if (i == ZYT_FREESECT || i >= dir_entries(st)) return nullptr;
    const size_t perBlock = size_t{block_sectors(st)} * per_sector(st);
    const size_t b = i / perBlock, within = i % perBlock;
    if (!st.dirBlocks[b].tried) {
        if (!load) return nullptr;
        read_block(st, handle, b);
    }
    const DirBlock &block = st.dirBlocks[b];
    return within < block.entries ? block.bytes.get() + within * 128 : nullptr;
}

uint32_t link_at(const uint8_t *raw, size_t at) { return get_le32(raw + at); }

// The name the entry holds, each unit upper-cased when fold is set: up to
// its first 0, at most 32 units. Units written to out; their count.
uint32_t raw_name(const uint8_t *raw, char16_t *out, bool fold) {
    uint32_t n = 0;
    for (; n < 32; ++n) {
        const auto unit = static_cast<char16_t>(raw[2 * n] | raw[2 * n + 1] << 8);
        if (unit == 0) break;
        out[n] = fold ? upper_unit(unit) : unit;
    }
    return n;
}

// The entry's name against a key (upper-cased units) in directory order.
int compare_key(const uint8_t *raw, std::u16string_view key) {
    if (raw == nullptr) return 1;
    char16_t units[32];
    const uint32_t n = raw_name(raw, units, true);
    if (n != key.size()) return n < key.size() ? -1 : 1;
    for (uint32_t k = 0; k < n; ++k)
        if (units[k] != key[k]) return units[k] < key[k] ? -1 : 1;
    return 0;
}

// Version 4 keeps 64-bit sizes; one past 32 bits is more than any stream
// position reaches, and the chain then bounds it.
uint32_t entry_size(const DocState &st, const uint8_t *raw) {
    return st.sectorShift == 12 && (raw[124] | raw[125]) != 0 ? UINT32_MAX : get_le32(raw + 120);
}

// A 128-byte directory entry as the structure reader would leave it: the
// numbers in host order, the two times as host-order 8-byte values, the
// name as the 64-byte field holds it, whatever the length field says; the
// 8-bit form (units above 0xFF as '?') replaces the field.
void parse_entry(const DocState &st, const uint8_t *raw, DirSlot &d) {
    DirEntry &e = d.entry;
    std::memset(&e, 0, sizeof e);
    char16_t units[32];
    const uint32_t n = raw_name(raw, units, false);
    d.name.assign(units, n);
    for (uint32_t k = 0; k < n; ++k) e.abName[k] = static_cast<uint8_t>(units[k] <= 0xFF ? units[k] : u'?');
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
    e.dwSize = entry_size(st, raw);
    e.abSizeHigh[0] = raw[124];
    e.abSizeHigh[1] = raw[125];
}

// Pre-order walk of the sibling tree from start: the node, its left
// subtree, its right subtree. Each entry is visited once (marks per
// directory entry), so a looping or degenerate tree of any shape ends,
// and the explicit stack stays within twice the number of entries. visit
// returns true to stop; the result is the entry it stopped at, or
// FREESECT. visit must not walk again.
template <class Visit>
uint32_t walk(DocState &st, MemHandle handle, uint32_t start, Visit visit) {
    const size_t total = dir_entries(st);
    if (st.treeMarks.size() != total) {
        st.treeMarks.assign(total, 0);
        st.treeMark = 0;
    }
    if (++st.treeMark == 0) {
        std::fill(st.treeMarks.begin(), st.treeMarks.end(), 0);
        st.treeMark = 1;
    }
    const uint32_t mark = st.treeMark;
    std::vector<uint32_t> pending{start};
    while (!pending.empty()) {
        const uint32_t i = pending.back();
        pending.pop_back();
        if (i >= total || st.treeMarks[i] == mark) continue;
        st.treeMarks[i] = mark;
        const uint8_t *raw = raw_entry(st, handle, i, true);
        if (raw == nullptr) continue;
        if (visit(i, raw)) return i;
        pending.push_back(link_at(raw, 72));
        pending.push_back(link_at(raw, 68));
    }
    return ZYT_FREESECT;
}

// FNV-1a over the upper-cased units: names equal in directory order hash
// alike.
uint32_t name_hash(std::u16string_view key) {
    uint32_t h = 2166136261u;
    for (const char16_t c : key) {
        h = (h ^ (c & 0xFF)) * 16777619u;
        h = (h ^ (c >> 8)) * 16777619u;
    }
    return h;
}

uint32_t entry_hash(const uint8_t *raw) {
    if (raw == nullptr) return 0;
    char16_t units[32];
    return name_hash(std::u16string_view(units, raw_name(raw, units, true)));
}

// The children of the tree at start, listed and sorted once. The trees of
// a sound file share no entry, so all its lists together hold at most the
// directory's entries. Lists that share entries (damaged files) could add
// up to more: past that, the lists kept so far are let go, and once
// kListBudget times the directory has been listed, no further list is made
// (those storages have no children), so that neither memory nor time grows
// with the square of the directory.
const Children &children_of(DocState &st, MemHandle handle, uint32_t start) {
    static const Children kNone;
    if (!st.dirMapped) map_directory(st, *zytio_of(handle));
    const auto hit = st.children.find(start);
    if (hit != st.children.end()) return hit->second;
    const size_t budget = kListBudget * dir_entries(st);
    Children kids;
    bool over = st.childrenListed >= budget;
    if (!over)
        walk(st, handle, start, [&](uint32_t i, const uint8_t *) {
            kids.order.push_back(i);
            over = st.childrenListed + kids.order.size() > budget;
            return over;
        });
    st.childrenListed += kids.order.size();
    if (over) return kNone;
    {
        std::vector<uint64_t> keys(kids.order.size());
        for (size_t r = 0; r < keys.size(); ++r)
            keys[r] = uint64_t{entry_hash(raw_entry(st, handle, kids.order[r], false))} << 32 | r;
        std::sort(keys.begin(), keys.end());
        kids.hashes.resize(keys.size());
        kids.byName.resize(keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
            kids.hashes[k] = static_cast<uint32_t>(keys[k] >> 32);
            kids.byName[k] = static_cast<uint32_t>(keys[k]);
        }
    }
    if (st.childrenKept + kids.order.size() > dir_entries(st)) {
        st.children.clear();
        st.childrenKept = 0;
    }
    st.childrenKept += kids.order.size();
    return st.children.emplace(start, std::move(kids)).first->second;
}

// Calls each(entry) for the children called key (upper-cased), in search
// order, until it returns true; that entry, or FREESECT.
template <class Each>
uint32_t each_named(DocState &st, const Children &kids, std::u16string_view key, Each each) {
    const uint32_t hash = name_hash(key);
    for (auto it = std::lower_bound(kids.hashes.begin(), kids.hashes.end(), hash);
         it != kids.hashes.end() && *it == hash; ++it) {
        const uint32_t entry = kids.order[kids.byName[static_cast<size_t>(it - kids.hashes.begin())]];
        if (compare_key(raw_entry(st, 0, entry, false), key) == 0 && each(entry)) return entry;
    }
    return ZYT_FREESECT;
}

bool on_path(const DocState &st, uint32_t node, uint32_t entry) {
    // Nodes only name nodes made before them, so the walk up ends.
    for (; node != 0 && node < st.paths.size(); node = st.paths[node].up)
        if (st.paths[node].entry == entry) return true;
    return false;
}

// The node of the path up + entry, or 0 when that path would be one more
// than the directory has entries: in a sound file every storage has one
// path, so only storages that share entries get that far, and their paths
// could double at every level.
uint32_t path_node(DocState &st, uint32_t up, uint32_t entry) {
    if (st.paths.empty()) st.paths.push_back(PathNode{ZYT_FREESECT, 0});
    const uint64_t key = uint64_t{up} << 32 | entry;
    if (st.paths.size() > dir_entries(st) && st.pathIndex.find(key) == st.pathIndex.end()) return 0;
    const auto [slot, fresh] = st.pathIndex.try_emplace(key, static_cast<uint32_t>(st.paths.size()));
    if (fresh) {
        try {
            st.paths.push_back(PathNode{entry, up});
        } catch (...) {
            st.pathIndex.erase(slot);
            throw;
        }
    }
    return slot->second;
}

// The first child called key (upper-cased) in search order that is not on
// the path `node`, or FREESECT.
uint32_t search(DocState &st, MemHandle handle, uint32_t start, uint32_t node, std::u16string_view key,
                uint8_t type) {
    if (!st.dirMapped) map_directory(st, *zytio_of(handle));
    if (type == ZYT_DOC_ROOT)
        return walk(st, handle, start,
                    [&](uint32_t, const uint8_t *raw) { return raw[66] == ZYT_DOC_ROOT || compare_key(raw, key) == 0; });
    const Children &kids = children_of(st, handle, start);
    return each_named(st, kids, key, [&](uint32_t entry) { return !on_path(st, node, entry); });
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
    const uint32_t limit = file_sectors(parent, st.sectorShift, st.fileTail);
    st.fileSectors = limit;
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
        copy->dwPath = 0;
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
        walk_chain(st, st.fatMarks, fat, st.fatEntries, st.fileSectors, start, UINT32_MAX,
                   [&](uint32_t s) { st.miniChain.push_back(s); });
        st.miniHeld = uint64_t{st.miniChain.size()} << st.sectorShift;
        // A partial last sector of the file holds only its tail.
        for (size_t k = 0; st.fileTail != 0 && k < st.miniChain.size(); ++k)
            if (st.miniChain[k] == st.fileSectors - 1) st.miniHeld = (uint64_t{k} << st.sectorShift) + st.fileTail;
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

// No more than the entry's chain holds, and for a small stream no more than
// the mini stream the root entry declares. A regular stream whose chain
// holds less than the cutoff reads nothing, as its bytes cannot be told
// from a small stream's.
uint32_t readable_size(const ZytIO &io) {
    DocState *state = state_of(&io);
    if (state == nullptr) return 0;
    DocState &st = *state;
    const uint32_t size = std::min<uint32_t>(io.dwSize, INT32_MAX);
    const bool mini = size < kMiniCutoff;
    const uint32_t unit = mini ? kMiniSector : sector_bytes(st);
    const uint32_t wanted = static_cast<uint32_t>((uint64_t{size} + unit - 1) / unit);
    // The byte past which nothing is read: the end of the declared mini
    // stream, or of the file. A link to the sector (or mini sector) that
    // this end falls inside ends the stream after the bytes before it.
    uint64_t end;
    uint32_t links = 0, cut = UINT32_MAX, partial = ZYT_FREESECT;
    const auto count = [&](uint32_t s) {
        if (s == partial && cut == UINT32_MAX) cut = links;
        ++links;
    };
    if (mini) {
        mini_chain(st, table_of(io.lpFAT), io.dwMiniStart);
        end = std::min<uint64_t>(io.dwMiniSize, st.miniHeld);
        const auto limit = static_cast<uint32_t>(std::min<uint64_t>((end + kMiniSector - 1) / kMiniSector, UINT32_MAX));
        if (end % kMiniSector != 0) partial = static_cast<uint32_t>(end / kMiniSector);
        walk_chain(st, st.miniFatMarks, table_of(io.lpMiniFAT), st.miniFatEntries, limit, io.dwStart, wanted, count);
    } else {
        end = (uint64_t{st.fileSectors} << st.sectorShift) - (st.fileTail != 0 ? unit - st.fileTail : 0);
        if (st.fileTail != 0) partial = st.fileSectors - 1;
        walk_chain(st, st.fatMarks, table_of(io.lpFAT), st.fatEntries, st.fileSectors, io.dwStart, wanted, count);
    }
    uint64_t bytes = std::min<uint64_t>(size, uint64_t{links} * unit);
    if (cut != UINT32_MAX) bytes = std::min<uint64_t>(bytes, uint64_t{cut} * unit + end % unit);
    if (!mini && bytes < kMiniCutoff) bytes = 0;
    return static_cast<uint32_t>(bytes);
}

int32_t find_entry(MemHandle storage, std::u16string_view name, uint8_t type) {
    ZytIO *io = zytio_of(storage);
    DocState *st = io != nullptr ? state_of(io) : nullptr;
    if (st == nullptr) return 1;
    io->bDocMode = 0;
    int32_t result = 1;
    try {
        const uint32_t found = search(*st, storage, io->dwChild, io->dwPath, name_key(name), type);
        const uint8_t *raw = found != ZYT_FREESECT ? raw_entry(*st, storage, found, false) : nullptr;
        const uint32_t node = raw != nullptr && type != ZYT_DOC_STREAM ? path_node(*st, io->dwPath, found) : 0;
        if (raw != nullptr && (type == ZYT_DOC_STREAM || node != 0)) {
            const uint32_t start = get_le32(raw + 116), size = entry_size(*st, raw);
            if (io->bRoot) {
                io->dwMiniStart = start;
                io->dwMiniSize = size;
            }
            if (type != ZYT_DOC_STREAM) io->dwPath = node;
            io->dwChild = get_le32(raw + 76);
            io->dwStart = start;
            io->dwSize = size;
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

bool slot_at(DocState &st, uint32_t index, DirSlot &slot) {
    const uint8_t *raw = raw_entry(st, 0, index, false);
    if (raw == nullptr) return false;
    parse_entry(st, raw, slot);
    return true;
}

int32_t child_at(MemHandle storage, uint32_t n, DirSlot *slot) {
    ZytIO *io = zytio_of(storage);
    DocState *st = io != nullptr ? state_of(io) : nullptr;
    if (st == nullptr || io->bDocMode == 0 || io->bInStorage != 0 || io->lpFAT == nullptr || written_file(io))
        return -1;
    io->bDocMode = 0;
    int32_t result = -1;
    try {
        const Children &kids = children_of(*st, storage, io->dwChild);
        // Entries of the storage's own path are not its children: their
        // ranks are passed over.
        std::vector<uint32_t> skipped;
        for (uint32_t node = io->dwPath; node != 0 && node < st->paths.size(); node = st->paths[node].up) {
            const uint32_t entry = st->paths[node].entry;
            const uint8_t *raw = raw_entry(*st, storage, entry, false);
            if (raw == nullptr) continue;
            char16_t units[32];
            const uint32_t size = raw_name(raw, units, true);
            const uint32_t hash = name_hash(std::u16string_view(units, size));
            for (auto it = std::lower_bound(kids.hashes.begin(), kids.hashes.end(), hash);
                 it != kids.hashes.end() && *it == hash; ++it) {
                const uint32_t rank = kids.byName[static_cast<size_t>(it - kids.hashes.begin())];
                if (kids.order[rank] == entry) skipped.push_back(rank);
            }
        }
        std::sort(skipped.begin(), skipped.end());
        uint64_t rank = n;
        for (const uint32_t r : skipped)
            if (r <= rank) ++rank;
        if (rank < kids.order.size() && kids.order[rank] <= INT32_MAX && (slot == nullptr || slot_at(*st, kids.order[rank], *slot)))
            result = static_cast<int32_t>(kids.order[rank]);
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
    try {
        DirSlot slot;
        const int32_t index = child_at(storage, n, entry != nullptr ? &slot : nullptr);
        if (index >= 0 && entry != nullptr) *entry = slot.entry;
        return index;
    } catch (const std::exception &) {
        return -1;
    }
}

MemHandle zytOpenStorage(MemHandle parent, const char *name) {
    try {
        return open_storage(parent, widen(name));
    } catch (const std::exception &) {
        return 0;
    }
}

}  // extern "C"
