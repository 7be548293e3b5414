// String tables from arbitrary sources: the compiled form is well made,
// loads back entry for entry, and strip then compile reproduces it; and
// arbitrary bytes stored as a compiled table load, list and strip without
// a step outside them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_scratch.h"
#include "zyt/resource.h"

namespace {

struct Scratch {
    std::string source, resources, base, stripped;
};

const Scratch &scratch() {
    static const Scratch s = [] {
        // The strip prints its command line and listings go to both
        // streams; keep the fuzzer's output clean.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        return Scratch{scratch_file("source"), scratch_file("table.res"), scratch_file("out"), scratch_file("out.S_7")};
    }();
    return s;
}

uint32_t be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::string compiled(const std::string &source) {
    ZytResource *r = zytCompileStringTable(source.c_str(), 7);
    if (r == nullptr || r->type != 3 || r->identifier != 7 || r->length % 4 != 0) std::abort();
    std::string data(static_cast<const char *>(r->data), r->length);
    zytFreeResource(r);
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Scratch &s = scratch();
    if (std::FILE *f = std::fopen(s.source.c_str(), "wb")) {
        if (std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    const std::string table = compiled(s.source);

    unlink(s.resources.c_str());
    ZytResource r{3, 7, static_cast<uint32_t>(table.size()), const_cast<char *>(table.data())};
    if (zytAddResource(s.resources.c_str(), &r) != 0) std::abort();
    uint32_t length = 0;
    STNode *first = zytLoadStringTable(s.resources.c_str(), 7, &length);
    if (length != table.size() || (first == nullptr) != table.empty()) std::abort();

    // Every compiled entry comes back, in order, with its text; only the
    // last one carries a negative size.
    const auto *bytes = reinterpret_cast<const unsigned char *>(table.data());
    size_t pos = 0;
    const STNode *node = first;
    for (; pos < table.size(); node = node->link) {
        if (node == nullptr) std::abort();
        const auto stored = static_cast<int32_t>(be32(bytes + pos));
        const bool last = pos + static_cast<size_t>(node->size) == table.size();
        if ((stored < 0) != last || node->size != (last ? -stored : stored) || node->size % 4 != 0 ||
            node->identifier != static_cast<int32_t>(be32(bytes + pos + 4)) ||
            std::strcmp(node->text, table.c_str() + pos + 12) != 0 ||
            std::strpbrk(node->text, "|\r\n") != nullptr || node->size <= 12 + static_cast<int32_t>(std::strlen(node->text)))
            std::abort();
        pos += static_cast<size_t>(node->size);
    }
    if (node != nullptr || pos != table.size()) std::abort();
    if (first != nullptr && zytFreeStringTable(first) != 1) std::abort();

    for (int16_t hex : {0, 1}) {
        unlink(s.stripped.c_str());
        zytStripStringTable(s.resources.c_str(), s.base.c_str(), 7, hex);
        if (!table.empty() && compiled(s.stripped) != table) std::abort();
    }

    // The input itself as a compiled table: loading walks only entries that
    // lie inside it, each text terminated; listing and
    // stripping it stay inside it too.
    unlink(s.resources.c_str());
    ZytResource hostile{3, 7, static_cast<uint32_t>(size), const_cast<uint8_t *>(data)};
    if (zytAddResource(s.resources.c_str(), &hostile) != 0) std::abort();
    length = 0;
    if (STNode *loaded = zytLoadStringTable(s.resources.c_str(), 7, &length)) {
        size_t entries = 0;
        for (const STNode *n = loaded; n != nullptr; n = n->link) {
            if (++entries > size / 12 + 1) std::abort();
            const auto span = static_cast<size_t>(n->size < 0 ? -static_cast<int64_t>(n->size) : n->size);
            // The text is terminated inside the node (the sanitizer sees a
            // read past it); a size of 0 marks a last entry that runs to the
            // table's end.
            if (n->size == 0 ? n->link != nullptr : span < 12 || span > size) std::abort();
            if (std::strlen(n->text) > size) std::abort();
        }
        zytFreeStringTable(loaded);
    }
    zytListStringTable(s.resources.c_str(), 7, 0);
    unlink(s.stripped.c_str());
    zytStripStringTable(s.resources.c_str(), s.base.c_str(), 7, 1);
    return 0;
}
