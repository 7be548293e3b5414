// What the reference sibling modules tell a host about a call, so that a
// host (or a test) can see exactly what reached them and what they found.
// Every report is kind 1; argument word 5 holds the sibling's mark ('t' for
// imvt_, 'i' for imvti).
#ifndef ZYT_SIBLING_PROTOCOL_H
#define ZYT_SIBLING_PROTOCOL_H

#include <cstdint>

#include "zyt/abi.h"

// The five ImportFile arguments in words 0 to 4.
constexpr int32_t kSiblingArgsReport = 7001;
// A header comment: word 0 its name ("Creator", "Title", "CreationDate",
// "BoundingBox", "Pages", or "ProcSet" for the Illustrator procset the
// Illustrator sibling found), word 1 its value, both strings.
constexpr int32_t kSiblingCommentReport = 7002;
// The setup's options: nOption5016, nOption5069, wOption5065 and
// dwByteOption in words 0 to 3.
constexpr int32_t kSiblingOptionsReport = 7003;
constexpr int kSiblingMarkWord = 5;

// Results besides 0: the input cannot be opened again, it is not
// PostScript (or has no usable PostScript section), memory ran out.
constexpr int32_t kSiblingNoInput = 10;
constexpr int32_t kSiblingNotPostScript = 11;
constexpr int32_t kSiblingNoMemory = 27;

// The siblings' own word in the setup block (a field the import module leaves
// alone): when nonzero, ImportFile returns it instead of doing its job.
inline int32_t *sibling_result_word(FilterSetup *setup) {
    return reinterpret_cast<int32_t *>(setup->reserved4);
}

#endif
