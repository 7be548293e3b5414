// Creating a compound file: the root storage, sub-storages and streams, and
// the in-memory directory they are entered in.
//
// Each storage's children are also kept in an ordered map, so that linking
// a new entry into the (unbalanced) sibling tree costs a logarithmic lookup
// instead of a walk down a tree that sorted names turn into a list. The
// links are exactly those the walk would make: a new name is attached as
// the right child of its in-order predecessor when that link is free, and
// as the left child of its successor otherwise.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "compound_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::compound {
namespace {

constexpr uint8_t kRootClassId[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                      0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};
constexpr uint8_t kStorageClassId[16] = {0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr uint32_t kFirstEntries = 4;  // directory entries a new file has room for

DirEntry *entry_table(const ZytIO *io) { return static_cast<DirEntry *>(*io->lpEntries); }

bool name_ok(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strlen(name) <= kMaxName;
}

std::string child_key(uint32_t parent, const char *name) {
    return std::to_string(parent) + '/' + fold_name(name);
}

// A storage record of a file being written.
bool is_write_storage(const ZytIO *io) {
    return io != nullptr && written_file(io) && io->lpEntryCount != nullptr && io->bInStorage == 0 &&
           state_of(io) != nullptr;
}

// Makes room for one more entry; the table grows geometrically.
bool reserve_entry(const ZytIO *io, DocState &st) {
    const uint32_t count = *io->lpEntryCount;
    if (count < st.entryCapacity) return true;
    const uint32_t fresh = std::max(kFirstEntries, st.entryCapacity * 2);
    if (fresh > UINT32_MAX / sizeof(DirEntry)) return false;
    auto *table = static_cast<DirEntry *>(zytPtrGlobalReAlloc(*io->lpEntries, fresh * sizeof(DirEntry), 0));
    if (table == nullptr) return false;
    std::memset(table + count, 0, (fresh - count) * sizeof(DirEntry));
    *io->lpEntries = table;
    st.entryCapacity = fresh;
    return true;
}

// Adds entry `kind` named name to the table and links it under parent (null
// for the root). The record gets the entry's number. false: no memory.
bool add_entry(ZytIO *io, const ZytIO *parent, const char *name, uint8_t kind) {
    DocState &st = *state_of(io);
    if (!reserve_entry(io, st)) return false;
    const uint32_t index = *io->lpEntryCount;
    DirEntry e{};
    std::memcpy(e.abName, name, std::strlen(name));
    e.wNameLength = static_cast<uint16_t>((std::strlen(name) + 1) * 2);
    e.bType = kind;
    e.bColour = kind == ZYT_DOC_STORAGE ? 1 : 0;
    e.dwLeft = e.dwRight = e.dwChild = ZYT_FREESECT;
    if (kind == ZYT_DOC_ROOT) std::memcpy(e.abClassId, kRootClassId, 16);
    if (kind == ZYT_DOC_STORAGE) std::memcpy(e.abClassId, kStorageClassId, 16);
    e.dwStart = ZYT_FREESECT;
    std::map<std::string, uint32_t, TreeLess>::iterator slot;
    std::map<std::string, uint32_t, TreeLess> *kids = nullptr;
    std::string key;
    try {
        // Everything that allocates happens before the table changes.
        if (st.tails.size() == st.tails.capacity()) st.tails.reserve(2 * st.tails.size() + 16);
        if (parent != nullptr) {
            kids = &st.written[parent->dwEntry];
            key = child_key(parent->dwEntry, name);
            st.childKeys.insert(key);
            try {
                slot = kids->emplace(std::string(name), index).first;
            } catch (...) {
                st.childKeys.erase(key);
                throw;
            }
        }
    } catch (const std::exception &) {
        return false;
    }
    if (kids != nullptr) {
        DirEntry *table = entry_table(io);
        if (kids->size() == 1) {
            table[parent->dwEntry].dwChild = index;
        } else if (slot != kids->begin() && table[std::prev(slot)->second].dwRight == ZYT_FREESECT) {
            table[std::prev(slot)->second].dwRight = index;
        } else {
            table[std::next(slot)->second].dwLeft = index;
        }
    }
    st.tails.emplace_back();
    entry_table(io)[index] = e;
    io->dwEntry = index;
    *io->lpEntryCount = index + 1;
    return true;
}

bool duplicate(const ZytIO *parent, const char *name) {
    return state_of(parent)->childKeys.count(child_key(parent->dwEntry, name)) != 0;
}

// The header of a new file, before its tables are counted.
void init_header(DocHeader &h) {
    std::memcpy(h.abSignature, kSignature, sizeof kSignature);
    h.wMinorVersion = 0x3E;
    h.wMajorVersion = 3;
    h.wByteOrder = 0xFFFE;
    h.wSectorShift = 9;
    h.wMiniSectorShift = 6;
    std::memset(h.abReserved, 0, sizeof h.abReserved);
    std::memset(h.abDirSectors, 0, sizeof h.abDirSectors);
    h.dwFATSectors = 0;
    h.dwDirStart = ZYT_FREESECT;
    h.dwTransaction = 0;
    h.dwMiniCutoff = kMiniCutoff;
    h.dwMiniFATStart = ZYT_FREESECT;
    h.dwMiniFATSectors = 0;
    h.dwDIFATStart = ZYT_ENDOFCHAIN;
    h.dwDIFATSectors = 0;
}

MemHandle create_root(MemHandle file, const char *name) {
    ZytIO *f = zytio_of(file);
    // Sector numbers are computed from file positions: the file must start
    // at the placeholder.
    if (f == nullptr || f->lpFAT != nullptr || f->lpHeader != nullptr ||
        (f->dwMode & (ZYT_WRITE | ZYT_READWRITE)) == 0 || file_tell(file) != 0)
        return 0;
    const MemHandle handle = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(ZytIO));
    if (handle == 0) return 0;
    f->lpHeader = new_shared_header();
    if (f->lpHeader != nullptr) init_header(*f->lpHeader);
    DocState *st = state_of(f);
    if (st != nullptr) f->lpFAT = new_table(kEntriesPerSector, ZYT_FREESECT);
    if (f->lpFAT != nullptr) f->lpMiniFAT = new_table(kEntriesPerSector, ZYT_FREESECT);
    if (f->lpMiniFAT != nullptr) {
        f->lpEntries = static_cast<void **>(zytPtrGlobalAlloc(sizeof(void *)));
        f->lpEntryCount = static_cast<uint32_t *>(zytPtrGlobalAlloc(sizeof(uint32_t)));
    }
    if (f->lpEntries != nullptr) *f->lpEntries = zytPtrGlobalAlloc(kFirstEntries * sizeof(DirEntry));
    if (f->lpEntryCount == nullptr || f->lpEntries == nullptr || *f->lpEntries == nullptr) {
        free_root_tables(f);
        GlobalFree(handle);
        return 0;
    }
    f->lpHeader->dwFATSectors = 1;
    f->lpHeader->dwMiniFATSectors = 1;
    st->fatCapacity = st->miniFatCapacity = kEntriesPerSector;
    st->entryCapacity = kFirstEntries;
    ZytIO *io = zytio_of(handle);
    std::memcpy(io, f, sizeof *io);
    io->hFile = file;
    empty_window(io, kBufferSize - 1);
    io->bRoot = 1;
    io->bInStorage = 0;
    if (!write_zeros(file, static_cast<int32_t>(kSector)) || !add_entry(io, nullptr, name, ZYT_DOC_ROOT)) {
        free_root_tables(f);
        GlobalFree(handle);
        return 0;
    }
    return handle;
}

MemHandle create_storage(MemHandle parent, const char *name) {
    const ZytIO *p = zytio_of(parent);
    if (!is_write_storage(p) || duplicate(p, name)) return 0;
    const MemHandle handle = copy_record(p);
    if (handle == 0) return 0;
    ZytIO *io = zytio_of(handle);
    io->bRoot = 0;
    io->bInStorage = 0;
    if (!add_entry(io, p, name, ZYT_DOC_STORAGE)) {
        GlobalFree(handle);
        return 0;
    }
    return handle;
}

MemHandle create_stream(MemHandle storage, const char *name) {
    const ZytIO *p = zytio_of(storage);
    if (!is_write_storage(p) || duplicate(p, name)) return 0;
    const MemHandle handle = copy_record(p);
    if (handle == 0) return 0;
    ZytIO *io = zytio_of(handle);
    io->hStaging = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(void *));
    void *staging = io->hStaging != 0 ? zytPtrGlobalAlloc(kStaging) : nullptr;
    if (staging == nullptr) {
        if (io->hStaging != 0) GlobalFree(io->hStaging);
        GlobalFree(handle);
        return 0;
    }
    *static_cast<void **>(GlobalLock(io->hStaging)) = staging;
    empty_window(io, kStaging);  // a byte count here, not a last index
    io->bRoot = 0;
    io->bInStorage = 1;
    io->dwPos = io->dwSize = 0;
    io->dwStart = ZYT_FREESECT;
    io->hDocIO = 0;
    bool added = add_entry(io, p, name, ZYT_DOC_STREAM);
    if (added) io->hDocIO = CreateDocIOStruct(handle);
    MemHandle stream = 0;
    if (io->hDocIO != 0) {
        ZytOpenDesc desc{};
        desc.lpData = reinterpret_cast<void *>(io->hDocIO);
        desc.lpfnProc = ZYT_DocCallback;
        stream = zytOpen(nullptr, &desc, ZYT_WRITE);
    }
    if (stream == 0) {
        // An entry already added stays and is written as an empty stream.
        if (io->hDocIO != 0) GlobalFree(io->hDocIO);
        zytPtrGlobalFree(staging);
        GlobalFree(io->hStaging);
        GlobalFree(handle);
    }
    return stream;
}

}  // namespace
}  // namespace zyt::compound

using namespace zyt::compound;

extern "C" {

MemHandle zytCreateStorage(MemHandle file, MemHandle parent, const char *name) {
    if (!name_ok(name)) return 0;
    try {
        return parent == 0 ? create_root(file, name) : create_storage(parent, name);
    } catch (const std::exception &) {
        return 0;
    }
}

MemHandle zytCreateStream(MemHandle storage, const char *name) {
    if (!name_ok(name)) return 0;
    try {
        return create_stream(storage, name);
    } catch (const std::exception &) {
        return 0;
    }
}

}  // extern "C"
