#include "cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "zyt/memory.h"

#ifndef ZYT_VERSION
#define ZYT_VERSION "unknown"
#endif

namespace zyt_cli {
namespace {

const char *g_program = "zyt";
// Why an earlier push of standard output failed, for the final check.
int g_output_error = 0;
// Standard output is closed once; a message after that must not touch it.
bool g_finished = false;

void vmessage(const char *format, va_list args) {
    // What was printed before the message comes before it.
    if (!g_finished && std::fflush(stdout) != 0 && g_output_error == 0) g_output_error = errno;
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

// Reads until size bytes are in or the input ends; the count, or -1.
ssize_t read_full(int fd, char *to, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read_some(fd, to + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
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
// A stream up to this size is held in memory while it is read; a longer
// one goes to a temporary file, so it is never held twice.
constexpr size_t kHeld = 1024 * 1024;
// One pread at a time stays well below SSIZE_MAX on 32-bit systems.
constexpr uint64_t kPreadMax = 1u << 30;

// An unlinked temporary file in TMPDIR (else /tmp); -1 with errno.
int spool_file() {
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
    const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = std::string(dir) + "/zyt-input-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// A block of size bytes and the terminator; 0 when memory is short.
MemHandle new_block(size_t size, char *&data) {
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(size + 1));
    if (block == 0) return 0;
    data = static_cast<char *>(GlobalLock(block));
    data[size] = static_cast<char>(0xFF);
    return block;
}

MemHandle failed(int &error, int reason, MemHandle block = 0) {
    if (block != 0) GlobalFree(block);
    error = reason;
    return 0;
}

// A regular file of a known size: straight into its block.
MemHandle read_sized(int fd, size_t size, int &error) {
    char *data = nullptr;
    MemHandle block = new_block(size, data);
    if (block == 0) return failed(error, ENOMEM);
    const ssize_t got = read_full(fd, data, size);
    if (got < 0) return failed(error, errno, block);
    if (static_cast<size_t>(got) < size) {
        // The file shrank since it was measured.
        const MemHandle shorter = GlobalReAlloc(block, static_cast<uint32_t>(got + 1), ZYT_GMEM_FLAGS);
        if (shorter == 0) return failed(error, ENOMEM, block);
        block = shorter;
        static_cast<char *>(GlobalLock(block))[got] = static_cast<char>(0xFF);
    }
    return block;
}

// The rest of a stream where no temporary file can be made: grown in
// memory and copied into its block, so held twice for a moment.
MemHandle read_in_memory(int fd, const char *head, size_t size, uint64_t cap, int &error) {
    std::string data;
    try {
        data.assign(head, size);
        char chunk[kChunk];
        for (;;) {
            const ssize_t n = read_some(fd, chunk, sizeof chunk);
            if (n < 0) return failed(error, errno);
            if (n == 0) break;
            if (data.size() + static_cast<uint64_t>(n) > cap) return failed(error, EFBIG);
            data.append(chunk, static_cast<size_t>(n));
        }
    } catch (const std::exception &) {  // no memory for the data
        return failed(error, ENOMEM);
    }
    char *bytes = nullptr;
    const MemHandle block = new_block(data.size(), bytes);
    if (block == 0) return failed(error, ENOMEM);
    std::memcpy(bytes, data.data(), data.size());
    return block;
}

// A stream of unknown length.
MemHandle read_stream(int fd, uint64_t cap, int &error) {
    char *held = static_cast<char *>(std::malloc(kHeld));
    if (held == nullptr) return failed(error, ENOMEM);
    struct Free {
        char *p;
        ~Free() { std::free(p); }
    } release{held};
    const ssize_t first = read_full(fd, held, kHeld);
    if (first < 0) return failed(error, errno);
    if (static_cast<uint64_t>(first) > cap) return failed(error, EFBIG);
    char *data = nullptr;
    if (static_cast<size_t>(first) < kHeld) {
        const MemHandle block = new_block(static_cast<size_t>(first), data);
        if (block == 0) return failed(error, ENOMEM);
        if (first > 0) std::memcpy(data, held, static_cast<size_t>(first));
        return block;
    }
    Fd spool;
    spool.fd = spool_file();
    if (spool.fd < 0) return read_in_memory(fd, held, static_cast<size_t>(first), cap, error);
    uint64_t total = 0;
    for (ssize_t n = first;;) {
        total += static_cast<uint64_t>(n);
        if (total > cap) return failed(error, EFBIG);
        if (!write_all(spool.fd, held, static_cast<size_t>(n))) return failed(error, errno != 0 ? errno : EIO);
        n = read_some(fd, held, kHeld);
        if (n < 0) return failed(error, errno);
        if (n == 0) break;
    }
    const MemHandle block = new_block(static_cast<size_t>(total), data);
    if (block == 0) return failed(error, ENOMEM);
    for (uint64_t at = 0; at < total;) {
        const ssize_t n = ::pread(spool.fd, data + at, static_cast<size_t>(std::min<uint64_t>(total - at, kPreadMax)), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(error, n < 0 ? errno : EIO, block);
        at += static_cast<uint64_t>(n);
    }
    return block;
}

// A character of two to four bytes that is shown as itself, or 0: C1
// controls are shown byte by byte.
size_t printable_utf8(std::string_view text, size_t at) {
    char32_t c;
    const size_t length = decode_utf8(text, at, c);
    return length > 1 && c > 0x9F ? length : 0;
}

void put_hex(std::string &out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

}  // namespace

int run_main(const char *name, int argc, char **argv, int (*body)(int, char **)) {
    set_program(name);
    // A file-size limit then fails the write, which is reported, instead
    // of killing the program halfway.
    ::signal(SIGXFSZ, SIG_IGN);
    int status;
    try {
        status = body(argc, argv);
    } catch (const std::bad_alloc &) {
        status = fail("out of memory");
    } catch (const std::exception &e) {
        status = fail("%s", e.what());
    }
    return finish_output(status);
}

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

int Args::misuse(const char *format, ...) const {
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    if (verb_.empty()) std::fprintf(stderr, "Try '%s --help'.\n", g_program);
    else std::fprintf(stderr, "Try '%s %s --help'.\n", g_program, shown(verb_).c_str());
    return kUsage;
}

std::optional<int> Args::operands_between(size_t least, size_t most, const char *what) const {
    if (operands_.size() >= least && operands_.size() <= most) return std::nullopt;
    if (verb_.empty()) return misuse("%s expected", what);
    return misuse("%s takes %s", shown(verb_).c_str(), what);
}

std::string shown(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    for (size_t at = 0; at < name.size();) {
        const unsigned char byte = bytes[at];
        if (byte == '\\') {
            out += "\\\\";
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            put_hex(out, byte);
            ++at;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++at;
        } else if (const size_t length = printable_utf8(name, at)) {
            out.append(name.substr(at, length));
            at += length;
        } else {
            put_hex(out, byte);
            ++at;
        }
    }
    return out;
}

int version() {
    std::printf("%s %s\n", g_program, ZYT_VERSION);
    return kDone;
}

int help(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kDone;
}

int usage(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    return kUsage;
}

int finish_output(int status) {
    if (g_finished) return status;
    g_finished = true;
    // The error flag catches a write that failed before this flush.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int reason = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (reason == 0) reason = errno;
    if (reason == 0) reason = g_output_error;
    if (flushed && closed) return status;
    if (reason != 0) std::fprintf(stderr, "%s: cannot write standard output: %s\n", g_program, std::strerror(reason));
    else std::fprintf(stderr, "%s: cannot write standard output\n", g_program);
    return kFailed;
}

void output_failed(int reason) {
    if (g_output_error == 0) g_output_error = reason;
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }
bool is_version(std::string_view arg) { return arg == "--version"; }

namespace {

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

bool matches(std::string_view name, std::string_view word) {
    if (name.empty()) return false;
    return name[0] == '/' ? same_letters(name, word) : name == word;
}

}  // namespace

const Option *Args::find(std::string_view word) const {
    for (const Option &o : options_)
        if (matches(o.name, word) || matches(o.alias, word)) return &o;
    return nullptr;
}

std::optional<int> Args::parse(int argc, char **argv, std::string_view help_text) {
    bool slashes = false;
    for (const Option &o : options_) slashes = slashes || (!o.name.empty() && o.name[0] == '/');
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const bool dash = word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
        const bool slash = slashes && word.size() == 2 && word[0] == '/';
        if (ended || !(dash || slash)) {
            operands_.push_back(argv[i]);
            ended = ended || options_first_;
            continue;
        }
        if (word == "--") {
            ended = true;
            continue;
        }
        if (is_help(word) || (slashes && word == "/?")) return help(help_text);
        if (is_version(word)) return version();
        // "--name=value" for an option that takes a value.
        const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string_view::npos;
        const std::string_view bare = word.substr(0, equals);
        const Option *option = find(bare);
        if (option == nullptr || (equals != std::string_view::npos && !option->value)) {
            if (verb_.empty()) return misuse("unknown option '%s'", shown(word).c_str());
            return misuse("unknown option '%s' for '%s'", shown(word).c_str(), shown(verb_).c_str());
        }
        const char *value = nullptr;
        if (option->value) {
            if (equals != std::string_view::npos) {
                value = argv[i] + equals + 1;
            } else {
                if (i + 1 >= argc) return misuse("%s needs a value", shown(word).c_str());
                value = argv[++i];
            }
        }
        given_.push_back({option->name, value});
    }
    return std::nullopt;
}

int dispatch(int argc, char **argv, std::string_view usage_text, std::span<const Verb> verbs) {
    if (argc < 2) return usage(usage_text);
    const auto find = [&](std::string_view name) -> const Verb * {
        for (const Verb &v : verbs)
            if (v.name == name) return &v;
        return nullptr;
    };
    const auto unknown = [](std::string_view word) {
        if (word.size() > 1 && word[0] == '-') return zyt_cli::misuse("unknown option '%s'", shown(word).c_str());
        return zyt_cli::misuse("unknown command '%s'", shown(word).c_str());
    };
    const std::string_view word = argv[1];
    if (is_help(word)) return help(usage_text);
    if (is_version(word)) return version();
    if (word == "help") {
        if (argc == 2) return help(usage_text);
        if (argc > 3) return zyt_cli::misuse("help takes one COMMAND");
        const Verb *v = find(argv[2]);
        if (v == nullptr) return unknown(argv[2]);
        char help_word[] = "--help";
        char *args[] = {argv[2], help_word, nullptr};
        return v->run(2, args);
    }
    if (const Verb *v = find(word)) return v->run(argc - 1, argv + 1);
    return unknown(word);
}

bool Args::has(std::string_view name) const {
    for (const Given &g : given_)
        if (g.name == name) return true;
    return false;
}

const char *Args::value(std::string_view name) const {
    const char *last = nullptr;
    for (const Given &g : given_)
        if (g.name == name) last = g.value;
    return last;
}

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
    if (::fstat(fd, &st) != 0) return failed(error, errno);
    if (S_ISDIR(st.st_mode)) return failed(error, EISDIR);
    // The limit keeps the block and its terminator within 32 bits.
    const uint64_t cap = limit < UINT32_MAX - 1 ? limit : UINT32_MAX - 1;
    if (!S_ISREG(st.st_mode)) return read_stream(fd, cap, error);
    // A regular file is measured first: nothing is read of one that is too
    // large. What it holds past that size (it grew) is not taken.
    if (static_cast<uint64_t>(st.st_size) > cap) return failed(error, EFBIG);
    return read_sized(fd, static_cast<size_t>(st.st_size), error);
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

size_t decode_utf8(std::string_view text, size_t at, char32_t &c) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned b0 = byte(at);
    size_t length;
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

void put_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace zyt_cli
