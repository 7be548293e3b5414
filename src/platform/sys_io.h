// Every system call by which the toolkit changes or reads a file, and the
// heap allocations behind memory handles, go through this table so that
// tests can make the Nth call fail (a full disk, an I/O error, a size limit)
// or make the process die right before it (a crash, or a power loss that
// also drops what no sync made durable), and check that the caller reports
// it and loses nothing. In normal runs each call costs one relaxed atomic
// load more than the plain call.
#ifndef ZYT_PLATFORM_SYS_IO_H
#define ZYT_PLATFORM_SYS_IO_H

#include <dirent.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zyt::sys {

// open and openat take the mode only with O_CREAT or O_TMPFILE, as the
// plain calls do.
int open(const char *path, int flags, mode_t mode = 0);
int openat(int dir, const char *path, int flags, mode_t mode = 0);
ssize_t read(int fd, void *data, size_t count);
ssize_t pread(int fd, void *data, size_t count, off_t offset);
ssize_t preadv(int fd, const iovec *parts, int count, off_t offset);
// The plain fopen, counted as an open.
std::FILE *fopen(const char *path, const char *mode);
size_t fread(void *data, size_t size, size_t count, std::FILE *fp);
// A failure, as a read error, marks the FILE (ferror).
ssize_t getline(char **line, size_t *capacity, std::FILE *fp);
ssize_t write(int fd, const void *data, size_t count);
ssize_t pwrite(int fd, const void *data, size_t count, off_t offset);
ssize_t pwritev(int fd, const iovec *parts, int count, off_t offset);
int fsync(int fd);
int fdatasync(int fd);
int ftruncate(int fd, off_t length);
int close(int fd);
int rename(const char *from, const char *to);
int unlink(const char *path);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, gid_t group);
ssize_t flistxattr(int fd, char *names, size_t size);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size);
ssize_t getxattr(const char *path, const char *name, void *value, size_t size);
int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
int fremovexattr(int fd, const char *name);
// Null with errno set at a failure, null with errno unchanged at the end.
dirent *readdir(DIR *dir);
size_t fwrite(const void *data, size_t size, size_t count, std::FILE *fp);
int fflush(std::FILE *fp);
// Closes fp whatever happens; fails when the close or its final flush failed.
int fclose(std::FILE *fp);
void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *block, size_t size);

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
    kOpen = 1u << 9,       // open, openat
    kRead = 1u << 10,      // read, pread, preadv, fread, getline
    kAttr = 1u << 11,      // fchmod, fchown and the xattr calls
    kUnlink = 1u << 12,
    kReaddir = 1u << 13,
    kAllFile = kWrite | kFwrite | kFflush | kFclose | kClose | kSync | kTruncate | kRename,
    kAll = kAllFile | kAlloc,
    // Every call on files and directories, reads included.
    kEveryFile = kAllFile | kOpen | kRead | kAttr | kUnlink | kReaddir,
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

// The exit status of a process that crash_before ended.
inline constexpr int kCrashStatus = 86;

// Makes the process end with _exit(kCrashStatus) just before the nth call
// (from 1) of the kinds in ops, as a crash would: nothing after it is
// done. With power_loss, what the process changed and no sync made
// durable is taken back first: a file's contents as of its last fsync or
// fdatasync, and the names created, renamed or removed in a directory since
// its last fsync. Only changes made through this seam are seen. Meant for
// a forked child that does nothing else.
void crash_before(unsigned long nth, unsigned ops, bool power_loss);
// Under a power-loss crash_before: takes back now what no sync made
// durable, as a power loss at this moment would, and disarms.
void power_off();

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
