// Subcommands of zyt. Each gets argv starting at its own name, runs inside
// zyt_cli::run_main, names itself ("zyt NAME") before anything else so that
// its messages and --version say it, and returns the exit status: 0
// success, 1 failure, 2 bad usage. Standard output is pushed out once by
// the frame, after the command returns; a command may call
// zyt_cli::finish_output itself.
#ifndef ZYT_TOOLS_COMMANDS_H
#define ZYT_TOOLS_COMMANDS_H

int zyt_ini(int argc, char **argv);
int zyt_cfb(int argc, char **argv);
int zyt_detect(int argc, char **argv);

#endif
