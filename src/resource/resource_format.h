// Field access and exact reads for the resource area and compiled string
// tables: every 4-byte field is stored most significant byte first. Shared
// with unxrc, which also takes the richer results of the calls below.
#ifndef ZYT_RESOURCE_FORMAT_H
#define ZYT_RESOURCE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zyt/resource.h"

namespace zyt::res {

constexpr size_t kHeaderSize = 16;   // type, identifier, length, reserved
constexpr size_t kMarkerSize = 8;
constexpr size_t kTrailerSize = 12;  // marker, span
// A type or identifier that matches any in a listing.
constexpr uint32_t kAny = 0xFFFFFFFFu;

constexpr uint32_t get_be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Reads count bytes at pos; false on a short read (errno 0) or an error
// (errno set).
bool read_exact(int fd, int64_t pos, void *buffer, size_t count);

// zytPathOpen, also giving the name that was opened. errno after a failure
// is the one the name as passed met.
int path_open(const char *name, int flags, std::string *found);

// A reader's descriptor for the regular file zytPathOpen finds under name;
// -1 with errno (EISDIR for a directory, EINVAL for another kind of file).
int open_for_reading(const char *name, std::string *found);

// Whether path names the file that zytPathOpen finds under name: writing
// there would destroy that file's resources.
bool is_resource_file(const char *name, const char *path);

// One run of records under a trailer: where it lies and what it holds.
// whole: the records fill the span exactly; otherwise records holds those
// before the damage.
struct RunView {
    int64_t start;
    int64_t trailer;
    bool whole;
    std::vector<ResListEntry> records;
};

// The final run (all: every run, newest first, ending at the first trailer
// whose run is not whole, which is still given) of the file that readers
// find under name. false with errno when the file cannot be read.
bool read_runs(const char *name, bool all, std::vector<RunView> *runs, std::string *found);

enum class Removal { kRemoved, kNone, kDamaged, kCannotOpen, kFailed };
// Cuts the final run and its trailer off when the run is whole; errno is
// kept for kCannotOpen and kFailed.
Removal remove_final_run(const char *name);

// ---- String-table sources ------------------------------------------------

// The fields of one source line, cut in place.
struct SourceLine {
    const char *id_field;  // null when the line is only bars
    const char *text;      // null when the line yields no entry
};
SourceLine split_source_line(char *line);

// The identifier a field stands for (strtoll base 0, taken modulo 2^32);
// exact is false when the field is not wholly a number that fits 32 bits.
int32_t source_identifier(const char *field, bool *exact);

// Calls visit(line number from 1, line) for each line of the source until
// it returns false. false when a line could not be read (memory, an error).
bool for_each_source_line(std::FILE *source, const std::function<bool(unsigned long, char *)> &visit);

// zytCompileStringTable over an open source; null when memory is short.
ZytResource *compile_string_table(std::FILE *source, uint32_t identifier);

// Whether the file readers find under name holds string table identifier,
// and whether it has strings: zytLoadStringTable answers null for a missing
// and for an empty table alike.
enum class Table { kMissing, kEmpty, kStrings };
Table string_table_state(const char *name, uint32_t identifier);

enum class Strip { kWritten, kNoTable, kNameTooLong, kIsResourceFile, kFailed };
// zytStripStringTable without the printing: writes the source to
// base.S_identifier (output receives the name) by way of a new file beside
// it that replaces it whole. With empty_too an empty table is written as an
// empty source; otherwise it is kNoTable, as a missing one. errno is kept
// for kFailed.
Strip strip_string_table(const char *name, const char *base, uint32_t identifier, bool hex, std::string *output,
                         bool empty_too = false);

}  // namespace zyt::res

#endif
