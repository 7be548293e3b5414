// Parsed profiles kept between lookups: each line cleaned once, each
// section the callers ask for indexed once, so that a lookup in a profile
// that has not changed costs one stat and a hash look-up.
#include "profile_cache.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
// of one file (larger ones are scanned at every call), and the sections
// indexed per profile.
constexpr size_t kMaxProfiles = 16;
constexpr size_t kMaxKeptBytes = size_t{8} << 20;
constexpr off_t kMaxFileBytes = off_t{1} << 20;
constexpr size_t kMaxSections = 64;
constexpr size_t kMaxIndexBytes = size_t{2} << 20;
// What a parsed line costs beyond its text, roughly.
constexpr size_t kLineOverhead = 96;
// A file changed less than this long before it was read may change again
// without its size or times moving: they tick coarsely, on some file
// systems in whole seconds.
constexpr int64_t kSettleNanoseconds = 2'000'000'000;

// Keys and section names compare ignoring the case of ASCII letters only.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int64_t nanoseconds(const timespec &t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// What must stay the same for a parsed profile to hold: the file and who
// reads it (another user may not be allowed to).
struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime;
    int64_t ctime;
    uid_t uid;
    gid_t gid;

    static Identity of(const struct stat &st) {
        return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim), ::geteuid(),
                ::getegid()};
    }
    bool operator==(const Identity &) const = default;
};

struct Entry {
    std::string key;
    std::string value;
    bool has_value;
};

// The entries of the sections of one name, as a walk of the file meets
// them, and the first valued entry of each key.
struct Section {
    std::vector<uint32_t> entries;
    std::unordered_map<std::string, uint32_t> first_with_value;
};

class Parsed {
public:
    explicit Parsed(std::string_view data) {
        LineSplitter splitter(data);
        PhysicalLine physical;
        std::string scratch;
        bytes_ = data.size();
        while (splitter.next(physical)) {
            const std::string_view visible = visible_text(physical.text);
            Line line;
            line.bracket = !visible.empty() && visible[0] == '[';
            scratch.assign(visible);
            stripChars(scratch.data(), 0);
            line.name = folded(scratch.c_str());
            char *key;
            char *value;
            if (entry_key(visible, scratch, key, value)) {
                line.entry = static_cast<int32_t>(entries_.size());
                entries_.push_back({key, value != nullptr ? value : "", value != nullptr});
            }
            bytes_ += kLineOverhead + line.name.size();
            lines_.push_back(std::move(line));
        }
    }

    size_t bytes() const { return bytes_; }
    const Entry &entry(uint32_t index) const { return entries_[index]; }

    // The walk of the reader over the sections named wanted (cleaned).
    std::shared_ptr<const Section> section(const std::string &wanted) {
        const std::string name = folded(wanted);
        std::lock_guard<std::mutex> hold(mutex_);
        if (auto found = sections_.find(name); found != sections_.end()) return found->second;
        auto made = std::make_shared<Section>();
        const size_t count = lines_.size();
        for (size_t i = 0; i < count;) {
            const Line &line = lines_[i++];
            if (line.name.empty() || line.name != name) continue;
            for (; i < count && !lines_[i].bracket; ++i)
                if (lines_[i].entry >= 0) made->entries.push_back(static_cast<uint32_t>(lines_[i].entry));
            // The bracket line that ends the body is not tested as a start.
            if (i < count) ++i;
        }
        size_t bytes = kLineOverhead + made->entries.size() * sizeof(uint32_t);
        for (const uint32_t index : made->entries) {
            if (!entries_[index].has_value) continue;
            if (made->first_with_value.try_emplace(folded(entries_[index].key), index).second)
                bytes += kLineOverhead + entries_[index].key.size();
        }
        if (sections_.size() >= kMaxSections || index_bytes_ + bytes > kMaxIndexBytes) {
            sections_.clear();
            index_bytes_ = 0;
        }
        sections_.emplace(name, made);
        index_bytes_ += bytes;
        return made;
    }

private:
    struct Line {
        std::string name;  // the line cleaned as outside a section, folded
        int32_t entry = -1;
        bool bracket = false;
    };
    std::vector<Line> lines_;
    std::vector<Entry> entries_;
    size_t bytes_ = 0;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Section>> sections_;
    size_t index_bytes_ = 0;
};

struct Slot {
    std::string path;
    Identity identity;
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
        c.slots.clear();
        c.abandoned.clear();
    }
} g_release;

std::atomic<bool> g_enabled{true};
std::atomic<unsigned long> g_served{0};
std::atomic<unsigned long> g_kept{0};
std::atomic<unsigned long> g_parsed{0};

enum class Found { kParsed, kAbsent, kUnservable };

// Keeps a parsed profile, dropping the least recently used ones beyond the
// bounds; nothing when a write came between reading and keeping.
void keep(const std::string &path, const Identity &identity, const std::shared_ptr<Parsed> &parsed,
          unsigned long generation) {
    Cache &c = cache();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (generation != c.generation) return;
    std::erase_if(c.slots, [&path](const Slot &slot) { return slot.path == path; });
    c.slots.push_back({path, identity, parsed, ++c.clock});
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

// The parsed profile under path as the reader would open it, kept or read
// now.
Found parsed_profile(const std::string &path, std::shared_ptr<Parsed> &parsed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Found::kAbsent;
    Cache &c = cache();
    unsigned long generation;
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        const Identity now = Identity::of(st);
        for (Slot &slot : c.slots) {
            if (slot.path != path || !(slot.identity == now)) continue;
            slot.used = ++c.clock;
            parsed = slot.parsed;
            g_kept.fetch_add(1, std::memory_order_relaxed);
            return Found::kParsed;
        }
        generation = c.generation;
    }

    const int fd = open_profile_file(path.c_str());
    if (fd < 0) return Found::kAbsent;
    struct stat before {};
    struct stat after {};
    timespec read_at{};
    std::string data;
    const bool read = ::fstat(fd, &before) == 0 && before.st_size <= kMaxFileBytes &&
                      ::clock_gettime(CLOCK_REALTIME, &read_at) == 0 && read_whole_file(fd, kMaxFileBytes, data) &&
                      ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!read) return Found::kUnservable;
    parsed = std::make_shared<Parsed>(data);
    g_parsed.fetch_add(1, std::memory_order_relaxed);
    const Identity identity = Identity::of(after);
    const int64_t changed = std::max(identity.mtime, identity.ctime);
    if (Identity::of(before) == identity && nanoseconds(read_at) - changed >= kSettleNanoseconds)
        keep(path, identity, parsed, generation);
    return Found::kParsed;
}

}  // namespace

bool cached_scan(const char *section, const char *key, const char *file, EntryVisitor visit, void *context) noexcept {
    if (!g_enabled.load(std::memory_order_relaxed)) return false;
    if (section == nullptr || section[0] == '\0' || file == nullptr || file[0] == '\0') return false;
    try {
        std::string wanted = section;
        stripChars(wanted.data(), 0);
        wanted.resize(std::strlen(wanted.c_str()));

        std::shared_ptr<Parsed> parsed;
        Found found = parsed_profile(file, parsed);
        if (found == Found::kAbsent) {
            std::string other;
            if (!inidir_path(file, kNameMax, other)) return false;
            found = parsed_profile(other, parsed);
        }
        if (found != Found::kParsed) return false;
        const std::shared_ptr<const Section> walk = parsed->section(wanted);

        // The visitor may change what it is given: it gets copies, in
        // buffers large enough that no visit can fail half-way.
        std::string key_copy;
        std::string value_copy;
        key_copy.reserve(kVisibleMax + 1);
        value_copy.reserve(kVisibleMax + 1);
        const auto give = [&](const Entry &entry) {
            key_copy.assign(entry.key);
            value_copy.assign(entry.value);
            return visit(context, key_copy.data(), entry.has_value ? value_copy.data() : nullptr);
        };
        if (key != nullptr) {
            const auto match = walk->first_with_value.find(folded(key));
            if (match != walk->first_with_value.end()) give(parsed->entry(match->second));
        } else {
            for (const uint32_t index : walk->entries)
                if (!give(parsed->entry(index))) break;
        }
        g_served.fetch_add(1, std::memory_order_relaxed);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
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

}  // namespace zyt_profile
