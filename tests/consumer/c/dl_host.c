/* A host in C with a loader of its own and nothing of the toolkit (nor its
 * runtime): dl_host MODULE binds the module at once and calls its row
 * "Hello". Whatever the module needs, it must bring. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <zyt/abi.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("%s\n", dlerror());
        return 1;
    }
    FltLoadPointersProc load = (FltLoadPointersProc)dlsym(library, "fltLoadPointers");
    if (load == NULL) return 1;
    FilterModule record = {library, 0, NULL};
    load(&record);
    for (int16_t i = 0; i < record.count; ++i) {
        if (strcmp(record.table[i].name, "Hello") == 0) {
            printf("Hello %d\n", (int)((int32_t (*)(void))record.table[i].address)());
        }
    }
    dlclose(library);
    return 0;
}
