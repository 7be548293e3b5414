// zyt cfb: list, extract, pack and unpack compound files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands.h"
#include "zyt/compound.h"
#include "zyt/stream.h"
#include "zyt/strings.h"

namespace fs = std::filesystem;

namespace {

// Storages nest at most this deep here; deeper (or looping) trees are
// reported as damaged.
constexpr int kMaxDepth = 64;
constexpr int32_t kChunk = 65536;

int usage(std::FILE *to, int status) {
    std::fputs(
        "usage: zyt cfb ls FILE          list storages and streams with their sizes\n"
        "       zyt cfb cat FILE PATH    write a stream's bytes to standard output\n"
        "       zyt cfb pack DIR OUT     make a compound file of a directory tree\n"
        "       zyt cfb unpack FILE DIR  write a compound file's tree into DIR\n"
        "PATH names storages and the stream with '/' between them.\n",
        to);
    return status;
}

int fail(const char *format, const std::string &a, const std::string &b = {}) {
    std::fputs("zyt cfb: ", stderr);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
    return 1;
}

struct Child {
    std::string name;
    int type;
    uint32_t size;
    int32_t number;
};

// The children of a storage, by name; of several with one name (ignoring
// case) only the first counts, since opening by name finds that one.
std::vector<Child> children(MemHandle storage) {
    std::vector<Child> list;
    std::unordered_set<std::string> seen;
    DirEntry e;
    for (uint32_t n = 0;; ++n) {
        const int32_t number = zytStorageChild(storage, n, &e);
        if (number < 0) break;
        const char *text = reinterpret_cast<const char *>(e.abName);
        std::string name(text, strnlen(text, sizeof e.abName));
        std::string folded = name;
        strupr(folded.data());
        if (!seen.insert(folded).second) continue;
        list.push_back({name, e.bType, e.dwSize, number});
    }
    std::sort(list.begin(), list.end(), [](const Child &a, const Child &b) { return a.name < b.name; });
    return list;
}

bool safe_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens the file and its root storage; closes both when it goes.
class Document {
public:
    explicit Document(const char *path) : file_(zytOpen(path, nullptr, ZYT_READ)) {
        if (file_ != 0) root_ = zytOpenStorage(file_, "Root Entry");
    }
    ~Document() {
        if (root_ != 0) zytCloseStorage(root_);
        if (file_ != 0) zytClose(file_);
    }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    bool opened() const { return file_ != 0; }
    MemHandle root() const { return root_; }

private:
    MemHandle file_ = 0;
    MemHandle root_ = 0;
};

// 0 when the file and its root storage opened; otherwise the failure,
// reported.
int open_failure(const Document &doc, const char *file) {
    if (!doc.opened()) return fail("%s: cannot open the file", file);
    if (doc.root() == 0) return fail("%s: not a compound file, or damaged", file);
    return 0;
}

// What a walk does after visiting a child.
enum class Next { kGoOn, kSkipStorage, kStop };

// Walks a storage tree depth-first; visit(path, child, storage) is called
// for every child and says whether to go on, to go on without entering that
// storage, or to stop. Sub-storages are opened for the walk and closed after
// it.
class Walker {
public:
    template <class Visit>
    bool walk(MemHandle storage, const std::string &prefix, int depth, Visit &visit) {
        if (depth > kMaxDepth) {
            too_deep_ = true;
            return false;
        }
        for (const Child &c : children(storage)) {
            if (!seen_.insert(c.number).second) continue;  // a loop in the tree
            const std::string path = prefix + c.name;
            const Next next = visit(path, c, storage);
            if (next == Next::kStop) return false;
            if (c.type == ZYT_DOC_STREAM || next == Next::kSkipStorage) continue;
            const MemHandle sub = zytOpenStorage(storage, c.name.c_str());
            if (sub == 0) continue;
            const bool ok = walk(sub, path + "/", depth + 1, visit);
            zytCloseStorage(sub);
            if (!ok) return false;
        }
        return true;
    }
    bool too_deep() const { return too_deep_; }

private:
    std::unordered_set<int32_t> seen_;
    bool too_deep_ = false;
};

// Copies a stream to out; false when a write failed or the stream read short.
bool copy_stream(MemHandle storage, const std::string &name, uint32_t size, std::FILE *out) {
    const MemHandle stream = zytOpenStream(storage, name.c_str());
    if (stream == 0) return false;
    std::vector<char> chunk(kChunk);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const int32_t n = zytRead(stream, chunk.data(), kChunk);
        if (n <= 0) break;
        total += static_cast<uint32_t>(n);
        if (std::fwrite(chunk.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            ok = false;
            break;
        }
    }
    zytCloseStream(stream);
    return ok && total == std::min<uint32_t>(size, INT32_MAX);
}

int cmd_ls(const char *file) {
    Document doc(file);
    if (const int status = open_failure(doc, file)) return status;
    std::printf("storage %10s  /\n", "-");
    Walker walker;
    auto visit = [](const std::string &path, const Child &c, MemHandle) {
        if (c.type == ZYT_DOC_STREAM) std::printf("stream  %10u  /%s\n", c.size, path.c_str());
        else std::printf("storage %10s  /%s/\n", "-", path.c_str());
        return Next::kGoOn;
    };
    walker.walk(doc.root(), "", 0, visit);
    return walker.too_deep() ? fail("%s: storages nest too deeply", file) : 0;
}

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

int cmd_cat(const char *file, const char *path) {
    Document doc(file);
    if (const int status = open_failure(doc, file)) return status;
    const std::vector<std::string> parts = split(path);
    if (parts.empty()) return fail("%s: no stream named '%s'", file, path);
    std::vector<MemHandle> opened;
    MemHandle storage = doc.root();
    bool found = true;
    for (size_t i = 0; i + 1 < parts.size() && found; ++i) {
        storage = zytOpenStorage(storage, parts[i].c_str());
        found = storage != 0;
        if (found) opened.push_back(storage);
    }
    // Opening by name finds storages too: take only a stream.
    const Child *stream = nullptr;
    std::vector<Child> list;
    if (found) list = children(storage);
    for (const Child &c : list)
        if (stricmp(c.name.c_str(), parts.back().c_str()) == 0 && c.type == ZYT_DOC_STREAM) stream = &c;
    int status = 0;
    if (stream == nullptr) {
        status = fail("%s: no stream named '%s'", file, path);
    } else if (!copy_stream(storage, stream->name, stream->size, stdout) || std::fflush(stdout) != 0) {
        status = fail("%s: '%s' is damaged or could not be written out", file, path);
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) zytCloseStorage(*it);
    return status;
}

int cmd_unpack(const char *file, const char *dir) {
    Document doc(file);
    if (const int status = open_failure(doc, file)) return status;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("%s: cannot create the directory: %s", dir, ec.message());
    int status = 0;
    Walker walker;
    auto visit = [&](const std::string &path, const Child &c, MemHandle storage) {
        if (!safe_name(c.name)) {
            status = fail("%s: refusing to unpack the entry '%s'", file, path);
            return Next::kSkipStorage;  // nor what it holds
        }
        const std::string target = std::string(dir) + "/" + path;
        if (c.type != ZYT_DOC_STREAM) {
            fs::create_directory(target, ec);
            if (ec) status = fail("%s: cannot create the directory: %s", target, ec.message());
            return Next::kGoOn;
        }
        std::FILE *out = std::fopen(target.c_str(), "wb");
        if (out == nullptr) {
            status = fail("%s: %s", target, std::strerror(errno));
            return Next::kGoOn;
        }
        const bool ok = copy_stream(storage, c.name, c.size, out);
        if (std::fclose(out) != 0 || !ok) status = fail("%s: '%s' is damaged or could not be written", file, path);
        return Next::kGoOn;
    };
    walker.walk(doc.root(), "", 0, visit);
    if (walker.too_deep()) status = fail("%s: storages nest too deeply", file);
    return status;
}

// Sibling order of the directory tree: name length, then signed bytes.
bool tree_less(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<signed char>(a[i]) < static_cast<signed char>(b[i]);
    return false;
}

// Puts the middle of sorted[from, to) first, then each half the same way.
void balanced(const std::vector<fs::directory_entry> &sorted, size_t from, size_t to,
              std::vector<fs::directory_entry> &out) {
    if (from >= to) return;
    const size_t mid = from + (to - from) / 2;
    out.push_back(sorted[mid]);
    balanced(sorted, from, mid, out);
    balanced(sorted, mid + 1, to, out);
}

// Entries of a directory in the order they are added. The writer links
// entries into an unbalanced tree, so adding sorted names would make a list
// as deep as the directory is long, which readers that recurse over the
// tree cannot take; the middle-first order gives a balanced tree. The order
// depends only on the names, so the output does not depend on the order
// the file system lists them in.
std::vector<fs::directory_entry> sorted_entries(const fs::path &dir, std::error_code &ec) {
    std::vector<fs::directory_entry> list;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) list.push_back(*it);
    std::sort(list.begin(), list.end(), [](const fs::directory_entry &a, const fs::directory_entry &b) {
        return tree_less(a.path().filename().string(), b.path().filename().string());
    });
    std::vector<fs::directory_entry> order;
    order.reserve(list.size());
    balanced(list, 0, list.size(), order);
    return order;
}

bool pack_file(MemHandle storage, const fs::path &path, const std::string &name) {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return fail("%s: %s", path.string(), std::strerror(errno)) == 0;
    const MemHandle stream = zytCreateStream(storage, name.c_str());
    bool ok = stream != 0;
    if (!ok) fail("%s: cannot add the stream '%s'", path.string(), name);
    std::vector<char> chunk(kChunk);
    size_t n;
    while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
        ok = zytWrite(stream, chunk.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
    if (ok && std::ferror(in)) ok = false;
    if (stream != 0) zytCloseStream(stream);
    std::fclose(in);
    if (!ok && stream != 0) fail("%s: could not be packed", path.string());
    return ok;
}

bool pack_dir(MemHandle file, MemHandle storage, const fs::path &dir, int depth) {
    if (depth > kMaxDepth) return fail("%s: directories nest too deeply", dir.string()) == 0;
    std::error_code ec;
    const auto list = sorted_entries(dir, ec);
    if (ec) return fail("%s: %s", dir.string(), ec.message()) == 0;
    for (const auto &entry : list) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 31) return fail("%s: the name is longer than 31 characters", entry.path().string()) == 0;
        if (entry.is_directory(ec)) {
            const MemHandle sub = zytCreateStorage(file, storage, name.c_str());
            if (sub == 0) return fail("%s: cannot add the storage '%s'", entry.path().string(), name) == 0;
            const bool ok = pack_dir(file, sub, entry.path(), depth + 1);
            zytCloseStorage(sub);
            if (!ok) return false;
        } else if (entry.is_regular_file(ec)) {
            if (!pack_file(storage, entry.path(), name)) return false;
        } else {
            return fail("%s: neither a directory nor a regular file", entry.path().string()) == 0;
        }
    }
    return true;
}

int cmd_pack(const char *dir, const char *out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail("%s: not a directory", dir);
    const MemHandle file = zytOpen(out, nullptr, ZYT_CREATE | ZYT_WRITE);
    if (file == 0) return fail("%s: %s", out, std::strerror(errno));
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    bool ok = root != 0 && pack_dir(file, root, dir, 0);
    if (root != 0 && zytCloseStorage(root) != 0) ok = false;
    if (zytClose(file) != 0) ok = false;
    if (!ok) {
        std::remove(out);
        return fail("%s: could not be written", out);
    }
    return 0;
}

}  // namespace

int zyt_cfb(int argc, char **argv) {
    if (argc < 2) return usage(stderr, 2);
    const std::string_view verb = argv[1];
    if (verb == "--help" || verb == "-h") return usage(stdout, 0);
    if (verb == "ls" && argc == 3) return cmd_ls(argv[2]);
    if (verb == "cat" && argc == 4) return cmd_cat(argv[2], argv[3]);
    if (verb == "pack" && argc == 4) return cmd_pack(argv[2], argv[3]);
    if (verb == "unpack" && argc == 4) return cmd_unpack(argv[2], argv[3]);
    return usage(stderr, 2);
}
