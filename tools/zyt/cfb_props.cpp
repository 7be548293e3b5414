// Property sets: stream header, sections, typed values.
#include "cfb_props.h"

#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "cfb_names.h"

namespace zyt::cfb {

namespace {

// Reads a property set stream into sections of named, typed values, each already formatted as
// text. The entry point checks the stream header and gives the bytes from each section's offset to
// a Section object, which finds the code page first, then the dictionary, then the values, since
// each step uses what the one before it found. Offsets and counts come from the input, so reads
// pass through a bounds-checking reader. Any inconsistency is thrown as Damage, which the entry
// point catches and turns into a false result with an error text.
constexpr std::string_view kSummary = "F29F85E0-4FF9-1068-AB91-08002B27B3D9";
constexpr std::string_view kDocSummary = "D5CDD502-2E9C-101B-9397-08002B2CF9AE";
constexpr std::string_view kUserDefined = "D5CDD505-2E9C-101B-9397-08002B2CF9AE";
constexpr uint32_t kMaxSections = 2;
constexpr int kMaxNesting = 2;

struct Known {
    uint32_t id;
    const char *name;
};

// Searched from start to end by id, so the order is free and gaps are allowed; an id not listed
// gets an empty name.
constexpr Known kSummaryNames[] = {
    {1, "codepage"},        {2, "title"},          {3, "subject"},          {4, "author"},
    {5, "keywords"},        {6, "comments"},       {7, "template"},         {8, "last_saved_by"},
    {9, "revision_number"}, {10, "total_edit_time"}, {11, "last_printed"},  {12, "create_time"},
    {13, "last_saved_time"}, {14, "num_pages"},    {15, "num_words"},       {16, "num_chars"},
    {17, "thumbnail"},      {18, "creating_application"}, {19, "security"},
};
constexpr Known kDocSummaryNames[] = {
    {1, "codepage_doc"},  {2, "category"},      {3, "presentation_target"}, {4, "bytes"},
    {5, "lines"},         {6, "paragraphs"},    {7, "slides"},              {8, "notes"},
    {9, "hidden_slides"}, {10, "mm_clips"},     {11, "scale_crop"},         {12, "heading_pairs"},
    {13, "titles_of_parts"}, {14, "manager"},   {15, "company"},            {16, "links_dirty"},
    {17, "chars_with_spaces"}, {18, "unused"},  {19, "shared_doc"},         {20, "link_base"},
    {21, "hlinks"},       {22, "hlinks_changed"}, {23, "version"},          {24, "dig_sig"},
    {26, "content_type"}, {27, "content_status"}, {28, "language"},         {29, "doc_version"},
};

struct TypeName {
    uint16_t type;
    const char *name;
};
constexpr TypeName kTypes[] = {
    {0, "EMPTY"},      {1, "NULL"},     {2, "I2"},        {3, "I4"},        {4, "R4"},
    {5, "R8"},         {6, "CY"},       {7, "DATE"},      {8, "BSTR"},      {10, "ERROR"},
    {11, "BOOL"},      {12, "VARIANT"}, {14, "DECIMAL"},  {16, "I1"},       {17, "UI1"},
    {18, "UI2"},       {19, "UI4"},     {20, "I8"},       {21, "UI8"},      {22, "INT"},
    {23, "UINT"},      {30, "LPSTR"},   {31, "LPWSTR"},   {64, "FILETIME"}, {65, "BLOB"},
    {66, "STREAM"},    {67, "STORAGE"}, {68, "STREAMED_OBJECT"}, {69, "STORED_OBJECT"},
    {70, "BLOB_OBJECT"}, {71, "CF"},    {72, "CLSID"},    {73, "VERSIONED_STREAM"},
};

// 0x101E gives "VECTOR|LPSTR": the flag bits choose the prefix and the low twelve bits the name.
std::string type_name(uint32_t type) {
    std::string prefix;
    if (type & 0x1000) prefix = "VECTOR|";
    else if (type & 0x2000) prefix = "ARRAY|";
    const uint16_t base = static_cast<uint16_t>(type & 0x0FFF);
    for (const TypeName &t : kTypes)
        if (t.type == base) return prefix + t.name;
    char text[24];
    // Prints the whole type, flags included, which is why the prefix is dropped here.
    std::snprintf(text, sizeof text, "0x%04X", type);
    return text;
}

// A damaged set: the reason travels up as this.
struct Damage {
    std::string why;
};

// Both arguments are widened to unsigned long long, so a format has to use ll conversions such as
// %llu or %llX. Arguments the format does not mention are ignored.
[[noreturn]] void damaged(const char *format, uint64_t a = 0, uint64_t b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    throw Damage{text};
}

// Bounded little-endian reads inside one section.
class Reader {
public:
    // Keeps a view, not a copy: the bytes and the what text must outlive the reader.
    Reader(std::span<const uint8_t> bytes, const char *what) : bytes_(bytes), what_(what) {}
    size_t size() const { return bytes_.size(); }
    void need(uint64_t at, uint64_t count) const {
        // Written as a subtraction because at + count could wrap around. With 10 bytes, offset 8
        // and count 4 fail, as 4 is more than the 2 left.
        if (at > bytes_.size() || count > bytes_.size() - at) {
            char text[200];
            std::snprintf(text, sizeof text, "%s: %llu bytes at offset %llu pass its end (%zu bytes)", what_,
                          static_cast<unsigned long long>(count), static_cast<unsigned long long>(at), bytes_.size());
            throw Damage{text};
        }
    }
    // width may be at most 8, the size of the result. Going from the last byte down, 34 12 gives
    // 0x1234.
    uint64_t le(uint64_t at, int width) const {
        need(at, static_cast<uint64_t>(width));
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | bytes_[static_cast<size_t>(at) + static_cast<size_t>(i)];
        return v;
    }
    uint32_t u16(uint64_t at) const { return static_cast<uint32_t>(le(at, 2)); }
    uint32_t u32(uint64_t at) const { return static_cast<uint32_t>(le(at, 4)); }
    // The pointer is good for count bytes only; whoever reads through it must stay within the
    // count asked for here.
    const uint8_t *at(uint64_t offset, uint64_t count) const {
        need(offset, count);
        return bytes_.data() + offset;
    }

private:
    std::span<const uint8_t> bytes_;
    const char *what_;
};

// escape_name has already doubled backslashes, so only the quote is left to escape. Doing it on
// the finished text keeps the added backslash from being doubled too.
std::string quoted(std::u16string_view units) {
    std::string text = escape_name(units);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

// Text of a code-page string; bytes that do not convert are shown as \xHH.
std::u16string decode(const uint8_t *data, size_t length, uint32_t codepage) {
    std::u16string out;
    // UTF-16 needs no conversion. The text ends at the first zero unit, and an odd last byte is
    // ignored.
    if (codepage == 1200) {
        for (size_t i = 0; i + 1 < length; i += 2) {
            const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (u == 0) break;
            out += u;
        }
        return out;
    }
    while (length > 0 && data[length - 1] == 0) --length;
    // Cuts the text at its first zero byte; setting length also ends this loop.
    for (size_t i = 0; i < length; ++i)
        if (data[i] == 0) length = i;
    char name[24];
    if (codepage == 65001) std::snprintf(name, sizeof name, "UTF-8");
    else if (codepage == 10000) std::snprintf(name, sizeof name, "MACINTOSH");
    else std::snprintf(name, sizeof name, "CP%u", codepage);
    const iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        // Four output bytes for each input byte leave room for a surrogate pair from a single
        // byte.
        std::string wide(length * 4 + 4, '\0');
        char *in = const_cast<char *>(reinterpret_cast<const char *>(data));
        size_t in_left = length, out_left = wide.size();
        char *to = wide.data();
        const size_t r = iconv(cd, &in, &in_left, &to, &out_left);
        iconv_close(cd);
        // A conversion that fails or stops early is thrown away whole, so a string is never part
        // converted and part Latin-1.
        if (r != static_cast<size_t>(-1) && in_left == 0) {
            const size_t bytes = wide.size() - out_left;
            // Puts the units together from bytes, low byte first to match the UTF-16LE asked for,
            // so the result does not depend on the host's byte order.
            for (size_t i = 0; i + 1 < bytes; i += 2)
                out += static_cast<char16_t>(static_cast<uint8_t>(wide[i]) | (static_cast<uint8_t>(wide[i + 1]) << 8));
            return out;
        }
    }
    // Unknown code page or bytes it does not hold: ASCII as itself, the
    // rest as Latin-1 so that nothing is lost.
    for (size_t i = 0; i < length; ++i) out += static_cast<char16_t>(data[i]);
    return out;
}

std::string number(const char *format, long long value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Meant for one parse call: parse narrows the reader and fills the code page and names that the
// other methods use. The fmtid view must stay alive as long as the object.
class Section {
public:
    Section(std::span<const uint8_t> bytes, std::string_view fmtid) : r_(bytes, "the section"), fmtid_(fmtid) {}

    PropertySection parse() {
        PropertySection out;
        out.fmtid = std::string(fmtid_);
        // Compares GUIDs as text, so the constants must keep the exact form guid_text writes,
        // upper-case digits and dashes.
        out.kind = fmtid_ == kSummary       ? "summary information"
                   : fmtid_ == kDocSummary  ? "document summary information"
                   : fmtid_ == kUserDefined ? "user-defined properties"
                                            : "";
        const uint32_t size = r_.u32(0);
        // The bytes passed in may run on past this section to the end of the stream, so the stated
        // size may be smaller than what follows but not larger.
        if (size > r_.size()) damaged("the section says it holds %llu bytes; only %llu follow", size, r_.size());
        if (size < 8) damaged("the section says it holds %llu bytes, less than its own header", size);
        // From here on the reader ends where the section says it does, so a bad offset inside it
        // cannot read what lies behind. Offsets are still counted from the section's start.
        r_ = Reader(std::span<const uint8_t>(r_.at(0, size), size), "the section");
        const uint32_t count = r_.u32(4);
        // The header takes 8 bytes and each list entry another 8, so a section of 24 bytes can
        // list two properties. Checking first also keeps a wild count from growing the list.
        if (count > (size - 8) / 8) damaged("the section counts %llu properties; its %llu bytes hold fewer", count, size);
        std::vector<std::pair<uint32_t, uint32_t>> list;
        for (uint32_t i = 0; i < count; ++i) list.emplace_back(r_.u32(8 + 8ull * i), r_.u32(12 + 8ull * i));
        // The code page decides how the strings read, wherever it stands.
        for (const auto &[id, offset] : list)
            if (id == 1 && r_.u16(offset) == 2) codepage_ = r_.u16(offset + 4);
        // Runs after the code page is known, because dictionary names are decoded with it, and
        // before the values, because name_of looks names up in it.
        for (const auto &[id, offset] : list)
            if (id == 0) dictionary(offset);
        for (const auto &[id, offset] : list) {
            Property p;
            p.id = id;
            p.name = name_of(id);
            if (id == 0) {
                p.type = "DICTIONARY";
                // Counts distinct ids: an id that the dictionary repeats is counted once.
                p.value = number("%lld entries", static_cast<long long>(names_.size()));
            } else {
                // Only the low 16 bits hold the type, yet the field takes four bytes, so the value
                // starts at offset + 4.
                const uint32_t type = r_.u32(offset) & 0xFFFFu;
                p.type = type_name(type);
                p.value = value(offset + 4, type, id, 0);
            }
            out.properties.push_back(std::move(p));
        }
        return out;
    }

private:
    Reader r_;
    std::string_view fmtid_;
    // Used when the section has no property 1 of type I2. It is read unsigned, so that 65001,
    // which does not fit a signed 16-bit number, comes out right.
    uint32_t codepage_ = 1252;
    std::map<uint32_t, std::string> names_;

    // Dictionary names win over the built-in tables, but the ids tested before the lookup keep
    // their fixed names. An empty result means that no name is known.
    std::string name_of(uint32_t id) const {
        if (id == 0) return "dictionary";
        if (id == 0x80000000u) return "locale";
        if (id == 0x80000003u) return "behaviour";
        const auto named = names_.find(id);
        if (named != names_.end()) return named->second;
        const auto look = [id](const auto &table) -> std::string {
            for (const Known &k : table)
                if (k.id == id) return k.name;
            return {};
        };
        if (fmtid_ == kSummary) return look(kSummaryNames);
        if (fmtid_ == kDocSummary) return look(kDocSummaryNames);
        if (id == 1) return "codepage";
        return {};
    }

    void dictionary(uint64_t at) {
        const uint32_t count = r_.u32(at);
        // An entry takes at least 8 bytes, for its id and its length, so a larger count cannot
        // fit. Reading the count first has already shown that at lies inside the section, so the
        // subtraction cannot wrap.
        if (count > (r_.size() - at) / 8) damaged("the dictionary counts %llu entries; the section holds fewer", count);
        at += 4;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = r_.u32(at), length = r_.u32(at + 4);
            // The length counts units for UTF-16 and bytes for other code pages; it is widened
            // before doubling so that a large length cannot overflow.
            const uint64_t bytes = codepage_ == 1200 ? uint64_t{length} * 2 : length;
            const std::u16string name = decode(r_.at(at + 8, bytes), static_cast<size_t>(bytes), codepage_);
            // A later entry with the same id replaces the earlier one. The name is stored in its
            // printable form.
            names_[id] = escape_name(name);
            at += 8 + bytes;
            // UTF-16 entries are padded to four bytes counted from the section's start: an entry
            // ending at 54 puts the next one at 56. Other code pages have no padding.
            if (codepage_ == 1200) at = (at + 3) & ~uint64_t{3};
        }
    }

    // The length counts units when wide and bytes when not, even if the section's code page is
    // UTF-16. end may be null when the caller does not need the offset behind the string.
    std::string string_value(uint64_t at, bool wide, uint64_t *end) {
        const uint32_t length = r_.u32(at);
        const uint64_t bytes = wide ? uint64_t{length} * 2 : length;
        const uint8_t *data = r_.at(at + 4, bytes);
        // In a vector, wide strings are padded to four bytes, code-page
        // strings follow one another as they are (as gsf reads them).
        if (end != nullptr) *end = wide ? (at + 4 + bytes + 3) & ~uint64_t{3} : at + 4 + bytes;
        return quoted(decode(data, static_cast<size_t>(bytes), wide ? 1200 : codepage_));
    }

    // The value of type at offset at; *end (when asked) the offset after it.
    // packed: an item of a vector of that type, where small numbers take
    // their own width rather than four bytes.
    std::string value(uint64_t at, uint32_t type, uint32_t id, int depth, uint64_t *end = nullptr, bool packed = false) {
        // Types that store no data leave this unchanged, so inside a vector they take up no bytes.
        uint64_t after = at;
        std::string out;
        const uint32_t base = type & 0x0FFF;
        if (type & 0x1000) {
            if (depth >= kMaxNesting) damaged("vectors nest too deeply at offset %llu", at);
            const uint32_t count = r_.u32(at);
            // Items of type EMPTY or NULL read nothing, so the bounds checks alone would not stop
            // a huge count of them; this does.
            if (count > r_.size() - at) damaged("a vector at offset %llu counts %llu items, more than the bytes hold", at, count);
            after = at + 4;
            out.assign(1, '[');  // not = "[": gcc 12 warns falsely about that at -O3
            for (uint32_t i = 0; i < count; ++i) {
                if (i > 0) out += ", ";
                if (base == 12) {
                    // Each item of a variant vector carries its own four-byte type field before
                    // its value.
                    const uint32_t inner = r_.u32(after) & 0xFFFFu;
                    if (inner & 0x1000) damaged("a variant at offset %llu holds a vector", after);
                    // after moves past the item here and becomes the start of the next. packed
                    // stays false, so a small number in a variant still fills four bytes.
                    out += value(after + 4, inner, id, depth + 1, &after);
                } else {
                    // Items of a plain vector have no type field of their own and lie close
                    // together: three I2 values take 6 bytes.
                    out += value(after, base, id, depth + 1, &after, true);
                }
            }
            out += "]";
            // The padding comes once, after the last item: a vector ending at 30 reports 32.
            if (end != nullptr) *end = (after + 3) & ~uint64_t{3};
            return out;
        }
        switch (base) {
        case 0:
        case 1:
            out.assign(1, '-');
            break;
        // The cast restores the sign: FF FF is read as 65535 and shown as -1. The choice of width
        // moves only the following offset, not what is read.
        case 2: out = number("%lld", static_cast<int16_t>(r_.u16(at))), after = at + (packed ? 2 : 4); break;
        case 18: out = number("%lld", r_.u16(at)), after = at + (packed ? 2 : 4); break;
        case 16: out = number("%lld", static_cast<int8_t>(r_.le(at, 1))), after = at + (packed ? 1 : 4); break;
        case 17: out = number("%lld", static_cast<long long>(r_.le(at, 1))), after = at + (packed ? 1 : 4); break;
        case 3:
        case 22:
        case 10: out = number("%lld", static_cast<int32_t>(r_.u32(at))), after = at + 4; break;
        case 19:
        case 23: out = number("%lld", r_.u32(at)), after = at + 4; break;
        case 20: out = number("%lld", static_cast<long long>(r_.le(at, 8))), after = at + 8; break;
        case 21: {
            char text[32];
            // Formatted apart from number, which takes a signed value and would show the upper
            // half of the range as negative.
            std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(r_.le(at, 8)));
            out = text, after = at + 8;
            break;
        }
        case 11: out = r_.u16(at) != 0 ? "true" : "false", after = at + (packed ? 2 : 4); break;
        case 4:
        case 5:
        case 7: {
            double d;
            if (base == 4) {
                const uint32_t bits = r_.u32(at);
                float f;
                // Copying the bits keeps the stored pattern as a float without breaking the
                // aliasing rules.
                std::memcpy(&f, &bits, 4);
                d = f, after = at + 4;
            } else {
                const uint64_t bits = r_.le(at, 8);
                std::memcpy(&d, &bits, 8);
                after = at + 8;
            }
            char text[64];
            // Infinite, NaN and very large dates are printed as plain numbers instead; the limit
            // also keeps the cast to an integer in range.
            if (base == 7 && std::isfinite(d) && std::fabs(d) < 3e6) {
                // Days since 1899-12-30, the fraction the time of day.
                const double whole = std::floor(d);
                const long seconds = std::lround((d - whole) * 86400.0);
                // 25569 is the day count from 1899-12-30 to 1970-01-01, where date_text starts:
                // 25569.5 becomes 1970-01-01 with 43200 seconds, noon.
                out = date_text(static_cast<int64_t>(whole) - 25569);
                std::snprintf(text, sizeof text, "T%02ld:%02ld:%02ldZ", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
                out += text;
            } else {
                // Seventeen significant digits are enough to get the same double back from the
                // text.
                std::snprintf(text, sizeof text, "%.17g", d);
                out = text;
            }
            break;
        }
        case 6: {
            char text[48];
            const long long v = static_cast<long long>(r_.le(at, 8));
            // The value is stored times 10000. The sign is written separately because it would be
            // lost for small amounts: -5000 divides to 0 and still shows as -0.5000.
            std::snprintf(text, sizeof text, "%s%lld.%04lld", v < 0 ? "-" : "", std::llabs(v / 10000), std::llabs(v % 10000));
            out = text, after = at + 8;
            break;
        }
        case 8:
        case 30: out = string_value(at, false, &after); break;
        case 31: out = string_value(at, true, &after); break;
        case 64: {
            const uint64_t ticks = r_.le(at, 8);
            after = at + 8;
            // The summary's edit time is a duration, not a date.
            if (fmtid_ == kSummary && id == 10) out = number("%lld s", static_cast<long long>(ticks / 10000000));
            else out = ticks == 0 ? "-" : filetime_text(ticks);
            break;
        }
        case 72: out = guid_text(r_.at(at, 16)), after = at + 16; break;
        case 65:
        case 70:
        case 71: {
            const uint32_t size = r_.u32(at);
            // Checks the payload even though its content is not shown, so a size past the
            // section's end is reported as damage.
            r_.need(at + 4, size);
            // The size includes the four bytes of the format; a smaller payload has no room for
            // one and is shown by size alone.
            if (base == 71 && size >= 4)
                out = number("%lld bytes", size) + number(", clipboard format %lld", static_cast<int32_t>(r_.u32(at + 4)));
            else
                out = number("%lld bytes", size);
            after = (at + 4 + size + 3) & ~uint64_t{3};
            break;
        }
        default:
            // Without a known size the next item cannot be found, so the vector is refused. A
            // single value needs no following offset and gets the placeholder.
            if (end != nullptr) damaged("a vector at offset %llu holds items of type 0x%llX, whose size is not known", at, base);
            out = "(not shown)";
        }
        if (end != nullptr) *end = after;
        return out;
    }
};

}  // namespace

// error is written only on failure. Sections read before the damage stay in the vector, so a
// caller that gets false may still find the first of two there.
bool parse_property_set(std::span<const uint8_t> bytes, std::vector<PropertySection> &sections, std::string &error) {
    sections.clear();
    try {
        const Reader r(bytes, "the property set");
        // Read low byte first, so the stream starts with the bytes FE FF.
        if (r.u16(0) != 0xFFFE) damaged("the byte order mark is 0x%04llX, not 0xFFFE", r.u16(0));
        const uint32_t version = r.u16(2);
        if (version > 1) damaged("the property set's version is %llu, neither 0 nor 1", version);
        const uint32_t count = r.u32(24);
        if (count == 0 || count > kMaxSections) damaged("the property set counts %llu sections, not 1 or 2", count);
        for (uint32_t i = 0; i < count; ++i) {
            // List entries are 20 bytes, a 16-byte id and a four-byte offset: the second has its
            // id at 48 and its offset at 64.
            const std::string fmtid = guid_text(r.at(28 + 20ull * i, 16));
            const uint32_t offset = r.u32(44 + 20ull * i);
            // Must come before subspan, which does not check its argument: an offset past the end
            // would be undefined behaviour.
            if (offset >= bytes.size()) damaged("section %llu starts at offset %llu, past the end of the stream", i, offset);
            // The Section holds only a view of fmtid, which lives until the end of this pass; the
            // parsed result has its own copy.
            sections.push_back(Section(bytes.subspan(offset), fmtid).parse());
        }
    } catch (const Damage &d) {
        error = d.why;
        return false;
    }
    return true;
}

}  // namespace zyt::cfb
