/** @file
 * What the import filter module exports by symbol name, besides the
 * toolkit: fltLoadPointers, its data objects and the filter-interface
 * functions offered to hosts and sibling modules. The entry points proper
 * ("ImportFile", "CreateSetup", ...) are reached only through the export
 * table that fltLoadPointers hands over; their types are in zyt/abi.h.
 *
 * Export table of veziv2.flt (row, ordinal, what is behind it):
 * "ImportFile" 1001, "CreateSetup" 1002, "DestroySetup" 1003, "EditSetup"
 * 1004, "EscapeSetup" 1005, "ZYTGetFilterVersion" 1006, "GetFileInfo"
 * 1007, and the data row "szDLLName" 1008: the module's ZYT_DLLNAME_MAX-byte
 * buffer (import_szDLLName) that a loader fills with the load path.
 *
 * Threads: the module starts no threads and takes no locks; a host calls
 * it from one thread at a time. The globals below are written without
 * locks ("CreateSetup" writes hInst and szIM_Filter).
 */
#ifndef ZYT_FILTER_H
#define ZYT_FILTER_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** Stores the row count and the export table into the record; does not touch
 * its handle field. The table is the module's, constant, and valid while
 * the module is loaded.
 * @param module The record to fill; must not be null. */
ZYT_API void fltLoadPointers(FilterModule *module);

/** One row of the family's map from file-type codes to module files. */
typedef struct FtcEntry {
    int32_t nFileType;      ///< File-type code.
    const char *lpszModule; ///< File name of the module that handles it.
} FtcEntry;

/** Rows of ftcTable. */
#define ZYT_FTC_ROWS 51
/** String id of the module's title ("ZAZ Import"). */
#define ZYT_STRING_TITLE 5136

/** The module's profile section name: "im_zaz"; upper case after the first
 * CreateSetup, which converts the text in place. */
ZYT_API extern char *szIM_Filter;
ZYT_API extern const int16_t IM_FilterVersion; ///< Version value for the host: 1.
ZYT_API extern const int32_t FileType;         ///< File type value for the host: 2.
ZYT_API extern const int32_t nTitle;           ///< String id of the title (ZYT_STRING_TITLE).
/** The record passed to the last CreateSetup; imports find the module's
 * own path (and so its siblings) through it. */
ZYT_API extern FilterModule *hInst;
ZYT_API extern intptr_t hDLLModule;            ///< Instance value passed to LoadString; never set (0).
/** The module's own path, written by the loader (row "szDLLName"). */
ZYT_API extern char import_szDLLName[ZYT_DLLNAME_MAX];
ZYT_API extern void *lpCommon;                 ///< For the host; not used by the module (null).
ZYT_API extern void *hAppAnchorBlock;          ///< For the host; not used by the module (null).
ZYT_API extern void *lpDlgInterp;              ///< For the host; not used by the module (null).
ZYT_API extern const int32_t _lib_version;     ///< Library version value for the host: 1.
ZYT_API extern const char *szTypeLibName;      ///< File name of the family's file-type library: "zyttype2.flt".
ZYT_API extern const FtcEntry ftcTable[ZYT_FTC_ROWS]; ///< The family's file types and their modules (not read by the module).
ZYT_API extern const int32_t sizeof_ftcTable;  ///< Size of ftcTable as the family states it: 408 (51 rows of 8 bytes).

/**
 * Copies the built-in text with the given id (only its low 16 bits count,
 * as a signed value) into buffer, at most size bytes, always terminated when
 * size > 0. Returns the text's length, or 0 when the id is not in the table
 * ("Not Defined" is copied then).
 * @param instance Ignored.
 * @param id       String id.
 * @param buffer   Receives the text (may be null when size is 0).
 * @param size     Bytes of buffer.
 * @return As above.
 */
ZYT_API int32_t LoadString(intptr_t instance, int32_t id, char *buffer, int32_t size);

/**
 * Selects the mode whose driver is "<szIM_Filter>.<number>": the first key
 * of the module's profile section starting with '*' whose value names that
 * driver, else the first plain key (keys starting with '~' never count).
 * The mode is loaded into the setup block (driver, colour source, tables,
 * options). Returns 0 when a mode was found; 1 otherwise, with szDriver set
 * to the driver name and everything else left alone. A driver name that
 * does not fit szDriver (more than 8 digits) is refused with 1 and nothing
 * changed.
 * @param number Driver number.
 * @param setup  A locked setup block, read and written.
 * @return 0 or 1 as above.
 */
ZYT_API int32_t SetDriverMode(int32_t number, FilterSetup *setup);

/** InfoPut: item not 1..9, or record too short for it. */
#define ZYT_INFO_BAD_ITEM 17921
/** InfoPut: value not valid for the item. */
#define ZYT_INFO_BAD_VALUE 17922

/**
 * Stores one item of a FileInfoRecord: items 1 and 2 take a double (> 0.0),
 * item 8 an int32 of 0 or 1, items 3..7 and 9 an int32 of at least 1. The
 * value is stored only when cbSize covers its field, its flag bit only when
 * cbSize covers dwItemFlags. Returns 0, ZYT_INFO_BAD_ITEM or
 * ZYT_INFO_BAD_VALUE; never writes past cbSize.
 * @param info  The record.
 * @param item  Item number, 1 to 9.
 * @param value Address of the double or int32_t value.
 * @return As above.
 */
ZYT_API int32_t InfoPut(FileInfoRecord *info, int32_t item, const void *value);

ZYT_EXTERN_C_END

#endif /* ZYT_FILTER_H */
