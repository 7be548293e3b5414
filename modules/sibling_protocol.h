// The reference siblings' reports (zyt/sibling.h) under the names the
// modules and tests use, and the siblings' private word in the setup block.
#ifndef ZYT_SIBLING_PROTOCOL_H
#define ZYT_SIBLING_PROTOCOL_H

#include <cstdint>

#include "zyt/abi.h"
#include "zyt/sibling.h"

constexpr int32_t kSiblingArgsReport = ZYT_SIBLING_ARGS_REPORT;
constexpr int32_t kSiblingCommentReport = ZYT_SIBLING_COMMENT_REPORT;
constexpr int32_t kSiblingOptionsReport = ZYT_SIBLING_OPTIONS_REPORT;
constexpr int kSiblingMarkWord = ZYT_SIBLING_MARK_WORD;

constexpr int32_t kSiblingNoInput = ZYT_SIBLING_NO_INPUT;
constexpr int32_t kSiblingNotPostScript = ZYT_SIBLING_NOT_POSTSCRIPT;
constexpr int32_t kSiblingNoMemory = ZYT_SIBLING_NO_MEMORY;

// The siblings' own word in the setup block (a field the import module leaves
// alone): when nonzero, ImportFile returns it instead of doing its job.
inline int32_t *sibling_result_word(FilterSetup *setup) {
    return reinterpret_cast<int32_t *>(setup->reserved4);
}

#endif
