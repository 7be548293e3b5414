/* A sibling import module in plain C with no toolkit: built twice, as
 * imvt_2.flt (C_SIBLING_MARK 't') and imvti2.flt ('i'). Its "ImportFile"
 * opens the input again as a sibling must (the host's callback, the host's
 * memory block or the named file), keeps its first bytes and the five
 * arguments in "LastCall" and returns the answer the host put there. */
#include <stdio.h>

#include "c_sibling.h"

#ifndef C_SIBLING_MARK
#error "C_SIBLING_MARK must be defined"
#endif

static char dll_name[ZYT_DLLNAME_MAX];
static CSiblingCall last_call = {0, 0, C_SIBLING_MARK, NULL, NULL, NULL, NULL, NULL, 0, {0}};

static void read_head(const char *source, const char *file, const InterpretStructure *interp,
                      const FilterSetup *setup) {
    char *head = last_call.head;
    const size_t want = sizeof last_call.head - 1;
    memset(head, 0, sizeof last_call.head);
    const StatusRecord *status = interp->lpStatus;
    if (setup != NULL && setup->Options.lpfnInputProc != NULL) {
        const ZytIOProc proc = setup->Options.lpfnInputProc;
        const intptr_t handle = proc((void *)interp->lInputUser, ZYTIO_OPEN, (void *)file, 0);
        if (handle == 0) return;
        proc((void *)handle, ZYTIO_READ, head, (int32_t)want);
        proc((void *)handle, ZYTIO_CLOSE, NULL, 0);
    } else if (status != NULL && status->hInput != 0 && source != NULL && source[0] == '\0') {
        const uint32_t size = c_block_size(status->hInput);
        memcpy(head, c_block_data(status->hInput), size < want ? size : want);
    } else if (file != NULL) {
        FILE *f = fopen(file, "rb");
        if (f == NULL) return;
        if (fread(head, 1, want, f) == 0) head[0] = '\0';
        fclose(f);
    }
}

static int32_t import_file(const char *string1, const char *string2, const char *source, const char *file,
                           InterpretStructure *interp) {
    ++last_call.calls;
    last_call.string1 = string1;
    last_call.string2 = string2;
    last_call.source = source;
    last_call.file = file;
    last_call.interp = interp;
    last_call.setupMagic = 0;
    if (interp == NULL) return last_call.answer;
    const FilterSetup *setup = (const FilterSetup *)c_block_data(interp->hSetup);
    if (setup != NULL) last_call.setupMagic = setup->dwMagic;
    read_head(source, file, interp, setup);
    return last_call.answer;
}

static ExportEntry exports[] = {
    {"ImportFile", 1001, (void *)import_file},
    {"szDLLName", 1008, dll_name},
    {"LastCall", 1100, &last_call},
};

ZYT_API void fltLoadPointers(FilterModule *module) {
    module->count = (int16_t)(sizeof exports / sizeof exports[0]);
    module->table = exports;
}
