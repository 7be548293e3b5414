// Opening, closing and copying streams.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "stream_internal.h"

namespace zyt::stream {

int32_t measure_length(std::FILE *fp) {
    const int32_t here = unxSeek(fp, 0, SEEK_CUR);
    if (here < 0) return -1;
    const int32_t end = unxSeek(fp, 0, SEEK_END);
    unxSeek(fp, here, SEEK_SET);
    return end;
}

}  // namespace zyt::stream

namespace {

using namespace zyt::stream;

constexpr int32_t kCopyChunk = 4096;
constexpr int32_t kStdioBuffer = 64 * 1024;

// fopen mode for a named file, or null when the mode names no access.
const char *fopen_mode(int32_t mode) {
    const char *chosen = nullptr;
    if ((mode & 0xFF) == 0) chosen = "r";
    if (mode & ZYT_WRITE) chosen = "w+";
    if (mode & ZYT_READWRITE) chosen = "r+";
    if (mode & ZYT_CREATE) chosen = "w+";
    return chosen;
}

MemHandle fail_open(MemHandle record) {
    GlobalFree(record);
    return 0;
}

// Window set-up of a file stream; the file is read from offset 0 on. A
// FILE the stream opened itself for writing gets a large stdio buffer
// behind the window (in the same block), so that write-backs of one window
// each rarely reach the system.
bool attach_file(ZytIO *io, std::FILE *fp, bool buffered) {
    if (fp == nullptr || fp == reinterpret_cast<std::FILE *>(-1)) return false;
    io->hBuf = GlobalAlloc(kRecordFlags, buffered ? kWindowSize + kStdioBuffer : kWindowSize);
    if (io->hBuf == 0) return false;
    uint8_t *data = static_cast<uint8_t *>(GlobalLock(io->hBuf));
    if (buffered) std::setvbuf(fp, reinterpret_cast<char *>(data + kWindowSize), _IOFBF, kStdioBuffer);
    io->fp = fp;
    empty_window(io, kWindowLast);
    return true;
}

bool attach_memory(ZytIO *io, ZytOpenDesc *desc, int32_t mode) {
    void **variable = static_cast<void **>(desc->lpData);
    if (variable == nullptr || *variable == nullptr) return false;
    const MemHandle block = GlobalHandle(*variable);
    if (block == 0) return false;
    // Never look past the block, whatever size the caller claims.
    int64_t size = desc->dwDataSize < 0 ? 0 : desc->dwDataSize;
    if (size > GlobalSize(block)) size = GlobalSize(block);
    io->hBuf = block;
    io->lplpBuf = variable;
    io->dwGrow = desc->dwGrow < 0 ? 0 : desc->dwGrow;
    if (mode & ZYT_CREATE) {
        empty_window(io, static_cast<int32_t>(size) - 1);
    } else {
        const uint8_t *data = static_cast<const uint8_t *>(*variable);
        while (size > 0 && data[size - 1] == 0) --size;
        const int32_t length = static_cast<int32_t>(size) - 1;  // drops the terminator
        desc->dwDataSize = length;
        empty_window(io, length > 0 ? length - 1 : -1);
        io->iLast = io->iMax;
    }
    io->dwNext = kMemoryMarker;
    return true;
}

}  // namespace

extern "C" {

int32_t unxSeek(void *fp, int32_t offset, int32_t origin) {
    std::FILE *file = static_cast<std::FILE *>(fp);
    if (file == nullptr || std::fseek(file, offset, origin) != 0) return -1;
    const long told = std::ftell(file);
    return told < 0 || told > kMaxPosition ? -1 : static_cast<int32_t>(told);
}

MemHandle zytOpen(const char *name, ZytOpenDesc *desc, int32_t mode) {
    const bool has_proc = desc != nullptr && desc->lpfnProc != nullptr;
    if (mode == ZYT_EXIST) {
        if (has_proc) return static_cast<MemHandle>(desc->lpfnProc(nullptr, ZYTIO_EXIST, const_cast<char *>(name), 0));
        if (name == nullptr) return static_cast<MemHandle>(-1);
        std::FILE *fp = std::fopen(name, "r");
        if (fp == nullptr) return static_cast<MemHandle>(-1);
        std::fclose(fp);
        return 1;
    }
    if (mode == ZYT_DELETE) {
        if (has_proc) return static_cast<MemHandle>(desc->lpfnProc(nullptr, ZYTIO_DELETE, const_cast<char *>(name), 0));
        return name != nullptr && unlink(name) == 0 ? 1 : 0;
    }

    // Zero-filled: whatever is not set below starts as 0 or null.
    const MemHandle record = GlobalAlloc(kRecordFlags, sizeof(ZytIO));
    if (record == 0) return 0;
    ZytIO *io = static_cast<ZytIO *>(GlobalLock(record));
    io->dwMode = mode;

    bool file_stream = false;
    if (mode == ZYT_ATTACH) {
        if (desc == nullptr) return fail_open(record);
        io->bAttached = 1;
        if (has_proc) {
            io->lpfnProc = desc->lpfnProc;
            io->hProc = desc->hProc;
            return record;
        }
        if (!attach_file(io, static_cast<std::FILE *>(desc->fp), false)) return fail_open(record);
        file_stream = true;
    } else if (has_proc) {
        io->lpfnProc = desc->lpfnProc;
        const intptr_t handle = desc->lpfnProc(desc->lpData, ZYTIO_OPEN, const_cast<char *>(name), mode);
        // A callback that opened nothing gives no stream.
        if (handle == 0) return fail_open(record);
        io->hProc = reinterpret_cast<void *>(handle);
        return record;
    } else if (name != nullptr && name[0] != '\0') {
        io->bFile = 1;
        const char *how = fopen_mode(mode);
        if (how == nullptr) return fail_open(record);
        std::FILE *fp = std::strcmp(name, "stdin") == 0    ? stdin
                        : std::strcmp(name, "stdout") == 0 ? stdout
                                                           : std::fopen(name, how);
        if (fp == nullptr) return fail_open(record);
        if (!attach_file(io, fp, !is_standard(fp) && !is_read_only_mode(mode))) {
            if (!is_standard(fp)) std::fclose(fp);
            return fail_open(record);
        }
        file_stream = true;
    } else if (desc != nullptr) {
        if (!attach_memory(io, desc, mode)) return fail_open(record);
    } else {
        return fail_open(record);
    }

    io->wLineFormat = ZYT_LINE_LF;
    io->dwLength = file_stream ? measure_length(io->fp) : io->iLast;
    return record;
}

int32_t zytClose(MemHandle stream) {
    ZytIO *io = record_of(stream);
    if (io == nullptr) return -1;
    int32_t result = 0;
    if (is_callback(io)) {
        call_proc(io, ZYTIO_CLOSE, nullptr, 0);
    } else if (!is_memory(io)) {
        if (FlushZytIO(stream) == -1) result = -1;
        if (io->fp != nullptr && !io->bAttached) {
            // The process's standard streams stay open for the rest of the
            // process; only what the stream wrote is pushed out.
            const int closed = io->fp == stdout ? std::fflush(stdout) : io->fp == stdin ? 0 : std::fclose(io->fp);
            if (closed != 0) result = -1;
        }
        GlobalFree(io->hBuf);
    } else if (is_writable_mode(io->dwMode)) {
        static const uint8_t kTerminator = 0xFF;
        zytSeek(stream, 0, ZYT_SEEK_END);
        if (zytWrite(stream, &kTerminator, 1) != 1) {
            result = -1;
        } else {
            // Whatever a created stream left of older contents past the
            // terminator would read back as data.
            const int64_t used = int64_t{io->iLast} + 1;
            const int64_t size = GlobalSize(io->hBuf);
            if (size > used) std::memset(block_data(io->hBuf) + used, 0, static_cast<size_t>(size - used));
        }
    }
    GlobalFree(stream);
    return result;
}

int32_t zytCopy(const char *source, const char *destination) {
    const MemHandle in = zytOpen(source, nullptr, ZYT_READ);
    const MemHandle out = zytOpen(destination, nullptr, ZYT_CREATE | ZYT_WRITE);
    int64_t read_total = 0;
    int64_t written_total = 0;
    bool failed = false;
    uint8_t chunk[kCopyChunk];
    for (;;) {
        const int32_t got = zytRead(in, chunk, kCopyChunk);
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        read_total += got;
        const int32_t put = zytWrite(out, chunk, got);
        if (put > 0) written_total += put;
    }
    // A source that failed part way, or bytes that never reached the
    // destination's file, must not come out as a complete copy.
    if (out != 0 && zytClose(out) != 0) failed = true;
    zytClose(in);
    const int64_t shortfall = written_total - read_total;
    return static_cast<int32_t>(failed && shortfall >= 0 ? -1 : shortfall);
}

}  // extern "C"
