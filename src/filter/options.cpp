// The three options of a setup and the defaults used when no profile is
// found.
#include <cstdio>
#include <cstring>

#include "filter_internal.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace {

constexpr int32_t kText = ZYT_PATH_MAX;

struct Choice {
    int32_t key;
    int32_t values[3];
    int count;
};

// Reads the option key's value; 0 when empty, else the 1-based position of
// the first value id whose text equals it (case-insensitively), or -1.
int match_option(const FilterSetup *setup, const Choice &choice) {
    char key[kText];
    char value[kText];
    LoadString(hDLLModule, choice.key, key, kText);
    value[0] = '\0';
    GetPrivateProfileString(setup->szModeSection, key, "", value, kText, setup->szProfile);
    value[kText - 1] = '\0';
    if (value[0] == '\0') return 0;
    for (int i = 0; i < choice.count; ++i) {
        char text[kText];
        LoadString(hDLLModule, choice.values[i], text, kText);
        if (stricmp(value, text) == 0) return i + 1;
    }
    return -1;
}

}  // namespace

bool copy_field(char *field, size_t size, const char *text) {
    const size_t length = std::strlen(text);
    if (length >= size) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

void copy_cut(char *field, size_t size, const char *text, size_t length) {
    if (length >= size) length = size - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

extern "C" {

int32_t GetOptionsSize(void) { return static_cast<int32_t>(sizeof(FilterOptions)); }

int32_t SetOptions(FilterSetup *setup) {
    FilterOptions &options = setup->Options;

    constexpr Choice k5065{kKey5065, {5066, 5067, 5068}, 3};
    options.wOption5065 = 5066;
    if (const int hit = match_option(setup, k5065); hit > 0)
        options.wOption5065 = static_cast<uint16_t>(k5065.values[hit - 1]);

    // A value that matches none of the texts leaves the default.
    options.nOption5016 = 2;
    if (const int hit = match_option(setup, {kKey5016, {5017, 5018, 5019}, 3}); hit > 0)
        options.nOption5016 = hit - 1;

    options.nOption5069 = 0;
    if (const int hit = match_option(setup, {kKey5069, {5070, 5071}, 2}); hit > 0)
        options.nOption5069 = hit - 1;
    return 1;
}

int32_t xUseDefaultSettings(FilterSetup *setup) {
    setup->Options.wOption5065 = 5066;
    setup->szModeSection[0] = '\0';
    std::snprintf(setup->szDriver, sizeof setup->szDriver, "%s.0", szIM_Filter);
    LoadString(hDLLModule, kStrFile, setup->szColorSource, sizeof setup->szColorSource);
    if (setup->lpPattern != nullptr) std::strcpy(setup->lpPattern, "*.*");
    setup->nColorsUsed = 0;
    return SetOptions(setup);
}

}  // extern "C"
