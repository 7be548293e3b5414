// Stand-in for the host's utility library: the three option-store functions
// the toolkit looks up in the host process, answering as a test tells it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyt/api.h"

namespace {

int has_set = 0;
int32_t answer = 0;
char directory[300] = "";
int32_t asked_set = 0;
int32_t asked_option = 0;
uint32_t asked_size = 0;
int the_set = 0;
bool unterminated = false;
constexpr uint32_t kTextOffset = 8;

}  // namespace

extern "C" {

// has: whether option set 1 exists; reply: UTGetOption's result; dir: the
// directory stored at byte 8 (null: 256 bytes of 'x', unterminated).
ZYT_API void HostStubConfigure(int has, int32_t reply, const char *dir) {
    has_set = has;
    answer = reply;
    unterminated = dir == nullptr;
    std::snprintf(directory, sizeof directory, "%s", dir != nullptr ? dir : "");
    asked_set = asked_option = 0;
    asked_size = 0;
}

ZYT_API void HostStubLastCall(int32_t *set, int32_t *option, uint32_t *size) {
    *set = asked_set;
    *option = asked_option;
    *size = asked_size;
}

ZYT_API void *UTGetGlobalOptionSet(int32_t set) {
    asked_set = set;
    return has_set != 0 && set == 1 ? &the_set : nullptr;
}

ZYT_API void *UTGlobalAllocFunction(uint32_t size) {
    void *block = std::malloc(size);
    if (block != nullptr) std::memset(block, 0x5A, size);
    return block;
}

ZYT_API int32_t UTGetOption(void *set, int32_t option, void *record, uint32_t *size) {
    asked_option = option;
    asked_size = *size;
    if (set != &the_set) return 0;
    if (*size <= kTextOffset) return 0;
    char *text = static_cast<char *>(record) + kTextOffset;
    const size_t room = *size - kTextOffset;
    if (unterminated) std::memset(text, 'x', room);
    else std::snprintf(text, room, "%s", directory);
    return answer;
}

}  // extern "C"
