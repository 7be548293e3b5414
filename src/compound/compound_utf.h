// UTF-8 <-> UTF-16 conversion and the name order of compound directories.
#ifndef ZYT_COMPOUND_UTF_H
#define ZYT_COMPOUND_UTF_H

#include <string>
#include <string_view>

namespace zyt::compound {

// Strict UTF-8 (no overlong forms, no encoded surrogates, nothing past
// U+10FFFF) to UTF-16; false, with out unspecified, on invalid input.
bool utf8_to_utf16(std::string_view in, std::u16string &out);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view in);
// Simple upper-case mapping of one code unit (surrogates map to themselves).
char16_t upper_unit(char16_t c);
// Directory order: the shorter name first, then code unit by code unit
// after upper_unit. <0, 0 or >0.
int compare_names(std::u16string_view a, std::u16string_view b);
// The name with each unit upper_unit'ed: names equal under compare_names
// have equal keys, and keys of one length order as the names do.
template <class String>
String upper_cased(String name) {
    for (char16_t &c : name) c = upper_unit(c);
    return name;
}

}  // namespace zyt::compound

#endif
