/*
 * Records that cross a module boundary: the export table, the loaded-module
 * record, the host's import and status records, the setup block and the
 * file-information record, with the callback types that go with them.
 *
 * Layout rule: members follow the field lists in order; a member is
 * pointer-sized exactly when it holds an address, a handle, a callback or a
 * user value; every other member keeps its stated width; gaps are byte
 * arrays. Natural alignment does the rest. All records are in host byte
 * order. Offsets are given as "32-bit / 64-bit" and checked at the bottom of
 * this header for the width being compiled.
 */
#ifndef ZYT_ABI_H
#define ZYT_ABI_H

#include "zyt/api.h"

ZYT_EXTERN_C_BEGIN

/* ---- Export table -------------------------------------------------------
 * ExportEntry                 32-bit  64-bit
 *   name     (const char *)     0       0    matched exactly, case-sensitive
 *   ordinal  (uint16)           4       8
 *   address  (pointer)          8      16    function or data object
 *   sizeof                     12      24
 */
typedef struct ExportEntry {
    const char *name;
    uint16_t ordinal;
    void *address;
} ExportEntry;

/* FilterModule: what a loader fills for each loaded module. Its address is
 * the module handle of every loader and level-1 call.
 *   handle (dlopen handle)      0       0    set by the loader
 *   count  (int16)              4       8    set by the module
 *   table  (ExportEntry *)      8      16    set by the module
 *   sizeof                     12      24
 */
typedef struct FilterModule {
    void *handle;
    int16_t count;
    ExportEntry *table;
} FilterModule;

/* The one symbol a module exports by name. */
typedef void (*FltLoadPointersProc)(FilterModule *module);

/* ---- Stream callback and open descriptor --------------------------------
 * handle: what ZYTIO_OPEN returned (or lpData for the open itself);
 * pointer/number: as the operation defines. Result: see zyt/stream.h.
 */
typedef intptr_t (*ZytIOProc)(void *handle, int32_t operation, void *pointer, int32_t number);

enum {
    ZYTIO_OPEN = 1,
    ZYTIO_READ = 2,
    ZYTIO_WRITE = 3,
    ZYTIO_SEEK = 4,
    ZYTIO_CLOSE = 5,
    ZYTIO_EXIST = 6,
    ZYTIO_DELETE = 7
};

/* ZytOpenDesc: how a caller opens a memory block, an attached FILE or a
 * callback-served stream. Unused words are 0.
 *   lpData     (pointer)        0       0    memory: address of the caller's
 *                                            variable holding the locked data
 *                                            pointer; callback: open value
 *   dwDataSize (int32)          4       8    memory: block size in, data length out
 *   dwGrow     (int32)          8      12    memory: growth step
 *   fp         (FILE *)        12      16    attach form
 *   lpfnProc   (ZytIOProc)     16      24    callback and attach forms
 *   hProc      (pointer)       20      32    attach form with a callback
 *   sizeof                     24      40
 */
typedef struct ZytOpenDesc {
    void *lpData;
    int32_t dwDataSize;
    int32_t dwGrow;
    void *fp; /* FILE *; void keeps this header free of <stdio.h> */
    ZytIOProc lpfnProc;
    void *hProc;
} ZytOpenDesc;

/* ---- Host records -------------------------------------------------------
 * GetSetStatusProc (user value, kind, code, 0, 0, severity, arguments):
 * kinds 0 status poll, 1 message, 2 question, 3 error; arguments points at
 * ZYT_STATUS_ARGS intptr_t words. A nonzero answer means "stop" / "yes".
 */
typedef int32_t (*GetSetStatusProc)(intptr_t user, int32_t kind, int32_t code, int32_t value1,
                                    int32_t value2, int32_t severity, intptr_t *arguments);

#define ZYT_STATUS_ARGS 10

/* StatusRecord
 *   dwWord0                     0       0    not touched
 *   user value (intptr)         4       8    first argument of every status call
 *   lpfnStatus                  8      16    GetSetStatusProc or null
 *   lpOutputEntry (pointer)    12      24    written by the level-1 calls
 *   dwWord16, dwWord20         16,20   32,36 not touched
 *   hInput (MemHandle)         24      40    input held in memory, or 0
 *   sizeof                     28      48
 */
typedef struct StatusRecord {
    uint32_t dwWord0;
    intptr_t lUser;
    GetSetStatusProc lpfnStatus;
    void *lpOutputEntry;
    uint32_t dwWord16;
    uint32_t dwWord20;
    MemHandle hInput;
} StatusRecord;

/* InterpretStructure: the last argument of "ImportFile".
 *   dwWord0                     0       0    not read
 *   hSetup (MemHandle)          4       8    FilterSetup; 0: nothing can be imported
 *   dwWord8                     8      16    copied into the setup block
 *   lpString1/2/3              12..20  24..40  up to 143 characters each, or null
 *   lpStatus                   24      48    StatusRecord
 *   lInputUser (intptr)        28      56    value for the input callback's open
 *   sizeof                     32      64
 */
typedef struct InterpretStructure {
    uint32_t dwWord0;
    MemHandle hSetup;
    uint32_t dwWord8;
    const char *lpString1;
    const char *lpString2;
    const char *lpString3;
    StatusRecord *lpStatus;
    intptr_t lInputUser;
} InterpretStructure;

/* ---- Setup block --------------------------------------------------------
 * FilterOptions (the options record at the end of the setup block)
 *   lpfnInputProc (ZytIOProc)   0       0    set by escape 81
 *   dwByteOption                4       8    0..255, escape 82
 *   (16 bytes, siblings')       8      12
 *   nOption5016                24      28    0, 1, 2; default 2
 *   nOption5069                28      32    0, 1; default 0
 *   wOption5065 (uint16)       32      36    5066, 5067, 5068; default 5066
 *   (18 bytes, siblings')      34      38
 *   sizeof                     52      56    = GetOptionsSize()
 */
typedef struct FilterOptions {
    ZytIOProc lpfnInputProc;
    uint32_t dwByteOption;
    uint8_t reserved8[16];
    int32_t nOption5016;
    int32_t nOption5069;
    uint16_t wOption5065;
    uint8_t reserved34[18];
} FilterOptions;

#define ZYT_SETUP_MAGIC 0xFFEEDDCCu
#define ZYT_MAX_COLORS 256
#define ZYT_COLOR_NAME_SIZE 17
#define ZYT_MAX_FONTS 32
#define ZYT_FONT_NAME_SIZE 65
#define ZYT_DRIVER_SIZE 16

/* FilterSetup: made by "CreateSetup", read by the sibling modules.
 * Fields marked reserved belong to the siblings and are zero in a new block.
 *                                32-bit  64-bit
 *   dwMagic                        0       0    ZYT_SETUP_MAGIC
 *   szDriver[16]                 152     152
 *   nColors, nColorsUsed         168,172 168,172
 *   rgbColors[256][3]            176     176    red, green, blue
 *   szColorNames[256][17]        944     944
 *   nFonts                      5296    5296
 *   szFontFirst[32][65]         5300    5300
 *   szFontSecond[32][65]        7380    7380
 *   szInterpString1/2/3         9764/9908/10052 (both)
 *   dwCleared10200, 10216      10200,10216 (both)
 *   lpPattern                  10224   10224
 *   szModeSection              10228   10232
 *   szProfile                  10372   10376
 *   szColorSource              10516   10520
 *   lpStatus                   10664   10672
 *   dwCleared10668             10668   10680
 *   dwInterpWord2              10688   10700
 *   lpInterpret                10696   10712
 *   Options                    10700   10720
 *   sizeof                     10756   10784
 */
typedef struct FilterSetup {
    uint32_t dwMagic;
    uint8_t reserved4[148];
    char szDriver[ZYT_DRIVER_SIZE];
    int32_t nColors;
    int32_t nColorsUsed;
    uint8_t rgbColors[ZYT_MAX_COLORS][3];
    char szColorNames[ZYT_MAX_COLORS][ZYT_COLOR_NAME_SIZE];
    int32_t nFonts;
    char szFontFirst[ZYT_MAX_FONTS][ZYT_FONT_NAME_SIZE];
    char szFontSecond[ZYT_MAX_FONTS][ZYT_FONT_NAME_SIZE];
    uint8_t reserved9460[304];
    char szInterpString1[ZYT_PATH_MAX];
    char szInterpString2[ZYT_PATH_MAX];
    char szInterpString3[ZYT_PATH_MAX];
    uint8_t reserved10196[4];
    uint32_t dwCleared10200;
    uint8_t reserved10204[12];
    uint32_t dwCleared10216;
    uint8_t reserved10220[4];
    char *lpPattern;
    char szModeSection[ZYT_PATH_MAX];
    char szProfile[ZYT_PATH_MAX];
    char szColorSource[ZYT_PATH_MAX];
    uint8_t reserved10660[4];
    StatusRecord *lpStatus;
    uint32_t dwCleared10668;
    uint8_t reserved10672[16];
    uint32_t dwInterpWord2;
    uint8_t reserved10692[4];
    InterpretStructure *lpInterpret;
    FilterOptions Options;
    uint8_t reserved10752[4];
} FilterSetup;

/* ---- File information ---------------------------------------------------
 * FileInfoRecord (same offsets on both widths; 60 bytes used)
 *   cbSize 0, dItem1 8, nItem3 16, dItem2 24, nItem4..nItem9 32..52,
 *   dwItemFlags 56 (bit 1 << (item - 1) for each item set).
 */
typedef struct FileInfoRecord {
    int32_t cbSize;
    uint32_t dwUnused4;
    double dItem1;
    int32_t nItem3;
    uint32_t dwUnused20;
    double dItem2;
    int32_t nItem4;
    int32_t nItem5;
    int32_t nItem6;
    int32_t nItem7;
    int32_t nItem8;
    int32_t nItem9;
    uint32_t dwItemFlags;
} FileInfoRecord;

#define ZYT_FILEINFO_SIZE 60

/* ---- String-table entry -------------------------------------------------
 * STNode: one loaded string; the text is inline, right after the link.
 *                                32-bit  64-bit
 *   size (int32)                   0       0    bytes of the entry as stored
 *   identifier (int32)             4       4
 *   link (STNode *)                8       8    next entry, or null
 *   text (char[], terminated)     12      16
 *   sizeof (without the text)     12      16
 * On 32-bit this is the entry's stored form, the link in place of its 0.
 */
typedef struct STNode {
    int32_t size;
    int32_t identifier;
    struct STNode *link;
    char text[];
} STNode;

/* ---- Entry points reached through the export table ---------------------- */
typedef int32_t (*ImportFileProc)(const char *string1, const char *string2, const char *source,
                                  const char *file, InterpretStructure *interp);
typedef MemHandle (*CreateSetupProc)(FilterModule *module, const char *profile, const char *mode,
                                     intptr_t value);
typedef int32_t (*DestroySetupProc)(MemHandle setup);
typedef int32_t (*EditSetupProc)(intptr_t value1, intptr_t value2, intptr_t value3);
typedef int32_t (*EscapeSetupProc)(MemHandle setup, int32_t code, int32_t size, void *pointer,
                                   intptr_t value, int32_t writeBack);
typedef uint32_t (*GetFilterVersionProc)(void);
typedef int32_t (*GetFileInfoProc)(const char *name, FileInfoRecord *info, intptr_t data,
                                   ZytIOProc callback);

ZYT_EXTERN_C_END

/* ---- Layout checks ------------------------------------------------------ */
#define ZYT_OFFSETOF(t, m) offsetof(t, m)
#define ZYT_CHECK_AT(t, m, o32, o64)                                                     \
    ZYT_STATIC_ASSERT(ZYT_OFFSETOF(t, m) == (sizeof(void *) == 4 ? (o32) : (o64)), \
                      #t "." #m " is not at its ABI offset")
#define ZYT_CHECK_SIZE(t, s32, s64) \
    ZYT_STATIC_ASSERT(sizeof(t) == (sizeof(void *) == 4 ? (s32) : (s64)), "sizeof " #t " breaks the ABI")

ZYT_STATIC_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8, "32- or 64-bit pointers only");
ZYT_STATIC_ASSERT(sizeof(intptr_t) == sizeof(void *) && sizeof(MemHandle) == sizeof(void *),
                  "pointer-sized fields");

ZYT_CHECK_AT(ExportEntry, name, 0, 0);
ZYT_CHECK_AT(ExportEntry, ordinal, 4, 8);
ZYT_CHECK_AT(ExportEntry, address, 8, 16);
ZYT_CHECK_SIZE(ExportEntry, 12, 24);

ZYT_CHECK_AT(FilterModule, handle, 0, 0);
ZYT_CHECK_AT(FilterModule, count, 4, 8);
ZYT_CHECK_AT(FilterModule, table, 8, 16);
ZYT_CHECK_SIZE(FilterModule, 12, 24);

ZYT_CHECK_AT(ZytOpenDesc, lpData, 0, 0);
ZYT_CHECK_AT(ZytOpenDesc, dwDataSize, 4, 8);
ZYT_CHECK_AT(ZytOpenDesc, dwGrow, 8, 12);
ZYT_CHECK_AT(ZytOpenDesc, fp, 12, 16);
ZYT_CHECK_AT(ZytOpenDesc, lpfnProc, 16, 24);
ZYT_CHECK_AT(ZytOpenDesc, hProc, 20, 32);
ZYT_CHECK_SIZE(ZytOpenDesc, 24, 40);

ZYT_CHECK_AT(StatusRecord, lUser, 4, 8);
ZYT_CHECK_AT(StatusRecord, lpfnStatus, 8, 16);
ZYT_CHECK_AT(StatusRecord, lpOutputEntry, 12, 24);
ZYT_CHECK_AT(StatusRecord, dwWord16, 16, 32);
ZYT_CHECK_AT(StatusRecord, dwWord20, 20, 36);
ZYT_CHECK_AT(StatusRecord, hInput, 24, 40);
ZYT_CHECK_SIZE(StatusRecord, 28, 48);

ZYT_CHECK_AT(InterpretStructure, hSetup, 4, 8);
ZYT_CHECK_AT(InterpretStructure, dwWord8, 8, 16);
ZYT_CHECK_AT(InterpretStructure, lpString1, 12, 24);
ZYT_CHECK_AT(InterpretStructure, lpString2, 16, 32);
ZYT_CHECK_AT(InterpretStructure, lpString3, 20, 40);
ZYT_CHECK_AT(InterpretStructure, lpStatus, 24, 48);
ZYT_CHECK_AT(InterpretStructure, lInputUser, 28, 56);
ZYT_CHECK_SIZE(InterpretStructure, 32, 64);

ZYT_CHECK_AT(FilterOptions, lpfnInputProc, 0, 0);
ZYT_CHECK_AT(FilterOptions, dwByteOption, 4, 8);
ZYT_CHECK_AT(FilterOptions, nOption5016, 24, 28);
ZYT_CHECK_AT(FilterOptions, nOption5069, 28, 32);
ZYT_CHECK_AT(FilterOptions, wOption5065, 32, 36);
ZYT_CHECK_SIZE(FilterOptions, 52, 56);

ZYT_CHECK_AT(FilterSetup, dwMagic, 0, 0);
ZYT_CHECK_AT(FilterSetup, szDriver, 152, 152);
ZYT_CHECK_AT(FilterSetup, nColors, 168, 168);
ZYT_CHECK_AT(FilterSetup, nColorsUsed, 172, 172);
ZYT_CHECK_AT(FilterSetup, rgbColors, 176, 176);
ZYT_CHECK_AT(FilterSetup, szColorNames, 944, 944);
ZYT_CHECK_AT(FilterSetup, nFonts, 5296, 5296);
ZYT_CHECK_AT(FilterSetup, szFontFirst, 5300, 5300);
ZYT_CHECK_AT(FilterSetup, szFontSecond, 7380, 7380);
ZYT_CHECK_AT(FilterSetup, szInterpString1, 9764, 9764);
ZYT_CHECK_AT(FilterSetup, szInterpString2, 9908, 9908);
ZYT_CHECK_AT(FilterSetup, szInterpString3, 10052, 10052);
ZYT_CHECK_AT(FilterSetup, dwCleared10200, 10200, 10200);
ZYT_CHECK_AT(FilterSetup, dwCleared10216, 10216, 10216);
ZYT_CHECK_AT(FilterSetup, lpPattern, 10224, 10224);
ZYT_CHECK_AT(FilterSetup, szModeSection, 10228, 10232);
ZYT_CHECK_AT(FilterSetup, szProfile, 10372, 10376);
ZYT_CHECK_AT(FilterSetup, szColorSource, 10516, 10520);
ZYT_CHECK_AT(FilterSetup, lpStatus, 10664, 10672);
ZYT_CHECK_AT(FilterSetup, dwCleared10668, 10668, 10680);
ZYT_CHECK_AT(FilterSetup, dwInterpWord2, 10688, 10700);
ZYT_CHECK_AT(FilterSetup, lpInterpret, 10696, 10712);
ZYT_CHECK_AT(FilterSetup, Options, 10700, 10720);
ZYT_CHECK_SIZE(FilterSetup, 10756, 10784);
ZYT_STATIC_ASSERT(ZYT_OFFSETOF(FilterSetup, Options) + ZYT_OFFSETOF(FilterOptions, wOption5065) ==
                      (sizeof(void *) == 4 ? 10732 : 10756),
                  "wOption5065 is not at its ABI offset in the setup block");

ZYT_CHECK_AT(STNode, identifier, 4, 4);
ZYT_CHECK_AT(STNode, link, 8, 8);
ZYT_CHECK_AT(STNode, text, 12, 16);
ZYT_CHECK_SIZE(STNode, 12, 16);

ZYT_CHECK_AT(FileInfoRecord, dItem1, 8, 8);
ZYT_CHECK_AT(FileInfoRecord, nItem3, 16, 16);
ZYT_CHECK_AT(FileInfoRecord, dItem2, 24, 24);
ZYT_CHECK_AT(FileInfoRecord, nItem4, 32, 32);
ZYT_CHECK_AT(FileInfoRecord, nItem9, 52, 52);
ZYT_CHECK_AT(FileInfoRecord, dwItemFlags, 56, 56);

#endif /* ZYT_ABI_H */
