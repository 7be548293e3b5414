// Profile lookups of the last key of large profiles against a plain
// fgets + strncmp scan for the same line, and one rewrite of each profile.
// Lookups are repeated in an unchanged profile: once as they run (parsed
// profiles kept between calls, the file's bytes compared with the kept
// copy at every call) and once with every call parsing the file. A second
// baseline reads the file whole at every call, as the comparison must:
// the floor under a kept lookup. And the memory one parsed profile holds
// (its bytes, line records and the index of the section looked up), on
// the heap and as the cache counts it, over the file's size.
// Counters: lookups (per second), MB (read per second, for the runs that
// parse), ratio (lookup rate over the fgets baseline's for the same
// profile; goals: at least 10 kept, at least 0.5 parsing), times_file
// (memory over file size; goal: at most 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "profile/profile_cache.h"
#include "zyt/profile.h"

namespace {

struct Profile {
    std::string path;
    std::string last_key;
    double bytes = 0;
};

const std::string &work_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/zyt-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::string(pattern);
    }();
    return dir;
}

// "[Settings]" then lines - 1 entries; the last one is looked up.
const Profile &profile_of(int64_t lines) {
    static std::map<int64_t, Profile> made;
    auto [it, fresh] = made.try_emplace(lines);
    Profile &profile = it->second;
    if (fresh) {
        profile.path = work_dir() + "/p" + std::to_string(lines) + ".ini";
        std::FILE *fp = std::fopen(profile.path.c_str(), "w");
        std::fputs("[Settings]\n", fp);
        for (int64_t i = 1; i < lines; ++i) std::fprintf(fp, "Key%07lld=Value %lld\n", static_cast<long long>(i), static_cast<long long>(i));
        std::fclose(fp);
        profile.last_key = "Key" + std::string(7 - std::to_string(lines - 1).size(), '0') + std::to_string(lines - 1);
        profile.bytes = static_cast<double>(std::filesystem::file_size(profile.path));
    }
    return profile;
}

std::map<int64_t, double> baseline_rate;

using Clock = std::chrono::steady_clock;

void set_rates(benchmark::State &state, const Profile &profile, bool scanned = true) {
    const double n = static_cast<double>(state.iterations());
    state.counters["lookups"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    if (scanned) state.counters["MB"] = benchmark::Counter(n * profile.bytes / 1e6, benchmark::Counter::kIsRate);
}

void Baseline_fgets(benchmark::State &state) {
    const Profile &profile = profile_of(state.range(0));
    const std::string prefix = profile.last_key + "=";
    const auto start = Clock::now();
    for (auto _ : state) {
        std::FILE *fp = std::fopen(profile.path.c_str(), "r");
        char line[256];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, fp) != nullptr)
            found = std::strncmp(line, prefix.c_str(), prefix.size()) == 0;
        std::fclose(fp);
        benchmark::DoNotOptimize(found);
    }
    const std::chrono::duration<double> spent = Clock::now() - start;
    baseline_rate[state.range(0)] = static_cast<double>(state.iterations()) / spent.count();
    set_rates(state, profile);
}

// What a kept lookup cannot go below: open, read the whole file, close.
void Baseline_read_whole(benchmark::State &state) {
    const Profile &profile = profile_of(state.range(0));
    static char chunk[16384];
    for (auto _ : state) {
        const int fd = ::open(profile.path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        off_t at = 0;
        while ((n = ::pread(fd, chunk, sizeof chunk, at)) > 0) at += n;
        ::close(fd);
        benchmark::DoNotOptimize(at);
    }
    set_rates(state, profile);
}

void ParsedProfile_memory(benchmark::State &state) {
    const Profile &profile = profile_of(state.range(0));
    char value[64];
    double heap = 0;
    double counted = 0;
    for (auto _ : state) {
        zyt_profile::forget_parsed_profiles();
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        GetPrivateProfileString("Settings", profile.last_key.c_str(), "", value, sizeof value, profile.path.c_str());
        heap = static_cast<double>(mallinfo2().uordblks - before);
        counted = static_cast<double>(zyt_profile::kept_profile_bytes());
    }
    state.counters["file"] = profile.bytes;
    state.counters["heap"] = heap;
    state.counters["counted"] = counted;
    state.counters["times_file"] = heap / profile.bytes;
}

void lookups(benchmark::State &state, bool kept) {
    const Profile &profile = profile_of(state.range(0));
    zyt_profile::set_profile_cache(kept);
    const unsigned long kept_before = zyt_profile::profile_cache_counts().kept;
    char value[64];
    const auto start = Clock::now();
    for (auto _ : state) {
        const int32_t n = GetPrivateProfileString("Settings", profile.last_key.c_str(), "", value, sizeof value,
                                                  profile.path.c_str());
        if (n == 0) state.SkipWithError("key not found");
        benchmark::DoNotOptimize(value);
    }
    const std::chrono::duration<double> spent = Clock::now() - start;
    const auto counts = zyt_profile::profile_cache_counts();
    zyt_profile::set_profile_cache(true);
    const double rate = static_cast<double>(state.iterations()) / spent.count();
    // A profile too large to keep is parsed at every call even so.
    set_rates(state, profile, !kept || counts.kept == kept_before);
    if (baseline_rate.count(state.range(0)) != 0) state.counters["ratio"] = rate / baseline_rate[state.range(0)];
}

void GetPrivateProfileString_last(benchmark::State &state) { lookups(state, true); }
void GetPrivateProfileString_last_scanning(benchmark::State &state) { lookups(state, false); }

void WritePrivateProfileString_last(benchmark::State &state) {
    const Profile &profile = profile_of(state.range(0));
    int64_t round = 0;
    for (auto _ : state) {
        const std::string value = "Written " + std::to_string(++round);
        WritePrivateProfileString("Settings", profile.last_key.c_str(), value.c_str(), profile.path.c_str());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["writes"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["MB"] = benchmark::Counter(n * profile.bytes / 1e6, benchmark::Counter::kIsRate);
}

const std::vector<int64_t> kSizes = {1000, 2000, 10000, 100000};

// The baseline runs first so each lookup can report its ratio; the writes
// run last, as they change the profiles.
BENCHMARK(Baseline_fgets)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_read_whole)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond);
BENCHMARK(ParsedProfile_memory)->ArgsProduct({kSizes})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(GetPrivateProfileString_last)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond);
BENCHMARK(GetPrivateProfileString_last_scanning)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond);
BENCHMARK(WritePrivateProfileString_last)->ArgsProduct({kSizes})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    for (const int64_t lines : kSizes) profile_of(lines);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(work_dir());
    return 0;
}
