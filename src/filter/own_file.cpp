// The file this module was loaded from, told once.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "filter_internal.h"

namespace {

// Any address inside this module: a symbol of its own that nothing can
// interpose.
const char kOwnAddress = 0;

struct OwnFile {
    char path[ZYT_DLLNAME_MAX] = "";
    bool known = false;
};

// The dynamic loader keeps the name the host loaded us by, relative or not:
// resolved later, a relative name would be taken from whatever directory
// the host has moved to by then, and a link from wherever it points by then.
OwnFile resolve() {
    OwnFile self;
    Dl_info info{};
    if (dladdr(&kOwnAddress, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return self;
    char *real = realpath(info.dli_fname, nullptr);
    if (real != nullptr) {
        self.known = copy_field(self.path, sizeof self.path, real);
        std::free(real);
    } else if (info.dli_fname[0] == '/') {
        // Gone from its directory since it was loaded: an absolute name
        // still says where that was.
        self.known = copy_field(self.path, sizeof self.path, info.dli_fname);
    }
    return self;
}

}  // namespace

const char *own_module_file() {
    static const OwnFile self = resolve();
    return self.known ? self.path : nullptr;
}

// Told while the module is being loaded, when a relative name still means
// what the host meant: a host may move before its first call.
__attribute__((constructor)) static void resolve_while_loading() { own_module_file(); }
