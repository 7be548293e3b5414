// Test export module that records every row call it receives. Built twice:
// exrec2 with every row a level-1 call can reach, exmin2 with only
// "ImportFile" and "dd_entry" (ZYT_RECORDER_MINIMAL).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "recorder_protocol.h"

namespace {

// Hands its loader a table of rows whose functions copy their arguments, as plain words, into one
// static record and then return a fixed value from the protocol header. The row "LastCall" gives
// out the address of that record and records nothing itself, so looking at it changes nothing.
// Each recorded call overwrites the one before, so a test must read what it wants before it makes
// the next call.
char recorder_dll_name[ZYT_DLLNAME_MAX] = "";
RecordedCall last;

void record(const char *row, intptr_t a0 = 0, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
            intptr_t a4 = 0, intptr_t a5 = 0) {
    // The count is saved across the reset, which wipes everything else: an "ImportFile" followed
    // by "ExportRaster" leaves calls at 2 and all four texts empty.
    const int32_t calls = last.calls + 1;
    last = RecordedCall{};
    last.calls = calls;
    std::snprintf(last.row, sizeof last.row, "%s", row);
    // Six words go into an array of eight; the reset above leaves the last two at 0.
    const intptr_t args[] = {a0, a1, a2, a3, a4, a5};
    std::memcpy(last.args, args, sizeof args);
}

intptr_t word(const void *p) { return reinterpret_cast<intptr_t>(p); }

const RecordedCall *last_call() { return &last; }

int32_t recorder_import(char *string1, char *string2, char *source, const char *file, InterpretStructure *interp) {
    // This must come first, because it clears the texts and the output entry that are filled in
    // below.
    record("ImportFile", word(string1), word(string2), word(source), word(file), word(interp));
    const char *texts[] = {string1, string2, source, file};
    // A null pointer is stored as "<null>" to keep it apart from an empty string; longer texts are
    // cut to 63 characters.
    for (int i = 0; i < 4; ++i)
        std::snprintf(last.text[i], kRecordedText, "%s", texts[i] != nullptr ? texts[i] : "<null>");
    // The empty strings must be writable: store their terminators again
    // (volatile, so the store is really made).
    for (char *s : {string1, string2, source})
        if (s != nullptr && s[0] == '\0') *static_cast<volatile char *>(s) = '\0';
    if (interp != nullptr && interp->lpStatus != nullptr) last.output_entry = interp->lpStatus->lpOutputEntry;
    return kRecorderImport;
}

// Output entries: only their addresses travel; calling one is recorded so
// that a test would notice.
int32_t dd_entry(intptr_t a) {
    record("dd_entry", a);
    return 0;
}

#ifndef ZYT_RECORDER_MINIMAL
int32_t raster_dd_entry(intptr_t a) {
    record("RASTER_dd_entry", a);
    return 0;
}

MemHandle recorder_create(FilterModule *module, const char *profile, const char *mode, intptr_t value) {
    record("CreateSetup", word(module), word(profile), word(mode), value);
    return kRecorderSetup;
}

int32_t recorder_destroy(MemHandle setup) {
    record("DestroySetup", static_cast<intptr_t>(setup));
    return kRecorderDestroy;
}

int32_t recorder_escape(MemHandle setup, int32_t code, int32_t size, void *pointer, intptr_t value,
                        int32_t writeBack) {
    // The one row that fills all six recorded words.
    record("EscapeSetup", static_cast<intptr_t>(setup), code, size, word(pointer), value, writeBack);
    return kRecorderEscape;
}

uint32_t recorder_version(void) {
    record("ZYTGetFilterVersion");
    return kRecorderVersion;
}

int32_t recorder_file_info(const char *name, FileInfoRecord *info, intptr_t data, ZytIOProc callback) {
    record("GetFileInfo", word(name), word(info), data, reinterpret_cast<intptr_t>(callback));
    return kRecorderFileInfo;
}

int32_t recorder_raster(intptr_t a, intptr_t b, intptr_t c) {
    record("ExportRaster", a, b, c);
    return kRecorderRaster;
}

int32_t recorder_cells(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    record("ExportCellData", a, b, c, d);
    return kRecorderCells;
}
#endif

// Functions of different signatures share one untyped address field, so a caller must cast back to
// the exact signature of the row.
#define ROW(name, ordinal, address) {name, ordinal, reinterpret_cast<void *>(address)}

ExportEntry recorder_exports[] = {
    ROW("ImportFile", 1001, &recorder_import),
#ifndef ZYT_RECORDER_MINIMAL
    ROW("CreateSetup", 1002, &recorder_create),
    ROW("DestroySetup", 1003, &recorder_destroy),
    ROW("EscapeSetup", 1005, &recorder_escape),
    ROW("ZYTGetFilterVersion", 1006, &recorder_version),
    ROW("GetFileInfo", 1007, &recorder_file_info),
    ROW("ExportRaster", 1010, &recorder_raster),
    ROW("ExportCellData", 1011, &recorder_cells),
    ROW("RASTER_dd_entry", 1012, &raster_dd_entry),
#endif
    ROW("dd_entry", 1009, &dd_entry),
    ROW("LastCall", 1099, &last_call),
    {"szDLLName", 1008, static_cast<void *>(recorder_dll_name)},
};

}  // namespace

extern "C" ZYT_API void fltLoadPointers(FilterModule *module) {
    // Counted from the table as built: 12 rows in full, 4 with ZYT_RECORDER_MINIMAL.
    module->count = static_cast<int16_t>(sizeof(recorder_exports) / sizeof(recorder_exports[0]));
    module->table = recorder_exports;
}
