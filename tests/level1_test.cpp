/*
 * Checks the wrapper calls that load filter modules and pass work on to rows looked up in them by
 * name. A recording module notes the last row called, its arguments and the output entry it saw,
 * and the tests compare that record with what went into the wrapper. Other modules lack certain
 * rows or act as real siblings, so refusals and fallbacks can be told from forwarded calls. The
 * translate calls need a StatusRecord behind the interpret structure, because the exporter's entry
 * has to be stored there before the importer runs. The library tests at the end work without the
 * shared modules.
 */
#include "zyt/level1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recorder_protocol.h"
#include "sibling_protocol.h"
#include "test_util.h"
#include "zyt/loader.h"
#include "zyt/memory.h"

namespace {

const std::string kBin = ZYT_TEST_BIN_DIR;

// Turns a pointer into the word type in which recorded arguments are kept, so both can be compared
// directly.
intptr_t w(const void *p) { return reinterpret_cast<intptr_t>(p); }

// Loads four modules before each test and unloads them after it, which gives the recorders' call
// counts a fresh start as long as nothing else holds the modules. interp_ leads to status_, where
// the output entry is stored.
class Level1 : public ::testing::Test {
protected:
    void SetUp() override {
        // The first pair is spelled out because the list's element type is deduced from it; the
        // braces that follow take on that type.
        for (auto [slot, name] : {std::pair{&rec_, "exrec2.flt"}, {&min_, "exmin2.flt"},
                                  {&sibling_, "imvt_2.flt"}, {&probe_, "probe_a.flt"}}) {
            *slot = zytLoadFilter((kBin + "/" + name).c_str());
            ASSERT_NE(*slot, nullptr) << name;
        }
        interp_.lpStatus = &status_;
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed load, and the slots after that point
        // are still null.
        for (FilterModule *m : {rec_, min_, sibling_, probe_})
            if (m != nullptr) {
                EXPECT_EQ(zytUnloadFilter(m), 0);
            }
    }
    // Asks the module for its latest record on each use. The looked-up pointer is called without a
    // check, so this works only with modules that export LastCall; the tests use it on rec_ and
    // min_.
    static const RecordedCall &last(FilterModule *m) {
        return *reinterpret_cast<LastCallProc>(UnxGetProcAddr(m, "LastCall"))();
    }
    // Copies the first n words into a vector, so that a comparison also covers the number of
    // arguments and a failure prints the values.
    static std::vector<intptr_t> args(FilterModule *m, int n) {
        return {last(m).args, last(m).args + n};
    }

    FilterModule *rec_ = nullptr;
    FilterModule *min_ = nullptr;
    FilterModule *sibling_ = nullptr;
    FilterModule *probe_ = nullptr;
    StatusRecord status_{};
    InterpretStructure interp_{};
};

// Only its address is of interest: it gives the file info case a callback that is not null and can
// be recognised.
intptr_t io_noop(void *, int32_t, void *, int32_t) { return 0; }

// Null arguments are refused with each call's own result, before any row
// is looked up or called.
TEST_F(Level1, NullArgumentsAreRefusedBeforeAnyCall) {
    InterpretStructure bare{};  // no StatusRecord
    uint32_t version = 0;
    // The calls are wrapped in functions so that nothing runs while the table is built. The
    // refusal value differs by call: -1 for most, 0 where the result is a handle, a count or a
    // yes/no, and 11 for translating a raster.
    const struct {
        const char *what;
        std::function<intptr_t()> call;
        intptr_t want;
    } cases[] = {
        {"unload 0", [] { return zytUnloadFilter(nullptr); }, -1},
        {"create 0", [] { return static_cast<intptr_t>(zytCreateSetup(nullptr, "p", "m", 1)); }, 0},
        {"destroy 0", [] { return zytDestroySetup(nullptr, 5); }, -1},
        {"destroy setup 0", [&] { return zytDestroySetup(rec_, 0); }, -1},
        {"escape 0", [] { return zytEscapeSetup(nullptr, 5, 81, 4, nullptr, 4, 0, 0); }, -1},
        {"escape setup 0", [&] { return zytEscapeSetup(rec_, 0, 81, 4, nullptr, 4, 0, 0); }, -1},
        {"version 0", [&] { return zytGetFilterVersion(nullptr, &version); }, 0},
        {"version address 0", [&] { return zytGetFilterVersion(rec_, nullptr); }, 0},
        {"file info 0", [] { return zytGetFileInfo(nullptr, "f", nullptr, 0, nullptr); }, 0},
        {"import 0", [&] { return zytImportFile(nullptr, "f", &interp_); }, -1},
        {"import file 0", [&] { return zytImportFile(rec_, nullptr, &interp_); }, -1},
        {"import record 0", [&] { return zytImportFile(rec_, "f", nullptr); }, -1},
        {"export file 0", [&] { return zytExportFile(nullptr, &interp_); }, -1},
        {"export file record 0", [&] { return zytExportFile(rec_, nullptr); }, -1},
        {"raster 0", [] { return zytExportRaster(nullptr, 1, 2, 3); }, -1},
        {"raster value 1", [&] { return zytExportRaster(rec_, 0, 2, 3); }, -1},
        {"raster value 2", [&] { return zytExportRaster(rec_, 1, 0, 3); }, -1},
        {"raster value 3", [&] { return zytExportRaster(rec_, 1, 2, 0); }, -1},
        {"cells 0", [] { return zytExportCelldata(nullptr, 1, 2, 3, 4); }, 0},
        {"translate importer 0", [&] { return zytTranslateFile(nullptr, rec_, "f", "s", &interp_); }, -1},
        {"translate exporter 0", [&] { return zytTranslateFile(rec_, nullptr, "f", "s", &interp_); }, -1},
        {"translate file 0", [&] { return zytTranslateFile(rec_, rec_, nullptr, "s", &interp_); }, -1},
        {"translate source 0", [&] { return zytTranslateFile(rec_, rec_, "f", nullptr, &interp_); }, -1},
        {"translate record 0", [&] { return zytTranslateFile(rec_, rec_, "f", "s", nullptr); }, -1},
        {"translate no status", [&] { return zytTranslateFile(rec_, rec_, "f", "s", &bare); }, -1},
        {"raster importer 0", [&] { return zytTranslateRaster(nullptr, rec_, "f", "s", &interp_); }, 11},
        {"raster exporter 0", [&] { return zytTranslateRaster(rec_, nullptr, "f", "s", &interp_); }, 11},
        {"raster file 0", [&] { return zytTranslateRaster(rec_, rec_, nullptr, "s", &interp_); }, 11},
        {"raster record 0", [&] { return zytTranslateRaster(rec_, rec_, "f", "s", nullptr); }, 11},
        {"raster no status", [&] { return zytTranslateRaster(rec_, rec_, "f", "s", &bare); }, 11},
        {"library 0", [] { return w(zytLoadGDSFLibrary(nullptr)); }, 0},
        {"exist 0", [] { return zytExist(nullptr); }, 0},
    };
    // The address of version serves as a marker that no module could supply, so an overwrite by a
    // refused call would be noticed.
    status_.lpOutputEntry = &version;  // a refused call must not overwrite it
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    // A count of 0 shows that each refusal happened in the wrapper; a row that ran and returned
    // the same number would have been counted.
    EXPECT_EQ(last(rec_).calls, 0);
    EXPECT_EQ(status_.lpOutputEntry, &version);
    // Returns nothing, so the check is just that null is accepted.
    zytUnloadGDSFLibrary(nullptr);
}

TEST_F(Level1, MissingRowsAreNeverCalled) {
    // Starts at 1 and not 0, so that a call which clears the value before failing would be
    // noticed.
    uint32_t version = 1;
    // A missing row does not always give the result of a null module: exporting a raster yields 0
    // here but -1 for null. Two cases pair a module that has the export entry with an importer
    // lacking ImportFile.
    const struct {
        const char *what;
        std::function<intptr_t()> call;
        intptr_t want;
    } cases[] = {
        {"create", [&] { return static_cast<intptr_t>(zytCreateSetup(min_, "p", "m", 1)); }, 0},
        {"destroy", [&] { return zytDestroySetup(min_, 5); }, -1},
        {"escape", [&] { return zytEscapeSetup(min_, 5, 81, 4, nullptr, 4, 0, 0); }, -1},
        {"version", [&] { return zytGetFilterVersion(min_, &version); }, 0},
        {"file info", [&] { return zytGetFileInfo(min_, "f", nullptr, 0, nullptr); }, 0},
        {"raster", [&] { return zytExportRaster(min_, 1, 2, 3); }, 0},
        {"cells", [&] { return zytExportCelldata(min_, 1, 2, 3, 4); }, 0},
        {"import", [&] { return zytImportFile(probe_, "f", &interp_); }, -1},
        {"translate without dd_entry", [&] { return zytTranslateFile(min_, sibling_, "f", "s", &interp_); }, -1},
        {"translate without ImportFile", [&] { return zytTranslateFile(probe_, min_, "f", "s", &interp_); }, -1},
        {"raster without entries", [&] { return zytTranslateRaster(min_, sibling_, "f", "s", &interp_); }, 11},
        {"raster without ImportFile", [&] { return zytTranslateRaster(probe_, rec_, "f", "s", &interp_); }, 11},
    };
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(last(min_).calls, 0);
    EXPECT_EQ(last(rec_).calls, 0);
    // Still null although min_ and rec_ do offer an output entry: the importer's row has to be
    // checked before the entry is stored, or a failed translation would leave a stale one behind.
    EXPECT_EQ(status_.lpOutputEntry, nullptr);

    // An export module without "dd_entry" leaves a null output entry.
    status_.lpOutputEntry = &version;
    // The marker set just above must be replaced by null and not kept, as a later import would
    // otherwise use an entry that does not belong to this exporter.
    EXPECT_EQ(zytExportFile(sibling_, &interp_), 0);
    EXPECT_EQ(status_.lpOutputEntry, nullptr);
}

TEST_F(Level1, RowsReceiveTheirArgumentsInOrder) {
    const char *profile = "prof", *mode = "mode";
    int buffer = 0;
    FileInfoRecord info{};
    const ZytIOProc callback = &io_noop;
    // Each case lists the row expected and the words it must receive. Escape takes two sizes and
    // hands on the larger by signed comparison: 4 and -1 give 4, 2 and 8 give 8, -3 and -9 give
    // -3. An unsigned comparison would pick -1 in the first case. Raster export swaps its first
    // two values, so 10, 20, 30 arrives as 20, 10, 30.
    const struct {
        const char *what;
        std::function<intptr_t()> call;
        intptr_t result;
        const char *row;
        std::vector<intptr_t> args;
    } cases[] = {
        {"create", [&] { return static_cast<intptr_t>(zytCreateSetup(rec_, profile, mode, 77)); },
         static_cast<intptr_t>(kRecorderSetup), "CreateSetup", {w(rec_), w(profile), w(mode), 77}},
        {"destroy", [&] { return zytDestroySetup(rec_, 0x99); }, kRecorderDestroy, "DestroySetup", {0x99}},
        {"escape larger size", [&] { return zytEscapeSetup(rec_, 0x99, 81, 4, &buffer, -1, 5, 1); }, 0,
         "EscapeSetup", {0x99, 81, 4, w(&buffer), 5, 1}},
        {"escape second size", [&] { return zytEscapeSetup(rec_, 0x99, 82, 2, &buffer, 8, 6, 0); }, 0,
         "EscapeSetup", {0x99, 82, 8, w(&buffer), 6, 0}},
        {"escape signed sizes", [&] { return zytEscapeSetup(rec_, 0x99, 82, -3, nullptr, -9, 0, 0); }, 0,
         "EscapeSetup", {0x99, 82, -3, 0, 0, 0}},
        {"file info", [&] { return zytGetFileInfo(rec_, profile, &info, 12, callback); }, 1, "GetFileInfo",
         {w(profile), w(&info), 12, reinterpret_cast<intptr_t>(callback)}},
        {"raster swaps the first two", [&] { return zytExportRaster(rec_, 10, 20, 30); }, 0, "ExportRaster",
         {20, 10, 30}},
        {"cells", [&] { return zytExportCelldata(rec_, 1, 2, 3, 4); }, kRecorderCells, "ExportCellData", {1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        // The row's name is checked along with the arguments, since a call sent to the wrong row
        // could still return the expected 0.
        EXPECT_STREQ(last(rec_).row, c.row) << c.what;
        EXPECT_EQ(args(rec_, static_cast<int>(c.args.size())), c.args) << c.what;
    }

    uint32_t version = 0;
    EXPECT_EQ(zytGetFilterVersion(rec_, &version), 1);
    EXPECT_EQ(version, kRecorderVersion);
    // Eight cases and the version call make nine. A wrapper that called its row twice, or touched
    // another one, would raise the count.
    EXPECT_EQ(last(rec_).calls, static_cast<int32_t>(std::size(cases)) + 1);
}

TEST_F(Level1, ImportFileGetsThreeWritableEmptyStrings) {
    const char *file = "in.ps";
    EXPECT_EQ(zytImportFile(rec_, file, &interp_), kRecorderImport);
    const RecordedCall &call = last(rec_);
    EXPECT_STREQ(call.row, "ImportFile");
    // The texts come from the recorder's own record, because the strings passed to the row are
    // gone once the call has returned.
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(call.text[i], "") << i;
    // Separate addresses matter because the strings are writable: with a shared buffer, a row
    // writing to one would change its neighbour.
    EXPECT_NE(call.args[0], call.args[1]);
    EXPECT_NE(call.args[1], call.args[2]);
    EXPECT_EQ(call.args[3], w(file));
    EXPECT_EQ(call.args[4], w(&interp_));

    // A real import sibling sees the same five arguments.
    // The empty strings live only during the call: read them in the report.
    struct Seen {
        std::vector<intptr_t> words;
        std::vector<std::string> texts;
    } seen;
    // The callback below captures nothing, so that it can be a plain function pointer; it finds
    // its target through lUser instead.
    status_.lUser = w(&seen);
    status_.lpfnStatus = [](intptr_t user, int32_t, int32_t code, int32_t, int32_t, int32_t, intptr_t *a) {
        auto *s = reinterpret_cast<Seen *>(user);
        // The module may send other reports through the same callback. They are answered with 0
        // and not stored, so they cannot overwrite the five words.
        if (code != kSiblingArgsReport) return 0;
        s->words.assign(a, a + 5);
        for (int i = 0; i < 3; ++i) s->texts.emplace_back(reinterpret_cast<const char *>(a[i]));
        return 0;
    };
    EXPECT_EQ(zytImportFile(sibling_, file, &interp_), kSiblingNoInput);  // no setup: its own result
    // Fatal, because words[3] and words[4] are read below and the list is empty if the report
    // never came.
    ASSERT_EQ(seen.words.size(), 5u);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(seen.words[3], w(file));
    EXPECT_EQ(seen.words[4], w(&interp_));
}

TEST_F(Level1, CouplingPlacesTheOutputEntryBeforeTheImport) {
    void *dd = UnxGetProcAddr(rec_, "dd_entry");
    void *raster = UnxGetProcAddr(rec_, "RASTER_dd_entry");
    void *min_dd = UnxGetProcAddr(min_, "dd_entry");
    ASSERT_TRUE(dd && raster && min_dd);
    const char *file = "in.ps";
    // The roles of rec_ and min_ change between the cases. rec_ has both entries, so a raster
    // takes RASTER_dd_entry; min_ as exporter falls back to dd_entry. A null source is accepted
    // for a raster and arrives as "", whereas translating a file refuses it.
    const struct {
        const char *what;
        std::function<int32_t()> call;
        FilterModule *importer;
        void *entry;
        const char *source;
    } cases[] = {
        {"file", [&] { return zytTranslateFile(min_, rec_, file, "src", &interp_); }, min_, dd, "src"},
        {"raster prefers RASTER_dd_entry", [&] { return zytTranslateRaster(min_, rec_, file, "src", &interp_); },
         min_, raster, "src"},
        {"raster falls back to dd_entry", [&] { return zytTranslateRaster(rec_, min_, file, "src", &interp_); },
         rec_, min_dd, "src"},
        {"raster null source", [&] { return zytTranslateRaster(min_, rec_, file, nullptr, &interp_); }, min_,
         raster, ""},
    };
    for (const auto &c : cases) {
        // Cleared before each case, so an entry left by the previous one cannot make the check
        // succeed.
        status_.lpOutputEntry = nullptr;
        EXPECT_EQ(c.call(), kRecorderImport) << c.what;
        const RecordedCall &call = last(c.importer);
        EXPECT_STREQ(call.row, "ImportFile") << c.what;
        // The recorder noted this value during its own run, which proves the order; the check of
        // status_ on the next line could also pass if the entry were stored too late.
        EXPECT_EQ(call.output_entry, c.entry) << c.what;  // already there when the import ran
        EXPECT_EQ(status_.lpOutputEntry, c.entry) << c.what;
        EXPECT_STREQ(call.text[0], "") << c.what;
        EXPECT_STREQ(call.text[1], "") << c.what;
        EXPECT_STREQ(call.text[2], c.source) << c.what;  // source third, file fourth
        EXPECT_EQ(call.args[3], w(file)) << c.what;
    }
    // Exporting only stores the entry and reports 0. Without a StatusRecord it has nowhere to
    // store it and still reports 0, unlike the translate calls, which refuse such a record.
    EXPECT_EQ(zytExportFile(rec_, &interp_), 0);
    EXPECT_EQ(status_.lpOutputEntry, dd);
    InterpretStructure bare{};
    EXPECT_EQ(zytExportFile(rec_, &bare), 0);
    // The entries' addresses travel; the rows themselves are never called.
    EXPECT_STREQ(last(rec_).row, "ImportFile");
}

// The argument is only a hint to the place: its directory is kept and its file name is replaced,
// so passing imvt_2.flt loads isbrq2.flt from the same directory.
TEST(Level1Library, LoadsIsbrq2BesideTheGivenPath) {
    FilterModule *library = zytLoadGDSFLibrary((kBin + "/imvt_2.flt").c_str());
    ASSERT_NE(library, nullptr);
    // The module's own record of its path confirms which file was loaded, where a non-null result
    // alone would not.
    EXPECT_EQ(static_cast<const char *>(UnxGetProcAddr(library, "szDLLName")), kBin + "/isbrq2.flt");
    uint32_t version = 0;
    EXPECT_EQ(zytGetFilterVersion(library, &version), 1);
    EXPECT_EQ(version, 0x07000007u);
    // Its rows are the level-1 calls of its own toolkit copy.
    const auto exist = reinterpret_cast<int32_t (*)(const char *)>(UnxGetProcAddr(library, "zytExist"));
    ASSERT_NE(exist, nullptr);
    EXPECT_EQ(exist((kBin + "/isbrq2.flt").c_str()), 1);
    zytUnloadGDSFLibrary(library);

    const struct {
        const char *path, *tried;
    } cases[] = {
        {"/opt/flt/imvt_2.flt", "[/opt/flt/isbrq2.flt]"},
        {"zyt-no-such-module.flt", "[isbrq2.flt]"},
        {"/", "[/isbrq2.flt]"},
    };
    // When loading fails, the attempted name is printed in brackets, and that output reveals how
    // the path was built. A name without a directory leads to the bare library name, and "/" keeps
    // its slash.
    for (const auto &c : cases) {
        CapturedStdout out;
        FilterModule *m = zytLoadGDSFLibrary(c.path);
        // The output is collected before the checks, so that their own messages are not captured
        // with it.
        const std::string text = out.finish();
        if (m != nullptr) {  // a system that does have the library installed
            zytUnloadGDSFLibrary(m);
            continue;
        }
        EXPECT_NE(text.find(c.tried), std::string::npos) << c.path << ": " << text;
    }
    // A directory of 300 characters must give null; the path may not be cut and tried in some
    // other place.
    EXPECT_EQ(zytLoadGDSFLibrary(std::string(300, 'd').append("/x").c_str()), nullptr);
}

// Stands outside the fixture, so it has to unload the module itself, and it checks that result
// too.
TEST(Level1Library, VersionOfTheImportModule) {
    FilterModule *module = zytLoadFilter((kBin + "/veziv2.flt").c_str());
    ASSERT_NE(module, nullptr);
    uint32_t version = 0;
    EXPECT_EQ(zytGetFilterVersion(module, &version), 1);
    EXPECT_EQ(version, 0x07000007u);
    EXPECT_EQ(zytUnloadFilter(module), 0);
}

TEST(Level1Library, InterfaceOnlyCalls) {
    void *block = zytInitCGI(0x1234);
    ASSERT_NE(block, nullptr);
    int32_t first = 0;
    // The first four bytes are copied out and not read through a cast pointer, which keeps the
    // access valid for a block of unknown type.
    std::memcpy(&first, block, sizeof first);
    EXPECT_EQ(first, 0x1234);
    const auto *bytes = static_cast<const unsigned char *>(block);
    // Counts the zero bytes after the leading number; the count reaches the size minus 4 only if
    // the rest of the block is entirely cleared.
    EXPECT_EQ(std::count(bytes + 4, bytes + ZYT_CGI_BLOCK_SIZE, 0), ZYT_CGI_BLOCK_SIZE - 4);
    // The block is ended first and released second, since ending it takes the pointer while the
    // memory must still exist. if_free wants the address of the pointer, not the pointer.
    zytTermCGI(block);
    if_free(&block);

    // The second argument comes back as the result: 22, not 1.
    EXPECT_EQ(zytInitFunction(1, 22), 22);
    EXPECT_EQ(zytSetIPCType(5), 0);
    zytTermFunction(1);
    zytSetFilterSpawn(1);

    TempDir dir;
    write_file(dir.file("there"), "x");
    EXPECT_EQ(zytExist(dir.file("there").c_str()), 1);
    EXPECT_EQ(zytExist(dir.file("missing").c_str()), 0);
}

}  // namespace
