// Stream layer against stdio on the same files in the page cache: bulk
// reads in 64 KiB calls, byte-wise reads (zytRead and zytReadChar of one
// byte against getc), line reads and bulk writes. Prints each side's MB/s
// (10^6 bytes per second), the speed ratio zyt / stdio and the time ratio
// (zyt's time over stdio's) at the end.
// Every timed loop starts a 64-byte line: where a loop happens to straddle
// one moved the one-byte figures by 15 %, the same function on both sides.
#pragma GCC optimize("align-loops=64")

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zyt/stream.h"

namespace {

// 256 MiB is exactly 4,096 blocks of kBlock and 256 turns of 1 MiB. The block loops step by whole
// kBlock and stop at this figure, so a size that is no multiple of kBlock would make the files
// larger than the byte counts reported for them.
constexpr size_t kDataBytes = size_t{256} << 20;
// Exact file size, line feeds included: make_files cuts its last line to fit, so the line
// benchmarks can report this constant as the bytes read.
constexpr size_t kTextBytes = 100'000'000;
constexpr size_t kBlock = 64 << 10;
constexpr int kLineMax = 4096;

std::string g_dir;
std::string g_data;   // kDataBytes of binary data
std::string g_text;   // kTextBytes of text lines
std::string g_out;    // written by the write benchmarks

// Creates the temporary directory and both input files and sets the four path globals, so it has
// to run before the benchmarks. Returns false when the directory or one of the files cannot be
// created.
bool make_files() {
    // A writable array, because mkdtemp replaces the six X's in place.
    char pattern[] = "/tmp/zyt-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    g_dir = pattern;
    g_data = g_dir + "/data.bin";
    g_text = g_dir + "/text.txt";
    g_out = g_dir + "/out.bin";
    std::vector<char> block(kBlock);
    // The fixed seed gives the same file contents on each run, which keeps runs comparable. The
    // text file goes on from the state the data loop leaves behind.
    uint32_t seed = 12345;
    std::FILE *data = std::fopen(g_data.c_str(), "wb");
    if (data == nullptr) return false;
    for (size_t done = 0; done < kDataBytes; done += kBlock) {
        // The multiplication wraps modulo 2^32, which is defined for uint32_t. The top byte is
        // taken because the low bits of such a generator repeat after very short periods.
        for (char &c : block) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        std::fwrite(block.data(), 1, block.size(), data);
    }
    std::fclose(data);
    // Lines of 10 to 119 characters, LF-terminated.
    std::FILE *text = std::fopen(g_text.c_str(), "wb");
    if (text == nullptr) return false;
    size_t written = 0;
    while (written < kTextBytes) {
        seed = seed * 1103515245u + 12345u;
        size_t length = 10 + (seed >> 16) % 110;
        // Cuts the last line so that the file ends exactly at kTextBytes. With 50 bytes left and a
        // length of 80, length becomes 49 and the line feed is byte 50. With one byte left it
        // becomes 0, a lone line feed; written < kTextBytes keeps the subtraction from going below
        // zero.
        if (written + length + 1 > kTextBytes) length = kTextBytes - written - 1;
        // Letters a to z only, so no stray line feed can split a line. The shift stays within 0 to
        // 15, hence the letters of a line repeat every 16 characters.
        for (size_t i = 0; i < length; ++i) std::fputc('a' + static_cast<int>((seed >> (i % 16)) % 26), text);
        std::fputc('\n', text);
        written += length + 1;
    }
    std::fclose(text);
    return true;
}

// Reads the file once to its end and drops the bytes, so that the first benchmark does not pay for
// disk reads the later ones are spared. A file that cannot be opened is passed over silently.
void warm(const std::string &path) {
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return;
    std::vector<char> block(kBlock);
    while (std::fread(block.data(), 1, block.size(), fp) > 0) {
    }
    std::fclose(fp);
}

void BM_ReadBlocks_zyt(benchmark::State &state) {
    std::vector<char> block(kBlock);
    for (auto _ : state) {
        // Open and close are part of the timed iteration: each one is a full pass from the start
        // of the file.
        const MemHandle s = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
        int64_t total = 0;
        int32_t n;
        while ((n = zytRead(s, block.data(), static_cast<int32_t>(kBlock))) > 0) total += n;
        zytClose(s);
        benchmark::DoNotOptimize(total);
    }
    // The library turns this into the bytes_per_second counter that SummaryReporter collects. It
    // divides by CPU time unless told otherwise, while BM_ReadBytes_turns and print_pairs use
    // elapsed time, so the two kinds of figure can differ.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_ReadBlocks_fread(benchmark::State &state) {
    std::vector<char> block(kBlock);
    for (auto _ : state) {
        std::FILE *fp = std::fopen(g_data.c_str(), "r");
        int64_t total = 0;
        size_t n;
        while ((n = std::fread(block.data(), 1, kBlock, fp)) > 0) total += static_cast<int64_t>(n);
        std::fclose(fp);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// One byte per call through zytRead or zytReadChar.
template <int32_t (*kReadOne)(MemHandle, void *, int32_t)>
void BM_ReadBytes(benchmark::State &state) {
    for (auto _ : state) {
        const MemHandle s = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
        // Unsigned on purpose: 2^28 bytes of up to 255 can exceed 32 bits, and the sum then simply
        // wraps. Its value is not checked; it only gives the loop a result to keep.
        uint32_t sum = 0;
        unsigned char byte;
        while (kReadOne(s, &byte, 1) == 1) sum += byte;
        zytClose(s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_ReadBytes_getc(benchmark::State &state) {
    for (auto _ : state) {
        std::FILE *fp = std::fopen(g_data.c_str(), "r");
        uint32_t sum = 0;
        // An int, so that EOF stays distinct from the byte 0xFF, which does occur in the binary
        // data.
        int c;
        while ((c = getc(fp)) != EOF) sum += static_cast<uint32_t>(c);
        std::fclose(fp);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// zytRead, zytReadChar and getc of one byte at a time over the same file in
// turns of 1 MiB each, so that all three meet the same load of a shared
// machine: the ratios of separate runs scatter by more than the goal.
void BM_ReadBytes_turns(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kTurn = size_t{1} << 20;
    // Elapsed seconds of zytRead, zytReadChar and getc, in that order, summed over all turns and
    // iterations.
    double seconds[3] = {};
    for (auto _ : state) {
        // Three independent readers of one file, each with its own position, so each side reads
        // all the bytes itself.
        const MemHandle by_read = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
        const MemHandle by_char = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
        std::FILE *fp = std::fopen(g_data.c_str(), "r");
        uint32_t sum = 0;
        for (bool more = true; more;) {
            // Four clock readings bound three intervals: the end of one side's turn is the start
            // of the next one's.
            const auto t0 = Clock::now();
            size_t n = 0;
            unsigned char byte;
            while (n < kTurn && zytRead(by_read, &byte, 1) == 1) sum += byte, ++n;
            const auto t1 = Clock::now();
            n = 0;
            while (n < kTurn && zytReadChar(by_char, &byte, 1) == 1) sum += byte, ++n;
            const auto t2 = Clock::now();
            n = 0;
            int c;
            while (n < kTurn && (c = getc(fp)) != EOF) sum += static_cast<uint32_t>(c), ++n;
            const auto t3 = Clock::now();
            // Only getc's count decides, which is enough because all three readers advance in
            // step. After 256 full turns, one more finds the end at once, leaves n at 0 and stops
            // the loop.
            more = n == kTurn;
            seconds[0] += std::chrono::duration<double>(t1 - t0).count();
            seconds[1] += std::chrono::duration<double>(t2 - t1).count();
            seconds[2] += std::chrono::duration<double>(t3 - t2).count();
        }
        zytClose(by_read);
        zytClose(by_char);
        std::fclose(fp);
        benchmark::DoNotOptimize(sum);
    }
    // Plain values, not rate counters: they are already divided by each side's own time. The
    // library's time for this benchmark covers the three sides together.
    const double bytes = static_cast<double>(state.iterations()) * kDataBytes;
    state.counters["zytRead_MBps"] = bytes / seconds[0] / 1e6;
    state.counters["zytReadChar_MBps"] = bytes / seconds[1] / 1e6;
    state.counters["getc_MBps"] = bytes / seconds[2] / 1e6;
}

void BM_ReadLines_zyt(benchmark::State &state) {
    // One byte more than the limit passed to zytReadLine; the fgets side has the same buffer size.
    std::vector<char> line(kLineMax + 1);
    for (auto _ : state) {
        const MemHandle s = zytOpen(g_text.c_str(), nullptr, ZYT_READ);
        // The loop goes on at a result of 0 and stops only at a negative one, so an empty line
        // would not end the pass early.
        int64_t lines = 0;
        while (zytReadLine(s, line.data(), kLineMax) >= 0) ++lines;
        zytClose(s);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_ReadLines_fgets(benchmark::State &state) {
    // fgets counts the terminating null in its size, hence kLineMax + 1 for up to 4,096
    // characters. The longest line here is 119 characters and a line feed, so one call reads one
    // line.
    std::vector<char> line(kLineMax + 1);
    for (auto _ : state) {
        std::FILE *fp = std::fopen(g_text.c_str(), "r");
        int64_t lines = 0;
        while (std::fgets(line.data(), kLineMax + 1, fp) != nullptr) ++lines;
        std::fclose(fp);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_Write_zyt(benchmark::State &state) {
    std::vector<char> block(kBlock, 'w');
    for (auto _ : state) {
        const MemHandle s = zytOpen(g_out.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
        for (size_t done = 0; done < kDataBytes; done += kBlock) zytWrite(s, block.data(), static_cast<int32_t>(kBlock));
        zytClose(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_Write_fwrite(benchmark::State &state) {
    std::vector<char> block(kBlock, 'w');
    for (auto _ : state) {
        // "w+" empties an existing file, so each iteration writes from nothing. fclose stays
        // inside the timed loop because it flushes what stdio still buffers.
        std::FILE *fp = std::fopen(g_out.c_str(), "w+");
        for (size_t done = 0; done < kDataBytes; done += kBlock) std::fwrite(block.data(), 1, kBlock, fp);
        std::fclose(fp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: index 32 of 64, index 7 of 15. An empty vector gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Elapsed time of one call. The indirect call through std::function is timed too, so callers put
// their whole loop inside the lambda, where it costs once per measurement and not once per byte.
double seconds_of(const std::function<void()> &run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The figures as time ratios (ours / stdio's), each the median of pairs
// run one right after the other, so that both sides of a pair meet the
// same load of the shared machine: whole-file bulk reads in pairs, and
// single bytes in turns of 1 MiB over one pass of the file.
void print_pairs() {
    // Both sides read into this same buffer, so neither gains from where its memory lies.
    std::vector<char> block(kBlock);
    std::vector<double> bulk;
    for (int round = 0; round < 15; ++round) {
        int64_t total = 0;
        const double ours = seconds_of([&] {
            const MemHandle s = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
            int32_t n;
            while ((n = zytRead(s, block.data(), static_cast<int32_t>(kBlock))) > 0) total += n;
            zytClose(s);
        });
        const double theirs = seconds_of([&] {
            std::FILE *fp = std::fopen(g_data.c_str(), "r");
            size_t n;
            while ((n = std::fread(block.data(), 1, kBlock, fp)) > 0) total += static_cast<int64_t>(n);
            std::fclose(fp);
        });
        benchmark::DoNotOptimize(total);
        bulk.push_back(ours / theirs);
    }
    constexpr size_t kTurn = size_t{1} << 20;
    std::vector<double> by_read, by_char;
    // Opened once, outside the timing: each turn continues where the last one stopped. 64 turns of
    // 1 MiB cover the first quarter of the data file, so no reader gets to its end.
    const MemHandle r = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
    const MemHandle c = zytOpen(g_data.c_str(), nullptr, ZYT_READ);
    std::FILE *fp = std::fopen(g_data.c_str(), "r");
    uint32_t sum = 0;
    // Each loop sums into its own local: a sum that the calls could see
    // would make every side wait on its store.
    for (size_t turn = 0; turn < 64; ++turn) {
        const double read_one = seconds_of([&] {
            uint32_t local = 0;
            unsigned char byte;
            for (size_t n = 0; n < kTurn && zytRead(r, &byte, 1) == 1; ++n) local += byte;
            sum += local;
        });
        const double char_one = seconds_of([&] {
            uint32_t local = 0;
            unsigned char byte;
            for (size_t n = 0; n < kTurn && zytReadChar(c, &byte, 1) == 1; ++n) local += byte;
            sum += local;
        });
        const double getc_one = seconds_of([&] {
            uint32_t local = 0;
            int ch;
            for (size_t n = 0; n < kTurn && (ch = getc(fp)) != EOF; ++n) local += static_cast<uint32_t>(ch);
            sum += local;
        });
        // Both ratios share the getc time of the same turn. Below 1 means zyt was faster: 2.0 ms
        // against 2.5 ms gives 0.80.
        by_read.push_back(read_one / getc_one);
        by_char.push_back(char_one / getc_one);
    }
    benchmark::DoNotOptimize(sum);
    zytClose(r);
    zytClose(c);
    std::fclose(fp);
    // The goals are printed text only; missing one does not change the exit status.
    std::printf("time ratios, ours / stdio, medians of interleaved pairs:\n");
    std::printf("  %-28s %5.2f (15 pairs of whole-file reads; goal at most 1.0)\n", "bulk zytRead, 64 KiB calls",
                median(bulk));
    std::printf("  %-28s %5.2f (64 turns of 1 MiB; goal at most 0.8)\n", "zytRead, one byte", median(by_read));
    std::printf("  %-28s %5.2f (64 turns of 1 MiB; goal at most 0.8)\n", "zytReadChar, one byte", median(by_char));
}

// Console output as usual, plus each run's rate for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            // Bytes per second become MB/s here. A later run of the same name replaces the earlier
            // rate.
            if (found != run.counters.end()) rates_[run.benchmark_name()] = found->second.value / 1e6;
            // One run of BM_ReadBytes_turns yields three rates, so they are stored under their
            // counter names, and undivided, as they are MB/s already.
            for (const char *turn : {"zytRead_MBps", "zytReadChar_MBps", "getc_MBps"}) {
                const auto counter = run.counters.find(turn);
                if (counter != run.counters.end()) rates_[turn] = counter->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_summary() const {
        // Row label, zyt's key and stdio's key. The keys must match the registered benchmark names
        // or the counter names; after a rename on one side only, the row shows zeros.
        static const char *const kPairs[][3] = {
            {"bulk read, 64 KiB calls", "BM_ReadBlocks_zyt", "BM_ReadBlocks_fread"},
            {"byte-wise zytRead", "BM_ReadBytes_zyt", "BM_ReadBytes_getc"},
            {"byte-wise zytReadChar", "BM_ReadChars_zyt", "BM_ReadBytes_getc"},
            {"  zytRead, in turns", "zytRead_MBps", "getc_MBps"},
            {"  zytReadChar, in turns", "zytReadChar_MBps", "getc_MBps"},
            {"line read", "BM_ReadLines_zyt", "BM_ReadLines_fgets"},
            {"bulk write, 64 KiB calls", "BM_Write_zyt", "BM_Write_fwrite"},
        };
        std::printf("\n%-26s %12s %12s %8s %8s\n", "", "zyt MB/s", "stdio MB/s", "speed", "time");
        for (const auto &pair : kPairs) {
            const double ours = rate(pair[1]), theirs = rate(pair[2]);
            // 3,000 against 2,000 MB/s prints speed 1.50 and time 0.67. A benchmark left out by a
            // filter has rate 0, and the guards then print 0 instead of dividing by it.
            std::printf("%-26s %12.0f %12.0f %8.2f %8.2f\n", pair[0], ours, theirs, theirs > 0 ? ours / theirs : 0.0,
                        ours > 0 ? theirs / ours : 0.0);
        }
        std::printf("(speed: zyt / stdio; time: zyt's time / stdio's time)\n");
    }

private:
    // Matches by prefix because the library may append settings to a benchmark's name. The first
    // match in the map's sorted order wins, so no key may be the beginning of another one's name.
    double rate(const std::string &prefix) const {
        for (const auto &[name, value] : rates_)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
    std::map<std::string, double> rates_;
};

}  // namespace

BENCHMARK(BM_ReadBlocks_zyt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlocks_fread)->Unit(benchmark::kMillisecond);
// Name() replaces the default name, which would hold the template argument and not match the key
// in print_summary.
BENCHMARK(BM_ReadBytes<zytRead>)->Name("BM_ReadBytes_zyt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes<zytReadChar>)->Name("BM_ReadChars_zyt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes_getc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes_turns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLines_zyt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLines_fgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_zyt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_fwrite)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // Recognized only as the first argument. The library is then not initialized and the
    // registered benchmarks do not run; print_pairs runs in both modes.
    const bool pairs_only = argc > 1 && std::strcmp(argv[1], "--pairs") == 0;
    if (!pairs_only) benchmark::Initialize(&argc, argv);
    if (!make_files()) {
        std::fprintf(stderr, "cannot create the benchmark files under /tmp\n");
        return 1;
    }
    warm(g_data);
    warm(g_text);
    if (!pairs_only) {
        SummaryReporter reporter;
        // Passing the reporter puts it in place of the default one; it must finish its runs before
        // print_summary has rates to show.
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_summary();
    }
    print_pairs();
    std::error_code ignored;
    // The error_code overload does not throw on file system errors, so a failed cleanup leaves the
    // exit status at 0.
    std::filesystem::remove_all(g_dir, ignored);
    benchmark::Shutdown();
    return 0;
}
