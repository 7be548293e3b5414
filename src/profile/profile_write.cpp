// Writing profile files. The new content is completed in a temporary file
// beside the profile, flushed to disk and renamed over it, so the profile's
// path always holds either the whole old or the whole new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "profile_internal.h"
#include "../stream/zytio.h"
#include "zyt/profile.h"
#include "zyt/stream.h"
#include "zyt/strings.h"

namespace zyt_profile {
namespace {

// Longest line a rewrite carries over; a longer one makes the call fail
// rather than cut it.
constexpr size_t kCarriedLineMax = size_t{64} << 20;
// Characters asked of zytReadLine at a time while assembling a line.
constexpr int32_t kWritePiece = 4096;

enum class Action { kSet, kDeleteKey, kDeleteSection };

// Physical lines of any length with their exact bytes (zero bytes
// included), the line end left out.
class LineReader {
public:
    explicit LineReader(MemHandle stream) : stream_(stream) {}

    bool next(std::string &line) {
        line.clear();
        if (done_) return false;
        for (;;) {
            const int32_t before = zytSeek(stream_, 0, ZYT_SEEK_CUR);
            const int32_t n = zytReadLine(stream_, piece_, kWritePiece);
            if (n >= 0) {
                line.append(piece_, static_cast<size_t>(n));
                if (line.size() > kCarriedLineMax) return fail();
                if (n < kWritePiece) return true;
                continue;
            }
            done_ = true;
            // End of the data. A last line without its end is in the piece;
            // its length comes from the position because it may hold zero
            // bytes, less a lone CR that ended the data.
            const int32_t after = zytSeek(stream_, 0, ZYT_SEEK_CUR);
            if (before < 0 || after < before || after - before > kWritePiece) return fail();
            int32_t stored = after - before;
            if (stored > 0) {
                char last = 0;
                if (zytSeek(stream_, -1, ZYT_SEEK_CUR) < 0 || zytRead(stream_, &last, 1) != 1) return fail();
                if (last == '\r') --stored;
                line.append(piece_, static_cast<size_t>(stored));
                return true;
            }
            return !line.empty();
        }
    }

    // A failed read ends lines as the end of the data does; the stream's
    // error flag tells them apart (its reads need not go through the FILE).
    bool failed() const {
        const ZytIO *io = zytio_of(stream_);
        return failed_ || io->fp == nullptr || io->nError != 0 || std::ferror(io->fp) != 0;
    }

private:
    bool fail() {
        failed_ = done_ = true;
        return false;
    }

    MemHandle stream_;
    bool done_ = false;
    bool failed_ = false;
    char piece_[kWritePiece + 1];
};

// Closes a stream when it goes.
class StreamGuard {
public:
    explicit StreamGuard(MemHandle stream = 0) : stream_(stream) {}
    ~StreamGuard() { close(); }
    StreamGuard(const StreamGuard &) = delete;
    StreamGuard &operator=(const StreamGuard &) = delete;
    MemHandle get() const { return stream_; }
    int32_t close() {
        const int32_t result = stream_ != 0 ? zytClose(stream_) : 0;
        stream_ = 0;
        return result;
    }

private:
    MemHandle stream_;
};

// The temporary file: removed when it goes unless it was renamed.
class TempFile {
public:
    ~TempFile() {
        if (fp != nullptr) std::fclose(fp);
        else if (fd >= 0) ::close(fd);
        if (!name.empty()) ::unlink(name.c_str());
    }
    // Flushes to disk, sets the permissions and closes; false on failure.
    bool finish(const struct stat *old) {
        if (std::fflush(fp) != 0 || ::fsync(fd) != 0) return false;
        if (old != nullptr) {
            // Ownership is kept where the process may set it, the
            // permission bits always; a group that could not be kept gets
            // none of the old group's rights.
            struct stat now;
            if (::fstat(fd, &now) != 0) return false;
            if (now.st_uid != old->st_uid || now.st_gid != old->st_gid) {
                if (::fchown(fd, old->st_uid, old->st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
                if (::fstat(fd, &now) != 0) return false;
            }
            mode_t mode = old->st_mode & 07777;
            if (now.st_gid != old->st_gid) mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
            if (::fchmod(fd, mode) != 0) return false;
        }
        const int closed = std::fclose(fp);
        fp = nullptr;
        fd = -1;
        return closed == 0;
    }

    std::string name;
    int fd = -1;
    std::FILE *fp = nullptr;
};

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool has_line_end(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

class Rewriter {
public:
    Rewriter(Action action, const char *key, std::string wanted, std::string new_line)
        : action_(action), key_(key), wanted_(std::move(wanted)), new_line_(std::move(new_line)) {}

    // Streams the profile (0: none) into out; false when a write failed.
    bool run(MemHandle profile, MemHandle out, WriteOutcome &outcome) {
        out_ = out;
        if (profile != 0) {
            LineReader reader(profile);
            std::string line;
            bool have = reader.next(line);
            while (have && ok_) {
                if (!is_header(line)) {
                    put(line);
                    have = reader.next(line);
                    continue;
                }
                ++outcome.sections;
                have = body(reader, line, outcome);
                // The bracket line that ended the body is copied untested.
                if (have) {
                    put(line);
                    have = reader.next(line);
                }
            }
            if (reader.failed()) return false;
        }
        if (outcome.sections == 0 && action_ == Action::kSet) {
            put(std::string());
            put("[" + wanted_ + "]");
            put(new_line_);
            outcome.appended = true;
        }
        return ok_;
    }

private:
    // Handles one matching section from its header in line; leaves the
    // line that ended the body in line and tells whether there is one.
    bool body(LineReader &reader, std::string &line, WriteOutcome &outcome) {
        std::string header;
        bool header_written = false;
        bool matched = false;
        if (action_ == Action::kSet) put(line);
        else if (action_ == Action::kDeleteKey) header.swap(line);
        bool have;
        while ((have = reader.next(line)) && line[0] != '[' && ok_) {
            switch (action_) {
            case Action::kDeleteSection:
                break;
            case Action::kDeleteKey:
                if (key_matches(line)) {
                    ++outcome.lines;
                    break;
                }
                if (!header_written) put(header);
                header_written = true;
                put(line);
                break;
            case Action::kSet:
                if (key_matches(line)) {
                    ++outcome.lines;
                    matched = true;
                    put(new_line_);
                } else {
                    put(line);
                }
                break;
            }
        }
        if (action_ == Action::kSet && !matched) put(new_line_);
        return have && ok_;
    }

    bool is_header(const std::string &line) {
        if (line[0] != '[') return false;
        scratch_.assign(line.c_str());
        stripChars(scratch_.data(), 0);
        return stricmp(scratch_.c_str(), wanted_.c_str()) == 0;
    }

    // The key text: up to the first '=' after a character other than '=',
    // cut at a comment, spaces trimmed.
    bool key_matches(const std::string &line) {
        const char *text = line.c_str();
        size_t start = 0;
        while (text[start] == '=') ++start;
        const char *equals = std::strchr(text + start, '=');
        scratch_.assign(text, equals != nullptr ? static_cast<size_t>(equals - text) : std::strlen(text));
        stripComments(scratch_.data());
        stripLdgTrlg(scratch_.data(), ' ');
        return stricmp(scratch_.c_str(), key_) == 0;
    }

    void put(const std::string &line) {
        if (!ok_) return;
        const auto length = static_cast<int32_t>(line.size());
        if (zytWriteLine(out_, line.data(), length) != length || zytio_of(out_)->nError != 0) ok_ = false;
    }

    Action action_;
    const char *key_;
    std::string wanted_;
    std::string new_line_;
    std::string scratch_;
    MemHandle out_ = 0;
    bool ok_ = true;
};

WriteOutcome rewrite(const char *section, const char *key, const char *value, const char *file) {
    WriteOutcome outcome;
    const auto refuse = [&outcome](const char *reason) {
        outcome.status = WriteStatus::kRefused;
        outcome.reason = reason;
        return outcome;
    };
    const auto fail = [&outcome](const char *reason) {
        outcome.status = WriteStatus::kFailed;
        outcome.reason = reason;
        outcome.error = errno;
        return outcome;
    };
    if (section == nullptr) return refuse("no section name");
    if (file == nullptr || file[0] == '\0') return refuse("no file name");
    if (std::strlen(file) > kNameMax) return refuse("file name longer than 259 characters");
    const Action action = key == nullptr ? Action::kDeleteSection : value == nullptr ? Action::kDeleteKey : Action::kSet;
    // An empty key would match every blank and comment line; a line end in
    // a key or value would make several lines of one.
    if (key != nullptr && key[0] == '\0') return refuse("empty key");
    if (key != nullptr && (has_line_end(key) || (value != nullptr && has_line_end(value))))
        return refuse("line end in key or value");

    std::string wanted = section;
    stripChars(wanted.data(), 0);
    wanted.resize(std::strlen(wanted.c_str()));
    if (wanted.empty()) return refuse("empty section name");
    std::string new_line;
    if (action == Action::kSet) {
        new_line = std::string(key) + "=" + value;
        if (new_line.size() > kNewLineMax) return refuse("key=value longer than 255 characters");
        if (wanted.size() + 2 > kNewLineMax) return refuse("[section] longer than 255 characters");
    }

    char name[kNameMax + 1];
    std::strcpy(name, file);
    errno = 0;
    StreamGuard profile(INIopen(name, sizeof name, ZYT_READ));
    const bool existed = profile.get() != 0;
    std::string target = name;
    struct stat old {};
    struct stat link {};
    if (existed) {
        const ZytIO *io = zytio_of(profile.get());
        if (io->fp == nullptr || ::fstat(fileno(io->fp), &old) != 0) return fail("cannot examine the file");
        if (!S_ISREG(old.st_mode)) return fail("not a regular file");
        // Replace the file a symbolic link names, not the link.
        if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char *real = ::realpath(target.c_str(), nullptr);
            if (real == nullptr) return fail("cannot resolve the symbolic link");
            target = real;
            std::free(real);
        }
    } else if (::lstat(file, &link) == 0 || errno != ENOENT) {
        // There but not readable: treating it as empty would lose it.
        if (errno == 0) errno = EACCES;
        return fail("cannot read the file");
    }

    TempFile temp;
    temp.fd = create_unique_file(directory_of(target), ".zyt", existed ? 0600 : 0666, temp.name);
    if (temp.fd < 0) return fail("cannot create a temporary file beside it");
    temp.fp = ::fdopen(temp.fd, "w+");
    if (temp.fp == nullptr) return fail("cannot create a temporary file beside it");
    ZytOpenDesc desc{};
    desc.fp = temp.fp;
    StreamGuard out(zytOpen(nullptr, &desc, ZYT_ATTACH));
    if (out.get() == 0) return fail("cannot create a temporary file beside it");
    if (existed) zytSetLineFormat(out.get(), static_cast<uint16_t>(zytGetLineFormat(profile.get())));

    Rewriter rewriter(action, key, std::move(wanted), std::move(new_line));
    errno = 0;
    if (!rewriter.run(profile.get(), out.get(), outcome)) return fail("reading or writing failed");
    profile.close();
    if (out.close() != 0 || !temp.finish(existed ? &old : nullptr)) return fail("writing failed");
    if (::rename(temp.name.c_str(), target.c_str()) != 0) return fail("cannot replace the file");
    temp.name.clear();
    // Make the rename itself durable; the new content is complete either way.
    const int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    outcome.status = WriteStatus::kDone;
    return outcome;
}

}  // namespace

WriteOutcome write_profile(const char *section, const char *key, const char *value, const char *file) noexcept {
    try {
        return rewrite(section, key, value, file);
    } catch (const std::bad_alloc &) {
        WriteOutcome failed;
        failed.status = WriteStatus::kFailed;
        return failed;
    }
}

}  // namespace zyt_profile

extern "C" {

int32_t WritePrivateProfileString(const char *section, const char *key, const char *value, const char *file) {
    zyt_profile::write_profile(section, key, value, file);
    return 0;
}

int32_t WriteProfileString(const char *section, const char *key, const char *value) {
    return WritePrivateProfileString(section, key, value, zyt_profile::kDefaultProfile);
}

}  // extern "C"
