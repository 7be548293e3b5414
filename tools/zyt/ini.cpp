// zyt ini: not built yet.
#include <cstdio>

#include "commands.h"

int zyt_ini(int, char **) {
    std::fputs("zyt: 'ini' is not available in this build\n", stderr);
    return 1;
}
