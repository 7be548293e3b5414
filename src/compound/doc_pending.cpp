// Document-mode reads and seeks until the compound layer lands: no record
// can be in document mode yet, so these only refuse.
#include "zyt/compound.h"

extern "C" {
int32_t docRead(MemHandle, void *, int32_t) { return -1; }
int32_t docSeek(MemHandle, int32_t, int32_t) { return -1; }
}
