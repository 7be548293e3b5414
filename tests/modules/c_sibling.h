/* What the C host's own sibling modules leave for the host: their row
 * "LastCall" addresses one CSiblingCall. Plain C, record layouts only. */
#ifndef ZYT_TESTS_C_SIBLING_H
#define ZYT_TESTS_C_SIBLING_H

#include <string.h>

#include "zyt/abi.h"

#define C_SIBLING_HEAD 32

typedef struct CSiblingCall {
    int32_t calls;  /* "ImportFile" calls so far */
    int32_t answer; /* what "ImportFile" returns; set by the host */
    char mark;      /* 't' for imvt_, 'i' for imvti */
    const char *string1;
    const char *string2;
    const char *source;
    const char *file;
    InterpretStructure *interp;
    uint32_t setupMagic;        /* dwMagic of the setup block it found */
    char head[C_SIBLING_HEAD];  /* the input's first bytes as the sibling read them */
} CSiblingCall;

/* A memory block's data address: the header's pointer at offset 12 on
 * 32-bit and 16 on 64-bit builds. */
static inline void *c_block_data(MemHandle block) {
    void *data = NULL;
    if (block != 0) memcpy(&data, (const char *)block + (sizeof(void *) == 4 ? 12 : 16), sizeof data);
    return data;
}

/* The size the block was allocated with: the header's first word. */
static inline uint32_t c_block_size(MemHandle block) {
    uint32_t size = 0;
    if (block != 0) memcpy(&size, (const void *)block, sizeof size);
    return size;
}

#endif /* ZYT_TESTS_C_SIBLING_H */
