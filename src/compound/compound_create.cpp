// Creating a compound file: the root storage, sub-storages and streams, the
// in-memory directory they are entered in, and what an entry says of itself.
//
// Each storage's children are kept in one ordered map by (parent, name in
// directory order): it finds a second child of one name in a logarithmic
// lookup, and the commit links each storage's run of it into a balanced
// tree.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compound_internal.h"
#include "compound_utf.h"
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

// Names a path-based reader could not address, and names that do not fit
// the entry's 32 code units with the terminator, are refused.
bool name_ok(const Name &name) {
    if (name.empty() || name.size() > kMaxName) return false;
    for (const char16_t c : name)
        if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

// 8-bit names: each byte one code unit.
bool name_from_bytes(const char *name, Name &out) {
    if (name == nullptr) return false;
    const size_t n = strnlen(name, kMaxName + 1);
    out.assign(name, name + n);
    for (char16_t &c : out) c = static_cast<uint8_t>(c);
    return name_ok(out);
}

bool name_from_utf8(const char *name, Name &out) {
    if (name == nullptr) return false;
    std::u16string units;
    if (!utf8_to_utf16(name, units)) return false;
    out.assign(units.begin(), units.end());
    return name_ok(out);
}

// A storage record of a file being written.
bool is_write_storage(const ZytIO *io) {
    return io != nullptr && written_file(io) && io->lpEntryCount != nullptr && io->bInStorage == 0 &&
           state_of(io) != nullptr;
}

SiblingKey sibling_key(const ZytIO *parent, const Name &name) { return {parent->dwEntry, upper_cased(name)}; }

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

// Adds entry `kind` named name to the table, as a child of parent (null
// for the root). The record gets the entry's number. false: no memory, or
// parent has a child of that name already.
bool add_entry(ZytIO *io, const ZytIO *parent, const Name &name, uint8_t kind) {
    DocState &st = *state_of(io);
    if (!reserve_entry(io, st)) return false;
    const uint32_t index = *io->lpEntryCount;
    DirEntry e{};
    // The in-memory entry keeps the low byte of each unit; the commit
    // writes the units themselves.
    for (size_t c = 0; c < name.size(); ++c) e.abName[c] = static_cast<uint8_t>(name[c]);
    e.wNameLength = static_cast<uint16_t>((name.size() + 1) * 2);
    e.bType = kind;
    e.bColour = kind == ZYT_DOC_STORAGE ? 1 : 0;
    e.dwLeft = e.dwRight = e.dwChild = ZYT_FREESECT;
    if (kind == ZYT_DOC_ROOT) std::memcpy(e.abClassId, kRootClassId, 16);
    if (kind == ZYT_DOC_STORAGE) std::memcpy(e.abClassId, kStorageClassId, 16);
    e.dwStart = ZYT_FREESECT;
    Name own;
    try {
        // Everything that allocates happens before the table changes.
        own = name;
        if (st.tails.size() == st.tails.capacity()) st.tails.reserve(2 * st.tails.size() + 16);
        if (st.names.size() == st.names.capacity()) st.names.reserve(2 * st.names.size() + 16);
        if (parent != nullptr && !st.siblings.emplace(sibling_key(parent, name), index).second) return false;
    } catch (const std::exception &) {
        return false;
    }
    st.names.push_back(std::move(own));
    st.tails.emplace_back();
    entry_table(io)[index] = e;
    io->dwEntry = index;
    *io->lpEntryCount = index + 1;
    return true;
}

bool duplicate(const ZytIO *parent, const Name &name) {
    return state_of(parent)->siblings.count(sibling_key(parent, name)) != 0;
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

MemHandle create_root(MemHandle file, const Name &name) {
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

MemHandle create_storage(MemHandle parent, const Name &name) {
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

MemHandle create_stream(MemHandle storage, const Name &name) {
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

namespace {

MemHandle create_storage_named(MemHandle file, MemHandle parent, const char *name,
                               bool (*convert)(const char *, Name &)) {
    try {
        Name units;
        if (!convert(name, units)) return 0;
        return parent == 0 ? create_root(file, units) : create_storage(parent, units);
    } catch (const std::exception &) {
        return 0;
    }
}

MemHandle create_stream_named(MemHandle storage, const char *name, bool (*convert)(const char *, Name &)) {
    try {
        Name units;
        return convert(name, units) ? create_stream(storage, units) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// The record a handle of a file being written stands for: a storage's own,
// or the private record behind a stream; null for anything else.
ZytIO *written_record(MemHandle handle) {
    ZytIO *io = zytio_of(handle);
    if (io != nullptr && io->lpfnProc == ZYT_DocCallback && io->hProc != nullptr) {
        const auto *docio = static_cast<const DocIO *>(GlobalLock(reinterpret_cast<MemHandle>(io->hProc)));
        io = docio != nullptr ? zytio_of(docio->hRecord) : nullptr;
        if (io != nullptr && io->bInStorage == 0) return nullptr;
    } else if (io != nullptr && io->bInStorage != 0) {
        return nullptr;  // a private record is reached only through its stream
    }
    if (io == nullptr || !written_file(io) || io->lpEntryCount == nullptr || state_of(io) == nullptr ||
        io->dwEntry >= *io->lpEntryCount)
        return nullptr;
    return io;
}

// The 8-byte times are kept in host order until the commit writes them.
void take_time(uint8_t *kept, const uint8_t *little_endian) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | little_endian[i];
    std::memcpy(kept, &v, sizeof v);
}

}  // namespace

extern "C" {

int32_t zytSetEntryInfo(MemHandle handle, const ZytEntryInfo *info) {
    ZytIO *io = info != nullptr ? written_record(handle) : nullptr;
    if (io == nullptr) {
        errno = EINVAL;
        return -1;
    }
    DirEntry &e = static_cast<DirEntry *>(*io->lpEntries)[io->dwEntry];
    std::memcpy(e.abClassId, info->abClassId, sizeof e.abClassId);
    e.dwState = info->dwState;
    take_time(e.abCreated, info->abCreated);
    take_time(e.abModified, info->abModified);
    return 0;
}

MemHandle zytCreateStorage(MemHandle file, MemHandle parent, const char *name) {
    return create_storage_named(file, parent, name, name_from_bytes);
}

MemHandle zytCreateStream(MemHandle storage, const char *name) {
    return create_stream_named(storage, name, name_from_bytes);
}

MemHandle zytCreateStorageU8(MemHandle file, MemHandle parent, const char *name) {
    return create_storage_named(file, parent, name, name_from_utf8);
}

MemHandle zytCreateStreamU8(MemHandle storage, const char *name) {
    return create_stream_named(storage, name, name_from_utf8);
}

}  // extern "C"
