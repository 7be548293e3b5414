// Typed records against fread plus a hand-written byte swap, on the same
// file in the page cache: zytReadStruct at 1 and at 1,024 records per call,
// zytReadLong on arrays, and single bytes through zytReadChar and zytRead
// against getc. The file is most significant byte first, so every
// multi-byte value is swapped on a little-endian host. Prints MB/s (10^6
// bytes per second) of each side, best of five runs, and the ratio of the
// speeds (zyt / hand-written); goals: 0.5 and 0.8 for the structures, 0.8
// for the arrays, 1.25 (at most 0.8 of getc's time) for single bytes.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zyt/stream.h"

namespace {

constexpr size_t kBytes = size_t{64} << 20;
constexpr int kRuns = 5;

// A record of the kind hosts read: "4L2S" is 20 bytes in the stream and
// 20 in memory.
struct Record {
    int32_t l[4];
    int16_t s[2];
};
constexpr const char *kFormat = "4L2S";
constexpr size_t kPacked = 20;

template <typename T>
T from_msb(T value) {
    if constexpr (std::endian::native == std::endian::big) return value;
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(value)));
    else return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

// The hand-written loop a host would write: fread the packed bytes, then
// swap each field into place.
void unpack(const uint8_t *in, Record *out, size_t count) {
    for (size_t r = 0; r < count; ++r, in += kPacked) {
        for (int i = 0; i < 4; ++i) {
            int32_t v;
            std::memcpy(&v, in + 4 * i, 4);
            out[r].l[i] = from_msb(v);
        }
        for (int i = 0; i < 2; ++i) {
            int16_t v;
            std::memcpy(&v, in + 16 + 2 * i, 2);
            out[r].s[i] = from_msb(v);
        }
    }
}

double best_seconds(const std::function<int64_t()> &run) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        volatile int64_t sink = run();
        (void)sink;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::string g_path;

MemHandle open_in(uint16_t order) {
    const MemHandle s = zytOpen(g_path.c_str(), nullptr, ZYT_READ);
    zytSetDataFormat(s, order, ZYT_REAL_IEEE);
    return s;
}

MemHandle open_msb() { return open_in(ZYT_MSB_FIRST); }

// The compound file header's format, "8c16c5s10c8l": bytes, shorts and
// longs mixed, 76 bytes in the stream and in memory.
struct Header {
    uint8_t id[8];
    uint8_t clsid[16];
    uint16_t s[5];
    uint8_t b[10];
    uint32_t l[8];
};
static_assert(sizeof(Header) == 76);
constexpr const char *kHeaderFormat = "8c16c5s10c8l";
constexpr size_t kHeaderPacked = 76;

template <typename T>
T from_order(T value, bool msb) {
    if (msb == (std::endian::native == std::endian::big)) return value;
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
    else return static_cast<T>(__builtin_bswap32(value));
}

// A host's hand-written unpacking: each field copied or converted into
// place.
template <bool kMsb>
void unpack_headers(const uint8_t *in, Header *out, size_t count) {
    for (size_t r = 0; r < count; ++r, in += kHeaderPacked) {
        std::memcpy(out[r].id, in, 8);
        std::memcpy(out[r].clsid, in + 8, 16);
        for (int i = 0; i < 5; ++i) {
            uint16_t v;
            std::memcpy(&v, in + 24 + 2 * i, 2);
            out[r].s[i] = from_order(v, kMsb);
        }
        std::memcpy(out[r].b, in + 34, 10);
        for (int i = 0; i < 8; ++i) {
            uint32_t v;
            std::memcpy(&v, in + 44 + 4 * i, 4);
            out[r].l[i] = from_order(v, kMsb);
        }
    }
}

constexpr size_t kHeadersPerCall = 1024;

template <bool kMsb>
int64_t zyt_headers() {
    std::vector<Header> records(kHeadersPerCall);
    const MemHandle s = open_in(kMsb ? ZYT_MSB_FIRST : ZYT_LSB_FIRST);
    int64_t sum = 0;
    while (zytReadStruct(s, kHeaderFormat, records.data(), kHeadersPerCall) == static_cast<int32_t>(kHeadersPerCall))
        sum += records[0].l[0] + records[0].s[4];
    zytClose(s);
    return sum;
}

template <bool kMsb>
int64_t stdio_headers() {
    std::vector<Header> records(kHeadersPerCall);
    std::vector<uint8_t> packed(kHeadersPerCall * kHeaderPacked);
    std::FILE *fp = std::fopen(g_path.c_str(), "rb");
    int64_t sum = 0;
    while (std::fread(packed.data(), kHeaderPacked, kHeadersPerCall, fp) == kHeadersPerCall) {
        unpack_headers<kMsb>(packed.data(), records.data(), kHeadersPerCall);
        sum += records[0].l[0] + records[0].s[4];
    }
    std::fclose(fp);
    return sum;
}

int64_t zyt_structs(size_t per_call) {
    std::vector<Record> records(per_call);
    const MemHandle s = open_msb();
    int64_t sum = 0;
    for (size_t done = 0; done + per_call * kPacked <= kBytes; done += per_call * kPacked) {
        if (zytReadStruct(s, kFormat, records.data(), static_cast<int32_t>(per_call)) <= 0) break;
        sum += records[0].l[0];
    }
    zytClose(s);
    return sum;
}

int64_t stdio_structs(size_t per_call) {
    std::vector<Record> records(per_call);
    std::vector<uint8_t> packed(per_call * kPacked);
    std::FILE *fp = std::fopen(g_path.c_str(), "rb");
    int64_t sum = 0;
    while (std::fread(packed.data(), kPacked, per_call, fp) == per_call) {
        unpack(packed.data(), records.data(), per_call);
        sum += records[0].l[0];
    }
    std::fclose(fp);
    return sum;
}

constexpr size_t kLongs = 1024;

int64_t zyt_longs() {
    std::vector<int32_t> values(kLongs);
    const MemHandle s = open_msb();
    int64_t sum = 0;
    while (zytReadLong(s, values.data(), kLongs) == static_cast<int32_t>(kLongs)) sum += values[0];
    zytClose(s);
    return sum;
}

int64_t stdio_longs() {
    std::vector<int32_t> values(kLongs);
    std::FILE *fp = std::fopen(g_path.c_str(), "rb");
    int64_t sum = 0;
    while (std::fread(values.data(), 4, kLongs, fp) == kLongs) {
        for (int32_t &v : values) v = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
        sum += values[0];
    }
    std::fclose(fp);
    return sum;
}

template <bool kChar>
int64_t zyt_bytes() {
    const MemHandle s = open_msb();
    int64_t sum = 0;
    uint8_t c;
    while ((kChar ? zytReadChar(s, &c, 1) : zytRead(s, &c, 1)) == 1) sum += c;
    zytClose(s);
    return sum;
}

int64_t stdio_bytes() {
    std::FILE *fp = std::fopen(g_path.c_str(), "rb");
    int64_t sum = 0;
    int c;
    while ((c = std::getc(fp)) != EOF) sum += c;
    std::fclose(fp);
    return sum;
}

// Both sides in interleaved pairs, so that each pair meets the same load
// of the shared machine; the median of the pairs' time ratios (zyt / peer).
void paired_figure(const char *name, const std::function<int64_t()> &zyt, const std::function<int64_t()> &peer,
                   const char *peer_name, double goal, int rounds) {
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        volatile int64_t sink = zyt();
        const double mine = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        sink = peer();
        (void)sink;
        ratios.push_back(mine / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-34s time / %s: median %.2f of %d pairs (%.2f-%.2f; goal at most %.2f)\n", name, peer_name,
                ratios[ratios.size() / 2], rounds, ratios.front(), ratios.back(), goal);
}

void figure(const char *name, const std::function<int64_t()> &zyt, const std::function<int64_t()> &peer,
            const char *peer_name, double goal) {
    const double mine = best_seconds(zyt);
    const double theirs = best_seconds(peer);
    const double mb = static_cast<double>(kBytes) / 1e6;
    std::printf("%-34s zyt %8.0f MB/s  %-22s %8.0f MB/s  ratio %.2f (goal %.2f)\n", name, mb / mine, peer_name,
                mb / theirs, theirs / mine, goal);
}

}  // namespace

int main(int argc, char **argv) {
    // --pairs: only the interleaved figures.
    const bool pairs_only = argc > 1 && std::strcmp(argv[1], "--pairs") == 0;
    char pattern[] = "/tmp/zyt-struct-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_path = std::string(pattern) + "/data.bin";
    {
        std::vector<uint8_t> block(1 << 20);
        uint32_t seed = 12345;
        std::FILE *fp = std::fopen(g_path.c_str(), "wb");
        if (fp == nullptr) return 1;
        for (size_t done = 0; done < kBytes; done += block.size()) {
            for (uint8_t &b : block) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
            std::fwrite(block.data(), 1, block.size(), fp);
        }
        if (std::fclose(fp) != 0) return 1;
    }
    stdio_bytes();  // into the page cache
    paired_figure("zytReadStruct 8c16c5s10c8l, MSB", zyt_headers<true>, stdio_headers<true>, "fread + unpack", 1.25,
                  21);
    paired_figure("zytReadStruct 8c16c5s10c8l, LSB", zyt_headers<false>, stdio_headers<false>, "fread + unpack",
                  1.25, 21);
    if (pairs_only) {
        std::filesystem::remove_all(pattern);
        return 0;
    }
    figure("zytReadStruct 4L2S, 1 per call", [] { return zyt_structs(1); }, [] { return stdio_structs(1); },
           "fread + swap", 0.5);
    figure("zytReadStruct 4L2S, 1024 per call", [] { return zyt_structs(1024); },
           [] { return stdio_structs(1024); }, "fread + swap", 0.8);
    figure("zytReadLong, 1024 per call", zyt_longs, stdio_longs, "fread + bswap32", 0.8);
    figure("zytReadChar, 1 byte per call", zyt_bytes<true>, stdio_bytes, "getc", 1.25);
    figure("zytRead, 1 byte per call", zyt_bytes<false>, stdio_bytes, "getc", 1.25);
    std::filesystem::remove_all(pattern);
    return 0;
}
