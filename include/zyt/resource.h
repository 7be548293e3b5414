/** @file
 * Resources appended to ordinary files, and string tables stored as
 * resources of type 3.
 *
 * Resource area: zero or more records at the end of a file, after whatever
 * the file held before. Every 4-byte field is unsigned and stored most
 * significant byte first. One record, in file order:
 *
 *   offset       size    field
 *   0            4       type
 *   4            4       identifier
 *   8            4       length: data bytes after the header
 *   12           4       reserved, written as 0, ignored when read
 *   16           length  data
 *   16 + length  8       marker, the bytes of szDefKey
 *   24 + length  4       span: bytes from the header to the marker (16 + length)
 *
 * Record chain (loading): the newest trailer (marker and span) is the last
 * 12 bytes of the file; its header starts span bytes before it, and the
 * older record's trailer is the 12 bytes before that header.
 * Final run (listing, removal): the last trailer's span covers records laid
 * back to back (header, data, header, data, ...) right before it; for an
 * area built by zytAddResource that is the newest record alone.
 *
 * A damaged area (a span or length reaching outside the file or past its
 * trailer) ends a walk where the damage starts: what lies before it is still
 * found, nothing outside the file is read.
 *
 * An append cut short (a crash or a full disk in the middle of its write)
 * leaves bytes after the last trailer. When the file does not end in a
 * trailer, every call looks back, through at most the last 64 MiB, for the
 * last trailer whose run the records fill exactly (each with its reserved
 * word 0) and that is followed by no complete record, and works as if the
 * file ended there; writers cut
 * the bytes after it off before they append or remove. A file that ends in
 * a trailer is read as it is.
 *
 * Ownership: records from zytLoadResource and zytCreateResource, lists from
 * zytListResource and tables from zytLoadStringTable belong to the caller
 * and are released with zytFreeResource, zytFreeResList and
 * zytFreeStringTable. A loaded or compiled record is one allocation holding
 * its data; a created record's data stays its caller's.
 *
 * Each call opens the file, works and closes it; nothing is cached. The
 * writers (zytAddResource, zytWriteResource, zytRemoveResources) hold an
 * exclusive flock on the file while they work, so writers of one file in
 * several threads or processes wait for each other (at most 5 seconds);
 * readers take no lock. errno is set only where a call says so.
 */
#ifndef ZYT_RESOURCE_H
#define ZYT_RESOURCE_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** One resource in memory. */
typedef struct ZytResource {
    uint32_t type;       ///< Resource type (ZYT_RES_*, or any other number).
    uint32_t identifier; ///< Identifier within the type.
    uint32_t length;     ///< Bytes at data.
    void *data;          ///< The data: part of the record's allocation when loaded or compiled; the caller's when created.
} ZytResource;

/** One row of zytListResource's result, which ends with a pair of zeros. */
typedef struct ResListEntry {
    uint32_t type;       ///< Resource type (0 in the closing row).
    uint32_t identifier; ///< Identifier (0 in the closing row).
} ResListEntry;

/** A resource type's name and number. */
typedef struct ResTypeEntry {
    const char *name; ///< "DIALOG", "IMAGE", "TEXT" or "STRINGTABLE".
    uint32_t type;    ///< Its number.
} ResTypeEntry;

/** Rows of ResTypes. */
#define ZYT_RES_TYPES 4
#define ZYT_RES_DIALOG 1      ///< Type "DIALOG".
#define ZYT_RES_IMAGE 2       ///< Type "IMAGE".
#define ZYT_RES_STRINGTABLE 3 ///< Type "STRINGTABLE": a compiled string table.
#define ZYT_RES_TEXT 4        ///< Type "TEXT".

/** "DIALOG" 1, "IMAGE" 2, "TEXT" 4, "STRINGTABLE" 3, in this order. */
ZYT_API extern const ResTypeEntry ResTypes[ZYT_RES_TYPES];
/** The marker that ends every record: FF 0F FE EE AA AF F1 FF. */
ZYT_API extern const unsigned char szDefKey[8];

/**
 * Opens name with the POSIX flags and close-on-exec (files it creates get
 * mode 0644, less the umask). When that fails and the flags are those of a
 * reader (read-only, no create or truncate), tries "dir/name" along the
 * search list of zyt/loader.h; a writer opens only the name given. Returns
 * the descriptor, or -1 with errno as the name given met it.
 * @param name  File name.
 * @param flags open() flags.
 * @return The descriptor (the caller closes it), or -1 with errno set.
 */
ZYT_API int32_t zytPathOpen(const char *name, int32_t flags);

/** The newest record of the chain with this type and identifier, or null:
 * errno 0 when the chain has none, otherwise why the file could not be
 * opened or read (a walk a failed read cut short finds nothing).
 * @param name File name (found along the search list too).
 * @param type Resource type. @param identifier Identifier.
 * @return A record holding its data (release it with zytFreeResource), or
 *         null (none, unreadable file, memory short). */
ZYT_API ZytResource *zytLoadResource(const char *name, uint32_t type, uint32_t identifier);

/**
 * Append the record (header, data, marker, span) to the file named, creating
 * it when missing (never along the search list), in one write, and sync it:
 * a crash leaves the area as it was or with the whole record. Writers hold
 * an exclusive flock on the file meanwhile, waiting for one another at most
 * 5 seconds (retrying without blocking): anyone who can read the file can
 * lock it, so a lock held longer fails the call with 1 and EWOULDBLOCK. A
 * symbolic link is followed (a link to nothing creates the file it names),
 * except one another user planted in a shared sticky directory, which
 * fails the call with 1 and EACCES, as does a chain of more than 40. A
 * writer that gets the lock on a file its name no longer holds (another
 * writer made it, failed and removed it) opens the name again, at most 100
 * times in all. 0 on
 * success; 1 when the file cannot be opened or is not a regular file; -1
 * for a null record, a null data pointer with a nonzero length, a failed
 * read of the area, or a failed write or sync, after which the bytes this
 * call appended are cut off again, or a failed close. errno tells why.
 * zytWriteResource writes the same complete record: it never writes data
 * without its header and trailer.
 * @param name     File name.
 * @param resource The record to append; stays the caller's.
 * @return 0, 1 or -1 as above, with errno set on 1 and -1.
 */
ZYT_API int32_t zytAddResource(const char *name, const ZytResource *resource);
/** Same as zytAddResource.
 * @param name File name. @param resource The record.
 * @return As zytAddResource. */
ZYT_API int32_t zytWriteResource(const char *name, const ZytResource *resource);

/** A zeroed record with type and identifier; null when memory is short.
 * Set length and data (which stay the caller's) before adding it.
 * @param type Resource type. @param identifier Identifier.
 * @return The record (release it with zytFreeResource), or null. */
ZYT_API ZytResource *zytCreateResource(uint32_t type, uint32_t identifier);

/**
 * The records of the final run that match type and identifier (either
 * 0xFFFFFFFF, that is -1, matches any), in file order, ending with a pair of
 * zeros; null when none match (errno 0 or as for zytLoadResource), or when
 * a read failed part way, with errno set.
 * @param name File name. @param type Type, or 0xFFFFFFFF for any.
 * @param identifier Identifier, or 0xFFFFFFFF for any.
 * @return The list (release it with zytFreeResList), or null.
 */
ZYT_API ResListEntry *zytListResource(const char *name, uint32_t type, uint32_t identifier);

/** Releases a record from zytLoadResource, zytCreateResource or
 * zytCompileStringTable (not a created record's data).
 * @param resource The record, or null. @return 0. */
ZYT_API int32_t zytFreeResource(ZytResource *resource);
/** Releases a list from zytListResource.
 * @param list The list, or null. @return 0. */
ZYT_API int32_t zytFreeResList(ResListEntry *list);

/**
 * Cuts the final run and its trailer off the file named (never one along the
 * search list), when the run's records fill its span exactly; otherwise the
 * file is left as it is. 0 when cut or left; 1 when the file cannot be
 * opened (a missing file is not created) or is not a regular file; -1 when
 * a read, the cut, its sync or the close failed. errno tells why. Writers
 * hold an exclusive flock on the file meanwhile, waiting at most 5 seconds
 * as zytAddResource does (1 with EWOULDBLOCK then). Symbolic links are
 * followed as by zytAddResource.
 * @param name File name.
 * @return 0, 1 or -1 as above, with errno set on 1 and -1.
 */
ZYT_API int32_t zytRemoveResources(const char *name);

/** A type's number by name: exact, case-sensitive; 0 for a name not in ResTypes.
 * @param name Type name. @return Its number, or 0. */
ZYT_API uint32_t String2ResType(const char *name);
/** A type's name: constant, "** Invalid Type **" for a number not in ResTypes.
 * @param type Type number. @return A constant string. */
ZYT_API const char *ResType2String(uint32_t type);

/* ---- String tables ------------------------------------------------------
 * Source form, one string per line: "identifier|text|". The identifier
 * (strtol base 0: decimal, 0x hexadecimal, leading 0 octal; taken modulo
 * 2^32) runs to the first '|' (bars at the start are skipped); the text is
 * the next run of characters other than '|', CR and LF. Lines without text
 * are skipped. Lines of any length are read whole.
 *
 * Compiled form (the resource data), entries back to back in source order:
 *   0   4      size: bytes of the entry, a multiple of 4, negated on the last
 *   4   4      identifier (signed)
 *   8   4      link, 0
 *   12  size-12  text, its terminating zero, padding
 * An entry for n characters has size 4 * ((n + 12) / 4 + 1).
 *
 * In memory a table is a chain of STNode (zyt/abi.h) in file order: size
 * made positive (a last entry stored with size 0 keeps 0), the link to the
 * next entry, and the terminated text inline after the link. A loaded
 * table lives in one allocation with its resource record; release it with
 * zytFreeStringTable. On 32-bit the entries lie as in the file, each size
 * bytes after the one before.
 */

/**
 * One entry from a source line (changed in place); null when the line has
 * no text or memory is short. The entry and its text are one process-heap
 * block: release it with free().
 * @param line A source line, changed in place.
 * @return The entry, or null.
 */
ZYT_API STNode *ParseString(char *line);
/** Appends entry at the end of list; returns list, or entry when list is null.
 * @param list First entry of a chain, or null. @param entry The entry to append.
 * @return The chain's first entry. */
ZYT_API STNode *STAddNode(STNode *list, STNode *entry);

/**
 * Compiles a source file into a record of type 3 (release with
 * zytFreeResource). A file that cannot be opened gives an empty table
 * (length 0). Null when memory is short or the table would not fit a
 * record (2^31 bytes).
 * @param source Source file name. @param identifier Identifier of the record.
 * @return The record, or null.
 */
ZYT_API ZytResource *zytCompileStringTable(const char *source, uint32_t identifier);

/**
 * The first entry of the table (type 3, identifier) in the file, or null
 * (also for an empty table). length, when not null, receives the resource's
 * data length when the resource exists. A damaged entry ends the table.
 * @param name File name. @param identifier Identifier of the table.
 * @param length Receives the data length, or null.
 * @return The first entry (release the table with zytFreeStringTable), or null.
 */
ZYT_API STNode *zytLoadStringTable(const char *name, uint32_t identifier, uint32_t *length);
/** 1 after releasing a table from zytLoadStringTable; 0 for null.
 * @param first The table's first entry. @return 1 or 0. */
ZYT_API int32_t zytFreeStringTable(STNode *first);

/**
 * Header on standard error, then one line per entry on standard output:
 * "0x%04x: %s" when hex is not 0, else "%5d: %s".
 * @param name File name. @param identifier Identifier of the table.
 * @param hex Nonzero for hexadecimal identifiers.
 */
ZYT_API void zytListStringTable(const char *name, uint32_t identifier, int16_t hex);

/** Longest output name that zytStripStringTable forms (without its zero). */
#define ZYT_STRIP_NAME_MAX 255

/**
 * Writes the table to the source file "base.S_identifier" (lines
 * "0x%04x|%s|" or "%5d|%s|") and prints on standard output the command line
 * "unxrc /e $e /r base.S_identifier /i identifier /t STRINGTABLE". The file
 * is written whole under a new name beside it (created exclusively, mode
 * 0600), given the old file's owner, permissions and extended attributes
 * (a new one gets what creating it with 0666 gives: less the umask,
 * or as the directory's default ACL says), synced, renamed over the output and
 * the directory synced; a symbolic link is followed, except one another
 * user planted in a shared sticky directory, which fails the call. An old
 * file that a new one cannot replace alike (more names, an owner or
 * attributes that cannot be given) is rewritten in place. Without a table
 * no file is written and the line is printed all the same. When writing or
 * reading the resource file fails, when the output name is the resource
 * file itself, or when the name is longer than ZYT_STRIP_NAME_MAX, nothing
 * is written or printed and the output name keeps what it had.
 * @param name File holding the table. @param base Stem of the output name.
 * @param identifier Identifier of the table.
 * @param hex Nonzero for hexadecimal identifiers.
 */
ZYT_API void zytStripStringTable(const char *name, const char *base, uint32_t identifier, int16_t hex);

ZYT_EXTERN_C_END

/* In-memory records, as other modules see them (32-bit / 64-bit):
 *   ZytResource: type 0, identifier 4, length 8, data 12 / 16; sizeof 16 / 24
 *   ResListEntry: type 0, identifier 4; sizeof 8
 * STNode is checked in zyt/abi.h.
 */
ZYT_CHECK_AT(ZytResource, length, 8, 8);
ZYT_CHECK_AT(ZytResource, data, 12, 16);
ZYT_CHECK_SIZE(ZytResource, 16, 24);
ZYT_CHECK_SIZE(ResListEntry, 8, 8);

#endif /* ZYT_RESOURCE_H */
