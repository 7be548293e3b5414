// "ImportFile": open the input, tell an Illustrator file from other
// PostScript, and hand the host's call to the sibling module for that kind.
#include <cstring>

#include "detect.h"
#include "entry_points.h"
#include "filter_internal.h"
#include "zyt/loader.h"
#include "zyt/memory.h"
#include "zyt/messages.h"
#include "zyt/stream.h"

namespace {

constexpr const char *kSiblingKey = "VEZIV";
constexpr const char *kIllustratorSibling = "imvt_";
constexpr const char *kPostScriptSibling = "imvti";

// Loads the sibling beside this module and passes the call on. Returns
// the sibling's result, or one of the module's own failure codes with
// *own set.
int32_t call_sibling(const char *base, const char *string1, const char *string2, const char *source,
                     const char *file, InterpretStructure *interp, bool *own) {
    *own = true;
    // Before any CreateSetup the module's own record is all there is.
    FilterModule self{};
    FilterModule *module = hInst;
    if (module == nullptr) {
        fltLoadPointers(&self);
        module = &self;
    }
    // Without a path of its own the module knows no directory to look in; a
    // bare sibling name would be looked for wherever the host happens to be.
    const auto *own_path = static_cast<const char *>(UnxGetProcAddr(module, "szDLLName"));
    if (own_path == nullptr || own_path[0] == '\0') return kImportNoSibling;
    // Two places to spare for "./": a name without a directory is opened in
    // the working directory below, and must be loaded from there too, not
    // from the library search path.
    char path[ZYT_PATH_MAX + 2] = "./";
    char *name = path + 2;
    if (MakeModuleName(module, name, kSiblingKey, base) == 0) return kImportNoSibling;
    if (std::strchr(name, '/') != nullptr) std::memmove(path, name, std::strlen(name) + 1);
    const MemHandle probe = zytOpen(path, nullptr, ZYT_READ);
    if (probe == 0) return kImportNoSibling;
    zytClose(probe);

    FilterModule *sibling = zytLoadFilter(path);
    if (sibling == nullptr) return kImportNoInput;
    auto import = reinterpret_cast<ImportFileProc>(UnxGetProcAddr(sibling, "ImportFile"));
    // A sibling that cannot import is as good as one that cannot be loaded.
    int32_t result = kImportNoInput;
    if (import != nullptr) {
        result = import(string1, string2, source, file, interp);
        *own = false;
    }
    UnxFreeSharedLib(sibling);
    return result;
}

}  // namespace

extern "C" {

void SetInterpretStructure(FilterSetup *setup, const InterpretStructure *interp) {
    setup->dwCleared10200 = 0;
    setup->dwCleared10216 = 0;
    setup->dwCleared10668 = 0;
    setup->lpStatus = interp->lpStatus;
    setup->dwInterpWord2 = interp->dwWord8;
    setup->lpInterpret = const_cast<InterpretStructure *>(interp);
    const char *strings[] = {interp->lpString1, interp->lpString2, interp->lpString3};
    char *fields[] = {setup->szInterpString1, setup->szInterpString2, setup->szInterpString3};
    for (int i = 0; i < 3; ++i)
        if (strings[i] != nullptr) copy_cut(fields[i], ZYT_PATH_MAX, strings[i], std::strlen(strings[i]));
}

int32_t ImportFile(const char *string1, const char *string2, const char *source, const char *file,
                   InterpretStructure *interp) {
    const MemHandle handle = interp != nullptr ? interp->hSetup : 0;
    InputStream input;
    if (handle != 0) {
        if (const FilterSetup *setup = lock_setup_block(handle)) {
            const StatusRecord *status = interp->lpStatus;
            open_input(input, setup->Options.lpfnInputProc, reinterpret_cast<void *>(interp->lInputUser),
                       status != nullptr ? status->hInput : 0, source, file);
        }
        GlobalUnlock(handle);
    }

    int32_t result = kImportNoInput;
    if (input.stream != 0) {
        int32_t error = 0;
        const bool illustrator = zytisAiFile(input.stream, &error) != 0;
        close_input(input);
        result = error;
        if (result == 0) {
            bool own = true;
            result = call_sibling(illustrator ? kIllustratorSibling : kPostScriptSibling, string1, string2,
                                  source, file, interp, &own);
            if (!own) return result;
        }
    }

    if (result != 0 && handle != 0) {
        if (FilterSetup *setup = lock_setup_block(handle)) {
            SetInterpretStructure(setup, interp);
            ZYT_GEN_ERROR(setup, result);
        }
        GlobalUnlock(handle);
    }
    return result;
}

}  // extern "C"
