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
#include <set>
#include <string>
#include <vector>

#include "cfb_names.h"
#include "cfb_tool.h"
#include "platform/file_beside.h"
#include "platform/sys_io.h"
#include "zyt/stream.h"

namespace zyt::cfb {

namespace {

constexpr uint64_t kMaxStream = 0x7FFFFFFFu;  // the writer's sizes are signed 32-bit
constexpr int32_t kChunk = 65536;

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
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
    Unpacker(const Document &doc, bool force) : doc_(doc), force_(force) {}

    // The children of storage into directory dir (shown as prefix).
    void storage(MemHandle storage, int dir, const std::string &prefix, int depth) {
        if (depth > kMaxDepth) {
            status_ = fail(doc_.name() + ": storages nest deeper than " + std::to_string(kMaxDepth) + " at " + prefix);
            return;
        }
        for (const Node &n : children(storage, &visited_, &damage_)) entry(storage, n, dir, prefix, depth);
    }

    // One entry, a storage with all it holds.
    void entry(MemHandle storage, const Node &n, int dir, const std::string &prefix, int depth) {
        const std::string path = prefix + n.shown;
        const std::string disk = file_name(n.units);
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
        if (n.storage()) {
            Fd sub = enter(dir, disk, path);
            if (sub.ok()) this->storage(h, sub.get(), path + "/", depth + 1);
            zytCloseStorage(h);
        } else {
            stream(h, n, dir, disk, path);
            zytCloseStream(h);
        }
    }

    // Makes (or takes) the directory name in dir; never follows a link.
    Fd enter(int dir, const std::string &name, const std::string &path) {
        if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            status_ = fail(with_errno(target(path)));
            return Fd();
        }
        Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) {
            const bool link = errno == ELOOP || is_link(dir, name);
            status_ = fail(link ? target(path) + ": a symbolic link stands there; not followed"
                                : errno == ENOTDIR ? target(path) + ": exists and is not a directory"
                                                   : with_errno(target(path)));
        }
        return sub;
    }

    void stream(MemHandle h, const Node &n, int dir, const std::string &disk, const std::string &path) {
        const std::string where = target(path);
        bool created = true;
        Fd out(openat(dir, disk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.ok() && errno == EEXIST) {
            created = false;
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
        if (!out.close() && ok) {
            ok = false;
            error = with_errno("cannot be written out");
        }
        if (!ok) {
            status_ = fail(doc_.name() + ": " + path + ": " + error + (created ? "; " + where + " removed" : ""));
            if (created) unlinkat(dir, disk.c_str(), 0);
        }
    }

    // Entries named on the command line: the storages on the way are made
    // as directories, the entry itself unpacked whole.
    void named(MemHandle root, int top, const char *path) {
        std::vector<std::string> parts;
        for (const char *p = path; *p != '\0';) {
            const char *slash = std::strchr(p, '/');
            const size_t length = slash == nullptr ? std::strlen(p) : static_cast<size_t>(slash - p);
            if (length > 0) parts.emplace_back(p, length);
            p += length + (slash != nullptr);
        }
        MemHandle storage = root;
        std::vector<MemHandle> opened;
        std::vector<Fd> dirs;
        int dir = top;
        std::string prefix;
        for (size_t i = 0; i < parts.size(); ++i) {
            std::u16string units;
            std::string error;
            const Node *found = nullptr;
            const std::vector<Node> list = children(storage);
            if (unescape_name(parts[i], units, &error)) {
                for (const Node &n : list)
                    if (n.units == units) found = &n;
                for (const Node &n : list)
                    if (found == nullptr && compare_names(n.units, units) == 0) found = &n;
                if (found == nullptr) error = "no such entry";
            }
            if (found == nullptr) {
                status_ = fail(doc_.name() + ": " + path + ": " + error);
                break;
            }
            if (i + 1 == parts.size()) {
                visited_.clear();
                entry(storage, *found, dir, prefix, static_cast<int>(i));
                break;
            }
            if (!found->storage()) {
                status_ = fail(doc_.name() + ": " + path + ": '" + found->shown + "' is a stream, not a storage");
                break;
            }
            const MemHandle sub = open_child(storage, *found, error);
            if (sub == 0) {
                status_ = fail(doc_.name() + ": " + path + ": " + error);
                break;
            }
            opened.push_back(sub);
            prefix += found->shown + "/";
            Fd d = enter(dir, file_name(found->units), prefix.substr(0, prefix.size() - 1));
            if (!d.ok()) break;
            dir = d.get();
            dirs.push_back(std::move(d));
            storage = sub;
        }
        if (parts.empty()) status_ = fail(doc_.name() + ": '" + path + "' names no entry");
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) zytCloseStorage(*it);
    }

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

    std::string target(const std::string &path) const { return target_ + "/" + path; }
    static bool is_link(int dir, const std::string &name) {
        struct stat st;
        return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
};

// ---- pack -----------------------------------------------------------------

// A file or directory of the tree being packed.
struct Item {
    std::string disk;  // its name on disk
    std::string utf8;  // the stream or storage name
    std::u16string units;
    bool dir = false;
    uint64_t size = 0;
    FileId id;
    std::vector<Item> kids;
};

class Packer {
public:
    Packer(std::string out, std::vector<FileId> skip) : out_(std::move(out)), skip_(std::move(skip)) {}

    // Reads the tree below dir into item; false with the reason reported.
    bool scan(int dir, Item &item, const std::string &path, int depth) {
        if (depth > kMaxDepth) return fail(path + ": directories nest deeper than " + std::to_string(kMaxDepth)) == 0;
        const int copy = dup(dir);
        DIR *listing = copy < 0 ? nullptr : fdopendir(copy);
        if (listing == nullptr) {
            if (copy >= 0) ::close(copy);
            return fail(with_errno(path)) == 0;
        }
        bool ok = true;
        errno = 0;
        while (const dirent *d = zyt::sys::readdir(listing)) {
            const std::string name = d->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            const std::string where = path + "/" + shown_path(name);
            if (fstatat(dir, name.c_str(), &st, 0) != 0) {
                ok = fail(with_errno(where)) == 0;
                break;
            }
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
                if (!on_path_.insert({st.st_dev, st.st_ino}).second) {
                    ok = fail(where + ": a directory loop (a link back to a directory above it)") == 0;
                    break;
                }
                Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                ok = sub.ok() ? scan(sub.get(), kid, where, depth + 1) : fail(with_errno(where)) == 0;
                on_path_.erase({st.st_dev, st.st_ino});
                if (!ok) break;
                entries_ += 1;
            } else if (S_ISREG(st.st_mode)) {
                kid.size = static_cast<uint64_t>(st.st_size);
                if (kid.size > kMaxStream) {
                    ok = fail(where + ": " + std::to_string(kid.size) + " bytes; a stream holds at most " +
                              std::to_string(kMaxStream)) == 0;
                    break;
                }
                // The file's sectors as the writer lays them out.
                bytes_ += kid.size >= 4096 ? (kid.size + 511) / 512 * 512 : (kid.size + 63) / 64 * 64;
                entries_ += 1;
            } else {
                ok = fail(where + ": neither a directory nor a regular file") == 0;
                break;
            }
            item.kids.push_back(std::move(kid));
        }
        if (ok && errno != 0) ok = fail(with_errno(path)) == 0;
        closedir(listing);
        if (!ok) return false;
        // The format's sibling order; two names equal but for case cannot
        // both be stored.
        std::sort(item.kids.begin(), item.kids.end(),
                  [](const Item &a, const Item &b) { return compare_names(a.units, b.units) < 0; });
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

    bool write(MemHandle file, MemHandle storage, int dir, const Item &item, const std::string &path) {
        // Middle first, then each half: the order depends only on the names.
        std::vector<const Item *> order;
        balanced(item.kids, 0, item.kids.size(), order);
        for (const Item *kid : order) {
            const std::string where = path + "/" + shown_path(kid->disk);
            if (kid->dir) {
                const MemHandle sub = zytCreateStorageU8(file, storage, kid->utf8.c_str());
                if (sub == 0) return fail(where + ": cannot add the storage '" + kid->utf8 + "'") == 0;
                Fd d(openat(dir, kid->disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                const bool ok = d.ok() ? write(file, sub, d.get(), *kid, where) : fail(with_errno(where)) == 0;
                zytCloseStorage(sub);
                if (!ok) return false;
            } else if (!write_file(storage, dir, *kid, where)) {
                return false;
            }
        }
        return true;
    }

private:
    std::string out_;
    std::vector<FileId> skip_;
    std::set<std::pair<dev_t, ino_t>> on_path_;
    uint64_t bytes_ = 0;
    uint64_t entries_ = 0;

    static bool name_of(Item &kid, const std::string &where) {
        std::string error;
        if (!unescape_name(kid.disk, kid.units, &error)) return fail(where + ": " + error) == 0;
        if (kid.units.size() > 31)
            return fail(where + ": the name is longer than 31 characters (UTF-16 units)") == 0;
        for (const char16_t c : kid.units)
            if (c == 0 || c == '/' || c == '\\' || c == ':' || c == '!')
                return fail(where + ": a compound file's names cannot hold '" +
                            (c == 0 ? std::string("\\x00") : std::string(1, static_cast<char>(c))) + "'") == 0;
        if (!to_utf8(kid.units, kid.utf8)) return fail(where + ": the name holds an unpaired surrogate") == 0;
        return true;
    }

    static void balanced(const std::vector<Item> &sorted, size_t from, size_t to, std::vector<const Item *> &out) {
        if (from >= to) return;
        const size_t mid = from + (to - from) / 2;
        out.push_back(&sorted[mid]);
        balanced(sorted, from, mid, out);
        balanced(sorted, mid + 1, to, out);
    }

    bool write_file(MemHandle storage, int dir, const Item &kid, const std::string &where) {
        Fd in(openat(dir, kid.disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        if (!in.ok() || fstat(in.get(), &st) != 0) return fail(with_errno(where)) == 0;
        if (!kid.id.same(st)) return fail(where + ": changed while being packed") == 0;
        const MemHandle stream = zytCreateStreamU8(storage, kid.utf8.c_str());
        if (stream == 0) return fail(where + ": cannot add the stream '" + kid.utf8 + "'") == 0;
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
            if (total > kid.size) {
                ok = fail(where + ": grew while being packed") == 0;
                break;
            }
            if (zytWrite(stream, chunk.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
                ok = fail(where + ": could not be written into " + out_) == 0;
                break;
            }
        }
        if (ok && total != kid.size) ok = fail(where + ": shrank while being packed") == 0;
        zytCloseStream(stream);
        return ok;
    }
};

}  // namespace

int cmd_unpack(int argc, char **argv) {
    const Args a = parse(argc, argv, {"-f", "--force"});
    if (const int status = screen(a, "unpack", 2, SIZE_MAX); status >= 0) return status;
    Document doc;
    if (!doc.open(a.operands[0])) return 1;
    const std::string dir = a.operands[1];
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(with_errno(shown_path(dir)));
    Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.ok()) return fail(with_errno(shown_path(dir)));
    Unpacker unpacker(doc, has(a, "-f") || has(a, "--force"));
    unpacker.set_target(dir);
    if (a.operands.size() == 2) unpacker.storage(doc.root(), top.get(), "", 0);
    for (size_t i = 2; i < a.operands.size(); ++i) unpacker.named(doc.root(), top.get(), a.operands[i]);
    return unpacker.finish();
}

int cmd_pack(int argc, char **argv) {
    const Args a = parse(argc, argv, {});
    if (const int status = screen(a, "pack", 2, 2); status >= 0) return status;
    const std::string dir = a.operands[0], out = a.operands[1];
    // The names as messages show them.
    const std::string sdir = shown_path(dir), sout = shown_path(out);
    Fd source(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!source.ok()) return fail(errno == ENOTDIR ? sdir + ": not a directory" : with_errno(sdir));
    struct stat st;
    std::vector<FileId> skip;
    if (stat(out.c_str(), &st) == 0) {
        // Only a regular file is replaced: a rename would put a file where
        // a device or a FIFO stood.
        if (S_ISDIR(st.st_mode)) return fail(sout + ": is a directory");
        if (!S_ISREG(st.st_mode)) return fail(sout + ": exists and is not a regular file; not replaced");
        skip.push_back(FileId::of(st));  // the output being replaced is not packed into itself
    }
    // The temporary file beside the output, which replaces it once whole.
    zyt::platform::Replacement replacement;
    if (replacement.begin(out, zyt::platform::Fallback::kRefuse) != zyt::platform::Replacement::Start::kReady)
        return fail(sout + ": " + replacement.trouble.reason +
                    (replacement.trouble.error != 0 ? std::string(": ") + std::strerror(replacement.trouble.error) : "") +
                    "; not written");
    const std::string target = replacement.target();
    if (fstat(replacement.fd(), &st) == 0) skip.push_back(FileId::of(st));
    Packer packer(sout, skip);
    Item tree;
    bool ok = packer.scan(source.get(), tree, sdir, 0) && packer.fits(sdir);
    if (ok) {
        const std::string self = "/proc/self/fd/" + std::to_string(replacement.fd());
        const MemHandle file = zytOpen(self.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
        if (file == 0) {
            ok = fail(with_errno(shown_path(target))) == 0;
        } else {
            const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
            if (root == 0) ok = fail(sout + ": cannot start the compound file") == 0;
            ok = ok && packer.write(file, root, source.get(), tree, sdir);
            if (root != 0 && zytCloseStorage(root) != 0 && ok) ok = fail(sout + ": the commit failed") == 0;
            if (zytClose(file) != 0 && ok) ok = fail(sout + ": could not be written") == 0;
        }
    }
    if (ok && !replacement.commit())
        ok = fail(sout + ": " + replacement.trouble.reason + ": " + std::strerror(replacement.trouble.error)) == 0;
    if (!ok) return fail(sout + ": not written");
    return 0;
}

}  // namespace zyt::cfb
