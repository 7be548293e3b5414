// Reading an input stream as text lines, and deciding from its header and
// its document structuring comments whether it is PostScript and whether an
// Illustrator file. Shared by the module, the reference siblings and the
// zyt tool.
#ifndef ZYT_FILTER_DETECT_H
#define ZYT_FILTER_DETECT_H

#include <cstddef>
#include <cstdint>

#include "zyt/api.h"

// A line handed to the tests holds at most this many characters.
constexpr int32_t kZytLineMax = 255;
constexpr int32_t kZytLineBuffer = kZytLineMax + 1;
// Bytes the line reader takes from the stream at a time.
constexpr int32_t kZytReadChunk = 8192;
// Offset of the text after a 128-byte prefix.
constexpr int32_t kZytPrefixSize = 128;

// Lines of a stream. A CR or LF ends a line and swallows one CR or LF right
// after it; a line longer than kZytLineMax is cut; a last line without a line
// end is dropped. Over files and memory the reader takes bytes in chunks and
// sync() puts the stream back where the reader logically stands. Exact
// readers (for callback-served inputs, where every read reaches the host)
// take no byte the rules do not read: one at a time, and the byte after a
// line end only when another line is asked for. A reader is exact when its
// stream is served by a callback. Nothing at or past the position bound
// 2^31 - 1 is read.
class ZytLineReader {
public:
    // chunk: kZytReadChunk bytes that the caller owns.
    ZytLineReader(MemHandle stream, uint8_t *chunk);
    // 0 with a terminated line in buffer (kZytLineBuffer bytes), 1 at the end.
    int32_t get_line(char *buffer);
    // Length of the line that get_line delivered last, up to its first
    // zero byte.
    size_t length() const { return length_; }
    int read_byte();
    // Up to count bytes into out; the number read.
    int32_t read(uint8_t *out, int32_t count);
    // False when the stream cannot go there (past the position bound
    // included): reading goes on from where the reader stands.
    bool seek(int64_t offset);
    // The stream offset the reader stands at.
    int64_t position() const { return base_ + pos_; }
    void sync();
    MemHandle stream() const { return stream_; }

private:
    // Exact readers take wanted bytes (at most kZytReadChunk), the others a
    // whole chunk.
    bool refill(int32_t wanted = 1);
    void swallow_line_end();
    int32_t next_line_end();
    MemHandle stream_;
    uint8_t *chunk_;
    bool exact_;
    int64_t base_ = 0; // stream offset of chunk_[0]
    int32_t pos_ = 0;
    int32_t end_ = 0;
    int32_t lf_ = -1; // index of the next LF at or after pos_ (end_ when none)
    int32_t cr_ = -1;
    size_t length_ = 0;
    bool eof_ = false;
    bool line_ended_ = false; // a CR or LF that may swallow the next byte was read
};

struct ZytDetection {
    int32_t header;      // 1 PostScript, 0 not, -1 DOS EPS header without a usable PostScript section
    uint32_t start;      // offset of the PostScript text: 0, 128 or the DOS EPS section's offset
    // Where the first line was read: start, or where the stream stood when
    // it could not go there (past its end or the position bound) or found
    // no byte there; -1 when no line was looked for.
    int64_t first_line;
    int32_t illustrator; // 1 for an Illustrator file
    int32_t error;       // 0, or 27 when memory ran out
};

// Header check: the three ways PostScript can begin. After 1 the reader
// stands just after the first line. first_line as in ZytDetection; may be
// null.
int32_t zyt_check_header(ZytLineReader &reader, uint32_t *start, int64_t *first_line = nullptr);
// Whole detection; returns the Illustrator flag. The stream is left where
// the scan stopped; through a callback nothing past what the rules read is
// read.
int32_t zyt_detect(MemHandle stream, ZytDetection *result);

extern "C" int32_t zytisAiFile(MemHandle stream, int32_t *error);

#endif
