/*
 * Pins down the handle-based memory calls: a handle is the address of a ZytMemHeader, locking it
 * gives the data address, and in allocated blocks the byte just before the data leads back to the
 * header. The tests read header fields directly and compare them with what the calls report, then
 * cover growth, shrinking, refused sizes and null input. The pointer wrappers work on the same
 * kind of block but take and return data addresses.
 */
#include "zyt/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "test_util.h"

namespace {

// Allocation length as the header's layout fixes it for this width.
uint32_t allocation_length(uint32_t size) {
    // Adding first and then masking the low three bits gives a multiple of 8. With 8-byte
    // pointers, 172 + 42 = 214 becomes 208; with 4-byte pointers, 172 + 34 = 206 becomes 200.
    return (size + (sizeof(void *) == 4 ? 34u : 42u)) & ~7u;
}

TEST(GlobalAlloc, HeaderLayoutAndAlignment) {
    for (uint32_t size : {0u, 1u, 7u, 8u, 172u, 12288u}) {
        SCOPED_TRACE(size);
        MemHandle h = GlobalAlloc(ZYT_GMEM_FLAGS, size);
        ASSERT_NE(h, 0u);
        auto *header = reinterpret_cast<ZytMemHeader *>(h);
        EXPECT_EQ(header->dwSize, size);
        EXPECT_EQ(header->dwFlags, ZYT_GMEM_FLAGS);
        EXPECT_EQ(header->dwReserved, 0u);
        auto *data = static_cast<uint8_t *>(GlobalLock(h));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
        EXPECT_GE(header->bOffset, ZYT_MEM_HEADER_USED);
        // The offset may exceed the header by up to 7 bytes, the most that aligning the data to 8
        // can cost.
        EXPECT_LE(header->bOffset, ZYT_MEM_HEADER_USED + 7);
        EXPECT_EQ(data, reinterpret_cast<uint8_t *>(h) + header->bOffset);
        // The data fits inside the allocation the layout promises.
        EXPECT_LE(header->bOffset + size, allocation_length(size));
        // This byte makes the way back possible: the data address minus data[-1] is the handle.
        EXPECT_EQ(data[-1], header->bOffset);
        EXPECT_EQ(GlobalHandle(data), h);
        EXPECT_EQ(GlobalSize(h), size);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(data[i], 0) << i;
        EXPECT_EQ(GlobalUnlock(h), 0);
        EXPECT_EQ(GlobalFree(h), 0);
    }
}

TEST(GlobalAlloc, AllocationLengthExamples) {
    if (sizeof(void *) == 4) {
        EXPECT_EQ(allocation_length(0), 32u);
        EXPECT_EQ(allocation_length(172), 200u);
        EXPECT_EQ(allocation_length(12288), 12320u);
    } else {
        EXPECT_EQ(allocation_length(0), 40u);
        EXPECT_EQ(allocation_length(172), 208u);
        EXPECT_EQ(allocation_length(12288), 12328u);
    }
}

TEST(GlobalAlloc, SizeThatCannotBePaddedIsRefusedWithTheMessage) {
    CapturedStdout out;
    // The padded length no longer fits in 32 bits: with 8-byte pointers 4294967295 + 42 is masked
    // to 4294967336, and the message has to show that number, not a wrapped one.
    EXPECT_EQ(GlobalAlloc(ZYT_GMEM_FLAGS, UINT32_MAX), 0u);
    const std::string text = out.finish();
    // The number is the padded length, also where a long cannot hold it.
    const uint64_t length = (uint64_t{UINT32_MAX} + (sizeof(void *) == 4 ? 34 : 42)) & ~uint64_t{7};
    EXPECT_EQ(text, "GlobalAlloc function failed due to insufficient memory: needs " + std::to_string(length) +
                        " bytes memory!!\n");
    CapturedStdout again;
    // Here the size is 20 below the limit, but the added 34 or 42 still carries it past 32 bits.
    EXPECT_EQ(GlobalAlloc(ZYT_GMEM_FLAGS, UINT32_MAX - 20), 0u);
    EXPECT_NE(again.finish().find(" bytes memory!!\n"), std::string::npos);
}

TEST(GlobalAlloc, NullHandlesAndAddresses) {
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_EQ(GlobalHandle(nullptr), 0u);
    EXPECT_EQ(GlobalSize(0), 0u);
    EXPECT_EQ(GlobalFree(0), 0);
    EXPECT_EQ(GlobalUnlock(0), 0);
    EXPECT_EQ(zytPtrGlobalFree(nullptr), 0);
}

TEST(GlobalReAlloc, KeepsBytesAndZeroFillsGrowth) {
    MemHandle h = GlobalAlloc(ZYT_GMEM_FLAGS, 16);
    auto *data = static_cast<uint8_t *>(GlobalLock(h));
    for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(i + 1);

    // A successful call hands over to a new handle: h is not used again, and the data address must
    // be locked anew.
    MemHandle grown = GlobalReAlloc(h, 64, 0);
    ASSERT_NE(grown, 0u);
    EXPECT_NE(grown, h);
    auto *g = static_cast<uint8_t *>(GlobalLock(grown));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], i + 1);
    for (int i = 16; i < 64; ++i) EXPECT_EQ(g[i], 0);
    EXPECT_EQ(GlobalSize(grown), 64u);

    MemHandle shrunk = GlobalReAlloc(grown, 4, 0);
    ASSERT_NE(shrunk, 0u);
    auto *s = static_cast<uint8_t *>(GlobalLock(shrunk));
    EXPECT_EQ(std::memcmp(s, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(GlobalSize(shrunk), 4u);
    GlobalFree(shrunk);
}

TEST(GlobalReAlloc, FailureLeavesOldBlockIntact) {
    MemHandle h = GlobalAlloc(ZYT_GMEM_FLAGS, 8);
    std::memcpy(GlobalLock(h), "abcdefg", 8);
    CapturedStdout quiet;
    // A refused call returns 0 and leaves h with the caller, who still has to free it.
    EXPECT_EQ(GlobalReAlloc(h, UINT32_MAX, 0), 0u);
    quiet.finish();
    EXPECT_STREQ(static_cast<char *>(GlobalLock(h)), "abcdefg");
    GlobalFree(h);
}

TEST(GlobalPointerToHandle, WrapsCallerMemoryWithoutOwningIt) {
    char buffer[32] = "caller's bytes";
    MemHandle h = GlobalPointerToHandle(buffer, sizeof buffer);
    ASSERT_NE(h, 0u);
    auto *header = reinterpret_cast<ZytMemHeader *>(h);
    EXPECT_EQ(header->bOffset, ZYT_MEM_HEADER_USED);
    EXPECT_EQ(header->dwReserved, 0u);
    EXPECT_EQ(GlobalSize(h), sizeof buffer);
    EXPECT_EQ(GlobalLock(h), buffer);
    // The lock's back-offset byte stays inside the header, away from the
    // data address field.
    EXPECT_EQ(header->lpData, buffer);
    EXPECT_STREQ(buffer, "caller's bytes");
    // Just the handle goes away. buffer is a local array, so it must outlive the call with its
    // bytes unchanged.
    GlobalFree(h);
    EXPECT_STREQ(buffer, "caller's bytes");
}

TEST(PointerWrappers, AllocReallocFree) {
    // Zero bytes gives null here, while GlobalAlloc with size 0 returns a usable handle.
    EXPECT_EQ(zytPtrGlobalAlloc(0), nullptr);
    auto *p = static_cast<char *>(zytPtrGlobalAlloc(10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<ZytMemHeader *>(zytPtrGlobalHandle(p))->dwFlags, ZYT_GMEM_FLAGS);
    std::strcpy(p, "hello");
    auto *q = static_cast<char *>(zytPtrGlobalReAlloc(p, 100, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "hello");
    EXPECT_EQ(GlobalSize(zytPtrGlobalHandle(q)), 100u);
    EXPECT_EQ(zytPtrGlobalReAlloc(q, 0, 0), nullptr);  // frees

    // A null pointer turns the reallocation into a plain allocation.
    auto *fresh = static_cast<char *>(zytPtrGlobalReAlloc(nullptr, 5, 0));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GlobalSize(zytPtrGlobalHandle(fresh)), 5u);
    EXPECT_EQ(zytPtrGlobalFree(fresh), 0);
}

TEST(GlobalCompact, ZeroMeansSixtyFourKilobytes) {
    EXPECT_EQ(GlobalCompact(0), 65536u);
    EXPECT_EQ(GlobalCompact(5), 5u);
}

TEST(ProcessHeap, MemallocAndIfFree) {
    // A request for zero bytes must still give a readable byte holding 0.
    void *p = memalloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<unsigned char *>(p), 0);
    EXPECT_EQ(if_free(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(if_free(&p), 0);  // already null: nothing happens
    EXPECT_EQ(p, nullptr);
}

}  // namespace
