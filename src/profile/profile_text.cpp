// Cleaning of profile lines and the integer recognisers.
#include <cstring>

#include "profile/profile_internal.h"
#include "zyt/profile.h"

namespace {

// The passes of stripChars, in order.
constexpr char kPassChars[] = {'\r', '\n', '"', '[', ']'};
// Longest text the integer recognisers take.
constexpr size_t kIntegerTextMax = 259;

bool is_hex(unsigned char c, uint32_t &digit) {
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    return true;
}

bool too_long(const char *text) { return strnlen(text, kIntegerTextMax + 1) > kIntegerTextMax; }

}  // namespace

extern "C" {

void stripComments(char *text) {
    if (text == nullptr) return;
    if (char *semicolon = std::strchr(text, ';'); semicolon != nullptr) *semicolon = '\0';
}

char *stripLdgTrlg(char *text, char c) {
    if (text == nullptr) return text;
    const bool quote = c == '"';
    size_t skip = 0;
    while (text[skip] == c && c != '\0' && !(quote && skip == 1)) ++skip;
    const size_t length = std::strlen(text + skip);
    std::memmove(text, text + skip, length + 1);
    if (length > 0) {
        size_t last = length - 1;
        if (quote) {
            if (last > 0 && text[last] == c) --last;
        } else {
            while (last > 0 && text[last] == c) --last;
        }
        text[last + 1] = '\0';
    }
    return text;
}

char *stripChars(char *text, uint16_t flags) {
    if (text == nullptr) return text;
    const bool keep_brackets = (flags & 1) != 0;
    const bool keep_quotes = (flags & 4) != 0;
    for (const char pass : kPassChars) {
        // A pass over a text without its character changes nothing (pairs
        // of quotes are copied as they are), so skip the copy.
        if (std::strchr(text, pass) == nullptr) continue;
        const bool keep = pass == '"' ? keep_quotes : (pass == '[' || pass == ']') ? keep_brackets : false;
        size_t out = 0;
        for (size_t in = 0; text[in] != '\0'; ++in) {
            if (text[in] == '"' && text[in + 1] == '"') {
                text[out++] = '"';
                ++in;
            }
            if (text[in] != pass || keep) text[out++] = text[in];
        }
        text[out] = '\0';
    }
    stripComments(text);
    return stripLdgTrlg(text, ' ');
}

int32_t StrIsHexDigit(const char *text, int32_t *value) {
    if (text == nullptr || too_long(text)) return 0;
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    uint32_t result = 0;
    uint32_t digit = 0;
    for (const char *p = text + 2; is_hex(static_cast<unsigned char>(*p), digit); ++p) result = result * 16 + digit;
    if (value != nullptr) *value = static_cast<int32_t>(result);
    return 1;
}

int32_t StrIsAnInteger(const char *text, int32_t *value) {
    if (text == nullptr || too_long(text)) return 0;
    if (StrIsHexDigit(text, value) == 1) return 1;
    if (text[0] < '0' || text[0] > '9') return 0;
    // Beyond 32 bits the value wraps, as the hexadecimal form does.
    uint32_t result = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) result = result * 10 + static_cast<uint32_t>(*p - '0');
    if (value != nullptr) *value = static_cast<int32_t>(result);
    return 1;
}

}  // extern "C"
