// flthost: a host program for filter modules, built on the toolkit's loader.
// It drives the import module's export table the way a host application
// does: setups, escapes, imports in the three input forms, file queries.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "cli.h"
#include "profile/profile_internal.h"
#include "sibling_protocol.h"
#include "zyt/filter.h"
#include "zyt/loader.h"
#include "zyt/memory.h"
#include "zyt/profile.h"

#ifndef ZYT_FLTHOST_FILTER_DIR
// A build may define this as the path of the installed modules. default_module puts flthost's own
// directory and a slash in front of it, so the value has to be relative to that directory.
#define ZYT_FLTHOST_FILTER_DIR ""
#endif

namespace {

using zyt_cli::fail;
using zyt_cli::shown;

// How the module names its siblings and the section that lists its modes.
constexpr const char *kSiblingKey = "VEZIV";
// Host::no_setup reads the ~Mode entry from this section when no --mode was given, and names the
// section in its message when the entry is empty.
constexpr const char *kModeSection = "IM_ZAZ";

// Every help request prints this one text, whatever command it names, and Args::parse gets it too.
// The escape values, exit statuses and default paths in it repeat what the code below does, so a
// change there has to be made here as well.
constexpr const char *kHelp =
    "usage: flthost info MODULE\n"
    "       flthost import [OPTIONS] [--raw] [--memory | --callback] FILE...\n"
    "       flthost setup [OPTIONS]\n"
    "       flthost escape [OPTIONS] [--write-back] CODE [VALUE]\n"
    "       flthost fileinfo [--module PATH] FILE\n"
    "       flthost help [COMMAND]\n"
    "\n"
    "  info MODULE   load a filter module and print its export rows, its\n"
    "                interface version and the path recorded in it\n"
    "  import        create a setup and import each FILE through \"ImportFile\":\n"
    "                by name, from a memory block (--memory) or through an\n"
    "                input callback installed with escape 81 (--callback); print\n"
    "                the sibling that took it, every status report and the result;\n"
    "                --raw adds each report's ten argument words as they came.\n"
    "                FILE '-' (or a pipe) is read whole first\n"
    "  setup         print the setup block that \"CreateSetup\" makes\n"
    "  escape        apply escape CODE to a new setup and print the result and\n"
    "                the setup: 15 VALUE sets an option (VALUE 154, 155, 156 set\n"
    "                nOption5016 to 0, 1, 2; 166, 167 set nOption5069 to 0, 1;\n"
    "                --write-back writes it to the profile), 81 installs this\n"
    "                host's input callback, 82 VALUE (0 to 255) sets the byte\n"
    "                option; any other code goes to the module's generic handler,\n"
    "                which takes it and does nothing\n"
    "  fileinfo      print the information record \"GetFileInfo\" fills\n"
    "\n"
    "options:\n"
    "  --module PATH   the import module (default: veziv2.flt beside flthost,\n"
    "                  then in the installed filter directory)\n"
    "  --profile FILE  profile name for \"CreateSetup\" (default: the module's own)\n"
    "  --mode NAME     mode section for \"CreateSetup\" (default: the profile's ~Mode)\n"
    "                  A --profile that cannot be found is a failure here, though\n"
    "                  the module itself would take the defaults.\n"
    "  --help, -h      print this help\n"
    "  --version       print the version\n"
    "\n"
    "Names with control characters or bytes that are not UTF-8 are shown with\n"
    "\\xHH escapes, a backslash as \\\\.\n"
    "\n"
    "Exit status: 0 when everything succeeded, 1 when a call or an import\n"
    "failed, 2 for bad usage.\n";

// Why a module path did not load: the file's own state when it has one.
int load_failed(const char *path) {
    // The path is examined only after the loader has refused it, to find a reason worth printing.
    // A missing file and a directory have one. Anything else that exists, such as a text file,
    // gets the plain message without a reason.
    const zyt_cli::Input input = zyt_cli::examine(path);
    if (input.kind == zyt_cli::InputKind::kMissing)
        return fail("cannot load %s: %s", shown(path).c_str(), std::strerror(input.error));
    if (input.kind == zyt_cli::InputKind::kDirectory)
        return fail("cannot load %s: %s", shown(path).c_str(), std::strerror(EISDIR));
    return fail("cannot load %s", shown(path).c_str());
}

// Loads the module without a Host, because it must also work on modules that lack the import rows
// Host::load insists on. Each path after a successful load has to reach UnxFreeSharedLib, and
// whatever is read from the module has to be printed before that.
int run_info(const char *path) {
    FilterModule *module = UnxLoadSharedLib(path);
    if (module == nullptr) return load_failed(path);
    // A library can load and still have no export table. The check comes before the loop, which
    // indexes table by count.
    if (module->count <= 0 || module->table == nullptr) {
        UnxFreeSharedLib(module);
        return fail("%s is not a filter module (no export table)", shown(path).c_str());
    }
    std::printf("module: %s\n", shown(path).c_str());
    std::printf("rows: %d\n", module->count);
    for (int i = 0; i < module->count; ++i) {
        const ExportEntry &row = module->table[i];
        std::printf("  %-24s %5u\n", row.name != nullptr ? shown(row.name).c_str() : "(null)", row.ordinal);
    }
    // The row is a function and is called while the module is still loaded. A module without it is
    // still described, with a note in place of the number.
    if (auto version = reinterpret_cast<GetFilterVersionProc>(UnxGetProcAddr(module, "ZYTGetFilterVersion"))) {
        std::printf("version: 0x%08x\n", version());
    } else {
        std::printf("version: (no ZYTGetFilterVersion row)\n");
    }
    if (const auto *name = static_cast<const char *>(UnxGetProcAddr(module, "szDLLName"))) {
        // This row is data, not a function: the pointer leads to characters inside the module.
        // strnlen stops at ZYT_DLLNAME_MAX - 1, so a name without a terminator is not read past
        // its field.
        std::printf("szDLLName: %s\n", shown(std::string_view(name, strnlen(name, ZYT_DLLNAME_MAX - 1))).c_str());
    } else {
        std::printf("szDLLName: (no szDLLName row)\n");
    }
    UnxFreeSharedLib(module);
    return zyt_cli::kDone;
}

// ---- Options -------------------------------------------------------------

enum class InputForm { Name, Memory, Callback };

// What parse found, in the form the commands use. profile and mode stay null when not given, and
// the Host code tells that apart from a given name. The pointers here are used after the Args
// object inside parse is gone, so they must not point into it.
struct Options {
    std::string module;
    const char *profile = nullptr;
    const char *mode = nullptr;
    InputForm form = InputForm::Name;
    bool write_back = false;
    bool raw = false;
    std::vector<const char *> operands;
};

// Asks the kernel for the running program's path and cuts it at the last slash:
// "/opt/x/bin/flthost" gives "/opt/x/bin". argv[0] would not do, since it may be a bare name found
// through PATH. When the link cannot be read the answer is ".", the current directory.
std::string own_directory() {
    char path[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the one added
    // below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string text(path);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

// Beside flthost (the build tree), else where an installed flthost finds
// the installed modules: a path relative to its own directory, so that the
// tree works wherever it was installed.
std::string default_module() {
    const std::string here = own_directory();
    std::string beside = here + "/veziv2.flt";
    // The neighbour wins when it is readable. It is also the answer when no installed directory
    // was built in, even if it does not exist, so that the load failure names a path the user can
    // understand. Otherwise "/opt/x/bin" and "../lib/f" give "/opt/x/bin/../lib/f/veziv2.flt".
    if (access(beside.c_str(), R_OK) == 0 || ZYT_FLTHOST_FILTER_DIR[0] == '\0') return beside;
    return here + "/" + ZYT_FLTHOST_FILTER_DIR + "/veziv2.flt";
}

// kNoSetup: the command makes no setup, so --profile and --mode would be
// ignored; they are refused instead.
enum Accepts { kForms = 1, kWriteBack = 2, kRaw = 4, kNoSetup = 8 };

// Reads a command's options and operands (argv[0] is the command): nothing
// to go on, else the exit status (help shown, or bad usage reported).
std::optional<int> parse(int argc, char **argv, Options &o, int accepts) {
    // One at a time: gcc 12 at -O3 takes an inserted list for a copy past
    // the vector's end.
    std::vector<zyt_cli::Option> known;
    known.push_back({"--module", "", true});
    // An option that a command does not accept is never put in the list, so Args::parse reports it
    // as unknown and ends with kUsage. That is how --profile is refused for fileinfo and --raw for
    // setup.
    if ((accepts & kNoSetup) == 0) {
        known.push_back({"--profile", "", true});
        known.push_back({"--mode", "", true});
    }
    if ((accepts & kForms) != 0) {
        known.push_back({"--memory"});
        known.push_back({"--callback"});
    }
    if ((accepts & kWriteBack) != 0) known.push_back({"--write-back"});
    if ((accepts & kRaw) != 0) known.push_back({"--raw"});
    zyt_cli::Args a(known);
    // A status here means the run is over, after help or version (0) as well as after an error
    // (2). The callers return it as it is and leave the half-filled Options alone.
    if (auto status = a.parse(argc, argv, kHelp)) return status;
    if (a.has("--memory") && a.has("--callback")) return zyt_cli::misuse("--memory and --callback exclude each other");
    // The default is worked out only when --module is absent. It is not checked here: Host::load
    // reports a path that does not load.
    o.module = a.value("--module") != nullptr ? a.value("--module") : default_module();
    o.profile = a.value("--profile");
    o.mode = a.value("--mode");
    // With both flags refused above, the order of these tests does not matter. For commands
    // without kForms neither flag can be present, and the form is Name.
    o.form = a.has("--memory") ? InputForm::Memory : a.has("--callback") ? InputForm::Callback : InputForm::Name;
    o.write_back = a.has("--write-back");
    o.raw = a.has("--raw");
    o.operands = a.operands();
    return std::nullopt;
}

// The siblings' file names, as the loaded module derives them from its own.
std::string g_illustrator_sibling = "imvt_";
// Both names are starting values. Host::load replaces them with the names derived from the loaded
// module, and sibling_name reads them while reports come in during an import.
std::string g_postscript_sibling = "imvti";

// The mark arrives as a character code in an argument word: 116 is 't' and 105 is 'i'. Any other
// number gets the fallback text, so a new sibling would show up as unknown until it is added here.
std::string sibling_name(intptr_t mark) {
    if (mark == 't') return g_illustrator_sibling + " (Illustrator files)";
    if (mark == 'i') return g_postscript_sibling + " (other PostScript)";
    return "(unknown sibling)";
}

// The file a sibling of module is loaded from, without its directory.
std::string sibling_file(FilterModule *module, const char *base) {
    char path[ZYT_PATH_MAX];
    // A result of 0 means no name was made and path may hold nothing usable, so the plain base
    // name stands in for it. On success the directory is cut off and the rest escaped, which lets
    // sibling_name print it without calling shown again.
    if (MakeModuleName(module, path, kSiblingKey, base) == 0) return base;
    const char *slash = std::strrchr(path, '/');
    return shown(slash != nullptr ? slash + 1 : path);
}

// ---- The loaded module ---------------------------------------------------

class Host {
public:
    // The order matters: destroy_ points at code inside the module, so the setup has to go before
    // the module is unloaded. The tests let the destructor run after any partial start, such as a
    // failed load, missing rows or a command that made no setup.
    ~Host() {
        if (setup_ != 0 && destroy_ != nullptr) destroy_(setup_);
        if (module_ != nullptr) UnxFreeSharedLib(module_);
    }
    // Must succeed before any other method is called, since they call through the row pointers
    // without testing them. On failure the reason is already printed and the caller only returns
    // kFailed. A module that loaded but lacks rows stays in module_ and is freed by the
    // destructor.
    bool load(const std::string &path) {
        module_ = UnxLoadSharedLib(path.c_str());
        if (module_ == nullptr) {
            load_failed(path.c_str());
            return false;
        }
        // All five rows are looked up first and tested together, so a module that misses any of
        // them is turned away here and not in the middle of a command.
        import_ = row<ImportFileProc>("ImportFile");
        create_ = row<CreateSetupProc>("CreateSetup");
        destroy_ = row<DestroySetupProc>("DestroySetup");
        escape_ = row<EscapeSetupProc>("EscapeSetup");
        file_info_ = row<GetFileInfoProc>("GetFileInfo");
        if (import_ == nullptr || create_ == nullptr || destroy_ == nullptr || escape_ == nullptr ||
            file_info_ == nullptr) {
            fail("%s is not an import module (rows missing)", shown(path).c_str());
            return false;
        }
        // The siblings' names depend on the loaded module, so they can be derived only now, and
        // must be set before an import starts reporting.
        g_illustrator_sibling = sibling_file(module_, "imvt_");
        g_postscript_sibling = sibling_file(module_, "imvti");
        path_ = path;
        return true;
    }
    // Comes after load and before setup or escape is used. A false return means a message was
    // printed. When the setup exists but the profile was not found, setup_ keeps the handle and
    // the destructor destroys it.
    bool create_setup(const Options &o) {
        setup_ = create_(module_, o.profile, o.mode, 0);
        if (setup_ == 0) {
            no_setup(o);
            return false;
        }
        // The module takes the defaults when it finds no profile and leaves
        // the block's profile name empty; a profile asked for by name must
        // not go missing without a word.
        const auto *block = static_cast<const FilterSetup *>(GlobalLock(setup_));
        // A block that cannot be locked counts as not found too. That matters only when a
        // non-empty profile name was asked for; without one, the result is not looked at.
        const bool found = block != nullptr && block->szProfile[0] != '\0';
        if (o.profile != nullptr && o.profile[0] != '\0' && !found) {
            const zyt_cli::Input input = zyt_cli::examine(o.profile);
            // Only a missing file and a directory have a system reason to print. For a profile
            // that exists and still was not taken, reason stays 0 and the message says the module
            // did not find it.
            const int reason = input.kind == zyt_cli::InputKind::kMissing ? input.error
                               : input.kind == zyt_cli::InputKind::kDirectory ? EISDIR
                                                                             : 0;
            if (reason != 0) fail("cannot open %s: %s", shown(o.profile).c_str(), std::strerror(reason));
            else fail("the module did not find the profile %s", shown(o.profile).c_str());
            return false;
        }
        return true;
    }
    MemHandle setup() const { return setup_; }
    // Uses no setup_ of its own: the caller has to put the setup handle into interp.hSetup. The
    // source and file names play different parts, which run_import sets out.
    int32_t import(const char *source, const char *file, InterpretStructure *interp) const {
        return import_("", "", source, file, interp);
    }
    // Acts on this host's setup, so create_setup must have succeeded. Callers treat 0 as success.
    // The module gets size, pointer and value as they come, and which of them count depends on the
    // code.
    int32_t escape(int32_t code, int32_t size, void *pointer, intptr_t value, int32_t write_back) const {
        return escape_(setup_, code, size, pointer, value, write_back);
    }
    int32_t file_info(const char *name, FileInfoRecord *info) const { return file_info_(name, info, 0, nullptr); }

private:
    // Why "CreateSetup" made no setup, as far as the profile tells.
    void no_setup(const Options &o) const {
        // The causes are tried in the order in which each needs the one before: a profile, then a
        // mode name, then that mode's section. When all three are there, the missing Driver is
        // what is left to report.
        const std::string profile = profile_found(o);
        if (profile.empty()) {
            fail("CreateSetup failed for mode %s and found no profile %s (looked under INIDIR, then by the name)",
                 o.mode != nullptr ? shown(o.mode).c_str() : "~Mode", shown(profile_name(o)).c_str());
            return;
        }
        // A mode given on the command line is taken as it is and ~Mode is not consulted. Otherwise
        // ~Mode is read from the profile found above, with the empty string as its default, so an
        // absent entry ends in the next test.
        char mode[ZYT_PATH_MAX] = "";
        if (o.mode != nullptr) std::snprintf(mode, sizeof mode, "%s", o.mode);
        else GetPrivateProfileString(kModeSection, "~Mode", "", mode, sizeof mode, profile.c_str());
        if (mode[0] == '\0') {
            fail("CreateSetup failed: the profile %s names no mode (no ~Mode in [%s])", shown(profile).c_str(),
                 kModeSection);
            return;
        }
        char keys[256];
        // A null key asks for the names of all keys in the section instead of one value. Only
        // whether anything came back counts, so it does no harm if the list is cut to fit this
        // small buffer.
        const bool section = GetPrivateProfileString(mode, nullptr, "", keys, sizeof keys, profile.c_str()) > 0;
        const char *what = o.mode != nullptr ? "mode" : "mode (from ~Mode)";
        if (!section)
            fail("CreateSetup failed: %s %s has no section in the profile %s", what, shown(mode).c_str(),
                 shown(profile).c_str());
        else
            fail("CreateSetup failed: %s %s has no Driver in the profile %s", what, shown(mode).c_str(),
                 shown(profile).c_str());
    }
    // The profile name the module looks for: the one given, else its own
    // file name with ".ini".
    std::string profile_name(const Options &o) const {
        if (o.profile != nullptr && o.profile[0] != '\0') return o.profile;
        // Takes the file name alone and swaps its ending: "/x/veziv2.flt" gives "veziv2.ini". For
        // a path without a slash, rfind gives npos, which plus 1 wraps to 0, so the whole name is
        // kept.
        std::string stem = path_.substr(path_.rfind('/') + 1);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos) stem.resize(dot);
        return stem + ".ini";
    }
    // Where the module finds it: the module's own search (under INIDIR
    // first, then by the name; a path that does not fit its field is not
    // tried), so the message names the file the module would take.
    std::string profile_found(const Options &o) const {
        const std::string name = profile_name(o);
        std::string path;
        // A place counts as found only if it can really be opened, so an unreadable file does not
        // end the search. The descriptor is closed at once, as only the answer is wanted.
        const auto found = [](const char *place) {
            const int fd = zyt_profile::open_profile_file(place);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        };
        return zyt_profile::locate_profile(name.c_str(), zyt_profile::Precedence::kInidirFirst, ZYT_PATH_MAX - 1,
                                           path, false, found)
                   ? path
                   : std::string();
    }
    std::string path_;
    template <typename T>
    T row(const char *name) {
        // A row that is absent comes back null, which load tests for. Nothing checks that T
        // matches the row's real signature: a wrong type at the call would compile and fail only
        // when the function is called.
        return reinterpret_cast<T>(UnxGetProcAddr(module_, name));
    }
    FilterModule *module_ = nullptr;
    MemHandle setup_ = 0;
    ImportFileProc import_ = nullptr;
    CreateSetupProc create_ = nullptr;
    DestroySetupProc destroy_ = nullptr;
    EscapeSetupProc escape_ = nullptr;
    GetFileInfoProc file_info_ = nullptr;
};

// ---- Printing ------------------------------------------------------------

// A string word of a report as it may be printed.
std::string text_or(intptr_t word, const char *none) {
    return word != 0 ? shown(reinterpret_cast<const char *>(word)) : std::string(none);
}

const char *kind_name(int32_t kind) {
    switch (kind) {
    case 0: return "status poll";
    case 1: return "message";
    case 2: return "question";
    case 3: return "error";
    default: return "unknown kind";
    }
}

const char *result_meaning(int32_t result);

// The host's status callback. The user value is nonzero when the raw
// argument words are wanted too.
int32_t status_proc(intptr_t raw, int32_t kind, int32_t code, int32_t, int32_t, int32_t severity, intptr_t *args) {
    std::printf("  report: kind %d (%s), code %d, severity %d: ", kind, kind_name(kind), code, severity);
    // The code decides what the argument words are. Only the two sibling cases that call text_or
    // treat words as string addresses. The default prints plain numbers, because following an
    // unknown word as a pointer could crash the host.
    switch (code) {
    case kSiblingArgsReport:
        std::printf("sibling %s took it, with source \"%s\" and file \"%s\"\n",
                    sibling_name(args[kSiblingMarkWord]).c_str(), text_or(args[2], "").c_str(), text_or(args[3], "").c_str());
        break;
    case kSiblingCommentReport:
        std::printf("%s: %s\n", text_or(args[0], "?").c_str(), text_or(args[1], "").c_str());
        break;
    case kSiblingOptionsReport:
        std::printf("options %" PRIdPTR ", %" PRIdPTR ", %" PRIdPTR ", byte %" PRIdPTR "\n", args[0], args[1],
                    args[2], args[3]);
        break;
    // These are the codes result_meaning has words for as the module's own failures. The same text
    // appears again on the result line when the import returns that code.
    case 10:
    case 27:
    case -23:
        std::printf("the module's own failure: %s\n", result_meaning(code));
        break;
    default:
        std::printf("arguments");
        for (int i = 0; i < ZYT_STATUS_ARGS; ++i) std::printf(" %" PRIdPTR, args[i]);
        std::printf("\n");
        break;
    }
    // raw is the lUser value that run_import sets from --raw. The words are printed after the
    // decoded line, unsigned and in hex, so on a 64-bit system a word of -1 shows as
    // 0xffffffffffffffff.
    if (raw != 0) {
        std::printf("    words:");
        for (int i = 0; i < ZYT_STATUS_ARGS; ++i) std::printf(" 0x%" PRIxPTR, static_cast<uintptr_t>(args[i]));
        std::printf("\n");
    }
    return 0;
}

// Used both for reports that carry a failure code and for the final result of an import. Codes not
// listed are described as the sibling's own, so a new failure code of the module needs a case
// here.
const char *result_meaning(int32_t result) {
    switch (result) {
    case 0: return "imported";
    case 10: return "the input cannot be opened, or the sibling cannot be loaded or has no ImportFile";
    case 11: return "the sibling found no PostScript in the input";
    case 27: return "out of memory";
    case -23: return "the sibling module's file cannot be opened";
    default: return "the sibling's own result";
    }
}

// Reads the block directly, so it shows the state after any escape applied before the call. A
// handle that cannot be locked prints nothing and does not change the exit status.
void print_setup(MemHandle handle) {
    const auto *s = static_cast<const FilterSetup *>(GlobalLock(handle));
    if (s == nullptr) return;
    std::printf("magic: 0x%08x\n", s->dwMagic);
    // The names sit in fixed-size arrays. The length is bounded by the size passed in, so each
    // call must give the size of that very field; a name that fills its array without a terminator
    // then still ends in time.
    auto field = [](const char *text, size_t size) { return shown(std::string_view(text, strnlen(text, size))); };
    std::printf("driver: %s\n", field(s->szDriver, ZYT_DRIVER_SIZE).c_str());
    std::printf("mode section: %s\n", field(s->szModeSection, ZYT_PATH_MAX).c_str());
    std::printf("profile: %s\n", field(s->szProfile, ZYT_PATH_MAX).c_str());
    std::printf("colour source: %s\n", field(s->szColorSource, ZYT_PATH_MAX).c_str());
    std::printf("colours: %d loaded, %d used\n", s->nColors, s->nColorsUsed);
    // The count comes from the block and is bounded by the array's capacity as well, so an
    // oversized count is printed above but never used as an index. Colours are numbered from 0.
    for (int i = 0; i < s->nColors && i < ZYT_MAX_COLORS; ++i)
        std::printf("  %03d (%u, %u, %u) %s\n", i, s->rgbColors[i][0], s->rgbColors[i][1], s->rgbColors[i][2],
                    field(s->szColorNames[i], ZYT_COLOR_NAME_SIZE).c_str());
    std::printf("fonts: %d\n", s->nFonts);
    // Has the same double bound as the colours, but numbers the rows from 1: the first font is 001
    // where the first colour is 000.
    for (int i = 0; i < s->nFonts && i < ZYT_MAX_FONTS; ++i)
        std::printf("  %03d %s, %s\n", i + 1, field(s->szFontFirst[i], ZYT_FONT_NAME_SIZE).c_str(),
                    field(s->szFontSecond[i], ZYT_FONT_NAME_SIZE).c_str());
    const FilterOptions &o = s->Options;
    std::printf("options: nOption5016 %d, nOption5069 %d, wOption5065 %u, byte option %u, input callback %s\n",
                o.nOption5016, o.nOption5069, o.wOption5065, o.dwByteOption,
                o.lpfnInputProc != nullptr ? "set" : "none");
}

// ---- Input forms -----------------------------------------------------------

// Served to the module and its sibling through escape 81. The open value is
// the host's counter of opens.
struct CallbackFile {
    // Owned by this record: input_proc opens it, hands the record out as the handle, and closes
    // and deletes both on ZYTIO_CLOSE.
    std::FILE *file;
};

// The first argument has two meanings. For ZYTIO_OPEN it is the user value from lInputUser, the
// address of the opens counter in run_import; for read, seek and close it is the number an earlier
// open returned. The cast below is made for every operation, but its result may be used only where
// the handle is a CallbackFile.
intptr_t input_proc(void *handle, int32_t operation, void *pointer, int32_t number) {
    auto *open = static_cast<CallbackFile *>(handle);
    switch (operation) {
    case ZYTIO_OPEN: {
        // Counts attempts, not successes, since it runs before fopen. An input that cannot be
        // opened still adds to the number run_import prints.
        if (handle != nullptr) ++*static_cast<int *>(handle);
        std::FILE *file = pointer != nullptr ? std::fopen(static_cast<const char *>(pointer), "rb") : nullptr;
        if (file == nullptr) return 0;
        // A failed open answers 0. A pointer from new is never null, so the two cannot be
        // confused.
        return reinterpret_cast<intptr_t>(new CallbackFile{file});
    }
    case ZYTIO_READ:
        if (open == nullptr || number < 0) return -1;
        // Returns the number of bytes read, which is less than asked for near the end of the file
        // and 0 at the end. A missing handle or a negative length gives -1 instead; unchecked, a
        // negative length would turn into a huge size_t.
        return static_cast<intptr_t>(std::fread(pointer, 1, static_cast<size_t>(number), open->file));
    case ZYTIO_SEEK: {
        if (open == nullptr || pointer == nullptr) return -1;
        int32_t offset;
        // The offset is passed by address as 32 bits, while number carries the origin handed to
        // fseek. memcpy is used because the address need not be aligned for an int32_t. The answer
        // is the new position counted from the start of the file, not 0.
        std::memcpy(&offset, pointer, sizeof offset);
        if (std::fseek(open->file, offset, number) != 0) return -1;
        return std::ftell(open->file);
    }
    case ZYTIO_CLOSE:
        if (open != nullptr) {
            std::fclose(open->file);
            delete open;
        }
        return 0;
    case ZYTIO_EXIST:
        // Answers 1 when the file can be read and -1 otherwise. 0 is not used here.
        return pointer != nullptr && access(static_cast<const char *>(pointer), R_OK) == 0 ? 1 : -1;
    default:
        return -1; // no writing, no deleting
    }
}

// A memory block can hold this much of a file (and the terminator byte).
constexpr uint64_t kMemoryLimit = UINT32_MAX - 1;
// Standard input or a pipe given by name is read into a memory file of at
// most this many bytes, so that the module can open and seek it by name.
constexpr uint64_t kStreamLimit = INT32_MAX;

// The name under which the module can open FILE: the file itself, or a
// memory file with what standard input or a pipe delivered. An empty name
// after a message when FILE cannot be used at all; a missing file goes to
// the module, which reports its own failure.
std::string named_input(const char *file, bool &refused) {
    refused = false;
    const zyt_cli::Input input = zyt_cli::examine(file);
    if (input.kind == zyt_cli::InputKind::kDirectory) {
        fail("cannot read %s: %s", shown(file).c_str(), std::strerror(EISDIR));
        refused = true;
        return {};
    }
    // Regular files and missing ones go on under their own name. Only a stream is copied, since
    // the module opens its input by name and may seek in it, which a pipe does not allow.
    if (input.kind != zyt_cli::InputKind::kStream) return file;
    std::string path;
    int error = 0;
    // On success path names a memory file that lives until the process ends, so the caller has
    // nothing to close or delete. Callers test refused, not the returned text, to learn whether to
    // go on.
    if (!zyt_cli::stream_as_file(file, kStreamLimit, path, error)) {
        fail("cannot read %s: %s", shown(file).c_str(), std::strerror(error));
        refused = true;
    }
    return path;
}

// ---- Commands --------------------------------------------------------------

// Escape 81 with this host's input callback.
int32_t install_input_proc(const Host &host, int32_t write_back) {
    // The function's own address is passed as the pointer, not the address of a variable holding
    // it. The size is that of a pointer, 8 on a 64-bit system.
    return host.escape(81, static_cast<int32_t>(sizeof(void *)), reinterpret_cast<void *>(&input_proc), 0,
                       write_back);
}

// Imports all files through one module and one setup. A file that fails is remembered in failed
// and the loop goes on, so the status is 1 if any of them failed. Failures before the loop end the
// command at once.
int run_import(int argc, char **argv) {
    Options o;
    if (auto status = parse(argc, argv, o, kForms | kRaw)) return *status;
    if (o.operands.empty()) return zyt_cli::misuse("import needs a FILE");
    Host host;
    if (!host.load(o.module) || !host.create_setup(o)) return zyt_cli::kFailed;

    // Declared outside the loop so that it outlives every import: each file's lInputUser holds its
    // address, and input_proc increments it through that.
    int opens = 0;
    // The callback belongs to the setup, so one installation serves all files. Write-back is 0,
    // because the address means nothing outside this process.
    if (o.form == InputForm::Callback && install_input_proc(host, 0) != 0) return fail("escape 81 failed");
    bool failed = false;
    for (const char *file : o.operands) {
        // A fresh zeroed record for each file. hInput stays 0 unless a block is read below, which
        // is how the end of the loop knows whether there is anything to free.
        StatusRecord status{};
        status.lpfnStatus = &status_proc;
        status.lUser = o.raw ? 1 : 0;
        InterpretStructure interp{};
        interp.hSetup = host.setup();
        interp.lpStatus = &status;
        interp.lInputUser = reinterpret_cast<intptr_t>(&opens);
        std::string name;
        const char *form = "by name";
        if (o.form == InputForm::Memory) {
            int error = 0;
            status.hInput = zyt_cli::read_block(file, kMemoryLimit, error);
            if (status.hInput == 0) {
                // EFBIG is worded separately because the limit is that of a memory block, not of
                // the file system. Nothing needs freeing before the continue, since no block was
                // made.
                if (error == EFBIG) fail("cannot read %s into memory: larger than a memory block (4 GiB)",
                                         shown(file).c_str());
                else fail("cannot read %s into memory: %s", shown(file).c_str(), std::strerror(error));
                failed = true;
                continue;
            }
            form = "from memory";
        } else {
            bool refused = false;
            name = named_input(file, refused);
            if (refused) {
                failed = true;
                continue;
            }
            if (o.form == InputForm::Callback) form = "through the input callback";
        }
        std::printf("import %s (%s)\n", shown(file).c_str(), form);
        // Set back for each file, so the number printed after the import belongs to that file
        // alone.
        opens = 0;
        // From memory the source name stays empty: that selects the block.
        const char *source = o.form == InputForm::Memory ? "" : name.c_str();
        // From memory the module gets the name as typed, although the data comes from the block.
        // In the other forms it gets the same usable name twice, which for a stream is the memory
        // file's path and not "-".
        const char *input = o.form == InputForm::Memory ? file : name.c_str();
        const int32_t result = host.import(source, input, &interp);
        if (o.form == InputForm::Callback) std::printf("  input callback: %d opens\n", opens);
        std::printf("  result %d: %s\n", result, result_meaning(result));
        // Code 10 also covers a sibling that cannot be loaded, so the input is examined again
        // before it is blamed. The check uses the name the module was given; the message shows the
        // one the user typed.
        if (result == 10 && o.form != InputForm::Memory) {
            const zyt_cli::Input state = zyt_cli::examine(input);
            if (state.kind == zyt_cli::InputKind::kMissing)
                fail("cannot open %s: %s", shown(file).c_str(), std::strerror(state.error));
        }
        // The block belongs to this loop, not to the module, and is released only after the import
        // has returned.
        if (status.hInput != 0) GlobalFree(status.hInput);
        failed = failed || result != 0;
    }
    return failed ? zyt_cli::kFailed : zyt_cli::kDone;
}

int run_setup(int argc, char **argv) {
    Options o;
    if (auto status = parse(argc, argv, o, 0)) return *status;
    if (!o.operands.empty()) return zyt_cli::misuse("setup takes no operand ('%s')", shown(o.operands[0]).c_str());
    Host host;
    if (!host.load(o.module) || !host.create_setup(o)) return zyt_cli::kFailed;
    print_setup(host.setup());
    return zyt_cli::kDone;
}

// Takes the whole text or nothing: "15x" and an empty text fail. Base 0 allows other notations, so
// "0x51" is 81 and "017" is 15. out may be changed even when the result is false.
bool parse_number(const char *text, long &out) {
    char *end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an old error
    // would make a good number fail.
    errno = 0;
    out = std::strtol(text, &end, 0);
    // Where long has 64 bits, strtol accepts values that an int32_t cannot hold. The range test
    // stops 4294967311, for instance, which would turn into 15 when cut to 32 bits.
    return errno == 0 && end != text && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

// The escapes the module acts on itself, and the values each takes.
constexpr const char *kEscapeCodes =
    "the module acts on 15 VALUE (154, 155, 156: nOption5016 0, 1, 2; 166, 167: nOption5069 0, 1), "
    "81 (install the input callback) and 82 VALUE (the byte option, 0 to 255)";

int run_escape(int argc, char **argv) {
    Options o;
    if (auto status = parse(argc, argv, o, kWriteBack)) return *status;
    if (o.operands.empty() || o.operands.size() > 2) return zyt_cli::misuse("escape takes CODE [VALUE]");
    long code = 0;
    long value = 0;
    // The second operand is parsed only if it is there; otherwise value keeps its 0. has_value
    // below tells a given 0 from none.
    if (!parse_number(o.operands[0], code) || (o.operands.size() == 2 && !parse_number(o.operands[1], value)))
        return zyt_cli::misuse("CODE and VALUE are 32-bit numbers; %s", kEscapeCodes);
    const bool has_value = o.operands.size() == 2;
    // These checks come before the module is loaded, so bad usage ends with status 2 even where no
    // module can be found.
    if ((code == 15 || code == 82) && !has_value) return zyt_cli::misuse("escape %ld needs a VALUE; %s", code, kEscapeCodes);
    if (code == 81 && has_value) return zyt_cli::misuse("escape 81 takes no VALUE: it installs flthost's own callback");
    if (code == 82 && (value < 0 || value > 255))
        return zyt_cli::misuse("escape 82 takes a byte, 0 to 255 (not %ld)", value);
    Host host;
    if (!host.load(o.module) || !host.create_setup(o)) return zyt_cli::kFailed;
    // The same value in the two layouts the escapes read: escape 15 gets the address of a 32-bit
    // word, escape 82 the address of four bytes of which the first holds the option. A VALUE of
    // 200 gives {200, 0, 0, 0}.
    int32_t word = static_cast<int32_t>(value);
    uint8_t bytes[4] = {static_cast<uint8_t>(value & 0xFF), 0, 0, 0};
    int32_t result;
    if (code == 15) {
        result = host.escape(15, 4, &word, 0, o.write_back ? 1 : 0);
    } else if (code == 81) {
        result = install_input_proc(host, o.write_back ? 1 : 0);
    } else if (code == 82) {
        result = host.escape(82, 4, bytes, 0, o.write_back ? 1 : 0);
    } else {
        // Other codes get no data, so the pointer is null and the size 0, and the number travels
        // in the value argument instead.
        result = host.escape(static_cast<int32_t>(code), 0, nullptr, word, o.write_back ? 1 : 0);
    }
    std::printf("escape %ld: result %d\n", code, result);
    if (code == 15 && result == -1)
        std::printf("  value %ld is not one escape 15 takes: 154, 155, 156 set nOption5016 to 0, 1, 2; "
                    "166, 167 set nOption5069 to 0, 1; nothing changed\n",
                    value);
    else if (code != 15 && code != 81 && code != 82)
        std::printf("  code %ld is not one the module acts on: its generic handler took it and did nothing; %s\n",
                    code, kEscapeCodes);
    // Printed after a failed escape as well, so the user can see what the setup holds. The exit
    // status still follows the result.
    print_setup(host.setup());
    return result == 0 ? zyt_cli::kDone : zyt_cli::kFailed;
}

int run_fileinfo(int argc, char **argv) {
    Options o;
    if (auto status = parse(argc, argv, o, kNoSetup)) return *status;
    if (o.operands.size() != 1) return zyt_cli::misuse("fileinfo takes one FILE");
    const char *file = o.operands[0];
    // A missing file is reported here and ends the command, unlike in run_import, where the module
    // gets the name and reports its own failure. Directories are left to named_input.
    const zyt_cli::Input input = zyt_cli::examine(file);
    if (input.kind == zyt_cli::InputKind::kMissing)
        return fail("cannot open %s: %s", shown(file).c_str(), std::strerror(input.error));
    bool refused = false;
    const std::string name = named_input(file, refused);
    if (refused) return zyt_cli::kFailed;
    // No create_setup follows: this query takes only a name and a record. setup_ stays 0 and the
    // destructor just unloads the module.
    Host host;
    if (!host.load(o.module)) return zyt_cli::kFailed;
    FileInfoRecord info{};
    // Set before the call, so that the module finds the record's size in it; everything else
    // starts at zero.
    info.cbSize = ZYT_FILEINFO_SIZE;
    const int32_t result = host.file_info(name.c_str(), &info);
    std::printf("file: %s\nresult: %d\n", shown(file).c_str(), result);
    std::printf("items: 1 %g, 2 %g, 3 %d, 4 %d, 5 %d, 6 %d, 7 %d, 8 %d, 9 %d\n", info.dItem1, info.dItem2,
                info.nItem3, info.nItem4, info.nItem5, info.nItem6, info.nItem7, info.nItem8, info.nItem9);
    std::printf("flags: 0x%03x\n", info.dwItemFlags);
    return result == 0 ? zyt_cli::kDone : zyt_cli::kFailed;
}

// Picks the command from argv[1] and returns its exit status. Help and version are answered before
// any command runs, so they need no module.
int flthost_main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return zyt_cli::kUsage;
    }
    const std::string_view command = argv[1];
    if (zyt_cli::is_help(command)) return zyt_cli::help(kHelp);
    if (command == "help") {
        // One text serves every command, but a word that is none is a typo.
        if (argc > 3) return zyt_cli::misuse("help takes one COMMAND");
        if (argc == 3) {
            const std::string_view name = argv[2];
            // This list repeats the commands tested below. A new command has to be added in both
            // places and in the help text, or "help NAME" would call it unknown.
            if (name != "info" && name != "import" && name != "setup" && name != "escape" && name != "fileinfo")
                return zyt_cli::misuse("unknown command '%s'", shown(name).c_str());
        }
        return zyt_cli::help(kHelp);
    }
    if (zyt_cli::is_version(command)) return zyt_cli::version();
    if (command == "info") {
        zyt_cli::Args a({});
        // Shifting by one makes the command word argv[0], as Args::parse expects: "flthost info
        // m.flt" has argc 3 and is passed on as 2, with the module in argv[1]. The empty option
        // list still lets --help and --version through.
        if (auto status = a.parse(argc - 1, argv + 1, kHelp)) return *status;
        if (a.operands().size() != 1) return zyt_cli::misuse("info takes one MODULE");
        return run_info(a.operands()[0]);
    }
    if (command == "import") return run_import(argc - 1, argv + 1);
    if (command == "setup") return run_setup(argc - 1, argv + 1);
    if (command == "escape") return run_escape(argc - 1, argv + 1);
    if (command == "fileinfo") return run_fileinfo(argc - 1, argv + 1);
    // A lone "-" is not an option anywhere in these tools, so the length test lets it fall through
    // to the unknown command message.
    if (command.size() > 1 && command[0] == '-') return zyt_cli::misuse("unknown option '%s'", shown(command).c_str());
    return zyt_cli::misuse("unknown command '%s'", shown(command).c_str());
}

}  // namespace

int main(int argc, char **argv) { return zyt_cli::run_main("flthost", argc, argv, flthost_main); }
