// Temporary files: created exclusively with mode 0600, in the directory the
// host's option store gives or in /tmp.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "test_util.h"
#include "zyt/profile.h"

namespace {

using Configure = void (*)(int, int32_t, const char *);
using LastCall = void (*)(int32_t *, int32_t *, uint32_t *);

// The stub host library, loaded into the default scope as a host would be.
struct HostStub {
    HostStub() {
        handle = dlopen(ZYT_TEST_BIN_DIR "/host_ut_stub.so", RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) return;
        configure = reinterpret_cast<Configure>(dlsym(handle, "HostStubConfigure"));
        last_call = reinterpret_cast<LastCall>(dlsym(handle, "HostStubLastCall"));
    }
    void *handle = nullptr;
    Configure configure = nullptr;
    LastCall last_call = nullptr;
};

HostStub &host_stub() {
    static HostStub stub;
    return stub;
}

// Takes a name, checks it names a new private file in dir, and removes it.
void expect_new_file_in(const std::string &dir) {
    char name[ZYT_PATH_MAX];
    ASSERT_EQ(ZYTGetTempFileName(0, 0, 0, name), 1);
    const std::string path = name;
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
    EXPECT_EQ(path.find('/', dir.size() + 1), std::string::npos) << path;
    struct stat st {};
    ASSERT_EQ(lstat(name, &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    unlink(name);
}

TEST(TempName, WithoutHostLibraryInTmp) {
    // Only meaningful while the stub is not loaded into this process.
    if (dlsym(RTLD_DEFAULT, "UTGetGlobalOptionSet") != nullptr) host_stub().configure(0, 0, "");
    expect_new_file_in("/tmp");
    char a[ZYT_PATH_MAX], b[ZYT_PATH_MAX];
    ASSERT_EQ(ZYTGetTempFileName(0, 0, 0, a), 1);
    ASSERT_EQ(ZYTGetTempFileName(0, 0, 0, b), 1);
    EXPECT_STRNE(a, b);
    unlink(a);
    unlink(b);
    EXPECT_EQ(ZYTGetTempFileName(0, 0, 0, nullptr), 0);
}

TEST(TempName, HostOptionStore) {
    HostStub &stub = host_stub();
    ASSERT_NE(stub.handle, nullptr) << dlerror();
    ASSERT_NE(stub.configure, nullptr);
    TempDir dir;

    stub.configure(1, 1, dir.path().c_str());
    expect_new_file_in(dir.path());
    int32_t set = 0, option = 0;
    uint32_t size = 0;
    stub.last_call(&set, &option, &size);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(option, 338487);
    EXPECT_EQ(size, 264u);
    stub.configure(1, 1, (dir.path() + "/").c_str());
    expect_new_file_in(dir.path());

    // Nothing delivered: /tmp.
    stub.configure(0, 1, dir.path().c_str());
    expect_new_file_in("/tmp");
    stub.configure(1, 2, dir.path().c_str());
    expect_new_file_in("/tmp");
    stub.configure(1, 1, nullptr);  // unterminated setting
    expect_new_file_in("/tmp");
    stub.configure(1, 1, "");
    expect_new_file_in("/tmp");

    // A delivered directory that cannot take the file: 0, and /tmp is not
    // tried. So is one whose names would not fit the destination.
    char name[ZYT_PATH_MAX] = "untouched";
    stub.configure(1, 1, dir.file("missing").c_str());
    EXPECT_EQ(ZYTGetTempFileName(0, 0, 0, name), 0);
    std::string deep = dir.path();
    while (deep.size() < ZYT_PATH_MAX) deep += "/" + std::string(30, 'd');
    std::filesystem::create_directories(deep);
    stub.configure(1, 1, deep.c_str());
    EXPECT_EQ(ZYTGetTempFileName(0, 0, 0, name), 0);
    EXPECT_STREQ(name, "untouched");
    stub.configure(0, 0, "");
}

}  // namespace
