// Illustrator file detection: a header check, then a scan of the following
// lines for the marks Illustrator leaves in the structuring comments.
#include "detect.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "../stream/stream_internal.h"
#include "zyt/memory.h"
#include "zyt/stream.h"

namespace {

constexpr uint32_t kDosEpsMagic = 0xC6D3D0C5u;
constexpr uint32_t kDosEpsNoSection = 0xFFFFFFFEu;
constexpr int32_t kNoMemory = 27;
constexpr int64_t kMaxPosition = INT32_MAX;
// The DOS EPS header in the file: "7L1S", least significant byte first.
constexpr int32_t kDosEpsSize = 30;

uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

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

ZytLineReader::ZytLineReader(MemHandle stream, uint8_t *chunk)
    : stream_(stream), chunk_(chunk), exact_(zyt::stream::served_by_callback(stream)) {}

bool ZytLineReader::refill(int32_t wanted) {
    if (eof_) return false;
    const int64_t at = base_ + end_;
    const int64_t want = std::min<int64_t>({exact_ ? wanted : kZytReadChunk, kZytReadChunk, kMaxPosition - at});
    const int32_t n = want > 0 ? zytRead(stream_, chunk_, static_cast<int32_t>(want)) : 0;
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    base_ = at;
    pos_ = 0;
    end_ = static_cast<int32_t>(std::min<int64_t>(n, want));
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

void ZytLineReader::swallow_line_end() {
    line_ended_ = false;
    if (pos_ < end_ || refill()) {
        const uint8_t next = chunk_[pos_];
        if (next == '\r' || next == '\n') ++pos_;
    }
}

int ZytLineReader::read_byte() {
    line_ended_ = false;
    if (pos_ == end_ && !refill()) return -1;
    return chunk_[pos_++];
}

int32_t ZytLineReader::read(uint8_t *out, int32_t count) {
    line_ended_ = false;
    int32_t got = 0;
    while (got < count) {
        if (pos_ == end_ && !refill(count - got)) break;
        const int32_t run = std::min(count - got, end_ - pos_);
        std::memcpy(out + got, chunk_ + pos_, static_cast<size_t>(run));
        pos_ += run;
        got += run;
    }
    return got;
}

int32_t ZytLineReader::get_line(char *buffer) {
    if (line_ended_) swallow_line_end();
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
        // The byte that may complete the line end is read with the next line.
        line_ended_ = true;
        buffer[stored] = '\0';
        // The tests see a terminated text: a zero byte ends it.
        length_ = strnlen(buffer, stored);
        return 0;
    }
}

bool ZytLineReader::seek(int64_t offset) {
    line_ended_ = false;
    lf_ = cr_ = -1;
    // Bytes the reader holds need no seek: a stream that cannot seek back
    // still gives its first line.
    if (offset >= base_ && offset <= base_ + end_) {
        pos_ = static_cast<int32_t>(offset - base_);
        return true;
    }
    if (offset < 0 || offset > kMaxPosition || zytSeek(stream_, static_cast<int32_t>(offset), ZYT_SEEK_SET) < 0)
        return false;
    base_ = offset;
    pos_ = end_ = 0;
    eof_ = false;
    return true;
}

void ZytLineReader::sync() {
    // Over files and memory the stream ends up where the byte rules would
    // leave it, after the byte that completes a line end.
    if (line_ended_ && !exact_) swallow_line_end();
    line_ended_ = false;
    if (pos_ < end_) zytSeek(stream_, pos_ - end_, ZYT_SEEK_CUR);
    base_ += pos_;
    pos_ = end_ = 0;
    lf_ = cr_ = -1;
}

int32_t zyt_check_header(ZytLineReader &reader, uint32_t *start_out, int64_t *first_line) {
    if (first_line != nullptr) *first_line = -1;
    uint32_t start = 0;
    const int first = reader.read_byte();
    if (first == 0x00) {
        start = kZytPrefixSize;
    } else if (first == 0xC5) {
        // The byte already read is the header's first: the rest follows it.
        uint8_t header[kDosEpsSize] = {0xC5};
        if (reader.read(header + 1, kDosEpsSize - 1) == kDosEpsSize - 1 && le32(header) == kDosEpsMagic) {
            const uint32_t offset = le32(header + 4);
            const uint32_t length = le32(header + 8);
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
    // Where the stream cannot go to the start (a section offset past the
    // end or the position bound, an input that cannot seek), the line is
    // the one that follows where it stands.
    const int64_t stood = reader.position();
    reader.seek(start);
    int64_t line_at = reader.position();
    int32_t got = reader.get_line(line);
    // A stream that can seek past its end (a host's callback may) has no
    // byte there: the line is read from where it stood, as where the
    // stream cannot go there, so every form of the input reads alike.
    if (got != 0 && line_at != stood && reader.position() == line_at && reader.seek(stood)) {
        line_at = reader.position();
        got = reader.get_line(line);
    }
    if (first_line != nullptr) *first_line = line_at;
    int32_t result = 0;
    if (got == 0) {
        const std::string_view text(line, reader.length());
        result = contains(text, "%!PS-Adobe") || contains(text, "%!PS-ADOBE") ? 1 : 0;
    }
    if_free(&buffer);
    return result;
}

int32_t zyt_detect(MemHandle stream, ZytDetection *result) {
    *result = ZytDetection{};
    result->first_line = -1;
    const MemHandle state = GlobalAlloc(ZYT_GMEM_FLAGS, kZytReadChunk);
    if (state == 0) {
        result->error = kNoMemory;
        return 0;
    }
    ZytLineReader reader(stream, static_cast<uint8_t *>(GlobalLock(state)));
    result->header = zyt_check_header(reader, &result->start, &result->first_line);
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
