// Writers that die before any one of their calls, or lose the power there:
// the file they change holds its whole old or its whole new content, what
// they reported as done survives the power loss, and an interrupted
// resource append hides none of the resources before it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fault_driver.h"
#include "resource/resource_format.h"
#include "test_util.h"
#include "zyt/profile.h"
#include "zyt/resource.h"
#include "zyt/stream.h"

namespace {

// Runs profile writes, file copies and resource changes again and again through for_each_crash,
// which takes a step that restores the files, the operation, and a check of what is on disk. The
// check gets a CrashRun: with nth 0 only the new content will do, otherwise the old or the new
// content, whole, and perhaps a leftover temporary. The resource tests share ResourceFixture,
// which builds a module once and puts its saved bytes back before a run. The last two tests do
// without the driver and lay out damaged or misleading bytes by hand.
constexpr unsigned kCalls = zyt::sys::kEveryFile;

// Names without their directory. Hidden files are included, which matters because the temporaries
// start with a dot.
std::set<std::string> entries_of(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Besides the names expected, only temporaries of target that a crash left.
void expect_only(const std::string &dir, const std::set<std::string> &names, const std::string &target,
                 const CrashRun &run) {
    for (const std::string &name : entries_of(dir)) {
        if (names.count(name) != 0) continue;
        // rfind with position 0 is a prefix test: for target "p.ini" a name like ".p.ini.1" is let
        // through, "p.ini.1" is not. Where nth is 0 no temporary is let through at all. A name in
        // names that is absent is not reported here; the content checks have to notice that.
        EXPECT_TRUE(run.nth != 0 && name.rfind("." + target + ".", 0) == 0)
            << "call " << run.nth << (run.power_loss ? " (power loss)" : "") << ": " << name << " left behind";
    }
}

// What crashes before left: only their temporaries, which setups remove.
void remove_others(const std::string &dir, const std::set<std::string> &keep) {
    // entries_of returns a finished set, so removing files does not disturb a directory walk in
    // progress.
    for (const std::string &name : entries_of(dir))
        if (keep.count(name) == 0) std::filesystem::remove(dir + "/" + name);
}

std::string label(const CrashRun &run) {
    return "died before call " + std::to_string(run.nth) + (run.power_loss ? ", power lost" : "");
}

// ---- Profiles ------------------------------------------------------------

constexpr char kOld[] = "; settings\r\n[Opts]\r\nMode=2\r\nName=x\n[Other]\r\nk=1\r\n";

// The old text mixes CRLF with a bare LF after Name=x. The expected texts keep that LF, so the
// writers must leave the lines they do not change byte for byte as they were, and end a new line
// with CRLF.
TEST(Crash, ProfileWriters) {
    const struct {
        const char *name;
        // Null here deletes the whole section; a null value with a key deletes just that key.
        const char *key;
        const char *value;
        const char *after;
    } calls[] = {
        {"set", "Mode", "3", "; settings\r\n[Opts]\r\nMode=3\r\nName=x\n[Other]\r\nk=1\r\n"},
        {"new key", "Size", "9", "; settings\r\n[Opts]\r\nMode=2\r\nName=x\nSize=9\r\n[Other]\r\nk=1\r\n"},
        {"key delete", "Mode", nullptr, "; settings\r\n[Opts]\r\nName=x\n[Other]\r\nk=1\r\n"},
        {"section delete", nullptr, nullptr, "; settings\r\n[Other]\r\nk=1\r\n"},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.name);
        TempDir dir;
        const std::string file = dir.file("p.ini");
        const unsigned long runs = for_each_crash(
            kCalls,
            [&] {
                // Nothing is kept: a temporary from the run before would otherwise be counted
                // against this one.
                remove_others(dir.path(), {});
                write_file(file, kOld);
            },
            [&] { return WritePrivateProfileString("Opts", call.key, call.value, file.c_str()) == 1; },
            [&](const CrashRun &run) {
                const std::string now = read_file(file);
                if (run.nth == 0) {
                    EXPECT_EQ(now, call.after) << label(run);
                } else {
                    // An empty, cut or mixed file equals neither text and fails.
                    EXPECT_TRUE(now == kOld || now == call.after) << label(run) << ":\n" << now;
                }
                expect_only(dir.path(), {"p.ini"}, "p.ini", run);
            });
        // Guards the test itself: if the driver met hardly any calls to crash at, the checks above
        // would pass without having tested much.
        EXPECT_GT(runs, 8u);
    }
}

// ---- zytCopy -------------------------------------------------------------

TEST(Crash, Copy) {
    TempDir dir;
    const std::string source = dir.file("source");
    const std::string destination = dir.file("destination");
    // Three full buffers and 11 bytes, so the length is no multiple of the buffer size. Old and
    // new differ in letter and length, so a partly copied or overlaid file matches neither.
    const std::string fresh(3 * ZYT_IOBUF_SIZE + 11, 'n');
    const std::string old(5000, 'o');
    for_each_crash(
        kCalls,
        [&] {
            remove_others(dir.path(), {});
            write_file(source, fresh);
            write_file(destination, old);
        },
        [&] { return zytCopy(source.c_str(), destination.c_str()) == 0; },
        [&](const CrashRun &run) {
            const std::string now = read_file(destination);
            if (run.nth == 0) {
                EXPECT_EQ(now, fresh) << label(run);
            } else {
                EXPECT_TRUE(now == old || now == fresh) << label(run) << ": " << now.size() << " bytes";
            }
            expect_only(dir.path(), {"source", "destination"}, "destination", run);
        });
}

// ---- Resources -------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> listing(const std::string &file) {
    std::vector<zyt::res::RunView> runs;
    std::vector<std::pair<uint32_t, uint32_t>> records;
    // The pair is no record used in these tests, so a failed read cannot pass for a file without
    // resources.
    if (!zyt::res::read_runs(file.c_str(), true, &runs, nullptr)) return {{0xDEAD, 0xDEAD}};
    // Flattens the runs in the order read_runs gives them. The tests rely on the newest record
    // coming first.
    for (const zyt::res::RunView &run : runs)
        for (const ResListEntry &e : run.records) records.emplace_back(e.type, e.identifier);
    return records;
}

// Takes the text by value because the resource points into it through a non-const pointer; the
// copy lives until the add returns. The length leaves out the terminating zero.
int32_t add_text(const std::string &file, uint32_t id, std::string text) {
    ZytResource r{ZYT_RES_TEXT, id, static_cast<uint32_t>(text.size()), text.data()};
    return zytAddResource(file.c_str(), &r);
}

std::string loaded(const std::string &file, uint32_t type, uint32_t id) {
    ZytResource *r = zytLoadResource(file.c_str(), type, id);
    if (r == nullptr) return "<none>";
    // Copied by length before the resource is freed, since the data goes with it.
    std::string data(static_cast<const char *>(r->data), r->length);
    zytFreeResource(r);
    return data;
}

// A module body with two string tables, as unxrc /e leaves it.
struct ResourceFixture {
    // dir must stay the first member: file and source are initialized from it.
    TempDir dir;
    std::string file = dir.file("mod.flt");
    std::string source = dir.file("strings.txt");
    std::string bytes;
    std::vector<std::pair<uint32_t, uint32_t>> records;

    // The order matters: add_table compiles source, so that is written first, and bytes and
    // records are taken only when both tables and the text are in the file. The text, added last,
    // is therefore the first record in the listing and the first one a removal takes.
    ResourceFixture() {
        write_file(source, "1|Hello|\n2|World|\n");
        write_file(file, std::string(3000, 'm'));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        for (uint32_t id : {7u, 9u}) EXPECT_EQ(add_table(id), 0);
        EXPECT_EQ(add_text(file, 4, "text four"), 0);
        bytes = read_file(file);
        records = listing(file);
    }
    void reset() const {
        // strings.txt stays because the operation under test may compile it again; the module
        // comes back from its saved bytes without repeating the adds.
        remove_others(dir.path(), {"strings.txt"});
        write_file(file, bytes);
    }
    // As unxrc /e adds a table: compile, then append.
    int32_t add_table(uint32_t id) const {
        ZytResource *table = zytCompileStringTable(source.c_str(), id);
        // A table that does not compile counts as a failed add, so the callers have one result to
        // test.
        const int32_t result = table != nullptr ? zytAddResource(file.c_str(), table) : -1;
        zytFreeResource(table);
        return result;
    }
    // Every old resource reads as before, a later add shows, and a removal
    // takes exactly that one away again.
    void expect_old_resources_and_later_writes(const std::vector<std::pair<uint32_t, uint32_t>> &now,
                                               const std::string &where) const {
        // The text is the newest of the old resources and table 7 the oldest, so both ends of the
        // area are read.
        EXPECT_EQ(loaded(file, ZYT_RES_TEXT, 4), "text four") << where;
        STNode *table = zytLoadStringTable(file.c_str(), 7, nullptr);
        EXPECT_NE(table, nullptr) << where;
        zytFreeStringTable(table);
        // Changes the file, so callers must take their listing before they call this. The add puts
        // 99 at the front, and the removal below must bring back exactly the listing passed in.
        ASSERT_EQ(add_text(file, 99, "later"), 0) << where;
        std::vector<std::pair<uint32_t, uint32_t>> more = now;
        more.insert(more.begin(), {ZYT_RES_TEXT, 99});
        EXPECT_EQ(listing(file), more) << where;
        ASSERT_EQ(zytRemoveResources(file.c_str()), 0) << where;
        EXPECT_EQ(listing(file), now) << where;
    }
};

TEST(Crash, ResourceAdd) {
    ResourceFixture f;
    std::vector<std::pair<uint32_t, uint32_t>> with_new = f.records;
    // A new record is listed first, so table 11 is expected ahead of all the old ones.
    with_new.insert(with_new.begin(), {ZYT_RES_STRINGTABLE, 11});
    const unsigned long runs = for_each_crash(
        kCalls, [&] { f.reset(); }, [&] { return f.add_table(11) == 0; },
        [&](const CrashRun &run) {
            const auto now = listing(f.file);
            if (run.nth == 0) {
                EXPECT_EQ(now, with_new) << label(run);
            } else {
                EXPECT_TRUE(now == f.records || now == with_new) << label(run) << ": " << now.size() << " records";
            }
            f.expect_old_resources_and_later_writes(now, label(run));
            expect_only(f.dir.path(), {"mod.flt", "strings.txt"}, "mod.flt", run);
        });
    // As in the profile test, makes sure that enough crash points were met.
    EXPECT_GT(runs, 4u);
}

TEST(Crash, ResourceRemoval) {
    ResourceFixture f;
    // A removal takes the newest record, here text 4, and leaves the two tables.
    std::vector<std::pair<uint32_t, uint32_t>> without(f.records.begin() + 1, f.records.end());
    for_each_crash(
        kCalls, [&] { f.reset(); }, [&] { return zytRemoveResources(f.file.c_str()) == 0; },
        [&](const CrashRun &run) {
            const auto now = listing(f.file);
            if (run.nth == 0) {
                EXPECT_EQ(now, without) << label(run);
            } else {
                EXPECT_TRUE(now == f.records || now == without) << label(run);
            }
            expect_only(f.dir.path(), {"mod.flt", "strings.txt"}, "mod.flt", run);
        });
}

TEST(Crash, StringTableStrip) {
    ResourceFixture f;
    const std::string base = f.dir.file("out");
    // The strip builds its output name from the base and the table's number, 9.
    const std::string output = base + ".S_9";
    // Not a copy of strings.txt: identifiers come out as four hex digits, so "1|Hello|" becomes
    // "0x0001|Hello|".
    const std::string fresh = "0x0001|Hello|\n0x0002|World|\n";
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an older output" : "a new output");
        for_each_crash(
            kCalls,
            [&] {
                // reset also deletes the output of the run before, since it keeps only
                // strings.txt; without that the round for a new output would start with a file in
                // place.
                f.reset();
                if (existed) write_file(output, "0x0001|older|\n");
            },
            [&] {
                std::string written;
                return zyt::res::strip_string_table(f.file.c_str(), base.c_str(), 9, true, &written) ==
                       zyt::res::Strip::kWritten;
            },
            [&](const CrashRun &run) {
                // In the first round the old state is no file at all, so absence needs a value of
                // its own to compare with.
                const std::string now = access(output.c_str(), F_OK) == 0 ? read_file(output) : "<absent>";
                if (run.nth == 0) {
                    EXPECT_EQ(now, fresh) << label(run);
                } else {
                    EXPECT_TRUE(now == (existed ? "0x0001|older|\n" : "<absent>") || now == fresh) << label(run);
                }
                expect_only(f.dir.path(), {"mod.flt", "strings.txt", "out.S_9"}, "out.S_9", run);
            });
    }
}

// An append cut short at any byte (a full disk, a crash inside a write the
// system split) leaves bytes after the last trailer: the resources before
// them all read, and the next add or removal starts where they start.
TEST(Crash, ResourceAreaWithAnAppendCutShort) {
    ResourceFixture f;
    ASSERT_EQ(add_text(f.file, 5, "the record being added"), 0);
    const std::string whole = read_file(f.file);
    // The length of the whole appended record: 16 bytes of head, 22 of text and 12 of trailer, 50
    // in all.
    const size_t record = whole.size() - f.bytes.size();
    // 15 and 16 stop just before and at the end of the head, 20 inside the text, record - 12
    // leaves out exactly the trailer, and record - 1 only its last byte.
    for (const size_t cut : {size_t{1}, size_t{11}, size_t{15}, size_t{16}, size_t{20}, record - 12, record - 1}) {
        SCOPED_TRACE(cut);
        write_file(f.file, whole.substr(0, f.bytes.size() + cut));
        EXPECT_EQ(listing(f.file), f.records);
        ResListEntry *list = zytListResource(f.file.c_str(), zyt::res::kAny, zyt::res::kAny);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0].type, ZYT_RES_TEXT);
        EXPECT_EQ(list[0].identifier, 4u);
        zytFreeResList(list);
        EXPECT_EQ(loaded(f.file, ZYT_RES_TEXT, 5), "<none>");
        // The add replaces the partial bytes: the file is as if it had
        // never been interrupted.
        ASSERT_EQ(add_text(f.file, 5, "the record being added"), 0);
        EXPECT_TRUE(read_file(f.file) == whole);
        // The add above completed the file, so it is cut again before the next check.
        write_file(f.file, whole.substr(0, f.bytes.size() + cut));
        f.expect_old_resources_and_later_writes(f.records, "cut at " + std::to_string(cut));
        // The add and removal of 99 are over, so this one takes text 4, the newest whole record.
        ASSERT_EQ(zytRemoveResources(f.file.c_str()), 0);
        std::vector<std::pair<uint32_t, uint32_t>> rest(f.records.begin() + 1, f.records.end());
        EXPECT_EQ(listing(f.file), rest);
    }
}

// Marker bytes inside a module's own code or data are no trailer: a file
// that does not end in a trailer keeps every byte when a record is added.
TEST(Crash, MarkerBytesInTheBodyAreNoAppendCutShort) {
    TempDir dir;
    const std::string file = dir.file("mod.flt");
    // As if a record of length 0 stood before the marker, but with a
    // reserved word no writer writes; then more of the body.
    std::string body(100, 'm');
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    body += std::string("\0\0\0\x01\0\0\0\x01\0\0\0\0\xDE\xAD\xBE\xEF", 16);
    // The marker and a big-endian 16, the size of the head just before it, have the shape of a
    // real trailer.
    body += std::string(reinterpret_cast<const char *>(szDefKey), 8) + std::string("\0\0\0\x10", 4);
    // These bytes put the marker away from the end of the file, so nothing here is a trailer and
    // the listing is empty.
    body += std::string(50, 'c');
    write_file(file, body);
    EXPECT_EQ(listing(file), (std::vector<std::pair<uint32_t, uint32_t>>{}));
    ASSERT_EQ(add_text(file, 5, "new"), 0);
    const std::string now = read_file(file);
    EXPECT_TRUE(now.compare(0, body.size(), body) == 0) << "the body was cut";
    // The body is 100 + 16 + 12 + 50 = 178 bytes; the record adds 28 bytes of head and trailer and
    // the 3 of "new", which makes 209.
    EXPECT_EQ(now.size(), body.size() + 28 + 3);
    EXPECT_EQ(loaded(file, ZYT_RES_TEXT, 5), "new");
}

}  // namespace
