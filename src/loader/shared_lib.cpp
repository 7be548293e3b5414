// Loading filter modules and looking up their export rows.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zyt/loader.h"

namespace {

// Also cleans up a half-built module, whose handle is still null when dlopen failed.
struct ModuleFree {
    void operator()(FilterModule *m) const {
        if (m->handle != nullptr) dlclose(m->handle);
        std::free(m);
    }
};
using ModulePtr = std::unique_ptr<FilterModule, ModuleFree>;

// Records the load path in the module's "szDLLName" buffer. A path that
// does not fit is refused rather than cut: the module derives its siblings'
// paths from it.
bool record_path(FilterModule *module, const char *path) {
    auto *buffer = static_cast<char *>(UnxGetProcAddr(module, "szDLLName"));
    // A module without this row has nothing to record, which is no failure.
    if (buffer == nullptr) return true;
    const size_t length = std::strlen(path);
    if (length >= ZYT_DLLNAME_MAX) return false;
    std::memcpy(buffer, path, length + 1);
    return true;
}

}  // namespace

extern "C" {

FilterModule *UnxLoadSharedLib(const char *path) {
    if (path == nullptr) return nullptr;
    // Zeroed memory gives a null table, so lookups in a module that never fills it find nothing.
    ModulePtr module(static_cast<FilterModule *>(std::calloc(1, sizeof(FilterModule))));
    if (!module) return nullptr;
    // With lazy binding, a missing function may show up only when it is first called, not here.
    module->handle = dlopen(path, RTLD_LAZY);
    if (module->handle == nullptr) {
        // Reading the error also clears it, so it is fetched once and kept.
        const char *reason = dlerror();
        std::printf("(ZYT) Shared Lib Error occurred while loading [%s]: %s\n", path,
                    reason != nullptr ? reason : "unknown error");
        std::fflush(stdout);
        return nullptr;
    }
    void *symbol = dlsym(module->handle, "fltLoadPointers");
    if (symbol != nullptr) {
        auto load = reinterpret_cast<FltLoadPointersProc>(symbol);
        load(module.get());
        if (module->count < 0) module->count = 0;
    }
    // This must follow the load call above, which gives the module the table that the lookup
    // searches. On refusal the smart pointer closes the library and frees the record.
    if (!record_path(module.get(), path)) return nullptr;
    return module.release();
}

// Addresses obtained from the module must not be used after this, as the library may be unmapped.
void UnxFreeSharedLib(FilterModule *module) {
    if (module != nullptr) ModuleFree{}(module);
}

void *UnxGetProcAddr(FilterModule *module, const char *name) {
    if (module == nullptr || name == nullptr || module->table == nullptr) return nullptr;
    for (int16_t i = 0; i < module->count; ++i) {
        const ExportEntry &row = module->table[i];
        // The first row of a name wins, and rows without a name are skipped.
        if (row.name != nullptr && std::strcmp(row.name, name) == 0) return row.address;
    }
    return nullptr;
}

FilterModule *zytLoadFilter(const char *path) { return UnxLoadSharedLib(path); }

}  // extern "C"
