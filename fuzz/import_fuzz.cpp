// The import module's "ImportFile" and "GetFileInfo" on fuzzer-made inputs
// in each of the three forms a host can hand over (a file by name, a memory
// block, a stream served through the input callback): the same bytes go to
// the same sibling with the same result, and give the same information
// record. The module and its reference siblings are loaded from the build's
// program directory.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_scratch.h"
#include "sibling_protocol.h"
#include "zyt/abi.h"
#include "zyt/loader.h"
#include "zyt/memory.h"

namespace {

std::string g_input;  // what the callback serves

struct Cursor {
    size_t at = 0;
};

intptr_t serve(void *handle, int32_t operation, void *pointer, int32_t number) {
    auto *cursor = static_cast<Cursor *>(handle);
    switch (operation) {
    case ZYTIO_OPEN: return reinterpret_cast<intptr_t>(new Cursor);
    case ZYTIO_READ: {
        if (cursor == nullptr || number < 0) return -1;
        const size_t n = std::min(static_cast<size_t>(number), g_input.size() - std::min(cursor->at, g_input.size()));
        std::memcpy(pointer, g_input.data() + cursor->at, n);
        cursor->at += n;
        return static_cast<intptr_t>(n);
    }
    case ZYTIO_SEEK: {
        if (cursor == nullptr || pointer == nullptr) return -1;
        int32_t offset;
        std::memcpy(&offset, pointer, sizeof offset);
        const int64_t base = number == 0 ? 0 : number == 1 ? static_cast<int64_t>(cursor->at) : static_cast<int64_t>(g_input.size());
        // A stream of known length, like a file or a memory block: no
        // position past its end.
        if (base + offset < 0 || base + offset > static_cast<int64_t>(g_input.size())) return -1;
        cursor->at = static_cast<size_t>(base + offset);
        return static_cast<intptr_t>(cursor->at);
    }
    case ZYTIO_CLOSE: delete cursor; return 0;
    case ZYTIO_EXIST: return 1;
    default: return -1;
    }
}

// The sibling that took the last import: its mark, or 0 for none.
int32_t status(intptr_t user, int32_t, int32_t code, int32_t, int32_t, int32_t, intptr_t *args) {
    if (code == kSiblingArgsReport) *reinterpret_cast<intptr_t *>(user) = args[kSiblingMarkWord];
    return 0;
}

struct Module {
    FilterModule *module = nullptr;
    ImportFileProc import = nullptr;
    EscapeSetupProc escape = nullptr;
    GetFileInfoProc file_info = nullptr;
    MemHandle plain = 0;      // setup for names and memory blocks
    MemHandle callback = 0;   // setup with the input callback installed
    std::string file;
};

template <typename T>
T row(FilterModule *m, const char *name) {
    return reinterpret_cast<T>(UnxGetProcAddr(m, name));
}

const Module &module() {
    static const Module m = [] {
        // The module loads and unloads its siblings on every import. Their
        // coverage counters belong to the fuzzer, which must never see them
        // unmapped: keep every one mapped for good.
        for (const char *name : {"/veziv2.flt", "/imvt_2.flt", "/imvti2.flt"})
            if (dlopen((std::string(ZYT_FUZZ_BIN_DIR) + name).c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr) std::abort();
        Module made;
        made.module = UnxLoadSharedLib(ZYT_FUZZ_BIN_DIR "/veziv2.flt");
        if (made.module == nullptr) std::abort();
        made.import = row<ImportFileProc>(made.module, "ImportFile");
        made.escape = row<EscapeSetupProc>(made.module, "EscapeSetup");
        made.file_info = row<GetFileInfoProc>(made.module, "GetFileInfo");
        const auto create = row<CreateSetupProc>(made.module, "CreateSetup");
        if (made.import == nullptr || create == nullptr || made.escape == nullptr || made.file_info == nullptr)
            std::abort();
        // No profile: the defaults.
        made.plain = create(made.module, "/nonexistent/veziv2.ini", nullptr, 0);
        made.callback = create(made.module, "/nonexistent/veziv2.ini", nullptr, 0);
        if (made.plain == 0 || made.callback == 0) std::abort();
        if (made.escape(made.callback, 81, sizeof(void *), reinterpret_cast<void *>(&serve), 0, 0) != 0) std::abort();
        made.file = scratch_file("input.eps");
        return made;
    }();
    return m;
}

struct Outcome {
    int32_t result;
    intptr_t sibling;
    bool operator==(const Outcome &) const = default;
};

Outcome import(const Module &m, MemHandle setup, const char *source, const char *file, MemHandle block) {
    intptr_t sibling = 0;
    StatusRecord record{};
    record.lUser = reinterpret_cast<intptr_t>(&sibling);
    record.lpfnStatus = &status;
    record.hInput = block;
    InterpretStructure interp{};
    interp.hSetup = setup;
    interp.lpStatus = &record;
    const int32_t result = m.import("", "", source, file, &interp);
    return {result, sibling};
}

MemHandle host_block(const std::string &data) {
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(data.size() + 1));
    auto *bytes = static_cast<char *>(GlobalLock(block));
    std::memcpy(bytes, data.data(), data.size());
    bytes[data.size()] = static_cast<char>(0xFF);
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 16)) return 0;
    const Module &m = module();
    g_input.assign(reinterpret_cast<const char *>(data), size);
    if (std::FILE *f = std::fopen(m.file.c_str(), "wb")) {
        if (std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    const MemHandle block = host_block(g_input);
    const Outcome by_name = import(m, m.plain, m.file.c_str(), m.file.c_str(), 0);
    const Outcome from_memory = import(m, m.plain, "", m.file.c_str(), block);
    const Outcome served = import(m, m.callback, m.file.c_str(), m.file.c_str(), 0);
    if (!(by_name == from_memory) || !(by_name == served)) std::abort();

    FileInfoRecord info[3];
    int32_t results[3];
    for (FileInfoRecord &r : info) {
        std::memset(&r, 0xA5, sizeof r);
        r.cbSize = sizeof r;
    }
    results[0] = m.file_info(m.file.c_str(), &info[0], 0, nullptr);
    results[1] = m.file_info("", &info[1], static_cast<intptr_t>(block), nullptr);
    results[2] = m.file_info(m.file.c_str(), &info[2], 0, &serve);
    if (results[0] != results[1] || results[0] != results[2]) std::abort();
    if (std::memcmp(&info[0], &info[1], sizeof info[0]) != 0 || std::memcmp(&info[0], &info[2], sizeof info[0]) != 0)
        std::abort();
    GlobalFree(block);
    return 0;
}
