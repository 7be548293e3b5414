// Reading profile files: opening them (also under INIDIR), walking sections
// and looking entries up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "profile_cache.h"
#include "profile_internal.h"
#include "profile_lines.h"
#include "../stream/zytio.h"
#include "zyt/profile.h"
#include "zyt/stream.h"
#include "zyt/strings.h"

namespace zyt_profile {
namespace {

// GetPrivateProfileInt fetches the value into a buffer of this size.
constexpr uint32_t kIntegerBuffer = 32;

// Reads the next line the way the reader sees lines: the first
// kVisibleMax characters of each physical line, the rest skipped; a last
// line without its end included. Null once the data is over.
class LineSource {
public:
    explicit LineSource(MemHandle stream) : stream_(stream) {}
    char *next() {
        if (done_) return nullptr;
        constexpr auto kMax = static_cast<int32_t>(kVisibleMax);
        const int32_t n = zytReadLine(stream_, line_, kMax);
        line_[kVisibleMax] = '\0';
        // A full piece stopped short of the line end: the end is still to
        // come, after whatever is left of the line.
        char skipped[kVisibleMax + 1];
        int32_t more = n;
        while (more == kMax) more = zytReadLine(stream_, skipped, kMax);
        if (more < 0) done_ = true;  // the buffer still holds a last line, if any
        return line_;
    }

private:
    MemHandle stream_;
    bool done_ = false;
    char line_[kVisibleMax + 1];
};

// A stream on a named profile, opened as open_profile_file opens it.
MemHandle open_profile_stream(const char *path, int32_t mode) {
    if (mode == ZYT_EXIST || mode == ZYT_DELETE || mode == ZYT_ATTACH || (mode & (0xFF | ZYT_CREATE)) != 0) {
        // Other modes go to the stream layer, but never on a FIFO or a
        // directory that bears the name.
        struct stat st {};
        if (mode != ZYT_DELETE && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return 0;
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

ScanResult scan_section(const char *section, const char *file, EntryVisitor visit, void *context) noexcept {
    if (section == nullptr || section[0] == '\0') return ScanResult::kNoSection;

    std::string wanted;
    try {
        wanted = section;
    } catch (const std::bad_alloc &) {
        return ScanResult::kNoSection;
    }
    stripChars(wanted.data(), 0);

    // With size 0 INIopen leaves the name alone.
    const MemHandle stream = INIopen(const_cast<char *>(file), 0, ZYT_READ);
    if (stream == 0) return ScanResult::kNoFile;
    ScanResult result = ScanResult::kNoSection;
    LineSource lines(stream);
    bool stop = false;
    while (!stop) {
        char *line = lines.next();
        if (line == nullptr) break;
        stripChars(line, 0);
        if (line[0] == '\0' || stricmp(line, wanted.c_str()) != 0) continue;
        result = ScanResult::kSection;
        // Inside the section up to the next line that begins with '['; that
        // line is consumed without being tested as a section start.
        while ((line = lines.next()) != nullptr && line[0] != '[') {
            stripChars(line, 5);
            if (line[0] == '\0') continue;
            char *key;
            char *value;
            split_entry(line, key, value);
            if (!visit(context, key, value)) {
                stop = true;
                break;
            }
        }
    }
    INIclose(stream);
    return result;
}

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
    MemHandle stream = open_profile_stream(file, mode);
    if (stream != 0) return stream;
    std::string path;
    try {
        // The caller's buffer must hold the path it is told.
        if (!inidir_path(file, size != 0 && size - 1u < kNameMax ? size - 1u : kNameMax, path)) return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    stream = open_profile_stream(path.c_str(), mode);
    if (stream != 0 && size != 0) std::memcpy(file, path.c_str(), path.size() + 1);
    return stream;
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
        if (!cached_scan(section, key, file, lookup_entry, &lookup)) scan_section(section, file, lookup_entry, &lookup);
        return lookup.result;
    }
    Enumeration list{buffer, size, 0, false};
    if (!cached_scan(section, nullptr, file, enumerate_entry, &list)) scan_section(section, file, enumerate_entry, &list);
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
