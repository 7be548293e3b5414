// Compound files: reading a 64 MiB stream and 10,000 small streams by
// name, writing the same, on the same files that gsf and python3-olefile
// then read, and against a plain read of the file.
//
// Run: bench_compound [google-benchmark flags]. The comparison table at the
// end needs gsf (libgsf-bin) and /usr/bin/python3 with olefile; missing
// peers are reported and left out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zyt/compound.h"
#include "zyt/stream.h"

namespace {

// 67,108,864 bytes. The write loops advance by whole pieces and take their bytes from payload(),
// so a piece size has to divide this number: 65536 gives 1,024 writes and 4096 gives 16,384. Any
// other size would make the last write run past the end of the payload.
constexpr int32_t kBig = 64 << 20;
// The olefile scripts in comparison() carry this count, the stream size and the big stream's
// length as literals, so a change here has to be made there too. Past 99,999 the names would
// outgrow their five digits and no longer sort by number.
constexpr int kSmallCount = 10000;
constexpr int32_t kSmallSize = 100;

// Set once by main() before the first file is written; the path helpers and the benchmarks all
// read it afterwards.
std::string g_dir;
std::string big_file() { return g_dir + "/big.cfb"; }
std::string small_file() { return g_dir + "/small.cfb"; }

std::vector<char> &payload() {
    // Built on the first call. main() writes the test files before anything is timed, so the cost
    // of filling 64 MiB does not land in a measurement.
    static std::vector<char> bytes = [] {
        std::vector<char> b(kBig);
        uint32_t x = 1;
        // A linear congruential generator with a fixed start, so the bytes are the same in each
        // run. The shift drops the low bits, which repeat with short periods, and the cast keeps
        // bits 23 to 30. The first step gives x = 1103527590, and x >> 23 is 131, the first byte.
        for (char &c : b) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
        return b;
    }();
    return bytes;
}

std::string small_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%05d", i);
    return name;
}

// Names in the order that gives a balanced sibling tree (middle first).
void balanced(int from, int to, std::vector<int> &out) {
    // The range is half open, so an empty half ends the recursion.
    if (from >= to) return;
    const int mid = from + (to - from) / 2;
    // The middle goes out before either half, so a parent precedes its children. For 0 to 7 the
    // order is 3, 1, 0, 2, 5, 4, 6. For 10,000 names the recursion stays about 14 levels deep.
    out.push_back(mid);
    balanced(from, mid, out);
    balanced(mid + 1, to, out);
}

std::vector<int> small_order(bool sorted) {
    std::vector<int> order;
    if (sorted) {
        // The names are zero-padded, so counting up is also their alphabetical order.
        for (int i = 0; i < kSmallCount; ++i) order.push_back(i);
    } else {
        balanced(0, kSmallCount, order);
    }
    return order;
}

bool write_big(const std::string &path, int32_t piece) {
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    const MemHandle s = zytCreateStream(root, "big");
    bool ok = s != 0;
    // The first short or failed write clears ok and ends the loop, but the handles below are still
    // closed.
    for (int32_t done = 0; ok && done < kBig; done += piece) ok = zytWrite(s, payload().data() + done, piece) == piece;
    zytCloseStream(s);
    const MemHandle t = zytCreateStream(root, "small");
    zytWrite(t, payload().data(), 100);
    zytCloseStream(t);
    // The close call stands to the left of && so that it runs even when ok is already false. The
    // same holds for closing the file, and for both closes in write_small().
    ok = zytCloseStorage(root) == 0 && ok;
    return zytClose(file) == 0 && ok;
}

bool write_small(const std::string &path, bool sorted) {
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    bool ok = root != 0;
    for (int i : small_order(sorted)) {
        const MemHandle s = zytCreateStream(root, small_name(i).c_str());
        // Each stream starts one byte further into the payload, so neighbours differ in content.
        // The last one ends at 9,999 + 100, far inside the buffer. After a failure the && chain
        // skips further writes while the loop runs on.
        ok = ok && s != 0 && zytWrite(s, payload().data() + i, kSmallSize) == kSmallSize;
        zytCloseStream(s);
    }
    ok = zytCloseStorage(root) == 0 && ok;
    return zytClose(file) == 0 && ok;
}

void BM_WriteBigStream(benchmark::State &state) {
    for (auto _ : state)
        if (!write_big(g_dir + "/w-big.cfb", 65536)) state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * int64_t{kBig});
}

void BM_WriteSmallStreams(benchmark::State &state) {
    for (auto _ : state)
        if (!write_small(g_dir + "/w-small.cfb", state.range(0) != 0)) state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

// Seconds from an arbitrary starting point; only the difference between two calls means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole 64 MiB stream through this layer, open to close; bytes read.
int64_t read_big(std::vector<char> &buffer) {
    const MemHandle file = zytOpen(big_file().c_str(), nullptr, ZYT_READ);
    const MemHandle root = zytOpenStorage(file, "Root Entry");
    const MemHandle s = zytOpenStream(root, "big");
    // The loop below ends on zero or on a negative result, so an error shows up as a total that
    // differs from kBig, which is what the callers test for.
    int64_t total = 0;
    int32_t n;
    while ((n = zytRead(s, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0) total += n;
    zytCloseStream(s);
    zytCloseStorage(root);
    zytClose(file);
    return total;
}

// The same bytes (the file after its header sector) with read(2).
int64_t read_plain(std::vector<char> &buffer) {
    const int fd = open(big_file().c_str(), O_RDONLY);
    int64_t size = 0;
    ssize_t n;
    // When open() fails, lseek() fails on the bad descriptor as well. Both cases leave size at -1,
    // which skips the loop and reaches the caller as a mismatch.
    if (lseek(fd, 512, SEEK_SET) != 512) size = -1;
    // The file holds more than the big stream, so the last request is cut to what is left of kBig.
    // Without the cap the total could pass kBig and the callers would report a short read.
    while (size >= 0 && size < kBig &&
           (n = read(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(buffer.size(), kBig - size)))) > 0)
        size += n;
    close(fd);
    return size;
}

void BM_ReadBigStream(benchmark::State &state) {
    // The argument is the piece size. The buffer is allocated once, outside the timed loop.
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        if (read_big(buffer) != kBig) state.SkipWithError("short read");
    state.SetBytesProcessed(state.iterations() * int64_t{kBig});
}

void BM_ReadSmallStreamsByName(benchmark::State &state) {
    char buffer[kSmallSize];
    for (auto _ : state) {
        // Opening the file and its root is part of each iteration, so the time per stream includes
        // a share of that work.
        const MemHandle file = zytOpen(small_file().c_str(), nullptr, ZYT_READ);
        const MemHandle root = zytOpenStorage(file, "Root Entry");
        for (int i = 0; i < kSmallCount; ++i) {
            const MemHandle s = zytOpenStream(root, small_name(i).c_str());
            if (s == 0 || zytRead(s, buffer, kSmallSize) != kSmallSize) state.SkipWithError("stream missing");
            zytCloseStream(s);
        }
        zytCloseStorage(root);
        zytClose(file);
    }
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

void BM_PlainReadOfTheFile(benchmark::State &state) {
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        if (read_plain(buffer) != kBig) state.SkipWithError("short read");
    state.SetBytesProcessed(state.iterations() * int64_t{kBig});
}

// This layer against read(2) in turns, so that both meet the same load of
// the shared machine: the best of 40 rounds each; plain time / ours.
double paired_ratio(size_t piece) {
    std::vector<char> buffer(piece);
    // Start values far above any real round, so the first round replaces both.
    double ours = 1e9, plain = 1e9;
    for (int round = 0; round < 40; ++round) {
        double start = now();
        if (read_big(buffer) != kBig) return -1;
        ours = std::min(ours, now() - start);
        start = now();
        if (read_plain(buffer) != kBig) return -1;
        plain = std::min(plain, now() - start);
    }
    // Times are divided the other way round from paired_write_ratio(): here a higher figure is
    // better for this layer. With plain at 10 ms and ours at 12.5 ms the result is 0.8, that is,
    // 80% of the plain speed.
    return plain / ours;
}

// The same bytes with write(2) in the same pieces into a new file: what the
// disk's pace allows a writer.
bool write_plain(const std::string &path, int32_t piece) {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    bool ok = fd >= 0;
    for (int32_t done = 0; ok && done < kBig; done += piece)
        ok = write(fd, payload().data() + done, static_cast<size_t>(piece)) == piece;
    // close() comes before ok in the chain, so an opened descriptor is closed after a failed write
    // too, and an error reported by close() counts as a failure.
    return fd >= 0 && close(fd) == 0 && ok;
}

// The 64 MiB stream written through this layer against write(2), in
// interleaved pairs so that both meet the same load: the median of the
// pairs' time ratios (ours / plain); negative when a write failed.
double paired_write_ratio(int32_t piece, int rounds) {
    std::vector<double> ratios;
    const std::string ours_path = g_dir + "/w-big.cfb", plain_path = g_dir + "/w-plain.bin";
    for (int round = 0; round < rounds; ++round) {
        // New files each time: truncating one the last round left dirty
        // makes the file system write it out first.
        unlink(ours_path.c_str());
        unlink(plain_path.c_str());
        double start = now();
        if (!write_big(ours_path, piece)) return -1;
        const double ours = now() - start;
        start = now();
        if (!write_plain(plain_path, piece)) return -1;
        ratios.push_back(ours / (now() - start));
    }
    std::sort(ratios.begin(), ratios.end());
    // With an odd number of rounds this is the true median: index 7 of 15, or 4 of 9. An even
    // number would give the upper of the two middle values, and zero rounds would index an empty
    // vector.
    return ratios[ratios.size() / 2];
}

BENCHMARK(BM_WriteBigStream)->Unit(benchmark::kMillisecond)->UseRealTime();
// comparison() looks results up by the names these registrations produce, such as
// BM_WriteSmallStreams/sorted:0/real_time. Renaming a function, an ArgName or an argument means
// changing the lookup there.
BENCHMARK(BM_WriteSmallStreams)->Arg(0)->Arg(1)->ArgName("sorted")->Unit(benchmark::kMillisecond)->UseRealTime();
// Reads are repeated and the best run counts: the machine is shared.
BENCHMARK(BM_ReadBigStream)->Arg(4096)->Arg(65536)->Arg(1 << 20)->ArgName("piece")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ReadSmallStreamsByName)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_PlainReadOfTheFile)->Arg(65536)->Arg(1 << 20)->ArgName("piece")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Repetitions(5);

// Keeps each benchmark's best time per iteration in seconds for the table.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Repetitions also produce aggregate runs such as mean and median; those and failed
            // runs must not compete for the best time.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // The library returns the time in the run's own unit. The division is right only
            // because each registration above asks for milliseconds.
            const double took = run.GetAdjustedRealTime() / 1e3;  // milliseconds
            std::string name = run.benchmark_name();
            const size_t repeats = name.find("/repeats:");
            // Cuts out just the repeats part: BM_ReadBigStream/piece:65536/repeats:5/real_time
            // becomes BM_ReadBigStream/piece:65536/real_time. If no slash follows, the count is
            // huge and erase() stops at the end of the string.
            if (repeats != std::string::npos) name.erase(repeats, name.find('/', repeats + 1) - repeats);
            // try_emplace leaves an existing entry alone, so the next line lowers it only when
            // this repetition was faster.
            const auto [it, fresh] = seconds.try_emplace(name, took);
            if (!fresh && took < it->second) it->second = took;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Best of three wall-clock runs of a shell command; negative on failure.
double time_command(const std::string &command) {
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const double start = now();
        // A missing program also gives a non-zero status through the shell, so it ends up as
        // "unavailable" in the table. The time includes starting the shell and the program.
        if (std::system(command.c_str()) != 0) return -1;
        const double took = now() - start;
        if (best < 0 || took < best) best = took;
    }
    return best;
}

// olefile's own reading time (the interpreter's start-up left out): the
// script gets the file as its argument and prints seconds.
double time_olefile(const char *script, const std::string &file) {
    std::string path = g_dir;
    path.append("/olefile_bench.py");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python3 starts.
    std::ofstream(path) << script;
    std::string command = "/usr/bin/python3 ";
    command.append(path).append(" ").append(file).append(" 2>/dev/null");
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        std::FILE *out = popen(command.c_str(), "r");
        if (out == nullptr) return -1;
        double took = -1;
        if (std::fscanf(out, "%lf", &took) != 1) took = -1;
        // A failed assert or a missing olefile module makes the interpreter exit with a non-zero
        // status, which rejects the result.
        if (pclose(out) != 0 || took < 0) return -1;
        if (best < 0 || took < best) best = took;
    }
    return best;
}

void line(const char *what, double seconds, double amount, const char *unit, double ours) {
    if (seconds <= 0) {
        std::printf("  %-44s %12s\n", what, "unavailable");
        return;
    }
    // The last column is the peer's time over ours, so above 1 means this layer was faster: 0.2 s
    // against 0.1 s prints x2.00.
    std::printf("  %-44s %10.1f %-10s ours x%.2f\n", what, amount / seconds, unit, seconds / ours);
}

void comparison(const Recorder &r) {
    const auto get = [&](const char *name) {
        const auto it = r.seconds.find(name);  // UseRealTime adds "/real_time"
        const auto it2 = it != r.seconds.end() ? it : r.seconds.find(std::string(name) + "/real_time");
        // A benchmark that did not run, for instance because of a filter flag, yields -1, which
        // line() prints as unavailable.
        return it2 != r.seconds.end() ? it2->second : -1.0;
    };
    const double mb = kBig / 1e6;
    // From here on these locals hide the functions read_big() and write_big() within this
    // function.
    const double read_big = get("BM_ReadBigStream/piece:65536");
    const double read_big_mib = get("BM_ReadBigStream/piece:1048576");
    const double read_small = get("BM_ReadSmallStreamsByName");
    const double plain = get("BM_PlainReadOfTheFile/piece:65536");
    const double plain_mib = get("BM_PlainReadOfTheFile/piece:1048576");
    const double write_big = get("BM_WriteBigStream");
    const double write_small = get("BM_WriteSmallStreams/sorted:0");
    const double write_sorted = get("BM_WriteSmallStreams/sorted:1");
    std::string gsf_big_command = "gsf cat ", gsf_small_command = "gsf cat ";
    gsf_big_command.append(big_file()).append(" big >/dev/null 2>&1");
    gsf_small_command.append(small_file());
    // Each name adds 7 characters, about 70,000 in all, and the shell receives the command as a
    // single argument. Linux limits one argument to 128 KiB, so kSmallCount cannot grow much past
    // 18,000 with this approach.
    for (int i = 0; i < kSmallCount; ++i) gsf_small_command.append(" ").append(small_name(i));
    gsf_small_command.append(" >/dev/null 2>&1");
    const double gsf_big = time_command(gsf_big_command);
    const double gsf_small = time_command(gsf_small_command);
    const double ole_big = time_olefile(
        "import olefile, sys, time\n"
        "t = time.perf_counter()\n"
        "o = olefile.OleFileIO(sys.argv[1])\n"
        "assert len(o.openstream('big').read()) == 64 << 20\n"
        "print(time.perf_counter() - t)\n",
        big_file());
    const double ole_small = time_olefile(
        "import olefile, sys, time\n"
        "t = time.perf_counter()\n"
        "o = olefile.OleFileIO(sys.argv[1])\n"
        "for i in range(10000):\n"
        "    assert len(o.openstream('s%05d' % i).read()) == 100\n"
        "print(time.perf_counter() - t)\n",
        small_file());

    std::printf("\nCompound files, same files for every reader (ratios: their time / ours):\n");
    std::printf("Reading the 64 MiB stream\n");
    std::printf("  %-44s %10.1f MB/s\n", "this layer (64 KiB reads)", mb / read_big);
    line("gsf cat", gsf_big, mb, "MB/s", read_big);
    line("python3-olefile", ole_big, mb, "MB/s", read_big);
    line("plain read(2), 64 KiB reads", plain, mb, "MB/s", read_big);
    std::printf("  %-44s %10.1f MB/s\n", "this layer (1 MiB reads)", mb / read_big_mib);
    line("plain read(2), 1 MiB reads", plain_mib, mb, "MB/s", read_big_mib);
    // The paired functions do their measuring while the arguments are evaluated, so the table
    // pauses here and again at the write pairs. A failed run prints as a negative figure.
    std::printf("  %-44s %10.2f (64 KiB reads), %.2f (1 MiB reads)\n", "in turns with read(2): ours / plain",
                paired_ratio(65536), paired_ratio(1 << 20));
    std::printf("Reading 10,000 streams of 100 bytes by name\n");
    std::printf("  %-44s %10.0f streams/s\n", "this layer", kSmallCount / read_small);
    line("gsf cat, all paths in one call", gsf_small, kSmallCount, "streams/s", read_small);
    line("python3-olefile, by path", ole_small, kSmallCount, "streams/s", read_small);
    std::printf("Writing\n");
    std::printf("  %-44s %10.1f MB/s\n", "a 64 MiB stream (64 KiB writes)", mb / write_big);
    std::printf("  %-44s %10.2f (64 KiB writes), %.2f (4 KiB writes)\n",
                "in pairs with write(2): ours / plain, median", paired_write_ratio(65536, 15),
                paired_write_ratio(4096, 9));
    std::printf("  %-44s %10.4f s (%.0f streams/s)\n", "10,000 small streams (balanced order)", write_small,
                kSmallCount / write_small);
    std::printf("  %-44s %10.4f s (%.0f streams/s)\n", "10,000 small streams (sorted order)", write_sorted,
                kSmallCount / write_sorted);
}

}  // namespace

int main(int argc, char **argv) {
    // mkdtemp() writes the final name into this array, so it cannot be a pointer to a string
    // literal.
    char pattern[] = "/tmp/zyt-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    if (!write_big(big_file(), 65536) || !write_small(small_file(), false)) {
        std::fprintf(stderr, "bench_compound: cannot write the test files in %s\n", g_dir.c_str());
        return 1;
    }
    // --pairs: only the interleaved write figures, for a quick look.
    if (argc > 1 && std::strcmp(argv[1], "--pairs") == 0) {
        std::printf("64 MiB stream written, ours / write(2), median of pairs: %.2f (64 KiB writes), %.2f (4 KiB)\n",
                    paired_write_ratio(65536, 15), paired_write_ratio(4096, 9));
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing.
        std::filesystem::remove_all(g_dir, ignored);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // Has to follow the benchmark run, which fills the recorder, and precede the removal of the
    // directory, since the peers and the paired runs still use the files.
    comparison(recorder);
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    benchmark::Shutdown();
    return 0;
}
