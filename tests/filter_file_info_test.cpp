// File information: InfoPut's rules and "GetFileInfo" as a host calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "filter_host.h"
#include "zyt/filter.h"

namespace {

// Drives InfoPut and the module's file-information entry on records whose declared size is shorter
// than, equal to or different from their buffer, and checks the outcome byte by byte. A table of
// cases fixes which offset each accepted item lands on, and pattern-filled buffers show where
// writing stops. The size word at the start of a record governs both calls, so it is set before
// either one runs.
FileInfoRecord record_of(int32_t size) {
    FileInfoRecord r;
    std::memset(&r, 0, sizeof r);
    r.cbSize = size;
    return r;
}

TEST(InfoPut, ValuesFieldsAndFlags) {
    struct Case {
        int32_t item;
        double real;
        int32_t number;
        int32_t size;
        int32_t result;
        int32_t offset; // where the value lands; -1 when nothing is stored
        // Item n sets bit n-1, so item 9 gives 0x100. The flag word needs the full 60 bytes: at
        // sizes 56 and 59 item 9 is still stored at 52, but the flags stay 0.
        uint32_t flag;
    } cases[] = {
        {1, 2.5, 0, 60, 0, 8, 0x001},     {1, 0.0, 0, 60, 17922, -1, 0},   {1, -1.0, 0, 60, 17922, -1, 0},
        {1, NAN, 0, 60, 17922, -1, 0},    {2, 0.5, 0, 60, 0, 24, 0x002},   {3, 0, 1, 60, 0, 16, 0x004},
        {3, 0, 0, 60, 17922, -1, 0},      {8, 0, 0, 60, 0, 48, 0x080},     {8, 0, 1, 60, 0, 48, 0x080},
        {8, 0, 2, 60, 17922, -1, 0},      {9, 0, 7, 60, 0, 52, 0x100},     {7, 0, -3, 60, 17922, -1, 0},
        {0, 0, 1, 60, 17921, -1, 0},      {10, 0, 1, 60, 17921, -1, 0},    {1, 2.5, 0, 16, 0, 8, 0},
        {3, 0, 1, 16, 17921, -1, 0},      {4, 0, 4, 36, 0, 32, 0},         {9, 0, 1, 55, 17921, -1, 0},
        {9, 0, 1, 56, 0, 52, 0},      {9, 0, 1, 59, 0, 52, 0},
    };
    for (const Case &c : cases) {
        FileInfoRecord r = record_of(c.size);
        // A rejected item must leave the record exactly as it was, so the failing rows compare
        // against this copy.
        const FileInfoRecord before = r;
        // Items 1 and 2 are read through the pointer as doubles, the others as 32-bit integers.
        const void *value = c.item == 1 || c.item == 2 ? static_cast<const void *>(&c.real) : &c.number;
        EXPECT_EQ(InfoPut(&r, c.item, value), c.result) << "item " << c.item << " size " << c.size;
        if (c.offset < 0) {
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "item " << c.item;
            continue;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
        if (c.item == 1 || c.item == 2) {
            double stored;
            std::memcpy(&stored, bytes + c.offset, sizeof stored);
            EXPECT_EQ(stored, c.real);
        } else {
            int32_t stored;
            std::memcpy(&stored, bytes + c.offset, sizeof stored);
            EXPECT_EQ(stored, c.number);
        }
        EXPECT_EQ(r.dwItemFlags, c.flag) << "item " << c.item << " size " << c.size;
    }
}

// With a declared size of 36, bytes 36 to 63 must keep their 0xAB pattern. Results are ignored,
// since some items are meant to be refused.
TEST(InfoPut, NeverWritesPastTheRecordSize) {
    alignas(FileInfoRecord) unsigned char bytes[64];
    std::memset(bytes, 0xAB, sizeof bytes);
    const int32_t size = 36;
    std::memcpy(bytes, &size, sizeof size);
    auto *r = reinterpret_cast<FileInfoRecord *>(bytes);
    const int32_t one = 1;
    const double d = 1.0;
    for (int item = 1; item <= 9; ++item) InfoPut(r, item, item <= 2 ? static_cast<const void *>(&d) : &one);
    for (size_t i = size; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xAB) << i;
}

class FileInfoRow : public ::testing::Test {
protected:
    LoadedFilter filter_;
};

TEST_F(FileInfoRow, ClearsUpToTheRecordSizeForEveryInputForm) {
    ASSERT_TRUE(filter_.ok());
    const std::string sample = kExamples + "/plain.eps";
    const MemHandle block = host_block(read_file(sample));
    int opens = 0;
    // The lambda captures nothing, so it converts to a plain function pointer; its counter arrives
    // through the handle.
    auto proc = [](void *handle, int32_t op, void *, int32_t) -> intptr_t {
        if (op == ZYTIO_OPEN) ++*static_cast<int *>(handle);
        return 0; // refuses the open
    };
    struct Case {
        const char *name;
        intptr_t data;
        ZytIOProc callback;
    } cases[] = {
        {"/nonexistent/file.eps", 0, nullptr},
        {sample.c_str(), 0, nullptr},
        {"", static_cast<intptr_t>(block), nullptr},
        {"x.eps", reinterpret_cast<intptr_t>(&opens), +proc},
    };
    for (const Case &c : cases) {
        // Size 3 is shorter than the size word itself, so nothing from byte 4 on may change.
        for (int32_t size : {60, 20, 3}) {
            alignas(FileInfoRecord) unsigned char bytes[72];
            std::memset(bytes, 0xAB, sizeof bytes);
            std::memcpy(bytes, &size, sizeof size);
            EXPECT_EQ(filter_.file_info(c.name, reinterpret_cast<FileInfoRecord *>(bytes), c.data, c.callback), 0);
            // Starts at 4 because the first four bytes hold the size.
            for (int32_t i = 4; i < static_cast<int32_t>(sizeof bytes); ++i)
                EXPECT_EQ(bytes[i], i < size ? 0 : 0xAB) << c.name << " size " << size << " byte " << i;
        }
    }
    // One open for each of the three sizes in the callback case.
    EXPECT_EQ(opens, 3);
    GlobalFree(block);
}

}  // namespace
