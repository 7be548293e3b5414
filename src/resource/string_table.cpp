// String tables: source lines, the compiled resource data, loaded chains,
// listings and stripping back to source.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/file_beside.h"
#include "platform/sys_io.h"
#include "resource_format.h"
#include "zyt/resource.h"

namespace {

using zyt::res::get_be32;
using zyt::res::put_be32;

constexpr size_t kEntryHeader = 12;  // size, identifier, link
constexpr size_t kNodeHeader = offsetof(STNode, text);
// Entry sizes and the table length are signed 32-bit numbers in the file.
constexpr size_t kMaxTableBytes = INT32_MAX;

static_assert(sizeof(ZytResource) % alignof(STNode) == 0, "entries follow the record");

constexpr size_t entry_size(size_t text_length) { return 4 * ((text_length + kEntryHeader) / 4 + 1); }

// Bytes a loaded entry takes in memory for body bytes of text and padding;
// on 32-bit the same as the entry in the file.
constexpr size_t node_stride(size_t body) {
    return (kNodeHeader + body + alignof(STNode) - 1) / alignof(STNode) * alignof(STNode);
}

STNode *next_node(STNode *node, size_t stride) {
    return reinterpret_cast<STNode *>(reinterpret_cast<unsigned char *>(node) + stride);
}

// false only when memory is short; *entry stays null for a line without text.
bool parse_line(char *line, STNode **entry) {
    *entry = nullptr;
    const zyt::res::SourceLine fields = zyt::res::split_source_line(line);
    if (fields.text == nullptr) return true;
    bool exact;
    const int32_t identifier = zyt::res::source_identifier(fields.id_field, &exact);
    const size_t length = std::strlen(fields.text);
    if (length >= kMaxTableBytes - kEntryHeader - 4) return false;
    auto *node = static_cast<STNode *>(std::malloc(kNodeHeader + length + 1));
    if (node == nullptr) return false;
    node->size = static_cast<int32_t>(entry_size(length));
    node->identifier = identifier;
    node->link = nullptr;
    std::memcpy(node->text, fields.text, length + 1);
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
bool parse_source(std::FILE *source, STNode **first, size_t *total) {
    *first = nullptr;
    *total = 0;
    if (source == nullptr) return true;
    STNode *last = nullptr;
    const bool ok = zyt::res::for_each_source_line(source, [&](unsigned long, char *line) {
        STNode *entry = nullptr;
        if (!parse_line(line, &entry) ||
            (entry != nullptr && static_cast<size_t>(entry->size) > kMaxTableBytes - *total)) {
            std::free(entry);
            return false;
        }
        if (entry == nullptr) return true;
        *total += static_cast<size_t>(entry->size);
        // Appending at the tail keeps the compile linear.
        if (*first == nullptr) *first = entry;
        else STAddNode(last, entry);
        last = entry;
        return true;
    });
    if (!ok) {
        free_chain(*first);
        *first = nullptr;
    }
    return ok;
}

// Visits (offset, size, extent) of each entry of compiled data, with the
// size as a loaded entry shows it: a negative one made positive, 0 kept
// (that last entry then reaches to the end of the data). An entry that
// leaves the data, or whose text has no terminating zero inside it, ends
// the table before it.
template <class Visit>
void walk_entries(const unsigned char *data, size_t length, Visit visit) {
    size_t pos = 0;
    while (length - pos > kEntryHeader) {
        const auto size = static_cast<int32_t>(get_be32(data + pos));
        const bool last = size <= 0;
        const uint64_t extent = size > 0 ? static_cast<uint64_t>(size)
                                : size == 0 ? length - pos
                                            : static_cast<uint64_t>(-static_cast<int64_t>(size));
        if (extent <= kEntryHeader || extent > length - pos || extent > kMaxTableBytes) return;
        if (std::memchr(data + pos + kEntryHeader, '\0', extent - kEntryHeader) == nullptr) return;
        visit(pos, size == 0 ? 0 : static_cast<int32_t>(extent), static_cast<size_t>(extent));
        if (last) return;
        pos += static_cast<size_t>(extent);
    }
}

// The lines of the source form, as one block.
void render_source(const STNode *table, bool hex, std::string *text) {
    char line[32];
    for (const STNode *node = table; node != nullptr; node = node->link) {
        if (hex) std::snprintf(line, sizeof line, "0x%04x|", static_cast<unsigned>(node->identifier));
        else std::snprintf(line, sizeof line, "%5d|", static_cast<int>(node->identifier));
        text->append(line).append(node->text).append("|\n");
    }
}

}  // namespace

zyt::res::SourceLine zyt::res::split_source_line(char *line) {
    char *save = nullptr;
    const char *id_field = strtok_r(line, "|", &save);
    if (id_field == nullptr) return {nullptr, nullptr};
    return {id_field, strtok_r(nullptr, "|\r\n", &save)};
}

// Identifiers wrap modulo 2^32, so that a hexadecimal listing of a negative
// identifier ("0xffffffff") reads back the same on every pointer width.
int32_t zyt::res::source_identifier(const char *field, bool *exact) {
    *exact = false;
    if (field == nullptr) return 0;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(field, &end, 0);
    const bool range = errno == 0 && value >= INT32_MIN && value <= static_cast<long long>(UINT32_MAX);
    const char *rest = end;
    while (*rest == ' ' || *rest == '\t') ++rest;
    *exact = end != field && range && *rest == '\0';
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

bool zyt::res::for_each_source_line(std::FILE *source, const std::function<bool(unsigned long, char *)> &visit) {
    char *line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    unsigned long number = 0;
    while (zyt::sys::getline(&line, &capacity, source) >= 0) {
        if (!visit(++number, line)) {
            ok = false;
            break;
        }
    }
    // getline also stops for want of memory or on a read error.
    if (ok && (std::ferror(source) || !std::feof(source))) ok = false;
    std::free(line);
    return ok;
}

ZytResource *zyt::res::compile_string_table(std::FILE *source, uint32_t identifier) {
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

zyt::res::Table zyt::res::string_table_state(const char *name, uint32_t identifier) {
    ZytResource *record = zytLoadResource(name, ZYT_RES_STRINGTABLE, identifier);
    if (record == nullptr) return Table::kMissing;
    const bool empty = record->length == 0;
    zytFreeResource(record);
    return empty ? Table::kEmpty : Table::kStrings;
}

zyt::res::Strip zyt::res::strip_string_table(const char *name, const char *base, uint32_t identifier, bool hex,
                                             std::string *output, bool empty_too) {
    char path[ZYT_STRIP_NAME_MAX + 1];
    const int n = base != nullptr ? std::snprintf(path, sizeof path, "%s.%1.1s_%lu", base, "STRINGTABLE",
                                                  static_cast<unsigned long>(identifier))
                                  : -1;
    if (n < 0 || static_cast<size_t>(n) > ZYT_STRIP_NAME_MAX) return Strip::kNameTooLong;
    try {
        *output = path;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return Strip::kFailed;
    }
    STNode *table = zytLoadStringTable(name, identifier, nullptr);
    if (table == nullptr) {
        // A file that could not be read has not shown that it holds no table.
        if (errno != 0 && errno != ENOENT) return Strip::kFailed;
        if (!(empty_too && string_table_state(name, identifier) == Table::kEmpty)) return Strip::kNoTable;
    }
    Strip result = Strip::kWritten;
    if (is_resource_file(name, path)) {
        result = Strip::kIsResourceFile;
    } else {
        try {
            std::string text;
            render_source(table, hex, &text);
            zyt::platform::Trouble trouble;
            if (!zyt::platform::replace_with(path, text, zyt::platform::Fallback::kInPlace, trouble)) {
                errno = trouble.error;
                result = Strip::kFailed;
            }
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            result = Strip::kFailed;
        }
    }
    const int saved = errno;
    zytFreeStringTable(table);
    errno = saved;
    return result;
}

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
    std::FILE *file = source != nullptr ? zyt::sys::fopen(source, "re") : nullptr;
    ZytResource *record = zyt::res::compile_string_table(file, identifier);
    if (file != nullptr) std::fclose(file);
    return record;
}

// The table lives in one block: its resource record, then the entries
// (which is how zytFreeStringTable finds the record), each holding its
// text and padding as stored.
STNode *zytLoadStringTable(const char *name, uint32_t identifier, uint32_t *length) {
    ZytResource *resource = zytLoadResource(name, ZYT_RES_STRINGTABLE, identifier);
    if (resource == nullptr) return nullptr;
    if (length != nullptr) *length = resource->length;
    const auto *source = static_cast<const unsigned char *>(resource->data);
    const size_t bytes = resource->length;

    // Each stride exceeds its entry by less than a header and an alignment,
    // and an entry takes at least 13 bytes, so the sum cannot overflow.
    size_t total = 0;
    walk_entries(source, bytes, [&](size_t, int32_t, size_t extent) { total += node_stride(extent - kEntryHeader); });
    if (total == 0 || total > SIZE_MAX - sizeof(ZytResource)) {
        std::free(resource);
        errno = total == 0 ? 0 : ENOMEM;
        return nullptr;
    }
    auto *record = static_cast<ZytResource *>(std::malloc(sizeof(ZytResource) + total));
    if (record == nullptr) {
        std::free(resource);
        return nullptr;
    }
    record->type = ZYT_RES_STRINGTABLE;
    record->identifier = identifier;
    record->length = static_cast<uint32_t>(total <= UINT32_MAX ? total : UINT32_MAX);
    record->data = record + 1;

    auto *first = reinterpret_cast<STNode *>(record + 1);
    STNode *node = first;
    STNode *previous = nullptr;
    walk_entries(source, bytes, [&](size_t offset, int32_t size, size_t extent) {
        const size_t body = extent - kEntryHeader;
        const size_t stride = node_stride(body);
        node->size = size;
        node->identifier = static_cast<int32_t>(get_be32(source + offset + 4));
        node->link = nullptr;
        std::memcpy(node->text, source + offset + kEntryHeader, body);
        std::memset(node->text + body, 0, stride - kNodeHeader - body);
        if (previous != nullptr) previous->link = node;
        previous = node;
        node = next_node(node, stride);
    });
    std::free(resource);
    return first;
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
    std::string output;
    switch (zyt::res::strip_string_table(name, base, identifier, hex != 0, &output)) {
    case zyt::res::Strip::kWritten:
    case zyt::res::Strip::kNoTable: break;
    // The line would add back a file that was not written.
    case zyt::res::Strip::kNameTooLong:
    case zyt::res::Strip::kIsResourceFile:
    case zyt::res::Strip::kFailed: return;
    }
    std::printf("unxrc /e $e /r %s /i %lu /t %s\n", output.c_str(), static_cast<unsigned long>(identifier),
                "STRINGTABLE");
    std::fflush(stdout);
}

}  // extern "C"
