/*
 * Checks the string, path and absolute-value helpers against literal results. Case changes happen
 * in place and return their argument, comparisons are judged mainly by sign, and the path helpers
 * fill a caller's buffer and return it.
 */
#include "zyt/strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

int sign(int32_t v) { return (v > 0) - (v < 0); }

TEST(CaseConversion, OnlyAsciiLettersChange) {
    char text[] = "ab1_c\xe4Z";
    EXPECT_EQ(strupr(text), text);
    EXPECT_STREQ(text, "AB1_C\xe4Z");
    EXPECT_STREQ(strlower(text), "ab1_c\xe4z");
    char other[] = "MiXeD";
    EXPECT_STREQ(strlwr(other), "mixed");
}

TEST(Stricmp, ReversedSignConvention) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"Colors", "COLORS", 0}, {"a", "ab", 1}, {"ab", "a", -1}, {"abc", "abd", 1},
        {"", "", 0},            {"x", "", -1},  {"\xe4", "\xc4", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(sign(stricmp(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    // The result is the second character minus the first, both in upper case: 'B' minus the
    // terminating 0.
    EXPECT_EQ(stricmp("a", "ab"), 'B');
}

TEST(Strnicmp, CountAndEnds) {
    EXPECT_EQ(strnicmp("abc", "ABD", 2), 0);
    EXPECT_NE(strnicmp("abc", "ABD", 3), 0);
    EXPECT_EQ(strnicmp("ab", "AB", 10), 0);
    EXPECT_GT(strnicmp("ab", "abc", 10), 0);
    EXPECT_LT(strnicmp("abc", "ab", 10), 0);
    EXPECT_EQ(strnicmp("x", "y", 0), 0);
}

TEST(Dabs, InvertsSignOfAnythingNotPositive) {
    EXPECT_EQ(dabs(-2.5), 2.5);
    EXPECT_EQ(dabs(2.5), 2.5);
    // Zero is not positive, so its sign flips too.
    EXPECT_TRUE(std::signbit(dabs(0.0)));
    EXPECT_FALSE(std::signbit(dabs(-0.0)));
}

struct PathCase {
    const char *path, *body, *dir, *name;
};

// A backslash outranks a slash, even one further right. A colon ends the prefix but leaves the
// directory empty. The name loses only its last extension, so x.tar.gz gives x.tar.
TEST(PathHelpers, SplitByPriorityOfSeparators) {
    const PathCase cases[] = {
        {"/usr/lib/x.flt", "x.flt", "/usr/lib/", "x"},
        {"/usr/lib/", "", "/usr/lib/", ""},
        {"C:x.flt", "x.flt", "", "x"},
        {"x.flt", "x.flt", "", "x"},
        {"", "", "", ""},
        {"dir\\sub/file", "sub/file", "dir\\", "sub/file"},
        {"/x", "x", "/", "x"},
        {"/usr/lib/x.tar.gz", "x.tar.gz", "/usr/lib/", "x.tar"},
        {"/a.b/pic", "pic", "/a.b/", "pic"},
        {".profile", ".profile", "", ""},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.path);
        // The old text proves that empty results are really written.
        char dest[64] = "garbage";
        EXPECT_EQ(s_getbody(dest, c.path), dest);
        EXPECT_STREQ(dest, c.body);
        EXPECT_EQ(s_getpath(dest, c.path), dest);
        EXPECT_STREQ(dest, c.dir);
        EXPECT_EQ(s_getname(dest, c.path), dest);
        EXPECT_STREQ(dest, c.name);
    }
}

}  // namespace
