/*
 * Checks the string-table side of the resource code at both ends: source text compiled to exact
 * bytes, and stored bytes loaded, listed and stripped back to source. Most tests build a table
 * with compiled_data or the constant kHiAbc, put it into a resource file with add_table, and then
 * compare what load_table or the tool functions give back. Listing and stripping write to the
 * process's standard streams, so those calls run inside capture objects whose finish() must come
 * before the text is compared. Damaged tables are written out byte by byte, because the compiler
 * would not produce them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"
#include "zyt/resource.h"

namespace {

// Most significant byte first, the order used in stored tables: be32(16) is 00 00 00 10. Negative
// sizes are passed as their unsigned two's complement, so -16 is 0xFFFFFFF0.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Captures standard error the way CapturedStdout captures standard output.
class CapturedStderr {
public:
    // The initialisers run before the body, so the real standard error is already saved when dup2
    // replaces it.
    CapturedStderr() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) { dup2(fileno(file_), STDERR_FILENO); }
    ~CapturedStderr() { finish(); }
    // May be called more than once. The first call restores standard error and reads the text;
    // later ones, the destructor's included, find saved_ at -1 and only return the stored text.
    std::string finish() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            // The descriptor put in place by dup2 shares its file offset with file_, so after the
            // writes it stands at the end. Without the rewind, nothing would be read.
            std::rewind(file_);
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text_.append(chunk, n);
            std::fclose(file_);
        }
        return text_;
    }

private:
    std::FILE *file_;
    int saved_;
    std::string text_;
};

// Compiles source_text through a temporary file and returns the resource's raw data, copied out
// before the resource is freed.
std::string compiled_data(const std::string &source_text, uint32_t id = 1) {
    TempDir dir;
    write_file(dir.file("src"), source_text);
    ZytResource *r = zytCompileStringTable(dir.file("src").c_str(), id);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return "<none>";
    EXPECT_EQ(r->type, 3u);
    EXPECT_EQ(r->identifier, id);
    std::string data(static_cast<const char *>(r->data), r->length);
    zytFreeResource(r);
    return data;
}

using Strings = std::vector<std::pair<int32_t, std::string>>;
// Gives the entries in link order as copies, so the list can be freed here. A missing table and
// one without entries both come back empty.
Strings load_table(const std::string &file, uint32_t id) {
    Strings out;
    STNode *first = zytLoadStringTable(file.c_str(), id, nullptr);
    for (const STNode *n = first; n != nullptr; n = n->link) out.emplace_back(n->identifier, n->text);
    if (first != nullptr) {
        EXPECT_EQ(zytFreeStringTable(first), 1);
    }
    return out;
}

// A resource file holding one string-table resource with the given data.
void add_table(const std::string &file, uint32_t id, std::string data) {
    // The resource only points at the bytes of data, which is taken by value so that a writable
    // copy lives until the add is done.
    ZytResource r{3, id, static_cast<uint32_t>(data.size()), data.data()};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(zytAddResource(file.c_str(), &r), 0);
}

// Two entries, each with a size, an identifier, a zero word and text padded with zeros to a
// multiple of four. "Hi" and its zero take 3 bytes, padded to 4, so the size is 12 + 4 = 16. The
// last entry's size is stored as -16, and the whole is 32 bytes.
const std::string kHiAbc = be32(16) + be32(1) + be32(0) + std::string("Hi\0\0", 4) + be32(0xFFFFFFF0u) + be32(2) +
                           be32(0) + std::string("abc\0", 4);

TEST(StringTable, CompiledBytes) {
    EXPECT_EQ(compiled_data("1|Hi|\n2|abc|\n"), kHiAbc);
    // A single entry is also the last: its size is stored negated.
    EXPECT_EQ(compiled_data("3|abcd|\n"), be32(static_cast<uint32_t>(-20)) + be32(3) + be32(0) + "abcd" + std::string(4, '\0'));
    // Lines without a text yield no entry, and a table without entries has no data at all.
    EXPECT_EQ(compiled_data("5|\n\n|||\n"), "");
    ZytResource *missing = zytCompileStringTable("/nonexistent/source", 4);
    // A source that cannot be opened still gives a resource, only an empty one, so a caller cannot
    // tell this failure by a null result.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->length, 0u);
    EXPECT_EQ(missing->type, 3u);
    zytFreeResource(missing);
}

TEST(StringTable, ParsesSourceLines) {
    const struct {
        const char *line;
        bool has_text;
        int32_t id;
        const char *text;
        int32_t size;
    } cases[] = {
        {"1|Hi|\n", true, 1, "Hi", 16},
        {"0x10|A B|\r\n", true, 16, "A B", 16},
        {"7|x", true, 7, "x", 16},
        {"||9|abcd|rest|\n", true, 9, "abcd", 20},
        {"010|oct|", true, 8, "oct", 16},
        {" -3|neg|", true, -3, "neg", 16},
        {"0xffffffff|all ones|", true, -1, "all ones", 24},
        {"word|t|", true, 0, "t", 16},
        {"4|\r|\n x|", true, 4, " x", 16},
        {"5|", false, 0, nullptr, 0},
        {"5||\n", false, 0, nullptr, 0},
        {"no bar\n", false, 0, nullptr, 0},
        {"", false, 0, nullptr, 0},
    };
    // Bars, carriage returns and newlines all separate fields, and a run of them counts as one:
    // "||9|abcd|rest|" gives 9 and "abcd", and the third field is dropped. Numbers may be decimal,
    // octal or hexadecimal, so 010 is 8, and a word that is no number gives 0.
    for (const auto &c : cases) {
        // The parser is given a writable copy, since a string literal must not be modified.
        std::string line = c.line;
        STNode *node = ParseString(line.data());
        ASSERT_EQ(node != nullptr, c.has_text) << c.line;
        if (node == nullptr) continue;
        EXPECT_EQ(node->identifier, c.id) << c.line;
        EXPECT_STREQ(node->text, c.text) << c.line;
        EXPECT_EQ(node->size, c.size) << c.line;
        EXPECT_EQ(node->link, nullptr);
        std::free(node);
    }
}

TEST(StringTable, LongLinesAreReadWhole) {
    const std::string text(1000, 'a');
    TempDir dir;
    // The first entry needs 1001 bytes with its zero, far more than a short line buffer. The
    // second shows that reading resumes at the start of the next line.
    add_table(dir.file("t.res"), 2, compiled_data("1|" + text + "|\n2|after|\n"));
    EXPECT_EQ(load_table(dir.file("t.res"), 2), (Strings{{1, text}, {2, "after"}}));
}

TEST(StringTable, AddNodeAppends) {
    STNode a{16, 1, nullptr}, b{16, 2, nullptr}, c{16, 3, nullptr};
    // With no list yet, the added node becomes the head. Otherwise the head comes back unchanged
    // and the node goes after the last one, even when, as with c, the call names only the head.
    EXPECT_EQ(STAddNode(nullptr, &a), &a);
    EXPECT_EQ(STAddNode(&a, &b), &a);
    EXPECT_EQ(STAddNode(&a, &c), &a);
    EXPECT_EQ(a.link, &b);
    EXPECT_EQ(b.link, &c);
}

TEST(StringTable, ListsWithAndWithoutHex) {
    TempDir dir;
    const std::string file = dir.file("t.res");
    add_table(file, 9, kHiAbc);
    const struct {
        uint32_t id;
        int16_t hex;
        const char *err, *out;
    } cases[] = {
        {9, 1, "Resource Type[3]: STRINGTABLE\nResource ID:      9\nData Length:      32\n", "0x0001: Hi\n0x0002: abc\n"},
        {9, 0, "Resource Type[3]: STRINGTABLE\nResource ID:      9\nData Length:      32\n", "    1: Hi\n    2: abc\n"},
        {4, 0, "Resource Type[3]: STRINGTABLE\nResource ID:      4\nData Length:      0\n", ""},
    };
    // The summary goes to standard error and the entries to standard output. Table 4 does not
    // exist, yet its summary is still printed with a length of 0. Decimal identifiers are padded
    // to five columns.
    for (const auto &c : cases) {
        CapturedStderr err;
        CapturedStdout out;
        zytListStringTable(file.c_str(), c.id, c.hex);
        EXPECT_EQ(out.finish(), c.out);
        EXPECT_EQ(err.finish(), c.err);
    }
}

TEST(StringTable, StripWritesSourceAndPrintsTheToolLine) {
    TempDir dir;
    const std::string file = dir.file("t.res");
    add_table(file, 9, kHiAbc);
    const std::string base = dir.file("mod");
    {
        CapturedStdout out;
        zytStripStringTable(file.c_str(), base.c_str(), 9, 1);
        EXPECT_EQ(out.finish(), "unxrc /e $e /r " + base + ".S_9 /i 9 /t STRINGTABLE\n");
    }
    EXPECT_EQ(read_file(base + ".S_9"), "0x0001|Hi|\n0x0002|abc|\n");
    {
        CapturedStdout out;
        // The file has no table 3. The tool line is printed all the same, but no output file is
        // made.
        zytStripStringTable(file.c_str(), base.c_str(), 3, 0);
        EXPECT_EQ(out.finish(), "unxrc /e $e /r " + base + ".S_3 /i 3 /t STRINGTABLE\n");
    }
    EXPECT_EQ(access((base + ".S_3").c_str(), F_OK), -1);
    {
        // An output name that is the resource file itself leaves it whole,
        // and no line offers to add back what was not written.
        const std::string self = dir.file("self.S_9");
        // The strip adds ".S_9" to the base "self", which yields this very file's name.
        add_table(self, 9, kHiAbc);
        const std::string before = read_file(self);
        CapturedStdout out;
        zytStripStringTable(self.c_str(), dir.file("self").c_str(), 9, 0);
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(read_file(self), before);
    }
    {
        // A name that does not fit its buffer is refused whole.
        CapturedStdout out;
        // The last path component is 250 + 4 = 254 bytes, within Linux's usual limit of 255 for
        // one name, so the file system alone would not have to refuse it.
        zytStripStringTable(file.c_str(), (dir.path() + "/" + std::string(250, 'n')).c_str(), 9, 0);
        EXPECT_EQ(out.finish(), "");
    }
}

// The output is replaced whole and keeps its mode; a link there is
// followed, as by every writer, and stays a link; a directory there makes
// the strip fail.
TEST(StringTable, StripReplacesTheOutputWholeFollowingALink) {
    TempDir dir;
    const std::string file = dir.file("t.res");
    add_table(file, 9, kHiAbc);
    const std::string base = dir.file("mod");
    const std::string output = base + ".S_9";
    const std::string target = dir.file("target");
    write_file(target, "older");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // A relative link is resolved from the directory that holds it, so this one leads to target
    // beside it.
    ASSERT_EQ(symlink("target", output.c_str()), 0);
    {
        CapturedStdout out;
        zytStripStringTable(file.c_str(), base.c_str(), 9, 0);
        EXPECT_EQ(out.finish(), "unxrc /e $e /r " + output + " /i 9 /t STRINGTABLE\n");
    }
    struct stat st;
    ASSERT_EQ(lstat(output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), "    1|Hi|\n    2|abc|\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // not 0644: no one else reads it now

    // Removes the link only; target stays and is counted at the end.
    ASSERT_EQ(unlink(output.c_str()), 0);
    ASSERT_EQ(mkdir(output.c_str(), 0755), 0);
    {
        CapturedStdout out;
        zytStripStringTable(file.c_str(), base.c_str(), 9, 0);
        EXPECT_EQ(out.finish(), "");
    }
    struct stat after;
    ASSERT_EQ(lstat(output.c_str(), &after), 0);
    EXPECT_TRUE(S_ISDIR(after.st_mode));
    EXPECT_EQ(rmdir(output.c_str()), 0);  // still empty: nothing was left in it or beside it
    std::error_code ignored;
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path(), ignored)) ++entries;
    EXPECT_EQ(entries, 2u);  // t.res, target
}

// Loaded entries hold their text inline after the link; on 32-bit they lie
// as in the file, so the next entry is also size bytes further on.
TEST(StringTable, LoadedEntriesCarryTheirText) {
    TempDir dir;
    const std::string file = dir.file("t.res");
    add_table(file, 9, kHiAbc);
    STNode *first = zytLoadStringTable(file.c_str(), 9, nullptr);
    ASSERT_NE(first, nullptr);
    for (const STNode *n = first; n != nullptr; n = n->link) {
        // With 4-byte pointers the link takes the place of the stored zero word, so the header
        // stays 12 bytes and entries can keep their file positions: the second lies 16 bytes after
        // the first. An 8-byte link makes the header larger.
        if (sizeof(void *) == 4 && n->link != nullptr) {
            EXPECT_EQ(reinterpret_cast<const char *>(n->link), reinterpret_cast<const char *>(n) + n->size);
        }
    }
    EXPECT_STREQ(first->text, "Hi");
    ASSERT_NE(first->link, nullptr);
    EXPECT_STREQ(first->link->text, "abc");
    EXPECT_EQ(first->link->link, nullptr);
    EXPECT_EQ(zytFreeStringTable(first), 1);
}

// Strip, compile and add back: the same identifiers and texts in order,
// and the same compiled bytes.
TEST(StringTable, StripRoundTrip) {
    TempDir dir;
    const std::string file = dir.file("t.res");
    // Negative identifiers are the hard part: the hexadecimal form written for -7 must be read
    // back as -7, just as 0xffffffff is read as -1. Leading and inner spaces of a text must
    // survive too.
    const std::string data = compiled_data("1|Hi|\n-7|minus|\n0x7fffffff|  spaced  text|\n0xffffffff|w|\n", 5);
    add_table(file, 5, data);
    for (int16_t hex : {0, 1}) {
        CapturedStdout out;
        zytStripStringTable(file.c_str(), dir.file("rt").c_str(), 5, hex);
        // Drops the tool line and gives standard output back before the check below can report a
        // failure there.
        out.finish();
        EXPECT_EQ(compiled_data(read_file(dir.file("rt.S_5")), 5), data) << hex;
    }
    EXPECT_EQ(load_table(file, 5), (Strings{{1, "Hi"}, {-7, "minus"}, {0x7fffffff, "  spaced  text"}, {-1, "w"}}));
}

TEST(StringTable, DamagedDataEndsTheTable) {
    // The positive size says that another entry follows, so the loader goes on to the bytes each
    // case puts after it.
    const std::string hi = be32(16) + be32(1) + be32(0) + std::string("Hi\0\0", 4);
    const struct {
        const char *what;
        std::string data;
        Strings want;
    } cases[] = {
        {"empty", "", {}},
        {"shorter than an entry", be32(16) + be32(1), {}},
        {"size past the data", hi + be32(64) + be32(2) + be32(0) + std::string("x\0\0\0", 4), {{1, "Hi"}}},
        {"text without its zero", hi + be32(16) + be32(2) + be32(0) + "abcd", {{1, "Hi"}}},
        {"size too small", hi + be32(8) + be32(2) + be32(0) + std::string("x\0\0\0", 4), {{1, "Hi"}}},
        {"most negative size", hi + be32(0x80000000u) + be32(2) + be32(0) + std::string("x\0\0\0", 4), {{1, "Hi"}}},
        {"size zero ends the table", hi + be32(0) + be32(2) + be32(0) + std::string("x\0", 2) + hi, {{1, "Hi"}, {2, "x"}}},
        {"negative size ends the table", be32(static_cast<uint32_t>(-16)) + be32(1) + be32(0) + std::string("Hi\0\0", 4) + hi, {{1, "Hi"}}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        const std::string file = dir.file("d.res");
        // Each case starts from a new file, so an earlier case's table with the same identifier
        // cannot be found instead.
        unlink(file.c_str());
        add_table(file, 1, c.data);
        uint32_t length = 12345;
        STNode *first = zytLoadStringTable(file.c_str(), 1, &length);
        // The length reported is that of the whole stored data, not of the entries accepted: 32
        // for "size past the data", although only the first 16 bytes give an entry. An empty table
        // sets it to 0.
        EXPECT_EQ(length, c.data.size()) << c.what;
        zytFreeStringTable(first);
        EXPECT_EQ(load_table(file, 1), c.want) << c.what;
    }
    // Sizes as loaded: a negative size made positive, a size of 0 kept.
    const std::string file = dir.file("sizes.res");
    add_table(file, 1, kHiAbc);
    add_table(file, 2, hi + be32(0) + be32(2) + be32(0) + std::string("x\0", 2));
    // Table 1 ends with a stored -16, loaded as 16. Table 2 ends with a stored 0, which stays 0,
    // so adding size to reach the next entry would not advance there.
    for (const auto &[id, want] : {std::pair{1u, std::vector<int32_t>{16, 16}}, {2u, {16, 0}}}) {
        std::vector<int32_t> sizes;
        STNode *first = zytLoadStringTable(file.c_str(), id, nullptr);
        for (const STNode *n = first; n != nullptr; n = n->link) sizes.push_back(n->size);
        zytFreeStringTable(first);
        EXPECT_EQ(sizes, want) << id;
    }

    uint32_t untouched = 77;
    EXPECT_EQ(zytLoadStringTable(dir.file("none").c_str(), 1, &untouched), nullptr);
    // When no table is found the length is not written, unlike for an empty table, so a caller
    // must set it beforehand.
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(zytFreeStringTable(nullptr), 0);
}

}  // namespace
