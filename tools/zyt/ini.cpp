// zyt ini: read and edit profile (INI) files with the toolkit's own lookup
// and rewrite rules.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands.h"
#include "profile/profile_internal.h"
#include "zyt/profile.h"

namespace {

using zyt_profile::ScanResult;
using zyt_profile::WriteStatus;

constexpr char kUsage[] =
    "usage: zyt ini get FILE SECTION KEY\n"
    "       zyt ini keys FILE SECTION\n"
    "       zyt ini set FILE SECTION KEY VALUE\n"
    "       zyt ini delete FILE SECTION [KEY]\n"
    "\n"
    "  get     print the value of KEY (one pair of surrounding quotes removed)\n"
    "  keys    print the keys of SECTION, one per line\n"
    "  set     set KEY to VALUE, adding the key or the section when missing\n"
    "  delete  remove KEY from SECTION, or SECTION with all its lines\n"
    "\n"
    "Sections and keys match ignoring case; repeated sections are all used.\n"
    "A FILE not found as named is looked for under $INIDIR. Edits keep every\n"
    "other line as it was and replace the file in one step.\n"
    "\n"
    "Exit status: 0 done, 1 not found or failed, 2 bad usage.\n";

int usage(std::FILE *to, int status) {
    std::fputs(kUsage, to);
    return status;
}

int error(const char *format, const char *a, const char *b = "", const char *c = "") {
    std::fputs("zyt ini: ", stderr);
    std::fprintf(stderr, format, a, b, c);
    std::fputc('\n', stderr);
    return 1;
}

int scan_failed(ScanResult result, const char *file, const char *section) {
    if (result == ScanResult::kNoFile) return error("cannot open %s", file);
    return error("no section [%s] in %s", section, file);
}

struct Found {
    const char *key;
    bool found;
};

bool print_value(void *context, char *key, char *value) {
    auto *found = static_cast<Found *>(context);
    value = zyt_profile::value_for_key(found->key, key, value);
    if (value == nullptr) return true;
    std::puts(value);
    found->found = true;
    return false;
}

bool print_key(void *, char *key, char *) {
    std::puts(key);
    return true;
}

int get(char **args) {
    Found found{args[2], false};
    const ScanResult result = zyt_profile::scan_section(args[1], args[0], print_value, &found);
    if (result != ScanResult::kSection) return scan_failed(result, args[0], args[1]);
    if (!found.found) return error("no key '%s' in section [%s] of %s", args[2], args[1], args[0]);
    return 0;
}

int keys(char **args) {
    const ScanResult result = zyt_profile::scan_section(args[1], args[0], print_key, nullptr);
    return result == ScanResult::kSection ? 0 : scan_failed(result, args[0], args[1]);
}

int edit(const char *file, const char *section, const char *key, const char *value) {
    if (value == nullptr) {
        // A delete would otherwise leave an empty file where there was none.
        char name[zyt_profile::kNameMax + 1];
        std::snprintf(name, sizeof name, "%s", file);
        const MemHandle stream = std::strlen(file) <= zyt_profile::kNameMax ? INIopen(name, 0, 0) : 0;
        if (stream == 0) return error("cannot open %s", file);
        INIclose(stream);
    }
    const zyt_profile::WriteOutcome outcome = zyt_profile::write_profile(section, key, value, file);
    if (outcome.status != WriteStatus::kDone) {
        const char *reason = outcome.reason != nullptr ? outcome.reason : "failed";
        if (outcome.error != 0) return error("cannot update %s: %s: %s", file, reason, std::strerror(outcome.error));
        return error("cannot update %s: %s", file, reason);
    }
    if (value != nullptr) return 0;
    if (outcome.sections == 0) return error("no section [%s] in %s", section, file);
    if (key != nullptr && outcome.lines == 0) return error("no key '%s' in section [%s] of %s", key, section, file);
    return 0;
}

}  // namespace

int zyt_ini(int argc, char **argv) {
    if (argc < 2) return usage(stderr, 2);
    const std::string_view action = argv[1];
    if (action == "--help" || action == "-h" || action == "help") return usage(stdout, 0);
    const int count = argc - 2;
    char **args = argv + 2;
    if (action == "get" && count == 3) return get(args);
    if (action == "keys" && count == 2) return keys(args);
    if (action == "set" && count == 4) return edit(args[0], args[1], args[2], args[3]);
    if (action == "delete" && (count == 2 || count == 3))
        return edit(args[0], args[1], count == 3 ? args[2] : nullptr, nullptr);
    if (action != "get" && action != "keys" && action != "set" && action != "delete") {
        std::fprintf(stderr, "zyt ini: unknown command '%s'\n", argv[1]);
        return usage(stderr, 2);
    }
    std::fprintf(stderr, "zyt ini: wrong number of arguments for '%s'\n", argv[1]);
    return usage(stderr, 2);
}
