// zyt: the toolkit's command-line program. Each subcommand lives in a file
// of its own, names itself in its messages and reads its own options,
// --help included.
#include <cstdio>
#include <string>
#include <string_view>

#include "../cli.h"
#include "commands.h"

namespace {

constexpr zyt_cli::Verb kCommands[] = {
    {"ini", zyt_ini, "read and edit profile (INI) files"},
    {"cfb", zyt_cfb, "list, extract, check, pack and unpack compound files"},
    {"detect", zyt_detect, "class PostScript files as Illustrator or not"},
};

std::string usage_text() {
    std::string text = "usage: zyt COMMAND [ARGS...]\n"
                       "       zyt help COMMAND\n"
                       "       zyt --help | --version\n\ncommands:\n";
    for (const zyt_cli::Verb &c : kCommands) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-8.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                      static_cast<int>(c.summary.size()), c.summary.data());
        text += line;
    }
    text += "\n'zyt COMMAND --help' (or 'zyt help COMMAND') describes a command.\n"
            "Exit status: 0 done, 1 failure, 2 bad usage.\n";
    return text;
}

int zyt_main(int argc, char **argv) { return zyt_cli::dispatch(argc, argv, usage_text(), kCommands); }

}  // namespace

int main(int argc, char **argv) { return zyt_cli::run_main("zyt", argc, argv, zyt_main); }
