/*
 * Checks how filter modules are found, loaded, searched for exports and named. The load tests open
 * real probe modules from the test binary directory; a successful load yields a FilterModule
 * record, which the lookups take and which goes back to UnxFreeSharedLib at the end. The name
 * tests need no library, because they build their records by hand. The last test changes the
 * working directory and the library path, so its steps depend on their order.
 */
#include "zyt/loader.h"
#include "zyt/memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const std::string kBin = ZYT_TEST_BIN_DIR;

std::vector<std::string> search_list() {
    std::vector<std::string> dirs;
    // Tokens are read until an empty string or null ends the walk, and each is copied into a
    // std::string before the list is freed.
    char *list = TokenizePath();
    for (char *p = list; p != nullptr && *p != '\0'; p = NextPathToken(p)) dirs.emplace_back(p);
    FreePathMem(list);
    return dirs;
}

TEST(SearchList, LibraryPathThenPathThenDot) {
    {
        // A null LD_LIBRARY_PATH is expected to yield the default /usr/lib, and the empty element
        // between the two colons of PATH is dropped.
        ScopedEnv lib("LD_LIBRARY_PATH", nullptr);
        ScopedEnv path("PATH", "/a::/b");
        EXPECT_EQ(search_list(), (std::vector<std::string>{"/usr/lib", "/a", "/b", "."}));
    }
    {
        ScopedEnv lib("LD_LIBRARY_PATH", ":/l1:");
        ScopedEnv path("PATH", nullptr);
        EXPECT_EQ(search_list(), (std::vector<std::string>{"/l1", "/bin", "."}));
    }
    {
        // Empty strings count as set: neither default appears, and just the final dot remains.
        ScopedEnv lib("LD_LIBRARY_PATH", "");
        ScopedEnv path("PATH", "");
        EXPECT_EQ(search_list(), (std::vector<std::string>{"."}));
    }
}

TEST(Loader, MissingLibraryPrintsMessageAndFails) {
    CapturedStdout out;
    EXPECT_EQ(UnxLoadSharedLib("/nonexistent/dir/x.flt"), nullptr);
    EXPECT_EQ(zytLoadFilter(nullptr), nullptr);
    const std::string text = out.finish();
    EXPECT_EQ(text.rfind("(ZYT) Shared Lib Error occurred while loading [/nonexistent/dir/x.flt]: ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(Loader, LibraryWithoutExportTableOffersNothing) {
    const std::string path = kBin + "/not_a_filter.flt";
    FilterModule *module = UnxLoadSharedLib(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->count, 0);
    EXPECT_EQ(UnxGetProcAddr(module, "szDLLName"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(module, "not_a_filter_marker"), nullptr);
    UnxFreeSharedLib(module);
}

TEST(Loader, LookupIsExactAndRecordsTheLoadPath) {
    const std::string path = kBin + "/probe_a.flt";
    FilterModule *module = zytLoadFilter(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->handle, nullptr);
    EXPECT_EQ(module->count, 3);
    EXPECT_STREQ(static_cast<const char *>(UnxGetProcAddr(module, "szDLLName")), path.c_str());
    EXPECT_NE(UnxGetProcAddr(module, "ProbeName"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(module, "probename"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(module, "Probe"), nullptr);
    // probe_a does export this symbol to the dynamic loader, but the lookup goes by table row, so
    // a name outside the three rows gives null.
    EXPECT_EQ(UnxGetProcAddr(module, "fltLoadPointers"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(module, nullptr), nullptr);
    EXPECT_EQ(UnxGetProcAddr(nullptr, "ProbeName"), nullptr);

    // Each load gets its own record.
    FilterModule *again = UnxLoadSharedLib(path.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, module);
    UnxFreeSharedLib(again);
    UnxFreeSharedLib(module);
}

TEST(Loader, PathLongerThanTheNameBufferIsRefused) {
    // A path that resolves to the probe but is 300 characters long.
    std::string path = kBin;
    while (path.size() < 300) path += "/.";
    // Each "/." stays in the same directory, so length is the one reason to refuse the file. The
    // name adds 12 characters, which makes at least 312.
    path += "/probe_a.flt";
    EXPECT_EQ(UnxLoadSharedLib(path.c_str()), nullptr);
}

// Two modules loaded into one process, the first with global scope so that
// its symbols would win any interposition: each must still call its own
// copy of the toolkit.
TEST(Loader, EachModuleBindsItsOwnToolkit) {
    const std::string a_path = kBin + "/probe_a.flt";
    const std::string b_path = kBin + "/probe_b.flt";
    // The global scope must be filled before the other loads, since the dynamic linker searches it
    // first when it binds them. This extra reference is released by its own dlclose at the end.
    void *a_global = dlopen(a_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(a_global, nullptr) << dlerror();
    FilterModule *a = UnxLoadSharedLib(a_path.c_str());
    FilterModule *b = UnxLoadSharedLib(b_path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    using AddressProc = void *(*)();
    void *a_own = reinterpret_cast<AddressProc>(UnxGetProcAddr(a, "OwnGlobalAlloc"))();
    void *b_own = reinterpret_cast<AddressProc>(UnxGetProcAddr(b, "OwnGlobalAlloc"))();
    EXPECT_NE(a_own, b_own);
    EXPECT_NE(a_own, reinterpret_cast<void *>(&GlobalAlloc));
    Dl_info info{};
    // dladdr names the file that contains an address, which shows where each copy lives and not
    // merely that they differ.
    ASSERT_NE(dladdr(b_own, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("probe_b.flt"), std::string::npos) << info.dli_fname;
    ASSERT_NE(dladdr(a_own, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("probe_a.flt"), std::string::npos) << info.dli_fname;
    // The toolkit is exported by each module under its public names.
    EXPECT_EQ(dlsym(b->handle, "GlobalAlloc"), b_own);

    UnxFreeSharedLib(b);
    UnxFreeSharedLib(a);
    dlclose(a_global);
}

// A module record whose only row is "szDLLName".
struct FakeModule {
    // name is zeroed before this body runs and at most size - 1 bytes are copied, so it stays
    // terminated. row and module.table point into this very object, so a copied FakeModule would
    // still refer to the original.
    explicit FakeModule(const std::string &path) {
        std::strncpy(name, path.c_str(), sizeof name - 1);
        row = {"szDLLName", 1008, name};
        module.count = 1;
        module.table = &row;
    }
    char name[ZYT_DLLNAME_MAX] = {};
    ExportEntry row{};
    FilterModule module{};
};

TEST(MakeModuleName, DerivesSiblingNames) {
    // The VEZIV match ignores case and the tail is kept: "veziv2.flt" with "imvt_" gives
    // "imvt_2.flt". In the third row VEZIV does not occur, yet "imqdk" becomes "imvt_" between
    // "xy" and "2.flt". The last name is shorter than five characters and is replaced whole.
    struct Case {
        const char *own, *base, *expected;
    } cases[] = {
        {"/opt/filters/veziv2.flt", "imvt_", "/opt/filters/imvt_2.flt"},
        {"/opt/filters/veziv2.flt", "imvti", "/opt/filters/imvti2.flt"},
        {"/opt/filters/xyimqdk2.flt", "imvt_", "/opt/filters/xyimvt_2.flt"},
        {"veziv2.flt", "imvt_", "imvt_2.flt"},
        {"c:\\f\\veziv2.flt", "imvti", "c:\\f\\imvti2.flt"},
        {"/d/vez", "imvt_", "/d/imvt_"},
    };
    for (const Case &c : cases) {
        FakeModule fake(c.own);
        char out[ZYT_PATH_MAX] = "junk";
        EXPECT_EQ(MakeModuleName(&fake.module, out, "VEZIV", c.base), 1) << c.own;
        EXPECT_STREQ(out, c.expected) << c.own;
    }
}

TEST(MakeModuleName, RefusesWhatDoesNotFit) {
    FakeModule fake("/" + std::string(200, 'd') + "/veziv2.flt");
    char out[ZYT_PATH_MAX] = "junk";
    EXPECT_EQ(MakeModuleName(&fake.module, out, "VEZIV", "imvt_"), 0);
    EXPECT_STREQ(out, "");

    FilterModule empty{};
    EXPECT_EQ(MakeModuleName(&empty, out, "VEZIV", "imvt_"), 0);
    EXPECT_STREQ(out, "");
}

TEST(FindFilter, NamesAsTheyStandThenAlongTheSearchList) {
    TempDir dir;
    write_file(dir.file("x.flt"), "x");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    // A hit in the working directory is rewritten with a leading "./", which takes 2 + 5
    // characters and a terminator, 8 bytes in all; the next case offers 7.
    char relative[32] = "x.flt";
    EXPECT_EQ(FindFilter(relative, sizeof relative), 1);
    EXPECT_STREQ(relative, "./x.flt");

    char tight[8] = "x.flt";  // 5 + 3 > 7: found, left as it is
    EXPECT_EQ(FindFilter(tight, 7), 1);
    EXPECT_STREQ(tight, "x.flt");

    std::string absolute = dir.file("x.flt");
    char abs_buf[256];
    std::strcpy(abs_buf, absolute.c_str());
    EXPECT_EQ(FindFilter(abs_buf, sizeof abs_buf), 1);
    EXPECT_EQ(abs_buf, absolute);
    ASSERT_EQ(chdir(cwd), 0);

    ScopedEnv lib("LD_LIBRARY_PATH", ("/nonexistent:" + dir.path()).c_str());
    char searched[256] = "x.flt";
    EXPECT_EQ(FindFilter(searched, sizeof searched), 1);
    EXPECT_EQ(std::string(searched), dir.file("x.flt"));

    // Unlike the working directory case, a search hit that cannot be written back is a failure,
    // since the bare name would not lead to the file.
    char small[12] = "x.flt";  // found, but the path does not fit
    EXPECT_EQ(FindFilter(small, sizeof small), 0);
    EXPECT_STREQ(small, "x.flt");

    char missing[256] = "no-such-file.flt";
    EXPECT_EQ(FindFilter(missing, sizeof missing), 0);
    EXPECT_STREQ(missing, "no-such-file.flt");
}

}  // namespace
