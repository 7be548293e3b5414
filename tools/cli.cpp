/*
 * Carries the output and input plumbing that command-line programs call: messages on standard
 * error, a checked end to standard output, and readers that turn a name or a descriptor into a
 * memory block or a reopenable memory file. The program name and the first flush error are shared
 * state: messages use the name, and finish_output falls back on the saved error when its own calls
 * give no reason. The readers return failure with an errno value and print nothing, so the caller
 * words the message. finish_output closes standard output, so it has to be the last step that
 * prints there.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "zyt/memory.h"

#ifndef ZYT_VERSION
#define ZYT_VERSION "unknown"
#endif

namespace zyt_cli {
namespace {

const char *g_program = "zyt";
// Why an earlier push of standard output failed, for the final check.
int g_output_error = 0;

// Only the first flush error is kept, because a later one may hide the original cause. The flush
// also keeps the two streams in order when both go to the same place.
void vmessage(const char *format, va_list args) {
    // What was printed before the message comes before it.
    if (std::fflush(stdout) != 0 && g_output_error == 0) g_output_error = errno;
    std::fprintf(stderr, "%s: ", g_program);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// Closes a descriptor this file opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        // open_for_reading may lend descriptor 0, which is not ours to close. The test also skips
        // the -1 left by a failed open.
        if (fd > 2) ::close(fd);
    }
};

bool open_for_reading(const char *name, Fd &in, int &error) {
    if (is_stdin(name)) {
        in.fd = STDIN_FILENO;
        return true;
    }
    in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        error = errno;
        return false;
    }
    return true;
}

// Reads up to size bytes; the count read, or -1 with errno.
ssize_t read_some(int fd, void *to, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write_all(int fd, const char *from, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        // Nothing was written when a signal interrupted the call, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A pipe may take only part of the data; the loop goes on with the rest.
        from += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

constexpr size_t kChunk = 64 * 1024;

}  // namespace

// Only the pointer is stored, so the text must outlive every later message; a string literal does.
void set_program(const char *name) { g_program = name; }
const char *program() { return g_program; }

int fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    return kFailed;
}

int misuse(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fprintf(stderr, "Try '%s --help'.\n", g_program);
    return kUsage;
}

std::string shown(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control
        // character. Unsigned, the bytes of UTF-8 names go through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            // Room for the backslash, three octal digits and the terminator: byte 0x1B becomes
            // \033.
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

int version() {
    std::printf("%s %s\n", g_program, ZYT_VERSION);
    return finish_output(kDone);
}

int finish_output(int status) {
    // The error flag catches a write that failed before this flush.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    // Taken before fclose can change errno. The reasons are tried in the order flush, close, then
    // the error an earlier message saved.
    int reason = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (reason == 0) reason = errno;
    if (reason == 0) reason = g_output_error;
    if (flushed && closed) return status;
    if (reason != 0) std::fprintf(stderr, "%s: cannot write the output: %s\n", g_program, std::strerror(reason));
    else std::fprintf(stderr, "%s: cannot write the output\n", g_program);
    return kFailed;
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }
bool is_version(std::string_view arg) { return arg == "--version"; }

bool is_stdin(const char *name) { return std::strcmp(name, "-") == 0; }

Input examine(const char *name) {
    struct stat st {};
    // The result follows symbolic links, so a link to a directory counts as a directory and a
    // dangling link as missing.
    const int got = is_stdin(name) ? ::fstat(STDIN_FILENO, &st) : ::stat(name, &st);
    if (got != 0) return {InputKind::kMissing, errno};
    if (S_ISDIR(st.st_mode)) return {InputKind::kDirectory, EISDIR};
    // Standard input is read whole even when it is a file: the stream
    // layer's own "stdin" would not start where the caller's shell left it.
    if (S_ISREG(st.st_mode) && !is_stdin(name)) return {InputKind::kFile, 0};
    return {InputKind::kStream, 0};
}

MemHandle read_block(const char *name, uint64_t limit, int &error) {
    error = 0;
    Fd in;
    if (!open_for_reading(name, in, error)) return 0;
    return read_block(in.fd, limit, error);
}

MemHandle read_block(int fd, uint64_t limit, int &error) {
    error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return 0;
    }
    // A regular file is measured first: nothing is read of one that is too
    // large. The limit keeps the block and its terminator within 32 bits.
    const uint64_t cap = limit < UINT32_MAX - 1 ? limit : UINT32_MAX - 1;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > cap) {
        error = EFBIG;
        return 0;
    }
    std::string data;
    try {
        // Only a regular file's size is a useful forecast of its length; for other inputs the text
        // grows as it arrives.
        if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
        char chunk[kChunk];
        for (;;) {
            const ssize_t n = read_some(fd, chunk, sizeof chunk);
            if (n < 0) {
                error = errno;
                return 0;
            }
            if (n == 0) break;
            // Tested before the append, so data never passes the cap. This also catches a regular
            // file that grew after it was measured.
            if (data.size() + static_cast<uint64_t>(n) > cap) {
                error = EFBIG;
                return 0;
            }
            data.append(chunk, static_cast<size_t>(n));
        }
    } catch (const std::exception &) {  // no memory for the data
        error = ENOMEM;
        return 0;
    }
    // The extra byte holds the terminator, so even an empty input gets a block of one byte. At the
    // largest cap, 4294967294 bytes plus one still fit in 32 bits.
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(data.size() + 1));
    if (block == 0) {
        error = ENOMEM;
        return 0;
    }
    auto *bytes = static_cast<char *>(GlobalLock(block));
    if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
    // Three bytes of data fill positions 0 to 2 and the terminator goes to position 3.
    bytes[data.size()] = static_cast<char>(0xFF);
    GlobalUnlock(block);
    return block;
}

bool stream_as_file(const char *name, uint64_t limit, std::string &path, int &error) {
    error = 0;
    Fd in;
    if (!open_for_reading(name, in, error)) return false;
    // Kept open (and so alive) until the process ends.
    const int file = ::memfd_create("zyt-input", MFD_CLOEXEC);
    if (file < 0) {
        error = errno;
        return false;
    }
    uint64_t total = 0;
    char chunk[kChunk];
    for (;;) {
        const ssize_t n = read_some(in.fd, chunk, sizeof chunk);
        if (n < 0) {
            // Saved before close, which may set errno itself.
            error = errno;
            ::close(file);
            return false;
        }
        if (n == 0) break;
        // Counted before the chunk is written, so the memory file never holds more than limit
        // bytes.
        total += static_cast<uint64_t>(n);
        if (total > limit) {
            error = EFBIG;
            ::close(file);
            return false;
        }
        if (!write_all(file, chunk, static_cast<size_t>(n))) {
            error = errno != 0 ? errno : EIO;
            ::close(file);
            return false;
        }
    }
    // Descriptor 5 gives "/proc/self/fd/5". Opening that name starts a new read position at 0, so
    // the file needs no rewind here; closing the descriptor earlier would make the name useless.
    path = "/proc/self/fd/" + std::to_string(file);
    return true;
}

}  // namespace zyt_cli
