// Pieces the zyt cfb commands share: opening a compound file, listing and
// opening a storage's children, reporting.
#ifndef ZYT_TOOLS_CFB_TOOL_H
#define ZYT_TOOLS_CFB_TOOL_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../cli.h"
#include "zyt/compound.h"

namespace zyt::cfb {

constexpr int kMaxDepth = 64;  // storages nest at most this deep here

// Prints "zyt cfb: text" on standard error; 1.
int fail(const std::string &text);
// Reports damage found in file, the first few in full and then a count;
// 1, or 0 when there is none.
int report_damage(const std::string &file, const std::vector<std::string> &damage);
// "what: strerror(errno)".
std::string with_errno(const std::string &what);

// Device and inode of a file, to tell that two names are one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
    static FileId of(const struct stat &st) { return {st.st_dev, st.st_ino, true}; }
    bool same(const struct stat &st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

// Whether descriptor fd is the file id names (a command must never write
// the file it reads).
bool is_file(int fd, const FileId &id);

// A compound file opened for reading: a named file, or standard input
// ("-") and other unseekable files read into a memory block.
class Document {
public:
    Document() = default;
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    // false with the reason reported (naming the file).
    bool open(const char *path);
    MemHandle root() const { return root_; }
    const FileId &id() const { return id_; }
    const std::string &name() const { return name_; }

private:
    MemHandle file_ = 0;
    MemHandle root_ = 0;
    void *block_ = nullptr;  // the memory block behind file_, when read whole
    FileId id_;
    std::string name_;
};

// A storage's child as the listing shows it.
struct Node {
    ZytEntryInfo info{};
    std::u16string units;  // the name
    std::string shown;     // the name in printable form
    uint64_t size = 0;    // the bytes a stream of it reads (its chain may hold fewer than its entry says)
    uint64_t stored = 0;  // the size its entry says
    bool storage() const { return info.bType != ZYT_DOC_STREAM; }
};

// The entry behind a handle, filled as a child would be; false when the
// layer cannot say.
bool entry_node(MemHandle handle, Node &node);
// Every child of a storage, sorted by name. With visited, a child already
// seen elsewhere in the walk is left out and reported in *damage.
std::vector<Node> children(MemHandle storage, std::unordered_set<uint32_t> *visited = nullptr,
                           std::vector<std::string> *damage = nullptr);
// Opens the child as a sub-storage or a stream; 0 with *error set when the
// layer cannot reach that entry by its name.
MemHandle open_child(MemHandle storage, const Node &node, std::string &error);
// Paths resolved in one open file. Each storage's children are listed and
// sorted once per run and each storage is opened once, so that N paths
// cost N log N lookups, not a listing each.
class Paths {
public:
    explicit Paths(MemHandle root) : root_(root) {}
    ~Paths();
    Paths(const Paths &) = delete;
    Paths &operator=(const Paths &) = delete;
    // One entry on a path and the storage that holds it.
    struct Step {
        MemHandle storage = 0;
        Node node;
    };
    // The entries path names, from the root's child down; false with *error
    // set when a part is malformed, missing or a stream on the way. A part
    // matches its own spelling first, else ignoring case.
    bool resolve(std::string_view path, std::vector<Step> &steps, std::string &error);
    // The storage entry node of parent, opened once; 0 with *error set.
    MemHandle storage(MemHandle parent, const Node &node, std::string &error);

private:
    struct Listing {
        std::vector<Node> kids;
        std::vector<size_t> ordered;  // kids in the format's name order, then listing order
    };
    MemHandle root_;
    std::unordered_map<MemHandle, Listing> listings_;
    std::unordered_map<MemHandle, std::unordered_map<uint32_t, MemHandle>> opened_;
    std::vector<MemHandle> order_;  // closed in reverse
    const Listing &listing(MemHandle storage);
};

// Copies a stream to the descriptor; false with *error set when the stream
// reads short of what its entry says or a write failed.
bool copy_stream(MemHandle stream, const Node &node, int fd, std::string &error);
// Why a stream cannot be read whole, or empty.
std::string short_stream(const Node &node, uint64_t got);

// Reads the arguments of the verb argv[0] names against the options it
// takes; nothing to go on, else the exit status (its help printed, or a
// usage error: an unknown option, or not least to most operands, said as
// "VERB takes WHAT").
std::optional<int> read_args(zyt_cli::Args &a, int argc, char **argv, size_t least, size_t most, const char *what);

// Both get argv from the verb on.
int cmd_unpack(int argc, char **argv);
int cmd_pack(int argc, char **argv);

}  // namespace zyt::cfb

#endif
