/** @file
 * Level-1 calls: driving other filter modules through their export rows.
 *
 * Every call takes module handles from zytLoadFilter or zytLoadGDSFLibrary
 * (zyt/loader.h), refuses null arguments before any lookup with the result
 * stated below, looks its row up by name and calls it. A row that a module
 * lacks is never called. A handle of 0 that a call does not refuse counts
 * as a module without rows. The calls keep no state.
 *
 * Output entry: the export module's "RASTER_dd_entry" or "dd_entry" row is
 * not called; its address goes into lpOutputEntry of the StatusRecord that
 * the InterpretStructure points to, where the import module finds it.
 *
 * Where "ImportFile" receives "" below, each is its own writable empty
 * string.
 *
 * Threads: the calls keep no state; they are as safe as the rows they call
 * (the import module's rows: one thread at a time).
 */
#ifndef ZYT_LEVEL1_H
#define ZYT_LEVEL1_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** Row "ExportRaster" of an export module (called by zytExportRaster).
 * @param value1 Caller value. @param value2 Caller value. @param value3 Caller value.
 * @return The row's result (not passed on). */
typedef int32_t (*ExportRasterProc)(intptr_t value1, intptr_t value2, intptr_t value3);
/** Row "ExportCellData" of an export module (called by zytExportCelldata).
 * @param value1 Caller value. @param value2 Caller value. @param value3 Caller value.
 * @param value4 Caller value.
 * @return The row's result. */
typedef int32_t (*ExportCellDataProc)(intptr_t value1, intptr_t value2, intptr_t value3, intptr_t value4);

/** Bytes of the block zytInitCGI makes. */
#define ZYT_CGI_BLOCK_SIZE 1388

/* ---- Loading ------------------------------------------------------------ */

/** Unloads the module: 0, or -1 for handle 0.
 * @param module A handle from zytLoadFilter; invalid afterwards.
 * @return 0 or -1. */
ZYT_API int32_t zytUnloadFilter(FilterModule *module);
/** Loads "isbrq2.flt" from the directory of path (up to its last '/'; a
 * bare name gives the bare library name). 0 for a null path, a failed load
 * or a result longer than a module path (ZYT_DLLNAME_MAX).
 * @param path Path of any module in the library's directory.
 * @return A module handle (free it with zytUnloadGDSFLibrary), or 0. */
ZYT_API FilterModule *zytLoadGDSFLibrary(const char *path);
/** Unloads a library from zytLoadGDSFLibrary.
 * @param module Its handle (invalid afterwards), or 0 (nothing happens). */
ZYT_API void zytUnloadGDSFLibrary(FilterModule *module);
/** 1 when path names a regular file that opens for reading, else 0; never
 * blocks (a FIFO or a directory of that name gives 0).
 * @param path A path, or null (0).
 * @return 1 or 0. */
ZYT_API int32_t zytExist(const char *path);

/* ---- Rows of a module --------------------------------------------------- */

/** "CreateSetup" (module, profile, mode, value): its setup, 0 when module is
 * 0 or has no such row.
 * @param module The module. @param profile Passed on. @param mode Passed on.
 * @param value Passed on.
 * @return The setup (the caller owns it: destroy it with zytDestroySetup
 *         before unloading the module), or 0. */
ZYT_API MemHandle zytCreateSetup(FilterModule *module, const char *profile, const char *mode, intptr_t value);
/** "DestroySetup" (setup): its result; -1 when module or setup is 0 or the
 * row is absent (the setup then still exists).
 * @param module The module that made the setup. @param setup The setup.
 * @return As above. */
ZYT_API int32_t zytDestroySetup(FilterModule *module, MemHandle setup);
/** "EscapeSetup" (setup, code, larger of size1 and size2, pointer, value,
 * writeBack). 0 after the call (the escape's own result is not passed on);
 * -1 when module or setup is 0 or the row is absent.
 * @param module The module. @param setup The setup. @param code Escape code.
 * @param size1 A size. @param pointer Passed on. @param size2 A size.
 * @param value Passed on. @param writeBack Passed on.
 * @return 0 or -1. */
ZYT_API int32_t zytEscapeSetup(FilterModule *module, MemHandle setup, int32_t code, int32_t size1, void *pointer,
                               int32_t size2, intptr_t value, int32_t writeBack);
/** 1 with "ZYTGetFilterVersion" () stored at version; 0 when module or
 * version is 0 or the row is absent.
 * @param module The module. @param version Receives the version.
 * @return 1 or 0. */
ZYT_API int32_t zytGetFilterVersion(FilterModule *module, uint32_t *version);
/** 1 after "GetFileInfo" (name, info, data, callback); 0 when module is 0 or
 * the row is absent.
 * @param module The module. @param name Passed on. @param info Passed on.
 * @param data Passed on. @param callback Passed on.
 * @return 1 or 0; the row's own result is not passed on. */
ZYT_API int32_t zytGetFileInfo(FilterModule *module, const char *name, FileInfoRecord *info, intptr_t data,
                               ZytIOProc callback);
/** "ImportFile" ("", "", "", file, interp): its result; -1 when an argument
 * is 0 or the row is absent.
 * @param module The import module. @param file Input file name.
 * @param interp The host's import record.
 * @return As above. */
ZYT_API int32_t zytImportFile(FilterModule *module, const char *file, InterpretStructure *interp);
/** Places the export module's "dd_entry" (0 when absent) into the
 * StatusRecord when there is one. 0, or -1 when an argument is 0.
 * @param exporter The export module. @param interp The host's import record.
 * @return 0 or -1. */
ZYT_API int32_t zytExportFile(FilterModule *exporter, InterpretStructure *interp);
/** "ExportRaster" (value2, value1, value3): the first two swap places.
 * 0, also when the row is absent; -1 when any argument is 0.
 * @param module The module. @param value1 Passed second.
 * @param value2 Passed first. @param value3 Passed third.
 * @return 0 or -1. */
ZYT_API int32_t zytExportRaster(FilterModule *module, intptr_t value1, intptr_t value2, intptr_t value3);
/** "ExportCellData" (value1 .. value4): its result; 0 when module is 0 or
 * the row is absent.
 * @param module The module. @param value1 Passed on. @param value2 Passed on.
 * @param value3 Passed on. @param value4 Passed on.
 * @return As above. */
ZYT_API int32_t zytExportCelldata(FilterModule *module, intptr_t value1, intptr_t value2, intptr_t value3,
                                  intptr_t value4);

/* ---- Coupling an import module to an export module ---------------------
 * Both put the export module's output entry into the StatusRecord and
 * return "ImportFile" ("", "", source, file, interp) of the import module:
 * the source name goes third, the file name fourth.
 *
 * zytTranslateFile uses "dd_entry". -1 when a handle or name is 0, and -1
 * without a call when a row, the record or its StatusRecord is missing.
 * zytTranslateRaster prefers "RASTER_dd_entry" to "dd_entry". 11 without a
 * call when "ImportFile" or both entries are absent, the record or its
 * StatusRecord is missing, or the file name is 0; a null source is passed
 * as "".
 */
/** Puts the export module's "dd_entry" into the StatusRecord and returns
 * "ImportFile" ("", "", source, file, interp) of the import module. -1 when
 * a handle or name is 0, and -1 without a call when a row, the record or
 * its StatusRecord is missing.
 * @param importer The import module. @param exporter The export module.
 * @param file Input file name. @param source Source name.
 * @param interp The host's import record.
 * @return "ImportFile"'s result, or -1. */
ZYT_API int32_t zytTranslateFile(FilterModule *importer, FilterModule *exporter, const char *file,
                                 const char *source, InterpretStructure *interp);
/** Puts the export module's "RASTER_dd_entry" (else its "dd_entry") into
 * the StatusRecord and returns "ImportFile" ("", "", source, file, interp)
 * of the import module. 11 without a call when "ImportFile" or both entries
 * are absent, the record or its StatusRecord is missing, or file is 0.
 * @param importer The import module. @param exporter The export module.
 * @param file Input file name. @param source Source name, or null.
 * @param interp The host's import record.
 * @return "ImportFile"'s result, or 11. */
ZYT_API int32_t zytTranslateRaster(FilterModule *importer, FilterModule *exporter, const char *file,
                                   const char *source, InterpretStructure *interp);

/* ---- Kept for the interface's completeness ----------------------------- */

/** A zero-filled ZYT_CGI_BLOCK_SIZE-byte heap block whose first 32-bit word
 * holds value; 0 when memory is short. zytTermCGI does not release it: the
 * caller frees it with if_free (zyt/memory.h).
 * @param value Stored in the first word.
 * @return The block, or null. */
ZYT_API void *zytInitCGI(int32_t value);
/** Does nothing (the block is not released).
 * @param block A block from zytInitCGI. */
ZYT_API void zytTermCGI(void *block);
/** Returns value2.
 * @param value Ignored. @param value2 Returned.
 * @return value2. */
ZYT_API intptr_t zytInitFunction(intptr_t value, intptr_t value2);
/** Does nothing. @param value Ignored. */
ZYT_API void zytTermFunction(intptr_t value);
/** Returns 0. @param value Ignored. @return 0. */
ZYT_API int32_t zytSetIPCType(int32_t value);
/** Does nothing. @param value Ignored. */
ZYT_API void zytSetFilterSpawn(int32_t value);

ZYT_EXTERN_C_END

#endif /* ZYT_LEVEL1_H */
