// Every system call by which the toolkit changes a file, and the heap
// allocations behind memory handles, go through this table so that tests can
// make the Nth call fail (a full disk, an I/O error, a size limit) and check
// that the caller reports it and loses nothing. In normal runs each call costs
// one relaxed atomic load more than the plain call.
#ifndef ZYT_PLATFORM_SYS_IO_H
#define ZYT_PLATFORM_SYS_IO_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zyt::sys {

ssize_t write(int fd, const void *data, size_t count);
ssize_t pwrite(int fd, const void *data, size_t count, off_t offset);
ssize_t pwritev(int fd, const iovec *parts, int count, off_t offset);
int fsync(int fd);
int fdatasync(int fd);
int ftruncate(int fd, off_t length);
int close(int fd);
int rename(const char *from, const char *to);
size_t fwrite(const void *data, size_t size, size_t count, std::FILE *fp);
int fflush(std::FILE *fp);
// Closes fp whatever happens; fails when the close or its final flush failed.
int fclose(std::FILE *fp);
void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *block, size_t size);

// A descriptor closed when it goes (errno kept, as cleanup must not change
// the reason a caller reports); close_checked closes through the seam and
// tells whether the close failed.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool close_checked() {
        const int fd = release();
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// ---- For tests --------------------------------------------------------

enum Op : unsigned {
    kWrite = 1u << 0,      // write, pwrite, pwritev
    kFwrite = 1u << 1,
    kFflush = 1u << 2,
    kFclose = 1u << 3,     // fclose (the FILE is still closed)
    kClose = 1u << 4,      // close (the descriptor is still closed)
    kSync = 1u << 5,       // fsync, fdatasync
    kTruncate = 1u << 6,
    kRename = 1u << 7,
    kAlloc = 1u << 8,      // malloc, calloc, realloc
    kAllFile = kWrite | kFwrite | kFflush | kFclose | kClose | kSync | kTruncate | kRename,
    kAll = kAllFile | kAlloc,
};

// Makes the nth call (from 1) of the kinds in ops fail with error (errno),
// and, when sticky, every later one as well (a disk that stays full).
// Calls are counted per process, from any thread.
void fail_nth(unsigned long nth, unsigned ops, int error, bool sticky = false);
// Counts calls of the kinds in ops without failing any.
void count_only(unsigned ops);
// Back to plain calls; forgets that a fault fired.
void reset();
// Calls of the armed kinds made since fail_nth or count_only.
unsigned long calls();
// Whether a call has been made to fail since fail_nth.
bool fired();

// Arms on construction, resets on destruction.
class FaultScope {
public:
    FaultScope(unsigned long nth, unsigned ops, int error, bool sticky = false) { fail_nth(nth, ops, error, sticky); }
    ~FaultScope() { reset(); }
    FaultScope(const FaultScope &) = delete;
    FaultScope &operator=(const FaultScope &) = delete;
};

}  // namespace zyt::sys

#endif
