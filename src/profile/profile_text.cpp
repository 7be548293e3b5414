// Cleaning of profile lines and the integer recognisers.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zyt/profile.h"

namespace {

// The passes of stripChars, in order.
constexpr char kPassChars[] = "\r\n\"[]";
// What makes a line need more than trimming.
constexpr char kSpecialChars[] = "\r\n\"[];";
// Longest text the integer recognisers take.
constexpr size_t kIntegerTextMax = 259;

bool is_hex(unsigned char c, uint32_t &digit) {
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    return true;
}

// stripLdgTrlg on a text of known length.
void strip_ends(char *text, size_t length, char c) {
    const bool quote = c == '"';
    size_t skip = 0;
    while (skip < length && text[skip] == c && !(quote && skip == 1)) ++skip;
    length -= skip;
    if (skip > 0) std::memmove(text, text + skip, length + 1);
    if (length > 0) {
        size_t last = length - 1;
        if (quote) {
            if (last > 0 && text[last] == c) --last;
        } else {
            while (last > 0 && text[last] == c) --last;
        }
        text[last + 1] = '\0';
    }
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
    strip_ends(text, std::strlen(text), c);
    return text;
}

char *stripChars(char *text, uint16_t flags) {
    if (text == nullptr) return text;
    // The passes only drop characters or fold pairs of quotes, so the text
    // before the first ';' comes out the same whether or not the rest is
    // there: cut first. A pass over a text without its character changes
    // nothing, and most lines need no pass at all.
    size_t length = std::strcspn(text, kSpecialChars);
    if (text[length] == ';') text[length] = '\0';
    if (text[length] != '\0') {
        stripComments(text + length);
        const bool keep_brackets = (flags & 1) != 0;
        const bool keep_quotes = (flags & 4) != 0;
        for (const char pass : std::string_view(kPassChars)) {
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
        length = std::strlen(text);
    }
    strip_ends(text, length, ' ');
    return text;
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
