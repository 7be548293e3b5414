// The manifest zyt cfb pack finds in the directory it packs: hostile text.
// Nothing crashes; a document nested deeper than the reader's bound is
// refused (without a stack that grows with it); a manifest it accepts,
// written again, reads back entry for entry and writes the same text.
// The input also stands for entries: written, they read back as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cfb_manifest.h"
#include "cli.h"

using zyt::cfb::EntryMeta;

namespace {

bool same(const std::vector<EntryMeta> &a, const std::vector<EntryMeta> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].type != b[i].type || std::memcmp(a[i].clsid, b[i].clsid, 16) != 0 ||
            a[i].state != b[i].state || a[i].created != b[i].created || a[i].modified != b[i].modified)
            return false;
    return true;
}

void round_trip(const std::vector<EntryMeta> &entries) {
    const std::string text = zyt::cfb::manifest_text(entries);
    std::vector<EntryMeta> back;
    std::string error;
    if (!zyt::cfb::parse_manifest(text, back, error) || !same(entries, back)) std::abort();
    if (zyt::cfb::manifest_text(back) != text) std::abort();
}

bool valid_utf8(std::string_view s) {
    for (size_t at = 0; at < s.size();) {
        char32_t c;
        const size_t n = zyt_cli::decode_utf8(s, at, c);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

uint64_t bytes_at(std::string_view s, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(at + i < s.size() ? s[at + i] : 0);
    return v;
}

// Entries out of the input: one per line, its path the line, the rest from
// the line's bytes. unpack writes valid UTF-8 paths; lines that are not are
// left out.
std::vector<EntryMeta> entries_of(std::string_view s) {
    static const char *const kTypes[] = {"root", "storage", "stream"};
    std::vector<EntryMeta> out;
    size_t start = 0;
    while (start <= s.size() && out.size() < 64) {
        size_t end = s.find('\n', start);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view line = s.substr(start, end - start);
        if (valid_utf8(line)) {
            EntryMeta e;
            e.path = line;
            e.type = kTypes[out.size() % 3];
            for (int i = 0; i < 16; ++i) e.clsid[i] = static_cast<uint8_t>(bytes_at(line, static_cast<size_t>(i), 1));
            e.state = static_cast<uint32_t>(bytes_at(line, 0, 4));
            e.created = bytes_at(line, 1, 8);
            e.modified = ~bytes_at(line, 2, 8);
            out.push_back(std::move(e));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<EntryMeta> entries;
    std::string error;
    if (zyt::cfb::parse_manifest(text, entries, error)) {
        round_trip(entries);
    } else if (error.empty()) {
        std::abort();  // a refusal says why
    }

    // The input under a nesting far past any bound the reader may keep.
    if (size > 0 && data[0] < 8) {
        const size_t depth = 100000;
        std::string deep = "{\"zyt-cfb-manifest\": 1, \"entries\": " + std::string(depth, '[');
        deep.append(text);
        deep.append(depth, ']');
        deep += '}';
        if (zyt::cfb::parse_manifest(deep, entries, error)) std::abort();
    }

    round_trip(entries_of(text));
    return 0;
}
