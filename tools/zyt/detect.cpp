// zyt detect: classes files as the import module does before it picks a
// sibling, and tells where their PostScript starts.
#include <cstdio>
#include <string_view>

#include "commands.h"
#include "filter/detect.h"
#include "zyt/stream.h"

namespace {

constexpr const char *kUsage =
    "usage: zyt detect FILE...\n"
    "\n"
    "For each FILE prints one line: whether it is an Illustrator file, other\n"
    "PostScript or not PostScript, and the offset where its PostScript starts\n"
    "(0, 128 after a 128-byte prefix, or the section offset of a DOS EPS\n"
    "binary header). Exit status 1 when a file cannot be read.\n";

}  // namespace

int zyt_detect(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const MemHandle stream = zytOpen(argv[i], nullptr, ZYT_READ);
        if (stream == 0) {
            std::fprintf(stderr, "zyt: cannot open %s\n", argv[i]);
            status = 1;
            continue;
        }
        ZytDetection d;
        zyt_detect(stream, &d);
        zytClose(stream);
        if (d.error != 0) {
            std::fprintf(stderr, "zyt: out of memory reading %s\n", argv[i]);
            status = 1;
        } else if (d.header == -1) {
            std::printf("%s: Illustrator (DOS EPS header without a usable PostScript section)\n", argv[i]);
        } else if (d.header == 0) {
            std::printf("%s: not PostScript\n", argv[i]);
        } else {
            std::printf("%s: %s, PostScript at %d\n", argv[i], d.illustrator ? "Illustrator" : "other PostScript",
                        d.start);
        }
    }
    return status;
}
