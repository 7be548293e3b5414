// Profile reading and rewriting on fuzzer-made files with mixed line ends.
// Lookups and listings stay inside their buffers. A set that reports
// success is what a lookup then returns, a delete leaves the default; a
// refused or failed write leaves every byte; lines the write does not touch
// keep every byte, their line ends included, and their order; lines it
// writes end as the file's first line does; and no other key of the file
// reads differently afterwards. A lookup served from a parsed copy kept
// from an earlier call says what the file says, also after an edit in
// place that keeps the size.
//
// Input: byte 0 picks the operation (bits 0-1: set, key delete, section
// delete) and whether the last line has an end (bit 2); byte 1 the key,
// byte 2 the value, byte 3 the line ends (two bits a line, in turn); the
// rest are the lines, split at LF. Every line gets a comment tag ";#N",
// which the profile rules ignore, so that each line of a rewritten file can
// be traced back to the line it came from.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "profile/profile_cache.h"
#include "zyt/profile.h"
#include "zyt/strings.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kMaxLines = 400;
constexpr size_t kMaxChecked = 64;  // keys compared before and after

const std::string &profile_path() {
    static const std::string path = scratch_file("p.ini");
    return path;
}

void put_file(const std::string &content) {
    std::ofstream out(profile_path(), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string get_file() {
    std::ifstream in(profile_path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> split_lines(const std::string &text) {
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        const size_t end = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
        lines.push_back({text.substr(start, i - start), text.substr(i, end - i)});
        start = end;
        i = end - 1;
    }
    if (start < text.size()) lines.push_back({text.substr(start), ""});
    return lines;
}

// The tag number at the end of a line, or -1.
long tag_of(const std::string &line) {
    const size_t at = line.rfind(";#");
    if (at == std::string::npos || at + 2 >= line.size()) return -1;
    long n = 0;
    for (size_t i = at + 2; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9' || n > 100000) return -1;
        n = n * 10 + (line[i] - '0');
    }
    return n;
}

std::string cleaned(const std::string &text) {
    std::string copy = text.c_str();
    stripChars(copy.data(), 0);
    return copy.c_str();
}

std::string lookup(const std::string &section, const std::string &key) {
    char buffer[1024];
    const int32_t n = GetPrivateProfileString(section.c_str(), key.c_str(), "\x01", buffer, sizeof buffer,
                                              profile_path().c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer || std::strlen(buffer) != static_cast<size_t>(n)) std::abort();
    return buffer;
}

std::vector<std::string> keys_of(const std::string &section) {
    static char list[1 << 16];
    const int32_t n = GetPrivateProfileString(section.c_str(), nullptr, "", list, sizeof list, profile_path().c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof list) std::abort();
    std::vector<std::string> keys;
    for (const char *p = list; *p != '\0' && p < list + n; p += std::strlen(p) + 1) keys.emplace_back(p);
    return keys;
}

void check_buffers(const char *section, const char *key) {
    const char *file = profile_path().c_str();
    char buffer[64];
    int32_t n = GetPrivateProfileString(section, key, "dflt", buffer, 48, file);
    if (n < 0 || n > 47 || buffer[47] != '\0' || std::strlen(buffer) != static_cast<size_t>(n)) std::abort();
    for (const uint32_t size : {1u, 2u, 7u, 48u}) {
        std::memset(buffer, 'x', sizeof buffer);
        n = GetPrivateProfileString(section, nullptr, "", buffer, size, file);
        if (n < 0 || static_cast<uint32_t>(n) > size - 1 || buffer[size - 1] != '\0' || buffer[size] != 'x') std::abort();
    }
    GetPrivateProfileInt(section, key, 5, file);
}

bool same_name(const std::string &a, const std::string &b) { return stricmp(a.c_str(), b.c_str()) == 0; }

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "profile_fuzz: %s\n", what);
    std::abort();
}

// Every key of the sections read with parsed copies kept, then with none.
void check_kept_copies(const std::vector<std::string> &sections) {
    std::vector<std::string> kept, fresh;
    for (bool keep : {true, false}) {
        zyt_profile::set_profile_cache(keep);
        std::vector<std::string> &out = keep ? kept : fresh;
        for (const std::string &s : sections) {
            const std::vector<std::string> keys = keys_of(s);
            out.insert(out.end(), keys.begin(), keys.end());
            for (size_t i = 0; i < keys.size() && i < kMaxChecked; ++i) out.push_back(lookup(s, keys[i]));
        }
    }
    zyt_profile::set_profile_cache(true);
    if (kept != fresh) fail("a kept copy reads unlike the file");
}

// The file's bytes changed where they stand, its size kept: each letter
// and digit of every other line to another one.
void edit_in_place() {
    std::string text = get_file();
    bool odd = false;
    for (char &c : text) {
        if (c == '\n') odd = !odd;
        if (!odd) continue;
        if (c >= 'a' && c < 'z') ++c;
        else if (c >= '0' && c < '9') ++c;
    }
    const int fd = open(profile_path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > kMaxInput) return 0;
    static const char *const kEnds[] = {"\n", "\r\n", "\r", "\n"};
    static const char *const kValues[] = {"v1", "two words", " spaced ", "\"quoted\"", "", "x=y", "semi;colon",
                                          "0x10", "[bracket]"};
    const int op = data[0] & 3;
    const bool last_end = (data[0] & 4) == 0;

    std::vector<Line> lines(1);
    for (size_t i = 4; i < size && lines.size() <= kMaxLines; ++i) {
        if (data[i] == '\n') lines.emplace_back();
        else if (data[i] != '\r') lines.back().text += static_cast<char>(data[i]);
    }
    std::string content;
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].text += ";#" + std::to_string(i);
        lines[i].end = i + 1 < lines.size() || last_end ? kEnds[(data[3] >> (2 * (i % 4))) & 3] : "";
        content += lines[i].text + lines[i].end;
    }
    put_file(content);

    // Sections as the file names them; the first one is written to.
    std::vector<std::string> sections;
    for (const Line &line : lines)
        if (line.text[0] == '[' && !cleaned(line.text).empty() && sections.size() < 8) sections.push_back(cleaned(line.text));
    if (sections.empty()) sections.push_back("S");
    const std::string section = sections[0];
    const std::vector<std::string> section_keys = keys_of(section);
    const std::string key = section_keys.empty() ? "k" : section_keys[data[1] % section_keys.size()];
    const char *value = op == 0 ? kValues[data[2] % (sizeof kValues / sizeof *kValues)] : nullptr;
    check_buffers(section.c_str(), key.c_str());
    check_buffers("S", "k");

    std::map<std::pair<std::string, std::string>, std::string> before;
    for (const std::string &s : sections)
        for (const std::string &k : keys_of(s))
            if (before.size() < kMaxChecked) before[{s, k}] = lookup(s, k);

    check_kept_copies(sections);
    edit_in_place();
    check_kept_copies(sections);
    put_file(content);

    const int32_t result = WritePrivateProfileString(section.c_str(), op == 2 ? nullptr : key.c_str(), value,
                                                     profile_path().c_str());
    const std::string after = get_file();
    if (result != 1) {
        if (result != 0 || after != content) fail("a refused write changed the file");
        return 0;
    }
    if (op == 0 && lookup(section, key) != value) fail("a set does not read back");
    if (op == 1 && lookup(section, key) != "\x01") fail("a deleted key still reads");
    if (op == 2 && !keys_of(section).empty()) fail("a deleted section still has keys");
    // Old lines come through whole and in order; new lines only for a set,
    // each entry ending as the file's first line does.
    const std::vector<Line> old_lines = split_lines(content);
    std::string file_end = "\r\n";
    for (const Line &line : old_lines)
        if (!line.end.empty()) {
            file_end = line.end;
            break;
        }
    long last = -1;
    std::vector<bool> kept(lines.size(), false);
    std::vector<std::string> touched;  // what removed and new lines clean to
    for (const Line &line : split_lines(after)) {
        const long tag = tag_of(line.text);
        if (tag < 0 || static_cast<size_t>(tag) >= lines.size() || tag <= last) {
            // A set writes only its entry, and for a new section an empty
            // line and the header.
            const bool entry = line.text.compare(0, key.size(), key) == 0;
            // (The writer cleans the name it is given once more.)
            if (op != 0 || !(entry || line.text.empty() || line.text == "[" + cleaned(section) + "]"))
                fail("a line that was not there");
            if (entry && !line.end.empty() && line.end != file_end) fail("a new line ends unlike the file's lines");
            touched.push_back(cleaned(line.text));
            continue;
        }
        const Line &old = lines[static_cast<size_t>(tag)];
        // A last line without an end gets one when a line is added after it.
        if (line.text != old.text || (line.end != old.end && !old.end.empty())) fail("an old line changed");
        last = tag;
        kept[static_cast<size_t>(tag)] = true;
    }
    for (size_t i = 0; i < lines.size(); ++i)
        if (!kept[i]) touched.push_back(cleaned(lines[i].text));
    // Sections may share lines: a line that cleans to a section's name
    // starts that section wherever it stands, also inside another. So a key
    // of the same name may change anywhere, a section that a removed or new
    // line names may change, and a deleted section may take lines that
    // others read too.
    for (const auto &[where, old] : before) {
        if (op == 2 || same_name(where.second, key)) continue;
        bool named = false;
        for (const std::string &t : touched) named = named || same_name(t, where.first);
        if (!named && lookup(where.first, where.second) != old) fail("another key reads differently");
    }
    check_kept_copies(sections);
    return 0;
}
