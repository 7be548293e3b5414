// Property sets (the summary streams office files carry) read from a
// stream's bytes. Every count and offset is checked against the bytes at
// hand: a damaged set is refused with the reason.
#ifndef ZYT_TOOLS_CFB_PROPS_H
#define ZYT_TOOLS_CFB_PROPS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zyt::cfb {

struct Property {
    uint32_t id = 0;
    std::string name;   // known name, the dictionary's name, or empty
    std::string type;   // "LPSTR", "VECTOR|VARIANT", ...
    std::string value;  // printable (strings quoted and escaped)
};

struct PropertySection {
    std::string fmtid;
    std::string kind;  // "summary information", ... or empty
    std::vector<Property> properties;
};

// false with *error set when the bytes are not a sound property set.
bool parse_property_set(std::span<const uint8_t> bytes, std::vector<PropertySection> &sections, std::string &error);

}  // namespace zyt::cfb

#endif
