// Field access and exact reads for the resource area and compiled string
// tables: every 4-byte field is stored most significant byte first. Shared
// with unxrc.
#ifndef ZYT_RESOURCE_FORMAT_H
#define ZYT_RESOURCE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace zyt::res {

constexpr size_t kHeaderSize = 16;   // type, identifier, length, reserved
constexpr size_t kMarkerSize = 8;
constexpr size_t kTrailerSize = 12;  // marker, span
// A type or identifier that matches any in a listing.
constexpr uint32_t kAny = 0xFFFFFFFFu;

constexpr uint32_t get_be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Reads count bytes at pos; false on a short read or an error.
bool read_exact(int fd, int64_t pos, void *buffer, size_t count);

// Whether path names the file that zytPathOpen finds under name: writing
// there would destroy that file's resources.
bool is_resource_file(const char *name, const char *path);

}  // namespace zyt::res

#endif
