// Buffered reading, seeking and writing. A file stream keeps one window of
// ZYT_IOBUF_SIZE bytes onto the file, loaded by positioned refills and
// written back in place; a memory stream works on the caller's block and
// grows it.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stream_internal.h"
#include "platform/sys_io.h"
#include "zyt/compound.h"

namespace {

using namespace zyt::stream;

// Resizes a memory stream's block to size bytes and hands the caller the
// new data address; false leaves the old block.
bool resize_block(ZytIO *io, int64_t size) {
    if (size > kMaxPosition) return false;
    const MemHandle fresh = GlobalReAlloc(io->hBuf, static_cast<uint32_t>(size), 0);
    if (fresh == 0) return false;
    io->hBuf = fresh;
    *io->lplpBuf = GlobalLock(fresh);
    io->iMax = static_cast<int32_t>(size - 1);
    io->bDirty = 0;
    return true;
}

// Writes that end on a multiple of this in the file go through the page
// cache in whole large pages: half again as fast as others.
constexpr int64_t kWriteAlign = 64 << 10;

int32_t fail(ZytIO *io) {
    io->nError = -1;
    return -1;
}

// Drops the first done bytes of the parts (and the empty parts in front);
// returns how many parts are left.
int consume(iovec *&parts, int count, size_t done) {
    while (count > 0 && done >= parts->iov_len) {
        done -= parts->iov_len;
        ++parts;
        --count;
    }
    if (count > 0) {
        parts->iov_base = static_cast<uint8_t *>(parts->iov_base) + done;
        parts->iov_len -= done;
    }
    return count;
}

// Reads into the parts at offset until they are full or the file ends;
// -1 when nothing could be read for a failure.
int64_t read_at(int fd, iovec *parts, int count, int64_t offset) {
    int64_t total = 0;
    while ((count = consume(parts, count, 0)) > 0) {
        const ssize_t got = count == 1 ? zyt::sys::pread(fd, parts->iov_base, parts->iov_len, static_cast<off_t>(offset + total))
                                       : zyt::sys::preadv(fd, parts, count, static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? total : -1;
        if (got == 0) break;
        total += got;
        count = consume(parts, count, static_cast<size_t>(got));
    }
    return total;
}

// Writes all of the parts at offset; false when the system refused any of it.
bool write_at(int fd, iovec *parts, int count, int64_t offset) {
    while ((count = consume(parts, count, 0)) > 0) {
        const ssize_t put = zyt::sys::pwritev(fd, parts, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        offset += put;
        count = consume(parts, count, static_cast<size_t>(put));
    }
    return true;
}

// Puts a stdio-served FILE at the next refill offset. A read-only FILE that
// already stands there needs no seek (telling costs no system call); an
// unseekable one fails either way. Files open for writing always seek, as
// stdio requires between writing and reading.
bool position_for_refill(ZytIO *io) {
    const bool in_place = is_read_only_mode(io->dwMode) && !std::feof(io->fp) && std::ftell(io->fp) == io->dwNext;
    return in_place || unxSeek(io->fp, io->dwNext, SEEK_SET) == io->dwNext;
}

// The positioned refill at dwNext. A request of a window's worth or more
// goes straight into the caller's memory (direct bytes at out) and leaves
// the window empty after them: its bytes would only pass through the
// window, and its tail would be copied twice. Otherwise one window is
// loaded. False when the file cannot be positioned or read.
bool refill(ZytIO *io, uint8_t *out, int32_t direct, int32_t *to_caller, int32_t *to_window) {
    const int64_t start = io->dwNext;
    if (start + direct > kMaxPosition) direct = 0;
    const int64_t want = direct > 0 ? 0 : std::min<int64_t>(kWindowSize, kMaxPosition - start);
    uint8_t *window = block_data(io->hBuf);
    int64_t got;
    if (by_descriptor(io)) {
        iovec part = direct > 0 ? iovec{out, static_cast<size_t>(direct)} : iovec{window, static_cast<size_t>(want)};
        got = read_at(fileno(io->fp), &part, 1, start);
        if (got < 0) return false;
    } else {
        if (!position_for_refill(io)) return false;
        size_t bytes = direct > 0 ? zyt::sys::fread(out, 1, static_cast<size_t>(direct), io->fp) : 0;
        if (bytes == static_cast<size_t>(direct)) bytes += zyt::sys::fread(window, 1, static_cast<size_t>(want), io->fp);
        // stdio wants a positioning between reading and writing; the next
        // write-back may then skip its own.
        if (!is_read_only_mode(io->dwMode)) std::fseek(io->fp, 0, SEEK_CUR);
        got = static_cast<int64_t>(bytes);
    }
    *to_caller = static_cast<int32_t>(std::min<int64_t>(got, direct));
    *to_window = static_cast<int32_t>(got - *to_caller);
    io->dwBufStart = static_cast<int32_t>(start + *to_caller);
    io->iPos = 0;
    io->iLast = *to_window - 1;
    io->iMax = kWindowLast;
    io->dwNext = static_cast<int32_t>(start + got);
    return true;
}

// Writes the window's bytes back at its offset, followed by count bytes
// from extra (whole windows a large write would only pass through; always
// none for stdio-served FILEs). Whatever it reports as written is in the
// file, visible to every other reader, when it returns; on success the
// window is empty and stands just past the bytes. The written count, or -1
// with the window unchanged.
int32_t write_back(ZytIO *io, const uint8_t *extra, int32_t count) {
    const size_t length = static_cast<size_t>(io->iLast + 1);
    uint8_t *window = block_data(io->hBuf);
    bool written;
    if (by_descriptor(io)) {
        iovec parts[2] = {{window, length}, {const_cast<uint8_t *>(extra), static_cast<size_t>(count)}};
        written = write_at(fileno(io->fp), parts, 2, io->dwBufStart);
    } else {
        // The last thing done to a standard stream opened for writing is a
        // write or a positioning (refills end with one), so one that stands
        // at the window's start may be written without seeking.
        const bool in_place = !io->bAttached && is_writable_mode(io->dwMode) && std::ftell(io->fp) == io->dwBufStart;
        if (!in_place && unxSeek(io->fp, io->dwBufStart, SEEK_SET) == -1) return fail(io);
        written = zyt::sys::fwrite(window, 1, length, io->fp) == length && zyt::sys::fflush(io->fp) == 0;
    }
    int32_t result;
    if (!written) {
        result = fail(io);
    } else {
        io->dwNext = io->dwBufStart + static_cast<int32_t>(length) + count;
        io->dwBufStart = io->dwNext;
        io->iPos = 0;
        io->iLast = -1;
        io->iMax = kWindowLast;
        io->bDirty = 0;
        result = static_cast<int32_t>(length) + count;
    }
    // The length bounds seeks of streams without a write bit only; for
    // the others, whose writes all come through here, it is kept by
    // arithmetic instead of being measured for every window.
    if (result > 0 && is_writable_mode(io->dwMode) && !io->bAttached) {
        if (io->dwNext > io->dwLength) io->dwLength = io->dwNext;
    } else {
        io->dwLength = measure_length(io);
    }
    return result;
}

// Everything but a one-byte read served by the window. Takes zytRead's own
// arguments, so that the short path needs no set-up for it.
[[gnu::noinline]] int32_t read_general(MemHandle stream, void *dest, int32_t count) {
    ZytIO *io = record_of(stream);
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
        if (is_memory(io)) return delivered;
        // A window that cannot be written back is kept, not replaced.
        if (io->bDirty && FlushZytIO(stream) == -1) return -1;
        const int32_t wanted = count - delivered;
        int32_t to_caller, to_window;
        if (!refill(io, out + delivered, wanted >= kWindowSize ? wanted : 0, &to_caller, &to_window)) return fail(io);
        delivered += to_caller;
        if (to_window == 0) return delivered;
    }
}

}  // namespace

extern "C" {

// Starts a cache line: where the short path straddled one, reading a byte
// took a tenth longer.
[[gnu::aligned(64)]] int32_t zytRead(MemHandle stream, void *dest, int32_t count) {
    if (__builtin_expect(count == 1, 1) && take_byte(stream, dest)) return 1;
    return read_general(stream, dest, count);
}

// Bytes need no conversion: the same entry as zytRead.
int32_t zytReadChar(MemHandle stream, void *dest, int32_t count) __attribute__((alias("zytRead")));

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
        const int32_t wanted = count - written;
        if (wanted > room && room > 0 && io->iPos == io->iLast + 1 && io->nError != -1 && !is_memory(io) &&
            by_descriptor(io)) {
            // The window's bytes go back followed straight by the caller's
            // up to the last window's worth, as if the window had been
            // filled first; or up to a boundary of kWriteAlign bytes where
            // what is left then fits the window.
            const int64_t at = int64_t{io->dwBufStart} + io->iPos;
            int32_t direct = static_cast<int32_t>(room) + (wanted - static_cast<int32_t>(room) - 1) / kWindowSize * kWindowSize;
            const int64_t aligned = (at + wanted) / kWriteAlign * kWriteAlign;
            if (aligned > at && at + wanted - aligned <= kWindowSize) direct = static_cast<int32_t>(aligned - at);
            if (at + direct + kWindowSize <= kMaxPosition) {
                if (write_back(io, in + written, direct) == -1) {
                    // As filled: a full window that could not go back.
                    std::memcpy(block_data(io->hBuf) + io->iPos, in + written, static_cast<size_t>(room));
                    io->iPos = io->iMax + 1;
                    io->iLast = io->iMax;
                    io->bDirty = 1;
                    return -1;
                }
                written += direct;
                continue;
            }
        }
        if (room > 0) {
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
        if (is_memory(io) || !by_descriptor(io)) {
            if (FlushZytIO(stream) == -1) return fail(io);
            continue;
        }
        // The full window goes back together with the whole windows that
        // would only pass through it, as window-by-window write-backs would
        // leave the file and the record; the last window's worth stays.
        int32_t direct = (count - written - 1) / kWindowSize * kWindowSize;
        if (int64_t{io->dwBufStart} + kWindowSize + direct + kWindowSize > kMaxPosition) direct = 0;
        if (write_back(io, in + written, direct) == -1) return -1;
        written += direct;
    }
    return count;
}

int32_t FillZytIOBuf(MemHandle stream) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return -1;
    if (is_memory(io) || is_callback(io)) return 0;
    if (io->bDirty && FlushZytIO(stream) == -1) return -1;
    int32_t to_caller, to_window;
    if (!refill(io, nullptr, 0, &to_caller, &to_window)) return fail(io);
    return to_window;
}

int32_t FlushZytIO(MemHandle stream) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return -1;
    if (is_callback(io)) return 0;
    if (is_memory(io)) {
        // No growth step: the block cannot grow, and retrying would not help.
        if (io->dwGrow <= 0) return -1;
        const int64_t size = int64_t{io->iMax} + 1 + io->dwGrow;
        return resize_block(io, size) ? 1 : -1;
    }
    if (!io->bDirty) return 0;
    return write_back(io, nullptr, 0);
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
        // would (writes would otherwise grow it one step at a time). A
        // stream without a write bit never moves the caller's block.
        const int64_t room_end = origin == ZYT_SEEK_END ? int64_t{io->iMax} + 1 : io->iMax;
        if (target > room_end && is_writable_mode(io->dwMode)) {
            const int64_t size = target + io->dwGrow + 1;
            if (size > kMaxPosition) return fail(io);
            if (!resize_block(io, size)) return -1;
        }
        io->iPos = static_cast<int32_t>(target);
        return static_cast<int32_t>(target);
    }

    // A window that cannot be written back is kept, not replaced.
    if (io->bDirty && FlushZytIO(stream) == -1) return -1;
    const int32_t told = origin == ZYT_SEEK_END ? unxSeek(io->fp, offset, SEEK_END)
                                                : unxSeek(io->fp, static_cast<int32_t>(target), SEEK_SET);
    if (told == -1) return fail(io);
    io->dwNext = told;
    if (FillZytIOBuf(stream) == -1) return fail(io);
    return told;
}

}  // extern "C"
