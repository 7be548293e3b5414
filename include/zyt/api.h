/*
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
 */
#ifndef ZYT_API_H
#define ZYT_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZYT_API __attribute__((visibility("default")))
#else
#define ZYT_API
#endif

#ifdef __cplusplus
#define ZYT_EXTERN_C_BEGIN extern "C" {
#define ZYT_EXTERN_C_END }
#else
#define ZYT_EXTERN_C_BEGIN
#define ZYT_EXTERN_C_END
#endif

#if defined(__cplusplus)
#define ZYT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZYT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Handle of an emulated global memory block: the address of its header. */
typedef uintptr_t MemHandle;

/* Size of the fixed path, section and string fields. */
#define ZYT_PATH_MAX 144
/* Size of every module's "szDLLName" buffer (the load path). */
#define ZYT_DLLNAME_MAX 260

#endif /* ZYT_API_H */
