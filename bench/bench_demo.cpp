// The default demo at 1024x768 headless: load time from start to the first
// timed frame against just reading every data file, and the median and
// 95th-percentile frame time of each part and the ratio of the two (goal:
// at most 1.5). Runs the real program once (rendering without writing
// frames) with VANTRY_TIMING.
#include "bench_support.h"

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

// Lists one level only, in whatever order readdir yields. Names that begin with a dot are skipped,
// which also drops "." and "..", and a folder that cannot be opened gives an empty list rather
// than an error.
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
    // The byte total exists to give the reads a visible result: it is handed to DoNotOptimize
    // below, so the compiler cannot drop the work being timed.
    size_t bytes = 0;
    for (const char* sub : {"/data", "/textures"})
        for (const std::string& f : files_below(bench_stage_folder() + sub)) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            bytes += ss.str().size();
        }
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Result of one demo run. An empty frames list is the only sign of failure, since run_demo returns
// the struct early without an error code.
struct Timing {
    double load_ms = 0;
    // Pairs of demo time in milliseconds and the milliseconds that frame took.
    std::vector<std::pair<uint32_t, double>> frames;
};

Timing run_demo(double fps) {
    char dir[] = "/tmp/vantry-bench-XXXXXX";
    Timing t;
    if (!mkdtemp(dir)) return t;
    const std::string timing = std::string(dir) + "/timing.txt";
    // The variable set in front of the command applies to that one process. The single quotes keep
    // paths with spaces whole, and the huge --from value lies past every frame, so frames are
    // rendered but none is written.
    const std::string cmd = "VANTRY_TIMING='" + timing + "' '" + bench_stage_folder() + "/vantry' --frames '" + dir +
                            "/none' --fps " + std::to_string(fps) + " --size 1024x768 --from 4000000000 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return t;
    std::ifstream in(timing);
    std::string word;
    // Reads word by word: "load" is followed by one number, "frame" by a time and a duration. Any
    // other word is skipped.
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

void BM_DefaultDemo(benchmark::State& state) {
    for (auto _ : state) {
        // Runs before the demo, so the files have already been read once when the program loads
        // them.
        const double read_ms = read_all_ms();
        const Timing t = run_demo(30);
        if (t.frames.empty()) {
            state.SkipWithError("the demo did not run (is build*/demo staged?)");
            return;
        }
        // The library takes seconds while load_ms is in milliseconds. The reported time is
        // therefore the demo's load time, not the length of the whole run.
        state.SetIterationTime(t.load_ms / 1000.0);
        state.counters["load_ms"] = t.load_ms;
        state.counters["read_files_ms"] = read_ms;
        state.counters["load_vs_read"] = read_ms > 0 ? t.load_ms / read_ms : 0;
        // Seven edges make six half-open ranges: a frame at 6399 belongs to part 1, one at 6400 to
        // part 2, and the last range is open-ended.
        const uint32_t bounds[7] = {0, 6400, 18500, 43500, 68000, 93000, UINT32_MAX};
        for (int p = 0; p < 6; ++p) {
            std::vector<double> ms;
            for (const auto& [time, took] : t.frames)
                if (time >= bounds[p] && time < bounds[p + 1]) ms.push_back(took);
            // With a median of 10 ms and a 95th percentile of 14 ms, the counters below show 100
            // fps and a ratio of 1.4. A zero median gives 0 instead of a division by zero.
            const double median = bench_percentile(ms, 0.5), p95 = bench_percentile(ms, 0.95);
            const std::string part = "part" + std::to_string(p + 1);
            state.counters[part + "_median_ms"] = median;
            state.counters[part + "_p95_ms"] = p95;
            state.counters[part + "_fps"] = median > 0 ? 1000.0 / median : 0;
            state.counters[part + "_p95_vs_median"] = median > 0 ? p95 / median : 0;
        }
    }
}
BENCHMARK(BM_DefaultDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sums over all frames of a project; the division by the frame count happens only when printing.
struct KindTotal {
    double wall_ms = 0;
    double gpu_ms = 0;
};

struct PartKinds {
    std::string project;
    int frames = 0;
    double frame_ms = 0;
    std::vector<std::pair<std::string, KindTotal>> kinds; // in order of first run
};

// The operator timing lines of a run, per project in order of first frame.
std::vector<PartKinds> run_operator_timing() {
    std::vector<PartKinds> parts;
    char dir[] = "/tmp/vantry-bench-XXXXXX";
    if (!mkdtemp(dir)) return parts;
    const std::string file = std::string(dir) + "/operators.txt";
    const std::string cmd = "VANTRY_OPERATOR_TIMING='" + file + "' '" + bench_stage_folder() + "/vantry' --frames '" + dir +
                            "/none' --fps 5 --size 1024x768 --from 4000000000 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string tag, project;
            double frame_ms = 0;
            // A usable line starts with "project", a name and the frame's milliseconds; anything
            // else is ignored.
            if (!(words >> tag >> project >> frame_ms) || tag != "project") continue;
            auto part = std::find_if(parts.begin(), parts.end(), [&](const PartKinds& p) { return p.project == project; });
            // insert returns a fresh iterator, which is needed because growing the vector
            // invalidates the old one.
            if (part == parts.end()) part = parts.insert(parts.end(), PartKinds{project, 0, 0, {}});
            ++part->frames;
            part->frame_ms += frame_ms;
            std::string kind;
            double wall = 0, gpu = 0;
            // The rest of the line is triples of kind, wall time and query time. An incomplete
            // triple ends the loop and adds nothing, and a kind that occurs twice in a line is
            // summed.
            while (words >> kind >> wall >> gpu) {
                auto k = std::find_if(part->kinds.begin(), part->kinds.end(), [&](const auto& e) { return e.first == kind; });
                if (k == part->kinds.end()) k = part->kinds.insert(part->kinds.end(), {kind, KindTotal{}});
                k->second.wall_ms += wall;
                // A negative query time counts as zero, so it cannot lower the total.
                k->second.gpu_ms += std::max(gpu, 0.0);
            }
        }
    }
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) return parts;
    return parts;
}

// Prints, per part, each operator kind's mean milliseconds per frame
// (finished wall time and timer-query time) and its share of the frame.
void BM_OperatorKinds(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<PartKinds> parts = run_operator_timing();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (parts.empty()) {
            state.SkipWithError("the demo did not run with operator timing");
            return;
        }
        std::printf("\n%-5s %-9s %-12s %9s %9s %7s\n", "part", "project", "kind", "wall ms", "query ms", "share");
        for (size_t i = 0; i < parts.size(); ++i) {
            const PartKinds& p = parts[i];
            const double frames = std::max(1, p.frames);
            // The part number is the position in order of first appearance. For example, 4 frames
            // totalling 80 ms print 20.00 ms here, and a kind totalling 20 ms prints 5.00 ms and
            // 25.0%.
            std::printf("%-5zu %-9s %-12s %9.2f %9s %6.1f%%\n", i + 1, p.project.c_str(), "(frame)",
                        p.frame_ms / frames, "", 100.0);
            for (const auto& [kind, total] : p.kinds)
                std::printf("%-5s %-9s %-12s %9.2f %9.2f %6.1f%%\n", "", "", kind.c_str(), total.wall_ms / frames,
                            total.gpu_ms / frames, p.frame_ms > 0 ? 100.0 * total.wall_ms / p.frame_ms : 0.0);
            state.counters["part" + std::to_string(i + 1) + "_ops_frame_ms"] = p.frame_ms / frames;
        }
        std::printf("\n");
    }
}
BENCHMARK(BM_OperatorKinds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
