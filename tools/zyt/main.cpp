// zyt: the toolkit's command-line program. Each subcommand lives in a file
// of its own and reads its own options, --help included.
#include <cstdio>
#include <string>
#include <string_view>

#include "../cli.h"
#include "commands.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(int argc, char **argv);
    std::string_view summary;
};

constexpr Command kCommands[] = {
    {"ini", zyt_ini, "read and edit profile (INI) files"},
    {"cfb", zyt_cfb, "list, extract, check, pack and unpack compound files"},
    {"detect", zyt_detect, "class PostScript files as Illustrator or not"},
};

std::string usage_text() {
    std::string text = "usage: zyt COMMAND [ARGS...]\n"
                       "       zyt help COMMAND\n"
                       "       zyt --help | --version\n\ncommands:\n";
    for (const Command &c : kCommands) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-8.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                      static_cast<int>(c.summary.size()), c.summary.data());
        text += line;
    }
    text += "\n'zyt COMMAND --help' (or 'zyt help COMMAND') describes a command.\n"
            "Exit status: 0 done, 1 failure, 2 bad usage.\n";
    return text;
}

const Command *find(std::string_view name) {
    for (const Command &c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// The command's messages and --version carry its name.
int run_command(const Command &c, int argc, char **argv) {
    static std::string name;
    name = "zyt " + std::string(c.name);
    zyt_cli::set_program(name.c_str());
    return c.run(argc, argv);
}

int unknown(std::string_view name) {
    if (name.size() > 1 && name[0] == '-') return zyt_cli::misuse("unknown option '%s'", zyt_cli::shown(name).c_str());
    return zyt_cli::misuse("unknown command '%s'", zyt_cli::shown(name).c_str());
}

int zyt_main(int argc, char **argv) {
    if (argc < 2) {
        const std::string text = usage_text();
        std::fputs(text.c_str(), stderr);
        return zyt_cli::kUsage;
    }
    const std::string_view name = argv[1];
    if (zyt_cli::is_help(name)) return zyt_cli::help(usage_text());
    if (zyt_cli::is_version(name)) return zyt_cli::version();
    if (name == "help") {
        if (argc == 2) return zyt_cli::help(usage_text());
        if (argc > 3) return zyt_cli::misuse("help takes one COMMAND");
        const Command *c = find(argv[2]);
        if (c == nullptr) return unknown(argv[2]);
        char help[] = "--help";
        char *args[] = {argv[2], help, nullptr};
        return run_command(*c, 2, args);
    }
    if (const Command *c = find(name)) return run_command(*c, argc - 1, argv + 1);
    return unknown(name);
}

}  // namespace

int main(int argc, char **argv) { return zyt_cli::run_main("zyt", argc, argv, zyt_main); }
