// Opening, closing and copying streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_beside.h"
#include "stream_internal.h"
#include "platform/sys_io.h"

namespace zyt::stream {

namespace {

int32_t clamp_length(off_t length) {
    return length > kMaxPosition ? static_cast<int32_t>(kMaxPosition) : static_cast<int32_t>(length);
}

}  // namespace

// A file longer than positions reach is as long as they reach: reads stop
// at the bound and seeks from its end fail, as for any stream.
int32_t measure_length(const ZytIO *io) {
    std::FILE *fp = io->fp;
    struct stat info {};
    if (by_descriptor(io) && ::fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode))
        return clamp_length(info.st_size);
    const off_t here = ftello(fp);
    if (here < 0 || fseeko(fp, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(fp);
    fseeko(fp, here, SEEK_SET);
    return end < 0 ? -1 : clamp_length(end);
}

}  // namespace zyt::stream

namespace {

using namespace zyt::stream;

MemHandle named_stream(std::FILE *fp, int32_t mode);

}  // namespace

MemHandle zyt::stream::open_named_file(std::FILE *fp, int32_t mode) { return named_stream(fp, mode); }

namespace {

constexpr int32_t kCopyChunk = 4096;

// fopen mode for a named file, or null when the mode names no access. No
// descriptor the stream opens survives an exec.
const char *fopen_mode(int32_t mode) {
    const char *chosen = nullptr;
    if ((mode & 0xFF) == 0) chosen = "re";
    if (mode & ZYT_WRITE) chosen = "w+e";
    if (mode & ZYT_READWRITE) chosen = "r+e";
    if (mode & ZYT_CREATE) chosen = "w+e";
    return chosen;
}

MemHandle fail_open(MemHandle record) {
    GlobalFree(record);
    return 0;
}

// Window set-up of a file stream; the file is read from offset 0 on.
bool attach_file(ZytIO *io, std::FILE *fp) {
    if (fp == nullptr || fp == reinterpret_cast<std::FILE *>(-1)) return false;
    io->hBuf = GlobalAlloc(kRecordFlags, kWindowSize);
    if (io->hBuf == 0) return false;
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

// A zero-filled stream record with its mode; 0 when there is no memory.
MemHandle new_record(int32_t mode, ZytIO **io) {
    const MemHandle record = GlobalAlloc(kRecordFlags, sizeof(ZytIO));
    if (record == 0) return 0;
    *io = static_cast<ZytIO *>(GlobalLock(record));
    (*io)->dwMode = mode;
    return record;
}

MemHandle finish_open(MemHandle record, ZytIO *io, bool file_stream) {
    io->wLineFormat = ZYT_LINE_LF;
    io->dwLength = file_stream ? measure_length(io) : io->iLast;
    return record;
}

// The stream of a named file the caller opened as fp (the stream's from
// now on; closed when no stream can be made).
MemHandle named_stream(std::FILE *fp, int32_t mode) {
    ZytIO *io = nullptr;
    const MemHandle record = fp != nullptr ? new_record(mode, &io) : 0;
    if (record == 0 || !attach_file(io, fp)) {
        if (fp != nullptr && !is_standard(fp)) std::fclose(fp);
        return record != 0 ? fail_open(record) : 0;
    }
    io->bFile = 1;
    return finish_open(record, io, true);
}

// Whether name is a regular file that can be opened for reading; never
// waits for a writer of a FIFO or for a device.
bool is_readable_regular_file(const char *name) {
    const int fd = zyt::sys::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

// Where zytCopy writes: a new file beside the destination that replaces
// it once complete, so that a failure leaves the old file whole; or, where
// a replacement would lose something of the old file (more names, its
// owner, extended attributes), is no regular file, or the directory takes
// no new file, the destination itself.
class CopyTarget {
public:
    explicit CopyTarget(const char *destination) : destination_(destination) {}
    ~CopyTarget() {
        if (stream_ != 0) zytClose(stream_);
        if (!committed_) put_back();
    }
    CopyTarget(const CopyTarget &) = delete;
    CopyTarget &operator=(const CopyTarget &) = delete;

    // The stream to write to; 0 when none could be opened.
    MemHandle open(const struct stat *source) {
        try {
            if (!open_beside(source)) {
                keep_old();
                stream_ = zytOpen(destination_, nullptr, ZYT_CREATE | ZYT_WRITE);
            }
        } catch (const std::bad_alloc &) {
            stream_ = 0;
        }
        return stream_;
    }

    // Closes the stream and puts the new file in place; false when any of
    // it failed (the old file is then as it was, unless it was written in
    // place).
    bool commit() {
        const MemHandle stream = stream_;
        stream_ = 0;
        if (stream == 0) return false;
        const ZytIO *io = record_of(stream);
        bool flushed = FlushZytIO(stream) != -1 && io->nError == 0;
        if (!beside_) {
            // In place: made durable, or the old bytes go back.
            if (kept_) flushed = flushed && zyt::sys::fsync(fileno(io->fp)) == 0;
            const bool closed = zytClose(stream) == 0;
            committed_ = flushed && closed;
            return committed_;
        }
        const bool closed = zytClose(stream) == 0;
        committed_ = flushed && closed && replacement_.commit();
        return committed_;
    }

    // The destination is the source itself: nothing to write.
    bool same_file() const { return same_; }

private:
    bool open_beside(const struct stat *source) {
        if (std::strcmp(destination_, "stdout") == 0 || std::strcmp(destination_, "stdin") == 0) return false;
        // The link rule holds for what is written in place too (a device
        // another user aimed a link at in /tmp): no stream, the copy fails.
        std::string followed;
        if (!zyt::platform::follow_links(destination_, followed)) return true;
        struct stat old {};
        if (::stat(destination_, &old) == 0) {
            same_ = source != nullptr && old.st_dev == source->st_dev && old.st_ino == source->st_ino;
            if (same_) return true;
            if (!S_ISREG(old.st_mode)) return false;
        }
        switch (replacement_.begin(destination_, zyt::platform::Fallback::kInPlace)) {
        case zyt::platform::Replacement::Start::kInPlace: return false;
        case zyt::platform::Replacement::Start::kFailed: return true;  // no stream: the copy fails
        case zyt::platform::Replacement::Start::kReady: break;
        }
        beside_ = true;
        // The stream closes its own descriptor; the replacement syncs and
        // renames through the other.
        const int fd = ::fcntl(replacement_.fd(), F_DUPFD_CLOEXEC, 0);
        std::FILE *fp = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
        if (fp == nullptr) {
            if (fd >= 0) ::close(fd);
            return true;
        }
        stream_ = named_stream(fp, ZYT_CREATE | ZYT_WRITE);
        return true;
    }

    // The old contents of a regular file the copy writes in place, to be
    // written back when the copy fails.
    void keep_old() {
        if (std::strcmp(destination_, "stdout") == 0 || std::strcmp(destination_, "stdin") == 0) return;
        zyt::platform::Descriptor fd(zyt::sys::open(destination_, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > zyt::platform::kInPlaceMax)
            return;
        old_.resize(static_cast<size_t>(st.st_size));
        for (size_t got = 0; got < old_.size();) {
            const ssize_t n = zyt::sys::pread(fd.get(), old_.data() + got, old_.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                old_.clear();
                return;
            }
            got += static_cast<size_t>(n);
        }
        kept_ = true;
    }

    void put_back() {
        if (!kept_) return;
        const int saved = errno;
        zyt::platform::Descriptor fd(zyt::sys::open(destination_, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd)
            (void)(zyt::platform::pwrite_all(fd.get(), old_.data(), old_.size(), 0) &&
                   zyt::sys::ftruncate(fd.get(), static_cast<off_t>(old_.size())) == 0 && zyt::sys::fsync(fd.get()) == 0);
        errno = saved;
    }

    const char *destination_;
    std::string old_;
    bool kept_ = false;
    bool committed_ = false;
    zyt::platform::Replacement replacement_;
    MemHandle stream_ = 0;
    bool beside_ = false;
    bool same_ = false;
};

}  // namespace

extern "C" {

int32_t unxSeek(void *fp, int32_t offset, int32_t origin) {
    std::FILE *file = static_cast<std::FILE *>(fp);
    if (file == nullptr || fseeko(file, offset, origin) != 0) return -1;
    const off_t told = ftello(file);
    return told < 0 || told > kMaxPosition ? -1 : static_cast<int32_t>(told);
}

MemHandle zytOpen(const char *name, ZytOpenDesc *desc, int32_t mode) {
    const bool has_proc = desc != nullptr && desc->lpfnProc != nullptr;
    if (mode == ZYT_EXIST) {
        if (has_proc) return static_cast<MemHandle>(desc->lpfnProc(nullptr, ZYTIO_EXIST, const_cast<char *>(name), 0));
        return name != nullptr && is_readable_regular_file(name) ? 1 : static_cast<MemHandle>(-1);
    }
    if (mode == ZYT_DELETE) {
        if (has_proc) return static_cast<MemHandle>(desc->lpfnProc(nullptr, ZYTIO_DELETE, const_cast<char *>(name), 0));
        return name != nullptr && zyt::sys::unlink(name) == 0 ? 1 : 0;
    }

    if (has_proc || mode == ZYT_ATTACH || name == nullptr || name[0] == '\0') {
        // Zero-filled: whatever is not set below starts as 0 or null.
        ZytIO *io = nullptr;
        const MemHandle record = new_record(mode, &io);
        if (record == 0) return 0;
        if (mode == ZYT_ATTACH) {
            if (desc == nullptr) return fail_open(record);
            io->bAttached = 1;
            if (has_proc) {
                io->lpfnProc = desc->lpfnProc;
                io->hProc = desc->hProc;
                return record;
            }
            if (!attach_file(io, static_cast<std::FILE *>(desc->fp))) return fail_open(record);
            return finish_open(record, io, true);
        }
        if (has_proc) {
            io->lpfnProc = desc->lpfnProc;
            const intptr_t handle = desc->lpfnProc(desc->lpData, ZYTIO_OPEN, const_cast<char *>(name), mode);
            // A callback that opened nothing gives no stream.
            if (handle == 0) return fail_open(record);
            io->hProc = reinterpret_cast<void *>(handle);
            return record;
        }
        if (desc == nullptr || !attach_memory(io, desc, mode)) return fail_open(record);
        return finish_open(record, io, false);
    }

    const char *how = fopen_mode(mode);
    if (how == nullptr) return 0;
    std::FILE *fp = std::strcmp(name, "stdin") == 0    ? stdin
                    : std::strcmp(name, "stdout") == 0 ? stdout
                                                       : zyt::sys::fopen(name, how);
    return named_stream(fp, mode);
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
            const int closed = io->fp == stdout  ? zyt::sys::fflush(stdout)
                               : io->fp == stdin ? 0
                                                 : zyt::sys::fclose(io->fp);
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
    // Nothing is touched for a source that cannot be read.
    const MemHandle in = zytOpen(source, nullptr, ZYT_READ);
    if (in == 0) return -1;
    struct stat from {};
    const ZytIO *input = record_of(in);
    const bool known = by_descriptor(input) && ::fstat(fileno(input->fp), &from) == 0;
    // A stream reads no further than kMaxPosition: the rest of a longer
    // file would be missing from a copy that looked complete.
    const bool whole_file = known && S_ISREG(from.st_mode);
    if (whole_file && from.st_size > kMaxPosition) {
        zytClose(in);
        errno = EFBIG;
        return -1;
    }
    CopyTarget target(destination != nullptr ? destination : "");
    const MemHandle out = destination != nullptr && destination[0] != '\0' ? target.open(known ? &from : nullptr) : 0;
    if (target.same_file()) {
        zytClose(in);
        return 0;
    }
    int64_t read_total = 0;
    int64_t written_total = 0;
    bool failed = out == 0;
    uint8_t chunk[kCopyChunk];
    for (;;) {
        const int32_t got = zytRead(in, chunk, kCopyChunk);
        if (got <= 0) {
            failed = failed || got < 0;
            break;
        }
        read_total += got;
        if (out == 0) continue;  // measures the shortfall
        const int32_t put = zytWrite(out, chunk, got);
        if (put <= 0) {
            failed = true;
            break;
        }
        written_total += put;
    }
    // A source that failed part way, or bytes that never reached the
    // destination's file, must not come out as a complete copy.
    if (zytClose(in) != 0) failed = true;
    // A source cut short meanwhile gives no copy either.
    if (whole_file && read_total < from.st_size) failed = true;
    if (!failed && !target.commit()) failed = true;
    const int64_t shortfall = written_total - read_total;
    if (shortfall < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(failed && shortfall >= 0 ? -1 : shortfall);
}

}  // extern "C"
