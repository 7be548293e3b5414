// "GetFileInfo" and the item store that file analysers fill records with.
#include <cmath>
#include <cstring>

#include "entry_points.h"
#include "filter_internal.h"

namespace {

// The range applies to integer items only. Real items leave minimum and maximum at 0 because
// InfoPut accepts any value above zero for them.
struct Item {
    int32_t offset;
    int32_t width;
    bool real;
    int32_t minimum; // integers: smallest valid value
    int32_t maximum;
};

// Items 1 to 9: where each lives in the record and what it accepts.
constexpr Item kItems[9] = {
    {8, 8, true, 0, 0},         {24, 8, true, 0, 0},        {16, 4, false, 1, INT32_MAX},
    {32, 4, false, 1, INT32_MAX}, {36, 4, false, 1, INT32_MAX}, {40, 4, false, 1, INT32_MAX},
    {44, 4, false, 1, INT32_MAX}, {48, 4, false, 0, 1},      {52, 4, false, 1, INT32_MAX},
};
constexpr int32_t kFlagsOffset = 56;

}  // namespace

extern "C" {

int32_t iGetFileInfo(MemHandle, FileInfoRecord *, int32_t *) { return 0; }

// The item number, the value and the record size are checked in that order, and nothing is written
// until all three pass, so a refused call leaves the record as it was.
int32_t InfoPut(FileInfoRecord *info, int32_t item, const void *value) {
    if (info == nullptr || item < 1 || item > 9) return ZYT_INFO_BAD_ITEM;
    const Item &it = kItems[item - 1];
    if (value == nullptr) return ZYT_INFO_BAD_VALUE;
    double real = 0.0;
    int32_t number = 0;
    if (it.real) {
        std::memcpy(&real, value, sizeof real);
        if (!(real > 0.0)) return ZYT_INFO_BAD_VALUE; // NaN fails too
    } else {
        std::memcpy(&number, value, sizeof number);
        if (number < it.minimum || number > it.maximum) return ZYT_INFO_BAD_VALUE;
    }
    // The item must fit whole: item 2 covers bytes 24 to 31, so cbSize 32 takes it and 31 refuses
    // it.
    if (info->cbSize < it.offset + it.width) return ZYT_INFO_BAD_ITEM;
    auto *bytes = reinterpret_cast<unsigned char *>(info);
    if (it.real) std::memcpy(bytes + it.offset, &real, sizeof real);
    else std::memcpy(bytes + it.offset, &number, sizeof number);
    // A shorter record still gets the value, but no flag, since the flags word may lie outside it.
    if (info->cbSize >= ZYT_FILEINFO_SIZE) {
        uint32_t flags;
        std::memcpy(&flags, bytes + kFlagsOffset, sizeof flags);
        // Bits accumulate across calls: item 3 adds 1 << 2 = 4.
        flags |= 1u << (item - 1);
        std::memcpy(bytes + kFlagsOffset, &flags, sizeof flags);
    }
    return 0;
}

int32_t GetFileInfo(const char *name, FileInfoRecord *info, intptr_t data, ZytIOProc callback) {
    own_module_file();
    InputStream input;
    void *value = reinterpret_cast<void *>(data);
    // Without a callback, data doubles as the memory block's handle, which is used when name is
    // empty.
    open_input(input, callback, value, callback == nullptr ? static_cast<MemHandle>(data) : 0, name, name);
    // The first four bytes survive the clearing. The guard also keeps a small or negative cbSize
    // from becoming a huge unsigned length.
    if (info != nullptr && info->cbSize > 4)
        std::memset(reinterpret_cast<unsigned char *>(info) + 4, 0, static_cast<size_t>(info->cbSize) - 4);
    int32_t work = 0;
    const int32_t result = iGetFileInfo(input.stream, info, &work);
    close_input(input);
    return result;
}

}  // extern "C"
