// zyt detect: classes files as the import module does before it picks a
// sibling, tells where their PostScript starts and, when a file is not
// PostScript, what the rule saw instead.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../cli.h"
#include "commands.h"
#include "filter/detect.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

using zyt_cli::Input;
using zyt_cli::InputKind;

// Classes each operand and prints one line for it, or gathers JSON objects and prints them as one
// document at the end. detect_one opens the input as a stream and has classify fill a Report:
// zyt_detect gives the verdict, then helpers read the same stream again for the reason, a known
// signature and the DOS EPS header. Those helpers share the stream's position, so each one seeks
// before it reads. print_text and json_object work from the finished Report alone, without
// touching the stream. A file that fails is reported and the loop goes on, with the failure kept
// for the exit status.
constexpr const char *kUsage =
    "usage: zyt detect [-b] [--json] FILE...\n"
    "\n"
    "For each FILE ('-' for standard input) prints one line: whether it is an\n"
    "Illustrator file, other PostScript or not PostScript, and the offset where\n"
    "its PostScript starts (0, 128 after a 128-byte prefix, or the section\n"
    "offset of a DOS EPS binary header, as an unsigned 32-bit number). Where\n"
    "the stream cannot reach that offset, the line says where the first line\n"
    "was read instead. For a file that is not PostScript the line says what\n"
    "the rule saw (an empty file, a first byte that starts none of the three\n"
    "forms, a first line without the %!PS-Adobe mark) and what the first\n"
    "bytes look like when they are a well-known signature. Bytes in names are\n"
    "shown escaped. A file that cannot be read (a directory, say) is reported\n"
    "on standard error.\n"
    "\n"
    "  -b, --brief  leave the file name out of each line\n"
    "  --json       one JSON document: an object for one FILE, an array of\n"
    "               them for several; fields file, kind, start, first_line,\n"
    "               reason, signature, dos_eps, preview, error\n"
    "  -h, --help   print this help\n"
    "  --version    print the version\n"
    "\n"
    "Exit status: 0 done, 1 when a file cannot be read or the output cannot be\n"
    "written, 2 bad usage.\n";

// A stream bigger than a memory stream can hold is refused.
constexpr uint64_t kStreamLimit = INT32_MAX - 1;

// The file's first four bytes C5 D0 D3 C6 as a little-endian word; classify checks the first of
// them before the header is read.
constexpr uint32_t kDosEpsMagic = 0xC6D3D0C5u;

// The DOS EPS header's seven words as "7L1S" reads them.
struct DosEps {
    bool present = false;
    // After the magic come offset and length pairs: words 1 and 2 for PostScript, 3 and 4 for WMF,
    // 5 and 6 for TIFF.
    uint32_t words[7] = {};
};

struct Report {
    // Must be set before the report is printed, because both printers read it without a null
    // check.
    const char *kind = nullptr;  // illustrator, postscript, not-postscript, error
    std::string reason;          // what the rule saw, for not-postscript and the DOS EPS case
    // Needed because 0 is a valid start; when false, the JSON start is null.
    bool has_start = false;
    uint32_t start = 0;
    int64_t first_line = -1;     // where the first line was read; -1 none
    const char *signature = nullptr;
    std::string error;           // why the file was not classed
    DosEps eps;
};

// Returns an absent header when the stream is too short for the whole structure or the magic
// differs, so words are meaningful just when present is set.
DosEps read_dos_eps(MemHandle stream) {
    DosEps eps;
    struct {
        int32_t words[7];
        int16_t checksum;
        int16_t pad;
    } header{};
    if (zytSeek(stream, 0, ZYT_SEEK_SET) == 0 && zytReadStruct(stream, "7L1S", &header, 1) == 1 &&
        static_cast<uint32_t>(header.words[0]) == kDosEpsMagic) {
        eps.present = true;
        for (int i = 0; i < 7; ++i) eps.words[i] = static_cast<uint32_t>(header.words[i]);
    }
    return eps;
}

struct Signature {
    std::string_view bytes;
    const char *name;  // for --json
    const char *text;  // for the line
};
// The first entry that matches wins. The TIFF entries give their length because they contain a
// NUL, at which a plain literal would be cut: "II*\0" would shrink to three bytes.
constexpr Signature kSignatures[] = {
    {"%PDF-", "pdf", "a PDF document"},
    {"\x89PNG\r\n\x1A\n", "png", "a PNG image"},
    {"\xFF\xD8\xFF", "jpeg", "a JPEG image"},
    {"GIF87a", "gif", "a GIF image"},
    {"GIF89a", "gif", "a GIF image"},
    {std::string_view("II*\0", 4), "tiff", "a TIFF image"},
    {std::string_view("MM\0*", 4), "tiff", "a TIFF image"},
    {"PK\x03\x04", "zip", "a ZIP archive"},
    {"PK\x05\x06", "zip", "a ZIP archive"},
    {"\x1F\x8B", "gzip", "gzip data"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "compound", "a compound file"},
};

const Signature *signature_of(MemHandle stream) {
    // Eight bytes are enough for the longest signatures in the table, PNG and compound file.
    char head[8] = {};
    if (zytSeek(stream, 0, ZYT_SEEK_SET) != 0) return nullptr;
    const int32_t n = zytRead(stream, head, sizeof head);
    if (n <= 0) return nullptr;
    // Limits the view to the bytes really read. Otherwise the zero fill would count as data, and a
    // three-byte file "II*" would pass for a TIFF image.
    const std::string_view got(head, static_cast<size_t>(n));
    for (const Signature &s : kSignatures)
        if (got.starts_with(s.bytes)) return &s;
    return nullptr;
}

// Offset 0 gives an empty string, which why_not also uses to choose its shorter wording.
std::string offset_text(int64_t offset) { return offset != 0 ? " at offset " + std::to_string(offset) : ""; }

// Why the header check answered "not PostScript": the first byte, then
// the one line the rule read.
std::string why_not(MemHandle stream, const ZytDetection &d) {
    uint8_t first = 0;
    // A stream that yields not even one byte is called empty, whatever stopped the read.
    if (zytSeek(stream, 0, ZYT_SEEK_SET) != 0 || zytRead(stream, &first, 1) != 1) return "empty";
    // A negative first_line means that no line was read, so the first byte has to explain the
    // verdict.
    if (d.first_line < 0) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "first byte 0x%02X: none of %%, 0x00 for a 128-byte prefix, 0xC5 for a DOS EPS header", first);
        return text;
    }
    const std::string where = offset_text(d.first_line);
    std::string why;
    std::vector<uint8_t> chunk(kZytReadChunk);
    ZytLineReader reader(stream, chunk.data());
    char line[kZytLineBuffer];
    // Reads the line again with the library's own line reader, so the reason rests on what that
    // reader accepts. The seek comes first in the condition, so get_line never runs from a wrong
    // position.
    if (!reader.seek(d.first_line) || reader.get_line(line) != 0) {
        uint8_t byte;
        // A failed get_line leaves two cases open. One byte readable at that offset means a line
        // is there but has no end; none means the stream stops before it.
        const bool any = zytSeek(stream, static_cast<int32_t>(d.first_line), ZYT_SEEK_SET) == d.first_line &&
                         zytRead(stream, &byte, 1) == 1;
        why = any ? "the line" + where + " has no line end, so it is not read" : "no line" + where;
    } else if (reader.length() == static_cast<size_t>(kZytLineMax)) {
        // A line that fills the reader's maximum may go on beyond it, so the message speaks just
        // of the part that was looked at.
        why = "no %!PS-Adobe mark in the first 255 characters of the line" + where;
    } else {
        why = where.empty() ? "no %!PS-Adobe mark" : "no %!PS-Adobe mark in the line" + where;
    }
    // The line was read somewhere other than the computed start, so the message adds that the
    // start could not be reached.
    if (d.first_line != d.start) why += "; offset " + std::to_string(d.start) + " is out of reach";
    return why;
}

const char *preview_kind(const DosEps &eps) {
    // A preview counts as present by its length, not its offset: words[4] = 0 with words[6] = 5000
    // gives "tiff".
    const bool wmf = eps.words[4] != 0;
    const bool tiff = eps.words[6] != 0;
    return wmf && tiff ? "wmf and tiff" : wmf ? "wmf" : tiff ? "tiff" : "none";
}

// Classes one open stream; false when memory ran out.
bool classify(MemHandle stream, Report &r) {
    ZytDetection d;
    zyt_detect(stream, &d);
    // Leaves before anything is taken from d; detect_one then reports this as running out of
    // memory.
    if (d.error != 0) return false;
    uint8_t first = 0;
    // Done before the verdict is looked at, so the header's sections appear in the JSON for each
    // class of file that carries one.
    if (zytSeek(stream, 0, ZYT_SEEK_SET) == 0 && zytRead(stream, &first, 1) == 1 && first == 0xC5)
        r.eps = read_dos_eps(stream);
    r.first_line = d.first_line;
    // Classed as Illustrator but with no start: has_start stays false, and print_text shows the
    // reason in place of an offset.
    if (d.header == -1) {
        r.kind = "illustrator";
        r.reason = "DOS EPS header without a usable PostScript section";
    } else if (d.header == 0) {
        r.kind = "not-postscript";
        r.reason = why_not(stream, d);
        if (const Signature *s = signature_of(stream)) {
            r.signature = s->name;
            // Added after the rule's own reason. A PNG file refused at its first byte reads "first
            // byte 0x89: none of ...; the file starts like a PNG image".
            r.reason += std::string("; the file starts like ") + s->text;
        }
    } else {
        // For any other header value the start is usable, and the illustrator flag alone picks
        // between the two kinds.
        r.kind = d.illustrator ? "illustrator" : "postscript";
        r.has_start = true;
        r.start = d.start;
    }
    return true;
}

// Bytes that are no UTF-8 are written in the escape form of names, as
// text: a JSON document holds only UTF-8.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    char32_t unused;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char code[8];
        // Quote and backslash must be tested before the plain ASCII branch, which would copy them
        // bare and break the document.
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            out += code;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (const size_t n = zyt_cli::decode_utf8(text, i, unused); n > 0) {
            out.append(text.substr(i, n));
            i += n;
            // i already stands behind the whole sequence, so the increment at the loop's end has
            // to be skipped.
            continue;
        } else {
            // Writes two backslashes, so a JSON reader gets the visible text \xFF and not an
            // escape that JSON does not have.
            std::snprintf(code, sizeof code, "\\\\x%02X", byte);
            out += code;
        }
        ++i;
    }
    return out + "\"";
}

std::string json_object(const char *name, const Report &r, bool brief) {
    auto number_or_null = [](bool known, int64_t value) { return known ? std::to_string(value) : std::string("null"); };
    // An empty text means that nothing was recorded, so reason and error come out as null rather
    // than "".
    auto text_or_null = [](const std::string &text) { return text.empty() ? std::string("null") : json_string(text); };
    std::string out = "{";
    // The name passes through shown first and is then quoted for JSON, so a backslash in its shown
    // form comes out doubled.
    if (!brief) out += "\"file\":" + json_string(zyt_cli::shown(name)) + ",";
    out += "\"kind\":" + json_string(r.kind);
    out += ",\"start\":" + number_or_null(r.has_start, r.start);
    out += ",\"first_line\":" + number_or_null(r.first_line >= 0, r.first_line);
    out += ",\"reason\":" + text_or_null(r.reason);
    out += ",\"signature\":" + (r.signature != nullptr ? json_string(r.signature) : std::string("null"));
    if (r.eps.present) {
        static constexpr const char *kSections[] = {"postscript", "wmf", "tiff"};
        out += ",\"dos_eps\":{";
        for (int i = 0; i < 3; ++i) {
            char text[96];
            // Section i has its offset in word 1 + 2i and its length in word 2 + 2i: for wmf, i =
            // 1, these are words 3 and 4.
            std::snprintf(text, sizeof text, "%s\"%s\":{\"offset\":%" PRIu32 ",\"length\":%" PRIu32 "}",
                          i == 0 ? "" : ",", kSections[i], r.eps.words[1 + 2 * i], r.eps.words[2 + 2 * i]);
            out += text;
        }
        out += "},\"preview\":" + json_string(preview_kind(r.eps));
    } else {
        out += ",\"dos_eps\":null,\"preview\":null";
    }
    out += ",\"error\":" + text_or_null(r.error);
    return out + "}";
}

void print_text(const char *name, const Report &r, bool brief) {
    if (!brief) std::printf("%s: ", zyt_cli::shown(name).c_str());
    const std::string_view kind = r.kind;
    if (kind == "not-postscript") {
        std::printf("not PostScript (%s)\n", r.reason.c_str());
    } else if (!r.has_start) {
        // Of the kinds classify sets, just Illustrator can get here without a start, since
        // not-postscript is handled above.
        std::printf("Illustrator (%s)\n", r.reason.c_str());
    } else {
        std::printf("%s, PostScript at %" PRIu32, kind == "illustrator" ? "Illustrator" : "other PostScript", r.start);
        // The rule read its first line where the stream stood instead.
        if (r.first_line != static_cast<int64_t>(r.start))
            std::printf(" (out of reach: the first line was read at offset %" PRId64 ")", r.first_line);
        std::putchar('\n');
    }
}

// Opens the input as the stream layer can read and seek it.
MemHandle open_stream(const char *name, const Input &input, MemHandle &block, void *&data) {
    // Ordinary files are opened by name and read as needed; other inputs, such as standard input,
    // are first read whole into memory to make them seekable.
    if (input.kind == InputKind::kFile) return zytOpen(name, nullptr, ZYT_READ);
    int error = 0;
    block = zyt_cli::read_block(name, kStreamLimit, error);
    if (block == 0) {
        // Passes the reason on through errno, where detect_one looks for it whichever way the
        // opening failed.
        errno = error;
        return 0;
    }
    data = GlobalLock(block);
    ZytOpenDesc desc{};
    // Takes the address of the caller's pointer, not the pointer itself, which is why data is a
    // reference to a variable in detect_one that lives until the stream is closed.
    desc.lpData = &data;
    desc.dwDataSize = static_cast<int32_t>(GlobalSize(block));
    return zytOpen(nullptr, &desc, ZYT_READ);
}

// One file classed into r, or a message on standard error with r.error
// set; false when it was not classed.
bool detect_one(const char *name, Report &r) {
    const Input input = zyt_cli::examine(name);
    const std::string shown = zyt_cli::shown(name);
    // Set ahead of the early returns, so that a file that fails to open still gives a complete
    // JSON object.
    r.kind = "error";
    if (input.kind == InputKind::kMissing || input.kind == InputKind::kDirectory) {
        // examine tells a directory by its kind, so the matching error code is supplied here.
        const int reason = input.kind == InputKind::kDirectory ? EISDIR : input.error;
        r.error = std::strerror(reason);
        zyt_cli::fail("cannot open %s: %s", shown.c_str(), r.error.c_str());
        return false;
    }
    MemHandle block = 0;
    void *data = nullptr;
    // Clears what an earlier file may have left behind, so the reason reported below belongs to
    // this one.
    errno = 0;
    const MemHandle stream = open_stream(name, input, block, data);
    if (stream == 0) {
        // Read before GlobalFree, which could change errno. EIO stands in when the opening failed
        // without setting a code.
        const int reason = errno != 0 ? errno : EIO;
        // The block may exist although the stream could not be opened on it, and no stream owns it
        // then.
        if (block != 0) GlobalFree(block);
        r.error = std::strerror(reason);
        zyt_cli::fail("cannot read %s: %s", shown.c_str(), r.error.c_str());
        return false;
    }
    const bool classed = classify(stream, r);
    // Must come before the block is freed, because a stream opened on memory reads from that
    // block.
    zytClose(stream);
    if (block != 0) GlobalFree(block);
    if (!classed) {
        r = Report{};
        // The reset above cleared the kind as well, and json_object needs one.
        r.kind = "error";
        r.error = "out of memory";
        zyt_cli::fail("out of memory reading %s", shown.c_str());
        return false;
    }
    return true;
}

}  // namespace

int zyt_detect(int argc, char **argv) {
    zyt_cli::set_program("zyt detect");
    if (argc < 2) return zyt_cli::usage(kUsage);
    zyt_cli::Args a({{"--brief", "-b"}, {"--json"}});
    // Ends the run when parsing has settled it, as for --help, before the missing operand could be
    // called an error.
    if (auto done = a.parse(argc, argv, kUsage)) return *done;
    if (auto wrong = a.operands_between(1, SIZE_MAX, "at least one FILE")) return *wrong;
    const bool brief = a.has("--brief");
    const bool json = a.has("--json");
    const std::vector<const char *> &files = a.operands();
    int status = zyt_cli::kDone;
    std::vector<std::string> objects;
    for (const char *file : files) {
        Report r;
        const bool classed = detect_one(file, r);
        // One failure marks the whole run, and later files that succeed do not reset it.
        if (!classed) status = zyt_cli::kFailed;
        // Failed files get an object too, so the array matches the operands in number and order.
        // In text mode they appear on standard error alone.
        if (json) objects.push_back(json_object(file, r, brief));
        else if (classed) print_text(file, r, brief);
    }
    if (json) {
        // One document per run, whatever failed.
        if (objects.size() == 1) {
            // The shape follows the number of operands, not of successes: a single FILE gives a
            // bare object even when it failed.
            std::printf("%s\n", objects[0].c_str());
        } else {
            std::fputs("[\n", stdout);
            // The comma is left off after the last object, as JSON allows no trailing one.
            for (size_t i = 0; i < objects.size(); ++i)
                std::printf("  %s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
            std::fputs("]\n", stdout);
        }
    }
    // Takes the status so far, because the output may still fail to be written at this point.
    return zyt_cli::finish_output(status);
}
