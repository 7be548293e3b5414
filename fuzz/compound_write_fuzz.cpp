// Compound files written from a tree the input describes (storages,
// streams, their names and sizes, the pieces they are written in and the
// seeks back between them), committed, passed by the structural check that
// `zyt cfb check` makes, read back and compared with a model of what was
// written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cfb_check.h"
#include "fuzz_scratch.h"
#include "zyt/compound.h"
#include "zyt/stream.h"

namespace {

// The path is built once per process and reused, so each run has to clear away the previous run's
// file itself.
const std::string &file_path() {
    static const std::string path = scratch_file("out.cfb");
    return path;
}

// Reading past the end yields zeros instead of failing, so an item begun on the last bytes still
// completes. Its name then comes out as "_": length 1, the wide branch, 0x21 is '!', and that is
// replaced.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint32_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() { return byte() | byte() << 8; }
};

// Nodes refer to their children by index into one vector, because push_back may move the nodes and
// would leave pointers dangling.
struct Node {
    bool storage;
    std::string content;                   // streams
    std::map<std::string, size_t> children;  // storages: upper-cased name -> node
    std::string name;
};

// Folds ASCII letters only, which covers every name make_name can produce. "aB" and "Ab" get the
// same key and so count as a clash.
std::string upper(const std::string &name) {
    std::string u = name;
    for (char &c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// Names of 1 to 31 printable characters other than the ones the format
// forbids; short alphabets make clashes (which must be refused) likely.
std::string make_name(Input &in) {
    static constexpr char kLetters[] = "aAbB_0.Zz ~";
    const size_t length = 1 + in.byte() % 31;
    std::string name;
    const bool wide = in.byte() % 4 == 0;
    // The wide branch gives 0x21 to 0x7E; the other picks among the 11 letters and never reaches
    // the terminator.
    for (size_t i = 0; i < length; ++i) name += wide ? static_cast<char>(0x21 + in.byte() % 0x5E) : kLetters[in.byte() % 11];
    for (char &c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '!') c = '_';
    return name;
}

// Writes the stream and keeps node.content equal to what it should hold. At the top of each round
// the stream position, written and the model's length are all the same.
void write_stream(MemHandle stream, Node &node, Input &in) {
    // Either up to 19,999 bytes or a multiple of 3 up to 765.
    const uint32_t total = in.byte() % 8 == 0 ? in.word() % 20000 : in.byte() * 3;
    uint32_t written = 0;
    while (written < total) {
        const uint32_t piece = std::min<uint32_t>(total - written, 1 + in.word() % 5000);
        std::string bytes(piece, '\0');
        // Each byte depends on its position, so misplaced data shows up in the comparison. With an
        // input of 10 bytes, position 0 holds 10 and position 40 holds 290 mod 256 = 34.
        for (uint32_t i = 0; i < piece; ++i) bytes[i] = static_cast<char>((written + i) * 7 + in.size);
        if (zytWrite(stream, bytes.data(), static_cast<int32_t>(piece)) != static_cast<int32_t>(piece)) std::abort();
        // The content ends exactly at written here, so the replaced length is 0 and this appends.
        node.content.replace(written, std::min<size_t>(piece, node.content.size() - std::min<size_t>(written, node.content.size())), bytes);
        written += piece;
        // Now and then back to an earlier place, overwrite, and on.
        if (in.byte() % 5 == 0 && written > 0) {
            const uint32_t back = in.word() % written;
            if (zytSeek(stream, static_cast<int32_t>(back), ZYT_SEEK_SET) != static_cast<int32_t>(back)) std::abort();
            // Clipped to the bytes already written, so a patch never lengthens the stream: with
            // 100 written, back at 90 and 21 asked for, 10 are overwritten.
            const uint32_t over = std::min<uint32_t>(written - back, 1 + in.byte());
            const std::string patch(over, static_cast<char>(0xA5));
            if (zytWrite(stream, patch.data(), static_cast<int32_t>(over)) != static_cast<int32_t>(over)) std::abort();
            node.content.replace(back, over, patch);
            // Without this the next piece would land right after the patch instead of at the end.
            if (zytSeek(stream, static_cast<int32_t>(written), ZYT_SEEK_SET) != static_cast<int32_t>(written)) std::abort();
        }
    }
}

// Equal counts plus a successful open of every modelled name mean that nothing is missing and
// nothing extra is listed. Sub-storages are compared recursively.
void compare(MemHandle storage, const std::vector<Node> &nodes, const Node &node) {
    size_t listed = 0;
    DirEntry e;
    for (uint32_t n = 0; zytStorageChild(storage, n, &e) >= 0; ++n) ++listed;
    if (listed != node.children.size()) std::abort();
    for (const auto &[key, index] : node.children) {
        const Node &child = nodes[index];
        if (child.storage) {
            const MemHandle sub = zytOpenStorage(storage, child.name.c_str());
            if (sub == 0) std::abort();
            compare(sub, nodes, child);
            zytCloseStorage(sub);
            continue;
        }
        const MemHandle s = zytOpenStream(storage, child.name.c_str());
        if (s == 0) std::abort();
        std::string back;
        char chunk[4096];
        int32_t n;
        while ((n = zytRead(s, chunk, sizeof chunk)) > 0) back.append(chunk, static_cast<size_t>(n));
        zytCloseStream(s);
        if (back != child.content) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    Input in{data, size};
    const std::string &path = file_path();
    // The path still holds the previous input's file.
    unlink(path.c_str());
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    if (file == 0) std::abort();
    std::vector<Node> nodes{{true, {}, {}, "Root Entry"}};
    std::vector<MemHandle> storages{zytCreateStorage(file, 0, "Root Entry")};
    if (storages[0] == 0) std::abort();
    // Runs parallel to storages: storages[i] is the open handle of nodes[storage_nodes[i]]. Both
    // start with the root, so a parent can always be picked.
    std::vector<size_t> storage_nodes{0};
    for (int items = 0; items < 200 && !in.empty(); ++items) {
        const size_t parent = in.byte() % storages.size();
        const bool storage = in.byte() % 3 == 0;
        const std::string name = make_name(in);
        Node &owner = nodes[storage_nodes[parent]];
        const bool clash = owner.children.count(upper(name)) != 0;
        const MemHandle made =
            storage ? zytCreateStorage(file, storages[parent], name.c_str()) : zytCreateStream(storages[parent], name.c_str());
        if (clash != (made == 0)) std::abort();  // refused exactly when the name is taken
        if (made == 0) continue;
        // The size before the push is the index the new node is about to get.
        nodes[storage_nodes[parent]].children[upper(name)] = nodes.size();
        nodes.push_back({storage, {}, {}, name});
        if (storage) {
            storages.push_back(made);
            storage_nodes.push_back(nodes.size() - 1);
        } else {
            write_stream(made, nodes.back(), in);
            zytCloseStream(made);
        }
    }
    // Sub-storages first, the root last: that commits.
    for (size_t i = storages.size(); i-- > 1;) zytCloseStorage(storages[i]);
    if (zytCloseStorage(storages[0]) != 0) std::abort();
    if (zytClose(file) != 0) std::abort();
    {
        // Read with stdio, so the check sees the bytes on disk and not the library's view of them.
        std::FILE *fp = std::fopen(path.c_str(), "rb");
        if (fp == nullptr) std::abort();
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, fp)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(fp);
        const std::vector<std::string> defects = check_compound(bytes);
        // Every defect is printed before the abort, so a crash log shows them all.
        for (const std::string &d : defects) std::fprintf(stderr, "check: %s\n", d.c_str());
        if (!defects.empty()) std::abort();
    }

    const MemHandle back = zytOpen(path.c_str(), nullptr, ZYT_READ);
    // A failed open also leaves root at 0, so one test covers both.
    const MemHandle root = back != 0 ? zytOpenStorage(back, "Root Entry") : 0;
    if (root == 0) std::abort();
    compare(root, nodes, nodes[0]);
    zytCloseStorage(root);
    zytClose(back);
    return 0;
}
