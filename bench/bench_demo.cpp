// The default demo at 1024x768 headless: load time from start to the first
// timed frame against just reading every data file, and the median and
// 95th-percentile frame time of each part. Runs the real program once
// (rendering without writing frames) with VANTRY_TIMING.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string stage() {
    const char* s = std::getenv("VANTRY_STAGE");
    return s && *s ? s : "../demo";
}

std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

// Reading every file the demo loads, as a baseline for the load time.
double read_all_ms() {
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (const char* sub : {"/data", "/textures"})
        for (const std::string& f : files_below(stage() + sub)) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            bytes += ss.str().size();
        }
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
    double load_ms = 0;
    std::vector<std::pair<uint32_t, double>> frames;
};

Timing run_demo(double fps) {
    char dir[] = "/tmp/vantry-bench-XXXXXX";
    Timing t;
    if (!mkdtemp(dir)) return t;
    const std::string timing = std::string(dir) + "/timing.txt";
    const std::string cmd = "VANTRY_TIMING='" + timing + "' '" + stage() + "/vantry' --frames '" + dir +
                            "/none' --fps " + std::to_string(fps) + " --size 1024x768 --from 4000000000 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return t;
    std::ifstream in(timing);
    std::string word;
    while (in >> word) {
        if (word == "load") {
            in >> t.load_ms;
        } else if (word == "frame") {
            uint32_t ms;
            double took;
            in >> ms >> took;
            t.frames.emplace_back(ms, took);
        }
    }
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) return t;
    return t;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void BM_DefaultDemo(benchmark::State& state) {
    for (auto _ : state) {
        const double read_ms = read_all_ms();
        const Timing t = run_demo(30);
        if (t.frames.empty()) {
            state.SkipWithError("the demo did not run (is build*/demo staged?)");
            return;
        }
        state.SetIterationTime(t.load_ms / 1000.0);
        state.counters["load_ms"] = t.load_ms;
        state.counters["read_files_ms"] = read_ms;
        state.counters["load_vs_read"] = read_ms > 0 ? t.load_ms / read_ms : 0;
        const uint32_t bounds[7] = {0, 6400, 18500, 43500, 68000, 93000, UINT32_MAX};
        for (int p = 0; p < 6; ++p) {
            std::vector<double> ms;
            for (const auto& [time, took] : t.frames)
                if (time >= bounds[p] && time < bounds[p + 1]) ms.push_back(took);
            const double median = percentile(ms, 0.5);
            const std::string part = "part" + std::to_string(p + 1);
            state.counters[part + "_median_ms"] = median;
            state.counters[part + "_p95_ms"] = percentile(ms, 0.95);
            state.counters[part + "_fps"] = median > 0 ? 1000.0 / median : 0;
        }
    }
}
BENCHMARK(BM_DefaultDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
