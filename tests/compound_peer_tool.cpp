// Helper of the peer comparison: `make DIR` writes generated compound files
// (version 4, no MiniFAT, DIFAT sectors, names beyond Latin-1) into DIR;
// `dump FILE DIR` reads every storage and stream of FILE through the UTF-8
// calls and lays them out in DIR as directories and files.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "compound_builder.h"
#include "compound_fixtures.h"
#include "zyt/compound.h"
#include "zyt/stream.h"

using namespace cfbtest;

namespace {

// The third field is the parent's entry number. Entry 0 is the root and list item k becomes entry
// k, counting from 1, so "inside" with parent 4 sits in "Storage" and "leaf" with parent 6 in
// "Deeper". An item inserted ahead of those two shifts the numbers.
RawFile sample(uint32_t shift, bool mini) {
    RawFile f;
    f.shift = shift;
    f.miniStream = mini;
    f.entries = {
        {u"big", 2, 0, pattern(70000, 1)},
        {u"edge4096", 2, 0, pattern(4096, 2)},
        {u"empty", 2, 0, ""},
        {u"Storage", 1, 0, ""},
        {u"inside", 2, 4, pattern(mini ? 3000 : 9000, 3)},
        {u"Deeper", 1, 4, ""},
        {u"leaf", 2, 6, pattern(5000, 4)},
    };
    // Non-empty streams under 4096 bytes live in the mini stream, so they are added for that
    // layout alone; "inside" grows from 3000 to 9000 bytes for the same reason. Appending keeps
    // the parent numbers 4 and 6 valid.
    if (mini) {
        f.entries.push_back({u"small", 2, 0, pattern(100, 5)});
        f.entries.push_back({u"edge4095", 2, 0, pattern(4095, 6)});
        f.entries.push_back({u"\u00e9t\u00e9", 2, 4, pattern(64, 7)});
        f.entries.push_back({u"\u0141ódź", 2, 0, pattern(65, 8)});
        // The same low bytes: told apart only by whole code units.
        f.entries.push_back({u"\u0141x", 2, 0, pattern(12, 9)});
        // U+0141 and 'A' (0x41) share the low byte 0x41.
        f.entries.push_back({u"Ax", 2, 0, pattern(13, 10)});
        f.entries.push_back({u"\u4e2d\u6587", 2, 0, pattern(14, 11)});
        f.entries.push_back({u"\x05SummaryInformation", 2, 0, pattern(200, 12)});
    }
    return f;
}

// A failed open leaves the stream in a failed state through the write, so the one result reports
// both. Empty data still creates the file, which is how an empty stream shows up in a dump.
bool save(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// The &= evaluates each save even after an earlier one failed, so one bad file does not keep the
// others from being written. DIR has to exist already.
int make(const std::string &dir) {
    bool ok = true;
    ok &= save(dir + "/gen-v3.cfb", build_file(sample(9, true)));
    ok &= save(dir + "/gen-v4.cfb", build_file(sample(12, true)));
    ok &= save(dir + "/gen-v3-nominifat.cfb", build_file(sample(9, false)));
    ok &= save(dir + "/gen-v4-nominifat.cfb", build_file(sample(12, false)));
    ok &= save(dir + "/gen-root-only.cfb", build_file(RawFile{}));
    RawFile empties;
    empties.entries = {{u"first", 2, 0, ""}, {u"Second", 2, 0, ""}, {u"Empty storage", 1, 0, ""}};
    ok &= save(dir + "/gen-empty-streams.cfb", build_file(empties));
    RawFile many;
    many.shift = 12;
    // Entry 237 is named "m237". Sizes run from 1 to 1 + 299 * 13 = 3888 bytes, below the 4096
    // cutoff, and 301 entries of 128 bytes spread the directory over ten 4096-byte sectors.
    for (int i = 0; i < 300; ++i) {
        char16_t name[8] = u"m000";
        name[1] = static_cast<char16_t>(u'0' + i / 100), name[2] = static_cast<char16_t>(u'0' + i / 10 % 10);
        name[3] = static_cast<char16_t>(u'0' + i % 10);
        many.entries.push_back({name, 2, 0, pattern(static_cast<size_t>(1 + i * 13), static_cast<uint32_t>(i))});
    }
    ok &= save(dir + "/gen-v4-many.cfb", build_file(many));
    RawFile difat = sample(9, true);
    // The header has room for 109 FAT sector numbers; 130 here and 110 below go past that and
    // force DIFAT sectors.
    difat.extraFatSectors = 130;
    ok &= save(dir + "/gen-v3-difat.cfb", build_file(difat));
    RawFile difat4 = sample(12, true);
    difat4.extraFatSectors = 110;
    ok &= save(dir + "/gen-v4-difat.cfb", build_file(difat4));
    return ok ? 0 : 1;
}

// A child that fails to open or save turns the result false, but the walk goes on to its siblings.
bool dump_storage(MemHandle storage, const std::string &dir, int depth) {
    // The root is depth 0, so levels 0 to 16 are read; the limit ends the recursion when storages
    // nest deeper or lead back into themselves.
    if (depth > 16) return false;
    bool ok = true;
    ZytEntryInfo info;
    for (uint32_t n = 0; zytStorageChildInfo(storage, n, &info) >= 0; ++n) {
        const std::string path = dir + "/" + info.szName;
        if (info.bType == ZYT_DOC_STREAM) {
            const MemHandle s = zytOpenStreamU8(storage, info.szName);
            if (s == 0) {
                std::fprintf(stderr, "cannot open stream %s\n", path.c_str());
                ok = false;
                continue;
            }
            ok &= save(path, read_all(s, 1000));
            zytCloseStream(s);
        } else {
            // The result is not checked because a directory left by an earlier run is no error.
            mkdir(path.c_str(), 0755);
            const MemHandle sub = zytOpenStorageU8(storage, info.szName);
            if (sub == 0) {
                std::fprintf(stderr, "cannot open storage %s\n", path.c_str());
                ok = false;
                continue;
            }
            ok &= dump_storage(sub, path, depth + 1);
            zytCloseStorage(sub);
        }
    }
    return ok;
}

int dump(const std::string &file, const std::string &dir) {
    const MemHandle f = zytOpen(file.c_str(), nullptr, ZYT_READ);
    // The short circuit leaves root at 0 when the file did not open, so one test below covers both
    // failures; f is then closed only if it was opened.
    const MemHandle root = f != 0 ? zytOpenStorageU8(f, "") : 0;
    if (root == 0) {
        std::fprintf(stderr, "%s: the root does not open\n", file.c_str());
        if (f != 0) zytClose(f);
        return 1;
    }
    mkdir(dir.c_str(), 0755);
    // The result is kept until both handles are closed, the storage before the file it came from.
    const bool ok = dump_storage(root, dir, 0);
    zytCloseStorage(root);
    zytClose(f);
    return ok ? 0 : 1;
}

}  // namespace

// Exit status 0 means success, 1 a failed make or dump, and 2 a wrong command line.
int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "dump") == 0) return dump(argv[2], argv[3]);
    std::fprintf(stderr, "usage: compound_peer_tool make DIR | dump FILE DIR\n");
    return 2;
}
