// zyt: the toolkit's command-line program. Each subcommand lives in a file
// of its own.
#include <cstdio>
#include <string_view>

#include "commands.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(int argc, char **argv);
    std::string_view summary;
};

constexpr Command kCommands[] = {
    {"ini", zyt_ini, "read and edit profile (INI) files"},
    {"cfb", zyt_cfb, "list, extract, pack and unpack compound files"},
    {"detect", zyt_detect, "class PostScript files as Illustrator or not"},
};

int usage(std::FILE *to, int status) {
    std::fputs("usage: zyt COMMAND [ARGS...]\n\ncommands:\n", to);
    for (const Command &c : kCommands)
        std::fprintf(to, "  %-8.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
    std::fputs("\n'zyt COMMAND --help' describes a command.\n", to);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr, 2);
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") return usage(stdout, 0);
    for (const Command &c : kCommands)
        if (c.name == name) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "zyt: unknown command '%s'\n", argv[1]);
    return usage(stderr, 2);
}
