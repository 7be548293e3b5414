// Profile reading and rewriting on fuzzer-made files. Lookups and
// enumerations must stay inside their buffers; a set, a key delete and a
// section delete must leave every other line byte for byte as it was.
//
// Input: byte 0 picks the line end (bits 0-1: LF, CR LF, CR) and whether the
// last line has one (bit 2); byte 1 picks the line whose key is used; the
// rest are the lines, split at LF. Every line gets a comment tag ";#N" at
// its end, which the profile rules ignore, so each line of a rewritten file
// can be traced back to the line it came from.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zyt/profile.h"
#include "zyt/strings.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kMaxLines = 400;
constexpr char kValue[] = "v1";

char work_dir[] = "/tmp/zyt-profile-fuzz-XXXXXX";

void remove_work() {
    std::remove((std::string(work_dir) + "/p.ini").c_str());
    rmdir(work_dir);
}

const std::string &profile_path() {
    static const std::string path = [] {
        if (mkdtemp(work_dir) == nullptr) std::abort();
        std::atexit(remove_work);
        return std::string(work_dir) + "/p.ini";
    }();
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

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line += text[i];
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The writer's key text of a line: up to the first '=' after a character
// other than '=', cut at ';', spaces trimmed.
std::string key_text(const std::string &line) {
    std::string text = line.c_str();
    size_t start = 0;
    while (start < text.size() && text[start] == '=') ++start;
    const size_t equals = text.find('=', start);
    if (equals != std::string::npos) text.resize(equals);
    stripComments(text.data());
    stripLdgTrlg(text.data(), ' ');
    return text.c_str();
}

std::string cleaned(const std::string &text) {
    std::string copy = text.c_str();
    stripChars(copy.data(), 0);
    return copy.c_str();
}

// The tag number at the end of a line, or -1.
long tag_of(const std::string &line) {
    const size_t at = line.rfind(";#");
    if (at == std::string::npos || at + 2 >= line.size()) return -1;
    long n = 0;
    for (size_t i = at + 2; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        n = n * 10 + (line[i] - '0');
    }
    return n;
}

enum class Op { kSet, kDeleteKey, kDeleteSection };

// Lines may only disappear the way the operation allows, and only new
// lines the operation makes may appear.
void check_rewrite(Op op, const std::vector<std::string> &old, const std::string &after, const std::string &key,
                   const std::string &section) {
    if (!after.empty() && after.back() != '\n' && after.back() != '\r') std::abort();
    const std::vector<std::string> lines = split_lines(after);
    std::vector<bool> kept(old.size(), false);
    long last = -1;
    const std::string set_line = key + "=" + kValue;
    for (size_t i = 0; i < lines.size(); ++i) {
        const long tag = tag_of(lines[i]);
        if (tag >= 0) {
            if (tag <= last || static_cast<size_t>(tag) >= old.size() || lines[i] != old[tag]) std::abort();
            kept[tag] = true;
            last = tag;
            continue;
        }
        if (op != Op::kSet) std::abort();
        const bool tail = i + 3 >= lines.size();
        if (lines[i] != set_line && !(tail && (lines[i].empty() || lines[i] == "[" + section + "]"))) std::abort();
    }
    for (size_t i = 0; i < old.size(); ++i) {
        if (kept[i]) continue;
        const bool bracket = old[i][0] == '[';
        switch (op) {
        case Op::kSet:
            if (stricmp(key_text(old[i]).c_str(), key.c_str()) != 0) std::abort();
            break;
        case Op::kDeleteKey:
            if (!bracket && stricmp(key_text(old[i]).c_str(), key.c_str()) != 0) std::abort();
            break;
        case Op::kDeleteSection:
            // Removed runs start with a header and hold no other '[' line.
            if (bracket != (i == 0 || kept[i - 1])) std::abort();
            break;
        }
    }
}

void check_reads(const char *section, const char *key) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    static const char *const kEnds[] = {"\n", "\r\n", "\r", "\n"};
    const char *end = kEnds[data[0] & 3];
    const bool last_end = (data[0] & 4) == 0;

    std::vector<std::string> lines(1);
    for (size_t i = 2; i < size && lines.size() <= kMaxLines; ++i) {
        if (data[i] == '\n') lines.emplace_back();
        else if (data[i] != '\r') lines.back() += static_cast<char>(data[i]);
    }
    std::string content;
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i] += ";#" + std::to_string(i);
        content += lines[i];
        if (i + 1 < lines.size() || last_end) content += end;
    }

    std::string section = "S";
    for (const std::string &line : lines) {
        if (line[0] == '[' && !cleaned(line).empty()) {
            section = cleaned(line);
            break;
        }
    }
    std::string key = key_text(lines[data[1] % lines.size()]);
    if (key.empty()) key = "k";

    put_file(content);
    check_reads(section.c_str(), key.c_str());
    check_reads("S", "k");

    WritePrivateProfileString(section.c_str(), key.c_str(), kValue, profile_path().c_str());
    check_rewrite(Op::kSet, lines, get_file(), key, cleaned(section));
    put_file(content);
    WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, profile_path().c_str());
    check_rewrite(Op::kDeleteKey, lines, get_file(), key, section);
    put_file(content);
    WritePrivateProfileString(section.c_str(), nullptr, nullptr, profile_path().c_str());
    check_rewrite(Op::kDeleteSection, lines, get_file(), key, section);
    return 0;
}
