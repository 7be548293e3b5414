// The reader's view of a profile's lines, shared by every part that has to
// agree with it: the lookups, the parsed profiles they keep, and the writer,
// which must find sections and keys exactly where a lookup finds them.
#ifndef ZYT_PROFILE_LINES_H
#define ZYT_PROFILE_LINES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "profile_internal.h"

namespace zyt_profile {

// Of a physical line the reader sees this many characters; the rest of a
// longer line is skipped, never taken as a line of its own.
constexpr size_t kVisibleMax = 255;

// A physical line: its bytes and its line end ("", "\n", "\r" or "\r\n").
struct PhysicalLine {
    std::string_view text;
    std::string_view end;
};

// Where the first CR or LF of text lies at or after from; npos for none.
size_t line_end_in(std::string_view text, size_t from);

// Physical lines of a text: CR LF, LF or CR alone end a line; a last line
// without a line end counts, nothing after a final line end does.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view data) : data_(data) {}
    bool next(PhysicalLine &line);

private:
    std::string_view data_;
    size_t at_ = 0;
};

// What the reader sees of a line: its first kVisibleMax characters, up to
// a zero byte.
std::string_view visible_text(std::string_view text);

// Whether a line, cleaned as the reader cleans lines outside a section,
// starts the section whose cleaned name is wanted. scratch is working room.
bool starts_section(std::string_view visible, const std::string &wanted, std::string &scratch);

// Splits a line cleaned with flags 5 into key and value (null without '=').
void split_entry(char *line, char *&key, char *&value);

// The key of a body line as the reader has it, or false for a blank or
// comment line; scratch holds the cleaned line afterwards.
bool entry_key(std::string_view visible, std::string &scratch, char *&key, char *&value);

// Reads a file from its start to its end; false (errno set) when a read
// fails or it holds more than limit bytes.
bool read_whole_file(int fd, off_t limit, std::string &data);

}  // namespace zyt_profile

#endif
