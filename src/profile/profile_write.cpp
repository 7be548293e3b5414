// Writing profile files. The writer holds an exclusive lock on the profile
// from reading it to replacing it, so that writers in other processes wait
// and then work on what it wrote. The new content is completed in a
// temporary file beside the profile, flushed to disk and renamed over it,
// so the profile's path always holds either the whole old or the whole new
// file. Where a replacement would lose something of the file (its other
// names, its owner, its extended attributes) or none can be made beside it,
// the file is rewritten in place instead, and on failure its old content is
// written back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "profile_cache.h"
#include "profile_internal.h"
#include "platform/file_beside.h"
#include "profile_lines.h"
#include "platform/sys_io.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace zyt_profile {
namespace {

// Times a writer starts over because the profile it locked was replaced
// while it waited.
constexpr int kOpenAttempts = 1000;

enum class Action { kSet, kDeleteKey, kDeleteSection };

using zyt::platform::Descriptor;

bool starts_with_bracket(std::string_view visible) { return !visible.empty() && visible[0] == '['; }

bool has_line_end(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a lookup of key in a section would return value from the line.
bool reads_back(const std::string &line, const char *key, const char *value) {
    if (line.size() > kVisibleMax || line[0] == '[') return false;
    std::string scratch;
    char *found_key;
    char *found_value;
    if (!entry_key(line, scratch, found_key, found_value)) return false;
    found_value = value_for_key(key, found_key, found_value);
    return found_value != nullptr && std::strcmp(found_value, value) == 0;
}

// The line end of the profile: that of its first line; CR LF for a file
// without any, LF for a new one.
std::string_view line_end_of(std::string_view data, bool fresh) {
    if (fresh) return "\n";
    const size_t end = data.find_first_of("\r\n");
    if (end == std::string_view::npos) return "\r\n";
    if (data[end] == '\n') return "\n";
    return end + 1 < data.size() && data[end + 1] == '\n' ? std::string_view("\r\n") : std::string_view("\r");
}

// Makes the new content from the old one, line by line with the reader's
// rules; lines the call does not touch keep all their bytes.
class Rewriter {
public:
    Rewriter(Action action, const char *key, std::string wanted, std::string new_line, std::string_view line_end)
        : action_(action), key_(key), wanted_(std::move(wanted)), new_line_(std::move(new_line)), line_end_(line_end) {}

    std::string run(std::string_view old, WriteOutcome &outcome) {
        LineSplitter lines(old);
        PhysicalLine line;
        bool have = lines.next(line);
        while (have) {
            if (!starts_section(visible_text(line.text), wanted_, scratch_)) {
                put(line);
                have = lines.next(line);
                continue;
            }
            ++outcome.sections;
            have = body(lines, line, outcome);
            // The bracket line that ended the body is copied untested.
            if (have) {
                put(line);
                have = lines.next(line);
            }
        }
        if (outcome.sections == 0 && action_ == Action::kSet) {
            put_new(std::string());
            put_new("[" + wanted_ + "]");
            put_new(new_line_);
            outcome.appended = true;
        }
        return std::move(out_);
    }

private:
    // Handles one matching section from its header in line; leaves the
    // line that ended the body in line and tells whether there is one.
    bool body(LineSplitter &lines, PhysicalLine &line, WriteOutcome &outcome) {
        const PhysicalLine header = line;
        std::vector<PhysicalLine> removed;  // lines dropped before the header was written
        bool header_written = false;
        bool matched = false;
        if (action_ == Action::kSet) put(header);
        bool have;
        while ((have = lines.next(line)) && !starts_with_bracket(visible_text(line.text))) {
            switch (action_) {
            case Action::kDeleteSection:
                break;
            case Action::kDeleteKey:
                if (key_matches(line)) {
                    ++outcome.lines;
                    if (!header_written) removed.push_back(line);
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
                    // A line the writer makes ends as the file's lines do.
                    put({new_line_, line_end_});
                } else {
                    put(line);
                }
                break;
            }
        }
        if (action_ == Action::kSet && !matched) put_new(new_line_);
        // A section started by a bare line keeps it: the line may be an
        // entry of another section too.
        if (action_ == Action::kDeleteKey && !header_written &&
            (!starts_with_bracket(visible_text(header.text)) || (have && header_needed(header, removed, line))))
            put(header);
        return have;
    }

    // Whether an emptied section must keep its header. A lookup of the
    // section that the bracket line after it starts may pass over that
    // line untested, when it ends a body the lookup is in; dropping the
    // header (which itself may have ended such a body) must not change
    // whether it does, or the lookup would read other keys differently.
    bool header_needed(const PhysicalLine &header, const std::vector<PhysicalLine> &removed,
                       const PhysicalLine &next) {
        std::string name(visible_text(next.text));
        stripChars(name.data(), 0);
        name.resize(std::strlen(name.c_str()));
        if (name.empty()) return false;
        std::vector<PhysicalLine> old_lines{header};
        old_lines.insert(old_lines.end(), removed.begin(), removed.end());
        return in_body_after(name, old_lines) != in_body_after(name, {});
    }

    // Whether a lookup of section name, reading what has been written and
    // then more, stands inside one of its bodies at the end.
    bool in_body_after(const std::string &name, const std::vector<PhysicalLine> &more) {
        bool inside = false;
        auto step = [&](std::string_view text) {
            const std::string_view visible = visible_text(text);
            if (inside) inside = !starts_with_bracket(visible);
            else inside = starts_section(visible, name, scratch_);
        };
        LineSplitter written(out_);
        PhysicalLine line;
        while (written.next(line)) step(line.text);
        for (const PhysicalLine &l : more) step(l.text);
        return inside;
    }

    bool key_matches(const PhysicalLine &line) {
        char *key;
        char *value;
        return entry_key(visible_text(line.text), scratch_, key, value) && stricmp(key, key_) == 0;
    }

    // A line that follows one without a line end gives that one the
    // profile's line end first.
    void put(const PhysicalLine &line) {
        if (open_line_) out_ += line_end_;
        out_ += line.text;
        out_ += line.end;
        open_line_ = line.end.empty();
    }
    // A new empty line after one that ends in a lone CR would merge with
    // that CR into one line end: it ends in CR LF then.
    void put_new(const std::string &text) {
        const bool merges = text.empty() && line_end_[0] == '\n' && !out_.empty() && out_.back() == '\r';
        put({text, merges ? std::string_view("\r\n") : line_end_});
    }

    Action action_;
    const char *key_;
    std::string wanted_;
    std::string new_line_;
    std::string_view line_end_;
    std::string scratch_;
    std::string out_;
    bool open_line_ = false;
};

// The profile being changed, locked.
struct Profile {
    std::string path;       // the name it was found under
    Descriptor fd;          // open for reading and writing, locked
    struct stat st {};
    bool created = false;   // made empty by this call
};

struct Failure {
    const char *reason;
    int error;
};

int probe_profile(const char *path) {
    const int fd = open_profile_file(path);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : -1;
}

// Finds the profile where the reader finds it (or, for a new one, under
// the name as passed), opens and locks it; fails with the reason.
bool open_locked(const char *file, Profile &profile, Failure &failure) {
    // One bound for the call, however often the file is replaced meanwhile.
    const auto deadline = zyt::platform::lock_deadline();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        std::string path;
        bool create = false;
        if (locate_profile(file, Precedence::kNameFirst, kNameMax, path, -1, probe_profile) != 0) {
            const int error = errno;
            struct stat link {};
            const bool absent = ::lstat(file, &link) != 0;
            if (!absent) {
                // Made by another writer meanwhile: look again.
                if (error == ENOENT && !S_ISLNK(link.st_mode)) continue;
                // A link to nothing makes the file it names, as for every
                // writer (not one another user planted in /tmp).
                if (error == ENOENT) {
                    if (!zyt::platform::follow_links(file, path)) {
                        failure = {"cannot follow the symbolic link", errno};
                        return false;
                    }
                    struct stat there {};
                    create = ::lstat(path.c_str(), &there) != 0 && errno == ENOENT;
                }
                if (!create) {
                    // Something is there although it cannot be opened.
                    const int why = error == ENOENT ? EINVAL : error;
                    failure = {why == EISDIR || why == EINVAL ? "not a regular file" : "cannot read the file", why};
                    return false;
                }
            } else {
                // Nothing under the name: a new profile goes there, whatever
                // INIDIR holds.
                path = file;
                create = true;
            }
        }
        const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT | O_EXCL : 0);
        const int fd = zyt::sys::open(path.c_str(), flags, 0666);
        if (fd < 0) {
            // Made or removed by another process meanwhile: look again.
            if ((create && errno == EEXIST) || (!create && errno == ENOENT)) continue;
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)
                failure = {create ? "cannot create the file" : "the file is not writable", errno};
            else
                failure = {"cannot open the file", errno};
            return false;
        }
        profile.fd.reset(fd);
        profile.path = path;
        profile.created = create;
        // A file made here goes again when it cannot be used.
        const auto give_up = [&](const char *reason, int error) {
            if (create) zyt::sys::unlink(path.c_str());
            failure = {reason, error};
            return false;
        };
        if (::fstat(fd, &profile.st) != 0) return give_up("cannot examine the file", errno);
        if (!S_ISREG(profile.st.st_mode)) return give_up("not a regular file", EINVAL);
        if (!zyt::platform::lock_exclusive_by(fd, deadline))
            return give_up(errno == EWOULDBLOCK ? "the file stays locked by another process" : "cannot lock the file",
                           errno);
        // Another writer may have replaced the file while this one waited:
        // the lock must be on the file the name holds now.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && same_file(now, profile.st)) {
            if (::fstat(fd, &profile.st) != 0) return give_up("cannot examine the file", errno);
            return true;
        }
        profile.fd.reset();
    }
    failure = {"the file keeps being replaced", EAGAIN};
    return false;
}

enum class Replaced { kDone, kFailed, kCannot };

// Replaces the profile by a new file holding data; kCannot (nothing done)
// when the new file could not be made the same as the old one in owner,
// permissions and attributes, or not beside it at all.
Replaced replace(Profile &profile, std::string_view data, Failure &failure) {
    zyt::platform::Replacement replacement;
    switch (replacement.begin(profile.path, zyt::platform::Fallback::kInPlace, profile.fd.get())) {
    case zyt::platform::Replacement::Start::kInPlace: return Replaced::kCannot;
    case zyt::platform::Replacement::Start::kReady:
        if (replacement.write(data) && replacement.commit()) return Replaced::kDone;
        break;
    case zyt::platform::Replacement::Start::kFailed: break;
    }
    failure = {replacement.trouble.reason, replacement.trouble.error};
    return Replaced::kFailed;
}

// Writes data over the profile's old content, cut to length and flushed;
// on failure the old content is written back.
bool rewrite_in_place(Profile &profile, std::string_view old, std::string_view data, Failure &failure) {
    zyt::platform::Trouble trouble;
    if (zyt::platform::rewrite_in_place(profile.fd.get(), old, data, trouble)) {
        if (profile.fd.close_checked()) return true;
        trouble = {"writing failed", errno};
    }
    failure = {trouble.reason, trouble.error};
    return false;
}

WriteOutcome rewrite(const char *section, const char *key, const char *value, const char *file) {
    WriteOutcome outcome;
    const auto refuse = [&outcome](const char *reason) {
        outcome.status = WriteStatus::kRefused;
        outcome.reason = reason;
        return outcome;
    };
    const auto fail = [&outcome](const Failure &failure) {
        outcome.status = WriteStatus::kFailed;
        outcome.reason = failure.reason;
        outcome.error = failure.error;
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
    // Whether a section added at the end would be found under its name; a
    // section the file has already (its header may hold quotes) is set in
    // place either way.
    bool findable = true;
    if (action == Action::kSet) {
        new_line = std::string(key) + "=" + value;
        if (new_line.size() > kNewLineMax) return refuse("key=value longer than 255 characters");
        const std::string header = "[" + wanted + "]";
        if (header.size() > kNewLineMax) return refuse("[section] longer than 255 characters");
        std::string scratch;
        findable = starts_section(header, wanted, scratch);
        // A value the reader would change (its quotes, spaces at its end)
        // is written between quotes, which the reader removes.
        if (!reads_back(new_line, key, value)) new_line = std::string(key) + "=\"" + value + "\"";
        if (new_line.size() > kNewLineMax) return refuse("key=value longer than 255 characters");
        if (!reads_back(new_line, key, value)) return refuse("a key or value the reader would not read back");
    }

    Profile profile;
    Failure failure{};
    if (!open_locked(file, profile, failure)) return fail(failure);
    // A file made for this call goes again when the call fails.
    struct Undo {
        Profile &profile;
        bool armed;
        ~Undo() {
            struct stat now {};
            if (armed && ::stat(profile.path.c_str(), &now) == 0 && same_file(now, profile.st))
                zyt::sys::unlink(profile.path.c_str());
        }
    } undo{profile, profile.created};

    std::string old;
    if (!read_whole_file(profile.fd.get(), kProfileMax, old)) return fail({"cannot read the file", errno});
    const std::string_view line_end = line_end_of(old, profile.created);
    std::string data = Rewriter(action, key, wanted, new_line, line_end).run(old, outcome);
    if (outcome.appended && !findable) {
        outcome.appended = false;
        return refuse("a section name the reader would not find");
    }
    // A removed header can leave the bracket line that ended its body to
    // start a section of the same name for the reader: delete until the
    // reader finds nothing more to delete.
    if (action != Action::kSet) {
        for (std::string last = old; data != last;) {
            last.swap(data);
            WriteOutcome pass;
            data = Rewriter(action, key, wanted, new_line, line_end).run(last, pass);
            outcome.sections += pass.sections;
            outcome.lines += pass.lines;
        }
    }

    if (data != old) {
        const Replaced replaced = replace(profile, data, failure);
        if (replaced == Replaced::kFailed) return fail(failure);
        if (replaced == Replaced::kCannot && !rewrite_in_place(profile, old, data, failure)) return fail(failure);
    }
    undo.armed = false;
    outcome.status = WriteStatus::kDone;
    return outcome;
}

}  // namespace

WriteOutcome write_profile(const char *section, const char *key, const char *value, const char *file) noexcept {
    WriteOutcome outcome;
    try {
        outcome = rewrite(section, key, value, file);
    } catch (const std::bad_alloc &) {
        outcome.status = WriteStatus::kFailed;
        outcome.reason = "out of memory";
        outcome.error = ENOMEM;
    }
    forget_parsed_profiles();
    return outcome;
}

}  // namespace zyt_profile

extern "C" {

int32_t WritePrivateProfileString(const char *section, const char *key, const char *value, const char *file) {
    const zyt_profile::WriteOutcome outcome = zyt_profile::write_profile(section, key, value, file);
    if (outcome.status == zyt_profile::WriteStatus::kDone) return 1;
    errno = outcome.status == zyt_profile::WriteStatus::kRefused || outcome.error == 0 ? EINVAL : outcome.error;
    return 0;
}

int32_t WriteProfileString(const char *section, const char *key, const char *value) {
    return WritePrivateProfileString(section, key, value, zyt_profile::kDefaultProfile);
}

}  // extern "C"
