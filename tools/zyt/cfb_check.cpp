// Structural check of a compound file from its raw bytes.
#include "cfb_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "cfb_names.h"

namespace {

constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFatMark = 0xFFFFFFFDu;
constexpr uint32_t kDifatMark = 0xFFFFFFFCu;
// Values above this are marks rather than sector numbers. Besides the four named ones that takes
// in 0xFFFFFFFB, which fat() reports as neither a sector nor a mark.
constexpr uint32_t kMaxRegular = 0xFFFFFFFAu;
// Shares its bits with FREESECT, so link fields read raw from an entry compare with it directly.
constexpr uint32_t kNone = kFree;  // no directory entry
constexpr uint32_t kMiniSector = 64;
// A stream of 1 to 4095 bytes is followed through the MiniFAT, one of 4096 or more through the
// FAT. The checks use this constant even when the header names another cutoff.
constexpr uint32_t kCutoff = 4096;
constexpr uint32_t kEntrySize = 128;
// Bounds how much text a badly damaged file can produce. Findings past it are only counted, and
// finish() sums them up in one closing entry.
constexpr size_t kMaxDefects = 100;

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...) {
    // vsnprintf cuts longer text at 511 characters and still terminates it, so a finding that
    // quotes a long path may lose its end.
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// A table value in words.
std::string value_name(uint32_t v) {
    switch (v) {
    case kFree: return "FREESECT";
    case kEnd: return "ENDOFCHAIN";
    case kFatMark: return "FATSECT";
    case kDifatMark: return "DIFSECT";
    default: return format("%u", v);
    }
}

// Loops over chains test this before using a value as an index, since a mark is never a place in
// the file.
bool is_mark(uint32_t v) { return v > kMaxRegular; }

uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: shifting a promoted int left by 24 could reach the sign
// bit.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Rounds up, so 1000 bytes in 512-byte sectors give 1511 / 512 = 2, and 0 bytes give 0. b must not
// be 0.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// One directory entry as read from its 128 bytes. The defaults stand for an entry that could not
// be read: type 0, no links and not present, which keeps it out of the tree.
struct Entry {
    std::u16string name;
    // The length in bytes as the entry states it, kept apart from the length of name, which is
    // found by looking for the terminator. read_entry() compares the two.
    uint32_t name_field = 0;
    uint8_t type = 0;
    uint8_t colour = 0;
    uint32_t left = kNone, right = kNone, child = kNone;
    uint32_t start = 0;
    uint64_t size = 0;
    bool present = false;  // the entry's bytes lie in the file
};

// One chain's walk: the sectors in order.
struct Chain {
    std::vector<uint32_t> sectors;
    // Stays false when walk() stopped for a fault it reported. covers() then keeps quiet about
    // surplus sectors, as the true length of the chain is unknown.
    bool clean = false;  // ended at ENDOFCHAIN
};

// Checks one file in phases that build on each other: the header gives the sector size, the DIFAT
// lists the FAT sectors, the FAT gives the chains, and the chains give the directory, the MiniFAT
// and the streams. Every sector followed is claimed in owner_, which is how shared, looping and
// lost sectors come to light. It holds a view of the bytes and a reference to the summary, so both
// must outlive it.
class Checker {
public:
    Checker(std::span<const uint8_t> file, CompoundSummary &s) : file_(file), s_(s) {}

    // The order is fixed, as each phase reads what earlier ones stored. Only a header that leaves
    // the layout unknown ends the check; later phases carry on with whatever could be read, so one
    // damaged part does not hide faults elsewhere.
    void run() {
        if (!header()) return;
        difat();
        fat();
        directory();
        minifat();
        streams();
        // Has to come last: it takes any sector without an owner as lost, which holds only once
        // every chain has been walked.
        leftovers();
    }

    // To be called once, after run(). The closing entry is pushed directly and not through add(),
    // which would drop it at the cap and count it as one more finding. It is flagged as an error
    // if any dropped finding was one.
    void finish() {
        if (extra_ > 0)
            s_.findings.push_back({extra_errors_ > 0, format("... and %zu more findings (%zu of them errors)", extra_,
                                                            extra_errors_)});
    }

private:
    std::span<const uint8_t> file_;
    CompoundSummary &s_;
    size_t extra_ = 0;
    size_t extra_errors_ = 0;
    // Set by header() and judged in leftovers(). With 512-byte sectors, a file of 1300 bytes has
    // 788 after the header, so the second sector holds 276.
    uint64_t partial_ = 0;  // bytes of a last sector the file cuts, 0 when whole
    uint32_t sector_ = 512;
    // Leaves out the header's own sector and includes a last sector that is cut short. Valid
    // sector numbers are 0 to n_ - 1.
    uint64_t n_ = 0;  // sectors in the file
    std::vector<uint32_t> fat_sectors_;
    std::vector<uint32_t> difat_chain_;
    std::vector<uint32_t> fat_;
    // The first claim on a sector stands; a later chain that meets it is reported and stops there.
    std::vector<uint32_t> owner_;  // per sector: 0 none, else index into owners_ + 1
    // Names for the findings, shared by owner_ and mini_owner_, so a number in either table leads
    // to the same list.
    std::vector<std::string> owners_;
    std::vector<Entry> entries_;
    // Filled by tree(), for reached entries only. It names the storage that holds the entry, not
    // the sibling that links to it, so following it upwards spells out the path.
    std::vector<uint32_t> parent_;  // storage holding each reached entry
    std::vector<uint8_t> reached_;
    // Stays empty when there is no MiniFAT, and streams() then skips the walks of small streams.
    std::vector<uint32_t> minifat_;
    std::vector<uint32_t> mini_owner_;
    // Limits mini chains. streams() has to set this and size mini_owner_ before the first mini
    // walk.
    uint64_t mini_sectors_ = 0;  // mini sectors the mini stream holds

    // The totals in the summary count every finding, including those whose text is dropped at the
    // cap, so they may exceed the length of the list.
    void add(bool error, std::string text) {
        (error ? s_.errors : s_.warnings) += 1;
        if (s_.findings.size() < kMaxDefects) {
            s_.findings.push_back({error, std::move(text)});
        } else {
            ++extra_;
            extra_errors_ += error;
        }
    }
    void error(std::string text) { add(true, std::move(text)); }
    void warning(std::string text) { add(false, std::move(text)); }

    // The bytes of sector k that lie in the file (fewer than a sector at
    // the end of a cut file, none past it).
    std::span<const uint8_t> sector(uint64_t k) const {
        // Sector 0 follows the header's sector, hence the + 1: with 512-byte sectors it starts at
        // byte 512, and sector 3 at byte 2048.
        const uint64_t at = (k + 1) * sector_;
        if (k >= n_ || at >= file_.size()) return {};
        const uint64_t length = std::min<uint64_t>(sector_, file_.size() - at);
        return file_.subspan(static_cast<size_t>(at), static_cast<size_t>(length));
    }
    // Reads the i-th 32-bit word of a sector. A word beyond the bytes present comes back as
    // FREESECT, so a cut table reads as unused. missing is set but never cleared here, which lets
    // a caller gather one flag over a whole sector and report it once.
    uint32_t word(std::span<const uint8_t> s, size_t i, bool &missing) const {
        if (i * 4 + 4 > s.size()) {
            missing = true;
            return kFree;
        }
        return le32(s.data() + i * 4);
    }

    // Returns the size after the push, which is the index plus one. That keeps 0 free to mean no
    // owner, and it is why lookups subtract 1.
    uint32_t add_owner(std::string name) {
        owners_.push_back(std::move(name));
        return static_cast<uint32_t>(owners_.size());
    }

    // Returns false when the sector size cannot be relied on or the bytes do not cover the header,
    // because every later offset depends on both. Other oddities are reported and the check goes
    // on.
    bool header() {
        const uint8_t *h = file_.data();
        s_.file_size = file_.size();
        // Comes before any read through h. The 512 bytes also cover the 109 DIFAT slots that
        // difat() reads, which run from byte 76 to 76 + 4 * 109 = 512.
        if (file_.size() < 512) {
            error(format("the file holds %zu bytes, less than a header", file_.size()));
            return false;
        }
        static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        s_.signature = std::equal(kSignature, kSignature + 8, h);
        if (!s_.signature) {
            error("the file does not start with the compound-file signature");
            return false;
        }
        s_.minor_version = static_cast<uint16_t>(le16(h + 24));
        s_.major_version = static_cast<uint16_t>(le16(h + 26));
        const uint32_t order = le16(h + 28), shift = le16(h + 30), mini_shift = le16(h + 32);
        if (order != 0xFFFE) {
            error(format("the byte order mark is 0x%04X, not 0xFFFE", order));
            return false;
        }
        // Later phases divide by the sector size and by counts derived from it, so no value other
        // than 512 or 4096 gets past this point.
        if (shift != 9 && shift != 12) {
            error(format("the sector shift is %u, neither 9 nor 12", shift));
            return false;
        }
        sector_ = 1u << shift;
        s_.sector_size = sector_;
        if (s_.major_version != 3 && s_.major_version != 4)
            warning(format("the major version is %u, neither 3 nor 4", s_.major_version));
        else if ((s_.major_version == 3) != (shift == 9))
            warning(format("a version-%u file with %u-byte sectors", s_.major_version, sector_));
        // A shift by 32 or more is undefined for a 32-bit value, so such a field is recorded as
        // size 0. The size is only reported; the checks themselves use kMiniSector.
        s_.mini_sector_size = mini_shift < 32 ? 1u << mini_shift : 0;
        if (mini_shift != 6) error(format("the mini sector shift is %u, not 6", mini_shift));
        if (std::any_of(h + 34, h + 40, [](uint8_t b) { return b != 0; }))
            warning("the reserved header bytes 34 to 39 are not zero");
        s_.dir_sectors_field = le32(h + 40);
        s_.fat_sectors = le32(h + 44);
        s_.dir_first = le32(h + 48);
        s_.mini_cutoff = le32(h + 56);
        s_.minifat_first = le32(h + 60);
        s_.minifat_sectors = le32(h + 64);
        s_.difat_first = le32(h + 68);
        s_.difat_sectors = le32(h + 72);
        if (s_.mini_cutoff != kCutoff) error(format("the mini stream cutoff is %u, not 4096", s_.mini_cutoff));
        if (shift == 9 && s_.dir_sectors_field != 0)
            warning(format("the header counts %u directory sectors; version 3 keeps that field 0",
                          s_.dir_sectors_field));
        // With 4096-byte sectors a file can pass the 512-byte test and still be shorter than its
        // header sector. The subtraction below would then wrap round to a huge body.
        if (file_.size() < sector_) {
            error(format("the file holds %zu bytes, less than its %u-byte header sector", file_.size(), sector_));
            return false;
        }
        const uint64_t body = file_.size() - sector_;
        // Rounding up gives a cut last sector a number of its own, so chains may still lead to it
        // and sector() can hand out the bytes that are there.
        n_ = ceil_div(body, sector_);
        s_.sectors = n_;
        partial_ = body % sector_;  // graded once the chains say whether that sector is used
        owner_.assign(static_cast<size_t>(n_), 0);
        return true;
    }

    // Collects the FAT's sector numbers in order, the first 109 from the header and the rest from
    // the DIFAT chain. Runs before any other chain is followed, since the FAT itself is found
    // through this list.
    void difat() {
        const uint8_t *h = file_.data();
        const uint32_t count = s_.fat_sectors;
        // The count comes straight from the file. Capping it at the number of sectors present
        // keeps this list, and the FAT table sized from it, in proportion to the file.
        const uint64_t wanted = std::min<uint64_t>(count, n_);
        if (count > n_)
            error(format("the header counts %u FAT sectors; the file holds only %llu sectors", count,
                          static_cast<unsigned long long>(n_)));
        uint32_t odd_slots = 0, first_odd = 0;
        for (uint32_t i = 0; i < 109; ++i) {
            const uint32_t v = le32(h + 76 + 4 * i);
            // Slots below the count are taken as they are, even if they hold a mark; fat() reports
            // those with their position. Slots from the count on should be FREESECT.
            if (i < count) {
                if (fat_sectors_.size() < wanted) fat_sectors_.push_back(v);
            } else if (v != kFree && odd_slots++ == 0) {
                first_odd = i;
            }
        }
        if (odd_slots > 0)
            warning(format("%u unused DIFAT slots of the header are not FREESECT (slot %u holds %s)", odd_slots,
                          first_odd, value_name(le32(h + 76 + 4 * first_odd)).c_str()));

        // The last word of a DIFAT sector links to the next one, which leaves 127 entries in 512
        // bytes and 1023 in 4096.
        const uint32_t per = sector_ / 4 - 1;
        // For example, 300 FAT sectors leave 191 beyond the header's 109, and at 127 per sector
        // that takes 2 DIFAT sectors. The comparison also keeps count - 109 from wrapping below
        // zero.
        const uint64_t needed = count > 109 ? ceil_div(count - 109, per) : 0;
        // Too few DIFAT sectors leave FAT sectors unlisted and count as an error; too many are
        // only a warning.
        if (s_.difat_sectors != needed)
            add(s_.difat_sectors < needed, format("the header counts %u DIFAT sectors; %u FAT sectors need %llu", s_.difat_sectors, count,
                          static_cast<unsigned long long>(needed)));
        const uint32_t me = add_owner("the DIFAT");
        uint32_t at = s_.difat_first;
        uint64_t steps = 0;
        bool surplus = false;
        while (steps < s_.difat_sectors && !is_mark(at)) {
            if (at >= n_) {
                error(format("DIFAT sector %u lies past the end of the file (%llu sectors)", at,
                              static_cast<unsigned long long>(n_)));
                break;
            }
            // Nothing but this loop has claimed sectors so far, so an owner here can only mean
            // that the chain has come back on itself.
            if (owner_[at] != 0) {
                error(format("the DIFAT chain returns to sector %u", at));
                break;
            }
            owner_[at] = me;
            difat_chain_.push_back(at);
            const auto s = sector(at);
            bool missing = false;
            // Once the list is full, any further entry other than FREESECT means the DIFAT names
            // more sectors than counted. Words lost to a cut go into the list as FREESECT, and
            // fat() reports them as missing.
            for (uint32_t j = 0; j < per; ++j) {
                const uint32_t v = word(s, j, missing);
                if (fat_sectors_.size() < wanted) fat_sectors_.push_back(v);
                else if (v != kFree) surplus = true;
            }
            // If the sector is cut the link reads as FREESECT, which is a mark and so ends the
            // loop.
            at = word(s, per, missing);
            if (missing) error(format("DIFAT sector %u is cut short by the end of the file", difat_chain_.back()));
            ++steps;
        }
        if (surplus) error("the DIFAT lists more FAT sectors than the header counts");
        // After a break, at still holds an ordinary sector number, so neither branch adds a second
        // finding about the chain's length unless the count was reached. As the final link,
        // ENDOFCHAIN and FREESECT are both accepted.
        if (steps < s_.difat_sectors && is_mark(at))
            error(format("the DIFAT chain ends after %llu of the %u sectors the header counts",
                          static_cast<unsigned long long>(steps), s_.difat_sectors));
        else if (steps == s_.difat_sectors && at != kEnd && at != kFree)
            warning(s_.difat_sectors == 0
                       ? format("the header counts no DIFAT sectors but names sector %u as the first", at)
                       : format("the last DIFAT sector links on to %s", value_name(at).c_str()));
        if (fat_sectors_.size() < wanted)
            error(format("the DIFAT lists %zu of the %u FAT sectors the header counts", fat_sectors_.size(), count));
    }

    // Joins the FAT sectors into one table in which entry k describes sector k, then checks the
    // table against the file and against the lists of its own sectors.
    void fat() {
        const uint32_t per = sector_ / 4;
        // Starting from FREESECT lets an unreadable FAT sector be skipped without moving the rest.
        // With 128 entries per sector, the second FAT sector describes sectors 128 to 255 whether
        // or not the first could be read.
        fat_.assign(fat_sectors_.size() * per, kFree);
        const uint32_t me = add_owner("the FAT");
        for (size_t i = 0; i < fat_sectors_.size(); ++i) {
            const uint32_t at = fat_sectors_[i];
            if (at >= n_) {
                error(is_mark(at) ? format("FAT sector %zu is missing: the DIFAT holds %s there", i,
                                            value_name(at).c_str())
                                   : format("FAT sector %u lies past the end of the file (%llu sectors; "
                                            "DIFAT entry %zu)",
                                            at, static_cast<unsigned long long>(n_), i));
                continue;
            }
            // The owner may be the DIFAT, or the FAT itself when the same sector is listed twice.
            // Only the first use is read into the table.
            if (owner_[at] != 0) {
                error(format("sector %u is listed as FAT sector %zu but belongs to %s", at, i,
                              owners_[owner_[at] - 1].c_str()));
                continue;
            }
            owner_[at] = me;
            const auto s = sector(at);
            bool missing = false;
            for (uint32_t j = 0; j < per; ++j) fat_[i * per + j] = word(s, j, missing);
            if (missing) error(format("FAT sector %u is cut short by the end of the file", at));
        }
        marks(fat_sectors_, kFatMark, "FAT");
        marks(difat_chain_, kDifatMark, "DIFAT");
        if (n_ > fat_.size())
            warning(format("the file holds %llu sectors but the FAT describes only %zu",
                          static_cast<unsigned long long>(n_), fat_.size()));
        uint64_t odd = 0, past = 0, beyond = 0;
        size_t first_odd = 0, first_past = 0, first_beyond = 0;
        for (size_t i = 0; i < fat_.size(); ++i) {
            const uint32_t v = fat_[i];
            // The table comes in whole sectors, so it commonly reaches past the end of the file.
            // Those spare entries are expected to be FREESECT.
            if (i >= n_) {
                if (v != kFree && beyond++ == 0) first_beyond = i;
            } else if (v > kMaxRegular && v < kDifatMark) {
                if (odd++ == 0) first_odd = i;
            } else if (v <= kMaxRegular && v >= n_) {
                if (past++ == 0) first_past = i;
            }
        }
        if (odd > 0)
            warning(format("%llu FAT entries hold neither a sector nor a mark (entry %zu holds 0x%08X)",
                          static_cast<unsigned long long>(odd), first_odd, fat_[first_odd]));
        if (past > 0)
            warning(format("%llu FAT entries point past the end of the file (entry %zu holds %u)",
                          static_cast<unsigned long long>(past), first_past, fat_[first_past]));
        if (beyond > 0)
            warning(format("%llu FAT entries for sectors past the end of the file are in use (entry %zu holds %s)",
                          static_cast<unsigned long long>(beyond), first_beyond,
                          value_name(fat_[first_beyond]).c_str()));
    }

    // Each listed sector carries mark in the FAT, and no other does.
    void marks(const std::vector<uint32_t> &listed, uint32_t mark, const char *what) {
        std::vector<uint8_t> is_listed(fat_.size(), 0);
        for (const uint32_t at : listed) {
            // fat() has already reported listed numbers that are not in the file, marks among
            // them.
            if (at >= n_) continue;
            if (at >= fat_.size()) {
                warning(format("%s sector %u lies beyond what the FAT describes", what, at));
                continue;
            }
            is_listed[at] = 1;
            if (fat_[at] != mark)
                warning(format("%s sector %u is marked %s in the FAT, not %s", what, at, value_name(fat_[at]).c_str(),
                              value_name(mark).c_str()));
        }
        // The reverse check: an entry that carries the mark although its sector is not in the
        // list.
        uint64_t stray = 0;
        size_t first = 0;
        for (size_t i = 0; i < fat_.size(); ++i)
            if (fat_[i] == mark && !is_listed[i] && stray++ == 0) first = i;
        if (stray > 0)
            warning(format("%llu sectors are marked %s but are not %s sectors (sector %zu)",
                          static_cast<unsigned long long>(stray), value_name(mark).c_str(), what, first));
    }

    // Follows a chain of the FAT (or, with mini, of the MiniFAT) from start,
    // claiming each sector for owner; reports where it goes wrong.
    Chain walk(uint32_t start, const std::string &what, bool mini) {
        const std::vector<uint32_t> &table = mini ? minifat_ : fat_;
        std::vector<uint32_t> &owner = mini ? mini_owner_ : owner_;
        // The smaller of what exists and what the table describes, so any number below it is a
        // valid index into both owner and table.
        const uint64_t limit = mini ? std::min<uint64_t>(mini_sectors_, table.size())
                                    : std::min<uint64_t>(n_, table.size());
        const char *unit = mini ? "mini sector" : "sector";
        // Each walk gets a new owner number. That is how finding its own number can be told from
        // running into another chain, and both kinds of walk add the name to owners_ exactly once.
        const uint32_t me = mini ? static_cast<uint32_t>(owners_.size() + 1) : add_owner(what);
        if (mini) owners_.push_back(what);
        Chain chain;
        uint32_t at = start;
        // Ends for any input: a step either stops or claims a sector that had no owner, and there
        // are finitely many of those. The sectors gathered before a fault are kept, so the caller
        // can still use the sound beginning of the chain.
        for (;;) {
            if (at == kEnd) {
                chain.clean = true;
                break;
            }
            if (is_mark(at)) {
                error(chain.sectors.empty()
                           ? format("%s starts at %s", what.c_str(), value_name(at).c_str())
                           : format("the chain of %s breaks off after %s %u: it links on to %s", what.c_str(), unit,
                                    chain.sectors.back(), value_name(at).c_str()));
                break;
            }
            if (at >= limit) {
                error(format("the chain of %s reaches %s %u, past the end of the %s", what.c_str(), unit, at,
                              mini ? "mini stream" : at < n_ ? "FAT" : "file"));
                break;
            }
            // Tested before the general case below, which would otherwise describe a loop as a
            // collision of the chain with itself.
            if (owner[at] == me) {
                error(format("the chain of %s loops back to %s %u", what.c_str(), unit, at));
                break;
            }
            if (owner[at] != 0) {
                error(format("the chain of %s runs into %s %u of %s", what.c_str(), unit, at,
                              owners_[owner[at] - 1].c_str()));
                break;
            }
            owner[at] = me;
            chain.sectors.push_back(at);
            at = table[at];
        }
        return chain;
    }

    // Sector chains can only hold as much as they are long.
    void covers(const Chain &chain, uint64_t size, uint32_t unit, const std::string &what) {
        // 1000 bytes in units of 512 need 2 sectors: a chain of 1 is an error, as data is missing,
        // while a complete chain of 3 only wastes space and is a warning.
        const uint64_t needed = ceil_div(size, unit);
        if (chain.sectors.size() < needed)
            error(format("%s: its %llu bytes need %llu sectors of %u bytes; its chain holds %zu", what.c_str(),
                          static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed), unit,
                          chain.sectors.size()));
        else if (chain.clean && chain.sectors.size() > needed)
            warning(format("%s: its chain holds %zu sectors of %u bytes, more than its %llu bytes need", what.c_str(),
                          chain.sectors.size(), unit, static_cast<unsigned long long>(size)));
    }

    // Climbs from the entry through parent_ to the root, which is entry 0, putting each name in
    // front. A stream B in storage A gives /A/B, and the root gives /. Meaningful only for entries
    // tree() has reached.
    std::string path(uint32_t e) const {
        std::string p;
        for (uint32_t at = e; at != 0 && at < entries_.size(); at = parent_[at]) {
            // Inserted, not joined with +: gcc 12 warns falsely about that at -O3.
            p.insert(0, zyt::cfb::escape_name(entries_[at].name)).insert(0, 1, '/');
            // Storages can be nested as deeply as the directory has entries, so the text is cut
            // off once it has passed 4096 characters.
            if (p.size() > 4096) break;
        }
        return p.empty() ? "/" : p;
    }
    // Gives a path only for reached entries. For others parent_ is still 0, which would make them
    // look like children of the root, so they are named by number.
    std::string describe(uint32_t e) const {
        const Entry &x = entries_[e];
        const char *kind = e == 0 ? "the root" : x.type == 1 ? "storage" : x.type == 2 ? "stream" : "entry";
        if (e == 0) return kind;
        if (reached_[e]) return format("%s %s", kind, path(e).c_str());
        return format("entry %u ('%s')", e, zyt::cfb::escape_name(x.name).c_str());
    }

    // Follows the directory's chain, decodes its entries and then walks the tree. On a missing
    // directory it leaves entries_ empty, and with a wrong root it leaves everything unreached;
    // the later phases test for both.
    void directory() {
        if (is_mark(s_.dir_first)) {
            error(format("the header names no directory (its first sector is %s)", value_name(s_.dir_first).c_str()));
            return;
        }
        const Chain chain = walk(s_.dir_first, "the directory", false);
        s_.dir_chain_sectors = chain.sectors.size();
        // Applies to 4096-byte sectors only; header() has already dealt with the field for
        // 512-byte ones.
        if (sector_ == 4096 && s_.dir_sectors_field != chain.sectors.size())
            warning(format("the header counts %u directory sectors; the chain holds %zu", s_.dir_sectors_field,
                          chain.sectors.size()));
        const uint32_t per = sector_ / kEntrySize;
        const uint64_t count = chain.sectors.size() * uint64_t{per};
        // Sized in full before the first entry is read, because read_entry() checks links against
        // the final number of entries.
        entries_.resize(static_cast<size_t>(count));
        parent_.assign(entries_.size(), 0);
        reached_.assign(entries_.size(), 0);
        // Entries run on across the sectors of the chain. With 4 per 512-byte sector, entry 5 is
        // in the chain's second sector at offset 128.
        for (uint64_t e = 0; e < count; ++e) read_entry(static_cast<uint32_t>(e), sector(chain.sectors[e / per]),
                                                           static_cast<size_t>(e % per) * kEntrySize);
        for (const Entry &x : entries_) s_.entries_used += x.present && x.type != 0;
        if (entries_.empty()) return;
        if (entries_[0].type != 5) {
            error(format("entry 0 is not the root entry (its type is %u)", entries_[0].type));
            return;
        }
        tree();
    }

    // Decodes one entry and checks what can be judged without its neighbours; whether the links
    // form a proper tree is left to tree().
    void read_entry(uint32_t e, std::span<const uint8_t> s, size_t at) {
        Entry &x = entries_[e];
        if (at + kEntrySize > s.size()) {
            error(format("directory entry %u is cut short by the end of the file", e));
            return;
        }
        const uint8_t *p = s.data() + at;
        x.present = true;
        // Counts UTF-16 units up to the first zero, or to 32 when the 64-byte field has none. The
        // stated length is not used for this, so a wrong length cannot spoil the name.
        size_t units = 0;
        while (units < 32 && le16(p + 2 * units) != 0) ++units;
        for (size_t i = 0; i < units; ++i) x.name += static_cast<char16_t>(le16(p + 2 * i));
        x.name_field = le16(p + 64);
        x.type = p[66];
        x.colour = p[67];
        x.left = le32(p + 68);
        x.right = le32(p + 72);
        x.child = le32(p + 76);
        x.start = le32(p + 116);
        const uint32_t high = le32(p + 124);
        // With 512-byte sectors only the low half counts, and for streams a high half that is not
        // zero gets a warning below.
        x.size = le32(p + 120) | (sector_ == 512 ? 0 : uint64_t{high} << 32);
        if (x.type == 0) {
            bool cleared = true;
            for (size_t i = 0; i < kEntrySize && cleared; ++i) {
                // Skips bytes 68 to 79, which the loop after this one tests as whole links because
                // they may also be FREESECT.
                if (i == 68) i = 80;  // the links: 0 or FREESECT
                cleared = p[i] == 0;
            }
            for (const uint32_t link : {x.left, x.right, x.child}) cleared = cleared && (link == 0 || link == kNone);
            if (!cleared) warning(format("directory entry %u is free but not cleared", e));
            return;
        }
        const std::string name = zyt::cfb::escape_name(x.name);
        if (x.type != 1 && x.type != 2 && x.type != 5) error(format("entry %u ('%s') has the object type %u", e, name.c_str(), x.type));
        if (x.type == 5 && e != 0) error(format("entry %u ('%s') is a second root entry", e, name.c_str()));
        if (units == 0) warning(format("entry %u has an empty name", e));
        // The stated length includes the terminator: a name of 4 units should say (4 + 1) * 2 = 10
        // bytes. With all 32 units taken there is no room for a terminator, so that is reported
        // instead.
        if (units == 32) error(format("entry %u ('%s'): its name has no terminator", e, name.c_str()));
        else if (x.name_field != (units + 1) * 2)
            error(format("entry %u ('%s'): the name length field says %u bytes, the name takes %zu", e, name.c_str(),
                          x.name_field, (units + 1) * 2));
        for (const char16_t c : x.name)
            if (c == '/' || c == '\\' || c == ':' || c == '!') {
                warning(format("entry %u ('%s'): its name holds '%c', which names may not hold", e, name.c_str(),
                              static_cast<char>(c)));
                break;
            }
        if (x.colour > 1) warning(format("entry %u ('%s') has the colour %u, neither red nor black", e, name.c_str(), x.colour));
        const char *link_names[] = {"left sibling", "right sibling", "child"};
        const uint32_t links[] = {x.left, x.right, x.child};
        // Links out of range are reported here once. tree() passes over them silently.
        for (int i = 0; i < 3; ++i)
            if (links[i] != kNone && links[i] >= entries_.size())
                error(format("entry %u ('%s'): its %s %u is past the directory's %zu entries", e, name.c_str(),
                              link_names[i], links[i], entries_.size()));
        if (x.type == 2 && x.child != kNone) error(format("entry %u ('%s') is a stream with children", e, name.c_str()));
        if (sector_ == 512 && high != 0 && x.type == 2)
            warning(format("entry %u ('%s'): the high half of its size is %u in a version-3 file", e, name.c_str(), high));
    }

    bool linkable(uint32_t e) const { return e < entries_.size() && entries_[e].present; }

    // Every storage's children: each entry reached once, in the format's
    // order, as a red-black tree.
    void tree() {
        // Marked from the start, so a link that leads back to entry 0 is reported as reaching it
        // twice.
        reached_[0] = 1;
        std::vector<uint32_t> storages{0}, stack, order;
        // These hold only the links that take() accepted. The passes for order and colour follow
        // them instead of the raw fields, and so always walk a real tree, even if the file's links
        // loop or share nodes.
        std::vector<uint32_t> left(entries_.size(), kNone), right(entries_.size(), kNone);
        std::vector<uint32_t> height(entries_.size(), 0);
        while (!storages.empty()) {
            const uint32_t storage = storages.back();
            storages.pop_back();
            const uint32_t top = entries_[storage].child;
            if (top == kNone || top >= entries_.size()) continue;
            // Reach the nodes once each, in pre-order.
            order.clear();
            // Accepts a link if it leads to a usable entry not seen before. The entry is marked
            // when pushed, not when popped, so it cannot be on the stack twice, and across all
            // storages each entry is handled at most once.
            const auto take = [&](uint32_t e, uint32_t from) {
                if (e == kNone || e >= entries_.size()) return false;
                if (reached_[e]) {
                    error(format("entry %u is reached twice (again from entry %u)", e, from));
                    return false;
                }
                if (!entries_[e].present || entries_[e].type == 0 || entries_[e].type == 5) {
                    error(format("entry %u is linked into the tree of %s but is %s", e, describe(storage).c_str(),
                                  entries_[e].type == 5 ? "a root entry" : "free"));
                    return false;
                }
                reached_[e] = 1;
                parent_[e] = storage;
                stack.push_back(e);
                return true;
            };
            take(top, storage);
            while (!stack.empty()) {
                const uint32_t e = stack.back();
                stack.pop_back();
                order.push_back(e);
                // Storages found here wait for a later round of the outer loop, which gives each
                // its own tree. No recursion is needed however deep they are nested.
                if (entries_[e].type == 1) storages.push_back(e);
                // Right first so that the left subtree comes out next.
                if (take(entries_[e].right, e)) right[e] = entries_[e].right;
                if (take(entries_[e].left, e)) left[e] = entries_[e].left;
            }
            // Happens when take() refused the top entry, for instance one already reached from
            // another storage.
            if (order.empty()) continue;
            check_order(order.front(), left, right, storage);
            check_colours(order, left, right, height, storage);
        }
        for (uint32_t e = 1; e < entries_.size(); ++e)
            if (entries_[e].present && entries_[e].type != 0 && !reached_[e])
                warning(format("%s is not reached from the root", describe(e).c_str()));
    }

    // Walks the tree in order with its own stack, since a lopsided tree may be as deep as the
    // directory is long, and compares each name with the one before it. Stops at the first fault,
    // as one misplaced entry tends to upset several comparisons.
    void check_order(uint32_t top, const std::vector<uint32_t> &left, const std::vector<uint32_t> &right,
                     uint32_t storage) {
        std::vector<uint32_t> stack;
        uint32_t at = top, previous = kNone;
        bool reported = false;
        while ((at != kNone || !stack.empty()) && !reported) {
            while (at != kNone) {
                stack.push_back(at);
                at = left[at];
            }
            at = stack.back();
            stack.pop_back();
            if (previous != kNone) {
                const int c = zyt::cfb::compare_names(entries_[previous].name, entries_[at].name);
                if (c == 0) {
                    error(format("%s holds '%s' and '%s', names equal but for case",
                                  describe(storage).c_str(), zyt::cfb::escape_name(entries_[previous].name).c_str(),
                                  zyt::cfb::escape_name(entries_[at].name).c_str()));
                    reported = true;
                } else if (c > 0) {
                    warning(format("the tree of %s is out of order: '%s' comes before '%s'", describe(storage).c_str(),
                                  zyt::cfb::escape_name(entries_[previous].name).c_str(),
                                  zyt::cfb::escape_name(entries_[at].name).c_str()));
                    reported = true;
                }
            }
            previous = at;
            at = right[at];
        }
    }

    // Works out black heights from the leaves up and looks for uneven ones and for red entries
    // with red children. Each kind is reported at most once per storage, so one fault does not
    // repeat all the way to the top.
    void check_colours(const std::vector<uint32_t> &order, const std::vector<uint32_t> &left,
                       const std::vector<uint32_t> &right, std::vector<uint32_t> &height, uint32_t storage) {
        bool red_red = false, uneven = false;
        // Children come after their parent in pre-order: walk it backwards.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const uint32_t e = *it;
            // A missing child has height 0. Two black leaves have height 1 each; a red parent
            // above them also gets 1, and a black one gets 2.
            const uint32_t l = left[e] == kNone ? 0 : height[left[e]];
            const uint32_t r = right[e] == kNone ? 0 : height[right[e]];
            // Colour 0 is red. Anything else counts as black, including values read_entry() has
            // already warned about.
            const bool red = entries_[e].colour == 0;
            for (const uint32_t c : {left[e], right[e]})
                if (red && c != kNone && entries_[c].colour == 0 && !red_red) {
                    warning(format("in the tree of %s, the red entry '%s' has a red child '%s'",
                                  describe(storage).c_str(), zyt::cfb::escape_name(entries_[e].name).c_str(),
                                  zyt::cfb::escape_name(entries_[c].name).c_str()));
                    red_red = true;
                }
            if (l != r && !uneven) {
                warning(format("the tree of %s is not a red-black tree: below '%s' the black heights are %u and %u",
                              describe(storage).c_str(), zyt::cfb::escape_name(entries_[e].name).c_str(), l, r));
                uneven = true;
            }
            height[e] = std::max(l, r) + (red ? 0 : 1);
        }
    }

    // Relies on reached_, so it must run after the tree walk. Empty streams need no space, and
    // unreached ones are not counted.
    bool has_small_data() const {
        for (uint32_t e = 1; e < entries_.size(); ++e)
            if (reached_[e] && entries_[e].type == 2 && entries_[e].size > 0 && entries_[e].size < kCutoff) return true;
        return false;
    }

    // Runs after directory(), as it takes the mini stream's size from the root entry and asks
    // whether any small stream needs the table.
    void minifat() {
        const bool any_small = has_small_data();
        if (!entries_.empty()) s_.mini_stream_size = entries_[0].size;
        if (s_.minifat_sectors == 0) {
            // Readers differ here: one takes the count, one follows the
            // chain, ours refuses the file.
            if (s_.minifat_first != kEnd && s_.minifat_first != kFree)
                error(format("the header counts no MiniFAT sectors but names sector %u as the first",
                             s_.minifat_first));
            if (any_small) error("the file holds small streams but no MiniFAT");
            return;
        }
        const Chain chain = walk(s_.minifat_first, "the MiniFAT", false);
        if (chain.sectors.size() != s_.minifat_sectors)
            error(format("the header counts %u MiniFAT sectors; the chain holds %zu", s_.minifat_sectors,
                          chain.sectors.size()));
        if (s_.mini_stream_size == 0) warning("the file has a MiniFAT but no mini stream");
        const uint32_t per = sector_ / 4;
        // Sized by the chain actually found, not by the header's count, so the entries line up
        // with sectors that could be read.
        minifat_.assign(chain.sectors.size() * per, kFree);
        for (size_t i = 0; i < chain.sectors.size(); ++i) {
            const auto s = sector(chain.sectors[i]);
            bool missing = false;
            // The flag is not looked at here: only the file's last sector can be cut, and
            // leftovers() reports that one as an error because the MiniFAT now owns it.
            for (uint32_t j = 0; j < per; ++j) minifat_[i * per + j] = word(s, j, missing);
        }
    }

    // Walks the mini stream first, then each stream in the tree, and finally looks for MiniFAT
    // entries that nobody claimed.
    void streams() {
        if (entries_.empty() || entries_[0].type != 5) return;
        const Entry &root = entries_[0];
        if (root.size == 0) {
            if (root.start != kEnd)
                warning(format("the root has no mini stream but starts at %s, not ENDOFCHAIN",
                              value_name(root.start).c_str()));
        } else {
            const Chain chain = walk(root.start, "the mini stream", false);
            covers(chain, root.size, sector_, "the mini stream");
            // The smaller of what the root's size promises and what its chain can hold. A size of
            // 1000 bytes means 16 mini sectors, but a chain of one 512-byte sector holds only 8,
            // so 8 is the limit.
            mini_sectors_ = std::min<uint64_t>(ceil_div(root.size, kMiniSector),
                                               chain.sectors.size() * uint64_t{sector_ / kMiniSector});
        }
        // As long as the limit walk() applies to mini chains, so every number that passes there
        // has a place here.
        mini_owner_.assign(static_cast<size_t>(std::min<uint64_t>(mini_sectors_, minifat_.size())), 0);
        for (uint32_t e = 1; e < entries_.size(); ++e) {
            const Entry &x = entries_[e];
            // An empty stream has no data to follow, so its start field is not examined.
            if (!reached_[e] || x.type != 2 || x.size == 0) continue;
            const std::string what = "stream " + path(e);
            if (x.size >= kCutoff) {
                covers(walk(x.start, what, false), x.size, sector_, what);
            } else if (!minifat_.empty()) {
                const Chain chain = walk(x.start, what, true);
                covers(chain, x.size, kMiniSector, what);
                within_mini_stream(chain, x.size, root.size, what);
            }
        }
        uint64_t lost = 0;
        size_t first = 0;
        for (size_t i = 0; i < mini_owner_.size(); ++i)
            if (minifat_[i] != kFree && mini_owner_[i] == 0 && lost++ == 0) first = i;
        if (lost > 0)
            warning(format("%llu mini sectors are in use in the MiniFAT but belong to no stream (mini sector %zu)",
                          static_cast<unsigned long long>(lost), first));
        // These entries lie beyond the mini stream, where no walk can claim them, so they are
        // counted apart from the lost ones above.
        uint64_t past = 0;
        for (size_t i = mini_owner_.size(); i < minifat_.size(); ++i)
            if (minifat_[i] != kFree && past++ == 0) first = i;
        if (past > 0)
            warning(format("%llu MiniFAT entries past the end of the mini stream are in use (entry %zu)",
                          static_cast<unsigned long long>(past), first));
    }

    // The mini stream ends where the root entry says, inside a mini sector
    // too: bytes past that are not the stream's.
    void within_mini_stream(const Chain &chain, uint64_t size, uint64_t mini_size, const std::string &what) {
        // With a mini stream of 1000 bytes, mini sector 15 starts at byte 960: a stream with 30
        // bytes there ends at 990 and fits, one with 50 ends at 1010 and does not. The loop stops
        // once size is covered, so surplus sectors are not judged.
        for (size_t k = 0; k < chain.sectors.size() && k * kMiniSector < size; ++k) {
            const uint64_t end = uint64_t{chain.sectors[k]} * kMiniSector + std::min<uint64_t>(kMiniSector, size - k * kMiniSector);
            if (end > mini_size) {
                error(format("the chain of %s runs past the mini stream's %llu bytes (its mini sector %u ends at byte %llu)",
                             what.c_str(), static_cast<unsigned long long>(mini_size), chain.sectors[k],
                             static_cast<unsigned long long>(end)));
                return;
            }
        }
    }

    void leftovers() {
        if (partial_ != 0) {
            // A cut last sector misleads only when something is stored there.
            const uint64_t last = n_ - 1;
            // In use means that a chain has claimed the sector or that the FAT does not call it
            // free. Either makes the cut an error, otherwise it is a warning.
            const bool used = owner_[static_cast<size_t>(last)] != 0 || (last < fat_.size() && fat_[last] != kFree);
            add(used, format("the file ends %llu bytes into sector %llu%s", static_cast<unsigned long long>(partial_),
                             static_cast<unsigned long long>(last), used ? ", which is in use" : ", which is free"));
        }
        uint64_t lost = 0;
        size_t first = 0;
        const size_t described = static_cast<size_t>(std::min<uint64_t>(n_, fat_.size()));
        // Sectors marked FATSECT or DIFSECT are passed over, because marks() has already reported
        // those that are not in the lists.
        for (size_t i = 0; i < described; ++i)
            if (owner_[i] == 0 && fat_[i] != kFree && fat_[i] != kFatMark && fat_[i] != kDifatMark && lost++ == 0)
                first = i;
        if (lost > 0)
            warning(format("%llu sectors are in use in the FAT but belong to no chain (sector %zu)",
                          static_cast<unsigned long long>(lost), first));
    }
};

}  // namespace

// Does not fail on bad input: whatever is wrong becomes a finding, and an empty span gives a
// single error about the missing header.
CompoundSummary inspect_compound(std::span<const uint8_t> file) {
    CompoundSummary summary;
    Checker checker(file, summary);
    checker.run();
    checker.finish();
    return summary;
}

// Prefers an error over earlier warnings, and gives an empty string when there are no findings. If
// the only errors were dropped at the cap, the closing entry from finish() is flagged as an error
// and is the one returned.
std::string CompoundSummary::first() const {
    for (const Finding &f : findings)
        if (f.error) return f.text;
    return findings.empty() ? std::string() : findings.front().text;
}

std::vector<std::string> check_compound(std::span<const uint8_t> file) {
    std::vector<std::string> texts;
    // The loop's range binds to a member of the returned summary, which keeps the whole temporary
    // alive until the loop ends, so the texts can be moved out of it.
    for (Finding &f : inspect_compound(file).findings) texts.push_back(std::move(f.text));
    return texts;
}
