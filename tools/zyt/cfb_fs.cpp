// zyt cfb unpack and pack: compound files to directory trees and back.
// Unpacking writes only inside the target: directories are walked through
// descriptors and never through a symbolic link, files are created
// exclusively. Packing writes a temporary file beside the output and
// renames it into place once the commit succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cfb_manifest.h"
#include "cfb_names.h"
#include "cfb_tool.h"
#include "platform/file_beside.h"
#include "platform/sys_io.h"
#include "zyt/stream.h"

namespace zyt::cfb {

namespace {

// The limit is 2147483647 bytes. Both scan, for a single file, and fits, for the whole output,
// compare in uint64_t, so a larger sum shows as too large instead of wrapping negative.
constexpr uint64_t kMaxStream = 0x7FFFFFFFu;  // the writer's sizes are signed 32-bit
// Signed 32-bit because zytWrite takes its count as int32_t; a read into a buffer of this size
// gives a count that fits the cast.
constexpr int32_t kChunk = 65536;
constexpr size_t kMaxManifest = 64u << 20;  // far more than 100,000 entries take

// Starts at the highest byte and shifts the earlier ones up, so the host's byte order does not
// matter: bytes 02 01 followed by six zeros give 0x0102, which is 258.
uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The inverse of le64: byte i takes bits 8*i to 8*i+7, so 258 is stored as 02 01 and six zeros.
// The manifest's times go back into an entry through this.
void put_le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes all of text to fd; false with errno set.
bool write_all(int fd, std::string_view text) {
    // A write may take only part of the text. With 10 bytes and a first write of 4, done becomes 4
    // and the next call offers the remaining 6. An interrupted call is repeated from the same
    // place.
    for (size_t done = 0; done < text.size();) {
        const ssize_t w = zyt::sys::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// A descriptor closed when it goes.
class Fd {
public:
    // Holds -1 when it owns nothing. Declaring the moves removes the copies, so a descriptor has
    // one owner at a time and is not closed twice.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            // The descriptor held so far is closed before the new one is taken over. The test for
            // self-assignment keeps that from closing the very descriptor being moved.
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and says whether the close succeeded.
    bool close() {
        // The member is cleared before the close, so the destructor does not close the number
        // again, even when this close fails; by then the number could belong to another file.
        // Owning nothing counts as success.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || zyt::sys::close(fd) == 0;
    }

private:
    int fd_;
};

// ---- unpack ---------------------------------------------------------------

class Unpacker {
public:
    // A failed entry does not stop the walk: status_ takes the failure, its siblings are still
    // tried, and no later success clears it. Only a reference to doc is kept, so the document must
    // outlive this object.
    Unpacker(const Document &doc, bool force) : doc_(doc), force_(force) {}

    // The children of storage into directory dir (shown as prefix).
    void storage(MemHandle storage, int dir, const std::string &prefix, int depth) {
        // Bounds the recursion between storage and entry, in which each level also holds a
        // directory descriptor open. The storage that is too deep stays an empty directory, and
        // the walk goes on beside it.
        if (depth > kMaxDepth) {
            status_ = fail(doc_.name() + ": storages nest deeper than " + std::to_string(kMaxDepth) + " at " + prefix);
            return;
        }
        // The same visited_ and damage_ go down to each level, so what children notes in them
        // covers the whole walk and not just one storage.
        for (const Node &n : children(storage, &visited_, &damage_)) entry(storage, n, dir, prefix, depth);
    }

    // One entry, a storage with all it holds.
    void entry(MemHandle storage, const Node &n, int dir, const std::string &prefix, int depth) {
        const std::string path = prefix + n.shown;
        const std::string disk = file_name(n.units);
        // With '..' the calls relative to dir would reach its parent and could leave the target;
        // '.' and the empty name do not name a new entry in dir at all.
        if (disk.empty() || disk == "." || disk == "..") {
            status_ = fail(doc_.name() + ": refusing to unpack the entry '" + path + "'");
            return;
        }
        std::string error;
        const MemHandle h = open_child(storage, n, error);
        if (h == 0) {
            status_ = fail(doc_.name() + ": " + path + ": " + error);
            return;
        }
        // Recorded once the entry has opened but before its content is written: an entry that
        // cannot be opened gets no manifest line, while a stream whose copy fails later still has
        // one.
        record(n, "/" + path);
        if (n.storage()) {
            Fd sub = enter(dir, disk, path);
            // When the directory could not be entered the whole subtree is left out, but the
            // handle from open_child must still be closed below.
            if (sub.ok()) this->storage(h, sub.get(), path + "/", depth + 1);
            zytCloseStorage(h);
        } else {
            stream(h, n, dir, disk, path);
            zytCloseStream(h);
        }
    }

    // Makes (or takes) the directory name in dir; never follows a link.
    Fd enter(int dir, const std::string &name, const std::string &path) {
        // EEXIST is no failure yet: the name may be a directory from an earlier run or an earlier
        // operand. The openat that follows decides whether it really is a directory.
        if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            status_ = fail(with_errno(target(path)));
            return Fd();
        }
        Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) {
            // With O_DIRECTORY and O_NOFOLLOW together, Linux reports a link as ENOTDIR and not
            // ELOOP, so the name is looked at again to give the right reason.
            const bool link = errno == ELOOP || is_link(dir, name);
            status_ = fail(link ? target(path) + ": a symbolic link stands there; not followed"
                                : errno == ENOTDIR ? target(path) + ": exists and is not a directory"
                                                   : with_errno(target(path)));
        }
        return sub;
    }

    // Tries to create the file first and considers an existing one only after EEXIST. Asking
    // beforehand whether the name exists would leave a gap in which something else could take it.
    // n's content then goes through copy_stream into the descriptor.
    void stream(MemHandle h, const Node &n, int dir, const std::string &disk, const std::string &path) {
        const std::string where = target(path);
        bool created = true;
        Fd out(openat(dir, disk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.ok() && errno == EEXIST) {
            created = false;
            // Tested before force_, so --force does not lead through a link either. O_NOFOLLOW on
            // the second open still holds if a link appears after this test.
            if (is_link(dir, disk)) {
                status_ = fail(where + ": a symbolic link stands there; not followed");
                return;
            }
            if (!force_) {
                status_ = fail(where + ": exists; --force replaces it");
                return;
            }
            // No O_TRUNC yet: what the name holds is checked first. A FIFO
            // without a reader fails here rather than blocking.
            out = Fd(openat(dir, disk.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st;
            if (out.ok() && fstat(out.get(), &st) == 0) {
                if (!S_ISREG(st.st_mode)) {
                    status_ = fail(where + ": exists and is not a regular file; not replaced");
                    return;
                }
                // Compares identity, not names: when a stream's name leads to the compound file
                // itself, truncating it would destroy the data still to be read.
                if (doc_.id().same(st)) {
                    status_ = fail(where + ": is the compound file being read; not written over");
                    return;
                }
                // The plain call: this file's off_t is 64-bit on every build.
                if (::ftruncate(out.get(), 0) != 0) {
                    status_ = fail(with_errno(where));
                    return;
                }
            }
        }
        if (!out.ok()) {
            // ENXIO: a FIFO that nobody reads.
            status_ = fail(errno == ENXIO ? where + ": exists and is not a regular file; not replaced"
                                          : with_errno(where));
            return;
        }
        std::string error;
        bool ok = copy_stream(h, n, out.get(), error);
        // The close stands first in the condition so that it runs even after a failed copy. Its
        // own error, such as a full disk reported late, is used only when the copy had succeeded;
        // otherwise the earlier reason is kept.
        if (!out.close() && ok) {
            ok = false;
            error = with_errno("cannot be written out");
        }
        if (!ok) {
            status_ = fail(doc_.name() + ": " + path + ": " + error + (created ? "; " + where + " removed" : ""));
            // Only a file made by this call is removed. One that stood there before and was
            // replaced under --force keeps its name.
            if (created) unlinkat(dir, disk.c_str(), 0);
        }
    }

    // Entries named on the command line: the storages on the way are made
    // as directories, the entry itself unpacked whole.
    void named(MemHandle root, int top, const char *path) {
        // Built at the first named path and kept, so that further operands resolve against the
        // same Paths.
        if (paths_ == nullptr) paths_ = std::make_unique<Paths>(root);
        std::vector<Paths::Step> steps;
        std::string error;
        if (!paths_->resolve(path, steps, error)) {
            // The special message depends on the exact wording resolve puts into error. If that
            // text changes, the condition no longer matches and the general form is printed
            // instead.
            status_ = fail(doc_.name() + ": " + (steps.empty() && error == "names the root, not a stream"
                                                     ? "'" + std::string(path) + "' names no entry"
                                                     : std::string(path) + ": " + error));
            return;
        }
        // Keeps the directories on the way open until the entry is unpacked. dir is a plain number
        // borrowed from the last of them, and moving an Fd into the vector leaves that number
        // valid.
        std::vector<Fd> dirs;
        int dir = top;
        std::string prefix;
        // Stops before the last step, which is the entry itself. For a path of three steps A, B
        // and c, prefix grows to 'A/' and then 'A/B/', and the manifest gets '/A' and '/A/B';
        // substr drops the closing slash.
        for (size_t i = 0; i + 1 < steps.size(); ++i) {
            const Node &n = steps[i].node;
            prefix += n.shown + "/";
            record(n, "/" + prefix.substr(0, prefix.size() - 1));
            Fd d = enter(dir, file_name(n.units), prefix.substr(0, prefix.size() - 1));
            if (!d.ok()) return;
            dir = d.get();
            dirs.push_back(std::move(d));
        }
        // Each operand starts afresh: what an earlier one left in the set must not count against
        // this one, for instance when a storage is named and then a stream inside it. The depth
        // continues from the steps taken, so three steps start the entry at depth 2.
        visited_.clear();
        entry(steps.back().storage, steps.back().node, dir, prefix, static_cast<int>(steps.size() - 1));
    }

    // What an entry says of itself, for the manifest (once per path).
    void record(const Node &n, const std::string &path) {
        // Named paths can share storages: 'A/x' and 'A/y' both pass through A, which would
        // otherwise appear twice in the manifest.
        if (!recorded_.insert(path).second) return;
        EntryMeta m;
        m.path = path;
        m.type = n.info.bType == ZYT_DOC_ROOT ? "root" : n.storage() ? "storage" : "stream";
        std::memcpy(m.clsid, n.info.abClassId, sizeof m.clsid);
        m.state = n.info.dwState;
        m.created = le64(n.info.abCreated);
        m.modified = le64(n.info.abModified);
        meta_.push_back(std::move(m));
    }

    // The manifest in the top directory, under the rules for streams; made
    // beside its place and renamed there, so that a failed write leaves an
    // older manifest whole.
    void write_manifest(int top) {
        const std::string name(kManifestName);
        const std::string where = target(name);
        struct stat st;
        // Looks at the name itself and not at what a link points to. The rename below would put
        // the manifest in place of whatever stands there, so anything but a regular file is
        // refused even with --force.
        if (fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!force_) {
                status_ = fail(where + ": exists; --force replaces it");
                return;
            }
            if (!S_ISREG(st.st_mode)) {
                status_ = fail(where + (S_ISLNK(st.st_mode) ? ": a symbolic link stands there; not followed"
                                                            : ": exists and is not a regular file; not replaced"));
                return;
            }
        }
        std::string temp;
        Fd out;
        // Names end in the process id and the attempt, so process 412 tries '.412.0' and then
        // '.412.1'. Only a name already taken is worth another try; other errors end the loop with
        // errno intact for the message.
        for (unsigned attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
            temp = name + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
            out = Fd(openat(top, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!out.ok() && errno != EEXIST) break;
        }
        if (!out.ok()) {
            status_ = fail(with_errno(where));
            return;
        }
        bool ok = write_all(out.get(), manifest_text(meta_));
        // The close comes before '&& ok' so that it runs after a failed write too. The rename
        // happens only when both succeeded, since a failed close can mean that the data did not
        // arrive.
        ok = out.close() && ok;
        ok = ok && renameat(top, temp.c_str(), top, name.c_str()) == 0;
        if (!ok) {
            status_ = fail(with_errno(where) + "; not written");
            unlinkat(top, temp.c_str(), 0);
        }
    }

    // Used for messages only. The files themselves are reached through descriptors, so this
    // spelling has no effect on where anything is written.
    void set_target(const std::string &dir) { target_ = shown_path(dir); }
    // Reports the damage met on the way; the exit status.
    int finish() const { return report_damage(doc_.name(), damage_) != 0 ? 1 : status_; }

private:
    const Document &doc_;
    bool force_;
    int status_ = 0;
    std::string target_;
    std::unordered_set<uint32_t> visited_;
    std::vector<std::string> damage_;
    std::vector<EntryMeta> meta_;
    std::unordered_set<std::string> recorded_;
    std::unique_ptr<Paths> paths_;  // for entries named on the command line

    std::string target(const std::string &path) const { return target_ + "/" + path; }
    static bool is_link(int dir, const std::string &name) {
        struct stat st;
        return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
};

// ---- pack -----------------------------------------------------------------

// A file or directory of the tree being packed.
struct Item {
    // The three spellings serve different steps: disk reopens the file in write, units orders and
    // compares siblings, and utf8 goes to the library. disk may be an escaped form of the other
    // two.
    std::string disk;  // its name on disk
    std::string utf8;  // the stream or storage name
    std::u16string units;
    bool dir = false;
    uint64_t size = 0;
    // The file's identity at scan time; write_file compares it with what it opens later.
    FileId id;
    std::vector<Item> kids;
};

// Works in two passes. read_manifest, scan and fits run before any entry is created, so a bad
// name, an oversized file or a clash ends the job early; write then goes through the scanned Item
// tree, opens the files again by name and checks that they are still the same. scan adds to bytes_
// and entries_, so it has to run before fits, and once per Packer.
class Packer {
public:
    Packer(std::string out, std::vector<FileId> skip, bool dereference)
        : out_(std::move(out)), skip_(std::move(skip)), dereference_(dereference) {}
    // 1 when an entry of the tree was left out (a link, a device, ...).
    int skipped() const { return skipped_; }

    // Reads the tree below dir into item; false with the reason reported.
    bool scan(int dir, Item &item, const std::string &path, int depth) {
        // fail reports the reason and gives a nonzero exit status, so comparing it with 0 yields
        // the false that these bool methods return.
        if (depth > kMaxDepth) return fail(path + ": directories nest deeper than " + std::to_string(kMaxDepth)) == 0;
        // fdopendir takes over the descriptor it is given and closedir closes it. The copy leaves
        // dir open for the caller and for the fstatat and openat calls in the loop.
        const int copy = dup(dir);
        DIR *listing = copy < 0 ? nullptr : fdopendir(copy);
        if (listing == nullptr) {
            if (copy >= 0) ::close(copy);
            return fail(with_errno(path)) == 0;
        }
        bool ok = true;
        for (;;) {
            // Only readdir's own errno tells an error from the end: what
            // the calls in between left there (a locale loaded by the first
            // comparison of a name sets ENOENT) is no error of the listing.
            errno = 0;
            const dirent *d = zyt::sys::readdir(listing);
            if (d == nullptr) {
                if (errno != 0) ok = fail(with_errno(path)) == 0;
                break;
            }
            const std::string name = d->d_name;
            if (name == "." || name == ".." || (depth == 0 && name == kManifestName)) continue;
            struct stat st;
            const std::string where = path + "/" + shown_path(name);
            // With --dereference the link's target is examined, so the link branch below is
            // reached only without it. A link whose target is missing then fails here and ends the
            // scan.
            if (fstatat(dir, name.c_str(), &st, dereference_ ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
                ok = fail(with_errno(where)) == 0;
                break;
            }
            if (S_ISLNK(st.st_mode)) {
                // A link or a special file is left out and the scan goes on: ok stays true and
                // only skipped_ changes, which becomes the exit status of a pack that otherwise
                // succeeded.
                skipped_ = fail(where + ": a symbolic link; not followed (--dereference follows links)");
                continue;
            }
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
                skipped_ = fail(where + ": neither a directory nor a regular file; skipped");
                continue;
            }
            // Compared by identity and not by name, so the output and its temporary file are
            // recognised when OUT lies inside DIR, whatever path leads to them.
            if (std::any_of(skip_.begin(), skip_.end(), [&](const FileId &id) { return id.same(st); })) continue;
            Item kid;
            kid.disk = name;
            kid.id = FileId::of(st);
            if (!name_of(kid, where)) {
                ok = false;
                break;
            }
            if (S_ISDIR(st.st_mode)) {
                kid.dir = true;
                // Holds only the directories between the top and this place, since each is erased
                // again when left. A directory reached through two sibling links is therefore
                // packed twice, and only one that contains itself is refused.
                if (!on_path_.insert({st.st_dev, st.st_ino}).second) {
                    ok = fail(where + ": a directory loop (a link back to a directory above it)") == 0;
                    break;
                }
                Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow()));
                ok = sub.ok() ? scan(sub.get(), kid, where, depth + 1) : fail(with_errno(where)) == 0;
                on_path_.erase({st.st_dev, st.st_ino});
                if (!ok) break;
                entries_ += 1;
            } else {
                kid.size = static_cast<uint64_t>(st.st_size);
                if (kid.size > kMaxStream) {
                    ok = fail(where + ": " + std::to_string(kid.size) + " bytes; a stream holds at most " +
                              std::to_string(kMaxStream)) == 0;
                    break;
                }
                // The file's sectors as the writer lays them out.
                bytes_ += kid.size >= 4096 ? (kid.size + 511) / 512 * 512 : (kid.size + 63) / 64 * 64;
                entries_ += 1;
            }
            item.kids.push_back(std::move(kid));
        }
        closedir(listing);
        if (!ok) return false;
        // The format's sibling order; two names equal but for case cannot
        // both be stored.
        std::sort(item.kids.begin(), item.kids.end(),
                  [](const Item &a, const Item &b) { return compare_names(a.units, b.units) < 0; });
        // After sorting, names that compare as equal stand next to each other, so comparing
        // neighbours is enough. Items are shown by their names on disk, which the user can find
        // and rename.
        for (size_t i = 1; i < item.kids.size(); ++i)
            if (compare_names(item.kids[i - 1].units, item.kids[i].units) == 0)
                return fail(path + ": '" + shown_path(item.kids[i - 1].disk) + "' and '" + shown_path(item.kids[i].disk) +
                            "' are one name to a compound file (letter case does not count)") == 0;
        return true;
    }

    // Whether the scanned tree fits the format's bounds.
    bool fits(const std::string &dir) const {
        // Directory entries, and the FAT that describes every sector.
        const uint64_t directory = (entries_ + 1) * 128;
        const uint64_t sectors = (bytes_ + directory) / 512 + 8;
        const uint64_t total = 512 + bytes_ + directory + sectors * 4 + sectors * 4 / 127;
        if (total <= kMaxStream) return true;
        return fail(dir + ": its files take " + std::to_string(total) +
                    " bytes as a compound file; a compound file written here holds at most " +
                    std::to_string(kMaxStream)) == 0;
    }

    // Reads the manifest unpack left in the top directory, when there is
    // one; false with the reason reported.
    bool read_manifest(int dir, const std::string &path) {
        const std::string name(kManifestName);
        const std::string where = path + "/" + name;
        // O_NONBLOCK keeps the open from waiting on a FIFO of this name, which the S_ISREG test
        // then refuses. Links are not followed here even with --dereference.
        Fd in(openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        // A missing manifest is a normal case and gives true: the tree is then packed without
        // recorded class ids, state bits and times.
        if (!in.ok()) return errno == ENOENT || fail(with_errno(where)) == 0;
        struct stat st;
        if (fstat(in.get(), &st) != 0) return fail(with_errno(where)) == 0;
        if (!S_ISREG(st.st_mode)) return fail(where + ": not a regular file") == 0;
        if (static_cast<uint64_t>(st.st_size) > kMaxManifest)
            return fail(where + ": larger than " + std::to_string(kMaxManifest) + " bytes; not a manifest") == 0;
        std::string text(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(in.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(with_errno(where)) == 0;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        // The file may have become shorter since fstat; without this the text would end in zero
        // bytes that were not read from it.
        text.resize(got);
        std::vector<EntryMeta> entries;
        std::string error;
        if (!parse_manifest(text, entries, error)) return fail(where + ": not a sound manifest: " + error) == 0;
        // The move is only a cast until the assignment runs, and by then the key has been copied
        // from e.path. Should two entries have the same path, the later one would win.
        for (EntryMeta &e : entries) meta_[e.path] = std::move(e);
        return true;
    }

    // Gives the entry behind handle what the manifest says of path.
    void apply(MemHandle handle, const std::string &path) const {
        const auto it = meta_.find(path);
        if (it == meta_.end()) return;
        ZytEntryInfo info{};
        std::memcpy(info.abClassId, it->second.clsid, sizeof info.abClassId);
        info.dwState = it->second.state;
        put_le64(info.abCreated, it->second.created);
        put_le64(info.abModified, it->second.modified);
        zytSetEntryInfo(handle, &info);
    }

    // path: the directory as messages show it; entry: the storage's path as
    // ls prints it, "" for the root.
    bool write(MemHandle file, MemHandle storage, int dir, const Item &item, const std::string &path,
               const std::string &entry = "") {
        // Middle first, then each half: the order depends only on the names.
        std::vector<const Item *> order;
        balanced(item.kids, 0, item.kids.size(), order);
        for (const Item *kid : order) {
            const std::string where = path + "/" + shown_path(kid->disk);
            // Built from the decoded name and not the name on disk, so the key has the one
            // spelling the manifest uses even if the file's name was escaped differently.
            const std::string kid_entry = entry + "/" + escape_name(kid->units);
            if (kid->dir) {
                const MemHandle sub = zytCreateStorageU8(file, storage, kid->utf8.c_str());
                if (sub == 0) return fail(where + ": cannot add the storage '" + kid->utf8 + "'") == 0;
                apply(sub, kid_entry);
                // Opened again by name, because scan closed its descriptors on the way back up.
                // Only the directories on the current path are open at one time, not the whole
                // tree.
                Fd d(openat(dir, kid->disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow()));
                const bool ok = d.ok() ? write(file, sub, d.get(), *kid, where, kid_entry) : fail(with_errno(where)) == 0;
                // The storage is closed before the result is looked at, so a failure deeper down
                // does not leave its handle open.
                zytCloseStorage(sub);
                if (!ok) return false;
            } else if (!write_file(storage, dir, *kid, where, kid_entry)) {
                return false;
            }
        }
        return true;
    }

private:
    std::string out_;
    std::vector<FileId> skip_;
    bool dereference_ = false;
    int skipped_ = 0;
    std::map<std::string, EntryMeta> meta_;

    // A link met after the scan (the tree changed) is not followed either.
    int nofollow() const { return dereference_ ? 0 : O_NOFOLLOW; }
    std::set<std::pair<dev_t, ino_t>> on_path_;
    uint64_t bytes_ = 0;
    uint64_t entries_ = 0;

    // Decodes the disk name and refuses what the format cannot hold, before anything is written.
    // 31 units is the limit because a directory entry's name field has 32 and the last is the
    // terminating zero.
    static bool name_of(Item &kid, const std::string &where) {
        std::string error;
        if (!unescape_name(kid.disk, kid.units, &error)) return fail(where + ": " + error) == 0;
        if (kid.units.empty())
            return fail(where + ": the empty name; this writer makes no entry without a name") == 0;
        if (kid.units.size() > 31)
            return fail(where + ": the name is longer than 31 characters (UTF-16 units)") == 0;
        for (const char16_t c : kid.units)
            if (c == 0 || c == '/' || c == '\\' || c == ':' || c == '!')
                return fail(where + ": a compound file's names cannot hold '" +
                            (c == 0 ? std::string("\\x00") : std::string(1, static_cast<char>(c))) + "'") == 0;
        if (!to_utf8(kid.units, kid.utf8)) return fail(where + ": the name holds an unpaired surrogate") == 0;
        return true;
    }

    // Seven sorted names come out as 3, 1, 0, 2, 5, 4, 6, counted from 0. A plain binary search
    // tree fed in this order is three levels deep, while sorted order would make it a chain of
    // seven. The pointers lead into sorted, which must not change while out is in use.
    static void balanced(const std::vector<Item> &sorted, size_t from, size_t to, std::vector<const Item *> &out) {
        if (from >= to) return;
        const size_t mid = from + (to - from) / 2;
        out.push_back(&sorted[mid]);
        balanced(sorted, from, mid, out);
        balanced(sorted, mid + 1, to, out);
    }

    bool write_file(MemHandle storage, int dir, const Item &kid, const std::string &where, const std::string &entry) {
        // O_NONBLOCK matters if a FIFO has taken the file's place since the scan: the open returns
        // at once and the identity check below refuses it.
        Fd in(openat(dir, kid.disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | nofollow()));
        struct stat st;
        if (!in.ok() || fstat(in.get(), &st) != 0) return fail(with_errno(where)) == 0;
        if (!kid.id.same(st)) return fail(where + ": changed while being packed") == 0;
        const MemHandle stream = zytCreateStreamU8(storage, kid.utf8.c_str());
        if (stream == 0) return fail(where + ": cannot add the stream '" + kid.utf8 + "'") == 0;
        apply(stream, entry);
        std::vector<char> chunk(kChunk);
        uint64_t total = 0;
        bool ok = true;
        for (;;) {
            const ssize_t n = read(in.get(), chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = fail(with_errno(where)) == 0;
                break;
            }
            if (n == 0) break;
            total += static_cast<uint64_t>(n);
            // Checked before the chunk is written, so the stream does not grow past the size that
            // scan and fits have already accepted. A file that is being appended to would
            // otherwise get round both limits.
            if (total > kid.size) {
                ok = fail(where + ": grew while being packed") == 0;
                break;
            }
            // A short count is a failure too; the remainder is not tried again.
            if (zytWrite(stream, chunk.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
                ok = fail(where + ": could not be written into " + out_) == 0;
                break;
            }
        }
        // The opposite case: a file scanned at 10 bytes that ends after 7 is refused, so a partial
        // stream is not passed off as the whole file.
        if (ok && total != kid.size) ok = fail(where + ": shrank while being packed") == 0;
        zytCloseStream(stream);
        return ok;
    }
};

}  // namespace

int cmd_unpack(int argc, char **argv) {
    zyt_cli::Args a({{"--force", "-f"}, {"--no-manifest"}});
    if (auto done = read_args(a, argc, argv, 2, SIZE_MAX, "a FILE, a DIR and any PATHs")) return *done;
    Document doc;
    if (!doc.open(a.operands()[0])) return 1;
    const std::string dir = a.operands()[1];
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(with_errno(shown_path(dir)));
    // Opened without O_NOFOLLOW: the user may name a link as the target. The refusal of links
    // begins with the names below it.
    Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.ok()) return fail(with_errno(shown_path(dir)));
    Unpacker unpacker(doc, a.has("--force"));
    unpacker.set_target(dir);
    Node root;
    // The root comes first in the manifest. It is recorded here because the walk records only the
    // entries below it.
    if (entry_node(doc.root(), root)) unpacker.record(root, "/");
    // Two operands mean the whole file; with more, only the named paths are unpacked and this walk
    // is left out.
    if (a.operands().size() == 2) unpacker.storage(doc.root(), top.get(), "", 0);
    for (size_t i = 2; i < a.operands().size(); ++i) unpacker.named(doc.root(), top.get(), a.operands()[i]);
    // Comes last because the walk fills the list it writes. It is written even when some entries
    // failed, and finish still reports those.
    if (!a.has("--no-manifest")) unpacker.write_manifest(top.get());
    return unpacker.finish();
}

int cmd_pack(int argc, char **argv) {
    zyt_cli::Args a({zyt_cli::Option{"--dereference", "-L"}});
    if (auto done = read_args(a, argc, argv, 2, 2, "a DIR and an OUT file")) return *done;
    const bool dereference = a.has("--dereference");
    const std::string dir = a.operands()[0], out = a.operands()[1];
    // The names as messages show them.
    const std::string sdir = shown_path(dir), sout = shown_path(out);
    // DIR itself is a link like any other ("DIR/" leads through it).
    Fd source(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dereference ? 0 : O_NOFOLLOW)));
    struct stat st;
    if (!source.ok()) {
        // Saved because the lstat below can overwrite errno, and the message must give the reason
        // the open failed.
        const int error = errno;
        if (!dereference && (error == ELOOP || error == ENOTDIR) && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(sdir + ": a symbolic link; not followed (--dereference follows links)");
        errno = error;
        return fail(error == ENOTDIR ? sdir + ": not a directory" : with_errno(sdir));
    }
    std::vector<FileId> skip;
    // A stat that fails, as for an output that does not exist yet, is no error here; beginning the
    // replacement reports a place that cannot be written.
    if (stat(out.c_str(), &st) == 0) {
        // Only a regular file is replaced: a rename would put a file where
        // a device or a FIFO stood.
        if (S_ISDIR(st.st_mode)) return fail(sout + ": is a directory");
        if (!S_ISREG(st.st_mode)) return fail(sout + ": exists and is not a regular file; not replaced");
        skip.push_back(FileId::of(st));  // the output being replaced is not packed into itself
    }
    // The temporary file beside the output, which replaces it once whole.
    zyt::platform::Replacement replacement;
    // Begun before the scan because the temporary file may lie inside DIR: it must exist for its
    // identity to go into skip, or the scan would pick it up as a file to pack.
    if (replacement.begin(out, zyt::platform::Fallback::kRefuse) != zyt::platform::Replacement::Start::kReady)
        return fail(sout + ": " + replacement.trouble.reason +
                    (replacement.trouble.error != 0 ? std::string(": ") + std::strerror(replacement.trouble.error) : "") +
                    "; not written");
    const std::string target = replacement.target();
    if (fstat(replacement.fd(), &st) == 0) skip.push_back(FileId::of(st));
    Packer packer(sout, skip, dereference);
    Item tree;
    // The order matters: fits needs the totals scan gathered, and each step runs only if the one
    // before it succeeded.
    bool ok = packer.read_manifest(source.get(), sdir) && packer.scan(source.get(), tree, sdir, 0) && packer.fits(sdir);
    if (ok) {
        // Leads the library to the temporary file that is already open, through its descriptor, so
        // no second lookup of its name can end at a different file.
        const std::string self = "/proc/self/fd/" + std::to_string(replacement.fd());
        const MemHandle file = zytOpen(self.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
        if (file == 0) {
            ok = fail(with_errno(shown_path(target))) == 0;
        } else {
            // The manifest keeps the root under '/', the key cmd_unpack records it with, while
            // write starts from an empty entry path so that its children become '/name'.
            const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
            if (root == 0) ok = fail(sout + ": cannot start the compound file") == 0;
            else packer.apply(root, "/");
            ok = ok && packer.write(file, root, source.get(), tree, sdir);
            // The close calls come before '&& ok', so both handles are closed after an earlier
            // failure as well, but a second message is printed only if nothing had failed so far.
            // The root goes before the file that holds it.
            if (root != 0 && zytCloseStorage(root) != 0 && ok) ok = fail(sout + ": the commit failed") == 0;
            if (zytClose(file) != 0 && ok) ok = fail(sout + ": could not be written") == 0;
        }
    }
    // The output's name changes hands only here, after both handles have closed without an error.
    // On an earlier failure the file that stood at OUT is left as it was.
    if (ok && !replacement.commit())
        ok = fail(sout + ": " + replacement.trouble.reason + ": " + std::strerror(replacement.trouble.error)) == 0;
    if (!ok) return fail(sout + ": not written");
    // Gives 1 if a link or special file was left out, although the output is complete otherwise
    // and already in place.
    return packer.skipped();
}

}  // namespace zyt::cfb
