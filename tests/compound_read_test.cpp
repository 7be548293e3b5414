// Reading what real writers produce: names taken from the name field, UTF-8
// names and entry metadata, files attached as FILE or held in memory, and
// the exported chain walks on arrays of any origin.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compound/compound_internal.h"
#include "compound_builder.h"
#include "compound_fixtures.h"
#include "test_util.h"

using namespace cfbtest;

namespace {

// Holds a file and its root open for reading for the length of a test. A failed open leaves `root`
// at 0 instead of stopping, so each test asserts on `root` before using it. Handles taken from
// `root` must be closed before this object goes out of scope.
struct Opened {
    MemHandle file = 0, root = 0;
    Opened(const std::string &path) {
        file = zytOpen(path.c_str(), nullptr, ZYT_READ);
        root = zytOpenStorage(file, "Root Entry");
    }
    ~Opened() {
        // Root before file, since the storage was opened from the file's handle. This also runs
        // when an ASSERT leaves the test early, and the checks for 0 cover an open that failed.
        if (root != 0) zytCloseStorage(root);
        if (file != 0) zytClose(file);
    }
};

std::string read_stream(MemHandle storage, const char *name, bool utf8 = false) {
    const MemHandle s = utf8 ? zytOpenStreamU8(storage, name) : zytOpenStream(storage, name);
    if (s == 0) return "<none>";
    const std::string bytes = read_all(s, 333);
    zytCloseStream(s);
    return bytes;
}

// The UTF-8 names of the direct children, asked for by index until the call returns a negative
// number. Sorting makes the result independent of the directory's order; it goes by bytes, so ""
// comes first, capitals precede small letters and a name starting with 0xC5 comes last.
std::vector<std::string> listing(MemHandle storage) {
    std::vector<std::string> names;
    ZytEntryInfo info;
    for (uint32_t n = 0; zytStorageChildInfo(storage, n, &info) >= 0; ++n) names.emplace_back(info.szName);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CompoundNames, NamesComeFromTheNameFieldAlone) {
    RawFile f;
    // Root is entry 0, so these become entries 1 to 7. The third value is the parent's entry
    // number and the fifth, where given, the name's length in bytes: 64 is exact for 32 units,
    // while 66 is more than the 64-byte field and 0 denies a name that is there.
    f.entries = {
        {u"abcdefghijklmnopqrstuvwxyz012345", 2, 0, "full", 64, false},  // 32 units, no 0 unit
        {u"Sixty-six", 2, 0, "66", 66},
        {u"Zero length", 2, 0, "zero", 0},
        {u"abc", 2, 0, "lower"},
        {u"ABC", 2, 0, "upper"},
        {u"\u0141x", 2, 0, "L-stroke"},
        {u"Ax", 2, 0, "A"},
    };
    TempDir dir;
    const std::string path = dir.file("names.cfb");
    write_file(path, build_file(f));
    Opened o(path);
    ASSERT_NE(o.root, 0u);
    EXPECT_EQ(read_stream(o.root, "abcdefghijklmnopqrstuvwxyz012345"), "full");
    EXPECT_EQ(read_stream(o.root, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", true), "full");
    // The first 30 characters of the 32-unit name: a prefix must not match.
    EXPECT_EQ(read_stream(o.root, "abcdefghijklmnopqrstuvwxyz0123"), "<none>");
    EXPECT_EQ(read_stream(o.root, "sixty-SIX"), "66");
    EXPECT_EQ(read_stream(o.root, "Zero length"), "zero");
    EXPECT_EQ(read_stream(o.root, "Ax"), "A");
    EXPECT_EQ(read_stream(o.root, "\xC5\x82X", true), "L-stroke");  // ł: case and a unit above 0xFF
    // Every entry is listed, the case twins and the same-low-byte pair too.
    EXPECT_EQ(listing(o.root), (std::vector<std::string>{"ABC", "Ax", "Sixty-six", "Zero length", "abc",
                                                          "abcdefghijklmnopqrstuvwxyz012345", "\xC5\x81x"}));
    // The 8-bit listing: a unit above 0xFF shows as '?'.
    std::vector<std::string> narrow;
    DirEntry e;
    for (uint32_t n = 0; zytStorageChild(o.root, n, &e) >= 0; ++n)
        narrow.emplace_back(reinterpret_cast<const char *>(e.abName));
    std::sort(narrow.begin(), narrow.end());
    // '?' (0x3F) sorts before 'A' (0x41), so the narrowed name now comes first, where its UTF-8
    // form came last.
    EXPECT_EQ(narrow, (std::vector<std::string>{"?x", "ABC", "Ax", "Sixty-six", "Zero length", "abc",
                                                "abcdefghijklmnopqrstuvwxyz012345"}));
}

// Layouts earlier writers left in stored files: 0 in the header's unused
// DIFAT slots, a root without a mini stream starting at FREESECT, an empty
// stream starting at sector 0.
TEST(CompoundLayouts, EarlierLayoutsStillOpen) {
    // Sectors of 512 and of 4096 bytes. The 9000-byte stream is past the mini stream cutoff and
    // the other is empty, so neither needs a mini stream.
    for (const uint32_t shift : {9u, 12u}) {
        RawFile f;
        f.shift = shift;
        f.miniStream = false;
        f.entries = {{u"big", 2, 0, pattern(9000, 1)}, {u"none", 2, 0, ""}};
        RawLayout lay;
        std::string bytes = build_file(f, &lay);
        // The header's 109 DIFAT slots start at byte 76. Slot 0 keeps its FAT sector; slots 1 to
        // 108, bytes 80 to 511, become 0, which read as a sector number would name sector 0 as a
        // FAT sector again and again.
        for (uint32_t k = 1; k < 109; ++k) put32(bytes, 76 + 4 * k, 0);
        put32(bytes, lay.entry(0) + 116, ZYT_FREESECT);
        // Byte 116 of a directory entry is its start sector. Entry 2 is "none": its start now
        // names a real sector, so the size of 0 has to decide that it reads as empty.
        put32(bytes, lay.entry(2) + 116, 0);
        TempDir dir;
        const std::string path = dir.file("old.cfb");
        write_file(path, bytes);
        EXPECT_EQ(read_file_tree(path), (Contents{{"big", pattern(9000, 1)}, {"none", ""}})) << shift;
    }
}

TEST(CompoundNames, Utf8CallsRefuseWhatCannotBeAName) {
    TempDir dir;
    const std::string path = dir.file("u.cfb");
    ASSERT_EQ(write_file_tree(path, {{"S/x", "1"}, {"y", "2"}}), 0);
    Opened o(path);
    ASSERT_NE(o.root, 0u);
    // In turn: a name no entry here has, a two-byte sequence cut short, an encoded surrogate
    // (U+D800), and 33 characters where a name holds at most 32 units. The empty name fails only
    // for want of such an entry; AnEmptyNameIsANameToOpen opens one.
    for (const char *bad : {"", "\xC3", "\xED\xA0\x80", "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_EQ(zytOpenStreamU8(o.root, bad), 0u) << bad;
    EXPECT_EQ(zytOpenStreamU8(o.root, nullptr), 0u);
    EXPECT_EQ(zytOpenStorageU8(o.root, "\xFF"), 0u);
    const MemHandle s = zytOpenStorageU8(o.root, "s");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(read_stream(s, "X", true), "1");
    zytCloseStorage(s);
    // The root opens under any name, as with the 8-bit call.
    const MemHandle again = zytOpenStorageU8(o.file, "whatever");
    ASSERT_NE(again, 0u);
    zytCloseStorage(again);
}

// A peer's test data holds a storage without a name: "" reaches it and
// whatever it holds, through either kind of call.
TEST(CompoundNames, AnEmptyNameIsANameToOpen) {
    RawFile f;
    // Entry 1 is the nameless storage and the parent of "in" and of a nameless stream. So ""
    // stands for two entries, and the storage it is looked up in decides which one is meant.
    f.entries = {{u"", 1, 0, ""}, {u"in", 2, 1, "inner"}, {u"", 2, 1, "nameless"}, {u"top", 2, 0, "top"}};
    TempDir dir;
    const std::string path = dir.file("empty.cfb");
    write_file(path, build_file(f));
    Opened o(path);
    ASSERT_NE(o.root, 0u);
    EXPECT_EQ(listing(o.root), (std::vector<std::string>{"", "top"}));
    for (const bool utf8 : {false, true}) {
        const MemHandle s = utf8 ? zytOpenStorageU8(o.root, "") : zytOpenStorage(o.root, "");
        ASSERT_NE(s, 0u) << utf8;
        EXPECT_EQ(read_stream(s, "in", utf8), "inner") << utf8;
        EXPECT_EQ(read_stream(s, "", utf8), "nameless") << utf8;
        zytCloseStorage(s);
    }
    EXPECT_EQ(read_stream(o.root, "", true), "");  // the storage, opened as a stream, holds no bytes
    EXPECT_EQ(read_stream(o.root, "top", true), "top");
}

// Names are looked up by a hash: two names of one hash ("ON1L" and "0OBA")
// still find each its own stream.
TEST(CompoundNames, NamesOfOneHashStayApart) {
    RawFile f;
    // "S" is entry 3, the parent of the last stream. That stream's name equals "0OBA" but for
    // case, so it shares the hash with both names in the root.
    f.entries = {{u"ON1L", 2, 0, "first"}, {u"0OBA", 2, 0, "second"}, {u"S", 1, 0, ""}, {u"0oba", 2, 3, "inner"}};
    TempDir dir;
    const std::string path = dir.file("hash.cfb");
    write_file(path, build_file(f));
    Opened o(path);
    ASSERT_NE(o.root, 0u);
    EXPECT_EQ(read_stream(o.root, "on1l"), "first");
    EXPECT_EQ(read_stream(o.root, "0oba", true), "second");
    EXPECT_EQ(read_stream(o.root, "0OB"), "<none>");
    const MemHandle s = zytOpenStorage(o.root, "s");
    ASSERT_NE(s, 0u);
    // "S" holds an entry with this hash but another name. A lookup that stopped at the hash would
    // return "inner"; the names themselves must be compared, and only within the storage asked.
    EXPECT_EQ(read_stream(s, "ON1L"), "<none>");
    EXPECT_EQ(read_stream(s, "0OBA"), "inner");
    zytCloseStorage(s);
}

TEST(CompoundEntryInfo, ClassIdStateTimesAndSizeAreGiven) {
    RawFile f;
    f.entries = {{u"Store", 1, 0, ""}, {u"data", 2, 1, pattern(5000, 3)}, {u"tiny", 2, 0, "abc"}};
    RawLayout lay;
    std::string bytes = build_file(f, &lay);
    const size_t store = lay.entry(1), data = lay.entry(2);
    // Offsets within a directory entry: class id at 80, state at 96, creation time at 100,
    // modification time at 108, start sector at 116, size at 120. The ids run from 0xA0 to 0xAF,
    // so a shifted or reversed copy shows at either end.
    for (int k = 0; k < 16; ++k) bytes[store + 80 + static_cast<size_t>(k)] = static_cast<char>(0xA0 + k);
    put32(bytes, store + 96, 0x12345678);
    const uint64_t created = 0x01D9'1234'5678'9ABCull, modified = 0x01DA'0000'0000'0001ull;
    for (int k = 0; k < 8; ++k) {
        // Low byte first, as the format stores it: 0xBC, the last byte of `created`, goes to store
        // + 100.
        bytes[store + 100 + static_cast<size_t>(k)] = static_cast<char>(created >> (8 * k));
        bytes[store + 108 + static_cast<size_t>(k)] = static_cast<char>(modified >> (8 * k));
    }
    put32(bytes, data + 120, 0x7FFFFFFF);  // more than the chain holds
    TempDir dir;
    const std::string path = dir.file("info.cfb");
    write_file(path, bytes);
    Opened o(path);
    ASSERT_NE(o.root, 0u);

    ZytEntryInfo info;
    ASSERT_EQ(zytEntryInfo(o.root, &info), 0);
    EXPECT_EQ(info.dwEntry, 0u);
    EXPECT_EQ(info.bType, ZYT_DOC_ROOT);
    EXPECT_STREQ(info.szName, "Root Entry");
    // Counts the units of "Root Entry" without the closing 0.
    EXPECT_EQ(info.nNameUnits, 10);

    const MemHandle s = zytOpenStorage(o.root, "STORE");
    ASSERT_NE(s, 0u);
    ASSERT_EQ(zytEntryInfo(s, &info), 0);
    EXPECT_EQ(info.dwEntry, 1u);
    EXPECT_EQ(info.bType, ZYT_DOC_STORAGE);
    EXPECT_EQ(info.abClassId[0], 0xA0);
    EXPECT_EQ(info.abClassId[15], 0xAF);
    EXPECT_EQ(info.dwState, 0x12345678u);
    uint64_t got = 0;
    // Rebuilt from the highest byte down, so the comparison does not depend on the byte order of
    // the machine.
    for (int k = 7; k >= 0; --k) got = got << 8 | info.abCreated[k];
    EXPECT_EQ(got, created);
    got = 0;
    for (int k = 7; k >= 0; --k) got = got << 8 | info.abModified[k];
    EXPECT_EQ(got, modified);
    // The name is given as stored, "Store", though it was opened as "STORE"; unit 5 is the 0 that
    // closes it.
    EXPECT_EQ(info.awName[0], u'S');
    EXPECT_EQ(info.awName[5], 0);

    // A stream's size is what its chain holds: 10 sectors of 512.
    const MemHandle d = zytOpenStreamU8(s, "DATA");
    ASSERT_NE(d, 0u);
    ASSERT_EQ(zytEntryInfo(d, &info), 0);
    EXPECT_EQ(info.dwEntry, 2u);
    // 5000 bytes take 10 sectors, 5120 bytes or 0x1400, so the three low bytes are 0x00, 0x14 and
    // 0x00. The recorded 0x7FFFFFFF is cut to that, and the read below ends at the same count.
    EXPECT_EQ(info.abSize[0] | info.abSize[1] << 8 | info.abSize[2] << 16, 5120);
    EXPECT_EQ(read_all(d, 4096).size(), 5120u);
    zytCloseStream(d);
    // The result is the child's entry number, 2, not its index, 0. An index past the last child
    // gives -1, which is what ends the loop in `listing`.
    ASSERT_EQ(zytStorageChildInfo(s, 0, &info), 2);
    EXPECT_EQ(info.abSize[0] | info.abSize[1] << 8, 5120);
    EXPECT_EQ(zytStorageChildInfo(s, 1, &info), -1);
    zytCloseStorage(s);

    EXPECT_EQ(zytEntryInfo(o.file, &info), -1);  // a plain stream has no entry
    EXPECT_EQ(zytEntryInfo(0, &info), -1);
    EXPECT_EQ(zytEntryInfo(o.root, nullptr), -1);
}

// Two streams read in turn through one attached FILE each see their own
// bytes: every record over a FILE has its own window.
TEST(CompoundAttached, StreamsOverAnAttachedFileKeepTheirOwnBytes) {
    TempDir dir;
    const std::string path = dir.file("a.cfb");
    // The two long streams lie in ordinary sectors; the 3000-byte one is below the 4096-byte
    // cutoff and lies in the mini stream, so both ways of reading share the FILE.
    const std::string one = pattern(40000, 1), two = pattern(40000, 2), small = pattern(3000, 3);
    ASSERT_EQ(write_file_tree(path, {{"one", one}, {"two", two}, {"S/small", small}}), 0);
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    ZytOpenDesc desc{};
    desc.fp = fp;
    const MemHandle file = zytOpen(nullptr, &desc, ZYT_ATTACH);
    const MemHandle root = zytOpenStorage(file, "Root Entry");
    ASSERT_NE(root, 0u);
    const MemHandle sub = zytOpenStorage(root, "S");
    const MemHandle a = zytOpenStream(root, "one"), b = zytOpenStream(root, "two"), c = zytOpenStream(sub, "small");
    ASSERT_TRUE(a != 0 && b != 0 && c != 0);
    std::string gotA, gotB, gotC;
    char piece[250];
    // The first stream drives the loop. `two` must be no longer than `one`, or its end would go
    // unread: 40000 bytes are 160 pieces of 250 for both, and the small stream is done after 30
    // pieces of 100.
    for (int32_t n; (n = zytRead(a, piece, sizeof piece)) > 0;) {
        gotA.append(piece, static_cast<size_t>(n));
        if ((n = zytRead(b, piece, sizeof piece)) > 0) gotB.append(piece, static_cast<size_t>(n));
        if ((n = zytRead(c, piece, 100)) > 0) gotC.append(piece, static_cast<size_t>(n));
    }
    EXPECT_TRUE(gotA == one);
    EXPECT_TRUE(gotB == two);
    EXPECT_TRUE(gotC == small);
    zytCloseStream(a);
    zytCloseStream(b);
    zytCloseStream(c);
    zytCloseStorage(sub);
    zytCloseStorage(root);
    zytClose(file);
    // The attached FILE stays the caller's: `zytClose` does not close it, so it is closed here,
    // after every handle that reads through it.
    std::fclose(fp);
}

TEST(CompoundMemory, WritableMemoryStreamsAreNotReadAsCompoundFiles) {
    TempDir dir;
    const std::string path = dir.file("m.cfb");
    ASSERT_EQ(write_file_tree(path, {{"big", pattern(9000)}}), 0);
    // One byte more than whole sectors; the read-only case below must open the root all the same.
    const std::string bytes = read_file(path) + '\xFF';
    for (const int32_t mode : {ZYT_READ, ZYT_WRITE, ZYT_READWRITE, ZYT_READWRITE | ZYT_CREATE}) {
        void *data = zytPtrGlobalAlloc(static_cast<uint32_t>(bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        ZytOpenDesc desc{};
        // The descriptor takes the address of the pointer, not the block, so `data` has to live
        // until `zytClose`. The block is freed by the test afterwards.
        desc.lpData = &data;
        desc.dwDataSize = static_cast<int32_t>(bytes.size());
        desc.dwGrow = 4096;
        const MemHandle m = zytOpen(nullptr, &desc, mode);
        ASSERT_NE(m, 0u);
        const MemHandle root = zytOpenStorage(m, "Root Entry");
        if (mode == ZYT_READ) {
            ASSERT_NE(root, 0u);
            const MemHandle s = zytOpenStream(root, "big");
            EXPECT_TRUE(read_all(s, 1000) == pattern(9000));
            zytCloseStream(s);
            zytCloseStorage(root);
        } else {
            EXPECT_EQ(root, 0u) << mode;
            // On a file handle the root opens under any name, so a 0 here comes from the mode and
            // not from the empty name.
            EXPECT_EQ(zytOpenStorageU8(m, ""), 0u) << mode;
        }
        zytClose(m);
        zytPtrGlobalFree(data);
    }
}

// ---- zytGetSect and zytGetEndSect on arrays the caller made ----

TEST(CompoundChains, CallerArraysAreFollowedExactly) {
    // 3 -> 1 -> 4 -> END; 0 -> 0 loops; 2 -> 5 -> 2 loops after no prefix; 6 -> 5 enters that loop.
    static const uint32_t fixed[8] = {0, 4, 5, 1, ZYT_ENDOFCHAIN, 2, 5, ZYT_FREESECT};
    uint32_t onStack[8];
    std::memcpy(onStack, fixed, sizeof onStack);
    auto *onHeap = static_cast<uint32_t *>(std::malloc(sizeof fixed));
    std::memcpy(onHeap, fixed, sizeof fixed);
    // The same eight entries in static, stack and heap memory. The calls get no length, so they
    // have only the entries to go by.
    for (const uint32_t *t : {fixed, static_cast<const uint32_t *>(onStack), static_cast<const uint32_t *>(onHeap)}) {
        EXPECT_EQ(zytGetSect(3, 0, 512, t), 3u);
        EXPECT_EQ(zytGetSect(3, 511, 512, t), 3u);
        EXPECT_EQ(zytGetSect(3, 512, 512, t), 1u);
        // The offset divided by the sector size gives the number of steps: 1100 / 512 is 2, so 3
        // -> 1 -> 4. Likewise 130 / 64 is 2 below, while 1536 / 512 is 3, one step more than the
        // chain has.
        EXPECT_EQ(zytGetSect(3, 1100, 512, t), 4u);
        EXPECT_EQ(zytGetSect(3, 1536, 512, t), ZYT_ENDOFCHAIN);  // past the end
        EXPECT_EQ(zytGetSect(3, 130, 64, t), 4u);
        EXPECT_EQ(zytGetEndSect(3, t), 4u);
        EXPECT_EQ(zytGetEndSect(4, t), 4u);
        for (uint32_t looping : {0u, 2u, 5u, 6u}) {
            // Offset 0 needs no step, yet the answer is not the start sector: a chain has to reach
            // its end before any of it is used.
            EXPECT_EQ(zytGetSect(looping, 0, 512, t), ZYT_ENDOFCHAIN) << looping;
            EXPECT_EQ(zytGetEndSect(looping, t), ZYT_ENDOFCHAIN) << looping;
        }
        EXPECT_EQ(zytGetSect(7, 0, 512, t), ZYT_ENDOFCHAIN);  // breaks off at FREESECT
        EXPECT_EQ(zytGetEndSect(ZYT_ENDOFCHAIN, t), ZYT_ENDOFCHAIN);
        // A sector size of 0 cannot divide the offset and is answered like a broken chain.
        EXPECT_EQ(zytGetSect(3, 0, 0, t), ZYT_ENDOFCHAIN);
    }
    EXPECT_EQ(zytGetEndSect(3, nullptr), ZYT_ENDOFCHAIN);
    std::free(onHeap);
}

TEST(CompoundChains, TablesOfThisLayerAreWalkedWithinTheirLength) {
    zyt::compound::Cell cell = zyt::compound::new_table(4, ZYT_FREESECT);
    ASSERT_NE(cell, nullptr);
    uint32_t *t = *cell;
    // The chain is 0 -> 1 -> 3. Entry 2 is left as `new_table` filled it and is not part of it.
    t[0] = 1, t[1] = 3, t[3] = ZYT_ENDOFCHAIN;
    EXPECT_EQ(zytGetEndSect(0, t), 3u);
    EXPECT_EQ(zytGetSect(0, 600, 512, t), 1u);
    t[3] = 4;  // one past the array: never read
    EXPECT_EQ(zytGetEndSect(0, t), ZYT_ENDOFCHAIN);
    EXPECT_EQ(zytGetSect(0, 0, 512, t), ZYT_ENDOFCHAIN);
    // Now 1 -> 3 -> 1: every index is within the table, so the length alone does not stop the
    // walk.
    t[3] = 1;
    EXPECT_EQ(zytGetEndSect(0, t), ZYT_ENDOFCHAIN);
    zyt::compound::free_table(cell);
}

TEST(CompoundChains, AnArrayRightAfterAnUnmappedPageIsReadInPlace) {
    const long page = sysconf(_SC_PAGESIZE);
    void *area = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // Any read before the array now faults, so a walk that looked in front of a caller's array for
    // a length would crash the test.
    ASSERT_EQ(mprotect(area, static_cast<size_t>(page), PROT_NONE), 0);
    auto *table = reinterpret_cast<uint32_t *>(static_cast<char *>(area) + page);
    // At the page's end too: the last entry is the last word of the mapping.
    const size_t last = static_cast<size_t>(page) / 4 - 1;
    table[0] = 2;
    // With pages of 4096 bytes `last` is 1023 and the chain is 0 -> 2 -> 1023. Offset 1024 is two
    // steps of 512 and lands on it.
    table[2] = static_cast<uint32_t>(last);
    table[last] = ZYT_ENDOFCHAIN;
    EXPECT_EQ(zytGetSect(0, 1024, 512, table), last);
    EXPECT_EQ(zytGetEndSect(0, table), last);
    table[last] = 0;  // now a loop
    EXPECT_EQ(zytGetEndSect(0, table), ZYT_ENDOFCHAIN);
    munmap(area, static_cast<size_t>(2 * page));
}

TEST(CompoundChains, LongCallerChainsAndLongLoopsEnd) {
    std::vector<uint32_t> t(200000);
    // Each sector leads to the next, so the chain from 0 visits all 200,000 entries and ends at
    // 199,999. A fixed limit on steps below that would reject a good chain.
    for (uint32_t i = 0; i + 1 < t.size(); ++i) t[i] = i + 1;
    t.back() = ZYT_ENDOFCHAIN;
    EXPECT_EQ(zytGetEndSect(0, t.data()), 199999u);
    EXPECT_EQ(zytGetSect(0, 150000u * 64, 64, t.data()), 150000u);
    t.back() = 100;  // a loop of 199,900 after a run of 100
    EXPECT_EQ(zytGetEndSect(0, t.data()), ZYT_ENDOFCHAIN);
    EXPECT_EQ(zytGetSect(0, 0, 64, t.data()), ZYT_ENDOFCHAIN);
    // The walk from 0 meets this after five steps. Used as an index it would reach about 8 GiB
    // past the array, so it must be refused before it is followed.
    t[5] = 0x7FFFFFFF;  // not a sector: breaks off
    EXPECT_EQ(zytGetEndSect(0, t.data()), ZYT_ENDOFCHAIN);
}

}  // namespace
