// flthost: a host program for filter modules, built on the toolkit's loader.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "zyt/loader.h"

namespace {

constexpr const char *kUsage =
    "usage: flthost info MODULE\n"
    "\n"
    "  info MODULE   load a filter module and print its export rows, its\n"
    "                interface version and the path recorded in it\n";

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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr, 2);
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return usage(stdout, 0);
    if (command == "info") {
        if (argc != 3) return usage(stderr, 2);
        return run_info(argv[2]);
    }
    std::fprintf(stderr, "flthost: unknown command '%s'\n", argv[1]);
    return usage(stderr, 2);
}
