// The frame every program of the toolkit stands in: the run of main, its
// arguments, --help and --version, messages that name the file and the
// reason, the final push of standard output, names shown safely, and inputs
// that may be standard input or a pipe.
//
// A program's main is one line:
//     int main(int argc, char **argv) { return zyt_cli::run_main("flthost", argc, argv, body); }
// a command reads its arguments with Args:
//     zyt_cli::Args a({{"--json"}, {"--brief", "-b"}, {"--module", "", true}});
//     if (auto status = a.parse(argc, argv, kHelp)) return *status;
// and a program with verbs ("zyt cfb ls") hands them out with dispatch.
#ifndef ZYT_TOOLS_CLI_H
#define ZYT_TOOLS_CLI_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zyt/api.h"

namespace zyt_cli {

// Exit statuses of every program.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Runs body(argc, argv) as the program named name: an exception that
// escapes it is reported and fails the run, and standard output is pushed
// out and closed at the end (finish_output), so a full device fails.
int run_main(const char *name, int argc, char **argv, int (*body)(int, char **));

// The name messages start with ("zyt detect", "flthost").
void set_program(const char *name);
const char *program();

// "PROGRAM: message" on standard error; return kFailed and kUsage. misuse
// adds "Try 'PROGRAM --help'.".
int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
int misuse(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The name as it may be printed and read back: bytes below 0x20, DEL and
// bytes that are not part of valid UTF-8 as \xHH (upper-case hex, the form
// C and Python read), the backslash as \\, everything else as it is. The
// C1 controls (U+0080 to U+009F) are escaped byte by byte too: a terminal
// would act on them.
std::string shown(std::string_view name);

// "PROGRAM VERSION" on standard output; kDone.
int version();
// The help text on standard output; kDone.
int help(std::string_view text);
// The help text on standard error, for a run given nothing to do; kUsage.
int usage(std::string_view text);

// Pushes standard output out and closes it; when that fails it says
// "PROGRAM: cannot write standard output: REASON" and the status becomes
// kFailed. Only the first call acts: later ones return status unchanged.
int finish_output(int status);

// Records why a write to standard output failed, for finish_output to
// name: a library call that flushed on its own leaves only the error flag.
void output_failed(int reason);

// True when arg is "--help"/"-h", and "--version" likewise.
bool is_help(std::string_view arg);
bool is_version(std::string_view arg);

// One option a command takes. Names start with "-" or "--", or with "/"
// for the resource tool's letters, which match in either case.
struct Option {
    std::string_view name;        // "--module"
    std::string_view alias = {};  // "-m", or empty
    bool value = false;           // takes the next argument as its value
};

// A command's arguments, read against the options it takes. Options may
// stand anywhere before "--"; "-" and words that start with "-" and a digit
// (negative numbers) are operands; --help and -h print the help text,
// --version the version.
class Args {
public:
    explicit Args(std::vector<Option> options) : options_(std::move(options)) {}
    // The verb of a program with several the options are given to: usage
    // messages name it ("unknown option '-x' for 'get'") and point at its
    // help ("Try 'zyt cfb ls --help'.").
    Args &verb(std::string_view name) {
        verb_ = name;
        return *this;
    }
    // Options stand before the operands: the first operand ends them, so
    // that an operand which is free text (a key, a value) may start with '-'.
    Args &options_first() {
        options_first_ = true;
        return *this;
    }
    // Reads argv[1] to argv[argc - 1] (argv[0] is the command). Returns
    // nothing to go on, else the exit status to return: kDone after the
    // help or the version, kUsage after a message for an unknown option or
    // a missing value.
    std::optional<int> parse(int argc, char **argv, std::string_view help_text);
    // A usage error about these arguments, as parse reports one; kUsage.
    int misuse(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // Unless there are least to most operands, the usage error
    // "VERB takes WHAT" ("WHAT expected" without a verb).
    std::optional<int> operands_between(size_t least, size_t most, const char *what) const;
    // Whether the option (by its name) was given, and the value it was
    // given last (null when not given).
    bool has(std::string_view name) const;
    const char *value(std::string_view name) const;
    // The options in the order given (each by its name), with their values.
    struct Given {
        std::string_view name;
        const char *value;
    };
    const std::vector<Given> &given() const { return given_; }
    const std::vector<const char *> &operands() const { return operands_; }

private:
    const Option *find(std::string_view word) const;
    std::vector<Option> options_;
    std::string_view verb_;
    bool options_first_ = false;
    std::vector<Given> given_;
    std::vector<const char *> operands_;
};

// One verb of a program that has several ("zyt cfb ls"). run gets argv
// from the verb on (argv[0] is the verb).
struct Verb {
    std::string_view name;
    int (*run)(int argc, char **argv);
    std::string_view summary = {};  // for a usage text that lists the verbs
};
// Runs the verb argv[1] names, answering the rest as every program does:
// nothing given prints usage_text on standard error (kUsage); "--help",
// "-h" and "help" print it on standard output, "help VERB" runs
// "VERB --help"; "--version" prints the version; an unknown option or
// verb is a usage error.
int dispatch(int argc, char **argv, std::string_view usage_text, std::span<const Verb> verbs);

// One UTF-8 character at text[at]: its length, with c set, or 0 where the
// bytes there are not well-formed UTF-8 (overlong, a surrogate, past
// U+10FFFF, cut short by the end).
size_t decode_utf8(std::string_view text, size_t at, char32_t &c);
// Appends c as UTF-8.
void put_utf8(std::string &out, char32_t c);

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
// soon as it passes the limit. A stream is held once: past its first MiB it
// goes to an unlinked temporary file (under TMPDIR, else /tmp) and from
// there into a block of its size, so memory stays about the stream's size
// (where no such file can be made, it is read in memory all the same).
// 0 with error set on failure.
MemHandle read_block(const char *name, uint64_t limit, int &error);
// The same from a descriptor the caller opened (and closes).
MemHandle read_block(int fd, uint64_t limit, int &error);

// The same data as a file that can be opened by name and sought: a memory
// file whose /proc/self/fd name is returned in path. It lives until the
// process ends. False with error set on failure.
bool stream_as_file(const char *name, uint64_t limit, std::string &path, int &error);

}  // namespace zyt_cli

#endif
