// Opening the input of an import or a file query.
#include <algorithm>
#include <cstdint>

#include "filter_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

// Opens a read stream from the first source that applies: the caller's callback, a memory block if
// the selector is null or empty, or a named file. If the chosen source fails, the next is not
// tried. A block opened this way stays locked until close_input, which must be given the same
// structure and leaves it empty.
bool open_input(InputStream &input, ZytIOProc callback, void *callback_value, MemHandle memory,
                const char *selector, const char *file) {
    input = InputStream{};
    if (callback != nullptr) {
        ZytOpenDesc desc{};
        desc.lpData = callback_value;
        desc.lpfnProc = callback;
        input.stream = zytOpen(file, &desc, ZYT_READ);
    } else if (memory != 0 && (selector == nullptr || selector[0] == '\0')) {
        input.data = GlobalLock(memory);
        if (input.data != nullptr) {
            ZytOpenDesc desc{};
            desc.lpData = &input.data;
            // A stream reaches no further than its position bound.
            desc.dwDataSize = static_cast<int32_t>(std::min<uint32_t>(GlobalSize(memory), INT32_MAX));
            input.stream = zytOpen(nullptr, &desc, ZYT_READ);
            if (input.stream != 0) input.block = memory;
            else GlobalUnlock(memory);
        }
    } else if (file != nullptr) {
        input.stream = zytOpen(file, nullptr, ZYT_READ);
    }
    return input.stream != 0;
}

void close_input(InputStream &input) {
    // The stream goes first, because it reads from the block unlocked below.
    if (input.stream != 0) zytClose(input.stream);
    if (input.block != 0) GlobalUnlock(input.block);
    input = InputStream{};
}
