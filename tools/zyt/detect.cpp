// zyt detect: not built yet.
#include <cstdio>

#include "commands.h"

int zyt_detect(int, char **) {
    std::fputs("zyt: 'detect' is not available in this build\n", stderr);
    return 1;
}
