/** @file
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
 *
 * Nothing here allocates or keeps state: the records are plain data, owned
 * by whoever made them, and may be read from any thread that owns them.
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
/** One row of a module's export table. The table and its strings are the
 * module's own, constant, and valid while the module stays loaded. */
typedef struct ExportEntry {
    const char *name;  ///< Row name, matched exactly and case-sensitively ("ImportFile", "szDLLName").
    uint16_t ordinal;  ///< The row's number (1001 to 1008 in the import module).
    void *address;     ///< Function or data object behind the row; cast it to the row's type.
} ExportEntry;

/* FilterModule: what a loader fills for each loaded module. Its address is
 * the module handle of every loader and level-1 call.
 *   handle (dlopen handle)      0       0    set by the loader
 *   count  (int16)              4       8    set by the module
 *   table  (ExportEntry *)      8      16    set by the module
 *   sizeof                     12      24
 */
/** What a loader fills for each loaded module; its address is the module
 * handle of every loader and level-1 call.
 *
 * From UnxLoadSharedLib or zytLoadFilter the record is the loader's: free
 * it with UnxFreeSharedLib (or zytUnloadFilter), never with free().
 *
 * A host with its own loader owns the record it fills: zero it, store the
 * dlopen handle, call fltLoadPointers with it, and copy the load path into
 * the buffer of the row "szDLLName" (ZYT_DLLNAME_MAX bytes). The record
 * must stay alive, at the same address, for as long as the module may use
 * it: the module keeps the address passed to "CreateSetup" and reads it at
 * every "ImportFile" to find its siblings. Before dlclose: destroy every
 * setup the module made, let no call into it be running, and drop every
 * address taken from the table (they point into the module). Free or reuse
 * the record only after dlclose. */
typedef struct FilterModule {
    void *handle;       ///< Dynamic loader handle; set by the loader, never touched by the module.
    int16_t count;      ///< Number of rows in table; set by fltLoadPointers (0 until then).
    ExportEntry *table; ///< The module's export table; set by fltLoadPointers, owned by the module.
} FilterModule;

/** Type of fltLoadPointers, the one symbol a module exports by name (look
 * it up with dlsym): fills @p module's count and table and leaves its
 * handle alone. */
typedef void (*FltLoadPointersProc)(FilterModule *module);

/* ---- Stream callback and open descriptor -------------------------------- */

/** A stream served by a callback. zytOpen, zytRead, zytWrite, zytSeek and
 * zytClose of such a stream call it with one of the ZYTIO_* operations; the
 * stream layer only passes values through and never reads the handle.
 *
 * @param handle    ZYTIO_OPEN: the descriptor's lpData (for an import, the
 *                  InterpretStructure's lInputUser). Every later operation
 *                  on the stream: what ZYTIO_OPEN returned. ZYTIO_EXIST and
 *                  ZYTIO_DELETE: null.
 * @param operation One of ZYTIO_OPEN .. ZYTIO_DELETE.
 * @param pointer   What the operation passes (see each ZYTIO_* value).
 * @param number    What the operation passes (see each ZYTIO_* value).
 * @return What the operation's caller returns (see each ZYTIO_* value),
 *         as a pointer-sized value; the stream calls cut it to 32 bits.
 *
 * Who opens and closes: the callback opens whatever it serves in
 * ZYTIO_OPEN and releases it in ZYTIO_CLOSE; zytClose makes ZYTIO_CLOSE
 * exactly once for every open that returned nonzero, and ignores its
 * result. The callback is called on the thread that uses the stream.
 *
 * The import path ("ImportFile" with a callback installed by escape 81,
 * and "GetFileInfo" given one): ZYTIO_OPEN (lInputUser, input file name,
 * ZYT_READ); ZYTIO_READ calls of any size, with ZYTIO_SEEK where the
 * detection moves (origins 0 and 1: to the PostScript section of a DOS EPS
 * binary header, back to just after a line); ZYTIO_CLOSE. Then the sibling
 * opens the input again in the same way and reads it to its end, and closes
 * it. So a callback sees two opens per import and must be able to serve
 * the input from its start each time. ZYTIO_WRITE, ZYTIO_EXIST and
 * ZYTIO_DELETE are never made by an import. */
typedef intptr_t (*ZytIOProc)(void *handle, int32_t operation, void *pointer, int32_t number);

/** Operations of a ZytIOProc. */
enum {
    /** Made by zytOpen when the descriptor holds a callback. pointer: the
     * file name (const char *, may be null or empty); number: the open mode.
     * Return a nonzero handle for the stream's later operations, or 0: the
     * open fails (zytOpen returns 0) and nothing else is called. */
    ZYTIO_OPEN = 1,
    /** Made by zytRead. pointer: the destination; number: the byte count
     * (1 or more). Return the bytes delivered, 0 at end of data, -1 on
     * failure; zytRead returns it unchanged. */
    ZYTIO_READ = 2,
    /** Made by zytWrite. pointer: the source bytes; number: the byte count.
     * Return the bytes written (the count) or -1; zytWrite returns it. */
    ZYTIO_WRITE = 3,
    /** Made by zytSeek. pointer: address of the int32_t offset; number: the
     * origin (0 start, 1 current, 2 end). Return the new position or -1;
     * zytSeek returns it. Origin 1 with offset 0 asks for the position. */
    ZYTIO_SEEK = 4,
    /** Made once by zytClose. pointer: null; number: 0. Release what
     * ZYTIO_OPEN opened; the result is ignored. */
    ZYTIO_CLOSE = 5,
    /** Made by zytOpen with mode ZYT_EXIST: handle null, pointer the name,
     * number 0. zytOpen returns the result as it is (so answer 1 or -1). */
    ZYTIO_EXIST = 6,
    /** Made by zytOpen with mode ZYT_DELETE: handle null, pointer the name,
     * number 0. zytOpen returns the result as it is (1 deleted, 0 not). */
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
/** How a caller opens a memory block, an attached FILE or a callback-served
 * stream with zytOpen. Zero it, then fill the words of one form. zytOpen
 * reads it during the call only (and writes dwDataSize back for a memory
 * read); the variable lpData points at must outlive the stream. */
typedef struct ZytOpenDesc {
    /** Memory form: address of the caller's variable holding the locked data
     * pointer of a GlobalAlloc block (the stream stores the new address
     * there whenever it grows the block). Callback form: the handle given
     * to ZYTIO_OPEN. */
    void *lpData;
    int32_t dwDataSize; ///< Memory form: the block's size in bytes; a read open stores the data length found (-1 for none).
    int32_t dwGrow;     ///< Memory form: bytes added each time a write or seek runs past the block; 0: it cannot grow.
    void *fp;           ///< Attach form (mode ZYT_ATTACH): the caller's open FILE *, which zytClose leaves open. void keeps this header free of <stdio.h>.
    ZytIOProc lpfnProc; ///< Callback form, and attach form with a callback: the callback.
    void *hProc;        ///< Attach form with a callback: the handle to use; no ZYTIO_OPEN is made then.
} ZytOpenDesc;

/* ---- Host records -------------------------------------------------------
 * GetSetStatusProc (user value, kind, code, 0, 0, severity, arguments):
 * kinds 0 status poll, 1 message, 2 question, 3 error; arguments points at
 * ZYT_STATUS_ARGS intptr_t words. A nonzero answer means "stop" / "yes".
 */
/** The host's status callback, called for every report (zyt/messages.h).
 * @param user      StatusRecord.lUser, as the host stored it.
 * @param kind      0 status poll, 1 message, 2 question, 3 error.
 * @param code      The message code (the texts are the host's; the
 *                  import module's own failures are 10, 27 and -23, the
 *                  reference siblings' reports are in zyt/sibling.h).
 * @param value1    0 from the import module.
 * @param value2    0 from the import module.
 * @param severity  0, 1 or 2, graded from the code.
 * @param arguments ZYT_STATUS_ARGS words, the message's arguments in order;
 *                  valid only during the call.
 * @return 0 to go on; nonzero means "stop" (poll, message, error) or "yes"
 *         (question), and makes the reporting call return 61. Called on the
 *         thread that called the module. */
typedef int32_t (*GetSetStatusProc)(intptr_t user, int32_t kind, int32_t code, int32_t value1,
                                    int32_t value2, int32_t severity, intptr_t *arguments);

/** Number of argument words of every report. */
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
/** The host's status record, reached through InterpretStructure.lpStatus.
 * The host owns it; it must stay alive through every call that is given
 * it, and the setup block keeps its address after a failed import. */
typedef struct StatusRecord {
    uint32_t dwWord0;            ///< Not touched.
    intptr_t lUser;              ///< User value: the first argument of every status call.
    GetSetStatusProc lpfnStatus; ///< Status callback, or null: reports then reach nobody.
    void *lpOutputEntry;         ///< Written by the level-1 coupling calls: the export module's output entry.
    uint32_t dwWord16;           ///< Not touched.
    uint32_t dwWord20;           ///< Not touched.
    /** Input held in memory (a zero-filled GlobalAlloc block holding the
     * data and one 0xFF byte after it, see zyt/stream.h), or 0. Read when the source name is empty and
     * no input callback is installed. Stays the host's. */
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
/** The host's import record, the last argument of "ImportFile". The host
 * owns it; the setup block keeps its address after a failed import. */
typedef struct InterpretStructure {
    uint32_t dwWord0;      ///< Not read.
    MemHandle hSetup;      ///< Setup from "CreateSetup"; 0: nothing can be imported (result 10, no report).
    uint32_t dwWord8;      ///< Copied into the setup block (dwInterpWord2) after a failed import.
    const char *lpString1; ///< Up to 143 characters, or null; copied into the setup block after a failed import.
    const char *lpString2; ///< As lpString1.
    const char *lpString3; ///< As lpString1.
    StatusRecord *lpStatus; ///< The status record, or null: then no report is made.
    intptr_t lInputUser;   ///< The handle given to the input callback's ZYTIO_OPEN.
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
/** The options record at the end of the setup block. */
typedef struct FilterOptions {
    ZytIOProc lpfnInputProc; ///< Input callback of imports, set by escape 81 (pointer argument: the callback); null: none.
    uint32_t dwByteOption;   ///< 0 to 255, set by escape 82; read by the siblings only.
    uint8_t reserved8[16];   ///< The siblings'; zero in a new block.
    int32_t nOption5016;     ///< 0, 1 or 2 (default 2); escape 15 values 154, 155, 156.
    int32_t nOption5069;     ///< 0 or 1 (default 0); escape 15 values 166, 167.
    uint16_t wOption5065;    ///< String id of the chosen value: 5066 (default), 5067 or 5068.
    uint8_t reserved34[18];  ///< The siblings'; zero in a new block.
} FilterOptions;

/** FilterSetup.dwMagic of every setup this family makes. */
#define ZYT_SETUP_MAGIC 0xFFEEDDCCu
/** Colour entries of a setup block. */
#define ZYT_MAX_COLORS 256
/** Bytes of a colour name field (16 characters and the terminator). */
#define ZYT_COLOR_NAME_SIZE 17
/** Font entries of a setup block. */
#define ZYT_MAX_FONTS 32
/** Bytes of a font name field (64 characters and the terminator). */
#define ZYT_FONT_NAME_SIZE 65
/** Bytes of FilterSetup.szDriver. */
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
/** The setup block: made by "CreateSetup" (a GlobalAlloc block of
 * sizeof(FilterSetup) bytes), changed by "EscapeSetup" and by failed
 * imports, read by the sibling modules, freed by "DestroySetup". The host
 * owns the handle; lock it with GlobalLock to read the fields. Fields
 * marked reserved belong to the siblings and are zero in a new block. A
 * setup is used by one thread at a time. */
typedef struct FilterSetup {
    uint32_t dwMagic;                                      ///< ZYT_SETUP_MAGIC.
    uint8_t reserved4[148];                                ///< The siblings'.
    char szDriver[ZYT_DRIVER_SIZE];                        ///< Driver of the mode, such as "IM_ZAZ.0".
    int32_t nColors;                                       ///< Colour entries loaded from the profile.
    int32_t nColorsUsed;                                   ///< nColors, or 0 when szColorSource is "FILE".
    uint8_t rgbColors[ZYT_MAX_COLORS][3];                  ///< Colours: red, green, blue.
    char szColorNames[ZYT_MAX_COLORS][ZYT_COLOR_NAME_SIZE]; ///< Colour names.
    int32_t nFonts;                                        ///< Font entries loaded from the profile.
    char szFontFirst[ZYT_MAX_FONTS][ZYT_FONT_NAME_SIZE];   ///< First font name of each entry.
    char szFontSecond[ZYT_MAX_FONTS][ZYT_FONT_NAME_SIZE];  ///< Second font name of each entry.
    uint8_t reserved9460[304];                             ///< The siblings'.
    char szInterpString1[ZYT_PATH_MAX];                    ///< Copy of InterpretStructure.lpString1 after a failed import.
    char szInterpString2[ZYT_PATH_MAX];                    ///< Copy of lpString2.
    char szInterpString3[ZYT_PATH_MAX];                    ///< Copy of lpString3.
    uint8_t reserved10196[4];                              ///< The siblings'.
    uint32_t dwCleared10200;                               ///< Set to 0 by every failed import.
    uint8_t reserved10204[12];                             ///< The siblings'.
    uint32_t dwCleared10216;                               ///< Set to 0 by every failed import.
    uint8_t reserved10220[4];                              ///< The siblings'.
    char *lpPattern;                                       ///< Buffer that receives "*.*" with the default settings, or null (never set by the module).
    char szModeSection[ZYT_PATH_MAX];                      ///< Profile section of the current mode.
    /** Path of the profile the setup was filled from; empty when
     * "CreateSetup" found no profile (the setup then holds the defaults). */
    char szProfile[ZYT_PATH_MAX];
    char szColorSource[ZYT_PATH_MAX];                      ///< Value of the profile key "ColorTableSource".
    uint8_t reserved10660[4];                              ///< The siblings'.
    StatusRecord *lpStatus;                                ///< The host's status record of the last failed import.
    uint32_t dwCleared10668;                               ///< Set to 0 by every failed import.
    uint8_t reserved10672[16];                             ///< The siblings'.
    uint32_t dwInterpWord2;                                ///< Copy of InterpretStructure.dwWord8 after a failed import.
    uint8_t reserved10692[4];                              ///< The siblings'.
    InterpretStructure *lpInterpret;                       ///< The InterpretStructure of the last failed import.
    FilterOptions Options;                                 ///< The options record.
    uint8_t reserved10752[4];                              ///< The siblings'.
} FilterSetup;

/* ---- File information ---------------------------------------------------
 * FileInfoRecord (same offsets on both widths; 60 bytes used)
 *   cbSize 0, dItem1 8, nItem3 16, dItem2 24, nItem4..nItem9 32..52,
 *   dwItemFlags 56 (bit 1 << (item - 1) for each item set).
 */
/** The host's file-information record, filled by "GetFileInfo" (which
 * clears every byte after cbSize up to cbSize bytes) and by InfoPut. The
 * host owns it. */
typedef struct FileInfoRecord {
    int32_t cbSize;       ///< Bytes of the record the host provides; nothing past them is written.
    uint32_t dwUnused4;   ///< Not used.
    double dItem1;        ///< Item 1 (> 0.0).
    int32_t nItem3;       ///< Item 3 (>= 1).
    uint32_t dwUnused20;  ///< Not used.
    double dItem2;        ///< Item 2 (> 0.0).
    int32_t nItem4;       ///< Item 4 (>= 1).
    int32_t nItem5;       ///< Item 5 (>= 1).
    int32_t nItem6;       ///< Item 6 (>= 1).
    int32_t nItem7;       ///< Item 7 (>= 1).
    int32_t nItem8;       ///< Item 8 (0 or 1).
    int32_t nItem9;       ///< Item 9 (>= 1).
    uint32_t dwItemFlags; ///< Bit 1 << (item - 1) for each item set.
} FileInfoRecord;

/** Bytes of FileInfoRecord that are used (on both widths). */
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
/** One loaded string-table entry (zyt/resource.h); the text is inline,
 * right after the link. Owned by the table it belongs to. */
typedef struct STNode {
    int32_t size;         ///< Bytes of the entry as stored (positive; 0 kept for a last entry stored with 0).
    int32_t identifier;   ///< The string's identifier.
    struct STNode *link;  ///< Next entry in file order, or null.
#ifdef __cplusplus
    /* C++ has no flexible array member; gcc and clang take this one with
     * C's layout, and only their -pedantic note is silenced. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    char text[]; ///< The text, terminated.
#pragma GCC diagnostic pop
#else
    char text[]; ///< The text, terminated.
#endif
} STNode;

/* ---- Entry points reached through the export table ---------------------- */
/** Row "ImportFile": imports one picture.
 * @param string1 Passed on to the sibling unchanged (the level-1 calls pass "").
 * @param string2 Passed on unchanged.
 * @param source  Source name: when empty and StatusRecord.hInput holds a
 *                block (and no input callback is installed), the input is
 *                that block.
 * @param file    Input file name; also the name given to the input
 *                callback's ZYTIO_OPEN.
 * @param interp  The host's import record; its setup handle must be set.
 * @return The sibling's result (0 for success), or the module's own
 *         failures: 10 (input cannot be opened, no setup, sibling cannot be
 *         loaded), 27 (out of memory), -23 (sibling file missing); these are
 *         also reported as kind 3. One host thread at a time. */
typedef int32_t (*ImportFileProc)(const char *string1, const char *string2, const char *source,
                                  const char *file, InterpretStructure *interp);
/** Row "CreateSetup": makes a setup filled from the module's profile.
 * @param module  The FilterModule record by which the host loaded the
 *                module; the module keeps its address for later imports,
 *                so it must outlive every import.
 * @param profile Profile file, or null/empty for the module's own profile
 *                (named after the module file with ".ini"); either is looked
 *                for under INIDIR and then by its name.
 * @param mode    Mode section to load, or null/empty for the one that the
 *                key "~Mode" of section [IM_ZAZ] names.
 * @param value   Not used by this module.
 * @return The setup's handle, owned by the host (free it with
 *         "DestroySetup"), or 0: wrong interface version, out of memory, a
 *         profile or mode name longer than ZYT_PATH_MAX - 1, or a mode that
 *         cannot be loaded. When no profile was found the setup holds the
 *         defaults and its szProfile stays empty: that is how a host learns
 *         of it. Not thread-safe: it writes the module's globals (hInst,
 *         szIM_Filter). */
typedef MemHandle (*CreateSetupProc)(FilterModule *module, const char *profile, const char *mode,
                                     intptr_t value);
/** Row "DestroySetup": frees a setup.
 * @param setup A handle from "CreateSetup"; invalid afterwards.
 * @return 0, or -7 when setup is 0. */
typedef int32_t (*DestroySetupProc)(MemHandle setup);
/** Row "EditSetup": kept for the interface; does nothing.
 * @param value1 Ignored. @param value2 Ignored. @param value3 Ignored.
 * @return 0. */
typedef int32_t (*EditSetupProc)(intptr_t value1, intptr_t value2, intptr_t value3);
/** Row "EscapeSetup": changes one option of a setup.
 * @param setup    The setup; 0 does nothing (result 0).
 * @param code     15: @p pointer points at an int32_t value, 154-156 set
 *                 nOption5016 to 0-2, 166 and 167 set nOption5069 to 0 and
 *                 1. 81: @p pointer is the input callback itself
 *                 (ZytIOProc, null removes it), @p size 4 or the pointer
 *                 size (any other size changes nothing). 82: @p pointer
 *                 points at a 4-byte value (@p size 4) whose first byte
 *                 becomes dwByteOption. Other codes do nothing.
 * @param size     Size argument of the code.
 * @param pointer  Pointer argument of the code.
 * @param value    Not used by codes 15, 81 and 82.
 * @param writeBack Nonzero: escape 15 also writes the option into the
 *                 setup's mode section of its profile (not when szProfile
 *                 is empty), as the key "Not Defined" with the new number
 *                 (the module's string table names no option, so all
 *                 three share that key).
 * @return 0, or -1 when escape 15 gets a value it does not take or no
 *         pointer (nothing changed). */
typedef int32_t (*EscapeSetupProc)(MemHandle setup, int32_t code, int32_t size, void *pointer,
                                   intptr_t value, int32_t writeBack);
/** Row "ZYTGetFilterVersion".
 * @return 0x07000007: the interface version 0x0700 in the high 16 bits. */
typedef uint32_t (*GetFilterVersionProc)(void);
/** Row "GetFileInfo": clears the host's file-information record.
 * @param name     File to ask about (also the name given to the callback).
 * @param info     The host's record; bytes 4 to cbSize are cleared.
 * @param data     Without a callback: a MemHandle of the input held in
 *                 memory, or 0; with one: the handle given to its ZYTIO_OPEN.
 * @param callback Input callback, or null.
 * @return 0. */
typedef int32_t (*GetFileInfoProc)(const char *name, FileInfoRecord *info, intptr_t data,
                                   ZytIOProc callback);

ZYT_EXTERN_C_END

/* ---- Layout checks ------------------------------------------------------ */
/** offsetof, under a name of the toolkit's own. */
#define ZYT_OFFSETOF(t, m) offsetof(t, m)
/** Checks at compile time that member @p m of @p t lies at @p o32 on a
 * 32-bit build and at @p o64 on a 64-bit one. */
#define ZYT_CHECK_AT(t, m, o32, o64)                                                     \
    ZYT_STATIC_ASSERT(ZYT_OFFSETOF(t, m) == (sizeof(void *) == 4 ? (o32) : (o64)), \
                      #t "." #m " is not at its ABI offset")
/** Checks at compile time that sizeof @p t is @p s32 on a 32-bit build and
 * @p s64 on a 64-bit one. */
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
