// "ImportFile": open the input, tell an Illustrator file from other
// PostScript, and hand the host's call to the sibling module for that kind.
#include <cstring>

#include "detect.h"
#include "entry_points.h"
#include "filter_internal.h"
#include "zyt/level1.h"
#include "zyt/loader.h"
#include "zyt/memory.h"
#include "zyt/messages.h"
#include "zyt/stream.h"

namespace {

constexpr const char *kSiblingKey = "VEZIV";
constexpr const char *kIllustratorSibling = "imvt_";
constexpr const char *kPostScriptSibling = "imvti";

// This module's own file as the only row of a record of its own:
// MakeModuleName derives the siblings' paths from it. Neither the host's
// records nor the working directory nor the loader's search path have a say.
struct OwnRecord {
    char path[ZYT_DLLNAME_MAX] = "";
    ExportEntry row{"szDLLName", 0, path};
    FilterModule record{nullptr, 1, &row};
    bool known() {
        const char *own = own_module_file();
        return own != nullptr && copy_field(path, sizeof path, own);
    }
};

// Loads the sibling beside this module and passes the call on. Returns
// the sibling's result, or one of the module's own failure codes with
// *own set.
int32_t call_sibling(const char *base, const char *string1, const char *string2, const char *source,
                     const char *file, InterpretStructure *interp, bool *own) {
    *own = true;
    OwnRecord self;
    char path[ZYT_PATH_MAX];
    if (!self.known() || MakeModuleName(&self.record, path, kSiblingKey, base) == 0) return kImportNoSibling;
    if (zytExist(path) == 0) return kImportNoSibling;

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
    own_module_file(); // before any callback of the host's runs
    const MemHandle handle = interp != nullptr ? interp->hSetup : 0;
    InputStream input;
    if (handle != 0) {
        if (const FilterSetup *setup = lock_setup_area(handle)) {
            const StatusRecord *status = interp->lpStatus;
            open_input(input, setup->Options.lpfnInputProc, reinterpret_cast<void *>(interp->lInputUser),
                       status != nullptr ? status->hInput : 0, source, file);
        }
        GlobalUnlock(handle);
    }

    int32_t result = kImportNoInput;
    if (input.stream != 0) {
        ZytDetection detection;
        const bool illustrator = zyt_detect(input.stream, &detection) != 0;
        close_input(input);
        result = detection.error;
        if (result == 0) {
            bool own = true;
            result = call_sibling(illustrator ? kIllustratorSibling : kPostScriptSibling, string1, string2,
                                  source, file, interp, &own);
            if (!own) return result;
        }
    }

    if (result != 0 && handle != 0) {
        if (FilterSetup *setup = lock_setup_area(handle)) {
            SetInterpretStructure(setup, interp);
            ZYT_GEN_ERROR(setup, result);
        }
        GlobalUnlock(handle);
    }
    return result;
}

}  // extern "C"
