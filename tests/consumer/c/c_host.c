/* A host in C that loads a module with the toolkit's loader, as the README
 * shows: c_host MODULE prints the module's rows, makes and destroys a setup
 * when it has the setup rows, and calls a row "Hello" when it has one. */
#include <stdio.h>

#include <zyt/loader.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    FilterModule *m = UnxLoadSharedLib(argv[1]);
    if (m == NULL) return 1;
    for (int16_t i = 0; i < m->count; ++i) printf("row %s\n", m->table[i].name);
    CreateSetupProc create = (CreateSetupProc)UnxGetProcAddr(m, "CreateSetup");
    DestroySetupProc destroy = (DestroySetupProc)UnxGetProcAddr(m, "DestroySetup");
    if (create != NULL && destroy != NULL) {
        MemHandle setup = create(m, "/nonexistent/profile.ini", NULL, 0);
        printf("setup %s\n", setup != 0 && destroy(setup) == 0 ? "made" : "failed");
    }
    int32_t (*hello)(void) = (int32_t (*)(void))UnxGetProcAddr(m, "Hello");
    if (hello != NULL) printf("Hello %d\n", (int)hello());
    UnxFreeSharedLib(m);
    return 0;
}
