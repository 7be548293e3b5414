// Resource areas on arbitrary files: walks stay inside the file; a record
// added to any file loads back exactly, is the whole final run, and removing
// it restores the file; that append cut short at any byte leaves the file
// listing what it listed before; removal never cuts more than a run it
// could list.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_scratch.h"
#include "zyt/resource.h"

namespace {

void put(const std::string &path, const uint8_t *data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
}

std::string get(const std::string &path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    char chunk[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return bytes;
}

uint32_t word_at(const uint8_t *data, size_t size, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | (at + i < size ? data[at + i] : 0);
    return v;
}

// A run and its trailer, read by the layout alone: records of a 16-byte
// header (type, identifier, length, reserved) and their data, back to back,
// then the 8-byte marker and the span, which the records fill exactly.
constexpr uint8_t kMarker[8] = {0xFF, 0x0F, 0xFE, 0xEE, 0xAA, 0xAF, 0xF1, 0xFF};

bool ends_in_trailer(const uint8_t *data, size_t size) {
    return size >= 12 && std::memcmp(data + size - 12, kMarker, 8) == 0;
}

// writers_only: each record's reserved word 0, as writers leave it.
bool whole_run(const uint8_t *run, size_t size, bool writers_only = false) {
    if (size < 12 + 16 || !ends_in_trailer(run, size)) return false;
    if (word_at(run, size, size - 4) != size - 12) return false;
    size_t at = 0;
    while (at + 16 <= size - 12) {
        if (writers_only && word_at(run, size, at + 12) != 0) return false;
        at += 16 + size_t{word_at(run, size, at + 8)};  // 16 + a length of 2^32 - 16 is 0 in 32 bits
    }
    return at == size - 12;
}

// The final run of data[0, size) as writers make it, when the area ends in
// a trailer.
bool writers_run(const uint8_t *data, size_t size) {
    const uint32_t span = word_at(data, size, size - 4);
    return span + 12ull <= size && whole_run(data + size - 12 - span, span + 12, true);
}

std::vector<std::pair<uint32_t, uint32_t>> listing(const std::string &path) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ResListEntry *list = zytListResource(path.c_str(), 0xFFFFFFFFu, 0xFFFFFFFFu);
    if (list == nullptr) return out;
    for (size_t i = 0; list[i].type != 0 || list[i].identifier != 0; ++i) out.emplace_back(list[i].type, list[i].identifier);
    zytFreeResList(list);
    return out;
}

// What an append cut short leaves after an area that ends at base: a
// trailer of a writers' run, then less than a whole record (its header, when
// all there, with the reserved word 0).
bool torn_tail(const uint8_t *data, size_t base, size_t size) {
    if (!ends_in_trailer(data, base) || !writers_run(data, base)) return false;
    const size_t rest = size - base;
    return rest < 16 || (word_at(data, size, base + 12) == 0 && 28ull + word_at(data, size, base + 8) > rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = scratch_file("resources");
    put(path, data, size);

    const uint32_t type = word_at(data, size, 0), id = word_at(data, size, 4);
    for (const auto &[t, i] : {std::pair{type, id}, {3u, 1u}}) {
        if (ZytResource *r = zytLoadResource(path.c_str(), t, i)) {
            if (r->type != t || r->identifier != i || r->length + 28ull > size) std::abort();
            zytFreeResource(r);
        }
    }
    if (ResListEntry *list = zytListResource(path.c_str(), 0xFFFFFFFFu, 0xFFFFFFFFu)) {
        size_t listed = 0;
        while (list[listed].type != 0 || list[listed].identifier != 0) ++listed;
        if (listed * 16 > size) std::abort();
        zytFreeResList(list);
    }

    // Round trip on top of whatever the input holds. The append first cuts
    // off what an append cut short left after the area's end, nothing else.
    const std::vector<std::pair<uint32_t, uint32_t>> before = listing(path);
    const size_t take = size < 64 ? size : 64;
    ZytResource mine{0x7A7A7A7Au, 0x99, static_cast<uint32_t>(take), const_cast<uint8_t *>(data)};
    if (zytAddResource(path.c_str(), &mine) != 0) std::abort();
    const std::string grown = get(path);
    const size_t base = grown.size() - (28 + take);
    if (base > size || std::memcmp(grown.data(), data, base) != 0) std::abort();
    if (base < size && !torn_tail(data, base, size)) std::abort();
    ZytResource *back = zytLoadResource(path.c_str(), mine.type, mine.identifier);
    if (back == nullptr || back->length != take || (take > 0 && std::memcmp(back->data, data, take) != 0))
        std::abort();
    zytFreeResource(back);
    ResListEntry *list = zytListResource(path.c_str(), 0xFFFFFFFFu, 0xFFFFFFFFu);
    if (list == nullptr || list[0].type != mine.type || list[0].identifier != mine.identifier || list[1].type != 0 ||
        list[1].identifier != 0)
        std::abort();
    zytFreeResList(list);
    if (zytRemoveResources(path.c_str()) != 0) std::abort();
    if (get(path) != std::string(reinterpret_cast<const char *>(data), base)) std::abort();
    if (listing(path) != before) std::abort();

    // The append again, then cut short at every byte of the record: the
    // file lists what it did before, as the append had never begun, where
    // its area ends in a run that writers make (other trailers are read as
    // they stand only while they end the file) and no marker stands in its
    // last 11 bytes, whose span the append's first bytes would complete. No
    // byte of the record is above 0x7F, so it makes no marker of its own.
    std::vector<uint8_t> masked(data, data + take);
    for (uint8_t &b : masked) b &= 0x7F;
    mine.data = masked.data();
    if (zytAddResource(path.c_str(), &mine) != 0) std::abort();
    if (get(path).size() != grown.size()) std::abort();
    bool checked = !ends_in_trailer(data, base) || writers_run(data, base);
    for (size_t at = base >= 11 ? base - 11 : 0; at + 8 <= base; ++at)
        checked = checked && std::memcmp(data + at, kMarker, 8) != 0;
    for (size_t cut = grown.size() - 1; checked && cut > base; --cut) {
        if (truncate(path.c_str(), static_cast<off_t>(cut)) != 0) std::abort();
        if (listing(path) != before) std::abort();
    }
    put(path, data, size);

    // Removal on the input itself cuts a whole final run off or nothing
    // (with the tail of an append cut short, if any): what is left is the
    // input's start, and what went is a trailer whose span is filled exactly
    // by one or more records.
    if (zytRemoveResources(path.c_str()) != 0) std::abort();
    const std::string after = get(path);
    if (after.size() > size || std::memcmp(after.data(), data, after.size()) != 0) std::abort();
    if (after.size() != size && after.size() != base && !(after.size() < base && whole_run(data + after.size(), base - after.size())))
        std::abort();
    return 0;
}
