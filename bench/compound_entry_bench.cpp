// Compound directories from 1,000 to 100,000 streams: the heap that
// reading keeps per entry once every entry has been listed and opened by
// name, and the time of one open by name at each size.
//
// Run: bench_compound_entry [google-benchmark flags]. The memory table is
// printed after Google Benchmark's own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zyt/compound.h"
#include "zyt/stream.h"

namespace {

const int kCounts[] = {1000, 10000, 100000};

std::string g_dir;

std::string file_for(int count) { return g_dir + "/s" + std::to_string(count) + ".cfb"; }

std::string name_of(int i) {
    char name[24];
    std::snprintf(name, sizeof name, "stream%06d", i);
    return name;
}

bool write_streams(int count) {
    const MemHandle file = zytOpen(file_for(count).c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    bool ok = root != 0;
    for (int i = 0; ok && i < count; ++i) {
        const MemHandle s = zytCreateStream(root, name_of(i).c_str());
        ok = s != 0 && zytWrite(s, "0123456789", 10) == 10;
        zytCloseStream(s);
    }
    ok = zytCloseStorage(root) == 0 && ok;
    return zytClose(file) == 0 && ok;
}

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Opened {
    MemHandle file = 0, root = 0;
    explicit Opened(int count) {
        file = zytOpen(file_for(count).c_str(), nullptr, ZYT_READ);
        root = zytOpenStorage(file, "Root Entry");
    }
    ~Opened() {
        if (root != 0) zytCloseStorage(root);
        if (file != 0) zytClose(file);
    }
};

struct Memory {
    int count;
    size_t opened;    // heap after the root opened
    size_t listed;    // after every child was listed
    size_t looked;    // after every child was also opened by name
};

Memory measure(int count) {
    Memory m{count, 0, 0, 0};
    const size_t before = heap_in_use();
    Opened o(count);
    m.opened = heap_in_use() - before;
    ZytEntryInfo info;
    for (uint32_t n = 0; zytStorageChildInfo(o.root, n, &info) >= 0; ++n) {
    }
    m.listed = heap_in_use() - before;
    for (int i = 0; i < count; ++i) {
        const MemHandle s = zytOpenStreamU8(o.root, name_of(i).c_str());
        if (s == 0) std::abort();
        zytCloseStream(s);
    }
    m.looked = heap_in_use() - before;
    return m;
}

// One open by name (and close) of a stream in a file whose root stays
// open; the names run through the whole directory.
void BM_OpenByName(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    Opened o(count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(name_of((i * 7919) % count));
    size_t next = 0;
    for (auto _ : state) {
        const MemHandle s = zytOpenStream(o.root, names[next].c_str());
        if (s == 0) state.SkipWithError("a stream did not open");
        zytCloseStream(s);
        if (++next == names.size()) next = 0;
    }
}
BENCHMARK(BM_OpenByName)->Arg(1000)->Arg(10000)->Arg(100000);

// Opening the file and its root, listing the root and opening every
// stream once by name: what a tool that takes names by the thousand pays.
void BM_EveryNameOnce(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Opened o(count);
        for (int i = 0; i < count; ++i) {
            const MemHandle s = zytOpenStream(o.root, name_of(i).c_str());
            if (s == 0) state.SkipWithError("a stream did not open");
            zytCloseStream(s);
        }
    }
    state.counters["s_per_name"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EveryNameOnce)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    char pattern[] = "/tmp/zyt-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    for (const int count : kCounts) {
        if (!write_streams(count)) {
            std::fprintf(stderr, "bench_compound_entry: cannot write the test files in %s\n", g_dir.c_str());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nHeap kept by reading, per directory entry (128 bytes on disk):\n");
    std::printf("%8s %12s %12s %12s %12s\n", "streams", "root open", "listed", "+ by name", "per entry");
    double first = 0, last = 0;
    for (const int count : kCounts) {
        const Memory m = measure(count);
        // Everything reading keeps: the root's window, header and tables
        // as well as the directory.
        const double perEntry = static_cast<double>(m.looked) / count;
        if (count == kCounts[0]) first = perEntry;
        last = perEntry;
        std::printf("%8d %12zu %12zu %12zu %10.1f B\n", count, m.opened, m.listed, m.looked, perEntry);
    }
    std::printf("per entry, %d streams over %d: %.2fx\n", kCounts[2], kCounts[0], last / first);
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    benchmark::Shutdown();
    return 0;
}
