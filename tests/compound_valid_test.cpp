// Every file the writer makes is structurally sound: sizes across the FAT
// and DIFAT steps, storages of every child count, many entries, names
// beyond Latin-1, and files with no mini stream at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "compound_check.h"
#include "compound_fixtures.h"
#include "test_util.h"

using namespace cfbtest;

namespace {

// Writes through the public calls: root, the entries made by fill, commit.
template <class Fill>
std::string write_with(const std::string &path, Fill fill) {
    // The checks here are EXPECT because ASSERT needs a function that returns void. A failed open
    // or create is recorded and the calls after it still run.
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    EXPECT_NE(file, 0u);
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    EXPECT_NE(root, 0u);
    // Handles that fill opens are closed inside it, so the order is children first, then root,
    // then the file.
    fill(file, root);
    EXPECT_EQ(zytCloseStorage(root), 0);
    EXPECT_EQ(zytClose(file), 0);
    // The bytes are read back only after zytClose, so callers check the finished file on disk.
    return read_file(path);
}

// A failed ASSERT leaves only this helper, not the test that called it; the caller goes on with
// its next entry.
void put_stream(MemHandle storage, const char *name, size_t size, bool utf8 = false) {
    const MemHandle s = utf8 ? zytCreateStreamU8(storage, name) : zytCreateStream(storage, name);
    ASSERT_NE(s, 0u) << name;
    static const std::string piece(1 << 20, 'z');
    // With size 0 the loop makes no write, which leaves an empty stream. Larger streams go out in
    // pieces of at most 1 MiB, so 5000 bytes take one write and 70 MiB take 70, and n always fits
    // an int32_t.
    for (size_t done = 0; done < size;) {
        const auto n = static_cast<int32_t>(std::min(piece.size(), size - done));
        ASSERT_EQ(zytWrite(s, piece.data(), n), n);
        done += static_cast<size_t>(n);
    }
    zytCloseStream(s);
}

TEST(CompoundValid, SizesAcrossTheFatAndDifatSteps) {
    // Each DIFAT sector lists 127 FAT sectors beyond the header's 109; a
    // FAT sector covers 128 sectors, 64 KiB. The sizes straddle every step
    // from no DIFAT to eight DIFAT sectors (70 MiB).
    TempDir dir;
    // 4095 and 4096 lie on either side of the format's mini stream cutoff: a stream below 4096
    // bytes is kept in the mini stream, a longer one in sectors of its own.
    std::vector<uint64_t> sizes = {0, 1, 4095, 4096, 70ull << 20};
    for (uint32_t k = 0; k <= 7; ++k) {
        // Estimates how many 64 KiB blocks of data fit before the FAT outgrows the header and k
        // DIFAT sectors; the factor 128/129 leaves room for the FAT's own sectors. For k = 0 it is
        // 108 * 128 / 129 = 107, so 106, 107 and 108 blocks are tried.
        const uint64_t blocks = (109 + 127 * uint64_t{k} - 1) * 128 / 129;
        for (const uint64_t b : {blocks - 1, blocks, blocks + 1}) sizes.push_back(b * 65536 - 6 * 512);
    }
    std::set<uint32_t> difats;
    for (const uint64_t size : sizes) {
        const std::string path = dir.file("s.cfb");
        const std::string bytes = write_with(path, [&](MemHandle file, MemHandle root) {
            put_stream(root, "big", size);
            put_stream(root, "small", 100);
            const MemHandle sub = zytCreateStorage(file, root, "Sub");
            put_stream(sub, "inner", 5000);
            zytCloseStorage(sub);
        });
        const StructureCheck check(bytes);
        EXPECT_TRUE(check.problems().empty()) << size << ":\n" << check.report();
        difats.insert(check.difatSectors);
        // The next size uses the same name, so each round starts with no file there, and large
        // files do not pile up.
        std::remove(path.c_str());
    }
    // Proves that the sizes really reached each step. 70 MiB needs at least 1129 FAT sectors, 1020
    // beyond the header's 109; eight DIFAT sectors list only 1016, so the last count is nine.
    EXPECT_EQ(difats, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(CompoundValid, TreesOfEveryChildCountAndManyEntries) {
    TempDir dir;
    const std::string bytes = write_with(dir.file("t.cfb"), [&](MemHandle file, MemHandle root) {
        // Storage n gets n children, so the sibling trees run from empty to 40 entries, 820
        // streams in all.
        for (int n = 0; n <= 40; ++n) {
            const MemHandle sub = zytCreateStorage(file, root, ("storage" + std::to_string(n)).c_str());
            ASSERT_NE(sub, 0u);
            // Mixed case and lengths: order is by length, then upper case.
            for (int i = 0; i < n; ++i) {
                // 37 and 101 share no factor and i stays below 101, so the numbers never repeat
                // and no name is refused as a duplicate. For i = 5 the name is "aa84": two
                // letters, then 185 % 101.
                const std::string name = std::string(1 + i % 4, i % 2 ? 'a' : 'B') + std::to_string(i * 37 % 101);
                put_stream(sub, name.c_str(), static_cast<size_t>(i * 13));
            }
            zytCloseStorage(sub);
        }
        // 7919 and 2000 share no factor, so this gives each number from 0 to 1999 once but out of
        // order: N0, N1919, N1838 and so on. Each third stream holds 70 bytes and the others are
        // empty.
        for (int i = 0; i < 2000; ++i) put_stream(root, ("N" + std::to_string(i * 7919 % 2000)).c_str(), i % 3 ? 0 : 70);
        put_stream(root, "\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", 10, true);  // Greek capital and small letters
        put_stream(root, "\xE6\x97\xA5\xE6\x9C\xAC", 5000, true);
    });
    const StructureCheck check(bytes);
    EXPECT_TRUE(check.problems().empty()) << check.report();
    // The sum is the root, 41 storages, 820 small streams, 2000 numbered ones and the last two,
    // 2864 in all. It is rounded up to a multiple of four because a 512-byte sector holds four
    // directory entries of 128 bytes.
    EXPECT_EQ(check.entries, (1 + 41 + 40 * 41 / 2 + 2000 + 2 + 3) / 4 * 4);
}

TEST(CompoundValid, FilesWithoutAMiniStreamHaveNoMiniFat) {
    TempDir dir;
    struct Case {
        const char *what;
        std::function<void(MemHandle, MemHandle)> fill;
    } cases[] = {
        {"root only", [](MemHandle, MemHandle) {}},
        {"an empty stream", [](MemHandle, MemHandle root) { put_stream(root, "empty", 0); }},
        {"an empty storage", [](MemHandle file, MemHandle root) { zytCloseStorage(zytCreateStorage(file, root, "S")); }},
        {"one large stream", [](MemHandle, MemHandle root) { put_stream(root, "big", 5000); }},
    };
    for (const Case &c : cases) {
        const std::string bytes = write_with(dir.file("n.cfb"), c.fill);
        const StructureCheck check(bytes);
        EXPECT_TRUE(check.problems().empty()) << c.what << ":\n" << check.report();
        // Offset 60 of the header holds the first mini FAT sector and offset 64 the number of
        // them.
        EXPECT_EQ(le32(bytes, 60), ZYT_ENDOFCHAIN) << c.what;
        EXPECT_EQ(le32(bytes, 64), 0u) << c.what;
        ASSERT_FALSE(check.dir.empty());
        EXPECT_EQ(check.dir[0].start, ZYT_ENDOFCHAIN) << c.what;  // the root: no mini stream
    }
}

TEST(CompoundValid, UnicodeNamesAreStoredAsUtf16AndUniqueByTheFormatsCaseRule) {
    TempDir dir;
    const std::u16string sigma = u"\u03A3\u03B9\u03B3\u03BC\u03B1";
    const std::u16string emoji = u"\U0001F600x";
    const std::string bytes = write_with(dir.file("u.cfb"), [&](MemHandle file, MemHandle root) {
        put_stream(root, "\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", 3, true);
        put_stream(root, "\xF0\x9F\x98\x80x", 3, true);
        // Equal under simple upper-casing of each unit: refused.
        EXPECT_EQ(zytCreateStreamU8(root, "\xCF\x83\xCE\x99\xCE\x93\xCE\x9C\xCE\x91"), 0u);  // σΙΓΜΑ
        // The name in use belongs to a stream and this call asks for a storage: the two kinds
        // share one set of names within a parent.
        EXPECT_EQ(zytCreateStorageU8(file, root, "\xF0\x9F\x98\x80X"), 0u);
        // Latin-1 letters fold too, through either call.
        put_stream(root, "\xE9t\xE9", 1);
        EXPECT_EQ(zytCreateStreamU8(root, "\xC3\x89T\xC3\x89"), 0u);  // ÉTÉ
        EXPECT_EQ(zytCreateStream(root, "\xC9T\xC9"), 0u);
        // 31 units fit (62 bytes of UTF-8 here), 32 do not; a pair counts two.
        std::string e31;
        for (int i = 0; i < 31; ++i) e31 += "\xC3\xA9";
        put_stream(root, e31.c_str(), 1, true);
        std::string p16;
        for (int i = 0; i < 16; ++i) p16 += "\xF0\x9F\x98\x80";
        // Sixteen characters outside the basic plane make 32 units, one more than fits, so the
        // limit is not a count of characters.
        EXPECT_EQ(zytCreateStreamU8(root, p16.c_str()), 0u);
        for (const char *bad : {"", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a/b", "a\\b", "a:b", "a!b"}) {
            EXPECT_EQ(zytCreateStreamU8(root, bad), 0u) << bad;
            EXPECT_EQ(zytCreateStorageU8(file, root, bad), 0u) << bad;
        }
        EXPECT_EQ(zytCreateStreamU8(root, nullptr), 0u);
    });
    const StructureCheck check(bytes);
    EXPECT_TRUE(check.problems().empty()) << check.report();
    std::set<std::u16string> names;
    for (const auto &e : check.dir)
        if (e.type == ZYT_DOC_STREAM) names.insert(e.name);
    // Only the four streams that were accepted are listed, so the refused calls left no stream
    // entry behind.
    EXPECT_EQ(names, (std::set<std::u16string>{sigma, emoji, u"\u00E9t\u00E9", std::u16string(31, u'\u00E9')}));
}

// python3-olefile lists what it reads, one UTF-8 path a line, sorted; empty
// when it is not installed.
std::string olefile_listing(const std::string &path) {
    // A defect that olefile raises or lists ends the script with a traceback. 2>&1 puts that into
    // the returned text, so the caller's comparison fails and shows the reason.
    const std::string command =
        "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '"
        "import sys, olefile\n"
        "o = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "assert not o.parsing_issues, o.parsing_issues\n"
        "for e in sorted(\"/\".join(p) for p in o.listdir(streams=True, storages=True)):\n"
        "    print(e, o.get_size(e) if o.get_type(e) == olefile.STGTY_STREAM else \"-\")\n"
        "' " + path + " 2>&1";
    std::FILE *out = popen(command.c_str(), "r");
    if (out == nullptr) return "";
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
    pclose(out);
    return text;
}

TEST(CompoundValid, APeerReadsTheUtf8NamesBack) {
    // The import is tried with the same interpreter that olefile_listing runs, so a copy installed
    // for another Python does not count.
    if (std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0) {
        // Every peer is installed in CI: there a missing one is a failure.
        if (const char *ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true")
            FAIL() << "python3-olefile is not installed for /usr/bin/python3";
        GTEST_SKIP() << "python3-olefile is not installed for /usr/bin/python3";
    }
    TempDir dir;
    const std::string path = dir.file("peer.cfb");
    write_with(path, [&](MemHandle file, MemHandle root) {
        const MemHandle sub = zytCreateStorageU8(file, root, "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5");
        ASSERT_NE(sub, 0u);
        put_stream(sub, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 5000, true);
        put_stream(sub, "\xC3\xA9t\xC3\xA9", 10, true);
        zytCloseStorage(sub);
        put_stream(root, "\xF0\x9F\x98\x80 smile", 100, true);
        put_stream(root, "plain", 1);
    });
    // Paths sort by code point: "plain", then the Cyrillic storage ahead of its own children, as
    // it is a prefix of their paths, and the emoji last. A storage prints "-" in place of a size.
    EXPECT_EQ(olefile_listing(path),
              "plain 1\n"
              "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 -\n"
              "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5/\xC3\xA9t\xC3\xA9 10\n"
              "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E 5000\n"
              "\xF0\x9F\x98\x80 smile 100\n");
}

TEST(CompoundValid, TheWriterRefusesNamesAPathCannotAddress) {
    TempDir dir;
    write_with(dir.file("p.cfb"), [&](MemHandle file, MemHandle root) {
        for (const char *bad : {"a/b", "a\\b", "a:b", "a!b", "/", "!"}) {
            EXPECT_EQ(zytCreateStream(root, bad), 0u) << bad;
            EXPECT_EQ(zytCreateStorage(file, root, bad), 0u) << bad;
        }
        put_stream(root, "a.b c-d_e#f$g", 1);
    });
    // The refused names left neither a stream nor a storage, and the other punctuation in the
    // accepted name comes back unchanged.
    EXPECT_EQ(read_file_tree(dir.file("p.cfb")), (Contents{{"a.b c-d_e#f$g", "z"}}));
}

}  // namespace
