// Functions behind the export table rows; reached only through the table.
#ifndef ZYT_FILTER_ENTRY_POINTS_H
#define ZYT_FILTER_ENTRY_POINTS_H

#include "zyt/abi.h"

extern "C" {
// These C-linkage functions reach callers as plain addresses in the export table. The casts there
// drop the parameter types, so the compiler cannot notice when a signature changed here no longer
// matches the pointer type a caller casts back to.
int32_t ImportFile(const char *string1, const char *string2, const char *source, const char *file,
                   InterpretStructure *interp);
MemHandle xCreateSetup(FilterModule *module, const char *profile, const char *mode, intptr_t value);
// Returns 0, or -7 when the handle cannot be locked.
int32_t xDestroySetup(MemHandle setup);
int32_t xEditSetup(intptr_t value1, intptr_t value2, intptr_t value3);
int32_t xEscapeSetup(MemHandle setup, int32_t code, int32_t size, void *pointer, intptr_t value,
                     int32_t writeBack);
uint32_t xZYTGetFilterVersion(void);
int32_t GetFileInfo(const char *name, FileInfoRecord *info, intptr_t data, ZytIOProc callback);
}

#endif
