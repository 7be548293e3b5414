// Writing compound files from a list of streams and reading them back as a
// map, through the public calls only.
#ifndef ZYT_TESTS_COMPOUND_FIXTURES_H
#define ZYT_TESTS_COMPOUND_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zyt/compound.h"
#include "zyt/stream.h"

namespace cfbtest {

// path "a/b/name": storages a and a/b, stream name. A path ending in '/'
// makes only the storages.
using Tree = std::vector<std::pair<std::string, std::string>>;
using Contents = std::map<std::string, std::string>;  // path -> bytes; storages map to "<storage>"

inline std::string pattern(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// Writes tree into the open file stream file; every stream is written in
// pieces of at most `piece` bytes. Returns the commit's result, or -2 when
// a create failed.
inline int32_t write_tree(MemHandle file, const Tree &tree, int32_t piece = 1 << 20) {
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    if (root == 0) return -2;
    std::map<std::string, MemHandle> storages{{"", root}};
    int32_t status = 0;
    for (const auto &[path, data] : tree) {
        std::string parent;
        size_t at = 0, slash;
        while ((slash = path.find('/', at)) != std::string::npos) {
            const std::string name = path.substr(at, slash - at);
            const std::string here = parent.empty() ? name : parent + "/" + name;
            if (storages.count(here) == 0) {
                const MemHandle s = zytCreateStorage(file, storages[parent], name.c_str());
                if (s == 0) status = -2;
                storages[here] = s;
            }
            parent = here;
            at = slash + 1;
        }
        if (at == path.size()) continue;
        const MemHandle stream = zytCreateStream(storages[parent], path.substr(at).c_str());
        if (stream == 0) {
            status = -2;
            continue;
        }
        for (size_t done = 0; done < data.size();) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(piece, data.size() - done));
            if (zytWrite(stream, data.data() + done, n) != n) status = -2;
            done += static_cast<size_t>(n);
        }
        zytCloseStream(stream);
    }
    for (auto &[path, handle] : storages)
        if (!path.empty() && handle != 0) zytCloseStorage(handle);
    const int32_t commit = zytCloseStorage(root);
    return status != 0 ? status : commit;
}

inline int32_t write_file_tree(const std::string &name, const Tree &tree, int32_t piece = 1 << 20) {
    const MemHandle file = zytOpen(name.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    if (file == 0) return -3;
    const int32_t result = write_tree(file, tree, piece);
    return zytClose(file) != 0 ? -4 : result;
}

inline std::string read_all(MemHandle stream, int32_t piece) {
    std::string bytes;
    std::vector<char> chunk(static_cast<size_t>(piece));
    int32_t n;
    while ((n = zytRead(stream, chunk.data(), piece)) > 0) bytes.append(chunk.data(), static_cast<size_t>(n));
    return bytes;
}

// Every storage and stream under storage, read in pieces of `piece` bytes.
inline void read_storage(MemHandle storage, const std::string &prefix, Contents &out, int32_t piece, int depth = 0) {
    if (depth > 8) return;  // damaged files may nest storages in loops
    DirEntry e;
    for (uint32_t n = 0; zytStorageChild(storage, n, &e) >= 0; ++n) {
        const std::string name(reinterpret_cast<const char *>(e.abName));
        const std::string path = prefix + name;
        if (e.bType == ZYT_DOC_STREAM) {
            const MemHandle s = zytOpenStream(storage, name.c_str());
            out[path] = s != 0 ? read_all(s, piece) : "<unopened>";
            if (s != 0) zytCloseStream(s);
        } else {
            out[path + "/"] = "<storage>";
            const MemHandle sub = zytOpenStorage(storage, name.c_str());
            if (sub != 0) {
                read_storage(sub, path + "/", out, piece, depth + 1);
                zytCloseStorage(sub);
            }
        }
    }
}

// The file's contents, or an empty map when the root does not open.
inline Contents read_file_tree(const std::string &name, int32_t piece = 1 << 16) {
    Contents out;
    const MemHandle file = zytOpen(name.c_str(), nullptr, ZYT_READ);
    if (file == 0) return out;
    const MemHandle root = zytOpenStorage(file, "Root Entry");
    if (root != 0) {
        read_storage(root, "", out, piece);
        zytCloseStorage(root);
    }
    zytClose(file);
    return out;
}

inline Contents expected(const Tree &tree) {
    Contents out;
    for (const auto &[path, data] : tree) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            out[path.substr(0, slash + 1)] = "<storage>";
        if (!path.empty() && path.back() != '/') out[path] = data;
    }
    return out;
}

inline uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return v;
}
inline uint16_t le16(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) | (static_cast<uint8_t>(bytes.at(at + 1)) << 8));
}
inline void put32(std::string &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i));
}
inline void put16(std::string &bytes, size_t at, uint16_t v) {
    bytes.at(at) = static_cast<char>(v);
    bytes.at(at + 1) = static_cast<char>(v >> 8);
}
// Offset of sector n in a file.
constexpr size_t sector_at(uint32_t n) { return (size_t{n} + 1) * 512; }

}  // namespace cfbtest

#endif
