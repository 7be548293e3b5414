// A strict structural check of a version-3 compound file as the writer must
// make it: header fields, the DIFAT and the FAT sectors it lists, every
// chain (once, to its length), the MiniFAT and the mini stream, directory
// entries and each storage's red-black tree in directory order. The tool's
// checker, which orders names by code of its own, also reads the bytes.
// Returns the problems found; empty when the file is sound.
#ifndef ZYT_TESTS_COMPOUND_CHECK_H
#define ZYT_TESTS_COMPOUND_CHECK_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cfb_check.h"
#include "compound/compound_utf.h"
#include "compound_fixtures.h"

namespace cfbtest {

// The constructor does the whole check, and the object then only holds the result. run goes from
// header to DIFAT, FAT, directory and streams, each part relying on the tables read before it.
// Most faults are noted and the check goes on; where later parts would have nothing sound to
// index, run returns early, so a short list of problems does not mean the rest was examined.
class StructureCheck {
public:
    explicit StructureCheck(const std::string &bytes) : b_(bytes) {
        run();
        const auto *raw = reinterpret_cast<const uint8_t *>(b_.data());
        // This second check also runs when run gave up early. The prefix tells its findings from
        // those made here.
        for (std::string &defect : check_compound({raw, b_.size()})) fail("tool: " + defect);
    }
    const std::vector<std::string> &problems() const { return problems_; }
    std::string report() const {
        std::string all;
        // Only the first 20 problems are printed, as one broken table can produce a great many;
        // problems() has the full list.
        for (size_t i = 0; i < problems_.size() && i < 20; ++i) all += problems_[i] + "\n";
        return all;
    }
    // Filled while checking.
    uint32_t fatSectors = 0, difatSectors = 0, miniFatSectors = 0, entries = 0;
    struct Entry {
        // Without the terminating 0.
        std::u16string name;
        uint8_t type = 0, colour = 0;
        uint32_t left = 0, right = 0, child = 0, start = 0, size = 0;
    };
    // In the order of the directory chain, so the index is the entry number that sibling and child
    // links use.
    std::vector<Entry> dir;

private:
    // kDif is the smallest of the four, so a value below it is an ordinary link. run uses this to
    // pick out the links that must lie inside the file.
    static constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFat = 0xFFFFFFFD, kDif = 0xFFFFFFFC;

    void fail(const std::string &what) { problems_.push_back(what); }
    uint32_t u32(size_t at) const { return le32(b_, at); }
    uint16_t u16(size_t at) const { return le16(b_, at); }

    // Follows a chain through table (entries of `owner` marks), each link
    // once; the chain's sectors, or what was read before it broke.
    std::vector<uint32_t> chain(const std::vector<uint32_t> &table, std::vector<int> &owner, uint32_t start,
                                int id, const std::string &what) {
        std::vector<uint32_t> out;
        // This ends even on a loop, since each pass claims a sector that had no owner. A start of
        // kEnd gives an empty chain, and the caller compares the length.
        for (uint32_t s = start; s != kEnd;) {
            // A free mark in mid-chain ends up here too, because its value is larger than the
            // table.
            if (s >= table.size()) {
                fail(what + ": link " + std::to_string(s) + " leaves the table");
                break;
            }
            // The owner is negative for FAT and DIFAT sectors, so a chain that runs into one of
            // them is reported here as well.
            if (owner[s] != 0) {
                fail(what + ": sector " + std::to_string(s) + " already belongs to chain " + std::to_string(owner[s]));
                break;
            }
            owner[s] = id;
            out.push_back(s);
            s = table[s];
        }
        return out;
    }

    void run() {
        if (b_.size() < 512 || b_.size() % 512 != 0) return fail("size " + std::to_string(b_.size()) + " is not whole sectors");
        if (b_.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) return fail("signature");
        // Bytes 8 to 23 hold the class id. The search gives the first byte that is not zero, so a
        // result under 24 lies in that field.
        if (b_.find_first_not_of('\0', 8) < 24) fail("class id not zero");
        const std::pair<size_t, uint16_t> shorts[] = {{24, 0x3E}, {26, 3}, {28, 0xFFFE}, {30, 9}, {32, 6}};
        for (const auto &[at, want] : shorts)
            if (u16(at) != want) fail("header short at " + std::to_string(at) + " is " + std::to_string(u16(at)));
        // Covers bytes 34 to 43, that is, six reserved bytes and the count of directory sectors,
        // which version 3 keeps at 0.
        if (b_.find_first_not_of('\0', 34) < 44) fail("reserved bytes or directory sector count not zero");
        if (u32(52) != 0) fail("transaction signature");
        if (u32(56) != 4096) fail("cutoff");
        // The header block is not a sector, so a file of 1,024 bytes has one sector, number 0.
        const auto sectors = static_cast<uint32_t>(b_.size() / 512 - 1);
        fatSectors = u32(44);
        difatSectors = u32(72);

        // DIFAT: the header's 109 slots, then the DIFAT chain.
        std::vector<uint32_t> listed;
        for (uint32_t i = 0; i < 109; ++i) {
            const uint32_t v = u32(76 + 4 * i);
            if (i < fatSectors) listed.push_back(v);
            else if (v != kFree) fail("header DIFAT slot " + std::to_string(i) + " unused but " + std::to_string(v));
        }
        // Each DIFAT sector lists 127 FAT sectors beyond the header's 109: a count of 109 needs
        // none, 110 needs one, 236 still one and 237 two.
        const uint32_t needed = fatSectors > 109 ? (fatSectors - 109 + 126) / 127 : 0;
        if (difatSectors != needed)
            fail("DIFAT sectors " + std::to_string(difatSectors) + " for " + std::to_string(fatSectors) + " FAT sectors");
        if (difatSectors == 0 && u32(68) != kEnd) fail("first DIFAT sector without DIFAT sectors");
        std::vector<uint32_t> difatChain;
        uint32_t d = u32(68);
        // Bounded by the header's count rather than by the links, so a looping DIFAT chain cannot
        // keep it running. The range check on d must come before the reads from that sector.
        for (uint32_t k = 0; k < difatSectors; ++k) {
            if (d >= sectors) {
                fail("DIFAT sector " + std::to_string(d) + " past the file");
                break;
            }
            difatChain.push_back(d);
            for (uint32_t i = 0; i < 127; ++i) {
                const uint32_t v = u32(sector_at(d) + 4 * i);
                if (listed.size() < fatSectors) listed.push_back(v);
                else if (v != kFree) fail("unused DIFAT entry holds " + std::to_string(v));
            }
            // The last four bytes of a DIFAT sector hold the link to the next one.
            d = u32(sector_at(d) + 508);
        }
        if (difatSectors > 0 && d != kEnd) fail("last DIFAT sector links to " + std::to_string(d));
        // Without the full list the FAT has gaps, and the sector numbers below would index the
        // wrong links.
        if (listed.size() != fatSectors) return fail("DIFAT lists " + std::to_string(listed.size()) + " FAT sectors");

        // FAT: every listed sector inside the file, marked FATSECT; the
        // DIFAT's sectors DIFSECT; nothing else marked either way.
        std::vector<uint32_t> fat;
        for (const uint32_t s : listed) {
            if (s >= sectors) return fail("FAT sector " + std::to_string(s) + " past the file");
            for (uint32_t i = 0; i < 128; ++i) fat.push_back(u32(sector_at(s) + 4 * i));
        }
        // The loops below index fat and owner by sector number, which needs an entry for each
        // sector of the file.
        if (fat.size() < sectors) return fail("FAT shorter than the file");
        // 0 means not claimed, -1 a FAT sector, -2 a DIFAT sector, and a positive number the id of
        // the chain that took the sector. The marks are set before the first chain is followed, so
        // chain sees those sectors as taken.
        std::vector<int> owner(fat.size(), 0);
        uint32_t fatMarks = 0, difMarks = 0;
        for (uint32_t s = 0; s < fat.size(); ++s) {
            if (s >= sectors && fat[s] != kFree) fail("FAT entry past the file's end: " + std::to_string(s));
            if (fat[s] == kFat) {
                ++fatMarks;
                owner[s] = -1;
            }
            if (fat[s] == kDif) {
                ++difMarks;
                owner[s] = -2;
            }
            if (fat[s] < kDif && fat[s] >= sectors) fail("FAT link past the file at " + std::to_string(s));
        }
        for (const uint32_t s : listed)
            if (fat[s] != kFat) fail("listed FAT sector " + std::to_string(s) + " not marked FATSECT");
        for (const uint32_t s : difatChain)
            if (fat[s] != kDif) fail("DIFAT sector " + std::to_string(s) + " not marked DIFSECT");
        // The loop above finds listed sectors without a mark; the count finds marks on sectors
        // that are not listed.
        if (fatMarks != fatSectors) fail("FATSECT marks " + std::to_string(fatMarks) + ", header " + std::to_string(fatSectors));
        if (difMarks != difatSectors) fail("DIFSECT marks " + std::to_string(difMarks));

        // Directory.
        int id = 1;
        const std::vector<uint32_t> dirChain = chain(fat, owner, u32(48), id++, "directory");
        entries = static_cast<uint32_t>(dirChain.size() * 4);
        for (const uint32_t s : dirChain)
            for (uint32_t k = 0; k < 4; ++k) dir.push_back(read_entry(sector_at(s) + 128 * k));
        if (dir.empty() || dir[0].type != 5) return fail("entry 0 is not the root");
        std::vector<int> seen(dir.size(), 0);
        // The root counts as reached from the start, so a tree link back to entry 0 is reported as
        // shared.
        seen[0] = 1;
        walk_storage(0, seen);
        for (size_t i = 0; i < dir.size(); ++i) {
            // dir keeps only the decoded fields, so the entry's place in the file is worked out
            // again: entry 6 is the third one in dirChain[1].
            const size_t at = sector_at(dirChain[i / 4]) + 128 * (i % 4);
            // An entry outside the trees must be blank. A leftover from a removed stream, or a
            // subtree cut off by a bad link, shows up here.
            if (seen[i] == 0 && !unused_entry(at)) fail("entry " + std::to_string(i) + " is unreachable but not cleared");
            if (seen[i] != 0 && dir[i].type != 5) check_names_field(at, i);
        }

        // MiniFAT and the mini stream.
        miniFatSectors = u32(64);
        const Entry &root = dir[0];
        if (root.colour != 1) fail("root entry is red");
        if (root.left != kFree || root.right != kFree) fail("root entry has siblings");
        std::vector<uint32_t> minifat;
        if (miniFatSectors == 0) {
            if (u32(60) != kEnd) fail("first MiniFAT sector without MiniFAT sectors");
            if (root.size != 0 || root.start != kEnd) fail("mini stream without a MiniFAT");
        } else {
            if (root.size == 0) fail("MiniFAT without a mini stream");
            const auto mf = chain(fat, owner, u32(60), id++, "MiniFAT");
            if (mf.size() != miniFatSectors) fail("MiniFAT chain of " + std::to_string(mf.size()) + " sectors");
            for (const uint32_t s : mf)
                for (uint32_t i = 0; i < 128; ++i) minifat.push_back(u32(sector_at(s) + 4 * i));
        }
        if (root.size % 64 != 0) fail("mini stream size not whole mini sectors");
        if (root.size > 0) {
            const auto ms = chain(fat, owner, root.start, id++, "mini stream");
            // Rounds up to whole sectors: 17 mini sectors are 1,088 bytes and need three.
            if (ms.size() != (root.size + 511) / 512) fail("mini stream chain of " + std::to_string(ms.size()) + " sectors");
        }
        const uint32_t miniSectors = root.size / 64;
        // Mini sectors have a numbering of their own, so they get a separate owner table. Its ids
        // are the entry number plus 1, which keeps 0 free for unclaimed.
        std::vector<int> miniOwner(minifat.size(), 0);
        for (size_t i = 0; i < dir.size(); ++i) {
            const Entry &e = dir[i];
            if (seen[i] == 0 || e.type != 2) continue;
            const std::string what = "stream " + std::to_string(i);
            if (e.size == 0) {
                if (e.start != kEnd) fail(what + ": empty stream starts at " + std::to_string(e.start));
            } else if (e.size < 4096) {
                const auto c = chain(minifat, miniOwner, e.start, static_cast<int>(i) + 1, what + " (mini)");
                if (c.size() != (e.size + 63) / 64) fail(what + ": mini chain of " + std::to_string(c.size()));
                for (const uint32_t m : c)
                    if (m >= miniSectors) fail(what + ": mini sector past the mini stream");
            } else {
                const auto c = chain(fat, owner, e.start, id++, what);
                if (c.size() != (e.size + 511) / 512) fail(what + ": chain of " + std::to_string(c.size()));
            }
        }
        for (size_t m = 0; m < minifat.size(); ++m) {
            if (m >= miniSectors && minifat[m] != kFree) fail("MiniFAT entry past the mini stream: " + std::to_string(m));
            // Stricter than the FAT check below: a sector of the file may be free, but within the
            // mini stream each mini sector must belong to a stream.
            if (m < miniSectors && miniOwner[m] == 0) fail("mini sector " + std::to_string(m) + " belongs to no stream");
        }
        for (uint32_t s = 0; s < sectors; ++s) {
            // Runs after the chains have claimed their sectors; what is left must be free,
            // otherwise it is a lost chain.
            if (owner[s] == 0 && fat[s] != kFree) fail("sector " + std::to_string(s) + " in use by no chain");
            if (owner[s] > 0 && fat[s] == kFree) fail("chain through free sector " + std::to_string(s));
        }
    }

    Entry read_entry(size_t at) {
        Entry e;
        const uint16_t bytes = u16(at + 64);
        // Leaves out the last unit, the terminator: a length of 8 gives three units. Stopping at
        // byte 62 keeps an oversized length from reading past the name field, and
        // check_names_field then finds the mismatch.
        for (size_t c = 0; c + 2 < bytes && c < 62; c += 2) e.name.push_back(static_cast<char16_t>(u16(at + c)));
        e.type = static_cast<uint8_t>(b_[at + 66]);
        e.colour = static_cast<uint8_t>(b_[at + 67]);
        e.left = u32(at + 68);
        e.right = u32(at + 72);
        e.child = u32(at + 76);
        e.start = u32(at + 116);
        e.size = u32(at + 120);
        if (u32(at + 124) != 0) fail("size high half not zero");
        return e;
    }

    bool unused_entry(size_t at) const {
        for (size_t k = 0; k < 128; ++k) {
            // The three links, at bytes 68 to 79, are free marks in a cleared entry; the other
            // bytes are zero.
            const bool link = k >= 68 && k < 80;
            if (static_cast<uint8_t>(b_[at + k]) != (link ? 0xFF : 0)) return false;
        }
        return true;
    }

    void check_names_field(size_t at, size_t i) {
        const std::string what = "entry " + std::to_string(i);
        const Entry &e = dir[i];
        // The length must count the terminator, so "small" needs 12. An odd or oversized length
        // fails as well, since read_entry cuts the name and the two no longer agree.
        if (u16(at + 64) != (e.name.size() + 1) * 2 || e.name.empty()) fail(what + ": name length field");
        for (size_t c = 2 * e.name.size(); c < 64; ++c)
            if (b_[at + c] != 0) fail(what + ": name field not zero after the name");
        for (const char16_t u : e.name)
            if (u == 0 || u == u'/' || u == u'\\' || u == u':' || u == u'!') fail(what + ": forbidden code unit");
        // Bytes 80 to 95 are the class id, which a stream leaves at zero.
        if (e.type == 2 && (e.child != kFree || b_.find_first_not_of('\0', at + 80) < at + 96))
            fail(what + ": stream with a child or a class id");
        if (e.type == 1 && (e.start != 0 || e.size != 0)) fail(what + ": storage with a chain");
    }

    // Checks the tree below storage entry s and every storage in it.
    void walk_storage(uint32_t s, std::vector<int> &seen) {
        const uint32_t top = dir[s].child;
        if (top == kFree) return;
        if (top >= dir.size()) return fail("child link out of the directory");
        if (dir[top].colour != 1) fail("tree root " + std::to_string(top) + " is red");
        std::vector<uint32_t> inorder, storages;
        // After a broken rule the order is not compared and the storages below are not entered.
        // Their contents then also appear as unreachable entries.
        if (subtree(top, seen, inorder, storages, 0) < 0) return;
        // Neighbours must be strictly ascending, so two names that compare as equal are a fault
        // too.
        for (size_t k = 1; k < inorder.size(); ++k)
            if (zyt::compound::compare_names(dir[inorder[k - 1]].name, dir[inorder[k]].name) >= 0)
                fail("siblings " + std::to_string(inorder[k - 1]) + " and " + std::to_string(inorder[k]) + " out of order");
        // seen is shared by the levels, so a storage whose child link leads back to an entry
        // already visited is caught in subtree.
        for (const uint32_t c : storages) walk_storage(c, seen);
    }

    // Black height of the subtree at n, -1 when it breaks a rule.
    int subtree(uint32_t n, std::vector<int> &seen, std::vector<uint32_t> &inorder, std::vector<uint32_t> &storages,
                int depth) {
        if (n == kFree) return 0;
        // The range test has to stand first, as it guards seen[n]. The seen test stops loops and
        // shared nodes, and the depth limit stops long one-sided trees.
        if (n >= dir.size() || seen[n] != 0 || depth > 64) {
            fail("tree link " + std::to_string(n) + " out of range, shared or too deep");
            return -1;
        }
        seen[n] = 1;
        const Entry &e = dir[n];
        if (e.type != 1 && e.type != 2) fail("entry " + std::to_string(n) + " of type " + std::to_string(e.type));
        if (e.colour > 1) fail("entry " + std::to_string(n) + " colour " + std::to_string(e.colour));
        // The children have not been checked yet, hence the range test before their colour is
        // read.
        for (const uint32_t k : {e.left, e.right})
            if (e.colour == 0 && k != kFree && k < dir.size() && dir[k].colour == 0)
                fail("red entry " + std::to_string(n) + " has a red child");
        const int l = subtree(e.left, seen, inorder, storages, depth + 1);
        // Recorded between the two halves, so inorder lists the siblings from left to right, the
        // order in which walk_storage compares them.
        inorder.push_back(n);
        if (e.type == 1) storages.push_back(n);
        const int r = subtree(e.right, seen, inorder, storages, depth + 1);
        if (l < 0 || r < 0) return -1;
        if (l != r) {
            fail("black heights differ below entry " + std::to_string(n));
            return -1;
        }
        // Counts the black entries on the way down, n included. A black entry without children
        // gives 1 and a red one 0, so both sides of a parent must agree in this number.
        return l + (e.colour == 1 ? 1 : 0);
    }

    // Only a reference, so the string must outlive the check.
    const std::string &b_;
    std::vector<std::string> problems_;
};

}  // namespace cfbtest

#endif
