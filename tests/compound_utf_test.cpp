// UTF-8 <-> UTF-16 names and the directory's name order.
#include <gtest/gtest.h>

#include "compound/compound_utf.h"

using namespace zyt::compound;

// Checks the conversions between UTF-8 and UTF-16 and the order that names take in a directory.
// The two directions treat bad input differently: utf8_to_utf16 returns false, while utf16_to_utf8
// still gives text, with U+FFFD for each unpaired surrogate. The compare_names cases rely on the
// same upper-casing that the upper_unit table checks, so a wrong mapping can show in both tests.
TEST(CompoundUtf, Utf8RoundTripsThroughUtf16) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € U+1F600 z
    std::u16string wide;
    ASSERT_TRUE(utf8_to_utf16(text, wide));
    // U+1F600 takes two units: less 0x10000 it is 0xF600, whose top ten bits give 0xD83D and low
    // ten bits 0xDE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z'}));
    EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(CompoundUtf, InvalidUtf8IsRefused) {
    const char *bad[] = {
        "\x80",             // lone continuation
        "\xC3",             // truncated
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "a\xE2\x82",        // truncated at the end
    };
    for (const char *s : bad) {
        std::u16string out;
        EXPECT_FALSE(utf8_to_utf16(s, out)) << s;
    }
}

TEST(CompoundUtf, UnpairedSurrogatesBecomeReplacement) {
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', 0xDC00}), "x\xEF\xBF\xBD");
    // These surrogates stand in the wrong order, low before high, so they form no pair and each is
    // replaced.
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CompoundUtf, SimpleUpperCaseMapping) {
    const struct {
        char16_t in, out;
    } cases[] = {
        {u'a', u'A'}, {u'Z', u'Z'}, {u'1', u'1'}, {0x00E9, 0x00C9}, {0x00FF, 0x0178}, {0x00DF, 0x00DF},
        {0x0101, 0x0100}, {0x0100, 0x0100}, {0x0131, 0x0049}, {0x03C3, 0x03A3}, {0x03C2, 0x03A3},
        {0x0430, 0x0410}, {0x1F80, 0x1F88}, {0xFF41, 0xFF21}, {0xD800, 0xD800}, {0x00D7, 0x00D7},
        {0x00F7, 0x00F7}, {0x2170, 0x2160},
    };
    for (const auto &c : cases) EXPECT_EQ(upper_unit(c.in), c.out) << std::hex << int(c.in);
}

TEST(CompoundUtf, NamesOrderByLengthThenUpperCasedUnits) {
    EXPECT_LT(compare_names(u"zz", u"aaa"), 0);
    EXPECT_EQ(compare_names(u"abc", u"ABC"), 0);
    EXPECT_EQ(compare_names(u"\u00e9t\u00e9", u"\u00c9T\u00c9"), 0);
    EXPECT_LT(compare_names(u"abc", u"abd"), 0);
    EXPECT_GT(compare_names(u"\u0101", u"A"), 0);  // no folding across letters
    // The low byte of 0x0141 is 0x41, so a comparison of low bytes alone would call these two
    // names equal.
    EXPECT_NE(compare_names(u"\u0141", u"\u0041"), 0);
    // Units above 0xFF are compared whole, not by their low byte.
    EXPECT_NE(compare_names(u"\u4e41", u"\u4e42"), 0);
}
