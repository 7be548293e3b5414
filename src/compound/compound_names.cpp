// UTF-8 names and entry metadata of files being read.
#include <cstring>

#include "compound_reader.h"
#include "compound_utf.h"
#include "zyt/compound.h"

using namespace zyt::compound;

namespace {

// A name to look for: valid UTF-8 of at most 32 units (a stored name may
// fill the whole 64-byte field, or be empty).
bool wanted_name(const char *name, std::u16string &units) {
    return name != nullptr && utf8_to_utf16(name, units) && units.size() <= 32;
}

void put_le64(uint8_t *out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 8-byte times were read as host-order values.
void put_time(uint8_t *out, const uint8_t *read) {
    uint64_t v;
    std::memcpy(&v, read, sizeof v);
    put_le64(out, v);
}

void fill_info(const DirSlot &slot, uint32_t index, uint32_t size, ZytEntryInfo *info) {
    const DirEntry &e = slot.entry;
    std::memset(info, 0, sizeof *info);
    info->dwEntry = index;
    info->bType = e.bType;
    info->bColour = e.bColour;
    info->nNameUnits = static_cast<uint16_t>(slot.name.size());
    for (size_t k = 0; k < slot.name.size() && k < 32; ++k) info->awName[k] = slot.name[k];
    // 32 units give at most 96 bytes of UTF-8.
    const std::string text = utf16_to_utf8(slot.name);
    std::memcpy(info->szName, text.data(), std::min(text.size(), sizeof info->szName - 1));
    std::memcpy(info->abClassId, e.abClassId, sizeof info->abClassId);
    info->dwState = e.dwState;
    info->dwStart = e.dwStart;
    put_time(info->abCreated, e.abCreated);
    put_time(info->abModified, e.abModified);
    put_le64(info->abSize, e.bType == ZYT_DOC_STREAM ? size : 0);
}

// The record behind a handle: a compound stream's private record, or the
// handle's own record.
ZytIO *record_behind(MemHandle handle) {
    ZytIO *io = zytio_of(handle);
    if (io != nullptr && io->lpfnProc == ZYT_DocCallback && io->hProc != nullptr)
        io = zytio_of(static_cast<DocIO *>(GlobalLock(reinterpret_cast<MemHandle>(io->hProc)))->hRecord);
    return io;
}

}  // namespace

extern "C" {

MemHandle zytOpenStorageU8(MemHandle parent, const char *name) {
    try {
        std::u16string units;
        const ZytIO *p = zytio_of(parent);
        // The root is found whatever the name.
        if (p != nullptr && p->lpFAT == nullptr) return open_storage(parent, name != nullptr ? widen(name) : u"");
        return wanted_name(name, units) ? open_storage(parent, units) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

MemHandle zytOpenStreamU8(MemHandle storage, const char *name) {
    try {
        std::u16string units;
        return wanted_name(name, units) ? open_stream(storage, units) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int32_t zytStorageChildInfo(MemHandle storage, uint32_t n, ZytEntryInfo *info) {
    try {
        DirSlot slot;
        const int32_t index = child_at(storage, n, info != nullptr ? &slot : nullptr);
        if (index < 0 || info == nullptr) return index;
        uint32_t size = slot.entry.dwSize;
        // The size a stream of it reads: the entry's, cut to its chain.
        ZytIO probe = *zytio_of(storage);
        probe.dwStart = slot.entry.dwStart;
        probe.dwSize = size;
        if (slot.entry.bType == ZYT_DOC_STREAM) size = readable_size(probe);
        fill_info(slot, static_cast<uint32_t>(index), size, info);
        return index;
    } catch (const std::exception &) {
        return -1;
    }
}

int32_t zytEntryInfo(MemHandle handle, ZytEntryInfo *info) {
    const ZytIO *io = record_behind(handle);
    DocState *st = io != nullptr ? state_of(io) : nullptr;
    if (st == nullptr || info == nullptr || io->bDocMode == 0 || io->lpFAT == nullptr || written_file(io)) return -1;
    try {
        DirSlot slot;
        if (!slot_at(*st, io->dwEntry, slot)) return -1;
        fill_info(slot, io->dwEntry, io->dwSize, info);
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

}  // extern "C"
