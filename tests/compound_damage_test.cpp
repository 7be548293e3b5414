// Files the reader must refuse, and damaged files it must survive: they
// fail to open or read short, and never crash, hang or leave the tables.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "cfb_check.h"
#include "compound_builder.h"
#include "compound_fixtures.h"
#include "stream/zytio.h"
#include "test_util.h"

using namespace cfbtest;

namespace {

// Each test copies bytes_, a good file made once in SetUp, changes the copy and opens it from
// bad_. There are two ways in: open_root leaves the handle in file_ for tests that look at the
// refusal itself, while read_back reads the whole tree and returns what came out.
class CompoundDamage : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests address entries by number, such as entry 2 for large and entry 3 for the
        // storage S, and sectors by their expected place. Changing the order or the sizes here
        // moves the targets of the damage.
        tree_ = {{"small", pattern(300, 1)}, {"large", pattern(9000, 2)}, {"S/inner", pattern(700, 3)},
                 {"S/T/leaf", pattern(5000, 4)}, {"tiny", "t"}};
        ASSERT_EQ(write_file_tree(good_, tree_), 0);
        bytes_ = read_file(good_);
    }
    // Opens the root of bytes; 0 when refused.
    MemHandle open_root(const std::string &bytes) {
        write_file(bad_, bytes);
        // Overwrites file_ without closing what it held, so a test that calls this again must
        // close the file and set file_ to 0 first. TearDown closes only the last one.
        file_ = zytOpen(bad_.c_str(), nullptr, ZYT_READ);
        return zytOpenStorage(file_, "Root Entry");
    }
    void TearDown() override {
        if (file_ != 0) zytClose(file_);
    }
    // Directory entry i of the good file.
    size_t entry_at(uint32_t i) const { return sector_at(le32(bytes_, 48)) + i * 128; }
    // Leaves file_ alone, so it can be called in a loop without closing anything in between.
    Contents read_back(const std::string &bytes) {
        write_file(bad_, bytes);
        return read_file_tree(bad_, 777);
    }
    TempDir dir_;
    // Both paths are made from dir_, which therefore has to be declared before them.
    std::string good_ = dir_.file("good.cfb"), bad_ = dir_.file("bad.cfb");
    std::string bytes_;
    Tree tree_;
    MemHandle file_ = 0;
};

TEST_F(CompoundDamage, HeaderChecksRefuseTheOpen) {
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
        // Header fields of two bytes sit side by side. Writing four bytes at 30 would also change
        // the field at 32, and the refusal might then come from the wrong check.
        int width;
    } cases[] = {
        {"signature", 0, 0xE011CFD1, 4},  {"byte order mark", 28, 0xFEFF, 2}, {"sector shift 10", 30, 10, 2},
        {"mini sector shift", 32, 7, 2}, {"cutoff", 56, 4095, 4},
        {"no MiniFAT count, but a MiniFAT", 64, 0, 4},
        {"FAT sector out of range", 76, 0x7FFFFFF0, 4},                    {"too many FAT sectors", 44, 40000, 4},
    };
    for (const Case &c : cases) {
        std::string bytes = bytes_;
        if (c.width == 4) put32(bytes, c.at, c.value);
        else put16(bytes, c.at, static_cast<uint16_t>(c.value));
        EXPECT_EQ(open_root(bytes), 0u) << c.what;
        // The parent stream is left as it was and still reads.
        EXPECT_EQ(zytio_of(file_)->bDocMode, 0) << c.what;
        char first[8];
        // The read must start at the first byte whatever position the refused open left.
        EXPECT_EQ(zytSeek(file_, 0, 0), 0);
        EXPECT_EQ(zytRead(file_, first, 8), 8);
        zytClose(file_);
        // Keeps TearDown from closing the same handle again and lets open_root store a new one.
        file_ = 0;
    }
    // Cut inside the 512-byte header, after the signature and the first fields.
    EXPECT_EQ(open_root(bytes_.substr(0, 60)), 0u);
    zytClose(file_);
    file_ = 0;
    // The handle of this empty file stays in file_, and TearDown closes it.
    EXPECT_EQ(open_root(""), 0u);
}

TEST_F(CompoundDamage, BigEndianStreamsAndStreamRecordsAreRefused) {
    write_file(bad_, bytes_);
    file_ = zytOpen(bad_.c_str(), nullptr, ZYT_READ);
    zytSetDataFormat(file_, ZYT_MSB_FIRST, ZYT_REAL_IEEE);
    EXPECT_EQ(zytOpenStorage(file_, "Root Entry"), 0u);
    // The same handle is used again on purpose: once the byte order is little-endian the open must
    // succeed, which shows that the refusal left the stream usable.
    zytSetDataFormat(file_, ZYT_LSB_FIRST, ZYT_REAL_IEEE);
    const MemHandle root = zytOpenStorage(file_, "Root Entry");
    ASSERT_NE(root, 0u);
    // A compound stream is a plain stream to the open: the stream's bytes
    // are no compound file.
    const MemHandle s = zytOpenStream(root, "small");
    EXPECT_EQ(zytOpenStorage(s, "x"), 0u);
    zytCloseStream(s);
    zytCloseStorage(root);
}

TEST_F(CompoundDamage, LoopingAndStrayChainsEndTheRead) {
    // large: 18 sectors from sector 1 (sector 0 is the mini stream).
    const uint32_t large_start = le32(bytes_, entry_at(2) + 116);
    // The header's first DIFAT slot, at byte 76, names the first FAT sector. The link of sector s,
    // for s below 128, is then at fat + 4 * s.
    const size_t fat = sector_at(le32(bytes_, 76));
    // The limits follow from the link that is changed. Replacing the link of large's fourth sector
    // leaves four good sectors, 4 x 512 = 2,048 bytes. MiniFAT entry 2 belongs to small's third
    // mini sector, which leaves 3 x 64 = 192. With a loop the stored size is the limit, 9,000 or
    // 300.
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
        const char *stream;
        size_t at_most;  // bytes of the stream that may come back
    } cases[] = {
        {"loop back to the start", fat + 4 * (large_start + 3), large_start, "large", 9000},
        {"link out of the table", fat + 4 * (large_start + 3), 0x00ABCDEF, "large", 4 * 512},
        {"link to a free sector", fat + 4 * (large_start + 3), ZYT_FREESECT, "large", 4 * 512},
        {"size past the chain", entry_at(2) + 120, 0x7FFFFF00, "large", 18 * 512},
        {"mini chain loop", sector_at(le32(bytes_, 60)) + 4 * 2, 1, "small", 300},
        {"mini chain out of range", sector_at(le32(bytes_, 60)) + 4 * 2, 0xFFFF0, "small", 3 * 64},
        {"mini stream chain out of range", fat, 0x00ABCDEF, "tiny", 0},
    };
    for (const Case &c : cases) {
        std::string bytes = bytes_;
        put32(bytes, c.at, c.value);
        const Contents got = read_back(bytes);
        // The directory is intact apart from a size in one case, so the stream must still be
        // listed; only its content may come back short.
        ASSERT_EQ(got.count(c.stream), 1u) << c.what;
        EXPECT_LE(got.at(c.stream).size(), c.at_most) << c.what;
        // A stream of 5,000 bytes has a chain of its own in the FAT, so damage to another chain or
        // to the mini stream must not change it.
        EXPECT_EQ(got.at("S/T/leaf"), pattern(5000, 4)) << c.what;
    }
}

TEST_F(CompoundDamage, LoopingTreesAndDirectoryChainsEnd) {
    const size_t fat = sector_at(le32(bytes_, 76));
    // The number of the first directory sector. It also serves as the index of that sector's link
    // in the FAT, which the two directory chain cases overwrite.
    const uint32_t dir = le32(bytes_, 48);
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"child of the root loops to the root", entry_at(0) + 76, 0},
        {"left link to itself", entry_at(1) + 68, 1},
        {"right link to an ancestor", entry_at(5) + 72, 0},
        {"storage child is its own storage", entry_at(3) + 76, 3},
        {"link far past the directory", entry_at(1) + 72, 0x7FFFFFF0},
        {"directory chain loops", fat + 4 * dir, dir},
        {"directory chain leaves the table", fat + 4 * dir, 0x00FFFFFF},
        {"name length past the field", entry_at(1) + 64, 66},
    };
    for (const Case &c : cases) {
        std::string bytes = bytes_;
        put32(bytes, c.at, c.value);
        const Contents got = read_back(bytes), want = expected(tree_);
        for (const auto &[path, data] : got) {
            const auto hit = want.find(path);
            // Damaged links may hide entries or show them under other paths, so missing and
            // unexpected paths are accepted. What does appear under its proper path must have its
            // proper content. The main point is that the walk ends.
            if (hit != want.end()) {
                EXPECT_EQ(data, hit->second) << c.what << " " << path;
            }
        }
    }
}

// Generated files of both versions, each damaged in one way: the open is
// refused, or every stream reads to a clean end, never more than its chain
// holds and never outside the file.
TEST(CompoundDamageTable, LoopsStraySectorsAndLyingCounts) {
    enum Outcome { kRefused, kReads };
    struct Case {
        const char *what;
        Outcome outcome;
        const char *stream;   // for kReads: the stream to bound
        size_t atMost;        // bytes; 1: one sector
        // Works from the recorded layout instead of fixed offsets, so one case serves both sector
        // sizes.
        void (*damage)(std::string &, const RawLayout &);
    };
    static const Case cases[] = {
        {"FAT chain loops back to its start", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.fat(l.start[1] + 3), l.start[1]); }},
        {"FAT points a sector at itself, size far past it", kReads, "big", 1,
         [](std::string &b, const RawLayout &l) {
             // The size is raised as well, so that it cannot be what ends the read: the reader has
             // to notice the loop after one sector.
             put32(b, l.fat(l.start[1]), l.start[1]);
             put32(b, l.entry(1) + 120, 0x7FFFFFFF);
         }},
        {"FAT link past the table", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.fat(l.start[1] + 1), 0x00ABCDEF); }},
        {"FAT link to a sector past the end of the file", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) {
             // The quotient counts the header block, so the new link lies past the last sector.
             // The spare FAT sectors make the table much longer than the file, so the link is
             // still inside the table and only a check against the file's size can stop it.
             put32(b, l.fat(l.start[1] + 1), static_cast<uint32_t>(b.size() / l.sectorSize + 3));
         }},
        {"size past the chain", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.entry(1) + 120, 0x7FFFFFF0); }},
        {"MiniFAT chain loops", kReads, "small", 300,
         [](std::string &b, const RawLayout &l) { put32(b, l.minifat(l.start[2] + 2), l.start[2]); }},
        {"MiniFAT link past the mini stream", kReads, "small", 3 * 64,
         [](std::string &b, const RawLayout &l) { put32(b, l.minifat(l.start[2] + 2), 5000); }},
        {"mini stream chain loops", kReads, "small", 300,
         [](std::string &b, const RawLayout &l) { put32(b, l.fat(l.miniStreamSectors[0]), l.miniStreamSectors[0]); }},
        {"small stream size past its chain", kReads, "small", 320,
         [](std::string &b, const RawLayout &l) { put32(b, l.entry(2) + 120, 4000); }},
        {"MiniFAT's own chain loops", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &l) {
             // The file has one MiniFAT sector. Claiming two makes the reader follow the link, and
             // the sector's link to itself would supply the second.
             put32(b, 64, 2);
             put32(b, l.fat(l.miniFatSectors[0]), l.miniFatSectors[0]);
         }},
        {"MiniFAT count longer than its chain", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &) { put32(b, 64, 7); }},
        {"MiniFAT count with no first sector", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &) { put32(b, 60, ZYT_ENDOFCHAIN); }},
        {"FAT count past the sectors of the file", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &l) { put32(b, 44, static_cast<uint32_t>(b.size() / l.sectorSize)); }},
        {"FAT count past the sectors the DIFAT lists", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &) { put32(b, 44, le32(b, 44) + 1); }},
        {"DIFAT chain loops", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &l) {
             // The last four bytes of the sector, where the link to the next DIFAT sector is kept.
             // Pointing it back at the first still yields as many sectors as the header counts.
             const size_t last = l.offset(l.difatSectors[0]) + l.sectorSize - 4;
             put32(b, last, l.difatSectors[0]);
         }},
        {"DIFAT sector past the end of the file", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &) { put32(b, 68, 0x00100000); }},
        {"DIFAT count shorter than the FAT needs", kRefused, nullptr, 0,
         [](std::string &b, const RawLayout &) { put32(b, 72, le32(b, 72) - 1); }},
        {"directory chain loops", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.fat(l.dirSectors[1]), l.dirSectors[0]); }},
        {"directory chain leaves the table", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.fat(l.dirSectors[0]), 0x00FFFFFF); }},
        {"sibling link to itself", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.entry(1) + 68, 1); }},
        {"child link to the root", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { put32(b, l.entry(3) + 76, 0); }},
        {"file cut inside the big stream", kReads, "big", 20480,
         [](std::string &b, const RawLayout &l) { b.resize(l.offset(l.start[1] + 2) + 100); }},
    };
    for (const uint32_t shift : {9u, 12u}) {
        RawFile f;
        f.shift = shift;
        // One FAT sector is enough for the content, so the totals are 241 and 1,141. Beyond the
        // header's 109 that leaves 132 for sectors listing 127 each, and 1,032 for sectors listing
        // 1,023 each: two in both versions.
        f.extraFatSectors = shift == 9 ? 240 : 1140;  // two DIFAT sectors
        // The damage functions rely on these numbers: big is entry 1, small 2 and Store 3, and
        // inner names 3 as its parent.
        f.entries = {{u"big", 2, 0, pattern(20000, 1)}, {u"small", 2, 0, pattern(300, 2)}, {u"Store", 1, 0, ""},
                     {u"inner", 2, 3, pattern(700, 3)}};
        // With the root this makes 45 entries, which is 12 directory sectors of 4 entries or 2
        // sectors of 32. The directory chain cases need at least two.
        for (int i = 0; i < 40; ++i) f.entries.push_back({u"p" + std::u16string(1, static_cast<char16_t>(u'A' + i)), 2, 0, "x"});
        RawLayout lay;
        const std::string good = build_file(f, &lay);
        // The cases index difatSectors[0] and dirSectors[1] directly, so the layout must have them
        // before a damage function runs.
        ASSERT_GE(lay.difatSectors.size(), 2u);
        ASSERT_GE(lay.dirSectors.size(), 2u);
        TempDir dir;
        const std::string path = dir.file("d.cfb");
        write_file(path, good);
        // The undamaged file has to read correctly first; otherwise a refusal below could come
        // from the builder rather than from the damage.
        const Contents whole = read_file_tree(path);
        ASSERT_EQ(whole.at("big"), pattern(20000, 1)) << shift;
        ASSERT_EQ(whole.at("Store/inner"), pattern(700, 3)) << shift;
        for (const Case &c : cases) {
            std::string bytes = good;
            c.damage(bytes, lay);
            write_file(path, bytes);
            const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_READ);
            const MemHandle root = zytOpenStorage(file, "Root Entry");
            if (c.outcome == kRefused) {
                EXPECT_EQ(root, 0u) << c.what << ", shift " << shift;
            } else if (root == 0) {
                ADD_FAILURE() << c.what << ", shift " << shift << ": refused";
            } else {
                // big's chain holds 20,480 bytes in either version; one
                // sector of it is what a self-loop holds.
                const size_t bound = c.atMost == 1 ? lay.sectorSize : c.atMost;
                const MemHandle s = zytOpenStream(root, c.stream);
                // Damage to the directory may make the stream impossible to find, which is
                // accepted. Only a stream that opens has to keep within the bound.
                if (s != 0) {
                    EXPECT_LE(read_all(s, 1000).size(), bound) << c.what << ", shift " << shift;
                    zytCloseStream(s);
                }
                // Walking the whole storage as well puts the damaged trees and chains through a
                // full listing, not just through the search for one name.
                Contents got;
                read_storage(root, "", got, 4096);
                for (const auto &[name, data] : got) {
                    if (name == "big") {
                        EXPECT_LE(data.size(), 20480u) << c.what;
                    } else if (name == "small") {
                        // The 300 bytes of small take five mini sectors, and 5 x 64 = 320 is the
                        // most its chain can give.
                        EXPECT_LE(data.size(), 320u) << c.what;
                    }
                }
            }
            if (root != 0) zytCloseStorage(root);
            zytClose(file);
        }
    }
}

TEST(CompoundDegenerate, AListOfFourThousandLeftLinksIsSearchedWithoutRecursion) {
    TempDir dir;
    Tree tree;
    for (int i = 3999; i >= 0; --i) {
        char name[8];
        std::snprintf(name, sizeof name, "x%05d", i);  // each new name smaller: all left links
        tree.emplace_back(name, "");
    }
    // The last element added is x00000, the smallest name and so the far end of the list.
    tree.back().second = "found";
    const std::string file = dir.file("deep.cfb");
    ASSERT_EQ(write_file_tree(file, tree), 0);
    const MemHandle f = zytOpen(file.c_str(), nullptr, ZYT_READ);
    const MemHandle root = zytOpenStorage(f, "R");
    // The capital X differs from the stored name, so the search must ignore case on its way
    // through the tree as well as at the match.
    const MemHandle s = zytOpenStream(root, "X00000");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(read_all(s, 100), "found");
    zytCloseStream(s);
    zytCloseStorage(root);
    zytClose(f);
}

// Reads one child's bytes, or "<none>" when it does not open.
std::string stream_text(MemHandle storage, const char *name) {
    const MemHandle s = zytOpenStreamU8(storage, name);
    if (s == 0) return "<none>";
    const std::string bytes = read_all(s, 50);
    zytCloseStream(s);
    return bytes;
}

struct OpenedFile {
    MemHandle file = 0, root = 0;
    explicit OpenedFile(const std::string &path) {
        file = zytOpen(path.c_str(), nullptr, ZYT_READ);
        root = zytOpenStorage(file, "Root Entry");
    }
    ~OpenedFile() {
        if (root != 0) zytCloseStorage(root);
        if (file != 0) zytClose(file);
    }
};

// Opens every storage below storage as deep as the library lets it, and
// fails when a storage opens, or is listed, under its own path.
void walk_paths(MemHandle storage, std::vector<uint32_t> &path, size_t &deepest, const char *what) {
    deepest = std::max(deepest, path.size());
    if (path.size() > 12) return;  // the fault: it would go on without end
    ZytEntryInfo info;
    for (uint32_t n = 0; zytStorageChildInfo(storage, n, &info) >= 0; ++n) {
        EXPECT_EQ(std::count(path.begin(), path.end(), info.dwEntry), 0) << what << ": entry " << info.dwEntry << " listed inside itself";
        if (info.bType != ZYT_DOC_STORAGE) continue;
        const MemHandle sub = zytOpenStorageU8(storage, info.szName);
        if (sub == 0) continue;
        path.push_back(info.dwEntry);
        walk_paths(sub, path, deepest, what);
        path.pop_back();
        zytCloseStorage(sub);
    }
}

TEST(CompoundTreeBounds, AStorageReachedFromInsideItselfIsNotOpenedAgain) {
    struct Case {
        const char *what;
        std::vector<RawEntry> entries;
        uint32_t entry, field, value;  // the link to bend
        size_t deepest;                // storages on the longest path opened
        std::vector<const char *> inside;  // storages down to a stream
        const char *stream, *bytes;        // that still reads so
    } cases[] = {
        {"a child's sibling names its storage", {{u"d", 1, 0, ""}, {u"x", 2, 1, "xx"}}, 2, 72, 1, 1, {"d"}, "x", "xx"},
        {"a storage's child is itself", {{u"d", 1, 0, ""}, {u"x", 2, 1, "xx"}}, 1, 76, 1, 1, {"d"}, "x", "<none>"},
        {"a grandchild's sibling names the grandparent",
         {{u"d", 1, 0, ""}, {u"e", 1, 1, ""}, {u"x", 2, 2, "xx"}}, 3, 72, 1, 2, {"d", "e"}, "x", "xx"},
        {"the root inside a storage", {{u"d", 1, 0, ""}, {u"x", 2, 1, "xx"}}, 2, 68, 0, 1, {"d"}, "x", "xx"},
    };
    TempDir dir;
    const std::string path = dir.file("self.cfb");
    for (const Case &c : cases) {
        RawFile f;
        f.entries = c.entries;
        RawLayout lay;
        std::string bytes = build_file(f, &lay);
        put32(bytes, lay.entry(c.entry) + c.field, c.value);
        write_file(path, bytes);
        OpenedFile o(path);
        ASSERT_NE(o.root, 0u) << c.what;
        std::vector<uint32_t> trail{0};
        size_t deepest = 0;
        walk_paths(o.root, trail, deepest, c.what);
        EXPECT_EQ(deepest, c.deepest + 1) << c.what;
        // Named opens are refused as well, through both kinds of call.
        const MemHandle d = zytOpenStorage(o.root, "d");
        ASSERT_NE(d, 0u) << c.what;
        EXPECT_EQ(zytOpenStorage(d, "d"), 0u) << c.what;
        EXPECT_EQ(zytOpenStorageU8(d, "d"), 0u) << c.what;
        EXPECT_EQ(zytOpenStream(d, "d"), 0u) << c.what;
        zytCloseStorage(d);
        MemHandle at = o.root;
        std::vector<MemHandle> opened;
        for (const char *part : c.inside) {
            at = zytOpenStorageU8(at, part);
            ASSERT_NE(at, 0u) << c.what << " " << part;
            opened.push_back(at);
        }
        EXPECT_EQ(stream_text(at, c.stream), c.bytes) << c.what;
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) zytCloseStorage(*it);
    }
}

// Opens every storage below storage down every path, up to budget opens in
// all; the opens made.
size_t open_every_path(MemHandle storage, size_t budget) {
    size_t opens = 0;
    ZytEntryInfo info;
    for (uint32_t n = 0; opens < budget && zytStorageChildInfo(storage, n, &info) >= 0; ++n) {
        if (info.bType != ZYT_DOC_STORAGE) continue;
        const MemHandle sub = zytOpenStorageU8(storage, info.szName);
        if (sub == 0) continue;
        opens += 1 + open_every_path(sub, budget - opens - 1);
        zytCloseStorage(sub);
    }
    return opens;
}

// Storages whose children are the same entries: each layer's two storages
// hold the next layer's two, so 2^depth paths lead down from 2 x depth
// entries. Each path opened costs the file a record; the opens that
// succeed stay within the directory's entries, as they would in a sound
// file (where every storage has one path), and so the walk ends soon.
TEST(CompoundTreeBounds, StoragesSharingChildrenOpenNoMorePathsThanTheDirectoryHolds) {
    constexpr int kDepth = 30;
    RawFile f;
    for (int k = 0; k < kDepth; ++k) {
        const int parent = k == 0 ? 0 : 1 + 2 * (k - 1);
        f.entries.push_back({u"a", 1, parent, ""});
        f.entries.push_back({u"b", 1, parent, ""});
    }
    f.entries.push_back({u"x", 2, 1 + 2 * (kDepth - 1), "end"});
    RawLayout lay;
    std::string bytes = build_file(f, &lay);
    for (int k = 0; k < kDepth; ++k)
        put32(bytes, lay.entry(2 + 2 * k) + 76, le32(bytes, lay.entry(1 + 2 * k) + 76));
    TempDir dir;
    const std::string path = dir.file("shared.cfb");
    write_file(path, bytes);
    OpenedFile o(path);
    ASSERT_NE(o.root, 0u);
    // One path down opens whole.
    MemHandle at = o.root;
    std::vector<MemHandle> opened;
    for (int k = 0; k < kDepth && at != 0; ++k) {
        at = zytOpenStorage(at, "a");
        if (at != 0) opened.push_back(at);
    }
    EXPECT_EQ(opened.size(), static_cast<size_t>(kDepth));
    if (at != 0) {
        EXPECT_EQ(stream_text(at, "x"), "end");
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) zytCloseStorage(*it);
    const size_t slots = lay.dirSectors.size() * (lay.sectorSize / 128);
    EXPECT_LE(open_every_path(o.root, 1000000), slots);
}

TEST(CompoundTreeBounds, SmallStreamsEndWhereTheRootSaysTheMiniStreamEnds) {
    // Mini sectors: a 0, b 1-2, c 3 (of a 512-byte mini stream sector).
    RawFile f;
    f.entries = {{u"a", 2, 0, "0123456789"}, {u"b", 2, 0, pattern(100, 7)}, {u"c", 2, 0, "abcdefghij"}};
    RawLayout lay;
    const std::string good = build_file(f, &lay);
    ASSERT_EQ(le32(good, lay.entry(0) + 120), 256u);
    struct Case {
        uint32_t declared;
        size_t a, b, c;  // bytes each delivers
    } cases[] = {
        {256, 10, 100, 10}, {64, 10, 0, 0}, {130, 10, 66, 0}, {0, 0, 0, 0}, {200, 10, 100, 8}, {4000, 10, 100, 10},
    };
    TempDir dir;
    const std::string path = dir.file("mini.cfb");
    for (const Case &c : cases) {
        std::string bytes = good;
        put32(bytes, lay.entry(0) + 120, c.declared);
        write_file(path, bytes);
        OpenedFile o(path);
        ASSERT_NE(o.root, 0u) << c.declared;
        const std::string b = pattern(100, 7);
        EXPECT_EQ(stream_text(o.root, "a"), std::string("0123456789").substr(0, c.a)) << c.declared;
        EXPECT_EQ(stream_text(o.root, "b"), b.substr(0, c.b)) << c.declared;
        EXPECT_EQ(stream_text(o.root, "c"), std::string("abcdefghij").substr(0, c.c)) << c.declared;
        // The listing gives the sizes that are read.
        ZytEntryInfo info;
        for (uint32_t n = 0; zytStorageChildInfo(o.root, n, &info) >= 0; ++n) {
            const size_t want = info.szName[0] == 'a' ? c.a : info.szName[0] == 'b' ? c.b : c.c;
            EXPECT_EQ(info.abSize[0] | info.abSize[1] << 8, static_cast<int>(want)) << c.declared << info.szName;
        }
    }
}

// What the reader refuses, zyt cfb check calls an error, not a warning
// (which would say every reader reads the file alike): a header that counts
// no MiniFAT sectors but names a first one, in a file with no small stream.
TEST(CompoundCheckAgrees, AMiniFatStartWithoutACountIsAnError) {
    RawFile f;
    f.entries = {{u"big", 2, 0, pattern(5000, 3)}};
    RawLayout lay;
    std::string bytes = build_file(f, &lay);
    for (const uint32_t start : {0u, 1u, 0x12345u}) {
        put32(bytes, 0x3C, start);
        put32(bytes, 0x40, 0);
        TempDir dir;
        const std::string path = dir.file("named.cfb");
        write_file(path, bytes);
        const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_READ);
        ASSERT_NE(file, 0u);
        EXPECT_EQ(zytOpenStorage(file, "Root Entry"), 0u) << start;
        zytClose(file);
        const CompoundSummary s = inspect_compound({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
        EXPECT_GE(s.errors, 1u) << start << ": " << s.first();
    }
}

// A file cut short inside a sector: each stream delivers the size its
// listing gives, the bytes the file still holds.
TEST(CompoundTreeBounds, AFileCutInsideASectorReadsWhatTheListingSays) {
    RawFile f;
    f.entries = {{u"big", 2, 0, pattern(20000, 1)}, {u"a", 2, 0, pattern(300, 2)}, {u"b", 2, 0, pattern(300, 3)}};
    RawLayout lay;
    const std::string good = build_file(f, &lay);
    ASSERT_EQ(lay.miniStreamSectors.size(), 2u);
    ASSERT_LT(lay.miniStreamSectors[1], lay.start[1]);  // big lies after the mini stream
    struct Case {
        const char *what;
        size_t length;
        size_t big, a, b;
    } cases[] = {
        {"inside big's tenth sector", lay.offset(lay.start[1] + 9) + 100, 9 * 512 + 100, 300, 300},
        {"inside big's second sector: less than a regular stream", lay.offset(lay.start[1] + 1) + 100, 0, 300, 300},
        {"inside the mini stream's second sector", lay.offset(lay.miniStreamSectors[1]) + 50, 0, 300, 512 + 50 - 320},
    };
    TempDir dir;
    const std::string path = dir.file("cut.cfb");
    for (const Case &c : cases) {
        write_file(path, good.substr(0, c.length));
        OpenedFile o(path);
        ASSERT_NE(o.root, 0u) << c.what;
        EXPECT_EQ(stream_text(o.root, "big"), pattern(20000, 1).substr(0, c.big)) << c.what;
        EXPECT_EQ(stream_text(o.root, "a"), pattern(300, 2).substr(0, c.a)) << c.what;
        EXPECT_EQ(stream_text(o.root, "b"), pattern(300, 3).substr(0, c.b)) << c.what;
        ZytEntryInfo info;
        for (uint32_t n = 0; zytStorageChildInfo(o.root, n, &info) >= 0; ++n) {
            const MemHandle s = zytOpenStreamU8(o.root, info.szName);
            ASSERT_NE(s, 0u);
            EXPECT_EQ(le32(std::string(reinterpret_cast<const char *>(info.abSize), 8), 0), read_all(s, 100).size())
                << c.what << " " << info.szName;
            zytCloseStream(s);
        }
    }
}

// A field of this process's status, in KiB; -1 when missing.
long status_kib(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// How far a child process running work rises over its resident size at
// the fork, at its peak, in bytes: -1 when it cannot be measured, -2 when
// the work failed.
template <class Work>
long peak_growth(Work work) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fd[0]);
        long growth = -1;
        std::FILE *reset = std::fopen("/proc/self/clear_refs", "w");  // "5": the peak starts over
        if (reset != nullptr && std::fputs("5", reset) >= 0 && std::fclose(reset) == 0) {
            const long before = status_kib("VmRSS:");
            const bool done = work();
            const long peak = status_kib("VmHWM:");
            if (before >= 0 && peak >= 0) growth = (peak - before) * 1024;
            if (!done) growth = -2;
        }
        const ssize_t written = write(pipe_fd[1], &growth, sizeof growth);
        _exit(written == sizeof growth ? 0 : 1);
    }
    close(pipe_fd[1]);
    long growth = -1;
    if (child < 0 || read(pipe_fd[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(pipe_fd[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return growth;
}

// A version-4 file whose directory chain runs on through every sector its
// FAT can name, far past the end of the file, and whose entries each link
// to an entry out there.
TEST(CompoundMemoryBounds, PeakMemoryStaysWithinAFewTimesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#else
    RawFile f;
    f.shift = 12;
    f.extraFatSectors = 100;
    constexpr uint32_t kNear = 1000;
    for (uint32_t i = 0; i < kNear; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%04u", i);
        f.entries.push_back({std::u16string(name, name + 5), 2, 0, ""});
    }
    RawLayout lay;
    std::string bytes = build_file(f, &lay);
    const auto fatEntries = static_cast<uint32_t>(lay.fatSectors.size() * 1024);
    const auto held = static_cast<uint32_t>(bytes.size() / 4096 - 1);
    put32(bytes, lay.fat(lay.dirSectors.back()), held);
    for (uint32_t s = held; s < fatEntries; ++s) put32(bytes, lay.fat(s), s + 1 < fatEntries ? s + 1 : ZYT_ENDOFCHAIN);
    const auto dirSectors = static_cast<uint32_t>(lay.dirSectors.size());
    put32(bytes, lay.entry(0) + 76, 1);
    for (uint32_t i = 1; i <= kNear; ++i) {
        put32(bytes, lay.entry(i) + 68, (dirSectors + 16 * i) * 32);  // each in a 64 KiB run of its own
        put32(bytes, lay.entry(i) + 72, i < kNear ? i + 1 : ZYT_FREESECT);
    }
    TempDir dir;
    const std::string path = dir.file("wide.cfb");
    write_file(path, bytes);
    size_t listed = 0;
    const long growth = peak_growth([&] {
        OpenedFile o(path);
        ZytEntryInfo info;
        for (uint32_t n = 0; zytStorageChildInfo(o.root, n, &info) >= 0; ++n) {
            const MemHandle s = zytOpenStreamU8(o.root, info.szName);
            if (s != 0) {
                ++listed;
                zytCloseStream(s);
            }
        }
        return listed == kNear;
    });
    ASSERT_NE(growth, -2) << "not every near entry opened";
    if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
    EXPECT_LT(growth, static_cast<long>(4 * bytes.size() + (4 << 20))) << "file of " << bytes.size() << " bytes";
#endif
}

// Random damage: whatever opens reads the same in any piece size, each
// stream delivers exactly the size its entry now reports, and no stream
// delivers more than the file holds.
TEST_F(CompoundDamage, RandomDamageReadsConsistently) {
    std::mt19937 random(2024);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = bytes_;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < changes; ++k) {
            const size_t at = random() % (bytes.size() - 4);
            if (random() % 2) put32(bytes, at & ~size_t{3}, static_cast<uint32_t>(random() % 64));
            else bytes[at] = static_cast<char>(random());
        }
        if (round % 10 == 0) bytes.resize(random() % bytes.size());
        write_file(bad_, bytes);
        const Contents small = read_file_tree(bad_, 77), large = read_file_tree(bad_, 1 << 16);
        EXPECT_EQ(small, large) << "round " << round;
        if (!large.empty()) ++opened;
        for (const auto &[path, data] : large) EXPECT_LE(data.size(), bytes.size()) << "round " << round << " " << path;

        const MemHandle root = open_root(bytes);
        if (root == 0) {
            zytClose(file_);
            file_ = 0;
            continue;
        }
        ZytEntryInfo info;
        for (uint32_t n = 0; n < 64 && zytStorageChildInfo(root, n, &info) >= 0; ++n) {
            if (info.bType != ZYT_DOC_STREAM) continue;
            const MemHandle s = zytOpenStreamU8(root, info.szName);
            if (s == 0) continue;
            ZytEntryInfo opened_info;
            ASSERT_EQ(zytEntryInfo(s, &opened_info), 0);
            const std::string data = read_all(s, 1000);
            EXPECT_EQ(data.size(), le32(std::string(reinterpret_cast<const char *>(opened_info.abSize), 8), 0))
                << "round " << round << " " << info.szName;
            zytCloseStream(s);
        }
        zytCloseStorage(root);
        zytClose(file_);
        file_ = 0;
    }
    EXPECT_GT(opened, 30);  // the damage leaves enough files readable to check
}

// Storages whose trees overlap: storage k's child is entry k of one long
// list of streams, so that storage lists every stream after it.
TEST(CompoundMemoryBounds, StoragesSharingOneListCostNoMoreThanTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#else
    constexpr uint32_t kCount = 2000;
    RawFile f;
    f.entries.push_back({u"pool", 1, 0, ""});
    char name[8];
    for (uint32_t k = 0; k < kCount; ++k) {
        std::snprintf(name, sizeof name, "s%04u", k);
        f.entries.push_back({std::u16string(name, name + 5), 1, 0, ""});
    }
    for (uint32_t k = 0; k < kCount; ++k) {
        std::snprintf(name, sizeof name, "x%04u", k);
        f.entries.push_back({std::u16string(name, name + 5), 2, 1, "x"});
    }
    RawLayout lay;
    std::string bytes = build_file(f, &lay);
    const uint32_t firstStream = 2 + kCount;
    put32(bytes, lay.entry(1) + 76, firstStream);
    for (uint32_t k = 0; k < kCount; ++k) {
        put32(bytes, lay.entry(2 + k) + 76, firstStream + k);
        put32(bytes, lay.entry(firstStream + k) + 68, ZYT_FREESECT);
        put32(bytes, lay.entry(firstStream + k) + 72, k + 1 < kCount ? firstStream + k + 1 : ZYT_FREESECT);
    }
    TempDir dir;
    const std::string path = dir.file("shared.cfb");
    write_file(path, bytes);
    // Listed in all, over every storage: a sound file lists each entry once;
    // this one would list two million without a bound on the steps.
    const size_t entries = lay.dirSectors.size() * 4;
    const long growth = peak_growth([&] {
        OpenedFile o(path);
        ZytEntryInfo info, inner;
        size_t listed = 0;
        for (uint32_t n = 0; zytStorageChildInfo(o.root, n, &info) >= 0; ++n, ++listed) {
            const MemHandle sub = zytOpenStorageU8(o.root, info.szName);
            if (sub == 0) return false;
            for (uint32_t k = 0; zytStorageChildInfo(sub, k, &inner) >= 0; ++k) ++listed;
            zytCloseStorage(sub);
        }
        return listed <= 8 * entries;
    });
    ASSERT_NE(growth, -2) << "more listed than eight times the directory's " << entries << " entries";
    if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
    EXPECT_LT(growth, static_cast<long>(4 * bytes.size() + (4 << 20))) << "file of " << bytes.size() << " bytes";
#endif
}

}  // namespace
