// Compound files written by this layer and read back through it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "compound_check.h"
#include "compound_fixtures.h"
#include "stream/zytio.h"
#include "test_util.h"
#include "zyt/memory.h"

using namespace cfbtest;

namespace {

// Writes compound files through the layer, opens them again and compares what comes back with
// bytes that pattern() makes a second time from the same size and seed. Control runs from a file
// handle to a root storage handle, and from there to streams and sub-storages, which are closed
// before the handles they came from. One test edits directory bytes on disk to fix the search
// order, and the CompoundStream tests share a fixture whose file is built anew before their bodies
// run. The last test writes entry by entry instead of from a tree, so that it can stamp entries
// between creation and close.
TEST(CompoundRoundTrip, SizesAroundTheMiniStreamCutoffAndPieceSizes) {
    TempDir dir;
    Tree tree;
    uint32_t seed = 1;
    // The sizes stand on both sides of the 64-byte mini sector and of the 4096-byte cutoff, below
    // which a stream lives in the mini stream. A new seed per entry lets swapped streams show as
    // wrong content.
    for (size_t size : {0, 1, 63, 64, 65, 100, 511, 512, 4095, 4096, 4097, 5000, 8192, 70000})
        tree.emplace_back("s" + std::to_string(size), pattern(size, seed++));
    tree.emplace_back("A/B/deep", pattern(300, seed++));
    tree.emplace_back("A/big", pattern(9000, seed++));
    tree.emplace_back("A/Empty/", "");
    // 1 << 20 is larger than the largest stream, 70000 bytes, while pieces of 7 do not line up
    // with a mini sector (64 = 9 * 7 + 1), so data is split across its boundary.
    for (int32_t writePiece : {1 << 20, 1000, 7}) {
        const std::string file = dir.file("t" + std::to_string(writePiece) + ".cfb");
        ASSERT_EQ(write_file_tree(file, tree, writePiece), 0);
        // The check works on the raw bytes and not through a handle, so it can find damage that a
        // plain read back would pass over.
        const StructureCheck check(read_file(file));
        EXPECT_TRUE(check.problems().empty()) << check.report();
        for (int32_t readPiece : {1 << 16, 333, 64, 1})
            EXPECT_EQ(read_file_tree(file, readPiece), expected(tree)) << writePiece << " " << readPiece;
    }
}

TEST(CompoundRoundTrip, ManySmallStreamsAreFoundByName) {
    TempDir dir;
    Tree tree;
    for (int i = 0; i < 3000; ++i) tree.emplace_back("n" + std::to_string(i), pattern(100, i));
    const std::string file = dir.file("many.cfb");
    ASSERT_EQ(write_file_tree(file, tree), 0);
    const MemHandle f = zytOpen(file.c_str(), nullptr, ZYT_READ);
    // On a file handle the name does not select anything: this file opens the root as "anything",
    // "Root Entry" and "" alike.
    const MemHandle root = zytOpenStorage(f, "anything");
    ASSERT_NE(root, 0u);
    // Steps of 7 from 2999 down to 3 open 429 of the 3000 streams. The seed is the stream's
    // number, so the content tells whether the right one was found.
    for (int i = 2999; i >= 0; i -= 7) {
        const std::string name = "N" + std::to_string(i);  // another letter case
        const MemHandle s = zytOpenStream(root, name.c_str());
        ASSERT_NE(s, 0u) << name;
        EXPECT_EQ(read_all(s, 4096), pattern(100, i));
        zytCloseStream(s);
    }
    // One past the last name written; a name that is not there gives handle 0.
    EXPECT_EQ(zytOpenStream(root, "n3000"), 0u);
    EXPECT_EQ(zytCloseStorage(root), 0);
    zytClose(f);
}

TEST(CompoundRoundTrip, ReadsAFileHeldInMemory) {
    TempDir dir;
    const Tree tree{{"small", pattern(100)}, {"large", pattern(6000)}};
    const std::string file = dir.file("m.cfb");
    ASSERT_EQ(write_file_tree(file, tree), 0);
    std::string bytes = read_file(file) + '\xFF';  // the memory-block terminator
    void *data = zytPtrGlobalAlloc(static_cast<uint32_t>(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    ZytOpenDesc desc{};
    // The descriptor takes the address of the pointer variable, not the block's own address.
    desc.lpData = &data;
    desc.dwDataSize = static_cast<int32_t>(bytes.size());
    const MemHandle m = zytOpen(nullptr, &desc, ZYT_READ);
    const MemHandle root = zytOpenStorage(m, "Root Entry");
    ASSERT_NE(root, 0u);
    Contents got;
    read_storage(root, "", got, 1000);
    EXPECT_EQ(got, expected(tree));
    zytCloseStorage(root);
    zytClose(m);
    // Freed only after the storage and the file handle are closed, so no open handle outlives the
    // block it was opened on.
    zytPtrGlobalFree(data);
}

TEST(CompoundSearch, TheFirstMatchInPreOrderWinsWithinTheStorage) {
    // Entries 1 to 6 link as M(F(B, H), T(S)); S holds "inner".
    TempDir dir;
    const std::string path = dir.file("p.cfb");
    ASSERT_EQ(write_file_tree(path, {{"M", "m"}, {"F", "f"}, {"T", "t"}, {"B", "b"}, {"H", "h"}, {"S/inner", "i"}}), 0);
    std::string bytes = read_file(path);
    // Offset 48 of the header holds the number of the first directory sector. Entries there are
    // 128 bytes long and start with their name in UTF-16LE, so entry n has the low byte of its
    // first letter at dir0 + n * 128; entry 0 is the root.
    const size_t dir0 = sector_at(le32(bytes, 48));
    // F and B become X: a node comes before its left subtree (in-order
    // would take B). H and T become Y: the left subtree comes before the
    // right one (level order would take T).
    for (const auto &[entry, name] : {std::pair{2, 'X'}, {4, 'X'}, {5, 'Y'}, {3, 'Y'}})
        bytes[dir0 + static_cast<size_t>(entry) * 128] = name;
    // The high byte of the first unit: 0x004D turns into 0x044D. A comparison of low bytes alone
    // would still take it for "M", which the search for "m" below rules out.
    bytes[dir0 + 128 + 1] = '\x04';  // M becomes U+044D: whole units compare
    write_file(path, bytes);
    const MemHandle f = zytOpen(path.c_str(), nullptr, ZYT_READ);
    const MemHandle root = zytOpenStorage(f, "");
    ASSERT_NE(root, 0u);
    // "x" fits entries 2 and 4 and must give 2, which held "f"; "Y" fits 5 and 3 and must give 5,
    // which held "h". The two UTF-8 bytes are U+042D, the capital of U+044D, so letter case is
    // ignored outside ASCII too.
    for (const auto &[name, want] : {std::pair{"x", "f"}, {"Y", "h"}, {"\xD0\xAD", "m"}}) {
        const MemHandle s = zytOpenStreamU8(root, name);
        ASSERT_NE(s, 0u) << name;
        EXPECT_EQ(read_all(s, 10), want) << name;
        zytCloseStream(s);
    }
    EXPECT_EQ(zytOpenStream(root, "inner"), 0u);  // only in S: its own tree
    EXPECT_EQ(zytOpenStream(root, "m"), 0u);
    std::vector<int32_t> order;
    // The number of children found so far is the next index to ask for; a negative result ends the
    // walk. The values are directory entry numbers, in the same pre-order the search follows.
    for (int32_t n; (n = zytStorageChild(root, static_cast<uint32_t>(order.size()), nullptr)) >= 0;) order.push_back(n);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 4, 5, 3, 6}));
    zytCloseStorage(root);
    zytClose(f);
}

// A file with one stream on each side of the cutoff, 300 bytes in the mini stream and 7096 bytes
// in regular sectors, and a storage D with a stream of its own.
class CompoundStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(write_file_tree(path_, {{"mini", pattern(300, 3)}, {"big", pattern(3000 + 4096, 4)}, {"D/x", "x"}}),
                  0);
        file_ = zytOpen(path_.c_str(), nullptr, ZYT_READ);
        root_ = zytOpenStorage(file_, "Root Entry");
        ASSERT_NE(root_, 0u);
    }
    void TearDown() override {
        zytCloseStorage(root_);
        zytClose(file_);
    }
    // Seeks, then reads up to count bytes and returns what arrived; a result of zero or less
    // becomes an empty string. Offset 0 with origin 1 stays where the stream is, so such calls
    // read on.
    std::string read_at(MemHandle s, int32_t offset, int32_t origin, int32_t count) {
        zytSeek(s, offset, origin);
        std::string bytes(static_cast<size_t>(count), '\0');
        const int32_t n = zytRead(s, bytes.data(), count);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }
    // dir_ must stay declared before path_, whose initializer uses it.
    TempDir dir_;
    std::string path_ = dir_.file("s.cfb");
    // Both start at 0 because TearDown runs even when an assertion in SetUp stops before they are
    // set.
    MemHandle file_ = 0, root_ = 0;
};

TEST_F(CompoundStream, ReadsAndSeeksAreClampedToTheStream) {
    const std::string mini = pattern(300, 3);
    const MemHandle s = zytOpenStream(root_, "mini");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(read_at(s, 30, 0, 200), mini.substr(30, 200));  // four mini sectors
    // Only 10 of the 100 bytes are left after 290; the next read then starts at the end and gets
    // nothing.
    EXPECT_EQ(read_at(s, 290, 0, 100), mini.substr(290));
    EXPECT_EQ(read_at(s, 0, 1, 10), "");
    // Origin 2 counts back from the end, unlike fseek: 300 - 10 = 290. The -10 below would lead to
    // 310 and is held at 300.
    EXPECT_EQ(zytSeek(s, 10, 2), 290);
    EXPECT_EQ(zytSeek(s, -10, 2), 300);
    EXPECT_EQ(zytSeek(s, 5000, 0), 300);
    EXPECT_EQ(zytSeek(s, -5, 0), 0);
    EXPECT_EQ(zytSeek(s, 7, 1), 7);
    EXPECT_EQ(zytSeek(s, -100, 1), 0);
    EXPECT_EQ(zytSeek(s, 20, 0), 20);
    // An unknown origin is refused and does not move the position, as the next line shows.
    EXPECT_EQ(zytSeek(s, 0, 3), -1);
    EXPECT_EQ(zytSeek(s, 0, 1), 20);
    zytCloseStream(s);
}

TEST_F(CompoundStream, RegularReadsFollowTheChainAndGoBackwards) {
    const std::string big = pattern(3000 + 4096, 4);
    const MemHandle s = zytOpenStream(root_, "BIG");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(read_at(s, 500, 0, 1000), big.substr(500, 1000));
    // The position was 1500. A sector chain links forward only, so going back to 100 cannot simply
    // follow on from the last sector read.
    EXPECT_EQ(read_at(s, 100, 0, 20), big.substr(100, 20));  // behind the last read
    // 7096 - 7000 leaves 96 bytes.
    EXPECT_EQ(read_at(s, 7000, 0, 1000), big.substr(7000));
    // A typed read takes the stream's bytes as little-endian.
    int32_t value = 0;
    zytSeek(s, 4, 0);
    // The count and the result are in values, not bytes: one value moves four bytes.
    ASSERT_EQ(zytReadLong(s, &value, 1), 1);
    EXPECT_EQ(static_cast<uint32_t>(value), le32(big, 4));
    zytCloseStream(s);
}

TEST_F(CompoundStream, TwoOpensReadIndependently) {
    const std::string big = pattern(3000 + 4096, 4);
    const MemHandle a = zytOpenStream(root_, "big"), b = zytOpenStream(root_, "big");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(read_at(a, 0, 1, 600), big.substr(0, 600));
    EXPECT_EQ(read_at(b, 0, 1, 100), big.substr(0, 100));
    // Goes on at 600 although b has read from the same stream in between: the position belongs to
    // the handle.
    EXPECT_EQ(read_at(a, 0, 1, 600), big.substr(600, 600));
    zytCloseStream(a);
    // Closing a must leave b usable and its position at 100.
    EXPECT_EQ(read_at(b, 0, 1, 100), big.substr(100, 100));
    zytCloseStream(b);
}

TEST_F(CompoundStream, OnlyStorageHandlesOpenStreams) {
    const MemHandle s = zytOpenStream(root_, "mini");
    EXPECT_EQ(zytOpenStream(file_, "mini"), 0u);  // the plain file stream
    EXPECT_EQ(zytOpenStream(s, "mini"), 0u);      // a compound stream
    EXPECT_EQ(zytOpenStream(root_, "nothing"), 0u);
    EXPECT_EQ(zytOpenStream(root_, nullptr), 0u);
    zytCloseStream(s);
    // A sub-storage opened under a stream's name has no children.
    const MemHandle odd = zytOpenStorage(root_, "mini");
    ASSERT_NE(odd, 0u);
    // ZYT_FREESECT as the child means there is no tree to search, so the lookup below finds
    // nothing, not even the name the handle was opened by.
    EXPECT_EQ(zytio_of(odd)->dwChild, ZYT_FREESECT);
    EXPECT_EQ(zytOpenStream(odd, "mini"), 0u);
    zytCloseStorage(odd);
    const MemHandle d = zytOpenStorage(root_, "d");
    ASSERT_NE(d, 0u);
    const MemHandle x = zytOpenStream(d, "X");
    EXPECT_EQ(read_all(x, 10), "x");
    zytCloseStream(x);
    zytCloseStorage(d);
}


// What an entry says of itself, set while writing and read back. A
// stream's class id and times stay zero, as the format has them.
ZytEntryInfo stamped(uint8_t seed, bool stream = false) {
    ZytEntryInfo info{};
    // The top bit is set and the low bits vary with the seed, so a state cut to fewer bits would
    // show.
    info.dwState = 0x80000001u + seed;
    if (stream) return info;
    for (uint8_t i = 0; i < 16; ++i) info.abClassId[i] = static_cast<uint8_t>(seed + i);
    // Times whose bytes all differ, so a byte-order slip shows.
    for (uint8_t i = 0; i < 8; ++i) {
        // Created and modified bytes lie 0x80 apart, so mixing up the two fields shows as well.
        info.abCreated[i] = static_cast<uint8_t>(0x10 + seed + i);
        info.abModified[i] = static_cast<uint8_t>(0x90 + seed + i);
    }
    info.abCreated[7] = info.abModified[7] = 0x01;  // a plausible FILETIME
    return info;
}

// Compares field by field, so a failure tells which value is wrong, and what tells for which
// entry.
void expect_stamp(const ZytEntryInfo &got, const ZytEntryInfo &want, const char *what) {
    EXPECT_EQ(0, std::memcmp(got.abClassId, want.abClassId, 16)) << what;
    EXPECT_EQ(got.dwState, want.dwState) << what;
    EXPECT_EQ(0, std::memcmp(got.abCreated, want.abCreated, 8)) << what;
    EXPECT_EQ(0, std::memcmp(got.abModified, want.abModified, 8)) << what;
}

TEST(CompoundEntryInfo, ClassIdStateAndTimesSetWhileWritingAreReadBack) {
    TempDir dir;
    const std::string path = dir.file("stamped.cfb");
    const MemHandle f = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    ASSERT_NE(f, 0u);
    // Parent 0 makes the root; the storages below name it as their parent.
    const MemHandle root = zytCreateStorage(f, 0, "Root Entry");
    const MemHandle sub = zytCreateStorageU8(f, root, "Sub");
    const MemHandle plain = zytCreateStorageU8(f, root, "Plain");
    const MemHandle small = zytCreateStreamU8(sub, "small");
    const MemHandle large = zytCreateStreamU8(root, "large");
    ASSERT_TRUE(root && sub && plain && small && large);
    const ZytEntryInfo r = stamped(0), s = stamped(40), sm = stamped(80, true), lg = stamped(120, true);
    // A second call replaces the first.
    EXPECT_EQ(zytSetEntryInfo(root, &s), 0);
    EXPECT_EQ(zytSetEntryInfo(root, &r), 0);
    EXPECT_EQ(zytSetEntryInfo(sub, &s), 0);
    EXPECT_EQ(zytSetEntryInfo(small, &sm), 0);  // before the data ...
    const std::string data = pattern(100), big = pattern(9000, 2);
    EXPECT_EQ(zytWrite(small, data.data(), 100), 100);
    EXPECT_EQ(zytWrite(large, big.data(), 9000), 9000);
    EXPECT_EQ(zytSetEntryInfo(large, &lg), 0);  // ... and after it
    // Not handles of a file being written, or no values.
    errno = 0;
    EXPECT_EQ(zytSetEntryInfo(f, &r), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zytSetEntryInfo(0, &r), -1);
    EXPECT_EQ(zytSetEntryInfo(root, nullptr), -1);
    zytCloseStream(small);
    zytCloseStream(large);
    zytCloseStorage(plain);
    zytCloseStorage(sub);
    ASSERT_EQ(zytCloseStorage(root), 0);
    zytClose(f);

    const StructureCheck check(read_file(path));
    EXPECT_TRUE(check.problems().empty()) << check.report();
    const MemHandle in = zytOpen(path.c_str(), nullptr, ZYT_READ);
    const MemHandle rroot = zytOpenStorage(in, "Root Entry");
    ASSERT_NE(rroot, 0u);
    ZytEntryInfo got{};
    ASSERT_EQ(zytEntryInfo(rroot, &got), 0);
    expect_stamp(got, r, "root");
    const MemHandle rsub = zytOpenStorageU8(rroot, "Sub");
    // got still holds the root's values here. The stamps all differ, so a call that filled in
    // nothing would not pass.
    ASSERT_EQ(zytEntryInfo(rsub, &got), 0);
    expect_stamp(got, s, "storage");
    const MemHandle rsmall = zytOpenStreamU8(rsub, "small");
    ASSERT_EQ(zytEntryInfo(rsmall, &got), 0);
    expect_stamp(got, sm, "mini stream");
    EXPECT_EQ(read_all(rsmall, 4096), data);
    // A read file's handles are not set.
    EXPECT_EQ(zytSetEntryInfo(rsmall, &r), -1);
    EXPECT_EQ(zytSetEntryInfo(rroot, &r), -1);
    const MemHandle rlarge = zytOpenStreamU8(rroot, "large");
    ASSERT_EQ(zytEntryInfo(rlarge, &got), 0);
    expect_stamp(got, lg, "stream");
    EXPECT_EQ(read_all(rlarge, 4096), big);
    // The writer's defaults stay for entries never set.
    const MemHandle rplain = zytOpenStorageU8(rroot, "Plain");
    // Plain got no zytSetEntryInfo call: its class id is the writer's own and not zero, while
    // state and creation time are zero.
    ASSERT_EQ(zytEntryInfo(rplain, &got), 0);
    const uint8_t storageClass[16] = {0x01, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(0, std::memcmp(got.abClassId, storageClass, 16));
    EXPECT_EQ(got.dwState, 0u);
    EXPECT_EQ(0, std::memcmp(got.abCreated, "\0\0\0\0\0\0\0\0", 8));
    zytCloseStream(rsmall);
    zytCloseStream(rlarge);
    zytCloseStorage(rplain);
    zytCloseStorage(rsub);
    zytCloseStorage(rroot);
    zytClose(in);
}

}  // namespace
