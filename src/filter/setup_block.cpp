// Telling a setup block of this family from any other memory block.
#include "filter_internal.h"
#include "zyt/memory.h"

FilterSetup *lock_setup_block(MemHandle handle) {
    if (handle == 0 || GlobalSize(handle) < sizeof(FilterSetup)) return nullptr;
    auto *setup = static_cast<FilterSetup *>(GlobalLock(handle));
    return setup != nullptr && setup->dwMagic == ZYT_SETUP_MAGIC ? setup : nullptr;
}
