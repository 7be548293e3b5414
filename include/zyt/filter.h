/** @file
 * What the import filter module exports by symbol name, besides the
 * toolkit: fltLoadPointers, its data objects and the filter-interface
 * functions offered to hosts and sibling modules. The entry points proper
 * ("ImportFile", "CreateSetup", ...) are reached only through the export
 * table that fltLoadPointers hands over; their types are in zyt/abi.h.
 */
#ifndef ZYT_FILTER_H
#define ZYT_FILTER_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/* Stores the row count and the export table into the record; does not touch
 * its handle field. */
ZYT_API void fltLoadPointers(FilterModule *module);

/* One row of the family's map from file-type codes to module files. */
typedef struct FtcEntry {
    int32_t nFileType;
    const char *lpszModule;
} FtcEntry;

#define ZYT_FTC_ROWS 51
#define ZYT_STRING_TITLE 5136

ZYT_API extern char *szIM_Filter;        /* "im_zaz"; upper case after the first CreateSetup */
ZYT_API extern const int16_t IM_FilterVersion;
ZYT_API extern const int32_t FileType;
ZYT_API extern const int32_t nTitle;     /* string id of the title */
ZYT_API extern FilterModule *hInst;      /* record passed to the last CreateSetup */
ZYT_API extern intptr_t hDLLModule;
ZYT_API extern char import_szDLLName[ZYT_DLLNAME_MAX];
ZYT_API extern void *lpCommon;
ZYT_API extern void *hAppAnchorBlock;
ZYT_API extern void *lpDlgInterp;
ZYT_API extern const int32_t _lib_version;
ZYT_API extern const char *szTypeLibName;
ZYT_API extern const FtcEntry ftcTable[ZYT_FTC_ROWS];
ZYT_API extern const int32_t sizeof_ftcTable;

/*
 * Copies the built-in text with the given id (only its low 16 bits count,
 * as a signed value) into buffer, at most size bytes, always terminated when
 * size > 0. Returns the text's length, or 0 when the id is not in the table
 * ("Not Defined" is copied then).
 */
ZYT_API int32_t LoadString(intptr_t instance, int32_t id, char *buffer, int32_t size);

/*
 * Selects the mode whose driver is "<szIM_Filter>.<number>": the first key
 * of the module's profile section starting with '*' whose value names that
 * driver, else the first plain key (keys starting with '~' never count).
 * The mode is loaded into the setup block (driver, colour source, tables,
 * options). Returns 0 when a mode was found; 1 otherwise, with szDriver set
 * to the driver name and everything else left alone. A driver name that
 * does not fit szDriver (more than 8 digits) is refused with 1 and nothing
 * changed.
 */
ZYT_API int32_t SetDriverMode(int32_t number, FilterSetup *setup);

/* Results of InfoPut. */
#define ZYT_INFO_BAD_ITEM 17921  /* item not 1..9, or record too short for it */
#define ZYT_INFO_BAD_VALUE 17922 /* value not valid for the item */

/*
 * Stores one item of a FileInfoRecord: items 1 and 2 take a double (> 0.0),
 * item 8 an int32 of 0 or 1, items 3..7 and 9 an int32 of at least 1. The
 * value is stored only when cbSize covers its field, its flag bit only when
 * cbSize covers dwItemFlags. Returns 0, ZYT_INFO_BAD_ITEM or
 * ZYT_INFO_BAD_VALUE; never writes past cbSize.
 */
ZYT_API int32_t InfoPut(FileInfoRecord *info, int32_t item, const void *value);

ZYT_EXTERN_C_END

#endif /* ZYT_FILTER_H */
