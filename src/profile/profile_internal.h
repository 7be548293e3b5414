// Toolkit-private pieces of the profile functions, shared with the zyt tool
// (which needs to tell "not found" and "failed" apart where the Windows-style
// calls cannot).
#ifndef ZYT_PROFILE_INTERNAL_H
#define ZYT_PROFILE_INTERNAL_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "zyt/api.h"

namespace zyt_profile {

// The profile of the calls without a file argument.
constexpr char kDefaultProfile[] = "ZYT.INI";
// A file name or an INIDIR path, without its terminating zero.
constexpr size_t kNameMax = 259;
// A line the writer makes ("key=value", "[section]"), without its line end.
constexpr size_t kNewLineMax = 255;

// Longest profile a lookup or a write takes into memory.
constexpr off_t kProfileMax = off_t{1} << 30;

// The path of file under the directory named by INIDIR; false when INIDIR is
// unset or empty or the path would be longer than limit characters.
bool inidir_path(const char *file, size_t limit, std::string &path);

// Opens a named profile for reading without waiting (a FIFO opens at once
// and is then refused) and only when it is a regular file; -1 otherwise,
// with errno telling why.
int open_profile_file(const char *path) noexcept;

// Which place a name stands for is tried first. The profile calls take the
// name they are given as it is, and INIDIR only when nothing opens there;
// the module's own profile is looked for under INIDIR first.
enum class Precedence { kNameFirst, kInidirFirst };

// The one way a profile name becomes a file: its places (the name itself,
// and the name under INIDIR when that path has at most limit characters), in
// the order asked, each given to open until one returns other than none.
// path gets the place that opened. When none does, errno is that of the
// first place that holds something (a file that cannot be read says more
// than one that is missing), else that of the first place.
template <typename Result, typename Open>
Result locate_profile(const char *name, Precedence order, size_t limit, std::string &path, Result none, Open open) {
    std::string under;
    const bool inidir = inidir_path(name, limit, under);
    const char *places[2];
    size_t count = 0;
    if (inidir && order == Precedence::kInidirFirst) places[count++] = under.c_str();
    places[count++] = name;
    if (inidir && order == Precedence::kNameFirst) places[count++] = under.c_str();
    int error = ENOENT;
    bool holds = false;
    for (size_t i = 0; i < count; ++i) {
        errno = 0;
        const Result result = open(places[i]);
        if (result != none) {
            path = places[i];
            return result;
        }
        const int now = errno != 0 ? errno : ENOENT;
        const bool something = now != ENOENT && now != ENOTDIR;
        if (i == 0 || (something && !holds)) error = now;
        holds = holds || something;
    }
    errno = error;
    return none;
}

enum class ScanResult { kNoFile, kNoSection, kSection };

// Called for every entry of every section named `section`, in file order;
// value is null for an entry without an equals sign. Return false to stop.
using EntryVisitor = bool (*)(void *context, char *key, char *value);

// Walks the entries of the named section(s) of a profile, with the reader's
// line, cleaning and section rules. kNoSection also covers a section name
// that is missing or empty.
ScanResult scan_section(const char *section, const char *file, EntryVisitor visit, void *context) noexcept;

// The lookups' walk: as scan_section, but with a key only the entry a
// lookup of it stops at is visited (the first with a value whose key
// matches, ignoring case).
ScanResult read_sections(const char *section, const char *key, const char *file, EntryVisitor visit,
                         void *context) noexcept;

// The value of a visited entry when its key is `wanted` (ignoring case),
// with one pair of surrounding quotes removed; null for another key or an
// entry without a value.
char *value_for_key(const char *wanted, char *key, char *value) noexcept;

enum class WriteStatus {
    kDone,     // the profile holds the change (possibly unchanged content)
    kRefused,  // bad arguments or a line too long: nothing touched
    kFailed,   // reading, writing or replacing failed: nothing touched
};

struct WriteOutcome {
    WriteStatus status = WriteStatus::kRefused;
    uint32_t sections = 0;  // matching section headers met
    uint32_t lines = 0;     // body lines replaced or removed (set, key delete)
    bool appended = false;  // a new section was added at the end
    const char *reason = nullptr;  // why it was refused or failed
    int error = 0;                 // errno of the failure, or 0
};

// WritePrivateProfileString with a result.
WriteOutcome write_profile(const char *section, const char *key, const char *value, const char *file) noexcept;

}  // namespace zyt_profile

#endif
