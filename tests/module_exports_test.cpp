// What every module built here shows the dynamic loader: exactly the
// interface the public headers declare, nothing that binds another module
// to it or keeps it mapped after the last dlclose.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "filter_host.h"
#include "test_util.h"
#include "zyt/memory.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

struct DynamicSymbol {
    std::string name;
    unsigned binding;
};

// The defined symbols of a shared object's .dynsym, read from the file.
std::vector<DynamicSymbol> dynamic_symbols(const std::string &path) {
    // Goes from the ELF header to the section table, then to the symbol section and the string
    // table it links to. A file that fails a check yields whatever was gathered so far, so the
    // caller reports missing names instead of reading out of bounds.
    const std::string image = read_file(path);
    std::vector<DynamicSymbol> out;
    if (image.size() < sizeof(ElfW(Ehdr))) return out;
    const auto *base = reinterpret_cast<const unsigned char *>(image.data());
    // Compares size with what remains after offset, because offset + size could wrap around and
    // pass.
    auto at = [&](size_t offset, size_t size) { return offset <= image.size() && size <= image.size() - offset; };
    ElfW(Ehdr) ehdr;
    // Structures are copied out because the string's bytes need not be aligned for them.
    std::memcpy(&ehdr, base, sizeof ehdr);
    // The entry size check also rejects an object of the other word size, since ElfW picks the
    // layout of this build.
    if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_shentsize != sizeof(ElfW(Shdr))) return out;
    if (!at(ehdr.e_shoff, size_t{ehdr.e_shnum} * sizeof(ElfW(Shdr)))) return out;
    std::vector<ElfW(Shdr)> sections(ehdr.e_shnum);
    std::memcpy(sections.data(), base + ehdr.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
    for (const ElfW(Shdr) &s : sections) {
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) continue;
        const ElfW(Shdr) &strings = sections[s.sh_link];
        if (!at(s.sh_offset, s.sh_size) || !at(strings.sh_offset, strings.sh_size)) return out;
        // Entry 0 of an ELF symbol table is reserved, so counting starts at 1.
        for (size_t i = 1; i < s.sh_size / sizeof(ElfW(Sym)); ++i) {
            ElfW(Sym) sym;
            std::memcpy(&sym, base + s.sh_offset + i * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size) continue;
            const char *name = reinterpret_cast<const char *>(base + strings.sh_offset + sym.st_name);
            // strnlen stops at the end of the string table even if a name lacks its terminator.
            out.push_back({std::string(name, strnlen(name, strings.sh_size - sym.st_name)),
                           static_cast<unsigned>(ELF64_ST_BIND(sym.st_info))});
        }
    }
    return out;
}

// The names the public headers declare with ZYT_API, by header.
std::map<std::string, Names> declared_interface() {
    // Each header is stripped of comments and then of preprocessor lines, so that a #define of
    // ZYT_API is not read as a declaration. What remains is cut from ZYT_API up to the next
    // semicolon, and one name is taken from each piece.
    std::map<std::string, Names> by_header;
    const std::regex comment(R"(/\*[\s\S]*?\*/|//[^\n]*)");
    const std::regex directive(R"((^|\n)[ \t]*#[^\n]*)");
    const std::regex declaration(R"(\bZYT_API\s+([^;]*);)");
    // A function is named by the first identifier before a parenthesis: "int f(void)" gives f. An
    // object is named by the last identifier, with array brackets skipped: "char name[8]" gives
    // name.
    const std::regex function(R"(([A-Za-z_]\w*)\s*\()");
    const std::regex object(R"(([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*$)");
    for (const auto &entry : fs::directory_iterator(std::string(ZYT_TEST_SOURCE_DIR) + "/../include/zyt")) {
        if (entry.path().extension() != ".h") continue;
        std::string text = std::regex_replace(read_file(entry.path()), comment, " ");
        text = std::regex_replace(text, directive, "$1");
        Names &names = by_header[entry.path().filename().string()];
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
            const std::string body = (*it)[1];
            std::smatch name;
            if (std::regex_search(body, name, function) || std::regex_search(body, name, object))
                names.insert(name[1]);
            else
                ADD_FAILURE() << "cannot name: " << body;
        }
    }
    return by_header;
}

TEST(ModuleExports, EveryModuleExportsExactlyTheDeclaredInterface) {
    const auto by_header = declared_interface();
    // Added by hand so that the toolkit set has it even if its declaration stands in one of the
    // two headers left out below.
    Names toolkit{"fltLoadPointers"};
    Names everything;
    for (const auto &[header, names] : by_header) {
        everything.insert(names.begin(), names.end());
        if (header != "filter.h" && header != "messages.h") toolkit.insert(names.begin(), names.end());
    }
    // Guards the comparison itself: if the parsing found nothing, the expected sets below would be
    // worthless.
    ASSERT_TRUE(everything.count("fltLoadPointers") && everything.count("GlobalAlloc") &&
                everything.count("szIM_Filter") && everything.count("zytGetSect"));
    // The import module offers the filter interface and its messages too;
    // every other module the toolkit alone.
    const std::map<std::string, const Names *> expected = {
        {"veziv2.flt", &everything}, {"imvt_2.flt", &toolkit},  {"imvti2.flt", &toolkit},
        {"isbrq2.flt", &toolkit},    {"exrec2.flt", &toolkit},  {"exmin2.flt", &toolkit},
        {"probe_a.flt", &toolkit},   {"probe_b.flt", &toolkit},
    };
    Names seen;
    for (const auto &entry : fs::directory_iterator(kFilterBin)) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".flt" || file == "not_a_filter.flt") continue;
        seen.insert(file);
        const auto wanted = expected.find(file);
        ASSERT_NE(wanted, expected.end()) << file << " is a module this test does not know";
        Names exported;
        for (const DynamicSymbol &s : dynamic_symbols(entry.path())) {
            exported.insert(s.name);
            // GNU unique symbols, for one, make the dynamic loader keep a module mapped after
            // dlclose.
            EXPECT_EQ(s.binding, unsigned{STB_GLOBAL}) << file << ": " << s.name;
        }
        std::vector<std::string> extra, missing;
        std::set_difference(exported.begin(), exported.end(), wanted->second->begin(), wanted->second->end(),
                            std::back_inserter(extra));
        std::set_difference(wanted->second->begin(), wanted->second->end(), exported.begin(), exported.end(),
                            std::back_inserter(missing));
        EXPECT_EQ(extra, std::vector<std::string>{}) << file << " exports what no header declares";
        EXPECT_EQ(missing, std::vector<std::string>{}) << file << " lacks declared names";
    }
    // Each file seen was found in expected, so equal sizes mean that no expected module was absent
    // from the directory.
    EXPECT_EQ(seen.size(), expected.size());
}

// Mappings of files under dir in this process.
std::vector<std::string> mapped_under(const std::string &dir) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> hits;
    // The added slash keeps a directory such as /tmp/ab from matching a search for /tmp/a.
    for (std::string line; std::getline(maps, line);)
        if (line.find(dir + "/") != std::string::npos) hits.push_back(line);
    return hits;
}

TEST(ModuleExports, AnUnloadedModuleLeavesNothingMapped) {
    TempDir dir;
    // The maps file lists resolved paths; with a symbolic link left in the name, nothing would
    // match and the final check would pass for no reason.
    const std::string real = fs::canonical(dir.path()).string();
    // Private copies have paths of their own, so the same modules mapped from the build directory
    // by other tests do not count.
    for (const char *name : {"veziv2.flt", "imvt_2.flt", "imvti2.flt"})
        copy_module(kFilterBin + "/" + name, real + "/" + name);
    for (int round = 0; round < 2; ++round) {
        {
            LoadedFilter filter(real);
            ASSERT_TRUE(filter.ok());
            // Shows that the search can see a loaded module, without which an empty result later
            // would mean nothing.
            ASSERT_FALSE(mapped_under(real).empty());
            const MemHandle setup = filter.create(filter.module(), "/nonexistent/profile.ini", nullptr, 0);
            ASSERT_NE(setup, 0u);
            Recorder recorder;
            StatusRecord status = recorder.record();
            InterpretStructure interp{};
            interp.hSetup = setup;
            interp.lpStatus = &status;
            for (const char *sample : {"plain.eps", "ai_creator.eps"}) {
                const std::string file = kExamples + "/" + sample;
                EXPECT_EQ(filter.import("", "", "named", file.c_str(), &interp), 0) << sample;
            }
            EXPECT_EQ(recorder.with_code(kSiblingArgsReport).size(), 2u);
            FileInfoRecord info{};
            info.cbSize = sizeof info;
            filter.file_info((kExamples + "/plain.eps").c_str(), &info, 0, nullptr);
            EXPECT_EQ(filter.destroy(setup), 0);
        }
        // The inner scope has ended, so filter and its modules must be gone; the second round
        // repeats this with a load after a full unload.
        EXPECT_EQ(mapped_under(real), std::vector<std::string>{}) << "round " << round;
    }
}

}  // namespace
