// String and path helpers with POSIX-locale case rules.
#include "zyt/strings.h"

#include <cstring>

namespace {

// Only the 26 ASCII letters change; bytes above 127 pass through whatever the locale.
constexpr int upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
constexpr int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Position just past the separator that splits path, or path itself.
const char *after_separator(const char *path, bool colon_counts) {
    // The kinds are tried in turn, not by position: with a backslash anywhere, later slashes do
    // not split, so a\b/c is cut before b/c.
    const char *cut = std::strrchr(path, '\\');
    if (cut == nullptr) cut = std::strrchr(path, '/');
    if (cut == nullptr && colon_counts) cut = std::strrchr(path, ':');
    return cut == nullptr ? path : cut + 1;
}

}  // namespace

extern "C" {

char *strupr(char *text) {
    for (char *p = text; *p != '\0'; ++p) *p = static_cast<char>(upper(static_cast<unsigned char>(*p)));
    return text;
}

char *strlower(char *text) {
    for (char *p = text; *p != '\0'; ++p) *p = static_cast<char>(lower(static_cast<unsigned char>(*p)));
    return text;
}

char *strlwr(char *text) { return strlower(text); }

int32_t stricmp(const char *a, const char *b) {
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    // Equal bytes need no case folding; most of a match is such bytes.
    for (;; ++x, ++y) {
        if (*x == *y) {
            if (*x == 0) return 0;
        } else if (upper(*x) != upper(*y)) {
            // The result is b's letter less a's, so "a" against "b" gives 66 - 65 = 1, the
            // opposite sign to strcmp.
            return upper(*y) - upper(*x);
        }
    }
}

int32_t strnicmp(const char *a, const char *b, uint32_t count) {
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (uint32_t i = 0; i < count; ++i) {
        const int cx = upper(x[i]);
        const int cy = upper(y[i]);
        if (cx != cy) return cy - cx;
        // Both strings ended together; going on would read past their terminators.
        if (cx == 0) break;
    }
    return 0;
}

double dabs(double x) { return x > 0.0 ? x : -x; }

char *s_getbody(char *dest, const char *path) {
    dest[0] = '\0';
    std::strcpy(dest, after_separator(path, true));
    return dest;
}

// The separator is kept: /usr/lib/x gives /usr/lib/, and a bare name gives an empty string. A
// colon does not split here, though it does in s_getbody.
char *s_getpath(char *dest, const char *path) {
    dest[0] = '\0';
    const size_t keep = static_cast<size_t>(after_separator(path, false) - path);
    std::memcpy(dest, path, keep);
    dest[keep] = '\0';
    return dest;
}

char *s_getname(char *dest, const char *path) {
    s_getbody(dest, path);
    // Only the last dot cuts: a.tar.gz becomes a.tar, and .profile becomes empty.
    if (char *dot = std::strrchr(dest, '.'); dot != nullptr) *dot = '\0';
    return dest;
}

}  // extern "C"
