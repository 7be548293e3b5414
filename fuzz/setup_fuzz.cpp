// Setup creation from a fuzzer-made profile, then mode selection and
// option escapes on it: every field stays terminated, every count within
// its table, and nothing overruns the block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filter/entry_points.h"
#include "fuzz_scratch.h"
#include "zyt/filter.h"
#include "zyt/memory.h"

namespace {

// One profile per process, in a directory of its own: the profile writer
// puts its temporary files beside it.
const std::string &profile_path() {
    static const std::string path = scratch_file("veziv2.ini");
    return path;
}

void terminated(const char *field, size_t size) {
    if (strnlen(field, size) == size) std::abort();
}

void check(const FilterSetup *s) {
    if (s->dwMagic != ZYT_SETUP_MAGIC) std::abort();
    terminated(s->szDriver, sizeof s->szDriver);
    terminated(s->szModeSection, sizeof s->szModeSection);
    terminated(s->szProfile, sizeof s->szProfile);
    terminated(s->szColorSource, sizeof s->szColorSource);
    if (s->nColors < 0 || s->nColors > ZYT_MAX_COLORS || s->nFonts < 0 || s->nFonts > ZYT_MAX_FONTS) std::abort();
    if (s->nColorsUsed != 0 && s->nColorsUsed != s->nColors) std::abort();
    for (int i = 0; i < s->nColors; ++i) terminated(s->szColorNames[i], ZYT_COLOR_NAME_SIZE);
    for (int i = 0; i < s->nFonts; ++i) {
        terminated(s->szFontFirst[i], ZYT_FONT_NAME_SIZE);
        terminated(s->szFontSecond[i], ZYT_FONT_NAME_SIZE);
    }
    const FilterOptions &o = s->Options;
    if (o.nOption5016 < 0 || o.nOption5016 > 2 || o.nOption5069 < 0 || o.nOption5069 > 1) std::abort();
    if (o.wOption5065 < 5066 || o.wOption5065 > 5068) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    // The first byte picks the driver number and escape value; the rest is
    // the profile.
    const int number = size > 0 ? data[0] % 4 : 0;
    std::FILE *fp = std::fopen(profile_path().c_str(), "wb");
    if (fp == nullptr) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, fp);
    std::fclose(fp);

    FilterModule self{};
    fltLoadPointers(&self);
    const MemHandle handle = xCreateSetup(&self, profile_path().c_str(), nullptr, 0);
    if (handle == 0) return 0;
    auto *setup = static_cast<FilterSetup *>(GlobalLock(handle));
    if (GlobalSize(handle) != sizeof(FilterSetup)) std::abort();
    check(setup);
    SetDriverMode(number, setup);
    check(setup);
    int32_t value = 154 + number;
    xEscapeSetup(handle, 15, 4, &value, 0, number & 1);
    check(setup);
    if (xDestroySetup(handle) != 0) std::abort();
    return 0;
}
