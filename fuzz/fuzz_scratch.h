// A directory of the fuzzing process's own under /tmp, removed with all it
// holds when the process ends: targets that need files keep them there, so
// no run leaves anything behind.
#ifndef ZYT_FUZZ_SCRATCH_H
#define ZYT_FUZZ_SCRATCH_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        static char pattern[] = "/tmp/zyt-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        });
        return std::string(pattern);
    }();
    return dir;
}

inline std::string scratch_file(const char *name) { return scratch_dir() + "/" + name; }

#endif
