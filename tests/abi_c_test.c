/* Compiles every public header as C and checks a few layout facts at run
 * time as a host written in C would see them. */
#include <stdio.h>

#include "zyt/filter.h"
#include "zyt/messages.h"
#include "zyt/sibling.h"
#include "zyt/zyt.h"

int main(void) {
    int failures = 0;
    if (sizeof(FilterSetup) != (sizeof(void *) == 4 ? 10756u : 10784u)) ++failures;
    if (offsetof(FilterSetup, Options) != (sizeof(void *) == 4 ? 10700u : 10720u)) ++failures;
    if (sizeof(ExportEntry) != (sizeof(void *) == 4 ? 12u : 24u)) ++failures;
    MemHandle h = GlobalAlloc(ZYT_GMEM_FLAGS, 10);
    if (h == 0 || GlobalSize(h) != 10 || GlobalHandle(GlobalLock(h)) != h) ++failures;
    GlobalFree(h);
    if (failures != 0) fprintf(stderr, "%d layout checks failed\n", failures);
    return failures != 0;
}
