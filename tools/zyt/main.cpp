// zyt: the toolkit's command-line program. Each subcommand lives in a file
// of its own and reads its own options, --help included.
#include <cstdio>
#include <string_view>

#include "../cli.h"
#include "commands.h"

namespace {

struct Command {
    std::string_view name;
    // Takes arguments laid out as for main: argv[0] is the subcommand's own name, and the result
    // becomes the exit status.
    int (*run)(int argc, char **argv);
    std::string_view summary;
};

constexpr Command kCommands[] = {
    {"ini", zyt_ini, "read and edit profile (INI) files"},
    {"cfb", zyt_cfb, "list, extract, pack and unpack compound files"},
    {"detect", zyt_detect, "class PostScript files as Illustrator or not"},
};

int usage(std::FILE *to, int status) {
    std::fputs("usage: zyt COMMAND [ARGS...]\n       zyt --version\n\ncommands:\n", to);
    // Names are padded to eight columns; a longer one would push its summary out of line. The
    // precision for %.*s must be an int, hence the casts.
    for (const Command &c : kCommands)
        std::fprintf(to, "  %-8.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
    std::fputs("\n'zyt COMMAND --help' describes a command.\n"
               "Exit status: 0 done, 1 failure, 2 bad usage.\n",
               to);
    return to == stdout ? zyt_cli::finish_output(status) : status;
}

// Matches the whole name, case included. The result points into the static table, so it stays
// valid; null means no match.
const Command *find(std::string_view name) {
    for (const Command &c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    zyt_cli::set_program("zyt");
    // Must come before argv[1] is read as a string.
    if (argc < 2) return usage(stderr, zyt_cli::kUsage);
    const std::string_view name = argv[1];
    if (zyt_cli::is_help(name)) return usage(stdout, zyt_cli::kDone);
    if (zyt_cli::is_version(name)) return zyt_cli::version();
    if (name == "help") {
        if (argc == 2) return usage(stdout, zyt_cli::kDone);
        const Command *c = find(argv[2]);
        if (c == nullptr) return zyt_cli::misuse("unknown command '%s'", zyt_cli::shown(argv[2]).c_str());
        // A writable array, because run takes char ** and a string literal is const.
        char help[] = "--help";
        char *args[] = {argv[2], help, nullptr};
        return c->run(2, args);
    }
    // Drops the program name: "zyt cfb list x" has argc 4, and zyt_cfb gets 3 with argv[0] "cfb".
    if (const Command *c = find(name)) return c->run(argc - 1, argv + 1);
    // A lone "-" or an empty argument is reported as an unknown command instead.
    if (name.size() > 1 && name[0] == '-') return zyt_cli::misuse("unknown option '%s'", zyt_cli::shown(name).c_str());
    return zyt_cli::misuse("unknown command '%s'", zyt_cli::shown(name).c_str());
}
