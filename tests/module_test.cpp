// The import module as a host sees it: loaded, with its export table and
// its exported objects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zyt/filter.h"
#include "zyt/loader.h"

namespace {

const std::string kModule = std::string(ZYT_TEST_BIN_DIR) + "/veziv2.flt";

// Loads the module anew for each test and frees it afterwards. Tests reach it in two ways:
// UnxGetProcAddr looks in the export table, while symbol asks the dynamic loader, so names outside
// the table can be checked too.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = UnxLoadSharedLib(kModule.c_str());
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { UnxFreeSharedLib(module_); }
    template <typename T>
    T symbol(const char *name) {
        // dlsym returns the address of the object, so an array is asked for as char * and a
        // pointer variable as char **, with one dereference to read it.
        return reinterpret_cast<T>(dlsym(module_->handle, name));
    }
    FilterModule *module_ = nullptr;
};

TEST_F(LoadedModule, ExportTableRowsInOrder) {
    const struct {
        const char *name;
        uint16_t ordinal;
    } expected[] = {
        {"ImportFile", 1001},  {"CreateSetup", 1002},         {"DestroySetup", 1003}, {"EditSetup", 1004},
        {"EscapeSetup", 1005}, {"ZYTGetFilterVersion", 1006}, {"GetFileInfo", 1007},  {"szDLLName", 1008},
    };
    // A fatal check, because the loop below indexes eight rows.
    ASSERT_EQ(module_->count, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(module_->table[i].name, expected[i].name);
        EXPECT_EQ(module_->table[i].ordinal, expected[i].ordinal);
        EXPECT_NE(module_->table[i].address, nullptr);
    }
    EXPECT_EQ(UnxGetProcAddr(module_, "ExportFile"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(module_, "importfile"), nullptr);
}

TEST_F(LoadedModule, NameBufferHoldsTheLoadPath) {
    auto *name = static_cast<char *>(UnxGetProcAddr(module_, "szDLLName"));
    ASSERT_NE(name, nullptr);
    // The table row and the exported symbol must be the same buffer, not two copies.
    EXPECT_EQ(name, symbol<char *>("import_szDLLName"));
    EXPECT_EQ(std::string(name), kModule);
}

TEST_F(LoadedModule, VersionAndLoadPointers) {
    auto version = reinterpret_cast<GetFilterVersionProc>(UnxGetProcAddr(module_, "ZYTGetFilterVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x07000007u);

    FilterModule record{};
    // An arbitrary value that is not dereferenced here; it shows that fltLoadPointers fills in
    // count and table and leaves handle alone.
    record.handle = reinterpret_cast<void *>(0x1234);
    symbol<FltLoadPointersProc>("fltLoadPointers")(&record);
    EXPECT_EQ(record.count, 8);
    EXPECT_EQ(record.table, module_->table);
    EXPECT_EQ(record.handle, reinterpret_cast<void *>(0x1234));
}

TEST_F(LoadedModule, ExportedDataObjects) {
    // Upper case from the first CreateSetup in this process on.
    const std::string section = *symbol<char **>("szIM_Filter");
    EXPECT_TRUE(section == "im_zaz" || section == "IM_ZAZ") << section;
    EXPECT_EQ(*symbol<int16_t *>("IM_FilterVersion"), 1);
    EXPECT_EQ(*symbol<int32_t *>("FileType"), 2);
    EXPECT_EQ(*symbol<int32_t *>("nTitle"), 5136);
    // Its value is whatever the last CreateSetup in this process passed.
    EXPECT_NE(symbol<FilterModule **>("hInst"), nullptr);
    EXPECT_EQ(*symbol<intptr_t *>("hDLLModule"), 0);
    EXPECT_EQ(*symbol<void **>("lpCommon"), nullptr);
    EXPECT_EQ(*symbol<void **>("hAppAnchorBlock"), nullptr);
    EXPECT_EQ(*symbol<void **>("lpDlgInterp"), nullptr);
    EXPECT_EQ(*symbol<int32_t *>("_lib_version"), 1);
    EXPECT_STREQ(*symbol<const char **>("szTypeLibName"), "zyttype2.flt");
    ASSERT_NE(symbol<FtcEntry *>("ftcTable"), nullptr);
    // The size is in bytes, not rows: with 4-byte pointers a row takes 8 bytes, and 51 * 8 = 408.
    EXPECT_EQ(*symbol<int32_t *>("sizeof_ftcTable"), static_cast<int32_t>(51 * sizeof(FtcEntry)));
    if (sizeof(void *) == 4) {
        EXPECT_EQ(*symbol<int32_t *>("sizeof_ftcTable"), 408);
    }
    const FtcEntry *ftc = symbol<FtcEntry *>("ftcTable");
    for (int i = 0; i < ZYT_FTC_ROWS; ++i) EXPECT_NE(ftc[i].lpszModule, nullptr);
}

TEST_F(LoadedModule, InternalsStayHidden) {
    // dlsym finds just exported names, so null shows that these two cannot be reached from
    // outside.
    EXPECT_EQ(dlsym(module_->handle, "xCreateSetup"), nullptr);
    EXPECT_EQ(dlsym(module_->handle, "imp_exports"), nullptr);
    EXPECT_NE(dlsym(module_->handle, "LoadString"), nullptr);
    EXPECT_NE(dlsym(module_->handle, "GlobalAlloc"), nullptr);
    EXPECT_NE(dlsym(module_->handle, "MakeModuleName"), nullptr);
}

// Just the low 16 bits count, read as signed: 0x10001 becomes 1 and gives "~Mode", and 65535
// becomes -1. The text "Not Defined" comes with two results: 11, its length, for -1, but 0 for the
// ids 5016, 11 and 5065.
TEST(LoadString, TableLookupByLow16BitsSigned) {
    struct Case {
        int32_t id;
        const char *text;
        int32_t result;
    } cases[] = {
        {5136, "ZAZ Import", 10}, {5016, "Not Defined", 0}, {0x10001, "~Mode", 5},
        {65535, "Not Defined", 11}, {-1, "Not Defined", 11}, {0, "~Defaults", 9},
        {9, "FILE", 4},            {11, "Not Defined", 0}, {5065, "Not Defined", 0},
    };
    for (const auto &c : cases) {
        char buffer[ZYT_PATH_MAX];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadString(0, c.id, buffer, sizeof buffer), c.result) << c.id;
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
}

TEST(LoadString, ShortBufferGetsCutTerminatedText) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The result is the full length, 10, though a size of 4 leaves room for three characters and
    // the terminator.
    EXPECT_EQ(LoadString(0, 5136, buffer, 4), 10);
    EXPECT_STREQ(buffer, "ZAZ");
    EXPECT_EQ(buffer[4], 'x');
    // With size 0 nothing is written, so the Z from the previous call is still there.
    EXPECT_EQ(LoadString(0, 5136, buffer, 0), 10);
    EXPECT_EQ(buffer[0], 'Z');
}

}  // namespace
