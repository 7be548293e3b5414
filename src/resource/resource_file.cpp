// Resource areas at the end of files: one record reader and the two walks
// (record chain, final run) that every operation goes through.
//
// An append writes the record and its trailer in one write and syncs, so a
// crash leaves the area as it was or with the whole record, except where
// the write was cut short: then bytes follow the last trailer. Readers and
// writers that find no trailer at the end look back for the last one whose
// run is whole and use it, as if the bytes after it were not there; writers
// cut those bytes off before they append or remove. Writers hold an
// exclusive lock on the file, so that two of them do not interleave.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "resource_format.h"
#include "platform/file_beside.h"
#include "platform/sys_io.h"
#include "zyt/loader.h"
#include "zyt/resource.h"

namespace {

using namespace zyt::res;

constexpr const char *kInvalidType = "** Invalid Type **";
// Tries to open a file to append to that other writers keep creating and
// removing, at most.
constexpr int kOpenAttempts = 100;

// Keeps errno across cleanup that may change it.
class SavedErrno {
public:
    SavedErrno() : saved_(errno) {}
    ~SavedErrno() { errno = saved_; }

private:
    int saved_;
};

using zyt::platform::Descriptor;

// Only a regular file can carry a resource area: a directory, FIFO or
// device is refused (EISDIR, EINVAL) and its descriptor closed.
int regular_only(int raw) {
    Descriptor fd(raw);
    if (!fd) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd.release();
}

// A writer's descriptor: the name as given, never one along the search list.
// Links are followed as the replacing writers follow them (one planted by
// another user in a shared sticky directory is refused, whatever the
// kernel's own rule), and target is the file they lead to.
int open_for_writing(const char *name, int flags, std::string &target, zyt::platform::LockDeadline deadline) {
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    try {
        if (!zyt::platform::follow_links(name, target)) return -1;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    Descriptor fd(regular_only(zyt::sys::open(target.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644)));
    if (!fd) return -1;
    if (!zyt::platform::lock_exclusive_by(fd.get(), deadline)) return -1;
    // A writer that made the file and failed removes it again, perhaps
    // while this one waited for the lock: what is written to a file the
    // name no longer holds is lost. ENOENT, so that the caller looks again.
    struct stat held {}, named {};
    if (fstat(fd.get(), &held) != 0) return -1;
    if (::stat(target.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        errno = ENOENT;
        return -1;
    }
    return fd.release();
}

struct Header {
    uint32_t type;
    uint32_t identifier;
    uint32_t length;
    uint32_t reserved;  // written as 0, read only to tell a real record
};

// The file as the walks see it. Every read is checked against the size
// taken when the file was opened; a read that fails (rather than finding
// the file too short) is remembered, so that a walk it cut short is not
// taken for the whole answer.
class Area {
public:
    explicit Area(int fd) : fd_(fd) {
        struct stat st;
        size_ = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
        if (size_ < 0) failed_ = true;
        end_ = size_;
    }
    // The file's size, and where the area ends: the end of the last valid
    // trailer, which is the size unless an append was cut short.
    int64_t size() const { return size_; }
    int64_t end() const { return end_; }
    bool failed() const { return failed_; }

    // The span of the trailer at pos, when a marker is there.
    std::optional<uint32_t> trailer_at(int64_t pos) const {
        unsigned char bytes[kTrailerSize];
        if (pos < 0 || pos > end_ - static_cast<int64_t>(kTrailerSize)) return std::nullopt;
        if (!read(pos, bytes, sizeof bytes)) return std::nullopt;
        if (std::memcmp(bytes, szDefKey, kMarkerSize) != 0) return std::nullopt;
        return get_be32(bytes + kMarkerSize);
    }

    // The header at pos of a record whose header and data end by limit.
    std::optional<Header> header_at(int64_t pos, int64_t limit) const {
        unsigned char bytes[kHeaderSize];
        if (pos < 0 || limit > end_ || limit - pos < static_cast<int64_t>(kHeaderSize)) return std::nullopt;
        if (!read(pos, bytes, sizeof bytes)) return std::nullopt;
        const Header header{get_be32(bytes), get_be32(bytes + 4), get_be32(bytes + 8), get_be32(bytes + 12)};
        if (header.length > limit - pos - static_cast<int64_t>(kHeaderSize)) return std::nullopt;
        return header;
    }

    // A record with its data right after it, in one allocation.
    ZytResource *read_record(const Header &header, int64_t data_pos) const {
        // Only a 32-bit build can meet a length the heap cannot address.
        if (uint64_t{header.length} > SIZE_MAX - sizeof(ZytResource)) return nullptr;
        auto *record = static_cast<ZytResource *>(std::malloc(sizeof(ZytResource) + header.length));
        if (record == nullptr) return nullptr;
        record->type = header.type;
        record->identifier = header.identifier;
        record->length = header.length;
        record->data = record + 1;
        if (!read(data_pos, record->data, header.length)) {
            std::free(record);
            return nullptr;
        }
        return record;
    }

    // Sets end to that of the last trailer whose run is whole when the file
    // does not end in a trailer; false when a read failed.
    bool find_end();

private:
    bool read(int64_t pos, void *buffer, size_t count) const {
        if (read_exact(fd_, pos, buffer, count)) return true;
        if (errno != 0) failed_ = true;
        return false;
    }

    int fd_;
    int64_t size_;
    int64_t end_;
    mutable bool failed_ = false;
};

// Visits (header, header position) from the newest record to the oldest
// until visit returns true. Each step moves at least one record's size
// towards the start of the file, so the walk ends on any input.
template <class Visit>
void walk_chain(const Area &area, Visit visit) {
    int64_t trailer = area.end() - static_cast<int64_t>(kTrailerSize);
    while (const std::optional<uint32_t> span = area.trailer_at(trailer)) {
        const int64_t start = trailer - static_cast<int64_t>(*span);
        const std::optional<Header> header = area.header_at(start, trailer);
        if (!header || visit(*header, start)) return;
        trailer = start - static_cast<int64_t>(kTrailerSize);
    }
}

struct Run {
    int64_t start;  // first header
    int64_t end;    // the trailer
};

// The run under the trailer at pos.
std::optional<Run> run_at(const Area &area, int64_t trailer) {
    const std::optional<uint32_t> span = area.trailer_at(trailer);
    if (!span || *span > trailer) return std::nullopt;
    return Run{trailer - static_cast<int64_t>(*span), trailer};
}

std::optional<Run> final_run(const Area &area) {
    return run_at(area, area.end() - static_cast<int64_t>(kTrailerSize));
}

// Visits the headers laid back to back in the run, in file order; a header
// or data reaching past the run ends the walk. Returns whether the records
// fill the run exactly: only such a run is known to be one.
template <class Visit>
bool walk_run(const Area &area, const Run &run, Visit visit) {
    int64_t pos = run.start;
    bool any = false;
    while (run.end - pos >= static_cast<int64_t>(kHeaderSize)) {
        const std::optional<Header> header = area.header_at(pos, run.end);
        if (!header) return false;
        visit(*header);
        any = true;
        pos += static_cast<int64_t>(kHeaderSize) + header->length;
    }
    return any && pos == run.end;
}

// Bytes after the end that find_end looks through for the last trailer.
constexpr int64_t kRecoveryScan = int64_t{64} << 20;
constexpr int64_t kScanChunk = 65536;

bool Area::find_end() {
    end_ = size_;
    if (failed_) return false;
    const auto trailer = static_cast<int64_t>(kTrailerSize);
    if (size_ < trailer || trailer_at(size_ - trailer)) return !failed_;
    if (failed_) return false;
    const int64_t floor = std::max<int64_t>(0, size_ - kRecoveryScan);
    std::vector<unsigned char> window;
    // Windows overlap by a trailer less one byte, so that every place is
    // looked at once with its whole trailer in view.
    for (int64_t top = size_; top - floor >= trailer;) {
        const int64_t low = std::max(floor, top - kScanChunk);
        window.resize(static_cast<size_t>(top - low));
        if (!read(low, window.data(), window.size())) return false;
        for (int64_t at = top - trailer; at >= low; --at) {
            const unsigned char *here = window.data() + (at - low);
            if (here[0] != szDefKey[0] || std::memcmp(here, szDefKey, kMarkerSize) != 0) continue;
            end_ = at + trailer;
            // Records as writers make them (the reserved word 0), so that
            // marker bytes inside a module's code or data are passed over.
            bool reserved_zero = true;
            const std::optional<Run> run = run_at(*this, at);
            bool ends_here = run && walk_run(*this, *run, [&](const Header &h) { reserved_zero &= h.reserved == 0; });
            ends_here = ends_here && reserved_zero;
            // What follows must be the start of a record too short to be
            // whole, as an append cut short leaves it.
            const int64_t rest = size_ - end_;
            if (ends_here && rest >= static_cast<int64_t>(kHeaderSize)) {
                unsigned char header[kHeaderSize];
                const int64_t saved = end_;
                end_ = size_;
                ends_here = read(saved, header, sizeof header) && get_be32(header + 12) == 0 &&
                            static_cast<int64_t>(kHeaderSize + kTrailerSize) + get_be32(header + 8) > rest;
                end_ = saved;
            }
            if (failed_) return false;
            if (ends_here) return true;
            end_ = size_;
        }
        if (low == floor) break;
        top = low + trailer - 1;
    }
    return true;
}

// Writes all parts at offset through the seam, in as few calls as the
// system allows (one, unless it takes less).
bool write_parts_at(int fd, iovec *parts, int count, off_t offset) {
    while (count > 0) {
        const ssize_t n = zyt::sys::pwritev(fd, parts, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        offset += n;
        size_t left = static_cast<size_t>(n);
        for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<unsigned char *>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

// Appends one complete record, its header, data and trailer in one write,
// and makes it durable; a failure takes back what this call wrote, so that
// the area the file had stays whole.
int32_t append_record(const char *name, const ZytResource *resource) {
    if (resource == nullptr || (resource->length > 0 && resource->data == nullptr) ||
        resource->length > UINT32_MAX - kHeaderSize) {  // the span would not fit
        errno = EINVAL;
        return -1;
    }
    // A file this call creates goes again when the append fails.
    bool created = false;
    // O_APPEND, so that an append-only file takes the record; the record
    // lands at the end all the same, where the area ends once cut.
    std::string target;
    Descriptor fd;
    const zyt::platform::LockDeadline deadline = zyt::platform::lock_deadline();
    // Another writer may create or remove the file between the two opens.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        fd.reset(open_for_writing(name, O_RDWR | O_APPEND, target, deadline));
        if (fd || errno != ENOENT) break;
        fd.reset(open_for_writing(name, O_RDWR | O_APPEND | O_CREAT | O_EXCL, target, deadline));
        created = static_cast<bool>(fd);
        if (fd || (errno != EEXIST && errno != ENOENT)) break;
    }
    if (!fd) return 1;

    Area area(fd.get());
    if (!area.find_end()) return -1;
    const auto end = static_cast<off_t>(area.end());

    unsigned char header[kHeaderSize] = {};
    put_be32(header, resource->type);
    put_be32(header + 4, resource->identifier);
    put_be32(header + 8, resource->length);
    unsigned char trailer[kTrailerSize];
    std::memcpy(trailer, szDefKey, kMarkerSize);
    put_be32(trailer + kMarkerSize, static_cast<uint32_t>(kHeaderSize + resource->length));
    iovec parts[3] = {{header, sizeof header}, {resource->data, resource->length}, {trailer, sizeof trailer}};

    // The bytes of an append cut short go first: the record follows the
    // last trailer.
    if ((area.end() < area.size() && zyt::sys::ftruncate(fd.get(), end) != 0) ||
        !write_parts_at(fd.get(), parts, 3, end) || zyt::sys::fsync(fd.get()) != 0) {
        const SavedErrno keep;
        [[maybe_unused]] const int cut = zyt::sys::ftruncate(fd.get(), end);
        // Not when another writer's record came first.
        if (created && end == 0) zyt::sys::unlink(target.c_str());
        return -1;
    }
    return fd.close_checked() ? 0 : -1;
}

}  // namespace

bool zyt::res::read_exact(int fd, int64_t pos, void *buffer, size_t count) {
    auto *out = static_cast<unsigned char *>(buffer);
    while (count > 0) {
        const ssize_t n = zyt::sys::pread(fd, out, count, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return false;
        }
        out += n;
        pos += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

int zyt::res::path_open(const char *name, int flags, std::string *found) {
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    flags |= O_CLOEXEC;
    int fd = zyt::sys::open(name, flags, 0644);
    if (fd >= 0) {
        if (found != nullptr) *found = name;
        return fd;
    }
    // Only readers search: a writer given a name that is not there must not
    // change a file of that name in a library or program directory.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0) return -1;
    const int first_error = errno;
    char *list = TokenizePath();
    for (char *dir = list; dir != nullptr && *dir != '\0'; dir = NextPathToken(dir)) {
        char candidate[PATH_MAX];
        const int n = std::snprintf(candidate, sizeof candidate, "%s/%s", dir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) continue;
        fd = zyt::sys::open(candidate, flags);
        if (fd >= 0) {
            if (found != nullptr) *found = candidate;
            break;
        }
    }
    FreePathMem(list);
    if (fd < 0) errno = first_error;
    return fd;
}

int zyt::res::open_for_reading(const char *name, std::string *found) {
    // Not blocking keeps a FIFO from holding the caller until it is refused.
    return regular_only(path_open(name, O_RDONLY | O_NONBLOCK, found));
}

bool zyt::res::is_resource_file(const char *name, const char *path) {
    struct stat other;
    if (stat(path, &other) != 0) return false;
    const Descriptor fd(open_for_reading(name, nullptr));
    struct stat st;
    return fd && fstat(fd.get(), &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

bool zyt::res::read_runs(const char *name, bool all, std::vector<RunView> *runs, std::string *found) {
    runs->clear();
    const Descriptor fd(open_for_reading(name, found));
    if (!fd) return false;
    Area area(fd.get());
    if (!area.find_end()) return false;
    int64_t trailer = area.end() - static_cast<int64_t>(kTrailerSize);
    // Each step moves back by at least a trailer, so the walk ends.
    while (const std::optional<Run> run = run_at(area, trailer)) {
        RunView view{run->start, run->end, false, {}};
        view.whole = walk_run(area, *run, [&](const Header &h) {
            view.records.push_back(ResListEntry{h.type, h.identifier});
        });
        runs->push_back(std::move(view));
        if (!all || !runs->back().whole) break;
        trailer = run->start - static_cast<int64_t>(kTrailerSize);
    }
    // A listing a failed read cut short is no listing.
    return !area.failed();
}

zyt::res::Removal zyt::res::remove_final_run(const char *name) {
    std::string target;
    Descriptor fd(open_for_writing(name, O_RDWR, target, zyt::platform::lock_deadline()));
    if (!fd) return Removal::kCannotOpen;
    Area area(fd.get());
    if (!area.find_end()) return Removal::kFailed;
    const std::optional<Run> run = final_run(area);
    if (area.failed()) return Removal::kFailed;
    if (!run) return fd.close_checked() ? Removal::kNone : Removal::kFailed;
    const bool whole = walk_run(area, *run, [](const Header &) {});
    if (area.failed()) return Removal::kFailed;
    if (!whole) return fd.close_checked() ? Removal::kDamaged : Removal::kFailed;
    if (zyt::sys::ftruncate(fd.get(), static_cast<off_t>(run->start)) != 0 || zyt::sys::fsync(fd.get()) != 0)
        return Removal::kFailed;
    return fd.close_checked() ? Removal::kRemoved : Removal::kFailed;
}

extern "C" {

const ResTypeEntry ResTypes[ZYT_RES_TYPES] = {
    {"DIALOG", ZYT_RES_DIALOG},
    {"IMAGE", ZYT_RES_IMAGE},
    {"TEXT", ZYT_RES_TEXT},
    {"STRINGTABLE", ZYT_RES_STRINGTABLE},
};

const unsigned char szDefKey[8] = {0xFF, 0x0F, 0xFE, 0xEE, 0xAA, 0xAF, 0xF1, 0xFF};

int32_t zytPathOpen(const char *name, int32_t flags) { return path_open(name, flags, nullptr); }

ZytResource *zytLoadResource(const char *name, uint32_t type, uint32_t identifier) {
    const Descriptor fd(open_for_reading(name, nullptr));
    if (!fd) return nullptr;
    Area area(fd.get());
    if (!area.find_end()) return nullptr;
    ZytResource *found = nullptr;
    bool matched = false;
    walk_chain(area, [&](const Header &header, int64_t start) {
        if (header.type != type || header.identifier != identifier) return false;
        matched = true;
        found = area.read_record(header, start + static_cast<int64_t>(kHeaderSize));
        return true;
    });
    // A walk a failed read cut short may have passed the one asked for.
    if (area.failed()) {
        const SavedErrno keep;
        std::free(found);
        return nullptr;
    }
    if (!matched) errno = 0;
    return found;
}

int32_t zytAddResource(const char *name, const ZytResource *resource) {
    return append_record(name, resource);
}

int32_t zytWriteResource(const char *name, const ZytResource *resource) {
    return append_record(name, resource);
}

ZytResource *zytCreateResource(uint32_t type, uint32_t identifier) {
    auto *record = static_cast<ZytResource *>(std::calloc(1, sizeof(ZytResource)));
    if (record == nullptr) return nullptr;
    record->type = type;
    record->identifier = identifier;
    return record;
}

ResListEntry *zytListResource(const char *name, uint32_t type, uint32_t identifier) {
    const Descriptor fd(open_for_reading(name, nullptr));
    if (!fd) return nullptr;
    Area area(fd.get());
    if (!area.find_end()) return nullptr;
    const std::optional<Run> run = final_run(area);
    if (!run) return nullptr;
    const auto matches = [&](const Header &h) {
        return (type == kAny || h.type == type) && (identifier == kAny || h.identifier == identifier);
    };
    size_t count = 0;  // at most one per 16 bytes of the file
    walk_run(area, *run, [&](const Header &h) { count += matches(h) ? 1 : 0; });
    if (count == 0 || area.failed()) return nullptr;
    auto *list = static_cast<ResListEntry *>(std::calloc(count + 1, sizeof(ResListEntry)));
    if (list == nullptr) return nullptr;
    size_t stored = 0;
    walk_run(area, *run, [&](const Header &h) {
        if (stored < count && matches(h)) list[stored++] = ResListEntry{h.type, h.identifier};
    });
    // A read that failed in between leaves a list shorter than counted.
    if (area.failed() || stored != count) {
        const SavedErrno keep;
        std::free(list);
        return nullptr;
    }
    return list;
}

int32_t zytFreeResource(ZytResource *resource) {
    std::free(resource);
    return 0;
}

int32_t zytFreeResList(ResListEntry *list) {
    std::free(list);
    return 0;
}

int32_t zytRemoveResources(const char *name) {
    switch (remove_final_run(name)) {
    case Removal::kRemoved:
    case Removal::kNone:
    case Removal::kDamaged: return 0;
    case Removal::kCannotOpen: return 1;
    case Removal::kFailed: break;
    }
    return -1;
}

uint32_t String2ResType(const char *name) {
    if (name == nullptr) return 0;
    for (const ResTypeEntry &row : ResTypes)
        if (std::strcmp(row.name, name) == 0) return row.type;
    return 0;
}

const char *ResType2String(uint32_t type) {
    for (const ResTypeEntry &row : ResTypes)
        if (row.type == type) return row.name;
    return kInvalidType;
}

}  // extern "C"
