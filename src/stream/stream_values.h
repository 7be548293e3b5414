// Typed transfers on byte addresses of any alignment, shared by the typed
// functions and the structure walker.
#ifndef ZYT_STREAM_STREAM_VALUES_H
#define ZYT_STREAM_STREAM_VALUES_H

#include <cstdint>

#include "zyt/abi.h"

struct ZytIO;

namespace zyt::stream {

enum class ValueKind : uint8_t { Char, Short, Long, Float, Double };

inline constexpr int value_size(ValueKind kind) {
    return kind == ValueKind::Char ? 1 : kind == ValueKind::Short ? 2 : kind == ValueKind::Double ? 8 : 4;
}

int32_t read_values(MemHandle stream, ValueKind kind, void *dest, int32_t count);
int32_t write_values(MemHandle stream, ValueKind kind, const void *src, int32_t count);

// Turns count values as the stream io holds them (at src) into native
// values at dest; src and dest may be the same address, not otherwise
// overlap.
void values_from_stream(const ZytIO *io, ValueKind kind, uint8_t *dest, const uint8_t *src, int32_t count);

}  // namespace zyt::stream

#endif
