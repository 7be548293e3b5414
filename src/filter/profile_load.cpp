// Finding the module's profile and loading a mode from it: driver, colour
// source, colour and font tables, options.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "../profile/profile_internal.h"
#include "filter_internal.h"
#include "zyt/level1.h"
#include "zyt/memory.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace {

// Fills a setup from an ini-style profile. GetProfileDirectory settles the path; after that
// szProfile and szModeSection in the setup decide where each read goes, so both must be set before
// xLoadProfile runs. It reads the driver, colour source, tables and options of that mode.
// SetDriverMode works the other way round: it searches the filter's own section for a mode with a
// given driver, then loads it.
constexpr uint32_t kDriverRead = 13;      // "Driver" and mode values: 12 characters
constexpr uint32_t kColorSourceRead = 10; // "ColorTableSource": 9 characters
constexpr uint32_t kColorValueRead = 50;
constexpr uint32_t kFontValueRead = 150;
constexpr uint32_t kKeyListSize = 4096;

// strtok without hidden state: a token starts after any leading delimiters
// and ends at the next delimiter, which is consumed.
class Tokens {
public:
    explicit Tokens(char *text) : next_(text) {}
    // Writes terminators into the text and returns pointers into it, so tokens last only as long
    // as the caller's buffer. Runs of delimiters count as one, so an empty field yields no token.
    char *next(const char *delimiters) {
        next_ += std::strspn(next_, delimiters);
        if (*next_ == '\0') return nullptr;
        char *token = next_;
        next_ += std::strcspn(next_, delimiters);
        if (*next_ != '\0') *next_++ = '\0';
        return token;
    }

private:
    char *next_;
};

// Clears the buffer first, so a missing key also wipes what the field held before.
int32_t read_mode_key(const FilterSetup *setup, const char *key, char *buffer, uint32_t size) {
    buffer[0] = '\0';
    const int32_t n = GetPrivateProfileString(setup->szModeSection, key, "", buffer, size, setup->szProfile);
    buffer[size - 1] = '\0';
    return buffer[0] == '\0' ? 0 : n;
}

// The colour or font table entry under key "<stem>[nnn]"; 0 when it is
// missing or empty.
int32_t read_table_entry(const FilterSetup *setup, const char *stem, int32_t index, char *value, uint32_t size) {
    char key[ZYT_PATH_MAX + 16];
    std::snprintf(key, sizeof key, "%s[%03d]", stem, index);
    return read_mode_key(setup, key, value, size);
}

// Text that is no number gives 0, and larger numbers wrap: 300 becomes 44.
uint8_t low_byte(const char *token) { return static_cast<uint8_t>(std::atoi(token) & 0xFF); }

}  // namespace

extern "C" {

int32_t GetProfileDirectory(char *name, const char *module_path) {
    if (name[0] == '\0' && module_path != nullptr) {
        char stem[ZYT_DLLNAME_MAX + 8];
        if (std::strlen(module_path) >= ZYT_DLLNAME_MAX) return 1;
        s_getname(stem, module_path);
        std::strcat(stem, ".ini");
        if (!copy_field(name, ZYT_PATH_MAX, stem)) return 1;
    }
    if (name[0] == '\0') return 1;

    // Under INIDIR first, unlike the profile calls: the module's profile is
    // the installation's, and INIDIR is where the installation put it. A
    // host runs in whatever directory its user is in, and a file of the same
    // name there must not take the installation's place.
    std::string path;
    const auto found = [](const char *place) {
        const int fd = zyt_profile::open_profile_file(place);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    try {
        // A path that does not fit the profile field is not tried.
        if (!zyt_profile::locate_profile(name, zyt_profile::Precedence::kInidirFirst, ZYT_PATH_MAX - 1, path, false,
                                         found))
            return 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
    std::memcpy(name, path.c_str(), path.size() + 1);
    return 0;
}

// Entries count from "Color[000]" and the first missing or empty one ends the table, so a gap
// hides all later entries. A malformed value still takes its slot: "(12" is stored as 12, 0, 0.
int32_t LoadColorTable(FilterSetup *setup) {
    char stem[ZYT_PATH_MAX];
    LoadString(hDLLModule, kStrColor, stem, sizeof stem);
    int32_t count = 0;
    for (; count < ZYT_MAX_COLORS; ++count) {
        char value[kColorValueRead];
        if (read_table_entry(setup, stem, count, value, sizeof value) == 0) break;

        uint8_t *rgb = setup->rgbColors[count];
        rgb[0] = rgb[1] = rgb[2] = 0;
        char *name = setup->szColorNames[count];
        Tokens tokens(value);
        const char *red = tokens.next("( ,");
        if (red == nullptr) continue;
        rgb[0] = low_byte(red);
        const char *green = tokens.next(", ");
        if (green == nullptr) continue;
        rgb[1] = low_byte(green);
        const char *blue = tokens.next(", )");
        if (blue == nullptr) continue;
        rgb[2] = low_byte(blue);
        // In (255,128,0), "Red" the blue token ends at the bracket, the separator is the blank
        // before the quote, and the next token is Red.
        const char *separator = tokens.next(",\"");
        const char *text = separator != nullptr ? tokens.next("\"") : nullptr;
        if (text != nullptr) copy_cut(name, ZYT_COLOR_NAME_SIZE, text, std::strlen(text));
        else name[0] = '\0';
    }
    setup->nColors = count;
    return 0;
}

// Keys start at 1 but slots at 0: "Font[001]" fills slot 0. As with colours, the first gap ends
// the table.
int32_t LoadFontTable(FilterSetup *setup) {
    char stem[ZYT_PATH_MAX];
    LoadString(hDLLModule, kStrFont, stem, sizeof stem);
    int32_t count = 0;
    for (; count < ZYT_MAX_FONTS; ++count) {
        char value[kFontValueRead];
        if (read_table_entry(setup, stem, count + 1, value, sizeof value) == 0) break;

        char *first_name = setup->szFontFirst[count];
        char *second_name = setup->szFontSecond[count];
        Tokens tokens(value);
        const char *first = tokens.next(",");
        if (first == nullptr) continue;
        // The reader took the opening quote; the closing one ends the token.
        // Only a quote is dropped: a lone name keeps its last letter.
        const size_t first_length = std::strlen(first);
        if (first[0] == '"') first_name[0] = '\0';
        else copy_cut(first_name, ZYT_FONT_NAME_SIZE, first, first_length - (first[first_length - 1] == '"'));
        // For Helvetica", "Arial" the first token loses its closing quote, the blank is the
        // separator, and Arial is the second name.
        const char *separator = tokens.next(",\"");
        const char *second = separator != nullptr ? tokens.next(",\"") : nullptr;
        if (second != nullptr) copy_cut(second_name, ZYT_FONT_NAME_SIZE, second, std::strlen(second));
        else second_name[0] = '\0';
    }
    setup->nFonts = count;
    return 0;
}

// Returns 0 when the mode has no driver entry, which xCreateSetup treats as a failed setup;
// otherwise it returns the result of SetOptions.
int32_t xLoadProfile(FilterSetup *setup, int32_t fonts, int32_t colors) {
    char key[ZYT_PATH_MAX];
    LoadString(hDLLModule, kStrDriver, key, sizeof key);
    if (read_mode_key(setup, key, setup->szDriver, kDriverRead) == 0) return 0;
    LoadString(hDLLModule, kStrColorSource, key, sizeof key);
    read_mode_key(setup, key, setup->szColorSource, kColorSourceRead);
    if (colors) LoadColorTable(setup);
    if (fonts) LoadFontTable(setup);
    char file[ZYT_PATH_MAX];
    LoadString(hDLLModule, kStrFile, file, sizeof file);
    // Needs the colour source and the colour count, so it follows both reads. With the source
    // "FILE" no table colours are used; without the colors flag the count is the one already in
    // the setup.
    setup->nColorsUsed = stricmp(setup->szColorSource, file) == 0 ? 0 : setup->nColors;
    return SetOptions(setup);
}

// Returns 0 once a mode is loaded, else 1. Number 2 looks for the driver "im_zaz.2" in either
// case.
int32_t SetDriverMode(int32_t number, FilterSetup *setup) {
    if (setup == nullptr) return 1;
    char driver[ZYT_PATH_MAX];
    const int length = std::snprintf(driver, sizeof driver, "%s.%d", szIM_Filter, number);
    // A name that szDriver cannot hold is refused outright.
    if (length <= 0 || length >= ZYT_DRIVER_SIZE) return 1;

    void *keys = memalloc(kKeyListSize + 2);
    if (keys != nullptr) {
        char *list = static_cast<char *>(keys);
        GetPrivateProfileString(szIM_Filter, nullptr, "", list, kKeyListSize, setup->szProfile);
        // The list is a run of terminated names closed by an empty one; the two extra bytes
        // guarantee that end even when the list fills the buffer.
        list[kKeyListSize] = list[kKeyListSize + 1] = '\0';
        const char *end = list + kKeyListSize;
        // Keys starting with '*' are tried first, so they win over plain keys with the same
        // driver. The second pass also skips '~' keys.
        for (int pass = 1; pass <= 2; ++pass) {
            for (const char *key = list; key < end && *key != '\0'; key += std::strlen(key) + 1) {
                const bool starred = key[0] == '*';
                if (pass == 1 ? !starred : (starred || key[0] == '~')) continue;
                // Read whole values: a cut one could match a shorter driver name.
                char value[ZYT_PATH_MAX];
                value[0] = '\0';
                GetPrivateProfileString(szIM_Filter, key, "", value, sizeof value, setup->szProfile);
                value[sizeof value - 1] = '\0';
                if (std::strlen(value) >= kDriverRead || stricmp(value, driver) != 0) continue;
                if (std::strlen(key) >= sizeof setup->szModeSection) continue;
                // The key points into the list, so it is copied before the list is freed.
                std::strcpy(setup->szModeSection, key);
                if_free(&keys);
                xLoadProfile(setup, 1, 1);
                return 0;
            }
        }
        if_free(&keys);
    }
    // Without a match only the driver name changes; mode, tables and options stay as they were.
    std::memcpy(setup->szDriver, driver, static_cast<size_t>(length) + 1);
    return 1;
}

}  // extern "C"
