/*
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

ZYT_EXTERN_C_END

#endif /* ZYT_FILTER_H */
