// Files made beside others, and the one way a file is replaced.
//
// Every writer that puts new contents in place of a file (profiles,
// zytCopy, the string-table strip, zyt cfb pack) goes through Replacement:
//   1. A temporary is created beside the target (same directory, so the
//      rename cannot cross file systems), O_CREAT|O_EXCL|O_CLOEXEC, mode
//      0600, a random name: no planted name or link is followed, and no
//      other user can read the new contents before they are in place.
//   2. It gets the old file's owner and group and its extended attributes
//      (ACLs among them), but keeps only the owner's read and write (an
//      ACL held back by an empty mask) while it is written.
//   3. The data are written; the file gets its mode (the old one, setuid
//      and setgid included, since the owner was set first; a new target
//      what a plain create with 0666 would give it: less the umask, or as
//      the directory's default ACL says), is synced, renamed over the
//      target, and the directory is synced, so that the name holds the
//      whole old or the whole new file at every moment, before and after a
//      crash.
//   Any failure removes the temporary, leaves the target as it was and is
//   reported with its reason and errno.
// When the new file cannot be made the same as the old one (another owner,
// attributes that cannot be set, other names linked to the file, no room
// for a file in the directory) or cannot be renamed over it (a file
// mounted on its own name), begin says kInPlace or kFailed by the
// caller's policy: writers of small files (profiles, zytCopy, the strip)
// then rewrite the file itself and write the old bytes back on failure;
// pack refuses, since a compound file torn in place is worse than none.
//
// Symbolic links are followed, by every writer: the file a link names is
// replaced and the link stays. A link is someone's choice to keep the file
// elsewhere (a profile shared from another directory, a managed dot file);
// replacing the link by a plain file would silently part the two copies.
// A link to nothing makes the file it names. As the kernel does for opens,
// a link in a sticky directory that anyone may write (/tmp) is followed
// only when it is the caller's or the directory owner's: there the writer
// fails rather than write where another user aimed it.
#ifndef ZYT_PLATFORM_FILE_BESIDE_H
#define ZYT_PLATFORM_FILE_BESIDE_H

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys_io.h"

namespace zyt::platform {

// Random characters after the prefix of a name create_unique_file makes.
inline constexpr int kUniqueChars = 8;
// Links followed to the file a writer replaces, at most.
inline constexpr int kLinkDepth = 40;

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
        return fd < 0 || sys::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace zyt::platform

namespace zyt::sys {
using Descriptor = platform::Descriptor;  // where older code looks for it
}  // namespace zyt::sys

namespace zyt::platform {

// Writes all of data through the seam, retrying interrupted and short
// writes; false with errno (EIO for a write that took nothing).
bool write_all(int fd, const void *data, size_t count);
// The same at offset, leaving the file position alone.
bool pwrite_all(int fd, const void *data, size_t count, off_t offset);

// Why a write failed: a short text for messages, and errno (0 where the
// reason is a policy, not a failed call).
struct Trouble {
    const char *reason = nullptr;
    int error = 0;
};

enum class Fallback {
    kInPlace,  // the caller may rewrite the file itself
    kRefuse,   // the caller fails
};

class Replacement {
public:
    enum class Start { kReady, kInPlace, kFailed };

    Replacement() = default;
    ~Replacement();  // removes the temporary unless it was put in place
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Makes the temporary for the file named path (links followed). old_fd,
    // when not -1, is open on the file now there (the caller's, which may
    // hold a lock on it); otherwise it is opened here. kInPlace: nothing
    // was made, the old file is to be rewritten in place (only with
    // Fallback::kInPlace); kFailed: trouble says why.
    Start begin(const std::string &path, Fallback fallback, int old_fd = -1);

    // The temporary, open for reading and writing at offset 0.
    int fd() const { return temp_.get(); }
    // The file the new one replaces: path with its links followed.
    const std::string &target() const { return target_; }
    // The old file's status, when there was one.
    const struct stat *old() const { return had_old_ ? &old_ : nullptr; }

    bool write(std::string_view data);
    // Gives the new file its mode, syncs, closes, renames over the target,
    // syncs the directory. After a failure of the directory sync the new
    // file is in place but may not survive a crash; that too is reported.
    bool commit();

    Trouble trouble;

private:
    bool fail(const char *reason, int error);
    bool carry_over(int old_fd);
    bool copy_attributes(int from, int to);
    bool restore_attributes();

    std::string target_;
    std::string temp_name_;
    Descriptor temp_;
    struct stat old_ {};
    mode_t mode_ = 0600;  // the new file's, given at commit
    std::vector<std::pair<std::string, std::vector<char>>> kept_;  // attributes copied
    bool had_old_ = false;
};

// Longest old file replace_with rewrites in place (its bytes are kept in
// memory to be written back on failure).
inline constexpr off_t kInPlaceMax = off_t{1} << 30;

// Puts data in place of the file at path whole, by Replacement, or under
// Fallback::kInPlace by rewrite_in_place when it must (failing, EFBIG, for
// an old file longer than kInPlaceMax).
bool replace_with(const std::string &path, std::string_view data, Fallback fallback, Trouble &trouble);

// Writes data over the old contents of the file open as fd (only the bytes
// that differ), cuts it to length and syncs it; on failure writes old back.
bool rewrite_in_place(int fd, std::string_view old, std::string_view data, Trouble &trouble);

// path with its symbolic links followed, at most kLinkDepth of them; the
// last name need not exist. false with errno: ELOOP for deeper chains,
// EACCES for a link another user planted in a shared sticky directory.
bool follow_links(const std::string &path, std::string &target);

// Creates a new file in dir (exclusively, so no planted name or link is
// followed; with the given mode before the umask; close-on-exec) named
// prefix plus kUniqueChars random characters. Returns its descriptor and
// sets name, or -1 when no file could be made.
int create_unique_file(const std::string &dir, const char *prefix, unsigned mode, std::string &name) noexcept;

// dir with name appended, one '/' between them.
std::string path_in(const std::string &dir, const char *name);

// The directory part of path: "." for a bare name, "/" at the root.
std::string directory_of(const std::string &path);

// Makes a rename into path's directory durable: false (errno set) when the
// directory's sync, or opening it for other reasons than permission,
// failed; a directory this process may not open (EACCES), or a file system
// that cannot sync directories (EINVAL), counts as done.
bool sync_directory_of(const std::string &path) noexcept;

// Takes fd's exclusive flock, retrying without blocking (pauses of 1 ms
// growing to 50 ms) until the deadline: anyone who can read a file can lock
// it, and a holder that never lets go must not stop its writers for good.
// False with errno EWOULDBLOCK when the time ran out, or the flock's errno.
// One deadline serves a writer's every attempt (lock_deadline(): now plus
// lock_wait() milliseconds), however often it has to open the file again.
using LockDeadline = std::chrono::steady_clock::time_point;
bool lock_exclusive_by(int fd, LockDeadline deadline);
LockDeadline lock_deadline();
// The wait: kLockWaitMilliseconds unless a test shortens it (for every
// writer that locks, in the whole process).
inline constexpr int kLockWaitMilliseconds = 5000;
int lock_wait() noexcept;
void set_lock_wait(int milliseconds) noexcept;

}  // namespace zyt::platform

#endif
