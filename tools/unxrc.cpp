// unxrc: adds, lists and removes resources at the end of files, and turns
// string tables into source and back. /s prints the command line that adds
// the written source back.
//
// Exit status: 0 done, 1 failed, 2 bad usage.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "resource/resource_format.h"
#include "zyt/memory.h"
#include "zyt/resource.h"

namespace {

namespace res = zyt::res;

constexpr const char *kHelp =
    "usage: unxrc /e FILE /r SOURCE /i ID /t TYPE   add SOURCE to FILE as resource (TYPE, ID)\n"
    "       unxrc /e FILE /l [/a] [/t TYPE] [/i ID] list the final run of FILE's resources\n"
    "                                               (/a: every run, newest first, numbered;\n"
    "                                               none: nothing listed, exit 0; /t or /i\n"
    "                                               that match none: exit 1)\n"
    "       unxrc /e FILE /d                        remove the final run of FILE's resources\n"
    "       unxrc /e FILE /s BASE /i ID [/x]        write string table ID to BASE.S_ID\n"
    "                                               (replacing it whole) and print the\n"
    "                                               line that adds it back\n"
    "       unxrc /e FILE /p /i ID [/x]             print string table ID\n"
    "                                               (/s and /p of a table FILE does not hold:\n"
    "                                               a message, exit 1)\n"
    "       unxrc --help | -h | /? | --version\n"
    "\n"
    "Options are case-insensitive. TYPE is DIALOG, IMAGE, TEXT, STRINGTABLE or a\n"
    "number. A STRINGTABLE SOURCE is compiled from lines \"id|text|\"; lines that\n"
    "give no string, identifiers that are not numbers and repeated identifiers are\n"
    "reported. Other types take SOURCE's bytes as they are; SOURCE - is standard\n"
    "input. /x writes string identifiers in hexadecimal. Names with control\n"
    "characters or bytes that are not UTF-8 are shown with \\xHH escapes, a\n"
    "backslash as \\\\; the printed /s line quotes them for the shell.\n"
    "Readers (/l, /s, /p) also find FILE along LD_LIBRARY_PATH and PATH; /r and /d\n"
    "change only FILE itself, and /d never creates it.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

// None doubles as "no action seen yet": parse uses it to refuse a second action and to notice that
// none was given.
enum class Action { None, Add, List, Remove, Strip, Print };

struct Options {
    Action action = Action::None;
    const char *file = nullptr;
    const char *source = nullptr;  // /r
    const char *base = nullptr;    // /s
    const char *id_text = nullptr;
    const char *type_text = nullptr;
    bool hex = false;
    bool all = false;
};

using zyt_cli::fail;

// Both texts pass through "%s%s", so a percent sign in an argument is printed and not read as a
// format.
int usage_error(const char *what, const char *detail) { return zyt_cli::misuse("%s%s", what, detail); }

using zyt_cli::shown;

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 names, count as printable. As
// negative chars they would fall below 0x20 and be taken for controls.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A word a POSIX shell reads back as name: bare when that is safe, else in
// single quotes, or as $'...' when it holds control characters.
std::string shell_word(std::string_view name) {
    constexpr std::string_view kSafe =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+-,:=@%";
    if (!name.empty() && name.find_first_not_of(kSafe) == std::string_view::npos) return std::string(name);
    bool control = false;
    for (unsigned char c : name) control = control || is_control(c);
    std::string out;
    if (control) {
        out = "$'";
        for (unsigned char c : name) {
            if (c == '\'' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (is_control(c)) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "'";
    }
    out = "'";
    for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The type's name, or its number when it has none (0 among them: the
// library's "** Invalid Type **" would read as damage).
std::string type_name(uint32_t type) {
    const char *name = ResType2String(type);
    return type != 0 && String2ResType(name) == type ? std::string(name) : std::to_string(type);
}

bool parse_number(const char *text, uint32_t *value) {
    // strtoull would read "" as 0 and wrap "-1" round to a huge value without an error, so both
    // are turned away first.
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 takes decimal, 0x and leading-zero octal: "16", "0x10" and "020" all give 16. errno
    // must be cleared beforehand, as overflow shows there. The range is checked in the wide type,
    // so 4294967296 is refused and does not turn into 0 in the cast below.
    const unsigned long long n = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || n > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

bool parse_type(const char *text, uint32_t *type) {
    *type = String2ResType(text);
    // Names are tried before numbers. Zero is String2ResType's answer for an unknown name, so a
    // TYPE of "0" is refused as well.
    return *type != 0 || (parse_number(text, type) && *type != 0);
}

// Nothing when the command line is well formed, else the exit status.
std::optional<int> parse(int argc, char **argv, Options *o) {
    zyt_cli::Args a({{"/e", "", true},
                     {"/r", "", true},
                     {"/s", "", true},
                     {"/i", "", true},
                     {"/t", "", true},
                     {"/l"},
                     {"/d"},
                     {"/p"},
                     {"/x"},
                     {"/a"}});
    if (auto status = a.parse(argc, argv, kHelp)) return status;
    if (!a.operands().empty()) return usage_error("unexpected argument ", ("'" + shown(a.operands()[0]) + "'").c_str());
    std::string_view action_flag;
    for (const zyt_cli::Args::Given &g : a.given()) {
        Action action = Action::None;
        switch (g.name[1]) {
        case 'e': o->file = g.value; break;
        case 'r': o->source = g.value; action = Action::Add; break;
        case 's': o->base = g.value; action = Action::Strip; break;
        case 'i': o->id_text = g.value; break;
        case 't': o->type_text = g.value; break;
        case 'l': action = Action::List; break;
        case 'd': action = Action::Remove; break;
        case 'p': action = Action::Print; break;
        case 'x': o->hex = true; break;
        case 'a': o->all = true; break;
        }
        if (action == Action::None) continue;
        if (o->action != Action::None) {
            const std::string both = std::string(action_flag) + " and " + std::string(g.name);
            return usage_error(both.c_str(), " cannot be used together");
        }
        o->action = action;
        action_flag = g.name;
    }
    if (o->action == Action::None) return usage_error("no action given", " (one of /r /l /d /s /p)");
    if (o->file == nullptr) return usage_error("no file given", " (/e FILE)");
    const bool needs_id = o->action == Action::Add || o->action == Action::Strip || o->action == Action::Print;
    if (needs_id && o->id_text == nullptr)
        return usage_error("/i ID is needed with ", std::string(action_flag).c_str());
    if (o->action == Action::Add && o->type_text == nullptr) return usage_error("/t TYPE is needed with /r", "");
    if (o->all && o->action != Action::List) return usage_error("/a goes with /l", "");
    return std::nullopt;
}

int fail_errno(const char *what, std::string_view name, int error) {
    return fail("%s %s: %s", what, shown(name).c_str(), std::strerror(error));
}

// FILE could not be used: a FIFO or a device is named as such.
int cannot_use(const char *what, const char *name, int error) {
    struct stat st;
    // The caller's errno comes in as a parameter because stat may overwrite the global one.
    // Directories are left to the system's own message.
    if (error == EINVAL && stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return fail("%s %s: not a regular file", what, shown(name).c_str());
    }
    return fail_errno(what, name, error);
}

// SOURCE's bytes ("-": standard input), held until the end of the command.
class Source {
public:
    ~Source() {
        if (block_ == 0) return;
        // The block was locked in read and stays so while data() is in use; the lock is dropped
        // before the block is freed.
        GlobalUnlock(block_);
        GlobalFree(block_);
    }
    // False with errno set.
    bool read(const char *path) {
        // The data and its header must fit the record's 32-bit length and span.
        int error = 0;
        // On failure block_ stays 0, so the destructor has nothing to release. The cap also lets
        // add narrow the size to 32 bits without loss.
        block_ = zyt_cli::read_block(path, UINT32_MAX - res::kHeaderSize, error);
        if (block_ == 0) {
            errno = error;
            return false;
        }
        // The pointer is not const because fmemopen in compile wants a writable buffer. It stays
        // valid as long as this object does.
        data_ = static_cast<char *>(GlobalLock(block_));
        size_ = GlobalSize(block_) - 1;  // less the terminator
        return true;
    }
    char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    MemHandle block_ = 0;
    char *data_ = nullptr;
    size_t size_ = 0;
};

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reports source lines that give no string, identifiers that are not
// numbers and identifiers given twice; the table is compiled all the same.
void check_source(std::FILE *source, std::string_view name) {
    std::map<int32_t, unsigned long> seen;
    res::for_each_source_line(source, [&](unsigned long number, char *line) {
        if (line[std::strspn(line, " \t\r\n")] == '\0') return true;  // blank
        // Leading bars are skipped, so that the bar looked for is one that follows an identifier:
        // "5|" has it, while "5" and "|5" do not. This is worked out before split_source_line is
        // handed the line, which it takes as writable.
        const char *after_bars = line + std::strspn(line, "|");
        const bool has_bar = std::strchr(after_bars, '|') != nullptr;
        const res::SourceLine fields = res::split_source_line(line);
        const std::string where = shown(name) + ":" + std::to_string(number);
        if (fields.text == nullptr) {
            fail("%s: no string on this line (%s); skipped", where.c_str(),
                    has_bar ? "no text after the '|'" : "no '|' after the identifier");
            return true;
        }
        bool exact;
        const int32_t id = res::source_identifier(fields.id_field, &exact);
        if (!exact)
            fail("%s: identifier '%s' is not a 32-bit number; taken as %d", where.c_str(),
                    shown(fields.id_field).c_str(), static_cast<int>(id));
        const auto [first, inserted] = seen.emplace(id, number);
        if (!inserted)
            fail("%s: identifier %d repeats line %lu", where.c_str(), static_cast<int>(id), first->second);
        return true;
    });
}

// Goes over the source twice through one in-memory stream: check_source only reports, then
// compile_string_table builds the table. The caller owns the result and frees it with
// zytFreeResource; null means failure.
ZytResource *compile(const Source &bytes, std::string_view name, uint32_t id) {
    if (bytes.size() == 0) return zytCompileStringTable(nullptr, id);  // fmemopen takes no empty block
    File source(fmemopen(bytes.data(), bytes.size(), "r"));
    if (!source) return nullptr;
    check_source(source.get(), name);
    // check_source has read to the end; without going back to the start the compiler would find no
    // lines.
    std::rewind(source.get());
    return res::compile_string_table(source.get(), id);
}

int add(const Options &o, uint32_t type, uint32_t id) {
    Source bytes;
    if (!bytes.read(o.source)) return fail_errno("cannot read", o.source, errno);
    int32_t result;
    if (type == ZYT_RES_STRINGTABLE) {
        ZytResource *table = compile(bytes, o.source, id);
        if (table == nullptr) return fail_errno("cannot compile", o.source, ENOMEM);
        // Only a notice: the empty table is added all the same, and the exit status is that of
        // zytAddResource.
        if (table->length == 0) fail("%s holds no strings; adding an empty table", shown(o.source).c_str());
        result = zytAddResource(o.file, table);
        // Freeing the table may change errno, which the messages below still need from
        // zytAddResource.
        const int saved = errno;
        zytFreeResource(table);
        errno = saved;
    } else {
        // The record borrows the bytes held by the Source above, so nothing is freed here. The
        // type is compared by number, so a numeric /t equal to ZYT_RES_STRINGTABLE is compiled in
        // the other branch and does not arrive here.
        ZytResource r{type, id, static_cast<uint32_t>(bytes.size()), bytes.data()};
        result = zytAddResource(o.file, &r);
    }
    // A result of 1 is reported as a failure to open, where a FIFO or device may be the cause;
    // other nonzero results are reported as failed writes.
    if (result == 1) return cannot_use("cannot open", o.file, errno);
    if (result != 0) return fail_errno("cannot write", o.file, errno);
    return 0;
}

int list(const Options &o, uint32_t type, uint32_t id) {
    std::vector<res::RunView> runs;
    std::string found;
    if (!res::read_runs(o.file, o.all, &runs, &found)) return cannot_use("cannot read", o.file, errno);
    const std::string name = shown(found);
    const bool filtered = type != res::kAny || id != res::kAny;
    // Nothing to list is no failure, as for an empty directory; a filter
    // that matches nothing is, as for grep.
    if (runs.empty()) return filtered ? fail("no matching resources in %s (it has none)", name.c_str()) : 0;
    std::fprintf(stderr, o.all ? "%s: every run of resources, newest first (1 is the final run)\n"
                               : "%s: the final run of resources (/a lists every run)\n",
                 name.c_str());
    size_t matched = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        for (const ResListEntry &e : runs[i].records) {
            if ((type != res::kAny && e.type != type) || (id != res::kAny && e.identifier != id)) continue;
            ++matched;
            if (o.all) std::printf("%zu ", i + 1);
            std::printf("%s %lu\n", type_name(e.type).c_str(), static_cast<unsigned long>(e.identifier));
        }
        if (!runs[i].whole)
            fail("%s: the run whose trailer is at offset %lld is damaged after %zu records%s", name.c_str(),
                    static_cast<long long>(runs[i].trailer), runs[i].records.size(),
                    o.all ? "; older runs are not listed" : "");
    }
    if (matched == 0) {
        return fail("no matching resources in %s", name.c_str());
    }
    return 0;
}

int remove_run(const Options &o) {
    // The library's verdict is turned into a message and a status. errno is used for just the two
    // cases that come from a system call; the others have fixed texts.
    switch (res::remove_final_run(o.file)) {
    case res::Removal::kRemoved: return 0;
    case res::Removal::kNone: return fail("%s has no resources to remove", shown(o.file).c_str());
    case res::Removal::kDamaged:
        return fail("%s: the last trailer does not cover whole records; nothing removed", shown(o.file).c_str());
    case res::Removal::kCannotOpen: return cannot_use("cannot open", o.file, errno);
    case res::Removal::kFailed: return fail_errno("cannot cut", o.file, errno);
    }
    return 1;
}

// The file readers find under the name, or the reason there is none.
bool find_readable(const char *name, std::string *found) {
    // The descriptor is opened just to learn which path the search settles on, then closed. On
    // failure errno is left for cannot_use. strip and print go on with the path found, so the work
    // and the messages concern the same file.
    const int fd = res::open_for_reading(name, found);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

int no_table(const std::string &file, uint32_t id) {
    return fail("no string table %lu in %s", static_cast<unsigned long>(id), shown(file).c_str());
}

int strip(const Options &o, uint32_t id) {
    std::string found;
    if (!find_readable(o.file, &found)) return cannot_use("cannot read", o.file, errno);
    std::string output;
    switch (res::strip_string_table(found.c_str(), o.base, id, o.hex, &output, true)) {
    case res::Strip::kWritten: break;
    case res::Strip::kNoTable: return no_table(found, id);
    case res::Strip::kNameTooLong: return fail("name too long: %s.S_%lu", shown(o.base).c_str(), static_cast<unsigned long>(id));
    case res::Strip::kIsResourceFile: return fail("%s is the resource file itself", shown(output).c_str());
    case res::Strip::kFailed: return fail_errno("cannot write", output, errno);
    }
    std::printf("unxrc /e %s /r %s /i %lu /t STRINGTABLE\n", shell_word(found).c_str(), shell_word(output).c_str(),
                static_cast<unsigned long>(id));
    return 0;
}

int print(const Options &o, uint32_t id) {
    std::string found;
    if (!find_readable(o.file, &found)) return cannot_use("cannot read", o.file, errno);
    // An empty table is listed (its header, no strings); a missing one is
    // an error, where the library would print a header of length 0.
    if (res::string_table_state(found.c_str(), id) == res::Table::kMissing) return no_table(found, id);
    errno = 0;
    zytListStringTable(found.c_str(), id, o.hex ? 1 : 0);
    // The library flushed standard output itself: only its error flag and
    // errno are left to tell of a failure.
    if (std::ferror(stdout)) zyt_cli::output_failed(errno);
    return 0;
}

int unxrc_main(int argc, char **argv) {
    Options o;
    if (auto status = parse(argc, argv, &o)) return *status;

    uint32_t id = res::kAny;
    uint32_t type = res::kAny;
    if (o.id_text != nullptr && !parse_number(o.id_text, &id))
        return usage_error("bad identifier ", ("'" + shown(o.id_text) + "'").c_str());
    if (o.type_text != nullptr && !parse_type(o.type_text, &type))
        return usage_error("unknown resource type ", ("'" + shown(o.type_text) + "'").c_str());

    switch (o.action) {
    case Action::Add: return add(o, type, id);
    case Action::List: return list(o, type, id);
    case Action::Remove: return remove_run(o);
    case Action::Strip: return strip(o, id);
    case Action::Print: return print(o, id);
    case Action::None: break;
    }
    return zyt_cli::kUsage;
}

}  // namespace

int main(int argc, char **argv) { return zyt_cli::run_main("unxrc", argc, argv, unxrc_main); }
