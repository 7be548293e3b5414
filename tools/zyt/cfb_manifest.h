// What unpack writes beside the tree so that pack can give each entry back
// its class id, state bits and times: one JSON document.
//
//   {"zyt-cfb-manifest": 1,
//    "entries": [{"path": "/", "type": "root", "clsid": "...", "state": 0,
//                 "created": 0, "modified": 132223104000000000}, ...]}
//
// path is the entry's path as ls prints it ("/" for the root); clsid the
// 8-4-4-4-12 form; created and modified FILETIME ticks (0: unset).
#ifndef ZYT_TOOLS_CFB_MANIFEST_H
#define ZYT_TOOLS_CFB_MANIFEST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyt::cfb {

// Longer than the 32 units a stored name can have, and free of escapes, so
// that no entry unpacks to it.
constexpr std::string_view kManifestName = ".zyt-cfb-manifest-of-this-directory.json";

struct EntryMeta {
    std::string path;
    std::string type;  // "root", "storage", "stream"
    uint8_t clsid[16] = {};
    uint32_t state = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
};

std::string manifest_text(const std::vector<EntryMeta> &entries);
// false with *error set when text is not such a document, or nests more
// than 8 deep, or holds more than 4,194,304 values (of any kind).
bool parse_manifest(std::string_view text, std::vector<EntryMeta> &entries, std::string &error);

}  // namespace zyt::cfb

#endif
