// zyt ini: read and edit profile (INI) files with the toolkit's own lookup
// and rewrite rules, and say so where they differ from what people expect.
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../cli.h"
#include "commands.h"
#include "profile/profile_internal.h"
#include "profile/profile_lines.h"
#include "zyt/profile.h"
#include "zyt/stream.h"
#include "zyt/strings.h"

namespace {

using zyt_cli::fail;
using zyt_cli::InputKind;
using zyt_cli::shown;
using zyt_profile::ScanResult;
using zyt_profile::WriteStatus;

constexpr char kUsage[] =
    "usage: zyt ini get FILE SECTION KEY\n"
    "       zyt ini keys FILE SECTION\n"
    "       zyt ini sections FILE\n"
    "       zyt ini set [--force] FILE SECTION KEY VALUE\n"
    "       zyt ini delete [--force] FILE SECTION [KEY]\n"
    "\n"
    "  get       print the value of KEY (one pair of surrounding quotes removed)\n"
    "  keys      print the entries of SECTION as the reader keys them, one a\n"
    "            line; a key with spaces at either end is quoted, an entry\n"
    "            without '=' is followed by a tab and (no value)\n"
    "  sections  print the names of the [SECTION] lines, each once\n"
    "  set       set KEY to VALUE, adding the key or the section when missing\n"
    "  delete    remove KEY from SECTION, or SECTION with all its lines\n"
    "\n"
    "  -f, --force  set or delete even when a line of SECTION has a key that\n"
    "               differs from KEY only by spaces at its ends or by case the\n"
    "               reader does not fold (letters beyond ASCII); without it\n"
    "               such a line is named and nothing changes (exit 1)\n"
    "  -h, --help   print this help\n"
    "  --version    print the version\n"
    "\n"
    "Options stand before FILE, so a KEY or a VALUE may start with '-'.\n"
    "Sections and keys match ignoring case; repeated sections are all used.\n"
    "Nothing is trimmed around '=': the line 'Mode = 2' has the key 'Mode '\n"
    "and the value ' 2'. ';' starts a comment anywhere; a line starting with\n"
    "'#' is an entry. A line holds at most 255 characters for the reader.\n"
    "\n"
    "Names show control characters and bytes that are no UTF-8 as \\xHH,\n"
    "a backslash as \\\\.\n"
    "A FILE not found as named is looked for under $INIDIR; '-' reads standard\n"
    "input (get, keys, sections). Edits keep every other line as it was and\n"
    "replace the file in one step. A section added at the end of a file (and\n"
    "so the first section of a new file) is preceded by an empty line.\n"
    "\n"
    "Exit status: 0 done, 1 not found or failed, 2 bad usage.\n";

// Standard input given to the reading commands is held at most this big.
constexpr uint64_t kStreamLimit = uint64_t{1} << 30;

// A key or value quoted for a message, escaped where it holds control
// characters.
std::string quoted(std::string_view text) {
    std::string out(1, '\'');  // appends: gcc 12 warns falsely about "'" + ... at -O3
    out.append(shown(text)).push_back('\'');
    return out;
}

// Where a file named for reading is, as a name the profile reader can open
// and seek. False after a message.
bool readable(const char *file, std::string &name) {
    const zyt_cli::Input input = zyt_cli::examine(file);
    switch (input.kind) {
    case InputKind::kFile:
        name = file;
        return true;
    case InputKind::kDirectory:
        fail("cannot read %s: %s", shown(file).c_str(), std::strerror(EISDIR));
        return false;
    case InputKind::kStream: {
        int error = 0;
        if (zyt_cli::stream_as_file(file, kStreamLimit, name, error)) return true;
        fail("cannot read %s: %s", shown(file).c_str(), std::strerror(error));
        return false;
    }
    case InputKind::kMissing:
        break;
    }
    // The reader looks under INIDIR too; what it finds there must be a file.
    char found[zyt_profile::kNameMax + 1];
    if (std::strlen(file) <= zyt_profile::kNameMax) {
        std::strcpy(found, file);
        if (const MemHandle stream = INIopen(found, sizeof found, ZYT_READ)) {
            INIclose(stream);
            if (zyt_cli::examine(found).kind == InputKind::kDirectory) {
                fail("cannot read %s: %s", shown(found).c_str(), std::strerror(EISDIR));
                return false;
            }
            name = file;
            return true;
        }
    }
    fail("cannot open %s: %s", shown(file).c_str(), std::strerror(input.error));
    return false;
}

int scan_failed(ScanResult result, const char *file, const char *section) {
    if (result == ScanResult::kNoFile) return fail("cannot open %s", shown(file).c_str());
    return fail("no section [%s] in %s", shown(section).c_str(), shown(file).c_str());
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && stricmp(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

// A physical line longer than this is cut for the reader.
constexpr size_t kReaderLine = zyt_profile::kVisibleMax;

// Calls visit(line) for every physical line of the profile the reader opens
// under name, whatever its length. Lines found this way are only
// candidates: the reader's own walk decides what they are.
template <typename Visit>
bool physical_lines(const std::string &name, Visit visit) {
    std::string path;
    const int fd = zyt_profile::locate_profile(name.c_str(), zyt_profile::Precedence::kNameFirst, zyt_profile::kNameMax,
                                               path, -1, zyt_profile::open_profile_file);
    if (fd < 0) return false;
    std::string data;
    const bool read = zyt_profile::read_whole_file(fd, static_cast<off_t>(kStreamLimit), data);
    ::close(fd);
    if (!read) return false;
    zyt_profile::LineSplitter lines(data);
    zyt_profile::PhysicalLine physical;
    std::string line;
    while (lines.next(physical)) {
        line.assign(physical.text);
        visit(line);
    }
    return true;
}

// Whether the entry text the reader saw ("key=value", cleaned) is the
// start of a longer line that means more: then its value was cut.
bool cut_by_reader(const std::string &name, const std::string &entry) {
    bool cut = false;
    physical_lines(name, [&](std::string &line) {
        if (cut || line.size() <= kReaderLine) return;
        stripChars(line.data(), 5);
        std::string_view whole(line.c_str());
        while (!whole.empty() && whole.front() == '=') whole.remove_prefix(1);
        cut = whole.size() > entry.size() && whole.substr(0, entry.size()) == entry;
    });
    return cut;
}

// What a lookup met: the value, or the lines that come close.
struct Lookup {
    const char *key = nullptr;
    bool found = false;
    std::string entry;        // the entry found, as the reader saw it
    size_t value_length = 0;
    std::string spaced_line;  // an entry whose key differs only by spaces
    std::string spaced_key;
    bool bare = false;        // an entry with this key and no '='
};

bool look_up(void *context, char *key, char *value) {
    auto *look = static_cast<Lookup *>(context);
    if (value == nullptr) {
        if (same_key(key, look->key)) look->bare = true;
        return true;
    }
    if (same_key(key, look->key)) look->entry = std::string(key) + "=" + value;
    if (char *text = zyt_profile::value_for_key(look->key, key, value)) {
        std::puts(text);
        look->found = true;
        look->value_length = std::strlen(text);
        return false;
    }
    if (look->spaced_key.empty() && same_key(trimmed(key), trimmed(look->key))) {
        look->spaced_key = key;
        look->spaced_line = std::string(key) + "=" + value;
    }
    return true;
}

int get(const std::vector<const char *> &args) {
    std::string name;
    if (!readable(args[0], name)) return zyt_cli::kFailed;
    Lookup look;
    look.key = args[2];
    const ScanResult result = zyt_profile::scan_section(args[1], name.c_str(), look_up, &look);
    if (result != ScanResult::kSection) return scan_failed(result, args[0], args[1]);
    if (look.found) {
        if (!cut_by_reader(name, look.entry)) return zyt_cli::finish_output(zyt_cli::kDone);
        zyt_cli::finish_output(zyt_cli::kDone);
        return fail("the value of %s in section [%s] of %s is cut: its line is longer than the %zu characters "
                    "the reader takes, which leave %zu of the value",
                    quoted(args[2]).c_str(), shown(args[1]).c_str(), shown(args[0]).c_str(), kReaderLine,
                    look.value_length);
    }
    std::string message = "no key " + quoted(args[2]) + " in section [" + shown(args[1]) + "] of " + shown(args[0]);
    if (!look.spaced_key.empty())
        message += "; the line " + quoted(look.spaced_line) + " has the key " + quoted(look.spaced_key);
    else if (look.bare)
        message += "; the line " + quoted(args[2]) + " has no '=', so it has no value";
    return fail("%s", message.c_str());
}

// A key as `keys` prints it: bare, or quoted when its ends or its
// characters would not survive being read back from the listing.
std::string listed(std::string_view key) {
    // Escaped as a whole, so that UTF-8 stays as it is and only what the
    // shared form escapes (controls, C1, bytes that are no UTF-8) changes.
    const std::string escaped = shown(key);
    if (!key.empty() && key.front() != ' ' && key.back() != ' ' && key.front() != '\'' && escaped == key)
        return escaped;
    std::string out = "'";
    for (const char c : escaped) {
        if (c == '\'') out += "\\'";
        else out += c;
    }
    return out + "'";
}

bool print_key(void *, char *key, char *value) {
    const std::string text = listed(key);
    if (value == nullptr) std::printf("%s\t(no value)\n", text.c_str());
    else std::puts(text.c_str());
    return true;
}

int keys(const std::vector<const char *> &args) {
    std::string name;
    if (!readable(args[0], name)) return zyt_cli::kFailed;
    const ScanResult result = zyt_profile::scan_section(args[1], name.c_str(), print_key, nullptr);
    if (result != ScanResult::kSection) return scan_failed(result, args[0], args[1]);
    return zyt_cli::finish_output(zyt_cli::kDone);
}

bool any_entry(void *, char *, char *) { return false; }

// Each line that begins with '[' names a section candidate; the reader
// itself decides, through the same walk a lookup makes, which of them it
// finds.
int sections(const std::vector<const char *> &args) {
    std::string name;
    if (!readable(args[0], name)) return zyt_cli::kFailed;
    std::vector<std::string> names;
    const bool opened = physical_lines(name, [&](std::string &physical) {
        // The candidate is what the reader sees of the line.
        std::string line(zyt_profile::visible_text(physical));
        if (line.empty() || line[0] != '[') return;
        stripChars(line.data(), 0);
        if (line[0] == '\0') return;
        bool seen = false;
        for (const std::string &s : names) seen = seen || stricmp(s.c_str(), line.c_str()) == 0;
        if (!seen) names.emplace_back(line.c_str());
    });
    if (!opened) return fail("cannot open %s", shown(args[0]).c_str());
    for (const std::string &section : names)
        if (zyt_profile::scan_section(section.c_str(), name.c_str(), any_entry, nullptr) == ScanResult::kSection)
            std::puts(shown(section).c_str());
    return zyt_cli::finish_output(zyt_cli::kDone);
}

// Case folded beyond ASCII, where the reader folds only ASCII letters.
class Folding {
public:
    Folding() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
    ~Folding() {
        if (locale_ != static_cast<locale_t>(nullptr)) ::freelocale(locale_);
    }
    Folding(const Folding &) = delete;
    Folding &operator=(const Folding &) = delete;

    // The code points of text, lower-cased; a byte that is no UTF-8 stands
    // for itself, apart from every code point.
    std::u32string folded(std::string_view text) const {
        std::u32string out;
        for (size_t at = 0; at < text.size();) {
            const auto lead = static_cast<unsigned char>(text[at]);
            const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
            char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
            bool valid = length != 0 && at + length <= text.size();
            for (size_t i = 1; valid && i < length; ++i) {
                const auto next = static_cast<unsigned char>(text[at + i]);
                valid = (next & 0xC0) == 0x80;
                point = (point << 6) | (next & 0x3F);
            }
            if (!valid) {
                out.push_back(0x110000 + lead);
                ++at;
                continue;
            }
            if (locale_ != static_cast<locale_t>(nullptr)) point = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(point), locale_));
            else if (point >= 'A' && point <= 'Z') point += 'a' - 'A';
            out.push_back(point);
            at += length;
        }
        return out;
    }

private:
    locale_t locale_;
};

// A line whose key other programs take for the one asked, and the reader
// does not.
struct NearMiss {
    const char *key = nullptr;
    std::u32string wanted;
    const Folding *folding = nullptr;
    std::string line;
    std::string line_key;
};

bool find_near_miss(void *context, char *key, char *value) {
    auto *near = static_cast<NearMiss *>(context);
    if (value == nullptr || same_key(key, near->key)) return true;
    if (near->folding->folded(trimmed(key)) != near->wanted) return true;
    near->line = std::string(key) + "=" + value;
    near->line_key = key;
    return false;
}

// Names the first near miss of key in the section and fails, or returns
// -1 when there is none.
int refuse_near_miss(bool set, const char *file, const char *section, const char *key) {
    const Folding folding;
    NearMiss near;
    near.key = key;
    near.folding = &folding;
    near.wanted = folding.folded(trimmed(key));
    zyt_profile::scan_section(section, file, find_near_miss, &near);
    if (near.line.empty()) return -1;
    return fail("%s: the line %s in section [%s] of %s has the key %s, which programs that trim spaces or fold "
                "case take for %s; %s",
                set ? "not set" : "not deleted", quoted(near.line).c_str(), shown(section).c_str(),
                shown(file).c_str(), quoted(near.line_key).c_str(), quoted(key).c_str(),
                set ? "--force adds the key anyway" : "--force deletes only the key given");
}

int edit(const char *file, const char *section, const char *key, const char *value, bool force) {
    if (zyt_cli::is_stdin(file)) return zyt_cli::misuse("set and delete need a file, not standard input");
    const zyt_cli::Input input = zyt_cli::examine(file);
    if (input.kind == InputKind::kDirectory)
        return fail("cannot update %s: %s", shown(file).c_str(), std::strerror(EISDIR));
    if (value == nullptr) {
        // A delete would otherwise leave an empty file where there was none.
        std::string name;
        if (!readable(file, name)) return zyt_cli::kFailed;
    }
    if (key != nullptr && !force) {
        const int refused = refuse_near_miss(value != nullptr, file, section, key);
        if (refused >= 0) return refused;
    }
    const zyt_profile::WriteOutcome outcome = zyt_profile::write_profile(section, key, value, file);
    if (outcome.status != WriteStatus::kDone) {
        const char *reason = outcome.reason != nullptr ? outcome.reason : "failed";
        if (outcome.error != 0)
            return fail("cannot update %s: %s: %s", shown(file).c_str(), reason, std::strerror(outcome.error));
        return fail("cannot update %s: %s", shown(file).c_str(), reason);
    }
    if (value != nullptr) return zyt_cli::kDone;
    if (outcome.sections == 0) return fail("no section [%s] in %s", shown(section).c_str(), shown(file).c_str());
    if (key != nullptr && outcome.lines == 0)
        return fail("no key %s in section [%s] of %s", quoted(key).c_str(), shown(section).c_str(),
                    shown(file).c_str());
    return zyt_cli::kDone;
}

// Each verb reads its own arguments: options first, as a key or a value
// may start with '-'.
std::optional<int> read_args(zyt_cli::Args &a, int argc, char **argv, size_t least, size_t most, const char *what) {
    a.verb(argv[0]).options_first();
    if (auto done = a.parse(argc, argv, kUsage)) return done;
    return a.operands_between(least, most, what);
}

int run_get(int argc, char **argv) {
    zyt_cli::Args a({});
    if (auto done = read_args(a, argc, argv, 3, 3, "FILE SECTION KEY")) return *done;
    return get(a.operands());
}

int run_keys(int argc, char **argv) {
    zyt_cli::Args a({});
    if (auto done = read_args(a, argc, argv, 2, 2, "FILE SECTION")) return *done;
    return keys(a.operands());
}

int run_sections(int argc, char **argv) {
    zyt_cli::Args a({});
    if (auto done = read_args(a, argc, argv, 1, 1, "FILE")) return *done;
    return sections(a.operands());
}

int run_set(int argc, char **argv) {
    zyt_cli::Args a({zyt_cli::Option{"--force", "-f"}});
    if (auto done = read_args(a, argc, argv, 4, 4, "FILE SECTION KEY VALUE")) return *done;
    const auto &o = a.operands();
    return edit(o[0], o[1], o[2], o[3], a.has("--force"));
}

int run_delete(int argc, char **argv) {
    zyt_cli::Args a({zyt_cli::Option{"--force", "-f"}});
    if (auto done = read_args(a, argc, argv, 2, 3, "FILE SECTION [KEY]")) return *done;
    const auto &o = a.operands();
    return edit(o[0], o[1], o.size() == 3 ? o[2] : nullptr, nullptr, a.has("--force"));
}

constexpr zyt_cli::Verb kVerbs[] = {
    {"get", run_get}, {"keys", run_keys}, {"sections", run_sections}, {"set", run_set}, {"delete", run_delete},
};

}  // namespace

int zyt_ini(int argc, char **argv) {
    zyt_cli::set_program("zyt ini");
    return zyt_cli::dispatch(argc, argv, kUsage, kVerbs);
}
