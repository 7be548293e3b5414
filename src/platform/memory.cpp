// Emulated global memory: blocks with a shared header in front of 8-aligned,
// zero-filled data. See zyt/memory.h for the layout.
#include "zyt/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys_io.h"

namespace {

constexpr uint64_t kHeaderUsed = ZYT_MEM_HEADER_USED;
// Header plus the worst-case alignment slack, before rounding down to 8.
constexpr uint64_t kPadding = kHeaderUsed + 14;

ZytMemHeader *header_of(MemHandle handle) { return reinterpret_cast<ZytMemHeader *>(handle); }

}  // namespace

extern "C" {

MemHandle GlobalAlloc(uint32_t flags, uint32_t size) {
    // The sum is taken in 64 bits so a size near 4 GiB cannot wrap and pass as small. The 14 pays
    // for two losses of at most 7 bytes each, rounding length down to a multiple of 8 and moving
    // the data up to one, so size bytes still fit.
    const uint64_t length = (uint64_t{size} + kPadding) & ~uint64_t{7};
    void *block = length <= UINT32_MAX ? zyt::sys::calloc(1, static_cast<size_t>(length)) : nullptr;
    if (block == nullptr) {
        // A padded length past 32 bits does not fit a 32-bit long.
        std::printf("GlobalAlloc function failed due to insufficient memory: needs %lld bytes memory!!\n",
                    static_cast<long long>(length));
        return 0;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // An address ending in hex 4 gains 7 to end in B, and the mask takes it back to 8.
    const uintptr_t data = (start + kHeaderUsed + 7) & ~uintptr_t{7};
    ZytMemHeader *header = static_cast<ZytMemHeader *>(block);
    header->dwSize = size;
    header->dwFlags = flags;
    header->dwReserved = 0;
    header->lpData = reinterpret_cast<void *>(data);
    header->bOffset = static_cast<uint8_t>(data - start);
    // The handle is the block's own address, which is why GlobalFree can hand it straight to free.
    return start;
}

void *GlobalLock(MemHandle handle) {
    if (handle == 0) return nullptr;
    ZytMemHeader *header = header_of(handle);
    // For a block from GlobalAlloc the byte written is the one just before the data. A header from
    // GlobalPointerToHandle may lie far from its data; then nothing is stored when the distance
    // does not fit a byte.
    const intptr_t distance = reinterpret_cast<intptr_t>(header->lpData) - static_cast<intptr_t>(handle);
    if (distance <= 255) {
        // Back-offset byte: lets GlobalHandle find the header from the data.
        reinterpret_cast<uint8_t *>(handle)[header->bOffset - 1] = static_cast<uint8_t>(distance);
    }
    return header->lpData;
}

int32_t GlobalUnlock(MemHandle) { return 0; }

int32_t GlobalFree(MemHandle handle) {
    std::free(reinterpret_cast<void *>(handle));
    return 0;
}

// On failure it returns 0 and the old handle stays valid. The smaller of the two sizes is copied
// (100 to 40 copies 40), and a grown tail is zero because the new block comes from calloc.
MemHandle GlobalReAlloc(MemHandle handle, uint32_t size, uint32_t flags) {
    const MemHandle fresh = GlobalAlloc(flags, size);
    if (fresh == 0) return 0;
    if (handle != 0) {
        const uint32_t old_size = header_of(handle)->dwSize;
        std::memcpy(header_of(fresh)->lpData, header_of(handle)->lpData, size < old_size ? size : old_size);
        GlobalFree(handle);
    }
    return fresh;
}

uint32_t GlobalSize(MemHandle handle) { return handle == 0 ? 0 : header_of(handle)->dwSize; }

// Reads the distance GlobalLock stored, so the handle must have been locked once before its data
// pointer is passed here.
MemHandle GlobalHandle(const void *data) {
    if (data == nullptr) return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    return reinterpret_cast<uintptr_t>(bytes) - bytes[-1];
}

// Only a header is allocated: data stays the caller's, and GlobalFree on this handle releases the
// header alone.
MemHandle GlobalPointerToHandle(void *data, uint32_t size) {
    auto *header = static_cast<ZytMemHeader *>(zyt::sys::calloc(1, sizeof(ZytMemHeader)));
    if (header == nullptr) return 0;
    header->dwSize = size;
    header->lpData = data;
    // GlobalLock's back-offset byte then lands in the header's last unused byte.
    header->bOffset = static_cast<uint8_t>(kHeaderUsed);
    return reinterpret_cast<uintptr_t>(header);
}

uint32_t GlobalCompact(uint32_t bytes) { return bytes == 0 ? 65536 : bytes; }

void *zytPtrGlobalAlloc(uint32_t size) {
    if (size == 0) return nullptr;
    return GlobalLock(GlobalAlloc(ZYT_GMEM_FLAGS, size));
}

int32_t zytPtrGlobalFree(void *data) {
    if (data != nullptr) GlobalFree(GlobalHandle(data));
    return 0;
}

// When the new block cannot be made the result is null but data is still allocated, so a caller
// must not overwrite its only pointer.
void *zytPtrGlobalReAlloc(void *data, uint32_t size, uint32_t flags) {
    if (data == nullptr) return zytPtrGlobalAlloc(size);
    if (size == 0) {
        zytPtrGlobalFree(data);
        return nullptr;
    }
    return GlobalLock(GlobalReAlloc(GlobalHandle(data), size, flags));
}

MemHandle zytPtrGlobalHandle(const void *data) { return GlobalHandle(data); }

// These blocks have no header: release them with if_free, not zytPtrGlobalFree.
void *memalloc(uint32_t size) { return zyt::sys::calloc(1, size == 0 ? 1 : size); }

int32_t if_free(void **pointer) {
    if (pointer != nullptr && *pointer != nullptr) {
        std::free(*pointer);
        *pointer = nullptr;
    }
    return 0;
}

}  // extern "C"
