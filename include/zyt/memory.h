/** @file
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
 *
 * Threads: the calls keep no state of their own and are as thread-safe as
 * the process heap; two threads must not lock, resize or free one block at
 * once. Nothing is printed but GlobalAlloc's message when memory is short.
 */
#ifndef ZYT_MEMORY_H
#define ZYT_MEMORY_H

#include "zyt/api.h"

ZYT_EXTERN_C_BEGIN

/** The header that precedes every block's data (layout in the file
 * comment). Read it only to exchange blocks with a module built without
 * the toolkit; the calls below are the way to use it. */
typedef struct ZytMemHeader {
    uint32_t dwSize;     ///< Bytes requested from GlobalAlloc (not the rounded allocation).
    uint32_t dwFlags;    ///< Flags as passed to GlobalAlloc; stored, never interpreted.
    uint32_t dwReserved; ///< Always 0.
    void *lpData;        ///< First usable byte, 8-aligned.
    uint8_t bOffset;     ///< lpData minus the header's address.
    uint8_t unused[3];   ///< Unused; the last byte is a wrapped block's back-offset byte.
} ZytMemHeader;

/** Bytes of the header that are in use (the struct may be padded past them). */
#define ZYT_MEM_HEADER_USED (sizeof(void *) == 4 ? 20 : 28)

/** The flags value the family passes everywhere (blocks are zero-filled
 * and fixed whatever the flags say). */
#define ZYT_GMEM_FLAGS 0x42

/** Allocates a zero-filled block.
 * @param flags Stored in the header, never interpreted (pass ZYT_GMEM_FLAGS).
 * @param size  Bytes wanted; 0 is allowed.
 * @return The new block's handle, owned by the caller until GlobalFree; 0
 *         when memory is short (or the padded size does not fit 32 bits),
 *         after printing "GlobalAlloc function failed due to insufficient
 *         memory: needs N bytes memory!!" with the allocation length on
 *         standard output. */
ZYT_API MemHandle GlobalAlloc(uint32_t flags, uint32_t size);
/** The block's data address, valid until the block is freed or resized;
 * locks do not count. Writes the back-offset byte, so two threads must not
 * lock one block at once.
 * @param handle A block, or 0.
 * @return The data address; null for handle 0. */
ZYT_API void *GlobalLock(MemHandle handle);
/** Does nothing; kept so that Windows-style code pairs its locks.
 * @param handle A block, or 0.
 * @return 0. */
ZYT_API int32_t GlobalUnlock(MemHandle handle);
/** Releases a block (a wrapped block: its header only); the handle and
 * every data address from it are invalid afterwards.
 * @param handle A block, or 0 (nothing happens).
 * @return 0. */
ZYT_API int32_t GlobalFree(MemHandle handle);
/** New block with the old bytes; 0 on failure with the old block intact.
 * @param handle The block to resize; released when the call succeeds.
 * @param size   New size in bytes; bytes past the old size read as zero.
 * @param flags  Stored in the new header.
 * @return The new block's handle (a different block, with a new data
 *         address), or 0: the caller still owns the old block. */
ZYT_API MemHandle GlobalReAlloc(MemHandle handle, uint32_t size, uint32_t flags);
/** @param handle A block, or 0.
 * @return The size recorded in the header (bytes requested); 0 for handle 0. */
ZYT_API uint32_t GlobalSize(MemHandle handle);
/** Maps a data address back to its block. Only for addresses that
 * GlobalLock returned for an allocated block (not a wrapped one).
 * @param data A data address, or null.
 * @return The block's handle; 0 for null. */
ZYT_API MemHandle GlobalHandle(const void *data);
/** Wraps caller memory; GlobalFree releases only the header.
 * @param data Caller memory; stays the caller's and must outlive the handle.
 * @param size Recorded as the block's size.
 * @return A handle whose lock yields @p data, or 0 when memory is short.
 *         GlobalHandle cannot map @p data back to it. */
ZYT_API MemHandle GlobalPointerToHandle(void *data, uint32_t size);
/** Kept for the interface.
 * @param bytes Requested byte count.
 * @return @p bytes, or 65536 when it is 0. */
ZYT_API uint32_t GlobalCompact(uint32_t bytes);

/** A new locked block of ZYT_GMEM_FLAGS.
 * @param size Bytes wanted.
 * @return Its data address (free it with zytPtrGlobalFree), or null for
 *         size 0 or when memory is short (GlobalAlloc's message printed). */
ZYT_API void *zytPtrGlobalAlloc(uint32_t size);
/** Frees the block that holds a data address.
 * @param data An address from zytPtrGlobalAlloc or GlobalLock, or null.
 * @return 0. */
ZYT_API int32_t zytPtrGlobalFree(void *data);
/** Resizes the block that holds a data address.
 * @param data  Its data address; null allocates as zytPtrGlobalAlloc.
 * @param size  New size; 0 frees the block and gives null.
 * @param flags Stored in the new header.
 * @return The new data address, or null on failure (@p data stays valid). */
ZYT_API void *zytPtrGlobalReAlloc(void *data, uint32_t size, uint32_t flags);
/** Same as GlobalHandle.
 * @param data A data address, or null.
 * @return The block's handle; 0 for null. */
ZYT_API MemHandle zytPtrGlobalHandle(const void *data);

/** Zero-filled process-heap block of at least one byte; free with if_free.
 * @param size Bytes wanted (0 gives one byte).
 * @return The block (not a MemHandle), or null when memory is short. */
ZYT_API void *memalloc(uint32_t size);
/** Frees *pointer when it is not null and sets it to null.
 * @param pointer Address of a variable holding a block from memalloc.
 * @return 0. */
ZYT_API int32_t if_free(void **pointer);

ZYT_EXTERN_C_END

ZYT_STATIC_ASSERT(offsetof(ZytMemHeader, lpData) == (sizeof(void *) == 4 ? 12 : 16),
                  "memory header data address");
ZYT_STATIC_ASSERT(offsetof(ZytMemHeader, bOffset) == (sizeof(void *) == 4 ? 16 : 24),
                  "memory header data offset");

#endif /* ZYT_MEMORY_H */
