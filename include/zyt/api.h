/** @file
 * Conventions shared by every public header of the toolkit.
 *
 * - Everything is plain C with C linkage; no C++ exception ever crosses a
 *   function declared here.
 * - Functions that can fail return a signed 32-bit result: a count, position
 *   or handle on success, 0 for "nothing found" or end of data, -1 for failure,
 *   unless the declaration says otherwise.
 * - A MemHandle is the address of an emulated global memory block header
 *   (see zyt/memory.h); 0 means no block. Whoever allocates a block frees it.
 * - Strings are 8-bit and NUL-terminated. Paths and section names live in
 *   fixed fields of ZYT_PATH_MAX (144) bytes unless stated otherwise.
 * - Ownership: what a call hands back belongs to the caller unless the
 *   declaration says it stays the toolkit's; each header names the call
 *   that releases it.
 * - errno: only the calls whose comment says so set it (the resource file
 *   calls of zyt/resource.h, WritePrivateProfileString); elsewhere its
 *   value after a call means nothing.
 * - Threads: the import module is called by one host thread at a time. In
 *   the toolkit, calls that keep no state (memory, strings, the loader's
 *   lookups, profile reads through their cache, profile writes, resource
 *   calls on different files) may run on several threads at once; a stream,
 *   a storage and everything reached through one handle belongs to one
 *   thread at a time. Each header says where it differs.
 * - Output: two messages go to standard output, nothing else is printed by
 *   the toolkit unless a declaration says so: GlobalAlloc's "GlobalAlloc
 *   function failed due to insufficient memory: needs N bytes memory!!" and
 *   the loader's "(ZYT) Shared Lib Error occurred while loading [path]:
 *   reason". Hosts that use standard output for data should know.
 */
#ifndef ZYT_API_H
#define ZYT_API_H

#include <stddef.h>
#include <stdint.h>

/** @def ZYT_API
 * Marks a declaration as part of the exported interface: default
 * visibility, and a name the modules' version script exports. */
#if defined(__GNUC__)
#define ZYT_API __attribute__((visibility("default")))
#else
#define ZYT_API
#endif

/** @def ZYT_EXTERN_C_BEGIN
 * Opens C linkage for the declarations that follow when compiled as C++.
 * @def ZYT_EXTERN_C_END
 * Closes what ZYT_EXTERN_C_BEGIN opened. */
#ifdef __cplusplus
#define ZYT_EXTERN_C_BEGIN extern "C" {
#define ZYT_EXTERN_C_END }
#else
#define ZYT_EXTERN_C_BEGIN
#define ZYT_EXTERN_C_END
#endif

/** @def ZYT_STATIC_ASSERT
 * A compile-time check at file scope, spelled for the dialect: C++'s
 * static_assert, C11's _Static_assert, and before C11 the same keyword
 * marked as the extension gcc and clang take it for, so -pedantic stays
 * quiet. @p cond must be a constant expression; @p msg a string literal. */
#if defined(__cplusplus)
#define ZYT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZYT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define ZYT_STATIC_ASSERT(cond, msg) __extension__ _Static_assert(cond, msg)
#endif

/** Handle of an emulated global memory block: the address of its header
 * (zyt/memory.h); 0 means no block. Stream and storage handles are
 * MemHandles too. */
typedef uintptr_t MemHandle;

/** Size of the fixed path, section and string fields (143 characters and
 * the terminator). */
#define ZYT_PATH_MAX 144
/** Size of every module's "szDLLName" buffer (the load path: at most 259
 * characters and the terminator). */
#define ZYT_DLLNAME_MAX 260

#endif /* ZYT_API_H */
