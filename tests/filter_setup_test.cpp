// The setup rows as a host drives them: "CreateSetup" with and without a
// profile, the tables and options it loads, "EscapeSetup", "DestroySetup",
// "EditSetup", and SetDriverMode.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "blocking_guard.h"
#include "filter_host.h"
#include "zyt/profile.h"

namespace {

// Loads the filter once per test and keeps the handles of the setups made through create(), so
// that TearDown can destroy them while filter_ is still loaded.
class Setup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(filter_.ok()); }
    void TearDown() override {
        for (MemHandle h : made_) filter_.destroy(h);
    }
    MemHandle create(const char *profile, const char *mode = nullptr) {
        const MemHandle h = filter_.create(filter_.module(), profile, mode, 0);
        // A refused creation returns 0 and is not kept, since there is nothing to destroy. A test
        // that destroys a setup itself must call filter_.create directly, or TearDown would
        // destroy the handle a second time.
        if (h != 0) made_.push_back(h);
        return h;
    }
    std::string profile(const std::string &text, const std::string &name = "veziv2.ini") {
        const std::string path = dir_.file(name);
        write_file(path, text);
        return path;
    }
    // Keeps the path in profile_, which read_key uses later to look into the same file. A second
    // call in one test overwrites that file, as the default name does not change.
    MemHandle create_from(const std::string &text, const char *mode = nullptr) {
        profile_ = profile(text);
        return create(profile_.c_str(), mode);
    }
    template <typename T>
    T symbol(const char *name) {
        return reinterpret_cast<T>(dlsym(filter_.module()->handle, name));
    }
    std::string read_key(const char *section, const char *key) {
        char value[ZYT_PATH_MAX] = "";
        // The empty default makes a missing key read as "", so it cannot be mistaken for a stored
        // "0" or "1".
        GetPrivateProfileString(section, key, "", value, sizeof value, profile_.c_str());
        return value;
    }

    LoadedFilter filter_;
    TempDir dir_;
    std::string profile_;
    std::vector<MemHandle> made_;
};

// ~Mode picks the section Best. NoDriver is a section that exists but has no Driver key, which
// lets a test tell that failure from a missing section.
const char *kModes =
    "[IM_ZAZ]\n~Mode=Best\nBest=IM_ZAZ.2\n\n"
    "[Best]\nDriver=IM_ZAZ.2\nColorTableSource=PROFILE\n"
    "Color[000]=(255, 0, 0), \"Red\"\nColor[001]=(1, 2, 3), \"Dark\"\n"
    "Font[001]=\"Serif\", \"Serif-Roman\"\n"
    "[NoDriver]\nColorTableSource=PROFILE\n";

TEST_F(Setup, DefaultsWithoutAProfile) {
    // A copy of the module record has an address of its own, so the check of hInst shows that the
    // caller's pointer is stored and not one the loader kept.
    FilterModule record = *filter_.module();
    const MemHandle h = filter_.create(&record, "/nonexistent/dir/veziv2.ini", nullptr, 0);
    ASSERT_NE(h, 0u);
    made_.push_back(h);
    EXPECT_EQ(*symbol<FilterModule **>("hInst"), &record);
    EXPECT_STREQ(*symbol<char **>("szIM_Filter"), "IM_ZAZ");
    EXPECT_EQ(GlobalSize(h), sizeof(FilterSetup));

    // Everything is zero except what the defaults write.
    FilterSetup expected;
    // memset also clears the padding between members. The comparison below goes byte by byte, and
    // leftover padding would make it fail at random.
    std::memset(&expected, 0, sizeof expected);
    expected.dwMagic = ZYT_SETUP_MAGIC;
    std::strcpy(expected.szDriver, "IM_ZAZ.0");
    std::strcpy(expected.szColorSource, "FILE");
    expected.Options.nOption5016 = 2;
    expected.Options.nOption5069 = 0;
    expected.Options.wOption5065 = 5066;
    const auto *got = reinterpret_cast<const uint8_t *>(lock_setup(h));
    const auto *want = reinterpret_cast<const uint8_t *>(&expected);
    for (size_t i = 0; i < sizeof expected; ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
}

TEST_F(Setup, ProfileFoundByItsOwnNameUnderInidir) {
    profile(kModes);
    // The directory is given with and without a trailing slash; both must lead to the same path
    // with a single separator.
    for (const std::string &dir : {dir_.path(), dir_.path() + "/"}) {
        ScopedEnv inidir("INIDIR", dir.c_str());
        const MemHandle h = create(nullptr);
        ASSERT_NE(h, 0u);
        EXPECT_STREQ(lock_setup(h)->szProfile, dir_.file("veziv2.ini").c_str());
        EXPECT_STREQ(lock_setup(h)->szModeSection, "Best");
    }
    // An INIDIR longer than 143 characters is not used; nor is one whose
    // path to the profile would not fit the profile field.
    for (size_t length : {150, 140}) {
        // Pads the directory name to the exact length wanted: with a temporary path of 20
        // characters, 150 takes 1 for the slash and 129 times 'd'. The length 140 passes the limit
        // of 143, but "/veziv2.ini" adds 11 and makes the full path 151.
        const std::string long_dir = dir_.path() + "/" + std::string(length - dir_.path().size() - 1, 'd');
        std::filesystem::create_directory(long_dir);
        // A usable profile really lies in the directory, so the default driver below means that
        // the directory was turned down and not that the file was absent.
        write_file(long_dir + "/veziv2.ini", kModes);
        ScopedEnv inidir("INIDIR", long_dir.c_str());
        const MemHandle h = create(nullptr);
        ASSERT_NE(h, 0u);
        EXPECT_STREQ(lock_setup(h)->szProfile, "") << length;
        EXPECT_STREQ(lock_setup(h)->szDriver, "IM_ZAZ.0") << length;
    }
}

TEST_F(Setup, InidirFirstThenTheNameItself) {
    // The two profiles name different drivers, so the driver number tells which file was read: 1
    // for the working directory, 2 for INIDIR.
    profile("[IM_ZAZ]\n~Mode=Here\n[Here]\nDriver=IM_ZAZ.1\n");
    std::filesystem::create_directory(dir_.file("ini"));
    std::filesystem::create_directory(dir_.file("empty"));
    write_file(dir_.file("ini/veziv2.ini"), "[IM_ZAZ]\n~Mode=There\n[There]\nDriver=IM_ZAZ.2\n");
    // The name alone is looked for in the working directory.
    ScopedCwd cwd(dir_.path());
    struct Case {
        std::string inidir;
        std::string path;
        const char *driver;
    } cases[] = {
        {dir_.file("ini"), dir_.file("ini/veziv2.ini"), "IM_ZAZ.2"},
        {dir_.file("empty"), "veziv2.ini", "IM_ZAZ.1"},
    };
    for (const Case &c : cases) {
        ScopedEnv inidir("INIDIR", c.inidir.c_str());
        // Passing no name and passing the profile's own name must search the same places in the
        // same order.
        for (const char *name : {static_cast<const char *>(nullptr), "veziv2.ini"}) {
            const MemHandle h = create(name);
            ASSERT_NE(h, 0u) << c.inidir;
            // When INIDIR has no profile, the stored path is the bare name, without the working
            // directory in front of it.
            EXPECT_EQ(std::string(lock_setup(h)->szProfile), c.path) << c.inidir;
            EXPECT_STREQ(lock_setup(h)->szDriver, c.driver) << c.inidir;
        }
    }
}

TEST_F(Setup, ProfileNamesThatAreNoFilesMeanTheDefaults) {
    // A FIFO or a directory where the profile would be is no profile: the
    // search never blocks on it, and a regular file further on still counts.
    const std::string cwd_dir = dir_.file("cwd"), ini_dir = dir_.file("ini");
    std::filesystem::create_directory(cwd_dir);
    std::filesystem::create_directory(ini_dir);
    ScopedCwd cwd(cwd_dir);
    enum Kind { kNone, kFifo, kDirectory, kFile };
    struct Case {
        Kind under_inidir;
        Kind in_cwd;
        const char *profile; // szProfile afterwards
    } cases[] = {
        {kNone, kFifo, ""},          {kNone, kDirectory, ""},   {kFifo, kNone, ""},
        {kDirectory, kNone, ""},     {kFifo, kFile, "veziv2.ini"}, {kDirectory, kFile, "veziv2.ini"},
    };
    // Clears what the previous case left at the path before making the new entry; kNone stops
    // there. A failed ASSERT returns from this lambda only, not from the test, and needs the
    // lambda to return void.
    auto make = [](Kind kind, const std::string &path) {
        std::filesystem::remove_all(path);
        if (kind == kFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (kind == kDirectory) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        }
        if (kind == kFile) write_file(path, "[IM_ZAZ]\n~Mode=Here\n[Here]\nDriver=IM_ZAZ.1\n");
    };
    ScopedEnv inidir("INIDIR", ini_dir.c_str());
    for (const Case &c : cases) {
        const std::string in_ini = ini_dir + "/veziv2.ini", in_cwd = cwd_dir + "/veziv2.ini";
        make(c.under_inidir, in_ini);
        make(c.in_cwd, in_cwd);
        // Names the one place that can hold a FIFO in this case. For a case without one it is just
        // the path in the working directory, where there may be nothing.
        const std::string &fifo = c.under_inidir == kFifo ? in_ini : in_cwd;
        for (const char *name : {static_cast<const char *>(nullptr), "veziv2.ini"}) {
            // The call runs under a time limit, because opening a FIFO that has no writer would
            // otherwise hang the whole test run.
            const MemHandle h = within_seconds(5, [&] { return create(name); }, fifo);
            ASSERT_NE(h, 0u) << c.under_inidir << " " << c.in_cwd;
            EXPECT_STREQ(lock_setup(h)->szProfile, c.profile) << c.under_inidir << " " << c.in_cwd;
            // No case puts a regular file under INIDIR, so the driver depends on the working
            // directory alone: 1 if a file is there, else the default 0.
            EXPECT_STREQ(lock_setup(h)->szDriver, c.in_cwd == kFile ? "IM_ZAZ.1" : "IM_ZAZ.0");
        }
    }
}

TEST_F(Setup, ModesFromTheProfile) {
    MemHandle h = create_from(kModes);
    ASSERT_NE(h, 0u);
    const FilterSetup *s = lock_setup(h);
    EXPECT_STREQ(s->szProfile, profile_.c_str());
    EXPECT_STREQ(s->szModeSection, "Best");
    EXPECT_STREQ(s->szDriver, "IM_ZAZ.2");
    EXPECT_STREQ(s->szColorSource, "PROFILE");
    EXPECT_EQ(s->nColors, 2);
    // With the source PROFILE the colours in use equal the colours loaded. ColourTable below shows
    // the other outcome, where "file" gives 0 although the table is filled.
    EXPECT_EQ(s->nColorsUsed, 2);
    EXPECT_EQ(s->rgbColors[1][0], 1);
    EXPECT_EQ(s->rgbColors[1][2], 3);
    EXPECT_STREQ(s->szColorNames[0], "Red");
    EXPECT_EQ(s->nFonts, 1);
    EXPECT_STREQ(s->szFontFirst[0], "Serif");
    EXPECT_STREQ(s->szFontSecond[0], "Serif-Roman");

    // An explicit mode is used as it stands, without reading ~Mode.
    EXPECT_EQ(create(profile_.c_str(), "NoDriver"), 0u);
    EXPECT_EQ(create(profile_.c_str(), "Missing"), 0u);
    EXPECT_NE(create(profile_.c_str(), "best"), 0u);
    // A profile without ~Mode and no mode given: no section, no driver.
    EXPECT_EQ(create_from("[IM_ZAZ]\nBest=IM_ZAZ.2\n[Best]\nDriver=IM_ZAZ.2\n"), 0u);
}

TEST_F(Setup, NamesThatDoNotFitAreRefused) {
    // The repeated part alone is ZYT_PATH_MAX characters long, so the name cannot fit with its
    // terminator. It must be refused as a whole and not cut to some other file's name.
    const std::string long_name = "/tmp/" + std::string(ZYT_PATH_MAX, 'p') + ".ini";
    EXPECT_EQ(create(long_name.c_str()), 0u);
    profile_ = profile(kModes);
    const std::string long_mode(ZYT_PATH_MAX, 'm');
    EXPECT_EQ(create(profile_.c_str(), long_mode.c_str()), 0u);
}

TEST_F(Setup, ColourTable) {
    // Each line tries one irregularity: a component above 255, no space before the name, a name
    // that is too long, a missing component, and a gap at 004 in the numbering.
    std::string text = "[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\nColorTableSource=file\n"
                       "Color[000]=(300, 1, 2), \"Wrapped\"\n"
                       "Color[001]=(4, 5, 6),\"Lost\"\n"
                       "Color[002]=(7, 8, 9), \"AVeryLongColourNameIndeed\"\n"
                       "Color[003]=(10, 11)\n"
                       "Color[005]=(1, 1, 1), \"AfterTheGap\"\n";
    MemHandle h = create_from(text);
    ASSERT_NE(h, 0u);
    const FilterSetup *s = lock_setup(h);
    // Loading stops at the first missing number, so Color[005] behind the gap is not counted.
    EXPECT_EQ(s->nColors, 4);
    EXPECT_EQ(s->nColorsUsed, 0); // "file" in any case
    // Components are kept as bytes: 300 becomes 300 - 256 = 44. In Color[003] only two numbers are
    // given, and the third stays 0.
    const uint8_t rgb[4][3] = {{44, 1, 2}, {4, 5, 6}, {7, 8, 9}, {10, 11, 0}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s->rgbColors[i][c], rgb[i][c]) << i << "," << c;
    EXPECT_STREQ(s->szColorNames[0], "Wrapped");
    // Without the space after the comma the name is not recognised, but the colour itself is still
    // loaded.
    EXPECT_STREQ(s->szColorNames[1], "");
    // A name is cut after 16 characters, and the result is still terminated.
    EXPECT_STREQ(s->szColorNames[2], "AVeryLongColourN");
    EXPECT_STREQ(s->szColorNames[3], "");

    // More entries than the table holds: the rest are ignored.
    std::string many = "[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\n";
    // The keys need three digits, so 7 is written as 007 and 42 as 042; an unpadded key would look
    // like a gap and end the table early.
    for (int i = 0; i < 300; ++i) many += "Color[" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") +
                                         std::to_string(i) + "]=(" + std::to_string(i) + ", 0, 0), \"C\"\n";
    h = create_from(many);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(lock_setup(h)->nColors, ZYT_MAX_COLORS);
    // This section has no ColorTableSource, and the loaded colours still count as used.
    EXPECT_EQ(lock_setup(h)->nColorsUsed, ZYT_MAX_COLORS);
    // Red holds the entry's own number, so index 255 must hold 255. The next entry, 256, would
    // wrap to 0 and show up here if the table were shifted by one.
    EXPECT_EQ(lock_setup(h)->rgbColors[255][0], 255);
}

// Font keys are numbered from 001 but stored from index 0, so Font[001] is found in slot 0.
TEST_F(Setup, FontTable) {
    const std::string long_font(70, 'f');
    MemHandle h = create_from("[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\n"
                              "Font[001]=\"A\", \"B\"\n"
                              "Font[002]=\"" + long_font + "\", \"" + long_font + "\"\n"
                              "Font[003]=\"\", \"Second\"\n"
                              "Font[004]=\"Only\"\n");
    ASSERT_NE(h, 0u);
    const FilterSetup *s = lock_setup(h);
    EXPECT_EQ(s->nFonts, 4);
    EXPECT_STREQ(s->szFontFirst[0], "A");
    EXPECT_STREQ(s->szFontSecond[0], "B");
    // Both names are cut to 64 characters, each on its own: 70 go in and the first 64 come out.
    EXPECT_EQ(std::string(s->szFontFirst[1]), long_font.substr(0, 64));
    EXPECT_EQ(std::string(s->szFontSecond[1]), long_font.substr(0, 64));
    // An empty first name neither ends the table nor drops the entry; its second name is still
    // read.
    EXPECT_STREQ(s->szFontFirst[2], "");
    EXPECT_STREQ(s->szFontSecond[2], "Second");
    EXPECT_STREQ(s->szFontFirst[3], "Only");
    EXPECT_STREQ(s->szFontSecond[3], "");

    // Numbering starts at 001. A lone Font[000] is not looked at, and the missing 001 ends the
    // table at once.
    h = create_from("[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\nFont[000]=\"A\", \"B\"\n");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(lock_setup(h)->nFonts, 0);

    std::string many = "[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\n";
    // Writes 40 consecutive entries so that the count must stop at ZYT_MAX_FONTS and not at the
    // end of the profile.
    for (int i = 1; i <= 40; ++i)
        many += "Font[" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + "]=\"F\", \"G\"\n";
    h = create_from(many);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(lock_setup(h)->nFonts, ZYT_MAX_FONTS);
}

// Only the text "not defined", in upper or lower case, switches nOption5016 to 0. Another text or
// an empty value leaves the default 2, and the two neighbouring options keep their defaults
// throughout.
TEST_F(Setup, OptionsReadFromTheNotDefinedKey) {
    struct Case {
        const char *value;
        int32_t n5016;
    } cases[] = {{"not defined", 0}, {"NOT DEFINED", 0}, {"something else", 2}, {"", 2}};
    for (const Case &c : cases) {
        const MemHandle h =
            create_from(std::string("[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\nNot Defined=") + c.value + "\n");
        ASSERT_NE(h, 0u) << c.value;
        const FilterOptions &o = lock_setup(h)->Options;
        EXPECT_EQ(o.nOption5016, c.n5016) << c.value;
        EXPECT_EQ(o.nOption5069, 0) << c.value;
        EXPECT_EQ(o.wOption5065, 5066) << c.value;
    }
}

TEST_F(Setup, EscapeCodes) {
    const MemHandle h = create_from(kModes);
    ASSERT_NE(h, 0u);
    // A reference into the locked setup, so each escape's effect can be read in place without
    // locking again.
    const FilterOptions &o = lock_setup(h)->Options;
    // For code 15 the pointed-to number selects the option, and the last argument is the setting.
    // Selector 155 with 1 changes nOption5016 and also writes the key in the profile's mode
    // section.
    int32_t value = 155;
    EXPECT_EQ(filter_.escape(h, 15, 4, &value, 0, 1), 0);
    EXPECT_EQ(o.nOption5016, 1);
    EXPECT_EQ(read_key("Best", "Not Defined"), "1");
    // Selector 167 sets nOption5069 to 1 although the last argument is 0, and it leaves the
    // profile key at the "1" written before.
    value = 167;
    EXPECT_EQ(filter_.escape(h, 15, 4, &value, 0, 0), 0);
    EXPECT_EQ(o.nOption5069, 1);
    EXPECT_EQ(read_key("Best", "Not Defined"), "1");
    // Selector 154 with the same last argument 1 writes "0", the opposite of what 155 wrote.
    value = 154;
    EXPECT_EQ(filter_.escape(h, 15, 4, &value, 0, 1), 0);
    EXPECT_EQ(read_key("Best", "Not Defined"), "0");
    value = 160;
    // A copy of the whole setup, so that an unknown selector and a null pointer are shown to
    // change no byte besides returning -1.
    const FilterSetup before = *lock_setup(h);
    EXPECT_EQ(filter_.escape(h, 15, 4, &value, 0, 1), -1);
    EXPECT_EQ(filter_.escape(h, 15, 4, nullptr, 0, 1), -1);
    EXPECT_EQ(std::memcmp(lock_setup(h), &before, sizeof before), 0);

    // The arrays put the 1 at opposite ends to show which byte counts. With size 4 the first gives
    // 1 and the last gives 0, so only the leading byte is used; reading the whole word on a
    // little-endian machine would give 0x01000000.
    const uint8_t one_first[4] = {1, 0, 0, 0};
    const uint8_t one_last[4] = {0, 0, 0, 1};
    EXPECT_EQ(filter_.escape(h, 82, 4, const_cast<uint8_t *>(one_first), 0, 0), 0);
    EXPECT_EQ(o.dwByteOption, 1u);
    // Size 2 reports success but is ignored: the option keeps the 1 from the call before, where
    // the leading 0 would have cleared it.
    EXPECT_EQ(filter_.escape(h, 82, 2, const_cast<uint8_t *>(one_last), 0, 0), 0);
    EXPECT_EQ(o.dwByteOption, 1u);
    EXPECT_EQ(filter_.escape(h, 82, 4, const_cast<uint8_t *>(one_last), 0, 0), 0);
    EXPECT_EQ(o.dwByteOption, 0u);

    auto proc = [](void *, int32_t, void *, int32_t) -> intptr_t { return 0; };
    // The unary plus turns the lambda into a plain function pointer, which is possible because it
    // captures nothing.
    ZytIOProc callback = +proc;
    // The pointer itself is the argument, not the address of one. Size 3 is ignored, while 4 and
    // the real pointer size both store the full pointer, so 4 does not cut it on a 64-bit system.
    for (int32_t size : {3, 4, static_cast<int32_t>(sizeof(void *))}) {
        EXPECT_EQ(filter_.escape(h, 81, size, reinterpret_cast<void *>(callback), 0, 0), 0);
        EXPECT_EQ(o.lpfnInputProc, size == 3 ? nullptr : callback) << size;
        // Back to null, so the next size cannot pass on a callback left over from this one. It
        // also shows that null is accepted and clears the field.
        EXPECT_EQ(filter_.escape(h, 81, 4, nullptr, 0, 0), 0);
    }
    // An unknown escape code and a zero handle both return 0; the -1 above belongs to a bad
    // selector or null data under code 15.
    EXPECT_EQ(filter_.escape(h, 99, 4, &value, 7, 1), 0);
    EXPECT_EQ(filter_.escape(0, 15, 4, &value, 0, 1), 0);
}

TEST_F(Setup, EscapesNeverWriteABlockWithoutTheMark) {
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(FilterSetup));
    // The fill pattern stands in for the mark as well, so the block is not recognised as a setup,
    // and a single stray write will show in the loop below.
    std::memset(GlobalLock(block), 0x11, sizeof(FilterSetup));
    int32_t value = 155;
    const uint8_t bytes[4] = {5, 0, 0, 0};
    EXPECT_EQ(filter_.escape(block, 15, 4, &value, 0, 1), 0);
    EXPECT_EQ(filter_.escape(block, 82, 4, const_cast<uint8_t *>(bytes), 0, 0), 0);
    EXPECT_EQ(filter_.escape(block, 81, 4, block == 0 ? nullptr : &value, 0, 0), 0);
    // An unknown selector is refused even for an unmarked block, whereas the known selector 155
    // returned 0 above. The result therefore depends on the selector, while the mark decides
    // whether anything is written.
    value = 1;
    EXPECT_EQ(filter_.escape(block, 15, 4, &value, 0, 0), -1);
    const auto *data = static_cast<const uint8_t *>(GlobalLock(block));
    for (size_t i = 0; i < sizeof(FilterSetup); ++i) ASSERT_EQ(data[i], 0x11) << i;
    GlobalFree(block);

    // The mark in a block too small for a setup does not make it one.
    const MemHandle small = GlobalAlloc(ZYT_GMEM_FLAGS, 8);
    *static_cast<uint32_t *>(GlobalLock(small)) = ZYT_SETUP_MAGIC;
    EXPECT_EQ(filter_.escape(small, 82, 4, const_cast<uint8_t *>(bytes), 0, 0), 0);
    value = 155;
    EXPECT_EQ(filter_.escape(small, 15, 4, &value, 0, 1), 0);
    GlobalFree(small);
}

TEST_F(Setup, DestroyAndEdit) {
    EXPECT_EQ(filter_.destroy(0), -7);
    // Calls the filter directly and not through create(), so the handle is not in made_ and
    // TearDown does not destroy it again.
    const MemHandle h = filter_.create(filter_.module(), "/nonexistent.ini", nullptr, 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(filter_.destroy(h), 0);
    EXPECT_EQ(filter_.edit(1, 2, 3), 0);
}

TEST_F(Setup, SetDriverModePrefersStarredKeys) {
    using SetDriverModeProc = int32_t (*)(int32_t, FilterSetup *);
    auto set_driver_mode = symbol<SetDriverModeProc>("SetDriverMode");
    ASSERT_NE(set_driver_mode, nullptr);
    // Plain and *Best lead to the same driver, with Plain listed first and the starred value in
    // lower case. Long's value begins with the text "IM_ZAZ.10000", which matters for the prefix
    // check further down.
    const MemHandle h = create_from("[IM_ZAZ]\n~Mode=Plain\nPlain=IM_ZAZ.2\n*Best=im_zaz.2\n~Odd=IM_ZAZ.3\n"
                                    "Long=IM_ZAZ.100001\n"
                                    "[Plain]\nDriver=IM_ZAZ.2\n"
                                    "[*Best]\nDriver=IM_ZAZ.2\nColor[000]=(9, 9, 9), \"Nine\"\n");
    ASSERT_NE(h, 0u);
    FilterSetup *s = lock_setup(h);
    EXPECT_STREQ(s->szModeSection, "Plain");
    EXPECT_EQ(s->nColors, 0);

    // Mode 2 is looked up as "IM_ZAZ.2". The starred key wins over the earlier Plain, its star
    // remains part of the section name, and the colour table is loaded anew from that section,
    // going from 0 to 1 entries.
    EXPECT_EQ(set_driver_mode(2, s), 0);
    EXPECT_STREQ(s->szModeSection, "*Best");
    EXPECT_EQ(s->nColors, 1);
    EXPECT_STREQ(s->szColorNames[0], "Nine");

    // ~ keys never count; a miss names the driver and keeps the mode.
    EXPECT_EQ(set_driver_mode(3, s), 1);
    EXPECT_STREQ(s->szDriver, "IM_ZAZ.3");
    EXPECT_STREQ(s->szModeSection, "*Best");
    // A value is compared whole, never by a cut prefix.
    EXPECT_EQ(set_driver_mode(10000, s), 1);
    EXPECT_STREQ(s->szDriver, "IM_ZAZ.10000");
    // A name longer than the driver field is refused outright.
    EXPECT_EQ(set_driver_mode(123456789, s), 1);
    EXPECT_STREQ(s->szDriver, "IM_ZAZ.10000");
    EXPECT_EQ(set_driver_mode(-12345678, s), 1);
    EXPECT_STREQ(s->szDriver, "IM_ZAZ.10000");
    EXPECT_EQ(set_driver_mode(12345678, s), 1);
    EXPECT_STREQ(s->szDriver, "IM_ZAZ.12345678");
}

}  // namespace
