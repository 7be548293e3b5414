// The lookups' reader: one parse of a profile's lines, one walk of its
// sections, kept between calls while the file's bytes stay the same.
//
// A parsed profile holds the file's bytes (they are what the next call
// compares the file with) and the offset of each line, with whether it
// begins with '['; lines are cleaned from the bytes as a walk meets them.
// A kept profile indexes the walk of each section name asked once, with
// the first valued entry of each key in a hash table.
#include "profile_cache.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sys_io.h"
#include "profile_lines.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace zyt_profile {
namespace {

// Bounds of what is kept: profiles, their parsed size together, the size
// of one file (larger ones are parsed at every call and not kept), and the
// sections indexed per profile.
constexpr size_t kMaxProfiles = 16;
constexpr size_t kMaxKeptBytes = size_t{48} << 20;
constexpr off_t kMaxKeptFile = off_t{16} << 20;
constexpr size_t kMaxSections = 64;
// Index room of a profile beyond its own size.
constexpr size_t kIndexSlack = size_t{64} << 10;

// A line's offset, and whether it begins with '['.
constexpr uint32_t kBracket = uint32_t{1} << 31;
static_assert(static_cast<uint64_t>(kProfileMax) <= kBracket, "offsets must leave room for the bracket bit");

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names and keys compare ignoring the case of ASCII letters only.
uint32_t folded_hash(const char *text) {
    uint32_t hash = 2166136261u;
    for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(folded(*text))) * 16777619u;
    return hash;
}

bool same_folded(const char *a, const char *b) {
    for (; *a != '\0' && folded(*a) == folded(*b); ++a, ++b) {
    }
    return *a == *b;
}

// One section name's walk, indexed: its entries in file order and a table
// of (key hash, entry position + 1) holding the first valued entry of each
// key.
struct Section {
    bool found = false;
    std::vector<uint32_t> entries;
    std::vector<uint64_t> table;
};

class Parsed {
public:
    explicit Parsed(std::string data) : raw_(std::move(data)) {
        LineSplitter lines(raw_);
        PhysicalLine line;
        while (lines.next(line)) {
            const auto start = static_cast<uint32_t>(line.text.data() - raw_.data());
            lines_.push_back(!line.text.empty() && line.text[0] == '[' ? start | kBracket : start);
        }
        lines_.shrink_to_fit();
    }

    const std::string &raw() const { return raw_; }

    size_t bytes() const {
        return sizeof(*this) + raw_.capacity() + lines_.capacity() * sizeof(uint32_t) +
               index_bytes_.load(std::memory_order_relaxed);
    }

    // The reader's walk over the sections named wanted (cleaned): on_entry
    // (line, key, value) for each entry, in file order, until it returns
    // false. Whether a section of the name was met.
    template <typename OnEntry>
    bool walk(const std::string &wanted, std::string &scratch, OnEntry on_entry) const {
        if (wanted.empty()) return false;
        bool found = false;
        const size_t count = lines_.size();
        for (size_t i = 0; i < count;) {
            scratch.assign(line(i++));
            stripChars(scratch.data(), 0);
            if (scratch[0] == '\0' || !same_folded(scratch.c_str(), wanted.c_str())) continue;
            found = true;
            for (; i < count && (lines_[i] & kBracket) == 0; ++i) {
                char *key;
                char *value;
                if (entry_key(line(i), scratch, key, value) && !on_entry(static_cast<uint32_t>(i), key, value))
                    return true;
            }
            // The bracket line that ends the body is not tested as a start.
            if (i < count) ++i;
        }
        return found;
    }

    // The entry of a line, cleaned into scratch; key null for none.
    void entry(uint32_t index, std::string &scratch, char *&key, char *&value) const {
        if (!entry_key(line(index), scratch, key, value)) key = value = nullptr;
    }

    // The walk of the sections named wanted, indexed once per name.
    std::shared_ptr<const Section> section(const std::string &wanted) {
        std::string name(wanted);
        for (char &c : name) c = folded(c);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (auto found = sections_.find(name); found != sections_.end()) return found->second;
        }
        auto made = std::make_shared<Section>();
        index(wanted, *made);
        std::lock_guard<std::mutex> hold(mutex_);
        const size_t bytes = name.size() + sizeof(Section) + made->entries.capacity() * sizeof(uint32_t) +
                             made->table.capacity() * sizeof(uint64_t);
        size_t held = index_bytes_.load(std::memory_order_relaxed);
        if (sections_.size() >= kMaxSections || held + bytes > raw_.size() + kIndexSlack) {
            sections_.clear();
            held = 0;
        }
        const auto placed = sections_.emplace(std::move(name), made);
        // Another thread may have walked the same name meanwhile.
        if (placed.second) index_bytes_.store(held + bytes, std::memory_order_relaxed);
        return placed.first->second;
    }

    // The line of the first valued entry of key in an indexed walk; -1 for
    // none.
    int64_t first_with_value(const Section &section, const char *key, std::string &scratch) const {
        if (section.table.empty()) return -1;
        const uint32_t hash = folded_hash(key);
        const size_t mask = section.table.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const uint64_t cell = section.table[slot];
            if (cell == 0) return -1;
            if (static_cast<uint32_t>(cell >> 32) != hash) continue;
            const uint32_t index = section.entries[static_cast<uint32_t>(cell) - 1];
            char *found_key;
            char *value;
            entry(index, scratch, found_key, value);
            if (found_key != nullptr && same_folded(found_key, key)) return index;
        }
    }

private:
    // The line at index as the reader sees it.
    std::string_view line(size_t index) const {
        const size_t start = lines_[index] & ~kBracket;
        std::string_view text(raw_.data() + start, std::min(raw_.size() - start, kVisibleMax));
        const size_t end = line_end_in(text, 0);
        return visible_text(end == std::string_view::npos ? text : text.substr(0, end));
    }

    void index(const std::string &wanted, Section &made) const {
        std::string scratch;
        std::string other;
        std::vector<std::pair<uint32_t, uint32_t>> valued;  // (hash, position)
        made.found = walk(wanted, scratch, [&](uint32_t index, char *key, char *value) {
            if (value != nullptr) valued.emplace_back(folded_hash(key), static_cast<uint32_t>(made.entries.size()));
            made.entries.push_back(index);
            return true;
        });
        made.entries.shrink_to_fit();
        if (valued.empty()) return;
        // At most three quarters full.
        size_t size = 4;
        while (size * 3 < valued.size() * 4) size *= 2;
        made.table.assign(size, 0);
        const size_t mask = size - 1;
        for (const auto &[hash, at] : valued) {
            size_t slot = hash & mask;
            bool first = true;
            for (; made.table[slot] != 0; slot = (slot + 1) & mask) {
                if (static_cast<uint32_t>(made.table[slot] >> 32) != hash) continue;
                char *key;
                char *value;
                char *earlier;
                char *earlier_value;
                entry(made.entries[at], scratch, key, value);
                entry(made.entries[static_cast<uint32_t>(made.table[slot]) - 1], other, earlier, earlier_value);
                if (same_folded(key, earlier)) {
                    first = false;
                    break;
                }
            }
            if (first) made.table[slot] = (uint64_t{hash} << 32) | (at + 1);
        }
    }

    std::string raw_;
    std::vector<uint32_t> lines_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Section>> sections_;
    std::atomic<size_t> index_bytes_{0};
};

struct Slot {
    std::string path;
    std::shared_ptr<Parsed> parsed;
    unsigned long used;
};

struct Cache {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<Slot> abandoned;  // in a child process: what the parent's threads may have been using
    unsigned long clock = 0;
    unsigned long generation = 0;
};

// Never destroyed, so that lookups from static destructors still find it;
// what it holds is freed when the program ends or the module is unloaded.
alignas(Cache) unsigned char g_storage[sizeof(Cache)];
std::once_flag g_made;
std::atomic<bool> g_started{false};

Cache &made_cache() { return *std::launder(reinterpret_cast<Cache *>(g_storage)); }

// A thread of the parent may have held a lock at the fork: the child takes
// fresh locks and leaves alone whatever such a thread was using.
void afresh_in_child() {
    Cache &c = made_cache();
    new (&c.mutex) std::mutex;
    for (Slot &slot : c.slots) c.abandoned.push_back(std::move(slot));
    c.slots.clear();
    ++c.generation;
}

Cache &cache() {
    std::call_once(g_made, [] {
        new (g_storage) Cache;
        ::pthread_atfork(nullptr, nullptr, afresh_in_child);
        g_started.store(true);
    });
    return made_cache();
}

struct Release {
    ~Release() {
        if (!g_started.load()) return;
        Cache &c = made_cache();
        std::lock_guard<std::mutex> hold(c.mutex);
        // The storage too: the cache itself is never destroyed.
        std::vector<Slot>().swap(c.slots);
        std::vector<Slot>().swap(c.abandoned);
    }
} g_release;

std::atomic<bool> g_enabled{true};
std::atomic<unsigned long> g_served{0};
std::atomic<unsigned long> g_kept{0};
std::atomic<unsigned long> g_parsed{0};

// Keeps a parsed profile, dropping the least recently used ones beyond the
// bounds; nothing when a write came between reading and keeping.
void keep(const std::string &path, const std::shared_ptr<Parsed> &parsed, unsigned long generation) {
    Cache &c = cache();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (generation != c.generation) return;
    std::erase_if(c.slots, [&path](const Slot &slot) { return slot.path == path; });
    c.slots.push_back({path, parsed, ++c.clock});
    for (;;) {
        size_t bytes = 0;
        for (const Slot &slot : c.slots) bytes += slot.parsed->bytes();
        if (c.slots.size() <= kMaxProfiles && bytes <= kMaxKeptBytes) break;
        auto oldest = c.slots.begin();
        for (auto it = c.slots.begin(); it != c.slots.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        c.slots.erase(oldest);
    }
}

// Whether the file holds exactly data, read from its start to its end.
bool holds(int fd, const std::string &data) {
    // One read for most profiles: a short read of a regular file is its end.
    constexpr size_t kChunk = size_t{64} << 10;
    // From the heap: a lookup may run on a thread with a small stack.
    const std::unique_ptr<char[]> chunk(new char[std::min(kChunk, data.size() + 1)]);
    size_t at = 0;
    for (;;) {
        const size_t asked = std::min(kChunk, data.size() - at + 1);
        const ssize_t n = zyt::sys::pread(fd, chunk.get(), asked, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        const size_t got = static_cast<size_t>(n);
        if (got > data.size() - at || std::memcmp(chunk.get(), data.data() + at, got) != 0) return false;
        at += got;
        if (got < asked) return at == data.size();
    }
}

// The parsed profile in fd (opened under path): the kept copy when the
// file holds its bytes, else parsed now. Null when the file cannot be read
// whole.
std::shared_ptr<Parsed> parsed_profile(int fd, const std::string &path, bool &kept_now) {
    kept_now = false;
    const bool enabled = g_enabled.load(std::memory_order_relaxed);
    std::shared_ptr<Parsed> kept;
    unsigned long generation = 0;
    if (enabled) {
        Cache &c = cache();
        std::lock_guard<std::mutex> hold(c.mutex);
        for (Slot &slot : c.slots) {
            if (slot.path != path) continue;
            slot.used = ++c.clock;
            kept = slot.parsed;
        }
        generation = c.generation;
    }
    if (kept != nullptr && holds(fd, kept->raw())) {
        g_kept.fetch_add(1, std::memory_order_relaxed);
        kept_now = true;
        return kept;
    }
    kept.reset();
    std::string data;
    if (!read_whole_file(fd, kProfileMax, data)) return nullptr;
    const bool small = static_cast<off_t>(data.size()) <= kMaxKeptFile;
    auto parsed = std::make_shared<Parsed>(std::move(data));
    g_parsed.fetch_add(1, std::memory_order_relaxed);
    kept_now = enabled && small;
    if (kept_now) keep(path, parsed, generation);
    return parsed;
}

// A kept profile answers through the index of the section's walk, which
// later calls share; one parsed for this call alone is walked.
ScanResult serve(Parsed &parsed, bool kept, const std::string &wanted, const char *key, EntryVisitor visit,
                 void *context) {
    std::string scratch;
    scratch.reserve(kVisibleMax + 1);
    if (!kept) {
        const bool found = parsed.walk(wanted, scratch, [&](uint32_t, char *found_key, char *value) {
            if (key == nullptr) return visit(context, found_key, value);
            if (value == nullptr || stricmp(found_key, key) != 0) return true;
            visit(context, found_key, value);
            return false;
        });
        return found ? ScanResult::kSection : ScanResult::kNoSection;
    }
    const std::shared_ptr<const Section> walk = parsed.section(wanted);
    if (!walk->found) return ScanResult::kNoSection;
    char *found_key;
    char *value;
    if (key != nullptr) {
        const int64_t index = parsed.first_with_value(*walk, key, scratch);
        if (index < 0) return ScanResult::kSection;
        parsed.entry(static_cast<uint32_t>(index), scratch, found_key, value);
        visit(context, found_key, value);
        return ScanResult::kSection;
    }
    for (const uint32_t index : walk->entries) {
        parsed.entry(index, scratch, found_key, value);
        if (found_key != nullptr && !visit(context, found_key, value)) break;
    }
    return ScanResult::kSection;
}

}  // namespace

ScanResult read_sections(const char *section, const char *key, const char *file, EntryVisitor visit,
                         void *context) noexcept {
    if (section == nullptr || section[0] == '\0') return ScanResult::kNoSection;
    if (file == nullptr || file[0] == '\0') return ScanResult::kNoFile;
    try {
        std::string wanted = section;
        stripChars(wanted.data(), 0);
        wanted.resize(std::strlen(wanted.c_str()));

        std::string path;
        const int fd = locate_profile(file, Precedence::kNameFirst, kNameMax, path, -1, open_profile_file);
        if (fd < 0) return ScanResult::kNoFile;
        std::shared_ptr<Parsed> parsed;
        bool kept = false;
        try {
            parsed = parsed_profile(fd, path, kept);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        if (parsed == nullptr) return ScanResult::kNoFile;
        g_served.fetch_add(1, std::memory_order_relaxed);
        return serve(*parsed, kept, wanted, key, visit, context);
    } catch (const std::bad_alloc &) {
        return ScanResult::kNoFile;
    }
}

ScanResult scan_section(const char *section, const char *file, EntryVisitor visit, void *context) noexcept {
    return read_sections(section, nullptr, file, visit, context);
}

void forget_parsed_profiles() noexcept {
    Cache &c = cache();
    std::lock_guard<std::mutex> hold(c.mutex);
    ++c.generation;
    c.slots.clear();
}

void set_profile_cache(bool enabled) noexcept { g_enabled.store(enabled, std::memory_order_relaxed); }

ProfileCacheCounts profile_cache_counts() noexcept {
    return {g_served.load(std::memory_order_relaxed), g_kept.load(std::memory_order_relaxed),
            g_parsed.load(std::memory_order_relaxed)};
}

size_t kept_profile_bytes() noexcept {
    Cache &c = cache();
    std::lock_guard<std::mutex> hold(c.mutex);
    size_t bytes = 0;
    for (const Slot &slot : c.slots) bytes += slot.parsed->bytes();
    return bytes;
}

}  // namespace zyt_profile
