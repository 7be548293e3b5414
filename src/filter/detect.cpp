// Illustrator file detection: a header check, then a scan of the following
// lines for the marks Illustrator leaves in the structuring comments.
#include "detect.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

constexpr uint32_t kDosEpsMagic = 0xC6D3D0C5u;
constexpr uint32_t kDosEpsNoSection = 0xFFFFFFFEu;
constexpr int32_t kNoMemory = 27;

// "7L1S" in memory: seven longs, one short, two bytes of padding.
struct DosEpsHeader {
    int32_t words[7];
    int16_t checksum;
    int16_t pad;
};
static_assert(sizeof(DosEpsHeader) == 32, "7L1S lays out as 32 bytes");

bool contains(std::string_view line, std::string_view mark) { return line.find(mark) != std::string_view::npos; }

struct ScanState {
    bool inside_setup = false;
    bool illustrator = false;
    bool stop = false;
};

void test_line(std::string_view line, ScanState &s) {
    // Every mark but the two setup comments needs "Adobe", and those two
    // need '%': most lines are settled by two quick scans.
    const bool percent = line.find('%') != std::string_view::npos;
    const bool adobe = contains(line, "Adobe");
    if (percent && contains(line, "%%BeginSetup")) s.inside_setup = true;
    const bool underscore = adobe && contains(line, "Adobe_Illustrator");
    if (s.inside_setup && underscore) s.illustrator = true;
    else if (adobe && contains(line, "Adobe Illustrator")) s.illustrator = true;
    else if (percent && contains(line, "%%EndSetup")) s.stop = true;
    else if (underscore && contains(line, "procset")) s.illustrator = true;
    if (underscore) {
        constexpr std::string_view kResourceWords[] = {"DocumentSuppliedResources", "DocumentSuppliedProcSets",
                                                       "DocumentNeededResources", "BeginProcSet",
                                                       "DocumentProcSets"};
        for (std::string_view word : kResourceWords)
            if (contains(line, word)) s.illustrator = true;
    }
}

}  // namespace

bool ZytLineReader::refill() {
    if (eof_) return false;
    const int32_t n = zytRead(stream_, chunk_, kZytReadChunk);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pos_ = 0;
    end_ = std::min(n, kZytReadChunk);
    lf_ = cr_ = -1;
    return true;
}

int32_t ZytLineReader::next_line_end() {
    auto find = [this](int32_t &cache, int c) {
        if (cache < pos_) {
            const void *hit = std::memchr(chunk_ + pos_, c, static_cast<size_t>(end_ - pos_));
            cache = hit != nullptr ? static_cast<int32_t>(static_cast<const uint8_t *>(hit) - chunk_) : end_;
        }
        return cache;
    };
    return std::min(find(lf_, '\n'), find(cr_, '\r'));
}

int ZytLineReader::read_byte() {
    if (pos_ == end_ && !refill()) return -1;
    return chunk_[pos_++];
}

int32_t ZytLineReader::get_line(char *buffer) {
    size_t stored = 0;
    for (;;) {
        if (pos_ == end_ && !refill()) {
            length_ = 0;
            buffer[0] = '\0';
            return 1;
        }
        const int32_t eol = next_line_end();
        const size_t take = std::min(static_cast<size_t>(eol - pos_), static_cast<size_t>(kZytLineMax) - stored);
        std::memcpy(buffer + stored, chunk_ + pos_, take);
        stored += take;
        pos_ = eol;
        if (eol == end_) continue;
        ++pos_;
        if (pos_ < end_ || refill()) {
            const uint8_t next = chunk_[pos_];
            if (next == '\r' || next == '\n') ++pos_;
        }
        buffer[stored] = '\0';
        // The tests see a terminated text: a zero byte ends it.
        length_ = strnlen(buffer, stored);
        return 0;
    }
}

bool ZytLineReader::seek(int32_t offset) {
    pos_ = end_ = 0;
    lf_ = cr_ = -1;
    eof_ = false;
    return zytSeek(stream_, offset, ZYT_SEEK_SET) >= 0;
}

void ZytLineReader::sync() {
    if (pos_ < end_) zytSeek(stream_, pos_ - end_, ZYT_SEEK_CUR);
    pos_ = end_ = 0;
    lf_ = cr_ = -1;
}

int32_t zyt_check_header(ZytLineReader &reader, int32_t *start_out) {
    int32_t start = 0;
    const int first = reader.read_byte();
    if (first == 0x00) {
        start = kZytPrefixSize;
    } else if (first == 0xC5) {
        DosEpsHeader header{};
        if (reader.seek(0) && zytReadStruct(reader.stream(), "7L1S", &header, 1) == 1 &&
            static_cast<uint32_t>(header.words[0]) == kDosEpsMagic) {
            const int32_t offset = header.words[1];
            const auto length = static_cast<uint32_t>(header.words[2]);
            if (length == kDosEpsNoSection || offset == 0 || length == 0) return -1;
            start = offset;
        }
    } else if (first != '%' && first != -1) {
        return 0;
    }
    *start_out = start;

    void *buffer = memalloc(kZytLineBuffer);
    if (buffer == nullptr) return 0;
    char *line = static_cast<char *>(buffer);
    // A section offset past the end of the input reads no line.
    int32_t result = 0;
    if (reader.seek(start) && reader.get_line(line) == 0) {
        const std::string_view text(line, reader.length());
        result = contains(text, "%!PS-Adobe") || contains(text, "%!PS-ADOBE") ? 1 : 0;
    }
    if_free(&buffer);
    return result;
}

int32_t zyt_detect(MemHandle stream, ZytDetection *result) {
    *result = ZytDetection{};
    const MemHandle state = GlobalAlloc(ZYT_GMEM_FLAGS, kZytReadChunk);
    if (state == 0) {
        result->error = kNoMemory;
        return 0;
    }
    ZytLineReader reader(stream, static_cast<uint8_t *>(GlobalLock(state)));
    result->header = zyt_check_header(reader, &result->start);
    if (result->header == -1) {
        result->illustrator = 1;
    } else if (result->header == 1) {
        void *buffer = memalloc(kZytLineBuffer);
        if (buffer == nullptr) {
            result->error = kNoMemory;
        } else {
            char *line = static_cast<char *>(buffer);
            ScanState scan;
            while (!scan.stop && !scan.illustrator) {
                if (reader.get_line(line) != 0) break;
                test_line(std::string_view(line, reader.length()), scan);
            }
            result->illustrator = scan.illustrator ? 1 : 0;
            if_free(&buffer);
        }
    }
    reader.sync();
    GlobalFree(state);
    return result->illustrator;
}

extern "C" int32_t zytisAiFile(MemHandle stream, int32_t *error) {
    ZytDetection detection;
    const int32_t illustrator = zyt_detect(stream, &detection);
    if (error != nullptr) *error = detection.error;
    return illustrator;
}
