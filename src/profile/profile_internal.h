// Toolkit-private pieces of the profile functions, shared with the zyt tool
// (which needs to tell "not found" and "failed" apart where the Windows-style
// calls cannot).
#ifndef ZYT_PROFILE_INTERNAL_H
#define ZYT_PROFILE_INTERNAL_H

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

enum class ScanResult { kNoFile, kNoSection, kSection };

// Called for every entry of every section named `section`, in file order;
// value is null for an entry without an equals sign. Return false to stop.
using EntryVisitor = bool (*)(void *context, char *key, char *value);

// Walks the entries of the named section(s) of a profile, with the reader's
// line, cleaning and section rules. kNoSection also covers a section name
// that is missing or empty.
ScanResult scan_section(const char *section, const char *file, EntryVisitor visit, void *context) noexcept;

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
