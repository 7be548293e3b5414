// zyt cfb: not built yet.
#include <cstdio>

#include "commands.h"

int zyt_cfb(int, char **) {
    std::fputs("zyt: 'cfb' is not available in this build\n", stderr);
    return 1;
}
