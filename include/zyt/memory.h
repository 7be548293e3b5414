/*
 * Emulated global memory. Every block that crosses a call or a module lives
 * in a block from GlobalAlloc, reached through a MemHandle: the address of a
 * header that precedes the block's zero-filled, 8-aligned data. Blocks never
 * move and locking never counts, so a data address stays valid until the
 * block is freed or resized (GlobalReAlloc makes a new block).
 *
 * The header is shared by every module of the family: a host and its
 * modules lock each other's blocks.
 *                                 32-bit  64-bit
 *   dwSize   (uint32)               0       0    bytes requested
 *   dwFlags  (uint32)               4       4    stored, never interpreted
 *   dwReserved (uint32)             8       8    always 0
 *   lpData   (pointer)             12      16    first usable byte
 *   bOffset  (uint8)               16      24    lpData - header
 *   unused[3]                      17      25    last byte doubles as the
 *                                                back-offset byte of a wrapped
 *                                                block
 * Allocation length: (size + 34) & ~7 on 32-bit, (size + 42) & ~7 on 64-bit.
 * The byte just before lpData holds bOffset once the block has been locked,
 * which is how GlobalHandle maps a data address back to its handle.
 */
#ifndef ZYT_MEMORY_H
#define ZYT_MEMORY_H

#include "zyt/api.h"

ZYT_EXTERN_C_BEGIN

typedef struct ZytMemHeader {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwReserved;
    void *lpData;
    uint8_t bOffset;
    uint8_t unused[3];
} ZytMemHeader;

/* Bytes of the header that are in use (the struct may be padded past them). */
#define ZYT_MEM_HEADER_USED (sizeof(void *) == 4 ? 20 : 28)

/* The flags value the family passes everywhere. */
#define ZYT_GMEM_FLAGS 0x42

ZYT_API MemHandle GlobalAlloc(uint32_t flags, uint32_t size);
ZYT_API void *GlobalLock(MemHandle handle);
ZYT_API int32_t GlobalUnlock(MemHandle handle);
ZYT_API int32_t GlobalFree(MemHandle handle);
/* New block with the old bytes; 0 on failure with the old block intact. */
ZYT_API MemHandle GlobalReAlloc(MemHandle handle, uint32_t size, uint32_t flags);
ZYT_API uint32_t GlobalSize(MemHandle handle);
/* Only for addresses that GlobalLock returned for an allocated block. */
ZYT_API MemHandle GlobalHandle(const void *data);
/* Wraps caller memory; GlobalFree releases only the header. */
ZYT_API MemHandle GlobalPointerToHandle(void *data, uint32_t size);
ZYT_API uint32_t GlobalCompact(uint32_t bytes);

ZYT_API void *zytPtrGlobalAlloc(uint32_t size);
ZYT_API int32_t zytPtrGlobalFree(void *data);
ZYT_API void *zytPtrGlobalReAlloc(void *data, uint32_t size, uint32_t flags);
ZYT_API MemHandle zytPtrGlobalHandle(const void *data);

/* Zero-filled process-heap block of at least one byte; free with if_free. */
ZYT_API void *memalloc(uint32_t size);
/* Frees *pointer when it is not null and sets it to null; returns 0. */
ZYT_API int32_t if_free(void **pointer);

ZYT_EXTERN_C_END

ZYT_STATIC_ASSERT(offsetof(ZytMemHeader, lpData) == (sizeof(void *) == 4 ? 12 : 16),
                  "memory header data address");
ZYT_STATIC_ASSERT(offsetof(ZytMemHeader, bOffset) == (sizeof(void *) == 4 ? 16 : 24),
                  "memory header data offset");

#endif /* ZYT_MEMORY_H */
