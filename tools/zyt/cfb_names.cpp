// Entry names as printable text and back.
#include "cfb_names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "../cli.h"

namespace zyt::cfb {

using zyt_cli::decode_utf8;
using zyt_cli::put_utf8;

namespace {

// Turns the UTF-16 units of entry names into printable UTF-8 and back, and formats class ids,
// dates and file times as text. The walkers each_code_point (units) and each_utf8 (bytes) split
// the input, and the escaping, JSON and path functions decide per code point whether to copy it or
// write an escape. unescape_name goes the other way, using read_hex for escapes and put_units for
// plain characters. compare_names orders names through upper_unit, whose locale object, made on
// first need, is the one piece of state kept between calls.
bool high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The mask drops the plane number and the lowest bit, so the last two code points of every plane
// match: 0x1FFFE & 0xFFFE is 0xFFFE, just as for 0xFFFF.
bool noncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Characters shown by an escape rather than as themselves.
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || noncharacter(c);
}

void put_hex(std::string &out, const char *format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// Walks units as code points: calls f(code point, first unit, unit count,
// paired) for each; an unpaired surrogate comes as itself, unpaired.
template <class F>
void each_code_point(std::u16string_view units, F f) {
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (high_surrogate(u) && i + 1 < units.size() && low_surrogate(units[i + 1])) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            f(c, i, 2, true);
            // Steps over the low surrogate, which would otherwise come a second time as an
            // unpaired one.
            ++i;
        } else {
            f(u, i, 1, !high_surrogate(u) && !low_surrogate(u));
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_hex(std::string_view text, size_t at, size_t digits, unsigned &value) {
    // Fewer characters left than digits asked for is a malformed escape, not a shorter number. On
    // false, value may hold a partial result and must not be used.
    if (at + digits > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = hex_digit(text[at + i]);
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

void put_units(std::u16string &out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The reverse of the sum in each_code_point: 0x1F600 - 0x10000 is 0xF600, whose upper bits
        // 0x3D give D83D and lower ten bits 0x200 give DE00.
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// Walks UTF-8 text: f(code point, offset, length) for each sequence; a
// byte that starts none comes with length 0.
template <class F>
void each_utf8(std::string_view text, F f) {
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const size_t length = decode_utf8(text, at, c);
        f(c, at, length);
        // A bad byte still moves the walk on by one, so the loop ends and decoding can pick up at
        // the next byte.
        at += length == 0 ? 1 : length;
    }
}

}  // namespace

namespace {

// With all set, control and other unprintable characters are escaped too; without it they stay as
// they are. A backslash is doubled in both modes, so that unescape_name can tell a real one from
// the start of an escape.
std::string escape(std::u16string_view units, bool all) {
    std::string out;
    each_code_point(units, [&](char32_t c, size_t first, size_t count, bool paired) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '/' || c == 0 || (all && (c < 0x20 || c == 0x7F))) {
            put_hex(out, "\\x%02X", static_cast<unsigned>(c));
        } else if (!paired || (all && needs_escape(c))) {
            for (size_t i = 0; i < count; ++i) put_hex(out, "\\u%04X", units[first + i]);
        } else {
            put_utf8(out, c);
        }
    });
    return out;
}

}  // namespace

// The empty name, as C writes an empty string's one byte: a form no
// other name escapes to, that a path can hold and a file can be called.
constexpr std::string_view kEmptyName = "\\0";

std::string escape_name(std::u16string_view units) { return units.empty() ? std::string(kEmptyName) : escape(units, true); }
std::string file_name(std::u16string_view units) { return units.empty() ? std::string(kEmptyName) : escape(units, false); }

bool unescape_name(std::string_view text, std::u16string &units, std::string *error) {
    units.clear();
    const auto bad = [&](const char *why) {
        if (error != nullptr) *error = why;
        return false;
    };
    // Must come before the loop, where a backslash followed by 0 is an error. A NUL unit is no
    // clash, as escape writes it \x00.
    if (text == kEmptyName) return true;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            unsigned value;
            // A backslash at the very end gets a NUL as its kind, which matches no branch and ends
            // in the general error.
            const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
            if (kind == '\\') {
                units += u'\\';
                at += 2;
            } else if (kind == 'x' && read_hex(text, at + 2, 2, value)) {
                units += static_cast<char16_t>(value);
                at += 4;
            } else if (kind == 'u' && read_hex(text, at + 2, 4, value)) {
                // The unit is stored unchecked, so an unpaired surrogate survives the round trip
                // and two escapes in a row can form a pair.
                units += static_cast<char16_t>(value);
                at += 6;
            } else {
                return bad(kind == '0' ? "\\0 stands alone, for the empty name"
                                       : "a backslash starts no escape (\\\\, \\xHH, \\uHHHH, \\0 alone)");
            }
            continue;
        }
        char32_t c;
        const size_t length = decode_utf8(text, at, c);
        if (length == 0) return bad("the name is not valid UTF-8");
        put_units(units, c);
        at += length;
    }
    return true;
}

std::string shown_path(std::string_view path) {
    std::string out;
    each_utf8(path, [&](char32_t c, size_t at, size_t length) {
        if (length == 0 || c < 0x20 || c == 0x7F) {
            // Prints the byte rather than c, which means nothing when decoding failed; for a
            // control character the two are equal.
            put_hex(out, "\\x%02X", static_cast<unsigned char>(path[at]));
        } else if (needs_escape(c)) {
            std::u16string units;
            put_units(units, c);
            for (const char16_t u : units) put_hex(out, "\\u%04X", u);
        } else {
            out.append(path.substr(at, length));
        }
    });
    return out;
}

bool to_utf8(std::u16string_view units, std::string &out) {
    out.clear();
    bool ok = true;
    each_code_point(units, [&](char32_t c, size_t, size_t, bool paired) {
        // The walk goes on after an unpaired surrogate, so out covers the whole name even when the
        // result is false.
        if (!paired) ok = false;
        put_utf8(out, c);
    });
    return ok;
}

std::string json_string(std::u16string_view units) {
    std::string out;
    each_code_point(units, [&](char32_t c, size_t first, size_t count, bool paired) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || !paired || needs_escape(c)) {
            for (size_t i = 0; i < count; ++i) put_hex(out, "\\u%04x", units[first + i]);
        } else {
            put_utf8(out, c);
        }
    });
    return out;
}

std::string json_string(std::string_view utf8) {
    std::u16string units;
    // Each undecodable byte becomes one U+FFFD, so different damaged inputs can give the same JSON
    // text.
    each_utf8(utf8, [&](char32_t c, size_t, size_t length) { put_units(units, length == 0 ? U'\uFFFD' : c); });
    return json_string(std::u16string_view(units));
}

char16_t upper_unit(char16_t unit) {
    if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? static_cast<char16_t>(unit - 32) : unit;
    // The C library's Unicode tables give the simple mapping; a unit whose
    // upper case lies outside the BMP keeps its own value.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Without the locale, units from 0x80 up keep their case. Surrogates are left alone because
    // half a pair has no case mapping.
    if (unicode == static_cast<locale_t>(0) || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
    const wint_t upper = towupper_l(unit, unicode);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

int compare_names(std::u16string_view a, std::u16string_view b) {
    // Length decides before any character is looked at, so "b" sorts before "aa".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper_unit(a[i]), y = upper_unit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string guid_text(const uint8_t *b) {
    char text[40];
    // The first three groups are stored little-endian and printed in reverse byte order: bytes 33
    // 22 11 00 read 00112233. The last eight bytes keep their order.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string date_text(int64_t days) {
    // Civil date from a day count (proleptic Gregorian).
    const int64_t z = days + 719468;
    // Rounds down for days before the shifted epoch too: z = -1 gives era -1, where plain division
    // would give 0 and a negative day of era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing. For day 0, z is 719468, era 4 and doe
    // 135080, so yoe is 134991 / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, which puts the leap day at the end of the year. Day 0 has doy
    // 306, so mp is 10, d is 1 and m is 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year: 369 + 1600 + 1 = 1970.
    const int64_t y = yoe + era * 400 + (m <= 2);
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return text;
}

std::string filetime_text(uint64_t ticks) {
    constexpr int64_t kDaysTo1970 = 134774;  // 1601-01-01 to 1970-01-01
    const uint64_t seconds = ticks / 10000000;
    const uint32_t fraction = static_cast<uint32_t>(ticks % 10000000);
    // Subtracts as signed numbers, since times before 1970 give negative days. 132223104000000000
    // ticks are 153036 days, less 134774 is 18262: 2020-01-01.
    const int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysTo1970;
    const uint32_t in_day = static_cast<uint32_t>(seconds % 86400);
    char text[48];
    std::snprintf(text, sizeof text, "T%02u:%02u:%02u", in_day / 3600, in_day / 60 % 60, in_day % 60);
    std::string out = date_text(days) + text;
    // A nonzero fraction has a nonzero digit, so the trimming stops before the point: 5000000
    // prints as .5000000 and ends as .5.
    if (fraction != 0) {
        std::snprintf(text, sizeof text, ".%07u", fraction);
        out += text;
        while (out.back() == '0') out.pop_back();
    }
    return out + "Z";
}

}  // namespace zyt::cfb
