// Profile reading: cleaning, integer rules, lookups, enumerations and where
// files are found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "profile/profile_cache.h"
#include "test_util.h"
#include "zyt/profile.h"

namespace {

// Each row shows one step or the order between two of them. In the first row the comment is cut,
// the outer spaces go and then the brackets, so "  [Colors] ; note" ends as "Colors". In these
// rows flag 1 keeps brackets and flag 4 keeps quotes, and flag 5 combines both; no flag here stops
// the cut at a semicolon.
TEST(ProfileText, StripCharsPassesInOrder) {
    struct Case {
        const char *text;
        uint16_t flags;
        const char *want;
    } cases[] = {
        {"  [Colors] ; note", 0, "Colors"},
        {"[ Colors ]", 0, "Colors"},
        {"[a]", 1, "[a]"},
        {"Key=\"x\"", 0, "Key=x"},
        {"Key=\"x\"", 4, "Key=\"x\""},
        {"a\"\"b", 0, "a\"b"},           // a pair leaves one
        {"a\"\"b", 4, "a\"\"b"},         // kept pairs stay pairs
        {"\"\"\"", 0, "\""},             // paired from the left, the odd one goes
        {"a\"\r\"b", 0, "a\"b"},         // CR removed first, so the quotes pair
        {"x\"[]\"y", 0, "xy"},           // quotes go before the brackets could pair them
        {"v=\"a;b\"", 5, "v=\"a"},       // a semicolon cuts even inside quotes
        {"\ta b \t ", 0, "\ta b \t"},    // only spaces are trimmed
        {"   ", 0, ""},
    };
    for (const Case &c : cases) {
        // stripChars takes a writable buffer, so each row works on its own copy instead of the
        // string literal in the table.
        std::string text = c.text;
        EXPECT_STREQ(stripChars(text.data(), c.flags), c.want) << c.text << " flags " << c.flags;
    }
}

// The two characters follow different rules. Of quotes only one goes from each end, so ""abc""
// keeps its inner pair, while spaces and other characters such as 'x' go in whole runs. A text of
// just two quotes leaves one, the same result the Pair entry gives in the Lookups test.
TEST(ProfileText, StripLeadingAndTrailing) {
    struct Case {
        const char *text;
        char c;
        const char *want;
    } cases[] = {
        {"\"abc\"", '"', "abc"}, {"\"\"abc\"\"", '"', "\"abc\""}, {"\"\"", '"', "\""},
        {"\"", '"', ""},         {"  a b  ", ' ', "a b"},         {"xxaxx", 'x', "a"},
        {"", ' ', ""},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_STREQ(stripLdgTrlg(text.data(), c.c), c.want) << c.text;
    }
    // The cut is made in the array itself at the first semicolon, and the space before it stays:
    // "a=1 ; b; c" becomes "a=1 " with the blank still there. Trimming is a separate step.
    char comment[] = "a=1 ; b; c";
    stripComments(comment);
    EXPECT_STREQ(comment, "a=1 ");
}

// A text is recognised by how it starts, and parsing stops at the first character that does not
// belong: "12abc" gives 12 and "0xZZ" gives 0, yet both count as integers. A sign or a leading
// space makes the text unrecognised. Values keep their low 32 bits, so 0x123456789 becomes
// 0x23456789 and 4294967297, which is 2^32 + 1, becomes 1.
TEST(ProfileText, IntegerRecognisers) {
    struct Case {
        const char *text;
        int32_t recognised;
        int32_t value;
    } cases[] = {
        {"12", 1, 12},           {"12abc", 1, 12},        {"007", 1, 7},
        {"-5", 0, 0},            {" 5", 0, 0},            {"", 0, 0},
        {"0x1F", 1, 31},         {"0X1f", 1, 31},         {"0xZZ", 1, 0},
        {"0x", 1, 0},            {"0x123456789", 1, 0x23456789},
        {"0xFFFFFFFF", 1, -1},   {"4294967297", 1, 1},    // wraps modulo 2^32
    };
    for (const Case &c : cases) {
        // No row expects -99, so finding it afterwards proves that an unrecognised text leaves the
        // caller's variable alone.
        int32_t value = -99;
        EXPECT_EQ(StrIsAnInteger(c.text, &value), c.recognised) << c.text;
        if (c.recognised == 1) EXPECT_EQ(value, c.value) << c.text;
        else EXPECT_EQ(value, -99) << c.text;
    }
    int32_t value = -99;
    // Without the 0x prefix the hex recogniser refuses even valid digits, and it also leaves the
    // variable as it was.
    EXPECT_EQ(StrIsHexDigit("12", &value), 0);
    EXPECT_EQ(value, -99);
    // One digit and 258 zeros make 259 characters, the longest text accepted; one more zero is
    // refused. The hex text below has 2 + 258 = 260 characters and is refused for the same length.
    const std::string longest = "1" + std::string(258, '0');
    EXPECT_EQ(StrIsAnInteger(longest.c_str(), &value), 1);
    EXPECT_EQ(StrIsAnInteger((longest + "0").c_str(), &value), 0);
    EXPECT_EQ(StrIsHexDigit(("0x" + std::string(258, '1')).c_str(), &value), 0);
}

// A profile with every kind of line the reader distinguishes.
constexpr char kProfile[] =
    "; leading comment\n"
    "[Opts]\n"
    "Mode=2\n"
    "Width = 3\n"
    "Comment=5 ; five\n"
    "Quoted=\"a b\"\n"
    "Pair=\"\"\n"
    "Inner=x\"y\"z\n"
    "Empty=\n"
    "NoValue\n"
    "Dup=first\n"
    "Dup=second\n"
    "  [Next]\n"
    "After=indented\n"
    "[Other]\n"
    "Late=other\n"
    "[opts]\n"
    "Late=found\n"
    "[Opts]\n"
    "Hidden=1\n"
    "Bare\n"
    "Bare=yes\n"
    "Number=12abc\n"
    "Hex=0x1F\n"
    "BadHex=0xZZ\n"
    "Negative=-5\n"
    "Last=end";

// GoogleTest builds a new fixture object for each test, so a test may overwrite the profile
// without affecting the others.
class ProfileRead : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir.file("p.ini");
        write_file(file, kProfile);
    }
    TempDir dir;
    std::string file;
};

// The rows depend on the order of sections in kProfile. A search of "Opts" stops at [Other],
// resumes at [opts] and finds Late there. The [Opts] line that ends this second part is not taken
// as the start of a third, so Hidden stays out of reach. Bare lines inside a section do not end
// it: Dup and After are found although NoValue comes before them.
TEST_F(ProfileRead, Lookups) {
    struct Case {
        const char *section;
        const char *key;
        const char *want;  // null: the default comes back
    } cases[] = {
        {"opts", "MODE", "2"},
        {"[Opts]", "Mode", "2"},          // the section name is cleaned too
        {"Opts", "Width", nullptr},       // the key is "Width "
        {"Opts", "Width ", " 3"},
        {"Opts", "Comment", "5"},
        {"Opts", "Quoted", "a b"},
        {"Opts", "Pair", "\""},
        {"Opts", "Inner", "x\"y\"z"},
        {"Opts", "Empty", ""},
        {"Opts", "NoValue", nullptr},     // an entry without a value is skipped
        {"Opts", "Dup", "first"},
        {"Opts", "[Next]", nullptr},      // indented bracket line: no value
        {"Opts", "After", "indented"},    // ... and it did not end the section
        {"Opts", "Late", "found"},        // a later section of the same name
        {"Opts", "Hidden", nullptr},      // directly after one: not searched
        {"Bare", "Bare", "yes"},          // a bare line starts a section
        {"Other", "Mode", nullptr},
        {"Missing", "Mode", nullptr},
        {"Opts", "Last", nullptr},        // in section Bare
        {"Opts", "Nothing", nullptr},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // The filler makes the check of the last byte below meaningful: it can be zero only if the
        // call wrote to the end of the buffer, far beyond the short value.
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t result = GetPrivateProfileString(c.section, c.key, "dflt", buffer, sizeof buffer, file.c_str());
        const std::string want = c.want != nullptr ? c.want : "dflt";
        EXPECT_EQ(std::string(buffer), want) << c.section << "/" << c.key;
        // The result is the length without the terminator, for a default as well as for a stored
        // value: "2" gives 1 and "dflt" gives 4.
        EXPECT_EQ(result, static_cast<int32_t>(want.size())) << c.section << "/" << c.key;
        EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
    }
}

// Lines whose kind only the reader's order of rules decides.
TEST_F(ProfileRead, LinesTheRulesDecide) {
    static const char kText[] = "\"A\"\n"       // quotes cleaned off: starts A
                                 "a1=1\n"
                                 "[B]x=1\n"        // ends A, consumed untested...
                                 " [A]\n"          // ... so this starts A again
                                 "a2=2\n"
                                 "[D]\n"
                                 "k=9\0x=1\n"     // a zero byte ends what is seen
                                 "=q=4\n"          // leading '=' skipped
                                 "y=a;b\n"
                                 "z= v \n"
                                 ";k=5\n"
                                 "  w=6\n"
                                 "[E]\r"
                                 "e=\"\"\"\"\r";
    write_file(file, std::string(kText, sizeof kText - 1));
    struct Case {
        const char *section;
        const char *key;
        const char *want;  // null: the default
    } cases[] = {
        {"A", "a1", "1"},     {"A", "a2", "2"},
        {"Bx=1", "a2", "2"},  // looking for Bx=1, the bracket line is a header
        {"A", "[A]", nullptr}, {"D", "k", "9"},   {"D", "x", nullptr}, {"D", "q", "4"},
        {"D", "=q", nullptr},  {"D", "y", "a"},   {"D", "z", " v"},    {"D", "w", "6"},
        {"E", "e", "\"\""},   // a kept pair of pairs, one quote off each end
    };
    // Answered through a kept profile's index, and by a walk of a profile
    // parsed for the call alone.
    for (const bool kept : {true, false}) {
        zyt_profile::set_profile_cache(kept);
        for (const Case &c : cases) {
            char buffer[16];
            GetPrivateProfileString(c.section, c.key, "dflt", buffer, sizeof buffer, file.c_str());
            EXPECT_STREQ(buffer, c.want != nullptr ? c.want : "dflt") << c.section << "/" << c.key << " kept " << kept;
        }
        char list[32];
        EXPECT_EQ(GetPrivateProfileString("D", nullptr, "", list, sizeof list, file.c_str()), 10);
        EXPECT_EQ(std::string(list, 11), std::string("k\0q\0y\0z\0w\0\0", 11));
    }
    zyt_profile::set_profile_cache(true);
}

// Many keys in one section, each twice, and two whose folded names hash
// alike: every lookup finds its own first value, kept or not.
TEST_F(ProfileRead, ManyKeysFirstValueWins) {
    std::string text = "[S]\nk47199=a\nK1168204=b\nk1168204=c\nK47199=d\n";
    for (int i = 0; i < 3000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    for (int i = 0; i < 3000; ++i) text += "KEY" + std::to_string(i) + "=late\n";
    write_file(file, text);
    for (const bool kept : {true, false}) {
        zyt_profile::set_profile_cache(kept);
        char buffer[16];
        GetPrivateProfileString("S", "K47199", "", buffer, sizeof buffer, file.c_str());
        EXPECT_STREQ(buffer, "a");
        GetPrivateProfileString("S", "k1168204", "", buffer, sizeof buffer, file.c_str());
        EXPECT_STREQ(buffer, "b");
        int wrong = 0;
        for (int i = 0; i < 3000; i += 7) wrong += GetPrivateProfileInt("s", ("Key" + std::to_string(i)).c_str(), -1, file.c_str()) != i;
        EXPECT_EQ(wrong, 0) << "kept " << kept;
        EXPECT_EQ(GetPrivateProfileInt("S", "key3000", -1, file.c_str()), -1);
    }
    zyt_profile::set_profile_cache(true);
}

// The final entry of kProfile has no line end and must still be read whole. The cases then replace
// the file to show that LF, CRLF and a lone CR all end a line, and that an empty line between
// header and entry does not end the section.
TEST_F(ProfileRead, LastLineWithoutEndAndLineEndKinds) {
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("Bare", "Last", "", buffer, sizeof buffer, file.c_str()), 3);
    EXPECT_STREQ(buffer, "end");
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {{"[A]\r\nk=crlf\r\n", "crlf"}, {"[A]\rk=cr\r", "cr"}, {"[A]\nk=lf", "lf"}, {"[A]\r\n\r\nk=x", "x"}};
    for (const Case &c : cases) {
        write_file(file, c.text);
        GetPrivateProfileString("A", "k", "", buffer, sizeof buffer, file.c_str());
        EXPECT_STREQ(buffer, c.want) << c.text;
    }
}

// The default 77 comes back when the key or the file is missing or the value is empty. A value
// that is present but not recognised gives 0 instead: "yes", "-5" and the " 3" stored under "Width
// " all do.
TEST_F(ProfileRead, Integers) {
    struct Case {
        const char *key;
        int32_t want;
    } cases[] = {{"Bare", 0}, {"Number", 12}, {"Hex", 31}, {"BadHex", 0}, {"Negative", 0}, {"Missing", 77}};
    for (const Case &c : cases) EXPECT_EQ(GetPrivateProfileInt("Bare", c.key, 77, file.c_str()), c.want) << c.key;
    EXPECT_EQ(GetPrivateProfileInt("Opts", "Mode", 77, file.c_str()), 2);
    EXPECT_EQ(GetPrivateProfileInt("Opts", "Width ", 77, file.c_str()), 0);  // " 3"
    EXPECT_EQ(GetPrivateProfileInt("Opts", "Empty", 77, file.c_str()), 77);
    EXPECT_EQ(GetPrivateProfileInt("Opts", "Mode", 77, dir.file("none.ini").c_str()), 77);
}

TEST_F(ProfileRead, TruncatedValuesAndBadArguments) {
    char buffer[4];
    // The three characters of "a b" and the terminator fill the four bytes exactly, so nothing is
    // cut. The three-byte buffer next has room for two characters, and the result counts those
    // stored, not the full length of "first".
    EXPECT_EQ(GetPrivateProfileString("Opts", "Quoted", "", buffer, sizeof buffer, file.c_str()), 3);
    EXPECT_STREQ(buffer, "a b");
    char tiny[3];
    EXPECT_EQ(GetPrivateProfileString("Opts", "Dup", "", tiny, sizeof tiny, file.c_str()), 2);
    EXPECT_STREQ(tiny, "fi");
    EXPECT_EQ(GetPrivateProfileString("Missing", "Mode", "long default", tiny, sizeof tiny, file.c_str()), 2);
    EXPECT_STREQ(tiny, "lo");

    char untouched[8] = "keep";
    // A null or empty section and a null default are refused with 0 before the buffer is touched.
    // A null file name is treated differently: the lookup just finds nothing and the default is
    // stored.
    EXPECT_EQ(GetPrivateProfileString(nullptr, "Mode", "d", untouched, sizeof untouched, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileString("", "Mode", "d", untouched, sizeof untouched, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileString("Opts", "Mode", nullptr, untouched, sizeof untouched, file.c_str()), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(GetPrivateProfileString("Opts", "Mode", "d", untouched, sizeof untouched, nullptr), 1);
    EXPECT_STREQ(untouched, "d");
}

// Splits a key list, in which each name ends with a zero byte and an empty name closes the list.
// For "A\0BB\0\0" the offset goes 0, 2, 5 and stops there. The last name must be terminated inside
// the buffer, since strlen does not know the size.
std::vector<std::string> list_of(const char *buffer, size_t size) {
    std::vector<std::string> keys;
    for (size_t at = 0; at < size && buffer[at] != '\0'; at += std::strlen(buffer + at) + 1) keys.emplace_back(buffer + at);
    return keys;
}

TEST_F(ProfileRead, Enumerations) {
    write_file(file, "[S]\nA=1\nBB=2\nCCC\n[T]\nX=1\n[s]\nDDDD=4\n");
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // The result counts each name with its zero byte but not the closing one: 2 + 3 + 4 + 5 = 14.
    // CCC is listed although it has no value, and DDDD comes from the later section [s], while X
    // of [T] is left out.
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", buffer, sizeof buffer, file.c_str()), 14);
    EXPECT_EQ(std::string(buffer, 15), std::string("A\0BB\0CCC\0DDDD\0\0", 15));
    EXPECT_EQ(buffer[15], '\0');  // the rest of the buffer was cleared

    // The first key that does not fit is cut and ends the list.
    write_file(file, "[S]\nA=1\nBBBB=2\nC=3\n");
    // "A" and its zero take two bytes and two more are kept for the ending, so one byte is left
    // for BBBB and it is cut to "B". With seven bytes three are left, giving "BBB". C would be
    // next but is not listed after a cut.
    char five[5];
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", five, sizeof five, file.c_str()), 4);
    EXPECT_EQ(std::string(five, 5), std::string("A\0B\0\0", 5));
    char seven[7];
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", seven, sizeof seven, file.c_str()), 6);
    EXPECT_EQ(std::string(seven, 7), std::string("A\0BBB\0\0", 7)) << "cut to fit, last two bytes zero";
    // A single byte can hold only the ending, so the result is 0 and the byte is cleared.
    char one[1] = {'x'};
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", one, sizeof one, file.c_str()), 0);
    EXPECT_EQ(one[0], '\0');

    // No such section, or no keys in it: the default stays.
    EXPECT_EQ(GetPrivateProfileString("None", nullptr, "dd", buffer, sizeof buffer, file.c_str()), 2);
    // The buffer still holds the first list, whose byte 3 is a 'B'. Reading back "dd" alone shows
    // that the default also clears the bytes behind it; otherwise "B" and the later names would
    // follow. The default's result of 2 is its plain length, with no zero byte counted.
    EXPECT_EQ(list_of(buffer, sizeof buffer), std::vector<std::string>{"dd"});
}

TEST_F(ProfileRead, LongLineIsOneLine) {
    char buffer[400];
    // The rest of a long line, a comment's included, never becomes an entry.
    const std::string comment = ";" + std::string(255, 'c') + "Tail=1";
    // Both long lines have 256 characters before "Tail", so a reader that went on in pieces could
    // mistake the rest for an entry of its own.
    const std::string head(256, 'h');
    const std::string exact = "Exact=" + std::string(249, 'e');  // 255 characters: whole
    // The line of 255 'k' fills the limit exactly with its line end still to come. The K lookup
    // checks that skipping the rest of that line does not swallow the next one.
    write_file(file, "[S]\n" + comment + "\n" + head + "Tail=2\n" + exact + "\n" + std::string(255, 'k') + "\nK=1\n");
    EXPECT_EQ(GetPrivateProfileString("S", "Tail", "none", buffer, sizeof buffer, file.c_str()), 4);
    EXPECT_STREQ(buffer, "none");
    EXPECT_EQ(GetPrivateProfileString("S", "Exact", "", buffer, sizeof buffer, file.c_str()), 249);
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", buffer, sizeof buffer, file.c_str()), 1);
    // Of a long entry the first 255 characters count, whatever the line end.
    for (const char *end : {"\n", "\r\n", "\r", ""}) {
        write_file(file, "[S]\r\nLong=" + std::string(300, 'v') + end + "[T]" + end + "Tail=3" + end);
        // "Long=" uses 5 of the 255 characters, which leaves 250 of the 300 for the value.
        EXPECT_EQ(GetPrivateProfileString("S", "Long", "", buffer, sizeof buffer, file.c_str()), 250) << end;
        const int32_t tail = GetPrivateProfileString("T", "Tail", "", buffer, sizeof buffer, file.c_str());
        // With an empty line end the text [T] and Tail=3 belong to the long line and are dropped
        // with its rest, so section T does not exist and the empty default gives 0.
        EXPECT_EQ(tail, *end != '\0' ? 1 : 0) << end;
    }
    // A section header past the first 255 characters is no header.
    write_file(file, std::string(255, ' ') + "[S]\nk=1\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, file.c_str()), 0);
}

TEST(ProfileFind, UnderInidir) {
    TempDir dir;
    write_file(dir.file("found.ini"), "[S]\nk=v\n");
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("sub/deep.ini"), "[S]\nk=deep\n");
    char buffer[16];
    // The directory must work with and without a slash at its end, and the name may itself contain
    // a subdirectory.
    for (const std::string &inidir : {dir.path(), dir.path() + "/"}) {
        ScopedEnv env("INIDIR", inidir.c_str());
        EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "found.ini"), 1) << inidir;
        EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "sub/deep.ini"), 4) << inidir;
    }
    {
        // An absolute name is tried under INIDIR as a whole.
        ScopedEnv env("INIDIR", dir.path().c_str());
        EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "/sub/deep.ini"), 4);
    }
    ScopedEnv empty("INIDIR", "");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "found.ini"), 0);
}

TEST(ProfileFind, IniOpenReportsThePath) {
    TempDir dir;
    write_file(dir.file("found.ini"), "x\n");
    ScopedEnv env("INIDIR", dir.path().c_str());
    char name[ZYT_PATH_MAX] = "found.ini";
    // With a nonzero size the caller's name is replaced by the path that was opened. A size of 0,
    // used below, opens the same file but leaves the name unchanged.
    MemHandle stream = INIopen(name, sizeof name, 0);
    ASSERT_NE(stream, 0u);
    INIclose(stream);
    EXPECT_EQ(std::string(name), dir.file("found.ini"));

    char quiet[ZYT_PATH_MAX] = "found.ini";
    stream = INIopen(quiet, 0, 0);
    ASSERT_NE(stream, 0u);
    INIclose(stream);
    EXPECT_STREQ(quiet, "found.ini");

    // The path would not fit the caller's buffer: not found, buffer kept.
    char small[12] = "found.ini";
    EXPECT_EQ(INIopen(small, sizeof small, 0), 0u);
    EXPECT_STREQ(small, "found.ini");
    char empty[4] = "";
    EXPECT_EQ(INIopen(empty, sizeof empty, 0), 0u);
    // Closing the zero handle that a failed open returns must be harmless.
    INIclose(0);
}

TEST(ProfileFind, OverlongInidirPathIsNotFound) {
    TempDir dir;
    // A directory whose path with the name passes 259 characters.
    std::string deep = dir.path();
    while (deep.size() < 250) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    write_file(deep + "/x.ini", "[S]\nk=v\n");
    ASSERT_GT((deep + "/x.ini").size(), 259u);
    ScopedEnv env("INIDIR", deep.c_str());
    char buffer[8];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "d", buffer, sizeof buffer, "x.ini"), 1);
    // The default and the stored value are both one character long, so the result is 1 either way
    // and only the text tells whether the file was found.
    EXPECT_STREQ(buffer, "d");
    // The name itself may be as long as the system allows.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "d", buffer, sizeof buffer, (deep + "/x.ini").c_str()), 1);
    EXPECT_STREQ(buffer, "v");
}

TEST(ProfileFind, DefaultProfile) {
    TempDir dir;
    write_file(dir.file("ZYT.INI"), "[S]\nk=17\n");
    ScopedEnv env("INIDIR", dir.path().c_str());
    char buffer[8];
    EXPECT_EQ(GetProfileString("S", "k", "", buffer, sizeof buffer), 2);
    EXPECT_EQ(GetProfileInt("S", "k", 0), 17);
    // The write has to reach the same file under INIDIR that the reads used, which the file's
    // content below confirms.
    WriteProfileString("S", "k", "18");
    EXPECT_EQ(read_file(dir.file("ZYT.INI")), "[S]\nk=18\n");
}

// Only a regular file is a profile: a FIFO bearing the name is not waited
// on, and a directory is no profile, so the name is looked for under INIDIR.
TEST(ProfileFind, OnlyRegularFilesAreProfiles) {
    TempDir dir;
    TempDir inidir;
    write_file(inidir.file("fifo.ini"), "[S]\nk=fifo\n");
    write_file(inidir.file("dir.ini"), "[S]\nk=dir\n");
    ASSERT_EQ(mkfifo(dir.file("fifo.ini").c_str(), 0666), 0);
    std::filesystem::create_directory(dir.file("dir.ini"));
    // The alarm, the changed directory and the new INIDIR stay in the child, and an open that
    // blocks on the FIFO ends only that process. The child counts failures and passes them on as
    // its exit status, because assertions failing there would not reach the parent's results.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a blocked open ends the child with SIGALRM
        char buffer[16];
        int failures = 0;
        for (const char *name : {"fifo.ini", "dir.ini"}) {
            const std::string path = dir.file(name);
            // 4 is the length of "none": the default must come back for a FIFO and for a directory
            // alike. The open must give no handle and the write must report 0.
            if (GetPrivateProfileString("S", "k", "none", buffer, sizeof buffer, path.c_str()) != 4) ++failures;
            char copy[ZYT_PATH_MAX];
            std::snprintf(copy, sizeof copy, "%s", path.c_str());
            if (INIopen(copy, 0, 0) != 0) ++failures;
            if (WritePrivateProfileString("S", "k", "v", path.c_str()) != 0) ++failures;
        }
        // INIDIR is set after the full-path checks. The bare names now meet the FIFO and the
        // directory in the current directory first, and the values "fifo" and "dir" can come only
        // from the regular files under INIDIR.
        setenv("INIDIR", inidir.path().c_str(), 1);
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        if (GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "fifo.ini") != 4 || std::strcmp(buffer, "fifo") != 0) ++failures;
        if (GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "dir.ini") != 3) ++failures;
        // At most 8 checks can fail, so the count cannot be confused with 98 for a failed chdir.
        // _exit also skips the destructors, leaving both temporary directories to the parent.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "a profile open blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refused writes must not have replaced the FIFO or the directory with a regular file, nor
    // have landed in the file of the same name under INIDIR.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo.ini")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("dir.ini")));
    EXPECT_EQ(read_file(inidir.file("fifo.ini")), "[S]\nk=fifo\n");
}

}  // namespace
