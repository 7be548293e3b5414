#include "platform/sys_io.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace zyt::sys {
namespace {

std::atomic<unsigned> g_ops{0};  // kinds being counted; 0: plain calls
std::atomic<unsigned long> g_calls{0};
std::atomic<unsigned long> g_nth{0};  // 0: count only
std::atomic<int> g_error{0};
std::atomic<bool> g_sticky{false};
std::atomic<bool> g_fired{false};

// True when this call is to fail; errno is then set.
inline bool fails(Op op) {
    if ((g_ops.load(std::memory_order_relaxed) & op) == 0) [[likely]]
        return false;
    const unsigned long n = g_calls.fetch_add(1) + 1;
    const unsigned long nth = g_nth.load();
    if (nth == 0 || n < nth || (n > nth && !g_sticky.load())) return false;
    g_fired.store(true);
    errno = g_error.load();
    return true;
}

}  // namespace

ssize_t write(int fd, const void *data, size_t count) { return fails(kWrite) ? -1 : ::write(fd, data, count); }

ssize_t pwrite(int fd, const void *data, size_t count, off_t offset) {
    return fails(kWrite) ? -1 : ::pwrite(fd, data, count, offset);
}

ssize_t pwritev(int fd, const iovec *parts, int count, off_t offset) {
    return fails(kWrite) ? -1 : ::pwritev(fd, parts, count, offset);
}

int fsync(int fd) { return fails(kSync) ? -1 : ::fsync(fd); }
int fdatasync(int fd) { return fails(kSync) ? -1 : ::fdatasync(fd); }
int ftruncate(int fd, off_t length) { return fails(kTruncate) ? -1 : ::ftruncate(fd, length); }

int close(int fd) {
    if (fails(kClose)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return ::close(fd);
}

int rename(const char *from, const char *to) { return fails(kRename) ? -1 : std::rename(from, to); }

size_t fwrite(const void *data, size_t size, size_t count, std::FILE *fp) {
    return fails(kFwrite) ? 0 : std::fwrite(data, size, count, fp);
}

int fflush(std::FILE *fp) { return fails(kFflush) ? EOF : std::fflush(fp); }

int fclose(std::FILE *fp) {
    if (fails(kFclose)) {
        const int saved = errno;
        std::fclose(fp);
        errno = saved;
        return EOF;
    }
    return std::fclose(fp);
}

void *malloc(size_t size) { return fails(kAlloc) ? nullptr : std::malloc(size); }
void *calloc(size_t count, size_t size) { return fails(kAlloc) ? nullptr : std::calloc(count, size); }
void *realloc(void *block, size_t size) { return fails(kAlloc) ? nullptr : std::realloc(block, size); }

void Descriptor::reset(int fd) {
    if (fd_ >= 0) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

void fail_nth(unsigned long nth, unsigned ops, int error, bool sticky) {
    g_ops.store(0);
    g_calls.store(0);
    g_nth.store(nth);
    g_error.store(error);
    g_sticky.store(sticky);
    g_fired.store(false);
    g_ops.store(ops);
}

void count_only(unsigned ops) { fail_nth(0, ops, 0, false); }

void reset() {
    g_ops.store(0);
    g_nth.store(0);
    g_fired.store(false);
}

unsigned long calls() { return g_calls.load(); }
bool fired() { return g_fired.load(); }

}  // namespace zyt::sys
