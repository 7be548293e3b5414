// Helpers shared by the stream layer's translation units.
#ifndef ZYT_STREAM_STREAM_INTERNAL_H
#define ZYT_STREAM_STREAM_INTERNAL_H

#include <bit>
#include <cstdint>
#include <cstdio>

#include "zytio.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace zyt::stream {

// Positions, sizes and counts are signed 32-bit; nothing may pass this.
inline constexpr int64_t kMaxPosition = INT32_MAX;
inline constexpr int32_t kWindowSize = ZYT_IOBUF_SIZE;
inline constexpr int32_t kWindowLast = ZYT_IOBUF_SIZE - 1;
inline constexpr int32_t kMemoryMarker = -1;  // dwNext of a memory stream
inline constexpr int32_t kRecordFlags = ZYT_GMEM_FLAGS;

// Data address of a block straight from its header: the hot paths use this
// instead of GlobalLock, which also rewrites the back-offset byte.
inline uint8_t *block_data(MemHandle block) {
    return block == 0 ? nullptr : static_cast<uint8_t *>(reinterpret_cast<ZytMemHeader *>(block)->lpData);
}

inline ZytIO *record_of(MemHandle stream) { return reinterpret_cast<ZytIO *>(block_data(stream)); }

inline bool is_callback(const ZytIO *io) { return io->lpfnProc != nullptr; }
// Every read reaches the stream's callback (a host's, as a rule): readers
// that must take no byte past what they use ask this.
inline bool served_by_callback(MemHandle stream) { return stream != 0 && is_callback(record_of(stream)); }
inline bool is_memory(const ZytIO *io) { return io->dwNext == kMemoryMarker; }
inline bool is_standard(const std::FILE *fp) { return fp == stdin || fp == stdout; }
inline bool msb_first(const ZytIO *io) { return io->wByteOrder == ZYT_MSB_FIRST; }
inline bool fixed_reals(const ZytIO *io) { return io->wRealFormat == ZYT_REAL_FIXED; }
// Values in the stream need no byte swap on this host.
inline bool host_order(const ZytIO *io) { return msb_first(io) == (std::endian::native == std::endian::big); }

template <typename Bits>
inline Bits swapped(Bits bits) {
    if constexpr (sizeof(Bits) == 2) return __builtin_bswap16(bits);
    else if constexpr (sizeof(Bits) == 4) return __builtin_bswap32(bits);
    else return __builtin_bswap64(bits);
}

inline bool is_writable_mode(int32_t mode) { return (mode & (ZYT_WRITE | ZYT_READWRITE)) != 0; }
// Opened "r": nothing is ever written through the FILE.
inline bool is_read_only_mode(int32_t mode) { return mode != ZYT_ATTACH && (mode & (0xFF | ZYT_CREATE)) == 0; }

// The stream opened its file itself: every transfer is a positioned call on
// the descriptor and the FILE only holds it, so nothing the stream reports as
// written waits in a stdio buffer. Standard streams and attached FILEs go
// through stdio.
inline bool by_descriptor(const ZytIO *io) { return io->bAttached == 0 && !is_standard(io->fp); }

// One byte from the window, the way lines and small fields are read: kept
// free of the general path's set-up. False when the general path must
// serve the request.
inline bool take_byte(MemHandle stream, void *dest) {
    if (__builtin_expect(stream == 0 || dest == nullptr, 0)) return false;
    ZytIO *io = static_cast<ZytIO *>(reinterpret_cast<ZytMemHeader *>(stream)->lpData);
    const int32_t pos = io->iPos;
    // Neither a used-up window, nor a callback, nor a document's stream:
    // one test for the last two.
    const uintptr_t served_elsewhere =
        reinterpret_cast<uintptr_t>(io->lpfnProc) | static_cast<uint32_t>(io->bDocMode);
    if (__builtin_expect(pos > io->iLast || served_elsewhere != 0, 0)) return false;
    io->iPos = pos + 1;
    // A window that holds bytes has its block.
    *static_cast<uint8_t *>(dest) = static_cast<const uint8_t *>(reinterpret_cast<ZytMemHeader *>(io->hBuf)->lpData)[pos];
    return true;
}

inline int32_t call_proc(const ZytIO *io, int32_t operation, void *pointer, int32_t number) {
    return static_cast<int32_t>(io->lpfnProc(io->hProc, operation, pointer, number));
}

// Structure formats run as compiled programs (true) or by the plain walk
// of the format for every record; tests compare the two.
inline bool g_struct_programs = true;

// The length of a file stream's file, at most the position bound; -1 when
// the file cannot seek.
int32_t measure_length(const ZytIO *io);

// A stream on a file the caller opened by name as fp, owned by the stream
// from now on as if zytOpen had opened it in mode (closed when no stream
// can be made); 0 then.
MemHandle open_named_file(std::FILE *fp, int32_t mode);

}  // namespace zyt::stream

#endif
