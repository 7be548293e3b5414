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
 * reason" on standard output (flushed at once); nothing else is printed.
 * A host that writes data to standard output should know.
 *
 * Threads: the lookups (UnxGetProcAddr, MakeModuleName, FindFilter, the
 * search list) keep no state and may run on several threads; they read the
 * environment, which no thread may change meanwhile. A load writes the
 * module's "szDLLName" buffer, so load and free one module file from one
 * thread at a time; a handle is freed once, after every call into its
 * module has returned.
 */
#ifndef ZYT_LOADER_H
#define ZYT_LOADER_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** Loads a filter module: dlopen (lazy binding), then the module's
 * fltLoadPointers fills the record, then the path is copied into the
 * buffer of its "szDLLName" row when it has one. A module without
 * fltLoadPointers loads with no rows.
 * @param path Path of the module file (dlopen's own search applies to a
 *             name without '/'); null gives 0.
 * @return A new module handle, owned by the caller until UnxFreeSharedLib;
 *         0 when memory is short, when dlopen failed (then the message
 *         above is printed on standard output), or when the module has a
 *         "szDLLName" row and the path has ZYT_DLLNAME_MAX characters or
 *         more (refused rather than cut: the module finds its siblings by
 *         it; the module is unloaded again). */
ZYT_API FilterModule *UnxLoadSharedLib(const char *path);
/** Unloads a module (dlclose) and frees its record. Every address taken
 * from its rows, and every setup it made, is dead afterwards.
 * @param module A handle from UnxLoadSharedLib or zytLoadFilter (invalid
 *               afterwards), or 0 (nothing happens). */
ZYT_API void UnxFreeSharedLib(FilterModule *module);
/** Address of the first export row named exactly name, or null.
 * @param module A module handle, or 0 (null).
 * @param name   Row name, compared byte by byte and case-sensitively; null
 *               gives null. "fltLoadPointers" is not a row.
 * @return The row's address, valid while the handle is; null when absent. */
ZYT_API void *UnxGetProcAddr(FilterModule *module, const char *name);
/** UnxLoadSharedLib for a non-null path; 0 for null or a failed load.
 * @param path Path of the module file, or null.
 * @return A module handle as UnxLoadSharedLib gives it (free it with
 *         zytUnloadFilter or UnxFreeSharedLib), or 0. */
ZYT_API FilterModule *zytLoadFilter(const char *path);

/**
 * Path of a sibling module, built from the calling module's own load path
 * (its "szDLLName" row): the directory, then the first two characters of
 * the file name unless it starts with key's first letter (lower case), then
 * base, then the file name from position 7 (or 5) on. out must hold
 * ZYT_PATH_MAX bytes. Returns 1; 0 when the module has no path or the
 * result does not fit, leaving out empty.
 * @param module The calling module's handle.
 * @param out    Receives the path (ZYT_PATH_MAX bytes).
 * @param key    Five-character module key, such as "VEZIV".
 * @param base   Base name of the sibling, such as "imvt_".
 * @return 1, or 0 as above.
 */
ZYT_API int32_t MakeModuleName(FilterModule *module, char *out, const char *key, const char *base);

/**
 * Finds a file by name, then along the search list. Returns 1 with the
 * openable name in buffer (a relative name found as it stands gets "./" in
 * front when that fits), 0 when not found or the found path does not fit
 * size bytes (buffer unchanged).
 * @param buffer The name in, the openable name out.
 * @param size   Bytes of buffer.
 * @return 1 or 0 as above.
 */
ZYT_API int32_t FindFilter(char *buffer, uint16_t size);

/**
 * Search list: LD_LIBRARY_PATH's directories (or "/usr/lib"), PATH's (or
 * "/bin"), then ".", empty pieces skipped. TokenizePath returns the first
 * element of a new list (null when memory is short); NextPathToken returns
 * the element after the given one, an empty string after the last. Free the
 * list with FreePathMem.
 * @return The list's first element, owned by the caller, or null.
 */
ZYT_API char *TokenizePath(void);
/** The element after the given one.
 * @param element An element of a list from TokenizePath.
 * @return The next element; an empty string after the last. */
ZYT_API char *NextPathToken(char *element);
/** Releases a list.
 * @param list What TokenizePath returned (null does nothing). */
ZYT_API void FreePathMem(char *list);

ZYT_EXTERN_C_END

#endif /* ZYT_LOADER_H */
