// Temporary files: created exclusively, so a name handed out is ours and
// cannot be taken by another process between naming and opening. The
// directory comes from the host's option store when the host process
// provides its utility functions, else "/tmp".
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/file_beside.h"
#include "zyt/profile.h"

namespace zyt_profile {
namespace {

constexpr char kFallbackDir[] = "/tmp";

// The host's option store.
constexpr int32_t kGlobalOptionSet = 1;
constexpr uint32_t kOptionRecordSize = 264;
constexpr uint32_t kTempDirOffset = 8;
constexpr int32_t kTempDirOption = 338487;
constexpr int32_t kOptionDelivered = 1;

using GetGlobalOptionSetFn = void *(*)(int32_t set);
using GlobalAllocFn = void *(*)(uint32_t size);
using GetOptionFn = int32_t (*)(void *set, int32_t option, void *record, uint32_t *size);

// The host's temporary directory; false when the host has none to give.
bool host_temp_dir(std::string &dir) {
    auto get_set = reinterpret_cast<GetGlobalOptionSetFn>(dlsym(RTLD_DEFAULT, "UTGetGlobalOptionSet"));
    auto alloc = reinterpret_cast<GlobalAllocFn>(dlsym(RTLD_DEFAULT, "UTGlobalAllocFunction"));
    auto get_option = reinterpret_cast<GetOptionFn>(dlsym(RTLD_DEFAULT, "UTGetOption"));
    if (get_set == nullptr || alloc == nullptr || get_option == nullptr) return false;
    void *set = get_set(kGlobalOptionSet);
    if (set == nullptr) return false;
    auto *record = static_cast<char *>(alloc(kOptionRecordSize));
    if (record == nullptr) return false;
    uint32_t size = kOptionRecordSize;
    bool delivered = false;
    if (get_option(set, kTempDirOption, record, &size) == kOptionDelivered) {
        const char *text = record + kTempDirOffset;
        // An unterminated or empty setting counts as none.
        const size_t length = strnlen(text, kOptionRecordSize - kTempDirOffset);
        if (length > 0 && length < kOptionRecordSize - kTempDirOffset) {
            try {
                dir.assign(text, length);
                delivered = true;
            } catch (const std::bad_alloc &) {
            }
        }
    }
    std::free(record);
    return delivered;
}

}  // namespace

}  // namespace zyt_profile

extern "C" int32_t ZYTGetTempFileName(uint8_t, uint32_t, uint32_t, char *dest) {
    if (dest == nullptr) return 0;
    try {
        std::string dir;
        if (!zyt_profile::host_temp_dir(dir)) dir = zyt_profile::kFallbackDir;
        // The prefix and the random part must fit the destination as well.
        if (zyt::platform::path_in(dir, "zyt").size() + zyt::platform::kUniqueChars >= ZYT_PATH_MAX) return 0;
        std::string name;
        const int fd = zyt::platform::create_unique_file(dir, "zyt", 0600, name);
        if (fd < 0) return 0;
        ::close(fd);
        std::memcpy(dest, name.c_str(), name.size() + 1);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
