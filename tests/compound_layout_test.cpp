// What the writer puts where: entries, tree links, sectors, tables, header.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "compound/compound_internal.h"
#include "compound_check.h"
#include "compound_fixtures.h"
#include "stream/zytio.h"
#include "test_util.h"

using namespace cfbtest;

namespace {

// These tests build compound files through the public create, write and close calls and compare
// the outcome with sector numbers, table entries and bytes worked out by hand. Most run on a
// fixture that opens a file and its root, adds streams, and commits by closing the root and then
// the file. Before the commit they look at the entry table in memory and at the file position,
// which shows when sectors are written. After it they read the raw bytes, the parsed directory, or
// the contents through a fresh open. Entries are numbered in order of creation and sectors in
// order of writing, so reordering the creates, writes or closes in a test changes the numbers it
// expects.
const DirEntry *entries_of(MemHandle handle) {
    return static_cast<const DirEntry *>(*zytio_of(handle)->lpEntries);
}

// The unused entry as the format has it: no name, no type, no links.
std::string unused_entry() {
    std::string e(128, '\0');
    // Offsets 68, 72 and 76 hold the left, right and child links, four bytes each, and a link of
    // all ones means none. The start and size fields stay zero.
    e.replace(68, 12, 12, '\xFF');
    return e;
}

// Height of the subtree at n of the committed directory.
int height(const StructureCheck &c, uint32_t n) {
    // An absent child counts 0, so a single node has height 1. The links must form a tree within
    // c.dir, because the recursion has no depth limit.
    if (n == ZYT_FREESECT) return 0;
    return 1 + std::max(height(c, c.dir[n].left), height(c, c.dir[n].right));
}

// The names below storage entry s in the committed tree's order.
void in_order(const StructureCheck &c, uint32_t n, std::vector<std::u16string> &out) {
    // Visiting left subtree, node, right subtree yields the names in ascending order exactly when
    // the links form a search tree, so comparing the result with a sorted list checks the links.
    if (n == ZYT_FREESECT) return;
    in_order(c, c.dir[n].left, out);
    out.push_back(c.dir[n].name);
    in_order(c, c.dir[n].right, out);
}

// Each test gets its own directory, file and open root. A handle of 0 means already closed:
// whatever closes root_ or file_ in a test must zero it, or TearDown would close it a second time.
class CompoundWriter : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = zytOpen(path_.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
        root_ = zytCreateStorage(file_, 0, "Root Entry");
        ASSERT_NE(root_, 0u);
    }
    void TearDown() override {
        // The root goes first because closing it commits, and the commit writes through the file
        // handle.
        if (root_ != 0) zytCloseStorage(root_);
        if (file_ != 0) zytClose(file_);
    }
    // Writes all of data in one call. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    void stream(MemHandle storage, const char *name, const std::string &data) {
        const MemHandle s = zytCreateStream(storage, name);
        ASSERT_NE(s, 0u) << name;
        ASSERT_EQ(zytWrite(s, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
        zytCloseStream(s);
    }
    // Commits, and checks that the file is sound.
    std::string commit() {
        // EXPECT, not ASSERT: gtest's fatal assertions need a function returning void, and this
        // one returns the file's bytes.
        EXPECT_EQ(zytCloseStorage(root_), 0);
        root_ = 0;
        EXPECT_EQ(zytClose(file_), 0);
        file_ = 0;
        const std::string bytes = read_file(path_);
        const StructureCheck check(bytes);
        EXPECT_TRUE(check.problems().empty()) << check.report();
        return bytes;
    }
    TempDir dir_;
    // The initialiser uses dir_, so dir_ must stay declared before it.
    std::string path_ = dir_.file("w.cfb");
    MemHandle file_ = 0, root_ = 0;
};

TEST_F(CompoundWriter, RootCreationWritesThePlaceholderAndTheRootEntry) {
    // Seeking by 0 from the current position (whence 1) moves nothing and returns the position.
    // 512 is the end of the header's place, where sector 0 begins.
    EXPECT_EQ(zytSeek(file_, 0, 1), 512);
    EXPECT_EQ(*zytio_of(root_)->lpEntryCount, 1u);
    const DirEntry &root = entries_of(root_)[0];
    EXPECT_STREQ(reinterpret_cast<const char *>(root.abName), "Root Entry");
    // The length is in bytes and counts the terminator: (10 + 1) * 2 = 22.
    EXPECT_EQ(root.wNameLength, 22);
    EXPECT_EQ(root.bType, ZYT_DOC_ROOT);
    EXPECT_EQ(root.bColour, 0);
    EXPECT_EQ(root.abClassId[0], 0x70);
    EXPECT_EQ(root.abClassId[15], 0xA3);
    EXPECT_EQ(root.dwStart, ZYT_FREESECT);
    EXPECT_EQ(root.dwChild, ZYT_FREESECT);
    EXPECT_EQ(zytCreateStorage(file_, 0, "Root Entry"), 0u);  // one root per file
}

// Sector offsets count from byte 0 of the file, so a root cannot be created behind other data. The
// refusal must also leave the six bytes as they were, with no header added.
TEST(CompoundWriterRoot, TheFileMustStartAtTheRoot) {
    TempDir dir;
    const std::string path = dir.file("p.cfb");
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    ASSERT_EQ(zytWrite(file, "prefix", 6), 6);
    EXPECT_EQ(zytCreateStorage(file, 0, "Root Entry"), 0u);
    zytClose(file);
    EXPECT_EQ(read_file(path), "prefix");
}

TEST_F(CompoundWriter, TreesAreCommittedInDirectoryOrderAndRedBlack) {
    // Entry 0 is the root, so these become entries 1 to 5 in this order, the storage S becomes 6
    // and its stream 7. The checks below use these numbers.
    for (const char *name : {"B", "A", "CC", "\xE9", "c"}) stream(root_, name, "");
    const MemHandle storage = zytCreateStorage(file_, root_, "S");
    stream(storage, "in", "");
    // Created entries keep their own colour and class id until the commit.
    EXPECT_EQ(entries_of(root_)[6].bColour, 1);
    EXPECT_EQ(entries_of(root_)[6].abClassId[0], 0x01);
    EXPECT_EQ(entries_of(root_)[7].bColour, 0);
    EXPECT_EQ(entries_of(root_)[7].abClassId[0], 0x00);
    zytCloseStorage(storage);
    const StructureCheck c(commit());
    // Shorter names first, then by upper-cased code unit: A B c S \xE9 CC.
    // The middle one is the root; the nodes of the unfilled third level
    // are red.
    std::vector<std::u16string> order;
    in_order(c, c.dir[0].child, order);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"A", u"B", u"c", u"S", u"\u00E9", u"CC"}));
    // Of the six sorted names the one at index 6 / 2 = 3 is S. The left half A B c has B in the
    // middle; the right half \xE9 CC takes index 2 / 2 = 1, CC, which leaves it only a left child.
    EXPECT_EQ(c.dir[0].child, 6u);  // S
    EXPECT_EQ(c.dir[0].colour, 1);
    EXPECT_EQ(c.dir[6].left, 1u);   // B (A, c)
    EXPECT_EQ(c.dir[6].right, 3u);  // CC (\xE9, -)
    // A, c and \xE9 fill three of the third level's four places. With them red, every path down
    // crosses the same number of black nodes.
    for (const uint32_t red : {2u, 5u, 4u}) EXPECT_EQ(c.dir[red].colour, 0) << red;
    for (const uint32_t black : {6u, 1u, 3u}) EXPECT_EQ(c.dir[black].colour, 1) << black;
    EXPECT_EQ(c.dir[6].child, 7u);  // S holds "in", black
    EXPECT_EQ(c.dir[7].colour, 1);
    EXPECT_EQ(c.dir[6].start, 0u);  // a storage has no chain
}

TEST_F(CompoundWriter, TreesAreBalancedForAnyOrderOfCreation) {
    std::vector<std::string> names;
    // 7919 and 1000 share no factor, so the 400 remainders all differ.
    for (int i = 0; i < 400; ++i) names.push_back("n" + std::to_string(i * 7919 % 1000));
    for (int i = 0; i < 100; ++i) names.push_back(std::string(1 + i % 5, static_cast<char>('a' + i % 26)) + char('0' + i % 10) + std::to_string(i));
    // std::unique drops only neighbouring duplicates, hence the sort first. A repeated name would
    // be refused by its storage and fail the test in stream().
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    std::sort(names.begin(), names.begin() + 100);  // a sorted run used to make a list
    for (const std::string &name : names) stream(root_, name.c_str(), "");
    const StructureCheck c(commit());
    std::vector<std::u16string> order, want;
    in_order(c, c.dir[0].child, order);
    // Widens each char to one code unit, which is right only because these names are plain ASCII.
    for (const std::string &name : names) want.emplace_back(name.begin(), name.end());
    // The expected order must come from the writer's own comparison: plain string order would put
    // "a00" before "n9", while here the shorter name comes first.
    std::sort(want.begin(), want.end(),
              [](const std::u16string &a, const std::u16string &b) { return zyt::compound::compare_names(a, b) < 0; });
    EXPECT_EQ(order, want);
    // Eight levels hold at most 255 nodes and nine hold 511, so 9 is the least height possible for
    // 500 names.
    EXPECT_LE(height(c, c.dir[0].child), 9);  // 500 names: ceil(log2(501))
}

TEST_F(CompoundWriter, RefusesBadNamesAndSecondChildrenOfOneName) {
    // The longest name allowed: 31 characters and the terminator make 32 code units, the 64 bytes
    // of the name field.
    const std::string name31(31, 'x');
    EXPECT_EQ(zytCreateStream(root_, std::string(32, 'x').c_str()), 0u);
    EXPECT_EQ(zytCreateStream(root_, ""), 0u);
    EXPECT_EQ(zytCreateStorage(file_, root_, std::string(40, 's').c_str()), 0u);
    stream(root_, name31.c_str(), "abc");
    stream(root_, "Twice", "1");
    EXPECT_EQ(zytCreateStream(root_, "Twice"), 0u);
    // Names are compared without regard to case, and streams and storages of one parent share a
    // single set of names.
    EXPECT_EQ(zytCreateStream(root_, "TWICE"), 0u);
    EXPECT_EQ(zytCreateStorage(file_, root_, "twice"), 0u);
    const MemHandle sub = zytCreateStorage(file_, root_, "sub");
    stream(sub, "Twice", "2");  // another storage: fine
    EXPECT_EQ(zytCloseStorage(sub), 0);
    // Root, the 31-character name, Twice, sub and sub/Twice. The refused creates must not leave an
    // entry behind.
    EXPECT_EQ(*zytio_of(root_)->lpEntryCount, 5u);
    const std::string bytes = commit();
    // Entry 1 is the 31-character name: length 64, last code unit 0.
    const size_t dir = sector_at(le32(bytes, 48));
    EXPECT_EQ(le16(bytes, dir + 128 + 64), 64);
    EXPECT_EQ(bytes.substr(dir + 128, 4), std::string("x\0x\0", 4));
    EXPECT_EQ(bytes.substr(dir + 128 + 62, 2), std::string(2, '\0'));
    EXPECT_EQ(read_file_tree(path_), (Contents{{name31, "abc"}, {"Twice", "1"}, {"sub/", "<storage>"}, {"sub/Twice", "2"}}));
}

TEST_F(CompoundWriter, OneSmallStreamCommitsToTheDocumentedLayout) {
    stream(root_, "s", pattern(100));
    const std::string bytes = commit();
    // The header and five sectors: mini stream, directory, MiniFAT and two FAT sectors.
    ASSERT_EQ(bytes.size(), 6u * 512);
    EXPECT_EQ(bytes.substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    EXPECT_EQ(le16(bytes, 24), 0x3E);
    EXPECT_EQ(le16(bytes, 26), 3);
    EXPECT_EQ(le16(bytes, 28), 0xFFFE);
    EXPECT_EQ(le16(bytes, 30), 9);
    EXPECT_EQ(le16(bytes, 32), 6);
    // Three sectors come before the FAT, and fat_layout(1, 3) gives two FAT sectors, the first
    // case of the sizing test below.
    EXPECT_EQ(le32(bytes, 44), 2u);  // FAT sectors: both that the DIFAT lists
    EXPECT_EQ(le32(bytes, 48), 1u);  // directory
    EXPECT_EQ(le32(bytes, 56), 4096u);
    EXPECT_EQ(le32(bytes, 60), 2u);  // MiniFAT
    EXPECT_EQ(le32(bytes, 64), 1u);
    EXPECT_EQ(le32(bytes, 68), ZYT_ENDOFCHAIN);
    EXPECT_EQ(le32(bytes, 72), 0u);
    EXPECT_EQ(le32(bytes, 76), 3u);
    EXPECT_EQ(le32(bytes, 80), 4u);
    // The DIFAT slots start at 76; the two in use end at 84, which leaves 107 of the header's 109.
    EXPECT_EQ(bytes.substr(84, 512 - 84), std::string(512 - 84, '\xFF'));  // unused DIFAT slots: free
    // Sector 0: the mini stream, the second mini sector zero-padded.
    EXPECT_EQ(bytes.substr(sector_at(0), 100), pattern(100));
    EXPECT_EQ(bytes.substr(sector_at(0) + 100, 412), std::string(412, '\0'));
    // Sector 1: root, stream, two zero entries.
    const size_t dir = sector_at(1);
    EXPECT_EQ(le32(bytes, dir + 116), 0u);
    // The root's size counts whole mini sectors: 100 bytes take two of 64, so 128, while the
    // stream's own entry keeps 100.
    EXPECT_EQ(le32(bytes, dir + 120), 128u);
    EXPECT_EQ(le32(bytes, dir + 76), 1u);
    // For a stream below the 4096-byte cutoff the start is a mini sector number, not a sector of
    // the file.
    EXPECT_EQ(le32(bytes, dir + 128 + 116), 0u);
    EXPECT_EQ(le32(bytes, dir + 128 + 120), 100u);
    EXPECT_EQ(bytes.substr(dir + 256, 256), unused_entry() + unused_entry());
    // Sector 2: MiniFAT 0 -> 1 -> end.
    EXPECT_EQ(le32(bytes, sector_at(2)), 1u);
    EXPECT_EQ(le32(bytes, sector_at(2) + 4), ZYT_ENDOFCHAIN);
    EXPECT_EQ(le32(bytes, sector_at(2) + 8), ZYT_FREESECT);
    // Sectors 3 and 4: the FAT; the second is all free.
    const uint32_t fat[] = {ZYT_ENDOFCHAIN, ZYT_ENDOFCHAIN, ZYT_ENDOFCHAIN, ZYT_FATSECT, ZYT_FATSECT, ZYT_FREESECT};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(le32(bytes, sector_at(3) + 4 * i), fat[i]) << i;
    EXPECT_EQ(bytes.substr(sector_at(4), 512), std::string(512, '\xFF'));
}

TEST_F(CompoundWriter, TheCommittedFileIsOnDiskBeforeTheFileStreamCloses) {
    stream(root_, "s", pattern(100));
    stream(root_, "big", pattern(5000));
    EXPECT_EQ(zytCloseStorage(root_), 0);
    // Leaves file_ open on purpose; TearDown then closes only that.
    root_ = 0;
    const std::string bytes = read_file(path_);  // another reader, the stream still open
    const StructureCheck check(bytes);
    EXPECT_TRUE(check.problems().empty()) << check.report();
    EXPECT_EQ(read_file_tree(path_), (Contents{{"s", pattern(100)}, {"big", pattern(5000)}}));
}

TEST_F(CompoundWriter, FiveEntriesTakeTwoLinkedDirectorySectors) {
    // With the root these make five entries. A 512-byte sector holds four of 128 bytes, so "d"
    // opens the second sector and three unused entries fill it.
    for (const char *name : {"a", "b", "c", "d"}) stream(root_, name, "");
    const std::string bytes = commit();
    const uint32_t dir = le32(bytes, 48);
    const uint32_t fat = le32(bytes, 76);
    const uint32_t next = le32(bytes, sector_at(fat) + 4 * dir);
    EXPECT_EQ(le32(bytes, sector_at(fat) + 4 * next), ZYT_ENDOFCHAIN);
    EXPECT_EQ(bytes.substr(sector_at(next) + 128, 384), unused_entry() + unused_entry() + unused_entry());
    EXPECT_EQ(le16(bytes, sector_at(next) + 64), 4);  // "d"
    EXPECT_EQ(le32(bytes, sector_at(next) + 116), ZYT_ENDOFCHAIN);  // an empty stream
}

TEST_F(CompoundWriter, LargeStreamsGoToRegularSectorsInFullBuffers) {
    // Exactly 4096 bytes already counts as large: it takes sectors 0 to 7, so the file position
    // becomes (1 + 8) * 512.
    stream(root_, "exact", pattern(4096, 1));
    const MemHandle s = zytCreateStream(root_, "s5000");
    const std::string data = pattern(5000, 2);
    // One byte short of the cutoff, so the stream could still turn out small and nothing may reach
    // the file yet.
    ASSERT_EQ(zytWrite(s, data.data(), 4095), 4095);
    EXPECT_EQ(zytSeek(file_, 0, 1), 9 * 512);  // nothing yet
    ASSERT_EQ(zytWrite(s, data.data() + 4095, 905), 905);
    EXPECT_EQ(zytSeek(file_, 0, 1), 17 * 512);  // the 4096th byte flushed eight sectors
    zytCloseStream(s);
    // The close writes the remaining 5000 - 4096 = 904 bytes as sectors 16 and 17. The last holds
    // 392 of them and is padded with 120 zeros.
    EXPECT_EQ(zytSeek(file_, 0, 1), 19 * 512);
    stream(root_, "mini4095", pattern(4095, 3));
    const std::string bytes = commit();
    const size_t dir = sector_at(le32(bytes, 48));
    EXPECT_EQ(le32(bytes, dir + 128 + 116), 0u);
    EXPECT_EQ(le32(bytes, dir + 256 + 116), 8u);
    EXPECT_EQ(le32(bytes, dir + 256 + 120), 5000u);
    EXPECT_EQ(bytes.substr(sector_at(17) + 392, 120), std::string(120, '\0'));
    EXPECT_EQ(le32(bytes, dir + 384 + 116), 0u);  // first mini sector
    EXPECT_EQ(le32(bytes, dir + 120), 4096u);     // 64 mini sectors
}

TEST_F(CompoundWriter, SeeksAndRewrites) {
    const MemHandle s = zytCreateStream(root_, "small");
    ASSERT_EQ(zytWrite(s, "0123456789", 10), 10);
    EXPECT_EQ(zytSeek(s, 2, 0), 2);
    ASSERT_EQ(zytWrite(s, "abc", 3), 3);
    EXPECT_EQ(zytSeek(s, 100, 0), 10);  // no growing by seeking
    zytCloseStream(s);
    std::string big = pattern(9000, 5);
    const MemHandle b = zytCreateStream(root_, "big");
    ASSERT_EQ(zytWrite(b, big.data(), 9000), 9000);
    EXPECT_EQ(zytSeek(b, 100, 0), 100);
    ASSERT_EQ(zytWrite(b, "REWRITTEN!", 10), 10);
    // The 17 bytes straddle offset 4096, the end of the first full buffer: 6 fall before it and 11
    // after.
    EXPECT_EQ(zytSeek(b, 4090, 0), 4090);
    ASSERT_EQ(zytWrite(b, "across-the-buffer", 17), 17);
    zytCloseStream(b);
    const std::string bytes = commit();
    EXPECT_EQ(bytes.substr(sector_at(1) + 100, 10), "REWRITTEN!");  // sector 0: the mini stream
    big.replace(100, 10, "REWRITTEN!");
    big.replace(4090, 17, "across-the-buffer");
    EXPECT_EQ(read_file_tree(path_), (Contents{{"small", "01abc56789"}, {"big", big}}));
}

// The chain cursor only walks forward: a rewrite before the last one
// starts again from the chain's head.
TEST_F(CompoundWriter, RewritesGoBackAlongTheChain) {
    std::string big = pattern(13000, 3);
    const MemHandle b = zytCreateStream(root_, "big");
    ASSERT_EQ(zytWrite(b, big.data(), 13000), 13000);
    // In 512-byte sectors of the chain these offsets lie in the 9th, 1st, 13th and 0th, counting
    // from 0, so the rewrites go back, forward and back again.
    for (const int32_t at : {5000, 600, 7000, 0}) {
        EXPECT_EQ(zytSeek(b, at, 0), at);
        ASSERT_EQ(zytWrite(b, "XY", 2), 2);
        big.replace(static_cast<size_t>(at), 2, "XY");
    }
    zytCloseStream(b);
    commit();
    EXPECT_EQ(read_file_tree(path_), (Contents{{"big", big}}));
}

TEST_F(CompoundWriter, MiniStreamGrowsBySectorsAtTheFileEnd) {
    // Eight streams of one mini sector each fill sector 0 exactly, so the ninth needs a new
    // sector. The big stream has by then taken sectors 1 to 8, which puts it in sector 9.
    for (int i = 0; i < 8; ++i) stream(root_, ("m" + std::to_string(i)).c_str(), pattern(64, i));
    EXPECT_EQ(zytSeek(file_, 0, 1), 2 * 512);
    stream(root_, "big", pattern(4096, 9));
    stream(root_, "m8", pattern(64, 8));
    const std::string bytes = commit();
    const size_t fat = sector_at(le32(bytes, 76));
    EXPECT_EQ(le32(bytes, fat), 9u);  // mini stream: sector 0, then 9 after the big stream
    EXPECT_EQ(le32(bytes, fat + 4 * 9), ZYT_ENDOFCHAIN);
    EXPECT_EQ(bytes.substr(sector_at(9), 64), pattern(64, 8));
    Tree tree;
    for (int i = 0; i < 9; ++i) tree.emplace_back("m" + std::to_string(i), pattern(64, i));
    tree.emplace_back("big", pattern(4096, 9));
    // Pieces of 50 bytes do not divide a 64-byte mini sector, so each small stream takes a full
    // read and a short one of 14.
    EXPECT_EQ(read_file_tree(path_, 50), expected(tree));
}

TEST_F(CompoundWriter, StreamsWrittenAlternatelyKeepSeparateChains) {
    const MemHandle a = zytCreateStream(root_, "a"), b = zytCreateStream(root_, "b");
    const std::string da = pattern(3 * 4096 + 10, 1), db = pattern(3 * 4096 + 20, 2);
    for (int k = 0; k < 3; ++k) {
        // Every full buffer takes the next eight sectors: a gets 0 to 7, b 8 to 15, a 16 to 23, b
        // 24 to 31. So sector 7 must link to 16 and 15 to 24, past the other stream's sectors.
        ASSERT_EQ(zytWrite(a, da.data() + k * 4096, 4096), 4096);
        ASSERT_EQ(zytWrite(b, db.data() + k * 4096, 4096), 4096);
    }
    zytWrite(a, da.data() + 3 * 4096, 10);
    zytWrite(b, db.data() + 3 * 4096, 20);
    // Closed in the opposite order to their creation, so b's tail is written before a's and the
    // chains must still not mix.
    zytCloseStream(b);
    zytCloseStream(a);
    const std::string bytes = commit();
    const size_t fat = sector_at(le32(bytes, 76));
    EXPECT_EQ(le32(bytes, fat + 4 * 7), 16u);  // a's eighth sector links to its ninth
    EXPECT_EQ(le32(bytes, fat + 4 * 15), 24u);
    EXPECT_EQ(read_file_tree(path_, 1000), (Contents{{"a", da}, {"b", db}}));
}

TEST_F(CompoundWriter, ClosingASubStorageWritesNothing) {
    const MemHandle sub = zytCreateStorage(file_, root_, "sub");
    const int32_t before = zytSeek(file_, 0, 1);
    EXPECT_EQ(zytCloseStorage(sub), 0);
    EXPECT_EQ(zytSeek(file_, 0, 1), before);
    // The comma operator runs the commit before the path is read. The storage shows up there
    // although its own close wrote nothing: its entry goes out with the root's commit.
    EXPECT_EQ(read_file_tree((commit(), path_)), (Contents{{"sub/", "<storage>"}}));
}

TEST_F(CompoundWriter, StoragesOfAFileBeingWrittenAreNotRead) {
    // Reading through the file or a storage that shares its window would
    // clobber data not yet written back and move the file.
    const std::string big = pattern(20000, 1);
    stream(root_, "big", big);
    const MemHandle sub = zytCreateStorage(file_, root_, "sub");
    stream(sub, "small", "hello");
    EXPECT_EQ(zytOpenStorage(root_, "sub"), 0u);
    EXPECT_EQ(zytOpenStorage(sub, "small"), 0u);
    EXPECT_EQ(zytOpenStorage(file_, "Root Entry"), 0u);
    EXPECT_EQ(zytOpenStream(root_, "big"), 0u);
    // The refused opens must not disturb the writer: the handles still close cleanly, and all data
    // written before them is in the committed file.
    EXPECT_EQ(zytCloseStorage(sub), 0);
    commit();
    EXPECT_EQ(read_file_tree(path_), (Contents{{"big", big}, {"sub/", "<storage>"}, {"sub/small", "hello"}}));
}

TEST(CompoundWriterRoot, ARootOfAnyNameHoldsTheMiniStream) {
    TempDir dir;
    const std::string path = dir.file("r.cfb");
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    const MemHandle root = zytCreateStorage(file, 0, "Top");
    const MemHandle s = zytCreateStream(root, "small");
    ASSERT_EQ(zytWrite(s, "hello", 5), 5);
    zytCloseStream(s);
    EXPECT_EQ(zytCloseStorage(root), 0);
    zytClose(file);
    // read_file_tree asks for "Root Entry", yet this root is called "Top": the file's root opens
    // whatever its name.
    EXPECT_EQ(read_file_tree(path), (Contents{{"small", "hello"}}));
}

TEST(CompoundSizing, FatAndDifatSectors) {
    using zyt::compound::fat_layout;
    struct Case {
        // f is the number of FAT sectors the earlier sectors need, first the number of the first
        // sector after them, t and d the expected FAT and DIFAT totals. The header lists 109 FAT
        // sectors and each DIFAT sector 127 more: t = 239 leaves 130 over and takes two, t = 236
        // leaves 127 and takes one.
        uint32_t f, first, t, d;
    } cases[] = {
        {1, 3, 2, 0},
        {108, 108 * 128, 109, 0},
        {109, 109 * 128, 111, 1},
        {110, 110 * 128, 112, 1},
        {236, 236 * 128, 239, 2},
        // T - 109 a multiple of 127: exactly one DIFAT sector, not two.
        {233, 233 * 128 - 200, 236, 1},
    };
    for (const Case &c : cases) {
        const auto layout = fat_layout(c.f, c.first);
        EXPECT_EQ(layout.fatSectors, c.t) << c.f;
        EXPECT_EQ(layout.difatSectors, c.d) << c.f;
    }
    // The FAT always covers every sector, its own and the DIFAT's included.
    for (uint32_t f = 1; f < 32767; f += 97) {
        // The least and the greatest sector count that need f FAT sectors; for f = 2 these are 129
        // and 256.
        for (uint32_t first : {f * 128 - 127, f * 128}) {
            const auto [t, d] = fat_layout(f, first);
            EXPECT_LE(first + t + d, t * 128) << f;
            EXPECT_GE(d * 127 + 109, t) << f;
            // d is unsigned, so d - 1 would wrap at 0. The check shows that one DIFAT sector fewer
            // would not list the whole FAT.
            if (d > 0) {
                EXPECT_LT((d - 1) * 127 + 109, t) << f;
            }
        }
    }
}

}  // namespace
