// Compound files laid out byte by byte, independently of the writer: either
// version (512- or 4,096-byte sectors), with or without a MiniFAT, any
// number of FAT sectors (DIFAT sectors included), and names as the caller
// gives them. Tests damage the bytes afterwards through the recorded
// positions.
#ifndef ZYT_TESTS_COMPOUND_BUILDER_H
#define ZYT_TESTS_COMPOUND_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace cfbtest {

// Entry numbers come from position: the element at index k of RawFile::entries becomes directory
// entry k + 1, because entry 0 is the root that build_file makes. A parent value counts in the
// same numbering. Apart from the range of parent, the fields are not checked, so a test can ask
// for names and lengths that a normal writer would not produce.
struct RawEntry {
    std::u16string name;
    uint8_t type = 2;           // 1 storage, 2 stream (entry 0 is always the root)
    int parent = 0;             // entry number of the storage holding it
    std::string data;           // a stream's bytes
    int nameLength = -1;        // length field to store; -1: (units + 1) x 2
    bool terminated = true;     // a 32-unit name may fill the field without a 0
};

struct RawFile {
    uint32_t shift = 9;         // 9 or 12
    bool miniStream = true;     // small streams in the mini stream
    // These are added after the needed count is settled. Pushing the total past the 109 slots of
    // the header is how a small file comes to have DIFAT sectors.
    uint32_t extraFatSectors = 0;  // FAT sectors beyond those needed, all free
    std::vector<RawEntry> entries;  // entries 1..n; the root is made
};

// Where things went, for damaging them.
struct RawLayout {
    uint32_t sectorSize = 512;
    std::vector<uint32_t> fatSectors, difatSectors, miniFatSectors, dirSectors, miniStreamSectors;
    std::vector<uint32_t> start;  // per entry (0: root): first sector or mini sector
    // The header takes one whole sector-sized block, so sector 0 starts at byte 512 or 4,096, not
    // at 0.
    size_t offset(uint32_t sector) const { return (size_t{sector} + 1) * sectorSize; }
    // With 512-byte sectors there are four entries to a sector, so entry 5 is the second one in
    // dirSectors[1]. A number past the last directory sector throws through at().
    size_t entry(uint32_t i) const {
        const uint32_t per = sectorSize / 128;
        return offset(dirSectors.at(i / per)) + (i % per) * 128;
    }
    // Position of the FAT link of sector s, not of the sector itself. With 128 links per sector, s
    // = 130 gives byte 8 of fatSectors[1].
    size_t fat(uint32_t s) const { return offset(fatSectors.at(s / (sectorSize / 4))) + (s % (sectorSize / 4)) * 4; }
    size_t minifat(uint32_t m) const {
        return offset(miniFatSectors.at(m / (sectorSize / 4))) + (m % (sectorSize / 4)) * 4;
    }
};

namespace raw {

// Stores the low byte first. Writing through at() makes a wrong position throw instead of writing
// past the string.
inline void put32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i));
}
inline void put16(std::string &b, size_t at, uint16_t v) {
    b.at(at) = static_cast<char>(v);
    b.at(at + 1) = static_cast<char>(v >> 8);
}

// A shorter name sorts first whatever its letters, so "b" comes before "aa". Names of equal length
// compare unit by unit with a to z raised to capitals; names that differ only in that case compare
// as 0.
inline int order(const std::u16string &a, const std::u16string &b) {
    const auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]) ? -1 : 1;
    return 0;
}

// A balanced sibling tree over sorted; every node black. Returns its root.
inline uint32_t tree(const std::vector<uint32_t> &sorted, size_t from, size_t to, std::vector<uint32_t> &left,
                     std::vector<uint32_t> &right) {
    if (from >= to) return 0xFFFFFFFFu;
    // For an even count this takes the upper middle: of two entries the second becomes the node
    // and the first its left child. left and right are indexed by entry number, not by position in
    // sorted.
    const size_t mid = from + (to - from) / 2;
    const uint32_t node = sorted[mid];
    left[node] = tree(sorted, from, mid, left, right);
    right[node] = tree(sorted, mid + 1, to, left, right);
    return node;
}

}  // namespace raw

// Sizes come first, since the FAT has to cover its own sectors. Then sectors are handed out in a
// fixed order: FAT, DIFAT, MiniFAT, directory, mini stream, and last the large streams in entry
// order. Header, tables and directory are written after that, when the positions are known.
inline std::string build_file(const RawFile &f, RawLayout *out = nullptr) {
    constexpr uint32_t kFree = 0xFFFFFFFFu, kEnd = 0xFFFFFFFEu, kFatSect = 0xFFFFFFFDu, kDifSect = 0xFFFFFFFCu;
    RawLayout lay;
    const uint32_t ss = 1u << f.shift, per = ss / 4;
    lay.sectorSize = ss;
    const size_t n = f.entries.size() + 1;
    std::vector<bool> mini(n, false);
    uint32_t miniSectors = 0, regular = 0;
    for (size_t i = 1; i < n; ++i) {
        const RawEntry &e = f.entries[i - 1];
        if (e.type != 2 || e.data.empty()) continue;
        // 4,095 bytes still go to the mini stream and 4,096 do not. The result is kept because
        // start[i] counts mini sectors in one case and sectors in the other.
        mini[i] = f.miniStream && e.data.size() < 4096;
        if (mini[i]) miniSectors += static_cast<uint32_t>((e.data.size() + 63) / 64);
        else regular += static_cast<uint32_t>((e.data.size() + ss - 1) / ss);
    }
    const uint32_t miniFatCount = (miniSectors + per - 1) / per;
    const uint32_t miniStreamCount = (miniSectors * 64 + ss - 1) / ss;
    const uint32_t dirCount = static_cast<uint32_t>((n + ss / 128 - 1) / (ss / 128));
    const uint32_t data = dirCount + miniFatCount + miniStreamCount + regular;
    uint32_t fatCount = 1, difatCount = 0;
    // Adding a FAT sector also adds a sector to be covered, so the count grows until it fits. With
    // 128 links per sector, 127 other sectors fit one FAT sector (127 + 1 = 128), while 128 need
    // two.
    for (;;) {
        // A DIFAT sector lists per - 1 FAT sectors and keeps its last slot for the link. For
        // 512-byte sectors, 110 to 236 FAT sectors need one DIFAT sector and 237 need two.
        difatCount = fatCount > 109 ? (fatCount - 109 + per - 2) / (per - 1) : 0;
        if (uint64_t{fatCount} * per >= data + fatCount + difatCount) break;
        ++fatCount;
    }
    fatCount += f.extraFatSectors;
    // The DIFAT count must follow the larger FAT. The table still covers the file, as each added
    // FAT sector brings at least 128 links and costs at most itself and one DIFAT sector.
    difatCount = fatCount > 109 ? (fatCount - 109 + per - 2) / (per - 1) : 0;
    const uint32_t total = fatCount + difatCount + data;
    std::vector<uint32_t> fat(size_t{fatCount} * per, kFree);
    uint32_t next = 0;
    // Hands out the next count sectors, which are adjacent. A mark of 0 means an ordinary chain,
    // each link naming the following sector and the last holding kEnd; another mark is stored as
    // it is in each entry, since FAT and DIFAT sectors are not chained through the FAT.
    const auto take = [&](uint32_t count, std::vector<uint32_t> &list, uint32_t mark) {
        for (uint32_t k = 0; k < count; ++k) {
            list.push_back(next);
            fat[next] = mark != 0 ? mark : (k + 1 < count ? next + 1 : kEnd);
            ++next;
        }
    };
    take(fatCount, lay.fatSectors, kFatSect);
    take(difatCount, lay.difatSectors, kDifSect);
    take(miniFatCount, lay.miniFatSectors, 0);
    take(dirCount, lay.dirSectors, 0);
    take(miniStreamCount, lay.miniStreamSectors, 0);
    // One block more than total, for the header.
    std::string bytes(size_t{total + 1} * ss, '\0');
    std::vector<uint32_t> minifat(size_t{miniFatCount} * per, kFree);
    // Storages keep this 0 as their start; streams and the root get their own value.
    lay.start.assign(n, 0);
    lay.start[0] = miniStreamCount > 0 ? lay.miniStreamSectors[0] : kEnd;
    uint32_t nextMini = 0;
    for (size_t i = 1; i < n; ++i) {
        const RawEntry &e = f.entries[i - 1];
        if (e.type != 2) continue;
        if (e.data.empty()) {
            lay.start[i] = kEnd;
        } else if (mini[i]) {
            const auto count = static_cast<uint32_t>((e.data.size() + 63) / 64);
            lay.start[i] = nextMini;
            for (uint32_t k = 0; k < count; ++k) minifat[nextMini + k] = k + 1 < count ? nextMini + k + 1 : kEnd;
            const size_t at = size_t{nextMini} * 64;
            for (size_t b = 0; b < e.data.size(); ++b) {
                const size_t m = at + b;
                // The position in the mini stream is translated to a sector for each byte, because
                // a stream's mini sectors can run over a sector boundary.
                bytes[lay.offset(lay.miniStreamSectors[m / ss]) + m % ss] = e.data[b];
            }
            nextMini += count;
        } else {
            std::vector<uint32_t> chain;
            take(static_cast<uint32_t>((e.data.size() + ss - 1) / ss), chain, 0);
            lay.start[i] = chain[0];
            // One copy is enough because take returns adjacent sectors. Their number was counted
            // in regular with the same rounding, so the copy stays inside bytes.
            std::copy(e.data.begin(), e.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lay.offset(chain[0])));
        }
    }
    // Header.
    const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::copy(sig, sig + 8, bytes.begin());
    raw::put16(bytes, 24, 0x3E);
    raw::put16(bytes, 26, f.shift == 12 ? 4 : 3);
    raw::put16(bytes, 28, 0xFFFE);
    raw::put16(bytes, 30, static_cast<uint16_t>(f.shift));
    raw::put16(bytes, 32, 6);
    // Only version 4 stores the number of directory sectors; the field is 0 in version 3.
    raw::put32(bytes, 40, f.shift == 12 ? dirCount : 0);
    raw::put32(bytes, 44, fatCount);
    raw::put32(bytes, 48, lay.dirSectors[0]);
    raw::put32(bytes, 56, 4096);
    raw::put32(bytes, 60, miniFatCount > 0 ? lay.miniFatSectors[0] : kEnd);
    raw::put32(bytes, 64, miniFatCount);
    raw::put32(bytes, 68, difatCount > 0 ? lay.difatSectors[0] : kEnd);
    raw::put32(bytes, 72, difatCount);
    for (uint32_t k = 0; k < 109; ++k) raw::put32(bytes, 76 + 4 * k, k < fatCount ? lay.fatSectors[k] : kFree);
    for (uint32_t d = 0; d < difatCount; ++d) {
        const size_t at = lay.offset(lay.difatSectors[d]);
        for (uint32_t k = 0; k < per - 1; ++k) {
            // The 109 FAT sectors before this are in the header. With 127 slots per sector, the
            // second DIFAT sector starts at index 109 + 127 = 236.
            const uint32_t index = 109 + d * (per - 1) + k;
            raw::put32(bytes, at + 4 * k, index < fatCount ? lay.fatSectors[index] : kFree);
        }
        raw::put32(bytes, at + 4 * (per - 1), d + 1 < difatCount ? lay.difatSectors[d + 1] : kEnd);
    }
    // This has to follow the stream loop, whose take calls are the last to change fat.
    for (size_t s = 0; s < fat.size(); ++s) raw::put32(bytes, lay.fat(static_cast<uint32_t>(s)), fat[s]);
    for (size_t m = 0; m < minifat.size(); ++m) raw::put32(bytes, lay.minifat(static_cast<uint32_t>(m)), minifat[m]);
    // Directory: sibling trees per storage, in the format's order.
    std::vector<std::vector<uint32_t>> kids(n);
    // A parent outside the directory throws here.
    for (size_t i = 1; i < n; ++i) kids.at(static_cast<size_t>(f.entries[i - 1].parent)).push_back(static_cast<uint32_t>(i));
    std::vector<uint32_t> left(n, kFree), right(n, kFree), child(n, kFree);
    const auto name_of = [&](uint32_t i) { return i == 0 ? std::u16string(u"Root Entry") : f.entries[i - 1].name; };
    for (size_t p = 0; p < n; ++p) {
        std::sort(kids[p].begin(), kids[p].end(),
                  [&](uint32_t a, uint32_t b) { return raw::order(name_of(a), name_of(b)) < 0; });
        child[p] = raw::tree(kids[p], 0, kids[p].size(), left, right);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = lay.entry(i);
        const std::u16string name = name_of(i);
        const bool terminated = i == 0 || f.entries[i - 1].terminated;
        // Stops at 32 units, the 64 bytes of the name field, so a longer name cannot run into the
        // length at byte 64.
        for (size_t k = 0; k < name.size() && k < 32; ++k) raw::put16(bytes, at + 2 * k, name[k]);
        // A terminated "big" gives (3 + 1) x 2 = 8 and an unterminated one 6. A name of 32 units
        // gives 64 either way.
        int length = static_cast<int>(std::min<size_t>(name.size() + (terminated ? 1 : 0), 32)) * 2;
        if (i > 0 && f.entries[i - 1].nameLength >= 0) length = f.entries[i - 1].nameLength;
        raw::put16(bytes, at + 64, static_cast<uint16_t>(length));
        const uint8_t type = i == 0 ? 5 : f.entries[i - 1].type;
        bytes[at + 66] = static_cast<char>(type);
        bytes[at + 67] = 1;
        raw::put32(bytes, at + 68, left[i]);
        raw::put32(bytes, at + 72, right[i]);
        raw::put32(bytes, at + 76, child[i]);
        raw::put32(bytes, at + 116, lay.start[i]);
        // The root's size is that of the mini stream in whole mini sectors: a single 300-byte
        // stream makes it 5 x 64 = 320.
        const uint64_t size = i == 0 ? uint64_t{miniSectors} * 64 : (type == 2 ? f.entries[i - 1].data.size() : 0);
        raw::put32(bytes, at + 120, static_cast<uint32_t>(size));
    }
    // Unused entries of the last directory sector.
    for (size_t i = n; i < size_t{dirCount} * (ss / 128); ++i) {
        const size_t at = lay.entry(static_cast<uint32_t>(i));
        raw::put32(bytes, at + 68, kFree);
        raw::put32(bytes, at + 72, kFree);
        raw::put32(bytes, at + 76, kFree);
    }
    if (out != nullptr) *out = lay;
    return bytes;
}

}  // namespace cfbtest

#endif
