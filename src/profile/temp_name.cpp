// Temporary files: created exclusively, so a name handed out is ours and
// cannot be taken by another process between naming and opening. The
// directory comes from the host's option store when the host process
// provides its utility functions, else "/tmp".
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "profile_internal.h"
#include "zyt/profile.h"

namespace zyt_profile {
namespace {

constexpr char kFallbackDir[] = "/tmp";
constexpr int kNameAttempts = 100;
constexpr int kRandomChars = 8;
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The host's option store.
constexpr int32_t kGlobalOptionSet = 1;
constexpr uint32_t kOptionRecordSize = 264;
constexpr uint32_t kTempDirOffset = 8;
constexpr int32_t kTempDirOption = 338487;
constexpr int32_t kOptionDelivered = 1;

using GetGlobalOptionSetFn = void *(*)(int32_t set);
using GlobalAllocFn = void *(*)(uint32_t size);
using GetOptionFn = int32_t (*)(void *set, int32_t option, void *record, uint32_t *size);

void fill_random(unsigned char *bytes, size_t count) {
    if (getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) return;
    // Uniqueness comes from O_EXCL; this only spreads the names.
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
    for (size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char>(state >> 56);
    }
}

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

std::string path_in(const std::string &dir, const char *name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

int create_unique_file(const std::string &dir, const char *prefix, unsigned mode, std::string &name) noexcept {
    try {
        const std::string base = path_in(dir, prefix);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            unsigned char random[kRandomChars];
            fill_random(random, sizeof random);
            std::string candidate = base;
            for (unsigned char r : random) candidate += kNameChars[r % (sizeof kNameChars - 1)];
            const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                name = std::move(candidate);
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
    } catch (const std::bad_alloc &) {
    }
    return -1;
}

}  // namespace zyt_profile

extern "C" int32_t ZYTGetTempFileName(uint8_t, uint32_t, uint32_t, char *dest) {
    if (dest == nullptr) return 0;
    try {
        std::string dir;
        if (!zyt_profile::host_temp_dir(dir)) dir = zyt_profile::kFallbackDir;
        // The prefix and the random part must fit the destination as well.
        if (zyt_profile::path_in(dir, "zyt").size() + zyt_profile::kRandomChars >= ZYT_PATH_MAX) return 0;
        std::string name;
        const int fd = zyt_profile::create_unique_file(dir, "zyt", 0600, name);
        if (fd < 0) return 0;
        ::close(fd);
        std::memcpy(dest, name.c_str(), name.size() + 1);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
