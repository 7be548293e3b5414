// A minimal filter module that tells where its toolkit calls land.
#include "zyt/abi.h"
#include "zyt/memory.h"

namespace {

char probe_dll_name[ZYT_DLLNAME_MAX] = "";

// The GlobalAlloc this module's own code calls.
void *own_global_alloc() { return reinterpret_cast<void *>(&GlobalAlloc); }
const char *probe_name() { return ZYT_PROBE_NAME; }

ExportEntry probe_exports[] = {
    {"OwnGlobalAlloc", 1, reinterpret_cast<void *>(&own_global_alloc)},
    {"ProbeName", 2, reinterpret_cast<void *>(&probe_name)},
    {"szDLLName", 3, static_cast<void *>(probe_dll_name)},
};

}  // namespace

extern "C" ZYT_API void fltLoadPointers(FilterModule *module) {
    module->count = 3;
    module->table = probe_exports;
}
