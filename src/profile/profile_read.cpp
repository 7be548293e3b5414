// Reading profile files: opening them (also under INIDIR) and looking
// entries up.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "profile_cache.h"
#include "profile_internal.h"
#include "profile_lines.h"
#include "stream/stream_internal.h"
#include "zyt/profile.h"
#include "zyt/stream.h"
#include "zyt/strings.h"

namespace zyt_profile {
namespace {

// GetPrivateProfileInt fetches the value into a buffer of this size.
constexpr uint32_t kIntegerBuffer = 32;

// A stream on a named profile, opened as open_profile_file opens it.
MemHandle open_profile_stream(const char *path, int32_t mode) {
    if (mode == ZYT_EXIST || mode == ZYT_DELETE || mode == ZYT_ATTACH || (mode & (0xFF | ZYT_CREATE)) != 0) {
        // Other modes go to the stream layer, but never on a FIFO or a
        // directory that bears the name.
        struct stat st {};
        if (mode != ZYT_DELETE && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return 0;
        }
        return zytOpen(path, nullptr, mode);
    }
    const int fd = open_profile_file(path);
    if (fd < 0) return 0;
    std::FILE *fp = ::fdopen(fd, "r");
    if (fp == nullptr) {
        ::close(fd);
        return 0;
    }
    return zyt::stream::open_named_file(fp, mode);
}

}  // namespace

char *value_for_key(const char *wanted, char *key, char *value) noexcept {
    if (value == nullptr || stricmp(key, wanted) != 0) return nullptr;
    return stripLdgTrlg(value, '"');
}

namespace {

struct Lookup {
    const char *key;
    char *buffer;
    uint32_t size;
    int32_t result;
};

bool lookup_entry(void *context, char *key, char *value) {
    auto *lookup = static_cast<Lookup *>(context);
    value = value_for_key(lookup->key, key, value);
    if (value == nullptr) return true;
    std::memset(lookup->buffer, 0, lookup->size);
    const size_t length = strnlen(value, lookup->size - 1);
    std::memcpy(lookup->buffer, value, length);
    lookup->result = static_cast<int32_t>(length);
    return false;
}

struct Enumeration {
    char *buffer;
    uint32_t size;
    uint32_t offset;
    bool stored;
};

// Keys one after another, each with its zero, and one more zero ending the
// list; the first key that does not fit is cut and ends the list.
bool enumerate_entry(void *context, char *key, char *) {
    auto *list = static_cast<Enumeration *>(context);
    const size_t length = std::strlen(key);
    list->stored = true;
    if (length + list->offset + 1 < list->size) {
        std::memcpy(list->buffer + list->offset, key, length);
        list->buffer[list->offset + length] = '\0';
        list->buffer[list->offset + length + 1] = '\0';
        list->offset += static_cast<uint32_t>(length) + 1;
        return true;
    }
    const size_t room = list->size - list->offset;
    const size_t copied = length < room ? length : room;
    std::memcpy(list->buffer + list->offset, key, copied);
    std::memset(list->buffer + list->offset + copied, 0, room - copied);
    if (list->size >= 2) list->buffer[list->size - 2] = '\0';
    list->buffer[list->size - 1] = '\0';
    list->offset = list->size;
    return false;
}

}  // namespace
}  // namespace zyt_profile

using namespace zyt_profile;

extern "C" {

MemHandle INIopen(char *file, uint16_t size, int32_t mode) {
    if (file == nullptr || file[0] == '\0') return 0;
    try {
        std::string path;
        // The caller's buffer must hold the path it is told.
        const size_t limit = size != 0 && size - 1u < kNameMax ? size - 1u : kNameMax;
        const MemHandle stream = locate_profile(file, Precedence::kNameFirst, limit, path, MemHandle{0},
                                                [mode](const char *place) { return open_profile_stream(place, mode); });
        if (stream != 0 && size != 0 && path != file) std::memcpy(file, path.c_str(), path.size() + 1);
        return stream;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

void INIclose(MemHandle stream) {
    if (stream != 0) zytClose(stream);
}

int32_t GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer, uint32_t size,
                                const char *file) {
    if (section == nullptr || section[0] == '\0' || def == nullptr || buffer == nullptr || size == 0) return 0;
    std::memset(buffer, 0, size);
    // A default longer than the buffer is cut like a value.
    const size_t def_length = strnlen(def, size - 1);
    std::memcpy(buffer, def, def_length);
    const int32_t def_result = static_cast<int32_t>(def_length);

    if (key != nullptr) {
        Lookup lookup{key, buffer, size, def_result};
        read_sections(section, key, file, lookup_entry, &lookup);
        return lookup.result;
    }
    Enumeration list{buffer, size, 0, false};
    read_sections(section, nullptr, file, enumerate_entry, &list);
    if (!list.stored) return def_result;
    return static_cast<int32_t>(list.offset == size ? size - 1 : list.offset);
}

int32_t GetProfileString(const char *section, const char *key, const char *def, char *buffer, uint32_t size) {
    return GetPrivateProfileString(section, key, def, buffer, size, kDefaultProfile);
}

int32_t GetPrivateProfileInt(const char *section, const char *key, int32_t def, const char *file) {
    if (key == nullptr) return def;
    char value[kIntegerBuffer];
    if (GetPrivateProfileString(section, key, "", value, sizeof value, file) == 0) return def;
    int32_t number = 0;
    return StrIsAnInteger(value, &number) == 1 ? number : 0;
}

int32_t GetProfileInt(const char *section, const char *key, int32_t def) {
    return GetPrivateProfileInt(section, key, def, kDefaultProfile);
}

}  // extern "C"
