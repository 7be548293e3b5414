// What the toolkit's programs share: messages that name the file and the
// reason, checked standard output, file names shown safely, and inputs that
// may be standard input or a pipe.
#ifndef ZYT_TOOLS_CLI_H
#define ZYT_TOOLS_CLI_H

#include <cstdint>
#include <string>
#include <string_view>

#include "zyt/api.h"

namespace zyt_cli {

// Exit statuses of every program.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The name messages start with ("zyt detect", "flthost").
void set_program(const char *name);
const char *program();

// "PROGRAM: message" on standard error; return kFailed and kUsage.
int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
int misuse(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The name as it may be printed: control characters, DEL and the
// backslash written as backslash escapes (\n, \t, \ooo, \\).
std::string shown(std::string_view name);

// "PROGRAM VERSION" on standard output, checked; the exit status.
int version();

// Pushes standard output out and closes it; when that fails the message
// names the reason and the status becomes kFailed.
int finish_output(int status);

// True when arg is "--help"/"-h", and "--version" likewise.
bool is_help(std::string_view arg);
bool is_version(std::string_view arg);

// How a name given for reading stands. "-" is standard input.
enum class InputKind {
    kFile,       // a regular file: open it by name
    kStream,     // standard input, a pipe, a device: read it whole first
    kDirectory,  // refused
    kMissing,    // cannot be examined; error holds the reason
};
struct Input {
    InputKind kind;
    int error;
};
Input examine(const char *name);
bool is_stdin(const char *name);

// The whole input (a file by name, or standard input for "-") in a memory
// block followed by the stream terminator byte. A file larger than limit
// bytes is refused (EFBIG) before anything is read; a stream is refused as
// soon as it passes the limit. 0 with error set on failure.
MemHandle read_block(const char *name, uint64_t limit, int &error);
// The same from a descriptor the caller opened (and closes).
MemHandle read_block(int fd, uint64_t limit, int &error);

// The same data as a file that can be opened by name and sought: a memory
// file whose /proc/self/fd name is returned in path. It lives until the
// process ends. False with error set on failure.
bool stream_as_file(const char *name, uint64_t limit, std::string &path, int &error);

}  // namespace zyt_cli

#endif
