// The lookups' reader: one parse of a profile's lines, one walk of its
// sections, kept between calls while the file's bytes stay the same.
//
// A parsed profile holds the file's bytes (they are what the next call
// compares the file with) and for each line that matters to the reader
// its offset and a tag: whether it begins with '[', whether it is an entry,
// and a hash of its name as a section start. Keys and values are cleaned
// again from the bytes when they are visited; a section's walk is indexed
// once per name, with the first valued entry of each key in a hash table.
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

#include "profile_lines.h"
#include "zyt/profile.h"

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

constexpr uint32_t kBracket = 1;  // the line begins with '['
constexpr uint32_t kEntry = 2;    // not blank when cleaned as an entry
constexpr uint32_t kNameMask = ~uint32_t{3};

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names and keys compare ignoring the case of ASCII letters only.
uint32_t folded_hash(const char *text) {
    uint32_t hash = 2166136261u;
    for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(folded(*text))) * 16777619u;
    return hash;
}

uint32_t name_tag(uint32_t hash) { return (hash & kNameMask) != 0 ? hash & kNameMask : 4; }

bool same_folded(const char *a, const char *b) {
    for (; *a != '\0' && folded(*a) == folded(*b); ++a, ++b) {
    }
    return *a == *b;
}

struct Record {
    uint32_t start;
    uint32_t tag;
};

// One section name's walk: the entries in file order and, for lookups, a
// table of (key hash, entry position + 1) with the first valued entry of
// each key.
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
        std::string scratch;
        while (lines.next(line)) {
            const std::string_view visible = visible_text(line.text);
            uint32_t tag = !visible.empty() && visible[0] == '[' ? kBracket : 0;
            scratch.assign(visible);
            stripChars(scratch.data(), 5);
            if (scratch[0] != '\0') {
                tag |= kEntry;
                // A line blank as an entry is blank as a name too: flags 0
                // only remove more.
                scratch.assign(visible);
                stripChars(scratch.data(), 0);
                if (scratch[0] != '\0') tag |= name_tag(folded_hash(scratch.c_str()));
            }
            if (tag != 0) records_.push_back({static_cast<uint32_t>(line.text.data() - raw_.data()), tag});
        }
        records_.shrink_to_fit();
    }

    const std::string &raw() const { return raw_; }

    size_t bytes() const {
        return sizeof(*this) + raw_.capacity() + records_.capacity() * sizeof(Record) +
               index_bytes_.load(std::memory_order_relaxed);
    }

    // The line of a record as the reader sees it.
    std::string_view line(uint32_t record) const {
        const size_t start = records_[record].start;
        std::string_view text(raw_.data() + start, std::min(raw_.size() - start, kVisibleMax));
        const size_t end = text.find_first_of("\r\n");
        return visible_text(end == std::string_view::npos ? text : text.substr(0, end));
    }

    // The entry of a record, cleaned into scratch.
    void entry(uint32_t record, std::string &scratch, char *&key, char *&value) const {
        scratch.reserve(kVisibleMax + 1);
        if (!entry_key(line(record), scratch, key, value)) key = value = nullptr;
    }

    // The walk of the reader over the sections named wanted (cleaned).
    std::shared_ptr<const Section> section(const std::string &wanted) {
        std::string name(wanted);
        for (char &c : name) c = folded(c);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (auto found = sections_.find(name); found != sections_.end()) return found->second;
        }
        auto made = std::make_shared<Section>();
        walk(wanted, *made);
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

    // The first valued entry of key in a section's walk, as a record; -1
    // for none.
    int64_t first_with_value(const Section &section, const char *key, std::string &scratch) const {
        if (section.table.empty()) return -1;
        const uint32_t hash = folded_hash(key);
        const size_t mask = section.table.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const uint64_t cell = section.table[slot];
            if (cell == 0) return -1;
            if (static_cast<uint32_t>(cell >> 32) != hash) continue;
            const uint32_t record = section.entries[static_cast<uint32_t>(cell) - 1];
            char *found_key;
            char *value;
            entry(record, scratch, found_key, value);
            if (found_key != nullptr && same_folded(found_key, key)) return record;
        }
    }

private:
    void walk(const std::string &wanted, Section &made) const {
        if (wanted.empty()) return;
        const uint32_t tag = name_tag(folded_hash(wanted.c_str()));
        std::string scratch;
        const size_t count = records_.size();
        for (size_t i = 0; i < count;) {
            const Record &start = records_[i++];
            if ((start.tag & kNameMask) != tag) continue;
            scratch.assign(line(static_cast<uint32_t>(i - 1)));
            stripChars(scratch.data(), 0);
            if (!same_folded(scratch.c_str(), wanted.c_str())) continue;
            made.found = true;
            for (; i < count && (records_[i].tag & kBracket) == 0; ++i)
                if ((records_[i].tag & kEntry) != 0) made.entries.push_back(static_cast<uint32_t>(i));
            // The bracket line that ends the body is not tested as a start.
            if (i < count) ++i;
        }
        made.entries.shrink_to_fit();
        size_t size = 4;
        while (size < made.entries.size() * 2) size *= 2;
        std::vector<uint64_t> table(size, 0);
        size_t used = 0;
        for (size_t at = 0; at < made.entries.size(); ++at) {
            char *key;
            char *value;
            entry(made.entries[at], scratch, key, value);
            if (key == nullptr || value == nullptr) continue;
            const std::string found_key(key);
            const uint32_t hash = folded_hash(found_key.c_str());
            if (first_in(made, table, found_key.c_str(), hash)) continue;
            size_t slot = hash & (size - 1);
            while (table[slot] != 0) slot = (slot + 1) & (size - 1);
            table[slot] = (uint64_t{hash} << 32) | (at + 1);
            ++used;
        }
        if (used > 0) made.table = std::move(table);
    }

    // Whether the table already holds key: the first valued entry wins.
    bool first_in(const Section &made, const std::vector<uint64_t> &table, const char *key, uint32_t hash) const {
        const size_t mask = table.size() - 1;
        std::string scratch;
        for (size_t slot = hash & mask; table[slot] != 0; slot = (slot + 1) & mask) {
            if (static_cast<uint32_t>(table[slot] >> 32) != hash) continue;
            char *other;
            char *value;
            entry(made.entries[static_cast<uint32_t>(table[slot]) - 1], scratch, other, value);
            if (other != nullptr && same_folded(other, key)) return true;
        }
        return false;
    }

    std::string raw_;
    std::vector<Record> records_;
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
    char chunk[16384];
    size_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return at == data.size();
        const size_t got = static_cast<size_t>(n);
        if (got > data.size() - at || std::memcmp(chunk, data.data() + at, got) != 0) return false;
        at += got;
    }
}

// The parsed profile in fd (opened under path): the kept copy when the
// file holds its bytes, else parsed now. Null when the file cannot be read
// whole.
std::shared_ptr<Parsed> parsed_profile(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    if (st.st_size > kProfileMax) {
        errno = EFBIG;
        return nullptr;
    }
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
    if (kept != nullptr && static_cast<off_t>(kept->raw().size()) == st.st_size && holds(fd, kept->raw())) {
        g_kept.fetch_add(1, std::memory_order_relaxed);
        return kept;
    }
    kept.reset();
    std::string data;
    if (!read_whole_file(fd, kProfileMax, data)) return nullptr;
    const bool small = static_cast<off_t>(data.size()) <= kMaxKeptFile;
    auto parsed = std::make_shared<Parsed>(std::move(data));
    g_parsed.fetch_add(1, std::memory_order_relaxed);
    if (enabled && small) keep(path, parsed, generation);
    return parsed;
}

ScanResult serve(Parsed &parsed, const std::string &wanted, const char *key, EntryVisitor visit, void *context) {
    const std::shared_ptr<const Section> walk = parsed.section(wanted);
    if (!walk->found) return ScanResult::kNoSection;
    std::string scratch;
    char *found_key;
    char *value;
    if (key != nullptr) {
        const int64_t record = parsed.first_with_value(*walk, key, scratch);
        if (record < 0) return ScanResult::kSection;
        parsed.entry(static_cast<uint32_t>(record), scratch, found_key, value);
        visit(context, found_key, value);
        return ScanResult::kSection;
    }
    for (const uint32_t record : walk->entries) {
        parsed.entry(record, scratch, found_key, value);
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
        try {
            parsed = parsed_profile(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        if (parsed == nullptr) return ScanResult::kNoFile;
        g_served.fetch_add(1, std::memory_order_relaxed);
        return serve(*parsed, wanted, key, visit, context);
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
