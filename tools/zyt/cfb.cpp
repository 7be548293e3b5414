// zyt cfb: list, show, check, extract, pack and unpack compound files.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "../cli.h"
#include "cfb_check.h"
#include "cfb_names.h"
#include "cfb_props.h"
#include "cfb_tool.h"
#include "commands.h"
#include "platform/sys_io.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::cfb {

namespace {

// Signed 32 bits, because zytRead takes its count in that type.
constexpr int32_t kChunk = 65536;
// One terminator byte is added to the data, which makes 0x7FFFFFFF in all, the largest size the
// signed 32-bit dwDataSize in Document::open can hold.
constexpr uint64_t kMaxMemoryFile = 0x7FFFFFFEu;  // a memory stream's reach

struct Usage {
    std::string_view verb;
    std::string_view text;
};

constexpr Usage kUsages[] = {
    {"ls", "zyt cfb ls [-l|--long] [--json] FILE\n"
           "                                        list storages and streams (FILE '-': standard input)\n"},
    {"cat", "zyt cfb cat FILE PATH...         write streams' bytes to standard output, in order\n"},
    {"info", "zyt cfb info FILE                the header in words, and where the file looks damaged\n"},
    {"check", "zyt cfb check [-q|--quiet] [--strict] [--json] FILE...\n"
              "                                        grade every structural defect: error or warning;\n"
              "                                        exit 1 on an error (--strict: on a warning too)\n"},
    {"props", "zyt cfb props FILE [PATH...]     show property sets (default: the summary streams)\n"},
    {"unpack", "zyt cfb unpack [-f|--force] [--no-manifest] FILE DIR [PATH...]\n"
               "                                        write the tree (or the entries named) into DIR,\n"
               "                                        with each entry's class id, state bits and times in\n"
               "                                        DIR/.zyt-cfb-manifest-of-this-directory.json\n"},
    {"pack", "zyt cfb pack [-L|--dereference] DIR OUT\n"
             "                                        make a compound file of a directory tree (and its\n"
             "                                        manifest, when unpack left one); symbolic links are\n"
             "                                        skipped (exit 1) unless -L follows them\n"},
};

constexpr std::string_view kNotes =
    "PATH names storages and a stream with '/' between them, in the form ls\n"
    "prints: \\xHH for control characters, \\\\ for a backslash, \\uHHHH for\n"
    "other unprintable units, \\0 alone for the empty name; letter case does not\n"
    "matter. The --json of ls and check prints one JSON document. Exit status:\n"
    "0 done, 1 failure, 2 bad usage.\n";

// Declared ahead because usage, which comes before the definition, ends through it when it writes
// to standard output.
int flush_stdout(int status);

// The usage of one verb, or of all of them.
std::string usage_text(std::string_view verb = {}) {
    std::string text;
    for (const Usage &u : kUsages) {
        if (!verb.empty() && u.verb != verb) continue;
        text += text.empty() ? "usage: " : "       ";
        text += u.text;
    }
    return text += kNotes;
}

uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    // Builds the value from the highest byte down, which works for any alignment and host byte
    // order. Bytes 01 02 and six zeros give 0x0201.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Standard output must not be the file being read.
bool stdout_is(const Document &doc) {
    // Compares the files behind the descriptors and not their names, so links and other spellings
    // are caught. The document must have been opened first, as that sets its id.
    if (!is_file(STDOUT_FILENO, doc.id())) return false;
    fail(doc.name() + ": standard output is that same file; not written over");
    return true;
}

// Opens the compound file a command reads and writes to standard output.
bool open_for_output(Document &doc, const char *path) { return doc.open(path) && !stdout_is(doc); }

// Finishes standard output: 0, or 1 when a write did not reach it.
int flush_stdout(int status) { return zyt_cli::finish_output(status); }

// The whole of a file's bytes: mapped when it is a regular file, read
// otherwise.
class Bytes {
public:
    ~Bytes() {
        if (map_ != nullptr) munmap(map_, size_);
        if (block_ != 0) GlobalFree(block_);
    }
    bool load(const char *path) {
        name_ = std::string(path) == "-" ? "standard input" : shown_path(path);
        const int fd = std::string(path) == "-" ? dup(STDIN_FILENO) : ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(with_errno(name_)) == 0;
        struct stat st;
        bool ok = fstat(fd, &st) == 0;
        if (!ok) fail(with_errno(name_));
        else if (S_ISDIR(st.st_mode)) ok = fail(name_ + ": is a directory") == 0;
        else if (S_ISREG(st.st_mode) && st.st_size > 0) ok = map(fd, st);
        else ok = slurp(fd);
        close(fd);
        return ok;
    }
    std::span<const uint8_t> span() const {
        if (map_ != nullptr) return std::span<const uint8_t>(static_cast<const uint8_t *>(map_), size_);
        if (block_ != 0) return std::span<const uint8_t>(static_cast<const uint8_t *>(GlobalLock(block_)), size_);
        return {};
    }
    const std::string &name() const { return name_; }

private:
    void *map_ = nullptr;
    MemHandle block_ = 0;
    size_t size_ = 0;
    std::string name_;

    bool map(int fd, const struct stat &st) {
        if (static_cast<uint64_t>(st.st_size) > SIZE_MAX / 2) return fail(name_ + ": too large to map here") == 0;
        size_ = static_cast<size_t>(st.st_size);
        map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return fail(with_errno(name_)) == 0;
        }
        return true;
    }
    // A stream goes through the tools' one reader, which holds it once.
    bool slurp(int fd) {
        int error = 0;
        block_ = zyt_cli::read_block(fd, UINT64_MAX, error);
        if (block_ == 0) {
            if (error == EFBIG) return fail(name_ + ": larger than 4 GiB, too large to read into memory") == 0;
            errno = error;
            return fail(with_errno(name_)) == 0;
        }
        size_ = GlobalSize(block_) - 1;  // the block ends with the terminator byte
        return true;
    }
};

// ---- ls -----------------------------------------------------------------

std::string time_text(const uint8_t *filetime) {
    const uint64_t ticks = le64(filetime);
    // A time of zero means none was recorded. The "-" is also what print_entry turns into null for
    // JSON.
    return ticks == 0 ? "-" : filetime_text(ticks);
}

std::string clsid_text(const Node &n) {
    return !n.storage() ? "-" : guid_text(n.info.abClassId);
}

const char *type_word(const Node &n) {
    return n.info.bType == ZYT_DOC_ROOT ? "root" : n.storage() ? "storage" : "stream";
}

// With json, entries after the first are preceded by a comma: the whole
// listing is one array.
void print_entry(const Node &n, const std::string &path, bool is_long, bool json, bool first = false) {
    if (json) {
        std::printf("%s{\"path\":\"%s\",\"name\":\"%s\",\"type\":\"%s\",\"entry\":%u,\"size\":%llu,", first ? "[" : ",\n",
                    json_string(path).c_str(),
                    json_string(std::u16string_view(n.units)).c_str(), type_word(n), n.info.dwEntry,
                    static_cast<unsigned long long>(n.stored));
        const auto optional = [](const std::string &text) { return text == "-" ? std::string("null") : '"' + text + '"'; };
        if (!n.storage()) std::printf("\"readable\":%llu,", static_cast<unsigned long long>(n.size));
        std::printf("\"clsid\":%s,\"created\":%s,\"modified\":%s,\"state\":%u,\"colour\":\"%s\"}",
                    optional(clsid_text(n)).c_str(), optional(time_text(n.info.abCreated)).c_str(),
                    optional(time_text(n.info.abModified)).c_str(), n.info.dwState, n.info.bColour ? "black" : "red");
        return;
    }
    const std::string size = n.storage() ? "-" : std::to_string(n.stored);
    if (!is_long) {
        std::printf("%-7s %10s  %s\n", n.storage() ? "storage" : "stream", size.c_str(), path.c_str());
        return;
    }
    std::printf("%-7s %10s  %08X  %-20s %-20s %-36s  %s\n", n.storage() ? "storage" : "stream", size.c_str(),
                n.info.dwState, time_text(n.info.abCreated).c_str(), time_text(n.info.abModified).c_str(),
                clsid_text(n).c_str(), path.c_str());
}

// Depth-first over a storage tree: each entry once, storages entered after
// they are shown. visit(node, path, storage) returns false to leave a
// storage unentered.
class Walker {
public:
    template <class Visit>
    void walk(MemHandle storage, const std::string &prefix, int depth, Visit &visit) {
        // The limit bounds the recursion, and with it the stack and the number of open handles,
        // when a damaged file nests storages very deeply.
        if (depth > kMaxDepth) {
            damage.push_back("storages nest deeper than " + std::to_string(kMaxDepth) + " at " + prefix);
            return;
        }
        // visited is shared by the whole walk, so an entry reached again from another storage is
        // listed once and a loop in the directory comes to an end.
        for (const Node &n : children(storage, &visited, &damage)) {
            const std::string path = prefix + n.shown;
            if (!visit(n, path, storage) || !n.storage()) continue;
            std::string error;
            const MemHandle sub = open_child(storage, n, error);
            // A storage that cannot be opened costs only its own subtree; the reason is noted and
            // the walk goes on with its siblings.
            if (sub == 0) {
                damage.push_back(path + ": " + error);
                continue;
            }
            walk(sub, path + "/", depth + 1, visit);
            zytCloseStorage(sub);
        }
    }
    std::unordered_set<uint32_t> visited;
    std::vector<std::string> damage;
};

int cmd_ls(int argc, char **argv) {
    zyt_cli::Args a({{"--long", "-l"}, {"--json"}});
    if (auto done = read_args(a, argc, argv, 1, 1, "one FILE")) return *done;
    const bool is_long = a.has("--long"), json = a.has("--json");
    Document doc;
    if (!open_for_output(doc, a.operands()[0])) return 1;
    Node root;
    if (!entry_node(doc.root(), root)) root.info.bType = ZYT_DOC_ROOT;
    print_entry(root, "/", is_long, json, true);
    Walker walker;
    walker.visited.insert(root.info.dwEntry);
    auto visit = [&](const Node &n, const std::string &path, MemHandle) {
        print_entry(n, "/" + path + (n.storage() && !json ? "/" : ""), is_long, json);
        const std::string damage = short_stream(n, n.size);
        if (!n.storage() && !damage.empty()) walker.damage.push_back("/" + path + ": " + damage);
        return true;
    };
    walker.walk(doc.root(), "", 0, visit);
    if (json) std::printf("]\n");
    return flush_stdout(report_damage(doc.name(), walker.damage));
}

// ---- cat ----------------------------------------------------------------

// Reads a whole stream named by path; false with the reason reported.
bool read_stream(const Document &doc, Paths &paths, const char *path, std::vector<uint8_t> &out) {
    std::vector<Paths::Step> steps;
    std::string error;
    if (!paths.resolve(path, steps, error)) return fail(doc.name() + ": " + path + ": " + error) == 0;
    const Paths::Step &r = steps.back();
    if (r.node.storage()) return fail(doc.name() + ": " + path + ": a storage, not a stream") == 0;
    const MemHandle stream = open_child(r.storage, r.node, error);
    if (stream == 0) return fail(doc.name() + ": " + path + ": " + error) == 0;
    out.clear();
    std::vector<uint8_t> chunk(kChunk);
    for (;;) {
        const int32_t n = zytRead(stream, chunk.data(), kChunk);
        if (n <= 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        if (out.size() >= r.node.size) break;
    }
    zytCloseStream(stream);
    const std::string damage = short_stream(r.node, out.size());
    if (!damage.empty()) return fail(doc.name() + ": " + path + ": " + damage) == 0;
    return true;
}

int cmd_cat(int argc, char **argv) {
    zyt_cli::Args a({});
    if (auto done = read_args(a, argc, argv, 2, SIZE_MAX, "a FILE and at least one PATH")) return *done;
    Document doc;
    if (!open_for_output(doc, a.operands()[0])) return 1;
    int status = 0;
    if (std::fflush(stdout) != 0) return fail(with_errno("standard output"));
    Paths paths(doc.root());
    std::vector<Paths::Step> steps;
    for (size_t i = 1; i < a.operands().size(); ++i) {
        const char *path = a.operands()[i];
        std::string error;
        MemHandle stream = 0;
        if (!paths.resolve(path, steps, error)) {
            status = fail(doc.name() + ": " + path + ": " + error);
        } else if (steps.back().node.storage()) {
            status = fail(doc.name() + ": " + path + ": a storage, not a stream");
        } else if ((stream = open_child(steps.back().storage, steps.back().node, error)) == 0) {
            status = fail(doc.name() + ": " + path + ": " + error);
        } else {
            if (!copy_stream(stream, steps.back().node, STDOUT_FILENO, error))
                status = fail(doc.name() + ": " + path + ": " + error);
            zytCloseStream(stream);
        }
    }
    return status;
}

// ---- check, info --------------------------------------------------------

// One file's findings as a JSON object.
std::string check_json(const std::string &name, const CompoundSummary &s) {
    std::string out = "{\"file\":\"" + json_string(name) + "\",\"errors\":" + std::to_string(s.errors) +
                      ",\"warnings\":" + std::to_string(s.warnings) + ",\"findings\":[";
    for (size_t i = 0; i < s.findings.size(); ++i)
        out += std::string(i ? "," : "") + "{\"grade\":\"" + (s.findings[i].error ? "error" : "warning") +
               "\",\"text\":\"" + json_string(s.findings[i].text) + "\"}";
    return out + "]}";
}

int cmd_check(int argc, char **argv) {
    zyt_cli::Args a({{"--quiet", "-q"}, {"--strict"}, {"--json"}});
    if (auto done = read_args(a, argc, argv, 1, SIZE_MAX, "at least one FILE")) return *done;
    const bool quiet = a.has("--quiet"), strict = a.has("--strict"), json = a.has("--json");
    int status = 0;
    std::string documents;
    for (const char *path : a.operands()) {
        Bytes bytes;
        if (!bytes.load(path)) {
            status = 1;
            continue;
        }
        const CompoundSummary s = inspect_compound(bytes.span());
        if (s.errors > 0 || (strict && s.warnings > 0)) status = 1;
        if (json) {
            documents += (documents.empty() ? "" : ",\n") + check_json(bytes.name(), s);
        } else if (!quiet) {
            for (const Finding &f : s.findings)
                std::printf("%s: %s: %s\n", bytes.name().c_str(), f.error ? "error" : "warning", f.text.c_str());
            if (s.findings.empty()) std::printf("%s: no defects found\n", bytes.name().c_str());
            else
                std::printf("%s: %llu error%s, %llu warning%s\n", bytes.name().c_str(),
                            static_cast<unsigned long long>(s.errors), s.errors == 1 ? "" : "s",
                            static_cast<unsigned long long>(s.warnings), s.warnings == 1 ? "" : "s");
        }
    }
    if (json && !documents.empty())
        std::printf(a.operands().size() > 1 ? "[%s]\n" : "%s\n", documents.c_str());
    return flush_stdout(status);
}

std::string sector_word(uint32_t v) {
    // Two marker values are shown by name, since as plain numbers they would look like huge sector
    // numbers.
    switch (v) {
    case ZYT_FREESECT: return "FREESECT";
    case ZYT_ENDOFCHAIN: return "ENDOFCHAIN";
    default: return std::to_string(v);
    }
}

int cmd_info(int argc, char **argv) {
    zyt_cli::Args a({});
    if (auto done = read_args(a, argc, argv, 1, 1, "one FILE")) return *done;
    Bytes bytes;
    if (!bytes.load(a.operands()[0])) return 1;
    const CompoundSummary s = inspect_compound(bytes.span());
    if (!s.signature) {
        return fail(bytes.name() + ": not a compound file" +
                    (s.findings.empty() ? std::string() : ": " + s.first()));
    }
    const auto line = [](const char *label, const std::string &text) { std::printf("%-22s %s\n", label, text.c_str()); };
    line("version", std::to_string(s.major_version) + " (minor " + std::to_string(s.minor_version) + ")");
    line("sector size", std::to_string(s.sector_size) + " bytes");
    line("mini sector size", std::to_string(s.mini_sector_size) + " bytes, cutoff " + std::to_string(s.mini_cutoff));
    line("file size", std::to_string(s.file_size) + " bytes, " + std::to_string(s.sectors) + " sectors");
    line("FAT sectors", std::to_string(s.fat_sectors));
    line("DIFAT sectors", std::to_string(s.difat_sectors) + ", first " + sector_word(s.difat_first));
    line("directory sectors", std::to_string(s.dir_chain_sectors) + ", first " + sector_word(s.dir_first) +
                                  (s.sector_size == 4096 ? ", header says " + std::to_string(s.dir_sectors_field)
                                                         : std::string()));
    line("directory entries", std::to_string(s.entries_used) + " in use");
    line("MiniFAT sectors", std::to_string(s.minifat_sectors) + ", first " + sector_word(s.minifat_first));
    line("mini stream", std::to_string(s.mini_stream_size) + " bytes");
    line("damaged", s.errors > 0 ? "yes:" : "no");
    for (const Finding &f : s.findings)
        if (f.error) std::printf("  %s\n", f.text.c_str());
    if (s.warnings > 0) {
        line("departures", std::to_string(s.warnings) + " (readers agree on them):");
        for (const Finding &f : s.findings)
            if (!f.error) std::printf("  %s\n", f.text.c_str());
    }
    return flush_stdout(0);
}

// ---- props --------------------------------------------------------------

int cmd_props(int argc, char **argv) {
    zyt_cli::Args a({});
    if (auto done = read_args(a, argc, argv, 1, SIZE_MAX, "a FILE and any PATHs")) return *done;
    Document doc;
    if (!open_for_output(doc, a.operands()[0])) return 1;
    std::vector<std::string> paths(a.operands().begin() + 1, a.operands().end());
    const bool chosen = !paths.empty();
    if (!chosen) {
        // The summary streams that are there.
        for (const Node &n : children(doc.root()))
            if (!n.storage() && (n.shown == "\\x05SummaryInformation" || n.shown == "\\x05DocumentSummaryInformation"))
                paths.push_back(n.shown);
        std::sort(paths.begin(), paths.end(), [](const std::string &x, const std::string &y) { return x.size() < y.size(); });
        if (paths.empty()) return fail(doc.name() + ": holds no summary property sets");
    }
    int status = 0;
    Paths lookup(doc.root());
    for (const std::string &path : paths) {
        std::vector<uint8_t> data;
        if (!read_stream(doc, lookup, path.c_str(), data)) {
            status = 1;
            continue;
        }
        std::vector<PropertySection> sections;
        std::string error;
        if (!parse_property_set(data, sections, error)) {
            status = fail(doc.name() + ": " + path + ": not a sound property set: " + error);
            continue;
        }
        std::printf("%s:\n", path.c_str());
        for (const PropertySection &s : sections) {
            std::printf("  section %s%s%s\n", s.fmtid.c_str(), s.kind.empty() ? "" : " ", s.kind.c_str());
            for (const Property &p : s.properties)
                std::printf("  %10u  %-22s %-14s %s\n", p.id, p.name.empty() ? "-" : p.name.c_str(), p.type.c_str(),
                            p.value.c_str());
        }
    }
    return flush_stdout(status);
}

}  // namespace

// ---- shared pieces --------------------------------------------------------

std::optional<int> read_args(zyt_cli::Args &a, int argc, char **argv, size_t least, size_t most, const char *what) {
    a.verb(argv[0]);
    if (auto done = a.parse(argc, argv, usage_text(argv[0]))) return done;
    return a.operands_between(least, most, what);
}

int fail(const std::string &text) { return zyt_cli::fail("%s", text.c_str()); }

int report_damage(const std::string &file, const std::vector<std::string> &damage) {
    constexpr size_t kShown = 20;
    // Storages that share a subtree meet the same damage each.
    std::unordered_set<std::string> said;
    size_t shown = 0, more = 0;
    for (const std::string &d : damage) {
        if (!said.insert(d).second) continue;
        if (shown < kShown) {
            fail(file + ": " + d);
            ++shown;
        } else {
            ++more;
        }
    }
    if (more > 0) fail(file + ": ... and " + std::to_string(more) + " more like these");
    return damage.empty() ? 0 : 1;
}

// Reads errno at the time of the call, so nothing that might change it may come between the
// failure and this.
std::string with_errno(const std::string &what) { return what + ": " + std::strerror(errno); }

bool is_file(int fd, const FileId &id) {
    struct stat st;
    // An id that was never set matches nothing, so a document that has not been opened cannot be
    // taken for standard output.
    return id.known && fstat(fd, &st) == 0 && id.same(st);
}

Document::~Document() {
    // Inside out: the storage depends on the file, and the file may be reading from the memory
    // block. Members that open did not get to are still 0 or null and are skipped, so a failed
    // open needs no cleanup of its own.
    if (root_ != 0) zytCloseStorage(root_);
    if (file_ != 0) zytClose(file_);
    if (block_ != nullptr) zytPtrGlobalFree(block_);
}

bool Document::open(const char *path) {
    const bool standard_input = std::string_view(path) == "-";
    name_ = standard_input ? "standard input" : shown_path(path);
    const int fd = standard_input ? dup(STDIN_FILENO) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(with_errno(name_)) == 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(with_errno(name_));
        close(fd);
        return false;
    }
    id_ = FileId::of(st);
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(name_ + ": is a directory") == 0;
    }
    if (S_ISREG(st.st_mode)) {
        // Open this very file, not whatever the name leads to by now.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        file_ = zytOpen(self.c_str(), nullptr, ZYT_READ);
        if (file_ == 0) file_ = zytOpen(path, nullptr, ZYT_READ);
        close(fd);
        if (file_ == 0) return fail(with_errno(name_)) == 0;
    } else {
        // A pipe cannot seek: the whole file goes into a memory block, with
        // the one terminator byte a memory stream drops.
        int error = 0;
        const MemHandle block = zyt_cli::read_block(fd, kMaxMemoryFile, error);
        close(fd);
        if (block == 0) {
            if (error == EFBIG) return fail(name_ + ": larger than 2 GiB, too large to read into memory") == 0;
            if (error == ENOMEM) return fail(name_ + ": out of memory") == 0;
            errno = error;
            return fail(with_errno(name_)) == 0;
        }
        block_ = GlobalLock(block);
        ZytOpenDesc desc{};
        desc.lpData = &block_;
        desc.dwDataSize = static_cast<int32_t>(GlobalSize(block));
        file_ = zytOpen(nullptr, &desc, ZYT_READ);
        if (file_ == 0) return fail(name_ + ": cannot open the memory block") == 0;
    }
    root_ = zytOpenStorage(file_, "Root Entry");
    if (root_ != 0) return true;
    // Say why, as the structural check sees it.
    std::string reason;
    if (block_ != nullptr) {
        const CompoundSummary s = inspect_compound(std::span<const uint8_t>(
            static_cast<const uint8_t *>(block_), GlobalSize(zytPtrGlobalHandle(block_)) - 1));
        if (!s.findings.empty()) reason = ": " + s.first();
    } else {
        Bytes bytes;
        if (bytes.load(path)) {
            const CompoundSummary s = inspect_compound(bytes.span());
            if (!s.findings.empty()) reason = ": " + s.first();
        }
    }
    return fail(name_ + ": not a compound file, or damaged" + reason) == 0;
}

bool entry_node(MemHandle handle, Node &node) {
    node = Node{};
    if (zytEntryInfo(handle, &node.info) != 0) return false;
    // The count comes from the file, so it is capped at 32 units, the most a directory entry's
    // name field holds.
    const size_t units = std::min<size_t>(node.info.nNameUnits, 32);
    node.units.assign(reinterpret_cast<const char16_t *>(node.info.awName), units);
    node.shown = escape_name(node.units);
    node.size = le64(node.info.abSize);
    return true;
}

// Collects a storage's entries in a fixed order. With visited, entries seen before are left out
// and noted in damage; without it, as in Resolved, they are all listed.
std::vector<Node> children(MemHandle storage, std::unordered_set<uint32_t> *visited, std::vector<std::string> *damage) {
    std::vector<Node> list;
    for (uint32_t i = 0;; ++i) {
        Node n;
        const int32_t number = zytStorageChildInfo(storage, i, &n.info);
        // A negative number marks the end of the list; the loop has no other limit.
        if (number < 0) break;
        if (visited != nullptr && !visited->insert(static_cast<uint32_t>(number)).second) {
            if (damage != nullptr)
                damage->push_back("the directory is damaged: entry " + std::to_string(number) +
                                  " is reached twice; listed once");
            // A subtree shared with another storage: the rest of this
            // storage's list is that subtree again.
            if (i == 0) break;
            continue;
        }
        const size_t units = std::min<size_t>(n.info.nNameUnits, 32);
        for (size_t u = 0; u < units; ++u) n.units += static_cast<char16_t>(n.info.awName[u]);
        n.shown = escape_name(n.units);
        n.size = n.info.bType == ZYT_DOC_STREAM ? le64(n.info.abSize) : 0;
        // The entry itself says how large the stream was meant to be.
        DirEntry raw;
        // The raw entry is trusted for the size only if it is the same entry, by number, as the
        // one just described. Storages keep 0, and a stream whose raw entry cannot be had falls
        // back to the readable size.
        n.stored = n.info.bType == ZYT_DOC_STREAM && zytStorageChild(storage, i, &raw) == number ? raw.dwSize : n.size;
        // Keeps stored at or above size, so short_stream reports damage only when less can be read
        // than claimed.
        if (n.stored < n.size) n.stored = n.size;
        list.push_back(std::move(n));
    }
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string key;
        to_utf8(list[i].units, key);
        keys.emplace_back(std::move(key), i);
    }
    // Sorts by the names' UTF-8 bytes, which follow code point order, so the listing does not
    // depend on how the directory is arranged. Equal names are ordered by entry number, which
    // keeps the result the same on each run.
    std::sort(keys.begin(), keys.end(), [&](const auto &x, const auto &y) {
        return x.first != y.first ? x.first < y.first : list[x.second].info.dwEntry < list[y.second].info.dwEntry;
    });
    std::vector<Node> sorted;
    sorted.reserve(list.size());
    // keys holds positions in list, so the nodes are moved out only after sorting is done.
    for (const auto &k : keys) sorted.push_back(std::move(list[k.second]));
    return sorted;
}

MemHandle open_child(MemHandle storage, const Node &node, std::string &error) {
    std::string utf8;
    MemHandle h = 0;
    const bool stream = !node.storage();
    if (to_utf8(node.units, utf8)) h = stream ? zytOpenStreamU8(storage, utf8.c_str()) : zytOpenStorageU8(storage, utf8.c_str());
    // Names the UTF-8 calls refuse (reserved characters, 32 units) can still
    // be reached through the 8-bit calls when every unit fits a byte.
    if (h == 0 && std::all_of(node.units.begin(), node.units.end(), [](char16_t u) { return u != 0 && u <= 0xFF; })) {
        // Narrows each unit to a byte, so U+00E9 becomes E9. The test above has excluded larger
        // units, which would lose bits, and zero, which would end the name early.
        std::string bytes(node.units.begin(), node.units.end());
        h = stream ? zytOpenStream(storage, bytes.c_str()) : zytOpenStorage(storage, bytes.c_str());
    }
    if (h == 0) {
        error = "cannot be opened (damaged, or a name this layer cannot look up)";
        return 0;
    }
    // Opening by name finds the first entry of that name ignoring case,
    // which may be another one.
    ZytEntryInfo got{};
    // The handle is compared by entry number and closed again when it is a different entry, so the
    // caller never gets another stream's data under this name.
    if (zytEntryInfo(h, &got) == 0 && got.dwEntry != node.info.dwEntry) {
        if (stream) zytCloseStream(h);
        else zytCloseStorage(h);
        error = "its name leads to entry " + std::to_string(got.dwEntry) + ", another one of that name ignoring case";
        return 0;
    }
    return h;
}

Paths::~Paths() {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) zytCloseStorage(*it);
}

const Paths::Listing &Paths::listing(MemHandle storage) {
    auto [it, fresh] = listings_.try_emplace(storage);
    if (fresh) {
        Listing &l = it->second;
        l.kids = children(storage);
        l.ordered.resize(l.kids.size());
        for (size_t i = 0; i < l.ordered.size(); ++i) l.ordered[i] = i;
        std::stable_sort(l.ordered.begin(), l.ordered.end(),
                         [&](size_t x, size_t y) { return compare_names(l.kids[x].units, l.kids[y].units) < 0; });
    }
    return it->second;
}

MemHandle Paths::storage(MemHandle parent, const Node &node, std::string &error) {
    auto &mine = opened_[parent];
    if (const auto it = mine.find(node.info.dwEntry); it != mine.end()) return it->second;
    const MemHandle sub = open_child(parent, node, error);
    if (sub == 0) return 0;
    order_.push_back(sub);
    mine.emplace(node.info.dwEntry, sub);
    return sub;
}

bool Paths::resolve(std::string_view path, std::vector<Step> &steps, std::string &error) {
    steps.clear();
    std::vector<std::string_view> parts;
    for (size_t at = 0; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.empty()) {
        error = "names the root, not a stream";
        return false;
    }
    MemHandle at = root_;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::u16string units;
        if (!unescape_name(parts[i], units, &error)) return false;
        const Listing &l = listing(at);
        const auto range = std::equal_range(l.ordered.begin(), l.ordered.end(), units, [&](const auto &x, const auto &y) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, size_t>) return compare_names(l.kids[x].units, y) < 0;
            else return compare_names(x, l.kids[y].units) < 0;
        });
        if (range.first == range.second) {
            error = "no such entry";
            return false;
        }
        const Node *found = &l.kids[*range.first];
        for (auto k = range.first; k != range.second; ++k)
            if (l.kids[*k].units == units) {
                found = &l.kids[*k];
                break;
            }
        steps.push_back({at, *found});
        if (i + 1 == parts.size()) break;
        if (!found->storage()) {
            error = "'" + found->shown + "' is a stream, not a storage";
            return false;
        }
        at = storage(at, *found, error);
        if (at == 0) return false;
    }
    return true;
}

std::string short_stream(const Node &node, uint64_t got) {
    // With 5000 bytes claimed and 4096 read the text says so; an empty string means the stream is
    // whole.
    if (got >= node.stored) return {};
    return "damaged: its entry says " + std::to_string(node.stored) + " bytes, " + std::to_string(got) +
           " could be read";
}

bool copy_stream(MemHandle stream, const Node &node, int fd, std::string &error) {
    const uint64_t size = node.size;
    std::vector<char> chunk(kChunk);
    uint64_t total = 0;
    while (total < size) {
        // The last read is cut to what remains: a stream of 70000 bytes is read as 65536 and then
        // 4464. Nothing past the readable size is asked for.
        const int32_t n = zytRead(stream, chunk.data(), static_cast<int32_t>(std::min<uint64_t>(kChunk, size - total)));
        if (n <= 0) break;
        total += static_cast<uint32_t>(n);
        // A write to a pipe or terminal may take only part of the data, so the rest is offered
        // again from where it stopped.
        for (int32_t done = 0; done < n;) {
            const ssize_t w = zyt::sys::write(fd, chunk.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = with_errno("cannot be written out");
                return false;
            }
            done += static_cast<int32_t>(w);
        }
    }
    // A stream that ended early has been written as far as it goes; the shortfall makes the result
    // false and error carries the reason.
    error = short_stream(node, total);
    return error.empty();
}

}  // namespace zyt::cfb

int zyt_cfb(int argc, char **argv) {
    using namespace zyt::cfb;
    zyt_cli::set_program("zyt cfb");
    static constexpr zyt_cli::Verb kCommands[] = {
        {"ls", cmd_ls},       {"cat", cmd_cat},       {"info", cmd_info}, {"check", cmd_check},
        {"props", cmd_props}, {"unpack", cmd_unpack}, {"pack", cmd_pack}};
    return zyt_cli::dispatch(argc, argv, usage_text(), kCommands);
}
