// UTF-8 names and entry metadata. Placeholders until the UTF-16 name layer
// lands: every call refuses.
#include "zyt/compound.h"

extern "C" {

MemHandle zytOpenStorageU8(MemHandle, const char *) { return 0; }
MemHandle zytOpenStreamU8(MemHandle, const char *) { return 0; }
int32_t zytStorageChildInfo(MemHandle, uint32_t, ZytEntryInfo *) { return -1; }
int32_t zytEntryInfo(MemHandle, ZytEntryInfo *) { return -1; }

}
