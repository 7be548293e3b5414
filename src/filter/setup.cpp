// The setup rows: "CreateSetup", "DestroySetup", "EditSetup",
// "EscapeSetup", and the generic escape handler.
#include <cstdio>
#include <cstring>

#include "entry_points.h"
#include "filter_internal.h"
#include "zyt/memory.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace {

constexpr uint32_t kInterfaceVersion = 0x0700;

// Escape 15: which option a value sets, and to what.
struct OptionValue {
    int32_t value;
    bool option5016;
    int32_t number;
};
constexpr OptionValue kOptionValues[] = {
    {154, true, 0}, {155, true, 1}, {156, true, 2}, {166, false, 0}, {167, false, 1},
};

int32_t escape_option(FilterSetup *setup, FilterOptions &options, const void *pointer, int32_t write_back) {
    if (pointer == nullptr) return -1;
    int32_t value;
    std::memcpy(&value, pointer, sizeof value);
    for (const OptionValue &o : kOptionValues) {
        if (o.value != value) continue;
        (o.option5016 ? options.nOption5016 : options.nOption5069) = o.number;
        // Only a real setup that came from a profile has a file to write to.
        if (write_back != 0 && setup != nullptr && setup->szProfile[0] != '\0') {
            char key[ZYT_PATH_MAX];
            char text[16];
            LoadString(hDLLModule, o.option5016 ? kKey5016 : kKey5069, key, sizeof key);
            std::snprintf(text, sizeof text, "%d", o.number);
            WritePrivateProfileString(setup->szModeSection, key, text, setup->szProfile);
        }
        return 0;
    }
    return -1;
}

}  // namespace

extern "C" {

int32_t EscapeSetup(MemHandle, int32_t, int32_t, void *, intptr_t, intptr_t) { return 0; }

MemHandle xCreateSetup(FilterModule *module, const char *profile, const char *mode, intptr_t) {
    own_module_file();
    hInst = module;
    strupr(szIM_Filter);
    if ((xZYTGetFilterVersion() >> 16) != kInterfaceVersion) return 0;

    const MemHandle handle = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(sizeof(FilterSetup)));
    if (handle == 0) return 0;
    auto *setup = static_cast<FilterSetup *>(GlobalLock(handle));
    setup->dwMagic = ZYT_SETUP_MAGIC;

    // A profile name that the field cannot hold is refused, not cut. Without
    // one, the search derives the name from the module's own path.
    if (profile != nullptr && profile[0] != '\0' &&
        !copy_field(setup->szProfile, sizeof setup->szProfile, profile)) {
        GlobalFree(handle);
        return 0;
    }
    const char *own_path = import_szDLLName[0] != '\0' ? import_szDLLName : nullptr;
    if (GetProfileDirectory(setup->szProfile, own_path) != 0) {
        std::memset(setup->szProfile, 0, sizeof setup->szProfile);
        xUseDefaultSettings(setup);
        GlobalUnlock(handle);
        return handle;
    }

    if (mode != nullptr && mode[0] != '\0') {
        if (!copy_field(setup->szModeSection, sizeof setup->szModeSection, mode)) {
            GlobalFree(handle);
            return 0;
        }
    } else {
        char key[ZYT_PATH_MAX];
        LoadString(hDLLModule, kStrMode, key, sizeof key);
        GetPrivateProfileString(szIM_Filter, key, "", setup->szModeSection, sizeof setup->szModeSection,
                                setup->szProfile);
        setup->szModeSection[sizeof setup->szModeSection - 1] = '\0';
    }
    if (xLoadProfile(setup, 1, 1) == 0) {
        GlobalFree(handle);
        return 0;
    }
    GlobalUnlock(handle);
    return handle;
}

int32_t xDestroySetup(MemHandle handle) {
    own_module_file();
    if (GlobalLock(handle) == nullptr) return -7;
    GlobalFree(handle);
    return 0;
}

int32_t xEditSetup(intptr_t, intptr_t, intptr_t) {
    own_module_file();
    return 0;
}

int32_t xEscapeSetup(MemHandle handle, int32_t code, int32_t size, void *pointer, intptr_t value,
                     int32_t write_back) {
    own_module_file();
    if (handle == 0) return 0;
    // A block without the mark (or too small to be a setup) is never written.
    FilterSetup *setup = lock_setup_block(handle);
    const bool marked = setup != nullptr;
    FilterOptions scratch{};
    if (!marked)
        EscapeSetup(handle, kEscGetOptions, GetOptionsSize(), nullptr, reinterpret_cast<intptr_t>(&scratch), 0);
    FilterOptions &options = marked ? setup->Options : scratch;

    int32_t result = 0;
    switch (code) {
    case kEscOption:
        result = escape_option(setup, options, pointer, write_back);
        break;
    case kEscInputProc:
        // The callback's address is the pointer argument itself; hosts pass
        // either 4 or the width of an address as its size.
        if (size == 4 || size == static_cast<int32_t>(sizeof(void *)))
            options.lpfnInputProc = reinterpret_cast<ZytIOProc>(pointer);
        break;
    case kEscByteOption:
        if (size == 4 && pointer != nullptr) options.dwByteOption = *static_cast<const uint8_t *>(pointer);
        break;
    default:
        result = EscapeSetup(handle, code, size, pointer, value, write_back);
        break;
    }

    if (!marked) EscapeSetup(handle, kEscPutOptions, GetOptionsSize(), &scratch, 0, 0);
    GlobalUnlock(handle);
    return result;
}

}  // extern "C"
