// Streams inside a compound file: the document callback, and reads and
// seeks of the private record behind each stream.
//
// A read continues the chain walk where the previous read of the same
// stream ended (the cursor in the DocIOStruct), so reading a stream in
// pieces costs time linear in its length. Sectors that follow one another
// in the file are read in one piece.
#include <algorithm>

#include "compound_reader.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

using namespace zyt::compound;

namespace {

uint32_t clamped_size(const ZytIO *io) { return std::min<uint32_t>(io->dwSize, INT32_MAX); }

void free_private_record(MemHandle record) {
    ZytIO *io = zytio_of(record);
    if (io == nullptr) return;
    free_own_window(io);
    GlobalFree(record);
}

// Reads through a chain in runs: links whose sectors follow one another in
// the file are read in one piece, straight into the caller's memory when
// the file allows. Whatever the chain, the walk stays within the links that
// the open checked (the size was cut to them).
int32_t read_regular(MemHandle record, ZytIO *io, DocState &st, uint8_t *dest, int32_t count, Cursor *cursor) {
    const uint32_t *fat = table_of(io->lpFAT);
    const uint32_t entries = st.fatEntries;
    const uint32_t size = sector_bytes(st);
    int32_t total = 0;
    uint32_t s = 0;
    uint32_t ord = io->dwPos >> st.sectorShift;
    if (!locate(fat, entries, io->dwStart, size, ord, cursor, s)) return 0;
    while (count > 0) {
        const uint32_t off = io->dwPos & (size - 1);
        int32_t run = std::min<int32_t>(count, static_cast<int32_t>(size - off));
        uint32_t last = s;
        if (run < count) {
            // The sectors the request still needs that follow s in the file.
            const uint32_t more = (static_cast<uint32_t>(count - run) + size - 1) >> st.sectorShift;
            const uint32_t k = last + 1 < entries ? neighbour_run(fat, last, std::min(more, entries - last - 1)) : 0;
            last += k;
            ord += k;
            run = static_cast<int32_t>(std::min<int64_t>(count, run + int64_t{k} * size));
        }
        int32_t offset = 0;
        if (!file_offset(st, s, off, offset) || int64_t{offset} + run > INT32_MAX) break;
        const int32_t got = read_bytes(record, offset, dest, run);
        if (got < 0) return total > 0 ? total : -1;
        total += got;
        io->dwPos += static_cast<uint32_t>(got);
        if (got < run) break;
        remember(cursor, io->dwStart, size, ord, last);
        dest += run;
        count -= run;
        if (count > 0) {
            // The run ended on a sector boundary: the chain says where next.
            s = fat[last];
            ++ord;
            if (s >= entries) break;
            remember(cursor, io->dwStart, size, ord, s);
        }
    }
    return total;
}

int32_t read_mini(MemHandle record, ZytIO *io, DocState &st, uint8_t *dest, int32_t count, Cursor *cursor) {
    const uint32_t *minifat = table_of(io->lpMiniFAT);
    const uint32_t entries = st.miniFatEntries;
    const std::vector<uint32_t> &chain = mini_chain(st, table_of(io->lpFAT), io->dwMiniStart);
    const uint32_t perSector = sector_bytes(st) / kMiniSector;
    // File offset of mini sector m; false past the mini stream.
    const auto where = [&](uint32_t m, uint32_t off, int32_t &offset) {
        return m / perSector < chain.size() &&
               file_offset(st, chain[m / perSector], (m % perSector) * kMiniSector + off, offset);
    };
    int32_t total = 0;
    uint32_t m = 0;
    uint32_t ord = io->dwPos / kMiniSector;
    if (minifat == nullptr || !locate(minifat, entries, io->dwStart, kMiniSector, ord, cursor, m)) return 0;
    while (count > 0) {
        const uint32_t off = io->dwPos % kMiniSector;
        int32_t run = std::min<int32_t>(count, static_cast<int32_t>(kMiniSector - off));
        int32_t offset = 0;
        if (!where(m, off, offset)) break;
        uint32_t last = m;
        int32_t next = 0;
        while (run < count && last + 1 < entries && minifat[last] == last + 1 && where(last + 1, 0, next) &&
               next == offset + run) {
            ++last;
            ++ord;
            run += std::min<int32_t>(count - run, static_cast<int32_t>(kMiniSector));
        }
        const int32_t got = read_bytes(record, offset, dest, run);
        if (got < 0) return total > 0 ? total : -1;
        total += got;
        io->dwPos += static_cast<uint32_t>(got);
        if (got < run) break;
        remember(cursor, io->dwStart, kMiniSector, ord, last);
        dest += run;
        count -= run;
        if (count > 0) {
            m = minifat[last];
            ++ord;
            if (m >= entries) break;
            remember(cursor, io->dwStart, kMiniSector, ord, m);
        }
    }
    return total;
}

void free_opened(MemHandle copy, MemHandle docio) {
    if (docio != 0) GlobalFree(docio);
    free_private_record(copy);
}

}  // namespace

namespace zyt::compound {

MemHandle open_stream(MemHandle storage, std::u16string_view name) {
    ZytIO *parent = zytio_of(storage);
    if (parent == nullptr || parent->bDocMode == 0 || parent->bInStorage != 0 || state_of(parent) == nullptr ||
        parent->lpFAT == nullptr || written_file(parent))
        return 0;
    const MemHandle handle = copy_record(parent);
    if (handle == 0) return 0;
    ZytIO *copy = zytio_of(handle);
    copy->iPos = 0;
    // A stream record reads only through read_bytes: over a descriptor it
    // needs no window at all.
    const bool direct = reads_directly(copy);
    if (direct) copy->hBuf = 0;
    const bool windowed = direct || own_window(copy);
    copy->hDocIO = 0;
    copy->bDocMode = 1;
    copy->bInStorage = 1;
    copy->bRoot = 0;
    if (!windowed || find_entry(handle, name, ZYT_DOC_STREAM) != 0) {
        free_opened(handle, 0);
        return 0;
    }
    copy->hDocIO = CreateDocIOStruct(handle);
    if (copy->hDocIO == 0) {
        free_opened(handle, 0);
        return 0;
    }
    ZytOpenDesc desc{};
    desc.lpData = reinterpret_cast<void *>(copy->hDocIO);
    desc.lpfnProc = ZYT_DocCallback;
    const MemHandle stream = zytOpen(nullptr, &desc, ZYT_READ);
    if (stream == 0) free_opened(handle, copy->hDocIO);
    return stream;
}

}  // namespace zyt::compound

extern "C" {

MemHandle CreateDocIOStruct(MemHandle record) {
    const MemHandle handle = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(DocIO));
    if (handle != 0) static_cast<DocIO *>(GlobalLock(handle))->hRecord = record;
    return handle;
}

void DeleteDocIOStruct(MemHandle *docio) {
    if (docio == nullptr || *docio == 0) return;
    free_private_record(static_cast<DocIO *>(GlobalLock(*docio))->hRecord);
    GlobalFree(*docio);
    *docio = 0;
}

intptr_t ZYT_DocCallback(void *handle, int32_t operation, void *pointer, int32_t number) {
    const auto docio = reinterpret_cast<MemHandle>(handle);
    if (operation == ZYTIO_OPEN) return static_cast<intptr_t>(docio);
    if (docio == 0 || operation < ZYTIO_READ || operation > ZYTIO_CLOSE) return -1;
    const MemHandle record = static_cast<DocIO *>(GlobalLock(docio))->hRecord;
    switch (operation) {
    case ZYTIO_READ:
        return docRead(record, pointer, number);
    case ZYTIO_WRITE:
        return docWrite(record, pointer, number);
    case ZYTIO_SEEK:
        return pointer != nullptr ? docSeek(record, *static_cast<int32_t *>(pointer), number) : -1;
    default: {  // ZYTIO_CLOSE
        const int32_t result = docClose(record);
        GlobalFree(docio);
        return result;
    }
    }
}

int32_t docRead(MemHandle record, void *buffer, int32_t count) {
    ZytIO *io = zytio_of(record);
    if (io == nullptr || buffer == nullptr || count <= 0 || written_file(io)) return 0;
    DocState *st = state_of(io);
    if (st == nullptr || io->lpFAT == nullptr || io->lpMiniFAT == nullptr) return 0;
    const uint32_t size = clamped_size(io);
    if (io->dwPos >= size) return 0;
    count = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(count), size - io->dwPos));
    Cursor *cursor = cursor_of(io);
    io->bDocMode = 0;
    int32_t total = 0;
    try {
        auto *dest = static_cast<uint8_t *>(buffer);
        total = io->dwSize < kMiniCutoff ? read_mini(record, io, *st, dest, count, cursor)
                                         : read_regular(record, io, *st, dest, count, cursor);
    } catch (const std::exception &) {
        // Out of memory mapping the mini stream: what arrived counts.
    }
    io->bDocMode = 1;
    return total;
}

int32_t docSeek(MemHandle record, int32_t offset, int32_t origin) {
    ZytIO *io = zytio_of(record);
    if (io == nullptr) return -1;
    const int64_t size = clamped_size(io);
    int64_t target;
    switch (origin) {
    case ZYT_SEEK_SET:
        target = offset;
        break;
    case ZYT_SEEK_CUR:
        target = int64_t{offset} + io->dwPos;
        break;
    case ZYT_SEEK_END:
        target = size - offset;
        break;
    default:
        return -1;
    }
    target = std::clamp<int64_t>(target, 0, size);
    io->dwPos = static_cast<uint32_t>(target);
    return static_cast<int32_t>(target);
}

MemHandle zytOpenStream(MemHandle storage, const char *name) {
    try {
        return open_stream(storage, widen(name));
    } catch (const std::exception &) {
        return 0;
    }
}

void zytCloseStream(MemHandle stream) { zytClose(stream); }

}  // extern "C"
