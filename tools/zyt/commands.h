// Subcommands of zyt. Each gets argv starting at its own name and returns
// the exit status: 0 success, 1 failure, 2 bad usage.
#ifndef ZYT_TOOLS_COMMANDS_H
#define ZYT_TOOLS_COMMANDS_H

int zyt_ini(int argc, char **argv);
int zyt_cfb(int argc, char **argv);
int zyt_detect(int argc, char **argv);

#endif
