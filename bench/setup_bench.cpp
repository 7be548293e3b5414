// "CreateSetup" of a mode with full tables (256 colours, 32 fonts): every
// table entry is one profile lookup. Runs once with every lookup scanning
// the profile and once with parsed profiles kept between lookups, in the
// same process on the same unchanged profile. Counters: setups (per
// second), lookups (per second) and, for the kept run, ratio (its rate
// over the scanning run's; the goal is at least 5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "entry_points.h"
#include "profile/profile_cache.h"
#include "zyt/abi.h"
#include "zyt/memory.h"

namespace {

const std::string &profile_path() {
    static const std::string path = [] {
        char pattern[] = "/tmp/zyt-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        const std::string file = std::string(pattern) + "/veziv2.ini";
        std::FILE *fp = std::fopen(file.c_str(), "w");
        std::fputs("; import settings\n[IM_ZAZ]\n~Mode=Best\nBest=IM_ZAZ.2\n\n", fp);
        std::fputs("[Best]\nDriver=IM_ZAZ.2\nColorTableSource=PROFILE\n", fp);
        for (int i = 0; i < ZYT_MAX_COLORS; ++i)
            std::fprintf(fp, "Color[%03d]=(%d, %d, %d), \"Colour %d\"\n", i, i, 255 - i, (i * 7) & 255, i);
        for (int i = 1; i <= ZYT_MAX_FONTS; ++i) std::fprintf(fp, "Font[%03d]=\"Face%d\", \"Face-Roman%d\"\n", i, i, i);
        std::fclose(fp);
        return file;
    }();
    return path;
}

using Clock = std::chrono::steady_clock;
double scanning_rate = 0;

void create_setups(benchmark::State &state, bool kept) {
    zyt_profile::set_profile_cache(kept);
    FilterModule module{};
    const auto before = zyt_profile::profile_cache_counts();
    const auto start = Clock::now();
    for (auto _ : state) {
        const MemHandle setup = xCreateSetup(&module, profile_path().c_str(), "Best", 0);
        const auto *block = static_cast<const FilterSetup *>(GlobalLock(setup));
        if (block == nullptr || block->nColors != ZYT_MAX_COLORS || block->nFonts != ZYT_MAX_FONTS) {
            state.SkipWithError("the tables were not loaded whole");
            break;
        }
        xDestroySetup(setup);
    }
    const std::chrono::duration<double> spent = Clock::now() - start;
    const auto after = zyt_profile::profile_cache_counts();
    zyt_profile::set_profile_cache(true);
    const double rate = static_cast<double>(state.iterations()) / spent.count();
    state.counters["setups"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (kept) {
        state.counters["lookups"] = benchmark::Counter(static_cast<double>(after.served - before.served), benchmark::Counter::kIsRate);
        if (scanning_rate > 0) state.counters["ratio"] = rate / scanning_rate;
    } else {
        scanning_rate = rate;
    }
}

void CreateSetup_scanning(benchmark::State &state) { create_setups(state, false); }
void CreateSetup_kept(benchmark::State &state) { create_setups(state, true); }

BENCHMARK(CreateSetup_scanning)->Unit(benchmark::kMicrosecond);
BENCHMARK(CreateSetup_kept)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    profile_path();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(std::filesystem::path(profile_path()).parent_path());
    return 0;
}
