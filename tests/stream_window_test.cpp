// Stream windows against plain references: for files one refill or
// write-back of one window at a time through stdio, nothing skipped (but a
// read of a window's worth or more, which goes to the caller whole, and a
// write that ends on a boundary of 64 KiB, which goes out whole), and a
// window that cannot be written back kept by the call that needed it; for
// memory blocks byte loops and step-by-step growth. Whatever shortcuts the
// stream takes, every result and the whole window state must come out the
// same after every call.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "stream_fixtures.h"
#include "test_util.h"

namespace {

// The create bit wins and truncates. A plain write mode truncates too, and gets w+ rather than w
// because the reference reads its window back through the same FILE.
const char *fopen_mode(int32_t mode) {
    if (mode == ZYT_ATTACH) return "r+";
    if (mode & ZYT_CREATE) return "w+";
    return mode & ZYT_READWRITE ? "r+" : mode & ZYT_WRITE ? "w+" : "r";
}

// buffer_[0..last_] holds the file's bytes from offset start_, and the stream position is start_ +
// pos_. An empty window has last_ == -1, so last_ + 1 is the number of bytes held. next_ is where
// the next refill reads. error_ stays at -1 once set.
class Reference {
public:
    Reference(const std::string &path, int32_t mode) : mode_(mode), buffer_(ZYT_IOBUF_SIZE) {
        fp_ = std::fopen(path.c_str(), fopen_mode(mode));
        length_ = measure();
    }
    ~Reference() {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    int32_t close() {
        const int32_t flushed = flush();
        const int closed = std::fclose(fp_);
        fp_ = nullptr;
        return flushed == -1 || closed != 0 ? -1 : 0;
    }

    // Drains the window, then refills and drains again until count is met or the file ends. With
    // 10 bytes left in the window and a count of ZYT_IOBUF_SIZE + 10, the ten are copied and the
    // rest, exactly one window, takes the direct path.
    int32_t read(char *dest, int32_t count) {
        if (count <= 0) return 0;
        int32_t delivered = 0;
        for (;;) {
            while (delivered < count && pos_ <= last_) dest[delivered++] = static_cast<char>(buffer_[pos_++]);
            if (delivered == count) return delivered;
            // A window's worth or more goes straight to the caller and
            // leaves the window empty where it ended.
            if (count - delivered >= ZYT_IOBUF_SIZE && int64_t{next_} + count - delivered <= INT32_MAX) {
                // The write-back has to come first: it puts pending bytes where fread can see them
                // and corrects next_. A window loaded with 5 bytes at offset 0 and written up to
                // 10 has next_ at 5 until flush moves it to 10.
                if (dirty_ && flush() == -1) return fail();
                if (tell_after(next_, SEEK_SET) == -1) return fail();
                const int32_t n =
                    static_cast<int32_t>(std::fread(dest + delivered, 1, static_cast<size_t>(count - delivered), fp_));
                next_ += n;
                start_ = next_;
                pos_ = 0;
                last_ = -1;
                max_ = ZYT_IOBUF_SIZE - 1;
                return delivered + n;
            }
            const int32_t n = fill();
            if (n == 0) return delivered;
            if (n == -1) return fail();
        }
    }

    int32_t write(const char *src, int32_t count) {
        int32_t written = 0;
        while (written < count) {
            // A file opened by name takes a write that passes a boundary of
            // 64 KiB in one piece up to the boundary, window first, when
            // what is left then fits the window.
            const int64_t at = int64_t{start_} + pos_, end = at + count - written, aligned = end / 65536 * 65536;
            // The position must be at the end of the held bytes, so that window and source form
            // one unbroken run. Take position 65000, 1000 bytes to write and less room than that:
            // end is 66000 and aligned 65536, so 536 bytes go out directly and the other 464 must
            // fit a window. A full window, or a stream already in error, takes the ordinary path
            // below.
            if (mode_ != ZYT_ATTACH && count - written > max_ + 1 - pos_ && pos_ <= max_ && pos_ == last_ + 1 &&
                error_ != -1 && aligned > at && end - aligned <= ZYT_IOBUF_SIZE && aligned + ZYT_IOBUF_SIZE <= INT32_MAX) {
                const size_t direct = static_cast<size_t>(aligned - at);
                // Seeks to the window's first byte, not to the position, because the held bytes
                // are written in front of the source, whether dirty or not.
                if (tell_after(start_, SEEK_SET) == -1) return fail();
                if (std::fwrite(buffer_.data(), 1, static_cast<size_t>(last_ + 1), fp_) != static_cast<size_t>(last_ + 1) ||
                    std::fwrite(src + written, 1, direct, fp_) != direct)
                    return fail();
                next_ = start_ = static_cast<int32_t>(aligned);
                pos_ = 0;
                last_ = -1;
                dirty_ = 0;
                length_ = measure();
                written += static_cast<int32_t>(direct);
                continue;
            }
            if (pos_ <= max_) {
                buffer_[pos_] = static_cast<uint8_t>(src[written++]);
                if (last_ < pos_) last_ = pos_;
                ++pos_;
                dirty_ = 1;
            } else {
                // Once error_ is set, a write that finds the window full returns 0, even if some
                // of its bytes were already placed in the window.
                if (error_ == -1) return 0;
                if (flush() == -1) return fail();
            }
        }
        return count < 0 ? 0 : count;
    }

    int32_t seek(int32_t offset, int32_t origin) {
        if (origin == ZYT_SEEK_CUR && offset == 0) return start_ + pos_;
        if (origin < 0 || origin > 2) {
            if (dirty_) flush();
            return fail();
        }
        // The relative target is worked out before any write-back, since flush moves start_ and
        // pos_.
        if (origin == ZYT_SEEK_CUR) {
            offset += start_ + pos_;
            origin = ZYT_SEEK_SET;
        }
        if (origin == ZYT_SEEK_SET) {
            if (offset < 0 || (offset > length_ && (mode_ & (ZYT_WRITE | ZYT_READWRITE)) == 0)) return fail();
            // Only a target on a held byte keeps the window. With start_ 100 and last_ 9, a seek
            // to 109 sets pos_ to 9, while 110, one past the end, reloads from the file.
            if (offset >= start_ && offset <= start_ + last_) {
                pos_ = offset - start_;
                return offset;
            }
        }
        // A window that cannot be written back is kept, not replaced.
        if (dirty_ && flush() == -1) return -1;
        const int32_t told = tell_after(offset, origin);
        if (told == -1) return fail();
        // fill starts at next_, so the new window begins at the target. Past the end of the file
        // it loads nothing, which still counts as success: the window is empty with start_ at the
        // target.
        next_ = told;
        if (fill() == -1) return fail();
        return told;
    }

    // Returns the bytes loaded, 0 at the end of the file or -1. It reads at next_ and not at the
    // position, so a direct call drops whatever was unread in the window.
    int32_t fill() {
        if (dirty_ && flush() == -1) return -1;
        if (tell_after(next_, SEEK_SET) == -1) return fail();
        const int32_t n = static_cast<int32_t>(std::fread(buffer_.data(), 1, buffer_.size(), fp_));
        start_ = next_;
        pos_ = 0;
        last_ = n - 1;
        max_ = ZYT_IOBUF_SIZE - 1;
        next_ += n;
        return n;
    }

    // Writes the whole held window from start_, not just the changed bytes, and returns their
    // number, or 0 for a clean window. Afterwards the position is the end of what was written:
    // with start_ 0, pos_ 3 and last_ 9 it goes from 3 to 10.
    int32_t flush() {
        if (!dirty_) return 0;
        if (tell_after(start_, SEEK_SET) == -1) return fail();
        const size_t length = static_cast<size_t>(last_ + 1);
        const size_t put = std::fwrite(buffer_.data(), 1, length, fp_);
        int32_t result;
        if (put < length) {
            // A short write leaves the window and dirty_ as they were, so a later flush tries the
            // same bytes again.
            result = fail();
        } else {
            next_ = start_ + static_cast<int32_t>(put);
            start_ = next_;
            pos_ = 0;
            last_ = -1;
            max_ = ZYT_IOBUF_SIZE - 1;
            dirty_ = 0;
            result = static_cast<int32_t>(put);
        }
        length_ = measure();
        return result;
    }

    void expect_same_state(MemHandle stream) const {
        const ZytIO &io = record(stream);
        EXPECT_EQ(io.iPos, pos_);
        EXPECT_EQ(io.iLast, last_);
        EXPECT_EQ(io.iMax, max_);
        EXPECT_EQ(io.dwBufStart, start_);
        EXPECT_EQ(io.dwNext, next_);
        EXPECT_EQ(io.bDirty, dirty_);
        EXPECT_EQ(io.dwLength, length_);
        EXPECT_EQ(io.nError, error_);
    }

private:
    int32_t fail() {
        error_ = -1;
        return -1;
    }
    // The fseek also serves as the positioning call that C requires between reading and writing on
    // one update stream, so the methods above come through here before they read or write.
    int32_t tell_after(int32_t offset, int origin) {
        if (std::fseek(fp_, offset, origin) != 0) return -1;
        return static_cast<int32_t>(std::ftell(fp_));
    }
    int32_t measure() {
        const int32_t here = tell_after(0, SEEK_CUR);
        const int32_t end = tell_after(0, SEEK_END);
        tell_after(here, SEEK_SET);
        return end;
    }

    std::FILE *fp_;
    int32_t mode_;
    std::vector<uint8_t> buffer_;
    int32_t pos_ = 0, last_ = -1, max_ = ZYT_IOBUF_SIZE - 1, start_ = 0, next_ = 0, dirty_ = 0, length_ = 0, error_ = 0;
};

TEST(FileWindow, EveryCallLeavesTheStateOfTheReference) {
    TempDir dir;
    std::string content(60000, '\0');
    // As 31 is odd, the byte values repeat only every 256 bytes, so data taken from a slightly
    // wrong offset does not compare equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    const int32_t modes[] = {ZYT_READ, ZYT_READWRITE, ZYT_CREATE | ZYT_WRITE, ZYT_CREATE, ZYT_ATTACH};
    for (int32_t mode : modes) {
        SCOPED_TRACE(mode);
        write_file(dir.file("s"), content);
        write_file(dir.file("r"), content);
        ZytOpenDesc desc{};
        // For attach the test supplies the open FILE and closes it itself after zytClose. The file
        // contents are compared only after that, when stdio has nothing left to write.
        if (mode == ZYT_ATTACH) desc.fp = std::fopen(dir.file("s").c_str(), fopen_mode(mode));
        const MemHandle s = zytOpen(dir.file("s").c_str(), &desc, mode);
        ASSERT_NE(s, 0u);
        Reference ref(dir.file("r"), mode);
        ref.expect_same_state(s);
        std::mt19937 random(static_cast<uint32_t>(mode) + 3);
        std::vector<char> a(50000), b(50000), data(50000);
        // The state checks are EXPECTs, which do not leave the test, so the loop ends itself at
        // the first mismatch.
        for (int step = 0; step < 1500 && !testing::Test::HasFailure(); ++step) {
            SCOPED_TRACE(step);
            const uint32_t size_class = random() % 10;
            // Large counts, some of them whole windows give or take a byte.
            const int32_t count = size_class < 7   ? static_cast<int32_t>(random() % 40)
                                  : size_class < 9 ? static_cast<int32_t>(random() % 50000)
                                                   : static_cast<int32_t>(ZYT_IOBUF_SIZE * (1 + random() % 3) +
                                                                          random() % 3) - 1;
            // Runs from -2000 to 67999, so both negative targets and ones past the initial 60000
            // bytes occur.
            const int32_t where = static_cast<int32_t>(random() % 70000) - 2000;
            switch (random() % 9) {
            case 0:
            case 1:
            case 2: {
                const int32_t got = zytRead(s, a.data(), count);
                ASSERT_EQ(got, ref.read(b.data(), count));
                if (got > 0) {
                    ASSERT_EQ(std::string(a.data(), got), std::string(b.data(), got));
                }
                break;
            }
            case 3:
            case 4:
                for (int32_t i = 0; i < count; ++i) data[i] = static_cast<char>(random());
                ASSERT_EQ(zytWrite(s, data.data(), count), ref.write(data.data(), count));
                break;
            case 5: ASSERT_EQ(zytSeek(s, where, ZYT_SEEK_SET), ref.seek(where, ZYT_SEEK_SET)); break;
            case 6: {
                // Origin 3 is outside the accepted range and sets error_, which stays set for the
                // later steps.
                const int32_t origin = static_cast<int32_t>(random() % 4);
                const int32_t offset = origin == ZYT_SEEK_SET ? where : where % 20000;
                ASSERT_EQ(zytSeek(s, offset, origin), ref.seek(offset, origin));
                break;
            }
            case 7: ASSERT_EQ(FillZytIOBuf(s), ref.fill()); break;
            default: ASSERT_EQ(FlushZytIO(s), ref.flush()); break;
            }
            ref.expect_same_state(s);
        }
        EXPECT_EQ(zytClose(s), ref.close());
        if (desc.fp != nullptr) std::fclose(static_cast<std::FILE *>(desc.fp));
        EXPECT_EQ(read_file(dir.file("s")), read_file(dir.file("r")));
    }
}

// A memory stream against the same algorithm on a plain byte vector: the
// caller's block is the window, a full one grows by the growth step, and a
// seek past it grows it to the target plus one step.
class MemoryReference {
public:
    // The block holds data, its terminator, then zeros up to capacity.
    MemoryReference(const std::string &data, int32_t capacity, int32_t grow, int32_t mode)
        : writable_((mode & (ZYT_WRITE | ZYT_READWRITE)) != 0), grow_(grow) {
        bytes_.assign(data.begin(), data.end());
        bytes_.push_back(0xFF);
        // With 20 bytes of data in a block of 40, the create modes start empty with max_ 39, while
        // the others have last_ and max_ at 19: their window ends with the data, not with the
        // block.
        if (mode & ZYT_CREATE) {
            last_ = -1;
            max_ = capacity - 1;
        } else {
            last_ = max_ = static_cast<int32_t>(data.size()) - 1;
        }
        bytes_.resize(static_cast<size_t>(capacity));
        // An index like last_, not a count, and not updated by later writes; seek uses it as the
        // limit for a stream without a write mode.
        length_ = last_;
    }

    int32_t read(char *dest, int32_t count) {
        int32_t delivered = 0;
        while (delivered < count && pos_ <= last_) dest[delivered++] = static_cast<char>(bytes_[pos_++]);
        return delivered;
    }
    int32_t write(const char *src, int32_t count) {
        for (int32_t written = 0; written < count;) {
            if (pos_ <= max_) {
                bytes_[pos_] = static_cast<uint8_t>(src[written++]);
                last_ = std::max(last_, pos_);
                ++pos_;
            } else {
                // With no growth step, writing 50 bytes into an empty block of 40 stores 40 and
                // returns -1; from then on a write that finds the block full returns 0.
                if (error_ == -1) return 0;
                if (flush() == -1) return fail();
            }
        }
        return std::max(count, 0);
    }
    int32_t seek(int32_t offset, int32_t origin) {
        if (origin == ZYT_SEEK_CUR && offset == 0) return pos_;
        if (origin < 0 || origin > 2) return fail();
        int64_t target = offset + int64_t{origin == ZYT_SEEK_CUR ? pos_ : origin == ZYT_SEEK_END ? last_ + 1 : 0};
        if (target < 0) return fail();
        if (origin != ZYT_SEEK_END && target > length_ && !writable_) return fail();
        // Measured from the end, the target may lie one past the block without growth. With last_
        // and max_ at 39 and a step of 7, offset 0 from the end gives position 40 in the same
        // block, while an absolute seek to 40 grows it to 48 bytes, max_ 47.
        const int64_t room_end = origin == ZYT_SEEK_END ? max_ + 1 : max_;
        if (target > last_ && target > room_end && writable_) grow_to(target + grow_ + 1);
        pos_ = static_cast<int32_t>(target);
        return pos_;
    }
    // Nothing is written back for memory: a call adds one step, whether the block is full or not,
    // so 40 bytes become 47 with a step of 7. Without a step it fails but leaves setting error_ to
    // write.
    int32_t flush() {
        if (grow_ <= 0) return -1;
        grow_to(int64_t{max_} + 1 + grow_);
        return 1;
    }

    void expect_same_state(MemHandle stream, const CallerBlock &block) const {
        const ZytIO &io = record(stream);
        EXPECT_EQ(io.iPos, pos_);
        EXPECT_EQ(io.iLast, last_);
        EXPECT_EQ(io.iMax, max_);
        EXPECT_EQ(io.nError, error_);
        EXPECT_GE(block.size(), static_cast<uint32_t>(max_ + 1));
        // Before the first growth the caller's block may be larger than the window; after it the
        // two sizes must agree exactly.
        if (grown_) {
            EXPECT_EQ(block.size(), static_cast<uint32_t>(max_ + 1));
        }
        if (last_ >= 0) {
            EXPECT_EQ(block.bytes(static_cast<size_t>(last_ + 1)),
                      std::string(bytes_.begin(), bytes_.begin() + last_ + 1));
        }
    }

private:
    int32_t fail() {
        error_ = -1;
        return -1;
    }
    void grow_to(int64_t size) {
        bytes_.resize(static_cast<size_t>(size));
        max_ = static_cast<int32_t>(size - 1);
        grown_ = true;
    }

    std::vector<uint8_t> bytes_;
    bool writable_;
    int32_t grow_;
    int32_t pos_ = 0, last_ = -1, max_ = -1, length_ = -1, error_ = 0;
    bool grown_ = false;
};

TEST(MemoryWindow, EveryCallLeavesTheStateOfTheReference) {
    const std::string data = "0123456789abcdefghij";
    struct Case {
        int32_t mode, grow;
    } cases[] = {{ZYT_CREATE | ZYT_WRITE, 7},   {ZYT_CREATE | ZYT_WRITE, 0}, {ZYT_READWRITE, 300},
                 {ZYT_READ, 5},                 {ZYT_CREATE, 11},            {ZYT_CREATE | ZYT_READWRITE, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " grow " << c.grow);
        CallerBlock block(40, data + '\xFF');
        const MemHandle s = block.open(c.mode, c.grow);
        ASSERT_NE(s, 0u);
        MemoryReference ref(data, 40, c.grow, c.mode);
        ref.expect_same_state(s, block);
        std::mt19937 random(static_cast<uint32_t>(c.mode * 31 + c.grow));
        std::vector<char> a(600), b(600), bytes(600);
        for (int step = 0; step < 600 && !testing::Test::HasFailure(); ++step) {
            SCOPED_TRACE(step);
            const int32_t count = static_cast<int32_t>(random() % (random() % 8 == 0 ? 600 : 12));
            const int32_t where = static_cast<int32_t>(random() % 700) - 50;
            switch (random() % 6) {
            case 0:
            case 1: {
                const int32_t got = zytRead(s, a.data(), count);
                ASSERT_EQ(got, ref.read(b.data(), count));
                ASSERT_EQ(std::string(a.data(), static_cast<size_t>(got)), std::string(b.data(), static_cast<size_t>(got)));
                break;
            }
            case 2:
                for (int32_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(random());
                ASSERT_EQ(zytWrite(s, bytes.data(), count), ref.write(bytes.data(), count));
                break;
            case 3: {
                const int32_t origin = static_cast<int32_t>(random() % 4);
                const int32_t offset = origin == ZYT_SEEK_SET ? where : where / 4;
                ASSERT_EQ(zytSeek(s, offset, origin), ref.seek(offset, origin));
                break;
            }
            case 4: ASSERT_EQ(FlushZytIO(s), ref.flush()); break;
            // A refill has nothing to load for memory: it must return 0 and, as the reference
            // makes no move here, leave the state as it was.
            default: ASSERT_EQ(FillZytIOBuf(s), 0); break;
            }
            ref.expect_same_state(s, block);
        }
        zytClose(s);
    }
}

}  // namespace
