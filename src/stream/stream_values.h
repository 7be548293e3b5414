// Typed transfers on byte addresses of any alignment, shared by the typed
// functions and the structure walker.
#ifndef ZYT_STREAM_STREAM_VALUES_H
#define ZYT_STREAM_STREAM_VALUES_H

#include <cstdint>

#include "zyt/abi.h"

namespace zyt::stream {

enum class ValueKind { Char, Short, Long, Float, Double };

int32_t read_values(MemHandle stream, ValueKind kind, void *dest, int32_t count);
int32_t write_values(MemHandle stream, ValueKind kind, const void *src, int32_t count);

}  // namespace zyt::stream

#endif
