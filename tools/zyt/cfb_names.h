// Entry names of compound files as text: the UTF-16 units a directory entry
// holds, shown as one printable UTF-8 line and read back from that form.
//
// Escapes: \xHH for units below 0x20 and for 0x7F and '/', \\ for a
// backslash, \uHHHH for C1 controls (0x80-0x9F), line and paragraph
// separators, non-characters and unpaired surrogates (a non-character
// beyond the BMP as its two surrogates). Everything else is plain UTF-8.
// The empty name is \0, alone. Backslash is a character no stored name may
// hold, so a file name with escapes packs back to the name it was unpacked
// from.
#ifndef ZYT_TOOLS_CFB_NAMES_H
#define ZYT_TOOLS_CFB_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zyt::cfb {

// The printable form of a name.
std::string escape_name(std::u16string_view units);
// The name as a file name: only what a file name cannot hold ('/', an
// unpaired surrogate) and the backslash are escaped, the rest is plain
// UTF-8, as other tools unpack names.
std::string file_name(std::u16string_view units);
// Units of a printable (or plain UTF-8) name; false with *error set when
// the text is not valid UTF-8 or an escape is malformed.
bool unescape_name(std::string_view text, std::u16string &units, std::string *error);
// A file's path as messages show it: control characters, unprintable
// characters and bytes that are not UTF-8 as \xHH or \uHHHH.
std::string shown_path(std::string_view path);
// Plain UTF-8 of units; false when they hold an unpaired surrogate.
bool to_utf8(std::u16string_view units, std::string &out);
// The same text as a JSON string body (no quotes): every unit kept, so that
// unpaired surrogates survive as \uHHHH.
std::string json_string(std::u16string_view units);
std::string json_string(std::string_view utf8);

// The format's case rule: the simple upper-case mapping of one code unit.
char16_t upper_unit(char16_t unit);
// Sibling order of a storage's tree: length first, then upper-cased units.
int compare_names(std::u16string_view a, std::u16string_view b);

// A CLSID or FMTID as text: 8-4-4-4-12 upper-case hex digits.
std::string guid_text(const uint8_t *bytes16);
// A FILETIME (100 ns since 1601, UTC) in ISO 8601, fractions only when set.
std::string filetime_text(uint64_t ticks);
// Days since 1970-01-01 as YYYY-MM-DD.
std::string date_text(int64_t days);

}  // namespace zyt::cfb

#endif
