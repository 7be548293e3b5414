// Sibling module names and the file search list.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zyt/level1.h"
#include "zyt/loader.h"
#include "zyt/strings.h"

namespace {

// Appends into a fixed buffer; a result that does not fit leaves it empty.
class BoundedText {
public:
    // The size must be at least 1, because finish writes a terminator in every case.
    BoundedText(char *buffer, size_t size) : buffer_(buffer), size_(size) {}
    void append(std::string_view text) {
        // The comparison keeps one byte for the terminator: with size 8 and 5 characters held, 2
        // more fit and 3 do not. That keeps length_ below size_, so the subtraction cannot wrap.
        // After one refusal all later pieces are refused too, or the result could have a gap in
        // it.
        if (!fits_ || text.size() >= size_ - length_) {
            fits_ = false;
            return;
        }
        std::memcpy(buffer_ + length_, text.data(), text.size());
        length_ += text.size();
    }
    // The buffer has no terminator from this class until this is called.
    bool finish() {
        buffer_[fits_ ? length_ : 0] = '\0';
        return fits_;
    }

private:
    char *buffer_;
    size_t size_;
    size_t length_ = 0;
    bool fits_ = true;
};

void append_pieces(std::string &list, const char *value) {
    std::string_view rest(value);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        // An empty piece would read as the end of the list, so "/a::/b" gives just "/a" and "/b".
        if (!piece.empty()) {
            list.append(piece);
            list.push_back('\0');
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

extern "C" {

int32_t MakeModuleName(FilterModule *module, char *out, const char *key, const char *base) {
    // Cleared before any check, so that every refusal leaves an empty name.
    out[0] = '\0';
    const auto *own = static_cast<const char *>(UnxGetProcAddr(module, "szDLLName"));
    if (own == nullptr || key == nullptr || base == nullptr) return 0;
    // A name with no terminator inside its buffer is refused before the string calls below can run
    // past it.
    if (strnlen(own, ZYT_DLLNAME_MAX) == ZYT_DLLNAME_MAX) return 0;

    char directory[ZYT_DLLNAME_MAX];
    char file[ZYT_DLLNAME_MAX];
    s_getpath(directory, own);
    s_getbody(file, own);

    BoundedText result(out, ZYT_PATH_MAX);
    result.append(directory);
    // With key "Import" and base "exgif", the file part "imgif6" loses its first 5 characters and
    // becomes "exgif6". If the first letter differs from the key's, two characters are kept in
    // front and 7 are skipped, so "wximgif6" becomes "wxexgif6".
    size_t skip = 5;
    const char key_first = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    if (file[0] != key_first) {
        result.append(std::string_view(file, strnlen(file, 2)));
        skip = 7;
    }
    result.append(base);
    // A file part no longer than the skip has no tail, and reading at that offset could pass its
    // end.
    if (std::strlen(file) > skip) result.append(file + skip);
    return result.finish() ? 1 : 0;
}

// The buffer is both the name looked for and the place for the result; size is its whole capacity.
int32_t FindFilter(char *buffer, uint16_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (zytExist(buffer) != 0) {
        const size_t length = std::strlen(buffer);
        // Two bytes for "./" and one for the terminator: "a.flt" needs 8. With less room the name
        // stays as it was and still counts as found.
        if (buffer[0] != '/' && length + 3 <= size) {
            // The ranges overlap, and the terminator moves along with the name.
            std::memmove(buffer + 2, buffer, length + 1);
            buffer[0] = '.';
            buffer[1] = '/';
        }
        return 1;
    }
    char *list = TokenizePath();
    int32_t found = 0;
    for (char *dir = list; dir != nullptr && *dir != '\0'; dir = NextPathToken(dir)) {
        std::string candidate;
        try {
            candidate = std::string(dir) + "/" + buffer;
        } catch (...) {
            continue;  // out of memory: skip this directory
        }
        if (zytExist(candidate.c_str()) == 0) continue;
        // The first directory that holds the file decides; a path that does
        // not fit is refused, not cut.
        if (candidate.size() < size) {
            std::memcpy(buffer, candidate.c_str(), candidate.size() + 1);
            found = 1;
        }
        break;
    }
    // A null list is fine here: the loop did not run, and free accepts null.
    FreePathMem(list);
    return found;
}

// The list is one block of NUL-terminated directory names, ended by an
// empty name.
char *TokenizePath(void) {
    const char *library = std::getenv("LD_LIBRARY_PATH");
    const char *path = std::getenv("PATH");
    std::string list;
    try {
        // Library directories come first and so win over those in PATH. The defaults stand in only
        // for unset variables; one set to an empty string adds nothing.
        append_pieces(list, library != nullptr ? library : "/usr/lib");
        append_pieces(list, path != nullptr ? path : "/bin");
        // The explicit length of 2 takes in the literal's own zero.
        list.append(".", 2);  // "." and its terminator
    } catch (...) {
        return nullptr;
    }
    auto *block = static_cast<char *>(std::malloc(list.size() + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, list.data(), list.size());
    block[list.size()] = '\0';
    return block;
}

char *NextPathToken(char *element) {
    // The end of the list is returned unchanged, so a further call cannot step out of the block.
    if (element == nullptr || *element == '\0') return element;
    return element + std::strlen(element) + 1;
}

void FreePathMem(char *list) { std::free(list); }

}  // extern "C"
