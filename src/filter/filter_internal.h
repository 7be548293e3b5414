// The module's own functions that are not export-table rows: options,
// profile loading, import helpers and file information. Internal linkage
// across the module's sources only (hidden symbols).
#ifndef ZYT_FILTER_INTERNAL_H
#define ZYT_FILTER_INTERNAL_H

#include "zyt/abi.h"
#include "zyt/filter.h"

// String ids of the built-in table used by the setup code.
enum : int32_t {
    kStrMode = 1,
    kStrDriver = 4,
    kStrColorSource = 5,
    kStrFont = 7,
    kStrColor = 8,
    kStrFile = 9,
};

// Option key and value ids (none of them is in the built-in table).
enum : int32_t {
    kKey5016 = 5016,
    kKey5065 = 5065,
    kKey5069 = 5069,
};

// Escape codes of "EscapeSetup" and of the generic handler.
enum : int32_t {
    kEscOption = 15,
    kEscPutOptions = 42,
    kEscGetOptions = 43,
    kEscInputProc = 81,
    kEscByteOption = 82,
};

// Results of the module's own import steps.
enum : int32_t {
    kImportNoInput = 10,
    kImportNoSibling = -23,
};

extern "C" {
int32_t GetOptionsSize(void);
int32_t xUseDefaultSettings(FilterSetup *setup);
int32_t SetOptions(FilterSetup *setup);

// name: a ZYT_PATH_MAX buffer. 0 when found (name holds the path), 1 not.
int32_t GetProfileDirectory(char *name, const char *module_path);
int32_t xLoadProfile(FilterSetup *setup, int32_t fonts, int32_t colors);
int32_t LoadColorTable(FilterSetup *setup);
int32_t LoadFontTable(FilterSetup *setup);

// The generic escape handler (not the row "EscapeSetup"): does nothing.
int32_t EscapeSetup(MemHandle setup, int32_t code, int32_t size, void *pointer, intptr_t value1,
                    intptr_t value2);

void SetInterpretStructure(FilterSetup *setup, const InterpretStructure *interp);
int32_t iGetFileInfo(MemHandle stream, FileInfoRecord *info, int32_t *work);
}

// An input opened the way imports and file queries open it: through the
// host's stream callback, from the host's memory block when the selecting
// name is empty, or as the named file.
struct InputStream {
    MemHandle stream = 0;
    MemHandle block = 0; // memory block locked for the stream, or 0
    void *data = nullptr; // the block's data address; the stream refers to it
};
// callback_value goes to the callback's open; memory may be 0. Returns
// whether a stream was opened.
bool open_input(InputStream &input, ZytIOProc callback, void *callback_value, MemHandle memory,
                const char *selector, const char *file);
void close_input(InputStream &input);

// The file this module was loaded from, links resolved: told once, at
// fltLoadPointers or the first call of the module, whichever comes first,
// while the working directory is still the one the host loaded it from.
// Null when it could not be told then (the siblings cannot be found).
// Every row and fltLoadPointers ask it first.
const char *own_module_file();

// The setup block behind a handle, locked; null when the handle holds no
// block or one too small for a setup. Imports take any such block.
FilterSetup *lock_setup_area(MemHandle handle);
// Like lock_setup_area, and null for a block without the family's mark.
FilterSetup *lock_setup_block(MemHandle handle);

// Copies text into a field of size bytes. Returns false, leaving the field
// empty, when it does not fit.
bool copy_field(char *field, size_t size, const char *text);
// Like copy_field, but cuts a long text to size - 1 characters.
void copy_cut(char *field, size_t size, const char *text, size_t length);

#endif
