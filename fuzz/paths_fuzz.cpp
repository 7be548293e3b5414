// Path helpers, sibling names, the search list and FindFilter on arbitrary
// paths: no overrun, results terminated, and the pieces agree with each
// other. Buffers are exactly as large as the calls are told, so that the
// sanitizer sees any byte past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zyt/loader.h"
#include "zyt/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= ZYT_DLLNAME_MAX + 8) return 0;
    char path[ZYT_DLLNAME_MAX + 8];
    std::memcpy(path, data, size);
    path[size] = '\0';
    const size_t length = std::strlen(path);

    char body[sizeof path], dir[sizeof path], name[sizeof path];
    s_getbody(body, path);
    s_getpath(dir, path);
    s_getname(name, path);
    // The body is a suffix of the path, the directory a prefix, the name a
    // prefix of the body.
    if (std::strlen(body) > length || std::strcmp(path + length - std::strlen(body), body) != 0) std::abort();
    if (std::strncmp(path, dir, std::strlen(dir)) != 0) std::abort();
    if (std::strncmp(body, name, std::strlen(name)) != 0) std::abort();

    char upper[sizeof path];
    std::memcpy(upper, path, length + 1);
    strupr(upper);
    if (stricmp(upper, path) != 0 || strnicmp(path, upper, static_cast<uint32_t>(length)) != 0) std::abort();

    // A fake module whose load path is the input.
    char own[ZYT_DLLNAME_MAX] = {};
    std::strncpy(own, path, sizeof own - 1);
    ExportEntry row = {"szDLLName", 1008, own};
    FilterModule module = {nullptr, 1, &row};
    char out[ZYT_PATH_MAX + 16];
    std::memset(out, 0x55, sizeof out);
    const int32_t made = MakeModuleName(&module, out, "VEZIV", "imvt_");
    if (std::memchr(out, 0, ZYT_PATH_MAX) == nullptr) std::abort();
    for (size_t i = ZYT_PATH_MAX; i < sizeof out; ++i)
        if (out[i] != 0x55) std::abort();
    if (made == 0 && out[0] != '\0') std::abort();
    if (made == 1 && std::strstr(out, "imvt_") == nullptr) std::abort();

    // The search list from the input split in two: every element is a
    // non-empty piece of one of the variables, or a default, and the walk
    // ends.
    const size_t half = length / 2;
    const std::string first(path, half), second(path + half);
    setenv("LD_LIBRARY_PATH", first.c_str(), 1);
    setenv("PATH", second.c_str(), 1);
    if (char *list = TokenizePath()) {
        size_t elements = 0;
        for (char *e = list; *e != '\0'; e = NextPathToken(e)) {
            const std::string element(e);
            if (element.find(':') != std::string::npos) std::abort();
            if (first.find(element) == std::string::npos && second.find(element) == std::string::npos &&
                element != "/usr/lib" && element != "/bin" && element != ".")
                std::abort();
            if (++elements > length + 3) std::abort();
        }
        FreePathMem(list);
    }

    // FindFilter with the name in a buffer of exactly the size it is told:
    // found names fit and are terminated, a miss leaves the buffer as it was.
    const uint16_t room = static_cast<uint16_t>(length + 1 + (size > 0 ? data[0] % 8 : 0));
    std::unique_ptr<char[]> buffer(new char[room]);
    std::memset(buffer.get(), 0, room);
    std::memcpy(buffer.get(), path, length + 1);
    const std::string before(buffer.get(), room);
    const int32_t found = FindFilter(buffer.get(), room);
    if (found == 1 && std::memchr(buffer.get(), 0, room) == nullptr) std::abort();
    if (found == 0 && std::string(buffer.get(), room) != before) std::abort();
    if (found != 0 && found != 1) std::abort();
    return 0;
}
