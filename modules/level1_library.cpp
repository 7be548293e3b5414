// The family's level-1 interface library, isbrq2.flt: the level-1 calls of
// its own toolkit copy offered as export rows under their own names.
#include "zyt/level1.h"
#include "zyt/loader.h"

namespace {

// Offers toolkit functions to a loader as a static table of name, ordinal and address, which
// fltLoadPointers stores in the module record.
char library_dll_name[ZYT_DLLNAME_MAX] = "";

uint32_t library_version(void) { return 0x07000007u; }

// The row's name is the function's own spelling, so renaming a function also changes the name a
// caller must look up.
#define ROW(fn, ordinal) {#fn, ordinal, reinterpret_cast<void *>(&fn)}

// The last two rows are written out because their names differ from the symbols behind them;
// "szDLLName" is a buffer, not a function.
ExportEntry library_exports[] = {
    ROW(zytLoadFilter, 1),       ROW(zytUnloadFilter, 2),    ROW(zytExist, 3),
    ROW(zytCreateSetup, 4),      ROW(zytDestroySetup, 5),    ROW(zytEscapeSetup, 6),
    ROW(zytGetFilterVersion, 7), ROW(zytGetFileInfo, 8),     ROW(zytImportFile, 9),
    ROW(zytExportFile, 10),      ROW(zytExportRaster, 11),   ROW(zytExportCelldata, 12),
    ROW(zytTranslateFile, 13),   ROW(zytTranslateRaster, 14), ROW(zytInitCGI, 15),
    ROW(zytTermCGI, 16),         ROW(zytInitFunction, 17),   ROW(zytTermFunction, 18),
    ROW(zytSetIPCType, 19),      ROW(zytSetFilterSpawn, 20),
    {"ZYTGetFilterVersion", 1006, reinterpret_cast<void *>(&library_version)},
    {"szDLLName", 1008, static_cast<void *>(library_dll_name)},
};

}  // namespace

extern "C" ZYT_API void fltLoadPointers(FilterModule *module) {
    module->count = static_cast<int16_t>(sizeof(library_exports) / sizeof(library_exports[0]));
    module->table = library_exports;
}
