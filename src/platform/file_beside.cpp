#include "platform/file_beside.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/sys_io.h"

namespace zyt::platform {
namespace {

constexpr int kNameAttempts = 100;
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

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

}  // namespace

std::string path_in(const std::string &dir, const char *name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

int create_unique_file(const std::string &dir, const char *prefix, unsigned mode, std::string &name) noexcept {
    try {
        const std::string base = path_in(dir, prefix);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            unsigned char random[kUniqueChars];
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

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sync_directory_of(const std::string &path) noexcept {
    try {
        const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return true;
        const bool synced = sys::fsync(dir) == 0 || errno == EINVAL;
        const int error = errno;
        ::close(dir);
        errno = error;
        return synced;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace zyt::platform
