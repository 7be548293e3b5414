// What the reference sibling modules tell a host about a call, so that a
// test can see exactly what reached them.
#ifndef ZYT_SIBLING_PROTOCOL_H
#define ZYT_SIBLING_PROTOCOL_H

#include <cstdint>

#include "zyt/abi.h"

// Message code of the report that carries the five ImportFile arguments in
// argument words 0 to 4; word 5 holds the sibling's mark ('t' for imvt_,
// 'i' for imvti).
constexpr int32_t kSiblingArgsReport = 7001;

// The siblings' own word in the setup block (a field the import module leaves
// alone): when nonzero, ImportFile returns it instead of doing its job.
inline int32_t *sibling_result_word(FilterSetup *setup) {
    return reinterpret_cast<int32_t *>(setup->reserved4);
}

#endif
