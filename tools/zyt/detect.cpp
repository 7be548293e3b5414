// zyt detect: classes files as the import module does before it picks a
// sibling, tells where their PostScript starts and, when a file is not
// PostScript, what the rule saw instead.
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

// Printed on standard output when help is asked for, and on standard error, with the bad-usage
// status, when no file is named.
constexpr const char *kUsage =
    "usage: zyt detect [-b] [--json] FILE...\n"
    "\n"
    "For each FILE ('-' for standard input) prints one line: whether it is an\n"
    "Illustrator file, other PostScript or not PostScript, and the offset where\n"
    "its PostScript starts (0, 128 after a 128-byte prefix, or the section\n"
    "offset of a DOS EPS binary header). For a file that is not PostScript the\n"
    "line says what the rule saw: an empty file, a first byte that starts none\n"
    "of the three forms, or a first line without the %!PS-Adobe mark.\n"
    "\n"
    "  -b, --brief  leave the file name out of each line\n"
    "  --json       one JSON object a line: kind, start, reason, the DOS EPS\n"
    "               header's sections and the kind of preview it carries\n"
    "\n"
    "Exit status: 0 done, 1 when a file cannot be read or is a directory,\n"
    "2 bad usage.\n";

// A stream bigger than a memory stream can hold is refused.
constexpr uint64_t kStreamLimit = INT32_MAX - 1;

// The bytes C5 D0 D3 C6 read as a little-endian word. The lowest byte is the 0xC5 that classify
// and why_not look for at the start of a file.
constexpr uint32_t kDosEpsMagic = 0xC6D3D0C5u;

// The DOS EPS header's seven words as "7L1S" reads them.
struct DosEps {
    // Set only when the whole header was read and its first word matched; otherwise the words stay
    // zero.
    bool present = false;
    // Word 0 is the magic, then come offset and length pairs: 1 and 2 for PostScript, 3 and 4 for
    // WMF, 5 and 6 for TIFF.
    uint32_t words[7] = {};
};

// What is known of one file, filled in before either printer runs. Both printers turn kind into a
// string, so it must not be null by then.
struct Report {
    const char *kind = nullptr;  // illustrator, postscript, not-postscript, directory
    std::string reason;          // what the rule saw, for not-postscript and the DOS EPS case
    // Stays -1 when there is no PostScript offset to give: JSON then shows null, and the text form
    // prints the reason instead.
    int32_t start = -1;
    DosEps eps;
};

// Seeks to the start itself, so the caller's position does not matter, and leaves the stream
// moved.
DosEps read_dos_eps(MemHandle stream) {
    DosEps eps;
    struct {
        // Seven 4-byte words and the 2-byte checksum make 30 bytes; pad fills the struct to 32 and
        // is not part of the "7L1S" format.
        int32_t words[7];
        int16_t checksum;
        int16_t pad;
    } header{};
    // The tests run in this order so that the magic is compared only after a complete read; a file
    // too short for the header leaves present false.
    if (zytSeek(stream, 0, ZYT_SEEK_SET) == 0 && zytReadStruct(stream, "7L1S", &header, 1) == 1 &&
        static_cast<uint32_t>(header.words[0]) == kDosEpsMagic) {
        eps.present = true;
        for (int i = 0; i < 7; ++i) eps.words[i] = static_cast<uint32_t>(header.words[i]);
    }
    return eps;
}

// Why the header check answered "not PostScript": the first byte, then
// the one line the rule reads at the start offset.
std::string why_not(MemHandle stream, const DosEps &eps) {
    uint8_t first = 0;
    if (zytSeek(stream, 0, ZYT_SEEK_SET) != 0 || zytRead(stream, &first, 1) != 1) return "empty";
    if (first != '%' && first != 0x00 && first != 0xC5) {
        char text[96];
        std::snprintf(text, sizeof text, "first byte 0x%02X: none of %%, 0x00 for a 128-byte prefix, 0xC5 for a DOS EPS header",
                      first);
        return text;
    }
    // A leading 0xC5 without the full magic leaves eps.present false, so the line is then looked
    // for at offset 0.
    const int32_t start = first == 0x00 ? kZytPrefixSize : eps.present ? static_cast<int32_t>(eps.words[1]) : 0;
    std::string where;
    if (start != 0) where = " at offset " + std::to_string(start);
    std::vector<uint8_t> chunk(kZytReadChunk);
    ZytLineReader reader(stream, chunk.data());
    char line[kZytLineBuffer];
    if (!reader.seek(start) || reader.get_line(line) != 0) {
        uint8_t byte;
        // Tells the two failures apart: if a byte can be read at start, there is text without a
        // line end; if not, the file stops before that offset.
        const bool any = zytSeek(stream, start, ZYT_SEEK_SET) == start && zytRead(stream, &byte, 1) == 1;
        return any ? "the line" + where + " has no line end, so it is not read" : "no line" + where;
    }
    // A line that filled the reader's limit may go on past it, so the message speaks only of the
    // part that was read.
    if (reader.length() == static_cast<size_t>(kZytLineMax))
        return "no %!PS-Adobe mark in the first 255 characters of the line" + where;
    return where.empty() ? "no %!PS-Adobe mark" : "no %!PS-Adobe mark in the line" + where;
}

// Judged by the section lengths alone: an offset with a zero length counts as no preview.
const char *preview_kind(const DosEps &eps) {
    const bool wmf = eps.words[4] != 0;
    const bool tiff = eps.words[6] != 0;
    return wmf && tiff ? "wmf and tiff" : wmf ? "wmf" : tiff ? "tiff" : "none";
}

// Classes one open stream; false when memory ran out.
bool classify(MemHandle stream, Report &r) {
    ZytDetection d;
    zyt_detect(stream, &d);
    if (d.error != 0) return false;
    uint8_t first = 0;
    // Read before the verdict is looked at, because why_not needs the header's offset and the JSON
    // form shows its sections whatever the kind.
    if (zytSeek(stream, 0, ZYT_SEEK_SET) == 0 && zytRead(stream, &first, 1) == 1 && first == 0xC5)
        r.eps = read_dos_eps(stream);
    // The one verdict that gives a kind and a reason but no start, which print_text relies on.
    if (d.header == -1) {
        r.kind = "illustrator";
        r.reason = "DOS EPS header without a usable PostScript section";
    } else if (d.header == 0) {
        r.kind = "not-postscript";
        r.reason = why_not(stream, r.eps);
    } else {
        r.kind = d.illustrator ? "illustrator" : "postscript";
        r.start = d.start;
    }
    return true;
}

// Quotes the text and escapes quotes, backslashes and control characters. Bytes from 0x80 up are
// copied as they are, so UTF-8 names come through unchanged.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for
        // control characters below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void print_json(const char *name, const Report &r, bool brief) {
    std::string out = "{";
    if (!brief) out += "\"file\":" + json_string(name) + ",";
    out += "\"kind\":" + json_string(r.kind);
    out += ",\"start\":" + (r.start >= 0 ? std::to_string(r.start) : std::string("null"));
    out += ",\"reason\":" + (r.reason.empty() ? std::string("null") : json_string(r.reason));
    if (r.eps.present) {
        static constexpr const char *kSections[] = {"postscript", "wmf", "tiff"};
        out += ",\"dos_eps\":{";
        for (int i = 0; i < 3; ++i) {
            char text[96];
            // Section i has its offset in word 1 + 2i and its length in word 2 + 2i: for wmf, i is
            // 1, giving words 3 and 4.
            std::snprintf(text, sizeof text, "%s\"%s\":{\"offset\":%" PRIu32 ",\"length\":%" PRIu32 "}",
                          i == 0 ? "" : ",", kSections[i], r.eps.words[1 + 2 * i], r.eps.words[2 + 2 * i]);
            out += text;
        }
        out += "},\"preview\":" + json_string(preview_kind(r.eps));
    } else {
        out += ",\"dos_eps\":null,\"preview\":null";
    }
    std::printf("%s}\n", out.c_str());
}

void print_text(const char *name, const Report &r, bool brief) {
    if (!brief) std::printf("%s: ", zyt_cli::shown(name).c_str());
    const std::string_view kind = r.kind;
    if (kind == "directory") {
        std::puts("directory");
    } else if (kind == "not-postscript") {
        // Must be tested before the start, which is -1 here too.
        std::printf("not PostScript (%s)\n", r.reason.c_str());
    } else if (r.start < 0) {
        std::printf("Illustrator (%s)\n", r.reason.c_str());
    } else {
        std::printf("%s, PostScript at %d\n", kind == "illustrator" ? "Illustrator" : "other PostScript", r.start);
    }
}

// Opens the input as the stream layer can read and seek it.
MemHandle open_stream(const char *name, const Input &input, MemHandle &block, void *&data) {
    // Named files are opened directly; other input is first read whole into a block. The caller
    // owns block and must free it even when this returns 0.
    if (input.kind == InputKind::kFile) return zytOpen(name, nullptr, ZYT_READ);
    int error = 0;
    block = zyt_cli::read_block(name, kStreamLimit, error);
    if (block == 0) {
        // Hands the reason to detect_one, which reads errno after a failed open.
        errno = error;
        return 0;
    }
    data = GlobalLock(block);
    ZytOpenDesc desc{};
    // Points at the caller's variable, not a local one, so the address stays valid as long as the
    // stream is open.
    desc.lpData = &data;
    desc.dwDataSize = static_cast<int32_t>(GlobalSize(block));
    return zytOpen(nullptr, &desc, ZYT_READ);
}

// One file: its line, or a message; false when it was not classed.
bool detect_one(const char *name, bool brief, bool json) {
    const Input input = zyt_cli::examine(name);
    const std::string shown = zyt_cli::shown(name);
    if (input.kind == InputKind::kMissing) {
        zyt_cli::fail("cannot open %s: %s", shown.c_str(), std::strerror(input.error));
        return false;
    }
    Report r;
    if (input.kind == InputKind::kDirectory) {
        r.kind = "directory";
        json ? print_json(name, r, brief) : print_text(name, r, brief);
        // A directory gets its line on standard output but still counts as a failure in the exit
        // status.
        return false;
    }
    MemHandle block = 0;
    void *data = nullptr;
    // Cleared so that an older error is not reported; if the open fails without setting it, EIO
    // stands in.
    errno = 0;
    const MemHandle stream = open_stream(name, input, block, data);
    if (stream == 0) {
        const int reason = errno != 0 ? errno : EIO;
        if (block != 0) GlobalFree(block);
        zyt_cli::fail("cannot read %s: %s", shown.c_str(), std::strerror(reason));
        return false;
    }
    const bool classed = classify(stream, r);
    // The stream may be reading from the block, so it is closed before the block is freed.
    zytClose(stream);
    if (block != 0) GlobalFree(block);
    if (!classed) {
        zyt_cli::fail("out of memory reading %s", shown.c_str());
        return false;
    }
    json ? print_json(name, r, brief) : print_text(name, r, brief);
    return true;
}

}  // namespace

int zyt_detect(int argc, char **argv) {
    zyt_cli::set_program("zyt detect");
    bool brief = false;
    bool json = false;
    std::vector<const char *> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is too short to be an option and goes on to the files as standard input.
        if (options && arg.size() > 1 && arg[0] == '-') {
            if (zyt_cli::is_help(arg)) {
                std::fputs(kUsage, stdout);
                return zyt_cli::finish_output(zyt_cli::kDone);
            }
            if (zyt_cli::is_version(arg)) return zyt_cli::version();
            // Everything after "--" is a file name, even when it begins with a dash.
            if (arg == "--") options = false;
            else if (arg == "-b" || arg == "--brief") brief = true;
            else if (arg == "--json") json = true;
            else return zyt_cli::misuse("unknown option '%s'", zyt_cli::shown(arg).c_str());
            continue;
        }
        files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return zyt_cli::kUsage;
    }
    int status = zyt_cli::kDone;
    // Runs after all arguments are parsed, so an option placed behind a file name applies to that
    // file too. One failure sets the status, but the remaining files are still classed.
    for (const char *file : files)
        if (!detect_one(file, brief, json)) status = zyt_cli::kFailed;
    return zyt_cli::finish_output(status);
}
