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
#include <string_view>
#include <vector>

#include "sibling_protocol.h"
#include "zyt/filter.h"
#include "zyt/loader.h"
#include "zyt/memory.h"

#ifndef ZYT_FLTHOST_FILTER_DIR
#define ZYT_FLTHOST_FILTER_DIR ""
#endif

namespace {

constexpr const char *kUsage =
    "usage: flthost info MODULE\n"
    "       flthost import [OPTIONS] [--memory | --callback] FILE...\n"
    "       flthost setup [OPTIONS]\n"
    "       flthost escape [OPTIONS] [--write-back] CODE [VALUE]\n"
    "       flthost fileinfo [--module PATH] FILE\n"
    "\n"
    "  info MODULE   load a filter module and print its export rows, its\n"
    "                interface version and the path recorded in it\n"
    "  import        create a setup and import each FILE through \"ImportFile\":\n"
    "                by name, from a memory block (--memory) or through an\n"
    "                input callback installed with escape 81 (--callback); print\n"
    "                the sibling that took it, every status report and the result\n"
    "  setup         print the setup block that \"CreateSetup\" makes\n"
    "  escape        apply escape CODE to a new setup and print the result and\n"
    "                the setup: 15 VALUE sets an option (--write-back writes it to\n"
    "                the profile), 81 installs this host's input callback, 82 VALUE\n"
    "                sets the byte option, any other code goes to the module\n"
    "  fileinfo      print the information record \"GetFileInfo\" fills\n"
    "\n"
    "options:\n"
    "  --module PATH   the import module (default: veziv2.flt beside flthost,\n"
    "                  then in the installed filter directory)\n"
    "  --profile FILE  profile name for \"CreateSetup\" (default: the module's own)\n"
    "  --mode NAME     mode section for \"CreateSetup\" (default: the profile's ~Mode)\n"
    "\n"
    "Exit status: 0 when everything succeeded, 1 when a call or an import\n"
    "failed, 2 for bad usage.\n";

int usage(FILE *to, int status) {
    std::fputs(kUsage, to);
    return status;
}

int run_info(const char *path) {
    FilterModule *module = UnxLoadSharedLib(path);
    if (module == nullptr) {
        std::fprintf(stderr, "flthost: cannot load %s\n", path);
        return 1;
    }
    if (module->count <= 0 || module->table == nullptr) {
        std::fprintf(stderr, "flthost: %s is not a filter module (no export table)\n", path);
        UnxFreeSharedLib(module);
        return 1;
    }
    std::printf("module: %s\n", path);
    std::printf("rows: %d\n", module->count);
    for (int i = 0; i < module->count; ++i) {
        const ExportEntry &row = module->table[i];
        std::printf("  %-24s %5u\n", row.name != nullptr ? row.name : "(null)", row.ordinal);
    }
    if (auto version = reinterpret_cast<GetFilterVersionProc>(UnxGetProcAddr(module, "ZYTGetFilterVersion"))) {
        std::printf("version: 0x%08x\n", version());
    } else {
        std::printf("version: (no ZYTGetFilterVersion row)\n");
    }
    if (const auto *name = static_cast<const char *>(UnxGetProcAddr(module, "szDLLName"))) {
        std::printf("szDLLName: %.*s\n", ZYT_DLLNAME_MAX - 1, name);
    } else {
        std::printf("szDLLName: (no szDLLName row)\n");
    }
    UnxFreeSharedLib(module);
    return 0;
}

// ---- Options -------------------------------------------------------------

enum class InputForm { Name, Memory, Callback };

struct Options {
    std::string module;
    const char *profile = nullptr;
    const char *mode = nullptr;
    InputForm form = InputForm::Name;
    bool write_back = false;
    std::vector<const char *> operands;
};

std::string own_directory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string text(path);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string default_module() {
    std::string beside = own_directory() + "/veziv2.flt";
    if (access(beside.c_str(), R_OK) == 0 || ZYT_FLTHOST_FILTER_DIR[0] == '\0') return beside;
    return std::string(ZYT_FLTHOST_FILTER_DIR) + "/veziv2.flt";
}

// Parses options and operands; false (after a message) for bad usage.
bool parse(int argc, char **argv, Options &o, bool forms, bool write_back) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](const char *&out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "flthost: %s needs a value\n", argv[i]);
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char *text = nullptr;
        if (arg == "--module") {
            if (!value(text)) return false;
            o.module = text;
        } else if (arg == "--profile") {
            if (!value(o.profile)) return false;
        } else if (arg == "--mode") {
            if (!value(o.mode)) return false;
        } else if (forms && (arg == "--memory" || arg == "--callback")) {
            const InputForm form = arg == "--memory" ? InputForm::Memory : InputForm::Callback;
            if (o.form != InputForm::Name && o.form != form) {
                std::fputs("flthost: --memory and --callback exclude each other\n", stderr);
                return false;
            }
            o.form = form;
        } else if (write_back && arg == "--write-back") {
            o.write_back = true;
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            std::fprintf(stderr, "flthost: unknown option '%s'\n", argv[i]);
            return false;
        } else {
            o.operands.push_back(argv[i]);
        }
    }
    if (o.module.empty()) o.module = default_module();
    return true;
}

// ---- The loaded module ---------------------------------------------------

class Host {
public:
    ~Host() {
        if (setup_ != 0 && destroy_ != nullptr) destroy_(setup_);
        if (module_ != nullptr) UnxFreeSharedLib(module_);
    }
    bool load(const std::string &path) {
        module_ = UnxLoadSharedLib(path.c_str());
        if (module_ == nullptr) {
            std::fprintf(stderr, "flthost: cannot load %s\n", path.c_str());
            return false;
        }
        import_ = row<ImportFileProc>("ImportFile");
        create_ = row<CreateSetupProc>("CreateSetup");
        destroy_ = row<DestroySetupProc>("DestroySetup");
        escape_ = row<EscapeSetupProc>("EscapeSetup");
        file_info_ = row<GetFileInfoProc>("GetFileInfo");
        if (import_ == nullptr || create_ == nullptr || destroy_ == nullptr || escape_ == nullptr ||
            file_info_ == nullptr) {
            std::fprintf(stderr, "flthost: %s is not an import module (rows missing)\n", path.c_str());
            return false;
        }
        return true;
    }
    bool create_setup(const Options &o) {
        setup_ = create_(module_, o.profile, o.mode, 0);
        if (setup_ == 0) {
            std::fputs("flthost: CreateSetup failed (no setup: the profile's mode has no Driver, or a name "
                       "does not fit)\n",
                       stderr);
            return false;
        }
        return true;
    }
    MemHandle setup() const { return setup_; }
    int32_t import(const char *source, const char *file, InterpretStructure *interp) const {
        return import_("", "", source, file, interp);
    }
    int32_t escape(int32_t code, int32_t size, void *pointer, intptr_t value, int32_t write_back) const {
        return escape_(setup_, code, size, pointer, value, write_back);
    }
    int32_t file_info(const char *name, FileInfoRecord *info) const { return file_info_(name, info, 0, nullptr); }

private:
    template <typename T>
    T row(const char *name) {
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

const char *text_or(intptr_t word, const char *none) {
    return word != 0 ? reinterpret_cast<const char *>(word) : none;
}

const char *sibling_name(intptr_t mark) {
    if (mark == 't') return "imvt_ (Illustrator files)";
    if (mark == 'i') return "imvti (other PostScript)";
    return "(unknown sibling)";
}

int32_t status_proc(intptr_t, int32_t kind, int32_t code, int32_t, int32_t, int32_t severity, intptr_t *args) {
    std::printf("  report: kind %d, code %d, severity %d: ", kind, code, severity);
    switch (code) {
    case kSiblingArgsReport:
        std::printf("sibling %s took it, with source \"%s\" and file \"%s\"\n",
                    sibling_name(args[kSiblingMarkWord]), text_or(args[2], ""), text_or(args[3], ""));
        break;
    case kSiblingCommentReport:
        std::printf("%s: %s\n", text_or(args[0], "?"), text_or(args[1], ""));
        break;
    case kSiblingOptionsReport:
        std::printf("options %" PRIdPTR ", %" PRIdPTR ", %" PRIdPTR ", byte %" PRIdPTR "\n", args[0], args[1],
                    args[2], args[3]);
        break;
    default:
        std::printf("arguments");
        for (int i = 0; i < ZYT_STATUS_ARGS; ++i) std::printf(" %" PRIdPTR, args[i]);
        std::printf("\n");
        break;
    }
    return 0;
}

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

void print_setup(MemHandle handle) {
    const auto *s = static_cast<const FilterSetup *>(GlobalLock(handle));
    if (s == nullptr) return;
    std::printf("magic: 0x%08x\n", s->dwMagic);
    std::printf("driver: %.*s\n", ZYT_DRIVER_SIZE, s->szDriver);
    std::printf("mode section: %.*s\n", ZYT_PATH_MAX, s->szModeSection);
    std::printf("profile: %.*s\n", ZYT_PATH_MAX, s->szProfile);
    std::printf("colour source: %.*s\n", ZYT_PATH_MAX, s->szColorSource);
    std::printf("colours: %d loaded, %d used\n", s->nColors, s->nColorsUsed);
    for (int i = 0; i < s->nColors && i < ZYT_MAX_COLORS; ++i)
        std::printf("  %03d (%u, %u, %u) %.*s\n", i, s->rgbColors[i][0], s->rgbColors[i][1], s->rgbColors[i][2],
                    ZYT_COLOR_NAME_SIZE, s->szColorNames[i]);
    std::printf("fonts: %d\n", s->nFonts);
    for (int i = 0; i < s->nFonts && i < ZYT_MAX_FONTS; ++i)
        std::printf("  %03d %.*s, %.*s\n", i + 1, ZYT_FONT_NAME_SIZE, s->szFontFirst[i], ZYT_FONT_NAME_SIZE,
                    s->szFontSecond[i]);
    const FilterOptions &o = s->Options;
    std::printf("options: nOption5016 %d, nOption5069 %d, wOption5065 %u, byte option %u, input callback %s\n",
                o.nOption5016, o.nOption5069, o.wOption5065, o.dwByteOption,
                o.lpfnInputProc != nullptr ? "set" : "none");
}

// ---- Input forms -----------------------------------------------------------

// Served to the module and its sibling through escape 81. The open value is
// the host's counter of opens.
struct CallbackFile {
    std::FILE *file;
};

intptr_t input_proc(void *handle, int32_t operation, void *pointer, int32_t number) {
    auto *open = static_cast<CallbackFile *>(handle);
    switch (operation) {
    case ZYTIO_OPEN: {
        if (handle != nullptr) ++*static_cast<int *>(handle);
        std::FILE *file = pointer != nullptr ? std::fopen(static_cast<const char *>(pointer), "rb") : nullptr;
        if (file == nullptr) return 0;
        return reinterpret_cast<intptr_t>(new CallbackFile{file});
    }
    case ZYTIO_READ:
        if (open == nullptr || number < 0) return -1;
        return static_cast<intptr_t>(std::fread(pointer, 1, static_cast<size_t>(number), open->file));
    case ZYTIO_SEEK: {
        if (open == nullptr || pointer == nullptr) return -1;
        int32_t offset;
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
        return pointer != nullptr && access(static_cast<const char *>(pointer), R_OK) == 0 ? 1 : -1;
    default:
        return -1; // no writing, no deleting
    }
}

// A memory block holding the file and the one byte that ends stream data.
MemHandle load_block(const char *path) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::string data;
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.append(chunk, n);
    std::fclose(file);
    if (data.size() >= UINT32_MAX - 1) return 0;
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(data.size() + 1));
    if (block == 0) return 0;
    auto *bytes = static_cast<char *>(GlobalLock(block));
    std::memcpy(bytes, data.data(), data.size());
    bytes[data.size()] = static_cast<char>(0xFF);
    return block;
}

// ---- Commands --------------------------------------------------------------

// Escape 81 with this host's input callback.
int32_t install_input_proc(const Host &host, int32_t write_back) {
    return host.escape(81, static_cast<int32_t>(sizeof(void *)), reinterpret_cast<void *>(&input_proc), 0,
                       write_back);
}

int run_import(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o, true, false)) return usage(stderr, 2);
    if (o.operands.empty()) return usage(stderr, 2);
    Host host;
    if (!host.load(o.module) || !host.create_setup(o)) return 1;

    int opens = 0;
    if (o.form == InputForm::Callback && install_input_proc(host, 0) != 0) {
        std::fputs("flthost: escape 81 failed\n", stderr);
        return 1;
    }
    bool failed = false;
    for (const char *file : o.operands) {
        StatusRecord status{};
        status.lpfnStatus = &status_proc;
        InterpretStructure interp{};
        interp.hSetup = host.setup();
        interp.lpStatus = &status;
        interp.lInputUser = reinterpret_cast<intptr_t>(&opens);
        const char *source = file;
        const char *form = "by name";
        if (o.form == InputForm::Memory) {
            status.hInput = load_block(file);
            if (status.hInput == 0) {
                std::printf("import %s (from memory)\n  cannot read %s into memory\n", file, file);
                failed = true;
                continue;
            }
            source = "";
            form = "from memory";
        } else if (o.form == InputForm::Callback) {
            form = "through the input callback";
        }
        std::printf("import %s (%s)\n", file, form);
        opens = 0;
        const int32_t result = host.import(source, file, &interp);
        if (o.form == InputForm::Callback) std::printf("  input callback: %d opens\n", opens);
        std::printf("  result %d: %s\n", result, result_meaning(result));
        if (status.hInput != 0) GlobalFree(status.hInput);
        failed = failed || result != 0;
    }
    return failed ? 1 : 0;
}

int run_setup(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o, false, false) || !o.operands.empty()) return usage(stderr, 2);
    Host host;
    if (!host.load(o.module) || !host.create_setup(o)) return 1;
    print_setup(host.setup());
    return 0;
}

bool parse_number(const char *text, long &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

int run_escape(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o, false, true) || o.operands.empty() || o.operands.size() > 2) return usage(stderr, 2);
    long code = 0;
    long value = 0;
    if (!parse_number(o.operands[0], code) || (o.operands.size() == 2 && !parse_number(o.operands[1], value))) {
        std::fputs("flthost: CODE and VALUE are numbers\n", stderr);
        return 2;
    }
    Host host;
    if (!host.load(o.module) || !host.create_setup(o)) return 1;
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
        result = host.escape(static_cast<int32_t>(code), 0, nullptr, word, o.write_back ? 1 : 0);
    }
    std::printf("escape %ld: result %d\n", code, result);
    print_setup(host.setup());
    return result == 0 ? 0 : 1;
}

int run_fileinfo(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o, false, false) || o.operands.size() != 1) return usage(stderr, 2);
    Host host;
    if (!host.load(o.module)) return 1;
    FileInfoRecord info{};
    info.cbSize = ZYT_FILEINFO_SIZE;
    const int32_t result = host.file_info(o.operands[0], &info);
    std::printf("file: %s\nresult: %d\n", o.operands[0], result);
    std::printf("items: 1 %g, 2 %g, 3 %d, 4 %d, 5 %d, 6 %d, 7 %d, 8 %d, 9 %d\n", info.dItem1, info.dItem2,
                info.nItem3, info.nItem4, info.nItem5, info.nItem6, info.nItem7, info.nItem8, info.nItem9);
    std::printf("flags: 0x%03x\n", info.dwItemFlags);
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr, 2);
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return usage(stdout, 0);
    if (command == "info") {
        if (argc != 3) return usage(stderr, 2);
        return run_info(argv[2]);
    }
    if (command == "import") return run_import(argc - 2, argv + 2);
    if (command == "setup") return run_setup(argc - 2, argv + 2);
    if (command == "escape") return run_escape(argc - 2, argv + 2);
    if (command == "fileinfo") return run_fileinfo(argc - 2, argv + 2);
    std::fprintf(stderr, "flthost: unknown command '%s'\n", argv[1]);
    return usage(stderr, 2);
}
