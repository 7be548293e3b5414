#include "platform/file_beside.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace zyt::platform {
namespace {

constexpr int kNameAttempts = 100;
// The temporary's permissions until commit: its owner's alone, and writable
// even where the old file was not, so that it can be opened again by name.
constexpr mode_t kWhileWritten = S_IRUSR | S_IWUSR;
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Of the target's name, at most this much goes into its temporary's name,
// so that the random part still fits a file name.
constexpr size_t kNameInPrefix = 64;

void fill_random(unsigned char *bytes, size_t count) {
    if (getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) return;
    // Uniqueness comes from O_EXCL; this only spreads the names.
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
    for (size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char>(state >> 56);
    }
}

// The umask, read without setting it (umask(2) would, for a moment, for
// every thread); 022 when the kernel does not tell.
mode_t current_umask() {
    std::FILE *status = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
    }
    return static_cast<mode_t>(mask & 0777);
}

// The mode a file created with 0666 in dir gets. Under a default access
// list the kernel ignores the umask and takes the list's owner, mask (or
// group) and other entries instead; the temporary, made 0600, inherited the
// list, and a chmod to this mode gives it what a plain create would have.
mode_t new_file_mode(const std::string &dir) {
    const mode_t by_umask = 0666 & ~current_umask();
    const ssize_t size = sys::getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0);
    constexpr size_t kHead = 4, kEntry = 8;
    if (size < static_cast<ssize_t>(kHead + kEntry)) return by_umask;
    std::vector<unsigned char> acl(static_cast<size_t>(size));
    const ssize_t got = sys::getxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size());
    if (got < static_cast<ssize_t>(kHead + kEntry)) return by_umask;
    unsigned owner = 0, group = 0, mask = 0, other = 0;
    bool has_mask = false;
    // Entries are little-endian on every machine: tag, permissions, id.
    for (size_t at = kHead; at + kEntry <= static_cast<size_t>(got); at += kEntry) {
        const unsigned tag = acl[at] | acl[at + 1] << 8;
        const unsigned perm = (acl[at + 2] | acl[at + 3] << 8) & 7;
        switch (tag) {
        case 0x01: owner = perm; break;
        case 0x04: group = perm; break;
        case 0x10: mask = perm, has_mask = true; break;
        case 0x20: other = perm; break;
        default: break;
        }
    }
    return static_cast<mode_t>((owner << 6 | (has_mask ? mask : group) << 3 | other) & 0666);
}

std::vector<char> attribute_names(int fd, bool &ok) {
    ok = true;
    std::vector<char> names;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = sys::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            ok = errno == ENOTSUP || errno == ENOSYS;
            return {};
        }
        names.resize(static_cast<size_t>(size));
        if (size == 0) return names;
        const ssize_t got = sys::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return names;
        }
        if (errno != ERANGE) break;  // grew meanwhile: ask again
    }
    ok = false;
    return {};
}

bool attribute_value(int fd, const char *name, std::vector<char> &value) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t length = sys::fgetxattr(fd, name, nullptr, 0);
        if (length < 0) return false;
        value.resize(static_cast<size_t>(length));
        const ssize_t got = sys::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

bool listed(const std::vector<char> &names, const char *name) {
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        if (std::strcmp(names.data() + at, name) == 0) return true;
    return false;
}

// A file bind-mounted over its name (a container's configuration, say):
// rename fails there with EBUSY, after all the data was written.
bool mounted_on_its_own(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

// Gives to every extended attribute of from that it lacks, and drops an
// access list it inherited that from does not have; false when one cannot
// be carried over. kept gets every name and value, for commit to give
// again what writing took away (the kernel drops file capabilities when a
// file is written).
bool Replacement::copy_attributes(int from, int to) {
    bool ok = true;
    const std::vector<char> names = attribute_names(from, ok);
    if (!ok) return false;
    std::vector<char> value;
    std::vector<char> present;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char *name = names.data() + at;
        if (!attribute_value(from, name, value)) return false;
        kept_.emplace_back(name, value);
        // A label the new file got anyway need not be set.
        if (attribute_value(to, name, present) && present == value) continue;
        if (sys::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
    }
    const std::vector<char> got = attribute_names(to, ok);
    for (const char *acl : {"system.posix_acl_access"})
        if (listed(got, acl) && !listed(names, acl) && sys::fremovexattr(to, acl) != 0) return false;
    return true;
}

// The attributes copied at begin that the file lost since, given again.
bool Replacement::restore_attributes() {
    std::vector<char> present;
    for (const auto &[name, value] : kept_) {
        if (attribute_value(temp_.get(), name.c_str(), present) && present == value) continue;
        if (sys::fsetxattr(temp_.get(), name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

void Descriptor::reset(int fd) {
    if (fd_ >= 0) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool write_all(int fd, const void *data, size_t count) {
    const auto *in = static_cast<const unsigned char *>(data);
    while (count > 0) {
        const ssize_t n = sys::write(fd, in, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        in += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool pwrite_all(int fd, const void *data, size_t count, off_t offset) {
    const auto *in = static_cast<const unsigned char *>(data);
    while (count > 0) {
        const ssize_t n = sys::pwrite(fd, in, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        in += n;
        offset += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The kernel's rule for links in sticky directories that anyone may write
// (as /tmp): only the directory's owner's and the caller's own links are
// followed, so that no other user can plant one to aim a writer elsewhere.
bool may_follow(const std::string &link, const struct stat &st) {
    struct stat dir {};
    if (::stat(directory_of(link).c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || st.st_uid == ::geteuid() || st.st_uid == dir.st_uid;
}

bool follow_links(const std::string &path, std::string &target) {
    target = path;
    for (int depth = 0; depth <= kLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (!may_follow(target, st)) {
            errno = EACCES;
            return false;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= sizeof buffer) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(buffer, static_cast<size_t>(n));
        target = link[0] == '/' ? link : path_in(directory_of(target), link.c_str());
    }
    errno = ELOOP;
    return false;
}

Replacement::~Replacement() {
    temp_.reset();
    if (!temp_name_.empty()) {
        const int saved = errno;
        sys::unlink(temp_name_.c_str());
        errno = saved;
    }
}

bool Replacement::fail(const char *reason, int error) {
    trouble = {reason, error};
    errno = error;
    return false;
}

// fchown first: a change of owner or group clears setuid and setgid, which
// the fchmod at commit sets again. Until then only the owner may read the
// new contents: an access list copied over is held back by a mask of none
// (group bits 0), and commit's fchmod gives the old mask back.
bool Replacement::carry_over(int old_fd) {
    struct stat now {};
    if (::fstat(temp_.get(), &now) != 0) return false;
    if ((now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) &&
        sys::fchown(temp_.get(), old_.st_uid, old_.st_gid) != 0)
        return false;
    mode_ = old_.st_mode & 07777;
    return copy_attributes(old_fd, temp_.get()) && sys::fchmod(temp_.get(), kWhileWritten | (mode_ & S_IXUSR)) == 0;
}

Replacement::Start Replacement::begin(const std::string &path, Fallback fallback, int old_fd) {
    try {
        const auto cannot = [&](const char *reason, int error) {
            temp_.reset();
            if (!temp_name_.empty()) sys::unlink(temp_name_.c_str());
            temp_name_.clear();
            if (fallback == Fallback::kInPlace) return Start::kInPlace;
            fail(reason, error);
            return Start::kFailed;
        };
        if (!follow_links(path, target_)) {
            fail("cannot follow the symbolic link", errno);
            return Start::kFailed;
        }
        Descriptor opened;
        if (old_fd < 0) {
            opened.reset(sys::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
            if (!opened && errno != ENOENT) {
                fail("cannot open the file", errno);
                return Start::kFailed;
            }
            old_fd = opened.get();
        }
        had_old_ = old_fd >= 0;
        if (had_old_) {
            if (::fstat(old_fd, &old_) != 0) {
                fail("cannot examine the file", errno);
                return Start::kFailed;
            }
            // A rename would put a file where a device or FIFO stood.
            if (!S_ISREG(old_.st_mode)) {
                fail("not a regular file", S_ISDIR(old_.st_mode) ? EISDIR : EINVAL);
                return Start::kFailed;
            }
            // The other names would keep the old contents.
            if (old_.st_nlink > 1) return cannot("the file has other names, which would keep the old contents", 0);
            if (mounted_on_its_own(old_fd))
                return cannot("the file is mounted on its own name, which a rename cannot replace", EBUSY);
        }
        const size_t slash = target_.rfind('/');
        std::string prefix(1, '.');
        prefix.append(target_, slash == std::string::npos ? 0 : slash + 1, kNameInPrefix).push_back('.');
        temp_.reset(create_unique_file(directory_of(target_), prefix.c_str(), 0600, temp_name_));
        if (!temp_) {
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EDQUOT)
                return cannot("no file can be made beside it", errno);
            fail("cannot create a temporary file beside it", errno);
            return Start::kFailed;
        }
        if (had_old_) {
            if (!carry_over(old_fd)) return cannot("its owner, mode or attributes cannot be kept", errno);
        } else {
            mode_ = new_file_mode(directory_of(target_));
            // An inherited access list would let its users in before commit.
            if (sys::fchmod(temp_.get(), kWhileWritten) != 0) return cannot("its mode cannot be set", errno);
        }
        return Start::kReady;
    } catch (const std::bad_alloc &) {
        fail("out of memory", ENOMEM);
        return Start::kFailed;
    }
}

bool Replacement::write(std::string_view data) {
    return write_all(temp_.get(), data.data(), data.size()) || fail("writing failed", errno);
}

bool Replacement::commit() {
    if (!temp_) return fail("nothing to put in place", EBADF);
    if (sys::fchmod(temp_.get(), mode_) != 0) return fail("its mode cannot be set", errno);
    try {
        if (!restore_attributes()) return fail("its attributes cannot be kept", errno);
    } catch (const std::bad_alloc &) {
        return fail("out of memory", ENOMEM);
    }
    if (sys::fsync(temp_.get()) != 0 || !temp_.close_checked()) return fail("writing failed", errno);
    if (sys::rename(temp_name_.c_str(), target_.c_str()) != 0) return fail("cannot replace the file", errno);
    temp_name_.clear();
    if (!sync_directory_of(target_)) return fail("the replacement may not last", errno);
    return true;
}

bool rewrite_in_place(int fd, std::string_view old, std::string_view data, Trouble &trouble) {
    // Only what differs is written, so a failure has less to undo.
    const size_t common = std::min(old.size(), data.size());
    const size_t same = static_cast<size_t>(std::mismatch(old.begin(), old.begin() + common, data.begin()).first - old.begin());
    const bool shrinks = data.size() < old.size();
    const std::string_view fresh = data.substr(same);
    if (pwrite_all(fd, fresh.data(), fresh.size(), static_cast<off_t>(same)) &&
        (!shrinks || sys::ftruncate(fd, static_cast<off_t>(data.size())) == 0) && sys::fsync(fd) == 0)
        return true;
    const int error = errno;
    trouble = {"writing failed", error};
    const std::string_view back = old.substr(same);
    (void)(pwrite_all(fd, back.data(), back.size(), static_cast<off_t>(same)) &&
           sys::ftruncate(fd, static_cast<off_t>(old.size())) == 0 && sys::fsync(fd) == 0);
    errno = error;
    return false;
}

bool replace_with(const std::string &path, std::string_view data, Fallback fallback, Trouble &trouble) {
    Replacement replacement;
    switch (replacement.begin(path, fallback)) {
    case Replacement::Start::kReady:
        if (replacement.write(data) && replacement.commit()) return true;
        trouble = replacement.trouble;
        return false;
    case Replacement::Start::kFailed: trouble = replacement.trouble; return false;
    case Replacement::Start::kInPlace: break;
    }
    try {
        Descriptor fd(sys::open(replacement.target().c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd) {
            trouble = {"cannot open the file", errno};
            return false;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            trouble = {"not a regular file", EINVAL};
            return false;
        }
        if (st.st_size > kInPlaceMax) {
            trouble = {"too long to rewrite in place", EFBIG};
            return false;
        }
        std::string old(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < old.size()) {
            const ssize_t n = sys::pread(fd.get(), old.data() + got, old.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                trouble = {"cannot read the file", n == 0 ? EIO : errno};
                return false;
            }
            got += static_cast<size_t>(n);
        }
        if (!rewrite_in_place(fd.get(), old, data, trouble)) return false;
        if (!fd.close_checked()) {
            trouble = {"writing failed", errno};
            return false;
        }
        return true;
    } catch (const std::bad_alloc &) {
        trouble = {"out of memory", ENOMEM};
        return false;
    }
}

std::string path_in(const std::string &dir, const char *name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

int create_unique_file(const std::string &dir, const char *prefix, unsigned mode, std::string &name) noexcept {
    try {
        const std::string base = path_in(dir, prefix);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            unsigned char random[kUniqueChars];
            fill_random(random, sizeof random);
            std::string candidate = base;
            for (unsigned char r : random) candidate += kNameChars[r % (sizeof kNameChars - 1)];
            const int fd = sys::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                name = std::move(candidate);
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    }
    return -1;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sync_directory_of(const std::string &path) noexcept {
    try {
        const int dir = sys::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return errno == EACCES;
        const bool synced = sys::fsync(dir) == 0 || errno == EINVAL;
        const int error = errno;
        ::close(dir);
        errno = error;
        return synced;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

namespace {
std::atomic<int> g_lock_wait{kLockWaitMilliseconds};
}  // namespace

int lock_wait() noexcept { return g_lock_wait.load(std::memory_order_relaxed); }
void set_lock_wait(int milliseconds) noexcept { g_lock_wait.store(milliseconds, std::memory_order_relaxed); }

LockDeadline lock_deadline() { return std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait()); }

bool lock_exclusive_by(int fd, LockDeadline deadline) {
    using Clock = std::chrono::steady_clock;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const auto now = Clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace zyt::platform
