// The smallest filter module: one row, and the toolkit's memory calls.
#include <zyt/abi.h>
#include <zyt/memory.h>

namespace {
char dll_name[ZYT_DLLNAME_MAX];
int32_t hello() {
    MemHandle h = GlobalAlloc(ZYT_GMEM_FLAGS, 4);
    GlobalFree(h);
    return h != 0;
}
ExportEntry rows[] = {
    {"Hello", 1, reinterpret_cast<void *>(&hello)},
    {"szDLLName", 2, dll_name},
};
}  // namespace

extern "C" ZYT_API void fltLoadPointers(FilterModule *module) {
    module->count = 2;
    module->table = rows;
}
