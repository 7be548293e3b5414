// Entry points whose work lands with the import and setup code; until then
// they refuse cleanly.
#include "entry_points.h"
#include "zyt/memory.h"

extern "C" {

int32_t ImportFile(const char *, const char *, const char *, const char *, InterpretStructure *) { return 10; }

MemHandle xCreateSetup(FilterModule *, const char *, const char *, intptr_t) { return 0; }

int32_t xDestroySetup(MemHandle setup) {
    if (GlobalLock(setup) == nullptr) return -7;
    GlobalFree(setup);
    return 0;
}

int32_t xEditSetup(intptr_t, intptr_t, intptr_t) { return 0; }

int32_t xEscapeSetup(MemHandle, int32_t, int32_t, void *, intptr_t, int32_t) { return 0; }

int32_t GetFileInfo(const char *, FileInfoRecord *, intptr_t, ZytIOProc) { return 0; }

}  // extern "C"
