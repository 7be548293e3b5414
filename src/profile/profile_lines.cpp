// The reader's line rules.
#include "profile_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys_io.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace zyt_profile {

// Cuts profile text into physical lines, reduces each to what the reader sees, and tests it as a
// section start or splits it into key and value. LineSplitter::next finds each end through
// line_end_in; starts_section and entry_key then clean a copy of the visible text in the caller's
// scratch string. The remaining functions turn a name into a path, a descriptor and the bytes to
// split, with errno set when an open or a read fails.
size_t line_end_in(std::string_view text, size_t from) {
    // memchr runs far ahead of a loop that tests both characters.
    const char *start = text.data() + from;
    const size_t rest = text.size() - from;
    const void *lf = std::memchr(start, '\n', rest);
    const size_t before = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - start) : rest;
    // Only the bytes before the LF are searched, so a CR found here comes first: "a\rb\nc" ends
    // its first line at 1, not 3.
    const void *cr = std::memchr(start, '\r', before);
    if (cr != nullptr) return from + static_cast<size_t>(static_cast<const char *>(cr) - start);
    return lf != nullptr ? from + before : std::string_view::npos;
}

bool LineSplitter::next(PhysicalLine &line) {
    if (at_ >= data_.size()) return false;
    const size_t end = line_end_in(data_, at_);
    if (end == std::string_view::npos) {
        line = {data_.substr(at_), {}};
        at_ = data_.size();
        return true;
    }
    // In "ab\r\ncd" the end is at 2 and takes two bytes, so the next line starts at 4. A CR as the
    // last byte takes one.
    const size_t end_length = data_[end] == '\r' && end + 1 < data_.size() && data_[end + 1] == '\n' ? 2 : 1;
    line = {data_.substr(at_, end - at_), data_.substr(end, end_length)};
    at_ = end + end_length;
    return true;
}

std::string_view visible_text(std::string_view text) {
    if (text.size() > kVisibleMax) text = text.substr(0, kVisibleMax);
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

bool starts_section(std::string_view visible, const std::string &wanted, std::string &scratch) {
    scratch.assign(visible);
    // Cleaning works in place and scratch keeps its size, so the result is read up to its zero,
    // not by size().
    stripChars(scratch.data(), 0);
    return scratch[0] != '\0' && stricmp(scratch.c_str(), wanted.c_str()) == 0;
}

void split_entry(char *line, char *&key, char *&value) {
    // Leading equals signs are skipped and the next one splits: "==a=b=c" gives key "a" and value
    // "b=c".
    key = line;
    while (*key == '=') ++key;
    // Keys are short: a plain loop beats a library call here.
    char *equals = key;
    while (*equals != '\0' && *equals != '=') ++equals;
    value = nullptr;
    if (*equals == '=') {
        *equals = '\0';
        value = equals + 1;
    }
}

bool entry_key(std::string_view visible, std::string &scratch, char *&key, char *&value) {
    scratch.assign(visible);
    stripChars(scratch.data(), 5);
    if (scratch[0] == '\0') return false;
    // key and value point into scratch and last only until it is next changed.
    split_entry(scratch.data(), key, value);
    return true;
}

bool inidir_path(const char *file, size_t limit, std::string &path) {
    const char *dir = std::getenv("INIDIR");
    if (dir == nullptr || dir[0] == '\0') return false;
    const size_t dir_length = std::strlen(dir);
    const bool slash = dir[dir_length - 1] == '/';
    // A path that does not fit is not used: a cut path would name another
    // file.
    if (dir_length + (slash ? 0 : 1) + std::strlen(file) > limit) return false;
    path.assign(dir, dir_length);
    if (!slash) path += '/';
    path += file;
    return true;
}

int open_profile_file(const char *path) noexcept {
    const int fd = zyt::sys::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    const bool examined = ::fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        // errno is taken before close, which may overwrite it.
        const int error = !examined ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool read_whole_file(int fd, off_t limit, std::string &data) {
    data.clear();
    // Room for what the file holds now, so that a kept copy is no larger.
    struct stat st {};
    // The size only guides the reservation; the loop reads to the real end even if the file
    // changes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= limit)
        data.reserve(static_cast<size_t>(st.st_size));
    char chunk[16384];
    off_t at = 0;
    for (;;) {
        const ssize_t n = zyt::sys::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        at += n;
        // Checked before appending, so data never exceeds limit; a file of exactly limit bytes
        // passes.
        if (at > limit) {
            errno = EFBIG;
            return false;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace zyt_profile
