// Reference sibling import module. Built twice: imvt_ (Illustrator files)
// and imvti (all other PostScript), told apart by ZYT_SIBLING_MARK.
#include <cstring>

#include "sibling_protocol.h"
#include "zyt/filter.h"
#include "zyt/memory.h"

#ifndef ZYT_SIBLING_MARK
#error "ZYT_SIBLING_MARK must be defined"
#endif

namespace {

char sibling_dll_name[ZYT_DLLNAME_MAX] = "";

void report_arguments(const StatusRecord *status, const char *string1, const char *string2,
                      const char *source, const char *file, InterpretStructure *interp) {
    if (status == nullptr || status->lpfnStatus == nullptr) return;
    intptr_t args[ZYT_STATUS_ARGS] = {
        reinterpret_cast<intptr_t>(string1), reinterpret_cast<intptr_t>(string2),
        reinterpret_cast<intptr_t>(source),  reinterpret_cast<intptr_t>(file),
        reinterpret_cast<intptr_t>(interp),  ZYT_SIBLING_MARK,
    };
    status->lpfnStatus(status->lUser, 1, kSiblingArgsReport, 0, 0, 0, args);
}

int32_t sibling_import(const char *string1, const char *string2, const char *source, const char *file,
                       InterpretStructure *interp) {
    if (interp == nullptr) return -1;
    report_arguments(interp->lpStatus, string1, string2, source, file, interp);
    auto *setup = static_cast<FilterSetup *>(GlobalLock(interp->hSetup));
    const int32_t chosen = setup != nullptr ? *sibling_result_word(setup) : 0;
    GlobalUnlock(interp->hSetup);
    return chosen;
}

uint32_t sibling_version(void) { return 0x07000007u; }

ExportEntry sibling_exports[] = {
    {"ImportFile", 1001, reinterpret_cast<void *>(&sibling_import)},
    {"ZYTGetFilterVersion", 1006, reinterpret_cast<void *>(&sibling_version)},
    {"szDLLName", 1008, static_cast<void *>(sibling_dll_name)},
};

}  // namespace

extern "C" ZYT_API void fltLoadPointers(FilterModule *module) {
    module->count = static_cast<int16_t>(sizeof(sibling_exports) / sizeof(sibling_exports[0]));
    module->table = sibling_exports;
}
