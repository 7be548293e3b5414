// Writes a compound file with a nested storage and a non-ASCII name, reads
// it back and prints its tree with the class id of every entry.
//
//   compound_demo FILE
//
// FILE then holds Root Entry / Pictures / Größe / Notiz (a stream) and
// Root Entry / Readme (a stream). Exit status 0 when everything read back
// as written, 1 otherwise, 2 for bad usage.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <zyt/compound.h>
#include <zyt/stream.h>

namespace {

const char kNote[] = "Eine Notiz in einem Strom.";
const char kReadme[] = "Written by compound_demo.";

bool write_stream(MemHandle storage, const char *name, const char *text) {
    const MemHandle stream = zytCreateStreamU8(storage, name);
    if (stream == 0) return false;
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    const bool ok = zytWrite(stream, text, length) == length;
    zytCloseStream(stream);
    return ok;
}

bool write_file(const char *path) {
    const MemHandle file = zytOpen(path, nullptr, ZYT_CREATE | ZYT_WRITE);
    if (file == 0) return false;
    bool ok = false;
    if (const MemHandle root = zytCreateStorage(file, 0, "Root Entry")) {
        const MemHandle pictures = zytCreateStorageU8(file, root, "Pictures");
        const MemHandle size = pictures != 0 ? zytCreateStorageU8(file, pictures, "Größe") : 0;
        ok = size != 0 && write_stream(size, "Notiz", kNote) && write_stream(root, "Readme", kReadme);
        // Streams are closed already; storages inside out, the root last:
        // closing the root commits the file.
        if (size != 0) zytCloseStorage(size);
        if (pictures != 0) zytCloseStorage(pictures);
        ok = zytCloseStorage(root) == 0 && ok;
    }
    return zytClose(file) == 0 && ok;
}

std::string class_id_of(const ZytEntryInfo &info) {
    static const uint8_t kRoot[16] = ZYT_ROOT_CLASSID;
    static const uint8_t kStorage[16] = ZYT_STORAGE_CLASSID;
    static const uint8_t kNone[16] = {0};
    if (std::memcmp(info.abClassId, kRoot, 16) == 0) return "ROOT_CLASSID";
    if (std::memcmp(info.abClassId, kStorage, 16) == 0) return "STORAGE_CLASSID";
    if (std::memcmp(info.abClassId, kNone, 16) == 0) return "none";
    return "other";
}

void print_tree(MemHandle storage, int depth) {
    ZytEntryInfo info;
    for (uint32_t n = 0; zytStorageChildInfo(storage, n, &info) >= 0; ++n) {
        const bool is_storage = info.bType == ZYT_DOC_STORAGE;
        std::printf("%*s%s %s, class id %s\n", depth * 2, "", is_storage ? "storage" : "stream", info.szName,
                    class_id_of(info).c_str());
        if (is_storage) {
            const MemHandle child = zytOpenStorageU8(storage, info.szName);
            if (child != 0) {
                print_tree(child, depth + 1);
                zytCloseStorage(child);
            }
        }
    }
}

std::string read_stream(MemHandle storage, const char *name) {
    std::string text;
    const MemHandle stream = zytOpenStreamU8(storage, name);
    if (stream == 0) return text;
    char buffer[256];
    for (int32_t n; (n = zytRead(stream, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    zytCloseStream(stream);
    return text;
}

bool read_file(const char *path) {
    const MemHandle file = zytOpen(path, nullptr, ZYT_READ);
    if (file == 0) return false;
    bool ok = false;
    if (const MemHandle root = zytOpenStorage(file, "")) {
        ZytEntryInfo info;
        if (zytEntryInfo(root, &info) == 0) std::printf("root %s, class id %s\n", info.szName, class_id_of(info).c_str());
        print_tree(root, 1);
        // Names compare by the format's simple upper-casing of each unit:
        // "ö" matches "Ö", while "ß" has no simple upper case and stays.
        const MemHandle pictures = zytOpenStorageU8(root, "pictures");
        const MemHandle size = pictures != 0 ? zytOpenStorageU8(pictures, "GRÖßE") : 0;
        const std::string note = size != 0 ? read_stream(size, "Notiz") : "";
        const std::string readme = read_stream(root, "Readme");
        std::printf("Notiz: %s\nReadme: %s\n", note.c_str(), readme.c_str());
        ok = note == kNote && readme == kReadme;
        if (size != 0) zytCloseStorage(size);
        if (pictures != 0) zytCloseStorage(pictures);
        zytCloseStorage(root);
    }
    zytClose(file);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compound_demo FILE\n");
        return 2;
    }
    if (!write_file(argv[1])) {
        std::fprintf(stderr, "compound_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    if (!read_file(argv[1])) {
        std::fprintf(stderr, "compound_demo: %s did not read back as written\n", argv[1]);
        return 1;
    }
    std::printf("read back as written\n");
    return 0;
}
