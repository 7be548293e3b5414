/*
 * Passes file, stream and allocation calls on to the system, and can make the nth call of chosen
 * kinds fail or end the process there. A wrapper first asks fails(), which with nothing armed
 * costs one atomic load. When a power loss is armed, the wrappers that change files also journal
 * the old names and contents, a successful sync drops the entries it made durable, and lose_power
 * undoes the rest. The settings and the journal are shared by the whole process, so one experiment
 * has to be finished with reset or power_off before the next is armed.
 */
#include "platform/sys_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace zyt::sys {
namespace {

std::atomic<unsigned> g_ops{0};  // kinds being counted, and kLosingPower; 0: plain calls
// Counts only calls of the armed kinds. reset leaves it alone, so calls() can still be read
// afterwards.
std::atomic<unsigned long> g_calls{0};
std::atomic<unsigned long> g_nth{0};  // 0: count only
std::atomic<int> g_error{0};
std::atomic<bool> g_sticky{false};
// Set when a failure was really handed out, which tells a test that its nth call was reached.
std::atomic<bool> g_fired{false};
std::atomic<bool> g_crash{false};  // the nth call ends the process
std::atomic<bool> g_power{false};  // and takes back what was not synced

// ---- What a power loss would take back --------------------------------
// Kept only while a power-loss crash is armed, with plain calls, so that
// the bookkeeping itself is neither counted nor failed.

struct Contents {
    // Device and inode identify the file, since its path may change by a rename before it is
    // synced.
    dev_t dev;
    ino_t ino;
    int fd;  // a duplicate, valid after the writer's close
    std::string bytes;
};

// Entries stand in the order the changes were made, and lose_power depends on that order. The
// directory is kept by device and inode so that a sync of its descriptor can be matched to them.
struct NameChange {
    enum Kind { kCreated, kRenamed, kRemoved } kind;
    dev_t dir_dev;
    ino_t dir_ino;
    std::string from;   // kRenamed: the old name
    std::string name;   // the name created, renamed to or removed
    std::string saved;  // a link to the file the change took away, if any
};

// Guards g_contents, g_names and g_saved_count.
std::mutex g_journal_lock;
std::vector<Contents> g_contents;
std::vector<NameChange> g_names;
unsigned long g_saved_count = 0;

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string directory_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path of name under the directory open as dir.
std::string path_at(int dir, const char *name) {
    if (dir == AT_FDCWD || name[0] == '/') return name;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return name;
    return std::string(target, static_cast<size_t>(n)) + "/" + name;
}

bool exists(const std::string &path) {
    struct stat st {};
    // lstat, so a symbolic link that points to nothing still counts as a name that exists.
    return ::lstat(path.c_str(), &st) == 0;
}

void remember_contents_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    // The first copy must win: a later one would hold bytes written since the last sync, just what
    // a power loss takes away.
    for (const Contents &c : g_contents)
        if (c.dev == st.st_dev && c.ino == st.st_ino) return;
    Contents c{st.st_dev, st.st_ino, ::fcntl(fd, F_DUPFD_CLOEXEC, 0), {}};
    if (c.fd < 0) return;
    char chunk[65536];
    ssize_t n;
    // The duplicate shares its file offset with the writer's descriptor, so pread is used to leave
    // the writer's position where it was.
    for (off_t at = 0; (n = ::pread(c.fd, chunk, sizeof chunk, at)) > 0; at += n) c.bytes.append(chunk, static_cast<size_t>(n));
    g_contents.push_back(std::move(c));
}

void remember_contents_of(const std::string &path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; remember_contents_of then
    // passes over it as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    remember_contents_of(fd);
    ::close(fd);
}

// With save set this must run before the rename or unlink, while name still leads to the file
// about to lose it.
void remember_name(NameChange::Kind kind, const std::string &from, const std::string &name, bool save) {
    struct stat dir {};
    if (::stat(directory_part(name).c_str(), &dir) != 0) return;
    NameChange change{kind, dir.st_dev, dir.st_ino, from, name, {}};
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    if (save) {
        // A second hard link keeps the old file alive after its name is gone. It is made in the
        // same directory, so it cannot cross file systems. If it cannot be made, saved stays empty
        // and lose_power has nothing to put back.
        const std::string saved = directory_part(name) + "/.zyt-crash-saved-" + std::to_string(++g_saved_count);
        if (::link(name.c_str(), saved.c_str()) == 0) change.saved = saved;
    }
    g_names.push_back(std::move(change));
}

// A sync made the file's contents, or a directory's names, durable.
void synced(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    if (S_ISDIR(st.st_mode)) {
        // Names changed in this directory can no longer be lost, so their entries go, and with
        // them the links that kept the replaced files. Syncing a file does not reach this branch:
        // its name stays at risk until its directory is synced.
        std::erase_if(g_names, [&](const NameChange &c) {
            if (c.dir_dev != st.st_dev || c.dir_ino != st.st_ino) return false;
            if (!c.saved.empty()) ::unlink(c.saved.c_str());
            return true;
        });
        return;
    }
    std::erase_if(g_contents, [&](const Contents &c) {
        if (c.dev != st.st_dev || c.ino != st.st_ino) return false;
        ::close(c.fd);
        return true;
    });
}

// Drops the journal without undoing anything; what the program did to its files stands.
void forget_journal() {
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    for (const NameChange &c : g_names)
        if (!c.saved.empty()) ::unlink(c.saved.c_str());
    for (const Contents &c : g_contents) ::close(c.fd);
    g_names.clear();
    g_contents.clear();
}

// What the disk holds after the power went: the names as of each
// directory's last sync, the contents as of each file's.
void lose_power() {
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    // Newest first, as later changes build on earlier ones. For a temporary created and then
    // renamed over a target, the rename is undone first, the old target comes back from its saved
    // link, and only then is the temporary unlinked.
    for (auto c = g_names.rbegin(); c != g_names.rend(); ++c) {
        switch (c->kind) {
        case NameChange::kCreated: ::unlink(c->name.c_str()); break;
        case NameChange::kRenamed:
            ::rename(c->name.c_str(), c->from.c_str());
            if (!c->saved.empty()) ::rename(c->saved.c_str(), c->name.c_str());
            break;
        case NameChange::kRemoved:
            if (!c->saved.empty()) ::rename(c->saved.c_str(), c->name.c_str());
            break;
        }
    }
    // Contents go back through the kept descriptors, so it does not matter what the files are
    // called by now. A file of 10 bytes that grew to 25 gets its 10 bytes back and is cut to 10.
    for (const Contents &c : g_contents) {
        size_t done = 0;
        while (done < c.bytes.size()) {
            const ssize_t n = ::pwrite(c.fd, c.bytes.data() + done, c.bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        [[maybe_unused]] const int cut = ::ftruncate(c.fd, static_cast<off_t>(c.bytes.size()));
    }
}

// Beside the kinds in g_ops while a power-loss crash is armed (g_power), so
// that a call loads one word to learn that it has nothing to do.
constexpr unsigned kLosingPower = 1u << 31;
// A kind that used this bit would switch the journal on merely by being armed.
static_assert((kEveryFile & kLosingPower) == 0 && (kAll & kLosingPower) == 0);

// What every call loads first, once.
inline unsigned armed() { return g_ops.load(std::memory_order_relaxed); }

inline bool losing_power(unsigned ops) { return (ops & kLosingPower) != 0; }

// True when this call is to fail; errno is then set. A crash armed for
// this call ends the process here. ops: armed()'s value.
inline bool fails(Op op, unsigned ops) {
    if ((ops & op) == 0) [[likely]]
        return false;
    // Counting starts at 1. With nth 3, calls 1 and 2 go through and the third fails; the fourth
    // goes through again unless sticky is set. With nth 0 calls are counted and none fails.
    const unsigned long n = g_calls.fetch_add(1) + 1;
    const unsigned long nth = g_nth.load();
    if (nth == 0 || n < nth || (n > nth && !g_sticky.load())) return false;
    // _exit runs no exit handlers and flushes no stdio buffers, so buffered data are lost as in a
    // real crash.
    if (g_crash.load()) {
        if (g_power.load()) lose_power();
        ::_exit(kCrashStatus);
    }
    g_fired.store(true);
    errno = g_error.load();
    return true;
}

inline bool fails(Op op) { return fails(op, armed()); }

// Before a call that changes fd's contents.
inline void changing(int fd, unsigned ops) {
    if (losing_power(ops)) [[unlikely]]
        remember_contents_of(fd);
}

}  // namespace

int open(const char *path, int flags, mode_t mode) { return openat(AT_FDCWD, path, flags, mode); }

int openat(int dir, const char *path, int flags, mode_t mode) {
    const unsigned ops = armed();
    if (fails(kOpen, ops)) return -1;
    if (!losing_power(ops)) [[likely]]
        return ::openat(dir, path, flags, mode);
    const std::string full = path_at(dir, path);
    // Must be asked before the open: afterwards a file just made by O_CREAT looks like one that
    // was there all along. The contents are saved first for the same reason, since the open itself
    // truncates.
    const bool existed = exists(full);
    if (existed && (flags & O_TRUNC) != 0) remember_contents_of(full);
    const int fd = ::openat(dir, path, flags, mode);
    if (fd >= 0 && !existed && (flags & O_CREAT) != 0) remember_name(NameChange::kCreated, {}, full, false);
    return fd;
}

std::FILE *fopen(const char *path, const char *mode) {
    const unsigned ops = armed();
    if (fails(kOpen, ops)) return nullptr;
    if (!losing_power(ops)) [[likely]]
        return std::fopen(path, mode);
    const bool existed = exists(path);
    // Both modes make a missing file, but only "w" empties an old one, so an append needs no copy
    // here.
    const bool creates = mode[0] == 'w' || mode[0] == 'a';
    if (existed && mode[0] == 'w') remember_contents_of(path);
    std::FILE *fp = std::fopen(path, mode);
    if (fp != nullptr && !existed && creates) remember_name(NameChange::kCreated, {}, path, false);
    return fp;
}

ssize_t read(int fd, void *data, size_t count) { return fails(kRead) ? -1 : ::read(fd, data, count); }

ssize_t pread(int fd, void *data, size_t count, off_t offset) {
    return fails(kRead) ? -1 : ::pread(fd, data, count, offset);
}

ssize_t preadv(int fd, const iovec *parts, int count, off_t offset) {
    return fails(kRead) ? -1 : ::preadv(fd, parts, count, offset);
}

size_t fread(void *data, size_t size, size_t count, std::FILE *fp) {
    if (fails(kRead)) {
        // As a read error would: the FILE remembers it.
#ifdef _IO_ERR_SEEN
        fp->_flags |= _IO_ERR_SEEN;
#endif
        return 0;
    }
    return std::fread(data, size, count, fp);
}

ssize_t getline(char **line, size_t *capacity, std::FILE *fp) {
    if (fails(kRead)) {
#ifdef _IO_ERR_SEEN
        // ferror then tells this failure from the end of the file, which also returns -1.
        fp->_flags |= _IO_ERR_SEEN;
#endif
        return -1;
    }
    return ::getline(line, capacity, fp);
}

ssize_t write(int fd, const void *data, size_t count) {
    const unsigned ops = armed();
    if (fails(kWrite, ops)) return -1;
    changing(fd, ops);
    return ::write(fd, data, count);
}

ssize_t pwrite(int fd, const void *data, size_t count, off_t offset) {
    const unsigned ops = armed();
    if (fails(kWrite, ops)) return -1;
    changing(fd, ops);
    return ::pwrite(fd, data, count, offset);
}

ssize_t pwritev(int fd, const iovec *parts, int count, off_t offset) {
    const unsigned ops = armed();
    if (fails(kWrite, ops)) return -1;
    changing(fd, ops);
    return ::pwritev(fd, parts, count, offset);
}

int fsync(int fd) {
    const unsigned ops = armed();
    if (fails(kSync, ops)) return -1;
    const int result = ::fsync(fd);
    // Only after a sync that succeeded: until then the old state is still what a power loss would
    // leave. A sync made to fail returns earlier and keeps the journal.
    if (result == 0 && losing_power(ops)) synced(fd);
    return result;
}

int fdatasync(int fd) {
    const unsigned ops = armed();
    if (fails(kSync, ops)) return -1;
    const int result = ::fdatasync(fd);
    if (result == 0 && losing_power(ops)) synced(fd);
    return result;
}

int ftruncate(int fd, off_t length) {
    const unsigned ops = armed();
    if (fails(kTruncate, ops)) return -1;
    changing(fd, ops);
    return ::ftruncate(fd, length);
}

int close(int fd) {
    if (fails(kClose)) {
        // The descriptor is really closed even when failure is reported, so nothing leaks and the
        // caller must not close it again. errno is put back because the real close may change it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return ::close(fd);
}

int rename(const char *from, const char *to) {
    const unsigned ops = armed();
    if (fails(kRename, ops)) return -1;
    // Recorded before the rename, as afterwards the file at to has no name left to link from. A
    // saved link is wanted only when something is there to be replaced.
    if (losing_power(ops)) [[unlikely]]
        remember_name(NameChange::kRenamed, from, to, exists(to));
    return std::rename(from, to);
}

int unlink(const char *path) {
    const unsigned ops = armed();
    if (fails(kUnlink, ops)) return -1;
    if (losing_power(ops)) [[unlikely]]
        remember_name(NameChange::kRemoved, {}, path, true);
    return ::unlink(path);
}

// Mode, owner and extended attribute calls share the one kind kAttr, so they advance the same
// count. They are not journaled: a simulated power loss does not take them back.
int fchmod(int fd, mode_t mode) { return fails(kAttr) ? -1 : ::fchmod(fd, mode); }
int fchown(int fd, uid_t owner, gid_t group) { return fails(kAttr) ? -1 : ::fchown(fd, owner, group); }

ssize_t flistxattr(int fd, char *names, size_t size) { return fails(kAttr) ? -1 : ::flistxattr(fd, names, size); }

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) {
    return fails(kAttr) ? -1 : ::fgetxattr(fd, name, value, size);
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size) {
    return fails(kAttr) ? -1 : ::getxattr(path, name, value, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    return fails(kAttr) ? -1 : ::fsetxattr(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char *name) { return fails(kAttr) ? -1 : ::fremovexattr(fd, name); }

// Null also means the end of the directory, so a caller tells the two apart only by clearing errno
// before the call.
dirent *readdir(DIR *dir) { return fails(kReaddir) ? nullptr : ::readdir(dir); }

size_t fwrite(const void *data, size_t size, size_t count, std::FILE *fp) {
    const unsigned ops = armed();
    if (fails(kFwrite, ops)) return 0;
    // stdio may write to the file as soon as its buffer fills, so the old contents are saved here
    // and not only at fflush or fclose.
    changing(::fileno(fp), ops);
    return std::fwrite(data, size, count, fp);
}

int fflush(std::FILE *fp) {
    const unsigned ops = armed();
    if (fails(kFflush, ops)) return EOF;
    // A null fp means all output streams, with no single descriptor to save contents for.
    if (fp != nullptr) changing(::fileno(fp), ops);
    return std::fflush(fp);
}

int fclose(std::FILE *fp) {
    const unsigned ops = armed();
    if (fails(kFclose, ops)) {
        const int saved = errno;
        // The stream is gone after a failed fclose too, so it is really closed and must not be
        // used again.
        std::fclose(fp);
        errno = saved;
        return EOF;
    }
    changing(::fileno(fp), ops);
    return std::fclose(fp);
}

void *malloc(size_t size) { return fails(kAlloc) ? nullptr : std::malloc(size); }
void *calloc(size_t count, size_t size) { return fails(kAlloc) ? nullptr : std::calloc(count, size); }
// A failure made here leaves block allocated and unchanged, as a real one does.
void *realloc(void *block, size_t size) { return fails(kAlloc) ? nullptr : std::realloc(block, size); }

namespace {

// The kinds go in last, so that no call sees them half armed.
void arm(unsigned long nth, unsigned ops, int error, bool sticky, bool crash, bool power_loss) {
    // Cleared first, so calls made in other threads during the change load 0 and go through as
    // plain ones.
    g_ops.store(0);
    g_crash.store(crash);
    g_power.store(power_loss);
    g_calls.store(0);
    g_nth.store(nth);
    g_error.store(error);
    g_sticky.store(sticky);
    g_fired.store(false);
    // The caller's bit 31 is masked off: only power_loss may switch the journal on.
    g_ops.store((ops & ~kLosingPower) | (power_loss ? kLosingPower : 0));
}

}  // namespace

void fail_nth(unsigned long nth, unsigned ops, int error, bool sticky) { arm(nth, ops, error, sticky, false, false); }

// Lets a test learn how many calls there are: if calls() then says 7, fail_nth with 1 to 7 covers
// each of them.
void count_only(unsigned ops) { fail_nth(0, ops, 0, false); }

// The error is 0 because the process ends at that call and nobody gets to read errno.
void crash_before(unsigned long nth, unsigned ops, bool power_loss) { arm(nth, ops, 0, false, true, power_loss); }

// Plays the power loss without ending the process, so a test can look at the files left behind.
// lose_power must come before forget_journal, which deletes the saved links and closes the
// descriptors it works from.
void power_off() {
    g_ops.store(0);
    if (g_power.exchange(false)) {
        lose_power();
        forget_journal();
    }
    reset();
}

void reset() {
    g_ops.store(0);
    g_nth.store(0);
    g_fired.store(false);
    g_crash.store(false);
    // Exchanging the flag means the journal is dropped once; after power_off it is already false
    // and nothing is left to do.
    if (g_power.exchange(false)) forget_journal();
}

unsigned long calls() { return g_calls.load(); }
bool fired() { return g_fired.load(); }

}  // namespace zyt::sys
