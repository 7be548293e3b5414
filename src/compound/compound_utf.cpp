/*
 * Converts text between UTF-8 and UTF-16 and puts names in the order a compound directory uses.
 * Upper-casing rests on one constant table searched by binary search, and compare_names folds
 * units through it as it goes, so neither name is copied. The two converters treat bad input
 * differently: decoding UTF-8 stops at the first malformed sequence and reports failure, while
 * encoding to UTF-8 cannot fail and substitutes a replacement character. No function keeps state
 * between calls.
 */
#include "compound_utf.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zyt::compound {

namespace {

// Simple upper-case mappings of the BMP (Unicode 14): units first,
// first + stride, ... (count of them) map to unit + delta.
struct UpperRange {
    uint16_t first;
    uint16_t count;
    // A stride of 2 suits alphabets where capital and small letters alternate, so one range covers
    // the small letters and skips the capitals between them.
    uint8_t stride;
    // Needs more than 16 bits: the values run from -38864 (at U+AB70) to 42319 (at U+025C).
    int32_t delta;
};

// Must stay sorted by first, with no range reaching into the next, because upper_unit searches it
// by halves and then examines a single range.
constexpr UpperRange kUpper[] = {
{0x0061, 26, 1, -32}, {0x00B5, 1, 1, 743}, {0x00E0, 23, 1, -32}, {0x00F8, 7, 1, -32},
{0x00FF, 1, 1, 121}, {0x0101, 24, 2, -1}, {0x0131, 1, 1, -232}, {0x0133, 3, 2, -1},
{0x013A, 8, 2, -1}, {0x014B, 23, 2, -1}, {0x017A, 3, 2, -1}, {0x017F, 1, 1, -300},
{0x0180, 1, 1, 195}, {0x0183, 2, 2, -1}, {0x0188, 1, 1, -1}, {0x018C, 1, 1, -1},
{0x0192, 1, 1, -1}, {0x0195, 1, 1, 97}, {0x0199, 1, 1, -1}, {0x019A, 1, 1, 163},
{0x019E, 1, 1, 130}, {0x01A1, 3, 2, -1}, {0x01A8, 1, 1, -1}, {0x01AD, 1, 1, -1},
{0x01B0, 1, 1, -1}, {0x01B4, 2, 2, -1}, {0x01B9, 1, 1, -1}, {0x01BD, 1, 1, -1},
{0x01BF, 1, 1, 56}, {0x01C5, 1, 1, -1}, {0x01C6, 1, 1, -2}, {0x01C8, 1, 1, -1},
{0x01C9, 1, 1, -2}, {0x01CB, 1, 1, -1}, {0x01CC, 1, 1, -2}, {0x01CE, 8, 2, -1},
{0x01DD, 1, 1, -79}, {0x01DF, 9, 2, -1}, {0x01F2, 1, 1, -1}, {0x01F3, 1, 1, -2},
{0x01F5, 1, 1, -1}, {0x01F9, 20, 2, -1}, {0x0223, 9, 2, -1}, {0x023C, 1, 1, -1},
{0x023F, 2, 1, 10815}, {0x0242, 1, 1, -1}, {0x0247, 5, 2, -1}, {0x0250, 1, 1, 10783},
{0x0251, 1, 1, 10780}, {0x0252, 1, 1, 10782}, {0x0253, 1, 1, -210}, {0x0254, 1, 1, -206},
{0x0256, 2, 1, -205}, {0x0259, 1, 1, -202}, {0x025B, 1, 1, -203}, {0x025C, 1, 1, 42319},
{0x0260, 1, 1, -205}, {0x0261, 1, 1, 42315}, {0x0263, 1, 1, -207}, {0x0265, 1, 1, 42280},
{0x0266, 1, 1, 42308}, {0x0268, 1, 1, -209}, {0x0269, 1, 1, -211}, {0x026A, 1, 1, 42308},
{0x026B, 1, 1, 10743}, {0x026C, 1, 1, 42305}, {0x026F, 1, 1, -211}, {0x0271, 1, 1, 10749},
{0x0272, 1, 1, -213}, {0x0275, 1, 1, -214}, {0x027D, 1, 1, 10727}, {0x0280, 1, 1, -218},
{0x0282, 1, 1, 42307}, {0x0283, 1, 1, -218}, {0x0287, 1, 1, 42282}, {0x0288, 1, 1, -218},
{0x0289, 1, 1, -69}, {0x028A, 2, 1, -217}, {0x028C, 1, 1, -71}, {0x0292, 1, 1, -219},
{0x029D, 1, 1, 42261}, {0x029E, 1, 1, 42258}, {0x0345, 1, 1, 84}, {0x0371, 2, 2, -1},
{0x0377, 1, 1, -1}, {0x037B, 3, 1, 130}, {0x03AC, 1, 1, -38}, {0x03AD, 3, 1, -37},
{0x03B1, 17, 1, -32}, {0x03C2, 1, 1, -31}, {0x03C3, 9, 1, -32}, {0x03CC, 1, 1, -64},
{0x03CD, 2, 1, -63}, {0x03D0, 1, 1, -62}, {0x03D1, 1, 1, -57}, {0x03D5, 1, 1, -47},
{0x03D6, 1, 1, -54}, {0x03D7, 1, 1, -8}, {0x03D9, 12, 2, -1}, {0x03F0, 1, 1, -86},
{0x03F1, 1, 1, -80}, {0x03F2, 1, 1, 7}, {0x03F3, 1, 1, -116}, {0x03F5, 1, 1, -96},
{0x03F8, 1, 1, -1}, {0x03FB, 1, 1, -1}, {0x0430, 32, 1, -32}, {0x0450, 16, 1, -80},
{0x0461, 17, 2, -1}, {0x048B, 27, 2, -1}, {0x04C2, 7, 2, -1}, {0x04CF, 1, 1, -15},
{0x04D1, 48, 2, -1}, {0x0561, 38, 1, -48}, {0x10D0, 43, 1, 3008}, {0x10FD, 3, 1, 3008},
{0x13F8, 6, 1, -8}, {0x1C80, 1, 1, -6254}, {0x1C81, 1, 1, -6253}, {0x1C82, 1, 1, -6244},
{0x1C83, 2, 1, -6242}, {0x1C85, 1, 1, -6243}, {0x1C86, 1, 1, -6236}, {0x1C87, 1, 1, -6181},
{0x1C88, 1, 1, 35266}, {0x1D79, 1, 1, 35332}, {0x1D7D, 1, 1, 3814}, {0x1D8E, 1, 1, 35384},
{0x1E01, 75, 2, -1}, {0x1E9B, 1, 1, -59}, {0x1EA1, 48, 2, -1}, {0x1F00, 8, 1, 8},
{0x1F10, 6, 1, 8}, {0x1F20, 8, 1, 8}, {0x1F30, 8, 1, 8}, {0x1F40, 6, 1, 8},
{0x1F51, 4, 2, 8}, {0x1F60, 8, 1, 8}, {0x1F70, 2, 1, 74}, {0x1F72, 4, 1, 86},
{0x1F76, 2, 1, 100}, {0x1F78, 2, 1, 128}, {0x1F7A, 2, 1, 112}, {0x1F7C, 2, 1, 126},
{0x1F80, 8, 1, 8}, {0x1F90, 8, 1, 8}, {0x1FA0, 8, 1, 8}, {0x1FB0, 2, 1, 8},
{0x1FB3, 1, 1, 9}, {0x1FBE, 1, 1, -7205}, {0x1FC3, 1, 1, 9}, {0x1FD0, 2, 1, 8},
{0x1FE0, 2, 1, 8}, {0x1FE5, 1, 1, 7}, {0x1FF3, 1, 1, 9}, {0x214E, 1, 1, -28},
{0x2170, 16, 1, -16}, {0x2184, 1, 1, -1}, {0x24D0, 26, 1, -26}, {0x2C30, 48, 1, -48},
{0x2C61, 1, 1, -1}, {0x2C65, 1, 1, -10795}, {0x2C66, 1, 1, -10792}, {0x2C68, 3, 2, -1},
{0x2C73, 1, 1, -1}, {0x2C76, 1, 1, -1}, {0x2C81, 50, 2, -1}, {0x2CEC, 2, 2, -1},
{0x2CF3, 1, 1, -1}, {0x2D00, 38, 1, -7264}, {0x2D27, 1, 1, -7264}, {0x2D2D, 1, 1, -7264},
{0xA641, 23, 2, -1}, {0xA681, 14, 2, -1}, {0xA723, 7, 2, -1}, {0xA733, 31, 2, -1},
{0xA77A, 2, 2, -1}, {0xA77F, 5, 2, -1}, {0xA78C, 1, 1, -1}, {0xA791, 2, 2, -1},
{0xA794, 1, 1, 48}, {0xA797, 10, 2, -1}, {0xA7B5, 8, 2, -1}, {0xA7C8, 2, 2, -1},
{0xA7D1, 1, 1, -1}, {0xA7D7, 2, 2, -1}, {0xA7F6, 1, 1, -1}, {0xAB53, 1, 1, -928},
{0xAB70, 80, 1, -38864}, {0xFF41, 26, 1, -32}, 
};

constexpr char32_t kReplacement = 0xFFFD;

// Appends c in the shortest form, one to four bytes. U+20AC, for instance, takes the three-byte
// branch and gives E2 82 AC. Nothing is checked here: callers must pass no surrogate and nothing
// past U+10FFFF.
void put_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

char16_t upper_unit(char16_t c) {
    // ASCII is settled without a search; the table's first range would give the same result.
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    const auto *end = std::end(kUpper);
    // Finds the first range that starts after c, so the one before it is the only range that can
    // contain c.
    const auto *it = std::upper_bound(std::begin(kUpper), end, c,
                                      [](char16_t v, const UpperRange &r) { return v < r.first; });
    if (it == std::begin(kUpper)) return c;
    const UpperRange &r = *(it - 1);
    const uint32_t off = c - r.first;
    // A unit between strides or past the last mapped one stays as it is. In the range at 0x0101
    // with stride 2, 0x0103 has offset 2 and becomes 0x0102, while 0x0102 has offset 1 and is
    // returned unchanged.
    if (off % r.stride != 0 || off / r.stride >= r.count) return c;
    return static_cast<char16_t>(static_cast<int32_t>(c) + r.delta);
}

int compare_names(std::u16string_view a, std::u16string_view b) {
    // Length is counted in code units and decides before any content is looked at, so "b" comes
    // before "AA".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper_unit(a[i]), y = upper_unit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Decodes one sequence per pass: the lead byte gives the length and the first bits, and each
// following byte adds six more. Empty input succeeds with out empty.
bool utf8_to_utf16(std::string_view in, std::u16string &out) {
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<uint8_t>(in[i]);
        char32_t c;
        size_t len;
        // Smallest code point that needs this many bytes; anything below it was written in an
        // overlong form.
        char32_t min;
        if (b0 < 0x80) {
            c = b0, len = 1, min = 0;
        } else if ((b0 & 0xE0) == 0xC0) {
            c = b0 & 0x1F, len = 2, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            c = b0 & 0x0F, len = 3, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            c = b0 & 0x07, len = 4, min = 0x10000;
        } else {
            // A continuation byte in the lead position, or a lead byte of 0xF8 and above.
            return false;
        }
        // Must come before the loop below, which reads in[i + k] without a bound of its own.
        if (in.size() - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<uint8_t>(in[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // C0 80, for example, decodes to 0, which is below the two-byte minimum of 0x80, and is
        // refused.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which gives D83D and
            // DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return true;
}

std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    // Three bytes per unit is the most needed, since a surrogate pair turns two units into four
    // bytes, so out does not grow again.
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            // The low surrogate has been used together with the high one.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Only this unit is consumed, and the next is judged by itself. The replacement loses
            // the original value, so different malformed names can give the same UTF-8.
            put_utf8(out, kReplacement);
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

}  // namespace zyt::compound
