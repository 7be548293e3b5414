// Sector tables, chain walks and the state shared by the records of a file.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "compound_internal.h"
#include "zyt/memory.h"

namespace zyt::compound {

namespace {

// Every table array this layer holds, with its allocated entries, so that
// the exported chain walks know the true length of a table of ours.
struct Registry {
    std::mutex lock;
    std::map<const uint32_t *, uint32_t> tables;
};

// Never destroyed: tables may be freed by destructors that run at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

void enlist(const uint32_t *array, uint32_t entries) {
    if (array == nullptr) return;
    Registry &r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    try {
        r.tables[array] = entries;
    } catch (...) {
        // Unlisted, the array is walked as a caller's array would be.
    }
}

void delist(const uint32_t *array) {
    if (array == nullptr) return;
    Registry &r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.tables.erase(array);
}

}  // namespace

uint32_t listed_entries(const uint32_t *array) {
    Registry &r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.tables.find(array);
    return it != r.tables.end() ? it->second : 0;
}

bool chain_extent(const uint32_t *table, uint32_t entries, uint32_t start, uint32_t &links) {
    links = 0;
    if (table == nullptr) return false;
    const uint32_t cap = entries != 0 ? entries : kMaxSector;
    if (!sector_ok(start)) return start == ZYT_ENDOFCHAIN;
    // Brent's cycle finding: the tortoise jumps to the hare at powers of
    // two, so a loop is met within a few times its own length, in constant
    // memory, and only entries the chain names are read.
    uint32_t hare = start, tortoise = start, power = 1, lambda = 0;
    for (;;) {
        if (entries != 0 && hare >= entries) return false;
        const uint32_t next = table[hare];
        if (++links > cap) return false;
        if (next == ZYT_ENDOFCHAIN) return true;
        if (!sector_ok(next) || next == tortoise) return false;
        hare = next;
        if (++lambda == power) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
    }
}

DocHeader *new_shared_header() {
    auto *shared = static_cast<DocShared *>(zytPtrGlobalAlloc(sizeof(DocShared)));
    if (shared == nullptr) return nullptr;
    shared->state = new (std::nothrow) DocState;
    if (shared->state == nullptr) {
        zytPtrGlobalFree(shared);
        return nullptr;
    }
    return &shared->header;
}

void delete_shared_header(DocHeader *header) {
    if (header == nullptr) return;
    auto *shared = reinterpret_cast<DocShared *>(header);
    delete shared->state;
    zytPtrGlobalFree(shared);
}

MemHandle copy_record(const ZytIO *from) {
    const MemHandle handle = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(ZytIO));
    if (handle != 0) std::memcpy(zytio_of(handle), from, sizeof(ZytIO));
    return handle;
}

Cell new_table(uint32_t entries, uint32_t fill) {
    auto cell = static_cast<Cell>(zytPtrGlobalAlloc(sizeof(uint32_t *)));
    if (cell == nullptr) return nullptr;
    if (entries > 0) {
        auto *array = static_cast<uint32_t *>(zytPtrGlobalAlloc(entries * 4));
        if (array == nullptr) {
            zytPtrGlobalFree(cell);
            return nullptr;
        }
        if (fill != 0) std::fill(array, array + entries, fill);
        *cell = array;
        enlist(array, entries);
    }
    return cell;
}

void free_table(Cell &cell) {
    if (cell == nullptr) return;
    delist(*cell);
    zytPtrGlobalFree(*cell);
    zytPtrGlobalFree(cell);
    cell = nullptr;
}

void free_root_tables(ZytIO *io) {
    free_table(io->lpFAT);
    free_table(io->lpMiniFAT);
    free_table(io->lpDIFAT);
    if (io->lpEntries != nullptr) {
        zytPtrGlobalFree(*io->lpEntries);
        zytPtrGlobalFree(io->lpEntries);
        io->lpEntries = nullptr;
    }
    zytPtrGlobalFree(io->lpEntryCount);
    io->lpEntryCount = nullptr;
    delete_shared_header(io->lpHeader);
    io->lpHeader = nullptr;
}

bool grow_table(Cell cell, uint32_t &sectors, uint32_t &capacity, uint32_t index) {
    if (cell == nullptr || index >= kMaxSector) return false;
    const uint32_t needed = (index / kEntriesPerSector + 1) * kEntriesPerSector;
    if (needed > capacity) {
        // Geometric growth keeps writing large streams linear; the header
        // still counts 128-entry blocks only.
        uint32_t fresh = std::max(needed, std::min(kMaxSector, capacity * 2));
        fresh = std::max(fresh, table_entries(sectors));
        auto *array = static_cast<uint32_t *>(zytPtrGlobalReAlloc(*cell, fresh * 4, 0));
        if (array == nullptr) return false;
        delist(*cell);
        enlist(array, fresh);
        const uint32_t kept = *cell != nullptr ? capacity : 0;
        std::fill(array + kept, array + fresh, ZYT_FREESECT);
        *cell = array;
        capacity = fresh;
    }
    if (table_entries(sectors) < needed) sectors = needed / kEntriesPerSector;
    return true;
}

}  // namespace zyt::compound

using namespace zyt::compound;

extern "C" {

uint32_t zytGetSect(uint32_t start, uint32_t offset, uint32_t unit, const uint32_t *table) {
    const uint32_t entries = listed_entries(table);
    uint32_t links = 0;
    if (unit == 0 || !chain_extent(table, entries, start, links) || offset / unit >= links) return ZYT_ENDOFCHAIN;
    uint32_t s = start;
    for (uint32_t i = offset / unit; i > 0; --i) s = table[s];
    return s;
}

uint32_t zytGetEndSect(uint32_t start, const uint32_t *table) {
    uint32_t links = 0;
    if (!chain_extent(table, listed_entries(table), start, links) || links == 0) return ZYT_ENDOFCHAIN;
    uint32_t s = start;
    for (uint32_t i = links - 1; i > 0; --i) s = table[s];
    return s;
}

}  // extern "C"
