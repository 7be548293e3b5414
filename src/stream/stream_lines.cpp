// Text lines: CR LF, LF or CR alone end a line on reading; writing uses the
// stream's line-end format.
#include <cstring>

#include "stream_internal.h"

namespace {

using namespace zyt::stream;

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// Reads one byte; false at end of data or on failure.
bool next_byte(MemHandle stream, char *byte) { return zytRead(stream, byte, 1) == 1; }

// After a CR: a following LF belongs to the line end, anything else starts
// the next line. False when no byte followed.
bool finish_cr(MemHandle stream) {
    char after;
    if (!next_byte(stream, &after)) return false;
    if (after != kLF) zytSeek(stream, -1, ZYT_SEEK_CUR);
    return true;
}

// First line-end byte in [from, to), or to.
const char *find_line_end(const char *from, const char *to) {
    const char *lf = static_cast<const char *>(std::memchr(from, kLF, static_cast<size_t>(to - from)));
    const char *end = lf != nullptr ? lf : to;
    const char *cr = static_cast<const char *>(std::memchr(from, kCR, static_cast<size_t>(end - from)));
    return cr != nullptr ? cr : end;
}

}  // namespace

extern "C" {

int32_t zytReadLine(MemHandle stream, char *buffer, int32_t max) {
    if (buffer == nullptr) return -1;
    if (max <= 0) return 0;
    buffer[0] = '\0';
    ZytIO *io = record_of(stream);
    // Streams with a window are scanned in place, a run at a time; the
    // result is the same as reading byte by byte.
    const bool windowed = io != nullptr && !is_callback(io) && !io->bDocMode;
    int32_t n = 0;
    while (n < max) {
        if (windowed && io->iPos <= io->iLast) {
            const char *window = reinterpret_cast<const char *>(block_data(io->hBuf));
            const char *from = window + io->iPos;
            const int32_t available = io->iLast - io->iPos + 1;
            const int32_t wanted = max - n;
            const char *to = from + (available < wanted ? available : wanted);
            const char *end = find_line_end(from, to);
            const int32_t run = static_cast<int32_t>(end - from);
            std::memcpy(buffer + n, from, static_cast<size_t>(run));
            n += run;
            io->iPos += run;
            if (end == to) {
                if (n < max) buffer[n] = '\0';
                continue;
            }
            io->iPos += 1;
            buffer[n] = '\0';
            if (*end == kLF) return n;
            if (io->iPos <= io->iLast) {
                if (window[io->iPos] == kLF) io->iPos += 1;
                return n;
            }
            return finish_cr(stream) ? n : -1;
        }
        char byte;
        if (!next_byte(stream, &byte)) return -1;
        if (byte == kLF) {
            buffer[n] = '\0';
            return n;
        }
        if (byte == kCR) {
            buffer[n] = '\0';
            return finish_cr(stream) ? n : -1;
        }
        buffer[n] = byte;
        if (n + 1 < max) buffer[n + 1] = '\0';
        ++n;
    }
    return n;
}

int32_t zytWriteLine(MemHandle stream, const char *text, int32_t length) {
    static const char kCRLF[2] = {kCR, kLF};
    const int32_t written = zytWrite(stream, text, length);
    const ZytIO *io = record_of(stream);
    const uint16_t format = io != nullptr ? io->wLineFormat : ZYT_LINE_CRLF;
    int32_t last;
    if (format == ZYT_LINE_CR) {
        last = zytWrite(stream, &kCRLF[0], 1);
    } else if (format == ZYT_LINE_LF) {
        last = zytWrite(stream, &kCRLF[1], 1);
    } else {
        last = zytWrite(stream, &kCRLF[0], 1);
        if (last == 1) last = zytWrite(stream, &kCRLF[1], 1);
    }
    return last != 1 ? last : written;
}

int32_t zytSetLineFormat(MemHandle stream, uint16_t format) {
    if (ZytIO *io = record_of(stream)) io->wLineFormat = format;
    return 0;
}

int32_t zytGetLineFormat(MemHandle stream) {
    int32_t format = -1;
    char byte;
    while (next_byte(stream, &byte)) {
        if (byte == kLF) {
            format = ZYT_LINE_LF;
            break;
        }
        if (byte == kCR) {
            format = next_byte(stream, &byte) && byte == kLF ? ZYT_LINE_CRLF : ZYT_LINE_CR;
            break;
        }
    }
    zytSeek(stream, 0, ZYT_SEEK_SET);
    return format;
}

}  // extern "C"
