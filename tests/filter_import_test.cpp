// "ImportFile" as a host drives it: the three input forms, the choice of
// sibling, the arguments and results passed through, and the module's own
// failures with their reports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blocking_guard.h"
#include "filter_host.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

// One example file, the mark of the sibling that must receive it, and the comments that sibling
// reports. The list is compared as a whole, so its order counts.
struct Sample {
    const char *file;
    char sibling;
    std::vector<std::string> comments;
};

// Built on the first call and kept, so the reference stays valid for the whole run. Files with an
// Illustrator mark expect 't', the others 'i'.
const std::vector<Sample> &samples() {
    static const std::vector<Sample> all = {
        {"ai_creator.eps", 't',
         {"Creator: Adobe Illustrator(TM) 5.0", "Title: (circle.eps)", "CreationDate: (12/01/1994) (10:15 AM)",
          "BoundingBox: 0 0 144 144", "Pages: 1"}},
        {"ai_setup_procset.eps", 't',
         {"Creator: (converted by hand)", "Title: (square.eps)", "CreationDate: (03/14/1995) (2:00 PM)",
          "BoundingBox: 10 10 110 110", "Pages: 1", "ProcSet: Adobe_Illustrator_AI3"}},
        {"ai_resource.eps", 't',
         {"Creator: (sample writer 1.0)", "Title: (line.eps)", "CreationDate: (07/04/1996) (9:30 AM)",
          "BoundingBox: 0 0 200 20", "Pages: 1", "ProcSet: Adobe_Illustrator_1.1"}},
        {"plain.eps", 'i',
         {"Creator: (a text editor)", "Title: (triangle.eps)", "CreationDate: (01/02/2003) (8:00 AM)",
          "BoundingBox: 0 0 100 100", "Pages: 1"}},
        {"dos_eps.eps", 't',
         {"Creator: Adobe Illustrator(TM) 7.0", "Title: (star.eps)", "CreationDate: (05/05/1997) (5:05 PM)",
          "BoundingBox: 0 0 100 100", "Pages: 1"}},
        {"prefix128.eps", 'i',
         {"Creator: (a drawing program with a file header)", "Title: (plain128.eps)",
          "CreationDate: (11/11/1991) (11:11 AM)", "BoundingBox: 0 0 50 50", "Pages: 1"}},
    };
    return all;
}

// The host's input callback: serves files, counts opens, remembers what
// each open received.
struct CallbackLog {
    // The caller resets this between imports; the callback only adds to it.
    int opens = 0;
    void *handle = nullptr;
    // Holds the name of the latest open, or "(none)" when the callback was given no name.
    std::string name;
};

// An open receives the CallbackLog that the host put into lInputUser. It answers with a new Open,
// and that pointer is the handle of the later reads, seeks and the close. A returned 0 means the
// file could not be opened.
intptr_t serve_file(void *handle, int32_t operation, void *pointer, int32_t number) {
    struct Open {
        std::FILE *file;
    };
    switch (operation) {
    case ZYTIO_OPEN: {
        auto *log = static_cast<CallbackLog *>(handle);
        ++log->opens;
        log->handle = handle;
        log->name = pointer != nullptr ? static_cast<const char *>(pointer) : "(none)";
        std::FILE *file = std::fopen(log->name.c_str(), "rb");
        // The Open created here is deleted by the close operation, so a successful open needs
        // exactly one close.
        return file != nullptr ? reinterpret_cast<intptr_t>(new Open{file}) : 0;
    }
    case ZYTIO_READ:
        return static_cast<intptr_t>(
            std::fread(pointer, 1, static_cast<size_t>(number), static_cast<Open *>(handle)->file));
    case ZYTIO_SEEK: {
        // pointer leads to a 32-bit offset, which is copied out so that its alignment does not
        // matter.
        int32_t offset;
        std::memcpy(&offset, pointer, sizeof offset);
        std::FILE *file = static_cast<Open *>(handle)->file;
        // number goes to fseek as it is, so this relies on the toolkit's seek constants having the
        // C library's values. fseek accepts a place past the end of the file, where the next read
        // returns 0 bytes.
        return std::fseek(file, offset, number) == 0 ? std::ftell(file) : -1;
    }
    case ZYTIO_CLOSE:
        std::fclose(static_cast<Open *>(handle)->file);
        delete static_cast<Open *>(handle);
        return 0;
    default:
        return -1;
    }
}

// The members form one connected host: interp_ points to status_, and status_ holds the address of
// recorder_. A test changes these records between imports, and the next call sees the change.
class Import : public ::testing::Test {
protected:
    void SetUp() override { start(filter_); }
    // The setup is given back while filter_ still has the module loaded; the module goes later,
    // when the fixture is destroyed. After a failed start setup_ is 0 and there is nothing to
    // destroy.
    void TearDown() override {
        if (setup_ != 0 && filter_.ok()) filter_.destroy(setup_);
    }
    void start(LoadedFilter &filter) {
        ASSERT_TRUE(filter.ok());
        // The profile path names no existing file, so settings on the test machine have no
        // influence.
        setup_ = filter.create(filter.module(), "/nonexistent/profile.ini", nullptr, 0);
        ASSERT_NE(setup_, 0u);
        status_ = recorder_.record();
        interp_ = InterpretStructure{};
        interp_.hSetup = setup_;
        interp_.lpStatus = &status_;
    }
    int32_t import(const char *source, const std::string &file) {
        // The copy in file_ keeps the passed name alive after the call, and lets a test compare
        // its address with the one the sibling received.
        file_ = file;
        return filter_.import(string1_, string2_, source, file_.c_str(), &interp_);
    }
    // The one report naming the sibling; its mark, or 0 when none came.
    char sibling_mark() const {
        // Requires exactly one report: a sibling that was not called and one that was called twice
        // both give 0, which matches no expected mark.
        const auto args = recorder_.with_code(kSiblingArgsReport);
        return args.size() == 1 ? static_cast<char>(args[0].args[kSiblingMarkWord]) : 0;
    }

    LoadedFilter filter_;
    MemHandle setup_ = 0;
    Recorder recorder_;
    StatusRecord status_{};
    InterpretStructure interp_{};
    std::string file_;
    // Two different texts, so that swapped arguments would show by their addresses.
    const char *string1_ = "first";
    const char *string2_ = "second";
};

TEST_F(Import, EverySampleInEveryInputForm) {
    CallbackLog log;
    // Form 0 reads by file name, form 1 from a memory block and form 2 through the callback. The
    // callback comes last because it stays in the setup and would be preferred to the other two.
    for (int form = 0; form < 3; ++form) {
        if (form == 2) {
            // Code 81 hands the input callback to the setup. The value passed to it at open comes
            // separately, from lInputUser.
            ASSERT_EQ(filter_.escape(setup_, 81, sizeof(void *), reinterpret_cast<void *>(&serve_file), 0, 0), 0);
            interp_.lInputUser = reinterpret_cast<intptr_t>(&log);
        }
        for (const Sample &s : samples()) {
            const std::string path = kExamples + "/" + s.file;
            // Reports and counts start afresh for each sample, as sibling_mark accepts just one
            // report.
            recorder_.reports.clear();
            log.opens = 0;
            MemHandle block = 0;
            if (form == 1) status_.hInput = block = host_block(read_file(path));
            // The memory block is used only when the source name is empty, so the other forms pass
            // a name.
            const char *source = form == 1 ? "" : "named";
            EXPECT_EQ(import(source, path), 0) << s.file << " form " << form;
            EXPECT_EQ(sibling_mark(), s.sibling) << s.file << " form " << form;
            EXPECT_EQ(recorder_.comments(), s.comments) << s.file << " form " << form;
            // Code 10 is the module's own failure report, which must not appear beside the
            // sibling's reports.
            EXPECT_TRUE(recorder_.with_code(10).empty());
            if (form == 2) {
                // The module reads the input, then the sibling reads it again.
                EXPECT_EQ(log.opens, 2) << s.file;
                EXPECT_EQ(log.name, path);
            }
            // The handle is cleared before the block is freed, so that the next import does not
            // find a block that is gone.
            status_.hInput = 0;
            if (block != 0) GlobalFree(block);
        }
    }
    // A text file goes to the general sibling, which finds no PostScript.
    recorder_.reports.clear();
    // The callback from form 2 is still installed, so this file is read through it as well. The
    // result is the sibling's own code, passed back unchanged.
    EXPECT_EQ(import("", kExamples + "/not_postscript.txt"), kSiblingNotPostScript);
    EXPECT_EQ(sibling_mark(), 'i');
}

TEST_F(Import, SiblingGetsTheFiveArgumentsAndItsResultComesBack) {
    *sibling_result_word(lock_setup(setup_)) = -4711;
    const std::string path = kExamples + "/ai_creator.eps";
    const char *source = "source name";
    EXPECT_EQ(import(source, path), -4711);
    ASSERT_EQ(recorder_.reports.size(), 1u); // the sibling's own report, nothing from the module
    const Report &r = recorder_.reports[0];
    // The comparisons are between addresses, not texts: the module must pass on the very pointers
    // it was given, and a copy with equal contents would fail.
    EXPECT_EQ(r.args[0], reinterpret_cast<intptr_t>(string1_));
    EXPECT_EQ(r.args[1], reinterpret_cast<intptr_t>(string2_));
    EXPECT_EQ(r.args[2], reinterpret_cast<intptr_t>(source));
    EXPECT_EQ(r.args[3], reinterpret_cast<intptr_t>(file_.c_str()));
    EXPECT_EQ(r.args[4], reinterpret_cast<intptr_t>(&interp_));
    EXPECT_EQ(r.args[kSiblingMarkWord], 't');
}

TEST_F(Import, MemoryBlockOnlyWithAnEmptySourceName) {
    const MemHandle block = host_block(read_file(kExamples + "/ai_creator.eps"));
    // The block holds an Illustrator file while the named file is plain, so the mark tells which
    // of the two was read: 't' for the block, 'i' for the file.
    status_.hInput = block;
    const std::string plain = kExamples + "/plain.eps";
    EXPECT_EQ(import("", plain), 0);
    EXPECT_EQ(sibling_mark(), 't');
    recorder_.reports.clear();
    // The block is still set here; the source name alone turns the module to the file.
    EXPECT_EQ(import("named", plain), 0);
    EXPECT_EQ(sibling_mark(), 'i');
    GlobalFree(block);
}

TEST_F(Import, InputCallbackComesBeforeTheMemoryBlock) {
    CallbackLog log;
    interp_.lInputUser = reinterpret_cast<intptr_t>(&log);
    const MemHandle block = host_block(read_file(kExamples + "/plain.eps"));
    // The block would give 'i' and the empty source name would select it. The 't' below can come
    // only from the file that the callback opens.
    status_.hInput = block;
    ASSERT_EQ(filter_.escape(setup_, 81, 4, reinterpret_cast<void *>(&serve_file), 0, 0), 0);
    EXPECT_EQ(import("", kExamples + "/ai_creator.eps"), 0);
    EXPECT_EQ(sibling_mark(), 't');
    EXPECT_EQ(log.opens, 2);
    // The callback got the value of lInputUser itself as its handle.
    EXPECT_EQ(log.handle, &log);
    EXPECT_EQ(log.name, kExamples + "/ai_creator.eps");
    GlobalFree(block);
}

// Serves one text to every open and remembers, per open, how far the reads
// went.
struct ReachLog {
    std::string data;
    // One entry per open in the order of opening, so the module's reads can be told from those of
    // the sibling after it.
    std::vector<size_t> reached;
};

intptr_t serve_text(void *handle, int32_t operation, void *pointer, int32_t number) {
    struct Open {
        ReachLog *log;
        size_t index;
        size_t position;
    };
    switch (operation) {
    case ZYTIO_OPEN: {
        auto *log = static_cast<ReachLog *>(handle);
        log->reached.push_back(0);
        // The index is kept rather than a pointer to the entry, because a later open extends the
        // vector and may move its entries.
        return reinterpret_cast<intptr_t>(new Open{log, log->reached.size() - 1, 0});
    }
    case ZYTIO_READ: {
        auto *open = static_cast<Open *>(handle);
        const std::string &data = open->log->data;
        // The inner min keeps the unsigned subtraction from going below zero. With 100 bytes,
        // position 90 and 20 wanted, 10 are left and n is 10; at the end n is 0.
        const size_t n = std::min(static_cast<size_t>(number), data.size() - std::min(data.size(), open->position));
        std::memcpy(pointer, data.data() + open->position, n);
        open->position += n;
        size_t &reached = open->log->reached[open->index];
        // Keeps the furthest point, so reading the start again after a seek does not lower it.
        reached = std::max(reached, open->position);
        return static_cast<intptr_t>(n);
    }
    case ZYTIO_SEEK: {
        auto *open = static_cast<Open *>(handle);
        int32_t offset;
        std::memcpy(&offset, pointer, sizeof offset);
        const int64_t target = (number == ZYT_SEEK_CUR ? static_cast<int64_t>(open->position) : 0) + offset;
        // A target equal to the size is allowed and means the end; one byte more is refused,
        // unlike in serve_file.
        if (number == ZYT_SEEK_END || target < 0 || target > static_cast<int64_t>(open->log->data.size())) return -1;
        open->position = static_cast<size_t>(target);
        return static_cast<intptr_t>(target);
    }
    case ZYTIO_CLOSE:
        // Only the Open is released; the log belongs to the test, which reads it after the import.
        delete static_cast<Open *>(handle);
        return 0;
    default:
        return -1;
    }
}

TEST_F(Import, DetectionThroughTheCallbackReadsNoFurtherThanItsRule) {
    const std::string head = "%!PS-Adobe-3.0\n%%Creator: (an editor)\n%%EndSetup\n";
    // An Illustrator creator line follows the end of setup. Reading on would change the mark to
    // 't', and the long line after it gives a reader that fetches large pieces something to run
    // into.
    ReachLog log{head + "%%Creator: Adobe Illustrator\n" + std::string(20000, 'x') + "\n", {}};
    interp_.lInputUser = reinterpret_cast<intptr_t>(&log);
    ASSERT_EQ(filter_.escape(setup_, 81, 4, reinterpret_cast<void *>(&serve_text), 0, 0), 0);
    EXPECT_EQ(import("named", "served.eps"), 0);
    EXPECT_EQ(sibling_mark(), 'i');
    ASSERT_EQ(log.reached.size(), 2u); // the module, then the sibling
    // The first open stops exactly behind the line end of "%%EndSetup", without one more byte to
    // see whether a second line-end character follows.
    EXPECT_EQ(log.reached[0], head.size());
    // The reference sibling reads the same way: its scan also ends there.
    EXPECT_EQ(log.reached[1], head.size());
}

TEST_F(Import, AFileOverTwoGibibytesIsClassedAlikeInEveryForm) {
    // With a 32-bit off_t the file size used here cannot be expressed at all.
    if (sizeof(off_t) < 8) GTEST_SKIP() << "files over 2 GiB need large-file offsets";
    const std::string head = "%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator(TM) 8.0\n%%EndComments\n%%EndSetup\n";
    // 2147483648 + 4096 = 2147487744, which no longer fits a signed 32-bit size but still fits the
    // unsigned one that GlobalAlloc takes.
    constexpr int64_t kSize = (int64_t{1} << 31) + 4096;
    TempDir dir;
    const std::string path = dir.file("big.eps");
    write_file(path, head);
    // truncate extends the short file with zero bytes, so no gigabytes have to be written.
    ASSERT_EQ(truncate(path.c_str(), kSize), 0);
    // The callback has to be the last form: once in the setup it takes precedence over a memory
    // block and a file name.
    for (const char *form : {"name", "memory", "callback"}) {
        recorder_.reports.clear();
        MemHandle block = 0;
        CallbackLog log;
        const std::string which = form;
        if (which == "memory") {
            block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(kSize));
            // Only the memory form is skipped when the allocation fails; the callback form still
            // runs.
            if (block == 0) continue; // no room for it in this process
            std::memcpy(GlobalLock(block), head.data(), head.size());
            status_.hInput = block;
        } else if (which == "callback") {
            interp_.lInputUser = reinterpret_cast<intptr_t>(&log);
            ASSERT_EQ(filter_.escape(setup_, 81, 4, reinterpret_cast<void *>(&serve_file), 0, 0), 0);
        }
        EXPECT_EQ(import(which == "memory" ? "" : "named", path), 0) << form;
        EXPECT_EQ(sibling_mark(), 't') << form;
        // Cleared in every round, so the callback round does not start with the handle of a freed
        // block.
        status_.hInput = 0;
        if (block != 0) GlobalFree(block);
    }
}

// A DOS EPS header whose PostScript section lies past the file's end: a
// callback that can seek there (as fseek can) reads nothing at the offset,
// and the file is classed as when the stream cannot go there.
TEST_F(Import, ADosEpsSectionPastTheEndIsClassedAlikeInEveryForm) {
    const std::string text = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%EndComments\n";
    TempDir dir;
    const std::string path = dir.file("dos.eps");
    CallbackLog log;
    // As above, the callback comes last because it remains installed for the imports that follow.
    for (const std::string form : {"name", "memory", "callback"}) {
        if (form == "callback") {
            ASSERT_EQ(filter_.escape(setup_, 81, sizeof(void *), reinterpret_cast<void *>(&serve_file), 0, 0), 0);
            interp_.lInputUser = reinterpret_cast<intptr_t>(&log);
        }
        // 5000 is simply past the end of the small file. The others lie around the signed limit:
        // 0x7FFFFFFF is the largest signed 32-bit value, and the last two turn negative when taken
        // as signed.
        for (const uint32_t offset : {5000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            // The mark of 4 bytes, six words and two closing bytes make a header of 30 bytes. The
            // text follows at once, and that is where the first line is found when the section
            // cannot be reached.
            std::string bytes = "\xC5\xD0\xD3\xC6";
            for (const uint32_t word : {offset, static_cast<uint32_t>(text.size()), 0u, 0u, 0u, 0u})
                for (int i = 0; i < 4; ++i) bytes += static_cast<char>(word >> (8 * i));
            bytes += "\xFF\xFF" + text;
            write_file(path, bytes);
            recorder_.reports.clear();
            // Each offset gets its own block, freed after its import, so no block outlives its
            // round.
            if (form == "memory") status_.hInput = host_block(bytes);
            EXPECT_EQ(import(form == "memory" ? "" : "named", path), 0) << form << " " << offset;
            EXPECT_EQ(sibling_mark(), 't') << form << " " << offset;
            if (status_.hInput != 0) GlobalFree(status_.hInput);
            status_.hInput = 0;
        }
    }
}

TEST_F(Import, SiblingReadsTheSetupOptions) {
    // Both values go into the setup before the import and reach the sibling through it. The 9
    // comes back as the last option, while 155 does not itself appear among the four.
    int32_t value = 155;
    uint8_t bytes[4] = {9, 0, 0, 0};
    ASSERT_EQ(filter_.escape(setup_, 15, 4, &value, 0, 0), 0);
    ASSERT_EQ(filter_.escape(setup_, 82, 4, bytes, 0, 0), 0);
    EXPECT_EQ(import("", kExamples + "/plain.eps"), 0);
    const auto options = recorder_.with_code(kSiblingOptionsReport);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].args[0], 1);
    EXPECT_EQ(options[0].args[1], 0);
    EXPECT_EQ(options[0].args[2], 5066);
    EXPECT_EQ(options[0].args[3], 9);
}

TEST_F(Import, FailedImportIsReportedAndRecordedInTheSetup) {
    FilterSetup *setup = lock_setup(setup_);
    // Any value but 0 will do here: it makes visible that the import clears these fields.
    setup->dwCleared10200 = setup->dwCleared10216 = setup->dwCleared10668 = 77;
    // lpString2 stays null in this test, and a null string must leave the text already in the
    // setup as it is.
    std::strcpy(setup->szInterpString2, "kept");
    // Longer than the field in the setup, so it has to come back cut to ZYT_PATH_MAX - 1
    // characters with its terminator in the last place.
    const std::string long_text(300, 'z');
    interp_.dwWord8 = 0x5A5A;
    interp_.lpString1 = "one";
    interp_.lpString3 = long_text.c_str();

    EXPECT_EQ(import("named", "/nonexistent/input.eps"), 10);
    // The input could not be opened, so no sibling ran, and the module's own report is the only
    // one.
    ASSERT_EQ(recorder_.reports.size(), 1u);
    const Report &r = recorder_.reports[0];
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.severity, 0);
    for (intptr_t w : r.args) EXPECT_EQ(w, 0);

    // The setup keeps the addresses of the host's records, not copies of them.
    EXPECT_EQ(setup->lpStatus, &status_);
    EXPECT_EQ(setup->lpInterpret, &interp_);
    EXPECT_EQ(setup->dwInterpWord2, 0x5A5Au);
    EXPECT_STREQ(setup->szInterpString1, "one");
    EXPECT_STREQ(setup->szInterpString2, "kept");
    EXPECT_EQ(std::string(setup->szInterpString3), long_text.substr(0, ZYT_PATH_MAX - 1));
    // The OR is 0 only if all three fields are 0.
    EXPECT_EQ(setup->dwCleared10200 | setup->dwCleared10216 | setup->dwCleared10668, 0u);

    // A report that reaches nobody changes nothing about the result.
    status_.lpfnStatus = nullptr;
    // Without a status function the failure can be told only by the return value, which stays 10.
    EXPECT_EQ(import("named", "/nonexistent/input.eps"), 10);
}

TEST_F(Import, NothingToImportWith) {
    // Without the interpret structure there is no way to a setup or to a status record.
    EXPECT_EQ(filter_.import("", "", "", (kExamples + "/plain.eps").c_str(), nullptr), 10);
    interp_.hSetup = 0;
    EXPECT_EQ(import("", kExamples + "/plain.eps"), 10);
    // A block too small for a setup, even with the mark: nothing past its
    // end is read and nothing is reported.
    const MemHandle small = GlobalAlloc(ZYT_GMEM_FLAGS, 16);
    *static_cast<uint32_t *>(GlobalLock(small)) = ZYT_SETUP_MAGIC;
    // The size of the block decides, not the mark: 16 bytes cannot hold a FilterSetup.
    interp_.hSetup = small;
    EXPECT_EQ(import("", kExamples + "/plain.eps"), 10);
    GlobalFree(small);
    // status_ was within reach through interp_ in the last two calls, but without a usable setup
    // the module stays silent and just returns 10.
    EXPECT_TRUE(recorder_.reports.empty());
}

TEST_F(Import, ABlockOfSetupSizeImportsWithoutTheMark) {
    // A block of the right size is enough. Nothing is filled in, so the import works on a setup
    // that CreateSetup has not touched.
    const MemHandle unmarked = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(FilterSetup));
    interp_.hSetup = unmarked;
    EXPECT_EQ(import("named", kExamples + "/ai_creator.eps"), 0);
    EXPECT_EQ(sibling_mark(), 't');
    // Its own failures are reported through it like through any setup.
    recorder_.reports.clear();
    EXPECT_EQ(import("named", "/nonexistent/input.eps"), 10);
    ASSERT_EQ(recorder_.with_code(10).size(), 1u);
    EXPECT_EQ(lock_setup(unmarked)->lpInterpret, &interp_);
    // The import records its pointers in the block but does not add the missing mark.
    EXPECT_EQ(lock_setup(unmarked)->dwMagic, 0u);
    // The block comes from GlobalAlloc and not from create, so it is freed directly; TearDown
    // still destroys the setup in setup_.
    GlobalFree(unmarked);
}

// The module alone in a directory, with stand-ins for its siblings.
class ImportBeside : public Import {
protected:
    // Does nothing because the setup must come from the copied module, and a test first decides
    // which siblings lie beside it. The base class still constructs filter_, which stays loaded
    // but takes no part here.
    void SetUp() override {}
    // illustrator becomes imvt_2.flt and other becomes imvti2.flt; an empty string leaves that
    // sibling out. The files are copied before the module is loaded and the setup created.
    void load(const std::string &illustrator, const std::string &other) {
        copy_module(kFilterBin + "/veziv2.flt", dir_.file("veziv2.flt"));
        if (!illustrator.empty()) copy_module(illustrator, dir_.file("imvt_2.flt"));
        if (!other.empty()) copy_module(other, dir_.file("imvti2.flt"));
        beside_ = std::make_unique<LoadedFilter>(dir_.path());
        start(*beside_);
    }
    int32_t import_beside(const std::string &file) {
        file_ = file;
        return beside_->import("", "", "named", file_.c_str(), &interp_);
    }
    // Replaces the base version: the setup is destroyed by the module that made it, then the
    // module is unloaded. The directory goes last, with the fixture. Tests that make their own
    // block leave setup_ at 0 and free the block themselves.
    void TearDown() override {
        if (setup_ != 0 && beside_) beside_->destroy(setup_);
        setup_ = 0;
        beside_.reset();
    }
    TempDir dir_;
    std::unique_ptr<LoadedFilter> beside_;
};

TEST_F(ImportBeside, MissingSiblingFile) {
    load("", "");
    // -23 stands for a sibling file that is not there; siblings that exist but cannot be used give
    // 10 in the tests below.
    EXPECT_EQ(import_beside(kExamples + "/plain.eps"), -23);
    ASSERT_EQ(recorder_.reports.size(), 1u);
    EXPECT_EQ(recorder_.reports[0].kind, 3);
    EXPECT_EQ(recorder_.reports[0].code, -23);
}

TEST_F(ImportBeside, SiblingWithoutImportFileIsNotCalled) {
    load(kFilterBin + "/probe_a.flt", kFilterBin + "/probe_a.flt");
    EXPECT_EQ(import_beside(kExamples + "/plain.eps"), 10);
    ASSERT_EQ(recorder_.reports.size(), 1u);
    EXPECT_EQ(recorder_.reports[0].kind, 3);
    EXPECT_EQ(recorder_.reports[0].code, 10);
}

TEST_F(ImportBeside, SiblingThatCannotBeLoaded) {
    const std::string junk = dir_.file("junk");
    write_file(junk, "not a shared library\n");
    load(junk, junk);
    // Capturing starts after load, so the text examined below comes from the import alone.
    CapturedStdout out;
    EXPECT_EQ(import_beside(kExamples + "/ai_creator.eps"), 10);
    // The sample is an Illustrator file, so the message has to name imvt_2.flt, with the directory
    // of the copied module in front.
    EXPECT_NE(out.finish().find("(ZYT) Shared Lib Error occurred while loading [" + dir_.file("imvt_2.flt")),
              std::string::npos);
    ASSERT_EQ(recorder_.reports.size(), 1u);
    EXPECT_EQ(recorder_.reports[0].code, 10);
}

TEST_F(ImportBeside, BeforeAnyCreateSetupTheModulesOwnPathFindsTheSiblings) {
    copy_module(kFilterBin + "/veziv2.flt", dir_.file("veziv2.flt"));
    copy_module(kFilterBin + "/imvt_2.flt", dir_.file("imvt_2.flt"));
    copy_module(kFilterBin + "/imvti2.flt", dir_.file("imvti2.flt"));
    // load is not used, since it would call CreateSetup through start.
    beside_ = std::make_unique<LoadedFilter>(dir_.path());
    ASSERT_TRUE(beside_->ok());
    // A setup block made by hand: this copy of the module never saw CreateSetup.
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(FilterSetup));
    lock_setup(block)->dwMagic = ZYT_SETUP_MAGIC;
    status_ = recorder_.record();
    interp_.hSetup = block;
    interp_.lpStatus = &status_;
    // Both siblings are present, so the right mark also shows that the choice between them works
    // without CreateSetup.
    EXPECT_EQ(import_beside(kExamples + "/ai_resource.eps"), 0);
    EXPECT_EQ(sibling_mark(), 't');
    GlobalFree(block);
}

// A module standing in for a sibling that must never run: it answers every
// import with its own code.
const std::string kPlant = kFilterBin + "/exrec2.flt";

TEST_F(ImportBeside, TheRecordedPathHasNoSayOverWhereSiblingsComeFrom) {
    // Whatever the host recorded as the load path, and wherever the host
    // works, the siblings are the files beside the module itself.
    load(kFilterBin + "/imvt_2.flt", kFilterBin + "/imvti2.flt");
    TempDir elsewhere;
    // Both siblings are planted in the other directory. If either were taken from there, the
    // import would return the plant's code and not 0.
    copy_module(kPlant, elsewhere.file("imvti2.flt"));
    copy_module(kPlant, elsewhere.file("imvt_2.flt"));
    // The module's exported name buffer is overwritten in place, as a host could do.
    auto *own = beside_->row<char *>("szDLLName");
    ASSERT_NE(own, nullptr);
    // A bare name leads to the working directory, the full path leads straight to the planted
    // files, and the empty string leads nowhere.
    for (const std::string &recorded : {std::string("veziv2.flt"), elsewhere.file("veziv2.flt"), std::string()}) {
        std::strcpy(own, recorded.c_str());
        ScopedCwd cwd(elsewhere.path());
        recorder_.reports.clear();
        CapturedStdout out;
        EXPECT_EQ(import_beside(kExamples + "/plain.eps"), 0) << recorded;
        // Nothing may be printed either: a failed attempt to load from another place would show up
        // here even if a later one succeeded.
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(sibling_mark(), 'i') << recorded;
    }
}

TEST_F(ImportBeside, TheHostsRecordIsNotReadAfterCreateSetup) {
    // The record that CreateSetup saw is the host's: it may change or go
    // away before an import.
    load(kFilterBin + "/imvt_2.flt", kFilterBin + "/imvti2.flt");
    TempDir elsewhere;
    copy_module(kPlant, elsewhere.file("imvti2.flt"));
    const std::string fake_path = elsewhere.file("veziv2.flt");
    // Writable and of full size, like the module's own name buffer, because the row below hands it
    // out as such.
    std::vector<char> fake_name(ZYT_DLLNAME_MAX);
    std::strcpy(fake_name.data(), fake_path.c_str());
    ExportEntry fake_row{"szDLLName", 1008, fake_name.data()};
    // A copy of the record, so the changes below do not touch the one that beside_ uses for its
    // own lookups.
    FilterModule record = *beside_->module();
    beside_->destroy(setup_);
    setup_ = beside_->create(&record, "/nonexistent/profile.ini", nullptr, 0);
    ASSERT_NE(setup_, 0u);
    interp_.hSetup = setup_;
    // The change comes after CreateSetup and before the import. From here on the record's one row
    // names the other directory, so reading it again would lead to the planted sibling.
    record.count = 1;
    record.table = &fake_row;
    EXPECT_EQ(import_beside(kExamples + "/plain.eps"), 0);
    EXPECT_EQ(sibling_mark(), 'i');

    // The same module loaded twice: the record of the first load is freed
    // while the second still holds the module.
    LoadedFilter second(dir_.path());
    ASSERT_TRUE(second.ok());
    auto first = std::make_unique<LoadedFilter>(dir_.path());
    const MemHandle setup = first->create(first->module(), "/nonexistent/profile.ini", nullptr, 0);
    ASSERT_NE(setup, 0u);
    first.reset();
    interp_.hSetup = setup;
    recorder_.reports.clear();
    file_ = kExamples + "/ai_creator.eps";
    EXPECT_EQ(second.import("", "", "named", file_.c_str(), &interp_), 0);
    EXPECT_EQ(sibling_mark(), 't');
    // The first load is gone, so the setup it created is destroyed through the second.
    second.destroy(setup);
    // interp_ goes back to the fixture's setup rather than keeping the handle just destroyed.
    interp_.hSetup = setup_;
}

TEST_F(ImportBeside, LoadedByHandTheModuleFindsOnlyWhatLiesBesideIt) {
    // No loader, no CreateSetup, no recorded path: the module still knows
    // where it lies. A sibling's name in the working directory is not it.
    copy_module(kFilterBin + "/veziv2.flt", dir_.file("veziv2.flt"));
    TempDir elsewhere;
    copy_module(kPlant, elsewhere.file("imvti2.flt"));
    ScopedCwd cwd(elsewhere.path());
    void *library = dlopen(dir_.file("veziv2.flt").c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto load_pointers = reinterpret_cast<FltLoadPointersProc>(dlsym(library, "fltLoadPointers"));
    ASSERT_NE(load_pointers, nullptr);
    // The record starts with the library handle and no rows; fltLoadPointers has to run before
    // UnxGetProcAddr can find "ImportFile" in it.
    FilterModule record{library, 0, nullptr};
    load_pointers(&record);
    auto import = reinterpret_cast<ImportFileProc>(UnxGetProcAddr(&record, "ImportFile"));
    ASSERT_NE(import, nullptr);

    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(FilterSetup));
    status_ = recorder_.record();
    interp_.hSetup = block;
    interp_.lpStatus = &status_;
    file_ = kExamples + "/plain.eps";
    CapturedStdout out;
    // The planted sibling in the working directory has the right name, yet the answer is that the
    // file is missing.
    EXPECT_EQ(import("", "", "named", file_.c_str(), &interp_), -23);
    EXPECT_EQ(out.finish(), "");
    ASSERT_EQ(recorder_.reports.size(), 1u);
    EXPECT_EQ(recorder_.reports[0].code, -23);

    // The module stays loaded while its sibling appears, and the next import finds it: an earlier
    // miss is not remembered.
    copy_module(kFilterBin + "/imvti2.flt", dir_.file("imvti2.flt"));
    recorder_.reports.clear();
    EXPECT_EQ(import("", "", "named", file_.c_str(), &interp_), 0);
    EXPECT_EQ(sibling_mark(), 'i');
    GlobalFree(block);
    dlclose(library);
}

// A host that loads the module by a relative name, or through a link, and
// then moves on (before its first call too): the siblings are the files that
// lay beside the module when it was loaded, not those a planter put where
// the name now leads.
TEST_F(ImportBeside, AfterTheHostMovesTheSiblingsStayThoseBesideTheModule) {
    enum class Move { kChangeDirectory, kRetargetLink, kMoveBeforeTheFirstCall };
    for (const Move move : {Move::kChangeDirectory, Move::kRetargetLink, Move::kMoveBeforeTheFirstCall}) {
        const int what = static_cast<int>(move);
        // Both directories are new in each round, because a round may change the link or leave
        // files behind.
        TempDir home, away;
        ASSERT_TRUE(std::filesystem::create_directory(home.file("mods")));
        ASSERT_TRUE(std::filesystem::create_directory(away.file("mods")));
        copy_module(kFilterBin + "/veziv2.flt", home.file("mods/veziv2.flt"));
        copy_module(kFilterBin + "/imvti2.flt", home.file("mods/imvti2.flt"));
        // The same relative path exists under both directories, so after the move
        // "mods/imvti2.flt" leads to the plant.
        copy_module(kPlant, away.file("mods/imvti2.flt"));
        // Where the name now leads, a module file is there too.
        copy_module(kPlant, away.file("mods/veziv2.flt"));
        ASSERT_EQ(symlink(home.file("mods").c_str(), home.file("link").c_str()), 0);

        void *library = nullptr;
        FilterModule record{};
        {
            ScopedCwd at_home(home.path());
            // Two rounds use a name relative to the working directory. The link round uses a full
            // path, whose meaning changes with the link and not with the directory.
            const std::string name = move == Move::kRetargetLink ? home.file("link/veziv2.flt") : "mods/veziv2.flt";
            library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << what;
            record.handle = library;
            // In the first two rounds the module is called once while its name still leads home.
            // The third delays that call until after the move.
            if (move != Move::kMoveBeforeTheFirstCall)
                reinterpret_cast<FltLoadPointersProc>(dlsym(library, "fltLoadPointers"))(&record);
        }
        // All rounds change the directory; the link round retargets the link as well.
        ScopedCwd moved(away.path());
        if (move == Move::kRetargetLink) {
            // A link cannot be redirected in place with symlink, so the old one is removed first.
            ASSERT_EQ(unlink(home.file("link").c_str()), 0);
            ASSERT_EQ(symlink(away.file("mods").c_str(), home.file("link").c_str()), 0);
        }
        if (move == Move::kMoveBeforeTheFirstCall)
            reinterpret_cast<FltLoadPointersProc>(dlsym(library, "fltLoadPointers"))(&record);
        auto import = reinterpret_cast<ImportFileProc>(UnxGetProcAddr(&record, "ImportFile"));
        ASSERT_NE(import, nullptr) << what;

        const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, sizeof(FilterSetup));
        recorder_.reports.clear();
        status_ = recorder_.record();
        interp_.hSetup = block;
        interp_.lpStatus = &status_;
        file_ = kExamples + "/plain.eps";
        CapturedStdout out;
        const int32_t result = import(string1_, string2_, "named", file_.c_str(), &interp_);
        EXPECT_EQ(out.finish(), "") << what;
        // Even a host that moves before its first call gets the siblings
        // that lay beside the module when dlopen loaded it.
        EXPECT_EQ(result, 0) << what;
        // The 'i' comes from the real sibling, so the result 0 was not merely a planted module
        // that happened to answer 0.
        EXPECT_EQ(sibling_mark(), 'i') << what;
        GlobalFree(block);
        dlclose(library);
    }
}

// Siblings that are no files: nothing blocks and nothing is loaded.
TEST_F(ImportBeside, ASiblingNameThatIsNoFileIsMissing) {
    load("", "");
    const std::string fifo = dir_.file("imvti2.flt");
    // Opening a FIFO for reading waits until somebody opens it for writing, so a module that
    // simply opened the name would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir_.file("imvt_2.flt")));
    CapturedStdout out;
    // The time limit turns such a wait into a failed test. The directory in the next call needs no
    // limit, as opening one does not wait.
    EXPECT_EQ(within_seconds(5, [&] { return import_beside(kExamples + "/plain.eps"); }, fifo), -23);
    EXPECT_EQ(import_beside(kExamples + "/ai_creator.eps"), -23);
    EXPECT_EQ(out.finish(), "");
    // The two imports choose different siblings, so each kind of non-file was met once, and each
    // was reported.
    EXPECT_EQ(recorder_.with_code(-23).size(), 2u);
}

// A host that loads the module by its bare name, found by the dynamic
// loader through LD_LIBRARY_PATH: this test binary again, started by the
// test below with that environment and another working directory.
void import_by_bare_name() {
    // A name without a slash makes the dynamic loader search its own paths, so the name itself
    // does not tell where the module lies.
    FilterModule *module = UnxLoadSharedLib("veziv2.flt");
    ASSERT_NE(module, nullptr);
    auto create = reinterpret_cast<CreateSetupProc>(UnxGetProcAddr(module, "CreateSetup"));
    auto import = reinterpret_cast<ImportFileProc>(UnxGetProcAddr(module, "ImportFile"));
    ASSERT_TRUE(create != nullptr && import != nullptr);
    Recorder recorder;
    StatusRecord status = recorder.record();
    InterpretStructure interp{};
    interp.hSetup = create(module, "/nonexistent/profile.ini", nullptr, 0);
    interp.lpStatus = &status;
    const std::string file = kExamples + "/plain.eps";
    EXPECT_EQ(import("", "", "named", file.c_str(), &interp), 0);
    const auto args = recorder.with_code(kSiblingArgsReport);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].args[kSiblingMarkWord], 'i');
    GlobalFree(interp.hSetup);
    UnxFreeSharedLib(module);
}

TEST(ImportByBareName, TheSiblingComesFromBesideTheModule) {
    // The variable marks the started copy, which does the import and returns. Without this branch
    // the child would start children of its own.
    if (std::getenv("ZYT_BARE_NAME_HOST") != nullptr) return import_by_bare_name();
    // With a planted sibling a wrong lookup finds the plant; without one it finds no file. The two
    // rounds tell apart errors that one alone could hide.
    for (const bool planted : {true, false}) {
        TempDir lib, work;
        for (const char *name : {"veziv2.flt", "imvt_2.flt", "imvti2.flt"})
            copy_module(kFilterBin + "/" + name, lib.file(name));
        if (planted) copy_module(kPlant, work.file("imvti2.flt"));
        // The search path is read when a process starts, so setting it in the running test would
        // be too late; it has to be in the environment given to execve.
        std::vector<std::string> env = {"LD_LIBRARY_PATH=" + lib.path(), "ZYT_BARE_NAME_HOST=1"};
        // The inherited search path is left out so that the new one stands alone. 16 is the length
        // of "LD_LIBRARY_PATH=" with its equals sign.
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*e);
        std::vector<char *> envp;
        // The pointers are taken only when env is complete, because adding a string could move
        // those already there. The list ends with a null pointer, as execve requires.
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A cross build runs this binary through an emulator (ZYT_RUN): so
        // does the child.
        std::vector<std::string> command;
        // The words are split at white space, so the emulator can come with options but not with a
        // path that contains blanks.
        std::istringstream emulator(std::getenv("ZYT_RUN") != nullptr ? std::getenv("ZYT_RUN") : "");
        for (std::string word; emulator >> word;) command.push_back(word);
        // Under an emulator the link is resolved here, since after execve /proc/self/exe would
        // name the emulator. Without one the link still names this test binary when the child uses
        // it.
        command.push_back(command.empty() ? "/proc/self/exe" : std::filesystem::read_symlink("/proc/self/exe"));
        // Limits the child to this one test, which then takes the branch at the top.
        command.push_back("--gtest_filter=ImportByBareName.TheSiblingComesFromBesideTheModule");
        std::vector<char *> argv;
        for (std::string &word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        // Pending output is written before the fork, so the child does not start with a copy of
        // it.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            // The child's own test report goes to /dev/null so that it does not mix with the
            // parent's. The directory change makes the planted file the one a bare sibling name
            // would reach.
            if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || chdir(work.path().c_str()) != 0) _exit(126);
            // execve does not search PATH, so an emulator has to be given with its path.
            execve(argv[0], argv.data(), envp.data());
            // Reached only if execve failed. _exit leaves without running the exit handlers copied
            // from the parent, and 126 and 127 both count as failure below.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status has a meaning only after a normal exit, so a child ended by a signal
        // fails at the first condition.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (planted ? "with" : "without") << " a planted sibling in the working directory";
    }
}

}  // namespace
