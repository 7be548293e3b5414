/** @file
 * Loading filter modules and finding module files.
 *
 * A module handle is the address of a FilterModule record that
 * UnxLoadSharedLib allocates; 0 means none. Each load opens the library anew
 * and gets its own record, so every handle must be freed with
 * UnxFreeSharedLib (or zytUnloadFilter). Addresses from UnxGetProcAddr are
 * valid only while their handle is.
 *
 * Failed opens print "(ZYT) Shared Lib Error occurred while loading [path]:
 * reason" on standard output; nothing else is printed.
 */
#ifndef ZYT_LOADER_H
#define ZYT_LOADER_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

ZYT_API FilterModule *UnxLoadSharedLib(const char *path);
ZYT_API void UnxFreeSharedLib(FilterModule *module);
/* Address of the first export row named exactly name, or null. */
ZYT_API void *UnxGetProcAddr(FilterModule *module, const char *name);
/* UnxLoadSharedLib for a non-null path; 0 for null or a failed load. */
ZYT_API FilterModule *zytLoadFilter(const char *path);

/*
 * Path of a sibling module, built from the calling module's own load path
 * (its "szDLLName" row): the directory, then the first two characters of
 * the file name unless it starts with key's first letter (lower case), then
 * base, then the file name from position 7 (or 5) on. out must hold
 * ZYT_PATH_MAX bytes. Returns 1; 0 when the module has no path or the
 * result does not fit, leaving out empty.
 */
ZYT_API int32_t MakeModuleName(FilterModule *module, char *out, const char *key, const char *base);

/*
 * Finds a file by name, then along the search list. Returns 1 with the
 * openable name in buffer (a relative name found as it stands gets "./" in
 * front when that fits), 0 when not found or the found path does not fit
 * size bytes (buffer unchanged).
 */
ZYT_API int32_t FindFilter(char *buffer, uint16_t size);

/*
 * Search list: LD_LIBRARY_PATH's directories (or "/usr/lib"), PATH's (or
 * "/bin"), then ".", empty pieces skipped. TokenizePath returns the first
 * element of a new list (null when memory is short); NextPathToken returns
 * the element after the given one, an empty string after the last. Free the
 * list with FreePathMem.
 */
ZYT_API char *TokenizePath(void);
ZYT_API char *NextPathToken(char *element);
ZYT_API void FreePathMem(char *list);

ZYT_EXTERN_C_END

#endif /* ZYT_LOADER_H */
