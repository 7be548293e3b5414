// Reference sibling import module. Built twice: imvt_ (Illustrator files)
// and imvti (all other PostScript), told apart by ZYT_SIBLING_MARK. It
// opens the input again exactly as the import module does, reads the
// header's structuring comments and reports each to the host.
#include <cstring>
#include <string_view>

#include "filter/detect.h"
#include "filter/filter_internal.h"
#include "sibling_protocol.h"
#include "zyt/filter.h"
#include "zyt/memory.h"

#ifndef ZYT_SIBLING_MARK
#error "ZYT_SIBLING_MARK must be defined"
#endif

namespace {

// Only the build with mark 't' looks for the procset; with any other mark the scan ends with the
// header.
constexpr bool kIllustratorSibling = ZYT_SIBLING_MARK == 't';
// Lines read at most while looking for the Illustrator procset.
constexpr int32_t kMaxScanLines = 1 << 20;

char sibling_dll_name[ZYT_DLLNAME_MAX] = "";

// Borrows the StatusRecord, which must outlive the reporter. A null record or a null callback
// turns each report into a no-op, so callers need no test of their own.
class Reporter {
public:
    explicit Reporter(const StatusRecord *status) : status_(status) {}
    void send(int32_t code, intptr_t w0, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0, intptr_t w4 = 0) const {
        if (status_ == nullptr || status_->lpfnStatus == nullptr) return;
        intptr_t args[ZYT_STATUS_ARGS] = {w0, w1, w2, w3, w4};
        // Set after the initialiser so that the mark wins: whatever a caller passes for that word
        // is replaced.
        args[kSiblingMarkWord] = ZYT_SIBLING_MARK;
        status_->lpfnStatus(status_->lUser, 1, code, 0, 0, 0, args);
    }
    // Both texts travel as pointers. The value lies in the reader's line buffer, which the next
    // line overwrites, so a receiver that keeps it must copy it during the callback.
    void comment(const char *name, const char *value) const {
        send(kSiblingCommentReport, reinterpret_cast<intptr_t>(name), reinterpret_cast<intptr_t>(value));
    }

private:
    const StatusRecord *status_;
};

struct Comment {
    std::string_view prefix;
    const char *name;
};
constexpr Comment kComments[] = {
    {"%%Creator:", "Creator"}, {"%%Title:", "Title"}, {"%%CreationDate:", "CreationDate"},
    {"%%BoundingBox:", "BoundingBox"}, {"%%Pages:", "Pages"},
};

// The value after a comment's prefix, without surrounding blanks.
const char *trimmed(char *line, size_t length, size_t from) {
    while (from < length && (line[from] == ' ' || line[from] == '\t')) ++from;
    while (length > from && (line[length - 1] == ' ' || line[length - 1] == '\t')) line[--length] = '\0';
    // With "%%Title:  Map " (length 14, from 8) from moves to 10 and the trailing blank becomes
    // NUL, giving "Map". A value of blanks alone gives an empty string.
    return line + from;
}

// The procset name at "Adobe_Illustrator" up to the next blank.
bool procset_name(char *line, size_t length) {
    const std::string_view text(line, length);
    const size_t at = text.find("Adobe_Illustrator");
    if (at == std::string_view::npos) return false;
    const size_t end = text.find_first_of(" \t", at);
    if (end != std::string_view::npos) line[end] = '\0';
    // The ranges may overlap, hence memmove; the extra byte carries the NUL. "%%BeginProcSet:
    // Adobe_Illustrator_AI5 1.0" has the name at 16 and leaves "Adobe_Illustrator_AI5" in line.
    // The line is changed only when the result is true.
    std::memmove(line, line + at, std::strlen(line + at) + 1);
    return true;
}

// Reads from just after the first line; returns 0, kSiblingNotPostScript or
// kSiblingNoMemory.
int32_t read_comments(MemHandle stream, const Reporter &report) {
    const MemHandle chunk = GlobalAlloc(ZYT_GMEM_FLAGS, kZytReadChunk);
    if (chunk == 0) return kSiblingNoMemory;
    ZytLineReader reader(stream, static_cast<uint8_t *>(GlobalLock(chunk)));
    uint32_t start = 0;
    if (zyt_check_header(reader, &start) != 1) {
        GlobalFree(chunk);
        return kSiblingNotPostScript;
    }
    char line[kZytLineBuffer];
    bool in_header = true;
    bool want_procset = kIllustratorSibling;
    // Past the header the loop runs on only while the procset is still wanted; finding it,
    // "%%EndSetup", a failed read or the line cap ends it.
    for (int32_t n = 0; n < kMaxScanLines && (in_header || want_procset); ++n) {
        if (reader.get_line(line) != 0) break;
        const std::string_view text(line, reader.length());
        // Tested before the header comments, so a header line holding the name is reported as
        // ProcSet only. The continue is needed because line, which text views, has just been
        // rewritten.
        if (want_procset && procset_name(line, reader.length())) {
            report.comment("ProcSet", line);
            want_procset = false;
            continue;
        }
        if (text.starts_with("%%EndSetup")) break;
        if (!in_header) continue;
        // The header ends with its end comment or the first line that is
        // no comment.
        if (text.starts_with("%%EndComments") || !text.starts_with("%")) {
            in_header = false;
            continue;
        }
        for (const Comment &c : kComments) {
            if (text.starts_with(c.prefix)) {
                // Cuts trailing blanks in line itself, so text must not be used afterwards; the
                // break sees to that.
                report.comment(c.name, trimmed(line, reader.length(), c.prefix.size()));
                break;
            }
        }
    }
    // Reaching the end gives 0 even when no comment was found.
    GlobalFree(chunk);
    return 0;
}

int32_t sibling_import(const char *string1, const char *string2, const char *source, const char *file,
                       InterpretStructure *interp) {
    if (interp == nullptr) return -1;
    const Reporter report(interp->lpStatus);
    // Sent before the setup block is locked, so the host sees the arguments even when the import
    // then fails.
    report.send(kSiblingArgsReport, reinterpret_cast<intptr_t>(string1), reinterpret_cast<intptr_t>(string2),
                reinterpret_cast<intptr_t>(source), reinterpret_cast<intptr_t>(file),
                reinterpret_cast<intptr_t>(interp));
    FilterSetup *setup = lock_setup_area(interp->hSetup);
    if (setup == nullptr) return kSiblingNoInput;
    // The word is copied while the block is locked, because setup must not be used after the
    // unlock.
    if (const int32_t chosen = *sibling_result_word(setup); chosen != 0) {
        GlobalUnlock(interp->hSetup);
        return chosen;
    }
    // A reference into the locked block, not a copy: the unlock has to wait until open_input has
    // received the input callback.
    const FilterOptions &options = setup->Options;
    report.send(kSiblingOptionsReport, options.nOption5016, options.nOption5069, options.wOption5065,
                static_cast<intptr_t>(options.dwByteOption));

    InputStream input;
    const StatusRecord *status = interp->lpStatus;
    open_input(input, options.lpfnInputProc, reinterpret_cast<void *>(interp->lInputUser),
               status != nullptr ? status->hInput : 0, source, file);
    GlobalUnlock(interp->hSetup);
    if (input.stream == 0) return kSiblingNoInput;
    const int32_t result = read_comments(input.stream, report);
    // Runs whatever read_comments returned, so its error codes also pass through here.
    close_input(input);
    return result;
}

uint32_t sibling_version(void) { return 0x07000007u; }

ExportEntry sibling_exports[] = {
    {"ImportFile", 1001, reinterpret_cast<void *>(&sibling_import)},
    {"ZYTGetFilterVersion", 1006, reinterpret_cast<void *>(&sibling_version)},
    {"szDLLName", 1008, static_cast<void *>(sibling_dll_name)},
};

}  // namespace

extern "C" ZYT_API void fltLoadPointers(FilterModule *module) {
    // Counted from the table, so a new row needs no change here. The host gets a pointer to the
    // static table, not a copy.
    module->count = static_cast<int16_t>(sizeof(sibling_exports) / sizeof(sibling_exports[0]));
    module->table = sibling_exports;
}
