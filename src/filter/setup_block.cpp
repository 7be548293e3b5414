// Telling a setup block from any other memory block.
#include "filter_internal.h"
#include "zyt/memory.h"

FilterSetup *lock_setup_area(MemHandle handle) {
    if (handle == 0 || GlobalSize(handle) < sizeof(FilterSetup)) return nullptr;
    return static_cast<FilterSetup *>(GlobalLock(handle));
}

FilterSetup *lock_setup_block(MemHandle handle) {
    FilterSetup *setup = lock_setup_area(handle);
    return setup != nullptr && setup->dwMagic == ZYT_SETUP_MAGIC ? setup : nullptr;
}
