/* The smallest filter module in C: one row, and the toolkit's memory calls. */
#include <zyt/abi.h>
#include <zyt/memory.h>

static char dll_name[ZYT_DLLNAME_MAX];

static int32_t hello(void) {
    MemHandle h = GlobalAlloc(ZYT_GMEM_FLAGS, 4);
    int32_t ok = h != 0;
    GlobalFree(h);
    return ok;
}

static ExportEntry rows[] = {
    {"Hello", 1, (void *)&hello},
    {"szDLLName", 2, dll_name},
};

ZYT_API void fltLoadPointers(FilterModule *module) {
    module->count = 2;
    module->table = rows;
}
