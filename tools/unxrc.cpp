// unxrc: adds, lists and removes resources at the end of files, and turns
// string tables into source and back. It takes the command line that
// zytStripStringTable prints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "resource/resource_format.h"
#include "zyt/resource.h"

namespace {

constexpr const char *kUsage =
    "usage: unxrc /e FILE /r SOURCE /i ID /t TYPE   add SOURCE to FILE as resource (TYPE, ID)\n"
    "       unxrc /e FILE /l [/t TYPE] [/i ID]      list the resources of FILE's last run\n"
    "       unxrc /e FILE /d                        remove FILE's last run of resources\n"
    "       unxrc /e FILE /s BASE /i ID [/x]        write string table ID to BASE.S_ID and\n"
    "                                               print the line that adds it back\n"
    "       unxrc /e FILE /p /i ID [/x]             print string table ID\n"
    "\n"
    "TYPE is DIALOG, IMAGE, TEXT, STRINGTABLE or a number; a STRINGTABLE SOURCE\n"
    "is compiled from lines \"id|text|\", other types take SOURCE's bytes as they\n"
    "are. /x writes string identifiers in hexadecimal.\n";

enum class Action { None, Add, List, Remove, Strip, Print };

struct Options {
    Action action = Action::None;
    const char *file = nullptr;
    const char *source = nullptr;  // /r
    const char *base = nullptr;    // /s
    const char *id_text = nullptr;
    const char *type_text = nullptr;
    bool hex = false;
};

int usage(FILE *to, int status) {
    std::fputs(kUsage, to);
    return status;
}

int fail(const char *format, const char *what) {
    std::fputs("unxrc: ", stderr);
    std::fprintf(stderr, format, what);
    std::fputc('\n', stderr);
    return 1;
}

bool parse_number(const char *text, uint32_t *value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || n > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

bool parse_type(const char *text, uint32_t *type) {
    *type = String2ResType(text);
    return *type != 0 || (parse_number(text, type) && *type != 0);
}

// Returns false for a malformed command line.
bool parse(int argc, char **argv, Options *o) {
    const auto set_action = [o](Action a) {
        if (o->action != Action::None) return false;
        o->action = a;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const char *flag = argv[i];
        if (flag[0] != '/' || flag[1] == '\0' || flag[2] != '\0') return false;
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool takes_value = true;
        switch (flag[1]) {
        case 'e': case 'E': o->file = value; break;
        case 'r': case 'R': o->source = value; if (!set_action(Action::Add)) return false; break;
        case 's': case 'S': o->base = value; if (!set_action(Action::Strip)) return false; break;
        case 'i': case 'I': o->id_text = value; break;
        case 't': case 'T': o->type_text = value; break;
        case 'l': case 'L': takes_value = false; if (!set_action(Action::List)) return false; break;
        case 'd': case 'D': takes_value = false; if (!set_action(Action::Remove)) return false; break;
        case 'p': case 'P': takes_value = false; if (!set_action(Action::Print)) return false; break;
        case 'x': case 'X': takes_value = false; o->hex = true; break;
        default: return false;
        }
        if (takes_value) {
            if (value == nullptr) return false;
            ++i;
        }
    }
    return o->file != nullptr && o->action != Action::None;
}

// SOURCE's bytes as the data of a resource.
bool read_source(const char *path, std::vector<char> *bytes) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<unsigned long long>(st.st_size) <= UINT32_MAX - 16u;
    try {
        if (ok) bytes->resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    ok = ok && zyt::res::read_exact(fd, 0, bytes->data(), bytes->size());
    close(fd);
    return ok;
}

int add(const Options &o, uint32_t type, uint32_t id) {
    int32_t result;
    if (type == ZYT_RES_STRINGTABLE) {
        if (std::FILE *probe = std::fopen(o.source, "r")) std::fclose(probe);
        else return fail("cannot read %s", o.source);
        ZytResource *table = zytCompileStringTable(o.source, id);
        if (table == nullptr) return fail("cannot compile %s", o.source);
        result = zytAddResource(o.file, table);
        zytFreeResource(table);
    } else {
        std::vector<char> bytes;
        if (!read_source(o.source, &bytes)) return fail("cannot read %s", o.source);
        ZytResource r{type, id, static_cast<uint32_t>(bytes.size()), bytes.data()};
        result = zytAddResource(o.file, &r);
    }
    if (result == 1) return fail("cannot open %s", o.file);
    if (result != 0) return fail("cannot write %s", o.file);
    return 0;
}

int list(const Options &o, uint32_t type, uint32_t id) {
    ResListEntry *entries = zytListResource(o.file, type, id);
    if (entries == nullptr) return fail("no matching resources in %s", o.file);
    for (const ResListEntry *e = entries; e->type != 0 || e->identifier != 0; ++e) {
        const char *name = ResType2String(e->type);
        if (String2ResType(name) == e->type) std::printf("%s %lu\n", name, static_cast<unsigned long>(e->identifier));
        else std::printf("%lu %lu\n", static_cast<unsigned long>(e->type), static_cast<unsigned long>(e->identifier));
    }
    zytFreeResList(entries);
    return 0;
}

bool has_string_table(const char *file, uint32_t id) {
    STNode *table = zytLoadStringTable(file, id, nullptr);
    zytFreeStringTable(table);
    return table != nullptr;
}

int strip(const Options &o, uint32_t id) {
    char output[ZYT_STRIP_NAME_MAX + 1];
    const int n = std::snprintf(output, sizeof output, "%s.S_%lu", o.base, static_cast<unsigned long>(id));
    if (n < 0 || static_cast<size_t>(n) > ZYT_STRIP_NAME_MAX) return fail("name too long: %s", o.base);
    if (zyt::res::is_resource_file(o.file, output)) return fail("%s is the resource file itself", output);
    unlink(output);  // so that a file left from before cannot pass for this one
    zytStripStringTable(o.file, o.base, id, o.hex ? 1 : 0);
    if (access(output, F_OK) != 0) return fail("cannot write %s", output);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h" ||
                      std::string_view(argv[1]) == "/?"))
        return usage(stdout, 0);
    Options o;
    if (!parse(argc, argv, &o)) return usage(stderr, 2);

    uint32_t id = zyt::res::kAny;
    uint32_t type = zyt::res::kAny;
    const bool needs_id = o.action == Action::Add || o.action == Action::Strip || o.action == Action::Print;
    if ((needs_id && o.id_text == nullptr) || (o.action == Action::Add && o.type_text == nullptr))
        return usage(stderr, 2);
    if (o.id_text != nullptr && !parse_number(o.id_text, &id)) {
        std::fprintf(stderr, "unxrc: bad identifier '%s'\n", o.id_text);
        return 2;
    }
    if (o.type_text != nullptr && !parse_type(o.type_text, &type)) {
        std::fprintf(stderr, "unxrc: unknown resource type '%s'\n", o.type_text);
        return 2;
    }

    switch (o.action) {
    case Action::Add: return add(o, type, id);
    case Action::List: return list(o, type, id);
    case Action::Remove:
        if (zytRemoveResources(o.file) != 0) return fail("cannot cut %s", o.file);
        return 0;
    case Action::Strip:
        if (!has_string_table(o.file, id)) return fail("no such string table in %s", o.file);
        return strip(o, id);
    case Action::Print:
        if (!has_string_table(o.file, id)) return fail("no such string table in %s", o.file);
        zytListStringTable(o.file, id, o.hex ? 1 : 0);
        return 0;
    case Action::None: break;
    }
    return usage(stderr, 2);
}
