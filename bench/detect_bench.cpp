// Illustrator detection over a 100 MB PostScript file that has no
// "%%EndSetup" (so the scan reads all of it), against a baseline that reads
// the same file with fgets and strstr; and imports per second of a small
// file through the whole dispatch (input opened twice, sibling loaded,
// called and unloaded).
// Counters: MB (read per second), ratio (detection's MB/s over the
// baseline's; the goal is at least 0.5), imports (per second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filter/detect.h"
#include "zyt/abi.h"
#include "zyt/loader.h"
#include "zyt/stream.h"

namespace {

// A lower bound: the file is filled in whole blocks, so it ends up slightly larger.
constexpr double kTargetBytes = 100e6;
using Clock = std::chrono::steady_clock;

// Lets main() tell whether there is a file to remove. Asking big_file() instead would create it
// when a filter has left out both scans.
bool big_file_made = false;

struct BigFile {
    std::string path;
    double bytes = 0;
};

// PostScript body lines with a comment now and then, none of them a mark.
const BigFile &big_file() {
    // Made once, on the first call. Both scanning benchmarks call big_file() before they start
    // their clocks, so writing the file isn't measured.
    static const BigFile file = [] {
        char pattern[] = "/tmp/zyt-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        BigFile f;
        f.path = std::string(pattern) + "/big.ps";
        std::string block;
        // Whole lines are added until the block reaches 64 KiB, so repeating the block never
        // splits a line.
        for (int i = 0; block.size() < 65536; ++i) {
            char line[128];
            // Each %% in the format prints one percent sign, so i = 40 gives "%%Page: 40 40".
            if (i % 40 == 0) std::snprintf(line, sizeof line, "%%%%Page: %d %d\n", i, i);
            else std::snprintf(line, sizeof line, "%d %d moveto %d %d lineto 0.%d setgray stroke\n", i % 612,
                               i % 792, (i * 7) % 612, (i * 13) % 792, i % 10);
            block += line;
        }
        std::FILE *fp = std::fopen(f.path.c_str(), "wb");
        // fputs does no formatting, so the percent signs here reach the file as written.
        std::fputs("%!PS-Adobe-3.0\n%%Creator: (bench)\n%%BeginProlog\n", fp);
        while (f.bytes < kTargetBytes) {
            std::fwrite(block.data(), 1, block.size(), fp);
            f.bytes += static_cast<double>(block.size());
        }
        std::fclose(fp);
        // The running sum counts the blocks but not the opening lines, so the real file size takes
        // its place for the rates.
        f.bytes = static_cast<double>(std::filesystem::file_size(f.path));
        big_file_made = true;
        return f;
    }();
    return file;
}

// Bytes per second from the latest baseline run; 0 until there has been one.
double baseline_rate = 0;

// Returns bytes per second by its own clock, because the library works out a kIsRate counter only
// after the benchmark function has returned, too late for computing the ratio.
double run_rate(benchmark::State &state, Clock::time_point start) {
    const std::chrono::duration<double> spent = Clock::now() - start;
    const double rate = static_cast<double>(state.iterations()) * big_file().bytes / spent.count();
    state.counters["MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * big_file().bytes / 1e6,
                                              benchmark::Counter::kIsRate);
    return rate;
}

void Baseline_fgets_strstr(benchmark::State &state) {
    const BigFile &f = big_file();
    const auto start = Clock::now();
    for (auto _ : state) {
        std::FILE *fp = std::fopen(f.path.c_str(), "r");
        // Longer than any line in the generated file, so each fgets call takes one whole line and
        // strstr can't miss a mark split between two calls.
        char line[256];
        bool stop = false;
        while (!stop && std::fgets(line, sizeof line, fp) != nullptr) stop = std::strstr(line, "%%EndSetup") != nullptr;
        std::fclose(fp);
        benchmark::DoNotOptimize(stop);
    }
    baseline_rate = run_rate(state, start);
}

void Detection(benchmark::State &state) {
    const BigFile &f = big_file();
    const auto start = Clock::now();
    for (auto _ : state) {
        const MemHandle stream = zytOpen(f.path.c_str(), nullptr, ZYT_READ);
        ZytDetection d;
        benchmark::DoNotOptimize(zyt_detect(stream, &d));
        zytClose(stream);
        // The expected answer is a recognised header without Illustrator. Anything else marks the
        // run as failed, since its speed would say nothing about a full scan.
        if (d.illustrator != 0 || d.header != 1) state.SkipWithError("the big file was misread");
    }
    const double rate = run_rate(state, start);
    // Needs the baseline to have run earlier in the same process; with a filter that leaves it
    // out, the counter is missing.
    if (baseline_rate > 0) state.counters["ratio"] = rate / baseline_rate;
}

void Import_dispatch(benchmark::State &state) {
    const std::string module_path = std::string(ZYT_BENCH_BIN_DIR) + "/veziv2.flt";
    const std::string sample = std::string(ZYT_BENCH_SOURCE_DIR) + "/examples/plain.eps";
    // The module is loaded once, outside the timed loop, and stays loaded until the setup has been
    // destroyed.
    FilterModule *module = UnxLoadSharedLib(module_path.c_str());
    if (module == nullptr) {
        state.SkipWithError("cannot load veziv2.flt");
        return;
    }
    auto create = reinterpret_cast<CreateSetupProc>(UnxGetProcAddr(module, "CreateSetup"));
    auto destroy = reinterpret_cast<DestroySetupProc>(UnxGetProcAddr(module, "DestroySetup"));
    auto import = reinterpret_cast<ImportFileProc>(UnxGetProcAddr(module, "ImportFile"));
    // The profile path doesn't exist and no mode is named, so the setup doesn't draw on a settings
    // file of the machine.
    const MemHandle setup = create(module, "/nonexistent/veziv2.ini", nullptr, 0);
    StatusRecord status{};
    InterpretStructure interp{};
    interp.hSetup = setup;
    interp.lpStatus = &status;
    for (auto _ : state) {
        // A nonzero status counts as failure. The same setup handle and status record serve all
        // iterations.
        if (import("", "", "named", sample.c_str(), &interp) != 0) {
            state.SkipWithError("import failed");
            break;
        }
    }
    state.counters["imports"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // DestroySetup is code inside the module, so it must run before the module is unloaded.
    destroy(setup);
    UnxFreeSharedLib(module);
}

}  // namespace

// Registered first because Detection divides by the rate this one leaves in baseline_rate.
BENCHMARK(Baseline_fgets_strstr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Detection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Import_dispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The file has a temporary directory to itself, so removing the parent directory takes both
    // away.
    if (big_file_made) std::filesystem::remove_all(std::filesystem::path(big_file().path).parent_path());
    return 0;
}
