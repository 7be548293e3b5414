/** @file
 * OLE2 compound files: storages and the streams inside them, read and
 * written through ordinary stream handles. Reading takes version 3 (512-byte
 * sectors) and version 4 (4,096-byte sectors) files; writing makes version 3.
 *
 * Handles: a storage handle is a stream handle whose record describes a
 * storage; a compound stream handle is a callback-served stream handle
 * (ZYT_DocCallback). 0 means none. Every function that makes a handle
 * returns 0 on failure and leaves nothing allocated.
 *
 * Reading: zytOpen the file (ZYT_READ, default little-endian format),
 * zytOpenStorage(file, any name) for the root, zytOpenStorage(storage, name)
 * for sub-storages, zytOpenStream(storage, name), ordinary reads and seeks,
 * zytCloseStream, zytCloseStorage (sub-storages before the root), zytClose.
 * The 8-bit calls take each byte as one UTF-16 code unit; names compare as
 * the format orders them (each unit by its simple upper-case mapping). A
 * stored name is what its 64-byte field holds up to the first zero unit, at
 * most 32 units, whatever its length field says. A memory stream with a
 * write bit cannot be read as a compound file (0).
 *
 * Writing: zytOpen an empty file for writing, zytCreateStorage(file, 0,
 * "Root Entry"), then zytCreateStorage(file, storage, name) and
 * zytCreateStream(storage, name) (names of at most 31 characters, none of
 * '/', '\\', ':' or '!', unique in their storage as the format orders
 * names), ordinary writes, zytCloseStream for every stream,
 * zytCloseStorage for every storage, the root last: that commits the file.
 * The caller then closes the file with zytClose.
 *
 * Damaged files fail to open (0) or read short; they never make a call
 * read or write outside the file's tables. A stream never yields more bytes
 * than its chain holds within the file, a small stream none from outside
 * the mini stream the root entry's size declares (its size is cut there),
 * and no chain of a file being read visits a sector twice.
 *
 * Bounds of reading: every chain, the directory's included, ends at the
 * sectors the file holds, and only directory entries that could be read
 * are kept (raw, 128 bytes each, read in blocks of 64 KiB of the
 * directory). Each storage's children are listed once; the lists kept hold
 * no more entries in all than the directory (a sound file's lists never
 * share an entry), and all lists ever made for one file at most 8 times
 * the directory's entries: past that, which only a file whose storages
 * share entries reaches, a storage not listed yet has no children. The
 * memory a file being read holds therefore stays within a small multiple
 * of the file's size (about 150 bytes per directory entry, 4 bytes per
 * table entry, plus the windows of the open handles and a few words per
 * distinct storage path opened), and so does the time its listings take.
 * The distinct paths opened in one file are at most its directory's
 * entries (a sound file has one per storage): past that, which only a file
 * whose storages share entries reaches, a path not opened yet does not
 * open, so a walk down every path ends however the storages are shared.
 * A storage never opens, and is never listed, inside its own path: a child
 * that is an entry already on the path from the root to the storage asked
 * is neither listed nor opened (by any of the calls), so every walk of the
 * tree ends.
 *
 * Names: looking up a child by name costs a bisection of the storage's
 * children, sorted once on the first call that needs them; walking the
 * children by index costs constant time per child (plus the depth of the
 * storage's path). N lookups cost at most N log N.
 *
 * On disk every number is little-endian; sector n lies at file offset
 * (n + 1) x the sector size (the header fills the first sector).
 *
 * Class ids: the writer stamps ZYT_ROOT_CLASSID on the root entry and
 * ZYT_STORAGE_CLASSID on every storage it creates; streams get 16 zero
 * bytes, and the header's own class id stays zero. Read them back with
 * zytEntryInfo (the root, or any storage or stream handle of a file being
 * read) or zytStorageChildInfo (ZytEntryInfo.abClassId), or
 * zytStorageChild (DirEntry.abClassId), and compare the 16 bytes.
 *
 * Ownership and threads: the file stream stays the caller's (zytClose it
 * after the root); every handle made here is released by zytCloseStream or
 * zytCloseStorage. All handles of one compound file share its tables
 * without locks: use them on one thread at a time. Different files may be
 * used on different threads. Nothing is printed; errno is not set on
 * purpose.
 */
#ifndef ZYT_COMPOUND_H
#define ZYT_COMPOUND_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** @name Sector table values
 * @{ */
#define ZYT_FREESECT 0xFFFFFFFFu   ///< Unused sector (also "no entry" in directory links).
#define ZYT_ENDOFCHAIN 0xFFFFFFFEu ///< Ends a chain.
#define ZYT_FATSECT 0xFFFFFFFDu    ///< A sector of the FAT itself.
#define ZYT_DIFSECT 0xFFFFFFFCu    ///< A sector of the DIFAT.
/** @} */

/** @name Object types of a directory entry
 * @{ */
#define ZYT_DOC_STORAGE 1 ///< A storage.
#define ZYT_DOC_STREAM 2  ///< A stream.
#define ZYT_DOC_ROOT 5    ///< The root storage.
/** @} */

/** Class id the writer stamps on the root entry, as stored (an
 * initializer for a uint8_t[16]). */
#define ZYT_ROOT_CLASSID \
    { 0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11, 0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3 }
/** Class id the writer stamps on every storage it creates, as stored (an
 * initializer for a uint8_t[16]). */
#define ZYT_STORAGE_CLASSID \
    { 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 }

/** The first 76 bytes of the file header, numbers in host order
 * (structure format "8c16c5s10c8l"). The header's DIFAT array follows them
 * on disk. */
typedef struct DocHeader {
    uint8_t abSignature[8];    ///< D0 CF 11 E0 A1 B1 1A E1.
    uint8_t abClassId[16];     ///< Zero in files the writer makes.
    uint16_t wMinorVersion;    ///< 62 in files the writer makes.
    uint16_t wMajorVersion;    ///< 3 (512-byte sectors) or 4 (4,096-byte sectors).
    uint16_t wByteOrder;       ///< 0xFFFE.
    uint16_t wSectorShift;     ///< 9 (version 3) or 12 (version 4).
    uint16_t wMiniSectorShift; ///< 6.
    uint8_t abReserved[6];     ///< Zero.
    uint8_t abDirSectors[4];   ///< Directory sector count (version 4); not used.
    uint32_t dwFATSectors;     ///< Sectors of the FAT.
    uint32_t dwDirStart;       ///< First directory sector.
    uint32_t dwTransaction;    ///< Transaction signature; 0.
    uint32_t dwMiniCutoff;     ///< 4096: smaller streams live in the mini stream.
    uint32_t dwMiniFATStart;   ///< First MiniFAT sector, or ZYT_ENDOFCHAIN.
    uint32_t dwMiniFATSectors; ///< Sectors of the MiniFAT.
    uint32_t dwDIFATStart;     ///< First DIFAT sector, or ZYT_ENDOFCHAIN.
    uint32_t dwDIFATSectors;   ///< Sectors of the DIFAT.
} DocHeader;

/** A directory entry in memory (structure format
 * "64C1S2C3L16C1L2D2L2C2C", 128 bytes on disk, 136 in memory). While read,
 * abName holds the 8-bit name (a unit above 0xFF as '?'); while written, the 8-bit name until the
 * commit widens it to UTF-16LE. */
typedef struct DirEntry {
    uint8_t abName[64];     ///< The name (see above), terminated.
    uint16_t wNameLength;   ///< Bytes of the UTF-16 name, terminator included.
    uint8_t bType;          ///< ZYT_DOC_STORAGE, ZYT_DOC_STREAM, ZYT_DOC_ROOT (0: unused entry).
    uint8_t bColour;        ///< 0 red, 1 black.
    uint32_t dwLeft;        ///< Left sibling's entry number, or ZYT_FREESECT.
    uint32_t dwRight;       ///< Right sibling's entry number, or ZYT_FREESECT.
    uint32_t dwChild;       ///< A storage's first child in the tree, or ZYT_FREESECT.
    uint8_t abClassId[16];  ///< Class id as stored (ZYT_ROOT_CLASSID, ZYT_STORAGE_CLASSID from the writer).
    uint32_t dwState;       ///< User state bits.
    uint8_t abPad100[4];    ///< Alignment of the times in memory.
    uint8_t abCreated[8];   ///< Creation time, 8 bytes as stored, not interpreted.
    uint8_t abModified[8];  ///< Modification time, as abCreated.
    uint32_t dwStart;       ///< First sector (mini sector below 4096 bytes).
    uint32_t dwSize;        ///< Stream size (low 32 bits).
    uint8_t abSizeHigh[2];  ///< High half of the size, first two bytes.
    uint8_t abSizeHigh2[2]; ///< High half of the size, last two bytes.
    uint8_t abPad132[4];    ///< Padding in memory.
} DirEntry;

/* ---- Reading ---- */

/** Opens a storage for reading. parent: a plain stream (opens the root storage; name is not used) or a
 * storage handle (opens its child called name as a sub-storage: the first
 * child of that name in search order that is not on parent's own path).
 * @param parent A readable file stream positioned anywhere (ZYT_READ;
 *               not a memory stream with a write bit), or a storage handle.
 * @param name   Child name (8-bit, each byte one UTF-16 unit), compared as
 *               the format orders names; ignored for the root.
 * @return A storage handle (release it with zytCloseStorage, sub-storages
 *         before the root and before the file stream), or 0: not a
 *         compound file, damaged tables, no such storage, memory short. */
ZYT_API MemHandle zytOpenStorage(MemHandle parent, const char *name);
/** A readable stream handle for the child called name of a storage (the
 * first of that name in search order not on the storage's path).
 * Read it with zytRead and zytSeek (positions clamp to the stream).
 * @param storage A storage handle of a file being read.
 * @param name    Stream name, as for zytOpenStorage.
 * @return The stream handle (release it with zytCloseStream before its
 *         storage), or 0. */
ZYT_API MemHandle zytOpenStream(MemHandle storage, const char *name);
/** Releases a compound stream handle; for a stream being written it first
 * writes its last data and completes its directory entry.
 * @param stream A handle from zytOpenStream or zytCreateStream, or 0;
 *               invalid afterwards. */
ZYT_API void zytCloseStream(MemHandle stream);

/** The n-th child (from 0) of a storage in search order, entries on the
 * storage's own path left out: its entry number, with the entry (8-bit
 * name) copied to *entry when entry is not null; -1 when there is no such
 * child.
 * @param storage A storage handle of a file being read.
 * @param n       Index of the child, from 0.
 * @param entry   Receives the entry, or null.
 * @return As above. */
ZYT_API int32_t zytStorageChild(MemHandle storage, uint32_t n, DirEntry *entry);

/** Chains: the sector holding byte offset of the chain that begins at start
 * (unit: the sector size with the FAT, 64 with the MiniFAT), and the chain's
 * last sector. table is the array itself. For a FAT or MiniFAT array of
 * this layer the walk knows the array's length and never leaves it. Any
 * other array is read only at the entries the chain names: the caller
 * vouches that each number below 32767 x 128 that the chain reaches from
 * start is an index into the array. Either way the whole chain is walked
 * once, in constant memory: a chain that loops (found by Brent's cycle
 * search), breaks off (reaches a value that is neither a sector number nor
 * ZYT_ENDOFCHAIN), leaves a table of this layer or runs past 32767 x 128
 * links gives ZYT_ENDOFCHAIN, as does an offset past the chain's end.
 * @param start  First sector of the chain.
 * @param offset Byte offset in the chain.
 * @param unit   Bytes per sector of the chain.
 * @param table  The FAT or MiniFAT array.
 * @return The sector, or ZYT_ENDOFCHAIN. */
ZYT_API uint32_t zytGetSect(uint32_t start, uint32_t offset, uint32_t unit, const uint32_t *table);
/** The chain's last sector, under the rules of zytGetSect.
 * @param start First sector of the chain. @param table The FAT or MiniFAT array.
 * @return The last sector, or ZYT_ENDOFCHAIN. */
ZYT_API uint32_t zytGetEndSect(uint32_t start, const uint32_t *table);

/** The stream callback of compound stream handles; handle is a DocIOStruct.
 * Reached through zytRead, zytWrite, zytSeek and zytClose of such a
 * handle; not for direct use.
 * @param handle    The DocIOStruct. @param operation A ZYTIO_* operation.
 * @param pointer   As the operation defines. @param number As the operation defines.
 * @return As the operation defines. */
ZYT_API intptr_t ZYT_DocCallback(void *handle, int32_t operation, void *pointer, int32_t number);
/** DocIOStruct: a memory block naming the private record behind a compound
 * stream handle.
 * @param record The private record's stream handle.
 * @return The DocIOStruct (free it with DeleteDocIOStruct), or 0. */
ZYT_API MemHandle CreateDocIOStruct(MemHandle record);
/** Frees the record's own buffer, the record and the DocIOStruct held in
 * *docio, and sets *docio to 0.
 * @param docio Address of the DocIOStruct handle. */
ZYT_API void DeleteDocIOStruct(MemHandle *docio);

/** Reads of a record in document mode (storage handles and the
 * private records behind compound streams); zytRead and zytSeek hand such
 * records here. record is the record's stream handle. docSeek clamps the
 * position to the stream; origin 2 counts offset back from the end.
 * @param record The record. @param buffer Room for count bytes.
 * @param count Bytes wanted.
 * @return Bytes read (short where the chain ends early); 0 at the end, for
 *         a file being written, or for a null buffer. */
ZYT_API int32_t docRead(MemHandle record, void *buffer, int32_t count);
/** Seeks of a record in document mode (see docRead).
 * @param record The record. @param offset Offset. @param origin 0, 1 or 2.
 * @return The new position, or -1. */
ZYT_API int32_t docSeek(MemHandle record, int32_t offset, int32_t origin);

/* ---- Writing ---- */

/** Creates a storage. parent 0: the root storage of the empty file stream file, which must
 * stand at position 0 (call it "Root Entry"); otherwise a sub-storage of
 * parent. The storages of a file being written cannot be opened with
 * zytOpenStorage or zytOpenStream.
 * @param file   The writable file stream (ZYT_WRITE or ZYT_READWRITE,
 *               usually with ZYT_CREATE), or for a sub-storage any storage
 *               handle of the same file.
 * @param parent 0 for the root, else the parent storage.
 * @param name   At most 31 characters, unique in the parent.
 * @return A storage handle (release it with zytCloseStorage; the root
 *         last, which commits), or 0. Stamps ZYT_ROOT_CLASSID on the root
 *         and ZYT_STORAGE_CLASSID on a sub-storage. */
ZYT_API MemHandle zytCreateStorage(MemHandle file, MemHandle parent, const char *name);
/** A writable stream handle for a new stream of storage.
 * @param storage A storage of a file being written.
 * @param name    At most 31 characters, unique in the storage.
 * @return A stream handle (write with zytWrite, release with
 *         zytCloseStream before the storages are closed), or 0. */
ZYT_API MemHandle zytCreateStream(MemHandle storage, const char *name);
/** Writes through a private record. Bytes accepted; 0 when a full staging buffer could not be written out.
 * @param record The record. @param buffer count bytes. @param count Bytes to write.
 * @return As above. */
ZYT_API int32_t docWrite(MemHandle record, const void *buffer, int32_t count);
/** Finishes the stream behind a private record and frees the record: 1, or
 * -1 when it was not a stream record.
 * @param record The record.
 * @return 1 or -1. */
ZYT_API int32_t docClose(MemHandle record);
/** Finishes a stream written or read through the private record (its last
 * data and directory entry) without freeing the record; 1.
 * @param record The record.
 * @return 1. */
ZYT_API int32_t closeStream(MemHandle record);
/** Write out a stream record's staging buffer as regular sectors; bytes written.
 * @param record The record. @return Bytes written. */
ZYT_API int32_t zytDocWriteToFAT(MemHandle record);
/** Write out a stream record's staging buffer into the mini stream; bytes written.
 * @param record The record. @return Bytes written. */
ZYT_API int32_t zytDocWriteToMiniFAT(MemHandle record);

/** Releases any storage handle; for the root of a file being written it
 * first commits the directory and the tables, and flushes the file
 * stream. 0, or -1 when the commit failed, or when any earlier write, seek
 * or allocation of the file's streams had failed (then no header is
 * written). The file stream stays open.
 * @param storage A storage handle, or 0; invalid afterwards.
 * @return As above. */
ZYT_API int32_t zytCloseStorage(MemHandle storage);


/* ---- Names beyond Latin-1, and entry metadata ----
 * The calls above take 8-bit names, each byte one UTF-16 code unit. These
 * take and give names as UTF-8, stored as UTF-16LE and compared ignoring
 * case by the format's rule (simple upper-case mapping of each code unit).
 * Creating: a name that is not valid UTF-8, is empty, is longer than 31
 * code units or holds '/', '\\', ':' or '!' is refused (0). Opening: a name
 * that is not valid UTF-8 or is longer than 32 code units finds nothing;
 * "" finds a child whose name is empty; the root is opened whatever the
 * name. */
/** zytOpenStorage with a UTF-8 name.
 * @param parent As for zytOpenStorage. @param name UTF-8 name.
 * @return As zytOpenStorage. */
ZYT_API MemHandle zytOpenStorageU8(MemHandle parent, const char *name);
/** zytOpenStream with a UTF-8 name.
 * @param storage As for zytOpenStream. @param name UTF-8 name.
 * @return As zytOpenStream. */
ZYT_API MemHandle zytOpenStreamU8(MemHandle storage, const char *name);
/** zytCreateStorage with a UTF-8 name.
 * @param file As for zytCreateStorage. @param parent As for zytCreateStorage.
 * @param name UTF-8 name. @return As zytCreateStorage. */
ZYT_API MemHandle zytCreateStorageU8(MemHandle file, MemHandle parent, const char *name);
/** zytCreateStream with a UTF-8 name.
 * @param storage As for zytCreateStream. @param name UTF-8 name.
 * @return As zytCreateStream. */
ZYT_API MemHandle zytCreateStreamU8(MemHandle storage, const char *name);

/** What a directory entry says of itself.
 *                               offset (both widths)
 *   dwEntry                        0   entry number in the directory
 *   bType                          4   ZYT_DOC_STORAGE, _STREAM, _ROOT
 *   bColour                        5   0 red, 1 black
 *   nNameUnits                     6   UTF-16 code units of the name, 0..32
 *   awName[33]                     8   the code units, then 0
 *   szName[100]                   74   UTF-8, NUL-terminated; an unpaired
 *                                      surrogate becomes U+FFFD
 *   abClassId[16]                174
 *   abPad190[2]                  190
 *   dwState                      192   user state bits
 *   dwStart                      196   first sector
 *   abCreated[8]                 200   FILETIME (100 ns since 1601, UTC),
 *                                      little-endian as stored; 0: unset
 *   abModified[8]                208
 *   abSize[8]                    216   stream size, little-endian; 0 for
 *                                      storages
 *   sizeof                       224
 */
typedef struct ZytEntryInfo {
    uint32_t dwEntry;         ///< Entry number in the directory.
    uint8_t bType;            ///< ZYT_DOC_STORAGE, ZYT_DOC_STREAM or ZYT_DOC_ROOT.
    uint8_t bColour;          ///< 0 red, 1 black.
    uint16_t nNameUnits;      ///< UTF-16 code units of the name, 0..32.
    uint16_t awName[33];      ///< The code units, then 0.
    char szName[100];         ///< UTF-8, terminated; an unpaired surrogate becomes U+FFFD.
    uint8_t abClassId[16];    ///< Class id as stored (ZYT_ROOT_CLASSID, ZYT_STORAGE_CLASSID from the writer).
    uint8_t abPad190[2];      ///< Padding.
    uint32_t dwState;         ///< User state bits.
    uint32_t dwStart;         ///< First sector.
    uint8_t abCreated[8];     ///< Creation FILETIME (100 ns since 1601, UTC), little-endian as stored; 0: unset.
    uint8_t abModified[8];    ///< Modification FILETIME, as abCreated.
    uint8_t abSize[8];        ///< Stream size, little-endian, as the reader takes it; 0 for storages.
} ZytEntryInfo;

/** The n-th child (from 0) of a storage in search order, entries on the
 * storage's own path left out: its entry number, with *info filled when
 * info is not null; -1 when there is no such child. abSize is what the
 * stream reads (as for zytEntryInfo).
 * @param storage A storage handle of a file being read.
 * @param n       Index of the child, from 0.
 * @param info    Receives the entry, or null.
 * @return As above. */
ZYT_API int32_t zytStorageChildInfo(MemHandle storage, uint32_t n, ZytEntryInfo *info);
/** The entry behind a storage handle (the root included) or a compound
 * stream handle of a file being read: 0 with *info filled, -1 otherwise.
 * abSize is what the stream reads: its entry's size, cut to its chain.
 * @param handle A storage or compound stream handle.
 * @param info   Receives the entry.
 * @return 0 or -1. */
ZYT_API int32_t zytEntryInfo(MemHandle handle, ZytEntryInfo *info);

/**
 * Sets what an entry of a file being written says of itself beside its name
 * and data: its class id, state bits and creation and modification times.
 *
 * The values are taken from info->abClassId, info->dwState, info->abCreated
 * and info->abModified, in the layout zytEntryInfo fills (the times
 * little-endian FILETIMEs as stored, 0 for unset); every other field of
 * *info is ignored, so a record filled by zytEntryInfo from one file can be
 * handed over as it is. Until this is called an entry keeps the writer's
 * defaults: the root's and storages' class ids of their kind, a stream's
 * zero class id, state 0 and both times 0. The values reach the file at the
 * commit (zytCloseStorage on the root); a later call replaces an earlier.
 * Every value is written as given: the published format wants a stream's
 * class id, state bits and times and the root's creation time zero, so give
 * those only to reproduce a file that has them.
 *
 * @param handle a storage handle from zytCreateStorage or
 *               zytCreateStorageU8 (the root included) or a stream handle
 *               from zytCreateStream or zytCreateStreamU8, not yet closed.
 * @param info   the values; read during the call only, not kept.
 * @return 0 when set; -1 with errno EINVAL when info is null or handle is
 *         none of those handles (a handle of a file being read included).
 *         Nothing is allocated. Not thread-safe: the handles of one file
 *         are used on one thread at a time, as for every call here.
 */
ZYT_API int32_t zytSetEntryInfo(MemHandle handle, const ZytEntryInfo *info);

ZYT_EXTERN_C_END

ZYT_STATIC_ASSERT(sizeof(DocHeader) == 76, "DocHeader is the header's first 76 bytes");
ZYT_STATIC_ASSERT(offsetof(DocHeader, dwFATSectors) == 44, "DocHeader layout");
ZYT_STATIC_ASSERT(sizeof(DirEntry) == 136, "DirEntry follows the structure-format layout");
ZYT_STATIC_ASSERT(offsetof(DirEntry, abCreated) == 104, "DirEntry 8-byte values are 8-aligned");
ZYT_STATIC_ASSERT(offsetof(DirEntry, dwStart) == 120, "DirEntry layout");
ZYT_STATIC_ASSERT(offsetof(DirEntry, abSizeHigh2) == 130, "DirEntry layout");

ZYT_STATIC_ASSERT(sizeof(ZytEntryInfo) == 224, "ZytEntryInfo is the same on both widths");
ZYT_STATIC_ASSERT(offsetof(ZytEntryInfo, szName) == 74, "ZytEntryInfo layout");
ZYT_STATIC_ASSERT(offsetof(ZytEntryInfo, dwState) == 192, "ZytEntryInfo layout");
ZYT_STATIC_ASSERT(offsetof(ZytEntryInfo, abSize) == 216, "ZytEntryInfo layout");

#endif /* ZYT_COMPOUND_H */
