/* A host written in plain C from the record layouts alone: dlopen, the one
 * symbol fltLoadPointers, the export table and the load-path buffer. It
 * uses no toolkit function, so it sees the module as any host would. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zyt/abi.h"

static int failures;
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                          \
        }                                                        \
    } while (0)

static void *row(const FilterModule *m, const char *name) {
    for (int i = 0; i < m->count; ++i)
        if (strcmp(m->table[i].name, name) == 0) return m->table[i].address;
    return NULL;
}

static void check_module(const char *path, int rows) {
    void *lib = dlopen(path, RTLD_LAZY);
    CHECK(lib != NULL);
    if (lib == NULL) return;
    FltLoadPointersProc load;
    *(void **)&load = dlsym(lib, "fltLoadPointers");
    CHECK(load != NULL);
    if (load == NULL) return;
    FilterModule m = {lib, 0, NULL};
    load(&m);
    CHECK(m.handle == lib);
    CHECK(rows < 0 ? m.count > 0 : m.count == rows);
    char *name = (char *)row(&m, "szDLLName");
    CHECK(name != NULL);
    if (name != NULL) {
        CHECK(strlen(path) < ZYT_DLLNAME_MAX);
        strcpy(name, path);
    }
    GetFilterVersionProc version;
    *(void **)&version = row(&m, "ZYTGetFilterVersion");
    CHECK(version != NULL && version() == 0x07000007u);
    if (rows == 8) {
        char **section = (char **)dlsym(lib, "szIM_Filter");
        const int *ftc_size = (const int *)dlsym(lib, "sizeof_ftcTable");
        CHECK(section != NULL && strcmp(*section, "im_zaz") == 0);
        CHECK(ftc_size != NULL && *ftc_size == 51 * (sizeof(void *) == 4 ? 8 : 16));
    }
    dlclose(lib);
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char path[ZYT_DLLNAME_MAX];
    snprintf(path, sizeof path, "%s/veziv2.flt", argv[1]);
    check_module(path, 8);
    snprintf(path, sizeof path, "%s/imvt_2.flt", argv[1]);
    check_module(path, -1);
    snprintf(path, sizeof path, "%s/imvti2.flt", argv[1]);
    check_module(path, -1);
    return failures != 0;
}
