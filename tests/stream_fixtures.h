// Shared pieces of the stream tests: caller-owned memory blocks, a
// recording callback, a look at the private record and at the files left.
#ifndef ZYT_TESTS_STREAM_FIXTURES_H
#define ZYT_TESTS_STREAM_FIXTURES_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stream/zytio.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

// A block from GlobalAlloc as a host would hand it to a memory stream.
struct CallerBlock {
    // The content must fit in size, as the copy is not checked. The descriptor receives the
    // address of data, not its value, so a stream that moves the block while growing can update
    // the variable.
    explicit CallerBlock(uint32_t size, const std::string &content = {}) {
        data = GlobalLock(GlobalAlloc(ZYT_GMEM_FLAGS, size));
        std::memcpy(data, content.data(), content.size());
        desc.lpData = &data;
        desc.dwDataSize = static_cast<int32_t>(size);
    }
    // Looks the handle up from the current pointer, so it frees the right block after growth. The
    // stream must be closed before this runs.
    ~CallerBlock() { GlobalFree(GlobalHandle(data)); }
    // A copy would free the block twice, and its descriptor would still point at the original's
    // data.
    CallerBlock(const CallerBlock &) = delete;
    CallerBlock &operator=(const CallerBlock &) = delete;

    // The descriptor is a member so that a test can read back what the open stored in it, such as
    // dwDataSize.
    MemHandle open(int32_t mode, int32_t grow = 0) {
        desc.dwGrow = grow;
        return zytOpen(nullptr, &desc, mode);
    }
    uint32_t size() const { return GlobalSize(GlobalHandle(data)); }
    std::string bytes(size_t n) const { return std::string(static_cast<const char *>(data), n); }

    void *data = nullptr;
    ZytOpenDesc desc{};
};

// Valid only between a successful open and zytClose; the reference lets tests change fields too,
// for instance to clear nError.
inline ZytIO &record(MemHandle stream) { return *zytio_of(stream); }

// Memory stream holding content, opened for reading.
struct ReadableBlock {
    // The 0xFF ends the data; eight spare bytes leave room for it.
    explicit ReadableBlock(const std::string &content) : block(static_cast<uint32_t>(content.size()) + 8, content + '\xFF') {
        stream = block.open(ZYT_READ);
    }
    // Runs before the block member is destroyed, so the stream is closed while its memory still
    // exists.
    ~ReadableBlock() { zytClose(stream); }
    CallerBlock block;
    MemHandle stream = 0;
};

// Callback that serves a byte string and records every call.
struct Served {
    struct Call {
        int32_t operation;
        int32_t number;
    };
    std::string data;
    size_t pos = 0;
    std::string written;
    std::vector<Call> calls;
    intptr_t open_result = 0;  // 0: answer with this object

    static intptr_t proc(void *handle, int32_t operation, void *pointer, int32_t number) {
        Served *self = static_cast<Served *>(handle);
        // Answered before self is used, and not recorded in calls.
        if (operation == ZYTIO_EXIST || operation == ZYTIO_DELETE) return 7;
        self->calls.push_back({operation, number});
        switch (operation) {
        case ZYTIO_OPEN: return self->open_result;
        case ZYTIO_READ: {
            // Serves at most what is left: with 10 bytes and pos 8, a request for 5 yields 2, and
            // at the end 0.
            const size_t n = std::min(static_cast<size_t>(number), self->data.size() - self->pos);
            std::memcpy(pointer, self->data.data() + self->pos, n);
            self->pos += n;
            return static_cast<intptr_t>(n);
        }
        // Appended apart from data and regardless of pos, so written bytes are not served by later
        // reads.
        case ZYTIO_WRITE: self->written.append(static_cast<const char *>(pointer), static_cast<size_t>(number)); return number;
        case ZYTIO_SEEK: {
            const int64_t base = number == ZYT_SEEK_CUR ? static_cast<int64_t>(self->pos)
                                 : number == ZYT_SEEK_END ? static_cast<int64_t>(self->data.size())
                                                          : 0;
            // The offset arrives through pointer and the origin in number. A target past the end
            // is cut to the data size, while one before the start is refused.
            const int64_t target = base + *static_cast<int32_t *>(pointer);
            if (target < 0) return -1;
            self->pos = std::min(static_cast<size_t>(target), self->data.size());
            return static_cast<intptr_t>(self->pos);
        }
        default: return 0;
        }
    }
    MemHandle open(int32_t mode = ZYT_READ) {
        // A test can set another answer beforehand; it then stays for later opens.
        if (open_result == 0) open_result = reinterpret_cast<intptr_t>(this);
        ZytOpenDesc desc{};
        desc.lpData = this;
        desc.lpfnProc = &Served::proc;
        return zytOpen("name", &desc, mode);
    }
};

// /dev/full as the kernel makes it (a test elsewhere may have replaced it).
inline bool full_device_here() {
    struct stat info {};
    return stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode) && access("/dev/full", W_OK) == 0;
}

inline size_t entries_in(const std::string &dir) {
    size_t count = 0;
    // Does not descend into subdirectories, and the iterator leaves out the dot entries.
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++count;
    }
    return count;
}

#endif
