// Buffered reading, seeking and writing. A file stream keeps one window of
// ZYT_IOBUF_SIZE bytes onto the file, loaded by positioned refills and
// written back in place; a memory stream works on the caller's block and
// grows it.
#include <cstring>

#include "stream_internal.h"
#include "zyt/compound.h"

namespace {

using namespace zyt::stream;

void update_caller_block(ZytIO *io, MemHandle fresh) {
    io->hBuf = fresh;
    *io->lplpBuf = GlobalLock(fresh);
}

// Resizes a memory stream's block to size bytes; false leaves the old block.
bool resize_block(ZytIO *io, int64_t size) {
    if (size > kMaxPosition) return false;
    const MemHandle fresh = GlobalReAlloc(io->hBuf, static_cast<uint32_t>(size), 0);
    if (fresh == 0) return false;
    update_caller_block(io, fresh);
    return true;
}

int32_t fail(ZytIO *io) {
    io->nError = -1;
    return -1;
}

// Puts the FILE at the next refill offset. A read-only FILE that already
// stands there needs no seek (telling costs no system call); an unseekable
// one fails either way. Files open for writing always seek, as stdio
// requires between writing and reading.
bool position_for_refill(ZytIO *io) {
    const bool in_place = is_read_only_mode(io->dwMode) && !std::feof(io->fp) && std::ftell(io->fp) == io->dwNext;
    return in_place || unxSeek(io->fp, io->dwNext, SEEK_SET) == io->dwNext;
}

// stdio wants a positioning between reading and writing; the next
// write-back may then skip its own.
void after_refill(ZytIO *io) {
    if (!is_read_only_mode(io->dwMode)) std::fseek(io->fp, 0, SEEK_CUR);
}

// Whole windows that a request consumes entirely, and that a refill would
// only pass through, are read straight into the caller's memory. The record
// ends as the window-by-window refills would leave it: the last window
// (or, at the end of the file, an empty one) still comes through the
// buffer. Returns the bytes read (0 also when the buffer must be used), or
// -1 when the FILE cannot be positioned.
int32_t read_whole_windows(ZytIO *io, uint8_t *out, int32_t direct) {
    if (io->bDirty || int64_t{io->dwNext} + direct > kMaxPosition) return 0;
    if (!position_for_refill(io)) return -1;
    const int32_t got = static_cast<int32_t>(std::fread(out, 1, static_cast<size_t>(direct), io->fp));
    after_refill(io);
    io->dwNext += got;
    io->dwBufStart = io->dwNext;
    io->iPos = 0;
    io->iLast = -1;
    io->iMax = kWindowLast;
    return got;
}

// Everything but a one-byte read served by the window.
[[gnu::noinline]] int32_t read_general(MemHandle stream, ZytIO *io, void *dest, int32_t count) {
    if (io == nullptr) return 0;
    if (is_callback(io)) return call_proc(io, ZYTIO_READ, dest, count);
    if (io->bDocMode) return docRead(stream, dest, count);
    if (count <= 0) return 0;
    if (dest == nullptr) return -1;

    uint8_t *out = static_cast<uint8_t *>(dest);
    int32_t delivered = 0;
    for (;;) {
        const int32_t available = io->iLast - io->iPos + 1;
        if (available > 0) {
            const int32_t wanted = count - delivered;
            const int32_t run = available < wanted ? available : wanted;
            std::memcpy(out + delivered, block_data(io->hBuf) + io->iPos, static_cast<size_t>(run));
            io->iPos += run;
            delivered += run;
            if (delivered == count) return delivered;
        }
        const int32_t whole = (count - delivered - 1) / kWindowSize * kWindowSize;
        if (whole > 0 && !is_memory(io)) {
            const int32_t got = read_whole_windows(io, out + delivered, whole);
            if (got < 0) return fail(io);
            delivered += got;
            if (got > 0 && got < whole) return delivered;  // the file ended inside them
        }
        const int32_t loaded = FillZytIOBuf(stream);
        if (loaded == 0) return delivered;
        if (loaded < 0) return fail(io);
    }
}

}  // namespace

extern "C" {

int32_t zytRead(MemHandle stream, void *dest, int32_t count) {
    ZytIO *io = record_of(stream);
    // One byte from the window, the way lines and small fields are read:
    // kept free of the general path's set-up.
    if (io != nullptr && count == 1 && io->iPos <= io->iLast && io->lpfnProc == nullptr && io->bDocMode == 0 &&
        dest != nullptr) {
        *static_cast<uint8_t *>(dest) = block_data(io->hBuf)[io->iPos++];
        return 1;
    }
    return read_general(stream, io, dest, count);
}

int32_t zytWrite(MemHandle stream, const void *src, int32_t count) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return 0;
    if (is_callback(io)) return call_proc(io, ZYTIO_WRITE, const_cast<void *>(src), count);
    if (count <= 0) return 0;
    if (src == nullptr) return -1;

    const uint8_t *in = static_cast<const uint8_t *>(src);
    int32_t written = 0;
    while (written < count) {
        // A file position must stay representable after the byte is written.
        int64_t room = int64_t{io->iMax} - io->iPos + 1;
        if (!is_memory(io) && int64_t{io->dwBufStart} + io->iPos + room > kMaxPosition)
            room = kMaxPosition - io->dwBufStart - io->iPos;
        if (room > 0) {
            const int32_t wanted = count - written;
            const int32_t run = room < wanted ? static_cast<int32_t>(room) : wanted;
            std::memcpy(block_data(io->hBuf) + io->iPos, in + written, static_cast<size_t>(run));
            io->iPos += run;
            if (io->iLast < io->iPos - 1) io->iLast = io->iPos - 1;
            io->bDirty = 1;
            written += run;
            continue;
        }
        if (io->iPos <= io->iMax) return fail(io);  // stopped by the position bound
        if (io->nError == -1) return 0;
        if (FlushZytIO(stream) == -1) return fail(io);
    }
    return count;
}

int32_t FillZytIOBuf(MemHandle stream) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return -1;
    if (is_memory(io) || is_callback(io)) return 0;
    if (io->bDirty && FlushZytIO(stream) == -1) io->nError = -1;

    if (!position_for_refill(io)) return fail(io);
    int64_t want = kWindowSize;
    if (io->dwNext + want > kMaxPosition) want = kMaxPosition - io->dwNext;
    const size_t got = std::fread(block_data(io->hBuf), 1, static_cast<size_t>(want), io->fp);
    const int32_t n = static_cast<int32_t>(got);
    after_refill(io);
    io->dwBufStart = io->dwNext;
    io->iPos = 0;
    io->iLast = n - 1;
    io->iMax = kWindowLast;
    io->dwNext += n;
    return n;
}

int32_t FlushZytIO(MemHandle stream) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return -1;
    if (is_callback(io)) return 0;
    if (is_memory(io)) {
        // No growth step: the block cannot grow, and retrying would not help.
        if (io->dwGrow <= 0) return -1;
        const int64_t size = int64_t{io->iMax} + 1 + io->dwGrow;
        if (!resize_block(io, size)) return -1;
        io->iMax = static_cast<int32_t>(size - 1);
        io->bDirty = 0;
        return 1;
    }
    if (!io->bDirty) return 0;
    // The last thing done to a FILE the stream opened for writing is a
    // write or a positioning (refills end with one), so a FILE that stands
    // at the window's start may be written without seeking.
    const bool in_place = !io->bAttached && is_writable_mode(io->dwMode) && std::ftell(io->fp) == io->dwBufStart;
    if (!in_place && unxSeek(io->fp, io->dwBufStart, SEEK_SET) == -1) return fail(io);
    const size_t length = static_cast<size_t>(io->iLast + 1);
    const size_t put = std::fwrite(block_data(io->hBuf), 1, length, io->fp);
    int32_t result;
    if (put < length) {
        result = fail(io);
    } else {
        io->dwNext = io->dwBufStart + static_cast<int32_t>(put);
        io->dwBufStart = io->dwNext;
        io->iPos = 0;
        io->iLast = -1;
        io->iMax = kWindowLast;
        io->bDirty = 0;
        result = static_cast<int32_t>(put);
    }
    // The length bounds seeks of streams without a write bit only; for
    // the others, whose writes all come through here, it is kept by
    // arithmetic instead of three seeks per window.
    if (is_writable_mode(io->dwMode) && !io->bAttached) {
        if (result > 0 && io->dwNext > io->dwLength) io->dwLength = io->dwNext;
    } else {
        io->dwLength = measure_length(io->fp);
    }
    return result;
}

int32_t zytSeek(MemHandle stream, int32_t offset, int32_t origin) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return -1;
    if (is_callback(io)) return call_proc(io, ZYTIO_SEEK, &offset, origin);
    if (io->bDocMode) return docSeek(stream, offset, origin);
    if (origin == ZYT_SEEK_CUR && offset == 0) return io->dwBufStart + io->iPos;
    if (origin != ZYT_SEEK_SET && origin != ZYT_SEEK_CUR && origin != ZYT_SEEK_END) {
        if (!is_memory(io) && io->bDirty) FlushZytIO(stream);
        return fail(io);
    }

    int64_t target = offset;
    if (origin == ZYT_SEEK_CUR) target += int64_t{io->dwBufStart} + io->iPos;
    if (origin == ZYT_SEEK_END && is_memory(io)) target += int64_t{io->iLast} + 1;
    if (origin != ZYT_SEEK_END || is_memory(io)) {
        if (target < 0 || target > kMaxPosition) return fail(io);
        if (target > io->dwLength && !is_writable_mode(io->dwMode) && origin != ZYT_SEEK_END) return fail(io);
        if (target >= io->dwBufStart && target <= int64_t{io->dwBufStart} + io->iLast) {
            io->iPos = static_cast<int32_t>(target - io->dwBufStart);
            return static_cast<int32_t>(target);
        }
    }

    if (is_memory(io)) {
        // From the end, the place just past the block is where writes grow
        // it; only a target beyond that grows it here, as an absolute seek
        // would (writes would otherwise grow it one step at a time).
        const int64_t room_end = origin == ZYT_SEEK_END ? int64_t{io->iMax} + 1 : io->iMax;
        if (target > room_end) {
            const int64_t size = target + io->dwGrow + 1;
            if (size > kMaxPosition) return fail(io);
            if (!resize_block(io, size)) return -1;
            io->iMax = static_cast<int32_t>(size - 1);
            io->bDirty = 0;
        }
        io->iPos = static_cast<int32_t>(target);
        return static_cast<int32_t>(target);
    }

    if (io->bDirty && FlushZytIO(stream) == -1) io->nError = -1;
    const int32_t told = origin == ZYT_SEEK_END ? unxSeek(io->fp, offset, SEEK_END)
                                                : unxSeek(io->fp, static_cast<int32_t>(target), SEEK_SET);
    if (told == -1) return fail(io);
    io->dwNext = told;
    if (FillZytIOBuf(stream) == -1) return fail(io);
    return told;
}

}  // extern "C"
