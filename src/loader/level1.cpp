// Level-1 calls: module rows called by name after null refusals.
#include <cstring>

#include "zyt/level1.h"
#include "zyt/stream.h"
#include "zyt/loader.h"
#include "zyt/memory.h"

namespace {

// The array size counts the terminating zero, which the length check and the copy in
// zytLoadGDSFLibrary both rely on.
constexpr char kLevel1Library[] = "isbrq2.flt";
// zytTranslateRaster returns this for every refusal of its own, where zytTranslateFile returns -1.
constexpr int32_t kTranslateRefused = 11;

template <class Proc>
Proc row(FilterModule *module, const char *name) {
    // The cast is unchecked, so Proc must match the real signature of the row. A missing row stays
    // null through the cast, and each caller tests for that before calling.
    return reinterpret_cast<Proc>(UnxGetProcAddr(module, name));
}

// "ImportFile" may write into the strings it is given, so each empty
// string is a buffer of its own.
struct EmptyStrings {
    char first[1] = "";
    char second[1] = "";
    char third[1] = "";
};

// Both translate calls end here. They must have checked interp and its lpStatus already, because
// the entry is stored without a test.
int32_t import_with_entry(ImportFileProc import, void *entry, const char *source, const char *file,
                          InterpretStructure *interp) {
    // The entry has to be in place before the import starts, since it is handed over only through
    // interp. It stays there after the return.
    interp->lpStatus->lpOutputEntry = entry;
    EmptyStrings empty;
    // The buffers live in this frame, so the pointers are good only until the import returns.
    return import(empty.first, empty.second, source, file, interp);
}

}  // namespace

extern "C" {

int32_t zytUnloadFilter(FilterModule *module) {
    if (module == nullptr) return -1;
    UnxFreeSharedLib(module);
    return 0;
}

FilterModule *zytLoadGDSFLibrary(const char *path) {
    if (path == nullptr) return nullptr;
    const char *slash = std::strrchr(path, '/');
    // The slash itself is kept: "/opt/flt/a.flt" has its last slash at index 8, so 9 characters
    // are copied. Without a slash the count is 0 and the bare library name goes to dlopen, which
    // then searches for it by its own rules.
    const size_t directory = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    char library[ZYT_DLLNAME_MAX];
    // Both copies below go unchecked into a fixed buffer, so the sum is tested first. A directory
    // of 9 characters needs 9 + 11 = 20 bytes, terminator included.
    if (directory + sizeof kLevel1Library > sizeof library) return nullptr;
    std::memcpy(library, path, directory);
    std::memcpy(library + directory, kLevel1Library, sizeof kLevel1Library);
    return UnxLoadSharedLib(library);
}

void zytUnloadGDSFLibrary(FilterModule *module) {
    if (module != nullptr) UnxFreeSharedLib(module);
}

// Never blocks (a FIFO of that name is no file) and counts only regular
// files, as the stream layer's existence check does.
int32_t zytExist(const char *path) { return path != nullptr && zytOpen(path, nullptr, ZYT_EXIST) == 1 ? 1 : 0; }

MemHandle zytCreateSetup(FilterModule *module, const char *profile, const char *mode, intptr_t value) {
    if (module == nullptr) return 0;
    // A missing row gives the same zero handle as a null module.
    const auto create = row<CreateSetupProc>(module, "CreateSetup");
    return create != nullptr ? create(module, profile, mode, value) : 0;
}

int32_t zytDestroySetup(FilterModule *module, MemHandle setup) {
    if (module == nullptr || setup == 0) return -1;
    const auto destroy = row<DestroySetupProc>(module, "DestroySetup");
    // The row's own result is passed through, and -1 also stands for a row that is not there.
    return destroy != nullptr ? destroy(setup) : -1;
}

int32_t zytEscapeSetup(FilterModule *module, MemHandle setup, int32_t code, int32_t size1, void *pointer,
                       int32_t size2, intptr_t value, int32_t writeBack) {
    if (module == nullptr || setup == 0) return -1;
    const auto escape = row<EscapeSetupProc>(module, "EscapeSetup");
    if (escape == nullptr) return -1;
    // The row takes a single size, so it gets the larger of the two: 16 and 64 are passed as 64.
    // The 0 returned below says only that the row was called.
    escape(setup, code, size1 > size2 ? size1 : size2, pointer, value, writeBack);
    return 0;
}

int32_t zytGetFilterVersion(FilterModule *module, uint32_t *version) {
    if (module == nullptr || version == nullptr) return 0;
    // The caller's version is written only once the row is found, so it keeps its old value
    // whenever 0 is returned. Here 1 means success, unlike the calls that return 0 for it.
    const auto get = row<GetFilterVersionProc>(module, "ZYTGetFilterVersion");
    if (get == nullptr) return 0;
    *version = get();
    return 1;
}

int32_t zytGetFileInfo(FilterModule *module, const char *name, FileInfoRecord *info, intptr_t data,
                       ZytIOProc callback) {
    if (module == nullptr) return 0;
    const auto get = row<GetFileInfoProc>(module, "GetFileInfo");
    if (get == nullptr) return 0;
    get(name, info, data, callback);
    // This reports that the row was called, not what it found.
    return 1;
}

// The output entry in interp->lpStatus is not touched here, so one stored earlier by zytExportFile
// is still set when the import runs.
int32_t zytImportFile(FilterModule *module, const char *file, InterpretStructure *interp) {
    if (module == nullptr || file == nullptr || interp == nullptr) return -1;
    const auto import = row<ImportFileProc>(module, "ImportFile");
    if (import == nullptr) return -1;
    EmptyStrings empty;
    return import(empty.first, empty.second, empty.third, file, interp);
}

int32_t zytExportFile(FilterModule *exporter, InterpretStructure *interp) {
    if (exporter == nullptr || interp == nullptr) return -1;
    // An exporter without a "dd_entry" row stores null here, replacing any earlier entry, and the
    // call still returns 0.
    if (interp->lpStatus != nullptr) interp->lpStatus->lpOutputEntry = UnxGetProcAddr(exporter, "dd_entry");
    return 0;
}

int32_t zytExportRaster(FilterModule *module, intptr_t value1, intptr_t value2, intptr_t value3) {
    if (module == nullptr || value1 == 0 || value2 == 0 || value3 == 0) return -1;
    // The row takes the second value first. A module without the row is passed over and the result
    // is still 0.
    if (const auto exportRaster = row<ExportRasterProc>(module, "ExportRaster")) exportRaster(value2, value1, value3);
    return 0;
}

int32_t zytExportCelldata(FilterModule *module, intptr_t value1, intptr_t value2, intptr_t value3,
                          intptr_t value4) {
    if (module == nullptr) return 0;
    const auto cells = row<ExportCellDataProc>(module, "ExportCellData");
    // Zero values are handed on as they are, unlike in zytExportRaster.
    return cells != nullptr ? cells(value1, value2, value3, value4) : 0;
}

int32_t zytTranslateFile(FilterModule *importer, FilterModule *exporter, const char *file, const char *source,
                         InterpretStructure *interp) {
    if (importer == nullptr || exporter == nullptr || file == nullptr || source == nullptr) return -1;
    void *entry = UnxGetProcAddr(exporter, "dd_entry");
    const auto import = row<ImportFileProc>(importer, "ImportFile");
    // Everything is checked before the status block is written, so a refused call leaves the
    // caller's structure unchanged.
    if (entry == nullptr || import == nullptr || interp == nullptr || interp->lpStatus == nullptr) return -1;
    return import_with_entry(import, entry, source, file, interp);
}

int32_t zytTranslateRaster(FilterModule *importer, FilterModule *exporter, const char *file, const char *source,
                           InterpretStructure *interp) {
    // Neither module needs a null test here: the lookup returns null for a null module, which ends
    // in the same refusal as a missing row.
    const auto import = row<ImportFileProc>(importer, "ImportFile");
    if (import == nullptr) return kTranslateRefused;
    void *entry = UnxGetProcAddr(exporter, "RASTER_dd_entry");
    // The raster entry is preferred, and the general one serves exporters that have no entry of
    // their own for rasters.
    if (entry == nullptr) entry = UnxGetProcAddr(exporter, "dd_entry");
    if (entry == nullptr || file == nullptr || interp == nullptr || interp->lpStatus == nullptr)
        return kTranslateRefused;
    // Only the third buffer is used, in place of a null source. It is declared here so that it
    // outlives the import.
    EmptyStrings empty;
    return import_with_entry(import, entry, source != nullptr ? source : empty.third, file, interp);
}

void *zytInitCGI(int32_t value) {
    void *block = memalloc(ZYT_CGI_BLOCK_SIZE);
    // Only the first bytes of the block are set here, and a failed allocation is returned as null.
    if (block != nullptr) std::memcpy(block, &value, sizeof value);
    return block;
}

void zytTermCGI(void *) {}

intptr_t zytInitFunction(intptr_t, intptr_t value2) { return value2; }

void zytTermFunction(intptr_t) {}

int32_t zytSetIPCType(int32_t) { return 0; }

void zytSetFilterSpawn(int32_t) {}

}  // extern "C"
