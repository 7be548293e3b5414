// String tables: source lines, the compiled resource data, loaded chains,
// listings and stripping back to source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resource_format.h"
#include "zyt/resource.h"

namespace {

using zyt::res::get_be32;
using zyt::res::put_be32;

constexpr size_t kEntryHeader = 12;  // size, identifier, link
// Entry sizes and the table length are signed 32-bit numbers in the file.
constexpr size_t kMaxTableBytes = INT32_MAX;

static_assert(sizeof(ZytResource) % alignof(STNode) == 0, "entries follow the record");

constexpr size_t entry_size(size_t text_length) { return 4 * ((text_length + kEntryHeader) / 4 + 1); }

// Identifiers wrap modulo 2^32, so that a hexadecimal listing of a negative
// identifier ("0xffffffff") reads back the same on every pointer width.
int32_t parse_identifier(const char *field) {
    const long long value = std::strtoll(field, nullptr, 0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

// false only when memory is short; *entry stays null for a line without text.
bool parse_line(char *line, STNode **entry) {
    *entry = nullptr;
    char *save = nullptr;
    const char *id_field = strtok_r(line, "|", &save);
    if (id_field == nullptr) return true;
    const int32_t identifier = parse_identifier(id_field);
    const char *text = strtok_r(nullptr, "|\r\n", &save);
    if (text == nullptr) return true;
    const size_t length = std::strlen(text);
    if (length >= kMaxTableBytes - kEntryHeader - 4) return false;
    auto *node = static_cast<STNode *>(std::malloc(sizeof(STNode) + length + 1));
    if (node == nullptr) return false;
    node->size = static_cast<int32_t>(entry_size(length));
    node->identifier = identifier;
    node->link = nullptr;
    node->text = reinterpret_cast<char *>(node + 1);
    std::memcpy(node->text, text, length + 1);
    *entry = node;
    return true;
}

void free_chain(STNode *node) {
    while (node != nullptr) {
        STNode *next = node->link;
        std::free(node);
        node = next;
    }
}

// Parses the source into a chain; false when memory is short or the table
// grows past what a record can hold.
bool parse_source(const char *source, STNode **first, size_t *total) {
    *first = nullptr;
    *total = 0;
    std::FILE *file = source != nullptr ? std::fopen(source, "r") : nullptr;
    if (file == nullptr) return true;
    STNode *last = nullptr;
    char *line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    while (getline(&line, &capacity, file) >= 0) {
        STNode *entry = nullptr;
        if (!parse_line(line, &entry) ||
            (entry != nullptr && static_cast<size_t>(entry->size) > kMaxTableBytes - *total)) {
            std::free(entry);
            ok = false;
            break;
        }
        if (entry == nullptr) continue;
        *total += static_cast<size_t>(entry->size);
        // Appending at the tail keeps the compile linear.
        if (*first == nullptr) *first = entry;
        else STAddNode(last, entry);
        last = entry;
    }
    if (ok && !std::feof(file)) ok = false;  // getline stopped for want of memory
    std::free(line);
    std::fclose(file);
    if (!ok) {
        free_chain(*first);
        *first = nullptr;
    }
    return ok;
}

// Visits (offset, size, identifier) of each entry of compiled data, with
// the size as a loaded entry shows it: a negative one made positive, 0 kept
// (that last entry then reaches to the end of the data). An entry that
// leaves the data, or whose text has no terminating zero inside it, ends
// the table before it.
template <class Visit>
void walk_entries(const unsigned char *data, size_t length, Visit visit) {
    size_t pos = 0;
    while (length - pos > kEntryHeader) {
        const auto size = static_cast<int32_t>(get_be32(data + pos));
        const auto identifier = static_cast<int32_t>(get_be32(data + pos + 4));
        const bool last = size <= 0;
        const uint64_t extent = size > 0 ? static_cast<uint64_t>(size)
                                : size == 0 ? length - pos
                                            : static_cast<uint64_t>(-static_cast<int64_t>(size));
        if (extent <= kEntryHeader || extent > length - pos || extent > kMaxTableBytes) return;
        if (std::memchr(data + pos + kEntryHeader, '\0', extent - kEntryHeader) == nullptr) return;
        visit(pos, size == 0 ? 0 : static_cast<int32_t>(extent), identifier);
        if (last) return;
        pos += static_cast<size_t>(extent);
    }
}

}  // namespace

extern "C" {

STNode *ParseString(char *line) {
    if (line == nullptr) return nullptr;
    STNode *entry = nullptr;
    parse_line(line, &entry);
    return entry;
}

STNode *STAddNode(STNode *list, STNode *entry) {
    if (list == nullptr) return entry;
    STNode *last = list;
    while (last->link != nullptr) last = last->link;
    last->link = entry;
    return list;
}

ZytResource *zytCompileStringTable(const char *source, uint32_t identifier) {
    STNode *first = nullptr;
    size_t total = 0;
    if (!parse_source(source, &first, &total)) return nullptr;
    auto *record = static_cast<ZytResource *>(std::calloc(1, sizeof(ZytResource) + total));
    if (record == nullptr) {
        free_chain(first);
        return nullptr;
    }
    auto *data = reinterpret_cast<unsigned char *>(record + 1);
    size_t pos = 0;
    for (const STNode *node = first; node != nullptr; node = node->link) {
        const int32_t size = node->link != nullptr ? node->size : -node->size;
        put_be32(data + pos, static_cast<uint32_t>(size));
        put_be32(data + pos + 4, static_cast<uint32_t>(node->identifier));
        std::memcpy(data + pos + kEntryHeader, node->text, std::strlen(node->text) + 1);
        pos += static_cast<size_t>(node->size);
    }
    free_chain(first);
    record->type = ZYT_RES_STRINGTABLE;
    record->identifier = identifier;
    record->length = static_cast<uint32_t>(total);
    record->data = data;
    return record;
}

// The table lives in one block: its resource record, the entries right
// after it (which is how zytFreeStringTable finds the record), then a copy
// of the data that the entries' texts point into.
STNode *zytLoadStringTable(const char *name, uint32_t identifier, uint32_t *length) {
    ZytResource *resource = zytLoadResource(name, ZYT_RES_STRINGTABLE, identifier);
    if (resource == nullptr) return nullptr;
    if (length != nullptr) *length = resource->length;
    const auto *source = static_cast<const unsigned char *>(resource->data);
    const size_t bytes = resource->length;

    size_t count = 0;  // at most one per 13 bytes of data
    walk_entries(source, bytes, [&](size_t, int32_t, int32_t) { ++count; });
    const size_t fixed = sizeof(ZytResource) + count * sizeof(STNode);
    if (count == 0 || bytes > SIZE_MAX - fixed || count > SIZE_MAX / sizeof(STNode)) {
        std::free(resource);
        return nullptr;
    }
    auto *record = static_cast<ZytResource *>(std::malloc(fixed + bytes));
    if (record == nullptr) {
        std::free(resource);
        return nullptr;
    }
    auto *nodes = reinterpret_cast<STNode *>(record + 1);
    auto *data = reinterpret_cast<char *>(nodes + count);
    std::memcpy(data, source, bytes);
    record->type = ZYT_RES_STRINGTABLE;
    record->identifier = identifier;
    record->length = resource->length;
    record->data = data;
    std::free(resource);

    size_t index = 0;
    walk_entries(reinterpret_cast<const unsigned char *>(data), bytes,
                 [&](size_t offset, int32_t size, int32_t id) {
                     STNode &node = nodes[index];
                     node.size = size;
                     node.identifier = id;
                     node.text = data + offset + kEntryHeader;
                     node.link = ++index < count ? &nodes[index] : nullptr;
                 });
    return nodes;
}

int32_t zytFreeStringTable(STNode *first) {
    if (first == nullptr) return 0;
    ZytResource *record = reinterpret_cast<ZytResource *>(first) - 1;
    if (record->type != ZYT_RES_STRINGTABLE) return 0;
    std::free(record);
    return 1;
}

void zytListStringTable(const char *name, uint32_t identifier, int16_t hex) {
    uint32_t length = 0;
    STNode *table = zytLoadStringTable(name, identifier, &length);
    std::fprintf(stderr, "Resource Type[%1d]: %s\nResource ID:      %-lu\nData Length:      %-lu\n",
                 ZYT_RES_STRINGTABLE, "STRINGTABLE", static_cast<unsigned long>(identifier),
                 static_cast<unsigned long>(length));
    for (const STNode *node = table; node != nullptr; node = node->link) {
        if (hex != 0) std::printf("0x%04x: %s\n", static_cast<unsigned>(node->identifier), node->text);
        else std::printf("%5d: %s\n", static_cast<int>(node->identifier), node->text);
    }
    std::fflush(stdout);
    zytFreeStringTable(table);
}

void zytStripStringTable(const char *name, const char *base, uint32_t identifier, int16_t hex) {
    if (base == nullptr) return;
    char output[ZYT_STRIP_NAME_MAX + 1];
    const int n = std::snprintf(output, sizeof output, "%s.%1.1s_%lu", base, "STRINGTABLE",
                                static_cast<unsigned long>(identifier));
    if (n < 0 || static_cast<size_t>(n) > ZYT_STRIP_NAME_MAX) return;
    if (STNode *table = zytLoadStringTable(name, identifier, nullptr)) {
        if (std::FILE *file = zyt::res::is_resource_file(name, output) ? nullptr : std::fopen(output, "w")) {
            for (const STNode *node = table; node != nullptr; node = node->link) {
                if (hex != 0) std::fprintf(file, "0x%04x|%s|\n", static_cast<unsigned>(node->identifier), node->text);
                else std::fprintf(file, "%5d|%s|\n", static_cast<int>(node->identifier), node->text);
            }
            std::fclose(file);
        }
        zytFreeStringTable(table);
    }
    std::printf("unxrc /e $e /r %s /i %lu /t %s\n", output, static_cast<unsigned long>(identifier),
                "STRINGTABLE");
    std::fflush(stdout);
}

}  // extern "C"
